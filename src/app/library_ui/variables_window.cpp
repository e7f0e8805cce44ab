// The variables help: a collapsible section listing the pattern variables with a one-line description.
#include <imgui.h>

#include "app/library_ui/library_ui.h"
#include "i18n/i18n.h"
#include "theme/theme.h"
#include "vars/vars.h"

namespace vn {

void show_variables_window() {
    // The header's id comes from its title, so each language remembers its own open state.
    if (!ImGui::CollapsingHeader(quor::tr("Variables disponibles", "Available variables"))) return;
    ImGui::Indent();
    for (const RenameVariable& v : RENAME_VARIABLES) {
        quor::push_font(quor::FontFamily::Monospace, 11.5f);
        ImGui::PushStyleColor(ImGuiCol_Text, quor::color(quor::Role::text));
        ImGui::TextUnformatted(v.variable);
        ImGui::PopStyleColor();
        quor::pop_font();
        ImGui::SameLine();
        ImGui::PushStyleColor(ImGuiCol_Text, quor::color(quor::Role::muted_text));
        ImGui::TextUnformatted(quor::tr(v.fr, v.en));
        ImGui::PopStyleColor();
    }
    ImGui::Unindent();
}

}  // namespace vn
