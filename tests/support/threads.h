// A system out of threads, for the tests of what a task does when its thread cannot start.
#pragma once

#include <string>

namespace vntest {

// A system out of threads while it lives: every start_detached fails as std::thread does then (the
// program's other threads, started by their libraries, are not concerned). With `allowed`, that many
// starts still go through first: a system that runs out in the middle of a task's starts. One at a time.
struct NoThreads {
    explicit NoThreads(int allowed = 0);
    ~NoThreads();
    NoThreads(const NoThreads&) = delete;
    NoThreads& operator=(const NoThreads&) = delete;
    static std::string system_text();  // the system's text of that failure
};

}  // namespace vntest
