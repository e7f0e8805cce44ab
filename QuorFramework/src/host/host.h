// What the window host offers the interface code: this frame's key presses and delayed repaint requests.
// UI thread only. The real host (SDL2) and the headless test harness both fill these.
#pragma once

#include <chrono>
#include <vector>

namespace quor {

// One key-down event of this frame (auto-repeats included). Dear ImGui 1.86 keeps only a key-state array,
// so a press and release within one frame would be lost; the host records every press here instead.
struct KeyPress {
    int scancode = 0;  // SDL scancode (layout-independent: digits are matched by scancode)
    int keycode = 0;   // SDL keycode (layout-dependent symbol)
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
    bool repeat = false;
    bool consumed = false;  // set by whoever handled it
};

// The presses of the current frame; the host replaces the list before each frame.
std::vector<KeyPress>& frame_key_presses();

// Ask for another frame after `delay` (zero: at once). The host keeps the earliest request.
void request_repaint(std::chrono::milliseconds delay = std::chrono::milliseconds(0));
// The host reads and clears the earliest pending request (nothing pending: a negative duration).
std::chrono::milliseconds take_repaint_request();

}  // namespace quor
