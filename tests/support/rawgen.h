// Builds small RAW-like files for the tests and the benchmark: camera-like JPEGs with EXIF, TIFF-based
// RAW files (IFD0 / SubIFD / IFD1 pictures), an ISO base-media file shaped like a CR3 and a RAF-like file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vn::rawgen {

using Bytes = std::vector<std::uint8_t>;

// EXIF fields a generated file may carry (absent ones are not written).
struct ExifFields {
    std::optional<std::string> make, model, lens;
    std::optional<std::uint16_t> orientation;
    std::optional<std::string> date_time_original, date_time, subsec;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> exposure, f_number, focal_length;
    std::optional<std::uint16_t> iso, iso_speed;  // 0x8827, 0x8833
    std::optional<std::uint32_t> pixel_x, pixel_y;
};

// A JPEG of w x h with a textured pattern (so that it is not tiny), optionally with an APP1 EXIF record
// and, inside that record, an EXIF thumbnail of thumb_side pixels.
Bytes make_jpeg(std::uint32_t w, std::uint32_t h, int quality = 90, std::uint32_t seed = 1,
                const std::optional<ExifFields>& exif = std::nullopt, std::uint32_t thumb_side = 0);

// A little-endian TIFF record (header, IFD0 with its EXIF sub-directory, optional IFD1 thumbnail).
Bytes make_exif_tiff(const ExifFields& exif, const Bytes& ifd1_thumbnail = {});

struct TiffRawSpec {
    ExifFields exif;
    Bytes ifd1_thumbnail;            // IFD1 JPEGInterchangeFormat (empty: none)
    std::vector<Bytes> sub_jpegs;    // one SubIFD per picture, in file order
    std::uint64_t filler_before = 0; // sensor-like bytes (never 0xFF) before the pictures
    std::uint64_t filler_between = 0;
    std::uint64_t filler_after = 0;
};
Bytes make_tiff_raw(const TiffRawSpec& spec);

// ftyp "crx ", moov with Canon's uuid box holding CMT1/CMT2 (IFD0, EXIF) and a THMB picture, a preview
// uuid box with a PRVW picture, and mdat with the full picture.
Bytes make_cr3_like(const ExifFields& exif, const Bytes& thumb, const Bytes& preview, const Bytes& full);

// Damaged CR3-like files: ftyp, then moov holding `levels` boxes of `type` nested one in the other (8 bytes
// of header each) around Canon's uuid box; or holding `count` empty sibling boxes of `type` before it.
// A non-empty `preview` follows moov as Canon's PRVW picture.
Bytes make_cr3_nested(const ExifFields& exif, std::uint32_t levels, const char* type = "moov",
                      const Bytes& preview = {});
Bytes make_cr3_siblings(const ExifFields& exif, std::uint32_t count, const char* type = "free",
                        const Bytes& preview = {});

// "FUJIFILMCCD-RAW " header whose directory points at an embedded JPEG (with EXIF), then filler.
Bytes make_raf_like(const Bytes& jpeg, std::uint64_t filler = 4096);

// Sensor-like bytes, never 0xFF, so that they never look like a marker.
Bytes filler(std::uint64_t n, std::uint32_t seed = 7);

void write_file(const std::filesystem::path& path, const Bytes& bytes);

}  // namespace vn::rawgen
