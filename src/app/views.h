// The browsing and editing views: the central view (grid, loupe, compare), the filmstrip and the inspector.
// Each draws into the current toolkit window (its panel) every frame.
#pragma once

#include "app/app.h"

namespace vn {

void draw_central_view(App& app);
void draw_filmstrip(App& app);
void draw_inspector(App& app);

}  // namespace vn
