// The local AI assistant without UI: the client of the local Ollama server, the AI worker thread and its
// records, the burst pick and the model download. The UI thread (poll_ai, the inspector, the grid menu)
// starts these and drains their channels; nothing here touches App or ImGui.
//
// Index:
//   [SECTION] Server address and time-outs
//   [SECTION] Records
//   [SECTION] Client
//   [SECTION] Background probe and model list
//   [SECTION] Prompts and answers
//   [SECTION] Worker
//   [SECTION] Burst pick
//   [SECTION] Model download
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "decoder/image.h"
#include "platform/channel.h"
#include "platform/result.h"
#include "platform/wording.h"

namespace vn {

// [SECTION] Server address and time-outs -----------------------------------------------------------------

// Where the server is and how long each exchange may take (the whole request: connect, send, wait, read).
// The program uses the defaults; tests point base_url at a fake server on an ephemeral loopback port.
struct AiServer {
    std::string base_url = "http://127.0.0.1:11434";
    std::chrono::milliseconds probe_timeout{2000};
    std::chrono::milliseconds list_timeout{5000};
    std::chrono::milliseconds chat_timeout{300000};
    // A chat answer whose stream has begun and then brings no new line for this long is ended (a server
    // sending a byte at a time would otherwise hold the queue for the whole chat time-out).
    std::chrono::milliseconds chat_line_timeout{60000};
    std::chrono::milliseconds pull_timeout{3600000};
};

// Never more than this to connect, whatever the request's own time-out.
inline constexpr std::chrono::milliseconds AI_CONNECT_TIMEOUT{2000};
// An answer longer than this aborts the chat request (a failure); a longer streamed line is dropped.
inline constexpr std::size_t AI_MAX_ANSWER_BYTES = 256 * 1024;
inline constexpr std::size_t AI_MAX_LINE_BYTES = 1024 * 1024;
// Progress messages (console entries, download lines) are sent at most this often.
inline constexpr std::chrono::milliseconds AI_PROGRESS_INTERVAL{100};

// Once in main, before any thread starts (libcurl's global set-up is not thread-safe).
void ai_global_init();

// [SECTION] Records -------------------------------------------------------------------------------------

// The server state as the application sees it.
enum class AiAvailability : std::uint8_t { Unknown = 0, Available = 1, Unavailable = 2 };

// One installed model from "/api/tags".
struct ModelInfo {
    std::string name;     // as the server gives it, used as is in later requests
    float size_gib = 0;   // byte count times 2^-30; 0 when the server gives no usable size
    // What "/api/show" says of images: true or false when it reports "capabilities", none when it does not
    // (then the name markers decide).
    std::optional<bool> vision;
    bool operator==(const ModelInfo&) const = default;
};

enum class AiTask : std::uint8_t { Describe = 0, Rate = 1, Adjust = 2, Analyse = 3 };

// Jobs carry an id (unique in the run, set by queue_ai_job) and the open folder's generation, both handed
// back in the result and in every console entry, so a result only ever reaches the photo it was made for.
struct AiPhotoJob {
    std::uint64_t id = 0;
    std::uint64_t generation = 0;
    std::string path;        // the photo's full path
    std::string image_b64;   // encode_jpeg_base64 of the photo's decoded image at the AI resolution
    AiTask task = AiTask::Describe;
    std::string model;
};

struct AiBurstJob {
    std::uint64_t id = 0;
    std::uint64_t generation = 0;
    std::vector<std::string> members;  // the burst's photo paths, in burst order
    std::string model;
    std::uint32_t resolution = 768;    // longer side in pixels each photo is reduced to
};

using AiJob = std::variant<AiPhotoJob, AiBurstJob>;

// Proposed development adjustments, as the model gave them (not clamped here). Members the answer did not
// hold, or held as anything but a number, are 0.
struct ProposedAdjustments {
    float exposure = 0;     // "Exposure2012" -> AdjustParams::brightness (stops)
    float contrast = 0;     // "Contrast2012"
    float highlights = 0;   // "Highlights2012"
    float shadows = 0;      // "Shadows2012"
    float whites = 0;       // "Whites2012"
    float blacks = 0;       // "Blacks2012"
    float clarity = 0;      // "Clarity2012"
    float texture = 0;      // "Texture2012"
    float dehaze = 0;       // "Dehaze"
    float vibrance = 0;     // "Vibrance"
    float saturation = 0;   // "Saturation"
    float temperature = 0;  // "Temperature"
    float tint = 0;         // "Tint"
    bool operator==(const ProposedAdjustments&) const = default;
};

// The answer keys of ProposedAdjustments, in field order.
inline constexpr std::array<std::string_view, 13> ADJUSTMENT_KEYS = {
    "Exposure2012", "Contrast2012", "Highlights2012", "Shadows2012", "Whites2012", "Blacks2012", "Clarity2012",
    "Texture2012",  "Dehaze",       "Vibrance",       "Saturation",  "Temperature", "Tint"};

// Outcomes. Only what the answer held validly is present: a rating is a whole 1 to 5 (after rounding), a
// text is a string; an absent member must leave the photo's earlier value alone. The one exception is the
// overall score, 0 when the answer gave other scores or a comment without a usable one.
struct AiDescription {
    std::string text;  // trimmed, never empty
    bool operator==(const AiDescription&) const = default;
};
struct AiRatings {
    std::optional<std::string> comment;
    std::optional<std::uint8_t> artistic, technical, overall;  // 1 to 5 (overall: 0, see above)
    bool operator==(const AiRatings&) const = default;
};
struct AiAdjustments {
    ProposedAdjustments values;
    bool operator==(const AiAdjustments&) const = default;
};
struct AiAnalysis {
    std::optional<std::string> description;  // trimmed, never empty
    std::optional<std::string> comment;
    std::optional<std::uint8_t> artistic, technical, overall;  // 1 to 5 (overall: 0, see above)
    ProposedAdjustments adjustments;
    bool operator==(const AiAnalysis&) const = default;
};
struct AiBurstPick {
    std::string chosen;                // the chosen photo's path
    std::vector<std::string> members;  // the photos sent to the model (the only ones ever rejected), in order
    std::string reason;                // "{reason} (★{rating})"
    bool operator==(const AiBurstPick&) const = default;
};
struct AiError {
    std::string text;  // shown in the AI console
    bool operator==(const AiError&) const = default;
};
using AiOutcome = std::variant<AiDescription, AiRatings, AiAdjustments, AiAnalysis, AiBurstPick, AiError>;

// One message from the worker per job.
struct AiResult {
    std::uint64_t job = 0;         // the job's id
    std::uint64_t generation = 0;  // the job's folder generation
    std::string path;              // the job's photo; for a burst the chosen photo, or its first member on failure
    AiOutcome outcome;
};

// One AI console entry. A job sends a start entry, progress entries and one end entry (running false), all
// with the job's id: the console merges them into one line by that id.
struct AiLogEntry {
    std::optional<std::uint64_t> duration_ms;  // from the start of the job's request to its end; none while running
    std::string time;                          // "HH:MM:SS", UTC, when the job started
    std::string file;                          // the photo's file name, or "Rafale ({} photos)"
    std::string prompt;                        // the prompt sent, or the burst's encoding notice
    std::string body;                          // the answer so far, the whole answer, or an error text
    bool failed = false;
    bool running = false;
    std::uint64_t job = 0;                     // the job's id
};

// The UI thread's ends of the worker's channels. `pending` counts queued and running jobs: queue_ai_job adds
// one, the worker subtracts one just before it sends the job's result. The thread is detached at start.
struct AiWorkerLink {
    std::shared_ptr<std::atomic<std::uint32_t>> pending;
    Sender<AiJob> jobs;
    Receiver<AiLogEntry> log;
    Receiver<AiResult> results;
    std::uint64_t next_job_id = 1;  // UI thread only
};

// [SECTION] Client --------------------------------------------------------------------------------------

// One HTTP client: a libcurl handle (its connection stays open between requests) and the time-out of each
// request. Used by one thread at a time.
struct OllamaClient {
    std::string base_url;
    std::chrono::milliseconds timeout{0};
    // Chat only: once the answer's body has begun, the longest wait for its next line (0: no limit but the
    // time-out).
    std::chrono::milliseconds line_timeout{0};
    std::shared_ptr<void> handle;  // CURL*, released with curl_easy_cleanup
};

// None when libcurl cannot give a handle.
std::optional<OllamaClient> make_ollama_client(std::string base_url, std::chrono::milliseconds timeout);

// GET "/api/tags": true when a 2xx status arrives within the time-out (the body is not read).
bool probe_ollama(const std::string& base_url, std::chrono::milliseconds timeout);

// GET "/api/tags" and the models it lists, in the server's order; then, within what is left of the time-out,
// POST "/api/show" per model for its capabilities. None when no answer arrives or the body is not JSON.
std::optional<std::vector<ModelInfo>> fetch_model_list(const std::string& base_url, std::chrono::milliseconds timeout);

// Parses a "/api/tags" body (none when not JSON): elements without a string "name" are skipped.
std::optional<std::vector<ModelInfo>> parse_model_list(std::string_view body);

// Models whose name holds one of these (after full lower-casing), or ends with "-vl", accept images.
inline constexpr std::array<std::string_view, 18> VISION_MODEL_MARKERS = {
    "gemma3", "gemma4", "gemma:4", "llava",  "bakllava", "moondream", "minicpm",  "qwen", "internvl",
    "paligemma", "pixtral", "cogvlm", "phi3v", "phi-3v", "llama3.2v", "vision", "-vl:", ":vl"};
bool is_vision_model(std::string_view name);
// The capabilities when the server reported them, else the name's markers. The one the UI offers models by.
bool is_vision_model(const ModelInfo& model);

// Splits a streamed body into lines: at LF, one CR before it dropped, a last line without LF kept. A line
// longer than max_line bytes is dropped whole (and counted). on_line returns false to stop.
struct LineSplitter {
    std::string partial;
    bool overlong = false;
    std::size_t max_line = AI_MAX_LINE_BYTES;
    std::size_t dropped = 0;  // lines dropped as longer than max_line
};
bool feed_lines(LineSplitter& splitter, std::string_view bytes, const std::function<bool(std::string_view)>& on_line);
bool finish_lines(LineSplitter& splitter, const std::function<bool(std::string_view)>& on_line);
// One streamed line as JSON: none when empty, not valid UTF-8, not JSON or followed by anything but white space.
std::optional<nlohmann::json> parse_stream_line(std::string_view line);

struct ChatRequest {
    std::string model;
    std::string prompt;
    std::vector<std::string> images;  // Base64 JPEG texts
    bool json = false;                // "format":"json"
    double temperature = 0.1;
};
// The request body: compact JSON, keys in byte order, raw UTF-8.
std::string chat_request_body(const ChatRequest& request);

// A chat answer: ok with the whole text after a "done":true line; else the error text: the server's "error"
// for a non-2xx status or an error line, libcurl's own words for a connection failure, a read error or the
// time-out, or a note, in both languages (platform/wording.h), that the answer was cut, too long (the whole
// answer past AI_MAX_ANSWER_BYTES, or one line past AI_MAX_LINE_BYTES, each naming its own limit), not UTF-8
// (a line that is not), or that its stream stopped bringing lines (the client's line_timeout).
struct ChatAnswer {
    bool ok = false;
    std::string text;   // what was gathered, also on failure
    std::string error;
};
// POST "/api/chat" with "stream":true. on_progress gets the answer so far after each piece of text.
ChatAnswer ollama_chat(OllamaClient& client, const ChatRequest& request,
                       const std::function<void(const std::string&)>& on_progress);

// [SECTION] Background probe and model list ---------------------------------------------------------------

// What one background probe found. `models` is present when the list was asked for and the probe succeeded:
// the list, or empty when fetching it failed (then models_failed). `error`: the probe did not run, its thread
// could not start (the system's error text); the server then counts as not available.
struct AiProbeReport {
    bool available = false;
    std::optional<std::vector<ModelInfo>> models;
    bool models_failed = false;
    std::optional<std::string> error;
};

// Probes (and, when with_models, fetches the model list) on a detached thread; the one report arrives on the
// returned channel, which then closes (at once, with its `error`, when the thread cannot start). A port that
// accepts and never answers costs the UI thread nothing.
Receiver<AiProbeReport> start_ai_probe(const AiServer& server, bool with_models);

// [SECTION] Prompts and answers ---------------------------------------------------------------------------

extern const std::string_view DESCRIBE_PROMPT;
extern const std::string_view RATE_PROMPT;
extern const std::string_view ADJUST_PROMPT;
extern const std::string_view ANALYSE_PROMPT;
extern const std::string_view BURST_PROMPT;  // three "{}" holes, each the count of photos sent

std::string_view prompt_for(AiTask task);
// The chat request of a photo task: JSON for all but Describe, temperature 0.2 for Describe, else 0.1.
ChatRequest photo_chat_request(AiTask task, const std::string& model, const std::string& image_b64);
// BURST_PROMPT with its holes filled by literal substitution.
std::string fill_burst_prompt(std::size_t count);

// The span of the first complete JSON object in the text (strings and escapes respected), or none.
std::optional<std::string_view> extract_json_block(std::string_view text);
// The answer's JSON: the trimmed answer parsed whole, else the first complete object that parses.
std::optional<nlohmann::json> parse_answer_json(std::string_view answer);
// A rating member: a whole number from 1 to 5 (4.0 counts as 4), else none.
std::optional<std::uint8_t> read_rating(const nlohmann::json& value, std::string_view key);
// The thirteen adjustment keys of an object; `present` counts the members that were valid numbers.
ProposedAdjustments read_proposed_adjustments(const nlohmann::json& value, int* present = nullptr);
// A complete answer of a photo task turned into its outcome; an answer with nothing valid is an AiError.
AiOutcome answer_to_outcome(AiTask task, std::string_view answer);

// Standard Base64 with padding.
std::string base64_encode(std::string_view bytes);
// JPEG (quality 85, no chroma subsampling) of the image reduced by nearest neighbour so its longer side is at
// most `resolution` (not resized when the scale is 0.99 or more), as Base64; empty when it cannot be encoded.
std::string encode_jpeg_base64(const RgbaImage& image, std::uint32_t resolution);

// "HH:MM:SS" of the UTC time of day, seconds cut; a time before 1970 gives "00:00:00".
std::string utc_time_of_day(std::chrono::system_clock::time_point when);
// The last component of a path when it is a plain name in valid UTF-8, else "".
std::string ai_file_label(std::string_view path);

// [SECTION] Worker --------------------------------------------------------------------------------------

// Starts the worker on a detached thread with fresh channels; the system's error text when the thread cannot
// be started.
Result<AiWorkerLink> start_ai_worker(const AiServer& server);

// Counts the job, gives it the next id and sends it; false (and the count taken back) when the worker has
// ended. Returns the id through `id` when given.
bool queue_ai_job(AiWorkerLink& link, AiJob job, std::uint64_t* id = nullptr);

// A photo job whose image is not decoded yet, handed to the worker from a detached thread of its own: the
// photo's full preview (its thumbnail when the preview fails) is loaded and encoded at `resolution` into
// the job, which is then sent; a job whose image cannot be had goes without one (the worker answers it with
// a failure). The job must already be counted in `link.pending` and numbered (the console follows it from
// the start). When the thread cannot be started, the count is taken back and the system's error text
// returned, for the job's console line.
Result<void> start_ai_image_job(const AiWorkerLink& link, AiPhotoJob job, std::uint32_t resolution);

// The worker thread's body: catches everything, so a failure ends at most the job at hand.
void ai_worker_thread_main(AiServer server, Receiver<AiJob> jobs, Sender<AiResult> results, Sender<AiLogEntry> log,
                           std::shared_ptr<std::atomic<std::uint32_t>> pending);
// One job run to its result: run_ai_job in the program. client may be null.
using AiJobRunner = std::function<AiResult(OllamaClient* client, const AiJob& job, const Sender<AiLogEntry>& log)>;
// A photo job or a burst pick, by the job's kind.
AiResult run_ai_job(OllamaClient* client, const AiJob& job, const Sender<AiLogEntry>& log);
// The job loop: one job at a time, each answered with exactly one result; returns when the job channel closes.
// Without an HTTP client every job is answered with an error. A job that throws ends as a failure (an end
// entry marked failed and an AiError result on its photo) and the loop takes the next job.
void run_ai_worker(const AiServer& server, Receiver<AiJob>& jobs, const Sender<AiResult>& results,
                   const Sender<AiLogEntry>& log, std::atomic<std::uint32_t>& pending, const AiJobRunner& run);
// One photo job, its console entries sent on `log`; client may be null (then an error result).
AiResult run_photo_job(OllamaClient* client, const AiPhotoJob& job, const Sender<AiLogEntry>& log);

// [SECTION] Burst pick ----------------------------------------------------------------------------------

// The best of a burst's first ten photos in one chat request; every failure is an AiError result on the
// first member. The chosen number must be 1 to the count of photos sent.
AiResult pick_best_of_burst(OllamaClient* client, const AiBurstJob& job, const Sender<AiLogEntry>& log);

// [SECTION] Model download ------------------------------------------------------------------------------

// Pulls a model and sends progress lines ("{status} — {pct}%" or the status), then one final line:
// "Terminé ✓", "Fin: {last line}", or an error line "[ERREUR] ..." (which also ends it); the program's own
// words in both languages ("Done ✓", "End: ", "[ERROR] ", platform/wording.h). The channel closes when the
// download ends.
void run_model_pull(const AiServer& server, const std::string& model, const Sender<std::string>& lines);
// Runs run_model_pull on a detached thread; the returned channel carries its lines. When the thread cannot
// start, the channel holds the one final line "[ERREUR] tâche non démarrée : " and the system's error text.
Receiver<std::string> start_model_pull(const AiServer& server, const std::string& model);
// True for a line that ends a download: "Terminé ✓", one beginning with "Fin:" or with "[ERREUR]" (judged
// on its French form).
bool is_final_pull_line(std::string_view line);
// The final line of a download that succeeded.
inline const std::string PULL_DONE_LINE = both_languages("Terminé ✓", "Done ✓");

}  // namespace vn
