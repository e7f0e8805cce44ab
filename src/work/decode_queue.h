// The thumbnail job table of the open folder, shared under its lock by the eight thumbnail workers, and the
// thumbnail and EXIF worker threads that serve folder after folder. No App here:
// app/decode_workers/decode_workers.h wraps these.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "decoder/image.h"
#include "info/exif.h"
#include "platform/channel.h"
#include "platform/result.h"
#include "work/previews.h"

namespace vn {

// Every field is guarded by `mutex`; idle workers wait on `wake`.
struct DecodeQueue {
    std::mutex mutex;
    std::condition_variable wake;
    std::map<std::string, std::uint64_t> jobs;  // photo path -> position in the displayed list, while waiting
    // The waiting positions, so that a worker finds the most urgent photo without walking `jobs`: per
    // position the number of photos waiting there and one of them (a key of `jobs`, null when unknown),
    // and bit p of `occupied` set while a photo waits at p. `irregular` counts the photos that share their
    // position with another or lie past `INDEXED_POSITIONS`: while there are any, workers walk `jobs`.
    std::vector<std::uint32_t> waiting_at;
    std::vector<const std::string*> photo_at;
    std::vector<std::uint64_t> occupied;
    std::size_t irregular = 0;
    std::uint64_t visible_start = 0;            // [visible_start, visible_end): positions the grid shows
    std::uint64_t visible_end = 0;
    // Photos farther than `reach` positions from view (the grid's visible range and the filmstrip's) are
    // only made sure of in the disk cache, not decoded into memory: the window would set them aside.
    std::uint64_t reach = ~std::uint64_t(0);
    std::uint64_t strip_start = 0;  // [strip_start, strip_end): displayed positions the filmstrip shows
    std::uint64_t strip_end = 0;
    bool stop = false;  // set once, when the folder is left or the program ends
    std::size_t waiting = 0;  // workers waiting for a job
    bool went_idle = false;   // `when_idle` has been called
    bool took_job = false;    // a worker has taken a job: an empty queue waiting for its first is not done
    // Not guarded by `mutex`: the window sleeps between its periodic frames while results come in, and the
    // worker whose result brings the channel to `wake_window_at` results (0: none) wakes it, once per
    // setting. `wake_window` is set before the workers start and never changes.
    std::atomic<std::size_t> wake_window_at{0};
    std::function<void()> wake_window;
    // Set before the workers start too: `workers` of them serve the queue, and the one whose wait leaves them
    // all waiting with no job, once one was taken, calls `when_idle` (outside the lock), once: the folder's
    // thumbnails are made.
    std::size_t workers = 0;
    std::function<void()> when_idle;
};

// Positions past this are not indexed (see DecodeQueue.irregular); displayed lists are far shorter.
constexpr std::uint64_t INDEXED_POSITIONS = 1u << 24;

// A photo beyond the reach: its thumbnail is in the disk cache (there already, or decoded and written
// now) but was not decoded into memory.
struct ThumbnailCached {};

// Either the thumbnail (longer side at most 384 pixels), an error text, or the note that it is cached.
struct ThumbnailResult {
    std::string path;
    std::variant<RgbaImage, std::string, ThumbnailCached> result;
    LoadStamp stamp{};  // the file as the worker found it before loading it
};

// A waiting photo handed to a worker; `in_reach` false: only its cache file is wanted (see DecodeQueue.reach).
struct DecodeJob {
    std::string path;
    bool in_reach = true;
};

using DecodeJobs = std::vector<std::pair<std::string, std::uint64_t>>;  // photo path, displayed position
// The same with paths held elsewhere (the displayed list), valid for the call only.
using DecodeJobRefs = std::vector<std::pair<std::string_view, std::uint64_t>>;

// Urgency of a waiting photo at position p: visible first (top first), then nearest to the range.
std::int64_t decode_score(std::uint64_t position, std::uint64_t visible_start, std::uint64_t visible_end);

// A queue holding every displayed photo with its position, range (0, 0), not stopped.
std::shared_ptr<DecodeQueue> make_decode_queue(const std::vector<std::string>& displayed);
// Adds every displayed photo at its position (as make_decode_queue), then wakes the workers.
void add_displayed_jobs(DecodeQueue& queue, const std::vector<std::string>& displayed);
// Replaces the waiting jobs, then wakes every waiting worker. When a path comes twice, its last position
// counts.
void set_decode_jobs(DecodeQueue& queue, const DecodeJobs& jobs);
// The same from paths held elsewhere; `jobs` is sorted by path here. Photos that stay waiting keep their
// entry, so a list that shrinks or changes order allocates nothing (the table is updated under the lock in
// one pass over both).
void set_decode_jobs(DecodeQueue& queue, DecodeJobRefs& jobs);
// Adds to (or repositions in) the waiting jobs without dropping the others, then wakes the workers.
void add_decode_jobs(DecodeQueue& queue, const DecodeJobs& jobs);
// Stores a new visible range; wakes the workers only when it changed while jobs were waiting.
// Returns whether it woke them.
bool set_visible_range(DecodeQueue& queue, std::uint64_t start, std::uint64_t end);
std::pair<std::uint64_t, std::uint64_t> visible_range(DecodeQueue& queue);
// Stores the reach (positions from view; the most: every photo) and the filmstrip's range in view.
void set_thumbnail_reach(DecodeQueue& queue, std::uint64_t reach, std::pair<std::uint64_t, std::uint64_t> strip);
// Sets `stop` under the lock, then wakes every waiting worker.
void stop_decode_queue(DecodeQueue& queue);
// Worker side: the most urgent waiting photo (the highest decode_score; of equal scores, the last path),
// or none when the worker must exit (blocks while empty; see DecodeQueue.when_idle).
std::optional<DecodeJob> take_decode_job(DecodeQueue& queue);

using ThumbnailLoader = std::function<Result<RgbaImage>(const std::string& path)>;
// Makes sure of a photo's cache file without decoding it into memory; fails with the error text.
using ThumbnailCacher = std::function<Result<void>(const std::string& path)>;

// One folder's thumbnail work, on a decoding thread: takes jobs and sends one result per photo until the
// queue is stopped or nobody listens any more. Jobs beyond the reach go through `cache` (by default
// ensure_thumbnail_cached when `load` is the default, else `load` with its image dropped). An exception
// inside either becomes the error text "panic during decode".
void decode_worker(std::shared_ptr<DecodeQueue> queue, Sender<ThumbnailResult> tx, ThumbnailLoader load,
                   ThumbnailCacher cache = {});
// One folder's EXIF work: one ExifResult per photo, in order; checks `cancel` before each photo.
void exif_worker(std::vector<std::string> photos, std::shared_ptr<std::atomic<bool>> cancel,
                 Sender<ExifResult> tx);

constexpr int DECODE_WORKER_COUNT = 8;
// Thumbnails waiting for the UI thread at most (about 100 MB of RGBA); a worker that finds the channel
// full waits for room, so that decoding never runs far ahead of the uploads. Results without an image
// (errors, photos only cached) are not counted.
constexpr std::size_t THUMBNAIL_CHANNEL_CAPACITY = 256;

// The eight thumbnail workers and the EXIF worker, kept from one folder to the next: each folder's work is
// handed to the threads already running (assign_decode_work), so that opening folder after folder starts no
// thread, and no thread takes an allocator arena of its own that would keep its freed memory. Owned by the
// App (or by a test); dropping it lets the idle threads end, and the busy ones once their folder's work ends
// (its queue stopped, or its results unwanted). UI thread only.
class DecodeThreads {
public:
    DecodeThreads() = default;
    ~DecodeThreads();
    DecodeThreads(const DecodeThreads&) = delete;
    DecodeThreads& operator=(const DecodeThreads&) = delete;

    struct State;  // shared with the threads, under its own lock
    std::shared_ptr<State> state;
};

// Starts those of the threads that do not run (all of them the first time; a thread ends only when a
// failure outside the decoding of a photo ends it). Fails with the system's error text when one cannot
// start: those that did start wait for the next call, which starts the rest.
Result<void> start_decode_threads(DecodeThreads& threads);

// One folder's work as handed to the threads.
struct DecodeWorkers {
    std::shared_ptr<DecodeQueue> queue;
    Receiver<ThumbnailResult> thumb_rx;
    std::shared_ptr<std::atomic<bool>> exif_cancel;
};

// Hands a folder to the threads that run (start_decode_threads first): a new queue over `displayed`, a new
// bounded channel for the thumbnails, and all the folder's photos (path order) to the EXIF worker. `load`
// defaults to load_thumbnail (the disk cache). `wake_window` is called from a worker (see
// DecodeQueue.wake_window_at). Threads still busy with the previous folder take this one once that folder's
// work ends: its queue stopped (stop_decode_queue, and its EXIF cancel flag set) or its channel dropped.
DecodeWorkers assign_decode_work(DecodeThreads& threads, const std::vector<std::string>& displayed,
                                 const std::vector<std::string>& all_photos, Sender<ExifResult> exif_tx,
                                 ThumbnailLoader load = {}, std::function<void()> wake_window = {});

}  // namespace vn
