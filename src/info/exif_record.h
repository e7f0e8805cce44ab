// A parsed EXIF record, for the decoder and the summary: fields by tag number and directory.
// The EXIF reader's own types stay inside src/info.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vn {

struct ExifRecord;  // opaque
struct ExifRecordDeleter {
    void operator()(ExifRecord* record) const;
};
using ExifRecordPtr = std::unique_ptr<ExifRecord, ExifRecordDeleter>;

// IFD0 (primary image), its EXIF sub-directory, IFD1 (thumbnail).
enum class ExifDir { Ifd0, Exif, Ifd1 };

// Whether the reader may be given these bytes: false for an ISO base-media file whose boxes nest deeper or
// are more than the reader copes with; true for anything else. Both parsers below check it themselves.
bool exif_input_within_bounds(const std::uint8_t* data, std::size_t size);

// The photo formats the reader is given, each known by the signature its files begin with. The reader
// guesses a format from any bytes, its video readers included, and a file of a hundred bytes that one of
// them takes can hold it for minutes: a photo is handed over only when its first bytes are the signature
// of the format its extension names.
enum class PhotoFormat {
    Jpeg,  // FF D8 FF
    Tiff,  // "II*\0" or "MM\0*": the TIFF-based RAW files
    Orf,   // "IIRO", "IIRS" or "MMOR"
    Rw2,   // "IIU\0"
    Raf,   // "FUJIFILMCCD-RAW "
    Cr3,   // an ISO base-media file whose first box is ftyp with the major brand "crx "
    COUNT
};
// The format a photo's extension (in lower case, as lower_extension gives it) names; none for an extension
// that is not one of the program's photo extensions.
std::optional<PhotoFormat> photo_format_named(std::string_view extension);
// The format whose signature `data` begins with, or none.
std::optional<PhotoFormat> photo_format_signed(const std::uint8_t* data, std::size_t size);
// Whether the photo at `path`, whose first bytes are `data`, may be given to the reader: its extension names
// a format and the bytes begin with that format's signature.
bool exif_reader_accepts(std::string_view path, const std::uint8_t* data, std::size_t size);

// Parses the record from a file's first bytes (JPEG, TIFF-based RAW, ISO base media, ...). A record cut
// short by the end of the buffer keeps what was read before the cut. None when nothing could be read, when
// the bytes begin with none of the signatures above, or when exif_input_within_bounds refuses them. A caller
// that knows the file's name checks exif_reader_accepts first.
ExifRecordPtr parse_exif_record(const std::uint8_t* data, std::size_t size);
// The same from a whole file (mapped by the reader, not read into memory); none unless exif_reader_accepts
// the path and the file's first bytes.
ExifRecordPtr parse_exif_record_file(const std::string& path);

// First value of a LONG, SHORT (or, with `allow_byte`, BYTE) field; none for a missing, empty or other field.
std::optional<std::uint32_t> read_exif_uint(const ExifRecord& record, std::uint16_t tag, ExifDir dir,
                                            bool allow_byte = true);
// Text of a field: an ASCII field's first string (UTF-8 repaired, trimmed, empty = none); another type
// gives the reader's own rendering of the value.
std::optional<std::string> read_exif_text(const ExifRecord& record, std::uint16_t tag, ExifDir dir);
// First RATIONAL value as (numerator, denominator); none for a missing, empty or other field.
std::optional<std::pair<std::uint32_t, std::uint32_t>> exif_record_rational(const ExifRecord& record,
                                                                            std::uint16_t tag, ExifDir dir);
// Whether the field exists, and whether it is an ASCII field with at least one string.
bool exif_record_has(const ExifRecord& record, std::uint16_t tag, ExifDir dir);
std::optional<std::string> exif_record_first_ascii(const ExifRecord& record, std::uint16_t tag, ExifDir dir);

}  // namespace vn
