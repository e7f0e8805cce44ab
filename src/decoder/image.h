// Decoded pixels: the image type every decoder, worker and texture upload shares.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/result.h"

namespace vn {

// 8-bit RGBA, rows top to bottom, no padding: pixels.size() == width * height * 4.
struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;
};
// A decoder's answer is a Result<RgbaImage>: the image, or the error text of the file system or the decoder,
// shown as it comes.

}  // namespace vn
