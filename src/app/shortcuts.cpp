// Keyboard shortcuts (stub until the library lands).
#include "app/shortcuts.h"

namespace vn {

void handle_shortcuts(App&) {}

}  // namespace vn
