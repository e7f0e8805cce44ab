// File-job records: what a running copy, move, export or ingest sends to the UI thread.
// (Stub until the file operations land.)
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/channel.h"

namespace vn {

enum class JobKind { Copy = 0, Move = 1, Export = 2, Ingest = 3 };

struct JobMessage {
    std::string file;                  // display name of the file just handled; empty in the final message
    std::optional<std::string> error;  // one line "{} : {}"
    std::optional<std::string> path;   // present only when the file succeeded
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    bool finished = false;
};

struct JobHandle {
    Receiver<JobMessage> rx;
    std::shared_ptr<std::atomic<bool>> cancel;
    JobKind kind = JobKind::Copy;
};

}  // namespace vn
