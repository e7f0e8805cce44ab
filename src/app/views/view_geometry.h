// Arithmetic of the browsing views without any toolkit: grid rows, cell and caption geometry, loupe zoom and
// pan, overlay cell alphas, the crop tool's hit test and drags, compare columns, slider steps, histogram shapes.
// Every length is in points unless stated; crop values are fractions of the image.
//
// Index:
//   [SECTION] Shapes and colours
//   [SECTION] Grid
//   [SECTION] Grid cell
//   [SECTION] Loupe
//   [SECTION] Loupe chrome
//   [SECTION] Overlays
//   [SECTION] Crop tool
//   [SECTION] Compare
//   [SECTION] Sliders
//   [SECTION] Histogram
//   [SECTION] Text helpers
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"

namespace vn {

// [SECTION] Shapes and colours ----------------------------------------------------------------------------

struct ViewRect {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    float width() const { return x1 - x0; }
    float height() const { return y1 - y0; }
    Vec2f centre() const { return {(x0 + x1) * 0.5f, (y0 + y1) * 0.5f}; }
    bool contains(Vec2f p) const { return p.x >= x0 && p.x <= x1 && p.y >= y0 && p.y <= y1; }  // edges included
    bool operator==(const ViewRect&) const = default;
};

// Straight (not premultiplied) 8-bit colour.
struct Rgba8 {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
    bool operator==(const Rgba8&) const = default;
};

// The rectangle of size (cw, ch) scaled to fit `box` and centred in it; none when either size is not positive.
std::optional<ViewRect> fit_centred(const ViewRect& box, float cw, float ch);

// Size in pixels of the cropped part of a texture (tw, th).
Vec2f cropped_size(const CropRect& crop, float tw, float th);

// [SECTION] Grid -----------------------------------------------------------------------------------------

constexpr float GRID_CELL_GAP = 8.0f;       // horizontal gap between cells; also added to the side for columns
constexpr float GRID_CAPTION_EXTRA = 28.0f;  // row height = thumbnail side + this

// Cells per row: max(1, floor(available / (side + 8))).
std::size_t grid_columns(float available_width, float thumb_size);
// The side of the grid's square cells (points): the thumbnail size grown so that `columns` cells and the 8-point
// gaps between them fill the available width, whatever the zoom leaves over; at most half again the thumbnail
// size, so that a lone column on a narrow view stays a thumbnail. Never below the thumbnail size.
float grid_cell_side(float available_width, float thumb_size, std::size_t columns);

struct RowSpan {
    std::size_t first = 0, end = 0;  // end excluded
    bool operator==(const RowSpan&) const = default;
};

// Rows to lay out for a viewport [top, bottom) in content coordinates, row pitch P: one row below the
// viewport is added; near the end the span is kept by moving its start up.
RowSpan grid_row_span(float top, float bottom, float pitch, std::size_t rows);

// Content height of `rows` rows at pitch P with item spacing S: max(P * rows - S, 0).
float grid_content_height(float pitch, float spacing, std::size_t rows);

// Positions [start, end) in the displayed list covered by a span of rows.
std::pair<std::size_t, std::size_t> grid_visible_positions(RowSpan span, std::size_t columns, std::size_t count);

// [SECTION] Grid cell -------------------------------------------------------------------------------------

constexpr float CELL_CAPTION_BAND = 26.0f;

// Width left for the caption text: cell width - 72 with stars, else - 20.
float caption_budget(float cell_width, std::uint8_t stars);

// Shortens `text` with a trailing "…" until it fits `budget` (as measured by `width_of`); texts of fewer
// than 4 characters (code points) are never shortened.
std::string shorten_caption(const std::string& text, float budget,
                            const std::function<float(std::string_view)>& width_of);

// Centres of the marks at the right end of the caption band: the label disc (when there is a label) and
// one star per rating step, lining up leftwards from `right`.
struct CaptionMarks {
    std::optional<float> label_x;
    std::vector<float> star_x;
};
CaptionMarks caption_marks(float right, std::uint8_t stars, bool has_label);

// [SECTION] Loupe ----------------------------------------------------------------------------------------

constexpr float ZOOM_MIN = 1.0f;
constexpr float ZOOM_MAX = 20.0f;
// Dear ImGui reports the wheel in lines; the views work in points.
constexpr float WHEEL_POINTS_PER_LINE = 50.0f;

float clamp_zoom(float zoom);

// Wheel zoom about an anchor: the point under the anchor stays under it. Nothing changes when the clamped
// zoom differs from the present one by 2^-23 or less. True when something changed.
bool wheel_zoom_about(float& zoom, Vec2f& pan, float dy_points, std::optional<Vec2f> anchor, Vec2f centre);

struct LoupeGeometry {
    ViewRect image;   // I
    ViewRect shadow;  // the drop shadow band under I
};

// Fits the crop-sized picture (cw, ch) in R at `zoom`, clamps `pan` per axis to the overflow (0 when the
// picture fits on that axis) and stores it back. None when the picture or R has no area.
std::optional<LoupeGeometry> loupe_geometry(const ViewRect& r, float cw, float ch, float zoom, Vec2f& pan);

// The zoom band's label: the zoom in percent, rounded half away from zero, "%" after a no-break space in French.
std::string zoom_label(float zoom, bool english);

// [SECTION] Loupe chrome ---------------------------------------------------------------------------------

// Where the information box, the four overlay toggles and the zoom band go in the view R. Room enough gives the
// box at the top left, the toggles in a column at the top right and the zoom band at the bottom right, 16 points
// from R's edges. When the room is short they give way so that none covers another and each stays inside R, the
// information box first: it narrows (its lines cut with an ellipsis) down to its name's width; then the toggles
// are set in two rows of two or one row when the column is too high, the margins shrink to 8, and the toggles
// lose their labels (their icon alone, the label as a tooltip); then the box narrows further and drops its last
// lines; then the box, then the toggles are left out; the zoom band goes last.
constexpr float LOUPE_MARGIN = 16.0f;
constexpr float LOUPE_TIGHT_MARGIN = 8.0f;
constexpr float LOUPE_GAP = 8.0f;            // between two pieces of the chrome
constexpr Vec2f TOGGLE_SIZE{98.0f, 30.0f};
constexpr Vec2f COMPACT_TOGGLE_SIZE{30.0f, 30.0f};
constexpr Vec2f ZOOM_BAND_SIZE{132.0f, 32.0f};
constexpr float INFO_MIN_TEXT = 48.0f;       // the narrowest the box's lines get before it drops them

// What the information box would take whole: each present line's laid-out width, and the box's height with its
// first 1, 2, ... lines (the gaps and paddings of the box included).
struct InfoBoxNeeds {
    std::vector<float> line_widths;
    std::vector<float> heights;
};

enum class ToggleShape : std::uint8_t { Column, TwoRows, Row };
struct LoupeChrome {
    float margin = LOUPE_MARGIN;
    std::optional<ViewRect> info;  // none: left out
    std::size_t info_lines = 0;    // lines of the box shown, from the first
    std::optional<std::array<ViewRect, 4>> toggles;
    bool compact_toggles = false;  // an icon alone, the label as a tooltip
    ToggleShape toggle_shape = ToggleShape::Column;
    std::optional<ViewRect> zoom_band;
};
LoupeChrome loupe_chrome(const ViewRect& r, const std::optional<InfoBoxNeeds>& info);

// Where a one-line status text of (w, h) goes, centred on `centre_x` with its top at `top`, so that it covers
// none of the chrome and stays inside R less the chrome's margin: moved sideways into the free part of its line,
// and narrowed to it (the caller cuts the text with an ellipsis). None when less than `min_width` is free.
std::optional<ViewRect> loupe_text_place(const ViewRect& r, const LoupeChrome& chrome, float centre_x, float top,
                                         float w, float h, float min_width);

// [SECTION] Overlays ---------------------------------------------------------------------------------------

// Alpha of a clipping cell whose share (0..255) is at least 51: 60 to 220; 0 below 51.
std::uint8_t clipping_alpha(std::uint8_t share);
// Alpha of an unsharp cell: 180 * (0.28 - v) / 0.28 truncated; 0 from 0.28 on.
std::uint8_t blur_alpha(float sharpness);

enum class OverlayTint : std::uint8_t { White, Black, Danger };
struct OverlayCell {
    std::uint32_t index = 0;  // row * columns + column
    OverlayTint tint = OverlayTint::White;
    std::uint8_t alpha = 0;
    bool operator==(const OverlayCell&) const = default;
};
// Cells to paint for the clipping overlay; a highlight cell is never tested for shadows.
std::vector<OverlayCell> clipping_cells(const std::vector<std::uint8_t>& highlights,
                                        const std::vector<std::uint8_t>& shadows, bool show_highlights,
                                        bool show_shadows);
std::vector<OverlayCell> blur_cells(const std::vector<float>& sharpness);
// Screen rectangle of cell `index` of a columns x rows grid spread over I.
ViewRect overlay_cell_rect(const ViewRect& image, std::uint32_t columns, std::uint32_t rows, std::uint32_t index);

// [SECTION] Crop tool -------------------------------------------------------------------------------------

// What a crop drag moves; the byte stored in App.crop_drag.
enum class CropHandle : std::uint8_t { Inside = 0, TopLeft = 1, TopRight = 2, BottomLeft = 3, BottomRight = 4, None = 255 };
enum class CropAction : std::uint8_t { Clear = 0, Commit = 1, Cancel = 2 };

constexpr float CROP_MIN_SIZE = 0.05f;      // fractions of the image, per direction
constexpr float CROP_HANDLE_REACH = 14.0f;  // points from a handle's centre

struct CropRatioChoice {
    const char* label_fr;
    const char* label_en;
    std::optional<float> value;  // width / height in image pixels; none = free
};
extern const std::array<CropRatioChoice, 6> CROP_RATIOS;

// The crop on screen: C = I spread by the fractions.
ViewRect crop_screen_rect(const ViewRect& image, const CropRect& crop);
// Handle centres in hit-test order TopLeft, TopRight, BottomLeft, BottomRight.
std::array<Vec2f, 4> crop_handle_centres(const ViewRect& c);
// The part grabbed by a press at q: the first handle nearer than 14 points, else Inside within C, else None.
CropHandle crop_hit_test(const ViewRect& c, Vec2f q);

// One frame of a drag: (dx, dy) in points on an image rectangle of w x h points; corner drags keep 0.05 of
// the image in each direction and then follow `ratio` when one is set. Every edge stays within [0, 1] even
// when its allowed range is empty. A zero-size (or non-finite) image rectangle changes nothing.
CropRect crop_drag_step(const CropRect& crop, CropHandle handle, float dx, float dy, float w, float h,
                        std::optional<float> ratio);
// Fits an edit to a newly chosen ratio, keeping its left and top edges.
CropRect crop_fit_ratio(const CropRect& crop, float ratio, float w, float h);

// [SECTION] Compare ---------------------------------------------------------------------------------------

struct CompareColumn {
    ViewRect image;   // the column's image rectangle
    float centre_x = 0;
};
// Columns shown: min(set size, columns asked for); each (width(R) - 8 (n - 1)) / n wide; the image band
// ends 30 points above R's bottom.
std::vector<CompareColumn> compare_columns(const ViewRect& r, std::size_t set_size, std::size_t columns);
constexpr float COMPARE_CAPTION_FROM_BOTTOM = 16.0f;
// The zoomed picture of one column: centred on the image rectangle, offset by the pan only on an axis where
// it overflows the rectangle. None when the crop has no area.
std::optional<ViewRect> compare_picture_rect(const ViewRect& image, float cw, float ch, float zoom, Vec2f pan);
// The caption's marks (points): the advance of a star, and of the tag and reject marks, whose 12-point icon
// sits `INSET` into its room; in the narrow form, the star is followed by the number of stars and a gap.
constexpr float COMPARE_STAR_ADVANCE = 9.0f;
constexpr float COMPARE_MARK_ADVANCE = 18.0f, COMPARE_MARK_INSET = 2.0f;
constexpr float COMPARE_COMPACT_MARK_ADVANCE = 14.0f, COMPARE_COMPACT_MARK_INSET = 1.0f;
constexpr float COMPARE_COMPACT_DIGITS_GAP = 2.0f;
// Width of the caption decorations: a star's advance per star, a mark's for the tag and for the reject.
float compare_decoration_width(std::uint8_t stars, bool tagged, bool rejected);
// Width of the narrow decorations a tight column shows: one star and the number of stars (`digits_width`
// wide) with its gap, then a compact mark's advance for the tag and for the reject.
float compare_compact_decoration_width(std::uint8_t stars, bool tagged, bool rejected, float digits_width);
// How a caption line fits a column `column_width` wide: the text whole with the decorations 8 points after it;
// else the text cut to the room the decorations leave; else the same with the narrow decorations; else the
// decorations alone (narrow) when they fit, and nothing when they do not.
struct CompareCaptionFit {
    float text_width = 0;  // the room given to the text; 0: no text
    bool compact = false;  // the narrow decorations
    bool marks = true;     // the decorations are drawn
    float line_width = 0;  // text, gap and decorations: the line centred on the column
    bool operator==(const CompareCaptionFit&) const = default;
};
constexpr float COMPARE_CAPTION_MIN_TEXT = 30.0f;  // less room than this for the text leaves it out
CompareCaptionFit fit_compare_caption(float column_width, float text_width, std::uint8_t stars, bool tagged,
                                      bool rejected, float digits_width);

// [SECTION] Sliders ---------------------------------------------------------------------------------------

// A range wider than 50 steps by 1 with no decimals, any other by 0.01 with 2 decimals.
float slider_step(float min, float max);
int slider_decimals(float min, float max);
// The multiple of the step nearest to min + (max - min) t, halves away from zero; t is clamped to [0, 1].
float slider_candidate(float min, float max, float t);
// Applies a pointer at fraction t: the value moves only when the candidate is more than half a step away.
bool slider_apply(float& value, float min, float max, float t);
// Double-click reset: true when the value was not (about) 0.
bool slider_reset(float& value);

// [SECTION] Histogram -------------------------------------------------------------------------------------

// Largest count among bins 1..62 of the three channels, at least 1.
std::uint32_t histogram_scale(const Histogram& h);
// Polygon of 66 points for one channel (0 red, 1 green, 2 blue) in `area`, offset +6, +2, -2 points,
// every x clamped into the area.
std::vector<Vec2f> histogram_polygon(const Histogram& h, int channel, const ViewRect& area, std::uint32_t scale);
// Mean level of a channel in percent of 255, floored; 0 for an empty channel.
std::uint32_t histogram_mean_percent(const std::array<std::uint32_t, 64>& bins);

// [SECTION] Text helpers ----------------------------------------------------------------------------------

// Number of code points of a UTF-8 text.
std::size_t utf8_length(std::string_view text);
// The file name of a path ("" when it has none).
std::string file_name_of(const std::string& path);
// The file's size on disk as "{} B", "{:.1} KB", "{:.1} MB" or "{:.2} GB" with a decimal point.
std::string format_file_size(std::uint64_t bytes);
// The file's extension upper-cased (JPG, CR3); none without an extension.
std::optional<std::string> format_of(const std::string& path);

}  // namespace vn
