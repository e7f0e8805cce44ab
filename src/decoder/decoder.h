// The photo decoder: JPEG files whole, RAW files through the JPEG pictures the camera stored inside them.
// Every function here runs on whatever thread calls it and touches no shared state.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "decoder/image.h"
#include "info/unicode.h"  // lower_extension

namespace vn {

// One JPEG stream found inside a file; offsets in bytes from the start of the file.
struct EmbeddedJpeg {
    std::uint64_t start = 0;      // offset of its FF D8
    std::uint64_t end = 0;        // offset just past its FF D9
    std::uint32_t long_side = 0;  // larger of the frame header's width and height
    bool operator==(const EmbeddedJpeg&) const = default;
};

// EXIF orientation values: 1 none, 2 mirror horizontally, 3 rotate 180, 4 mirror vertically,
// 5 rotate 90 clockwise then mirror, 6 rotate 90 clockwise, 7 rotate 270 clockwise then mirror,
// 8 rotate 270 clockwise. Anything else leaves the image as it is.
RgbaImage apply_orientation(RgbaImage image, int orientation);

// Scans a buffer for embedded JPEG streams; `base` is the buffer's own offset in the file.
std::vector<EmbeddedJpeg> find_embedded_jpegs(std::span<const std::uint8_t> bytes, std::uint64_t base);

// Upright decoded image of a photo. Preview mode (full = false) prefers the smallest embedded picture of
// at least 768 pixels; full mode takes the largest. `fit` > 0 asks for the result fitted into fit x fit
// (aspect kept, sizes rounded half away from zero), decoded at the smallest reduced DCT scale that still
// covers that size; 0 decodes at full size and returns it unscaled.
Result<RgbaImage> decode_for_view(const std::string& path, bool full, std::uint32_t fit = 0);

// Full preview: full mode, fitted into 2400 x 2400.
Result<RgbaImage> load_full_image(const std::string& path);

// The EXIF orientation (1 to 8) by which the full decode turns the photo upright: a JPEG file's own, a RAW
// file's from its EXIF record, else its largest embedded picture's own; 1 when there is none or the file
// cannot be read. Reads the first bytes of the file only (a JPEG whose markers run past 1 MiB: all of it).
int read_orientation(const std::string& path);

// The uncapped full-mode decode (JPEG export).
inline Result<RgbaImage> decode_full_size(const std::string& path) { return decode_for_view(path, true, 0); }

// Size that fits (width, height) into (box, box) keeping the aspect ratio, rounded half away from zero,
// at least 1; unchanged when the longer side is at most `box`.
std::pair<std::uint32_t, std::uint32_t> fit_size(std::uint32_t width, std::uint32_t height, std::uint32_t box);

// Triangle-filter resize to exactly (width, height).
RgbaImage resize_triangle(const RgbaImage& image, std::uint32_t width, std::uint32_t height);

// Nearest-neighbour resize to exactly (width, height): output pixel (x, y) is source pixel
// (x * w / width, y * h / height), alpha included. For small working copies, where speed matters more than
// smoothness.
RgbaImage resize_nearest(const RgbaImage& image, std::uint32_t width, std::uint32_t height);

// Encodes 8-bit RGB (alpha dropped) as a baseline JPEG without chroma subsampling; empty on failure.
std::vector<std::uint8_t> encode_jpeg(const RgbaImage& image, int quality);

// Decodes a JPEG held in memory at full size (no orientation applied).
Result<RgbaImage> decode_jpeg_bytes(std::span<const std::uint8_t> bytes);

}  // namespace vn
