// The framework's shared widgets: buttons, chips, menu items, navigation rows, tabs, section headers,
// separators, the dialog header, the empty state, the zoom control, the progress bar and the brand header.
//
// Every add_* function adds one widget at the current place of the current layout (layout.h: a quor row,
// a centred column, or ImGui's own top-down flow), registers a real ImGui item, and returns a Response
// (layout.h). None keeps state of its own; colours are read from the active palette when drawing; none
// reads keys (a click is a release of the primary button on the widget, or ImGui's keyboard activation).
// Ids are automatic (a per-frame counter per id scope, never from the text): wrap a widget in
// ImGui::PushID/PopID when widgets before it come and go between a press and its release.
// Sizes are points. Texts are already chosen by tr(). UI thread only.
//
// Index:
//   [SECTION] Buttons
//   [SECTION] Chips, rows, tabs and separators
//   [SECTION] Dialog header, empty state, zoom control, progress bar, brand header
//   [SECTION] Drawing helpers
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <imgui.h>

#include "textures/textures.h"
#include "theme/theme.h"
#include "widgets/layout.h"

namespace quor {

// [SECTION] Buttons --------------------------------------------------------------------------------------

// 16 x 16 icon in `text` (`disabled_text` when disabled), frame of the state's visuals in every state, no
// stroke, at least 24 x 24. Disabled: drawn faded, no hover, no click.
Response add_icon_button(std::string_view icon, bool enabled = true);
// 13 x 13 icon in `tint`, no frame in any state, at least 20 x 20 (24 high: the interactive height).
Response add_small_icon_button(std::string_view icon, ImU32 tint);
// Optional 14 x 14 icon and the text, both in `text`; the standard button frame; at least 26 high.
Response add_icon_text_button(std::optional<std::string_view> icon, std::string_view text);
// Optional 13 x 13 icon and the text, both in `secondary_text`; no frame; 24 high.
Response add_small_icon_text_button(std::optional<std::string_view> icon, std::string_view text);
// Always filled with `fill`, no stroke, radius 4; icon and text (family Geist-Medium) in `text_colour`; 26 high.
Response add_filled_button(std::optional<std::string_view> icon, std::string_view text, ImU32 fill,
                           ImU32 text_colour);
// add_filled_button in `accent` (`accent_hover` once hovered in the previous frame), text in `on_accent`,
// pointing-hand cursor while hovered.
Response add_primary_button(std::optional<std::string_view> icon, std::string_view text);

// [SECTION] Chips, rows, tabs and separators ---------------------------------------------------------------

// Status badge: the tone's fill, radius 9, margins 7 x 1; optional 10 x 10 icon and optional text at 11.5 in
// the tone's text colour. Hover only.
Response add_chip(Tone tone, std::optional<std::string_view> icon, std::optional<std::string_view> text);
// Pop-up menu row: 14 x 14 icon, label, optional shortcut at the right edge (GeistMono-Medium 11), hover fill
// one frame late. Takes the whole width except in a pop-up's sizing pass. Closing the menu is the caller's.
Response add_menu_item(std::string_view icon, std::string_view label,
                       std::optional<std::string_view> shortcut = std::nullopt,
                       std::optional<ImU32> tint = std::nullopt);
// Group title inside a menu: Small text style, weak text colour.
void add_menu_heading(std::string_view text);
// Full-width navigation row at least 26 high: 14 x 14 icon and the label cut with an ellipsis (whole label as
// tooltip). Selected: `accent_fill` / `accent`; hovered (previous frame): `hover_fill`. Pointing hand.
Response add_nav_row(std::string_view icon, std::string_view label, bool selected);

enum class TabState : std::uint8_t { Selected = 0, Normal = 1, Primary = 2, Disabled = 3 };
// (text width + 24) x (text height + 12), label in Geist-Medium 12; a Disabled tab never reports a click.
Response add_tab_button(std::string_view label, TabState state);
// The width of a tab button with `label` (points).
float tab_button_width(std::string_view label);
// A tab Selected while `flag` is true; a click inverts `flag` (the caller sees the new value).
Response add_toggle_tab(bool& flag, std::string_view label);
// Space 2, the text in capitals (Unicode mapping) in Geist-SemiBold 10, `muted_text`, letter spacing 0.8,
// space 2.
void add_section_header(std::string_view text);
// Short vertical separator of horizontal bars: space 4, 1 x 18 in `border`, space 4.
void add_hairline();
// Horizontal rule of vertical layouts: space 6, a 1-point `hairline` line across the width, space 6.
void add_vertical_hairline();
// The plain separator at the window's cursor, no spacing: a 1-point `hairline` line across the content
// region's available width.
void add_separator();

// [SECTION] Dialog header, empty state, zoom control, progress bar, brand header ---------------------------

// First row of a tool window: 15 x 15 icon in `tint`, the title (Geist-SemiBold 14), a close button at the
// right edge (tooltip "Fermer" / "Close"), then space 8, a separator and space 6. True in the frame of a click
// on the close button.
bool add_dialog_header(std::string_view icon, ImU32 tint, std::string_view title);
// Centred placeholder of an empty view: 22 x 22 icon (tint, else `muted_text`), the title (`text` with a
// tint, else `muted_text`), optional subtitle (GeistMono-Medium 11.5), optional action button (26 high).
// Returns the action button's response, none without an action.
std::optional<Response> add_empty_state(std::string_view icon, std::optional<ImU32> tint, std::string_view title,
                                        std::optional<std::string_view> subtitle = std::nullopt,
                                        std::optional<std::string_view> action = std::nullopt);
// Zoom out, percentage (actual size), zoom in, over ZOOM_STEPS; edits `appearance.scale` at once.
// True when the scale changed by more than 0.001 in this frame (the caller saves the settings).
bool add_zoom_control(Appearance& appearance);
// The percentage text of the zoom control: "100%" in English, "100 %" (no-break space) in French.
std::string zoom_percent_text(float scale);
// Track in `hairline` with rounded ends, filled with `colour` over clamp(fraction, 0, 1) of the width.
void add_progress_bar(ImU32 colour, float fraction, float width, float height);
// Optional 19 x 19 logo (radius 4), the name (Geist-SemiBold 13, `text`), the version (11, `muted_text`).
void add_brand_header(const Texture* logo, std::string_view name, std::string_view version);

// [SECTION] Drawing helpers ----------------------------------------------------------------------------------

// The font of a family at a size (ImGui's current font before the atlas exists).
ImFont* font_of(FontFamily family, float size);
// Size of a text style of the current style (points).
float text_style_size(TextStyle style);
// A colour with ImGui's current alpha applied (faded inside disabled blocks).
ImU32 faded(ImU32 colour);
// A role's colour of the current palette, faded the same way.
ImU32 faded(Role role);
// The body text style's font and its size (points).
ImFont* body_font();
float body_size();
// A soft shadow under a rounded rectangle: offset, blur (points), colour (straight alpha).
void draw_shadow(ImDrawList* list, const Rect& rect, float rounding, float offset_x, float offset_y, float blur,
                 ImU32 colour);
// Text with extra spacing after every character (points).
void draw_spaced_text(ImDrawList* list, ImVec2 pos, std::string_view text, ImU32 colour, ImFont* font, float size,
                      float spacing);
float spaced_text_width(std::string_view text, ImFont* font, float size, float spacing);
// Full Unicode upper case of UTF-8 text (é becomes É, ß becomes SS); invalid bytes are kept as they are.
std::string to_upper(std::string_view text);

// A framed row: `content` is the size of what goes inside; the frame adds `margin` on each side, draws `fill`
// (0: none) and a 1-point `stroke` (0: none) with `rounding`, and opens a row over its content area
// (direction as the enclosing layout). Close with end_framed_row(). Returns the frame's response (hover).
Response begin_framed_row(ImVec2 content, Margin margin, float rounding, ImU32 fill, ImU32 stroke);
void end_framed_row();

}  // namespace quor
