// Full previews, view-requested EXIF reads and the preview texture cache (UI-side records of the pipeline).
// (Stub: the image pipeline completes this module.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <variant>

#include "decoder/image.h"
#include "info/exif.h"
#include "textures/textures.h"

namespace vn {

struct FullImageResult {
    std::string path;
    std::variant<std::shared_ptr<const RgbaImage>, std::string> result;  // preview (longer side <= 2400) or error
};

struct ExifResult {
    std::string path;
    ExifInfo info;
};

// Least-recently-used cache of full-preview textures, keyed by photo path.
struct TextureCache {
    std::size_t capacity = 24;
    std::uint64_t counter = 0;
    std::map<std::string, std::pair<quor::Texture, std::uint64_t>> entries;  // texture, last use
};

}  // namespace vn
