// The photo library's small interface pieces: the variables help section and the action-scope selector.
// UI thread only; drawn into the current toolkit window.
#pragma once

#include <cstddef>

#include "records/records.h"

namespace vn {

// Collapsible "Available variables" section listing the 17 pattern variables (closed when first shown).
void show_variables_window();
// Three radio buttons: current photo, displayed photos (count), tagged photos (count).
void draw_scope_selector(ActionScope& scope, std::size_t displayed_count, std::size_t tagged_count);

}  // namespace vn
