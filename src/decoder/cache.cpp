// The thumbnail disk cache: names (SipHash-1-3 of the lower-cased path), freshness, reading and writing.
#include "decoder/cache.h"

#include <mutex>
#include <system_error>

#include "decoder/decoder.h"
#include "info/unicode.h"
#include "platform/platform.h"

namespace vn {

namespace fs = std::filesystem;

std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::string_view bytes) {
    std::uint64_t v0 = k0 ^ 0x736f6d6570736575ull, v1 = k1 ^ 0x646f72616e646f6dull;
    std::uint64_t v2 = k0 ^ 0x6c7967656e657261ull, v3 = k1 ^ 0x7465646279746573ull;
    auto rotl = [](std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); };
    auto round = [&] {
        v0 += v1, v1 = rotl(v1, 13), v1 ^= v0, v0 = rotl(v0, 32);
        v2 += v3, v3 = rotl(v3, 16), v3 ^= v2;
        v0 += v3, v3 = rotl(v3, 21), v3 ^= v0;
        v2 += v1, v1 = rotl(v1, 17), v1 ^= v2, v2 = rotl(v2, 32);
    };
    const std::size_t n = bytes.size();
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t m = 0;
        for (int k = 0; k < 8; ++k) m |= std::uint64_t(p[i + k]) << (8 * k);
        v3 ^= m;
        round();
        v0 ^= m;
    }
    std::uint64_t last = std::uint64_t(n & 0xFF) << 56;
    for (int k = 0; i + k < n; ++k) last |= std::uint64_t(p[i + k]) << (8 * k);
    v3 ^= last;
    round();
    v0 ^= last;
    v2 ^= 0xFF;
    round(), round(), round();
    return v0 ^ v1 ^ v2 ^ v3;
}

std::string thumbnail_cache_key(std::string_view photo_path) {
    std::string key = lower_case_full(utf8_repair(photo_path));
    for (char& c : key)
        if (c == '\\') c = '/';
    return key;
}

namespace {

std::mutex g_root_mutex;
std::optional<std::optional<fs::path>> g_root_override;

std::optional<fs::path> platform_cache_root() { return thumbnail_cache_root(); }

// The photo's file name: its last component (either separator), "img" when empty or not valid UTF-8.
std::string cache_file_name(std::string_view photo_path) {
    const std::size_t slash = photo_path.find_last_of("/\\");
    std::string_view name = slash == std::string_view::npos ? photo_path : photo_path.substr(slash + 1);
    if (name.empty() || name == "." || name == ".." || !utf8_is_valid(name)) return "img";
    return std::string(name);
}

std::string hex16(std::uint64_t v) {
    static const char digits[] = "0123456789abcdef";
    std::string s(16, '0');
    for (int i = 15; i >= 0; --i, v >>= 4) s[i] = digits[v & 0xF];
    return s;
}

}  // namespace

std::optional<fs::path> thumbnail_cache_folder() {
    {
        std::lock_guard lock(g_root_mutex);
        if (g_root_override) return *g_root_override;
    }
    return platform_cache_root();
}

void set_thumbnail_cache_root_override(std::optional<std::optional<fs::path>> root) {
    std::lock_guard lock(g_root_mutex);
    g_root_override = std::move(root);
}

fs::path thumbnail_cache_path_under(const fs::path& root, std::string_view photo_path) {
    std::string key = thumbnail_cache_key(photo_path);
    key.push_back(static_cast<char>(0xFF));
    const std::string hash = hex16(siphash13(0, 0, key));
    return root / hash.substr(0, 2) / (hash + "_" + cache_file_name(photo_path) + ".jpg");
}

std::optional<fs::path> thumbnail_cache_path(std::string_view photo_path) {
    std::optional<fs::path> root = thumbnail_cache_folder();
    if (!root) return std::nullopt;
    return thumbnail_cache_path_under(*root, photo_path);
}

namespace {

constexpr std::uint64_t cache_read_limit = 16ull << 20;  // bytes; a thumbnail file is some tens of kB

// A cache file not older than its photo.
bool cache_is_fresh(const fs::path& cache, const std::string& photo) {
    std::error_code ec;
    const auto cache_time = fs::last_write_time(cache, ec);
    if (ec) return false;
    const auto photo_time = fs::last_write_time(fs::path(photo), ec);
    return !ec && cache_time >= photo_time;
}

std::optional<RgbaImage> read_fresh_cache(const fs::path& cache, const std::string& photo) {
    if (!cache_is_fresh(cache, photo)) return std::nullopt;
    std::optional<std::string> text = read_file(cache, cache_read_limit, false);
    if (!text) return std::nullopt;
    const std::vector<std::uint8_t> bytes(text->begin(), text->end());
    ImageOrError decoded = decode_jpeg_bytes(bytes);
    if (auto* img = std::get_if<RgbaImage>(&decoded)) return std::move(*img);
    return std::nullopt;  // a damaged cache file counts as missing and is rewritten
}

// Failures are silent: the thumbnail is still shown. Not flushed to the disk: a lost cache file is only
// decoded again.
void write_cache(const fs::path& cache, const RgbaImage& thumb) {
    std::error_code ec;
    fs::create_directories(cache.parent_path(), ec);
    if (ec) return;
    const std::vector<std::uint8_t> jpeg = encode_jpeg(thumb, 85);
    if (jpeg.empty()) return;
    write_file_atomic(cache, std::string_view(reinterpret_cast<const char*>(jpeg.data()), jpeg.size()), false);
}

}  // namespace

ImageOrError load_thumbnail(const std::string& photo_path) {
    if (std::optional<fs::path> cache = thumbnail_cache_path(photo_path))
        if (std::optional<RgbaImage> cached = read_fresh_cache(*cache, photo_path)) return std::move(*cached);
    ImageOrError decoded = decode_for_view(photo_path, false, thumbnail_long_side);
    auto* thumb = std::get_if<RgbaImage>(&decoded);
    if (!thumb) return decoded;
    if (std::optional<fs::path> cache = thumbnail_cache_path(photo_path)) write_cache(*cache, *thumb);
    return decoded;
}

std::optional<std::string> ensure_thumbnail_cached(const std::string& photo_path) {
    // A fresh file is taken as it is: one that turns out damaged when read is decoded again then.
    const std::optional<fs::path> cache = thumbnail_cache_path(photo_path);
    std::error_code ec;
    if (cache && fs::is_regular_file(fs::symlink_status(*cache, ec)) && cache_is_fresh(*cache, photo_path))
        return std::nullopt;
    ImageOrError decoded = decode_for_view(photo_path, false, thumbnail_long_side);
    if (auto* error = std::get_if<std::string>(&decoded)) return std::move(*error);
    if (cache) write_cache(*cache, std::get<RgbaImage>(decoded));
    return std::nullopt;
}

}  // namespace vn
