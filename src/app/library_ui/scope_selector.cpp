// The action-scope selector shared by the export, copy/move and rename windows and the inspector's IPTC block.
#include <imgui.h>

#include <string>

#include "app/library_ui/library_ui.h"
#include "i18n/i18n.h"

namespace vn {

namespace {
// Only the first "{}" is replaced, and a format without one comes back unchanged. "Tagged photos
// ({})" with 12 gives "Tagged photos (12)".
std::string fill_count(const char* format, std::size_t count) {
    std::string text = format;
    std::size_t at = text.find("{}");
    if (at != std::string::npos) text.replace(at, 2, std::to_string(count));
    return text;
}
}  // namespace

// RadioButton returns true only in the frame of a click, so `scope` keeps the caller's value
// otherwise. The counts are only shown in the labels: a choice whose count is 0 can still be
// picked.
void draw_scope_selector(ActionScope& scope, std::size_t displayed_count, std::size_t tagged_count) {
    if (ImGui::RadioButton(quor::tr("Photo courante", "Current photo"), scope == ActionScope::CurrentPhoto))
        scope = ActionScope::CurrentPhoto;
    std::string displayed = fill_count(quor::tr("Photos affichées ({})", "Displayed photos ({})"), displayed_count);
    if (ImGui::RadioButton(displayed.c_str(), scope == ActionScope::DisplayedPhotos))
        scope = ActionScope::DisplayedPhotos;
    std::string tagged = fill_count(quor::tr("Photos taguées ({})", "Tagged photos ({})"), tagged_count);
    if (ImGui::RadioButton(tagged.c_str(), scope == ActionScope::TaggedPhotos)) scope = ActionScope::TaggedPhotos;
}

}  // namespace vn
