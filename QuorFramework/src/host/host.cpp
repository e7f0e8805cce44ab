// Per-frame host services shared by the real window host and the headless harness, and the window options.
#include "host/host.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

// A private copy of stb_image for the window icon: static, so it cannot clash with other modules' copies.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
#pragma GCC diagnostic pop

namespace quor {

namespace {
// UI thread only.
std::vector<KeyPress> g_presses;
std::chrono::milliseconds g_repaint{-1};
bool (*g_input_probe)() = nullptr;
std::uint64_t g_frame_log_count = 0;  // see count_for_frame_log
bool g_close = false;                 // see request_close
}  // namespace

void request_close() { g_close = true; }

bool take_close_request() { return std::exchange(g_close, false); }

bool input_pending() { return g_input_probe != nullptr && g_input_probe(); }

void count_for_frame_log(std::uint64_t n) { g_frame_log_count += n; }
std::uint64_t frame_log_count() { return g_frame_log_count; }
void set_input_probe(bool (*probe)()) { g_input_probe = probe; }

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

bool ui_change_pending(ImGuiContext* ctx) {
    if (ctx == nullptr) ctx = ImGui::GetCurrentContext();
    if (ctx == nullptr) return false;
    const ImGuiContext& g = *ctx;
    // A focus request (SetKeyboardFocusHere) is scored while the frame is built and applied by the next
    // NewFrame, which may then activate the item in the frame after.
    if (g.NavMoveSubmitted || g.NavMoveScoringItems || g.NavMoveForwardToNextFrame || g.NavInitRequest ||
        g.NavNextActivateId != 0)
        return true;
    for (const ImGuiWindow* w : g.Windows) {
        if (!w->Active) continue;
        if (w->AutoFitFramesX > 0 || w->AutoFitFramesY > 0 || w->HiddenFramesCanSkipItems > 0 ||
            w->HiddenFramesCannotSkipItems > 0)
            return true;
    }
    return false;
}

bool feed_pointer(PointerState& state, const PointerEvent& event) {
    bool held = state.down[0] || state.down[1] || state.down[2];
    switch (event.kind) {
        case PointerEventKind::motion:
            state.known = true;
            state.x = event.x;
            state.y = event.y;
            return false;
        case PointerEventKind::button_down:
        case PointerEventKind::button_up: {
            state.known = true;
            state.x = event.x;
            state.y = event.y;
            if (event.button < 0 || event.button >= static_cast<int>(state.down.size())) return false;
            bool down = event.kind == PointerEventKind::button_down;
            bool changed = state.down[static_cast<std::size_t>(event.button)] != down;
            state.down[static_cast<std::size_t>(event.button)] = down;
            return changed;
        }
        case PointerEventKind::left_window:
            // A drag held outside the window keeps its last position (the system keeps reporting moves).
            if (!held) state.known = false;
            return false;
    }
    return false;
}

void apply_pointer(ImGuiIO& io, const PointerState& state) {
    io.MousePos = state.known ? ImVec2(state.x, state.y) : ImVec2(-FLT_MAX, -FLT_MAX);
    for (std::size_t i = 0; i < state.down.size(); ++i) io.MouseDown[i] = state.down[i];
}

NativeOptions build_native_options(const WindowSpec& spec) {
    NativeOptions o;
    o.title = spec.name + " \xE2\x80\x94 v" + spec.version;  // U+2014 em dash
    o.app_id = spec.name;
    o.inner_size = spec.inner_size;
    o.min_inner_size = spec.min_inner_size;
    o.resizable = true;
    o.decorated = true;
    if (spec.icon_png && !spec.icon_png->empty()) {
        int w = 0, h = 0, channels = 0;
        stbi_uc* pixels = stbi_load_from_memory(spec.icon_png->data(), static_cast<int>(spec.icon_png->size()),
                                                &w, &h, &channels, 4);
        if (pixels != nullptr && w > 0 && h > 0) {
            IconImage icon;
            icon.width = static_cast<std::uint32_t>(w);
            icon.height = static_cast<std::uint32_t>(h);
            icon.rgba.assign(pixels, pixels + static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
            o.icon = std::move(icon);
        }
        if (pixels != nullptr) stbi_image_free(pixels);
    }
    return o;
}

// [SECTION] Threads --------------------------------------------------------------------------------------

std::optional<std::string> start_detached(std::function<void()> body) {
    try {
        std::thread(std::move(body)).detach();
        return std::nullopt;
    } catch (const std::exception& e) {
        return std::string(e.what());
    } catch (...) {
        return std::string("thread");
    }
}

// [SECTION] Software rendering -------------------------------------------------------------------------

bool keep_software_renderer_within_threads(unsigned own_threads) {
    if (std::getenv("LP_NUM_THREADS") != nullptr) return false;
    const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
    const unsigned wanted = own_threads + 2 * processors + 1;
    // Threads that all wait until every one has been asked for, so that they are alive at the same time.
    struct Probe {
        std::mutex mutex;
        std::condition_variable changed;
        bool released = false;
        unsigned alive = 0;
    };
    auto probe = std::make_shared<Probe>();
    unsigned started = 0;
    for (; started < wanted; ++started) {
        {
            std::lock_guard lock(probe->mutex);
            ++probe->alive;
        }
        const std::optional<std::string> refused = start_detached([probe] {
            try {
                std::unique_lock lock(probe->mutex);
                probe->changed.wait(lock, [&] { return probe->released; });
                if (--probe->alive == 0) probe->changed.notify_all();
            } catch (...) {
                // Locking a mutex of this process's own does not fail.
            }
        });
        if (refused) {
            std::lock_guard lock(probe->mutex);
            --probe->alive;
            break;
        }
    }
    {
        std::unique_lock lock(probe->mutex);
        probe->released = true;
        probe->changed.notify_all();
        // Their places are free again before the application starts its own.
        probe->changed.wait(lock, [&] { return probe->alive == 0; });
    }
    if (started == wanted) return false;
    // No other thread runs yet, so nothing reads the environment while it changes.
    ::setenv("LP_NUM_THREADS", "0", 0);
    return true;
}

}  // namespace quor
