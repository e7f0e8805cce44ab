// The decode queue, the thumbnail workers and the EXIF worker of an open folder.
#include "work/decode_queue.h"

#include <algorithm>
#include <exception>

#include "decoder/cache.h"
#include "platform/platform.h"

namespace vn {

std::int64_t decode_score(std::uint64_t position, std::uint64_t visible_start, std::uint64_t visible_end) {
    const auto p = static_cast<std::int64_t>(position);
    if (visible_start <= position && position < visible_end) return 1'000'000'000 - p;
    if (position < visible_start) return p - static_cast<std::int64_t>(visible_start);
    return static_cast<std::int64_t>(visible_end) - p;
}

std::shared_ptr<DecodeQueue> make_decode_queue(const std::vector<std::string>& displayed) {
    auto queue = std::make_shared<DecodeQueue>();
    {
        std::lock_guard lock(queue->mutex);
        // In the table's order as the displayed list mostly is: each entry placed at the end without a search.
        for (std::size_t i = 0; i < displayed.size(); ++i) queue->jobs.insert_or_assign(queue->jobs.end(), displayed[i], i);
    }
    queue->wake.notify_all();
    return queue;
}

void set_decode_jobs(DecodeQueue& queue, const DecodeJobs& jobs) {
    DecodeJobRefs refs;
    refs.reserve(jobs.size());
    for (const auto& [path, position] : jobs) refs.emplace_back(path, position);
    set_decode_jobs(queue, refs);
}

void set_decode_jobs(DecodeQueue& queue, DecodeJobRefs& jobs) {
    // In the table's own order (byte order of the paths); stable, so the last of equal paths stays last.
    auto by_path = [](const auto& a, const auto& b) { return a.first < b.first; };
    if (!std::is_sorted(jobs.begin(), jobs.end(), by_path)) std::stable_sort(jobs.begin(), jobs.end(), by_path);
    {
        std::lock_guard lock(queue.mutex);
        auto at = queue.jobs.begin();
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            if (i + 1 < jobs.size() && jobs[i + 1].first == jobs[i].first) continue;
            const auto [path, position] = jobs[i];
            while (at != queue.jobs.end() && std::string_view(at->first) < path) at = queue.jobs.erase(at);
            if (at != queue.jobs.end() && at->first == path) {
                at->second = position;
                ++at;
            } else {
                queue.jobs.emplace_hint(at, std::string(path), position);
            }
        }
        queue.jobs.erase(at, queue.jobs.end());
    }
    queue.wake.notify_all();
}

void add_decode_jobs(DecodeQueue& queue, const DecodeJobs& jobs) {
    {
        std::lock_guard lock(queue.mutex);
        for (const auto& [path, position] : jobs) queue.jobs[path] = position;
    }
    queue.wake.notify_all();
}

bool set_visible_range(DecodeQueue& queue, std::uint64_t start, std::uint64_t end) {
    bool wake = false;
    {
        std::lock_guard lock(queue.mutex);
        if (queue.visible_start == start && queue.visible_end == end) return false;
        queue.visible_start = start;
        queue.visible_end = end;
        wake = !queue.jobs.empty();
    }
    if (wake) queue.wake.notify_all();
    return wake;
}

std::pair<std::uint64_t, std::uint64_t> visible_range(DecodeQueue& queue) {
    std::lock_guard lock(queue.mutex);
    return {queue.visible_start, queue.visible_end};
}

void stop_decode_queue(DecodeQueue& queue) {
    {
        std::lock_guard lock(queue.mutex);
        queue.stop = true;
    }
    queue.wake.notify_all();
}

std::optional<std::string> take_decode_job(DecodeQueue& queue) {
    std::unique_lock lock(queue.mutex);
    for (;;) {
        if (queue.stop) return std::nullopt;
        if (!queue.jobs.empty()) break;
        queue.wake.wait(lock);
    }
    auto best = queue.jobs.end();
    std::int64_t best_score = 0;
    for (auto it = queue.jobs.begin(); it != queue.jobs.end(); ++it) {
        const std::int64_t score = decode_score(it->second, queue.visible_start, queue.visible_end);
        if (best == queue.jobs.end() || score >= best_score) {  // ties: the later entry wins
            best = it;
            best_score = score;
        }
    }
    std::string path = best->first;
    queue.jobs.erase(best);
    return path;
}

void decode_worker(std::shared_ptr<DecodeQueue> queue, Sender<ThumbnailResult> tx, ThumbnailLoader load) {
    try {
        // The decoders fill every core while a folder streams in: the window's thread (and the software
        // renderer's) go first, so that input is answered at once.
        lower_thread_priority();
        if (!load) load = load_thumbnail;
        while (std::optional<std::string> path = take_decode_job(*queue)) {
            ThumbnailResult result{*path, std::string()};
            try {
                ImageOrError image = load(*path);
                if (auto* rgba = std::get_if<RgbaImage>(&image))
                    result.result = std::move(*rgba);
                else
                    result.result = std::move(std::get<std::string>(image));
            } catch (...) {
                result.result = std::string("panic during decode");
            }
            if (!tx.send(std::move(result))) return;
            std::size_t at = queue->wake_window_at.load(std::memory_order_relaxed);
            if (at != 0 && queue->wake_window && tx.size() >= at &&
                queue->wake_window_at.compare_exchange_strong(at, 0))
                queue->wake_window();
        }
    } catch (...) {
        // A failure outside the decoding of one photo ends this worker only.
    }
}

void exif_worker(std::vector<std::string> photos, std::shared_ptr<std::atomic<bool>> cancel,
                 Sender<ExifResult> tx) {
    try {
        for (std::string& path : photos) {
            if (cancel && cancel->load()) return;
            ExifInfo info;
            const std::uint64_t id = file_identity(path);
            try {
                info = read_exif_info(path);
            } catch (...) {
            }
            if (!tx.send(ExifResult{std::move(path), std::move(info), id})) return;
        }
    } catch (...) {
    }
}

DecodeWorkers start_decode_threads(const std::vector<std::string>& displayed,
                                   const std::vector<std::string>& all_photos, Sender<ExifResult> exif_tx,
                                   ThumbnailLoader load, std::function<void()> wake_window) {
    DecodeWorkers workers;
    workers.queue = make_decode_queue(displayed);
    workers.queue->wake_window = std::move(wake_window);
    auto [tx, rx] = make_bounded_channel<ThumbnailResult>(thumbnail_channel_capacity);
    workers.thumb_rx = std::move(rx);
    for (int i = 0; i < decode_worker_count; ++i) {
        std::thread t(decode_worker, workers.queue, tx, load);
        t.detach();
        workers.threads.push_back(std::move(t));
    }
    workers.exif_cancel = std::make_shared<std::atomic<bool>>(false);
    std::thread e(exif_worker, all_photos, workers.exif_cancel, std::move(exif_tx));
    e.detach();
    workers.exif_thread = std::move(e);
    return workers;
}

}  // namespace vn
