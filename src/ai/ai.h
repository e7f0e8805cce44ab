// Local AI records held by the application. (Stub until the local AI lands.)
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace vn {

enum class AiAvailability { Unknown, Available, Unavailable };

struct ModelInfo {
    std::string name;
    std::uint64_t size = 0;
};

struct AiLogEntry {
    std::string text;
};

struct AiWorkerLink {
    std::shared_ptr<std::atomic<std::uint32_t>> pending;
};

}  // namespace vn
