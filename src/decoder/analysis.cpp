// Histogram, focus map and clipping maps of a decoded preview, sampled so the cost stays bounded.
#include "decoder/analysis.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace vn {

// Reduces a decoded picture to small summaries: level counts per channel, a grid of local
// sharpness and a grid of clipped shares. The functions are independent and keep no state; each
// relies on the buffer holding width * height * 4 bytes. The histogram strides through the pixels
// as one run, while the two maps walk rows and columns, gather samples per cell and turn them into
// cell values once the walk is over.
Histogram compute_histogram(const RgbaImage& image) {
    Histogram h;
    const std::uint64_t n = std::uint64_t(image.width) * image.height;
    // 24,000,000 pixels give a step of 96 and 250,000 samples.
    const std::uint64_t step = std::max<std::uint64_t>(1, n / 250000);
    const std::uint8_t* px = image.pixels.data();
    for (std::uint64_t i = 0; i < n; i += step) {
        const std::uint8_t* p = px + i * 4;
        // Dropping two bits groups four levels per bin, so 255 falls in bin 63.
        ++h.bins[0][p[0] >> 2];
        ++h.bins[1][p[1] >> 2];
        ++h.bins[2][p[2] >> 2];
    }
    return h;
}

namespace {
inline int luma(const std::uint8_t* p) { return (30 * p[0] + 59 * p[1] + 11 * p[2]) / 100; }
}  // namespace

FocusMap compute_focus_map(const RgbaImage& image) {
    const std::uint64_t w = image.width, h = image.height;
    FocusMap map;
    if (w < 4 || h < 4) {
        map.cols = map.rows = 1;
        map.values = {1.0f};
        return map;
    }
    // About one column per 48 pixels, between 8 and 64: a width of 960 gives 20, and 6000 gives
    // 125, cut to 64.
    const std::uint64_t cols = std::min<std::uint64_t>(64, std::max<std::uint64_t>(8, w / 48));
    const std::uint64_t rows = std::min<std::uint64_t>(48, std::max<std::uint64_t>(8, h / 48));
    std::vector<std::uint64_t> sum(rows * cols, 0);
    std::vector<std::uint32_t> count(rows * cols, 0);
    // k is both the sampling step and the distance to the compared neighbours.
    const std::uint64_t k = w * h > 2'000'000 ? 2 : 1;
    const std::uint8_t* px = image.pixels.data();
    // Column of each sampled x, computed once per map rather than per pixel.
    std::vector<std::uint32_t> col_of(w);
    for (std::uint64_t x = 0; x < w; ++x) col_of[x] = static_cast<std::uint32_t>(std::min(cols - 1, cols * x / w));
    // Stops while a row k further down still exists, since `below` reads it; the column loop does
    // the same for the right-hand neighbour.
    for (std::uint64_t y = 0; y + k < h; y += k) {
        const std::uint64_t row = std::min(rows - 1, rows * y / h);
        const std::uint8_t* line = px + y * w * 4;
        const std::uint8_t* below = px + (y + k) * w * 4;
        std::uint64_t* srow = sum.data() + row * cols;
        std::uint32_t* crow = count.data() + row * cols;
        for (std::uint64_t x = 0; x + k < w; x += k) {
            const int l = luma(line + x * 4);
            // Sharp detail shows as large luminance steps to the right and downwards; a flat area
            // gives 0.
            const int d = std::abs(l - luma(line + (x + k) * 4)) + std::abs(l - luma(below + x * 4));
            const std::uint32_t c = col_of[x];
            srow[c] += static_cast<std::uint64_t>(d);
            ++crow[c];
        }
    }
    std::vector<float> mean(rows * cols, 0.0f);
    // Starting at 1 avoids dividing by zero on a flat picture and keeps tiny differences from
    // being stretched to full scale.
    float norm = 1.0f;
    for (std::size_t i = 0; i < mean.size(); ++i) {
        mean[i] = count[i] ? static_cast<float>(sum[i]) / static_cast<float>(count[i]) : 0.0f;
        norm = std::max(norm, mean[i]);
    }
    map.cols = static_cast<std::uint32_t>(cols);
    map.rows = static_cast<std::uint32_t>(rows);
    map.values.resize(mean.size());
    // Values are relative to the sharpest cell, and the power lifts the weaker ones: 0.25 becomes
    // about 0.44.
    for (std::size_t i = 0; i < mean.size(); ++i)
        map.values[i] = std::pow(std::clamp(mean[i] / norm, 0.0f, 1.0f), 0.6f);
    return map;
}

ClippingMaps compute_clipping_maps(const RgbaImage& image) {
    const std::uint64_t w = image.width, h = image.height;
    ClippingMaps maps;
    if (w < 4 || h < 4) {
        maps.cols = maps.rows = 1;
        maps.highlight_share = {0};
        maps.shadow_share = {0};
        return maps;
    }
    // One cell per 16 pixels, rounded up, and at least 4: a width of 100 gives 7 columns.
    const std::uint64_t cols = std::max<std::uint64_t>(4, (w + 15) / 16);
    const std::uint64_t rows = std::max<std::uint64_t>(4, (h + 15) / 16);
    std::vector<std::uint32_t> sampled(rows * cols, 0), high(rows * cols, 0), shadow(rows * cols, 0);
    const std::uint64_t s = w * h > 3'000'000 ? 2 : 1;
    const std::uint8_t* px = image.pixels.data();
    std::vector<std::uint32_t> col_of(w);
    for (std::uint64_t x = 0; x < w; ++x) col_of[x] = static_cast<std::uint32_t>(std::min(cols - 1, cols * x / w));
    for (std::uint64_t y = 0; y < h; y += s) {
        const std::uint64_t base = std::min(rows - 1, rows * y / h) * cols;
        const std::uint8_t* line = px + y * w * 4;
        for (std::uint64_t x = 0; x < w; x += s) {
            const std::uint8_t* p = line + x * 4;
            const std::uint64_t cell = base + col_of[x];
            ++sampled[cell];
            // One bright channel is enough for a highlight, but a shadow needs all three dark:
            // pure red counts as the first and not the second.
            if (p[0] > 247 || p[1] > 247 || p[2] > 247) ++high[cell];
            if (p[0] <= 8 && p[1] <= 8 && p[2] <= 8) ++shadow[cell];
        }
    }
    maps.cols = static_cast<std::uint32_t>(cols);
    maps.rows = static_cast<std::uint32_t>(rows);
    maps.highlight_share.assign(rows * cols, 0);
    maps.shadow_share.assign(rows * cols, 0);
    for (std::size_t i = 0; i < sampled.size(); ++i) {
        // A long, thin picture sampled every second row can leave cells without samples; they keep
        // a share of 0.
        if (!sampled[i]) continue;
        // 255 stands for a fully clipped cell: 64 of 256 samples give 63.
        maps.highlight_share[i] = static_cast<std::uint8_t>(std::min<std::uint64_t>(255, std::uint64_t(high[i]) * 255 / sampled[i]));
        maps.shadow_share[i] = static_cast<std::uint8_t>(std::min<std::uint64_t>(255, std::uint64_t(shadow[i]) * 255 / sampled[i]));
    }
    return maps;
}

}  // namespace vn
