// Texts the browsing views show (see view_texts.h).
#include "app/views/view_texts.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "app/views/view_geometry.h"
#include "i18n/i18n.h"
#include "info/unicode.h"

namespace vn {

namespace {

// Turns photo metadata, counts and slider values into display strings, and shortens file names to
// a measured width. A value that is absent becomes a dash in the metadata rows, whereas the
// loupe's two lines leave it out. name_kept_end picks the byte offset that cut_keeping_end takes
// as the start of the part to preserve. Nothing is kept between calls, but labels and the percent
// sign follow the current language.
const std::string DASH = "\u2014";

// An empty string counts as absent too, so a blank field shows the dash.
std::string or_dash(const std::optional<std::string>& s) { return s && !s->empty() ? *s : DASH; }

std::string f_number_text(double f) { return "f/" + quor::format_number(1, f); }
// Halves round away from zero: 34.5 gives "35 mm".
std::string focal_text(double mm) { return std::to_string(std::llround(mm)) + " mm"; }

}  // namespace

std::array<MetadataRow, 10> metadata_rows(const std::optional<std::string>& photo, const ExifInfo* exif,
                                          std::optional<std::uint64_t> file_size) {
    using quor::tr;
    // Stands in for a null `exif`, so the rows below need no null test.
    const ExifInfo none;
    const ExifInfo& e = exif ? *exif : none;
    std::array<MetadataRow, 10> rows;
    rows[0] = {tr("Appareil", "Camera"), or_dash(e.camera)};
    rows[1] = {tr("Objectif", "Lens"), or_dash(e.lens)};
    rows[2] = {tr("Ouverture", "Aperture"), e.f_number ? f_number_text(*e.f_number) : DASH};
    rows[3] = {tr("Vitesse", "Shutter"), or_dash(e.exposure)};
    rows[4] = {"ISO", e.iso ? std::to_string(*e.iso) : DASH};
    rows[5] = {tr("Focale", "Focal length"), e.focal_length ? focal_text(*e.focal_length) : DASH};
    rows[6] = {"Date", or_dash(e.date_time)};
    rows[7] = {"Dimensions",
               e.width && e.height ? std::to_string(*e.width) + " \u00D7 " + std::to_string(*e.height) : DASH};
    rows[8] = {tr("Taille", "Size"), photo && file_size ? format_file_size(*file_size) : DASH};
    std::optional<std::string> format;
    if (photo) format = format_of(*photo);
    rows[9] = {"Format", format.value_or(DASH)};
    return rows;
}

std::string camera_line(const ExifInfo& e) {
    const std::string camera = e.camera.value_or(""), lens = e.lens.value_or("");
    if (!camera.empty() && !lens.empty()) return camera + " \u00B7 " + lens;
    return camera.empty() ? lens : camera;
}

std::string exposure_line(const ExifInfo& e) {
    std::string out;
    // The separator is added only once `out` has text, so a missing first part leaves no stray
    // dot.
    auto add = [&](const std::string& part) {
        if (part.empty()) return;
        if (!out.empty()) out += " \u00B7 ";
        out += part;
    };
    if (e.iso) add("ISO " + std::to_string(*e.iso));
    if (e.f_number) add(f_number_text(*e.f_number));
    if (e.exposure) add(*e.exposure);
    if (e.focal_length) add(focal_text(*e.focal_length));
    return out;
}

std::string legend_label(const char* letter, std::optional<std::uint32_t> mean_percent) {
    if (!mean_percent) return std::string(letter) + " \u2014";
    // Padding to three characters keeps labels from 0 to 100 the same length.
    std::string n = std::to_string(*mean_percent);
    while (n.size() < 3) n.insert(n.begin(), ' ');
    const bool english = quor::current_lang() == quor::Lang::En;
    return std::string(letter) + " " + n + (english ? "%" : "\u00A0%");
}

std::size_t name_kept_end(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    const std::size_t stem_end = dot == std::string_view::npos || dot == 0 ? name.size() : dot;
    auto digit = [&](std::size_t i) { return name[i] >= '0' && name[i] <= '9'; };
    // The search starts before the extension, so its digits never count: "IMG_0042.CR3" has
    // stem_end 8 and returns 4, keeping "0042.CR3".
    std::size_t i = stem_end;
    while (i > 0 && !digit(i - 1)) --i;
    if (i == 0) return stem_end;  // no number: the extension alone
    while (i > 0 && digit(i - 1)) --i;
    return i;
}

namespace {

// The byte offsets at which a cut may fall: every code point's start (an invalid byte counts as one), and the end.
std::vector<std::size_t> cut_points(std::string_view text) {
    std::vector<std::size_t> points;
    for (std::size_t i = 0; i < text.size();) {
        points.push_back(i);
        char32_t cp = 0;
        const std::size_t n = decode_utf8(text, i, cp);
        // A zero length must still advance `i`, or the loop would never end.
        i += n == 0 ? 1 : n;
    }
    // Empty text thus still yields one point, 0.
    points.push_back(text.size());
    return points;
}

}  // namespace

std::string cut_keeping_end(std::string_view text, std::size_t kept_from, float room,
                            const std::function<float(std::string_view)>& width) {
    if (width(text) <= room) return std::string(text);
    const std::string ellipsis = "\xE2\x80\xA6";  // …
    if (width(ellipsis) > room) return {};
    const std::vector<std::size_t> points = cut_points(text);
    // The kept end starts at a code point; the start is the longest one that still fits before it.
    std::size_t from = text.size();
    // An offset inside a code point moves up to the next start; one past the end is clamped.
    for (std::size_t p : points)
        if (p >= std::min(kept_from, text.size())) {
            from = p;
            break;
        }
    std::string end = ellipsis + std::string(text.substr(from));
    if (from >= text.size() || width(end) > room) end = ellipsis;
    // The widest start up to `limit` that fits with the end: points[lo] fits (the empty start does).
    const std::size_t limit = end == ellipsis ? text.size() : from;
    std::size_t lo = 0, hi = 0;
    while (hi + 1 < points.size() && points[hi + 1] <= limit) ++hi;
    while (lo < hi) {
        // Rounding up is needed: with lo 3 and hi 4, rounding down would give 3 again and `lo =
        // mid` would loop forever. The search relies on the width not shrinking as the start
        // grows.
        const std::size_t mid = (lo + hi + 1) / 2;
        if (width(std::string(text.substr(0, points[mid])) + end) <= room) lo = mid;
        else hi = mid - 1;
    }
    return std::string(text.substr(0, points[lo])) + end;
}

std::string filmstrip_count_text(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " photo" : " photos");
}

std::string slider_value_text(float value, int decimals) {
    // `decimals` must not be negative, as the cast would make it huge.
    const auto d = static_cast<unsigned>(decimals);
    // Negative zero also compares equal to 0, and the literal 0.0 drops its sign.
    if (value == 0) return quor::format_number(d, 0.0);
    return quor::format_signed_number(d, value);
}

}  // namespace vn
