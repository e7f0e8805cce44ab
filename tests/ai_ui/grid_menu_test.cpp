// The grid's context menu without an AI server: its rows by state, the file entries, the status row, and a
// menu that stays with its photo when the displayed list is rebuilt under it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/ai/ai_ui.h"
#include "app/library/library.h"
#include "menu_driver.h"
#include "support/harness.h"

namespace vn {
namespace {

TEST(GridMenuRows, RowsFollowTheBurstAndTheAiState) {
    struct Case {
        std::size_t burst;
        bool ai;
        std::vector<GridMenuAction> entries;
        bool status;
    };
    using A = GridMenuAction;
    const Case cases[] = {
        {1, false, {A::Transfer, A::Export, A::Rename}, true},
        {3, false, {A::Transfer, A::Export, A::Rename, A::Compare}, true},
        {1, true, {A::Transfer, A::Export, A::Rename, A::Describe, A::Rate, A::Adjust, A::Analyse}, false},
        {2, true,
         {A::Transfer, A::Export, A::Rename, A::Compare, A::Describe, A::Rate, A::Adjust, A::Analyse, A::PickBest},
         false},
    };
    for (const Case& c : cases) {
        std::vector<A> entries;
        bool status = false;
        int separators = 0;
        for (const GridMenuRow& r : grid_menu_rows(c.burst, c.ai)) {
            if (r.kind == GridMenuRow::Kind::Entry) entries.push_back(r.action);
            status = status || r.kind == GridMenuRow::Kind::Status;
            separators += r.kind == GridMenuRow::Kind::Separator;
        }
        EXPECT_EQ(entries, c.entries) << c.burst << " " << c.ai;
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(separators, c.ai ? 2 : 1);
    }
    const auto rows = grid_menu_rows(2, true);
    const auto hint = [&](A a) {
        for (const GridMenuRow& r : rows)
            if (r.action == a) return std::string(r.hint);
        return std::string("missing");
    };
    EXPECT_EQ(hint(A::Rename), "F2");
    EXPECT_EQ(hint(A::Compare), "C");
    EXPECT_EQ(hint(A::Export), "");
}

class GridMenuNoServer : public ::testing::Test {
protected:
    void SetUp() override {
        App& a = h.app();
        a.about.open = false;
        a.current_folder = "/nowhere";
        for (int i = 0; i < 3; ++i) {
            const std::string p = "/nowhere/IMG_" + std::to_string(100 + i) + ".jpg";
            a.all_photos.edit().push_back(p);
            a.thumb_textures[p] = quor::Texture{static_cast<std::uint32_t>(5000 + i), 384, 256};
        }
        a.displayed = a.all_photos;
        a.current = 0;
        h.frames(2);
    }
    std::string photo(int i) const { return h_app().all_photos[static_cast<std::size_t>(i)]; }
    const App& h_app() const { return const_cast<vntest::AppHarness&>(h).app(); }

    vntest::AppHarness h;
};

TEST_F(GridMenuNoServer, ExportOpensItsWindowAndLeavesTheCurrentPhoto) {
    const std::string popup = vntest::open_grid_menu(h, 2, photo(2));
    ASSERT_TRUE(h.window_visible(popup));
    EXPECT_GE(h.window_rect(popup).GetWidth(), GRID_MENU_MIN_WIDTH);
    // Three file entries and the AI's status row (disabled, but hovered as the toolkit does).
    EXPECT_EQ(vntest::grid_menu_entry_centres(h, popup).size(), 4u);
    ASSERT_TRUE(vntest::click_grid_menu_entry(h, popup, 1));
    EXPECT_TRUE(h.app().show_export);
    EXPECT_FALSE(h.window_visible(popup));
    ASSERT_TRUE(h.app().current);
    EXPECT_EQ(*h.app().current, 0u);
}

TEST(GridMenuStatus, SaysWhatIsMissingModelFirst) {
    quor::set_lang(quor::Lang::Fr);
    EXPECT_STREQ(ai_model_status_text(""), "Aucun modèle sélectionné");
    EXPECT_STREQ(ai_model_status_text("llava:7b"), "Ollama non disponible");
    quor::set_lang(quor::Lang::En);
    EXPECT_STREQ(ai_model_status_text(""), "No model selected");
    EXPECT_STREQ(ai_model_status_text("llava:7b"), "Ollama not available");
    quor::set_lang(quor::Lang::Fr);
}

TEST_F(GridMenuNoServer, WithoutAWorkerNothingIsQueued) {
    h.app().ai_model = "llava:7b";
    start_ai_action(h.app(), photo(0), AiTask::Describe);
    queue_burst_pick(h.app(), {photo(0), photo(1)});
    EXPECT_FALSE(h.app().show_ai_console);
}

TEST_F(GridMenuNoServer, TheMenuActsOnItsPhotoAfterTheListIsRebuilt) {
    App& a = h.app();
    // Photos 1 and 2 form a burst (300 ms apart), photo 0 stands alone.
    a.exif[photo(0)].timestamp_ms = 1600000000000;
    a.exif[photo(1)].timestamp_ms = 1700000000000;
    a.exif[photo(2)].timestamp_ms = 1700000000300;
    a.group_bursts = true;
    regroup_bursts(a, Clock::now());
    a.displayed = a.all_photos;  // every photo in a cell of its own, the burst member at position 1
    const std::string popup = vntest::open_grid_menu(h, 1, photo(1));
    ASSERT_TRUE(h.window_visible(popup));
    // The list is rebuilt while the menu is open: its photo moves to the first cell, a photo without a burst
    // takes its place.
    std::swap(a.displayed[0], a.displayed[1]);
    h.frame();
    ASSERT_TRUE(h.window_visible(popup));
    ASSERT_TRUE(vntest::click_grid_menu_entry(h, popup, 3));  // "Comparer la rafale"
    EXPECT_EQ(a.view, ViewMode::Compare);
    ASSERT_TRUE(a.current);
    EXPECT_EQ(*a.current, 0u);
    EXPECT_EQ(focused_photo(a), photo(1));
}

}  // namespace
}  // namespace vn
