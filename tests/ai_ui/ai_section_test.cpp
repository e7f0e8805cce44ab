// The inspector's local AI section in the running interface, without a server: the check button, the console
// button, the resolution choice, and the focused photo's AI results. Widgets are found by hovering down the
// inspector's column until the hovered id is theirs.
#include <gtest/gtest.h>

#include <string>

#include "app/ai/ai_ui.h"
#include "menu_driver.h"
#include "support/harness.h"
#include "support/records.h"

namespace vn {
namespace {

constexpr float INSPECTOR_X = 1400 - 320 + 40;  // points: inside the inspector's column, left of its buttons

// The id an ImGui widget labelled `label` takes at the root of whatever window is hovered; `quor_auto` for a
// framework widget placed first inside ImGui::PushID(label).
struct Target {
    std::string label;
    bool quor_auto = false;
};

ImGuiID id_of(const ImGuiWindow* w, const Target& t) {
    const ImGuiID seed = ImHashStr(t.label.c_str(), 0, w->ID);
    if (!t.quor_auto) return seed;
    struct Key {
        unsigned magic;
        int n;
    } key{0x71756f72u, 0};
    return ImHashData(&key, sizeof key, seed);
}

// Hovers down the column at `x` from y 76 to 742; the first point where the hovered id is the target's.
std::optional<ImVec2> find(vntest::AppHarness& h, float x, const Target& t) {
    for (float y = 76; y < 742; y += 3) {
        h.frame({.mouse = ImVec2(x, y)});
        const ImGuiWindow* w = h.context()->HoveredWindow;
        if (w && h.hovered_id() != 0 && h.hovered_id() == id_of(w, t)) return ImVec2(x, y);
    }
    return std::nullopt;
}

class AiSection : public ::testing::Test {
protected:
    void SetUp() override {
        App& a = h.app();
        a.about.open = false;
        a.open_sections["histogramme"] = true;  // collapsed, so the AI section starts near the top
        h.frames(2);
    }
    vntest::AppHarness h;
};

TEST_F(AiSection, CheckButtonProbesAgainInTheNextFrame) {
    App& a = h.app();
    ASSERT_TRUE(vntest::run_until(h, [&] { return a.ai_state == AiAvailability::Unavailable; }));
    const auto at = find(h, 1400 - 12 - 10, {"ai_check", true});
    ASSERT_TRUE(at);
    a.models_loaded = true;
    const TimePoint before = a.last_ai_probe;
    h.click(*at);
    // The click puts the state back to Unknown; the next frames probe the (refusing) server again.
    EXPECT_FALSE(a.models_loaded);
    ASSERT_TRUE(vntest::run_until(h, [&] { return a.last_ai_probe > before; }));
    EXPECT_EQ(a.ai_state, AiAvailability::Unavailable);
}

TEST_F(AiSection, ConsoleButtonAndResolutionChoice) {
    App& a = h.app();
    a.ai_state = AiAvailability::Available;
    h.frame();
    const auto button = find(h, INSPECTOR_X, {"ai_console_button"});
    ASSERT_TRUE(button);
    h.click(*button);
    EXPECT_TRUE(a.show_ai_console);
    EXPECT_TRUE(h.window_visible("vn_ai_console"));
    h.click(*button);
    EXPECT_FALSE(a.show_ai_console);

    EXPECT_EQ(ai_resolution_label(768), "768 px");
    EXPECT_EQ(ai_resolution_label(1024), "1024 px (qualité)");
    EXPECT_EQ(ai_resolution_label(1000), "?");
    const auto combo = find(h, 1400 - 40, {"##ai_res_combo"});
    ASSERT_TRUE(combo);
    h.click(*combo);
    h.frames(2);  // the list fits its entries once they have been measured
    ASSERT_TRUE(h.window_visible("##Combo_00"));
    // The list's first entry is 512 px: the first row that takes the hover.
    const ImRect list = h.window_rect("##Combo_00");
    std::optional<ImVec2> first;
    for (float y = list.Min.y + 1; y < list.Max.y && !first; y += 2) {
        h.frame({.mouse = ImVec2(list.Min.x + 30, y)});
        if (h.hovered_id() != 0) first = ImVec2(list.Min.x + 30, y + 3);
    }
    ASSERT_TRUE(first);
    h.click(*first);
    EXPECT_EQ(a.ai_resolution, 512u);
    h.frame();
    EXPECT_FALSE(h.window_visible("##Combo_00"));
}

TEST_F(AiSection, FocusedPhotoShowsItsDescriptionAndScores) {
    App& a = h.app();
    a.ai_state = AiAvailability::Available;
    a.current_folder = "/nowhere";
    a.all_photos = {"/nowhere/a.jpg"};
    a.displayed = a.all_photos;
    a.current = 0;
    ImageMeta& m = vntest::records(a).meta["/nowhere/a.jpg"];
    m.ai_description = "Un chat %s sur un mur ##x";  // drawn as it is
    m.ai_rating_artistic = 4;
    m.ai_rating_technical = 3;
    m.ai_rating_overall = 5;
    m.ai_rating_comment = "Belle lumière";
    h.frames(2);
    EXPECT_EQ(ai_scores_label(m), "Art 4 · Tech 3");
    ImageMeta only_overall;
    only_overall.ai_rating_overall = 2;
    EXPECT_EQ(ai_scores_label(only_overall), "Art 0 · Tech 0");
    // The comment is set in the italic face.
    EXPECT_NE(quor::find_font({quor::FontFamily::GeistItalic, 13.0f}), nullptr);
}

}  // namespace
}  // namespace vn

namespace vn {
namespace {

// The console's scroll area: its finished lines out of view stand in by their height, so its content keeps the
// height it had when every line was laid out, and a list scrolled to its end follows the line that grows.
TEST_F(AiSection, AFullConsoleKeepsItsHeightAndFollowsTheGrowingLine) {
    App& a = h.app();
    for (std::uint64_t j = 1; j <= AI_LOG_LIMIT; ++j) {
        AiLogEntry e;
        e.job = j;
        e.time = "12:00:00";
        e.file = "IMG_" + std::to_string(j) + ".jpg";
        e.prompt = "Décris cette photo";
        e.body = std::string(20 + (j * 37) % 400, 'a') + " fin";
        for (std::size_t k = 15; k < e.body.size(); k += 16) e.body[k] = ' ';
        e.duration_ms = j * 10;
        a.ai_log.push_back(e);
    }
    a.ai_log.back().running = true;
    a.ai_log.back().duration_ms.reset();
    a.show_ai_console = true;
    auto list = [&]() -> ImGuiWindow* {
        for (ImGuiWindow* w : h.context()->Windows)
            if (w->ParentWindow == h.window("vn_ai_console") && (w->Flags & ImGuiWindowFlags_ChildWindow)) return w;
        return nullptr;
    };
    h.frames(3);
    ImGuiWindow* w = list();
    ASSERT_TRUE(w);
    const float laid_out = w->ContentSize.y;  // every line was laid out in the first frame
    EXPECT_GT(laid_out, w->InnerRect.GetHeight() * 10);
    h.frames(3);
    EXPECT_FLOAT_EQ(list()->ContentSize.y, laid_out);
    EXPECT_FLOAT_EQ(list()->Scroll.y, list()->ScrollMax.y);

    // The running line grows by a few wrapped lines: still at the end.
    a.ai_log.back().body += std::string(300, 'b');
    for (std::size_t k = a.ai_log.back().body.size() - 300; k < a.ai_log.back().body.size(); k += 16) a.ai_log.back().body[k] = ' ';
    h.frames(3);
    EXPECT_GT(list()->ContentSize.y, laid_out);
    EXPECT_FLOAT_EQ(list()->Scroll.y, list()->ScrollMax.y);

    // Scrolled to the top: the first lines are laid out again, the height stays.
    const float grown = list()->ContentSize.y;
    ImGui::SetCurrentContext(h.context());
    ImGui::SetScrollY(list(), 0);
    h.frames(3);
    EXPECT_FLOAT_EQ(list()->Scroll.y, 0);
    // The running line, now out of view, is still laid out; its wrapped text may measure a few points
    // differently there.
    EXPECT_NEAR(list()->ContentSize.y, grown, 8);
}

}  // namespace
}  // namespace vn
