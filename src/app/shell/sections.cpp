// Section state of the sidebar and the inspector (see sections.h).
#include "app/shell/sections.h"

namespace vn {

bool is_section_open(const App& app, std::string_view id) {
    auto it = app.open_sections.find(std::string(id));
    return it == app.open_sections.end() || !it->second;
}

void toggle_section(App& app, std::string_view id) {
    auto [it, inserted] = app.open_sections.try_emplace(std::string(id), true);
    if (!inserted) it->second = !it->second;
}

}  // namespace vn
