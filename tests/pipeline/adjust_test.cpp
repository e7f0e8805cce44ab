// Adjustment rendering in 32-bit floats, its text form, and the automatic proposal.
#include <gtest/gtest.h>

#include <cmath>

#include "decoder/adjust.h"
#include "test_util.h"

namespace vn {
namespace {

// Sends one pixel through the renderer, so that the table of single pixels can state each
// adjustment as four numbers in and four out. The other tests cover a whole neutral image, the
// text form of a set, and the automatic proposal, which reads an image and returns a set of the
// same type. The expected bytes depend on float precision, truncation and clamping, so a change to
// the order of the arithmetic can move them by one.
std::array<int, 4> render_pixel(std::array<std::uint8_t, 4> px, const AdjustParams& a) {
    RgbaImage img{1, 1, {px[0], px[1], px[2], px[3]}};
    RgbaImage out = apply_adjustments_rgba(img, a);
    return {out.pixels[0], out.pixels[1], out.pixels[2], out.pixels[3]};
}

TEST(Adjust, NeutralSetLeavesAnOpaqueImageUnchanged) {
    RgbaImage img{16, 16, {}};
    // Each colour channel takes all 256 values once: i * 7 wraps at 256, and since 7 is odd no
    // value repeats. Alpha stays at 255 because lower alphas premultiply the colours even with a
    // neutral set.
    for (int i = 0; i < 256; ++i) img.pixels.insert(img.pixels.end(), {std::uint8_t(i), std::uint8_t(255 - i), std::uint8_t(i * 7), 255});
    EXPECT_EQ(apply_adjustments_rgba(img, AdjustParams{}).pixels, img.pixels);
}

TEST(Adjust, SinglePixels) {
    struct Case {
        const char* name;
        std::array<std::uint8_t, 4> in;
        AdjustParams a;
        std::array<int, 4> out;
    };
    // Changes one field of a neutral set, so a case shows that adjustment alone.
    auto with = [](auto set) {
        AdjustParams a;
        set(a);
        return a;
    };
    // Brightness counts in powers of two: at 1, 150 becomes 300 and clips to 255. Full
    // desaturation gives the weighted grey 0.299 x 200 + 0.587 x 100 + 0.114 x 50 = 124.2,
    // truncated to 124, not the plain mean of 116. Alpha 128 scales 200 to 200 x 128 / 255 =
    // 100.4, so 100. Results below zero must clamp before they become bytes.
    const std::vector<Case> cases = {
        {"brightness 1 doubles", {100, 150, 200, 255}, with([](AdjustParams& a) { a.brightness = 1; }), {200, 255, 255, 255}},
        // 32-bit floats: 100 x 1.05f lands just below 105 and truncates to 104.
        {"temperature 100", {100, 100, 100, 255}, with([](AdjustParams& a) { a.temperature = 100; }), {130, 104, 70, 255}},
        {"contrast 100 keeps 128", {128, 128, 128, 255}, with([](AdjustParams& a) { a.contrast = 100; }), {128, 128, 128, 255}},
        {"contrast 100 clips 200", {200, 200, 200, 255}, with([](AdjustParams& a) { a.contrast = 100; }), {255, 255, 255, 255}},
        {"saturation -100 greys", {200, 100, 50, 255}, with([](AdjustParams& a) { a.saturation = -100; }), {124, 124, 124, 255}},
        {"alpha 0 gives zeros", {200, 100, 50, 0}, with([](AdjustParams& a) { a.brightness = 0.5f; }), {0, 0, 0, 0}},
        {"alpha 128 premultiplies", {200, 100, 50, 128}, AdjustParams{}, {100, 50, 25, 128}},
        {"shadows lift darks", {20, 20, 20, 255}, with([](AdjustParams& a) { a.shadows = 100; }), {70, 70, 70, 255}},
        {"highlights pull brights", {240, 240, 240, 255}, with([](AdjustParams& a) { a.highlights = -100; }), {187, 187, 187, 255}},
        {"negative output clamps", {10, 10, 10, 255}, with([](AdjustParams& a) { a.blacks = -100; }), {0, 0, 0, 255}},
    };
    for (const Case& c : cases) EXPECT_EQ(render_pixel(c.in, c.a), c.out) << c.name;
}

TEST(Adjust, TextForm) {
    EXPECT_EQ(format_adjust_params({}),
              "AdjustParams { brightness: 0.0, highlights: 0.0, shadows: 0.0, whites: 0.0, blacks: 0.0, contrast: 0.0, "
              "temperature: 0.0, tint: 0.0, vibrance: 0.0, saturation: 0.0, texture: 0.0, clarity: 0.0, dehaze: 0.0 }");
    AdjustParams a;
    a.clarity = 25;
    EXPECT_EQ(format_adjust_params(a),
              "AdjustParams { brightness: 0.0, highlights: 0.0, shadows: 0.0, whites: 0.0, blacks: 0.0, contrast: 0.0, "
              "temperature: 0.0, tint: 0.0, vibrance: 0.0, saturation: 0.0, texture: 0.0, clarity: 25.0, dehaze: 0.0 }");
    a = {};
    a.brightness = -0.5f;
    a.highlights = 0.1f;
    a.shadows = 12.0f;
    a.whites = 1e20f;
    // 0.1f keeps its short form, but 1e20f is written out in full, without an exponent, as the
    // exact value of the nearest float. The search spans four fields, so it checks their order
    // too.
    const std::string t = format_adjust_params(a);
    EXPECT_NE(t.find("brightness: -0.5, highlights: 0.1, shadows: 12.0, whites: 100000002004087734272.0"), std::string::npos) << t;
}

TEST(AutoAdjust, AllGrey128) {
    const AdjustParams a = propose_auto_adjustments(vntest::solid(300, 200, 128, 128, 128));
    // This equals log2(128 / 133), about -0.055: a very slight darkening.
    EXPECT_NEAR(a.brightness, 7.0f - std::log2(133.0f), 1e-6);
    EXPECT_EQ(a.highlights, 0.0f);
    EXPECT_EQ(a.shadows, 0.0f);
    EXPECT_EQ(a.whites, 100.0f);
    EXPECT_EQ(a.blacks, -100.0f);
    EXPECT_FLOAT_EQ(a.contrast, 23.75f);
    EXPECT_EQ(a.temperature, 0.0f);
    EXPECT_EQ(a.tint, 0.0f);
    EXPECT_EQ(a.vibrance, 15.0f);
    EXPECT_EQ(a.saturation, 10.0f);
    EXPECT_EQ(a.texture + a.clarity + a.dehaze, 0.0f);
}

TEST(AutoAdjust, AllBlack) {
    const AdjustParams a = propose_auto_adjustments(vntest::solid(300, 200, 0, 0, 0));
    // Black has no brightness to scale from, yet the proposal stays finite: 1, which doubles the
    // values.
    EXPECT_EQ(a.brightness, 1.0f);
    EXPECT_EQ(a.highlights, 0.0f);
    EXPECT_EQ(a.shadows, 30.0f);
    EXPECT_EQ(a.whites, 100.0f);
    EXPECT_EQ(a.blacks, 0.0f);
    EXPECT_FLOAT_EQ(a.contrast, 23.75f);
    EXPECT_EQ(a.temperature, 0.0f);
    EXPECT_EQ(a.tint, 0.0f);
}

TEST(AutoAdjust, CastsAndEmptyImages) {
    const AdjustParams warm = propose_auto_adjustments(vntest::solid(100, 100, 200, 100, 60));
    // A positive temperature raises red and lowers blue, so a reddish image needs a negative one.
    // Only the signs are checked here, not the strength.
    EXPECT_LT(warm.temperature, 0.0f);
    EXPECT_GT(warm.tint, 0.0f);
    const AdjustParams bright = propose_auto_adjustments(vntest::solid(100, 100, 240, 240, 240));
    EXPECT_LT(bright.highlights, 0.0f);
    const AdjustParams none = propose_auto_adjustments(RgbaImage{});
    EXPECT_EQ(none.vibrance, 15.0f);  // no samples: fixed values, no division by zero
}

}  // namespace
}  // namespace vn
