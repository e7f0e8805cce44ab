// A system that refuses new threads, for the framework's own threads (started with std::thread, not through
// the program's start_detached): this test program's pthread_create fails while a RefusedThreads lives.
#pragma once

namespace vntest {

struct RefusedThreads {
    RefusedThreads();
    ~RefusedThreads();
    RefusedThreads(const RefusedThreads&) = delete;
    RefusedThreads& operator=(const RefusedThreads&) = delete;
};

}  // namespace vntest
