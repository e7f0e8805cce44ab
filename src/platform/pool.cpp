// The shared pool: worker threads the program starts itself, a queue of short jobs, and parallel loops
// spread over the workers that did start.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace vn {

namespace {

// A worker waits on its own signal, so that the pool chooses which one takes a job.
struct Worker {
    unsigned number = 0;  // in the order the workers started
    std::condition_variable wake;
    bool called = false;  // under the pool's mutex
};

struct Pool {
    std::mutex mutex;
    std::deque<std::function<void()>> jobs;
    // The workers waiting for a job, by number. A job goes to the first of them: a worker's heap keeps
    // what its jobs freed (a whole photo file, a few megabytes, for a view's decode), and jobs handed to
    // whichever worker woke first would, folder after folder, leave that much in every one of them; this
    // way it stays in as many as ever ran such jobs at once.
    std::vector<Worker*> idle;
    unsigned numbered = 0;  // workers that ever started their loop
    unsigned workers = 0;  // started and running (a worker never ends)
    bool started = false;  // the first start was tried
};

// Under the pool's mutex: up to `count` waiting workers are called, the lowest numbers first.
void call_idle(Pool& p, std::size_t count) {
    for (; count > 0 && !p.idle.empty(); --count) {
        Worker* w = p.idle.front();
        p.idle.erase(p.idle.begin());
        w->called = true;
        w->wake.notify_one();
    }
}

// Made once and never destroyed: workers wait on it for the program's whole life, and jobs still queued
// when the program ends must not meet a dead queue.
Pool& pool() {
    static Pool* p = new Pool();
    return *p;
}

void worker_loop(Pool& p) {
    Worker self;
    std::unique_lock lock(p.mutex);
    self.number = p.numbered++;
    for (;;) {
        if (p.jobs.empty()) {
            p.idle.insert(std::lower_bound(p.idle.begin(), p.idle.end(), &self,
                                           [](const Worker* a, const Worker* b) { return a->number < b->number; }),
                          &self);
            self.wake.wait(lock, [&] { return self.called; });
            self.called = false;
            continue;  // another worker may have taken the job first
        }
        std::function<void()> job = std::move(p.jobs.front());
        p.jobs.pop_front();
        lock.unlock();
        try {
            job();
        } catch (...) {
        }
        job = nullptr;  // what the job holds goes before the worker waits
        lock.lock();
    }
}

// Under the pool's mutex. One more worker, or the system's error text when it cannot start.
Result<void> add_worker(Pool& p) {
    Result<void> started = start_detached([&p] {
        try {
            worker_loop(p);
        } catch (...) {
        }
    });
    if (started) ++p.workers;
    return started;
}

// Under the pool's mutex: the first use starts the workers; with none running (the system refused them
// all), each later use tries one more. The workers running, or why there is none.
Result<unsigned> start_workers(Pool& p, unsigned wanted) {
    Result<void> last;
    if (!p.started) {
        p.started = true;
        for (unsigned i = 0; i < wanted && last; ++i) last = add_worker(p);  // refused: the next would be too
    } else if (p.workers == 0) {
        last = add_worker(p);
    }
    if (p.workers == 0) return failure(last ? std::string() : last.error());
    return p.workers;
}

// One parallel loop, shared by the thread that runs it and its helpers on the pool. A helper may start
// after the loop is over: it then finds no chunk left and never touches `body`, which only the loop's own
// thread keeps alive.
struct Loop {
    std::size_t count = 0, grain = 1, chunks = 0;
    const ChunkBody* body = nullptr;
    std::atomic<std::size_t> next{0};  // the next chunk to take
    std::mutex mutex;
    std::condition_variable finished;
    std::size_t done = 0;  // chunks finished, under `mutex`
    std::exception_ptr error;  // the first exception a chunk threw
};

void take_chunks(Loop& loop) {
    std::size_t finished = 0;
    for (std::size_t c; (c = loop.next.fetch_add(1)) < loop.chunks; ++finished) {
        try {
            (*loop.body)(c * loop.grain, std::min(loop.count, (c + 1) * loop.grain));
        } catch (...) {
            std::lock_guard lock(loop.mutex);
            if (!loop.error) loop.error = std::current_exception();
        }
    }
    if (finished == 0) return;
    std::lock_guard lock(loop.mutex);
    loop.done += finished;
    if (loop.done == loop.chunks) loop.finished.notify_all();
}

}  // namespace

// One fewer than the processors (the window's thread has one), at least one; 0 processors means unknown.
unsigned default_pool_workers() { return std::max(2u, std::thread::hardware_concurrency()) - 1; }

Result<unsigned> start_pool_threads(unsigned count) {
    Pool& p = pool();
    std::lock_guard lock(p.mutex);
    return start_workers(p, count ? count : default_pool_workers());
}

unsigned pool_workers() {
    Pool& p = pool();
    std::lock_guard lock(p.mutex);
    return p.workers;
}

void run_on_pool(std::function<void()> job) {
    Pool& p = pool();
    {
        std::lock_guard lock(p.mutex);
        if (start_workers(p, default_pool_workers())) {
            p.jobs.push_back(std::move(job));
            call_idle(p, 1);
            return;
        }
    }
    // No worker at all: the job runs here, now.
    try {
        job();
    } catch (...) {
    }
}

void parallel_for_chunks(std::size_t count, std::size_t grain, const ChunkBody& body) {
    if (count == 0) return;
    grain = std::max<std::size_t>(1, grain);
    auto loop = std::make_shared<Loop>();
    loop->count = count;
    loop->grain = grain;
    loop->chunks = (count + grain - 1) / grain;
    loop->body = &body;
    const std::size_t helpers = std::min<std::size_t>(loop->chunks - 1, pool_workers());
    if (helpers > 0) {
        Pool& p = pool();
        std::lock_guard lock(p.mutex);
        for (std::size_t h = 0; h < helpers; ++h) p.jobs.push_back([loop] { take_chunks(*loop); });
        call_idle(p, helpers);
    }
    take_chunks(*loop);
    std::unique_lock lock(loop->mutex);
    loop->finished.wait(lock, [&] { return loop->done == loop->chunks; });
    if (loop->error) std::rethrow_exception(loop->error);
}

}  // namespace vn
