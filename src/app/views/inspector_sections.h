// The inspector's section contents, one function per section (drawn only while the section is open). The local
// AI's section is the AI area's own (draw_ai_section, app/ai/ai_ui.h).
#pragma once

#include "app/app.h"

namespace vn {

void draw_adjustments_section(App& app);  // thirteen sliders, reset, grid preview
void draw_evaluation_section(App& app);   // stars, colour labels, tag and reject rows
void draw_iptc_section(App& app);         // seven inputs applied to a scope

// The IPTC apply button's effect: the non-empty fields of the batch replace those of every photo of
// App.iptc_scope (records and IPTC records created when missing); nothing when every field is empty.
void apply_iptc_batch(App& app);

}  // namespace vn
