// A system out of threads: the program's thread start refused while a NoThreads lives.
#include "support/threads.h"

#include <atomic>
#include <cerrno>
#include <system_error>

namespace vn {

// Called by the program's thread start before each thread (platform/threads.cpp, where it is declared weak:
// the program itself has none): throws as a refused start would.
void before_thread_start_in_tests();

}  // namespace vn

namespace vntest {

namespace {

std::atomic<bool> g_active{false};
std::atomic<int> g_allowed{0};  // starts that still go through
std::atomic<bool> g_without_reason{false};

}  // namespace

NoThreads::NoThreads(int allowed, Refusal refusal) {
    g_allowed = allowed;
    g_without_reason = refusal == Refusal::WithoutReason;
    g_active = true;
}
NoThreads::~NoThreads() { g_active = false; }
std::string NoThreads::system_text() { return std::system_error(EAGAIN, std::generic_category()).what(); }

}  // namespace vntest

void vn::before_thread_start_in_tests() {
    if (!vntest::g_active.load() || vntest::g_allowed.fetch_sub(1) > 0) return;
    if (vntest::g_without_reason.load()) throw 1;
    throw std::system_error(EAGAIN, std::generic_category());
}
