// Preview analysis: grid sizes, sampling steps, focus normalisation, clipping thresholds.
#include <gtest/gtest.h>

#include "decoder/analysis.h"
#include "test_util.h"

namespace vn {
namespace {

// Images with known contents go through the focus map, the clipping maps and the histogram, and
// the tests compare grid sizes, cell values and bin counts. Both maps store their cells row by
// row, so index 0 is the top left cell. Most images are one flat colour, which makes each expected
// count plain arithmetic.
TEST(Analysis, GridSizes) {
    struct Case {
        std::uint32_t w, h, focus_cols, focus_rows, clip_cols, clip_rows;
    };
    // Focus cells fit a 48-pixel side, with 8 to 64 per axis: 1600 / 48 gives 33, 300 / 48 is
    // raised to 8, 10000 / 48 is held at 64. Clipping cells are 16 pixels wide, and a partial one
    // counts: 300 / 16 gives 19.
    for (const Case& c : std::vector<Case>{{3, 1000, 1, 1, 1, 1}, {2400, 1600, 50, 33, 150, 100}, {400, 300, 8, 8, 25, 19},
                                           {10000, 100, 64, 8, 625, 7}}) {
        const RgbaImage img = vntest::solid(c.w, c.h, 90, 90, 90);
        const FocusMap f = compute_focus_map(img);
        const ClippingMaps m = compute_clipping_maps(img);
        EXPECT_EQ(f.cols, c.focus_cols) << c.w << "x" << c.h;
        EXPECT_EQ(f.rows, c.focus_rows) << c.w << "x" << c.h;
        EXPECT_EQ(f.values.size(), std::size_t(f.cols) * f.rows);
        EXPECT_EQ(m.cols, c.clip_cols) << c.w << "x" << c.h;
        EXPECT_EQ(m.rows, c.clip_rows) << c.w << "x" << c.h;
        EXPECT_EQ(m.highlight_share.size(), std::size_t(m.cols) * m.rows);
    }
    // Too narrow to analyse: one fixed cell comes back, with no clipping reported although every
    // pixel is white.
    const RgbaImage thin = vntest::solid(3, 1000, 255, 255, 255);
    EXPECT_EQ(compute_focus_map(thin).values, std::vector<float>{1.0f});
    EXPECT_EQ(compute_clipping_maps(thin).highlight_share, std::vector<std::uint8_t>{0});
}

TEST(Analysis, HistogramSamplingStep) {
    // 2400 x 1600 = 3,840,000 pixels: step 15, so 256,000 samples per channel.
    const Histogram big = compute_histogram(vntest::solid(2400, 1600, 255, 128, 3));
    // A bin covers four values: 255 / 4 falls in 63, 128 / 4 in 32 and 3 / 4 in 0.
    EXPECT_EQ(big.bins[0][63], 256000u);
    EXPECT_EQ(big.bins[1][32], 256000u);
    EXPECT_EQ(big.bins[2][0], 256000u);
    // 120,000 pixels are few enough for a step of 1, so each one is counted.
    const Histogram small = compute_histogram(vntest::solid(400, 300, 4, 7, 8));
    EXPECT_EQ(small.bins[0][1], 120000u);
    EXPECT_EQ(small.bins[1][1], 120000u);
    EXPECT_EQ(small.bins[2][2], 120000u);
}

TEST(Analysis, FocusOfGreyAndOfDetail) {
    const FocusMap grey = compute_focus_map(vntest::solid(400, 300, 128, 128, 128));
    // With no detail anywhere, normalising must still give 0, not the NaN of 0 / 0.
    for (float v : grey.values) EXPECT_EQ(v, 0.0f);
    // Detail on the left half only: the left cells reach 1, the right ones stay 0.
    RgbaImage img = vntest::solid(400, 300, 128, 128, 128);
    for (std::uint32_t y = 0; y < 300; ++y)
        for (std::uint32_t x = 0; x < 200; ++x)
            if ((x + y) % 2) img.pixels[(y * 400 + x) * 4] = img.pixels[(y * 400 + x) * 4 + 1] = img.pixels[(y * 400 + x) * 4 + 2] = 0;
    const FocusMap f = compute_focus_map(img);
    EXPECT_FLOAT_EQ(f.values[0], 1.0f);
    // Cell 7 ends the first row, far from the edge at x = 200.
    EXPECT_EQ(f.values[7], 0.0f);
}

TEST(Analysis, ClippingThresholds) {
    struct Case {
        std::uint8_t r, g, b;
        std::uint8_t high, shadow;
    };
    // One channel at 248 makes a highlight, but a shadow needs all three at 8 or less, so 9, 0, 0
    // is neither.
    for (const Case& c : std::vector<Case>{{255, 255, 255, 255, 0}, {248, 0, 0, 255, 0}, {247, 247, 247, 0, 0},
                                           {8, 8, 8, 0, 255}, {9, 0, 0, 0, 0}, {0, 0, 0, 0, 255}}) {
        const ClippingMaps m = compute_clipping_maps(vntest::solid(64, 64, c.r, c.g, c.b));
        EXPECT_EQ(m.highlight_share[0], c.high) << int(c.r) << "," << int(c.g) << "," << int(c.b);
        EXPECT_EQ(m.shadow_share[0], c.shadow) << int(c.r) << "," << int(c.g) << "," << int(c.b);
    }
    // Half the pixels of a cell white: share 127 (integer division).
    RgbaImage img = vntest::solid(64, 64, 100, 100, 100);
    // Red alone is raised, which is enough for a highlight. The cell has 16 x 16 pixels, and 128 x
    // 255 / 256 = 127.5.
    for (std::uint32_t y = 0; y < 16; ++y)
        for (std::uint32_t x = 0; x < 8; ++x) img.pixels[(y * 64 + x) * 4] = 255;
    EXPECT_EQ(compute_clipping_maps(img).highlight_share[0], 127);
}

}  // namespace
}  // namespace vn
