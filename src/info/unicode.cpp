// UTF-8 repair and the full Unicode lower-case mapping (through the C library's UTF-8 case tables).
#include "info/unicode.h"

#include <clocale>
#include <cstdint>
#include <cwctype>
#include <locale.h>
#include <vector>
#include <wctype.h>

namespace vn {

namespace {

// Decodes one code point at `i`; advances `i`. Returns -1 for an invalid sequence (advancing one byte).
long decode_one(std::string_view s, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int len = 0;
    long cp = 0, min = 0;
    if ((b0 & 0xE0) == 0xC0) len = 2, cp = b0 & 0x1F, min = 0x80;
    else if ((b0 & 0xF0) == 0xE0) len = 3, cp = b0 & 0x0F, min = 0x800;
    else if ((b0 & 0xF8) == 0xF0) len = 4, cp = b0 & 0x07, min = 0x10000;
    else {
        ++i;
        return -1;
    }
    if (i + len > s.size()) {
        ++i;
        return -1;
    }
    for (int k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return -1;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return -1;
    }
    i += len;
    return cp;
}

void encode_one(std::string& out, long cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::vector<long> decode_all(std::string_view s) {
    std::vector<long> cps;
    cps.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        long cp = decode_one(s, i);
        cps.push_back(cp < 0 ? 0xFFFD : cp);
    }
    return cps;
}

// The C.UTF-8 locale carries the Unicode case tables whatever the process locale is; made once.
locale_t utf8_locale() {
    static locale_t loc = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        if (!l) l = newlocale(LC_CTYPE_MASK, "C.utf8", static_cast<locale_t>(0));
        return l;
    }();
    return loc;
}

long lower_simple(long cp, locale_t loc) {
    if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
    if (!loc) return cp;
    return static_cast<long>(towlower_l(static_cast<wint_t>(cp), loc));
}

bool is_cased_letter(long cp, locale_t loc) {
    if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z');
    if (!loc) return false;
    return iswupper_l(static_cast<wint_t>(cp), loc) || iswlower_l(static_cast<wint_t>(cp), loc);
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();)
        if (decode_one(text, i) < 0) return false;
    return true;
}

std::string sanitize_utf8(std::string_view text) {
    if (is_valid_utf8(text)) return std::string(text);
    std::string out;
    out.reserve(text.size() + 8);
    for (long cp : decode_all(text)) encode_one(out, cp);
    return out;
}

std::string to_lower_unicode(std::string_view text) {
    const std::vector<long> cps = decode_all(text);
    const locale_t loc = utf8_locale();
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < cps.size(); ++i) {
        const long cp = cps[i];
        if (cp == 0x0130) {  // LATIN CAPITAL LETTER I WITH DOT ABOVE: two code points
            encode_one(out, 0x69);
            encode_one(out, 0x307);
            continue;
        }
        if (cp == 0x03A3) {  // GREEK CAPITAL SIGMA: final form after a letter that ends a word
            const bool after_letter = i > 0 && is_cased_letter(cps[i - 1], loc);
            const bool before_letter = i + 1 < cps.size() && is_cased_letter(cps[i + 1], loc);
            encode_one(out, after_letter && !before_letter ? 0x03C2 : 0x03C3);
            continue;
        }
        encode_one(out, lower_simple(cp, loc));
    }
    return out;
}

}  // namespace vn
