// A system out of threads: start_detached's starter replaced while a NoThreads lives.
#include "support/threads.h"

#include <atomic>
#include <cerrno>
#include <functional>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/platform.h"

namespace vntest {

namespace {

std::atomic<int> g_allowed{0};  // starts that still go through

void start_while_allowed(std::function<void()>&& body) {
    if (g_allowed.fetch_sub(1) <= 0) throw std::system_error(EAGAIN, std::generic_category());
    std::thread(std::move(body)).detach();
}

}  // namespace

NoThreads::NoThreads(int allowed) {
    g_allowed = allowed;
    vn::set_thread_start(start_while_allowed);
}
NoThreads::~NoThreads() { vn::set_thread_start(nullptr); }
std::string NoThreads::system_text() { return std::system_error(EAGAIN, std::generic_category()).what(); }

}  // namespace vntest
