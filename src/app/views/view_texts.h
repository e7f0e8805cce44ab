// Texts the browsing views show, built from the records in the interface language (no toolkit here).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "info/exif.h"

namespace vn {

struct MetadataRow {
    std::string label;
    std::string value;  // "—" when the photo lacks it
};

// The inspector's ten metadata rows: camera, lens, aperture, shutter, ISO, focal length, date, dimensions,
// size on disk and format. `file_size` is the size read from the file system (none when it failed).
std::array<MetadataRow, 10> metadata_rows(const std::optional<std::string>& photo, const ExifInfo* exif,
                                          std::optional<std::uint64_t> file_size);

// The loupe's information box: "camera · lens" and "ISO … · f/… · exposure · … mm" (parts that are known).
std::string camera_line(const ExifInfo& exif);
std::string exposure_line(const ExifInfo& exif);

// A histogram legend label: "R  42%" (French: a no-break space before "%"), or "R —" without a histogram.
std::string legend_label(const char* letter, std::optional<std::uint32_t> mean_percent);

// Where the end of a file name that a cut keeps begins: its last number with what follows it (the extension
// among it), else its extension (from the last '.' that does not start the name), else the name's end. Byte
// offset into `name`.
std::size_t name_kept_end(std::string_view name);
// `text` cut to `room` points, `width` giving a text's width in points: whole when it fits; else its start
// and the end from byte `kept_from` on (name_kept_end) joined by "…", as much of the start as the room allows,
// so that two long names that differ only by their number read apart; when even "…" and that end do not fit,
// its start and "…"; empty when "…" alone does not fit. Cuts fall between code points.
std::string cut_keeping_end(std::string_view text, std::size_t kept_from, float room,
                            const std::function<float(std::string_view)>& width);

// The filmstrip's count: "1 photo", else "{} photos" (the same words in both languages).
std::string filmstrip_count_text(std::size_t count);

// A slider's value: 0 as "0" / "0.00" (French "0,00"), anything else signed ("+0.35", "−12").
std::string slider_value_text(float value, int decimals);

}  // namespace vn
