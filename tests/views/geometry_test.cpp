// Arithmetic of the browsing views: grid rows, captions, loupe zoom and pan, overlays, crop, compare, sliders.
#include <gtest/gtest.h>

#include <cmath>

#include "app/common/shared_widgets.h"
#include "app/views/view_geometry.h"

namespace vn {
namespace {

// [SECTION] Grid

TEST(GridGeometry, ColumnsNeverBelowOne) {
    EXPECT_EQ(grid_columns(100.0f, 200.0f), 1u);
    EXPECT_EQ(grid_columns(0.0f, 200.0f), 1u);
    EXPECT_EQ(grid_columns(-5.0f, 200.0f), 1u);
    EXPECT_EQ(grid_columns(208.0f * 5 + 3, 200.0f), 5u);
    EXPECT_EQ(grid_columns(208.0f * 5 - 1, 200.0f), 4u);
}

TEST(GridGeometry, RowSpanFollowsViewportAndKeepsSpanAtTheEnd) {
    struct Case {
        float top, bottom, pitch;
        std::size_t rows;
        RowSpan want;
    } cases[] = {
        {500, 1300, 250, 10, {2, 7}},
        {1900, 2700, 250, 10, {5, 10}},  // 7..12 clamped, keeping five rows
        {0, 800, 250, 2, {0, 2}},
        {0, 800, 250, 0, {0, 0}},
        {0, 0, 250, 10, {0, 1}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(grid_row_span(c.top, c.bottom, c.pitch, c.rows), c.want) << c.top << ".." << c.bottom;
    }
}

TEST(GridGeometry, VisiblePositionsOfTheLastRows) {
    // 23 photos, 5 columns: 5 rows; rows 3..5 cover positions 15..23.
    EXPECT_EQ(grid_visible_positions({3, 5}, 5, 23), (std::pair<std::size_t, std::size_t>{15, 23}));
    EXPECT_EQ(grid_visible_positions({0, 0}, 5, 23), (std::pair<std::size_t, std::size_t>{0, 0}));
    EXPECT_FLOAT_EQ(grid_content_height(232, 4, 3), 692);
    EXPECT_FLOAT_EQ(grid_content_height(232, 4, 0), 0);
}

// [SECTION] Grid cell

TEST(CellGeometry, StarVerticesStartUpAndAlternateRadius) {
    const auto v = star_vertices(0, 0, 4);
    const float want[10][2] = {{0, -4},         {1.058f, -1.456f}, {3.804f, -1.236f}, {1.712f, 0.556f},
                               {2.351f, 3.236f}, {0, 1.8f},         {-2.351f, 3.236f}, {-1.712f, 0.556f},
                               {-3.804f, -1.236f}, {-1.058f, -1.456f}};
    for (int k = 0; k < 10; ++k) {
        EXPECT_NEAR(v[k].x, want[k][0], 1e-3) << k;
        EXPECT_NEAR(v[k].y, want[k][1], 1e-3) << k;
    }
}

TEST(CellGeometry, LetterboxShowsTheCropOnly) {
    const ViewRect sq{0, 0, 200, 200};
    // 400x300 texture, right half cropped: 200x300 pixels fit as 133.3 x 200, centred.
    const auto cs = cropped_size({0.5f, 0, 1, 1}, 400, 300);
    const auto r = fit_centred(sq, cs.x, cs.y);
    ASSERT_TRUE(r);
    EXPECT_NEAR(r->width(), 133.333f, 1e-3);
    EXPECT_FLOAT_EQ(r->height(), 200);
    EXPECT_NEAR(r->x0, 33.333f, 1e-3);
    EXPECT_FALSE(fit_centred(sq, 0, 300));
    EXPECT_FALSE(fit_centred(sq, -1, 300));
}

TEST(CellGeometry, CaptionShorteningByCharacters) {
    auto width = [](std::string_view s) { return 10.0f * static_cast<float>(utf8_length(s)); };
    EXPECT_EQ(shorten_caption("abc", 5, width), "abc");  // fewer than 4 characters: never shortened
    EXPECT_EQ(shorten_caption("abcdef", 60, width), "abcdef");
    EXPECT_EQ(shorten_caption("abcdefghij", 50, width), "abcd…");
    EXPECT_EQ(shorten_caption("abcdefghij", 5, width), "abc…");  // stops once 3 are left
    EXPECT_EQ(shorten_caption("éééééé", 40, width), "ééé…");      // multi-byte characters kept whole
    EXPECT_FLOAT_EQ(caption_budget(200, 1), 128);
    EXPECT_FLOAT_EQ(caption_budget(200, 0), 180);
}

TEST(CellGeometry, MarksLineUpLeftwardsFromTheRightEdge) {
    const auto m = caption_marks(200, 5, true);
    ASSERT_TRUE(m.label_x);
    EXPECT_FLOAT_EQ(*m.label_x, 192);
    const std::vector<float> want = {174, 166, 158, 150, 142};
    EXPECT_EQ(m.star_x, want);
    const auto n = caption_marks(200, 2, false);
    EXPECT_FALSE(n.label_x);
    EXPECT_EQ(n.star_x, (std::vector<float>{188, 180}));
}

// [SECTION] Loupe

TEST(LoupeGeometry, WheelZoomKeepsThePointUnderThePointer) {
    float zoom = 1;
    Vec2f pan{};
    const Vec2f centre{500, 400}, pointer{700, 300};
    // A point of the picture at the pointer, in picture coordinates at zoom 1: (pointer - centre - pan) / zoom.
    const Vec2f before{(pointer.x - centre.x - pan.x) / zoom, (pointer.y - centre.y - pan.y) / zoom};
    ASSERT_TRUE(wheel_zoom_about(zoom, pan, 100, pointer, centre));
    EXPECT_NEAR(zoom, std::exp(0.5f), 1e-5);
    const Vec2f after{(pointer.x - centre.x - pan.x) / zoom, (pointer.y - centre.y - pan.y) / zoom};
    EXPECT_NEAR(after.x, before.x, 1e-3);
    EXPECT_NEAR(after.y, before.y, 1e-3);
}

TEST(LoupeGeometry, WheelAtTheLimitsChangesNothing) {
    struct Case {
        float zoom, dy;
    } cases[] = {{20, 50}, {1, -50}, {3, 0}};
    for (const auto& c : cases) {
        float zoom = c.zoom;
        Vec2f pan{12, -7};
        EXPECT_FALSE(wheel_zoom_about(zoom, pan, c.dy, Vec2f{10, 10}, Vec2f{0, 0}));
        EXPECT_EQ(zoom, c.zoom);
        EXPECT_EQ(pan, (Vec2f{12, -7}));
    }
    float zoom = 19;
    Vec2f pan{};
    wheel_zoom_about(zoom, pan, 10000, std::nullopt, Vec2f{});
    EXPECT_EQ(zoom, 20);
}

TEST(LoupeGeometry, PanIsClampedToTheOverflow) {
    const ViewRect r{0, 0, 1000, 800};
    Vec2f pan{500, 500};
    // 3:2 picture in 1000x800 at zoom 1 fits (1000 x 666.7): the pan is forced to 0.
    auto g = loupe_geometry(r, 6000, 4000, 1, pan);
    ASSERT_TRUE(g);
    EXPECT_EQ(pan, (Vec2f{0, 0}));
    EXPECT_NEAR(g->image.height(), 666.667f, 1e-2);
    // At zoom 2: 2000 x 1333.3 overflows by 1000 and 533.3.
    pan = {900, -900};
    g = loupe_geometry(r, 6000, 4000, 2, pan);
    EXPECT_FLOAT_EQ(pan.x, 500);
    EXPECT_NEAR(pan.y, -266.667f, 1e-2);
    EXPECT_NEAR(g->image.x0, 0.0f, 1e-3);  // the picture's left edge reaches the view's left edge
    // The shadow band: clipped to R horizontally, 20 points lower, never below R.
    EXPECT_FLOAT_EQ(g->shadow.x0, 0);
    EXPECT_FLOAT_EQ(g->shadow.x1, 1000);
    EXPECT_FLOAT_EQ(g->shadow.y1, 800);
    // No area: nothing to draw, no NaN in the pan.
    pan = {3, 3};
    EXPECT_FALSE(loupe_geometry({0, 0, 0, 0}, 6000, 4000, 2, pan));
    EXPECT_FALSE(loupe_geometry(r, 0, 4000, 2, pan));
}

TEST(LoupeGeometry, ZoomLabel) {
    EXPECT_EQ(zoom_label(1.0f, true), "100%");
    EXPECT_EQ(zoom_label(1.0f, false), "100\u00A0%");
    EXPECT_EQ(zoom_label(1.625f, true), "163%");  // halves away from zero
    EXPECT_EQ(zoom_label(20.0f, true), "2000%");
}

// [SECTION] Overlays

TEST(Overlays, ClippingAlphaTable) {
    struct Case {
        std::uint8_t share, alpha;
    } cases[] = {{0, 0}, {50, 0}, {51, 60}, {102, 105}, {153, 150}, {255, 220}};
    for (const auto& c : cases) EXPECT_EQ(clipping_alpha(c.share), c.alpha) << int(c.share);
}

TEST(Overlays, BlurAlphaTable) {
    struct Case {
        float v;
        std::uint8_t alpha;
    } cases[] = {{0.0f, 180}, {-0.5f, 180}, {0.27f, 6}, {0.28f, 0}, {0.9f, 0}};
    for (const auto& c : cases) EXPECT_EQ(blur_alpha(c.v), c.alpha) << c.v;
}

TEST(Overlays, HighlightWinsOverShadowInOneCell) {
    const std::vector<std::uint8_t> hi = {255, 0, 60, 0};
    const std::vector<std::uint8_t> lo = {255, 255, 0, 10};
    const auto both = clipping_cells(hi, lo, true, true);
    ASSERT_EQ(both.size(), 3u);
    EXPECT_EQ(both[0], (OverlayCell{0, OverlayTint::White, 220}));
    EXPECT_EQ(both[1], (OverlayCell{1, OverlayTint::Black, 220}));
    EXPECT_EQ(both[2].index, 2u);
    const auto lows = clipping_cells(hi, lo, false, true);
    ASSERT_EQ(lows.size(), 2u);
    EXPECT_EQ(lows[0].tint, OverlayTint::Black);  // without the highlight toggle the shadow shows
    EXPECT_TRUE(clipping_cells(hi, lo, false, false).empty());
    const auto blur = blur_cells({0.5f, 0.0f, 0.28f});
    ASSERT_EQ(blur.size(), 1u);
    EXPECT_EQ(blur[0], (OverlayCell{1, OverlayTint::Danger, 180}));
}

TEST(Overlays, CellsSplitTheImageEvenly) {
    const ViewRect img{100, 50, 500, 350};
    EXPECT_EQ(overlay_cell_rect(img, 4, 3, 0), (ViewRect{100, 50, 200, 150}));
    EXPECT_EQ(overlay_cell_rect(img, 4, 3, 7), (ViewRect{400, 150, 500, 250}));
}

// [SECTION] Crop tool

TEST(CropTool, HitTestOrderAndReach) {
    const ViewRect c{100, 100, 300, 200};
    EXPECT_EQ(crop_hit_test(c, {105, 105}), CropHandle::TopLeft);
    EXPECT_EQ(crop_hit_test(c, {300, 213.9f}), CropHandle::BottomRight);
    EXPECT_EQ(crop_hit_test(c, {200, 150}), CropHandle::Inside);
    EXPECT_EQ(crop_hit_test(c, {100, 100 - 14}), CropHandle::None);  // exactly 14 away: not grabbed
    EXPECT_EQ(crop_hit_test(c, {320, 150}), CropHandle::None);
    // A tiny crop: the press is near every handle; TopLeft comes first, then TopRight.
    const ViewRect tiny{100, 100, 110, 108};
    EXPECT_EQ(crop_hit_test(tiny, {105, 104}), CropHandle::TopLeft);
    EXPECT_EQ(crop_hit_test(tiny, {118, 100}), CropHandle::TopRight);
}

TEST(CropTool, CornerDragsStopAtTheMinimumSize) {
    const CropRect c{0.2f, 0.2f, 0.8f, 0.8f};
    struct Case {
        CropHandle h;
        float dx, dy;
        CropRect want;
    } cases[] = {
        {CropHandle::TopLeft, 1000, 1000, {0.75f, 0.75f, 0.8f, 0.8f}},
        {CropHandle::TopLeft, -1000, -1000, {0, 0, 0.8f, 0.8f}},
        {CropHandle::TopRight, -1000, 1000, {0.2f, 0.75f, 0.25f, 0.8f}},
        {CropHandle::BottomLeft, 1000, -1000, {0.75f, 0.2f, 0.8f, 0.25f}},
        {CropHandle::BottomRight, 100, 50, {0.2f, 0.2f, 0.9f, 0.9f}},
        {CropHandle::BottomRight, -1000, -1000, {0.2f, 0.2f, 0.25f, 0.25f}},
    };
    for (const auto& k : cases) {
        const CropRect r = crop_drag_step(c, k.h, k.dx, k.dy, 1000, 500, std::nullopt);
        EXPECT_NEAR(r.left, k.want.left, 1e-6) << int(k.h);
        EXPECT_NEAR(r.top, k.want.top, 1e-6) << int(k.h);
        EXPECT_NEAR(r.right, k.want.right, 1e-6) << int(k.h);
        EXPECT_NEAR(r.bottom, k.want.bottom, 1e-6) << int(k.h);
    }
}

TEST(CropTool, InsideMoveStopsAtTheEdgeKeepingTheSize) {
    const CropRect c{0.2f, 0.3f, 0.6f, 0.5f};
    const CropRect r = crop_drag_step(c, CropHandle::Inside, 10000, -10000, 1000, 500, 1.0f);
    EXPECT_NEAR(r.left, 0.6f, 1e-6);
    EXPECT_NEAR(r.right, 1.0f, 1e-6);
    EXPECT_NEAR(r.top, 0.0f, 1e-6);
    EXPECT_NEAR(r.bottom, 0.2f, 1e-6);
}

TEST(CropTool, EmptyRangesKeepEdgesInsideTheImage) {
    // A crop narrower than the minimum (from another program's sidecar), dragged by its corners.
    const CropRect narrow{0.0f, 0.0f, 0.03f, 0.02f};
    for (CropHandle h : {CropHandle::TopLeft, CropHandle::TopRight, CropHandle::BottomLeft, CropHandle::BottomRight}) {
        const CropRect r = crop_drag_step(narrow, h, 5, 5, 1000, 500, std::nullopt);
        for (float v : {r.left, r.top, r.right, r.bottom}) {
            EXPECT_TRUE(std::isfinite(v));
            EXPECT_GE(v, 0.0f);
            EXPECT_LE(v, 1.0f);
        }
        EXPECT_LE(r.left, r.right);
        EXPECT_LE(r.top, r.bottom);
    }
    const CropRect far_right{0.98f, 0.97f, 1.0f, 1.0f};
    const CropRect r = crop_drag_step(far_right, CropHandle::BottomRight, -5, -5, 1000, 500, std::nullopt);
    EXPECT_LE(r.right, 1.0f);
    EXPECT_LE(r.bottom, 1.0f);
}

TEST(CropTool, ZeroSizeImageRectangleChangesNothing) {
    const CropRect c{0.2f, 0.2f, 0.8f, 0.8f};
    EXPECT_EQ(crop_drag_step(c, CropHandle::BottomRight, 10, 10, 0, 0, 1.5f), c);
    EXPECT_EQ(crop_drag_step(c, CropHandle::Inside, 10, 10, 500, 0, std::nullopt), c);
    EXPECT_EQ(crop_fit_ratio(c, 1.5f, 0, 0), c);
}

TEST(CropTool, EachFixedRatioOnAFullFrameLandscape) {
    // A 6000 x 4000 photo shown 900 x 600 points.
    struct Case {
        float ratio, right, bottom;
    } cases[] = {
        {1.0f, 0.6666667f, 1.0f},
        {1.5f, 1.0f, 1.0f},
        {0.6666667f, 0.4444444f, 1.0f},
        {1.3333334f, 0.8888889f, 1.0f},
        {1.7777778f, 1.0f, 0.84375f},
    };
    for (const auto& k : cases) {
        const CropRect r = crop_fit_ratio({0, 0, 1, 1}, k.ratio, 900, 600);
        EXPECT_FLOAT_EQ(r.left, 0);
        EXPECT_FLOAT_EQ(r.top, 0);
        EXPECT_NEAR(r.right, k.right, 1e-5) << k.ratio;
        EXPECT_NEAR(r.bottom, k.bottom, 1e-5) << k.ratio;
        // Every result holds the ratio in image pixels.
        EXPECT_NEAR(6000 * (r.right - r.left) / (4000 * (r.bottom - r.top)), k.ratio, 1e-4) << k.ratio;
    }
}

TEST(CropTool, RatioDragWidthFollowsPointerHeightFollowsRatio) {
    // 1:1 on a 900 x 600 image rectangle, bottom-right corner dragged.
    CropRect r = crop_drag_step({0, 0, 0.5f, 0.5f}, CropHandle::BottomRight, 90, 0, 900, 600, 1.0f);
    EXPECT_NEAR(r.right, 0.6f, 1e-6);
    EXPECT_NEAR(r.bottom, 0.9f, 1e-6);  // 0.6 * 900 / 600
    // Dragged wider than the height allows: the height stops at the bottom edge and the width is cut back.
    r = crop_drag_step({0, 0.5f, 0.5f, 0.8f}, CropHandle::BottomRight, 400, 0, 900, 600, 1.0f);
    EXPECT_NEAR(r.bottom, 1.0f, 1e-6);
    EXPECT_NEAR(r.right, 0.5f * 600 / 900, 1e-6);
    // A top-left drag moves the top and, when limited, the left edge.
    r = crop_drag_step({0.5f, 0.5f, 1, 1}, CropHandle::TopLeft, -450, 0, 900, 600, 1.0f);
    EXPECT_NEAR(r.left, 1.0f - 600.0f / 900.0f, 1e-5);
    EXPECT_NEAR(r.top, 0.0f, 1e-6);
}

// [SECTION] Compare

TEST(CompareGeometry, ColumnsShareTheWidth) {
    const ViewRect r{0, 0, 1016, 600};
    const auto three = compare_columns(r, 3, 4);
    ASSERT_EQ(three.size(), 3u);
    EXPECT_FLOAT_EQ(three[0].image.width(), 1000.0f / 3);
    EXPECT_FLOAT_EQ(three[1].image.x0, 1000.0f / 3 + 8);
    EXPECT_FLOAT_EQ(three[2].image.y1, 570);
    EXPECT_EQ(compare_columns(r, 5, 2).size(), 2u);
}

TEST(CompareGeometry, PanOnlyOnAnOverflowingAxis) {
    const ViewRect img{0, 0, 400, 600};  // a tall column; a 3:2 photo fits its width
    auto p = compare_picture_rect(img, 6000, 4000, 1, {50, 50});
    ASSERT_TRUE(p);
    EXPECT_FLOAT_EQ(p->centre().x, 200);
    EXPECT_FLOAT_EQ(p->centre().y, 300);
    p = compare_picture_rect(img, 6000, 4000, 2, {50, 50});  // 800 x 533: overflows in x only
    EXPECT_FLOAT_EQ(p->centre().x, 250);
    EXPECT_FLOAT_EQ(p->centre().y, 300);
    EXPECT_FLOAT_EQ(compare_decoration_width(5, true, true), 81);
    EXPECT_FLOAT_EQ(compare_decoration_width(0, false, false), 0);
}

// How a caption line shares its column: 5 stars, the tag and the reject mark take 81 points wide, 46 narrow
// (one star, the digit 7 points wide, the two marks 14 each).
TEST(CompareGeometry, CaptionsFitTheirColumn) {
    struct Case {
        const char* name;
        float column, text;
        std::uint8_t stars;
        bool marks;
        CompareCaptionFit want;
    };
    const Case cases[] = {
        {"room enough", 300, 120, 5, true, {120, false, true, 120 + 8 + 81}},
        {"the text is cut", 150, 120, 5, true, {61, false, true, 150}},
        {"narrow marks", 100, 120, 5, true, {46, true, true, 100}},
        {"the marks alone", 47.5f, 120, 5, true, {0, true, true, 46}},
        {"not even the marks", 40, 120, 5, true, {0, true, false, 0}},
        {"no marks: the text is cut to the column", 47.5f, 120, 0, false, {47.5f, false, true, 47.5f}},
        {"a short text is not given up for the wide marks", 70, 20, 3, false, {20, false, true, 55}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fit_compare_caption(c.column, c.text, c.stars, c.marks, c.marks, 7), c.want) << c.name;
}

// [SECTION] Loupe chrome

namespace {

bool disjoint(const ViewRect& a, const ViewRect& b) {
    return a.x1 <= b.x0 || b.x1 <= a.x0 || a.y1 <= b.y0 || b.y1 <= a.y0;
}
bool inside(const ViewRect& p, const ViewRect& r) {
    return p.x0 >= r.x0 && p.y0 >= r.y0 && p.x1 <= r.x1 && p.y1 <= r.y1;
}
std::vector<ViewRect> pieces(const LoupeChrome& c) {
    std::vector<ViewRect> out;
    if (c.info) out.push_back(*c.info);
    if (c.toggles) out.insert(out.end(), c.toggles->begin(), c.toggles->end());
    if (c.zoom_band) out.push_back(*c.zoom_band);
    return out;
}

// A name 85 points wide, a camera line of 200 and an exposure line of 160.
const InfoBoxNeeds NEEDS{{85, 200, 160}, {36, 54, 71}};

}  // namespace

TEST(LoupeChrome, RoomEnoughKeepsThePlacesOfTheWideView) {
    const ViewRect r{100, 50, 940, 716};
    const LoupeChrome c = loupe_chrome(r, NEEDS);
    ASSERT_TRUE(c.info && c.toggles && c.zoom_band);
    EXPECT_EQ(*c.info, (ViewRect{116, 66, 116 + 224, 66 + 71}));
    EXPECT_EQ(c.info_lines, 3u);
    EXPECT_FALSE(c.compact_toggles);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ((*c.toggles)[i], (ViewRect{940 - 114, 66 + 38.0f * i, 940 - 16, 66 + 38.0f * i + 30}));
    EXPECT_EQ(*c.zoom_band, (ViewRect{940 - 148, 716 - 48, 940 - 16, 716 - 16}));
}

// The views of the small windows: what gives way, in order, and that nothing ever covers another piece or leaves
// the view, across every size from the smallest view up.
TEST(LoupeChrome, GivesWayInOrderAndNeverOverlaps) {
    struct Case {
        const char* name;
        float w, h;
        bool compact;
        ToggleShape shape;
        float margin;
        std::size_t lines;
        float info_width;
    };
    const Case cases[] = {
        {"the box narrows to the camera line's room", 360, 400, false, ToggleShape::Column, 16, 3, 222},
        {"the toggles lose their labels before the name is cut", 214, 246, true, ToggleShape::Column, 16, 3, 144},
        {"a low view sets them in two rows", 500, 180, false, ToggleShape::TwoRows, 16, 3, 224},
        {"then the margins shrink", 500, 130, false, ToggleShape::TwoRows, 8, 3, 224},
        {"a low narrow view: one row of dots", 364, 102, true, ToggleShape::Row, 8, 3, 196},
    };
    for (const Case& c : cases) {
        const LoupeChrome chrome = loupe_chrome({0, 0, c.w, c.h}, NEEDS);
        ASSERT_TRUE(chrome.info && chrome.toggles && chrome.zoom_band) << c.name;
        EXPECT_EQ(chrome.compact_toggles, c.compact) << c.name;
        EXPECT_EQ(chrome.toggle_shape, c.shape) << c.name;
        EXPECT_EQ(chrome.margin, c.margin) << c.name;
        EXPECT_EQ(chrome.info_lines, c.lines) << c.name;
        EXPECT_FLOAT_EQ(chrome.info->width(), c.info_width) << c.name;
    }
    for (float w = 60; w <= 900; w += 7) {
        for (float h = 20; h <= 700; h += 9) {
            const ViewRect r{10, 20, 10 + w, 20 + h};
            const std::vector<ViewRect> p = pieces(loupe_chrome(r, NEEDS));
            for (std::size_t a = 0; a < p.size(); ++a) {
                EXPECT_TRUE(inside(p[a], r)) << w << " x " << h;
                for (std::size_t b = a + 1; b < p.size(); ++b) EXPECT_TRUE(disjoint(p[a], p[b])) << w << " x " << h;
            }
            // One row of dots, or two rows of two, with the box beside them.
            if ((w >= 240 && h >= 102) || (w >= 214 && h >= 124)) {
                EXPECT_EQ(p.size(), 6u) << w << " x " << h << ": something left out";
            }
        }
    }
}

TEST(LoupeChrome, StatusTextMovesBesideTheZoomBandOrIsLeftOut) {
    const ViewRect r{0, 0, 364, 102};
    const LoupeChrome chrome = loupe_chrome(r, std::nullopt);  // crop mode: no box
    ASSERT_TRUE(chrome.zoom_band);
    // Centred on the view, the text would run under the zoom band: it moves left of it, cut to the room.
    const auto p = loupe_text_place(r, chrome, 182, 60, 140, 14, 40);
    ASSERT_TRUE(p);
    EXPECT_LE(p->x1, chrome.zoom_band->x0 - LOUPE_GAP);
    EXPECT_GE(p->x0, chrome.margin);
    EXPECT_FLOAT_EQ(p->width(), 140);
    // Above the view's margin, or without 40 points free on its line, it is left out.
    EXPECT_FALSE(loupe_text_place(r, chrome, 182, 2, 140, 14, 40));
    EXPECT_FALSE(loupe_text_place({0, 0, 160, 102}, loupe_chrome({0, 0, 160, 102}, std::nullopt), 80, 60, 140, 14, 40));
}

// [SECTION] Sliders

TEST(Sliders, QuantisationTable) {
    struct Case {
        float min, max, t, want;
    } cases[] = {
        {-1, 1, 1.0f, 1.0f},    {-1, 1, 0.0f, -1.0f},     {-1, 1, 0.5f, 0.0f},     {-1, 1, 0.675f, 0.35f},
        {-1, 1, 2.0f, 1.0f},    {-100, 100, 0.5f, 0.0f},  {-100, 100, 0.5625f, 13.0f},  // 12.5: away from zero
        {-100, 100, 0.4375f, -13.0f}, {-100, 100, 0.0f, -100.0f},
    };
    for (const auto& c : cases) EXPECT_EQ(slider_candidate(c.min, c.max, c.t), c.want) << c.min << " " << c.t;
    EXPECT_EQ(slider_decimals(-1, 1), 2);
    EXPECT_EQ(slider_decimals(-100, 100), 0);
}

TEST(Sliders, MovesSmallerThanHalfAStepDoNothing) {
    float v = 10;
    EXPECT_FALSE(slider_apply(v, -100, 100, 0.5522f));  // candidate 10
    EXPECT_EQ(v, 10);
    EXPECT_TRUE(slider_apply(v, -100, 100, 0.56f));  // candidate 12
    EXPECT_EQ(v, 12);
    float e = 0.35f;
    EXPECT_TRUE(slider_reset(e));
    EXPECT_EQ(e, 0);
    EXPECT_FALSE(slider_reset(e));
}

// [SECTION] Histogram

TEST(HistogramShape, EndBinsTakeNoPartInTheScale) {
    Histogram h;
    for (int c = 0; c < 3; ++c) h.bins[c][0] = h.bins[c][63] = 1000;
    EXPECT_EQ(histogram_scale(h), 1u);
    const ViewRect area{0, 0, 630, 100};
    const auto pts = histogram_polygon(h, 1, area, histogram_scale(h));
    ASSERT_EQ(pts.size(), 66u);
    EXPECT_FLOAT_EQ(pts[1].y, 12);   // bin 0 at 88 % of the height
    EXPECT_FLOAT_EQ(pts[64].y, 12);  // bin 63 too
    EXPECT_FLOAT_EQ(pts[30].y, 100);
    EXPECT_FLOAT_EQ(pts[1].x, 2);      // green offset +2
    EXPECT_FLOAT_EQ(pts[65].x, 630);   // clamped into the area
    const auto blue = histogram_polygon(h, 2, area, 1);
    EXPECT_FLOAT_EQ(blue[0].x, 0);  // -2 clamped
}

TEST(HistogramShape, MeanPercent) {
    std::array<std::uint32_t, 64> bins{};
    EXPECT_EQ(histogram_mean_percent(bins), 0u);
    bins[63] = 5;
    EXPECT_EQ(histogram_mean_percent(bins), 99u);  // 254 / 255
    bins = {};
    bins[0] = 1;
    bins[32] = 1;
    EXPECT_EQ(histogram_mean_percent(bins), 25u);  // (2 + 130) / 2 / 255
}

// [SECTION] Text helpers

TEST(TextHelpers, FileSizes) {
    struct Case {
        std::uint64_t bytes;
        const char* want;
    } cases[] = {{0, "0 B"},         {1023, "1023 B"},    {1024, "1.0 KB"},
                 {1536, "1.5 KB"},   {1ull << 20, "1.0 MB"}, {3ull << 30, "3.00 GB"}};
    for (const auto& c : cases) EXPECT_EQ(format_file_size(c.bytes), c.want);
}

TEST(TextHelpers, FormatFromTheExtension) {
    EXPECT_EQ(format_of("/p/IMG_1.jpg"), "JPG");
    EXPECT_EQ(format_of("/p/a.b.Cr3"), "CR3");
    EXPECT_FALSE(format_of("/p/noext"));
    EXPECT_FALSE(format_of("/p/.hidden"));
    EXPECT_FALSE(format_of("/p/trailing."));
}

}  // namespace
}  // namespace vn
