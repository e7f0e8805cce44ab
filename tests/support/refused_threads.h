// A system that refuses new threads, for the threads that the program does not start through its
// start_detached (the framework's own, the thread pool's workers): the pthread_create of a test program
// linking vn_refused_threads fails while a RefusedThreads lives.
#pragma once

namespace vntest {

struct RefusedThreads {
    RefusedThreads();
    ~RefusedThreads();
    RefusedThreads(const RefusedThreads&) = delete;
    RefusedThreads& operator=(const RefusedThreads&) = delete;
};

}  // namespace vntest
