// The browsing and editing views: the central view (grid, loupe, compare), the filmstrip and the inspector.
// Each draws into the current toolkit window (its panel) every frame.
#pragma once

#include <vector>

#include <imgui.h>

#include "app/app.h"
#include "theme/theme.h"

namespace vn {

void draw_central_view(App& app);
// The least room the central panel keeps when the panels around it can give way (points, its margins
// included): one whole grid cell and the grid's scroll bar across, and down the loupe's zoom band under one
// row of its overlay toggles.
ImVec2 central_view_least_size(const App& app);
void draw_filmstrip(App& app);
void draw_inspector(App& app);

// Every face (family and size in points) that the shell, the views and the tool windows draw, beyond the
// text styles: put in the font atlas from the start, so that no view's first appearance (a folder's first
// opening, the loupe, the inspector's sections) rebuilds the atlas inside a frame.
std::vector<quor::FontId> drawn_faces();

}  // namespace vn
