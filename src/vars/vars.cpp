// Pattern variables of the photo library: expansion, forbidden characters, clean file names.
//
// Index:
//   [SECTION] Pattern expansion
//   [SECTION] Public helpers
#include "vars/vars.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <vector>

namespace vn {

namespace {

// [SECTION] Pattern expansion --------------------------------------------------------------------------

bool is_char_boundary(std::string_view s, std::size_t pos) {
    // A position at or past the end counts as a boundary. Before it, a byte of the form 10xxxxxx
    // continues a UTF-8 character, so a cut there would split that character.
    return pos >= s.size() || (static_cast<unsigned char>(s[pos]) & 0xC0) != 0x80;
}

// Joins the byte ranges [a, b) of `date`: "2024:05:17 10:20:30" with {0,4}, {5,7}, {8,10} gives
// "20240517". `need` must be at least the largest end, since substr throws when a start lies past
// the end. The separators between the ranges are not checked.
std::optional<std::string> date_slices(std::string_view date, std::initializer_list<std::pair<int, int>> parts,
                                       std::size_t need) {
    if (date.size() < need) return std::nullopt;
    std::string out;
    for (auto [a, b] : parts) {
        // A date with multi-byte characters can be long enough and still have a range end inside
        // one; the whole field is then unavailable.
        if (!is_char_boundary(date, a) || !is_char_boundary(date, b)) return std::nullopt;
        out.append(date.substr(a, b - a));
    }
    return out;
}

// For integers of up to 64 bits: 20 characters at most, so the conversion always fits and its
// error code is not read.
template <typename T>
std::string decimal(T v) {
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

std::string fixed(double v, int decimals) {
    // The largest double has 309 digits before the point, so with a sign and the one decimal used
    // here it still fits.
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    if (r.ec != std::errc()) return {};
    return std::string(buf, r.ptr);
}

// The value of {seq:...}: the rest after the colon must be an optional "+" and digits fitting 64 bits.
std::optional<std::string> seq_with_width(std::string_view spec, std::uint32_t seq) {
    if (spec.empty()) return std::nullopt;
    // One "+" only: "+4" means 4, while "++4" fails the digit test and a lone "+" the empty test
    // below.
    if (spec[0] == '+') spec.remove_prefix(1);
    if (spec.empty()) return std::nullopt;
    for (char c : spec)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t width = 0;
    auto r = std::from_chars(spec.data(), spec.data() + spec.size(), width);
    // Only digits are left by now, so an error here means a number too large for 64 bits.
    if (r.ec != std::errc() || r.ptr != spec.data() + spec.size()) return std::nullopt;
    if (width > MAX_SEQ_WIDTH) return std::nullopt;  // left as written: no huge allocation
    std::string digits = decimal(seq);
    // Pads and never cuts: with width 4, 7 becomes "0007" and 12345 stays whole.
    if (digits.size() < width) digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
    return digits;
}

// Names match exactly, case included. nullopt covers both an unknown name and a missing value, and
// makes expand_rename_pattern keep the field as written. An empty string is a value and replaces
// the field with nothing.
std::optional<std::string> variable_value(std::string_view name, const PatternContext& ctx) {
    if (name == "seq") return decimal(ctx.seq);
    if (name.substr(0, 4) == "seq:") return seq_with_width(name.substr(4), ctx.seq);
    if (name == "stars") return decimal(static_cast<unsigned>(ctx.stars));
    if (name == "filename" || name == "ext") {
        std::string_view file = path_file_name(ctx.source_path);
        if (file.empty()) return std::nullopt;
        std::size_t dot = file.rfind('.');
        // Only the last dot counts, and a leading one does not: "a.tar.gz" has the extension "gz",
        // ".hidden" has none.
        bool has_ext = dot != std::string_view::npos && dot != 0;
        if (name == "filename") {
            // The whole name is tested, so a bad byte in the extension alone also makes {filename}
            // unavailable.
            if (!utf8_is_valid(file)) return std::nullopt;
            return std::string(has_ext ? file.substr(0, dot) : file);
        }
        if (!has_ext || !utf8_is_valid(file.substr(dot + 1))) return std::nullopt;
        std::string ext(file.substr(dot + 1));
        // Only ASCII letters change; the bytes of a multi-byte character are all 0x80 or above.
        for (char& c : ext)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return ext;
    }
    const ExifInfo* e = ctx.exif_info;
    if (name == "date" || name == "time" || name == "year" || name == "month" || name == "day") {
        if (!e || !e->date_time) return std::nullopt;
        std::string_view d = *e->date_time;
        if (name == "date") return date_slices(d, {{0, 4}, {5, 7}, {8, 10}}, 10);
        if (name == "time") return date_slices(d, {{11, 13}, {14, 16}, {17, 19}}, 19);
        if (name == "year") return date_slices(d, {{0, 4}}, 4);
        if (name == "month") return date_slices(d, {{5, 7}}, 7);
        return date_slices(d, {{8, 10}}, 10);
    }
    // Everything below reads the summary, so this test must stay ahead of it.
    if (!e) return std::nullopt;
    if (name == "iso") return e->iso ? std::optional(decimal(*e->iso)) : std::nullopt;
    if (name == "width") return e->width ? std::optional(decimal(*e->width)) : std::nullopt;
    if (name == "height") return e->height ? std::optional(decimal(*e->height)) : std::nullopt;
    if (name == "shutter") return e->exposure;
    if (name == "camera") return e->camera;
    if (name == "lens") return e->lens;
    if (name == "fnum") {
        if (!e->f_number) return std::nullopt;
        double x = *e->f_number;
        // Within 0.05 of a whole number one decimal would show as ".0", so it is dropped: 7.96
        // gives "8", 2.8 gives "2.8".
        return fixed(x, std::fabs(x - std::round(x)) < 0.05 ? 0 : 1);
    }
    if (name == "focal") {
        if (!e->focal_length) return std::nullopt;
        return fixed(*e->focal_length, 0);
    }
    return std::nullopt;
}

}  // namespace

// [SECTION] Public helpers -------------------------------------------------------------------------------

std::string_view path_file_name(std::string_view path) {
    // A plain loop: the search for a set of characters looks each one up in the set (this runs for every
    // photo of the folder on each search keystroke).
    std::size_t i = path.size();
    while (i > 0 && path[i - 1] != '/' && path[i - 1] != '\\') --i;
    // The result points into `path` and is valid only as long as the caller's text.
    return path.substr(i);
}

std::string display_file_name(std::string_view path) { return utf8_repair(path_file_name(path)); }

std::string replace_forbidden_chars(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp;
        std::size_t n = decode_utf8(text, i, cp);
        if (n == 0) {  // not UTF-8: kept byte for byte
            out += text[i++];
            continue;
        }
        // Code points are compared, not bytes: 0x89 is a control character as U+0089 but also the
        // second byte of "É" (C3 89), which must survive.
        bool forbidden = cp == '\\' || cp == '/' || cp == ':' || cp == '*' || cp == '?' || cp == '"' ||
                         cp == '<' || cp == '>' || cp == '|' || cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F);
        if (forbidden)
            out += '-';
        else
            out.append(text.substr(i, n));
        i += n;
    }
    return out;
}

std::string clean_file_name(std::string_view text) {
    std::string replaced = replace_forbidden_chars(text);
    std::string_view t = trim_unicode(replaced);
    while (!t.empty() && t.front() == '.') t.remove_prefix(1);
    while (!t.empty() && t.back() == '.') t.remove_suffix(1);
    // `t` points into the local `replaced`, so the result has to be a copy.
    return std::string(t);
}

// One pass from left to right: a value that itself contains braces is not expanded again. With seq
// 7, "IMG_{seq:3}{foo}" gives "IMG_007{foo}".
std::string expand_rename_pattern(std::string_view pattern, const PatternContext& ctx) {
    std::string out;
    out.reserve(std::min(pattern.size() + 16, MAX_EXPANDED_BYTES));
    // False once the text is full: the rest of the pattern is not expanded at all.
    auto append = [&out](std::string_view piece) {
        // `out` never grows past the limit, so this subtraction cannot wrap.
        const std::size_t room = MAX_EXPANDED_BYTES - out.size();
        if (piece.size() <= room) {
            out.append(piece);
            return out.size() < MAX_EXPANDED_BYTES;
        }
        std::size_t cut = room;
        while (cut > 0 && !is_char_boundary(piece, cut)) --cut;
        out.append(piece.substr(0, cut));
        return false;
    };
    std::string_view rest = pattern;
    while (true) {
        std::size_t open = rest.find('{');
        if (open == std::string_view::npos) {
            append(rest);
            break;
        }
        if (!append(rest.substr(0, open))) break;
        // The first "}" closes the field, whatever lies between: "{a{seq}" is the unknown name
        // "a{seq" and stays whole.
        std::size_t close = rest.find('}', open + 1);
        if (close == std::string_view::npos) {
            append(rest.substr(open));
            break;
        }
        std::string_view name = rest.substr(open + 1, close - open - 1);
        bool more;
        // Only values are cleaned; a slash typed in the pattern itself goes through unchanged.
        if (auto value = variable_value(name, ctx))
            more = append(replace_forbidden_chars(*value));
        else
            more = append(rest.substr(open, close - open + 1));
        if (!more) break;
        // With "}" as the last character this leaves an empty rest, and the next turn ends the
        // loop.
        rest = rest.substr(close + 1);
    }
    return out;
}

}  // namespace vn
