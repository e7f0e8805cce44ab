// Helpers shared by the pipeline tests: scratch folders, small images, the real camera photos.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include <unistd.h>

#include "decoder/image.h"
#include "info/exif.h"

namespace vn::test {

// A fresh folder under the build tree, removed when the test ends.
struct ScratchDir {
    std::filesystem::path path;
    explicit ScratchDir(const std::string& name) {
        static std::atomic<int> serial{0};
        path = std::filesystem::path(VN_BINARY_DIR) / "pipeline_scratch" /
               (name + "_" + std::to_string(::getpid()) + "_" + std::to_string(serial++));
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string file(const std::string& name) const { return (path / name).string(); }
};

inline std::vector<std::uint8_t> slurp_bytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

inline RgbaImage solid(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                       std::uint8_t a = 255) {
    RgbaImage img{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
    for (std::size_t i = 0; i < std::size_t(w) * h; ++i) {
        img.pixels[i * 4] = r, img.pixels[i * 4 + 1] = g, img.pixels[i * 4 + 2] = b, img.pixels[i * 4 + 3] = a;
    }
    return img;
}

inline std::filesystem::path camera_photo(const std::string& name) {
    return std::filesystem::path(VN_SOURCE_DIR) / "node_modules" / "exif" / "test" / name;
}

// The EXIF reader is set up once per test program, before any worker starts.
struct InitReader {
    InitReader() { init_exif_reader(); }
};
inline InitReader init_reader_once;

}  // namespace vn::test
