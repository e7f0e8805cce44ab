// The shell inside the real application (create_app and draw_frame through the harness): the sidebar opens a
// folder through the scripted folder picker, its rating filter and the filter band change the displayed list,
// and the command bar opens the display window.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/library/library.h"
#include "support/harness.h"
#include "support/records.h"

namespace fs = std::filesystem;

namespace {

// Three real camera JPEGs in a fresh folder.
struct PhotoFolder {
    vntest::Scratch scratch{"shell_app"};
    fs::path dir = scratch.path;
    vntest::EnvGuard env{"VORNETTA_PICK_FOLDER", dir.c_str()};
    PhotoFolder() {
        fs::copy_file(vntest::sample_photo("test1.jpg"), dir / "beach.jpg");
        fs::copy_file(vntest::sample_photo("test2.jpg"), dir / "boat.jpg");
        fs::copy_file(vntest::sample_photo("test3.jpg"), dir / "city.jpg");
    }
    std::string photo(const char* name) const { return (dir / name).string(); }
};

vntest::HarnessOptions no_about() {
    vntest::HarnessOptions o;
    o.settings.hide_about_on_startup = true;
    return o;
}

// A window size and zoom that the layout tests try.
struct WindowCase {
    const char* name;
    ImVec2 window;  // pixels
    float scale;
};
// The smallest window at zoom 1 and 2, and the default window at zoom 2.
const WindowCase SMALL_WINDOWS[] = {
    {"smallest window", {760, 480}, 1.0f},
    {"zoom 2", {1400, 900}, 2.0f},
    {"zoom 2 on the smallest window", {760, 480}, 2.0f},
};
vntest::HarnessOptions window_options(const WindowCase& c, vn::Lang lang) {
    vntest::HarnessOptions o = no_about();
    o.window = c.window;
    o.settings.appearance.scale = c.scale;
    o.settings.lang = lang;
    return o;
}

// Sidebar geometry (points), from the top of the window: command bar 38, sidebar margin 6, section headers
// 30 high, the ImGui flow's 6 points between items.
const ImVec2 k_folder_row{60, 38 + 6 + 30 + 6 + 2 + 13};
// Rating picker: folders body ends 6 below the row, the separator, the Filters header, a space of 2, the
// "Note" sub-heading (space 4 + a row of 24), then the row of stars, each cell 20 wide, 28 apart.
constexpr float k_star_row_y = 38 + 6 + 30 + 6 + 2 + 26 + 6 + 6 + 1 + 6 + 30 + 6 + 2 + 4 + 24 + 6 + 12;
float star_x(int n) { return 6 + 6 + static_cast<float>(n - 1) * 28 + 10; }
// Filter band: the row starts 6 right of the sidebar; search 200, then the hairline (4 + 1 + 4) between two
// item spacings of 8: the first chip starts 225 points into the row.
constexpr float k_band_y = 38 + 15;
constexpr float k_first_chip_x = 224 + 6 + 225 + 10;

TEST(ShellInTheApp, SidebarOpensAFolderAndTheFiltersChangeTheDisplayedList) {
    PhotoFolder folder;
    vntest::AppHarness h(no_about());
    h.click(k_folder_row);
    // The click's last frame asked for the folder; the reading thread may be done before the next frame's
    // drain, so the folder being read is looked at before any frame takes it.
    EXPECT_TRUE(h.app().folder_load != nullptr) << "read on a thread of its own";
    EXPECT_FALSE(h.app().current_folder.has_value());
    h.wait_for_folder();
    ASSERT_TRUE(h.app().current_folder.has_value());
    EXPECT_EQ(fs::path(*h.app().current_folder), folder.dir);
    ASSERT_EQ(h.app().all_photos.size(), 3u);
    EXPECT_EQ(h.app().displayed.size(), 3u);

    vntest::records(h.app()).meta[folder.photo("boat.jpg")].stars = 5;
    h.click(ImVec2(star_x(5), k_star_row_y));
    EXPECT_EQ(h.app().min_stars, std::optional<std::uint8_t>(5));
    EXPECT_EQ(h.app().displayed, std::vector<std::string>{folder.photo("boat.jpg")});

    // The filter band's chip "5 étoiles" removes the filter; the driver rebuilds the list.
    h.click(ImVec2(k_first_chip_x, k_band_y));
    EXPECT_FALSE(h.app().min_stars.has_value());
    EXPECT_EQ(h.app().displayed.size(), 3u);

    // The search rebuilds the list on the edit itself.
    h.click(ImVec2(224 + 6 + 100, k_band_y));
    h.type("ci");
    EXPECT_EQ(h.app().search, "ci");
    EXPECT_EQ(h.app().displayed, std::vector<std::string>{folder.photo("city.jpg")});
}

// The search field's clear button: the field is 200 wide from the row's start, its frame's margin 8, and the
// 20-point button ends it.
const ImVec2 k_search_clear{224 + 6 + 200 - 8 - 10 - 2, k_band_y};

// A key typed right after the clear button reaches the field: the focus it asks for takes a few frames, which the
// window host draws without waiting for input.
TEST(ShellInTheApp, TheFirstKeyTypedAfterClearingTheSearchIsKept) {
    PhotoFolder folder;
    vntest::AppHarness h(no_about());
    h.click(k_folder_row);
    h.wait_for_folder();
    h.click(ImVec2(224 + 6 + 100, k_band_y));
    h.type("0004");
    ASSERT_EQ(h.app().search, "0004");
    h.click(k_search_clear);
    EXPECT_EQ(h.app().search, "");
    EXPECT_LT(h.idle(), 10);  // and then the host rests
    for (const char* key : {"I", "M", "G"}) h.type(key);  // one key per frame, as a quick typist's
    EXPECT_EQ(h.app().search, "IMG");
    EXPECT_EQ(h.app().displayed.size(), 0u);
}

// A long path at 900 points wide, on the smallest window and at zoom 2: the breadcrumb stays left of the command
// buttons, its last piece whole, the pieces nearest the root behind an ellipsis piece whose tooltip is the path.
TEST(ShellInTheApp, TheBreadcrumbKeepsLeftOfTheCommandButtons) {
    const std::string path =
        "/home/claire/Photographies/2024/Mariage_Dupont_Martin/Ceremonie_eglise/Selection_finale";
    const WindowCase cases[] = {
        {"900 points wide", {900, 700}, 1.0f},
        SMALL_WINDOWS[0],
        SMALL_WINDOWS[1],
    };
    for (const WindowCase& c : cases) {
        vntest::AppHarness h(window_options(c, vn::Lang::Fr));
        h.app().current_folder = path;
        h.frames(2);
        std::set<ImGuiID> crumbs;
        for (int i = 0; i < 7; ++i)
            crumbs.insert(h.id_in_window("quor_command_bar", "vn_crumb_" + std::to_string(i)));
        const ImGuiID last = h.id_in_window("quor_command_bar", "vn_crumb_6");
        const ImGuiID more = h.id_in_window("quor_command_bar", "vn_crumb_more");
        crumbs.insert(more);
        float crumb_right = -1, button_left = 1e9f, more_x = -1;
        bool saw_last = false;
        for (float x = 0; x < c.window.x / c.scale; x += 2) {
            h.frame({.mouse = ImVec2(x, 19)});
            const ImGuiID id = h.hovered_id();
            if (crumbs.count(id) != 0) {
                crumb_right = x;
                saw_last = saw_last || id == last;
                if (id == more) more_x = x;
            } else if (id != 0 && crumb_right >= 0) {
                button_left = std::min(button_left, x);
            }
        }
        EXPECT_TRUE(saw_last) << c.name << ": the last piece is not shown";
        EXPECT_LT(crumb_right, button_left) << c.name << ": the path runs under the buttons";
        ASSERT_GE(more_x, 0) << c.name << ": no ellipsis piece";
        h.frame({.mouse = ImVec2(more_x, 19)});
        h.frame({.mouse = ImVec2(more_x, 19)});
        EXPECT_TRUE(h.window_visible("##Tooltip_00")) << c.name << ": the ellipsis piece has no tooltip";
    }
}

TEST(ShellInTheApp, CommandBarOpensTheDisplayWindowWhoseCloseButtonClosesIt) {
    vntest::AppHarness h(no_about());
    // From the right edge (1400 - 10): about, then display, 24 wide with 2 points between.
    h.click(ImVec2(1390 - 24 - 2 - 12, 19));
    EXPECT_TRUE(h.app().show_display);
    h.frame();
    ASSERT_TRUE(h.window_visible("vn_display"));
    const ImRect r = h.window_rect("vn_display");
    const float pad = ImGui::GetStyle().WindowPadding.x;
    h.click(ImVec2(r.Max.x - pad - 10, r.Min.y + ImGui::GetStyle().WindowPadding.y + 12));
    EXPECT_FALSE(h.app().show_display);
}

}  // namespace

// [SECTION] Names and texts on screen

// A folder and a photo whose names are not UTF-8 ("café_ÿ" in Latin-1): every place that draws the name shows
// one replacement character per invalid byte and keeps every valid character.
TEST(ShellInTheApp, NamesThatAreNotUtf8KeepEveryCharacter) {
    PhotoFolder folder;
    const fs::path odd = folder.dir / "caf\xe9_\xff";
    fs::create_directories(odd);
    fs::copy_file(vntest::sample_photo("test1.jpg"), odd / "\xe9t\xe9.jpg");
    folder.env.set("VORNETTA_PICK_FOLDER", odd.c_str());
    vntest::AppHarness h(no_about());
    h.click(k_folder_row);
    h.wait_for_folder();
    ASSERT_EQ(h.app().all_photos.size(), 1u);
    h.app().current = 0;
    h.frames(2);
    auto has = [&](std::string_view window, const std::string& text) {
        const std::vector<std::string> texts = h.texts_in(window);
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    };
    const std::string folder_name = "caf\xEF\xBF\xBD_\xEF\xBF\xBD", photo_name = "\xEF\xBF\xBDt\xEF\xBF\xBD.jpg";
    EXPECT_TRUE(has("quor_command_bar", folder_name)) << "breadcrumb";
    EXPECT_TRUE(has("quor_sidebar", folder_name)) << "folder row";
    EXPECT_TRUE(has("quor_central", photo_name)) << "grid caption";
    EXPECT_TRUE(has("quor_status_bar", photo_name)) << "status bar";
    h.app().caption_template = "{seq} {filename}";
    h.frame();
    EXPECT_TRUE(has("quor_central", "1 \xEF\xBF\xBDt\xEF\xBF\xBD")) << "caption from a pattern";
}

// Opening the root shows "/" as the breadcrumb's one piece.
TEST(ShellInTheApp, TheRootShowsAsOneSlash) {
    vntest::AppHarness h(no_about());
    h.app().current_folder = "/";
    h.frame();
    const std::vector<std::string> texts = h.texts_in("quor_command_bar");
    EXPECT_NE(std::find(texts.begin(), texts.end(), "/"), texts.end());
}

// At the smallest window and at zoom 2, in both languages, with a folder open, filters set, a photo shown and
// thumbnails coming: the top bar, the filter band and the status bar give way, so that no two items overlap and
// every text is drawn whole (cut ones end with an ellipsis). Room enough keeps every control and text whole.
TEST(ShellInTheApp, BarsGiveWayRatherThanCutOrOverlap) {
    PhotoFolder folder;
    const WindowCase cases[] = {
        SMALL_WINDOWS[0],
        SMALL_WINDOWS[1],
        {"zoom 2, 900 points wide", {1800, 900}, 2.0f},
        {"room enough", {1800, 900}, 1.0f},
        SMALL_WINDOWS[2],
    };
    for (const vn::Lang lang : {vn::Lang::Fr, vn::Lang::En}) {
        for (const WindowCase& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << (lang == vn::Lang::Fr ? ", French" : ", English"));
            vntest::AppHarness h(window_options(c, lang));
            vn::request_open_folder(h.app(), folder.dir.string());
            h.wait_for_folder();
            h.app().current = 1;
            h.app().min_stars = 3;
            h.app().color_filter = 3;
            h.app().thumbs_missing = 2;
            h.frames(3);
            for (const std::string& fault :
                 vntest::layout_faults(h.drawn(), {"quor_command_bar", "quor_bandfiltres", "quor_status_bar"}))
                ADD_FAILURE() << fault;
            if (c.scale == 1.0f && c.window.x == 1800) {
                const std::vector<std::string> band = h.texts_in("quor_bandfiltres");
                const std::string group = lang == vn::Lang::Fr ? "Grouper les rafales" : "Group bursts";
                EXPECT_NE(std::find(band.begin(), band.end(), group), band.end());
                const std::vector<std::string> status = h.texts_in("quor_status_bar");
                const std::string crop = lang == vn::Lang::Fr ? "recadrer" : "crop";
                EXPECT_NE(std::find(status.begin(), status.end(), crop), status.end());
            }
        }
    }
}

// The "…" button is the band's last item (the band's own row aside); nullptr when the band drew none.
const quor::DrawnItem* band_more_button(const vntest::AppHarness& h) {
    const quor::DrawnItem* last = nullptr;
    for (const quor::DrawnItem& i : h.drawn().items)
        if (i.window == "quor_bandfiltres" && i.layout != 0 && i.rect.width() <= 30 &&
            (!last || i.rect.max.x > last->rect.max.x))
            last = &i;
    return last;
}

bool popup_drawn(const vntest::AppHarness& h) {
    for (const quor::DrawnText& t : h.drawn().texts)
        if (t.window.starts_with("##Popup")) return true;
    return false;
}

// What the filter band leaves out for want of room is in the menu of the "…" button at its end, where it works as
// on the band, and an active filter always shows on the band: its chip, or a chip counting the active filters
// that clears them.
TEST(ShellInTheApp, WhatTheBandLeavesOutIsInItsMoreMenu) {
    PhotoFolder folder;
    for (const vn::Lang lang : {vn::Lang::Fr, vn::Lang::En}) {
        const bool en = lang == vn::Lang::En;
        for (const WindowCase& c : SMALL_WINDOWS) {
            SCOPED_TRACE(testing::Message() << c.name << (en ? ", English" : ", French"));
            vntest::AppHarness h(window_options(c, lang));
            vn::request_open_folder(h.app(), folder.dir.string());
            h.wait_for_folder();
            h.app().min_stars = 3;
            h.app().color_filter = 3;
            h.frames(2);
            const std::vector<std::string> band = h.texts_in("quor_bandfiltres");
            auto on_band = [&](const std::string& t) { return std::find(band.begin(), band.end(), t) != band.end(); };
            const std::string stars = en ? "3 stars and up" : "3 \xC3\xA9toiles et plus";
            const std::string label = en ? "Green label" : "\xC3\x89tiquette Vert";
            const std::string count = en ? "2 filters" : "2 filtres";
            EXPECT_TRUE((on_band(stars) && on_band(label)) || on_band(count)) << "no active filter shows";

            const quor::DrawnItem* last = band_more_button(h);
            ASSERT_NE(last, nullptr);
            const std::vector<std::string> wanted{stars, label, en ? "Group bursts" : "Grouper les rafales",
                                                  en ? "Rating" : "Notes", en ? "Name" : "Nom"};
            const bool all_on_band = std::all_of(wanted.begin(), wanted.end(), on_band);
            if (all_on_band) continue;
            h.click(ImVec2((last->rect.min.x + last->rect.max.x) * 0.5f, (last->rect.min.y + last->rect.max.y) * 0.5f));
            h.frame();
            std::vector<std::string> menu, popups;
            for (const quor::DrawnText& t : h.drawn().texts) {
                if (!t.window.starts_with("##Popup")) continue;
                menu.push_back(t.text);
                popups.push_back(t.window);
            }
            for (const std::string& t : wanted)
                EXPECT_TRUE(on_band(t) || std::find(menu.begin(), menu.end(), t) != menu.end())
                    << "\"" << t << "\" is neither on the band nor in its menu";
            for (const std::string& fault : vntest::layout_faults(h.drawn(), popups)) ADD_FAILURE() << fault;
            // The menu is inside the window, though the band's end is the window's.
            ASSERT_FALSE(popups.empty());
            const ImRect menu_rect = h.window_rect(popups.front());
            EXPECT_GE(menu_rect.Min.x, 0);
            EXPECT_LE(menu_rect.Max.x, c.window.x / c.scale);
            // The grouping toggle works from the menu.
            if (!on_band(wanted[2])) {
                for (const quor::DrawnText& t : h.drawn().texts) {
                    if (!t.window.starts_with("##Popup") || t.text != wanted[2]) continue;
                    h.click(ImVec2((t.rect.min.x + t.rect.max.x) * 0.5f, (t.rect.min.y + t.rect.max.y) * 0.5f));
                    break;
                }
                EXPECT_TRUE(h.app().group_bursts) << "the menu's grouping toggle";
            }
            // Escape closes the menu.
            h.press(vntest::escape_key());
            h.frame();
            EXPECT_FALSE(popup_drawn(h)) << "Escape leaves the menu open";
        }
    }
}

// The sort choice reads the same, left to right, in the "…" menu as on the band, in both languages.
TEST(ShellInTheApp, TheMoreMenuListsTheSortChoicesInTheBandsOrder) {
    PhotoFolder folder;
    for (const vn::Lang lang : {vn::Lang::Fr, vn::Lang::En}) {
        const bool en = lang == vn::Lang::En;
        SCOPED_TRACE(en ? "English" : "French");
        const std::string rating = en ? "Rating" : "Notes", name = en ? "Name" : "Nom";
        // Whether `first` is drawn left of `second` among the texts of the windows whose name starts so.
        auto reads_before = [](const vntest::AppHarness& h, std::string_view window, const std::string& first,
                               const std::string& second) -> std::optional<bool> {
            std::optional<float> a, b;
            for (const quor::DrawnText& t : h.drawn().texts) {
                if (!t.window.starts_with(window)) continue;
                if (t.text == first) a = t.rect.min.x;
                if (t.text == second) b = t.rect.min.x;
            }
            if (!a || !b) return std::nullopt;
            return *a < *b;
        };
        vntest::AppHarness wide(window_options({"room enough", {1800, 900}, 1.0f}, lang));
        wide.frames(2);
        const std::optional<bool> band = reads_before(wide, "quor_bandfiltres", rating, name);
        ASSERT_TRUE(band) << "the sort choice on the band";

        vntest::AppHarness narrow(window_options(SMALL_WINDOWS[0], lang));
        vn::request_open_folder(narrow.app(), folder.dir.string());
        narrow.wait_for_folder();
        narrow.frames(2);
        ASSERT_FALSE(reads_before(narrow, "quor_bandfiltres", rating, name)) << "the band keeps its sort choice";
        const quor::DrawnItem* more = band_more_button(narrow);
        ASSERT_NE(more, nullptr);
        narrow.click(ImVec2((more->rect.min.x + more->rect.max.x) * 0.5f, (more->rect.min.y + more->rect.max.y) * 0.5f));
        narrow.frame();
        const std::optional<bool> menu = reads_before(narrow, "##Popup", rating, name);
        ASSERT_TRUE(menu) << "the sort choice in the menu";
        EXPECT_EQ(*menu, *band);
    }
}

// In the loupe, the Escape that closes the band's "…" menu closes only the menu: the loupe stays.
TEST(ShellInTheApp, EscapeClosingTheBandsMenuKeepsTheLoupe) {
    PhotoFolder folder;
    vntest::AppHarness h(window_options(SMALL_WINDOWS[0], vn::Lang::Fr));
    vn::request_open_folder(h.app(), folder.dir.string());
    h.wait_for_folder();
    h.app().min_stars = 3;
    h.app().color_filter = 3;
    h.app().current = 0;
    h.app().view = vn::ViewMode::Loupe;
    h.frames(2);
    const quor::DrawnItem* more = band_more_button(h);
    ASSERT_NE(more, nullptr);
    h.click(ImVec2((more->rect.min.x + more->rect.max.x) * 0.5f, (more->rect.min.y + more->rect.max.y) * 0.5f));
    h.frame();
    ASSERT_TRUE(popup_drawn(h)) << "the menu did not open";
    h.press(vntest::escape_key());
    h.frame();
    EXPECT_FALSE(popup_drawn(h)) << "Escape leaves the menu open";
    EXPECT_EQ(h.app().view, vn::ViewMode::Loupe);
    // The next Escape, with the menu closed, leaves the loupe as before.
    h.press(vntest::escape_key());
    EXPECT_EQ(h.app().view, vn::ViewMode::Grid);
}

// The chip counting the active filters clears them all.
TEST(ShellInTheApp, TheCountChipClearsTheFilters) {
    PhotoFolder folder;
    vntest::HarnessOptions o = no_about();
    o.window = {760, 480};
    vntest::AppHarness h(o);
    vn::request_open_folder(h.app(), folder.dir.string());
    h.wait_for_folder();
    h.app().min_stars = 3;
    h.app().color_filter = 3;
    h.app().tagged_only = true;
    h.frames(2);
    const quor::DrawnText* chip = nullptr;
    for (const quor::DrawnText& t : h.drawn().texts)
        if (t.window == "quor_bandfiltres" && t.text == "3 filtres") chip = &t;
    ASSERT_NE(chip, nullptr);
    h.click(ImVec2(chip->rect.min.x + 4, (chip->rect.min.y + chip->rect.max.y) * 0.5f));
    EXPECT_FALSE(h.app().min_stars.has_value());
    EXPECT_FALSE(h.app().color_filter.has_value());
    EXPECT_FALSE(h.app().tagged_only);
    EXPECT_EQ(h.app().displayed.size(), 3u);
}

// The filmstrip keeps its header alone on a small window: no cell of the strip is laid out there, and none
// counts as in view for the thumbnails' order.
TEST(ShellInTheApp, TheFilmstripsHeaderAloneHoldsNoCell) {
    PhotoFolder folder;
    const struct {
        WindowCase window;
        bool strip;
    } cases[] = {{SMALL_WINDOWS[2], false}, {SMALL_WINDOWS[0], true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.window.name);
        vntest::AppHarness h(window_options(c.window, vn::Lang::Fr));
        vn::request_open_folder(h.app(), folder.dir.string());
        h.wait_for_folder();
        h.app().current = 0;
        h.frames(2);
        const auto [first, last] = h.app().filmstrip_visible;
        EXPECT_EQ(last > first, c.strip);
        bool strip_drawn = false;
        for (const ImGuiWindow* w : h.context()->Windows) {
            const std::string_view name = w->Name;
            strip_drawn = strip_drawn || (w->Active && name.find("/film_strip") != name.npos);
        }
        EXPECT_EQ(strip_drawn, c.strip);
    }
}

// [SECTION] Views at small sizes

namespace {

// Four camera photos with the names a camera gives, one of them a large photo whose EXIF has a camera and a lens.
struct CameraFolder {
    vntest::Scratch scratch{"shell_views"};
    fs::path dir = scratch.path;
    std::vector<std::string> photos;
    CameraFolder() {
        const std::pair<const char*, const char*> files[] = {{"sony-alpha-6000.jpg", "DSC_0001.JPG"},
                                                             {"test1.jpg", "IMG_0012.JPG"},
                                                             {"test2.jpg", "IMG_0013.JPG"},
                                                             {"test3.jpg", "IMG_0014.JPG"}};
        for (const auto& [from, to] : files) {
            fs::copy_file(vntest::sample_photo(from), dir / to);
            photos.push_back((dir / to).string());
        }
    }
};

}  // namespace

// The side panels and the filmstrip give way by the window and the zoom alone: raising the zoom step by step in
// the grid, the loupe or the comparison ends with the panels of a window started at that zoom.
TEST(ShellInTheApp, PanelsGiveWayByTheWindowAndTheZoomAlone) {
    CameraFolder folder;
    struct Panels {
        float sidebar = 0, inspector = 0, filmstrip = 0;
        bool operator==(const Panels&) const = default;
    };
    auto panels_of = [](const vntest::AppHarness& h) {
        auto width = [&](const char* w) { return h.window_visible(w) ? h.window_rect(w).GetWidth() : 0.0f; };
        return Panels{width("quor_sidebar"), width("quor_inspector"),
                      h.window_visible("filmstrip") ? h.window_rect("filmstrip").GetHeight() : 0.0f};
    };
    auto open = [&](vntest::AppHarness& h, vn::ViewMode view) {
        vn::request_open_folder(h.app(), folder.dir.string());
        h.wait_for_folder();
        h.app().current = 0;
        h.app().compare_set = folder.photos;
        h.app().compare_columns = 4;
        h.app().view = view;
        h.frames(3);
    };
    // The zoom steps at which the panels give way on the smallest window (1.1 and 1.25 are passed on the way).
    const float zooms[] = {1.1f, 1.25f, 1.5f, 1.75f, 2.0f};
    std::map<float, Panels> started;
    for (const float zoom : {1.5f, 1.75f, 2.0f}) {
        vntest::AppHarness h(window_options({"smallest window", {760, 480}, zoom}, vn::Lang::Fr));
        open(h, vn::ViewMode::Grid);
        started[zoom] = panels_of(h);
    }
    EXPECT_EQ(started[2.0f].sidebar + started[2.0f].inspector, 0.0f) << "at zoom 2 both side panels give way";
    vntest::AppHarness h(window_options(SMALL_WINDOWS[0], vn::Lang::Fr));
    open(h, vn::ViewMode::Grid);
    for (const vn::ViewMode view : {vn::ViewMode::Loupe, vn::ViewMode::Compare, vn::ViewMode::Grid}) {
        SCOPED_TRACE(testing::Message() << "view " << static_cast<int>(view));
        h.press(vntest::ctrl_key(SDLK_0));
        h.idle();
        h.app().view = view;
        h.frames(2);
        for (const float zoom : zooms) {
            h.press(vntest::ctrl_key(SDLK_PLUS));
            h.idle();
            h.frames(2);
            ASSERT_FLOAT_EQ(h.app().settings.appearance.scale, zoom);
            if (!started.count(zoom)) continue;
            const Panels now = panels_of(h);
            EXPECT_EQ(now, started[zoom]) << "zoom " << zoom << ": sidebar " << now.sidebar << ", inspector "
                                          << now.inspector << ", filmstrip " << now.filmstrip;
        }
    }
}

// The grid, the loupe with its overlays and the comparison of four photos, with the side panels open, at the
// smallest window (zoom 1 and 2) and at zoom 2, in both languages: the side panels and the filmstrip give way so
// that the central view holds one whole cell, the loupe's information box, overlay toggles and zoom band never
// cover each other and stay inside the view, and each comparison caption fits its column.
TEST(ShellInTheApp, ViewsGiveWayRatherThanCutOrOverlap) {
    CameraFolder folder;
    const vn::ViewMode views[] = {vn::ViewMode::Grid, vn::ViewMode::Loupe, vn::ViewMode::Compare};
    const std::vector<std::string> checked{"quor_central", "quor_sidebar", "quor_inspector", "quor_bandfiltres"};
    for (const vn::Lang lang : {vn::Lang::Fr, vn::Lang::En}) {
        for (const WindowCase& c : SMALL_WINDOWS) {
            vntest::AppHarness h(window_options(c, lang));
            vn::request_open_folder(h.app(), folder.dir.string());
            h.wait_for_folder();
            vn::App& app = h.app();
            ASSERT_EQ(app.displayed.size(), 4u);
            for (const std::string& p : folder.photos) {
                vntest::records(app).meta[p].stars = 5;
                vntest::records(app).meta[p].tagged = true;
            }
            vntest::records(app).meta[folder.photos[2]].reject = true;
            vntest::records(app).meta[folder.photos[1]].color = 3;
            app.current = 0;
            app.show_blur = app.show_highlights = true;
            // The loupe's photo with its preview, its EXIF and its analysis maps.
            app.view = vn::ViewMode::Loupe;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            const std::string& shown = folder.photos[0];
            while (std::chrono::steady_clock::now() < deadline &&
                   !(app.exif.count(shown) && app.focus_maps.count(shown) && app.thumb_textures.size() == 4)) {
                h.frame();
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            ASSERT_TRUE(app.exif.count(shown) && app.focus_maps.count(shown)) << "the preview never came";
            for (const vn::ViewMode view : views) {
                SCOPED_TRACE(testing::Message() << c.name << (lang == vn::Lang::Fr ? ", French" : ", English")
                                                << ", view " << static_cast<int>(view));
                app.view = view;
                if (view == vn::ViewMode::Compare) {
                    app.compare_set = folder.photos;
                    app.compare_columns = 4;
                    app.compare_first = 0;
                    app.compare_focus = 0;
                }
                h.frames(3);
                for (const std::string& fault : vntest::layout_faults(h.drawn(), checked)) ADD_FAILURE() << fault;
                // And the view is there: a whole cell, the loupe's six pieces with the name whole, four captions.
                std::size_t pieces = 0;
                for (const quor::DrawnItem& i : h.drawn().items)
                    if (i.area && i.window.starts_with("quor_central")) ++pieces;
                const std::vector<std::string> texts = h.texts_in("quor_central");
                switch (view) {
                    case vn::ViewMode::Grid: EXPECT_GE(pieces, 1u); break;
                    case vn::ViewMode::Loupe:
                        EXPECT_EQ(pieces, 6u);
                        EXPECT_NE(std::find(texts.begin(), texts.end(), "DSC_0001.JPG"), texts.end());
                        break;
                    case vn::ViewMode::Compare: EXPECT_EQ(pieces, 4u * 3); break;
                }
            }
        }
    }
}
