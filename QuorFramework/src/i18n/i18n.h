// The interface language (French or English), the choice between a text's two literals, and number formatting.
// UI thread only: the language is one process-wide byte, set at start-up and by the display window.
#pragma once

#include <cstdint>
#include <string>

namespace quor {

// Stored in the settings file as "Fr" / "En".
enum class Lang : std::uint8_t { Fr = 0, En = 1 };

// The language byte. Any value other than 1 reads as French.
void set_lang(Lang lang);
Lang current_lang();
void set_lang_byte(std::uint8_t value);
std::uint8_t lang_byte();

// The English literal when the language is En, else the French one; the chosen literal itself, no copy.
// Call it at each point of use so that a change of language shows in the next frame.
const char* tr(const char* fr, const char* en);

// `value` with exactly `decimals` digits after the separator, rounded from the exact binary value with ties to
// even; no grouping, "−" (U+2212) for the minus sign, a decimal comma unless the language is En.
// Non-finite values give "NaN", "inf", "−inf". A count above 65535 is a programming error and stops the program.
std::string format_number(unsigned decimals, double value);
// The same with the sign always written: "−" when value < 0, "+" otherwise (zero, negative zero and NaN included).
std::string format_signed_number(unsigned decimals, double value);

}  // namespace quor
