// Drawing helpers that several areas of the interface share: the segmented choice (one-of-N selector), the
// inspector's metadata row, the rating star, the status bar's key hints, the Escape check and the folder
// picker. They sit below the areas and include none of them. They draw at the current place of the current
// quor layout (widgets/layout.h), read their colours from the active palette when drawing and keep nothing
// between frames.
// UI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "app/app.h"
#include "widgets/layout.h"

struct ImDrawList;
typedef unsigned int ImU32;  // as in imgui.h

namespace vn {

// [SECTION] Segmented choice

// One option button of a segmented choice (GeistMono-Medium 12.5, radius 4, 24 high): `text` on `accent_fill`
// when highlighted, else `muted_text` without fill. True when clicked.
bool segmented_option(std::string_view label, bool highlighted);
// Width of one option button, and of the whole row with its 2-point spacing (points).
float segmented_option_width(std::string_view label);

// The callers' frame around a segmented choice, `content_width` wide inside its 2-point margin.
void begin_segmented_frame(float content_width);
void end_segmented_frame();

// Option values compare with ==; for optional values, both absent or both present and equal.
template <class T>
using SegmentedOption = std::pair<T, std::string_view>;

// The width of the options' row, and of the framed choice below (points).
template <class T>
float segmented_content_width(std::span<const SegmentedOption<T>> options) {
    float w = 0;
    for (const auto& o : options) w += segmented_option_width(o.second);
    if (!options.empty()) w += 2.0f * static_cast<float>(options.size() - 1);
    return w;
}
template <class T>
float framed_segmented_width(std::span<const SegmentedOption<T>> options) {
    return segmented_content_width(options) + 2.0f * 2.0f;
}

// The option buttons of a segmented choice at the current place, 2 points apart, the option equal to `value`
// highlighted. A click on another option writes its value into `value` and sets `changed`; a click on the
// highlighted one does nothing. Each option compares with `value` as it is when that option is drawn.
template <class T>
void draw_segmented_options(std::span<const SegmentedOption<T>> options, T& value, bool& changed) {
    quor::set_item_spacing_x(2.0f);
    for (const auto& o : options) {
        const bool highlighted = o.first == value;
        if (segmented_option(o.second, highlighted) && !highlighted) {
            value = o.first;
            changed = true;
        }
    }
}

// The options in a row of their own, 24 high.
template <class T>
void draw_segmented_choice(std::span<const SegmentedOption<T>> options, T& value, bool& changed) {
    const float w = segmented_content_width(options);
    quor::begin_row(24.0f, quor::in_row() ? w : 0.0f);
    draw_segmented_options(options, value, changed);
    quor::end_layout();
}

// The same inside the callers' frame: 1-point `border` stroke, radius 4, inner margin 2, no fill.
template <class T>
void draw_framed_segmented_choice(std::span<const SegmentedOption<T>> options, T& value, bool& changed) {
    begin_segmented_frame(segmented_content_width(options));
    draw_segmented_options(options, value, changed);
    end_segmented_frame();
}

// [SECTION] Inspector metadata row

// One line of the inspector's metadata section: the caption (Body, `secondary_text`) at the left and the value
// (monospace 12, `text`) ending at the right edge, both on one line, never wrapped or cut.
void metadata_row_body(std::string_view caption, std::string value);

// [SECTION] Rating star

// The ten vertices of a five-point star, the first pointing up (screen y grows downwards); inner radius 0.45 r.
std::array<Vec2f, 10> star_vertices(float cx, float cy, float r);
// The five-point star every view draws (first point up, inner radius 0.45 r): filled without outline, or a
// closed 1.2-point outline without fill (nothing when `colour` is fully transparent). Centre and outer radius
// in screen points.
void paint_star(ImDrawList* painter, bool filled, ImU32 colour, float cx, float cy, float r);

// [SECTION] Key hints

// The eight hints (key, description) in reading order, in the current language.
std::array<std::pair<const char*, const char*>, 8> key_hints();
// The first `count` of the eight keyboard reminders, for a right-to-left area: the last drawn ends at the
// right edge.
void draw_key_hints(std::size_t count = 8);
// Width of one hint (points).
float key_hint_width(std::string_view key, std::string_view description);
// One hint: the description then the key (GeistMono-Medium 11), in a field_bg frame (radius 4, margins 7 x 1).
void draw_key_hint(std::string_view key, std::string_view description);

// [SECTION] Keys

// Whether Escape was pressed in this frame, whoever holds the keyboard and whether or not a shortcut used it.
bool escape_pressed();

// [SECTION] Texts made below the interface

// An error text of the decoder, the workers, the sidecars or the file jobs in the interface's language
// (platform/wording.h); a text in one language only, a system's text, a file name, as they come. Call it where
// the text is shown, so that a change of language shows in the next frame.
std::string shown_text(std::string_view text);

// [SECTION] Folder picker

// The folder picker's texts in the current language: the title names the action it serves (given already
// chosen by tr), the buttons read "Annuler" and "Ouvrir" / "Cancel" and "Open" (with GTK's access-key marks).
struct FolderPickerTexts {
    std::string title, cancel, accept;
    bool operator==(const FolderPickerTexts&) const = default;
};
FolderPickerTexts folder_picker_texts(std::string_view title);
// The native folder picker with those texts (no starting folder, no filter); the frame waits for it.
// Nothing when cancelled.
std::optional<std::string> ask_for_folder(std::string_view title);
// The picker for opening a folder: titled "Ouvrir un dossier" / "Open a folder", as the command button.
std::optional<std::string> ask_for_folder_to_open();

}  // namespace vn
