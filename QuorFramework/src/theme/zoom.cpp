// The UI zoom keys (Ctrl+0, Ctrl+Plus or Equals, Ctrl+Minus) and the points-to-pixels factor.
#include <SDL.h>

#include <cmath>

#include "host/host.h"
#include "theme/theme.h"
#include "theme/theme_state.h"

namespace quor {

namespace {

enum class ZoomKey : std::uint8_t { Reset, Plus, Equals, Minus, COUNT };

// Digits by scancode (layout-independent: the digit row gives other symbols on some layouts), the signs by keycode.
bool matches(const KeyPress& k, ZoomKey key) {
    switch (key) {
        case ZoomKey::Reset: return k.scancode == SDL_SCANCODE_0 || k.scancode == SDL_SCANCODE_KP_0;
        case ZoomKey::Plus: return k.keycode == SDLK_PLUS || k.keycode == SDLK_KP_PLUS;
        case ZoomKey::Equals: return k.keycode == SDLK_EQUALS || k.keycode == SDLK_KP_EQUALS;
        case ZoomKey::Minus: return k.keycode == SDLK_MINUS || k.keycode == SDLK_KP_MINUS;
        case ZoomKey::COUNT: break;
    }
    return false;
}

// Takes the first unconsumed press of `key` with the command modifier (Ctrl) out of this frame's input.
bool consume(ZoomKey key) {
    for (KeyPress& k : frame_key_presses()) {
        if (k.consumed || !k.ctrl || k.alt || !matches(k, key)) continue;
        k.consumed = true;
        return true;
    }
    return false;
}

}  // namespace

float zoom_step_up(float scale) {
    const float f = scale + 0.001f;
    for (float step : ZOOM_STEPS)
        if (step > f) return step;
    return 2.0f;
}

float zoom_step_down(float scale) {
    const float f = scale - 0.001f;
    for (auto it = ZOOM_STEPS.rbegin(); it != ZOOM_STEPS.rend(); ++it)
        if (*it < f) return *it;
    return 0.5f;
}

bool handle_zoom_keys(ImGuiContext* /*ctx: key presses come from the host's per-frame list*/, Appearance& appearance) {
    const float old = appearance.scale;
    float next;
    if (consume(ZoomKey::Reset))
        next = 1.0f;
    else if (consume(ZoomKey::Plus) || consume(ZoomKey::Equals))
        next = zoom_step_up(old);
    else if (consume(ZoomKey::Minus))
        next = zoom_step_down(old);
    else
        return false;
    appearance.scale = next;
    return std::fabs(old - next) > 0.001f;
}

float pixels_per_point(ImGuiContext* ctx) { return detail::state(ctx).pixels_per_point; }

float wanted_pixels_per_point(ImGuiContext* ctx) { return detail::state(ctx).wanted_pixels_per_point; }

}  // namespace quor
