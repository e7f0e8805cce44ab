// The inspector's section contents, one function per section (drawn only while the section is open).
#pragma once

#include "app/app.h"

namespace vn {

void draw_ai_section(App& app);           // local AI: built with the AI assistant
void draw_adjustments_section(App& app);  // thirteen sliders, reset, grid preview
void draw_evaluation_section(App& app);   // stars, colour labels, tag and reject rows
void draw_iptc_section(App& app);         // seven inputs applied to a scope

}  // namespace vn
