// Contents of the shell (stubs until the shell contents land).
#include "app/shell_panels.h"

namespace vn {

void draw_command_bar(App&) {}
void draw_status_bar_host(App&) {}
void draw_sidebar(App&) {}
void draw_filter_bar(App&) {}
void draw_display_window(App&, float, std::string_view, std::string_view, bool&) {}
bool draw_about_body(App&) { return false; }

}  // namespace vn
