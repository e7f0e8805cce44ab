// pthread_create of the test program, ahead of the C library's: EAGAIN (what a process or memory limit gives)
// while a RefusedThreads lives, else the C library's own.
#include "support/refused_threads.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>

namespace {

std::atomic<bool> g_refused{false};

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*body)(void*), void* arg) noexcept {
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const auto system_create = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    if (g_refused.load() || system_create == nullptr) return EAGAIN;
    return system_create(thread, attr, body, arg);
}

namespace vntest {

RefusedThreads::RefusedThreads() { g_refused = true; }
RefusedThreads::~RefusedThreads() { g_refused = false; }

}  // namespace vntest
