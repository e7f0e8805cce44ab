// Pattern variables ("{date}_{seq:4}" and friends) that turn a photo's name and metadata into file names and
// captions, and the variables help table.
// No UI here; every function is safe on any thread.
//
// Index:
//   [SECTION] Path helpers
//   [SECTION] Pattern variables
//   [SECTION] Variables help table
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "info/exif.h"
#include "info/unicode.h"  // the UTF-8 helpers the library uses with these

namespace vn {

// [SECTION] Path helpers ---------------------------------------------------------------------------------

// The last component of a path (slash and backslash both separate); empty when the path ends in a separator.
std::string_view path_file_name(std::string_view path);
// The last component of a path as the interface draws it: each byte that is not UTF-8 becomes one U+FFFD,
// every valid character stays (utf8_repair, the one conversion of every name or path put on screen).
std::string display_file_name(std::string_view path);

// [SECTION] Pattern variables --------------------------------------------------------------------------

struct PatternContext {
    std::string source_path;             // its last component gives {filename} and {ext}
    const ExifInfo* exif_info = nullptr;  // lent for the call; null when no summary is known
    std::uint32_t seq = 0;
    std::uint8_t stars = 0;
};

// Widths of {seq:N} above this are left as written.
inline constexpr std::uint64_t MAX_SEQ_WIDTH = 65535;

// Bytes an expansion gives at most: room for one sequence field of the largest width with its text around
// it, far more than any file name or caption holds; past it the text is cut at a character boundary.
inline constexpr std::size_t MAX_EXPANDED_BYTES = 128 * 1024;

// Expands every known field; unknown or unavailable fields stay as written. Never fails.
std::string expand_rename_pattern(std::string_view pattern, const PatternContext& ctx);
// \ / : * ? " < > | and the C0/C1 control characters become "-"; the character count stays the same.
std::string replace_forbidden_chars(std::string_view text);
// replace_forbidden_chars, then white space trimmed, then dots removed at both ends. May be empty.
std::string clean_file_name(std::string_view text);

// [SECTION] Variables help table -----------------------------------------------------------------------

struct RenameVariable {
    const char* variable;
    const char* fr;
    const char* en;
};

inline constexpr std::array<RenameVariable, 17> RENAME_VARIABLES = {{
    {"{filename}", "nom d'origine sans extension", "original name without extension"},
    {"{ext}", "extension d'origine (minuscules)", "original extension (lower case)"},
    {"{seq}", "numéro de séquence — {seq:4} = complété à 4 chiffres",
     "sequence number — {seq:4} = padded to 4 digits"},
    {"{date}", "date de prise de vue AAAAMMJJ", "capture date YYYYMMDD"},
    {"{time}", "heure de prise de vue HHMMSS", "capture time HHMMSS"},
    {"{year}", "année AAAA", "year YYYY"},
    {"{month}", "mois MM", "month MM"},
    {"{day}", "jour JJ", "day DD"},
    {"{iso}", "sensibilité ISO", "ISO sensitivity"},
    {"{fnum}", "ouverture (ex. 2.8)", "aperture (e.g. 2.8)"},
    {"{shutter}", "vitesse (ex. 1-250)", "shutter speed (e.g. 1-250)"},
    {"{focal}", "focale en mm", "focal length in mm"},
    {"{camera}", "boîtier", "camera body"},
    {"{lens}", "objectif", "lens"},
    {"{stars}", "note 0-5", "rating 0-5"},
    {"{width}", "largeur px", "width px"},
    {"{height}", "hauteur px", "height px"},
}};

}  // namespace vn
