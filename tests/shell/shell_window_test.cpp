// The shell's windows inside the real driver.
#include <gtest/gtest.h>

#include <cmath>

#include "i18n/i18n.h"
#include "support/harness.h"

using vntest::AppHarness;
using vntest::HarnessOptions;
using vn::Lang;

namespace {

// Space between the about window's last item and its bottom edge beyond the window padding (points).
float about_empty_bottom(const AppHarness& h) {
    ImGuiWindow* w = h.window("quor_about");
    if (w == nullptr) return NAN;
    return w->Size.y - (w->TitleBarHeight() + w->ContentSize.y + 2.0f * w->WindowPadding.y);
}

}  // namespace

TEST(AboutWindow, HeightFollowsItsContent) {
    struct Case {
        vn::Lang lang;
        float scale;
        ImVec2 window;
    };
    for (const Case& c : {Case{vn::Lang::Fr, 1.0f, {1400, 900}}, Case{vn::Lang::En, 2.0f, {1400, 900}},
                          Case{vn::Lang::Fr, 1.0f, {760, 480}}}) {
        SCOPED_TRACE(c.scale);
        HarnessOptions o;
        o.settings.lang = c.lang;
        o.settings.appearance.scale = c.scale;
        o.window = c.window;
        AppHarness h(o);
        h.frames(4);
        ASSERT_TRUE(h.window_visible("quor_about"));
        EXPECT_NEAR(about_empty_bottom(h), 0.0f, 1.0f);
        // The other language wraps its texts differently: the window fits again.
        quor::set_lang(c.lang == vn::Lang::Fr ? vn::Lang::En : vn::Lang::Fr);
        h.frames(4);
        EXPECT_NEAR(about_empty_bottom(h), 0.0f, 1.0f);
    }
}

// Whether the about window lies inside the main window (points) in the last frame.
testing::AssertionResult about_inside(const AppHarness& h) {
    const ImRect r = h.window_rect("quor_about");
    const ImVec2 screen = h.context()->IO.DisplaySize;
    if (r.GetWidth() <= 0) return testing::AssertionFailure() << "the about window is not shown";
    if (r.Min.x < -0.5f || r.Min.y < -0.5f || r.Max.x > screen.x + 0.5f || r.Max.y > screen.y + 0.5f)
        return testing::AssertionFailure() << "about window [" << r.Min.x << ", " << r.Max.x << "] x [" << r.Min.y
                                           << ", " << r.Max.y << "] outside " << screen.x << " x " << screen.y;
    return testing::AssertionSuccess();
}

// Dragged against the right edge, then the main window shrunk to its smallest, and at zoom 2 on the smallest
// window: the about window is moved back in at every frame and never grows larger than the main window.
TEST(AboutWindow, StaysInsideTheWindowAtEveryFrame) {
    AppHarness h;
    h.frames(4);
    ASSERT_TRUE(about_inside(h));
    const ImRect r = h.window_rect("quor_about");
    const ImVec2 grip(r.GetCenter().x, r.Min.y + 8);  // on the title bar
    h.frame({.mouse = grip});
    h.frame({.mouse = grip, .left_down = true});
    for (float dx = 100; dx <= 800; dx += 100) {
        h.frame({.mouse = ImVec2(grip.x + dx, grip.y + dx * 0.5f), .left_down = true});
        EXPECT_TRUE(about_inside(h)) << "dragged by " << dx;
    }
    h.frame({.mouse = ImVec2(grip.x + 800, grip.y + 400)});
    h.set_window({760, 480});
    for (int i = 0; i < 3; ++i) {
        h.frame();
        EXPECT_TRUE(about_inside(h)) << "frame " << i << " at 760 x 480";
    }
    h.app().settings.appearance.scale = 2.0f;
    for (int i = 0; i < 6; ++i) {
        h.frame();
        EXPECT_TRUE(about_inside(h)) << "frame " << i << " at zoom 2";
    }
    // Its scroll area gave way: everything fits without scrolling the window, the check box included.
    EXPECT_LE(h.window("quor_about")->ScrollMax.y, 0.5f);
}

TEST(ShellPanels, NeverOverlapOnASmallWindowOrAtZoomTwo) {
    struct Case {
        float scale;
        ImVec2 window;  // pixels
    };
    for (const Case& c : {Case{1.0f, {1400, 900}}, Case{2.0f, {1400, 900}}, Case{1.0f, {760, 480}},
                          Case{2.0f, {760, 480}}}) {
        SCOPED_TRACE(testing::Message() << c.scale << " " << c.window.x);
        HarnessOptions o;
        o.settings.appearance.scale = c.scale;
        o.settings.hide_about_on_startup = true;
        o.window = c.window;
        AppHarness h(o);
        h.frames(3);
        const float width = c.window.x / c.scale;
        // A side panel that gave way to the central view is not shown: its edge is the window's.
        const ImRect side = h.window_visible("quor_sidebar") ? h.window_rect("quor_sidebar") : ImRect(0, 0, 0, 0);
        const ImRect inspector =
            h.window_visible("quor_inspector") ? h.window_rect("quor_inspector") : ImRect(width, 0, width, 0);
        const ImRect band = h.window_rect("quor_bandfiltres");
        const ImRect central = h.window_rect("quor_central");
        // A panel left with no width is still a 1-point window (ImGui fits a window of size 0 to its contents).
        const float empty = band.GetWidth() <= 1.0f ? 1.0f : 0.0f;
        EXPECT_LE(side.Max.x, band.Min.x + 0.5f);
        EXPECT_LE(band.Max.x, inspector.Min.x + 0.5f + empty);
        EXPECT_NEAR(central.Min.x, band.Min.x, 0.5f);
        EXPECT_GE(central.GetWidth(), 0.0f);
        EXPECT_GE(band.GetWidth(), 0.0f);
        EXPECT_LE(inspector.Max.x, width + 0.5f);
        if (c.scale == 1.0f && c.window.x == 1400) {
            EXPECT_NEAR(side.GetWidth(), 224.0f, 0.5f);  // room enough: the panels keep their own widths
            EXPECT_NEAR(inspector.GetWidth(), 320.0f, 0.5f);
        }
    }
}
