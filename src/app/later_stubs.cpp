// Empty bodies of the file operations' and the local AI's steps, filled when those subsystems land.
#include "app/ai_ui.h"
#include "app/file_ops.h"
#include "ingest/cards.h"

namespace vn {

void drain_job_messages(App&) {}
void drain_card_lists(App&) {}
void drain_ingest_scan(App&) {}
void draw_copy_move_window(App&, float, std::string_view, std::string_view, bool&) {}
void draw_export_window(App&, float, std::string_view, std::string_view, bool&) {}
void draw_rename_window(App&, float, std::string_view, std::string_view, bool&) {}
void draw_ingest_window(App&, float, std::string_view, std::string_view, bool&) {}
void poll_ai(App&) {}
void draw_ai_console_window(App&, float, std::string_view, std::string_view, bool&) {}
void watch_memory_cards(Sender<std::vector<Card>>) {}

}  // namespace vn
