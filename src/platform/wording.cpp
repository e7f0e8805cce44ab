// Texts in both of the interface's languages, marked inside a plain string.
#include "platform/wording.h"

namespace vn {

namespace {

constexpr char START = '\x02', BETWEEN = '\x1F', END = '\x03';

}  // namespace

std::string both_languages(std::string_view fr, std::string_view en) {
    std::string out;
    out.reserve(fr.size() + en.size() + 3);
    out += START;
    out += fr;
    out += BETWEEN;
    out += en;
    out += END;
    return out;
}

std::string named_line(std::string_view subject, std::string_view text) {
    std::string out(subject);
    out += both_languages(" : ", ": ");
    out += text;
    return out;
}

std::string in_language(std::string_view text, bool english) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t between = text.find(BETWEEN, i);
        const std::size_t end = between == std::string_view::npos ? between : text.find(END, between + 1);
        if (end == std::string_view::npos) break;
        // The piece opens at the last start before its middle mark; marks outside a whole piece stay as they are.
        const std::size_t start = text.rfind(START, between);
        if (start == std::string_view::npos || start < i) {
            out += text.substr(i, between + 1 - i);
            i = between + 1;
            continue;
        }
        out += text.substr(i, start - i);
        out += english ? text.substr(between + 1, end - between - 1) : text.substr(start + 1, between - start - 1);
        i = end + 1;
    }
    if (i < text.size()) out += text.substr(i);
    return out;
}

}  // namespace vn
