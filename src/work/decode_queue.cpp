// The decode queue, the thumbnail workers and the EXIF worker, and the threads that run them folder after folder.
#include "work/decode_queue.h"

#include <algorithm>
#include <exception>
#include <iterator>

#include "decoder/cache.h"
#include "platform/platform.h"

namespace vn {

std::int64_t decode_score(std::uint64_t position, std::uint64_t visible_start, std::uint64_t visible_end) {
    const auto p = static_cast<std::int64_t>(position);
    if (visible_start <= position && position < visible_end) return 1'000'000'000 - p;
    if (position < visible_start) return p - static_cast<std::int64_t>(visible_start);
    return static_cast<std::int64_t>(visible_end) - p;
}

namespace {

using JobIt = std::map<std::string, std::uint64_t>::iterator;

// [SECTION] The index of waiting positions (see DecodeQueue; the caller holds the lock)

void index_job(DecodeQueue& q, const std::string& path, std::uint64_t position) {
    if (position >= INDEXED_POSITIONS) {
        ++q.irregular;
        return;
    }
    if (position >= q.waiting_at.size()) {
        const std::size_t n = static_cast<std::size_t>(
            std::min<std::uint64_t>(INDEXED_POSITIONS, std::max<std::uint64_t>(position + 1, 2 * q.waiting_at.size())));
        q.waiting_at.resize(n, 0);
        q.photo_at.resize(n, nullptr);
        q.occupied.resize((n + 63) / 64, 0);
    }
    std::uint32_t& count = q.waiting_at[position];
    if (count == 0) {
        q.photo_at[position] = &path;
        q.occupied[position / 64] |= std::uint64_t(1) << (position % 64);
    } else if (count == 1) {
        ++q.irregular;  // a second photo at this position
    }
    ++count;
}

void unindex_job(DecodeQueue& q, const std::string& path, std::uint64_t position) {
    if (position >= INDEXED_POSITIONS) {
        --q.irregular;
        return;
    }
    std::uint32_t& count = q.waiting_at[position];
    --count;
    if (count == 0) {
        q.photo_at[position] = nullptr;
        q.occupied[position / 64] &= ~(std::uint64_t(1) << (position % 64));
        return;
    }
    if (count == 1) --q.irregular;
    if (q.photo_at[position] == &path) q.photo_at[position] = nullptr;  // the one left is not known
}

JobIt insert_job(DecodeQueue& q, JobIt hint, std::string_view path, std::uint64_t position) {
    const JobIt it = q.jobs.emplace_hint(hint, std::string(path), position);
    index_job(q, it->first, position);
    return it;
}

void reposition_job(DecodeQueue& q, JobIt it, std::uint64_t position) {
    if (it->second == position) return;
    unindex_job(q, it->first, it->second);
    it->second = position;
    index_job(q, it->first, position);
}

JobIt erase_job(DecodeQueue& q, JobIt it) {
    unindex_job(q, it->first, it->second);
    return q.jobs.erase(it);
}

// Adds a photo, or moves it to `position` when it waits already.
void put_job(DecodeQueue& q, const std::string& path, std::uint64_t position) {
    const JobIt it = q.jobs.lower_bound(path);
    if (it != q.jobs.end() && it->first == path)
        reposition_job(q, it, position);
    else
        insert_job(q, it, path, position);
}

// The first waiting position at or after `from`, and the last one before `below`.
std::optional<std::uint64_t> next_waiting(const DecodeQueue& q, std::uint64_t from) {
    if (from >= q.waiting_at.size()) return std::nullopt;
    std::size_t word = static_cast<std::size_t>(from / 64);
    std::uint64_t bits = q.occupied[word] & (~std::uint64_t(0) << (from % 64));
    while (bits == 0) {
        if (++word >= q.occupied.size()) return std::nullopt;
        bits = q.occupied[word];
    }
    return word * 64 + static_cast<std::uint64_t>(__builtin_ctzll(bits));
}

std::optional<std::uint64_t> last_waiting_before(const DecodeQueue& q, std::uint64_t below) {
    below = std::min<std::uint64_t>(below, q.waiting_at.size());
    if (below == 0) return std::nullopt;
    const std::uint64_t last = below - 1;
    std::size_t word = static_cast<std::size_t>(last / 64);
    const unsigned shift = static_cast<unsigned>(63 - last % 64);
    std::uint64_t bits = q.occupied[word] & (~std::uint64_t(0) >> shift);
    while (bits == 0) {
        if (word == 0) return std::nullopt;
        bits = q.occupied[--word];
    }
    return word * 64 + 63 - static_cast<std::uint64_t>(__builtin_clzll(bits));
}

// The most urgent photo by the index, jobs.end() when the index cannot tell (see DecodeQueue.irregular).
JobIt indexed_best(DecodeQueue& q) {
    const std::uint64_t start = q.visible_start, end = q.visible_end;
    auto photo = [&](std::uint64_t position) {
        const std::string* path = q.photo_at[position];
        return path ? q.jobs.find(*path) : q.jobs.end();
    };
    if (start < end)
        if (std::optional<std::uint64_t> p = next_waiting(q, start); p && *p < end) return photo(*p);
    const std::optional<std::uint64_t> before = last_waiting_before(q, start);
    const std::optional<std::uint64_t> after = next_waiting(q, std::max(start, end));
    if (!before && !after) return q.jobs.end();
    if (!after) return photo(*before);
    if (!before) return photo(*after);
    const std::int64_t sb = decode_score(*before, start, end), sa = decode_score(*after, start, end);
    if (sb != sa) return photo(sb > sa ? *before : *after);
    // Equal scores: the later path, as a walk of the table in its order would end on.
    const JobIt b = photo(*before), a = photo(*after);
    if (b == q.jobs.end() || a == q.jobs.end()) return q.jobs.end();
    return b->first < a->first ? a : b;
}

JobIt walked_best(DecodeQueue& q) {
    auto best = q.jobs.end();
    std::int64_t best_score = 0;
    for (auto it = q.jobs.begin(); it != q.jobs.end(); ++it) {
        const std::int64_t score = decode_score(it->second, q.visible_start, q.visible_end);
        if (best == q.jobs.end() || score >= best_score) {  // ties: the later entry wins
            best = it;
            best_score = score;
        }
    }
    return best;
}

std::uint64_t distance_to_range(std::uint64_t p, std::uint64_t start, std::uint64_t end) {
    return p < start ? start - p : (p >= end ? p - end + 1 : 0);
}

bool within_reach(const DecodeQueue& q, std::uint64_t position) {
    std::uint64_t distance = distance_to_range(position, q.visible_start, q.visible_end);
    if (q.strip_start < q.strip_end)
        distance = std::min(distance, distance_to_range(position, q.strip_start, q.strip_end));
    return distance <= q.reach;
}

}  // namespace

// [SECTION] The queue

void add_displayed_jobs(DecodeQueue& queue, const std::vector<std::string>& displayed) {
    {
        std::lock_guard lock(queue.mutex);
        // In the table's order as the displayed list mostly is: each entry placed at the end without a search.
        for (std::size_t i = 0; i < displayed.size(); ++i) {
            if (!queue.jobs.empty() && std::prev(queue.jobs.end())->first < displayed[i])
                insert_job(queue, queue.jobs.end(), displayed[i], i);
            else
                put_job(queue, displayed[i], i);
        }
    }
    queue.wake.notify_all();
}

std::shared_ptr<DecodeQueue> make_decode_queue(const std::vector<std::string>& displayed) {
    auto queue = std::make_shared<DecodeQueue>();
    add_displayed_jobs(*queue, displayed);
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
            while (at != queue.jobs.end() && std::string_view(at->first) < path) at = erase_job(queue, at);
            if (at != queue.jobs.end() && at->first == path) {
                reposition_job(queue, at, position);
                ++at;
            } else {
                insert_job(queue, at, path, position);
            }
        }
        while (at != queue.jobs.end()) at = erase_job(queue, at);
    }
    queue.wake.notify_all();
}

void add_decode_jobs(DecodeQueue& queue, const DecodeJobs& jobs) {
    {
        std::lock_guard lock(queue.mutex);
        for (const auto& [path, position] : jobs) put_job(queue, path, position);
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

void set_thumbnail_reach(DecodeQueue& queue, std::uint64_t reach, std::pair<std::uint64_t, std::uint64_t> strip) {
    std::lock_guard lock(queue.mutex);
    queue.reach = reach;
    queue.strip_start = strip.first;
    queue.strip_end = strip.second;
}

void stop_decode_queue(DecodeQueue& queue) {
    {
        std::lock_guard lock(queue.mutex);
        queue.stop = true;
    }
    queue.wake.notify_all();
}

std::optional<DecodeJob> take_decode_job(DecodeQueue& queue) {
    std::unique_lock lock(queue.mutex);
    for (;;) {
        if (queue.stop) return std::nullopt;
        if (!queue.jobs.empty()) break;
        ++queue.waiting;
        if (queue.waiting == queue.workers && queue.took_job && !queue.went_idle && queue.when_idle) {
            queue.went_idle = true;
            lock.unlock();
            queue.when_idle();
            lock.lock();
        } else {
            queue.wake.wait(lock);
        }
        --queue.waiting;
    }
    JobIt best = queue.irregular == 0 ? indexed_best(queue) : queue.jobs.end();
    if (best == queue.jobs.end()) best = walked_best(queue);
    DecodeJob job{best->first, within_reach(queue, best->second)};
    erase_job(queue, best);
    queue.took_job = true;
    return job;
}

// [SECTION] The workers

void decode_worker(std::shared_ptr<DecodeQueue> queue, Sender<ThumbnailResult> tx, ThumbnailLoader load,
                   ThumbnailCacher cache) {
    try {
        if (!load) {
            load = load_thumbnail;
            if (!cache) cache = ensure_thumbnail_cached;
        }
        while (std::optional<DecodeJob> job = take_decode_job(*queue)) {
            ThumbnailResult result{std::move(job->path), std::string()};
            try {
                // Before the read: a file that grows while it is read then differs from what a failure records.
                result.stamp = load_stamp(result.path);
                if (!job->in_reach && cache) {
                    if (Result<void> cached = cache(result.path); !cached.ok())
                        result.result = cached.error();
                    else
                        result.result = ThumbnailCached{};
                } else {
                    Result<RgbaImage> image = load(result.path);
                    if (!image.ok())
                        result.result = image.error();
                    else if (!job->in_reach)
                        result.result = ThumbnailCached{};
                    else
                        result.result = std::move(*image);
                }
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

// [SECTION] The threads kept from folder to folder

struct DecodeThreads::State {
    std::mutex mutex;
    std::condition_variable changed;  // a folder handed over, or closed
    bool closed = false;
    int thumbnail_threads = 0;  // running (or being started)
    int exif_threads = 0;
    // The folder handed over last, numbered from 1: a thread takes it when it is not the one it worked on.
    // The queue is not held here: once the App has let go of it, a thread that comes late skips it.
    std::uint64_t folder = 0;
    std::weak_ptr<DecodeQueue> queue;
    Sender<ThumbnailResult> thumb_tx;
    ThumbnailLoader load;
    // The EXIF worker's part, moved out when it takes it.
    std::uint64_t exif_folder = 0;
    std::vector<std::string> exif_photos;
    std::shared_ptr<std::atomic<bool>> exif_cancel;
    Sender<ExifResult> exif_tx;
};

namespace {

using ThreadState = std::shared_ptr<DecodeThreads::State>;

void thumbnail_thread(const ThreadState& s) {
    try {
        // The decoders fill every core while a folder streams in: the window's thread (and the software
        // renderer's) go first, so that input is answered at once.
        lower_thread_priority();
        std::uint64_t worked_on = 0;
        for (;;) {
            std::shared_ptr<DecodeQueue> queue;
            Sender<ThumbnailResult> tx;
            ThumbnailLoader load;
            {
                std::unique_lock lock(s->mutex);
                s->changed.wait(lock, [&] { return s->closed || s->folder != worked_on; });
                if (s->closed) break;
                worked_on = s->folder;
                queue = s->queue.lock();
                tx = s->thumb_tx;
                load = s->load;
            }
            if (queue) decode_worker(std::move(queue), std::move(tx), std::move(load));
        }
    } catch (...) {
        // A failure outside the decoding of one photo ends this thread; the next folder starts another.
    }
    std::lock_guard lock(s->mutex);
    --s->thumbnail_threads;
}

void exif_thread(const ThreadState& s) {
    try {
        for (;;) {
            std::vector<std::string> photos;
            std::shared_ptr<std::atomic<bool>> cancel;
            Sender<ExifResult> tx;
            {
                std::unique_lock lock(s->mutex);
                s->changed.wait(lock, [&] { return s->closed || s->exif_folder != 0; });
                if (s->closed) break;
                s->exif_folder = 0;
                photos = std::move(s->exif_photos);
                cancel = std::move(s->exif_cancel);
                tx = std::move(s->exif_tx);
            }
            exif_worker(std::move(photos), std::move(cancel), std::move(tx));
        }
    } catch (...) {
    }
    std::lock_guard lock(s->mutex);
    --s->exif_threads;
}

// Starts `body` on threads until `running` reaches `wanted`; fails with the system's error text.
Result<void> start_missing(const ThreadState& s, int DecodeThreads::State::*running, int wanted,
                           void (*body)(const ThreadState&)) {
    for (;;) {
        {
            std::lock_guard lock(s->mutex);
            if ((*s).*running >= wanted) return {};
            ++((*s).*running);  // counted first: a thread that fails at once counts itself out
        }
        if (Result<void> started = start_detached([s, body] { body(s); }); !started.ok()) {
            std::lock_guard lock(s->mutex);
            --((*s).*running);
            return started;
        }
    }
}

}  // namespace

DecodeThreads::~DecodeThreads() {
    if (!state) return;
    {
        std::lock_guard lock(state->mutex);
        state->closed = true;
        state->thumb_tx = {};
        state->load = {};
        state->exif_photos.clear();
        state->exif_tx = {};
    }
    state->changed.notify_all();
}

Result<void> start_decode_threads(DecodeThreads& threads) {
    if (!threads.state) threads.state = std::make_shared<DecodeThreads::State>();
    Result<void> started =
        start_missing(threads.state, &DecodeThreads::State::thumbnail_threads, DECODE_WORKER_COUNT, thumbnail_thread);
    if (!started.ok()) return started;
    return start_missing(threads.state, &DecodeThreads::State::exif_threads, 1, exif_thread);
}

DecodeWorkers assign_decode_work(DecodeThreads& threads, const std::vector<std::string>& displayed,
                                 const std::vector<std::string>& all_photos, Sender<ExifResult> exif_tx,
                                 ThumbnailLoader load, std::function<void()> wake_window) {
    if (!threads.state) threads.state = std::make_shared<DecodeThreads::State>();
    DecodeThreads::State& s = *threads.state;
    DecodeWorkers workers;
    // The photos are added once the threads hold the queue (they wait on it while it is empty).
    workers.queue = make_decode_queue({});
    workers.queue->wake_window = std::move(wake_window);
    // Thumbnails count against the capacity; errors and cache notes, a path each, never wait.
    auto [tx, rx] = make_bounded_channel<ThumbnailResult>(
        THUMBNAIL_CHANNEL_CAPACITY, [](const ThumbnailResult& r) { return std::holds_alternative<RgbaImage>(r.result); });
    workers.thumb_rx = std::move(rx);
    workers.exif_cancel = std::make_shared<std::atomic<bool>>(false);
    // Once the folder's thumbnails are made, the memory that the threads' heaps (and every other) hold free
    // goes back to the system: each thread keeps what it freed for its next decodes, and without this the
    // heaps would grow a little with each folder for as long as the program runs.
    workers.queue->when_idle = release_free_memory;
    {
        std::lock_guard lock(s.mutex);
        workers.queue->workers = static_cast<std::size_t>(s.thumbnail_threads);
        ++s.folder;
        s.queue = workers.queue;
        s.thumb_tx = std::move(tx);
        s.load = std::move(load);
        s.exif_folder = s.folder;
        s.exif_photos = all_photos;
        s.exif_cancel = workers.exif_cancel;
        s.exif_tx = std::move(exif_tx);
    }
    s.changed.notify_all();
    add_displayed_jobs(*workers.queue, displayed);
    return workers;
}

}  // namespace vn
