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
    if (!(cw > 0) || !(ch > 0)) return std::nullopt;
    const float fit = std::min(box.width() / cw, box.height() / ch);
    const float w = cw * fit, h = ch * fit;
    const Vec2f c = box.centre();
    return ViewRect{c.x - w * 0.5f, c.y - h * 0.5f, c.x + w * 0.5f, c.y + h * 0.5f};
}

Vec2f cropped_size(const CropRect& crop, float tw, float th) {
    return {tw * (crop.right - crop.left), th * (crop.bottom - crop.top)};
}

// [SECTION] Grid -----------------------------------------------------------------------------------------

std::size_t grid_columns(float available_width, float thumb_size) {
    const float per = thumb_size + GRID_CELL_GAP;
    if (!(per > 0) || !(available_width > 0)) return 1;
    const float n = std::floor(available_width / per);
    return n < 1 ? 1 : static_cast<std::size_t>(n);
}

RowSpan grid_row_span(float top, float bottom, float pitch, std::size_t rows) {
    if (!(pitch > 0)) return {0, 0};
    const double t = std::max(0.0, static_cast<double>(top) / pitch);
    const double b = std::max(0.0, static_cast<double>(bottom) / pitch);
    auto first = static_cast<std::size_t>(std::floor(t));
    auto end = static_cast<std::size_t>(std::ceil(b)) + 1;
    if (end > rows) {
        const std::size_t span = end > first ? end - first : 0;
        end = rows;
        first = rows > span ? rows - span : 0;
    }
    if (first > end) first = end;
    return {first, end};
}

float grid_content_height(float pitch, float spacing, std::size_t rows) {
    return std::max(pitch * static_cast<float>(rows) - spacing, 0.0f);
}

std::pair<std::size_t, std::size_t> grid_visible_positions(RowSpan span, std::size_t columns, std::size_t count) {
    const std::size_t end = std::min(count, span.end * columns);
    const std::size_t start = std::min(span.first * columns, end);
    return {start, end};
}

// [SECTION] Grid cell -------------------------------------------------------------------------------------

float caption_budget(float cell_width, std::uint8_t stars) {
    return stars > 0 ? cell_width - 12.0f - 60.0f : cell_width - 20.0f;
}

std::string shorten_caption(const std::string& text, float budget,
                            const std::function<float(std::string_view)>& width_of) {
    if (utf8_length(text) < 4 || width_of(text) <= budget) return text;
    std::string left = text;
    auto drop_last = [](std::string& s) {
        std::size_t i = s.size();
        while (i > 0) {
            --i;
            if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) break;
        }
        s.erase(i);
    };
    drop_last(left);
    while (width_of(left + "…") > budget && utf8_length(left) >= 4) drop_last(left);
    return left + "…";
}

CaptionMarks caption_marks(float right, std::uint8_t stars, bool has_label) {
    CaptionMarks m;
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

bool wheel_zoom_about(float& zoom, Vec2f& pan, float dy_points, std::optional<Vec2f> anchor, Vec2f centre) {
    if (dy_points == 0 || !std::isfinite(dy_points)) return false;
    const float z = clamp_zoom(zoom * std::exp(dy_points * 0.005f));
    if (!(std::fabs(z - zoom) > 1.1920929e-7f)) return false;
    const Vec2f q = anchor.value_or(centre);
    const float r = z / zoom;
    pan.x = pan.x * r + (q.x - centre.x) * (1.0f - r);
    pan.y = pan.y * r + (q.y - centre.y) * (1.0f - r);
    zoom = z;
    return true;
}

std::optional<LoupeGeometry> loupe_geometry(const ViewRect& r, float cw, float ch, float zoom, Vec2f& pan) {
    const float W = r.width(), H = r.height();
    if (!(cw > 0) || !(ch > 0) || !(W > 0) || !(H > 0)) return std::nullopt;
    const float s = zoom * std::min(W / cw, H / ch);
    const float dw = cw * s, dh = ch * s;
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
    g.shadow = {std::max(g.image.x0, r.x0), g.image.y0 + 20.0f, std::min(g.image.x1, r.x1),
                std::min(g.image.y1 + 20.0f, r.y1)};
    return g;
}

std::string zoom_label(float zoom, bool english) {
    const long pct = std::lround(static_cast<double>(zoom) * 100.0);
    return std::to_string(pct) + (english ? "%" : "\u00A0%");
}

// [SECTION] Overlays ---------------------------------------------------------------------------------------

std::uint8_t clipping_alpha(std::uint8_t share) {
    if (share < 51) return 0;
    const float a = 60.0f + 180.0f * (static_cast<float>(share) - 51.0f) / 204.0f;
    return static_cast<std::uint8_t>(std::min(std::max(a, 60.0f), 220.0f));
}

std::uint8_t blur_alpha(float v) {
    if (!(v < 0.28f)) return 0;
    const float t = std::min(std::max((0.28f - v) / 0.28f, 0.0f), 1.0f);
    return static_cast<std::uint8_t>(180.0f * t);
}

std::vector<OverlayCell> clipping_cells(const std::vector<std::uint8_t>& highlights,
                                        const std::vector<std::uint8_t>& shadows, bool show_highlights,
                                        bool show_shadows) {
    std::vector<OverlayCell> out;
    const std::size_t n = std::max(highlights.size(), shadows.size());
    for (std::size_t i = 0; i < n; ++i) {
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
        if (sharpness[i] < 0.28f) out.push_back({static_cast<std::uint32_t>(i), OverlayTint::Danger, blur_alpha(sharpness[i])});
    }
    return out;
}

ViewRect overlay_cell_rect(const ViewRect& image, std::uint32_t columns, std::uint32_t rows, std::uint32_t index) {
    const float cw = image.width() / static_cast<float>(columns);
    const float ch = image.height() / static_cast<float>(rows);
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

std::array<Vec2f, 4> crop_handle_centres(const ViewRect& c) {
    return {{{c.x0, c.y0}, {c.x1, c.y0}, {c.x0, c.y1}, {c.x1, c.y1}}};
}

CropHandle crop_hit_test(const ViewRect& c, Vec2f q) {
    static constexpr CropHandle ORDER[4] = {CropHandle::TopLeft, CropHandle::TopRight, CropHandle::BottomLeft,
                                            CropHandle::BottomRight};
    const auto centres = crop_handle_centres(c);
    for (int i = 0; i < 4; ++i) {
        if (std::hypot(q.x - centres[i].x, q.y - centres[i].y) < CROP_HANDLE_REACH) return ORDER[i];
    }
    return c.contains(q) ? CropHandle::Inside : CropHandle::None;
}

CropRect crop_drag_step(const CropRect& crop, CropHandle handle, float dx_points, float dy_points, float w, float h,
                        std::optional<float> ratio) {
    if (handle == CropHandle::None || !(w > 0) || !(h > 0) || !std::isfinite(w) || !std::isfinite(h)) return crop;
    const float dx = dx_points / w, dy = dy_points / h;
    if (!std::isfinite(dx) || !std::isfinite(dy)) return crop;
    float L = crop.left, T = crop.top, Rt = crop.right, B = crop.bottom;
    // An edge whose range is empty takes the upper bound, then stays within the image.
    auto edge = [](float v, float lo, float hi) { return clamp01(clamp_lo_hi(v, lo, hi)); };
    switch (handle) {
        case CropHandle::Inside: {
            const float cw = Rt - L, ch = B - T;
            L = edge(L + dx, 0.0f, 1.0f - cw);
            Rt = L + cw;
            T = edge(T + dy, 0.0f, 1.0f - ch);
            B = T + ch;
            return {L, T, Rt, B};
        }
        case CropHandle::TopLeft:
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
        const float hc = clamp_lo_hi(w * (Rt - L) / (h * r), CROP_MIN_SIZE, 1.0f);
        const bool top = handle == CropHandle::TopLeft || handle == CropHandle::TopRight;
        const bool left = handle == CropHandle::TopLeft || handle == CropHandle::BottomLeft;
        if (top) T = std::max(B - hc, 0.0f);
        else B = std::min(T + hc, 1.0f);
        const float wc = h * r * (B - T) / w;
        if (left) L = std::max(Rt - wc, 0.0f);
        else Rt = std::min(L + wc, 1.0f);
    }
    return {L, T, Rt, B};
}

CropRect crop_fit_ratio(const CropRect& crop, float ratio, float w, float h) {
    if (!(ratio > 0) || !(w > 0) || !(h > 0) || !std::isfinite(w) || !std::isfinite(h)) return crop;
    CropRect c = crop;
    c.bottom = std::min(c.top + clamp_lo_hi(w * (c.right - c.left) / (ratio * h), CROP_MIN_SIZE, 1.0f), 1.0f);
    c.right = std::min(c.left + ratio * (c.bottom - c.top) * h / w, 1.0f);
    return c;
}

// [SECTION] Compare ---------------------------------------------------------------------------------------

std::vector<CompareColumn> compare_columns(const ViewRect& r, std::size_t set_size, std::size_t columns) {
    const std::size_t n = std::min(set_size, columns);
    std::vector<CompareColumn> out;
    if (n == 0) return out;
    const float w = (r.width() - 8.0f * static_cast<float>(n - 1)) / static_cast<float>(n);
    for (std::size_t i = 0; i < n; ++i) {
        const float x0 = r.x0 + static_cast<float>(i) * (w + 8.0f);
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
    const float ox = dw > image.width() + SLACK ? pan.x : 0.0f;
    const float oy = dh > image.height() + SLACK ? pan.y : 0.0f;
    return ViewRect{c.x + ox - dw * 0.5f, c.y + oy - dh * 0.5f, c.x + ox + dw * 0.5f, c.y + oy + dh * 0.5f};
}

float compare_decoration_width(std::uint8_t stars, bool tagged, bool rejected) {
    return 9.0f * stars + (tagged ? 18.0f : 0.0f) + (rejected ? 18.0f : 0.0f);
}

// [SECTION] Sliders ---------------------------------------------------------------------------------------

float slider_step(float min, float max) { return (max - min) > 50.0f ? 1.0f : 0.01f; }
int slider_decimals(float min, float max) { return (max - min) > 50.0f ? 0 : 2; }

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
    if (std::fabs(candidate - value) > slider_step(min, max) * 0.5f) {
        value = candidate;
        return true;
    }
    return false;
}

bool slider_reset(float& value) {
    if (std::fabs(value) > 1.1920929e-7f) {
        value = 0;
        return true;
    }
    return false;
}

// [SECTION] Histogram -------------------------------------------------------------------------------------

std::uint32_t histogram_scale(const Histogram& h) {
    std::uint32_t m = 1;
    for (const auto& ch : h.bins)
        for (std::size_t i = 1; i <= 62; ++i) m = std::max(m, ch[i]);
    return m;
}

std::vector<Vec2f> histogram_polygon(const Histogram& h, int channel, const ViewRect& area, std::uint32_t scale) {
    static constexpr float OFFSETS[3] = {6.0f, 2.0f, -2.0f};
    const float off = OFFSETS[channel];
    const float left = area.x0, right = area.x1, bottom = area.y1;
    const float width = area.width(), height = area.height();
    auto cx = [&](float x) { return std::min(std::max(x, left), right); };
    std::vector<Vec2f> pts;
    pts.reserve(66);
    pts.push_back({cx(left + off), bottom});
    const float s = static_cast<float>(std::max<std::uint32_t>(scale, 1));
    for (int i = 0; i < 64; ++i) {
        const float frac = std::min(static_cast<float>(h.bins[channel][i]) / s, 1.0f);
        pts.push_back({cx(left + width * static_cast<float>(i) / 63.0f + off), bottom - frac * height * 0.88f});
    }
    pts.push_back({cx(right + off), bottom});
    return pts;
}

std::uint32_t histogram_mean_percent(const std::array<std::uint32_t, 64>& bins) {
    double sum = 0, weighted = 0;
    for (int i = 0; i < 64; ++i) {
        sum += bins[i];
        weighted += (4.0 * i + 2.0) * bins[i];
    }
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
    auto fixed = [](double v, int decimals, const char* unit) {
        char buf[64];
        auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
        return std::string(buf, res.ptr) + unit;
    };
    if (bytes < 1024) return std::to_string(bytes) + " B";
    if (bytes < (1ull << 20)) return fixed(static_cast<double>(bytes) / 1024.0, 1, " KB");
    if (bytes < (1ull << 30)) return fixed(static_cast<double>(bytes) / static_cast<double>(1ull << 20), 1, " MB");
    return fixed(static_cast<double>(bytes) / static_cast<double>(1ull << 30), 2, " GB");
}

std::optional<std::string> format_of(const std::string& path) {
    const std::string ext = std::filesystem::path(path).extension().string();
    if (ext.size() < 2) return std::nullopt;
    std::string out = ext.substr(1);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
    return out;
}

}  // namespace vn
