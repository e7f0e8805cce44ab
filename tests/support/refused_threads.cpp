// pthread_create of the test program, ahead of the C library's: EAGAIN (what a process or memory limit gives)
// for the calls that a RefusedThreads or VN_REFUSE_THREADS names, else the C library's own.
#include "support/refused_threads.h"

#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using Which = vntest::RefusedThreads::Which;

std::atomic<int> g_calls{0};  // every call since the start
// What is refused: nothing while g_active is false; otherwise the calls numbered from g_first (From, Every)
// or g_first alone (Only).
std::atomic<bool> g_active{false};
std::atomic<Which> g_which{Which::Every};
std::atomic<int> g_first{0};

void set_refusal(Which which, int first) {
    g_which = which;
    g_first = first;
    g_active = true;
}

// With VN_REFUSE_THREADS=in:NAME:K, the calls counted are those made from code in a loaded file whose path
// contains NAME (the caller's return address, through dladdr); empty otherwise.
char g_caller[128] = {};
std::atomic<int> g_caller_calls{0};

// VN_REFUSE_THREADS, read once, before the first call is counted.
bool g_log = false;
[[maybe_unused]] const bool g_from_environment = [] {
    g_log = std::getenv("VN_REFUSE_THREADS_LOG") != nullptr;
    const char* spec = std::getenv("VN_REFUSE_THREADS");
    if (spec == nullptr) return false;
    if (std::strcmp(spec, "all") == 0) set_refusal(Which::Every, 1);
    else if (std::strncmp(spec, "from:", 5) == 0) set_refusal(Which::From, std::atoi(spec + 5));
    else if (std::strncmp(spec, "only:", 5) == 0) set_refusal(Which::Only, std::atoi(spec + 5));
    else if (const char* colon = std::strrchr(spec, ':'); std::strncmp(spec, "in:", 3) == 0 && colon > spec + 3) {
        const std::size_t length = std::min<std::size_t>(static_cast<std::size_t>(colon - (spec + 3)), sizeof g_caller - 1);
        std::memcpy(g_caller, spec + 3, length);
        set_refusal(Which::Only, std::atoi(colon + 1));
    }
    return true;
}();

// The call's number as the refusal counts it: every call, or with a caller named, that caller's calls (0
// for the others, never refused).
int counted_call(int call, const void* caller) {
    if (g_caller[0] == '\0') return call;
    Dl_info info{};
    if (dladdr(caller, &info) == 0 || info.dli_fname == nullptr || std::strstr(info.dli_fname, g_caller) == nullptr)
        return 0;
    return ++g_caller_calls;
}

bool refused(int call) {
    if (!g_active.load() || call == 0) return false;
    const int first = g_first.load();
    return g_which.load() == Which::Only ? call == first : call >= first;
}

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*body)(void*), void* arg) noexcept {
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const auto system_create = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    const int call = ++g_calls;
    const bool refuse = refused(counted_call(call, __builtin_return_address(0))) || system_create == nullptr;
    if (g_log) {
        char line[64];
        const int n = std::snprintf(line, sizeof line, "pthread_create %d: %s\n", call, refuse ? "refused" : "started");
        if (n > 0) {
            const ssize_t written = ::write(2, line, static_cast<std::size_t>(n));
            (void)written;
        }
    }
    if (refuse) return EAGAIN;
    return system_create(thread, attr, body, arg);
}

namespace vntest {

RefusedThreads::RefusedThreads(Which which, int k) { set_refusal(which, g_calls.load() + k); }
RefusedThreads::~RefusedThreads() { g_active = false; }

int thread_creations() { return g_calls.load(); }

}  // namespace vntest
