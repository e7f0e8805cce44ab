// The folder's decoding threads seen from the App (start, re-order, stop) and the count of missing thumbnails.
#include "app/decode_workers/decode_workers.h"

#include <algorithm>
#include <utility>

namespace vn {

// Ties the App to its decoding threads and decides which photos they are given. Starting stores
// the queue, the receiver and the cancel flag in the App, and stopping gives up the queue and the
// flag. In between, the job list is replaced as a whole or topped up when a released thumbnail
// comes back into view, with thumb_released and thumbs_missing kept in step. Functions that need
// the queue leave it alone while there is none.
void start_decode_workers(App& app, const std::vector<std::string>& displayed,
                          const std::vector<std::string>& all_photos) {
    // The photos are handed over once the reach is set: the first ones taken are decoded as it says.
    DecodeWorkers workers = assign_decode_work(app.decode_threads, {}, all_photos, app.exif_tx, {}, app.wake_window);
    app.decode_queue = std::move(workers.queue);
    app.thumb_rx = std::move(workers.thumb_rx);
    app.exif_cancel = std::move(workers.exif_cancel);
    // Needs the queue stored just above, since it returns at once without one.
    update_thumbnail_reach(app);
    add_displayed_jobs(*app.decode_queue, displayed);
}

void stop_decode_workers(App& app) {
    // Moving the pointer out empties the member before the stop begins, and the local copy keeps
    // the queue alive until the call returns. A second stop finds nothing to do.
    if (std::shared_ptr<DecodeQueue> queue = std::move(app.decode_queue)) stop_decode_queue(*queue);
    app.decode_queue.reset();
    if (std::shared_ptr<std::atomic<bool>> cancel = std::move(app.exif_cancel)) cancel->store(true);
    app.exif_cancel.reset();
}

std::size_t count_missing_thumbnails(const App& app) {
    ThumbnailWaits waits(app);
    std::size_t missing = 0;
    for (const std::string& p : app.displayed)
        if (waits(p)) ++missing;
    return missing;
}

void set_decode_jobs(App& app, const DecodeJobs& jobs) {
    DecodeJobRefs refs;
    refs.reserve(jobs.size());
    for (const auto& [path, position] : jobs)
        if (!app.thumb_released.count(path)) refs.emplace_back(path, position);  // comes back when in view
    set_decode_jobs(app, refs);
}

void set_decode_jobs(App& app, DecodeJobRefs& jobs) {
    app.thumbs_missing = jobs.size();
    if (app.decode_queue) set_decode_jobs(*app.decode_queue, jobs);
}

void requeue_released_in_view(App& app) {
    if (!app.decode_queue || app.thumb_released.empty()) return;
    DecodeJobs back;
    auto requeue = [&](std::uint64_t start, std::uint64_t end) {
        for (std::uint64_t p = start; p < end && p < app.displayed.size(); ++p) {
            const std::string& path = app.displayed[p];
            auto it = app.thumb_released.find(path);
            if (it == app.thumb_released.end()) continue;
            // Erasing on the first hit keeps a photo that lies in both the main view and the
            // filmstrip from being queued twice.
            app.thumb_released.erase(it);
            back.emplace_back(path, p);
        }
    };
    const auto [start, end] = visible_range(*app.decode_queue);
    requeue(start, end);
    requeue(app.filmstrip_visible.first, app.filmstrip_visible.second);
    if (back.empty()) return;
    // Released photos were left out of the count when the jobs were set, so they are added as they
    // return.
    app.thumbs_missing += back.size();
    add_decode_jobs(*app.decode_queue, back);
}

void set_visible_range(App& app, std::uint64_t start, std::uint64_t end) {
    if (!app.decode_queue) return;
    // The new range must be stored first, because the requeue reads it back from the queue.
    set_visible_range(*app.decode_queue, start, end);
    requeue_released_in_view(app);
}

std::uint64_t thumbnail_reach(std::uint64_t start, std::uint64_t end, std::uint64_t count, std::uint64_t fit) {
    end = std::min(end, count);
    start = std::min(start, end);
    const std::uint64_t in_view = end - start;
    // Also keeps the unsigned subtraction below from wrapping.
    if (in_view >= fit) return 0;
    const std::uint64_t room = fit - in_view, before = start, after = count - end;
    if (room >= before + after) return ~std::uint64_t(0);
    const std::uint64_t shorter = std::min(before, after);
    // Photos 40 to 60 of 100 with a fit of 50 leave room for 30, so 15 on each side. Photos 10 to
    // 30 with a fit of 60 leave 40; only 10 lie before, so the reach is 30.
    if (room / 2 <= shorter) return room / 2;
    return room - shorter;  // the shorter side whole, the rest on the other
}

void update_thumbnail_reach(App& app) {
    if (!app.decode_queue) return;
    // Textures of the size most thumbnails have (3:2 at 384 pixels) until some are made.
    std::uint64_t bytes = 0;
    for (const auto& [path, tex] : app.thumb_textures) bytes += std::uint64_t(tex.width) * tex.height * 4;
    // The average size per texture, at least 1 because the budget is divided by it.
    const std::uint64_t each =
        app.thumb_textures.empty() ? 384u * 256u * 4u : std::max<std::uint64_t>(1, bytes / app.thumb_textures.size());
    const auto [start, end] = visible_range(*app.decode_queue);
    set_thumbnail_reach(*app.decode_queue, thumbnail_reach(start, end, app.displayed.size(), THUMBNAIL_TEXTURE_BUDGET / each),
                        app.filmstrip_visible);
}

}  // namespace vn
