// The folder's decoding threads seen from the App (start, re-order, stop).
#include "app/pipeline/decode_workers.h"

#include <utility>

namespace vn {

// Hands every handle of the new threads to the App, replacing those it held. It signals nothing to
// earlier workers: that is stop_decode_workers' part.
void start_decode_workers(App& app, const std::vector<std::string>& displayed,
                          const std::vector<std::string>& all_photos) {
    // The EXIF thread gets the same sender that request_exif copies for its pool jobs.
    DecodeWorkers workers = start_decode_threads(displayed, all_photos, app.exif_tx, {}, app.wake_window);
    app.decode_queue = std::move(workers.queue);
    app.thumb_rx = std::move(workers.thumb_rx);
    app.decode_threads = std::move(workers.threads);
    app.exif_cancel = std::move(workers.exif_cancel);
    app.exif_thread = std::move(workers.exif_thread);
}

// Can be called twice or before any start: each handle is moved out and tested, so a missing one
// is skipped. `thumb_rx` stays, and drain_thumbnails can still read from it until the next start
// replaces it.
void stop_decode_workers(App& app) {
    if (std::shared_ptr<DecodeQueue> queue = std::move(app.decode_queue)) stop_decode_queue(*queue);
    app.decode_queue.reset();
    if (std::shared_ptr<std::atomic<bool>> cancel = std::move(app.exif_cancel)) cancel->store(true);
    app.exif_cancel.reset();
    // The threads were detached when they started: dropping the handles closes them without joining.
    app.decode_threads.clear();
    app.exif_thread.reset();
}

// Released photos are left out of both the queue and the missing count; requeue_released_in_view
// brings them back.
void set_decode_jobs(App& app, const DecodeJobs& jobs) {
    DecodeJobRefs refs;
    refs.reserve(jobs.size());
    for (const auto& [path, position] : jobs)
        if (!app.thumb_released.count(path)) refs.emplace_back(path, position);  // comes back when in view
    set_decode_jobs(app, refs);
}

// The count is set even when there is no queue to take the jobs.
void set_decode_jobs(App& app, DecodeJobRefs& jobs) {
    app.thumbs_missing = jobs.size();
    if (app.decode_queue) set_decode_jobs(*app.decode_queue, jobs);
}

void requeue_released_in_view(App& app) {
    if (!app.decode_queue || app.thumb_released.empty()) return;
    DecodeJobs back;
    // Erasing the path before queuing it keeps a photo seen in both views from being queued twice:
    // with the grid at 10 to 14 and the filmstrip at 12 to 18, the second pass no longer finds 12
    // and 13. The ends are exclusive and cut to the displayed list.
    auto requeue = [&](std::uint64_t start, std::uint64_t end) {
        for (std::uint64_t p = start; p < end && p < app.displayed.size(); ++p) {
            const std::string& path = app.displayed[p];
            auto it = app.thumb_released.find(path);
            if (it == app.thumb_released.end()) continue;
            app.thumb_released.erase(it);
            back.emplace_back(path, p);
        }
    };
    const auto [start, end] = visible_range(*app.decode_queue);
    requeue(start, end);
    requeue(app.filmstrip_visible.first, app.filmstrip_visible.second);
    if (back.empty()) return;
    // set_decode_jobs did not count these photos, so they are added now that they wait again.
    app.thumbs_missing += back.size();
    add_decode_jobs(*app.decode_queue, back);
}

void set_visible_range(App& app, std::uint64_t start, std::uint64_t end) {
    if (!app.decode_queue) return;
    // The queue must have the new range first, because the requeue reads it back from there.
    set_visible_range(*app.decode_queue, start, end);
    requeue_released_in_view(app);
}

}  // namespace vn
