// Input of the headless frames (see input.h).
#include "input.h"

namespace vntest {

quor::KeyPress key(int scancode, int keycode, bool ctrl, bool shift, bool alt) {
    quor::KeyPress k;
    k.scancode = scancode;
    // A keycode of 0 asks for the one derived from the scancode, which is the scancode with bit 30
    // set: Tab, 43, gives 1073741867. For keys that produce a character, SDL's SDLK_ value differs
    // from this, so the caller passes it.
    k.keycode = keycode != 0 ? keycode : static_cast<int>(SDL_SCANCODE_TO_KEYCODE(scancode));
    k.ctrl = ctrl;
    k.shift = shift;
    k.alt = alt;
    return k;
}

quor::KeyPress ctrl_key(SDL_Keycode keycode) {
    int scancode = SDL_SCANCODE_UNKNOWN;
    // Plus and equals share one physical key on a US keyboard. Other keycodes keep the unknown
    // scancode and are told apart only by their keycode.
    switch (keycode) {
        case SDLK_PLUS:
        case SDLK_EQUALS: scancode = SDL_SCANCODE_EQUALS; break;
        case SDLK_MINUS: scancode = SDL_SCANCODE_MINUS; break;
        case SDLK_0: scancode = SDL_SCANCODE_0; break;
        default: break;
    }
    return key(scancode, keycode, true);
}

quor::KeyPress escape_key() { return key(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE); }

// Each entry is an index into io.KeysDown, so the scancodes used here must be the same numbering
// that feed_input writes with.
void map_keys(ImGuiIO& io) {
    io.KeyMap[ImGuiKey_Tab] = SDL_SCANCODE_TAB;
    io.KeyMap[ImGuiKey_LeftArrow] = SDL_SCANCODE_LEFT;
    io.KeyMap[ImGuiKey_RightArrow] = SDL_SCANCODE_RIGHT;
    io.KeyMap[ImGuiKey_UpArrow] = SDL_SCANCODE_UP;
    io.KeyMap[ImGuiKey_DownArrow] = SDL_SCANCODE_DOWN;
    io.KeyMap[ImGuiKey_PageUp] = SDL_SCANCODE_PAGEUP;
    io.KeyMap[ImGuiKey_PageDown] = SDL_SCANCODE_PAGEDOWN;
    io.KeyMap[ImGuiKey_Home] = SDL_SCANCODE_HOME;
    io.KeyMap[ImGuiKey_End] = SDL_SCANCODE_END;
    io.KeyMap[ImGuiKey_Insert] = SDL_SCANCODE_INSERT;
    io.KeyMap[ImGuiKey_Delete] = SDL_SCANCODE_DELETE;
    io.KeyMap[ImGuiKey_Backspace] = SDL_SCANCODE_BACKSPACE;
    io.KeyMap[ImGuiKey_Space] = SDL_SCANCODE_SPACE;
    io.KeyMap[ImGuiKey_Enter] = SDL_SCANCODE_RETURN;
    io.KeyMap[ImGuiKey_Escape] = SDL_SCANCODE_ESCAPE;
    io.KeyMap[ImGuiKey_KeyPadEnter] = SDL_SCANCODE_KP_ENTER;
    io.KeyMap[ImGuiKey_A] = SDL_SCANCODE_A;
    io.KeyMap[ImGuiKey_C] = SDL_SCANCODE_C;
    io.KeyMap[ImGuiKey_V] = SDL_SCANCODE_V;
    io.KeyMap[ImGuiKey_X] = SDL_SCANCODE_X;
    io.KeyMap[ImGuiKey_Y] = SDL_SCANCODE_Y;
    io.KeyMap[ImGuiKey_Z] = SDL_SCANCODE_Z;
}

void feed_input(const Input& input) {
    ImGuiIO& io = ImGui::GetIO();
    quor::frame_key_presses() = input.keys;
    // Keys are down only in the frame that lists them. The same key in two successive frames
    // therefore looks held to ImGui, not pressed twice; a frame without it in between makes a
    // second press.
    for (bool& down : io.KeysDown) down = false;
    // A modifier counts as held if the input says so or if at least one key press carries it, so
    // ctrl_key alone is enough to set io.KeyCtrl.
    bool ctrl = input.ctrl, shift = input.shift, alt = input.alt;
    for (const quor::KeyPress& k : input.keys) {
        if (k.scancode >= 0 && k.scancode < IM_ARRAYSIZE(io.KeysDown)) io.KeysDown[k.scancode] = true;
        ctrl = ctrl || k.ctrl;
        shift = shift || k.shift;
        alt = alt || k.alt;
    }
    io.KeyCtrl = ctrl;
    io.KeyShift = shift;
    io.KeyAlt = alt;
    io.KeySuper = false;
    // Without a position the pointer stays where the last frame left it, while the buttons and the
    // wheel are written anew each time.
    if (input.mouse) io.MousePos = *input.mouse;
    io.MouseDown[0] = input.left_down;
    io.MouseDown[1] = input.right_down;
    io.MouseWheel = input.wheel;
    if (!input.text.empty()) io.AddInputCharactersUTF8(input.text.c_str());
}

// Emptied after the frame, so that code reading the list between frames does not see old presses.
void end_input() { quor::frame_key_presses().clear(); }

}  // namespace vntest
