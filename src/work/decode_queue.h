// The thumbnail job table of the open folder, shared under its lock by the folder's eight thumbnail workers.
// (Stub: the image pipeline completes this module.)
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include "decoder/image.h"

namespace vn {

struct DecodeQueue {
    std::mutex mutex;
    std::condition_variable wake;
    std::map<std::string, std::size_t> jobs;  // photo path -> position in the displayed list
    std::size_t visible_start = 0;            // [visible_start, visible_end): positions in view
    std::size_t visible_end = 0;
    std::atomic<bool> stop{false};
};

// Either the thumbnail (longer side at most 384 pixels) or an error text.
struct ThumbnailResult {
    std::string path;
    std::variant<RgbaImage, std::string> result;
};

}  // namespace vn
