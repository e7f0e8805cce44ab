// A system out of threads, for the tests of what a task does when its thread cannot start.
#pragma once

#include <string>

namespace vntest {

// A system out of threads while it lives: every start_detached and start_joinable fails as std::thread does
// then (the program's other threads, started by their libraries, are not concerned). With `allowed`, that many
// starts still go through first: a system that runs out in the middle of a task's starts. One at a time.
struct NoThreads {
    enum class Refusal {
        SystemError,    // as std::thread refuses: a std::system_error with the system's text
        WithoutReason,  // something that is no standard exception
    };
    explicit NoThreads(int allowed = 0, Refusal refusal = Refusal::SystemError);
    ~NoThreads();
    NoThreads(const NoThreads&) = delete;
    NoThreads& operator=(const NoThreads&) = delete;
    static std::string system_text();  // the system's text of that failure
};

}  // namespace vntest
