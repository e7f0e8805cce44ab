// The views driven headless with injected input: grid selection and visible range, loupe zoom and pan,
// toggles, crop drags, compare focus, the filmstrip's keep button, the inspector's controls.
#include <gtest/gtest.h>

#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "app/views/inspector_sections.h"
#include "app/library/library.h"
#include "app/pipeline/pipeline_ui.h"
#include "app/shell/sections.h"
#include "app/views/view_geometry.h"
#include "app/views/views.h"
#include "app/views/views_internal.h"
#include "host/host.h"
#include "icons/icons.h"
#include "support/files.h"
#include "support/view_harness.h"
#include "support/records.h"
#include "widgets/layout.h"
#include "work/decode_queue.h"

namespace vn {
namespace {

using vntest::ViewHarness;

std::vector<std::string> photo_names(int n) {
    std::vector<std::string> v;
    for (int i = 0; i < n; ++i) v.push_back("/nowhere/IMG_" + std::to_string(1000 + i) + ".jpg");
    return v;
}

void show_photos(App& app, int n) {
    app.all_photos = photo_names(n);
    app.displayed = app.all_photos;
    app.current_folder = "/nowhere";
    for (std::size_t i = 0; i < app.displayed.size(); ++i)
        app.thumb_textures[app.displayed[i]] = vntest::fake_texture(1000 + static_cast<std::uint32_t>(i), 384, 256);
}

// Scans candidate points until the item `id` is hovered; returns its point.
std::optional<ImVec2> locate(ViewHarness& h, const std::function<void()>& body, ImGuiID id, float x0, float x1,
                             float y0, float y1, float step = 4) {
    for (float y = y0; y <= y1; y += step)
        for (float x = x0; x <= x1; x += step) {
            h.move({x, y});
            h.frame(body);
            if (h.hovered_id() == id) return ImVec2{x, y};
        }
    return std::nullopt;
}

// [SECTION] Grid

class GridTest : public ::testing::Test {
protected:
    ViewHarness h{{1000, 700}};
    App app;
    std::function<void()> body = [this] { draw_central_view(app); };
    float pitch() const { return app.thumb_size + 28 + ImGui::GetStyle().ItemSpacing.y; }
    ImVec2 cell_centre(std::size_t pos) const {
        const std::size_t col = pos % 4, row = pos / 4;  // 1000 points hold 4 columns of 208
        return {static_cast<float>(col) * 208 + 100, static_cast<float>(row) * pitch() + 100};
    }
};

// Whatever width the window and the zoom leave, the cells grow to fill it, gaps of 8 between them: no strip
// left empty at the right (a lone column grows to half again its size at most). With more rows than the view
// holds, they fill the width that the scroll bar leaves.
TEST(Grid, CellsFillTheWidth) {
    const struct {
        float width;
        int photos;
        std::size_t columns;
        float side;  // expected cell side
        bool fills;
    } cases[] = {
        {840, 8, 4, 204, true},    // zoom 1 on the default window
        {712, 6, 3, 232, true},    // zoom 1.1 on the default window: 96 points would be left over
        {1000, 8, 4, 244, true},
        {420, 4, 2, 206, true},
        {290, 2, 1, 290, true},
        {410, 2, 1, 300, false},  // a lone column grows to 300 at most
        {712, 40, 3, 0, true},    // rows below the view: the scroll bar's width is left out
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " points, " << c.photos << " photos");
        ViewHarness h{{c.width, 700}};
        App app;
        show_photos(app, c.photos);
        quor::DrawLog log;
        quor::set_draw_log(&log);
        h.frame([&] { draw_central_view(app); });
        quor::set_draw_log(nullptr);
        std::vector<quor::Rect> cells;
        for (const quor::DrawnItem& i : log.items)
            if (i.area && i.window.find("vn_grid") != std::string::npos && i.rect.width() >= 200) cells.push_back(i.rect);
        ASSERT_FALSE(cells.empty());
        EXPECT_EQ(app.grid_columns_shown, c.columns);
        const float right = c.photos > 30 ? c.width - ImGui::GetStyle().ScrollbarSize : c.width;
        const float side = c.side > 0 ? c.side : (right - 8 * (c.columns - 1)) / c.columns;
        for (std::size_t k = 0; k < cells.size(); ++k) {
            EXPECT_NEAR(cells[k].width(), side, 0.01f) << k;
            EXPECT_NEAR(cells[k].min.x, static_cast<float>(k % c.columns) * (side + 8), 0.01f) << k;
        }
        if (c.fills) {
            EXPECT_NEAR(cells[c.columns - 1].max.x, right, 0.01f);
        }
    }
}

TEST_F(GridTest, ClickSelectsDoubleClickOpensTheLoupe) {
    show_photos(app, 23);
    h.frame(body);
    h.click(cell_centre(5), body);
    ASSERT_TRUE(app.current);
    EXPECT_EQ(*app.current, 5u);
    EXPECT_EQ(app.view, ViewMode::Grid);
    h.double_click(cell_centre(6), body);
    EXPECT_EQ(*app.current, 6u);
    EXPECT_EQ(app.view, ViewMode::Loupe);
    EXPECT_FALSE(app.open_burst);
}

TEST_F(GridTest, DoubleClickOpensTheBurstOfTwoOrMore) {
    show_photos(app, 12);
    const auto& d = app.displayed;
    app.bursts = {{d[3], d[5], d[7]}, {d[9]}};
    app.burst_of = {{d[3], 0}, {d[5], 0}, {d[7], 0}, {d[9], 1}};
    app.open_burst = std::vector<std::string>{"stale"};
    h.double_click(cell_centre(5), body);
    ASSERT_TRUE(app.open_burst);
    EXPECT_EQ(*app.open_burst, app.bursts[0]);
    EXPECT_EQ(app.burst_index, 1u);
    EXPECT_EQ(app.view, ViewMode::Loupe);

    // A burst of one member opens no burst.
    app.view = ViewMode::Grid;
    h.double_click(cell_centre(9), body);
    EXPECT_FALSE(app.open_burst);
    EXPECT_EQ(app.burst_index, 0u);
}

TEST_F(GridTest, VisibleRangeReachesTheQueueAndFollowsTheScroll) {
    show_photos(app, 23);
    app.decode_queue = make_decode_queue(app.displayed);
    h.frame(body);
    const std::size_t rows_in_view = static_cast<std::size_t>(std::ceil(700 / pitch())) + 1;
    EXPECT_EQ(visible_range(*app.decode_queue),
              (std::pair<std::uint64_t, std::uint64_t>{0, std::min<std::size_t>(23, rows_in_view * 4)}));
    // Scroll to the end: the last position is in range and the span of rows is kept.
    for (int i = 0; i < 10; ++i) h.wheel({500, 350}, -10, body);
    h.frame(body);
    const auto [start, end] = visible_range(*app.decode_queue);
    EXPECT_EQ(end, 23u);
    EXPECT_GT(start, 0u);
    EXPECT_EQ(start % 4, 0u);
    EXPECT_LE((end - start + 3) / 4, rows_in_view + 1);
}

TEST_F(GridTest, NarrowPanelStillShowsOneColumn) {
    ViewHarness narrow{{120, 700}};
    App a;
    show_photos(a, 5);
    a.decode_queue = make_decode_queue(a.displayed);
    narrow.frame([&] { draw_central_view(a); });
    const auto [start, end] = visible_range(*a.decode_queue);
    EXPECT_EQ(start, 0u);
    EXPECT_GE(end, 3u);  // one photo per row: three rows or more in 700 points
}

TEST_F(GridTest, CompareWithFewerThanTwoPhotosFallsBackToTheGrid) {
    show_photos(app, 3);
    app.view = ViewMode::Compare;
    app.compare_set = {app.displayed[0]};
    h.frame(body);
    EXPECT_EQ(app.view, ViewMode::Grid);
}

TEST_F(GridTest, AdjustedCellRendersFromTheSmallCopyOnlyWhenValuesChange) {
    show_photos(app, 2);
    const std::string p = app.displayed[0];
    auto small = std::make_shared<RgbaImage>();
    small->width = small->height = 4;
    small->pixels.assign(4 * 4 * 4, 128);
    app.thumb_images[p] = small;
    vntest::records(app).adjustments[p].brightness = 0.5f;
    h.frame(body);
    ASSERT_TRUE(app.renders_lo.count(p));
    EXPECT_EQ(app.renders_lo[p].second.brightness, 0.5f);
    const int made = h.created;
    h.frame(body);
    EXPECT_EQ(h.created, made);  // unchanged values: no new render
    vntest::records(app).adjustments[p].brightness = 0.6f;
    h.frame(body);
    EXPECT_EQ(app.renders_lo[p].second.brightness, 0.6f);
    EXPECT_EQ(h.created, made + 1);
    // Back to all zero: the plain thumbnail, the render stays stored.
    vntest::records(app).adjustments[p] = AdjustParams{};
    h.frame(body);
    EXPECT_EQ(h.created, made + 1);
    EXPECT_TRUE(app.renders_lo.count(p));
}

// [SECTION] Loupe

class LoupeTest : public ::testing::Test {
protected:
    ViewHarness h{{1000, 700}};
    App app;
    std::function<void()> body = [this] { draw_central_view(app); };
    void SetUp() override {
        show_photos(app, 3);
        app.current = 0;
        app.view = ViewMode::Loupe;
        h.frame(body);
    }
};

TEST_F(LoupeTest, WheelZoomsAboutThePointer) {
    const ImVec2 q{800, 200};
    const float fit = std::min(1000.0f / 384, 700.0f / 256);
    const float u_before = (q.x - 500 - app.pan.x) / (app.zoom * fit);
    const float v_before = (q.y - 350 - app.pan.y) / (app.zoom * fit);
    h.wheel(q, 2, body);  // two lines: 100 points
    EXPECT_NEAR(app.zoom, std::exp(0.5f), 1e-4);
    EXPECT_NEAR((q.x - 500 - app.pan.x) / (app.zoom * fit), u_before, 1e-2);
    EXPECT_NEAR((q.y - 350 - app.pan.y) / (app.zoom * fit), v_before, 1e-2);
    // Downwards past 1 stops at 1 with the pan at 0.
    for (int i = 0; i < 5; ++i) h.wheel(q, -10, body);
    EXPECT_EQ(app.zoom, 1.0f);
    EXPECT_EQ(app.pan, (Vec2f{0, 0}));
}

TEST_F(LoupeTest, PanIsLimitedToTheOverflowAndNeedsZoom) {
    h.drag({500, 350}, {700, 500}, 4, body);
    EXPECT_EQ(app.pan, (Vec2f{0, 0}));  // zoom 1: no pan
    app.zoom = 2;
    h.drag({500, 350}, {3000, 3000}, 6, body);
    const float fit = std::min(1000.0f / 384, 700.0f / 256);
    EXPECT_NEAR(app.pan.x, (384 * fit * 2 - 1000) / 2, 0.5);
    EXPECT_NEAR(app.pan.y, (256 * fit * 2 - 700) / 2, 0.5);
    h.double_click({500, 350}, body);
    EXPECT_EQ(app.zoom, 1.0f);
    EXPECT_EQ(app.pan, (Vec2f{0, 0}));
}

TEST_F(LoupeTest, ToggleColumnAndZoomBand) {
    h.click({1000 - 114 + 49, 16 + 15}, body);
    EXPECT_TRUE(app.show_blur);
    h.click({1000 - 114 + 49, 16 + 38 + 15}, body);
    EXPECT_TRUE(app.show_highlights);
    h.click({1000 - 114 + 49, 16 + 38 + 15}, body);
    EXPECT_FALSE(app.show_highlights);
    EXPECT_EQ(app.zoom, 1.0f);  // clicks on the chrome never reach the view
    h.click({1000 - 16 - 18, 700 - 32}, body);  // plus
    EXPECT_NEAR(app.zoom, 1.18f, 1e-6);
    h.click({1000 - 148 + 18, 700 - 32}, body);  // minus
    EXPECT_NEAR(app.zoom, std::max(1.18f * 0.85f, 1.0f), 1e-6);
    app.zoom = 5;
    h.click({1000 - 82, 700 - 32}, body);  // fit
    EXPECT_EQ(app.zoom, 1.0f);
}

TEST_F(LoupeTest, AnotherPhotoResetsZoomAndPan) {
    app.zoom = 3;
    app.pan = {40, 10};
    h.frame(body);
    EXPECT_EQ(app.zoom, 3.0f);
    app.current = 1;
    h.frame(body);
    EXPECT_EQ(app.zoom, 1.0f);
    EXPECT_EQ(app.pan, (Vec2f{0, 0}));
    EXPECT_EQ(app.loupe_photo, app.displayed[1]);
}

TEST_F(LoupeTest, FullRenderWaitsForTheSliderToRest) {
    const std::string p = app.displayed[0];
    vntest::records(app).adjustments[p].contrast = 20;
    // Without a decoded preview (none yet, or one that fails) no full render starts.
    app.last_adjust_result = Clock::now() - std::chrono::seconds(1);
    h.frame(body);
    EXPECT_FALSE(app.render_hi_busy);
    auto preview = std::make_shared<RgbaImage>();
    preview->width = preview->height = 8;
    preview->pixels.assign(8 * 8 * 4, 90);
    app.full_images[p] = preview;
    app.adjust_changed = true;
    app.last_adjust_result = Clock::now();
    quor::take_repaint_request();
    h.frame(body);
    EXPECT_FALSE(app.render_hi_busy);
    // A repaint is asked for, so that the render starts once the slider rests.
    EXPECT_GE(quor::take_repaint_request().count(), 0);
    app.adjust_changed = false;
    app.last_adjust_result = Clock::now() - std::chrono::milliseconds(41);
    h.frame(body);
    EXPECT_TRUE(app.render_hi_busy);
    // Another photo's change while one render is in flight starts none.
    vntest::records(app).adjustments[app.displayed[1]].contrast = 5;
    app.current = 1;
    h.frame(body);
    EXPECT_TRUE(app.render_hi_busy);
}

// The frame that starts the full render or the automatic proposal asks for a later one: the repaints of
// this frame were scheduled before the loupe started the job, and its result must not wait for input.
TEST_F(LoupeTest, AJobStartedInAFrameAsksForTheFrameThatTakesItsResult) {
    const std::string p = app.displayed[0];
    auto preview = std::make_shared<RgbaImage>();
    preview->width = preview->height = 8;
    preview->pixels.assign(8 * 8 * 4, 90);
    app.full_images[p] = preview;
    struct Case {
        const char* what;
        bool adjust, automatic;
    };
    for (const Case c : {Case{"full render", true, false}, Case{"automatic proposal", false, true}}) {
        app.render_hi_busy = false;
        app.pending_auto.clear();
        app.loupe_auto = c.automatic;
        if (c.adjust) vntest::records(app).adjustments[p].contrast = 20;
        else vntest::records(app).adjustments.erase(p);
        app.last_adjust_result = Clock::now() - std::chrono::seconds(1);
        quor::take_repaint_request();
        h.frame(body);
        EXPECT_TRUE(c.adjust ? app.render_hi_busy : app.pending_auto.count(p) > 0) << c.what;
        const auto repaint = quor::take_repaint_request();
        EXPECT_GE(repaint.count(), 0) << c.what;
        EXPECT_LE(repaint.count(), RENDER_POLL_PERIOD.count()) << c.what;
    }
}

// [SECTION] Crop tool

class CropTest : public LoupeTest {
protected:
    // The 384 x 256 texture fitted in 1000 x 700: 1000 x 666.67 from y = 16.67.
    static constexpr float top = (700.0f - 1000.0f * 256 / 384) / 2;
    static constexpr float height = 1000.0f * 256 / 384;
    void SetUp() override {
        LoupeTest::SetUp();
        app.crop_mode = true;
        app.crop_edit = CropRect{};
        app.crop_drag = 255;
        h.frame(body);
    }
};

TEST_F(CropTest, CornerDragFollowsThePointerDownToTheMinimum) {
    h.drag({997, top + height - 2}, {500, top + height / 2}, 5, body);
    // The edges move with the pointer from where the handle was grabbed.
    EXPECT_NEAR(app.crop_edit.right, 1.0f - (997 - 500) / 1000.0f, 1e-4);
    EXPECT_NEAR(app.crop_edit.bottom, 0.5f + 2 / height, 1 / height);  // pointer positions are whole points
    EXPECT_EQ(app.crop_drag, 255);
    h.drag({500, top + height / 2}, {-400, -400}, 5, body);
    EXPECT_NEAR(app.crop_edit.right, 0.05f, 1e-5);
    EXPECT_NEAR(app.crop_edit.bottom, 0.05f, 1e-5);
    EXPECT_EQ(app.crop_edit.left, 0.0f);
    EXPECT_EQ(app.zoom, 1.0f);  // the view does not zoom or pan in crop mode
}

TEST_F(CropTest, FixedRatioHoldsInImagePixels) {
    app.crop_ratio = 1.0f;
    h.drag({997, top + height - 2}, {700, top + height - 100}, 5, body);
    const CropRect& c = app.crop_edit;
    EXPECT_NEAR(384 * (c.right - c.left) / (256 * (c.bottom - c.top)), 1.0f, 1e-3);
}

TEST_F(CropTest, PressAwayFromTheCropMovesNothing) {
    app.crop_edit = {0.3f, 0.3f, 0.6f, 0.6f};
    h.drag({50, top + 50}, {400, top + 300}, 4, body);
    EXPECT_EQ(app.crop_edit, (CropRect{0.3f, 0.3f, 0.6f, 0.6f}));
    // The inside moves the rectangle, keeping its size, up to the image edge.
    h.drag({450, top + height * 0.45f}, {2000, top + height * 0.45f}, 4, body);
    EXPECT_NEAR(app.crop_edit.right, 1.0f, 1e-5);
    EXPECT_NEAR(app.crop_edit.right - app.crop_edit.left, 0.3f, 1e-5);
}

// [SECTION] Compare

// Three displayed photos compared in three columns, the first focused.
void compare_three(App& app) {
    show_photos(app, 3);
    app.view = ViewMode::Compare;
    app.compare_set = app.displayed;
    app.compare_columns = 3;
    app.compare_first = 0;
    app.compare_focus = 0;
}

TEST(CompareView, ClicksMoveTheFocusCaptionsDoNot) {
    ViewHarness h{{1000, 700}};
    App app;
    compare_three(app);
    auto body = [&] { draw_central_view(app); };
    h.frame(body);
    const float w = (1000 - 16) / 3.0f;
    h.click({w + 8 + w / 2, 300}, body);
    EXPECT_EQ(app.compare_focus, 1u);
    h.click({2 * (w + 8) + w / 2, 700 - 16}, body);  // caption of the third column
    EXPECT_EQ(app.compare_focus, 1u);
    h.wheel({500, 300}, 2, body);
    EXPECT_NEAR(app.zoom, std::exp(0.5f), 1e-4);
    EXPECT_EQ(app.pan, (Vec2f{0, 0}));
    h.double_click({500, 300}, body);
    EXPECT_EQ(app.zoom, 1.0f);
}

TEST(CompareView, APanDragMovesNoFocus) {
    ViewHarness h{{1000, 700}};
    App app;
    compare_three(app);
    app.zoom = 2;
    auto body = [&] { draw_central_view(app); };
    h.frame(body);
    const float w = (1000 - 16) / 3.0f;
    const float third = 2 * (w + 8) + w / 2;
    h.drag({third, 300}, {third - 120, 340}, 4, body);
    EXPECT_EQ(app.compare_focus, 0u);
    EXPECT_NEAR(app.pan.x, -120, 1e-3);
    EXPECT_NEAR(app.pan.y, 40, 1e-3);
    h.click({third, 300}, body);
    EXPECT_EQ(app.compare_focus, 2u);
}

// Long names of one series, cut to narrow columns: each caption keeps its number and extension, so that
// they read apart.
TEST(CompareView, CaptionsOfLongNamesKeepTheirNumberAndExtension) {
    ViewHarness h{{560, 400}};
    App app;
    app.all_photos = {"/nowhere/Mariage_Dupont_Leclerc_Eglise_0121.JPG", "/nowhere/Mariage_Dupont_Leclerc_Eglise_0122.JPG",
                      "/nowhere/Mariage_Dupont_Leclerc_Eglise_0123.JPG"};
    app.displayed = app.all_photos;
    app.current_folder = "/nowhere";
    app.view = ViewMode::Compare;
    app.compare_set = app.displayed;
    app.compare_columns = 3;
    app.compare_focus = 0;
    quor::DrawLog log;
    quor::set_draw_log(&log);
    h.frame([&] { draw_central_view(app); });
    quor::set_draw_log(nullptr);
    std::vector<std::string> captions;
    for (const quor::DrawnText& t : log.texts)
        if (t.text.find(" / 3  ") != std::string::npos) captions.push_back(t.text);
    ASSERT_EQ(captions.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(captions[i]);
        EXPECT_NE(captions[i].find("\xE2\x80\xA6"), std::string::npos) << "cut";
        EXPECT_TRUE(captions[i].ends_with("012" + std::to_string(i + 1) + ".JPG"));
        EXPECT_TRUE(captions[i].starts_with(std::to_string(i + 1) + " / 3  Mari"));
    }
}

// [SECTION] Filmstrip

TEST(Filmstrip, KeepRejectsTheOtherMembersAndClicksSelect) {
    ViewHarness h{{1000, 124}};
    App app;
    show_photos(app, 4);
    app.current = 0;
    app.view = ViewMode::Loupe;
    app.open_burst = app.displayed;
    app.burst_index = 1;
    vntest::records(app).meta[app.displayed[0]].stars = 3;
    auto body = [&] { draw_filmstrip(app); };
    h.frame(body);
    h.click({1000 - 100, 14}, body);
    for (int i : {0, 2, 3}) EXPECT_TRUE(vntest::records(app).meta[app.displayed[i]].reject) << i;
    EXPECT_FALSE(vntest::records(app).meta.count(app.displayed[1]));  // the kept photo's record is left as it was
    EXPECT_EQ(vntest::records(app).meta[app.displayed[0]].stars, 3);
    EXPECT_TRUE(vntest::records(app).state_dirty);
    EXPECT_TRUE(vntest::records(app).xmp_dirty);

    // A click on the third cell selects that member and makes it current in the displayed list.
    const float strip_top = 29, strip_h = 124 - 29;
    h.click({14 + 2 * 118 + 56, strip_top + strip_h / 2}, body);
    EXPECT_EQ(app.burst_index, 2u);
    ASSERT_TRUE(app.current);
    EXPECT_EQ(app.displayed[*app.current], (*app.open_burst)[2]);
}

// The quads of the last frame's draw lists drawn with the texture of icon `name` at `size` points.
std::vector<ImRect> icons_drawn(const char* name, float size) {
    const quor::Texture icon = quor::icon_texture(quor::resolve_icon(name), size);
    std::vector<ImRect> icons;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; data && l < data->CmdListsCount; ++l) {
        const ImDrawList* list = data->CmdLists[l];
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            if (cmd.TextureId != quor::imgui_texture_id(icon)) continue;
            for (unsigned i = 0; i + 6 <= cmd.ElemCount; i += 6) {
                ImRect r(FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX);
                for (unsigned k = 0; k < 6; ++k) r.Add(list->VtxBuffer[list->IdxBuffer[cmd.IdxOffset + i + k]].pos);
                icons.push_back(r);
            }
        }
    }
    return icons;
}

// A loupe too small for the toggles' labels: each toggle shows its own icon, and a click on the icon reaches
// that toggle.
TEST(Loupe, TogglesWithoutTheirLabelsShowTheirIcons) {
    for (const ImVec2 view : {ImVec2(180, 246), ImVec2(330, 90)}) {  // a column, then a row
        SCOPED_TRACE(testing::Message() << view.x << " x " << view.y);
        ViewHarness h{view};
        App app;
        show_photos(app, 2);
        app.current = 0;
        app.view = ViewMode::Loupe;
        auto body = [&] { draw_central_view(app); };
        h.frame(body);
        const struct {
            const char* icon;
            bool App::*flag;
        } toggles[] = {{"crosshair", &App::show_blur},
                       {"sun", &App::show_highlights},
                       {"moon", &App::show_shadows},
                       {"sparkles", &App::loupe_auto}};
        for (const auto& t : toggles) {
            SCOPED_TRACE(t.icon);
            h.frame(body);
            const std::vector<ImRect> drawn = icons_drawn(t.icon, 14);
            ASSERT_EQ(drawn.size(), 1u);
            const ImVec2 c = drawn[0].GetCenter();
            h.click(c, body);
            EXPECT_TRUE(app.*t.flag);
        }
    }
}

// The alert icons of the last frame's draw lists, as rectangles (one per quad drawn with its texture).
std::vector<ImRect> alert_icons_drawn() { return icons_drawn("triangle-alert", 22); }

// A failed thumbnail shows the grid's warning mark in the filmstrip's cells as in the grid's, and only there.
TEST(WarningMark, AFailedThumbnailIsMarkedInTheGridAndTheFilmstrip) {
    struct Case {
        const char* what;
        ImVec2 window;
        bool strip, burst;
        ImRect cell;  // the second photo's cell
    };
    const Case cases[] = {
        {"grid", {1000, 700}, false, false, {208, 0, 416, 226}},
        {"filmstrip", {1000, 124}, true, false, {14 + 118, 29 + 11.5f, 14 + 118 + 112, 29 + 11.5f + 72}},
        {"filmstrip of a burst", {1000, 124}, true, true, {14 + 118, 29 + 11.5f, 14 + 118 + 112, 29 + 11.5f + 72}},
    };
    for (const Case& c : cases) {
        ViewHarness h{c.window};
        App app;
        show_photos(app, 3);
        app.current = 0;
        if (c.burst) app.open_burst = app.displayed;
        app.thumb_textures.erase(app.displayed[1]);
        app.thumb_failures[app.displayed[1]] = "Premature end of JPEG file";
        auto body = [&] { c.strip ? draw_filmstrip(app) : draw_central_view(app); };
        h.frame(body);
        h.frame(body);
        const std::vector<ImRect> icons = alert_icons_drawn();
        ASSERT_EQ(icons.size(), 1u) << c.what;
        EXPECT_NEAR(icons[0].GetWidth(), 22, 0.01) << c.what;
        EXPECT_TRUE(c.cell.Contains(icons[0])) << c.what << ": at " << icons[0].Min.x << ", " << icons[0].Min.y;
        // With its thumbnail back, the cell shows the picture and no mark.
        app.thumb_textures[app.displayed[1]] = vntest::fake_texture(2000, 384, 256);
        h.frame(body);
        EXPECT_TRUE(alert_icons_drawn().empty()) << c.what;
    }
}

// [SECTION] Inspector

class InspectorTest : public ::testing::Test {
protected:
    ViewHarness h{{320, 900}};
    App app;
    void SetUp() override {
        show_photos(app, 3);
        app.current = 1;
    }
    ImGuiID id_in_host(int push, const char* name) {
        ImGuiID id = 0;
        h.frame([&] {
            ImGui::PushID(push);
            id = ImGui::GetID(name);
            ImGui::PopID();
        });
        return id;
    }
    ImGuiID id_in_host(const char* push, const char* name) {
        ImGuiID id = 0;
        h.frame([&] {
            ImGui::PushID(push);
            id = ImGui::GetID(name);
            ImGui::PopID();
        });
        return id;
    }
};

TEST_F(InspectorTest, StarClicksSetAndClearTheRating) {
    auto body = [&] { draw_evaluation_section(app); };
    const auto third = locate(h, body, id_in_host(3, "star"), 60, 120, 0, 60);
    const auto fifth = locate(h, body, id_in_host(5, "star"), 120, 200, 0, 60);
    ASSERT_TRUE(third && fifth);
    const std::string p = app.displayed[1];
    h.click(*third, body);
    EXPECT_EQ(vntest::records(app).meta[p].stars, 3);
    h.click(*third, body);  // the present count again clears it
    EXPECT_EQ(vntest::records(app).meta[p].stars, 0);
    h.click(*fifth, body);
    EXPECT_EQ(vntest::records(app).meta[p].stars, 5);
    EXPECT_TRUE(vntest::records(app).state_dirty && vntest::records(app).xmp_dirty);
}

TEST_F(InspectorTest, SwatchClicksSetReplaceAndClearTheLabel) {
    auto body = [&] { draw_evaluation_section(app); };
    const auto red = locate(h, body, id_in_host(1, "swatch"), 2, 60, 40, 140);
    const auto blue = locate(h, body, id_in_host(4, "swatch"), 180, 260, 40, 140);
    ASSERT_TRUE(red && blue);
    const std::string p = app.displayed[1];
    h.click(*red, body);
    EXPECT_EQ(vntest::records(app).meta[p].color, ColorLabel{1});
    h.click(*blue, body);
    EXPECT_EQ(vntest::records(app).meta[p].color, ColorLabel{4});
    h.click(*blue, body);
    EXPECT_FALSE(vntest::records(app).meta[p].color);
    const auto tag = locate(h, body, id_in_host("T", "row"), 150, 150, 80, 220);
    ASSERT_TRUE(tag);
    h.click(*tag, body);
    EXPECT_TRUE(vntest::records(app).meta[p].tagged);
}

TEST_F(InspectorTest, ExposureSliderQuantisesAndDoubleClickResets) {
    auto body = [&] { draw_adjustments_section(app); };
    const ImGuiID track = id_in_host("Exposition", "track");
    const auto on = locate(h, body, track, 100, 100, 0, 80);
    ASSERT_TRUE(on);
    const std::string p = app.displayed[1];
    // Pressed on the track and pulled past its right end: exactly +1.
    h.drag(*on, {319, on->y}, 3, body);
    ASSERT_TRUE(vntest::records(app).adjustments.count(p));
    EXPECT_EQ(vntest::records(app).adjustments[p].brightness, 1.0f);
    EXPECT_TRUE(vntest::records(app).xmp_dirty);
    EXPECT_FALSE(vntest::records(app).state_dirty);
    vntest::records(app).xmp_dirty = false;
    h.double_click({200, on->y}, body);
    EXPECT_FALSE(vntest::records(app).adjustments.count(p));  // its only value back at 0
    EXPECT_TRUE(vntest::records(app).xmp_dirty);
    // A double click on a slider already at 0 changes nothing.
    vntest::records(app).xmp_dirty = false;
    h.double_click({200, on->y}, body);
    h.frame(body);
    EXPECT_FALSE(vntest::records(app).adjustments.count(p));
}

// The metadata section's size: a frame within the period takes the size last looked at (no stat every
// frame); another photo, or the period over, is looked at again.
TEST(InspectorFileSize, LooksAgainForAnotherPhotoOrOnceThePeriodIsOver) {
    const vntest::Scratch dir("inspector_size");
    const std::string a = dir / "a.jpg", b = dir / "b.jpg";
    vntest::spit(a, "12345");
    vntest::spit(b, "12");
    App app;
    const TimePoint t0 = Clock::now();
    EXPECT_EQ(inspector_file_size(app, a, t0), 5u);
    vntest::spit(a, "1234567");
    EXPECT_EQ(inspector_file_size(app, a, t0 + std::chrono::milliseconds(500)), 5u);
    EXPECT_EQ(inspector_file_size(app, a, t0 + INSPECTOR_SIZE_PERIOD), 7u);
    EXPECT_EQ(inspector_file_size(app, b, t0 + INSPECTOR_SIZE_PERIOD), 2u);
    std::filesystem::remove(b);
    EXPECT_EQ(inspector_file_size(app, b, t0 + 2 * INSPECTOR_SIZE_PERIOD), std::nullopt);
}

TEST(IptcApply, OnlyNonEmptyFieldsReplaceOnTheChosenScope) {
    App app;
    app.all_photos = photo_names(4);
    app.displayed = {app.all_photos[0], app.all_photos[1]};
    IptcData old;
    old.creator = "Ana";
    old.caption = "Harbour";
    old.keywords = {"sea", "boat"};
    old.city = "Brest";
    vntest::records(app).meta[app.all_photos[0]].iptc = old;
    vntest::records(app).meta[app.all_photos[3]].tagged = true;  // tagged but not displayed

    app.iptc_city = "  Lorient ";
    app.iptc_keywords = " quay , , night,";
    app.iptc_scope = ActionScope::DisplayedPhotos;
    apply_iptc_batch(app);
    const IptcData& a = *vntest::records(app).meta[app.all_photos[0]].iptc;
    EXPECT_EQ(a.creator, "Ana");
    EXPECT_EQ(a.caption, "Harbour");
    EXPECT_EQ(a.city, "Lorient");
    EXPECT_EQ(a.keywords, (std::vector<std::string>{"quay", "night"}));
    const ImageMeta& b = vntest::records(app).meta[app.all_photos[1]];
    ASSERT_TRUE(b.iptc);
    EXPECT_EQ(b.iptc->city, "Lorient");
    EXPECT_TRUE(b.iptc->creator.empty());
    EXPECT_EQ(b.stars, 0);
    EXPECT_FALSE(vntest::records(app).meta[app.all_photos[3]].iptc);  // not in the scope
    EXPECT_TRUE(vntest::records(app).state_dirty && vntest::records(app).xmp_dirty);
    EXPECT_EQ(app.iptc_city, "  Lorient ");  // the inputs keep their texts

    app.iptc_scope = ActionScope::TaggedPhotos;
    app.iptc_city.clear();
    app.iptc_keywords.clear();
    app.iptc_country = "France";
    apply_iptc_batch(app);
    EXPECT_EQ(vntest::records(app).meta[app.all_photos[3]].iptc->country, "France");
    EXPECT_TRUE(vntest::records(app).meta[app.all_photos[0]].iptc->country.empty());

    // Only white space and commas: nothing is applied.
    vntest::records(app).state_dirty = vntest::records(app).xmp_dirty = false;
    app.iptc_country = "   ";
    app.iptc_keywords = " , ,";
    apply_iptc_batch(app);
    EXPECT_FALSE(vntest::records(app).state_dirty);
}

TEST_F(InspectorTest, SectionsStartOpenAndToggleByHeader) {
    auto body = [&] { draw_inspector(app); };
    const ImGuiID header = id_in_host("histogramme", "header");
    const auto at = locate(h, body, header, 100, 100, 0, 40);
    ASSERT_TRUE(at);
    EXPECT_TRUE(is_section_open(app, "histogramme"));
    h.click(*at, body);
    EXPECT_FALSE(is_section_open(app, "histogramme"));
    h.click(*at, body);
    EXPECT_TRUE(is_section_open(app, "histogramme"));
}

}  // namespace
}  // namespace vn

namespace vn {
namespace {

TEST(EmptyState, ButtonOpensTheChosenFolder) {
    ViewHarness h{{800, 600}};
    App app;
    const std::string folder = std::string(VN_BINARY_DIR) + "/views_empty_state";
    std::filesystem::create_directories(folder);
    vntest::EnvGuard picked("VORNETTA_PICK_FOLDER", folder.c_str());
    auto body = [&] { draw_central_view(app); };
    h.frame(body);
    std::optional<ImVec2> button;
    for (float y = 250; y < 400 && !button; y += 3) {
        h.move({400, y});
        h.frame(body);
        if (h.hovered_id() != 0) button = ImVec2{400, y};
    }
    ASSERT_TRUE(button);
    // Held for a few frames, as the window host draws two frames per input event.
    h.drag(*button, *button, 3, body);
    picked.set("VORNETTA_PICK_FOLDER", nullptr);
    for (int i = 0; i < 5000 && !drain_folder_load(app); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(app.current_folder, folder);
}

}  // namespace
}  // namespace vn
