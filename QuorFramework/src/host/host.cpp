// Per-frame host services shared by the real window host and the headless harness.
#include "host/host.h"

namespace quor {

namespace {
// UI thread only.
std::vector<KeyPress> g_presses;
std::chrono::milliseconds g_repaint{-1};
}  // namespace

std::vector<KeyPress>& frame_key_presses() { return g_presses; }

void request_repaint(std::chrono::milliseconds delay) {
    if (delay.count() < 0) delay = std::chrono::milliseconds(0);
    if (g_repaint.count() < 0 || delay < g_repaint) g_repaint = delay;
}

std::chrono::milliseconds take_repaint_request() {
    auto r = g_repaint;
    g_repaint = std::chrono::milliseconds(-1);
    return r;
}

}  // namespace quor
