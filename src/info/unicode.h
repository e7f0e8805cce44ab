// UTF-8 helpers: repairing invalid sequences and the full Unicode lower-case mapping.
#pragma once

#include <string>
#include <string_view>

namespace vn {

bool is_valid_utf8(std::string_view text);
// Invalid sequences replaced by U+FFFD.
std::string sanitize_utf8(std::string_view text);
// Full lower-case mapping (İ becomes i + combining dot, final sigma becomes ς); input sanitised first.
std::string to_lower_unicode(std::string_view text);

}  // namespace vn
