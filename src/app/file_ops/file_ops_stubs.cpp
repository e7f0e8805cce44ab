// Empty bodies of the file operations' per-frame steps and windows, filled when those operations land.
// The tool windows already open from the command bar: until their contents exist they show their
// header alone, so that its close button (and Escape) closes them.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

#include "app/file_ops/file_ops.h"
#include "theme/theme.h"
#include "widgets/widgets.h"

namespace vn {

namespace {
void draw_header_only(float width, std::string_view icon, std::string_view title, bool& close) {
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    w->DC.CursorMaxPos.x = std::max(w->DC.CursorMaxPos.x, w->DC.CursorPos.x + width);
    if (quor::add_dialog_header(icon, quor::color(quor::Role::accent), title)) close = true;
}
}  // namespace

void drain_job_messages(App&) {}
void draw_copy_move_window(App&, float width, std::string_view icon, std::string_view title, bool& close) {
    draw_header_only(width, icon, title, close);
}
void draw_export_window(App&, float width, std::string_view icon, std::string_view title, bool& close) {
    draw_header_only(width, icon, title, close);
}

}  // namespace vn
