// Texts made below the interface (error texts of the decoder, the workers, the sidecars and the file jobs) in
// both of the interface's languages. The modules that make them have no interface language: a text carries
// its French and English forms, marked, through every channel and string concatenation, and the interface
// picks one where it shows the text (shown_text in app/common). Safe on any thread.
#pragma once

#include <string>
#include <string_view>

namespace vn {

// The text in both languages: one marked piece, which may be joined to other texts like any string (a file
// name and " : " in front of it, for example). Neither form may hold the marks' bytes (U+0002, U+001F, U+0003).
std::string both_languages(std::string_view fr, std::string_view en);
// "{subject} : {text}" in French and "{subject}: {text}" in English: the line that names what a text is about
// (a photo, a folder, a file of ours) before it, as every error line of the file jobs does.
std::string named_line(std::string_view subject, std::string_view text);
// `text` with every marked piece replaced by its English (`english`) or French form; the rest, and a text
// without marks, as it is.
std::string in_language(std::string_view text, bool english);

}  // namespace vn
