// Background threads: the start of a detached thread, whose failure becomes an error text, and the
// watch of the desktop's dark/light preference.
#include <exception>
#include <thread>
#include <utility>

#include "platform/platform.h"
#include "platform/wording.h"

namespace vn {

namespace {

void start_std_thread(std::function<void()>&& body) { std::thread(std::move(body)).detach(); }

ThreadStart g_thread_start = start_std_thread;

}  // namespace

std::optional<std::string> start_detached(std::function<void()> body) {
    try {
        g_thread_start(std::move(body));
        return std::nullopt;
    } catch (const std::exception& e) {
        return std::string(e.what());
    } catch (...) {
        return both_languages("erreur inattendue", "unexpected error");
    }
}

void set_thread_start(ThreadStart start) { g_thread_start = start ? start : start_std_thread; }

std::optional<std::string> start_dark_preference_watch(std::function<void(std::optional<bool>)> answer,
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
