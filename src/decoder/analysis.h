// Analysis of decoded previews: histogram, sharpness grid and clipping grids.
// (Stub: the image pipeline completes this module.)
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace vn {

struct Histogram {
    std::array<std::array<std::uint32_t, 64>, 3> bins{};  // red, green, blue
};

struct FocusMap {
    std::uint32_t columns = 0, rows = 0;
    std::vector<float> values;  // 0..1, row-major
};

struct ClippingMaps {
    std::uint32_t columns = 0, rows = 0;
    std::vector<float> highlights;  // shares 0..1, row-major
    std::vector<float> shadows;
};

}  // namespace vn
