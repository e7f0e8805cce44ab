// The local AI's per-frame tick: the background probe and model list, the model download's lines, the worker's
// console entries and results applied to the photos; and the actions that queue AI jobs. UI thread only.
//
// Index:
//   [SECTION] Console list
//   [SECTION] Applying results
//   [SECTION] Queueing jobs
//   [SECTION] Tick
#include <algorithm>
#include <variant>

#include "app/ai/ai_ui.h"
#include "app/library/library.h"
#include "host/host.h"
#include "platform/platform.h"
#include "textures/textures.h"

namespace vn {

// [SECTION] Console list ----------------------------------------------------------------------------------------

void take_ai_log_entry(std::vector<AiLogEntry>& log, AiLogEntry entry) {
    // A job's entries belong to its line by the job's id: two jobs on one photo, or a burst whose label
    // changes once its photos are encoded, never share or split a line.
    for (auto it = log.rbegin(); it != log.rend(); ++it) {
        if (it->job != entry.job || !it->running) continue;
        it->body = std::move(entry.body);
        if (!entry.running) {
            it->running = false;
            it->duration_ms = entry.duration_ms;
            it->failed = entry.failed;
        }
        // A burst's count of encoded photos and its prompt are only known once its photos are encoded: the
        // line's label and prompt follow its later entries.
        it->file = std::move(entry.file);
        if (!entry.prompt.empty()) it->prompt = std::move(entry.prompt);
        return;
    }
    log.push_back(std::move(entry));
    if (log.size() > AI_LOG_LIMIT) log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(log.size() - AI_LOG_LIMIT));
}

namespace {

// [SECTION] Applying results ------------------------------------------------------------------------------------

bool in_folder_photos(const App& app, const std::string& path) {
    return std::find(app.all_photos.begin(), app.all_photos.end(), path) != app.all_photos.end();
}

// The console line of a job (the newest one with its id), if the list still holds it.
AiLogEntry* job_line(App& app, std::uint64_t job) {
    for (auto it = app.ai_log.rbegin(); it != app.ai_log.rend(); ++it)
        if (it->job == job) return &*it;
    return nullptr;
}

// A new console line, ended and failed: the job of `path` and the error text.
void add_failed_line(App& app, std::uint64_t job, const std::string& path, std::string error) {
    AiLogEntry e;
    e.time = utc_time_of_day(std::chrono::system_clock::now());
    e.file = ai_file_label(path);
    e.body = std::move(error);
    e.failed = true;
    e.job = job;
    take_ai_log_entry(app.ai_log, std::move(e));
}

// Ends a job's console line: a line whose end entry never came stops running; a failure is marked, and shown
// when the line has no text of its own.
void close_job_line(App& app, const AiResult& result, const std::string* error) {
    AiLogEntry* line = job_line(app, result.job);
    if (line == nullptr) {
        if (error != nullptr) add_failed_line(app, result.job, result.path, *error);
        return;
    }
    line->running = false;
    if (error != nullptr) {
        line->failed = true;
        if (line->body.empty()) line->body = *error;
    }
}

void refuse_result(App& app, const AiResult& result) {
    std::string text = both_languages("Résultat ignoré : ", "Result ignored: ") + ai_file_label(result.path) +
                       both_languages(" n’est plus dans le dossier ouvert", " is no longer in the open folder");
    AiLogEntry* line = job_line(app, result.job);
    if (line != nullptr) line->running = false;
    add_failed_line(app, result.job, result.path, std::move(text));
}

void apply_ratings(App& app, const std::string& path, const std::optional<std::string>& comment,
                   std::optional<std::uint8_t> artistic, std::optional<std::uint8_t> technical,
                   std::optional<std::uint8_t> overall) {
    edit_record(app, path, [&](ImageMeta& m) {
        if (artistic) m.ai_rating_artistic = artistic;
        if (technical) m.ai_rating_technical = technical;
        if (overall) m.ai_rating_overall = overall;
        if (comment) m.ai_rating_comment = comment;
        if (overall && m.stars == 0) m.stars = std::min<std::uint8_t>(*overall, 5);
    });
}

struct Bound {
    float ProposedAdjustments::*from;
    float AdjustParams::*to;
    float limit;  // kept within -limit..limit
};
constexpr Bound ADJUSTMENT_BOUNDS[] = {
    {&ProposedAdjustments::exposure, &AdjustParams::brightness, 1},
    {&ProposedAdjustments::contrast, &AdjustParams::contrast, 100},
    {&ProposedAdjustments::highlights, &AdjustParams::highlights, 100},
    {&ProposedAdjustments::shadows, &AdjustParams::shadows, 100},
    {&ProposedAdjustments::whites, &AdjustParams::whites, 100},
    {&ProposedAdjustments::blacks, &AdjustParams::blacks, 100},
    {&ProposedAdjustments::clarity, &AdjustParams::clarity, 100},
    {&ProposedAdjustments::texture, &AdjustParams::texture, 100},
    {&ProposedAdjustments::dehaze, &AdjustParams::dehaze, 100},
    {&ProposedAdjustments::vibrance, &AdjustParams::vibrance, 100},
    {&ProposedAdjustments::saturation, &AdjustParams::saturation, 100},
    {&ProposedAdjustments::temperature, &AdjustParams::temperature, 100},
    {&ProposedAdjustments::tint, &AdjustParams::tint, 100},
};
static_assert(std::size(ADJUSTMENT_BOUNDS) == ADJUSTMENT_KEYS.size());

void apply_adjustments(App& app, const std::string& path, const ProposedAdjustments& proposed) {
    AdjustParams p{};
    bool any = false;
    for (const Bound& b : ADJUSTMENT_BOUNDS) {
        float v = proposed.*b.from;
        if (!(v == v)) v = 0;  // NaN proposes nothing
        v = std::clamp(v, -b.limit, b.limit);
        p.*b.to = v;
        any = any || v != 0;
    }
    if (!any) return;
    set_adjustments(app, path, p);
    app.last_adjust_result = Clock::now();
}

void apply_burst_pick(App& app, const AiBurstPick& pick) {
    std::vector<std::string> others;
    for (const std::string& member : pick.members)
        if (member != pick.chosen && in_folder_photos(app, member)) others.push_back(member);
    edit_records(app, others, [](ImageMeta& m) { m.reject = true; });
    edit_record(app, pick.chosen, [&](ImageMeta& m) {
        if (!m.ai_rating_comment) m.ai_rating_comment = pick.reason;
    });
}

}  // namespace

void apply_ai_result(App& app, AiResult result) {
    // A result reaches only the photo it was made for: not after another folder was opened, nor once the
    // photo has left the folder's photos (moved or renamed meanwhile).
    if (result.generation != app.folder_generation || !in_folder_photos(app, result.path)) {
        refuse_result(app, result);
        return;
    }
    const std::string& path = result.path;
    const auto* error = std::get_if<AiError>(&result.outcome);
    close_job_line(app, result, error ? &error->text : nullptr);
    if (error) return;
    // The library sets the save flags and rebuilds the displayed list when a filter or the sort reads what
    // changed (adjustments reach the sidecars at the next save and change no list).
    if (const auto* d = std::get_if<AiDescription>(&result.outcome)) {
        set_ai_description(app, path, d->text);
    } else if (const auto* r = std::get_if<AiRatings>(&result.outcome)) {
        apply_ratings(app, path, r->comment, r->artistic, r->technical, r->overall);
    } else if (const auto* a = std::get_if<AiAdjustments>(&result.outcome)) {
        apply_adjustments(app, path, a->values);
    } else if (const auto* n = std::get_if<AiAnalysis>(&result.outcome)) {
        if (n->description) set_ai_description(app, path, *n->description);
        apply_ratings(app, path, n->comment, n->artistic, n->technical, n->overall);
        apply_adjustments(app, path, n->adjustments);
    } else if (const auto* b = std::get_if<AiBurstPick>(&result.outcome)) {
        apply_burst_pick(app, *b);
    }
}

// [SECTION] Queueing jobs ---------------------------------------------------------------------------------------

namespace {

// The worker a job asked for goes to: the running one, or one started now when the server answers and its
// start on the probe failed. None when there is no server, or (the console then shows the job failed with
// the system's error text, under the job's first photo) when it still cannot start.
AiWorkerLink* worker_for_job(App& app, const std::string& photo) {
    if (app.ai_worker) return &*app.ai_worker;
    if (app.ai_state != AiAvailability::Available) return nullptr;
    Result<AiWorkerLink> started = start_ai_worker(app.ai_server);
    if (started.ok()) {
        app.ai_worker = std::move(*started);
        return &*app.ai_worker;
    }
    app.show_ai_console = true;
    add_failed_line(app, 0, photo, THREAD_NOT_STARTED + started.error());  // never queued: no job id
    return nullptr;
}

}  // namespace

void start_ai_action(App& app, const std::string& photo, AiTask task) {
    if (app.ai_model.empty()) return;
    AiWorkerLink* worker = worker_for_job(app, photo);
    if (!worker) return;
    AiWorkerLink& link = *worker;
    AiPhotoJob job;
    job.generation = app.folder_generation;
    job.path = photo;
    job.task = task;
    job.model = app.ai_model;
    std::shared_ptr<const RgbaImage> image;
    if (const auto f = app.full_images.find(photo); f != app.full_images.end()) image = f->second;
    else if (const auto t = app.thumb_images.find(photo); t != app.thumb_images.end()) image = t->second;
    app.show_ai_console = true;
    if (image) {
        job.image_b64 = encode_jpeg_base64(*image, app.ai_resolution);
        queue_ai_job(link, std::move(job));
        return;
    }
    // No decoded image at hand (its preview may sit in the texture cache, which a request would not load
    // again): the photo is loaded and encoded on a thread of its own, which then hands the job to the worker.
    // The job is counted and numbered now, so the console and the repaints follow it from this frame.
    job.id = link.next_job_id++;
    link.pending->fetch_add(1);
    AiResult failed;
    failed.job = job.id;
    failed.generation = job.generation;
    failed.path = job.path;
    if (Result<void> started = start_ai_image_job(link, std::move(job), app.ai_resolution); !started.ok()) {
        const std::string text = THREAD_NOT_STARTED + started.error();
        close_job_line(app, failed, &text);  // the job's line, failed, in the console
    }
}

void queue_burst_pick(App& app, const std::vector<std::string>& members) {
    if (app.ai_model.empty() || members.empty()) return;
    AiWorkerLink* worker = worker_for_job(app, members.front());
    if (!worker) return;
    AiBurstJob job;
    job.generation = app.folder_generation;
    job.members = members;
    job.model = app.ai_model;
    job.resolution = app.ai_resolution;
    queue_ai_job(*worker, std::move(job));
    app.show_ai_console = true;
}

// [SECTION] Tick ------------------------------------------------------------------------------------------------

namespace {

void take_probe_report(App& app, const AiProbeReport& report) {
    app.ai_probe_error = report.error;
    if (report.error) {
        // The check could not run: it tells nothing of the server, whose last known state stands (the inspector
        // says that the check failed, and why). Before any answer, nothing can be asked of the server.
        if (app.ai_state == AiAvailability::Unknown) app.ai_state = AiAvailability::Unavailable;
        app.last_ai_probe = Clock::now();
        return;
    }
    if (report.available) {
        // When its thread cannot start, the first job asked for tries again, and says why when it fails.
        if (!app.ai_worker) {
            Result<AiWorkerLink> started = start_ai_worker(app.ai_server);
            if (started.ok()) app.ai_worker = std::move(*started);
        }
        app.ai_state = AiAvailability::Available;
    } else {
        app.ai_state = AiAvailability::Unavailable;
    }
    app.last_ai_probe = Clock::now();
    if (report.models && !app.models_loaded) {
        app.ai_models = *report.models;
        app.models_loaded = true;
        if (app.ai_model.empty()) {
            for (const ModelInfo& m : app.ai_models)
                if (is_vision_model(m)) {
                    app.ai_model = m.name;
                    break;
                }
        }
    }
}

void probe_step(App& app) {
    if (app.ai_probe_rx) {
        if (std::optional<AiProbeReport> report = app.ai_probe_rx->try_recv()) {
            app.ai_probe_rx.reset();
            take_probe_report(app, *report);
        } else if (!app.ai_probe_rx->senders_alive()) {
            // The thread may have sent its report just after the look above, and ended: take it if so. A
            // thread that ended without a word counts as no server.
            std::optional<AiProbeReport> late = app.ai_probe_rx->try_recv();
            app.ai_probe_rx.reset();
            take_probe_report(app, late ? *late : AiProbeReport{});
        } else {
            quor::request_repaint(std::chrono::milliseconds(50));  // the answer shows as soon as it comes
        }
        return;
    }
    if (Clock::now() - app.last_ai_probe <= std::chrono::seconds(10)) return;
    app.ai_probe_rx = start_ai_probe(app.ai_server, !app.models_loaded);
    quor::request_repaint(std::chrono::milliseconds(50));
}

void download_step(App& app) {
    if (!app.pull_rx) return;
    while (std::optional<std::string> line = app.pull_rx->try_recv()) {
        app.pull_status = *line;
        if (is_final_pull_line(*line)) {
            app.pulling_model.reset();
            // A download that succeeded leaves no line (the model shows in the list); one that failed keeps
            // its last line until the next Pull, so that the reason stays readable.
            if (*line == PULL_DONE_LINE) app.pull_label_model.reset();
            app.models_loaded = false;  // the new model shows after the next probe
            quor::request_repaint();
        }
    }
    if (!app.pull_rx->senders_alive()) {
        // The download thread has ended, with or without its final line: Pull can be pressed again.
        if (app.pulling_model) {
            app.pulling_model.reset();
            app.models_loaded = false;
        }
        app.pull_rx.reset();
        return;
    }
    quor::request_repaint(std::chrono::milliseconds(100));
}

void worker_step(App& app) {
    if (!app.ai_worker) return;
    AiWorkerLink& link = *app.ai_worker;
    std::vector<AiLogEntry> entries;
    while (std::optional<AiLogEntry> e = link.log.try_recv()) entries.push_back(std::move(*e));
    std::vector<AiResult> results;
    while (std::optional<AiResult> r = link.results.try_recv()) results.push_back(std::move(*r));
    if (link.pending->load() != 0 || !entries.empty()) quor::request_repaint();
    for (AiLogEntry& e : entries) take_ai_log_entry(app.ai_log, std::move(e));
    for (AiResult& r : results) {
        apply_ai_result(app, std::move(r));
        quor::request_repaint();
    }
}

}  // namespace

void poll_ai(App& app) {
    probe_step(app);
    download_step(app);
    worker_step(app);
}

}  // namespace vn
