// The shared pool: which worker takes a job.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace {

using namespace std::chrono_literals;

// The threads that ran `rounds` rounds of `at_once` jobs queued together, each round waited for, after a
// loop that every worker took part in.
std::set<std::thread::id> workers_of_rounds(int rounds, int at_once) {
    std::mutex mutex;
    std::set<std::thread::id> all;
    vn::parallel_for_chunks(64, 1, [&](std::size_t, std::size_t) { std::this_thread::sleep_for(2ms); });
    std::set<std::thread::id> used;
    for (int r = 0; r < rounds; ++r) {
        std::this_thread::sleep_for(20ms);  // the workers are back waiting
        std::vector<std::future<void>> done;
        for (int j = 0; j < at_once; ++j) {
            auto promise = std::make_shared<std::promise<void>>();
            done.push_back(promise->get_future());
            vn::run_on_pool([promise, &mutex, &used] {
                {
                    std::lock_guard lock(mutex);
                    used.insert(std::this_thread::get_id());
                }
                std::this_thread::sleep_for(5ms);  // the others of the round start meanwhile
                promise->set_value();
            });
        }
        for (auto& d : done) d.wait();
    }
    return used;
}

// A worker keeps in its heap what its jobs freed: jobs coming one or a few at a time go to the same
// workers, not round every worker in turn.
TEST(Pool, JobsComingAFewAtATimeStayWithTheSameWorkers) {
    const vn::Result<unsigned> started = vn::start_pool_threads(8);
    ASSERT_TRUE(started.ok()) << started.error();
    ASSERT_EQ(*started, 8u);
    struct Case {
        int at_once;
        std::size_t most;  // one more than the round's jobs: a worker may still be on its way back
    };
    for (const Case c : {Case{1, 2}, Case{3, 4}}) {
        const std::set<std::thread::id> used = workers_of_rounds(24, c.at_once);
        EXPECT_LE(used.size(), c.most) << c.at_once << " job(s) at once";
        EXPECT_EQ(used.count(std::this_thread::get_id()), 0u);
    }
}

TEST(Pool, AParallelLoopCoversEveryIndexOnceAndPassesOnAnException) {
    ASSERT_TRUE(vn::start_pool_threads(4).ok());
    std::vector<int> seen(1000, 0);
    std::mutex mutex;
    vn::parallel_for_chunks(seen.size(), 7, [&](std::size_t begin, std::size_t end) {
        std::lock_guard lock(mutex);
        for (std::size_t i = begin; i < end; ++i) ++seen[i];
    });
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), 1000);
    EXPECT_THROW(vn::parallel_for_chunks(10, 1,
                                         [](std::size_t begin, std::size_t) {
                                             if (begin == 5) throw std::runtime_error("chunk");
                                         }),
                 std::runtime_error);
}

}  // namespace
