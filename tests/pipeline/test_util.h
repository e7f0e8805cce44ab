// Helpers of the pipeline tests: small images, the EXIF reader's set-up.
#pragma once

#include <cstdint>
#include <vector>

#include "decoder/image.h"
#include "info/exif.h"
#include "support/files.h"

namespace vntest {

inline vn::RgbaImage solid(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                           std::uint8_t a = 255) {
    vn::RgbaImage img{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
    for (std::size_t i = 0; i < std::size_t(w) * h; ++i) {
        img.pixels[i * 4] = r, img.pixels[i * 4 + 1] = g, img.pixels[i * 4 + 2] = b, img.pixels[i * 4 + 3] = a;
    }
    return img;
}

// The EXIF reader is set up once per test program, before any worker starts.
struct InitReader {
    InitReader() { vn::init_exif_reader(); }
};
inline InitReader init_reader_once;

}  // namespace vntest
