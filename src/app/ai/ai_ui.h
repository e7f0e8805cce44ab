// The local AI's per-frame tick and its console window (empty until the local AI lands).
#pragma once

#include <string_view>

#include "app/app.h"

namespace vn {

void poll_ai(App& app);
void draw_ai_console_window(App& app, float width, std::string_view icon, std::string_view title, bool& close);

}  // namespace vn
