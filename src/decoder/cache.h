// The thumbnail disk cache: one small upright JPEG per photo under the local application data folder.
// Eight thumbnail workers call load_thumbnail at once, each for another photo; they share only the files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "decoder/image.h"

namespace vn {

constexpr std::uint32_t THUMBNAIL_LONG_SIDE = 384;  // pixels

// SipHash-1-3 with the 128-bit key given as two 64-bit halves.
std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::string_view bytes);

// The cache key of a photo path: lower-cased (full Unicode mapping), backslashes turned into slashes.
std::string thumbnail_cache_key(std::string_view photo_path);

// The folder "v3" of the cache, or none when the local application data folder is unknown. (Tests and
// benchmarks point it elsewhere through their support library, support/cache_root.h.)
std::optional<std::filesystem::path> thumbnail_cache_folder();

// root / "hh" / "hhhhhhhhhhhhhhhh_<file name>.jpg"; pure computation, no file access.
std::optional<std::filesystem::path> thumbnail_cache_path(std::string_view photo_path);
std::filesystem::path thumbnail_cache_path_under(const std::filesystem::path& root, std::string_view photo_path);

// What a cache file records of the photo it was made from. A cache file serves only while the photo still
// has the same size, modification time and first bytes: a photo taking the name of another one (the same
// camera numbering copied in again, with the camera's own times, even an uncompressed RAW file of the very
// same size) never shows the old photo's picture.
struct CacheStamp {
    std::uint64_t size = 0;      // bytes
    std::int64_t mtime_ns = 0;   // modification time, nanoseconds since 1970
    std::uint64_t head = 0;      // SipHash-1-3 of the first CACHE_STAMP_HEAD_BYTES (0 when not looked at)
    bool operator==(const CacheStamp&) const = default;
};
inline constexpr std::size_t CACHE_STAMP_HEAD_BYTES = 65536;
// The photo's size and modification time as the path stands now (one stat, links followed; `head` 0), or
// none when it cannot be read.
std::optional<CacheStamp> photo_size_and_time(const std::string& photo_path);
// Its whole stamp: size and time of the opened file, and the hash of its first bytes; none when it is not a
// regular file that can be read.
std::optional<CacheStamp> photo_cache_stamp(const std::string& photo_path);
// A cache file's bytes: the thumbnail's JPEG with the stamp in a comment segment right after its start
// marker. Empty when `jpeg` does not start with one.
std::vector<std::uint8_t> stamp_cache_jpeg(std::span<const std::uint8_t> jpeg, const CacheStamp& stamp);
// The stamp a cache file's first bytes hold, or none (a file written before stamps, or damaged).
std::optional<CacheStamp> read_cache_stamp(std::span<const std::uint8_t> cache_bytes);

// The upright thumbnail (at most 384 pixels long) from a fresh cache file, or decoded and cached.
// Only a failure to decode the photo itself is an error; cache problems never are.
Result<RgbaImage> load_thumbnail(const std::string& photo_path);

// Makes sure the photo has a fresh cache file without decoding one that is there: the photo is decoded
// and cached only when it has none. Fails with the error text of a photo that cannot be decoded. Without
// a cache folder the photo is still decoded, for its error.
Result<void> ensure_thumbnail_cached(const std::string& photo_path);

}  // namespace vn
