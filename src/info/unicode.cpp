// UTF-8 validity, repair and decoding, Unicode white space and the full lower-case mapping (generated tables);
// file name extensions.
//
// Index:
//   [SECTION] Lower-case tables
//   [SECTION] Decoding and repair
//   [SECTION] White space and lower case
//   [SECTION] Extensions
#include "info/unicode.h"

#include <algorithm>
#include <iterator>
#include <vector>

namespace vn {

namespace {

// [SECTION] Lower-case tables ----------------------------------------------------------------------------

struct LowerEntry {
    char32_t cp;
    // Up to three code points replace one letter; a zero slot is unused, and lower_case_full skips
    // it.
    char32_t lower[3];
};
struct CodeRange {
    // Both ends belong to the range.
    char32_t first, last;
};

#include "info/unicode_tables.inc"

// The table must be sorted by `first`, with no overlaps. The search finds the first range that
// starts after cp, so only the range just before it can hold cp; when there is none before it, cp
// lies below the whole table.
template <std::size_t N>
bool in_ranges(const CodeRange (&table)[N], char32_t cp) {
    auto it = std::upper_bound(std::begin(table), std::end(table), cp,
                               [](char32_t v, const CodeRange& r) { return v < r.first; });
    if (it == std::begin(table)) return false;
    --it;
    return cp >= it->first && cp <= it->last;
}

// Binary search, so LOWER_TABLE must ascend by `cp`. Null means the table has no mapping, and
// lower_case_full then copies the character's own bytes.
const LowerEntry* find_lower(char32_t cp) {
    auto it = std::lower_bound(std::begin(LOWER_TABLE), std::end(LOWER_TABLE), cp,
                               [](const LowerEntry& e, char32_t v) { return e.cp < v; });
    if (it == std::end(LOWER_TABLE) || it->cp != cp) return nullptr;
    return &*it;
}

struct Decoded {
    char32_t cp;
    bool valid;
    // Byte offset and byte length in the source text. An undecodable byte gets its own entry with
    // cp 0, valid false and len 1.
    std::size_t start, len;
};

// Final sigma: a capital sigma preceded by a cased letter and not followed by one (case-ignorable
// characters skipped on both sides) becomes the final form.
bool is_final_sigma(const std::vector<Decoded>& cps, std::size_t i) {
    bool before = false;
    // Testing before decrementing lets i == 0 end the loop at once, with no cased letter found. An
    // invalid byte also ends the search, on either side.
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
    // Reaching the end of the text or an invalid byte counts as no cased letter following.
    return true;
}

}  // namespace

// [SECTION] Decoding and repair --------------------------------------------------------------------------

std::size_t decode_utf8(std::string_view s, std::size_t i, char32_t& out) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    if (c < 0x80) {
        out = c;
        return 1;
    }
    std::size_t len;
    char32_t cp;
    // C0 and C1 could only start overlong forms, and F5 and above would exceed U+10FFFF, so
    // neither is accepted as a lead byte.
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
    // The lead byte alone does not rule out overlong forms or surrogates: E0 80 80 decodes to 0,
    // below 0x800, and ED A0 80 gives 0xD800. Both are refused here.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    out = cp;
    return len;
}

// Does not check cp, so a surrogate or a value above 0x10FFFF would give ill-formed output.
// Example: 0x3C3 becomes 0xC0 | 0x0F = CF, then 0x80 | 0x03 = 83.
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

bool utf8_is_valid(std::string_view text) {
    // Most names are ASCII: one pass over the bytes before any decoding.
    std::size_t i = 0;
    while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
    while (i < text.size()) {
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
            // Each undecodable byte becomes one U+FFFD and the scan moves on by a single byte, so
            // a valid character right after a broken sequence survives: E2 82 41 gives two
            // replacements, then "A".
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(text.substr(i, n));
            i += n;
        }
    }
    return out;
}

// [SECTION] White space and lower case -------------------------------------------------------------------

bool is_unicode_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

// The result is a view into `text`, so it lives only as long as those bytes. An invalid byte stops
// the trimming at its end and is kept.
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
        // The decoded character must end exactly at `end`. In "a", space, 80, the step back lands
        // on the space, but its length of 1 stops short of the stray byte, so nothing is cut.
        if (n == 0 || k + n != end || !is_unicode_space(cp)) break;
        end = k;
    }
    return text.substr(start, end - start);
}

// Invalid bytes pass through unchanged, so the output is valid UTF-8 only if the input was. Its
// length can differ from the input's.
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
    // The whole text is decoded first because the sigma rule looks at neighbours on both sides.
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
        // Handled before the table lookup, since the table gives one fixed result per character
        // while sigma's form depends on its position.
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

// [SECTION] Extensions -----------------------------------------------------------------------------------

std::optional<std::string> lower_extension(std::string_view path) {
    std::size_t slash = path.find_last_of("/\\");
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // Without the test for "..", its last dot at index 1 would yield an empty extension.
    if (name.empty() || name == "..") return std::nullopt;
    const std::size_t dot = name.rfind('.');
    // A name whose only dot comes first, such as ".jpg", has no extension. A trailing dot, as in
    // "a.", gives an empty string rather than none.
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    std::string_view ext = name.substr(dot + 1);
    if (!utf8_is_valid(ext)) return std::nullopt;
    std::string out(ext);
    // Only ASCII letters are folded; other characters keep their case, unlike in lower_case_full.
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
}

}  // namespace vn
