// The shell's contents driven headless: segmented choice, section state, command bar, sidebar, filter band,
// display window and about body.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "app/common/shared_widgets.h"
#include "app/library/library.h"
#include "app/shell/sections.h"
#include "app/shell/shell_panels.h"
#include "support/files.h"
#include "support/records.h"
#include "ui_harness.h"

using namespace vn;
using vntest::centre;
using vntest::Ui;

namespace {

// [SECTION] Segmented choice

TEST(SegmentedChoice, ChangesOnlyOnAnotherOption) {
    Ui ui;
    const std::array<SegmentedOption<ViewMode>, 2> options = {{{ViewMode::Loupe, "Loupe"}, {ViewMode::Grid, "Grille"}}};
    ViewMode value = ViewMode::Grid;
    bool changed = false;
    ImVec2 origin;
    // The position is recorded on each frame as the control is drawn, so one frame has to run
    // before click points can be worked out from it. The body never resets `changed`; it stays
    // true once any frame sets it.
    auto body = [&] {
        origin = ImGui::GetCursorScreenPos();
        draw_segmented_choice<ViewMode>(options, value, changed);
    };
    ui.window_frame(body);
    const float loupe_w = segmented_option_width("Loupe");
    const ImVec2 loupe(origin.x + loupe_w * 0.5f, origin.y + 12);
    // Each option is clicked at its middle: the second one starts after the width of "Loupe" and
    // the 2-point gap between options.
    const ImVec2 grid(origin.x + loupe_w + 2 + segmented_option_width("Grille") * 0.5f, origin.y + 12);
    ui.click(grid, body);  // the highlighted option
    EXPECT_EQ(value, ViewMode::Grid);
    EXPECT_FALSE(changed);
    ui.click(loupe, body);
    EXPECT_EQ(value, ViewMode::Loupe);
    EXPECT_TRUE(changed);
    // A value that none of the options holds: any click selects.
    value = ViewMode::Compare;
    // The click on "Loupe" left the flag true, so without this reset the last check would pass
    // even if the click reported nothing.
    changed = false;
    ui.click(grid, body);
    EXPECT_EQ(value, ViewMode::Grid);
    EXPECT_TRUE(changed);
}

// Each case clicks one half of the view switch and checks the view it leads to and whether the
// open burst survives. Going to the grid from another view drops the burst. Going to the loupe, or
// clicking the grid while already in it, keeps the burst.
TEST(CommandBar, ViewSwitchClearsTheOpenBurstOnlyWhenGoingToTheGrid) {
    struct Case {
        ViewMode from;
        // True clicks "Grille", false clicks "Loupe".
        bool click_grid;
        ViewMode to;
        bool burst_kept;
    };
    const Case cases[] = {
        {ViewMode::Compare, false, ViewMode::Loupe, true},
        {ViewMode::Compare, true, ViewMode::Grid, false},
        {ViewMode::Grid, true, ViewMode::Grid, true},  // already there: nothing changes
        {ViewMode::Loupe, true, ViewMode::Grid, false},
    };
    for (const Case& c : cases) {
        // A new harness and a new app for each case keep the view and burst of one case from
        // reaching the next.
        Ui ui;
        auto app = std::make_unique<App>();
        app->view = c.from;
        app->open_burst = std::vector<std::string>{"/p/a.jpg", "/p/b.jpg"};
        ImVec2 origin;
        auto body = [&] {
            origin = ImGui::GetCursorScreenPos();
            draw_view_switch(*app);
        };
        ui.window_frame(body);
        const float loupe_w = segmented_option_width("Loupe");
        // The switch has a 2-point inset before its first option and a 2-point gap between the
        // two, hence 2 + width + 2 before the middle of "Grille".
        const float x = c.click_grid ? 2 + loupe_w + 2 + segmented_option_width("Grille") * 0.5f : 2 + loupe_w * 0.5f;
        ui.click(ImVec2(origin.x + x, origin.y + 14), body);
        EXPECT_EQ(app->view, c.to);
        EXPECT_EQ(app->open_burst.has_value(), c.burst_kept);
    }
}

TEST(CommandBar, ButtonsOpenTheirWindowsWithOrWithoutAFolder) {
    Ui ui;
    auto app = std::make_unique<App>();
    app->about.open = false;
    float row_y = 0;
    auto body = [&] {
        // Half of the row's height of 38 puts the pointer on the vertical middle of the buttons.
        row_y = ImGui::GetCursorScreenPos().y + 19.0f;
        quor::begin_row(38.0f);
        draw_command_bar(*app);
        quor::end_layout();
    };
    ui.window_frame(body);
    // The ingest button is the leftmost of the right-hand group: the last item met moving left from the right
    // edge before the gap in front of the path.
    ImVec2 ingest{-1, -1};
    // Counts successive points without a hovered item, and only after a first hit, so the margin
    // at the right edge does not end the scan. Nine in a row do; a narrower gap between two
    // buttons is reset to 0 by the next hit.
    int empty_run = 0;
    for (float x = ImGui::GetIO().DisplaySize.x - 1; x > 0 && empty_run < 9; x -= 1) {
        // The move must come before the frame, because the hovered item is worked out while the
        // frame is drawn and read right after it.
        ui.move(ImVec2(x, row_y));
        ui.window_frame(body);
        if (GImGui->HoveredId != 0) {
            // Every hit overwrites the previous one, so when the scan stops this holds the
            // leftmost hovered point of the group.
            ingest = ImVec2(x, row_y);
            empty_run = 0;
        } else if (ingest.x >= 0) {
            ++empty_run;
        }
    }
    // The start value of -1 survives when nothing was hovered; the test then stops here rather
    // than clicking outside the row.
    ASSERT_GE(ingest.x, 0);
    // The point found is on the button's left edge, so the click goes 4 points further in.
    ui.click(ImVec2(ingest.x + 4, ingest.y), body);
    EXPECT_TRUE(app->show_ingest);
    EXPECT_FALSE(app->show_export);
}

// Both kinds of slash separate pieces and a run of them counts as one, but a path made only of
// slashes still gives one "/" piece. An empty path gives no piece. Characters such as "%" and "##"
// come through unchanged.
TEST(CommandBar, BreadcrumbPieces) {
    using V = std::vector<std::string>;
    const std::pair<const char*, V> cases[] = {
        {"D:\\DCIM\\100CANON", V{"D:", "DCIM", "100CANON"}},
        {"D:\\", V{"D:"}},
        {"C:\\\\Photos//2024", V{"C:", "Photos", "2024"}},
        {"/home/ana/50% ##best", V{"home", "ana", "50% ##best"}},
        {"", V{}},
        {"/", V{"/"}},
        {"//", V{"/"}},
        // Bytes that are not UTF-8: one replacement character each, every valid character kept.
        {"/photos/caf\xe9_\xff", V{"photos", "caf\xEF\xBF\xBD_\xEF\xBF\xBD"}},
    };
    for (const auto& [path, pieces] : cases) EXPECT_EQ(breadcrumb_pieces(path), pieces) << path;
}

TEST(CommandBar, BreadcrumbFit) {
    // Pieces 50, 30 and 40 wide, the ellipsis piece 10, separators 12, spacing 2: all three take
    // 50 + 30 + 40 + 2 * 12 + 4 * 2 = 152; from the second on behind the ellipsis 10 + 12 + 30 + 12 + 40 + 4 * 2 =
    // 112; the last behind the ellipsis 10 + 12 + 40 + 2 * 2 = 66.
    const std::vector<float> widths{50, 30, 40};
    struct Case {
        float room;
        // In order: the index of the first piece shown, whether the ellipsis stands in front of
        // it, and whether the last piece is cut.
        BreadcrumbFit want;
    };
    // Each limit is tested at the width that just fits and a little under it. Under 66 the
    // ellipsis no longer fits beside the last piece, so it goes and the piece stands alone at its
    // 40 points; under 40 that piece is cut.
    const Case cases[] = {
        {500, {0, false, false}},  {152, {0, false, false}}, {151.5f, {1, true, false}}, {112, {1, true, false}},
        {111, {2, true, false}},   {66, {2, true, false}},    {65, {2, false, false}},    {40, {2, false, false}},
        {39, {2, false, true}},    {0, {2, false, true}},
    };
    for (const Case& c : cases) {
        const BreadcrumbFit got = fit_breadcrumb(widths, 10, 12, 2, c.room);
        EXPECT_EQ(got, c.want) << "room " << c.room << ": first " << got.first << ", ellipsis " << got.ellipsis
                               << ", cut " << got.cut_last;
    }
    // One piece: shown whole while it fits, then cut; no pieces: nothing.
    EXPECT_EQ(fit_breadcrumb({80}, 10, 12, 2, 80), (BreadcrumbFit{0, false, false}));
    // One point short of 80, the only piece is cut with no ellipsis, since no earlier piece is
    // hidden.
    EXPECT_EQ(fit_breadcrumb({80}, 10, 12, 2, 79), (BreadcrumbFit{0, false, true}));
    EXPECT_EQ(fit_breadcrumb({}, 10, 12, 2, 100), (BreadcrumbFit{}));
}

// The folder picker speaks the interface's language: its title names the action, its buttons are translated.
TEST(CommandBar, FolderPickerTextsInBothLanguages) {
    quor::set_lang(quor::Lang::Fr);
    // Only the title is passed in, and it comes back unchanged; the two button texts follow the
    // language set at the time of the call.
    EXPECT_EQ(folder_picker_texts("Ouvrir un dossier"), (FolderPickerTexts{"Ouvrir un dossier", "_Annuler", "_Ouvrir"}));
    quor::set_lang(quor::Lang::En);
    EXPECT_EQ(folder_picker_texts("Open a folder"), (FolderPickerTexts{"Open a folder", "_Cancel", "_Open"}));
    // The language is shared by the whole process. Tests such as the count chip's read French
    // texts without setting it first, so each test that switches to English has to switch back.
    quor::set_lang(quor::Lang::Fr);
}

// [SECTION] Key hints

TEST(KeyHints, ReadInOrderInBothLanguages) {
    quor::set_lang(quor::Lang::Fr);
    std::string fr;
    // Joining all the hints into one string checks their order and number along with their texts:
    // a missing, added or swapped hint changes the result.
    for (auto [k, d] : key_hints()) fr += std::string(k) + " " + d + ", ";
    EXPECT_EQ(fr, "\xE2\x86\x90 \xE2\x86\x92 nav, Espace loupe, 1-5 notes, Maj 1-5 couleur, X rejet, T tag, C comparer, "
                  "R recadrer, ");
    quor::set_lang(quor::Lang::En);
    std::string en;
    for (auto [k, d] : key_hints()) en += std::string(k) + " " + d + ", ";
    EXPECT_EQ(en, "\xE2\x86\x90 \xE2\x86\x92 nav, Space loupe, 1-5 rating, Shift 1-5 colour, X reject, T tag, C compare, "
                  "R crop, ");
    quor::set_lang(quor::Lang::Fr);
}

// [SECTION] Section state

TEST(Sections, OpenUntilToggledThenFlipping) {
    App app;
    // A section with no entry in the map counts as open, whatever its id.
    EXPECT_TRUE(is_section_open(app, "dossiers"));
    EXPECT_TRUE(is_section_open(app, "unused"));
    toggle_section(app, "dossiers");
    EXPECT_FALSE(is_section_open(app, "dossiers"));
    // The stored flag is true while the section is closed. A false flag and a missing entry both
    // mean open, so code reading the map directly must not take true for open.
    EXPECT_TRUE(app.open_sections.at("dossiers"));
    toggle_section(app, "dossiers");
    EXPECT_TRUE(is_section_open(app, "dossiers"));
    ASSERT_EQ(app.open_sections.count("dossiers"), 1u);  // the entry stays, flag false
    EXPECT_FALSE(app.open_sections.at("dossiers"));
    EXPECT_TRUE(is_section_open(app, "Dossiers"));  // ids are exact bytes
}

TEST(Sidebar, HeaderClickClosesItsSectionFromTheNextFrame) {
    Ui ui;
    auto app = std::make_unique<App>();
    ImVec2 origin;
    auto body = [&] {
        origin = ImGui::GetCursorScreenPos();
        draw_sidebar(*app);
    };
    ui.window_frame(body);
    // This point falls on the header of the first section, "dossiers".
    ui.click(ImVec2(origin.x + 40, origin.y + 15), body);
    EXPECT_FALSE(is_section_open(*app, "dossiers"));
    // The other section stays as it was: a click flips only the section whose header was hit.
    EXPECT_TRUE(is_section_open(*app, "filtres"));
    // The same point works again because the header stays in place when the content under it is
    // hidden.
    ui.click(ImVec2(origin.x + 40, origin.y + 15), body);
    EXPECT_TRUE(is_section_open(*app, "dossiers"));
}

// [SECTION] Sidebar filters and counts

TEST(Sidebar, RatingPickerSetsAndClearsTheMinimum) {
    Ui ui;
    std::optional<std::uint8_t> min_stars;
    ImVec2 origin;
    auto body = [&] {
        origin = ImGui::GetCursorScreenPos();
        draw_rating_filter(min_stars);
    };
    ui.window_frame(body);
    // Cells of 20 after a space of 6, with the row's 8 points between them.
    auto star = [&](int n) { return ImVec2(origin.x + 6 + (n - 1) * 28 + 10, origin.y + 12); };
    // Star 3 is clicked 6 + 2 * 28 + 10 = 72 points right of the row's start, the middle of its
    // 20-point cell.
    ui.click(star(3), body);
    EXPECT_EQ(min_stars, std::optional<std::uint8_t>(3));
    // Clicking the star that is already the minimum removes the filter instead of setting it
    // again.
    ui.click(star(3), body);
    EXPECT_FALSE(min_stars.has_value());
    ui.click(star(5), body);
    EXPECT_EQ(min_stars, std::optional<std::uint8_t>(5));
}

TEST(Sidebar, LabelPickerSelectsTogglesAndClears) {
    Ui ui;
    std::optional<ColorLabel> label;
    ImVec2 origin;
    auto body = [&] {
        origin = ImGui::GetCursorScreenPos();
        draw_label_filter(label);
    };
    ui.window_frame(body);
    // Cells of 22, each followed by a space of 2, with the row's 8 points between items.
    auto cell = [&](int i) { return ImVec2(origin.x + 6 + i * 32 + 11, origin.y + 12); };
    ui.click(cell(0), body);
    // Labels count from 1 while the cells here count from 0, so cell 0 gives label 1 and cell 2
    // gives label 3.
    EXPECT_EQ(label, std::optional<ColorLabel>(1));
    ui.click(cell(0), body);
    EXPECT_FALSE(label.has_value());
    // A label is set again first, so that the "x" cell has something to clear.
    ui.click(cell(2), body);
    EXPECT_EQ(label, std::optional<ColorLabel>(3));
    ui.click(cell(5), body);  // the "x" cell
    EXPECT_FALSE(label.has_value());
}

TEST(Sidebar, QuickCountsOverTheWholeFolder) {
    App app;
    app.all_photos = {"/f/a.jpg", "/f/b.jpg", "/f/c.jpg", "/f/d.jpg", "/f/e.jpg"};
    // This photo is rejected and tagged as well as rated 5, so it counts in three groups at once:
    // a rejection does not take it out of the keepers.
    ImageMeta keeper;
    keeper.stars = 5;
    keeper.reject = true;
    keeper.tagged = true;
    vntest::records(app).meta["/f/a.jpg"] = keeper;
    // Four stars are enough for a keeper. With the 5-star photo that makes 2, while the tagged
    // photo with 2 stars stays out.
    ImageMeta four;
    four.stars = 4;
    vntest::records(app).meta["/f/b.jpg"] = four;
    vntest::records(app).meta["/f/c.jpg"] = ImageMeta{};  // a record with 0 stars
    ImageMeta tagged;
    tagged.tagged = true;
    tagged.stars = 2;
    vntest::records(app).meta["/f/d.jpg"] = tagged;
    vntest::records(app).meta["/elsewhere/z.jpg"] = keeper;  // not in the folder's list
    // A group of one photo is not counted as a burst, so these two groups give a count of 1.
    app.bursts = {{"/f/a.jpg"}, {"/f/b.jpg", "/f/c.jpg"}};
    app.min_stars = 5;  // filters do not change the counts
    QuickCounts c = quick_counts(app);
    EXPECT_EQ(c.keepers, 2u);
    EXPECT_EQ(c.tagged, 2u);
    EXPECT_EQ(c.rejected, 1u);
    EXPECT_EQ(c.bursts, 1u);
    EXPECT_EQ(c.unrated, 2u);  // c (0 stars) and e (no record)
    EXPECT_EQ(quick_counts(App{}), QuickCounts{});
}

// The name is the last piece of the path, with a slash at the end ignored. A bare root, "/" or
// "D:\", has no such piece and gives no value. Bytes that are not valid UTF-8 each become one
// replacement character.
TEST(Sidebar, FolderRowName) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"/home/ana/Photos", "Photos"},
        {"/home/ana/Photos/", "Photos"},
        {"D:\\DCIM\\100CANON", "100CANON"},
        {"/", std::nullopt},
        {"D:\\", std::nullopt},
        {"/mnt/100% ##1", "100% ##1"},
        {"/mnt/bad\xFF", "bad\xEF\xBF\xBD"},
        {"/mnt/caf\xe9_\xff", "caf\xEF\xBF\xBD_\xEF\xBF\xBD"},
    };
    for (const auto& [path, name] : cases) EXPECT_EQ(folder_row_name(path), name) << path;
}

// [SECTION] Filter band

TEST(FilterBand, ChipTextsAndOrder) {
    App app;
    app.min_stars = 4;
    app.color_filter = 3;
    app.reject_filter = RejectFilter::OnlyRejected;
    app.tagged_only = true;
    quor::set_lang(quor::Lang::Fr);
    auto chips = active_filter_chips(app);
    ASSERT_EQ(chips.size(), 4u);
    EXPECT_EQ(chips[0].text, "4 \xC3\xA9toiles et plus");
    EXPECT_EQ(chips[1].text, "\xC3\x89tiquette Vert");
    // The colour chip also carries a dot in its label's colour. The check has to come before the
    // dereference on the next line.
    ASSERT_TRUE(chips[1].dot.has_value());
    EXPECT_EQ(*chips[1].dot, IM_COL32(0x6F, 0xC3, 0x87, 255));
    EXPECT_EQ(chips[2].text, "Rejets seuls");
    EXPECT_EQ(chips[3].text, "Tagu\xC3\xA9" "es");
    quor::set_lang(quor::Lang::En);
    // The texts are made for the language current at the call, so the chips must be built again
    // after a switch.
    chips = active_filter_chips(app);
    EXPECT_EQ(chips[0].text, "4 stars and up");
    EXPECT_EQ(chips[1].text, "Green label");
    app.min_stars = 5;
    app.reject_filter = RejectFilter::HideRejected;
    chips = active_filter_chips(app);
    // At 5 stars the text drops "and up"; a minimum of 4 keeps it.
    EXPECT_EQ(chips[0].text, "5 stars");
    EXPECT_EQ(chips[2].text, "Rejects hidden");
    app.min_stars = 1;
    EXPECT_EQ(active_filter_chips(app)[0].text, "1 stars and up");
    quor::set_lang(quor::Lang::Fr);
    EXPECT_TRUE(active_filter_chips(App{}).empty());
}

// A filter band drawn in a 30-point row over an app with three photos, shared by the band tests.
// The drawing lambda captures `this`, so a copied or moved fixture would still draw through the
// old object; build it in place.
struct BandFixture {
    Ui ui;
    std::unique_ptr<App> app = std::make_unique<App>();
    ImVec2 origin;
    std::function<void()> body = [this] {
        quor::begin_row(30.0f);
        origin = ImGui::GetCursorScreenPos();
        draw_filter_bar(*app);
        quor::end_layout();
    };
    BandFixture() {
        app->all_photos = {"/f/beach.jpg", "/f/city.jpg", "/f/boat.jpg"};
        // Fills `displayed` from `all_photos` before the first frame, so the tests start from the
        // full list of three.
        refresh_displayed_list(*app);
    }
    // Search area 200, spacing 8, hairline (4 + 1 + 4), spacing 8: the first chip starts 225 points in.
    ImVec2 first_chip() const { return ImVec2(10 + 225 + 12, origin.y + 15); }
};

TEST(FilterBand, ClickingAChipRemovesItsFilter) {
    struct Case {
        // Only one filter is set in each case, so its chip is the first in the band and one fixed
        // click point serves all four.
        std::function<void(App&)> set;
        std::function<bool(const App&)> cleared;
    };
    const Case cases[] = {
        {[](App& a) { a.min_stars = 3; }, [](const App& a) { return !a.min_stars; }},
        {[](App& a) { a.color_filter = 1; }, [](const App& a) { return !a.color_filter; }},
        {[](App& a) { a.reject_filter = RejectFilter::OnlyRejected; },
         [](const App& a) { return a.reject_filter == RejectFilter::ShowAll; }},
        {[](App& a) { a.tagged_only = true; }, [](const App& a) { return !a.tagged_only; }},
    };
    for (const Case& c : cases) {
        // A fresh fixture leaves no filter from the case before, which would push the chip under
        // test out of first place.
        BandFixture f;
        c.set(*f.app);
        f.ui.window_frame(f.body);
        f.ui.click(f.first_chip(), f.body);
        EXPECT_TRUE(c.cleared(*f.app));
    }
}

TEST(FilterBand, SearchRebuildsTheListOnEveryEdit) {
    BandFixture f;
    // All three photos must be listed at the start, or the shorter list further down would prove
    // nothing.
    ASSERT_EQ(f.app->displayed.size(), 3u);
    f.ui.window_frame(f.body);
    // Halfway into the 200-point search area: the click gives the field the keyboard focus that
    // typing needs.
    f.ui.click(ImVec2(10 + 100, f.origin.y + 15), f.body);
    f.ui.type("bo");
    f.ui.window_frame(f.body);
    EXPECT_EQ(f.app->search, "bo");
    // Of beach, city and boat, only "boat" contains "bo". Adding "z" makes the search "boz", which
    // matches none.
    EXPECT_EQ(f.app->displayed, std::vector<std::string>{"/f/boat.jpg"});
    f.ui.type("z");
    f.ui.window_frame(f.body);
    EXPECT_TRUE(f.app->displayed.empty());
}

TEST(FilterBand, SortChoiceAndGroupingToggle) {
    BandFixture f;
    f.ui.window_frame(f.body);
    // Right to left from the band's right edge: the sort choice, 6 points, then the grouping toggle.
    const float right = 1400 - ImGui::GetStyle().WindowPadding.x;
    const float nom_w = segmented_option_width("Nom");
    const float notes_w = segmented_option_width("Notes");
    // The options follow the right-to-left area: "Notes", the first, ends at the right edge.
    const ImVec2 notes(right - 2 - notes_w * 0.5f, f.origin.y + 15);
    // "Nom" lies left of "Notes", past the frame's 2-point inset, the whole width of "Notes" and a
    // 2-point gap.
    const ImVec2 nom(right - 2 - notes_w - 2 - nom_w * 0.5f, f.origin.y + 15);
    // "Nom" is clicked before "Notes", so the flag has to go from false to true.
    f.ui.click(nom, f.body);
    EXPECT_FALSE(f.app->sort_by_rating_on);
    f.ui.click(notes, f.body);
    EXPECT_TRUE(f.app->sort_by_rating_on);
    const float frame_w = 2 + notes_w + 2 + nom_w + 2;
    // From the left end of the sort choice, 8 points of item spacing and the 6-point space lead to
    // the toggle's right end; 20 more land inside it.
    const ImVec2 toggle(right - frame_w - 8 - 6 - 20, f.origin.y + 15);
    f.ui.click(toggle, f.body);
    EXPECT_TRUE(f.app->group_bursts);
    f.ui.click(toggle, f.body);
    EXPECT_FALSE(f.app->group_bursts);
}

// What the band keeps, from room enough down: search 200 (its hint whole at 120, its least 60), separator 9,
// chips 110 and 95 (their count chip 70), "…" 24, sort 90, grouping toggle 146 (56 cut), 8 points apart.
TEST(FilterBand, GivesWayToTheMoreMenuInOrderOfNeed) {
    // In order: the search's full width, its width with the hint whole and its least, the
    // separator, the chips, the count chip, the more menu, the sort choice, and the grouping
    // toggle whole and cut.
    FilterBandWidths w{200, 120, 60, 9, {110, 95}, 70, 24, 90, 146, 56};
    struct Case {
        const char* name;
        float room;
        bool chips;
        // The first number is the search's width and the last the grouping toggle's, 0 once it is
        // in the menu. The last three flags tell whether the chips, the more menu and the sort
        // choice are shown.
        FilterBandFit want;
    };
    // The search takes what the other items leave. At 620 they need 17 for the separator, 221 for
    // the chips, 98 for the sort and 154 for the toggle, gaps included, which leaves 130. At 300,
    // whole chips would leave 30, under the least of 60; the count chip leaves 300 - 17 - 78 - 32
    // = 173.
    const Case cases[] = {
        {"room enough", 700, true, {200, true, true, false, true, 146}},
        {"the search narrows", 620, true, {130, true, true, false, true, 146}},
        {"the grouping toggle goes to the menu", 500, true, {132, true, true, true, true, 0}},
        {"then the sort", 420, true, {150, true, true, true, false, 0}},
        {"then the search narrows to its least", 360, true, {90, true, true, true, false, 0}},
        {"then a count stands for the chips, and the search gets the room back", 300, true,
         {173, true, false, true, false, 0}},
        {"no chips: no count", 280, false, {133, true, true, true, true, 0}},
    };
    for (const Case& c : cases) {
        // The widths are copied for each case, so clearing the chips in one does not empty them
        // for the others.
        FilterBandWidths cw = w;
        if (!c.chips) cw.chips.clear();
        EXPECT_EQ(fit_filter_band(cw, 8, c.room), c.want) << c.name;
    }
}

TEST(FilterBand, CountChipText) {
    // The singular is used for exactly 1, in both languages.
    EXPECT_EQ(filter_count_text(1), "1 filtre");
    EXPECT_EQ(filter_count_text(3), "3 filtres");
    quor::set_lang(quor::Lang::En);
    EXPECT_EQ(filter_count_text(1), "1 filter");
    EXPECT_EQ(filter_count_text(4), "4 filters");
    quor::set_lang(quor::Lang::Fr);
}

// The side panels and the filmstrip around a central view that needs 230 x 148 points (its band included).
TEST(ShellPanels, GiveWayToTheCentralView) {
    struct Case {
        const char* name;
        ImVec2 room;
        float sidebar, inspector;
        // In order: the sidebar's width, the inspector's width and the filmstrip's height, with 0
        // for a panel left out.
        ShellPanelFit want;
    };
    // The central view keeps its 230 points first. At 760 wide the inspector gets 760 - 224 - 230
    // = 306. With a sidebar of 400, the inspector first goes down to 240 and the sidebar then
    // takes 760 - 240 - 230 = 290. At a height of 176 only 28 points remain beside the central
    // 148, too few for the full 124.
    const Case cases[] = {
        {"room enough", {1400, 836}, 224, 320, {224, 320, 124}},
        {"the smallest window: the inspector narrows", {760, 416}, 224, 320, {224, 306, 124}},
        {"zoom 2", {700, 386}, 224, 320, {224, 246, 124}},
        {"the inspector is left out, the sidebar gets its width back", {600, 386}, 224, 320, {224, 0, 124}},
        {"zoom 2 on the smallest window: both out, the filmstrip's header alone", {380, 176}, 224, 320, {0, 0, 29}},
        {"a wide inspector the user chose stays while there is room", {1400, 836}, 224, 500, {224, 500, 124}},
        {"a wide sidebar narrows after the inspector", {760, 416}, 400, 320, {290, 240, 124}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fit_shell_panels(c.room, c.sidebar, c.inspector, {230, 148}), c.want) << c.name;
}

// [SECTION] Display window

struct TempSettingsDir {
    // The order of these members matters: the path is taken from the scratch folder, and the
    // environment guard from the path, and members are built in the order they are declared.
    vntest::Scratch scratch{"shell_test"};
    std::filesystem::path dir = scratch.path;
    // Settings are looked for under this variable, so a test must create this object before it
    // draws anything that may save.
    vntest::EnvGuard env{"LOCALAPPDATA", dir.c_str()};
    // Tells only whether the file exists, not when it was written. To see a second save, a test
    // has to delete the file first.
    bool saved() const { return std::filesystem::exists(dir / "Vornetta" / "settings.json"); }
};

TEST(DisplayWindow, ThemeListChangesOnlyOnAnotherTheme) {
    Ui ui;
    ThemeChoice theme = ThemeChoice::Paper;
    bool changed = false;
    quor::Rect first;
    auto body = [&] {
        list_theme_names(theme, changed);
        first = {ImVec2(10, 10), ImGui::GetItemRectMax()};
    };
    ui.window_frame(body);
    // One list entry takes a line of text plus the item spacing below it.
    const float step = ImGui::GetTextLineHeight() + ImGui::GetStyle().ItemSpacing.y;
    // Three tenths of a step below the entry's top is still on its text, not in the spacing under
    // it. Entry 2 is at 10 + 2.3 steps.
    auto entry = [&](int i) { return ImVec2(60, 10 + step * static_cast<float>(i) + step * 0.3f); };
    ui.click(entry(1), body);  // Paper, already current
    EXPECT_EQ(theme, ThemeChoice::Paper);
    EXPECT_FALSE(changed);
    ui.click(entry(2), body);
    EXPECT_EQ(theme, ThemeChoice::Night);
    EXPECT_TRUE(changed);
}

TEST(DisplayWindow, SavesNothingWithoutAChangeAndCloseButtonSetsTheFlag) {
    TempSettingsDir tmp;
    Ui ui;
    auto app = std::make_unique<App>();
    bool close = false;
    auto body = [&] { draw_display_window(*app, 420, "settings", "Affichage", close); };
    // Several frames without input show that drawing the window is not enough to write the
    // settings file.
    for (int i = 0; i < 4; ++i) ui.window_frame(body);
    EXPECT_FALSE(tmp.saved());
    EXPECT_FALSE(close);
    // The caption template field is never saved either.
    app->caption_template = "{date}";
    ui.window_frame(body);
    EXPECT_FALSE(tmp.saved());
    const float right = 1400 - ImGui::GetStyle().WindowPadding.x;
    // The close button sits at the right end of the title row, so the click is measured from the
    // window's inner right edge.
    ui.click(ImVec2(right - 10, 22), body);
    EXPECT_TRUE(close);
}

TEST(DisplayWindow, ZoomControlInTheGridReportsAChange) {
    Ui ui;
    auto app = std::make_unique<App>();
    // A reference into the app's settings: the control writes the new scale there directly.
    Appearance& a = app->settings.appearance;
    Lang lang = Lang::Fr;
    bool changed = false;
    quor::Rect zoom;
    auto body = [&] {
        // Reset on each frame, so after the click the flag tells what the last frame drawn
        // reported, not what some earlier one did.
        changed = false;
        // The section fills cells of a table its caller has opened, so the test has to supply one.
        if (ImGui::BeginTable("grid", 2)) {
            ImGui::TableNextRow();
            draw_appearance_section(a, lang, changed);
            zoom = {ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
            ImGui::EndTable();
        }
    };
    ui.window_frame(body);
    // The zoom control's row is the last item: its right end is the zoom-in button.
    ui.click(ImVec2(zoom.max.x - 10, centre(zoom).y), body);
    EXPECT_FLOAT_EQ(a.scale, 1.1f);
    EXPECT_TRUE(changed);
}

TEST(DisplayWindow, LanguageAndScaleChangesSaveAtOnce) {
    TempSettingsDir tmp;
    Ui ui;
    auto app = std::make_unique<App>();
    bool close = false;
    auto body = [&] { draw_display_window(*app, 420, "settings", "Affichage", close); };
    ui.window_frame(body);
    // The click points below are read from the table's own layout, so a second frame is drawn to
    // let the columns settle first.
    ui.window_frame(body);
    ImGuiWindow* w = ImGui::FindWindowByName("test");
    ASSERT_NE(w, nullptr);
    // Rebuilds the table's id the way ImGui does, by hashing its name with the window's id as
    // seed. Renaming the table, or drawing it under a further pushed id, makes the lookup fail.
    ImGuiTable* table = ImGui::TableFindByID(ImHashStr("vn_appearance_grid", 0, w->ID));
    ASSERT_NE(table, nullptr);
    // Rows: the theme list (a frame high), the language choice (24 in its 2-point frame), the zoom control (24),
    // each with 4 points of cell padding above and below.
    const float x0 = table->Columns[1].WorkMinX;
    const float top = table->WorkRect.Min.y;
    // Past the theme row, a frame high with 8 points of padding, come the 4 points above the
    // language choice and half of its height of 28.
    const float lang_y = top + ImGui::GetFrameHeight() + 8 + 4 + 14;
    // The language row adds 28 and its 8 points of padding; then come 4 points above the zoom
    // control and half of its 24.
    const float zoom_y = top + ImGui::GetFrameHeight() + 8 + 28 + 8 + 4 + 12;
    const float fr_w = segmented_option_width("Fran\xC3\xA7" "ais");
    const float en_w = segmented_option_width("English");
    ui.click(ImVec2(x0 + 2 + fr_w + 2 + en_w * 0.5f, lang_y), body);
    EXPECT_EQ(app->settings.lang, Lang::En);
    // The choice takes effect in the running interface as well as in the settings.
    EXPECT_EQ(quor::current_lang(), quor::Lang::En);
    ASSERT_TRUE(tmp.saved());
    // The file is deleted so that the checks that follow see only saves made after this point.
    std::filesystem::remove(tmp.dir / "Vornetta" / "settings.json");
    ui.window_frame(body);
    EXPECT_FALSE(tmp.saved());  // no change, no save
    // The English labels are narrower: the control column moved.
    const float x1 = table->Columns[1].WorkMinX;
    // The point, 74 points into the control column, is on the zoom-in button, and one click brings
    // the scale to 1.1.
    ui.click(ImVec2(x1 + 20 + 44 + 10, zoom_y), body);
    EXPECT_FLOAT_EQ(app->settings.appearance.scale, 1.1f);
    EXPECT_TRUE(tmp.saved());
    // Here the click itself switched the shared language to English, so it has to be put back for
    // the tests that follow.
    quor::set_lang(quor::Lang::Fr);
}

// [SECTION] About window

TEST(About, CheckBoxWritesTheChoiceAndLogoIsDecodedOnce) {
    Ui ui;
    auto app = std::make_unique<App>();
    bool changed = false;
    quor::Rect box;
    auto body = [&] {
        // Assigned on each frame, so the flag is true only for the frame in which the box was
        // ticked or cleared.
        changed = draw_about_body(*app);
        // The check box is the last item the body draws, which is why the last item's rectangle
        // gives its place.
        box = {ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
    };
    ui.window_frame(body);
    ui.window_frame(body);  // the scroll areas take their content's height from the previous frame
    ASSERT_TRUE(app->about.logo.has_value());
    // Kept for the end of the test: the same id after several more frames shows that the logo was
    // not loaded again.
    const std::uint32_t logo_id = app->about.logo->id;
    EXPECT_GT(app->about.logo->width, 1u);  // the embedded logo decoded
    ASSERT_LT(box.max.y, 900.0f) << box.min.y;
    ui.move(ImVec2(box.min.x + 8, centre(box).y));
    // Hovering, pressing and releasing each get a frame of their own, since ImGui handles a click
    // over successive frames. The check comes right after the release frame because the next one
    // reports no change.
    ui.window_frame(body);
    ui.press(true);
    ui.window_frame(body);
    ui.press(false);
    ui.window_frame(body);
    EXPECT_TRUE(changed);
    EXPECT_TRUE(app->about.dont_show);
    ui.window_frame(body);
    EXPECT_FALSE(changed);
    EXPECT_EQ(app->about.logo->id, logo_id);
}

TEST(About, ScrollLimitAndRealLicences) {
    // The limit is the height less 140, but at least 280: 1000 gives 860, 420 gives exactly 280,
    // and 300 would give 160 and is raised to 280.
    EXPECT_FLOAT_EQ(about_scroll_max_height(300), 280);
    EXPECT_FLOAT_EQ(about_scroll_max_height(420), 280);
    EXPECT_FLOAT_EQ(about_scroll_max_height(1000), 860);
    std::map<std::string, std::string> licences;
    // Both lists go into one map by name, so a component found in both keeps the licence from the
    // second.
    for (const auto& r : quor::framework_licence_rows()) licences[r.name] = r.licence;
    for (const auto& r : about_info().components) licences[r.name] = r.licence;
    // A name missing from both lists reads as an empty licence here, so the comparison fails
    // instead of the lookup throwing.
    EXPECT_EQ(licences["Dear ImGui"], "MIT");
    EXPECT_EQ(licences["Exiv2"], "GPL-2.0-or-later");
    EXPECT_EQ(licences["Vornetta"], "GPL-3.0-or-later");
    for (const auto& [name, licence] : licences) EXPECT_NE(licence, "MIT OR Apache-2.0") << name;
}

}  // namespace
