// Keyboard shortcuts of the culling workflow, read from this frame's key presses.
#pragma once

#include <cstdint>
#include <vector>

#include "app/app.h"

namespace vn {

enum class KeyActionKind : std::uint8_t {
    Move = 0,
    ToggleView = 1,
    Back = 2,
    SetStars = 3,
    SetColor = 4,
    ToggleReject = 5,
    ToggleTag = 6,
    OpenRename = 7,
    Compare = 8,
    Crop = 9,
};

struct KeyAction {
    KeyActionKind kind;
    std::int32_t value = 0;  // Move: signed step; SetStars/SetColor: 0..5
    bool operator==(const KeyAction&) const = default;
};

// Phase 1: the actions of this frame's presses (quor::frame_key_presses), in the fixed key order; several
// presses of one key queue one action. Marks the presses it used as consumed.
std::vector<KeyAction> read_key_actions(const App& app);
// Phase 2: applies the actions in order, each seeing the state the previous one left.
void apply_key_actions(App& app, const std::vector<KeyAction>& actions);

// Per-frame step. Does nothing while a text field has the keyboard (ImGui's WantTextInput); the caller
// may test that too.
void handle_shortcuts(App& app);

}  // namespace vn
