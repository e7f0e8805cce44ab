// Keyboard shortcuts of the culling workflow, read from this frame's key presses.
#pragma once

#include "app/app.h"

namespace vn {

// Per-frame step; the caller skips it while a text field has the keyboard.
void handle_shortcuts(App& app);

}  // namespace vn
