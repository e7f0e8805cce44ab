// Background threads: the one start of a thread, detached or joinable, whose failure becomes an error text,
// and the watch of the desktop's dark/light preference.
#include <exception>
#include <thread>
#include <utility>

#include "platform/platform.h"
#include "platform/wording.h"

namespace vn {

// Defined by the test support library alone (support/threads.h), for a system out of threads: it throws as
// a refused start would. The program has none.
[[gnu::weak]] void before_thread_start_in_tests();

namespace {

// The thread, or the error text of the exception that stopped its start.
Result<std::thread> make_thread(std::function<void()>&& body) {
    try {
        if (before_thread_start_in_tests) before_thread_start_in_tests();
        return std::thread(std::move(body));
    } catch (const std::exception& e) {
        return failure(e.what());
    } catch (...) {
        return failure(both_languages("erreur inattendue", "unexpected error"));
    }
}

}  // namespace

Result<void> start_detached(std::function<void()> body) {
    Result<std::thread> thread = make_thread(std::move(body));
    if (!thread) return failure(thread.error());
    thread->detach();
    return {};
}

struct JoinableThread::Handle {
    std::thread thread;
};

JoinableThread::JoinableThread() = default;
JoinableThread::JoinableThread(JoinableThread&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

JoinableThread& JoinableThread::operator=(JoinableThread&& other) noexcept {
    if (this != &other) {
        join();
        delete handle_;
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

JoinableThread::~JoinableThread() {
    join();
    delete handle_;
}

bool JoinableThread::joinable() const { return handle_ && handle_->thread.joinable(); }

void JoinableThread::join() {
    if (joinable()) handle_->thread.join();
}

Result<JoinableThread> start_joinable(std::function<void()> body) {
    Result<std::thread> thread = make_thread(std::move(body));
    if (!thread) return failure(thread.error());
    JoinableThread joinable;
    joinable.handle_ = new JoinableThread::Handle{std::move(*thread)};
    return joinable;
}

Result<void> start_dark_preference_watch(std::function<void(std::optional<bool>)> answer,
                                         std::chrono::milliseconds period) {
    return start_detached([answer = std::move(answer), period] {
        try {
            for (;;) {
                std::this_thread::sleep_for(period);
                answer(system_prefers_dark());
            }
        } catch (...) {
            // The preference simply stops following the desktop.
        }
    });
}

}  // namespace vn
