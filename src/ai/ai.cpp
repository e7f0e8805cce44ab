// Placeholder bodies of the ai module while its client and worker land: every exchange fails.
#include <nlohmann/json.hpp>

#include "ai/ai.h"

namespace vn {

// Answers each call at once from constants, defaults or the call's own arguments, with no network
// access, no thread and no state kept between calls, so no order of calls matters. Failure travels
// in the return type: an empty optional, false, an empty string or an AiError. Job functions still
// copy the job's identity into their result, so a failure can be matched to its photo.
void ai_global_init() {}
std::optional<OllamaClient> make_ollama_client(std::string, std::chrono::milliseconds) { return std::nullopt; }
bool probe_ollama(const std::string&, std::chrono::milliseconds) { return false; }
std::optional<std::vector<ModelInfo>> fetch_model_list(const std::string&, std::chrono::milliseconds) { return std::nullopt; }
std::optional<std::vector<ModelInfo>> parse_model_list(std::string_view) { return std::nullopt; }
bool is_vision_model(std::string_view) { return false; }
bool is_vision_model(const ModelInfo&) { return false; }
// True means the callback did not ask to stop; here it is never called, and the splitter stays
// unchanged.
bool feed_lines(LineSplitter&, std::string_view, const std::function<bool(std::string_view)>&) { return true; }
bool finish_lines(LineSplitter&, const std::function<bool(std::string_view)>&) { return true; }
std::optional<nlohmann::json> parse_stream_line(std::string_view) { return std::nullopt; }
std::string chat_request_body(const ChatRequest&) { return {}; }
ChatAnswer ollama_chat(OllamaClient&, const ChatRequest&, const std::function<void(const std::string&)>&) { return {}; }
// The default report says not available, with no models and no error text. It is queued before the
// receiver is handed over, so the caller finds it waiting. A structured binding is not moved
// implicitly on return, hence the std::move.
Receiver<AiProbeReport> start_ai_probe(const AiServer&, bool) {
    auto [tx, rx] = make_channel<AiProbeReport>();
    tx.send(AiProbeReport{});
    return std::move(rx);
}
std::string_view prompt_for(AiTask) { return DESCRIBE_PROMPT; }
ChatRequest photo_chat_request(AiTask, const std::string&, const std::string&) { return {}; }
std::string fill_burst_prompt(std::size_t) { return {}; }
std::optional<std::string_view> extract_json_block(std::string_view) { return std::nullopt; }
std::optional<nlohmann::json> parse_answer_json(std::string_view) { return std::nullopt; }
std::optional<std::uint8_t> read_rating(const nlohmann::json&, std::string_view) { return std::nullopt; }
// The count behind the pointer is not written, so a caller must set it beforehand.
ProposedAdjustments read_proposed_adjustments(const nlohmann::json&, int*) { return {}; }
AiOutcome answer_to_outcome(AiTask, std::string_view) { return AiError{}; }
std::string base64_encode(std::string_view) { return {}; }
std::string encode_jpeg_base64(const RgbaImage&, std::uint32_t) { return {}; }
std::string utc_time_of_day(std::chrono::system_clock::time_point) { return "00:00:00"; }
std::string ai_file_label(std::string_view) { return {}; }
std::optional<AiWorkerLink> start_ai_worker(const AiServer&) { return std::nullopt; }
// Neither the pending count nor the id is touched, so a refused job leaves nothing to take back.
bool queue_ai_job(AiWorkerLink&, AiJob, std::uint64_t*) { return false; }
void ai_worker_thread_main(AiServer, Receiver<AiJob>, Sender<AiResult>, Sender<AiLogEntry>,
                           std::shared_ptr<std::atomic<std::uint32_t>>) {}
void run_ai_worker(const AiServer&, Receiver<AiJob>&, const Sender<AiResult>&, const Sender<AiLogEntry>&,
                   std::atomic<std::uint32_t>&) {}
AiResult run_photo_job(OllamaClient*, const AiPhotoJob& job, const Sender<AiLogEntry>&) {
    return {job.id, job.generation, job.path, AiError{}};
}
// Calling front() on an empty vector is undefined, hence the test: members {"a", "b"} give path
// "a", none give an empty path.
AiResult pick_best_of_burst(OllamaClient*, const AiBurstJob& job, const Sender<AiLogEntry>&) {
    return {job.id, job.generation, job.members.empty() ? std::string() : job.members.front(), AiError{}};
}
void run_model_pull(const AiServer&, const std::string&, const Sender<std::string>&) {}
// The sender half dies with the temporary pair, so the receiver never gets a line, not even a
// final one.
Receiver<std::string> start_model_pull(const AiServer&, const std::string&) { return make_channel<std::string>().second; }
bool is_final_pull_line(std::string_view) { return false; }

}  // namespace vn
