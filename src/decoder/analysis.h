// Analysis of decoded previews: RGB histogram, sharpness grid and clipping grids. Pure; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "decoder/image.h"

namespace vn {

// Counts per channel value / 4, not normalised.
struct Histogram {
    std::array<std::array<std::uint32_t, 64>, 3> bins{};  // red, green, blue
};

// 0 is the flattest region of the photo, 1 the most detailed.
struct FocusMap {
    std::vector<float> values;  // rows x cols, row after row
    std::uint32_t cols = 0, rows = 0;
};

// Shares of each cell's sampled pixels, 0..255 meaning 0..100 per cent; cells about 16 pixels square.
struct ClippingMaps {
    std::vector<std::uint8_t> highlight_share;  // rows x cols, row after row
    std::vector<std::uint8_t> shadow_share;
    std::uint32_t cols = 0, rows = 0;
};

Histogram compute_histogram(const RgbaImage& image);
FocusMap compute_focus_map(const RgbaImage& image);
ClippingMaps compute_clipping_maps(const RgbaImage& image);

}  // namespace vn
