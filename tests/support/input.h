// The one place where the headless interface tests hand input to the toolkit: a frame's pointer, buttons, keys,
// typed characters and wheel go into ImGui 1.86's IO and the host's key-press list as the SDL window host puts
// them there. Every frame driver (AppHarness, ViewHarness, Ui) feeds its frames through here, so that a change
// of the toolkit's input API is made once.
#pragma once

#include <SDL_keycode.h>
#include <SDL_scancode.h>
#include <imgui.h>

#include <optional>
#include <string>
#include <vector>

#include "host/host.h"

namespace vntest {

// A key press as the SDL host reports it. Digits and letters: pass the scancode (layout-independent);
// signs matched by symbol (Plus, Minus, Equals): pass the keycode too.
quor::KeyPress key(int scancode, int keycode = 0, bool ctrl = false, bool shift = false, bool alt = false);
quor::KeyPress ctrl_key(SDL_Keycode keycode);  // Ctrl with a sign key: scancode derived from the keycode
quor::KeyPress escape_key();

// Input of one frame. Anything left out is neutral: no button down, no key, no text, no wheel.
struct Input {
    std::optional<ImVec2> mouse;       // points; nothing keeps the previous position
    bool left_down = false;            // primary button held during this frame
    bool right_down = false;
    std::vector<quor::KeyPress> keys;  // this frame's key presses (auto-repeats included if marked)
    std::string text;                  // characters typed in this frame (UTF-8)
    float wheel = 0.0f;                // vertical wheel steps (the toolkit's lines)
    bool ctrl = false, shift = false, alt = false;  // modifiers held during this frame
};

// Maps the toolkit's named keys to SDL scancodes, as the SDL backend does. Once per context.
void map_keys(ImGuiIO& io);

// Gives `input` to the current context for the next frame (call before NewFrame): the key presses become the
// host's list for the frame and are held down in the toolkit's key state for that frame only; the modifiers
// are those held or carried by a press.
void feed_input(const Input& input);
// After the frame (after Render): the frame's key presses are gone, as the host replaces them.
void end_input();

}  // namespace vntest
