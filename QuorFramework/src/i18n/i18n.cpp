// The process-wide interface language, the choice of a literal by language, and locale-free number formatting.
#include "i18n/i18n.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <system_error>

namespace quor {

namespace {

// UI thread only after start-up; 0 (French) until the settings set it.
std::uint8_t g_lang = 0;

constexpr std::string_view MINUS_SIGN = "\xE2\x88\x92";  // U+2212
constexpr unsigned MAX_DECIMALS = 65535;

// Plain fixed-point text of `value`, "." and "-" as written by std::to_chars (never the C locale).
std::string fixed_text(unsigned decimals, double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // At most 309 integer digits, a sign, a point and the decimals.
    std::string buffer(decimals + 330, '\0');
    auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed,
                                   static_cast<int>(decimals));
    if (ec != std::errc{}) return "NaN";  // cannot happen with the buffer sized above
    buffer.resize(static_cast<std::size_t>(end - buffer.data()));
    return buffer;
}

}  // namespace

void set_lang(Lang lang) { g_lang = static_cast<std::uint8_t>(lang); }
Lang current_lang() { return g_lang == 1 ? Lang::En : Lang::Fr; }
void set_lang_byte(std::uint8_t value) { g_lang = value; }
std::uint8_t lang_byte() { return g_lang; }

const char* tr(const char* fr, const char* en) { return g_lang == 1 ? en : fr; }

std::string format_number(unsigned decimals, double value) {
    if (decimals > MAX_DECIMALS) {
        std::fputs("Formatting argument out of range\n", stderr);
        std::abort();
    }
    const std::string plain = fixed_text(decimals, value);
    const bool french = g_lang != 1;
    std::string out;
    out.reserve(plain.size() + 2);
    for (char c : plain) {
        if (c == '-')
            out += MINUS_SIGN;
        else if (c == '.' && french)
            out += ',';
        else
            out += c;
    }
    return out;
}

std::string format_signed_number(unsigned decimals, double value) {
    std::string magnitude = format_number(decimals, std::fabs(value));
    return std::string(value < 0 ? MINUS_SIGN : std::string_view("+")) + magnitude;
}

}  // namespace quor
