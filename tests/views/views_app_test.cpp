// The views inside the real per-frame driver (the shell's harness): compare focus by keys and clicks,
// the grid's double-click into the loupe, the crop key in the loupe, the grid following the current
// photo, and no font atlas rebuild when the views first appear. Window 1400 x 900: the central view
// spans x 232..1072 and y 76..742.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "app/decode_workers/decode_workers.h"
#include "app/library/library.h"
#include "app/views/views_internal.h"
#include "icons/icons.h"
#include "support/files.h"
#include "support/harness.h"
#include "support/records.h"
#include "theme/theme.h"
#include "work/decode_queue.h"

namespace vn {
namespace {

namespace fs = std::filesystem;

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

// In the comparison the status bar's position and name and the filmstrip's selection name the focused
// photo, whether the focus moved by a key or a click, with the filmstrip on the displayed photos or on an
// open burst; a click on a compared photo's filmstrip cell focuses its column.
TEST(ViewsInDriver, TheStatusBarAndTheFilmstripFollowTheComparisonsFocus) {
    for (const bool burst : {false, true}) {
        SCOPED_TRACE(burst ? "burst open" : "displayed photos");
        vntest::AppHarness h;
        App& app = h.app();
        fill_folder(app, 4);
        if (burst) {
            app.open_burst = app.displayed;
            app.burst_index = 0;
            app.view = ViewMode::Loupe;
        }
        h.frames(2);
        h.press(vntest::key(SDL_SCANCODE_C, SDLK_c));
        ASSERT_EQ(app.view, ViewMode::Compare);
        auto shows_focus = [&](std::size_t k) {
            const std::vector<std::string> texts = h.texts_in("quor_status_bar");
            const std::string name = "IMG_" + std::to_string(100 + k) + ".jpg";
            EXPECT_EQ(app.compare_focus, k);
            if (burst)
                EXPECT_EQ(marked_burst_member(app), k);
            else
                EXPECT_EQ(marked_position(app), k);
            EXPECT_NE(std::find(texts.begin(), texts.end(), std::to_string(k + 1) + " / 4"), texts.end()) << k;
            EXPECT_NE(std::find(texts.begin(), texts.end(), name), texts.end()) << k;
        };
        h.press(vntest::key(SDL_SCANCODE_RIGHT, SDLK_RIGHT));
        h.press(vntest::key(SDL_SCANCODE_RIGHT, SDLK_RIGHT));
        h.frame();
        shows_focus(2);
        // A click on the other shown column's picture (the columns show photos 1 and 2).
        ASSERT_EQ(app.compare_first, 1u);
        h.click({232 + 208, 300});
        h.frame();
        shows_focus(1);
        // A click on the fourth photo's filmstrip cell (the strip lies under the central view, cells 118 apart).
        const float strip_y = 742 + 8 + 29 + 11.5f + 36;
        h.click({14 + 3 * 118 + 56, strip_y});
        h.frame();
        shows_focus(3);
        EXPECT_EQ(app.view, ViewMode::Compare);
        EXPECT_EQ(app.compare_first, 2u);
        // Leaving the comparison makes the focused photo current.
        h.press(vntest::escape_key());
        EXPECT_EQ(app.current, 3u);
    }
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

// The current photo comes into view whatever moved it in the grid or changed the grid's layout: a filter
// cleared, the search cleared, the bursts grouped, the window resized. A scroll of the user's own stays until
// then.
TEST(ViewsInDriver, TheGridShowsTheCurrentPhotoAfterAFilterTheSearchTheGroupingOrAResize) {
    struct Case {
        const char* what;
        std::function<void(App&)> before, change;
        std::function<void(vntest::AppHarness&)> resize;
    };
    auto photo = [](int i) { return "/nowhere/IMG_" + std::to_string(100 + i) + ".jpg"; };
    const Case cases[] = {
        {"a filter cleared",
         [&](App& app) {
             for (int i = 0; i < 600; i += 10) vntest::records(app).meta[photo(i)].stars = 5;
             app.min_stars = 5;
         },
         [](App& app) { app.min_stars.reset(); }, nullptr},
        {"the search cleared", [](App& app) { app.search = "IMG_69"; }, [](App& app) { app.search.clear(); }, nullptr},
        {"the bursts grouped",
         [&](App& app) {
             // Pairs shot half a second apart, five seconds between pairs.
             for (int i = 0; i < 600; ++i) app.exif[photo(i)].timestamp_ms = (i / 2) * 5000 + (i % 2) * 500;
             regroup_bursts(app, Clock::now());
             ASSERT_EQ(app.bursts.size(), 300u);
         },
         [](App& app) { app.group_bursts = true; }, nullptr},
        {"the window resized", nullptr, nullptr, [](vntest::AppHarness& h) { h.set_window({760, 480}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vntest::AppHarness h;
        App& app = h.app();
        fill_folder(app, 600);
        // A stopped queue, only to read the grid's visible range back.
        start_decode_workers(app, {}, {});
        stop_decode_queue(*app.decode_queue);
        if (c.before) c.before(app);
        refresh_displayed_list(app);
        // A photo at the end of the list (a burst's first), which the grid scrolls to; then the user scrolls
        // back to the top.
        app.current = app.displayed.size() - 2;
        const std::string chosen = app.displayed[*app.current];
        h.frames(3);
        h.frame({.mouse = ImVec2{650, 400}, .wheel = 1000});
        h.frames(2);
        ASSERT_EQ(visible_range(*app.decode_queue).first, 0u);
        if (c.change) c.change(app);
        refresh_displayed_list(app);
        if (c.resize) c.resize(h);
        ASSERT_TRUE(app.current && *app.current < app.displayed.size()) << app.displayed.size();
        ASSERT_EQ(app.displayed[*app.current], chosen);
        h.frames(3);
        const auto [start, end] = visible_range(*app.decode_queue);
        EXPECT_LE(start, *app.current);
        EXPECT_LT(*app.current, end);
        stop_decode_workers(app);
    }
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
    vntest::records(app).meta[app.displayed[1]].stars = 3;
    vntest::records(app).meta[app.displayed[1]].color = 2;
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

// The alert icons of the last frame's draw lists, as rectangles (one per quad drawn with its texture).
std::vector<ImRect> alert_icons_drawn() {
    const quor::Texture alert = quor::icon_texture(quor::resolve_icon("triangle-alert"), 22);
    std::vector<ImRect> icons;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; data && l < data->CmdListsCount; ++l) {
        const ImDrawList* list = data->CmdLists[l];
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            if (cmd.TextureId != quor::imgui_texture_id(alert)) continue;
            for (unsigned i = 0; i + 6 <= cmd.ElemCount; i += 6) {
                ImRect r(FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX);
                for (unsigned k = 0; k < 6; ++k) r.Add(list->VtxBuffer[list->IdxBuffer[cmd.IdxOffset + i + k]].pos);
                icons.push_back(r);
            }
        }
    }
    return icons;
}

// A good photo compared with a truncated JPEG, a file of random bytes and an empty file: once their loads have
// failed, each damaged column shows the failure mark with the decoder's error text under it, in the interface's
// language, and no column says "Chargement…" any more. Also in a window so small that the marks shrink.
TEST(ViewsInDriver, TheComparisonMarksDamagedPhotosAndSaysWhy) {
    const fs::path good = vntest::sample_photo("right.jpg");
    if (!fs::exists(good)) GTEST_SKIP() << "test photos missing (run scripts/setup.sh)";
    vntest::Scratch dir;
    fs::copy_file(good, dir / "a_good.jpg");
    const std::vector<std::uint8_t> bytes = vntest::slurp_bytes(good);
    vntest::spit(dir / "b_truncated.jpg",
                 std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size() / 2));
    std::string noise(20000, '\0');
    std::uint32_t x = 12345;
    for (char& c : noise) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
    vntest::spit(dir / "c_noise.jpg", noise);
    vntest::spit(dir / "d_empty.jpg", "");

    for (const ImVec2 window : {ImVec2{1400, 900}, ImVec2{760, 480}}) {
        SCOPED_TRACE(window.x);
        vntest::AppHarness h(vntest::HarnessOptions{.window = window});
        App& app = h.app();
        app.about.open = false;
        open_folder(app, dir.str());
        ASSERT_EQ(app.displayed.size(), 4u);
        app.compare_set = app.displayed;
        app.compare_columns = 4;
        app.compare_first = 0;
        app.compare_focus = 0;
        app.view = ViewMode::Compare;
        const std::vector<std::string> damaged(app.displayed.begin() + 1, app.displayed.end());
        auto settled = [&] {
            if (app.thumbs_missing != 0 || !app.pending_full.empty()) return false;
            return std::all_of(damaged.begin(), damaged.end(), [&](const std::string& p) {
                return app.preview_failures.count(p) > 0;
            });
        };
        for (int i = 0; i < 2000 && !settled(); ++i) {
            h.frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_TRUE(settled());
        for (const auto lang : {quor::Lang::Fr, quor::Lang::En}) {
            quor::set_lang(lang);
            h.frames(2);
            const std::vector<std::string> texts = h.texts_in("quor_central");
            EXPECT_EQ(std::count(texts.begin(), texts.end(), std::string(quor::tr("Chargement…", "Loading…"))), 0);
            const ImRect central = h.window_rect("quor_central");
            const auto icons = alert_icons_drawn();
            EXPECT_EQ(std::count_if(icons.begin(), icons.end(), [&](const ImRect& r) { return central.Contains(r); }),
                      static_cast<std::ptrdiff_t>(damaged.size()));
            for (const std::string& p : damaged) {
                const std::string why = failure_text(app, p);
                EXPECT_FALSE(why.empty()) << p;
                // Whole, or cut with an ellipsis in a narrow column.
                const bool shown = std::any_of(texts.begin(), texts.end(), [&](const std::string& t) {
                    return t == why || (t.ends_with("…") && why.starts_with(t.substr(0, t.size() - 3)));
                });
                EXPECT_TRUE(shown) << p << ": " << why;
            }
            EXPECT_EQ(vntest::layout_faults(h.drawn(), {"quor_central"}), std::vector<std::string>{});
        }
        quor::set_lang(quor::Lang::Fr);
        // The loupe says the same under its mark.
        app.compare_set.clear();
        app.view = ViewMode::Loupe;
        for (std::size_t i = 1; i < app.displayed.size(); ++i) {
            app.current = i;
            h.frames(2);
            const std::vector<std::string> texts = h.texts_in("quor_central");
            const std::string why = failure_text(app, app.displayed[i]);
            EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [&](const std::string& t) {
                return t == why || (t.ends_with("…") && why.starts_with(t.substr(0, t.size() - 3)));
            })) << app.displayed[i] << ": " << why;
        }
        stop_decode_workers(app);
    }
}

}  // namespace
}  // namespace vn
