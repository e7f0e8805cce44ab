// Arithmetic of the browsing views (see view_geometry.h); no toolkit here.
#include "app/views/view_geometry.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>

#include "vars/vars.h"

namespace vn {

namespace {

// min(max(v, lo), hi): well defined when lo > hi (std::clamp is not); gives hi then.
float clamp_lo_hi(float v, float lo, float hi) { return std::min(std::max(v, lo), hi); }
float clamp01(float v) { return std::min(std::max(v, 0.0f), 1.0f); }

}  // namespace

// [SECTION] Shapes and colours ----------------------------------------------------------------------------

std::optional<ViewRect> fit_centred(const ViewRect& box, float cw, float ch) {
    // The negated comparisons also catch NaN, so a content size that is zero, negative or not a
    // number gives no rectangle instead of a division by zero.
    if (!(cw > 0) || !(ch > 0)) return std::nullopt;
    // The smaller ratio keeps the whole content inside the box: 300 x 200 in a 600 x 600 box has
    // ratios 2 and 3, so it becomes 600 x 400 with 100 left free above and below. Small content is
    // enlarged too.
    const float fit = std::min(box.width() / cw, box.height() / ch);
    const float w = cw * fit, h = ch * fit;
    const Vec2f c = box.centre();
    return ViewRect{c.x - w * 0.5f, c.y - h * 0.5f, c.x + w * 0.5f, c.y + h * 0.5f};
}

// The crop edges are fractions of the full size: edges 0.25 and 0.75 on a width of 4000 leave
// 2000.
Vec2f cropped_size(const CropRect& crop, float tw, float th) {
    return {tw * (crop.right - crop.left), th * (crop.bottom - crop.top)};
}

// [SECTION] Grid -----------------------------------------------------------------------------------------

std::size_t grid_columns(float available_width, float thumb_size) {
    // A gap is charged to the last column too, so n columns are granted only when n * (thumb_size
    // + gap) fits.
    const float per = thumb_size + GRID_CELL_GAP;
    if (!(per > 0) || !(available_width > 0)) return 1;
    const float n = std::floor(available_width / per);
    return n < 1 ? 1 : static_cast<std::size_t>(n);
}

float grid_cell_side(float available_width, float thumb_size, std::size_t columns) {
    if (columns == 0 || !(available_width > 0)) return thumb_size;
    const float n = static_cast<float>(columns);
    // Width left over by grid_columns is shared among the cells, with gaps only between them,
    // hence n - 1.
    const float fill = (available_width - (n - 1) * GRID_CELL_GAP) / n;
    // The cell never goes below the thumbnail size, even if a single column then overflows, and
    // grows by at most half: with 100 asked and 180 available it is 150. std::clamp needs ordered
    // bounds, so thumb_size must not be negative.
    return std::clamp(fill, thumb_size, thumb_size * 1.5f);
}

// Returns the half-open range of rows to draw for the scrolled stretch top to bottom. With pitch
// 100, top 250, bottom 480 and 10 rows it is {2, 6}: the rows touched plus one spare row below.
RowSpan grid_row_span(float top, float bottom, float pitch, std::size_t rows) {
    if (!(pitch > 0)) return {0, 0};
    const double t = std::max(0.0, static_cast<double>(top) / pitch);
    const double b = std::max(0.0, static_cast<double>(bottom) / pitch);
    auto first = static_cast<std::size_t>(std::floor(t));
    auto end = static_cast<std::size_t>(std::ceil(b)) + 1;
    if (end > rows) {
        // Past the last row the range slides back instead of shrinking, so the number of rows
        // stays the same while there are enough of them: {2, 6} with 5 rows has length 4 and
        // becomes {1, 5}.
        const std::size_t span = end > first ? end - first : 0;
        end = rows;
        first = rows > span ? rows - span : 0;
    }
    // A top that lies beyond bottom can still leave first after end; the range is then made empty
    // so that it is never inverted.
    if (first > end) first = end;
    return {first, end};
}

float grid_content_height(float pitch, float spacing, std::size_t rows) {
    // The pitch includes the spacing below a row, which the last row does not need. The lower
    // bound keeps zero rows from giving a negative height.
    return std::max(pitch * static_cast<float>(rows) - spacing, 0.0f);
}

std::pair<std::size_t, std::size_t> grid_visible_positions(RowSpan span, std::size_t columns, std::size_t count) {
    // The last row may be partly filled, so the end stops at count: rows {2, 6} with 4 columns and
    // 21 items give positions 8 to 21, not 24. Limiting start to end keeps an outdated span from
    // producing an inverted range.
    const std::size_t end = std::min(count, span.end * columns);
    const std::size_t start = std::min(span.first * columns, end);
    return {start, end};
}

// [SECTION] Grid cell -------------------------------------------------------------------------------------

float caption_budget(float cell_width, std::uint8_t stars) {
    // The room kept for stars is the same for any number of them; only their presence matters.
    return stars > 0 ? cell_width - 12.0f - 60.0f : cell_width - 20.0f;
}

std::string shorten_caption(const std::string& text, float budget,
                            const std::function<float(std::string_view)>& width_of) {
    // Lengths are counted in code points, not bytes. A text of fewer than 4 is returned whole even
    // when it is wider than the budget.
    if (utf8_length(text) < 4 || width_of(text) <= budget) return text;
    std::string left = text;
    // Steps back over UTF-8 continuation bytes (10xxxxxx) to the lead byte, so a multi-byte
    // character is removed whole and the string stays valid.
    auto drop_last = [](std::string& s) {
        std::size_t i = s.size();
        while (i > 0) {
            --i;
            if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) break;
        }
        s.erase(i);
    };
    // The first character goes before any measurement, since the ellipsis takes its place. The
    // loop then stops at three characters even if the result is still too wide: "abcdef" tries
    // "abcde…" first and "abc…" last.
    drop_last(left);
    while (width_of(left + "…") > budget && utf8_length(left) >= 4) drop_last(left);
    return left + "…";
}

CaptionMarks caption_marks(float right, std::uint8_t stars, bool has_label) {
    CaptionMarks m;
    // Marks are laid from right to left, the label first and then the stars. With right = 200, a
    // label and two stars, label_x is 192 and the stars are at 174 and 166; without the label the
    // stars move right by 14.
    float x = right - 4.0f;
    if (has_label) {
        m.label_x = x - 4.0f;
        x -= 14.0f;
    }
    for (std::uint8_t i = 0; i < stars; ++i) {
        x -= 8.0f;
        m.star_x.push_back(x);
    }
    return m;
}

// [SECTION] Loupe ----------------------------------------------------------------------------------------

float clamp_zoom(float zoom) { return std::min(std::max(zoom, ZOOM_MIN), ZOOM_MAX); }

// Changes zoom and pan together and returns true, or leaves both untouched and returns false. The
// new pan is not limited here; loupe_geometry does that.
bool wheel_zoom_about(float& zoom, Vec2f& pan, float dy_points, std::optional<Vec2f> anchor, Vec2f centre) {
    if (dy_points == 0 || !std::isfinite(dy_points)) return false;
    // The exponential makes equal scrolls multiply the zoom by equal factors, so a scroll and its
    // opposite cancel out away from the limits. 100 points give a factor of about 1.65.
    const float z = clamp_zoom(zoom * std::exp(dy_points * 0.005f));
    // At a zoom limit nothing changes, so the pan must not move either. Written as a negation, the
    // test also rejects a NaN zoom.
    if (!(std::fabs(z - zoom) > 1.1920929e-7f)) return false;
    const Vec2f q = anchor.value_or(centre);
    const float r = z / zoom;
    // Keeps the picture point under the anchor in place. With pan 0, an anchor 100 right of the
    // centre and r = 2, that point would move to 200, and the new pan of -100 brings it back to
    // 100.
    pan.x = pan.x * r + (q.x - centre.x) * (1.0f - r);
    pan.y = pan.y * r + (q.y - centre.y) * (1.0f - r);
    // Stored last because r needs the previous zoom.
    zoom = z;
    return true;
}

// The pan is both input and output: the limited value is written back, so dragging past an edge
// does not build up an excess that must be undone later. When nothing is returned, the pan is
// unchanged.
std::optional<LoupeGeometry> loupe_geometry(const ViewRect& r, float cw, float ch, float zoom, Vec2f& pan) {
    const float W = r.width(), H = r.height();
    if (!(cw > 0) || !(ch > 0) || !(W > 0) || !(H > 0)) return std::nullopt;
    // A zoom of 1 means fitted to the view, not one picture pixel per screen pixel.
    const float s = zoom * std::min(W / cw, H / ch);
    const float dw = cw * s, dh = ch * s;
    // An axis larger than the view may move only until its edge meets the view's edge: 1000 in 600
    // allows 200 either way. An axis that fits is held at the centre.
    auto clamp_axis = [](float p, float d, float avail) {
        if (d > avail) {
            const float m = (d - avail) * 0.5f;
            return std::min(std::max(p, -m), m);
        }
        return 0.0f;
    };
    pan.x = clamp_axis(pan.x, dw, W);
    pan.y = clamp_axis(pan.y, dh, H);
    const Vec2f c = r.centre();
    LoupeGeometry g;
    g.image = {c.x + pan.x - dw * 0.5f, c.y + pan.y - dh * 0.5f, c.x + pan.x + dw * 0.5f, c.y + pan.y + dh * 0.5f};
    // The shadow is the picture's rectangle moved down by 20, then cut at the view's left, right
    // and bottom edges so that it does not spill outside when zoomed in.
    g.shadow = {std::max(g.image.x0, r.x0), g.image.y0 + 20.0f, std::min(g.image.x1, r.x1),
                std::min(g.image.y1 + 20.0f, r.y1)};
    return g;
}

std::string zoom_label(float zoom, bool english) {
    // Rounds to the nearest whole percent, so 0.664 shows 66. The non-English form puts a no-break
    // space before the sign, which keeps the two on one line.
    const long pct = std::lround(static_cast<double>(zoom) * 100.0);
    return std::to_string(pct) + (english ? "%" : "\u00A0%");
}

// [SECTION] Loupe chrome ---------------------------------------------------------------------------------

namespace {

struct ToggleForm {
    ToggleShape shape;
    bool compact;
};

// Outer size of the four toggles, with gaps only between them: three along a line of four, one
// each way in the two-row form. toggle_rects relies on this size to make the last column end
// exactly at its right edge.
Vec2f toggle_block(ToggleForm f) {
    const Vec2f t = f.compact ? COMPACT_TOGGLE_SIZE : TOGGLE_SIZE;
    switch (f.shape) {
        case ToggleShape::Column: return {t.x, 4 * t.y + 3 * LOUPE_GAP};
        case ToggleShape::TwoRows: return {2 * t.x + LOUPE_GAP, 2 * t.y + LOUPE_GAP};
        case ToggleShape::Row: break;
    }
    return {4 * t.x + 3 * LOUPE_GAP, t.y};
}

// The four toggles in reading order inside a block whose top-right corner is (right, top).
std::array<ViewRect, 4> toggle_rects(ToggleForm f, float right, float top) {
    const Vec2f t = f.compact ? COMPACT_TOGGLE_SIZE : TOGGLE_SIZE;
    const Vec2f b = toggle_block(f);
    // The quotient and remainder by per_row give row and column: in the two-row form toggle 3
    // lands in row 1, column 1.
    const int per_row = f.shape == ToggleShape::Column ? 1 : f.shape == ToggleShape::TwoRows ? 2 : 4;
    std::array<ViewRect, 4> out{};
    for (int i = 0; i < 4; ++i) {
        const float x0 = right - b.x + static_cast<float>(i % per_row) * (t.x + LOUPE_GAP);
        const float y0 = top + static_cast<float>(i / per_row) * (t.y + LOUPE_GAP);
        out[static_cast<std::size_t>(i)] = {x0, y0, x0 + t.x, y0 + t.y};
    }
    return out;
}

// What the information box must keep in one attempt: at least `min_width`, and every line or at least one.
struct InfoDemand {
    const InfoBoxNeeds* needs = nullptr;  // none: no box
    // Counts the whole box, including the 24 of padding around the text.
    float min_width = 0;
    // When false, a leading part of the lines is enough, but at least one.
    bool all_lines = true;
};

// Tries one combination of margin, toggle form and box demand. Either every requested part is
// placed or nothing is returned, so loupe_chrome can simply move on to its next choice.
std::optional<LoupeChrome> try_chrome(const ViewRect& r, float m, std::optional<ToggleForm> form, InfoDemand info) {
    const ViewRect inner{r.x0 + m, r.y0 + m, r.x1 - m, r.y1 - m};
    const Vec2f z = ZOOM_BAND_SIZE;
    const ViewRect zoom{inner.x1 - z.x, inner.y1 - z.y, inner.x1, inner.y1};
    // The zoom band is part of every layout, so a view too small for it fails at once. This also
    // rejects views whose margins leave no inner area.
    if (zoom.x0 < inner.x0 || zoom.y0 < inner.y0) return std::nullopt;
    LoupeChrome out;
    out.margin = m;
    out.zoom_band = zoom;
    float right_limit = inner.x1;
    if (form) {
        const Vec2f b = toggle_block(*form);
        // The toggles and the zoom band share the right edge, so the toggles must end at least one
        // gap above the band.
        if (inner.x1 - b.x < inner.x0 || inner.y0 + b.y + LOUPE_GAP > zoom.y0) return std::nullopt;
        out.toggles = toggle_rects(*form, inner.x1, inner.y0);
        out.compact_toggles = form->compact;
        out.toggle_shape = form->shape;
        // The information box starts at the left of the same top area, so its width must stop one
        // gap before the toggles.
        right_limit = inner.x1 - b.x - LOUPE_GAP;
    }
    if (info.needs) {
        const InfoBoxNeeds& n = *info.needs;
        // heights[k] is the height of a box showing the first k + 1 lines, so each line needs its
        // entry. A box without lines fails here, and loupe_chrome ends up with a layout that has
        // no box.
        if (n.line_widths.empty() || n.heights.size() < n.line_widths.size()) return std::nullopt;
        const float natural = 24.0f + *std::max_element(n.line_widths.begin(), n.line_widths.end());
        // A box whose lines are all short needs no more than its natural width: a widest line of
        // 40 asks for 64 even when min_width is larger.
        const float least = std::min(natural, info.min_width);
        // Lines that fit above `bottom`, from the first.
        auto lines_above = [&](float bottom) {
            std::size_t k = 0;
            while (k < n.line_widths.size() && inner.y0 + n.heights[k] <= bottom) ++k;
            return k;
        };
        float w = std::min(natural, right_limit - inner.x0);
        // Wider than the zoom band's left edge, the box must end above the band; narrower, it may reach lower.
        std::size_t lines = lines_above(inner.x0 + w > zoom.x0 - LOUPE_GAP ? zoom.y0 - LOUPE_GAP : inner.y1);
        // Second choice: narrow the box to stand left of the zoom band, where it may use the full
        // height. It is taken only if that shows more lines and the width stays acceptable. With
        // heights 40, 60 and 80, 60 free above the band and 100 in full, it raises the count from
        // two lines to three.
        const float beside_band = std::min(w, zoom.x0 - LOUPE_GAP - inner.x0);
        if (lines < n.line_widths.size() && beside_band >= least && lines_above(inner.y1) > lines) {
            w = beside_band;
            lines = lines_above(inner.y1);
        }
        // Must come before the rectangle is built: lines - 1 would wrap around for zero lines, and
        // w may be negative when the toggles leave no room.
        if (w < least || lines == 0 || (info.all_lines && lines < n.line_widths.size())) return std::nullopt;
        out.info = ViewRect{inner.x0, inner.y0, inner.x0 + w, inner.y0 + n.heights[lines - 1]};
        out.info_lines = lines;
    }
    return out;
}

}  // namespace

// Returns the first layout that fits, so the order of the tables and loops is the order of
// preference. Reordering them changes what users see at a given window size.
LoupeChrome loupe_chrome(const ViewRect& r, const std::optional<InfoBoxNeeds>& info) {
    // The full-size forms must stay at indices 0 to 2 and the compact ones at 3 to 5, because the
    // passes below select them by index range.
    constexpr std::array<ToggleForm, 6> FORMS = {{{ToggleShape::Column, false},
                                                 {ToggleShape::TwoRows, false},
                                                 {ToggleShape::Row, false},
                                                 {ToggleShape::Column, true},
                                                 {ToggleShape::TwoRows, true},
                                                 {ToggleShape::Row, true}}};
    constexpr std::array<float, 2> MARGINS = {LOUPE_MARGIN, LOUPE_TIGHT_MARGIN};
    const InfoBoxNeeds* needs = info ? &*info : nullptr;
    // The first line holds the name, so its width plus the padding is the least width that shows
    // it uncut.
    const float name = needs && !needs->line_widths.empty() ? 24.0f + needs->line_widths.front() : 0.0f;
    // The box's demands, from the least given way: its name whole with every line (first with the labelled
    // toggles, then with the compact ones), a few characters with every line, then with its first lines only.
    struct Pass {
        InfoDemand demand;
        // Half-open range of indices into FORMS.
        std::size_t first_form, end_form;
    };
    const Pass passes[] = {
        {{needs, name, true}, 0, 3},
        {{needs, name, true}, 3, 6},
        {{needs, 24.0f + INFO_MIN_TEXT, true}, 0, 6},
        {{needs, 24.0f + INFO_MIN_TEXT, false}, 0, 6},
    };
    // Both margins and all forms of a pass are tried before the demand is lowered, so a tighter
    // margin is preferred to cutting the information. Without a box the demands have no effect and
    // the passes only choose margin and form.
    for (const Pass& p : passes)
        for (const float m : MARGINS)
            for (std::size_t f = p.first_form; f < p.end_form; ++f)
                if (auto c = try_chrome(r, m, FORMS[f], p.demand)) return *c;
    // No demand could be met with the box, so it is given up before the toggles are.
    for (const float m : MARGINS)
        for (const ToggleForm& f : FORMS)
            if (auto c = try_chrome(r, m, f, {})) return *c;
    // Last resort: the zoom band alone.
    for (const float m : MARGINS)
        if (auto c = try_chrome(r, m, std::nullopt, {})) return *c;
    return LoupeChrome{};
}

// Finds a horizontal place for a line of text whose vertical position is fixed. The result may be
// narrower than w, and nothing is returned if no free stretch reaches min_width.
std::optional<ViewRect> loupe_text_place(const ViewRect& r, const LoupeChrome& chrome, float centre_x, float top,
                                         float w, float h, float min_width) {
    const float m = chrome.margin;
    if (top < r.y0 + m || top + h > r.y1 - m) return std::nullopt;
    // The parts of the line that the chrome takes, widened by the gap.
    std::vector<std::pair<float, float>> taken;
    auto block = [&](const ViewRect& p) {
        // Only chrome that overlaps the line vertically, or comes closer than the gap, takes room
        // from it.
        if (p.y1 + LOUPE_GAP > top && p.y0 - LOUPE_GAP < top + h) taken.push_back({p.x0 - LOUPE_GAP, p.x1 + LOUPE_GAP});
    };
    if (chrome.info) block(*chrome.info);
    if (chrome.toggles)
        for (const ViewRect& t : *chrome.toggles) block(t);
    if (chrome.zoom_band) block(*chrome.zoom_band);
    // The sweep below goes left to right once and depends on the blocks being ordered by left
    // edge.
    std::sort(taken.begin(), taken.end());
    // The free stretches of [left, right]; the one holding the centre wins, else the widest.
    std::vector<std::pair<float, float>> free;
    float x = r.x0 + m;
    for (const auto& [a, b] : taken) {
        if (a > x) free.push_back({x, std::min(a, r.x1 - m)});
        // Blocks may overlap or contain one another, so x keeps the farthest right edge so far.
        // Between 10 and 590, blocks 100-200, 150-180 and 400-500 leave 10-100, 200-400 and
        // 500-590.
        x = std::max(x, b);
    }
    if (x < r.x1 - m) free.push_back({x, r.x1 - m});
    std::optional<std::pair<float, float>> best;
    for (const auto& f : free) {
        if (f.second - f.first < min_width) continue;
        const bool holds = f.first <= centre_x && centre_x <= f.second;
        // A stretch holding the centre replaces a wider one found earlier and ends the search.
        // Among the others the widest wins, and the leftmost on a tie.
        if (!best || holds || (!(best->first <= centre_x && centre_x <= best->second) &&
                               f.second - f.first > best->second - best->first))
            best = f;
        if (holds) break;
    }
    if (!best) return std::nullopt;
    const float width = std::min(w, best->second - best->first);
    // Centres the text, then pushes it back inside the stretch: for 200-400, centre 380 and width
    // 100, x0 goes from 330 to 300. The bounds are in order because width was limited to the
    // stretch first.
    const float x0 = std::clamp(centre_x - width * 0.5f, best->first, best->second - width);
    return ViewRect{x0, top, x0 + width, top + h};
}

// [SECTION] Overlays ---------------------------------------------------------------------------------------

std::uint8_t clipping_alpha(std::uint8_t share) {
    if (share < 51) return 0;
    // Rises in a straight line from the threshold: 51 gives 60 and 153 gives 150. A share of 255
    // would give 240, so the cap of 220 takes effect from 233 upwards.
    const float a = 60.0f + 180.0f * (static_cast<float>(share) - 51.0f) / 204.0f;
    return static_cast<std::uint8_t>(std::min(std::max(a, 60.0f), 220.0f));
}

std::uint8_t blur_alpha(float v) {
    // The negated test gives NaN an alpha of 0. Below the threshold the alpha grows as sharpness
    // falls, from nearly 0 just under 0.28 to 180 at zero or less.
    if (!(v < 0.28f)) return 0;
    const float t = std::min(std::max((0.28f - v) / 0.28f, 0.0f), 1.0f);
    return static_cast<std::uint8_t>(180.0f * t);
}

std::vector<OverlayCell> clipping_cells(const std::vector<std::uint8_t>& highlights,
                                        const std::vector<std::uint8_t>& shadows, bool show_highlights,
                                        bool show_shadows) {
    std::vector<OverlayCell> out;
    // The two lists may differ in length, so each read checks its own size.
    const std::size_t n = std::max(highlights.size(), shadows.size());
    for (std::size_t i = 0; i < n; ++i) {
        // A cell gets one tint at most, and highlights win when both exceed the threshold. With
        // highlights switched off the same cell can still show its shadow tint. The 51 must match
        // clipping_alpha, or cells with alpha 0 would be listed.
        if (show_highlights && i < highlights.size() && highlights[i] >= 51) {
            out.push_back({static_cast<std::uint32_t>(i), OverlayTint::White, clipping_alpha(highlights[i])});
        } else if (show_shadows && i < shadows.size() && shadows[i] >= 51) {
            out.push_back({static_cast<std::uint32_t>(i), OverlayTint::Black, clipping_alpha(shadows[i])});
        }
    }
    return out;
}

std::vector<OverlayCell> blur_cells(const std::vector<float>& sharpness) {
    std::vector<OverlayCell> out;
    for (std::size_t i = 0; i < sharpness.size(); ++i) {
        // Uses the same limit as blur_alpha, and skips NaN as that does.
        if (sharpness[i] < 0.28f) out.push_back({static_cast<std::uint32_t>(i), OverlayTint::Danger, blur_alpha(sharpness[i])});
    }
    return out;
}

ViewRect overlay_cell_rect(const ViewRect& image, std::uint32_t columns, std::uint32_t rows, std::uint32_t index) {
    const float cw = image.width() / static_cast<float>(columns);
    const float ch = image.height() / static_cast<float>(rows);
    // Cells are numbered row by row: index 7 with 3 columns is row 2, column 1. Neither columns
    // nor rows may be zero, as the integer division would be undefined.
    const std::uint32_t row = index / columns, col = index % columns;
    const float x = image.x0 + cw * static_cast<float>(col), y = image.y0 + ch * static_cast<float>(row);
    return {x, y, x + cw, y + ch};
}

// [SECTION] Crop tool -------------------------------------------------------------------------------------

const std::array<CropRatioChoice, 6> CROP_RATIOS = {{
    {"Libre", "Free", std::nullopt},
    {"1:1", "1:1", 1.0f},
    {"3:2", "3:2", 1.5f},
    {"2:3", "2:3", 0.6666667f},
    {"4:3", "4:3", 1.3333334f},
    {"16:9", "16:9", 1.7777778f},
}};

ViewRect crop_screen_rect(const ViewRect& image, const CropRect& crop) {
    const float w = image.width(), h = image.height();
    return {image.x0 + crop.left * w, image.y0 + crop.top * h, image.x0 + crop.right * w, image.y0 + crop.bottom * h};
}

// The order of these corners must match ORDER in crop_hit_test, which pairs the two by index.
std::array<Vec2f, 4> crop_handle_centres(const ViewRect& c) {
    return {{{c.x0, c.y0}, {c.x1, c.y0}, {c.x0, c.y1}, {c.x1, c.y1}}};
}

CropHandle crop_hit_test(const ViewRect& c, Vec2f q) {
    static constexpr CropHandle ORDER[4] = {CropHandle::TopLeft, CropHandle::TopRight, CropHandle::BottomLeft,
                                            CropHandle::BottomRight};
    const auto centres = crop_handle_centres(c);
    for (int i = 0; i < 4; ++i) {
        // Handles are tested before the inside, and their reach extends beyond the rectangle. On a
        // small crop where the reaches overlap, the first in ORDER wins.
        if (std::hypot(q.x - centres[i].x, q.y - centres[i].y) < CROP_HANDLE_REACH) return ORDER[i];
    }
    return c.contains(q) ? CropHandle::Inside : CropHandle::None;
}

CropRect crop_drag_step(const CropRect& crop, CropHandle handle, float dx_points, float dy_points, float w, float h,
                        std::optional<float> ratio) {
    // w and h turn the pointer's movement into fractions of the image. An unusable size leaves the
    // crop as it was instead of spreading infinities or NaN into it.
    if (handle == CropHandle::None || !(w > 0) || !(h > 0) || !std::isfinite(w) || !std::isfinite(h)) return crop;
    const float dx = dx_points / w, dy = dy_points / h;
    if (!std::isfinite(dx) || !std::isfinite(dy)) return crop;
    float L = crop.left, T = crop.top, Rt = crop.right, B = crop.bottom;
    // An edge whose range is empty takes the upper bound, then stays within the image.
    auto edge = [](float v, float lo, float hi) { return clamp01(clamp_lo_hi(v, lo, hi)); };
    switch (handle) {
        case CropHandle::Inside: {
            // The size is taken before anything moves and the far edges are derived from it, so a
            // move never resizes: 0.5-0.9 dragged by 0.3 stops at 0.6-1.0. The ratio is not
            // applied to a move.
            const float cw = Rt - L, ch = B - T;
            L = edge(L + dx, 0.0f, 1.0f - cw);
            Rt = L + cw;
            T = edge(T + dy, 0.0f, 1.0f - ch);
            B = T + ch;
            return {L, T, Rt, B};
        }
        case CropHandle::TopLeft:
            // In each corner case the opposite corner stays fixed, and the minimum size keeps the
            // dragged edges from crossing it.
            L = edge(L + dx, 0.0f, Rt - CROP_MIN_SIZE);
            T = edge(T + dy, 0.0f, B - CROP_MIN_SIZE);
            break;
        case CropHandle::TopRight:
            Rt = edge(Rt + dx, L + CROP_MIN_SIZE, 1.0f);
            T = edge(T + dy, 0.0f, B - CROP_MIN_SIZE);
            break;
        case CropHandle::BottomLeft:
            L = edge(L + dx, 0.0f, Rt - CROP_MIN_SIZE);
            B = edge(B + dy, T + CROP_MIN_SIZE, 1.0f);
            break;
        case CropHandle::BottomRight:
            Rt = edge(Rt + dx, L + CROP_MIN_SIZE, 1.0f);
            B = edge(B + dy, T + CROP_MIN_SIZE, 1.0f);
            break;
        case CropHandle::None: return crop;
    }
    if (ratio && *ratio > 0) {
        const float r = *ratio;
        // The ratio is in displayed units, so w and h enter when converting fractions. The width
        // decides the height: with w = 600, h = 400, a width of 0.5 and ratio 1, the height is 300
        // / 400 = 0.75.
        const float hc = clamp_lo_hi(w * (Rt - L) / (h * r), CROP_MIN_SIZE, 1.0f);
        const bool top = handle == CropHandle::TopLeft || handle == CropHandle::TopRight;
        const bool left = handle == CropHandle::TopLeft || handle == CropHandle::BottomLeft;
        if (top) T = std::max(B - hc, 0.0f);
        else B = std::min(T + hc, 1.0f);
        // The height may have been cut at the image border, so the width is computed again from
        // the height obtained. Continuing the example from the top-left with B = 0.6, T stops at 0
        // and the width shrinks from 0.5 to 0.4, which is 240 by 240.
        const float wc = h * r * (B - T) / w;
        if (left) L = std::max(Rt - wc, 0.0f);
        else Rt = std::min(L + wc, 1.0f);
    }
    return {L, T, Rt, B};
}

CropRect crop_fit_ratio(const CropRect& crop, float ratio, float w, float h) {
    if (!(ratio > 0) || !(w > 0) || !(h > 0) || !std::isfinite(w) || !std::isfinite(h)) return crop;
    CropRect c = crop;
    // Same two steps as in crop_drag_step, with the top-left corner fixed. A full crop of 600 x
    // 400 at ratio 1 wants a height of 1.5, gets 1, and then a width of about 0.667.
    c.bottom = std::min(c.top + clamp_lo_hi(w * (c.right - c.left) / (ratio * h), CROP_MIN_SIZE, 1.0f), 1.0f);
    c.right = std::min(c.left + ratio * (c.bottom - c.top) * h / w, 1.0f);
    return c;
}

// [SECTION] Compare ---------------------------------------------------------------------------------------

std::vector<CompareColumn> compare_columns(const ViewRect& r, std::size_t set_size, std::size_t columns) {
    const std::size_t n = std::min(set_size, columns);
    std::vector<CompareColumn> out;
    // Needed before the next line, where n - 1 is unsigned and would wrap around.
    if (n == 0) return out;
    // Gaps of 8 lie only between columns: a width of 616 for three leaves 200 each, starting at 0,
    // 208 and 416.
    const float w = (r.width() - 8.0f * static_cast<float>(n - 1)) / static_cast<float>(n);
    for (std::size_t i = 0; i < n; ++i) {
        const float x0 = r.x0 + static_cast<float>(i) * (w + 8.0f);
        // The lowest 30 of each column stay outside the picture's rectangle. The last value is the
        // column's horizontal centre.
        out.push_back({{x0, r.y0, x0 + w, r.y1 - 30.0f}, x0 + w * 0.5f});
    }
    return out;
}

std::optional<ViewRect> compare_picture_rect(const ViewRect& image, float cw, float ch, float zoom, Vec2f pan) {
    if (!(cw > 0) || !(ch > 0)) return std::nullopt;
    const float fit = std::min(image.width() / cw, image.height() / ch);
    const float dw = cw * fit * zoom, dh = ch * fit * zoom;
    const Vec2f c = image.centre();
    // The pan is not limited here, so a fitted axis must not take it through a rounding excess.
    constexpr float SLACK = 1e-3f;
    // The pan counts only on an axis where the picture overflows its column; an axis that fits
    // stays centred.
    const float ox = dw > image.width() + SLACK ? pan.x : 0.0f;
    const float oy = dh > image.height() + SLACK ? pan.y : 0.0f;
    return ViewRect{c.x + ox - dw * 0.5f, c.y + oy - dh * 0.5f, c.x + ox + dw * 0.5f, c.y + oy + dh * 0.5f};
}

float compare_decoration_width(std::uint8_t stars, bool tagged, bool rejected) {
    return COMPARE_STAR_ADVANCE * stars + (tagged ? COMPARE_MARK_ADVANCE : 0.0f) +
           (rejected ? COMPARE_MARK_ADVANCE : 0.0f);
}

float compare_compact_decoration_width(std::uint8_t stars, bool tagged, bool rejected, float digits_width) {
    // One star and a number replace the row of stars, so the width depends on the digits and not
    // on the star count.
    return (stars > 0 ? COMPARE_STAR_ADVANCE + digits_width + COMPARE_COMPACT_DIGITS_GAP : 0.0f) +
           (tagged ? COMPARE_COMPACT_MARK_ADVANCE : 0.0f) + (rejected ? COMPARE_COMPACT_MARK_ADVANCE : 0.0f);
}

// Tries the full decorations with text, then the compact ones with text, then compact decorations
// alone, and finally shows neither.
CompareCaptionFit fit_compare_caption(float column_width, float text_width, std::uint8_t stars, bool tagged,
                                      bool rejected, float digits_width) {
    const float wide = compare_decoration_width(stars, tagged, rejected);
    const float narrow = compare_compact_decoration_width(stars, tagged, rejected, digits_width);
    auto with_text = [&](float d, bool compact) -> std::optional<CompareCaptionFit> {
        // The spacing of 8 separates decorations from text, so it disappears when there are none.
        const float gap = d > 0 ? d + 8.0f : 0.0f;
        const float room = column_width - gap;
        // The text may be cut, but not below the minimum; a text already shorter than that must
        // fit whole.
        if (room < std::min(text_width, COMPARE_CAPTION_MIN_TEXT)) return std::nullopt;
        const float text = std::min(text_width, room);
        return CompareCaptionFit{text, compact, true, text + gap};
    };
    if (auto f = with_text(wide, false)) return *f;
    if (auto f = with_text(narrow, true)) return *f;
    if (narrow > 0 && narrow <= column_width) return {0, true, true, narrow};
    return {0, true, false, 0};
}

// [SECTION] Sliders ---------------------------------------------------------------------------------------

float slider_step(float min, float max) { return (max - min) > 50.0f ? 1.0f : 0.01f; }
int slider_decimals(float min, float max) { return (max - min) > 50.0f ? 0 : 2; }

// Turns a position t along the track into a value on the step grid. From 0 to 1, t = 0.337 gives
// 33.7 units, rounded to 34, hence 0.34; from -100 to 100, t = 0.25 gives -50.
float slider_candidate(float min, float max, float t) {
    t = std::min(std::max(t, 0.0f), 1.0f);
    // Steps are counted in whole units of 1 or 1/100, so the result is the float nearest to k / 100.
    const double per_unit = slider_step(min, max) == 1.0f ? 1.0 : 100.0;
    const double raw = static_cast<double>(min) + (static_cast<double>(max) - min) * t;
    const double k = std::round(raw * per_unit);  // std::round takes halves away from zero
    return static_cast<float>(k / per_unit);
}

bool slider_apply(float& value, float min, float max, float t) {
    const float candidate = slider_candidate(min, max, t);
    // A value between steps is left alone until the pointer is more than half a step away: 12.3
    // with step 1 is not pulled to 12. The return value tells the caller whether anything changed.
    if (std::fabs(candidate - value) > slider_step(min, max) * 0.5f) {
        value = candidate;
        return true;
    }
    return false;
}

bool slider_reset(float& value) {
    // A value already at zero reports no change.
    if (std::fabs(value) > 1.1920929e-7f) {
        value = 0;
        return true;
    }
    return false;
}

// [SECTION] Histogram -------------------------------------------------------------------------------------

std::uint32_t histogram_scale(const Histogram& h) {
    // Starting at 1 keeps an empty histogram from giving a zero divisor. Bins 0 and 63 are left
    // out, so a spike at either end does not flatten the rest of the curve; histogram_polygon cuts
    // such a spike at full height.
    std::uint32_t m = 1;
    for (const auto& ch : h.bins)
        for (std::size_t i = 1; i <= 62; ++i) m = std::max(m, ch[i]);
    return m;
}

std::vector<Vec2f> histogram_polygon(const Histogram& h, int channel, const ViewRect& area, std::uint32_t scale) {
    // Each channel is shifted sideways by its own amount, so identical curves do not cover one
    // another completely. The channel must be 0, 1 or 2.
    static constexpr float OFFSETS[3] = {6.0f, 2.0f, -2.0f};
    const float off = OFFSETS[channel];
    const float left = area.x0, right = area.x1, bottom = area.y1;
    const float width = area.width(), height = area.height();
    // Keeps the shifted points inside the area at both ends.
    auto cx = [&](float x) { return std::min(std::max(x, left), right); };
    std::vector<Vec2f> pts;
    // 64 bins plus a point on the baseline at each end, which close the shape.
    pts.reserve(66);
    pts.push_back({cx(left + off), bottom});
    const float s = static_cast<float>(std::max<std::uint32_t>(scale, 1));
    for (int i = 0; i < 64; ++i) {
        const float frac = std::min(static_cast<float>(h.bins[channel][i]) / s, 1.0f);
        // Dividing by 63 puts the last bin on the right edge before the shift. A full bin reaches
        // 88 percent of the height, which leaves space above the peak.
        pts.push_back({cx(left + width * static_cast<float>(i) / 63.0f + off), bottom - frac * height * 0.88f});
    }
    pts.push_back({cx(right + off), bottom});
    return pts;
}

std::uint32_t histogram_mean_percent(const std::array<std::uint32_t, 64>& bins) {
    double sum = 0, weighted = 0;
    for (int i = 0; i < 64; ++i) {
        sum += bins[i];
        // Each bin spans four levels of 0 to 255 and counts at about its middle, 4i + 2. With
        // everything in bin 32 the mean is 130 / 255, shown as 50 after rounding down.
        weighted += (4.0 * i + 2.0) * bins[i];
    }
    // An empty histogram has no mean; 0 avoids dividing by zero.
    if (sum <= 0) return 0;
    return static_cast<std::uint32_t>(std::floor(100.0 * weighted / (255.0 * sum)));
}

// [SECTION] Text helpers ----------------------------------------------------------------------------------

std::size_t utf8_length(std::string_view text) {
    std::size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

std::string file_name_of(const std::string& path) { return display_file_name(path); }

std::string format_file_size(std::uint64_t bytes) {
    // std::to_chars ignores the locale, so the decimal separator is a point everywhere. The buffer
    // holds even the largest 64-bit size in GB.
    auto fixed = [](double v, int decimals, const char* unit) {
        char buf[64];
        auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
        return std::string(buf, res.ptr) + unit;
    };
    if (bytes < 1024) return std::to_string(bytes) + " B";
    // Units are multiples of 1024 and chosen from the exact byte count before rounding: 1536 gives
    // "1.5 KB", and 1048575 still counts as KB and shows "1024.0 KB".
    if (bytes < (1ull << 20)) return fixed(static_cast<double>(bytes) / 1024.0, 1, " KB");
    if (bytes < (1ull << 30)) return fixed(static_cast<double>(bytes) / static_cast<double>(1ull << 20), 1, " MB");
    return fixed(static_cast<double>(bytes) / static_cast<double>(1ull << 30), 2, " GB");
}

std::optional<std::string> format_of(const std::string& path) {
    const std::string ext = std::filesystem::path(path).extension().string();
    // The extension includes its dot, so this rejects both a name without one and a name that ends
    // in a bare dot.
    if (ext.size() < 2) return std::nullopt;
    std::string out = ext.substr(1);
    // Only ASCII letters are raised, so "photo.jpeg" gives "JPEG" and the bytes of other
    // characters stay as they are.
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
    return out;
}

}  // namespace vn
