// The framework's layout helpers over Dear ImGui 1.86: rows (left to right or right to left, items centred
// vertically), centred columns, exact spaces, automatic widget ids, previous-frame hover memory, and the
// response record every framework widget returns.
//
// ImGui lays items out top-down only. A quor layout keeps its own cursor and moves ImGui's cursor to the
// place of each item before the item is submitted, so framework widgets and the wrapped ImGui widgets
// (widgets/input) line up in rows. Layouts belong to the ImGui window they were opened in: inside a child
// window or a pop-up opened from a row, items flow top-down again until a layout is opened there.
// The layout stack lives for one frame only (every begin_* has its end_layout in the same frame).
// All sizes are in points. UI thread only.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "shell/panels.h"

namespace quor {

// What a framework widget reports for this frame. Tooltips and context menus may follow the call, since
// every widget registers a real ImGui item (ImGui::IsItemHovered and friends see it).
struct Response {
    ImGuiID id = 0;
    Rect rect;
    bool clicked = false;   // released on it, or activated from the keyboard, in this frame
    bool hovered = false;
    bool held = false;
    bool changed = false;   // the widget changed its value in this frame (text fields, toggles, sliders)
    bool has_focus = false; // keyboard focus (text fields)
    bool enabled = true;
};

// [SECTION] Layouts

// Opens a row `width` wide (0: the available width) and `height` high, items centred vertically.
// Direction: right to left when `right_to_left`, or when the enclosing layout prefers it.
void begin_row(float height, float width = 0.0f, bool right_to_left = false);
// Opens a right-to-left row over the rest of the enclosing row (or over the available width).
void begin_rest_right_to_left();
// Opens a row over a fixed rectangle already taken by its owner (a framed widget); nothing advances at its end.
void begin_row_in(const Rect& rect, bool right_to_left);
// Opens a top-down column whose items are centred horizontally over `width` (0: the available width).
void begin_centred_column(float width = 0.0f);
void end_layout();

// True inside a right-to-left row of the current window.
bool prefers_right_to_left();
// True inside any quor row of the current window.
bool in_row();
// Horizontal item spacing of the current row (ImGui's item spacing outside rows); set for the rest of it.
float item_spacing_x();
void set_item_spacing_x(float spacing);
// Width still free in the current layout (row: towards its far end; otherwise ImGui's available width).
float available_width();
// The free part of the current row, between where its next item would go (item spacing included) and its far
// end; outside rows, ImGui's available region.
Rect free_rect();
// Height of the current row (ImGui's available height outside rows).
float available_height();

// An exact space in the direction of the layout (no item spacing added).
void add_space(float amount);

// Where the next item of `size` goes; moves ImGui's cursor there and advances the layout.
Rect place_item(ImVec2 size);
// place_item + ImGui's ItemSize + ItemAdd under `id`; false when the item is clipped.
bool add_item(ImVec2 size, ImGuiID id, Rect& out);

// [SECTION] Ids and memory

// The id the next framework widget of this window and id scope will take (a per-frame counter, like an
// automatic layout id). Wrap a widget in ImGui::PushID for an identity that survives changes before it.
ImGuiID peek_auto_id();
ImGuiID next_auto_id();
// Hover state recorded for `id` in the previous frame (false the first time).
bool previous_hover(ImGuiID id);
void remember_hover(ImGuiID id, bool hovered);

// [SECTION] Text helpers

// Size of `text` in `font` at `size` points, on one line.
ImVec2 text_size(ImFont* font, float size, std::string_view text);
// One-line label at the place of the layout (not selectable, no id). Returns its rectangle.
Rect add_label(std::string_view text, ImU32 colour, ImFont* font = nullptr, float size = 0.0f);
// `text` when it fits `max_width` on one line, else its longest prefix (whole characters) followed by an
// ellipsis that fits; the ellipsis alone when nothing more does, and nothing when not even the ellipsis does.
std::string ellipsize(ImFont* font, float size, std::string_view text, float max_width);
// One-line label cut to `max_width` with an ellipsis; shows the whole text as a tooltip when cut.
Rect add_label_truncated(std::string_view text, ImU32 colour, float max_width, ImFont* font = nullptr,
                         float size = 0.0f);
// Text wrapped at the available width, each line centred (in a centred column or the plain flow).
void add_wrapped_centred(std::string_view text, ImU32 colour, ImFont* font = nullptr, float size = 0.0f);
// Text wrapped at the available width, left-aligned.
void add_wrapped(std::string_view text, ImU32 colour, ImFont* font = nullptr, float size = 0.0f);
// Text of a frame-less label drawn into a rectangle, centred vertically, from its left edge.
void draw_text(ImDrawList* list, ImVec2 pos, std::string_view text, ImU32 colour, ImFont* font, float size);

// Pointing-hand cursor for this frame.
void set_hand_cursor();
// Tooltip shown while `r` is hovered.
void add_tooltip(const Response& r, std::string_view text);
// Tooltip holding the whole text while the last item is hovered (for a text shown shortened).
void add_item_tooltip(std::string_view text);

// [SECTION] Giving way

// How the items of a row share a room too short for all of them (pure arithmetic, points). Items are separated
// by `spacing` when shown. `steps` say how they give way, the least needed first: a step with `down_to` narrows
// its item towards that width, one without leaves the item out. Steps are taken in order until the row fits;
// then, in the reverse order, what was taken is given back as far as the room allows (a left-out item comes
// back only whole). When all the steps leave too little, the items with a narrowing step narrow further, in
// step order, down to 0.
struct GiveStep {
    std::size_t item = 0;
    std::optional<float> down_to;  // none: left out
};
struct RowFit {
    std::vector<float> widths;  // each item's width (what it had when left out)
    std::vector<bool> shown;
};
RowFit fit_row(std::vector<float> widths, std::span<const GiveStep> steps, float spacing, float room);

// [SECTION] Drawn log (tests)

// What a headless test reads back of the frames: every item a quor layout placed or a view placed by hand in an
// area of its own, and every text drawn through draw_text or shown as a text field's hint, with the clip
// rectangle it was drawn under. Nothing is recorded while no log is set.
struct DrawnItem {
    std::string window;  // the ImGui window's name
    int layout = 0;      // the layout or area that placed it (its serial number), 0 outside layouts
    bool row = false;    // that layout is a row
    bool area = false;   // placed by hand in an area, which it must lie in on both axes
    Rect layout_rect;    // that layout's or area's rectangle
    Rect rect;
};
struct DrawnText {
    std::string window;
    Rect rect;  // the whole text on one line
    Rect clip;
    std::string text;
};
struct DrawLog {
    std::vector<DrawnItem> items;
    std::vector<DrawnText> texts;
};
// An area whose pieces a view places itself (a draw list's shapes, fixed click areas): numbered as the layouts
// are, so that a test tells its pieces from those of any other layout.
struct PlacedArea {
    int serial = 0;
    Rect rect;
};
PlacedArea placed_area(const Rect& rect);
// Records a piece of `area` when a log is set.
void log_placed(const PlacedArea& area, const Rect& piece);

// The log the next frames record into (nullptr: none). Clear it between frames to read one frame.
void set_draw_log(DrawLog* log);
// Records a text that a widget draws through ImGui itself (a text field's hint), when a log is set.
void log_drawn_text(ImVec2 pos, std::string_view text, ImFont* font, float size, const Rect& clip);

}  // namespace quor
