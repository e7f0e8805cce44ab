// UTF-8 text helpers shared by the whole program: validity, repair, decoding one code point, Unicode white space,
// the full lower-case mapping and a file name's extension. Generated tables only: no locale is involved. Safe on
// any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vn {

bool utf8_is_valid(std::string_view text);
// Invalid bytes become U+FFFD (one per byte), so the result is always valid UTF-8.
std::string utf8_repair(std::string_view text);
// Decodes one code point at byte `i` into `out`; returns its length in bytes, 0 when the bytes there are not
// valid UTF-8 (overlong forms, surrogates and code points above U+10FFFF included).
std::size_t decode_utf8(std::string_view text, std::size_t i, char32_t& out);
// Appends the UTF-8 form of `cp` (at most U+10FFFF).
void append_utf8(std::string& out, char32_t cp);
// Unicode White_Space (not only ASCII).
bool is_unicode_space(char32_t cp);
// Removes Unicode white space at both ends. Invalid UTF-8 is left in place.
std::string_view trim_unicode(std::string_view text);
// Full Unicode lower-case mapping, final sigma included. Invalid bytes pass through unchanged.
std::string lower_case_full(std::string_view text);

// The extension of a path's file name (the text after its last '.') in ASCII lower case: "" for a name
// ending in '.'; none for a name without one, whose only '.' is its first character, "..", or an extension
// that is not valid UTF-8.
std::optional<std::string> lower_extension(std::string_view path);

}  // namespace vn
