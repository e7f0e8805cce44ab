// File operations' per-frame steps and windows (empty until the file operations land).

#pragma once

#include <string_view>

#include "app/app.h"

namespace vn {

void drain_job_messages(App& app);
void drain_card_lists(App& app);
void drain_ingest_scan(App& app);
void draw_copy_move_window(App& app, float width, std::string_view icon, std::string_view title, bool& close);
void draw_export_window(App& app, float width, std::string_view icon, std::string_view title, bool& close);
void draw_rename_window(App& app, float width, std::string_view icon, std::string_view title, bool& close);
void draw_ingest_window(App& app, float width, std::string_view icon, std::string_view title, bool& close);

}  // namespace vn
