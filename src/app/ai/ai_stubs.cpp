// Empty bodies of the local AI's per-frame tick and console window, filled when the local AI lands.
// The console already opens from the command bar: until its contents exist it shows its header alone, so
// that its close button (and Escape) closes it.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

#include "app/ai/ai_ui.h"
#include "theme/theme.h"
#include "widgets/widgets.h"

namespace vn {

void poll_ai(App&) {}

void draw_ai_console_window(App&, float width, std::string_view icon, std::string_view title, bool& close) {
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    w->DC.CursorMaxPos.x = std::max(w->DC.CursorMaxPos.x, w->DC.CursorPos.x + width);
    if (quor::add_dialog_header(icon, quor::color(quor::Role::accent), title)) close = true;
}

}  // namespace vn
