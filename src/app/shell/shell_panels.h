// Contents of the shell: title and command bar, status bar, sidebar, filter band, display window
// and the about box body. Each draws into the current toolkit window (its panel) every frame, at the place of
// the panel's quor layout (a row for the bars and the band, a scroll area for the sidebar). UI thread only.
//
// Index:
//   [SECTION] Entry points called by the frame driver
//   [SECTION] Pieces (exposed for tests)
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "about/about.h"
#include "app/app.h"
#include "widgets/layout.h"

namespace vn {

// [SECTION] Entry points called by the frame driver ------------------------------------------------------

// How the side panels and the filmstrip give way to the central view on a small or zoomed window, so that the
// view keeps `central` (points, its margins included) when the room allows: the inspector narrows first, down
// to INSPECTOR_LEAST_WIDTH, then the sidebar down to its least width; then the inspector, then the sidebar are
// left out (each comes back, at the widest the room allows, as soon as it fits again). Below the command and
// status bars, the filmstrip keeps its header alone (its title, count and keep button) when its strip would
// leave the view and the filter band less than `central.y`. `sidebar` and `inspector` are the panels' own
// widths; a width of 0 leaves the panel out.
constexpr float INSPECTOR_LEAST_WIDTH = 240.0f;
constexpr float FILMSTRIP_HEIGHT = 124.0f;
constexpr float FILMSTRIP_HEADER_HEIGHT = 29.0f;  // the header row and its rule
struct ShellPanelFit {
    float sidebar = 0, inspector = 0, filmstrip = 0;
    bool operator==(const ShellPanelFit&) const = default;
};
ShellPanelFit fit_shell_panels(ImVec2 room, float sidebar, float inspector, ImVec2 central);

// The whole top row: brand, breadcrumb, then the command buttons laid out from the right edge.
void draw_command_bar(App& app);
// The status bar's contents: position, current file, thumbnail loading, running job, a failed save's
// warning, key hints at its right end.
void draw_status_bar(App& app);
void draw_sidebar(App& app);          // folders, filters, quick collections
void draw_filter_bar(App& app);       // search, filter chips, sort and burst grouping
// Tool-window body: draws the dialog header (whose close button sets `close`) then the content.
void draw_display_window(App& app, float width, std::string_view icon, std::string_view title, bool& close);
// The about box body; true when its check box changed in this frame (the driver then stores
// hide_about_on_startup and saves the settings).
bool draw_about_body(App& app);

// [SECTION] Pieces (exposed for tests) ---------------------------------------------------------------------

// Title bar: brand, separator, breadcrumb, then draw_command_buttons in a right-to-left area.
void draw_title_bar(App& app);
void draw_command_buttons(App& app);
// The Loupe/Grid switch: Grid clears the open burst; the option already shown changes nothing.
void draw_view_switch(App& app);
// The folder path as display text (each byte that is not UTF-8 becomes one U+FFFD) split at every slash and
// backslash, empty pieces dropped; a path of separators alone (the root) is the one piece "/".
std::vector<std::string> breadcrumb_pieces(std::string_view path);
// Which pieces of the breadcrumb fit in `room` points, given each piece's width, the ellipsis piece's, the
// separator's and the item spacing: the pieces nearest the root give way first, an ellipsis piece standing
// for them; with no room even for it, the last piece stands alone, cut only when it alone does not fit.
struct BreadcrumbFit {
    std::size_t first = 0;  // the first piece shown
    bool ellipsis = false;  // the ellipsis piece (its tooltip: the whole path) stands before it
    bool cut_last = false;  // the last piece is cut to the room with an ellipsis
    bool operator==(const BreadcrumbFit&) const = default;
};
BreadcrumbFit fit_breadcrumb(const std::vector<float>& widths, float ellipsis_width, float separator_width,
                             float spacing, float room);

// The application's about description, in the current language.
quor::AboutInfo about_info();
// Height limit of the about body's scroll area: the larger of 280 and the screen height minus 140 (points).
float about_scroll_max_height(float screen_height);

// Display window pieces.
void list_theme_names(ThemeChoice& current, bool& changed);
void draw_appearance_section(Appearance& appearance, Lang& lang, bool& changed);
void draw_caption_template_row(std::string& caption_template);

// Sidebar pieces.
struct QuickCounts {
    std::size_t keepers = 0;   // stars >= 4
    std::size_t tagged = 0;
    std::size_t rejected = 0;
    std::size_t bursts = 0;    // bursts of more than one photo
    std::size_t unrated = 0;   // no record, or 0 stars
    bool operator==(const QuickCounts&) const = default;
};
QuickCounts quick_counts(const App& app);
// The folder row's text: the last component of the path as display text (each byte that is not UTF-8 drawn as
// one U+FFFD), none for a root.
std::optional<std::string> folder_row_name(std::string_view path);
void draw_sidebar_section_header(std::string_view id, std::string_view title, bool open, App& app);
quor::Response draw_sidebar_row(std::string_view icon, std::string_view text, bool selected,
                                std::optional<std::size_t> count);
void draw_rating_filter(std::optional<std::uint8_t>& min_stars);
void draw_label_filter(std::optional<ColorLabel>& color_filter);

// Filter band pieces.
// The chips' texts, in the band's order: (text, optional label colour).
struct FilterChip {
    std::string text;
    std::optional<ImU32> dot;
    enum class Clears { Stars, Label, Rejects, Tagged } clears;
};
std::vector<FilterChip> active_filter_chips(const App& app);
bool draw_filter_chip(std::string_view text, std::optional<ImU32> dot);
float filter_chip_width(std::string_view text, bool dot);  // points
void draw_sort_controls(App& app);
// The chip that stands for the active filters when their own chips have no room: "{} filtres" / "{} filters"
// ("1 filtre" / "1 filter"); a click clears them all.
std::string filter_count_text(std::size_t count);

// How the band shares a room too short for all it holds, the least needed first: the search field narrows to the
// width that still shows its hint whole and the grouping toggle's label is cut; then a "…" button at the band's
// end takes what the band drops: the grouping toggle, then the sort choice; then the search field narrows to its
// least (its hint cut: a field too narrow shows little of what is typed); then every chip goes, one chip counting
// them standing for them (what that frees is given back); then the separator and the search field are left out.
// The count chip and the "…" button stay. Widths in points.
struct FilterBandWidths {
    float search = 0, search_hint = 0, search_least = 0;  // whole, with its hint whole, at its least
    float hairline = 0;
    std::vector<float> chips;
    float count = 0;  // the count chip
    float more = 0;   // the "…" button
    float sort = 0;
    float toggle = 0, toggle_least = 0;  // the grouping toggle and the 6 points before it: whole, at its least
};
struct FilterBandFit {
    float search = 0;  // 0: left out
    bool hairline = true;
    bool chips = true;  // every chip whole; else the count chip stands for them
    bool more = false;  // the "…" button, which holds what is left out
    bool sort = true;
    float toggle = 0;  // 0: left out
    bool operator==(const FilterBandFit&) const = default;
};
FilterBandFit fit_filter_band(const FilterBandWidths& w, float spacing, float room);

}  // namespace vn
