// The views inside the real per-frame driver (the shell's harness): compare focus by keys and clicks,
// the grid's double-click into the loupe, and the crop key in the loupe. Window 1400 x 900: the central view
// spans x 232..1072 and y 76..742.
#include <gtest/gtest.h>

#include "harness.h"

namespace vn {
namespace {

void fill_folder(App& app, int n) {
    app.current_folder = "/nowhere";
    for (int i = 0; i < n; ++i) {
        const std::string p = "/nowhere/IMG_" + std::to_string(100 + i) + ".jpg";
        app.all_photos.push_back(p);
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

}  // namespace
}  // namespace vn
