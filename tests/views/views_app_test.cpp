// The views inside the real per-frame driver (the shell's harness): compare focus by keys and clicks,
// the grid's double-click into the loupe, the crop key in the loupe, the grid following the current
// photo, and no font atlas rebuild when the views first appear. Window 1400 x 900: the central view
// spans x 232..1072 and y 76..742.
#include <gtest/gtest.h>

#include "app/decode_workers/decode_workers.h"
#include "support/harness.h"
#include "theme/theme.h"
#include "work/decode_queue.h"

namespace vn {
namespace {

void fill_folder(App& app, int n) {
    app.current_folder = "/nowhere";
    for (int i = 0; i < n; ++i) {
        const std::string p = "/nowhere/IMG_" + std::to_string(100 + i) + ".jpg";
        app.all_photos.edit().push_back(p);
        app.thumb_textures[p] = quor::Texture{static_cast<std::uint32_t>(5000 + i), 384, 256};
    }
    app.displayed = app.all_photos;
    app.current = 0;
    app.about.open = false;
}

TEST(ViewsInDriver, CompareFocusFollowsKeysAndClicks) {
    vntest::AppHarness h;
    App& app = h.app();
    fill_folder(app, 3);
    h.frames(2);
    h.press(vntest::key(SDL_SCANCODE_C, SDLK_c));
    ASSERT_EQ(app.view, ViewMode::Compare);
    EXPECT_EQ(app.compare_columns, 2u);
    EXPECT_EQ(app.compare_focus, 0u);
    h.press(vntest::key(SDL_SCANCODE_RIGHT, SDLK_RIGHT));
    h.press(vntest::key(SDL_SCANCODE_RIGHT, SDLK_RIGHT));
    EXPECT_EQ(app.compare_focus, 2u);
    EXPECT_EQ(app.compare_first, 1u);  // the focus stays among the shown columns
    h.frame();
    // A click on the left column's picture moves the focus there.
    h.click({232 + 208, 300});
    EXPECT_EQ(app.compare_focus, 1u);
    h.press(vntest::escape_key());
    EXPECT_EQ(app.view, ViewMode::Grid);
    ASSERT_TRUE(app.current);
    EXPECT_EQ(*app.current, 1u);
}

TEST(ViewsInDriver, DoubleClickOpensTheLoupeAndRStartsACrop) {
    vntest::AppHarness h;
    App& app = h.app();
    fill_folder(app, 5);
    h.frames(2);
    const ImVec2 second{232 + 208 + 100, 76 + 100};
    h.click(second);
    h.frame({.mouse = second, .left_down = true});
    h.frame({.mouse = second});
    EXPECT_EQ(app.view, ViewMode::Loupe);
    ASSERT_TRUE(app.current);
    EXPECT_EQ(*app.current, 1u);
    h.frames(2);
    EXPECT_EQ(app.loupe_photo, app.displayed[1]);
    app.zoom = 3;
    h.press(vntest::key(SDL_SCANCODE_R, SDLK_r));
    EXPECT_TRUE(app.crop_mode);
    EXPECT_EQ(app.zoom, 1.0f);
    EXPECT_TRUE(h.window_visible("quor_floatingvn_crop_tools"));
}

TEST(ViewsInDriver, GridScrollsJustEnoughToShowTheCurrentPhoto) {
    vntest::AppHarness h;
    App& app = h.app();
    fill_folder(app, 600);
    // A stopped queue, only to read the grid's visible range back.
    start_decode_workers(app, {}, {});
    stop_decode_queue(*app.decode_queue);
    h.frames(2);
    const auto [start0, end0] = visible_range(*app.decode_queue);
    ASSERT_EQ(start0, 0u);
    const std::size_t shown = end0;
    while (*app.current < 200) h.press(vntest::key(SDL_SCANCODE_DOWN, SDLK_DOWN));
    h.frames(2);
    const std::size_t current = *app.current;
    auto [start, end] = visible_range(*app.decode_queue);
    EXPECT_LE(start, current);
    EXPECT_LT(current, end);
    EXPECT_LT(current, start + shown) << "scrolled past the cell: it should sit in the last rows";
    EXPECT_GT(current + shown, end) << "scrolled too little or too much";
    // Up one row: still in view, so the grid does not move.
    h.press(vntest::key(SDL_SCANCODE_UP, SDLK_UP));
    h.frames(2);
    EXPECT_EQ(visible_range(*app.decode_queue), std::make_pair(start, end));
    // Right past the end of the folder wraps to the first photo: back to the top.
    app.current = app.displayed.size() - 1;
    h.press(vntest::key(SDL_SCANCODE_RIGHT, SDLK_RIGHT));
    h.frames(2);
    EXPECT_EQ(*app.current, 0u);
    EXPECT_EQ(visible_range(*app.decode_queue).first, 0u);
    stop_decode_workers(app);
}

TEST(ViewsInDriver, DownAndUpMoveByTheColumnsTheGridShows) {
    // 1400 points wide the grid (840 points) shows 4 columns of 208; 1200 wide, 3. The Down key of a window
    // the grid has not been drawn in yet is covered by the shortcuts' own table.
    const struct {
        float width;
        std::size_t columns;
    } cases[] = {{1400, 4}, {1200, 3}};
    for (const auto& c : cases) {
        vntest::AppHarness h(vntest::HarnessOptions{.window = {c.width, 900}});
        App& app = h.app();
        fill_folder(app, 30);
        h.frames(2);
        ASSERT_EQ(app.grid_columns_shown, c.columns) << c.width;
        app.current = 1;
        h.press(vntest::key(SDL_SCANCODE_DOWN, SDLK_DOWN));
        EXPECT_EQ(app.current, 1 + c.columns) << c.width << ": the photo below, in the same column";
        h.press(vntest::key(SDL_SCANCODE_UP, SDLK_UP));
        EXPECT_EQ(app.current, 1u) << c.width;
        h.press(vntest::key(SDL_SCANCODE_UP, SDLK_UP));
        EXPECT_EQ(app.current, 31 - c.columns) << c.width << ": up from the first row wraps around";
    }
}

TEST(ViewsInDriver, NoViewRebuildsTheFontAtlasWhenItFirstAppears) {
    vntest::AppHarness h;
    App& app = h.app();
    EXPECT_FALSE(quor::fonts_need_rebuild(h.context()));
    fill_folder(app, 6);
    app.meta[app.displayed[1]].stars = 3;
    app.meta[app.displayed[1]].color = 2;
    auto check = [&](const char* what) {
        for (int i = 0; i < 3; ++i) {
            h.frame();
            EXPECT_FALSE(quor::fonts_need_rebuild(h.context())) << what;
        }
    };
    check("grid, filmstrip and inspector");
    h.press(vntest::key(SDL_SCANCODE_RETURN, SDLK_RETURN));
    ASSERT_EQ(app.view, ViewMode::Loupe);
    check("loupe");
    h.press(vntest::key(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE));
    h.press(vntest::key(SDL_SCANCODE_C, SDLK_c));
    ASSERT_EQ(app.view, ViewMode::Compare);
    check("compare");
}

}  // namespace
}  // namespace vn
