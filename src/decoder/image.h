// Decoded pixels: the image type every decoder, worker and texture upload shares.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace vn {

// 8-bit RGBA, rows top to bottom, no padding: pixels.size() == width * height * 4.
struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;
};

// A decoded image or the error text of the file system or the decoder, shown as it comes.
using ImageOrError = std::variant<RgbaImage, std::string>;

}  // namespace vn
