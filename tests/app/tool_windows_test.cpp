// The tool windows of the real driver, the about box and the failed save's message: on the smallest program
// window at the largest zoom each lies inside it, its close and main buttons in view and acting whatever its
// body scrolls; on the usual window the tool windows fit their contents as they always did.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>

#include "app/library/library.h"
#include "support/files.h"
#include "support/harness.h"

namespace vn {
namespace {

namespace fs = std::filesystem;
using vntest::AppHarness;
using vntest::HarnessOptions;
using vntest::Scratch;

// The smallest window the program allows, in pixels, at zoom 2: 380 x 240 points.
HarnessOptions smallest_at_zoom_two() {
    HarnessOptions o;
    o.window = {760, 480};
    o.settings.appearance.scale = 2.0f;
    o.settings.hide_about_on_startup = true;
    return o;
}

testing::AssertionResult inside_display(const AppHarness& h, const ImRect& r, const char* what) {
    const ImVec2 screen = h.context()->IO.DisplaySize;
    if (r.GetWidth() <= 0 || r.GetHeight() <= 0) return testing::AssertionFailure() << what << " is not shown";
    if (r.Min.x < -0.5f || r.Min.y < -0.5f || r.Max.x > screen.x + 0.5f || r.Max.y > screen.y + 0.5f)
        return testing::AssertionFailure() << what << " [" << r.Min.x << ", " << r.Max.x << "] x [" << r.Min.y << ", "
                                           << r.Max.y << "] outside " << screen.x << " x " << screen.y;
    return testing::AssertionSuccess();
}

// The label drawn in the window (or its scroll areas) in the last frame that starts with `prefix`, where it is
// in view: wholly inside the rectangle it is clipped to.
std::optional<ImRect> label_in_view(const AppHarness& h, std::string_view window, std::string_view prefix) {
    for (const quor::DrawnText& t : h.drawn().texts) {
        const bool ours = t.window == window || (t.window.starts_with(window) && t.window[window.size()] == '/');
        if (!ours || !t.text.starts_with(prefix)) continue;
        if (t.rect.min.x < t.clip.min.x - 0.5f || t.rect.max.x > t.clip.max.x + 0.5f ||
            t.rect.min.y < t.clip.min.y - 0.5f || t.rect.max.y > t.clip.max.y + 0.5f)
            continue;
        return ImRect(t.rect.min, t.rect.max);
    }
    return std::nullopt;
}

// The wheel turned over the middle of the window until whatever scrolls in it has reached its end.
void scroll_to_the_end(AppHarness& h, std::string_view window) {
    for (int i = 0; i < 6; ++i) {
        h.frame({.mouse = h.window_rect(window).GetCenter(), .wheel = -10.0f});
        h.frame({.mouse = h.window_rect(window).GetCenter()});
    }
}

struct Photos {
    Scratch src{"tool_src"}, dst{"tool_dst"};
    Photos() {
        fs::copy_file(vntest::sample_photo("right.jpg"), src / "a.jpg");
        fs::copy_file(vntest::sample_photo("right.jpg"), src / "b.jpg");
    }
};

struct Case {
    const char* window;
    bool App::*open;
    // Arranges the App so that the main button acts; returns the start of the main button's label.
    std::function<std::string(App&, Photos&)> arrange;
    // Whether the main button acted.
    std::function<bool(AppHarness&, Photos&)> acted;
};

std::vector<Case> cases() {
    const auto job_wrote_into_dst = [](AppHarness& h, Photos& p) {
        return h.frames_until([&] { return !h.app().job; }) && !vntest::names_in(p.dst.path).empty();
    };
    return {
        {"vn_transfer", &App::show_transfer,
         [](App& app, Photos& p) {
             open_folder(app, p.src.str());
             app.transfer_dest = p.dst.str();
             return std::string("Copier 2 photo(s)");
         },
         job_wrote_into_dst},
        {"vn_export", &App::show_export,
         [](App& app, Photos& p) {
             open_folder(app, p.src.str());
             app.export_dest = p.dst.str();
             return std::string("Exporter 2 photo(s)");
         },
         job_wrote_into_dst},
        {"vn_rename", &App::show_rename,
         [](App& app, Photos& p) {
             open_folder(app, p.src.str());
             app.rename_pattern = "r_{seq:2}";
             return std::string("Renommer 2 photo(s)");
         },
         [](AppHarness&, Photos& p) { return fs::exists(p.src / "r_01.jpg") && fs::exists(p.src / "r_02.jpg"); }},
        {"vn_ingest", &App::show_ingest,
         [](App& app, Photos& p) {
             app.ingest_source = p.src.str();
             app.ingest_files = {p.src / "a.jpg", p.src / "b.jpg"};
             app.ingest_dest = p.dst.str();
             return std::string("Ing\xC3\xA9rer 2 photo(s)");
         },
         job_wrote_into_dst},
        {"vn_display", &App::show_display,
         [](App& app, Photos&) {
             app.caption_template = "{seq}";
             return std::string("R\xC3\xA9initialiser");
         },
         [](AppHarness& h, Photos&) { return h.app().caption_template == "{filename}"; }},
        {"vn_ai_console", &App::show_ai_console,
         [](App& app, Photos&) {
             AiLogEntry e;
             e.time = "10:00:00";
             e.file = "a.jpg";
             e.prompt = "D\xC3\xA9" "cris cette photo.";
             e.body = std::string(2000, 'x');
             app.ai_log.push_back(e);
             return std::string("Effacer");
         },
         [](AppHarness& h, Photos&) { return h.app().ai_log.empty(); }},
    };
}

// What the last frame drew of a window and of the scroll areas in it: its rectangle, their sizes and scroll
// bars.
std::string drawn_state(const AppHarness& h, std::string_view window) {
    const ImGuiWindow* w = h.window(window);
    if (w == nullptr) return "not shown";
    std::ostringstream out;
    out << w->Pos.x << "," << w->Pos.y << " " << w->Size.x << "x" << w->Size.y;
    for (const ImGuiWindow* x : h.context()->Windows)
        if (x != w && x->Active && x->RootWindow == w)
            out << "; " << x->Size.x << "x" << x->Size.y << (x->ScrollbarX ? " with" : " without") << " x bar"
                << (x->ScrollbarY ? " with" : " without") << " y bar";
    return out.str();
}

// After the frames the host draws on its own, what is on screen is what the next frame draws: the window asked
// for every frame it needed.
testing::AssertionResult settled(AppHarness& h, std::string_view window) {
    if (h.idle() >= 10) return testing::AssertionFailure() << "the frames drawn on their own never end";
    const std::string shown = drawn_state(h, window);
    h.frame();
    const std::string next = drawn_state(h, window);
    if (shown != next) return testing::AssertionFailure() << "left on screen: " << shown << "; next frame: " << next;
    return testing::AssertionSuccess();
}

// `zoom_while_open`: the window opened at zoom 1.75, then Ctrl+Plus to 2; otherwise the program starts at 2.
void check_window(const Case& c, bool zoom_while_open) {
    Photos photos;
    HarnessOptions o = smallest_at_zoom_two();
    if (zoom_while_open) o.settings.appearance.scale = 1.75f;
    AppHarness h(o);
    const std::string label = c.arrange(h.app(), photos);
    h.app().*c.open = true;
    EXPECT_TRUE(settled(h, c.window)) << "opened";
    if (zoom_while_open) {
        h.press(vntest::ctrl_key(SDLK_PLUS));
        EXPECT_TRUE(settled(h, c.window)) << "zoomed";
    }
    ASSERT_NEAR(h.context()->IO.DisplaySize.x, 380.0f, 0.5f);
    EXPECT_TRUE(inside_display(h, h.window_rect(c.window), c.window));
    // The header and the action row stay in view however the body is scrolled.
    scroll_to_the_end(h, c.window);
    const ImRect r = h.window_rect(c.window);
    ASSERT_TRUE(inside_display(h, r, c.window));

    const std::optional<ImRect> button = label_in_view(h, c.window, label);
    ASSERT_TRUE(button) << "\"" << label << "\" is not in view";
    EXPECT_TRUE(inside_display(h, *button, "the main button"));
    h.click(button->GetCenter());
    h.frame();
    EXPECT_TRUE(c.acted(h, photos)) << "a click on \"" << label << "\"";
    EXPECT_TRUE(inside_display(h, h.window_rect(c.window), c.window));

    const ImVec2 pad = ImGui::GetStyle().WindowPadding;
    const ImVec2 close(r.Max.x - pad.x - 10.0f, r.Min.y + pad.y + 12.0f);
    h.frame({.mouse = close});
    EXPECT_NE(h.hovered_id(), 0u) << "no close button at its place";
    h.click(close);
    EXPECT_FALSE(h.app().*c.open) << "a click on the close button";
}

// Each window (by its place in cases()), opened at zoom 2 or zoomed to 2 while open.
class ToolWindowAtZoomTwo : public testing::TestWithParam<std::tuple<std::size_t, bool>> {};

TEST_P(ToolWindowAtZoomTwo, LiesInsideWithItsCloseAndMainButtonsInViewAndActing) {
    const auto [index, zoom_while_open] = GetParam();
    check_window(cases().at(index), zoom_while_open);
}

INSTANTIATE_TEST_SUITE_P(EveryWindow, ToolWindowAtZoomTwo,
                         testing::Combine(testing::Range<std::size_t>(0, cases().size()), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<std::size_t, bool>>& info) {
                             return std::string(cases().at(std::get<0>(info.param)).window) +
                                    (std::get<1>(info.param) ? "_zoomed_while_open" : "_opened_at_zoom_two");
                         });

// On the program's usual window at zoom 1 the windows that fit their contents are as before: centred, as tall
// as their contents with nothing scrolled, and dragged by an empty spot of their body.
TEST(ToolWindows, FitTheirContentsOnTheUsualWindowAndAreDraggedByAnEmptySpot) {
    for (const Case& c : cases()) {
        if (c.open == &App::show_ai_console) continue;  // the floating one has a size of its own
        SCOPED_TRACE(c.window);
        Photos photos;
        HarnessOptions o;
        o.settings.hide_about_on_startup = true;
        AppHarness h(o);
        c.arrange(h.app(), photos);
        // The rename window says while EXIF summaries are missing: its contents are settled once they are in.
        if (h.app().current_folder) {
            ASSERT_TRUE(h.frames_until([&] { return h.app().exif.size() == 2; }));
        }
        h.app().*c.open = true;
        EXPECT_TRUE(settled(h, c.window));
        ImGuiWindow* w = h.window(c.window);
        ASSERT_TRUE(w);
        EXPECT_NEAR(w->Rect().GetCenter().x, 700.0f, 1.0f);
        EXPECT_NEAR(w->Rect().GetCenter().y, 450.0f, 1.0f);
        EXPECT_NEAR(w->Size.y, w->ContentSize.y + 2 * w->WindowPadding.y, 1.0f);
        // Nothing in it scrolls.
        const auto in_it = [&](const ImGuiWindow* x) { return x != nullptr && x->RootWindow == w; };
        for (const ImGuiWindow* x : h.context()->Windows) {
            if (!in_it(x) || !x->Active) continue;
            EXPECT_EQ(x->ScrollMax.x, 0.0f) << x->Name;
            EXPECT_EQ(x->ScrollMax.y, 0.0f) << x->Name;
        }

        // An empty spot: down the window's right edge inside its margin, where the pointer is over no widget.
        std::optional<ImVec2> spot;
        const ImRect r = w->Rect();
        for (float y = r.Min.y + 70; y < r.Max.y && !spot; y += 7) {  // below the header
            const ImVec2 at(r.Max.x - w->WindowPadding.x - 4, y);
            h.frame({.mouse = at});
            if (h.hovered_id() == 0 && in_it(h.context()->HoveredWindow)) spot = at;
        }
        ASSERT_TRUE(spot);
        const ImVec2 before = w->Pos;
        const ImVec2 to(spot->x - 120, spot->y - 60);
        h.frame({.mouse = *spot, .left_down = true});
        h.frame({.mouse = ImVec2(spot->x - 60, spot->y - 30), .left_down = true});
        h.frame({.mouse = to, .left_down = true});
        h.frame({.mouse = to});
        h.frame({.mouse = to});
        EXPECT_NEAR(w->Pos.x, before.x - 120, 0.5f);
        EXPECT_NEAR(w->Pos.y, before.y - 60, 0.5f);
    }
}

// The about box: its close control and its check box, on the smallest window at zoom 2.
TEST(OtherWindowsAtZoomTwo, TheAboutBoxKeepsItsCloseControlAndCheckBoxInView) {
    HarnessOptions o = smallest_at_zoom_two();
    o.settings.hide_about_on_startup = false;
    AppHarness h(o);
    h.frames(4);
    scroll_to_the_end(h, "quor_about");
    const ImRect r = h.window_rect("quor_about");
    ASSERT_TRUE(inside_display(h, r, "the about box"));
    // The check box is the window's last item, at its left under the scroll area.
    std::optional<ImVec2> box;
    for (float y = r.Max.y - 2; y > r.Max.y - 60 && !box; y -= 2) {
        const ImVec2 at(r.Min.x + ImGui::GetStyle().WindowPadding.x + 8, y);
        h.frame({.mouse = at});
        if (h.hovered_id() != 0) box = at;
    }
    ASSERT_TRUE(box);
    h.click(*box);
    EXPECT_TRUE(h.app().about.dont_show);
    const ImVec2 close = h.close_button_centre("quor_about");
    EXPECT_TRUE(inside_display(h, ImRect(close.x - 4, close.y - 4, close.x + 4, close.y + 4), "the close control"));
    h.click(close);
    h.frame();
    EXPECT_FALSE(h.app().about.open);
}

// The message of a failed last save at the window's close, with a deep folder and a long error text: its
// buttons are in view under the text from the start and while the text is scrolled, and "Quit anyway" quits.
TEST(OtherWindowsAtZoomTwo, TheFailedSaveMessageKeepsItsButtonsInView) {
    AppHarness h(smallest_at_zoom_two());
    App& app = h.app();
    std::string folder = "/media/photographe/EOS_DIGITAL/DCIM";
    for (int i = 0; i < 6; ++i) folder += "/reportage mariage " + std::to_string(2020 + i) + " tirages";
    std::string error = "IMG_0001.xmp : ";
    for (int i = 0; i < 24; ++i) error += "the sidecar could not be written ";
    app.save_error = error;
    app.unsaved_leave = UnsavedLeave{folder, error, std::nullopt, std::nullopt, std::nullopt};
    const char* const labels[] = {"R\xC3\xA9" "essayer", "Quitter quand m\xC3\xAAme"};
    h.frames(4);
    for (int scrolled = 0; scrolled < 2; ++scrolled) {
        SCOPED_TRACE(scrolled ? "the text scrolled to its end" : "as it opens");
        if (scrolled) scroll_to_the_end(h, "vn_unsaved");
        ASSERT_TRUE(inside_display(h, h.window_rect("vn_unsaved"), "the message"));
        for (const char* label : labels) {
            const std::optional<ImRect> button = label_in_view(h, "vn_unsaved", label);
            ASSERT_TRUE(button) << "\"" << label << "\" is not in view";
            EXPECT_TRUE(inside_display(h, *button, label));
        }
    }
    quor::take_close_request();
    const std::optional<ImRect> quit = label_in_view(h, "vn_unsaved", labels[1]);
    ASSERT_TRUE(quit);
    h.click(quit->GetCenter());
    EXPECT_TRUE(quor::take_close_request());
    EXPECT_FALSE(app.unsaved_leave);
}

}  // namespace
}  // namespace vn
