// The AI worker thread: runs photo jobs and burst picks one after the other, sends their console entries and
// one result per job. Runs on its own detached thread; shares only its channels and the pending counter.
//
// Index:
//   [SECTION] Console entries
//   [SECTION] Photo jobs
//   [SECTION] Burst pick
//   [SECTION] Job loop

#include <nlohmann/json.hpp>

#include "ai/ai.h"
#include "decoder/cache.h"
#include "decoder/decoder.h"
#include "platform/platform.h"

namespace vn {

namespace {

// [SECTION] Console entries ---------------------------------------------------------------------------------

using Steady = std::chrono::steady_clock;

// The entries of one job: they share its id, time, label and prompt.
struct JobLog {
    // Held by reference: the sender must outlive the log.
    const Sender<AiLogEntry>& log;
    std::uint64_t job = 0;
    std::string time;
    std::string file;
    std::string prompt;
    Steady::time_point start = Steady::now();
    // Empty until the first progress entry, so that one goes out at once whatever the interval.
    std::optional<Steady::time_point> last_progress;

    // A running entry has no duration. Its last two flags are failed (false) and running (true);
    // end() sends the elapsed milliseconds and sets running to false.
    void running(std::string body) const {
        log.send(AiLogEntry{std::nullopt, time, file, prompt, std::move(body), false, true, job});
    }
    // At most one progress entry per interval: the end entry carries the whole answer anyway.
    void progress(const std::string& so_far) {
        const auto now = Steady::now();
        // Skipping a call loses nothing, because so_far is the whole text received up to now and
        // not just the newest piece.
        if (last_progress && now - *last_progress < AI_PROGRESS_INTERVAL) return;
        last_progress = now;
        running(so_far);
    }
    void end(std::string body, bool failed) const {
        // Measured on the steady clock, so a change of the system time cannot distort the
        // duration.
        const auto elapsed = Steady::now() - start;
        const auto ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
        log.send(AiLogEntry{ms, time, file, prompt, std::move(body), failed, false, job});
    }
};

std::string no_client_text() { return both_languages("Client HTTP indisponible", "HTTP client unavailable"); }
std::string no_image_text() { return both_languages("Aucune image encodée", "No image encoded"); }
std::string internal_error_text() { return both_languages("Erreur interne", "Internal error"); }

}  // namespace

// [SECTION] Photo jobs --------------------------------------------------------------------------------------

AiResult run_photo_job(OllamaClient* client, const AiPhotoJob& job, const Sender<AiLogEntry>& log) {
    JobLog entries{log, job.id, utc_time_of_day(std::chrono::system_clock::now()), ai_file_label(job.path),
                   std::string(prompt_for(job.task)), Steady::now(), std::nullopt};
    // The outcome starts as an empty error; each path below replaces it before returning.
    AiResult result{job.id, job.generation, job.path, AiError{}};
    // Opens the console line with an empty body before anything can fail, so a later end entry has
    // a line to close.
    entries.running({});
    // Closes the console line and sets the result with the same text. The log entry takes a copy
    // first, since the text is moved into the outcome afterwards.
    auto fail = [&](std::string text) {
        entries.end(text, true);
        result.outcome = AiError{std::move(text)};
        return result;
    };
    // The client is null when run_ai_worker could not create one.
    if (!client) return fail(no_client_text());
    if (job.image_b64.empty()) return fail(no_image_text());  // the server would only refuse it

    // Blocks until the stream ends, fails or times out; the progress callback runs on this same
    // thread, so entries needs no lock.
    const ChatAnswer answer = ollama_chat(*client, photo_chat_request(job.task, job.model, job.image_b64),
                                          [&](const std::string& so_far) { entries.progress(so_far); });
    if (!answer.ok) return fail(answer.error);
    result.outcome = answer_to_outcome(job.task, answer.text);
    // A complete answer can still turn out unusable for its task. The console then shows that
    // error as a failure, in step with the result, instead of the raw answer.
    if (const auto* error = std::get_if<AiError>(&result.outcome)) entries.end(error->text, true);
    else entries.end(answer.text, false);
    return result;
}

// [SECTION] Burst pick --------------------------------------------------------------------------------------

namespace {

constexpr std::size_t MAX_BURST_PHOTOS = 10;

std::string burst_label(std::size_t count) {
    const std::string n = std::to_string(count);
    return both_languages("Rafale (" + n + " photos)", "Burst (" + n + " photos)");
}

// The chosen number: a whole number (2 or 2.0) from 1 to the count sent, else none.
std::optional<std::size_t> chosen_number(const nlohmann::json& value, std::size_t count) {
    if (!value.is_object()) return std::nullopt;
    auto it = value.find("meilleure");
    if (it == value.end() || !it->is_number()) return std::nullopt;
    // Reading as double accepts both 2 and 2.0. With 4 photos, 3.0 gives 3, while 2.5, 0 and 5
    // give none; the range is checked before the cast, which would be undefined for a value that
    // does not fit. The 0 of the prompt's template is thus refused.
    const double v = it->get<double>();
    if (!std::isfinite(v) || v != std::floor(v) || v < 1 || v > static_cast<double>(count)) return std::nullopt;
    return static_cast<std::size_t>(v);
}

}  // namespace

AiResult pick_best_of_burst(OllamaClient* client, const AiBurstJob& job, const Sender<AiLogEntry>& log) {
    // Members past the tenth are neither loaded nor sent.
    const std::size_t n = std::min(MAX_BURST_PHOTOS, job.members.size());
    // A failed pick is reported on the first member, since no photo was chosen; success replaces
    // this path below.
    const std::string first = job.members.empty() ? std::string() : job.members.front();
    AiResult result{job.id, job.generation, first, AiError{}};
    // The prompt field holds a status text while the images are encoded, as the real prompt
    // depends on how many succeed.
    JobLog entries{log, job.id, utc_time_of_day(std::chrono::system_clock::now()), burst_label(n),
                   both_languages("Encodage des " + std::to_string(n) + " photos…",
                                  "Encoding " + std::to_string(n) + " photos…"),
                   Steady::now(), std::nullopt};
    entries.running({});

    std::vector<std::string> sent;  // paths, in the order the model numbers them
    std::vector<std::string> images;
    for (std::size_t i = 0; i < n; ++i) {
        Result<RgbaImage> loaded = load_full_image(job.members[i]);
        // The thumbnail stands in when the full image cannot be loaded. A member with neither, or
        // whose encoding comes out empty, is left out and the pick goes on with the others.
        if (!loaded.ok()) loaded = load_thumbnail(job.members[i]);
        if (!loaded.ok()) continue;
        std::string b64 = encode_jpeg_base64(*loaded, job.resolution);
        if (b64.empty()) continue;
        // Both lists grow together, so the model's photo number indexes sent and not job.members.
        // With members A, B, C and B unreadable, sent is A, C and the answer 2 means C.
        sent.push_back(job.members[i]);
        images.push_back(std::move(b64));
    }
    auto fail = [&](std::string text) {
        entries.end(text, true);
        result.outcome = AiError{std::move(text)};
        return result;
    };
    if (sent.empty()) return fail(no_image_text());
    if (!client) return fail(no_client_text());

    const std::size_t k = sent.size();
    ChatRequest request;
    request.model = job.model;
    request.prompt = fill_burst_prompt(k);
    request.images = std::move(images);
    request.json = true;
    request.temperature = 0.1;
    // k can be lower than n after skipped members, so the label and prompt are replaced for the
    // entries that follow; they keep the same job id.
    entries.file = burst_label(k);
    entries.prompt = request.prompt;
    entries.running({});

    const ChatAnswer answer =
        ollama_chat(*client, request, [&](const std::string& so_far) { entries.progress(so_far); });
    if (!answer.ok) return fail(answer.error);
    auto value = parse_answer_json(answer.text);
    if (!value) return fail(both_languages("Parse JSON échoué: ", "JSON parse failed: ") + answer.text);
    auto best = chosen_number(*value, k);
    if (!best) {
        const std::string count = std::to_string(k);
        return fail(both_languages("Numéro de photo hors de 1 à " + count + ": ",
                                   "Photo number outside 1 to " + count + ": ") +
                    answer.text);
    }
    std::string reason;
    if (value->is_object()) {
        auto r = value->find("raison");
        if (r != value->end() && r->is_string()) reason = r->get<std::string>();
    }
    // The rating is optional: without a readable one the pick still stands, and its reason ends in
    // (★0).
    const std::uint8_t rating = read_rating(*value, "note").value_or(0);

    entries.end(answer.text, false);
    // The model counts from 1, the vector from 0; chosen_number has already ensured 1 to k, so the
    // index is in range.
    const std::string& chosen = sent[*best - 1];
    result.path = chosen;
    result.outcome = AiBurstPick{chosen, sent, reason + " (★" + std::to_string(rating) + ")"};
    return result;
}

// [SECTION] Job loop ----------------------------------------------------------------------------------------

AiResult run_ai_job(OllamaClient* client, const AiJob& job, const Sender<AiLogEntry>& log) {
    if (const auto* photo = std::get_if<AiPhotoJob>(&job)) return run_photo_job(client, *photo, log);
    return pick_best_of_burst(client, std::get<AiBurstJob>(job), log);
}

// Takes jobs one by one until recv() returns nothing. The runner is passed in as a parameter;
// ai_worker_thread_main gives run_ai_job.
void run_ai_worker(const AiServer& server, Receiver<AiJob>& jobs, const Sender<AiResult>& results,
                   const Sender<AiLogEntry>& log, std::atomic<std::uint32_t>& pending, const AiJobRunner& run) {
    std::optional<OllamaClient> client = make_ollama_client(server.base_url, server.chat_timeout);
    if (client) client->line_timeout = server.chat_line_timeout;
    // Without a client the loop still runs: each job is then answered with a failure instead of
    // waiting for a result that never comes.
    OllamaClient* http = client ? &*client : nullptr;
    while (auto job = jobs.recv()) {
        // Taken again here because the job's own log is destroyed when an exception leaves the
        // runner.
        const auto start = Steady::now();
        const std::string time = utc_time_of_day(std::chrono::system_clock::now());
        AiResult result;
        std::optional<std::string> crash;
        // An exception ends only this job; the loop goes on to the next one.
        try {
            result = run(http, *job, log);
        } catch (const std::exception& e) {
            crash = named_line(internal_error_text(), e.what());
        } catch (...) {
            crash = internal_error_text();
        }
        if (crash) {
            // The job ended early: answer it on its own photo, and close its console line under the label
            // its entries carried.
            result = {};
            std::string label;
            std::visit(
                [&](const auto& j) {
                    result.job = j.id;
                    result.generation = j.generation;
                    // A compile-time branch, as the lambda is instantiated for both job types and
                    // only one has path, the other members.
                    if constexpr (std::is_same_v<std::decay_t<decltype(j)>, AiPhotoJob>) {
                        result.path = j.path;
                        label = ai_file_label(j.path);
                    } else {
                        if (!j.members.empty()) result.path = j.members.front();
                        label = burst_label(std::min(MAX_BURST_PHOTOS, j.members.size()));
                    }
                },
                *job);
            result.outcome = AiError{*crash};
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - start).count();
            log.send(AiLogEntry{static_cast<std::uint64_t>(ms), time, std::move(label), "", *crash, true, false,
                                result.job});
        }
        // Lowered once per job taken, failed or not, and before the result is sent: whoever
        // receives the last result already finds the counter without it.
        pending.fetch_sub(1);
        results.send(std::move(result));
    }
}

// The channel ends and the counter's pointer are held by value, so they live as long as the
// thread's work, even if the link is gone.
void ai_worker_thread_main(AiServer server, Receiver<AiJob> jobs, Sender<AiResult> results, Sender<AiLogEntry> log,
                           std::shared_ptr<std::atomic<std::uint32_t>> pending) {
    try {
        run_ai_worker(server, jobs, results, log, *pending, run_ai_job);
    } catch (...) {
        // The thread ends; the channels close with it and the UI sees no further result.
    }
}

Result<AiWorkerLink> start_ai_worker(const AiServer& server) {
    auto [job_tx, job_rx] = make_channel<AiJob>();
    auto [log_tx, log_rx] = make_channel<AiLogEntry>();
    auto [result_tx, result_rx] = make_channel<AiResult>();
    AiWorkerLink link;
    // Shared by the link, the worker and the image threads, each through its own pointer, so none
    // depends on another's lifetime.
    link.pending = std::make_shared<std::atomic<std::uint32_t>>(0);
    // The receiving end held through a pointer: a thread's body is copyable.
    auto jobs = std::make_shared<Receiver<AiJob>>(std::move(job_rx));
    if (Result<void> started =
            start_detached([server, jobs, results = std::move(result_tx), log = std::move(log_tx),
                            pending = link.pending]() mutable {
                // The ends are moved out of the closure into the worker's parameters, so they
                // close when the worker returns.
                ai_worker_thread_main(server, std::move(*jobs), std::move(results), std::move(log), pending);
            });
        !started)
        return failure(started.error());
    // The link gets its ends only once the thread has started; on failure they are destroyed with
    // this function.
    link.jobs = std::move(job_tx);
    link.log = std::move(log_rx);
    link.results = std::move(result_rx);
    return link;
}

// Loads and encodes off the calling thread, then hands the job to the worker. It neither assigns
// an id nor raises the counter: the caller must have done both, and a job that never reaches the
// worker is taken off the count here. Each call has its own thread, so jobs may arrive in another
// order than they were started.
Result<void> start_ai_image_job(const AiWorkerLink& link, AiPhotoJob job, std::uint32_t resolution) {
    std::shared_ptr<std::atomic<std::uint32_t>> pending = link.pending;
    Result<void> started =
        start_detached([jobs = link.jobs, pending, job = std::move(job), resolution]() mutable {
            try {
                Result<RgbaImage> loaded = load_full_image(job.path);
                if (!loaded.ok()) loaded = load_thumbnail(job.path);
                if (loaded.ok()) job.image_b64 = encode_jpeg_base64(*loaded, resolution);
            } catch (...) {
                job.image_b64.clear();  // the worker answers a job without an image with a failure
            }
            try {
                // Once the send succeeds, the worker does the decrement; doing it here as well
                // would count the job off twice.
                if (!jobs.send(std::move(job))) pending->fetch_sub(1);
            } catch (...) {
                pending->fetch_sub(1);
            }
        });
    if (!started && pending) pending->fetch_sub(1);
    return started;
}

bool queue_ai_job(AiWorkerLink& link, AiJob job, std::uint64_t* id) {
    // The number is used up even if queuing fails, so an id is not given to a second job.
    const std::uint64_t next = link.next_job_id++;
    std::visit([&](auto& j) { j.id = next; }, job);
    if (id) *id = next;
    if (!link.pending) return false;
    // Raised before the send, because the worker may finish the job before send returns. Its
    // decrement would otherwise take the unsigned counter from 0 to 4294967295.
    link.pending->fetch_add(1);
    if (link.jobs.send(std::move(job))) return true;
    link.pending->fetch_sub(1);  // the worker has ended: the job will never be answered
    return false;
}

}  // namespace vn
