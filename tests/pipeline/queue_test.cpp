// Decode queue: urgency order, wake rules, stopping, the workers with a fake loader and the threads that run them
// folder after folder; the texture cache.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "support/threads.h"
#include "work/decode_queue.h"
#include "work/previews.h"

namespace vn {
namespace {

// Gives the paths "/f/0" to "/f/n-1", so a path's number is also its place in the list. For n = 0
// the list is empty.
std::vector<std::string> names(int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.push_back("/f/" + std::to_string(i));
    return out;
}

// Reads the number back by dropping the three characters of "/f/". std::stoi throws on a path such
// as "/f/a", so tests that use letters compare the paths themselves.
int index_of(const std::string& path) { return std::stoi(path.substr(3)); }

TEST(DecodeQueue, VisiblePhotosFirstThenNearest) {
    auto q = make_decode_queue(names(10));
    // The end of the range is exclusive: photo 7 is outside it, but at distance 0 it scores 0 and
    // so still comes right after 4, 5 and 6.
    set_visible_range(*q, 4, 7);
    std::vector<int> order;
    for (int i = 0; i < 10; ++i) order.push_back(index_of(take_decode_job(*q)->path));
    EXPECT_EQ(std::vector<int>(order.begin(), order.begin() + 4), (std::vector<int>{4, 5, 6, 7}));
    // Photos 3 and 8 both score -1, one step from the nearer end of the range, so the test accepts
    // them in either order. The same goes for 2 and 9 at -2.
    EXPECT_EQ((std::set<int>{order[4], order[5]}), (std::set<int>{3, 8}));
    EXPECT_EQ((std::set<int>{order[6], order[7]}), (std::set<int>{2, 9}));
    EXPECT_EQ(order[8], 1);
    EXPECT_EQ(order[9], 0);
}

TEST(DecodeQueue, FreshQueueGoesInDisplayOrder) {
    // Twelve photos tell display order from text order: sorted as text, "/f/10" and "/f/11" would
    // come before "/f/2".
    auto q = make_decode_queue(names(12));
    for (int i = 0; i < 12; ++i) EXPECT_EQ(index_of(take_decode_job(*q)->path), i);
}

TEST(DecodeQueue, Scores) {
    // Inside the range the score is a large constant less the position, so earlier photos win and
    // a visible photo outranks one outside. Outside, it is minus the distance to the nearer end: 3
    // against a range starting at 4 gives -1, and 9 against the empty range 0-0 gives -9.
    EXPECT_EQ(decode_score(5, 4, 7), 1'000'000'000 - 5);
    EXPECT_EQ(decode_score(7, 4, 7), 0);
    EXPECT_EQ(decode_score(3, 4, 7), -1);
    EXPECT_EQ(decode_score(0, 0, 0), 0);
    EXPECT_EQ(decode_score(9, 0, 0), -9);
}

TEST(DecodeQueue, WakeRules) {
    auto q = make_decode_queue(names(3));
    // The return value tells whether workers were woken. That takes both a changed range and
    // waiting jobs, and the lines below remove one condition at a time.
    EXPECT_TRUE(set_visible_range(*q, 0, 2));
    EXPECT_FALSE(set_visible_range(*q, 0, 2));  // unchanged: nobody woken
    set_decode_jobs(*q, {});
    EXPECT_FALSE(set_visible_range(*q, 1, 3));  // no jobs waiting: stored, nobody woken
    EXPECT_EQ(visible_range(*q), std::make_pair(std::uint64_t(1), std::uint64_t(3)));
}

TEST(DecodeQueue, ReplacedJobsAreExactlyTheNewList) {
    // Lists that shrink, grow, reorder and repeat a path (its last position counts), applied one after
    // the other to the same queue: the table is each time what the list alone gives.
    const std::vector<DecodeJobs> lists = {
        {{"/f/b", 0}, {"/f/a", 1}, {"/f/c", 2}, {"/f/d", 3}},
        {{"/f/c", 0}, {"/f/a", 1}},
        {},
        {{"/f/e", 4}, {"/f/a", 0}, {"/f/e", 7}, {"/f/0", 2}},
        {{"/f/0", 9}, {"/f/b", 1}, {"/f/c", 2}, {"/f/d", 3}, {"/f/e", 5}, {"/f/f", 6}},
        {{"/f/f", 0}},
    };
    // The queue starts with "/f/0" to "/f/2", which the first list does not contain, so leftovers
    // from the start would already show in the first comparison.
    auto q = make_decode_queue(names(3));
    for (const DecodeJobs& list : lists) {
        std::map<std::string, std::uint64_t> want;
        // Assignment through the map keeps the last position of a repeated path: the fourth list
        // gives "/f/e" first 4, then 7, and the table must hold 7.
        for (const auto& [path, position] : list) want[path] = position;
        set_decode_jobs(*q, list);
        std::lock_guard lock(q->mutex);
        EXPECT_EQ(q->jobs, want);
    }
}

TEST(DecodeQueue, NewJobsAndStopWakeWaitingWorkers) {
    auto q = make_decode_queue({});
    std::optional<DecodeJob> got;
    std::thread t([&] { got = take_decode_job(*q); });
    // The pause gives the thread time to block on the empty queue, so that the new job has to wake
    // it. Should the thread be slower, it finds the job on arrival and the test still passes.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    set_decode_jobs(*q, {{"/f/a", 0}});
    t.join();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->path, "/f/a");

    // The variable still holds the job for "/f/a" from the first half, so finding it empty after
    // the join shows that the stopped take really returned without a job.
    std::thread waiter([&] { got = take_decode_job(*q); });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    stop_decode_queue(*q);
    waiter.join();
    EXPECT_FALSE(got);
    set_decode_jobs(*q, {{"/f/b", 0}});
    EXPECT_FALSE(take_decode_job(*q));  // a stopped queue hands out nothing
}

// The choice a walk of the whole table makes (the highest score, the last path of equal scores).
std::string walked_choice(const std::map<std::string, std::uint64_t>& jobs, std::uint64_t start, std::uint64_t end) {
    std::string best;
    std::int64_t best_score = 0;
    // Scores outside the range are negative, so comparing with the initial 0 alone would reject
    // them. This flag lets the first entry in whatever its score.
    bool any = false;
    for (const auto& [path, position] : jobs) {
        const std::int64_t score = decode_score(position, start, end);
        // The map is walked in text order of the paths, and >= lets a later path replace an equal
        // one. With range 4-7, "/f/3" and "/f/8" both score -1 and "/f/8" is chosen.
        if (!any || score >= best_score) {
            best = path;
            best_score = score;
            any = true;
        }
    }
    return best;
}

TEST(DecodeQueue, WorkersTakeWhatAWalkOfTheTableWouldTake) {
    // Tables built by replacing and adding jobs, with positions that repeat (a path given twice, two
    // photos at one position) and lie far out, visible ranges inside, outside, empty and reversed, and
    // equal scores on both sides: every photo taken is the one a walk of the table picks.
    std::uint64_t seed = 12345;
    // A small generator whose unsigned arithmetic wraps at 64 bits. The fixed seed repeats the
    // same numbers on each run, so a failing round can be reproduced. Results run from 0 to below
    // - 1, and below must not be 0.
    auto next = [&](std::uint64_t below) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return (seed >> 33) % below;
    };
    for (int round = 0; round < 300; ++round) {
        auto q = make_decode_queue(names(static_cast<int>(next(40))));
        const std::uint64_t span = 1 + next(round % 10 == 0 ? 400 : 60);
        DecodeJobs jobs;
        // The count n is drawn once in the loop header; drawn in the condition, it would change on
        // every pass. Up to 49 paths come from 80 names, so some repeat, and in each seventh round
        // the positions are random and can coincide too.
        for (std::uint64_t i = 0, n = next(50); i < n; ++i)
            jobs.emplace_back("/f/" + std::to_string(next(80)), round % 7 == 0 ? next(span) : i);
        // Two rounds in three skip the replacement and keep the table the queue was made with, so
        // both ways of building it are tested before the additions below.
        if (round % 3 == 0) set_decode_jobs(*q, jobs);
        DecodeJobs more;
        for (std::uint64_t i = 0, n = next(8); i < n; ++i) {
            // In each eleventh round the added photos lie near position 2^40, about 1.1 million
            // million. Their distance goes far past the 1'000'000'000 used for visible photos and
            // past 32 bits.
            const std::uint64_t far = round % 11 == 0 ? (std::uint64_t(1) << 40) + next(5) : next(span);
            more.emplace_back("/f/" + std::to_string(next(90)), far);
        }
        add_decode_jobs(*q, more);
        // Each pass takes one photo and adds at most one, the latter in about one pass of four, so
        // the table shrinks on average and the loop ends once it is empty.
        for (;;) {
            // Both ends can lie up to nine positions past the span. Even rounds put them in order,
            // odd rounds leave a reversed range as it is, and the queue must then agree with
            // decode_score on that as well.
            std::uint64_t start = next(span + 10), end = next(span + 10);
            if (round % 2 == 0 && start > end) std::swap(start, end);
            set_visible_range(*q, start, end);
            std::string want;
            {
                // The table is read under the queue's mutex, and the block ends before the take so
                // that the lock is not held across that call. The break also leaves the block and
                // releases it.
                std::lock_guard lock(q->mutex);
                if (q->jobs.empty()) break;
                want = walked_choice(q->jobs, start, end);
            }
            std::optional<DecodeJob> got = take_decode_job(*q);
            ASSERT_TRUE(got);
            // An assertion, not an expectation, because one wrong take would be followed by many
            // more messages about the same round.
            ASSERT_EQ(got->path, want) << "round " << round << ", range " << start << "-" << end;
            if (next(4) == 0) add_decode_jobs(*q, {{"/f/" + std::to_string(next(90)), next(span)}});
        }
    }
}

TEST(DecodeQueue, PhotosBeyondTheReachAreOnlyToBeCached) {
    // Positions 0-99, 40-49 in the grid and 80-84 in the filmstrip, within 3 positions of either.
    auto q = make_decode_queue(names(100));
    set_visible_range(*q, 40, 50);
    // The second range is the filmstrip's, with an exclusive end like the grid's. A reach of 3
    // widens 40-49 to 37-52 and 80-84 to 77-87.
    set_thumbnail_reach(*q, 3, {80, 85});
    std::set<int> in_reach, beyond;
    // No other thread uses this queue, so the table's size is read here without the mutex.
    while (q->jobs.size() > 0) {
        const std::optional<DecodeJob> job = take_decode_job(*q);
        ASSERT_TRUE(job);
        (job->in_reach ? in_reach : beyond).insert(index_of(job->path));
    }
    std::set<int> want;
    for (int i = 37; i < 53; ++i) want.insert(i);
    for (int i = 77; i < 88; ++i) want.insert(i);
    EXPECT_EQ(in_reach, want);
    // The reach covers 16 + 11 = 27 photos, which leaves 73. The sets hold each number once, so a
    // photo handed out twice in place of another would make this count too small.
    EXPECT_EQ(beyond.size(), 100u - want.size());
}

TEST(DecodeWorkers, EveryPhotoOnceAndACrashIsReported) {
    auto [exif_tx, exif_rx] = make_channel<ExifResult>();
    std::atomic<int> calls{0};
    DecodeThreads threads;
    ASSERT_TRUE(start_decode_threads(threads).ok());
    // The loader runs on several threads at once, hence the atomic counter. A thrown exception
    // must come back as a fixed text, while a returned failure keeps its own.
    DecodeWorkers w = assign_decode_work(threads, names(40), {}, exif_tx, [&](const std::string& path) -> Result<RgbaImage> {
        ++calls;
        if (index_of(path) == 13) throw std::runtime_error("boom");
        if (index_of(path) == 14) return failure("broken file");
        return RgbaImage{2, 1, std::vector<std::uint8_t>(8, 255)};
    });
    std::map<std::string, std::string> errors;
    std::set<std::string> images;
    // Results are counted by path, so a photo reported twice does not end the loop early. The
    // count of loader calls further down catches a photo decoded twice.
    while (errors.size() + images.size() < 40) {
        auto r = w.thumb_rx.recv_for(std::chrono::seconds(10));
        ASSERT_TRUE(r);
        if (auto* e = std::get_if<std::string>(&r->result)) errors[r->path] = *e;
        else images.insert(r->path);
    }
    EXPECT_EQ(errors["/f/13"], "panic during decode");
    EXPECT_EQ(errors["/f/14"], "broken file");
    EXPECT_EQ(images.size(), 38u);
    EXPECT_EQ(calls.load(), 40);
    // A queue with no jobs left keeps its workers waiting for more, so it is stopped to let them
    // go.
    stop_decode_queue(*w.queue);
}

TEST(DecodeWorkers, TheResultThatMakesTheBatchWakesTheWindowOnce) {
    auto [exif_tx, exif_rx] = make_channel<ExifResult>();
    std::atomic<bool> go{false};
    std::atomic<int> wakes{0};
    DecodeThreads threads;
    ASSERT_TRUE(start_decode_threads(threads).ok());
    DecodeWorkers w = assign_decode_work(
        threads, names(40), {}, exif_tx,
        [&](const std::string&) -> Result<RgbaImage> {
            while (!go.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return RgbaImage{2, 1, std::vector<std::uint8_t>(8, 255)};
        },
        [&] { ++wakes; });
    // The loader still holds its photos at this point, so the threshold is in place before the
    // first result. Set after the start without that gate, it could miss the tenth result.
    w.queue->wake_window_at.store(10);
    go.store(true);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The results are counted but not taken, so the channel really fills to ten and beyond. The
    // deadline turns a lost result into a failed assertion instead of a hang.
    while (w.thumb_rx.size() < 40 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(w.thumb_rx.size(), 40u);
    EXPECT_EQ(wakes.load(), 1) << "woken once, by the tenth result; the next ones find the setting spent";
    EXPECT_EQ(w.queue->wake_window_at.load(), 0u);

    // Unset (0): results come in without a wake.
    while (w.thumb_rx.try_recv()) {}
    // The channel has been emptied, so a size of 2 below can come only from these two new photos.
    add_decode_jobs(*w.queue, {{"/f/40", 40}, {"/f/41", 41}});
    while (w.thumb_rx.size() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(w.thumb_rx.size(), 2u);
    EXPECT_EQ(wakes.load(), 1);
    stop_decode_queue(*w.queue);
}

TEST(DecodeWorkers, PhotosBeyondTheReachGoThroughTheCacheAndComeWithoutTheirImage) {
    // A queue made by hand (the reach set before any worker runs): photos 0-9 in reach, 10-29 beyond;
    // 12 cannot be decoded, 13 makes the cacher throw.
    auto q = make_decode_queue(names(30));
    set_visible_range(*q, 0, 5);
    // With the grid at 0-4, a reach of 5 extends to photo 9. The second range is empty and adds
    // nothing beyond that.
    set_thumbnail_reach(*q, 5, {0, 0});
    auto [tx, rx] = make_channel<ThumbnailResult>();
    std::atomic<int> loads{0}, caches{0};
    // std::thread copies its arguments, so the worker has its own hold on the queue and its own
    // sender. The two lambdas count separately, which shows which path each photo took.
    std::thread worker(decode_worker, q, tx,
                       [&](const std::string&) -> Result<RgbaImage> {
                           ++loads;
                           return RgbaImage{2, 1, std::vector<std::uint8_t>(8, 255)};
                       },
                       [&](const std::string& path) -> Result<void> {
                           ++caches;
                           if (index_of(path) == 12) return failure("broken file");
                           if (index_of(path) == 13) throw std::runtime_error("boom");
                           return {};
                       });
    std::map<int, std::string> kinds;
    while (kinds.size() < 30) {
        auto r = rx.recv_for(std::chrono::seconds(10));
        ASSERT_TRUE(r);
        // The text pointer belongs to the result, which lives until the end of this pass. The map
        // below copies it into a string before then.
        const char* kind = std::holds_alternative<RgbaImage>(r->result) ? "image"
                           : std::holds_alternative<ThumbnailCached>(r->result) ? "cached"
                                                                                 : std::get<std::string>(r->result).c_str();
        kinds[index_of(r->path)] = kind;
    }
    // The stop has to come before the join: with its jobs done the worker waits for more and would
    // not end by itself.
    stop_decode_queue(*q);
    worker.join();
    for (int i = 0; i < 30; ++i) {
        const std::string want = i < 10 ? "image" : i == 12 ? "broken file" : i == 13 ? "panic during decode" : "cached";
        EXPECT_EQ(kinds[i], want) << i;
    }
    EXPECT_EQ(loads.load(), 10);
    // Photos 12 and 13 are among the 20, as the cacher counts a call before it fails.
    EXPECT_EQ(caches.load(), 20);
}

TEST(DecodeWorkers, WorkersEndWhenNobodyListens) {
    auto [exif_tx, exif_rx] = make_channel<ExifResult>();
    DecodeThreads threads;
    ASSERT_TRUE(start_decode_threads(threads).ok());
    DecodeWorkers w = assign_decode_work(threads, names(200), {}, exif_tx, [](const std::string&) -> Result<RgbaImage> {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return RgbaImage{};
    });
    // A weak pointer watches the queue without keeping it alive. The test then gives up its own
    // hold, so the pointer expires when the last worker lets go.
    std::weak_ptr<DecodeQueue> alive = w.queue;
    w.queue.reset();
    { Receiver<ThumbnailResult> drop = std::move(w.thumb_rx); }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!alive.expired() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(alive.expired()) << "every worker has left the folder and let go of the queue";
}

// Once every worker of a queue waits with no job left, the last one to wait says so, once per queue: a later
// job and its end, or a stray wake-up, do not say it again.
TEST(DecodeWorkers, TheLastWorkerToGoIdleSaysSoOnce) {
    auto q = make_decode_queue(names(12));
    std::atomic<int> idle{0};
    // The worker count and the callback are set before any thread starts: the last worker to wait
    // is recognised by this count, and no lock guards the writes here.
    q->workers = 3;
    q->when_idle = [&] { ++idle; };
    auto [tx, rx] = make_channel<ThumbnailResult>();
    const ThumbnailLoader load = [](const std::string&) -> Result<RgbaImage> { return RgbaImage{1, 1, {0, 0, 0, 255}}; };
    std::vector<std::thread> workers;
    for (int i = 0; i < 3; ++i) workers.emplace_back(decode_worker, q, tx, load, ThumbnailCacher{});
    for (int got = 0; got < 12; ++got) ASSERT_TRUE(rx.recv_for(std::chrono::seconds(10)));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The twelfth result may arrive before its worker has gone back to waiting, so the report is
    // waited for and not expected at once.
    while (idle.load() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(idle.load(), 1);
    add_decode_jobs(*q, {{"/f/12", 12}});
    ASSERT_TRUE(rx.recv_for(std::chrono::seconds(10)));
    // Nothing is in the queue for this wake-up. The pause after it gives a wrongly repeated report
    // time to show before the count is checked again.
    q->wake.notify_all();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(idle.load(), 1);
    stop_decode_queue(*q);
    for (std::thread& t : workers) t.join();
}

// A folder's workers are handed its queue before its photos: waiting for the first job is not being done.
TEST(DecodeWorkers, WorkersWaitingForAFoldersFirstPhotosAreNotIdle) {
    auto q = make_decode_queue({});
    std::atomic<int> idle{0};
    q->workers = 3;
    q->when_idle = [&] { ++idle; };
    auto [tx, rx] = make_channel<ThumbnailResult>();
    const ThumbnailLoader load = [](const std::string&) -> Result<RgbaImage> { return RgbaImage{1, 1, {0, 0, 0, 255}}; };
    std::vector<std::thread> workers;
    for (int i = 0; i < 3; ++i) workers.emplace_back(decode_worker, q, tx, load, ThumbnailCacher{});
    const auto all_waiting = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        {
            // The number of waiting workers is read under the queue's mutex. Once it reaches 3,
            // every worker has passed the point where it could have reported, so the 0 checked
            // below means something.
            std::lock_guard lock(q->mutex);
            if (q->waiting == 3) break;
        }
        ASSERT_LT(std::chrono::steady_clock::now(), all_waiting);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(idle.load(), 0);
    // Two photos for three workers: one worker may get none, and the report must come all the
    // same.
    add_decode_jobs(*q, {{"/f/0", 0}, {"/f/1", 1}});
    for (int got = 0; got < 2; ++got) ASSERT_TRUE(rx.recv_for(std::chrono::seconds(10)));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (idle.load() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(idle.load(), 1);
    stop_decode_queue(*q);
    for (std::thread& t : workers) t.join();
}

// Folder after folder the same eight threads decode (no thread, and no allocator arena, per folder), and the
// EXIF worker leaves a cancelled folder for the next one.
TEST(DecodeThreads, FolderAfterFolderMeetsTheSameThreads) {
    DecodeThreads threads;
    ASSERT_TRUE(start_decode_threads(threads).ok());
    std::mutex mutex;
    std::set<long> decoders;
    auto [exif_tx, exif_rx] = make_channel<ExifResult>();
    for (int folder = 0; folder < 5; ++folder) {
        // Parentheses give a count and a value: 5000 copies of "/no/such/0" for the first folder,
        // then three copies of a path of its own for each later one.
        const std::vector<std::string> exif_photos(folder == 0 ? 5000 : 3, "/no/such/" + std::to_string(folder));
        DecodeWorkers w = assign_decode_work(threads, names(30), exif_photos, exif_tx, [&](const std::string&) -> Result<RgbaImage> {
            {
                std::lock_guard lock(mutex);
                // The system's thread number is collected under the mutex, as the loader runs on
                // several threads. New threads for each folder would make the set grow past eight.
                decoders.insert(::syscall(SYS_gettid));
            }
            // The short pause keeps one quick thread from taking most photos, since the final
            // check needs each of the eight to have decoded at least one of the 150.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return RgbaImage{2, 1, std::vector<std::uint8_t>(8, 255)};
        });
        for (int got = 0; got < 30; ++got) ASSERT_TRUE(w.thumb_rx.recv_for(std::chrono::seconds(10))) << folder;
        if (folder == 0) {
            w.exif_cancel->store(true);  // left long before its 5000 photos are read
        } else {
            int of_this = 0;
            while (of_this < 3) {
                auto r = exif_rx.recv_for(std::chrono::seconds(10));
                ASSERT_TRUE(r) << folder;
                // All folders share one EXIF channel, so results of the cancelled first folder may
                // still be in it. Counting just this folder's path skips them.
                if (r->path == exif_photos[0]) ++of_this;
            }
        }
        stop_decode_queue(*w.queue);
    }
    EXPECT_EQ(decoders.size(), std::size_t(DECODE_WORKER_COUNT));
}

// A system that runs out of threads after `allowed` starts: the call gives its error text, the threads that did
// start wait, and the next call starts only the missing ones: a folder then has exactly eight thumbnail workers
// (a loader that holds every photo it is given counts them) and its EXIF worker.
TEST(DecodeThreads, ThreadsThatCouldNotStartAreStartedByTheNextCall) {
    // Starts fail from the first thread, part way through, and after as many as there are
    // thumbnail workers. The last case still has to fail, because the EXIF worker needs a thread
    // too.
    for (int allowed : {0, 3, DECODE_WORKER_COUNT}) {
        DecodeThreads threads;
        {
            // The block limits the shortage to the first call. When it closes, starts work again
            // for the second call.
            vntest::NoThreads none(allowed);
            EXPECT_EQ(start_decode_threads(threads).error_if_any(), vntest::NoThreads::system_text()) << allowed;
        }
        ASSERT_TRUE(start_decode_threads(threads).ok()) << allowed;
        std::mutex mutex;
        std::condition_variable changed;
        int in_hand = 0;
        bool open = false;
        auto [exif_tx, exif_rx] = make_channel<ExifResult>();
        DecodeWorkers w = assign_decode_work(threads, names(20), {"/no/such/photo.jpg"}, exif_tx, [&](const std::string&) -> Result<RgbaImage> {
            std::unique_lock lock(mutex);
            ++in_hand;
            // Loaders and the test wait on the same condition variable, so all are notified:
            // waking a single waiter could pick a loader and leave the test asleep.
            changed.notify_all();
            // Waiting releases the mutex, which lets the next loader in to be counted. Once open
            // is set it stays so, and the remaining twelve photos pass straight through.
            changed.wait(lock, [&] { return open; });
            return RgbaImage{2, 1, std::vector<std::uint8_t>(8, 255)};
        });
        {
            std::unique_lock lock(mutex);
            EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return in_hand == DECODE_WORKER_COUNT; }))
                << allowed;
            // More threads than eight would take more photos meanwhile.
            changed.wait_for(lock, std::chrono::milliseconds(200), [&] { return in_hand > DECODE_WORKER_COUNT; });
            // With 20 photos and each thread stuck on its first, the number in hand equals the
            // number of decoding threads. Fewer than eight fails the wait above, more shows here.
            EXPECT_EQ(in_hand, DECODE_WORKER_COUNT) << allowed;
            open = true;
            changed.notify_all();
        }
        for (int got = 0; got < 20; ++got) ASSERT_TRUE(w.thumb_rx.recv_for(std::chrono::seconds(10))) << allowed;
        EXPECT_TRUE(exif_rx.recv_for(std::chrono::seconds(10))) << allowed;
        stop_decode_queue(*w.queue);
    }
}

TEST(ExifWorker, StopsWhenCancelled) {
    auto [tx, rx] = make_channel<ExifResult>();
    auto cancel = std::make_shared<std::atomic<bool>>(true);
    // Called directly on this thread, so everything it sends is in the channel when it returns and
    // no waiting is needed. With the flag set beforehand not one of the five photos is read.
    exif_worker(names(5), cancel, tx);
    EXPECT_FALSE(rx.try_recv());
    cancel->store(false);
    exif_worker({"/no/such/file.jpg"}, cancel, tx);
    auto r = rx.try_recv();
    ASSERT_TRUE(r);
    // A file that cannot be read still yields a result, with empty details, so a receiver that
    // counts results is not left waiting.
    EXPECT_EQ(r->info, ExifInfo{});
}

TEST(TextureCache, LeastRecentlyUsedOut) {
    TextureCache cache;
    std::vector<quor::Texture> released;
    for (std::uint32_t i = 1; i <= 25; ++i) {
        auto r = texture_cache_insert(cache, "/p/" + std::to_string(i), quor::Texture{i, 1, 1});
        released.insert(released.end(), r.begin(), r.end());
    }
    EXPECT_FALSE(texture_cache_peek(cache, "/p/1"));
    EXPECT_TRUE(texture_cache_peek(cache, "/p/2"));
    // The cache holds 24 entries, so the 25th insert pushes out the oldest. Insert returns the
    // textures that left the cache, here the one with id 1.
    ASSERT_EQ(released.size(), 1u);
    EXPECT_EQ(released[0].id, 1u);
    EXPECT_EQ(cache.entries.size(), 24u);

    // A photo fetched every frame is never evicted.
    for (std::uint32_t i = 26; i <= 100; ++i) {
        // "/p/2" is the oldest entry when this loop begins, and the first insert would evict it.
        // Each fetch makes it the most recent again, so the other entries go instead.
        EXPECT_TRUE(texture_cache_get(cache, "/p/2"));
        texture_cache_insert(cache, "/p/" + std::to_string(i), quor::Texture{i, 1, 1});
    }
    EXPECT_TRUE(texture_cache_peek(cache, "/p/2"));
    EXPECT_FALSE(texture_cache_get(cache, "/p/1"));

    // Replacing a path's texture releases the old one.
    auto r = texture_cache_insert(cache, "/p/2", quor::Texture{500, 1, 1});
    ASSERT_FALSE(r.empty());
    // The entry leaves because its path was given a new texture, not for lack of room, yet it is
    // handed back like an evicted one.
    EXPECT_EQ(r.back().id, 2u);
}

TEST(TextureCache, ByteBudgetEvictsTheLeastRecentUntilTheNewOneFits) {
    TextureCache cache;
    // Textures count four bytes a pixel: 100 x 100 is 40,000 bytes, and the budget is 120,000.
    cache.byte_budget = 3 * 100 * 100 * 4;  // three 100 x 100 textures
    auto ids = [](const std::vector<quor::Texture>& r) {
        std::vector<std::uint32_t> out;
        for (const quor::Texture& t : r) out.push_back(t.id);
        return out;
    };
    for (std::uint32_t i = 1; i <= 3; ++i)
        EXPECT_TRUE(texture_cache_insert(cache, "/p/" + std::to_string(i), quor::Texture{i, 100, 100}).empty());
    EXPECT_TRUE(texture_cache_get(cache, "/p/1"));
    // Twice the size: the two least recently used go, the one just fetched stays.
    EXPECT_EQ(ids(texture_cache_insert(cache, "/p/4", quor::Texture{4, 200, 100})), (std::vector<std::uint32_t>{2, 3}));
    // The new texture needs 80,000 bytes. Dropping 2 leaves 80,000 in use, still too much;
    // dropping 3 as well leaves 40,000, and the sum meets the budget exactly, which is allowed.
    EXPECT_TRUE(texture_cache_peek(cache, "/p/1"));
    // Replacing a texture by a larger one counts the new size only.
    EXPECT_EQ(ids(texture_cache_insert(cache, "/p/4", quor::Texture{5, 200, 100})), (std::vector<std::uint32_t>{4}));
    // The old 80,000 bytes are taken off before the new ones are added, giving 120,000 with
    // "/p/1". Counting both would make 200,000 and evict "/p/1" as well.
    EXPECT_EQ(cache.entries.size(), 2u);
    // One larger than the whole budget is still kept, alone.
    EXPECT_EQ(ids(texture_cache_insert(cache, "/p/6", quor::Texture{6, 400, 400})), (std::vector<std::uint32_t>{1, 5}));
    // 400 x 400 takes 640,000 bytes, which no eviction can make fit. The others leave, least
    // recent first, and eviction ends there without refusing the new one.
    EXPECT_EQ(cache.entries.size(), 1u);
}

TEST(PoolJobs, FailuresStillSendAResult) {
    auto [ftx, frx] = make_channel<FullImageResult>();
    auto [rtx, rrx] = make_channel<RenderResult>();
    auto [atx, arx] = make_channel<AutoAdjustResult>();
    auto [etx, erx] = make_channel<ExifResult>();
    // Each job carries its own copy of the sender, while the test keeps the originals. A job that
    // sends nothing therefore shows as a timeout in recv_for.
    run_on_pool([tx = ftx] { load_full_image_job(tx, "/no/such.jpg"); });
    run_on_pool([tx = rtx] { decode_render_job(tx, "/no/such.cr2", AdjustParams{}, false); });
    run_on_pool([tx = rtx] { render_job(tx, "/x.jpg", nullptr, AdjustParams{}, true); });
    run_on_pool([tx = atx] { auto_adjust_job(tx, "/no/such.jpg", nullptr); });
    run_on_pool([tx = etx] { exif_job(tx, "/no/such.jpg"); });
    auto f = frx.recv_for(std::chrono::seconds(10));
    ASSERT_TRUE(f);
    EXPECT_TRUE(std::holds_alternative<std::string>(f->result));
    // The two render jobs share a channel and may finish in either order, so both results are
    // checked alike: each must carry an error text.
    for (int i = 0; i < 2; ++i) {
        auto r = rrx.recv_for(std::chrono::seconds(10));
        ASSERT_TRUE(r);
        EXPECT_FALSE(r->error.empty());
    }
    auto a = arx.recv_for(std::chrono::seconds(10));
    ASSERT_TRUE(a);
    EXPECT_FALSE(a->error.empty());
    EXPECT_TRUE(erx.recv_for(std::chrono::seconds(10)));
}

TEST(PoolJobs, SmallCopySize) {
    RgbaImage img{2400, 1600, std::vector<std::uint8_t>(2400 * 1600 * 4, 9)};
    RgbaImage small = make_small_copy(img);
    EXPECT_EQ(small.width, 400u);
    // The width shrinks from 2400 to 400, a sixth, and 1600 / 6 = 266.67 is cut down to 266. The
    // image below is narrower than 400 and keeps its width.
    EXPECT_EQ(small.height, 266u);
    RgbaImage tiny{300, 10, std::vector<std::uint8_t>(300 * 10 * 4, 9)};
    EXPECT_EQ(make_small_copy(tiny).width, 300u);
}

}  // namespace
}  // namespace vn
