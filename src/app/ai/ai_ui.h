// The local AI's side of the interface: the per-frame tick, the console window, the actions that queue AI
// jobs and the texts they show. UI thread only (the client and the worker live in src/ai).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"

namespace vn {

// The console keeps this many lines, the oldest dropped first.
inline constexpr std::size_t AI_LOG_LIMIT = 300;

// The image sizes offered for what is sent to the model (longer side, pixels).
struct AiResolutionChoice {
    std::uint32_t value;
    const char* fr;
    const char* en;
};
inline constexpr AiResolutionChoice AI_RESOLUTIONS[] = {
    {512, "512 px (rapide)", "512 px (fast)"},
    {768, "768 px", "768 px"},
    {1024, "1024 px (qualité)", "1024 px (quality)"},
};

// [SECTION] Tick (app/ai/ai_tick.cpp)

// Once per frame, after the result channels and before the burst regrouping: takes the background probe's
// report (and starts the next probe more than 10 s after the last one), the model download's lines, the
// worker's console entries and results. Never waits on the server.
void poll_ai(App& app);
// Takes one worker entry into the console list: merged into the running line of the same job, else a new
// line; at most AI_LOG_LIMIT lines.
void take_ai_log_entry(std::vector<AiLogEntry>& log, AiLogEntry entry);
// Applies one result to the photo it was made for, or refuses it with a console line when that photo has
// left the open folder's photos since the job was queued.
void apply_ai_result(App& app, AiResult result);

// Queues one AI task for a photo (nothing without a worker or a model) and opens the console. The photo's
// decoded image in memory is encoded now; without one it is loaded and encoded on a thread of its own.
void start_ai_action(App& app, const std::string& photo, AiTask task);
// Queues the pick of the best photo of a burst and opens the console.
void queue_burst_pick(App& app, const std::vector<std::string>& members);

// [SECTION] Inspector section and texts (app/ai/ai_section.cpp)

// The inspector's local AI section (drawn only while the section is open): built with the AI assistant.
void draw_ai_section(App& app);
// The check button's effect: the next frame probes again and, when the server answers, reloads the models.
void check_ai_server(App& app);
// The Pull button's effect: one download at a time, of the chosen model.
void start_model_download(App& app);
void open_ai_server_download();
// The disabled row that the grid menu shows in place of its AI entries, and its text: no model chosen comes
// before an unavailable server.
void draw_ai_model_status(const std::string& ai_model);
const char* ai_model_status_text(const std::string& ai_model);
// "name (5,6 Go)" / "name (5.6 GB)".
std::string ai_model_entry_label(const ModelInfo& model);
// The resolution combo's face: the label of a value of AI_RESOLUTIONS, else "?".
std::string ai_resolution_label(std::uint32_t resolution);
// "Art {} · Tech {}" (0 for a missing score).
std::string ai_scores_label(const ImageMeta& meta);

// [SECTION] Console (app/ai/ai_console.cpp)

void draw_ai_console_window(App& app, float width, std::string_view icon, std::string_view title, bool& close);
// "— 999 ms", "— 1,0 s" (one decimal from 1000 ms on).
std::string ai_console_duration(std::uint64_t duration_ms);
// The prompt up to its first line feed (a carriage return before it dropped).
std::string_view ai_prompt_first_line(std::string_view prompt);

}  // namespace vn
