// Contents of the shell: title and command bar, status bar host, sidebar, filter band, display window
// and the about box body. Each draws into the current toolkit window every frame.
#pragma once

#include <string_view>

#include "app/app.h"

namespace vn {

void draw_command_bar(App& app);       // title bar and command bar
void draw_status_bar_host(App& app);   // status bar with the key hints
void draw_sidebar(App& app);
void draw_filter_bar(App& app);
// Tool-window body: draws the dialog header (whose close button sets `close`) then the content.
void draw_display_window(App& app, float width, std::string_view icon, std::string_view title, bool& close);
// The about box body; true when its check box changed in this frame.
bool draw_about_body(App& app);

}  // namespace vn
