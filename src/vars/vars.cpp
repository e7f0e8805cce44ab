// Pattern variables and the UTF-8 text helpers (trim, full lower-case mapping) of the photo library.
//
// Index:
//   [SECTION] UTF-8 decoding
//   [SECTION] Lower-case mapping
//   [SECTION] Pattern expansion
#include "vars/vars.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <vector>

namespace vn {

namespace {

// [SECTION] UTF-8 decoding -----------------------------------------------------------------------------

// Decodes one code point at `i`; returns its length, 0 when the bytes there are not valid UTF-8.
std::size_t decode_utf8(std::string_view s, std::size_t i, char32_t& out) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    if (c < 0x80) {
        out = c;
        return 1;
    }
    std::size_t len;
    char32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    out = cp;
    return len;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// [SECTION] Lower-case mapping -------------------------------------------------------------------------

struct LowerEntry {
    char32_t cp;
    char32_t lower[3];
};
struct CodeRange {
    char32_t first, last;
};

#include "vars/unicode_tables.inc"

template <std::size_t N>
bool in_ranges(const CodeRange (&table)[N], char32_t cp) {
    auto it = std::upper_bound(std::begin(table), std::end(table), cp,
                               [](char32_t v, const CodeRange& r) { return v < r.first; });
    if (it == std::begin(table)) return false;
    --it;
    return cp >= it->first && cp <= it->last;
}

const LowerEntry* find_lower(char32_t cp) {
    auto it = std::lower_bound(std::begin(LOWER_TABLE), std::end(LOWER_TABLE), cp,
                               [](const LowerEntry& e, char32_t v) { return e.cp < v; });
    if (it == std::end(LOWER_TABLE) || it->cp != cp) return nullptr;
    return &*it;
}

struct Decoded {
    char32_t cp;
    bool valid;
    std::size_t start, len;
};

// Final sigma: a capital sigma preceded by a cased letter and not followed by one (case-ignorable
// characters skipped on both sides) becomes the final form.
bool is_final_sigma(const std::vector<Decoded>& cps, std::size_t i) {
    bool before = false;
    for (std::size_t k = i; k-- > 0;) {
        if (!cps[k].valid) break;
        if (in_ranges(CASE_IGNORABLE_RANGES, cps[k].cp)) continue;
        before = in_ranges(CASED_RANGES, cps[k].cp);
        break;
    }
    if (!before) return false;
    for (std::size_t k = i + 1; k < cps.size(); ++k) {
        if (!cps[k].valid) break;
        if (in_ranges(CASE_IGNORABLE_RANGES, cps[k].cp)) continue;
        return !in_ranges(CASED_RANGES, cps[k].cp);
    }
    return true;
}

// [SECTION] Pattern expansion --------------------------------------------------------------------------

bool is_char_boundary(std::string_view s, std::size_t pos) {
    return pos >= s.size() || (static_cast<unsigned char>(s[pos]) & 0xC0) != 0x80;
}

std::optional<std::string> date_slices(std::string_view date, std::initializer_list<std::pair<int, int>> parts,
                                       std::size_t need) {
    if (date.size() < need) return std::nullopt;
    std::string out;
    for (auto [a, b] : parts) {
        if (!is_char_boundary(date, a) || !is_char_boundary(date, b)) return std::nullopt;
        out.append(date.substr(a, b - a));
    }
    return out;
}

template <typename T>
std::string decimal(T v) {
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

std::string fixed(double v, int decimals) {
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    if (r.ec != std::errc()) return {};
    return std::string(buf, r.ptr);
}

// The value of {seq:...}: the rest after the colon must be an optional "+" and digits fitting 64 bits.
std::optional<std::string> seq_with_width(std::string_view spec, std::uint32_t seq) {
    if (spec.empty()) return std::nullopt;
    if (spec[0] == '+') spec.remove_prefix(1);
    if (spec.empty()) return std::nullopt;
    for (char c : spec)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t width = 0;
    auto r = std::from_chars(spec.data(), spec.data() + spec.size(), width);
    if (r.ec != std::errc() || r.ptr != spec.data() + spec.size()) return std::nullopt;
    if (width > MAX_SEQ_WIDTH) return std::nullopt;  // left as written: no huge allocation
    std::string digits = decimal(seq);
    if (digits.size() < width) digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
    return digits;
}

std::optional<std::string> variable_value(std::string_view name, const PatternContext& ctx) {
    if (name == "seq") return decimal(ctx.seq);
    if (name.substr(0, 4) == "seq:") return seq_with_width(name.substr(4), ctx.seq);
    if (name == "stars") return decimal(static_cast<unsigned>(ctx.stars));
    if (name == "filename" || name == "ext") {
        std::string_view file = path_file_name(ctx.source_path);
        if (file.empty()) return std::nullopt;
        std::size_t dot = file.rfind('.');
        bool has_ext = dot != std::string_view::npos && dot != 0;
        if (name == "filename") {
            if (!utf8_is_valid(file)) return std::nullopt;
            return std::string(has_ext ? file.substr(0, dot) : file);
        }
        if (!has_ext || !utf8_is_valid(file.substr(dot + 1))) return std::nullopt;
        std::string ext(file.substr(dot + 1));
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

bool utf8_is_valid(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp;
        std::size_t n = decode_utf8(text, i, cp);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string utf8_repair(std::string_view text) {
    if (utf8_is_valid(text)) return std::string(text);
    std::string out;
    out.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp;
        std::size_t n = decode_utf8(text, i, cp);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(text.substr(i, n));
            i += n;
        }
    }
    return out;
}

bool is_unicode_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

std::string_view trim_unicode(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        char32_t cp;
        std::size_t n = decode_utf8(text, start, cp);
        if (n == 0 || !is_unicode_space(cp)) break;
        start += n;
    }
    std::size_t end = text.size();
    while (end > start) {
        // step back to the start of the last code point
        std::size_t k = end - 1;
        while (k > start && (static_cast<unsigned char>(text[k]) & 0xC0) == 0x80 && end - k < 4) --k;
        char32_t cp;
        std::size_t n = decode_utf8(text, k, cp);
        if (n == 0 || k + n != end || !is_unicode_space(cp)) break;
        end = k;
    }
    return text.substr(start, end - start);
}

std::string lower_case_full(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool ascii = true;
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    if (ascii) {
        out.assign(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    std::vector<Decoded> cps;
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        std::size_t n = decode_utf8(text, i, cp);
        if (n == 0) {
            cps.push_back({0, false, i, 1});
            ++i;
        } else {
            cps.push_back({cp, true, i, n});
            i += n;
        }
    }
    for (std::size_t k = 0; k < cps.size(); ++k) {
        const Decoded& d = cps[k];
        if (!d.valid) {
            out += text[d.start];
            continue;
        }
        if (d.cp == 0x03A3) {
            append_utf8(out, is_final_sigma(cps, k) ? 0x03C2 : 0x03C3);
            continue;
        }
        if (const LowerEntry* e = find_lower(d.cp)) {
            for (char32_t l : e->lower)
                if (l) append_utf8(out, l);
        } else {
            out.append(text.substr(d.start, d.len));
        }
    }
    return out;
}

std::string_view path_file_name(std::string_view path) {
    std::size_t sep = path.find_last_of("/\\");
    return sep == std::string_view::npos ? path : path.substr(sep + 1);
}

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
    return std::string(t);
}

std::string expand_rename_pattern(std::string_view pattern, const PatternContext& ctx) {
    std::string out;
    out.reserve(pattern.size() + 16);
    std::string_view rest = pattern;
    while (true) {
        std::size_t open = rest.find('{');
        if (open == std::string_view::npos) {
            out.append(rest);
            break;
        }
        out.append(rest.substr(0, open));
        std::size_t close = rest.find('}', open + 1);
        if (close == std::string_view::npos) {
            out.append(rest.substr(open));
            break;
        }
        std::string_view name = rest.substr(open + 1, close - open - 1);
        if (auto value = variable_value(name, ctx))
            out += replace_forbidden_chars(*value);
        else
            out.append(rest.substr(open, close - open + 1));
        rest = rest.substr(close + 1);
    }
    return out;
}

}  // namespace vn
