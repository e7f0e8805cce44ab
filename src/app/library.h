// The photo library's operations on the application object: folder opening, the displayed list, saving,
// culling actions, bursts. No UI: these run on the UI thread but never touch the toolkit.
#pragma once

#include <optional>
#include <string>

#include "app/app.h"

namespace vn {

void open_folder(App& app, const std::string& folder);
void save_pending_changes(App& app);
void refresh_displayed_list(App& app);
// The one photo that the loupe shows and the actions apply to (compare focus, open burst, current photo).
std::optional<std::string> focused_photo(const App& app);
// Per-frame step: regroups bursts when due (new EXIF summaries or a batch rename, at most every 0.5 s).
void regroup_bursts_if_due(App& app);

}  // namespace vn
