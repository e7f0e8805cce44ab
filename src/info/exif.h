// The EXIF summary of one photo (read on worker threads, shown by the views and the pattern variables).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vn {

// Every field is absent when the photo's EXIF does not give it.
struct ExifInfo {
    std::optional<double> f_number;
    std::optional<double> focal_length;        // millimetres
    std::optional<std::int64_t> timestamp_ms;  // capture time in ms since 1970-01-01, camera local time as UTC
    std::optional<std::string> camera;
    std::optional<std::string> lens;
    std::optional<std::string> exposure;   // "1/250", "2.0s"
    std::optional<std::string> date_time;  // "YYYY-MM-DD HH:MM:SS" when the EXIF text is long enough
    std::optional<std::uint32_t> iso;
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    bool operator==(const ExifInfo&) const = default;
};

// Reads the summary from the first 1 MiB of the file; never fails (unreadable: every field absent). A file
// whose first bytes are not the signature of the format its extension names has no summary.
ExifInfo read_exif_info(const std::string& path);
// The same from bytes already in memory (the first bytes of a photo file of any of the program's formats).
ExifInfo read_exif_info_from_bytes(const std::uint8_t* data, std::size_t size);

// Milliseconds from a sub-second text: its first three digits padded on the right ("5" -> 500).
std::optional<std::uint32_t> parse_subsec_millis(std::string_view text);
// "+d" -> d, "-d" -> -d, "dd" -> the number; anything else none.
std::optional<int> parse_signed_2digits(std::string_view two_chars);

// The summary's text forms, from the raw EXIF values.
std::optional<std::string> format_exposure(std::uint32_t numerator, std::uint32_t denominator);
// "2024:06:01 14:03:27" -> "2024-06-01 14:03:27" (texts shorter than 19 bytes stay unchanged), and the
// capture time when the reformatted text parses; `subsec` is SubSecTimeOriginal's text when present.
struct DateAndTime {
    std::string text;
    std::optional<std::int64_t> timestamp_ms;
};
DateAndTime reformat_exif_date(std::string_view text, std::optional<std::string_view> subsec);
std::optional<std::string> combine_camera(std::optional<std::string> make, std::optional<std::string> model);

// The EXIF reader's set-up: its XMP toolkit with a lock around namespace registrations, ISO base-media
// support, silenced warnings, the sidecars' extra namespaces. Called by main before any thread starts, and
// by every entry into the reader here and in src/xmp (only the first call does anything), so that a test
// or tool needs no set-up of its own.
void init_exif_reader();
// The lock every use of exiv2 holds for one call (a photo's metadata read, an XMP packet decoded or encoded),
// the reader set up first: exiv2's XMP toolkit shares one namespace table between threads. A sidecar's
// work is let in before the photos' reads that wait, so that a save never queues behind them.
enum class ExifUse { Photo, Sidecar };
class ExifReaderLock {
public:
    ExifReaderLock(ExifReaderLock&& other) noexcept;
    ExifReaderLock& operator=(ExifReaderLock&&) = delete;
    ~ExifReaderLock();

private:
    friend ExifReaderLock lock_exif_reader(ExifUse use);
    explicit ExifReaderLock(bool owns) : owns_(owns) {}
    bool owns_;
};
ExifReaderLock lock_exif_reader(ExifUse use);

}  // namespace vn
