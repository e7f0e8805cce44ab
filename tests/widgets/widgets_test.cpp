// The framework's widgets and shell panels driven headless: clicks, sizes, layouts and the zoom control's table.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/refused_threads.h"
#include "support/files.h"
#include "ui_harness.h"
#include "about/about.h"
#include "shell/panels.h"
#include "widgets/input/input.h"
#include "widgets/layout.h"
#include "widgets/widgets.h"

using vntest::centre;
using vntest::Ui;
namespace fs = std::filesystem;

namespace {

// [SECTION] Buttons

TEST(Buttons, TwoIdenticalIconButtonsInOneWindowBothWork) {
    Ui ui;
    quor::Response a, b;
    int clicks_a = 0, clicks_b = 0;
    // The responses outlive the lambda, so a rectangle laid out in one frame can be aimed at in
    // the next. The counters add up over every frame run, which catches a click reported twice as
    // well as a missing one.
    auto body = [&] {
        a = quor::add_icon_button("x");
        b = quor::add_icon_button("x");
        clicks_a += a.clicked;
        clicks_b += b.clicked;
    };
    // A first frame without input fills in the ids and rectangles; before it both responses hold
    // no layout to click on.
    ui.window_frame(body);
    ASSERT_NE(a.id, b.id);
    ui.click(centre(b.rect), body);
    EXPECT_EQ(clicks_a, 0);
    EXPECT_EQ(clicks_b, 1);
    // The second click goes to the other button while b must stay at 1, so neither button may
    // answer for its twin with the same icon.
    ui.click(centre(a.rect), body);
    EXPECT_EQ(clicks_a, 1);
    EXPECT_EQ(clicks_b, 1);
}

TEST(Buttons, EachFamilyReportsItsClickAndKeepsItsMinimumSize) {
    struct Case {
        const char* name;
        std::function<quor::Response()> add;
        // The width is checked as a lower bound, so 0 leaves it open for buttons sized by their
        // text. The height is compared for equality, so a taller button fails too.
        float min_w, min_h;
    };
    const std::vector<Case> cases = {
        {"icon", [] { return quor::add_icon_button("settings"); }, 24, 24},
        {"small icon", [] { return quor::add_small_icon_button("x", IM_COL32_WHITE); }, 20, 24},
        {"icon text", [] { return quor::add_icon_text_button("copy", "Copier"); }, 0, 26},
        {"icon text, no icon", [] { return quor::add_icon_text_button(std::nullopt, "Copier"); }, 0, 26},
        {"small icon text", [] { return quor::add_small_icon_text_button("undo-2", "Reset"); }, 0, 24},
        {"filled", [] { return quor::add_filled_button("save", "OK", IM_COL32(1, 2, 3, 255), IM_COL32_WHITE); }, 0,
         26},
        {"primary", [] { return quor::add_primary_button(std::nullopt, "Exporter"); }, 0, 26},
        {"unknown icon", [] { return quor::add_icon_button("no-such-icon"); }, 24, 24},
        {"empty text", [] { return quor::add_icon_text_button(std::nullopt, ""); }, 0, 26},
    };
    // Each case gets its own context, so no hover, active item or window state carries over from
    // the button before it.
    for (const Case& c : cases) {
        Ui ui;
        quor::Response r;
        int clicks = 0;
        auto body = [&] {
            r = c.add();
            clicks += r.clicked;
        };
        ui.window_frame(body);
        EXPECT_GE(r.rect.width(), c.min_w) << c.name;
        EXPECT_FLOAT_EQ(r.rect.height(), c.min_h) << c.name;
        ui.click(centre(r.rect), body);
        EXPECT_EQ(clicks, 1) << c.name;
    }
}

TEST(Buttons, DisabledIconButtonKeepsItsSizeAndNeverClicks) {
    Ui ui;
    quor::Response r;
    int clicks = 0;
    auto body = [&] {
        r = quor::add_icon_button("trash-2", false);
        clicks += r.clicked;
    };
    ui.window_frame(body);
    EXPECT_FLOAT_EQ(r.rect.width(), 24.0f);
    EXPECT_FLOAT_EQ(r.rect.height(), 24.0f);
    // When the click ends the pointer still rests on the button, so the hover check below shows
    // that a disabled button ignores a pointer that really is over it.
    ui.click(centre(r.rect), body);
    EXPECT_EQ(clicks, 0);
    EXPECT_FALSE(r.hovered);
}

TEST(Buttons, PressHeldForSeveralFramesIsStillAClick) {
    Ui ui;
    quor::Response r;
    int clicks = 0;
    auto body = [&] {
        r = quor::add_icon_button("check");
        clicks += r.clicked;
    };
    ui.window_frame(body);
    ui.move(centre(r.rect));
    ui.window_frame(body);
    ui.press(true);
    // The button stays down for five frames and the counter runs through all of them. A widget
    // that reported a click on each held frame, or on both press and release, would end above 1.
    for (int i = 0; i < 5; ++i) ui.window_frame(body);
    ui.press(false);
    ui.window_frame(body);
    EXPECT_EQ(clicks, 1);
}

TEST(Buttons, PressAndReleaseOutsideIsNoClick) {
    Ui ui;
    quor::Response r;
    int clicks = 0;
    auto body = [&] {
        r = quor::add_icon_text_button(std::nullopt, "Ouvrir");
        clicks += r.clicked;
    };
    ui.window_frame(body);
    ui.move(centre(r.rect));
    ui.window_frame(body);
    ui.press(true);
    ui.window_frame(body);
    // The press began on the button, so it is the active item when the pointer leaves. Moving 200
    // points past its corner before the release checks that the release position counts, not only
    // where the press started.
    ui.move(ImVec2(r.rect.max.x + 200, r.rect.max.y + 200));
    ui.window_frame(body);
    ui.press(false);
    ui.window_frame(body);
    EXPECT_EQ(clicks, 0);
}

// [SECTION] Chips, rows, tabs

TEST(Rows, NavRowAndMenuItemClickAndTakeTheWidth) {
    Ui ui;
    quor::Response nav, item;
    int nav_clicks = 0, item_clicks = 0;
    auto body = [&] {
        nav = quor::add_nav_row("eye-off", "Masquer les rejets", false);
        item = quor::add_menu_item("copy", "Copier", std::string_view("Ctrl C"));
        nav_clicks += nav.clicked;
        item_clicks += item.clicked;
    };
    ui.window_frame(body);
    // The window covers the 1400-point display, so a row that takes the available width passes
    // 1000 easily, while one sized to its text would not.
    EXPECT_GT(nav.rect.width(), 1000.0f);
    EXPECT_GE(nav.rect.height(), 26.0f);
    // Both counts are read after both clicks, so a row that also reacted to its neighbour's click
    // would show 2.
    ui.click(centre(nav.rect), body);
    ui.click(centre(item.rect), body);
    EXPECT_EQ(nav_clicks, 1);
    EXPECT_EQ(item_clicks, 1);
}

TEST(Rows, ChipIsHoverOnly) {
    Ui ui;
    quor::Response chip;
    auto body = [&] { chip = quor::add_chip(quor::Tone::Success, "check", std::string_view("OK")); };
    ui.window_frame(body);
    // The pointer stays on the chip after the release, so the last frame can report the hover and
    // the missing click together.
    ui.click(centre(chip.rect), body);
    EXPECT_FALSE(chip.clicked);
    EXPECT_TRUE(chip.hovered);
}

TEST(Tabs, ToggleTabFlipsOncePerClickAndDisabledTabNeverClicks) {
    Ui ui;
    bool flag = false;
    quor::Response toggle, disabled;
    int disabled_clicks = 0;
    auto body = [&] {
        // The tab gets the flag itself and flips it; the test never writes to it. The disabled tab
        // sits in the same body, so its counter also covers the frames spent on the toggle.
        toggle = quor::add_toggle_tab(flag, "Grouper les rafales");
        disabled = quor::add_tab_button("Indisponible", quor::TabState::Disabled);
        disabled_clicks += disabled.clicked;
    };
    ui.window_frame(body);
    ui.click(centre(toggle.rect), body);
    EXPECT_TRUE(flag);
    // A frame with no new input, to show that the flip belongs to the click and is not repeated
    // while the pointer rests on the tab.
    ui.window_frame(body);
    EXPECT_TRUE(flag);
    ui.click(centre(toggle.rect), body);
    EXPECT_FALSE(flag);
    ui.click(centre(disabled.rect), body);
    EXPECT_EQ(disabled_clicks, 0);
}

// [SECTION] Dialog header, search field, empty state

TEST(DialogHeader, TrueOnlyOnTheCloseButton) {
    Ui ui;
    bool closed = false;
    // The result is true only in the frame that sees the click, so it is accumulated; a plain
    // assignment would depend on which of the frames ran last.
    auto body = [&] { closed |= quor::add_dialog_header("settings", IM_COL32_WHITE, "Affichage"); };
    ui.window_frame(body);
    // The title at the left does nothing; the close button sits at the right edge of the first row.
    ui.click(ImVec2(60, 22), body);
    EXPECT_FALSE(closed);
    // 1400 is the default display width of Ui and the test window spans it, so the content ends at
    // 1400 minus the window padding. Aiming 10 points further left lands inside the button.
    // Changing the default display means changing this number.
    const float right = 1400.0f - ImGui::GetStyle().WindowPadding.x;
    ui.click(ImVec2(right - 10, 22), body);
    EXPECT_TRUE(closed);
}

// A search field with the state it edits. The body captures this, so the fixture has to stay at
// one address; the non-copyable Ui member already rules out copies. Ui is declared first, so its
// context exists before the other members and is destroyed after them.
struct SearchFixture {
    Ui ui;
    std::string text;
    quor::Response field;
    int changes = 0;
    std::function<void()> body = [this] {
        quor::begin_row(24.0f, 200.0f);
        field = quor::add_search_field("search", text, "Rechercher\xE2\x80\xA6");
        changes += field.changed;
        quor::end_layout();
    };
};

TEST(SearchField, TypingEditsAndEscapeKeepsTheTypedText) {
    SearchFixture f;
    f.ui.window_frame(f.body);
    // Taken while the text is empty, as the reference for the narrower field measured once
    // something is typed.
    const float full_width = f.field.rect.width();
    // The click gives the field the keyboard focus; characters queued before that would have no
    // field to go to.
    f.ui.click(centre(f.field.rect), f.body);
    f.ui.type("ab");
    f.ui.window_frame(f.body);
    EXPECT_EQ(f.text, "ab");
    EXPECT_GE(f.changes, 1);
    // One more frame, so that the width is read from a layout that began with the text already
    // there, not from the frame in which it was typed.
    f.ui.window_frame(f.body);
    // The clear button takes 24 points from the field once there is text.
    EXPECT_FLOAT_EQ(f.field.rect.width(), full_width - 24.0f);
    // ImGui's own text input goes back to its content at activation when Escape is pressed, which
    // here would be the empty string. The field must drop the focus and still keep "ab".
    f.ui.escape();
    f.ui.window_frame(f.body);
    EXPECT_EQ(f.text, "ab");
    f.ui.window_frame(f.body);
    EXPECT_FALSE(f.field.has_focus);
}

TEST(SearchField, ClearButtonEmptiesAndGivesTheFieldTheFocus) {
    SearchFixture f;
    f.text = "rafale";
    f.ui.window_frame(f.body);
    // 16 points past the field's right edge, within the 24 points the field gives up for the
    // button. The text is set before the first frame, so the button is already laid out when the
    // rectangle is read.
    const ImVec2 clear(f.field.rect.max.x + 6 + 10, centre(f.field.rect).y);
    // Reset after the layout frame, so that only the click's three frames can raise the count.
    f.changes = 0;
    f.ui.click(clear, f.body);
    EXPECT_EQ(f.text, "");
    EXPECT_EQ(f.changes, 0);  // the emptying is not an edit of the field
    // The focus is checked two frames after the click rather than in the click's last frame. The
    // character typed next arrives without any click on the field, which proves that the focus
    // takes keyboard input and is not merely reported.
    f.ui.window_frame(f.body);
    f.ui.window_frame(f.body);
    EXPECT_TRUE(f.field.has_focus);
    f.ui.type("x");
    f.ui.window_frame(f.body);
    EXPECT_EQ(f.text, "x");
}

TEST(EmptyState, ActionButtonOnlyWhenGiven) {
    Ui ui;
    std::optional<quor::Response> with, without;
    int clicks = 0;
    auto body = [&] {
        // Both variants are drawn in one window with the same icon and title, and differ only in
        // the action text. The one without it must return no response at all, not an unclicked
        // one.
        without = quor::add_empty_state("folder-open", std::nullopt, "Aucun dossier ouvert");
        with = quor::add_empty_state("folder-open", std::nullopt, "Aucun dossier ouvert", std::nullopt,
                                     std::string_view("Ouvrir un dossier\xE2\x80\xA6"));
        if (with && with->clicked) ++clicks;
    };
    ui.window_frame(body);
    EXPECT_FALSE(without.has_value());
    ASSERT_TRUE(with.has_value());
    EXPECT_FLOAT_EQ(with->rect.height(), 26.0f);
    ui.click(centre(with->rect), body);
    EXPECT_EQ(clicks, 1);
}

// [SECTION] Zoom control

TEST(ZoomControl, StepsAndLimitsTable) {
    enum Button { Out, Percent, In };
    struct Case {
        float scale;
        Button button;
        float expected;
        bool changed;
    };
    // The buttons go to the next stop instead of adding a fixed amount: from 0.95, out gives 0.9
    // and in gives 1.0. Outside the 0.5 to 2.0 range, the button leading further away does
    // nothing, while the other returns to the nearest limit: 0.3 goes to 0.5 and 3.0 to 2.0. At
    // 0.501, out changes nothing instead of making a tiny step to 0.5. The percentage resets to
    // 1.0 and reports a change only if the scale was different.
    const Case cases[] = {
        {1.0f, Out, 0.9f, true},    {1.0f, In, 1.1f, true},     {0.5f, Out, 0.5f, false},
        {2.0f, In, 2.0f, false},    {0.95f, Out, 0.9f, true},   {0.95f, In, 1.0f, true},
        {0.501f, Out, 0.501f, false}, {0.3f, Out, 0.3f, false}, {0.3f, In, 0.5f, true},
        {3.0f, In, 3.0f, false},    {3.0f, Out, 2.0f, true},    {1.0f, Percent, 1.0f, false},
        {1.25f, Percent, 1.0f, true},
    };
    for (const Case& c : cases) {
        Ui ui;
        // Separate from the harness's own appearance, so the new scale is never applied to the
        // context and the control does not move or resize between the frames of the click.
        quor::Appearance a;
        a.scale = c.scale;
        bool changed = false;
        ImVec2 origin;
        auto body = [&] {
            // Read before the control is drawn, so it is the control's top left corner; the click
            // positions are offsets from it.
            origin = ImGui::GetCursorScreenPos();
            changed |= quor::add_zoom_control(a);
        };
        ui.window_frame(body);
        // Zoom out (20 wide), the percentage (44 wide), zoom in (20 wide), no spacing between them.
        const float x = c.button == Out ? 10.0f : c.button == Percent ? 20.0f + 22.0f : 20.0f + 44.0f + 10.0f;
        // The offsets are the middles of the three parts: 10 for out, 42 for the percentage and 74
        // for in.
        ui.click(ImVec2(origin.x + x, origin.y + 12.0f), body);
        EXPECT_FLOAT_EQ(a.scale, c.expected) << c.scale << " button " << c.button;
        EXPECT_EQ(changed, c.changed) << c.scale << " button " << c.button;
    }
}

// No context is needed, only the language, which is global state. French puts a no-break space (C2
// A0) before the percent sign. The test ends in French, the language the Ui constructor also sets.
TEST(ZoomControl, PercentageText) {
    quor::set_lang(quor::Lang::En);
    EXPECT_EQ(quor::zoom_percent_text(1.0f), "100%");
    EXPECT_EQ(quor::zoom_percent_text(0.67f), "67%");
    quor::set_lang(quor::Lang::Fr);
    EXPECT_EQ(quor::zoom_percent_text(1.0f), "100\xC2\xA0%");
    EXPECT_EQ(quor::zoom_percent_text(1.25f), "125\xC2\xA0%");
}

// [SECTION] Text helpers

TEST(Text, UpperCaseIsUnicodeAware) {
    // Literals are split after an escape when the next letter is a hexadecimal digit, because the
    // escape would otherwise swallow the e or E. The ß row grows by a letter and ÿ moves to
    // another lead byte, so a byte-by-byte conversion in place cannot pass.
    const std::pair<const char*, const char*> cases[] = {
        {"Dossiers", "DOSSIERS"},
        {"Collections rapides", "COLLECTIONS RAPIDES"},
        {"\xC3\xa9tiquette", "\xC3\x89TIQUETTE"},               // étiquette
        {"m\xC3\xA9tadonn\xC3\xA9" "es", "M\xC3\x89TADONN\xC3\x89" "ES"},
        {"stra\xC3\x9F" "e", "STRASSE"},                         // ß
        {"\xC5\x93uvre", "\xC5\x92UVRE"},                        // œ
        {"\xC3\xBF", "\xC5\xB8"},                                // ÿ
        {"\xCE\xB1\xCF\x82", "\xCE\x91\xCE\xA3"},                // α, final sigma
        {"\xD0\xB6", "\xD0\x96"},                                // ж
        {"ok\xFFz", "OK\xFFZ"},                                  // an invalid byte is kept
        {"100 % ##", "100 % ##"},
    };
    for (auto [in, out] : cases) EXPECT_EQ(quor::to_upper(in), out) << in;
}

// [SECTION] Giving way

// Items 100, 50 and 40 wide, 10 apart (210 in all). The first narrows to 60, then the middle one is left out,
// then the last narrows to 20; what a later step makes unneeded is given back.
TEST(GivingWay, FitRowTable) {
    const std::vector<float> widths{100, 50, 40};
    // Each step names an item by index and the width it may narrow to, or no width if the item is
    // left out altogether. Their order is the order in which items give way.
    const quor::GiveStep steps[] = {{0, 60.0f}, {1, std::nullopt}, {2, 20.0f}};
    struct Case {
        float room;
        std::vector<float> widths;
        bool middle_shown;
    };
    // With 80 of room, the steps leave 60 + 10 + 20 = 90, so the first item gives another 10 and
    // ends at 50. With 5, both narrowing items reach 0 and the gap alone is still too wide: widths
    // stop at zero and never go negative. The left-out item keeps its 50 in the widths, so a
    // caller has to read shown before using a width.
    const Case cases[] = {
        {300, {100, 50, 40}, true},
        {210, {100, 50, 40}, true},
        {190, {80, 50, 40}, true},
        {170, {60, 50, 40}, true},   // the first at its narrowest: 60 + 10 + 50 + 10 + 40
        {169, {100, 50, 40}, false},  // the middle one out frees 60: the first gets its 40 back
        {110, {60, 50, 40}, false},  // 60 + 10 + 40
        {90, {60, 50, 20}, false},
        {80, {50, 50, 20}, false},   // every step taken: the narrowing items give more, in step order
        {5, {0, 50, 0}, false},
    };
    for (const Case& c : cases) {
        const quor::RowFit fit = quor::fit_row(widths, steps, 10, c.room);
        EXPECT_EQ(fit.widths, c.widths) << "room " << c.room;
        EXPECT_EQ(fit.shown, (std::vector<bool>{true, c.middle_shown, true})) << "room " << c.room;
    }
    // A left-out item comes back whole when a later step freed room enough for it: leaving out the 20 was not
    // enough (160 > 130), leaving out the 50 too leaves room for the 20 again (100 + 10 + 20).
    const quor::GiveStep two_drops[] = {{1, std::nullopt}, {2, std::nullopt}};
    EXPECT_EQ(quor::fit_row({100, 20, 50}, two_drops, 10, 130).shown, (std::vector<bool>{true, true, false}));
    // One point less than the 130 that 100 + 10 + 20 needs, so the 20 stays out. The pair of
    // checks fixes the limit: an exact fit counts as fitting.
    EXPECT_EQ(quor::fit_row({100, 20, 50}, two_drops, 10, 129).shown, (std::vector<bool>{true, false, false}));
    // Nothing that may give: the row stays as it is, too wide.
    EXPECT_EQ(quor::fit_row({30, 30}, {}, 4, 10).widths, (std::vector<float>{30, 30}));
}

TEST(GivingWay, EllipsizeKeepsWholeCharacters) {
    // Measuring text needs the fonts that the harness loads, even though nothing is drawn here.
    Ui ui;
    ImFont* font = ImGui::GetFont();
    const float size = ImGui::GetFontSize();
    const std::string text = "Grouper les rafales";
    const float whole = quor::text_size(font, size, text).x;
    // Room equal to the measured width returns the text unchanged, so an ellipsis appears only
    // when something has to be cut.
    EXPECT_EQ(quor::ellipsize(font, size, text, whole), text);
    const std::string cut = quor::ellipsize(font, size, text, whole / 2);
    EXPECT_TRUE(cut.ends_with("\xE2\x80\xA6"));
    // The ellipsis is three bytes in UTF-8; without them the rest must be an unaltered start of
    // the text.
    EXPECT_TRUE(text.starts_with(cut.substr(0, cut.size() - 3)));
    EXPECT_LE(quor::text_size(font, size, cut).x, whole / 2);
    // The room is exactly that of é and the ellipsis. As é takes two bytes, a cut counted in bytes
    // could leave half of it.
    EXPECT_EQ(quor::ellipsize(font, size, "\xC3\xA9t\xC3\xA9", quor::text_size(font, size, "\xC3\xA9\xE2\x80\xA6").x),
              "\xC3\xA9\xE2\x80\xA6");  // never half a character
    // At exactly the ellipsis's width only the ellipsis is left, and one point less gives an empty
    // string.
    const float ellipsis = quor::text_size(font, size, "\xE2\x80\xA6").x;
    EXPECT_EQ(quor::ellipsize(font, size, text, ellipsis), "\xE2\x80\xA6");
    EXPECT_EQ(quor::ellipsize(font, size, text, ellipsis - 1), "");  // never a cut ellipsis
}

// [SECTION] Shell panels

struct PanelRects {
    quor::Rect command, status, filmstrip, sidebar, inspector, band, central;
};

// Lays out the whole shell in one frame and returns where each part landed. Every call takes its
// share from the same root region, so the order is the layout: the bars and the filmstrip come
// first and get the full width, the side panels share the height between them, the band fits
// between the side panels, and the central panel gets the rest. The flag only picks the band's
// key.
PanelRects show_all(bool right_band_key = false) {
    PanelRects r;
    quor::RootRegion root = quor::root_region();
    r.command = quor::show_command_bar(root, [] {});
    r.status = quor::show_status_bar(root, [] {});
    quor::PanelSpec film;
    film.id = "filmstrip";
    film.side = quor::Side::Bottom;
    film.size = 124;
    r.filmstrip = quor::show_panel(root, film, [] {});
    r.sidebar = quor::show_sidebar(root, [] {});
    r.inspector = quor::show_inspector(root, [] {});
    r.band = quor::show_band(root, right_band_key ? "autre" : "filtres", [] {});
    r.central = quor::show_central_panel(root, [] {});
    return r;
}

TEST(Links, OpenUrlRefusesWhatIsNotAWebAddress) {
    // Something starting with a dash would reach the opener as an option rather than an address,
    // and the other two name local files.
    EXPECT_FALSE(quor::open_url("--help"));
    EXPECT_FALSE(quor::open_url("file:///etc/passwd"));
    EXPECT_FALSE(quor::open_url("/usr/bin/xterm"));
}

// The address goes to the desktop's opener (a stand-in first on PATH that writes what it was given) as one
// argument; on a system out of threads (the child could not be reaped) nothing is started and the call says so.
TEST(Links, OpenUrlStartsTheOpenerOnlyWithAThreadToReapIt) {
    // The semicolon would end the command if the address were ever parsed by a shell, and the
    // recorded text would then lack its tail.
    const std::string url = "https://vornetta.example/a b?x=1;y";
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused);
        vntest::Scratch bin;
        const fs::path opened = bin.path / "opened";
        // The script writes under a temporary name and renames it afterwards, so the polling loop
        // below never finds a half-written file. It locates its folder from its own path.
        vntest::spit(bin.path / "xdg-open", "#!/bin/sh\nprintf '%s' \"$*\" > \"$(dirname \"$0\")/opened.tmp\"\n"
                                            "mv \"$(dirname \"$0\")/opened.tmp\" \"$(dirname \"$0\")/opened\"\n");
        fs::permissions(bin.path / "xdg-open", fs::perms::owner_all);
        const char* old_path = std::getenv("PATH");
        bool started = false;
        {
            const vntest::EnvGuard path("PATH", (bin.str() + ":" + (old_path ? old_path : "")).c_str());
            std::optional<vntest::RefusedThreads> none;
            // Constructed only in the refusing round and as late as possible, so the setup above
            // still runs with threads available.
            if (refused) none.emplace();
            started = quor::open_url(url);
        }
        EXPECT_EQ(started, !refused);
        // The limits differ because the outcomes do. Absence can only be shown by waiting the
        // whole time, so that round is kept to one second; the other stops as soon as the file
        // appears, and ten seconds only matters on a slow machine.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(refused ? 1 : 10);
        while (!fs::exists(opened) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (refused) {
            EXPECT_FALSE(fs::exists(opened));
        } else {
            EXPECT_EQ(vntest::slurp(opened), url);
        }
    }
}

TEST(Panels, LayoutTable) {
    struct Case {
        ImVec2 display;  // points: the window size divided by the zoom
        float sidebar_w, inspector_w;
    };
    // The side panels keep their widths until the display is too narrow. At 400 the sidebar takes
    // 224 and the inspector the remaining 176, which leaves 0 for the band and the central panel;
    // hence the check below accepts a width of zero.
    const Case cases[] = {
        {{1400, 900}, 224, 320},  // default window
        {{760, 480}, 224, 320},   // the minimum window
        {{700, 450}, 224, 320},   // 1400 x 900 pixels at zoom 2
        {{400, 300}, 224, 176},   // smaller than both side panels: the inspector gets what is left
    };
    for (const Case& c : cases) {
        Ui ui(c.display);
        PanelRects r;
        // A single frame is enough: the rectangles must be right in the first frame the panels are
        // shown, with no settling.
        ui.frame([&] { r = show_all(); });
        const float W = c.display.x, H = c.display.y;
        EXPECT_FLOAT_EQ(r.command.min.y, 0);
        EXPECT_FLOAT_EQ(r.command.height(), 38);
        EXPECT_FLOAT_EQ(r.command.width(), W);
        EXPECT_FLOAT_EQ(r.status.max.y, H);
        EXPECT_FLOAT_EQ(r.status.height(), 26);
        EXPECT_FLOAT_EQ(r.filmstrip.max.y, H - 26);
        EXPECT_FLOAT_EQ(r.filmstrip.height(), 124);
        EXPECT_FLOAT_EQ(r.filmstrip.width(), W);
        EXPECT_FLOAT_EQ(r.sidebar.min.y, 38);
        // The side panels end where the filmstrip begins, above the status bar: at a height of 900
        // that is 900 - 26 - 124 = 750.
        EXPECT_FLOAT_EQ(r.sidebar.max.y, H - 26 - 124);
        EXPECT_FLOAT_EQ(r.sidebar.width(), c.sidebar_w);
        EXPECT_FLOAT_EQ(r.inspector.width(), c.inspector_w);
        EXPECT_FLOAT_EQ(r.inspector.max.x, W);
        EXPECT_FLOAT_EQ(r.band.min.x, r.sidebar.max.x);
        EXPECT_FLOAT_EQ(r.band.max.x, r.inspector.min.x);
        EXPECT_FLOAT_EQ(r.band.height(), 30);
        EXPECT_FLOAT_EQ(r.central.min.y, r.band.max.y);
        EXPECT_FLOAT_EQ(r.central.max.y, r.filmstrip.min.y);
        EXPECT_GE(r.central.width(), 0.0f);
    }
}

TEST(Panels, SidebarEdgeDragIsHeldInItsRange) {
    Ui ui;
    PanelRects r;
    auto frame = [&] { r = show_all(); };
    ui.frame(frame);
    // The targets lie below, above and inside the range of 180 to 480. The drags run one after the
    // other in the same context, so each starts from the width the previous one left: 224, then
    // 180, then 480.
    for (auto [to, expected] : {std::pair{100.0f, 180.0f}, std::pair{600.0f, 480.0f}, std::pair{300.0f, 300.0f}}) {
        // Two points inside the edge, taken from the latest layout. Dragging to 300 must give
        // exactly 300, so the edge goes to the pointer itself and the two points are not carried
        // along.
        const float edge = r.sidebar.max.x - 2.0f;
        ui.move(ImVec2(edge, 400));
        // Hover, press, move and release each get a frame of their own, because ImGui decides
        // which item a press belongs to from what is hovered, and a drag needs movement while the
        // button is down.
        ui.frame(frame);
        ui.press(true);
        ui.frame(frame);
        ui.move(ImVec2(to, 400));
        ui.frame(frame);
        ui.press(false);
        ui.frame(frame);
        EXPECT_FLOAT_EQ(r.sidebar.width(), expected) << to;
    }
}

TEST(Panels, BandKeysGiveSeparateWindows) {
    EXPECT_NE(quor::band_window_id("filtres"), quor::band_window_id("autre"));
    Ui ui;
    // The two keys are shown in different frames. ImGui keeps a window in its context after it
    // stops being submitted, so both can be looked up at the end; a shared id would have left one
    // of the names without a window.
    ui.frame([] { show_all(false); });
    ui.frame([] { show_all(true); });
    EXPECT_NE(ImGui::FindWindowByName(quor::band_window_id("filtres").c_str()), nullptr);
    EXPECT_NE(ImGui::FindWindowByName(quor::band_window_id("autre").c_str()), nullptr);
}

TEST(Panels, FloatingBandFollowsItsAnchorInTheSameFrame) {
    Ui ui;
    quor::Rect band;
    quor::Rect anchor{{100, 100}, {500, 400}};
    auto frame = [&] {
        show_all();
        band = quor::show_floating_band("vn_crop_tools", anchor, [] { quor::add_label("Libre", IM_COL32_WHITE); });
    };
    ui.frame(frame);
    // The position is checked from the second frame on, once the band has been shown before.
    ui.frame(frame);
    EXPECT_FLOAT_EQ(band.min.x, 118);
    EXPECT_FLOAT_EQ(band.min.y, 118);
    // Only one frame follows the move. The band sits 18 points inside the anchor's corner, so it
    // must be at 318 and 68 at once; a band placed from the previous frame's anchor would still be
    // at 118 and 118.
    anchor = {{300, 50}, {600, 300}};
    ui.frame(frame);
    EXPECT_FLOAT_EQ(band.min.x, 318);
    EXPECT_FLOAT_EQ(band.min.y, 68);
}

TEST(Panels, RowContentIsCentredVertically) {
    Ui ui;
    quor::Rect label, bar;
    ui.frame([&] {
        quor::RootRegion root = quor::root_region();
        bar = quor::show_command_bar(root, [&] { label = quor::add_label("Vornetta", IM_COL32_WHITE, nullptr, 13); });
    });
    EXPECT_FLOAT_EQ(label.min.x, 10.0f);
    // Half the bar's height is its middle only because the bar starts at y = 0. One point of
    // tolerance leaves room for rounding in the text's position.
    EXPECT_NEAR((label.min.y + label.max.y) * 0.5f, bar.height() * 0.5f, 1.0f);
}

}  // namespace

namespace {

// [SECTION] Glyphs

// Every character of the shell's texts beyond ASCII has a glyph in every family the shell draws with.
TEST(Glyphs, ShellTextsAreCoveredByEveryFamily) {
    // The harness builds the application's real font definitions, so this tests the shipped glyph
    // coverage and not ImGui's default font.
    Ui ui;
    const char* const texts[] = {
        "Retenues (\xE2\x89\xA5 4 \xC3\xA9toiles)",           // ≥
        "\xE2\x86\x90 \xE2\x86\x92",                          // ← →
        "\xC2\xA9 2026 Les auteurs de Vornetta",              // ©
        "R\xC3\xA9" "duire l'interface (Ctrl \xE2\x88\x92)",  // −
        "\xC3\x89" "chelle de l'interface",
        "100\xC2\xA0%",
        "Ouvrir un dossier\xE2\x80\xA6",
        "Laboratoire (papier millim\xC3\xA9tr\xC3\xA9), Syst\xC3\xA8me, Fran\xC3\xA7" "ais, \xC3\x80 propos",
        "Tagu\xC3\xA9" "es, \xC3\x89TIQUETTE",
    };
    const quor::FontFamily families[] = {quor::FontFamily::Proportional, quor::FontFamily::Monospace,
                                         quor::FontFamily::GeistMedium, quor::FontFamily::GeistSemiBold,
                                         quor::FontFamily::GeistMonoMedium};
    for (quor::FontFamily fam : families) {
        ImFont* font = quor::find_font(quor::FontId{fam, 13.0f});
        // Stops the test instead of recording a failure, since the loop below dereferences the
        // font.
        ASSERT_NE(font, nullptr);
        for (const char* t : texts) {
            const char* p = t;
            const char* end = t + std::strlen(t);
            while (p < end) {
                unsigned int c = 0;
                // Decodes one character and advances by the bytes it used, so p always stands at
                // the start of a character.
                p += ImTextCharFromUtf8(&c, p, end);
                if (c < 0x80) continue;
                // The lookup without fallback returns null for a missing glyph. The ordinary one
                // would return the replacement glyph and hide the gap.
                EXPECT_NE(font->FindGlyphNoFallback(static_cast<ImWchar>(c)), nullptr)
                    << quor::family_name(fam) << " lacks U+" << std::hex << c << " of " << t;
            }
        }
    }
}

}  // namespace

namespace {

TEST(Rows, MenuItemsTakeTheWidestWidthOnceThePopUpIsMeasured) {
    Ui ui;
    quor::Response a, b;
    bool open_now = true;
    auto body = [&] {
        // Opened in the first frame only; asking again each frame would reopen the menu after a
        // click had closed it.
        if (open_now) quor::open_popup("menu");
        open_now = false;
        // The responses are written only while the pop-up is open. Once it closes they keep their
        // last values, a set clicked flag included.
        if (quor::begin_popup("menu")) {
            a = quor::add_menu_item("copy", "Copier", std::string_view("Ctrl C"));
            b = quor::add_menu_item("trash-2", "Retirer de la comparaison");
            quor::end_popup();
        }
    };
    ui.window_frame(body);  // the sizing pass: each item at its own width, the pop-up still hidden
    ui.window_frame(body);
    ui.window_frame(body);
    // The short item spans the pop-up, as wide as the long one measured in the sizing pass.
    EXPECT_FLOAT_EQ(a.rect.width(), b.rect.width());
    // The sum is what the short item would need for its own label and fixed spacing. Being wider
    // shows that it was stretched, and that the two widths are not equal merely because both
    // stayed small.
    EXPECT_GT(a.rect.width(), 6 + 14 + 10 + quor::text_size(nullptr, 0, "Copier").x + 10 + 6);
    int clicks = 0;
    // Counting starts here and ends with the release frame, so a response left over after the menu
    // closes is not added a second time.
    ui.click(centre(a.rect), [&] {
        body();
        clicks += a.clicked;
    });
    EXPECT_EQ(clicks, 1);
}

}  // namespace
