// The shell's windows inside the real driver.
#include <gtest/gtest.h>

#include <cmath>

#include "harness.h"
#include "i18n/i18n.h"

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
