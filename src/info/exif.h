// The EXIF summary of one photo (read on worker threads, shown by the views and the pattern variables).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vn {

struct ExifInfo {
    std::optional<double> f_number;
    std::optional<double> focal_length;
    std::optional<std::int64_t> timestamp_ms;  // capture time in milliseconds
    std::optional<std::string> camera;
    std::optional<std::string> lens;
    std::optional<std::string> exposure;
    std::optional<std::string> date_time;  // "YYYY-MM-DD HH:MM:SS" when the EXIF text is long enough
    std::optional<std::uint32_t> iso;
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
};

}  // namespace vn
