// A system that refuses new threads, for the threads that the program does not start through its
// start_detached (the framework's own, those of the libraries it links): the pthread_create of a test program
// linking vn_refused_threads fails while a RefusedThreads lives. The same pthread_create preloaded into any
// program (LD_PRELOAD=.../libvn_refused_threads_preload.so) refuses as VN_REFUSE_THREADS says, counting the
// calls from the program's start: "all", "from:N" (the N-th call and every later one), "only:K" (the K-th
// call alone) or "in:NAME:K" (the K-th of the calls made by code in a loaded file whose path contains NAME,
// such as a library that starts threads of its own); with VN_REFUSE_THREADS_LOG set, each call is noted on
// the error output ("pthread_create 3: refused").
#pragma once

namespace vntest {

struct RefusedThreads {
    enum class Which {
        Every,  // every call while it lives
        From,   // the call numbered `k` (counted from this one's start, 1 the next call) and every later one
        Only,   // the call numbered `k` alone
    };
    RefusedThreads() : RefusedThreads(Which::Every, 1) {}
    RefusedThreads(Which which, int k);
    ~RefusedThreads();
    RefusedThreads(const RefusedThreads&) = delete;
    RefusedThreads& operator=(const RefusedThreads&) = delete;
};

// The calls to pthread_create since the program started, the refused ones included.
int thread_creations();

}  // namespace vntest
