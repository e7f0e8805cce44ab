// The photo library's operations on the application object (stubs until the library lands).
#include "app/library.h"

namespace vn {

void open_folder(App&, const std::string&) {}
void save_pending_changes(App&) {}
void refresh_displayed_list(App&) {}
std::optional<std::string> focused_photo(const App&) { return std::nullopt; }
void regroup_bursts_if_due(App&) {}

}  // namespace vn
