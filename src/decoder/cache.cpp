// The thumbnail disk cache: names (SipHash-1-3 of the lower-cased path), the photo's stamp in each file,
// reading and writing.
//
// Index:
//   [SECTION] Names
//   [SECTION] Stamps
//   [SECTION] Reading and writing
#include "decoder/cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <mutex>
#include <system_error>

#include "decoder/decoder.h"
#include "info/unicode.h"
#include "platform/platform.h"

namespace vn {

// Defined by the test support library alone (support/cache_root.h): where a test points the cache, none
// while it points it nowhere else. The program has none.
[[gnu::weak]] std::optional<std::optional<std::filesystem::path>> thumbnail_cache_root_in_tests();

namespace fs = std::filesystem;

// [SECTION] Names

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
    if (thumbnail_cache_root_in_tests)
        if (std::optional<std::optional<fs::path>> root = thumbnail_cache_root_in_tests()) return *root;
    return platform_cache_root();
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

// [SECTION] Stamps

namespace {

// The comment segment's text: this prefix, then the photo's size, its modification time in decimal and the
// hash of its first bytes in 16 hexadecimal digits. A file made before the hash counts as unstamped.
constexpr std::string_view STAMP_PREFIX = "vornetta source ";
constexpr std::size_t STAMP_HEAD_BYTES = 128;  // enough for the start marker and the whole segment

CacheStamp size_and_time(const struct stat& st) {
    return CacheStamp{static_cast<std::uint64_t>(st.st_size),
                      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec, 0};
}

}  // namespace

std::optional<CacheStamp> photo_size_and_time(const std::string& photo_path) {
    struct stat st {};
    if (::stat(photo_path.c_str(), &st) != 0 || st.st_size < 0) return std::nullopt;
    return size_and_time(st);
}

std::optional<CacheStamp> photo_cache_stamp(const std::string& photo_path) {
    const int fd = open_regular_file(photo_path);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::string head(CACHE_STAMP_HEAD_BYTES, '\0');
    std::size_t done = 0;
    bool ok = ::fstat(fd, &st) == 0 && st.st_size >= 0;
    while (ok && done < head.size()) {
        const ssize_t n = ::pread(fd, head.data() + done, head.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (!ok) return std::nullopt;
    head.resize(done);
    CacheStamp stamp = size_and_time(st);
    stamp.head = siphash13(0, 0, head);
    return stamp;
}

std::vector<std::uint8_t> stamp_cache_jpeg(std::span<const std::uint8_t> jpeg, const CacheStamp& stamp) {
    if (jpeg.size() < 2 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return {};
    std::string text(STAMP_PREFIX);
    char number[24];
    text.append(number, std::to_chars(number, number + sizeof number, stamp.size).ptr);
    text.push_back(' ');
    text.append(number, std::to_chars(number, number + sizeof number, stamp.mtime_ns).ptr);
    text.push_back(' ');
    text.append(hex16(stamp.head));
    const std::size_t len = text.size() + 2;  // the length field counts itself
    std::vector<std::uint8_t> out;
    out.reserve(jpeg.size() + len + 2);
    for (std::uint8_t b : {0xFF, 0xD8, 0xFF, 0xFE}) out.push_back(b);
    out.push_back(static_cast<std::uint8_t>(len >> 8));
    out.push_back(static_cast<std::uint8_t>(len & 0xFF));
    out.insert(out.end(), text.begin(), text.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

std::optional<CacheStamp> read_cache_stamp(std::span<const std::uint8_t> b) {
    if (b.size() < 6 || b[0] != 0xFF || b[1] != 0xD8 || b[2] != 0xFF || b[3] != 0xFE) return std::nullopt;
    const std::size_t len = (std::size_t(b[4]) << 8) | b[5];
    if (len < 2 || 4 + len > b.size()) return std::nullopt;
    const std::string_view text(reinterpret_cast<const char*>(b.data() + 6), len - 2);
    if (text.substr(0, STAMP_PREFIX.size()) != STAMP_PREFIX) return std::nullopt;
    const char* p = text.data() + STAMP_PREFIX.size();
    const char* end = text.data() + text.size();
    CacheStamp stamp;
    auto r = std::from_chars(p, end, stamp.size);
    if (r.ec != std::errc() || r.ptr == end || *r.ptr != ' ') return std::nullopt;
    r = std::from_chars(r.ptr + 1, end, stamp.mtime_ns);
    if (r.ec != std::errc() || r.ptr == end || *r.ptr != ' ' || end - r.ptr != 17) return std::nullopt;
    for (const char* h = r.ptr + 1; h != end; ++h)
        if (!((*h >= '0' && *h <= '9') || (*h >= 'a' && *h <= 'f'))) return std::nullopt;
    r = std::from_chars(r.ptr + 1, end, stamp.head, 16);
    if (r.ec != std::errc() || r.ptr != end) return std::nullopt;
    return stamp;
}

// [SECTION] Reading and writing

namespace {

constexpr std::uint64_t CACHE_READ_LIMIT = 16ull << 20;  // bytes; a thumbnail file is some tens of kB

// The first bytes of a cache file that is a regular file (never through a link), or nothing.
std::optional<std::vector<std::uint8_t>> read_cache_head(const fs::path& cache) {
    const int fd = ::open(cache.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::vector<std::uint8_t> head(STAMP_HEAD_BYTES);
    struct stat st {};
    ssize_t n = -1;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        do n = ::pread(fd, head.data(), head.size(), 0);
        while (n < 0 && errno == EINTR);
    }
    ::close(fd);
    if (n < 0) return std::nullopt;
    head.resize(static_cast<std::size_t>(n));
    return head;
}

// The cached thumbnail when the cache file was made from the photo as it is now.
std::optional<RgbaImage> read_fresh_cache(const fs::path& cache, const CacheStamp& photo) {
    std::optional<std::string> text = read_file(cache, CACHE_READ_LIMIT, false);
    if (!text) return std::nullopt;
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text->data()), text->size());
    if (read_cache_stamp(bytes) != photo) return std::nullopt;  // another photo's, older, or unstamped
    Result<RgbaImage> decoded = decode_jpeg_bytes(bytes);
    if (decoded.ok()) return std::move(*decoded);
    return std::nullopt;  // a damaged cache file counts as missing and is rewritten
}

// Failures are silent: the thumbnail is still shown. Not flushed to the disk: a lost cache file is only
// decoded again. `photo` is the photo's stamp taken before it was decoded, so that a photo changing
// during the decode leaves a stale file.
void write_cache(const fs::path& cache, const RgbaImage& thumb, const CacheStamp& photo) {
    std::error_code ec;
    fs::create_directories(cache.parent_path(), ec);
    if (ec) return;
    const std::vector<std::uint8_t> jpeg = stamp_cache_jpeg(encode_jpeg(thumb, 85), photo);
    if (jpeg.empty()) return;
    // A link in the cache is replaced, never written through: what it leads to is not the cache's.
    write_file_atomic(cache, std::string_view(reinterpret_cast<const char*>(jpeg.data()), jpeg.size()), false,
                      AtLink::Replace);
}

}  // namespace

Result<RgbaImage> load_thumbnail(const std::string& photo_path) {
    const std::optional<CacheStamp> stamp = photo_cache_stamp(photo_path);
    if (std::optional<fs::path> cache = thumbnail_cache_path(photo_path); cache && stamp)
        if (std::optional<RgbaImage> cached = read_fresh_cache(*cache, *stamp)) return std::move(*cached);
    Result<RgbaImage> decoded = decode_for_view(photo_path, false, THUMBNAIL_LONG_SIDE);
    if (!decoded.ok()) return decoded;
    if (std::optional<fs::path> cache = thumbnail_cache_path(photo_path); cache && stamp)
        write_cache(*cache, *decoded, *stamp);
    return decoded;
}

Result<void> ensure_thumbnail_cached(const std::string& photo_path) {
    // A file with the photo's stamp is taken as it is: one that turns out damaged when read is decoded
    // again then.
    const std::optional<CacheStamp> stamp = photo_cache_stamp(photo_path);
    const std::optional<fs::path> cache = thumbnail_cache_path(photo_path);
    if (cache && stamp)
        if (std::optional<std::vector<std::uint8_t>> head = read_cache_head(*cache); head && read_cache_stamp(*head) == stamp)
            return {};
    Result<RgbaImage> decoded = decode_for_view(photo_path, false, THUMBNAIL_LONG_SIDE);
    if (!decoded.ok()) return failure(decoded.error());
    if (cache && stamp) write_cache(*cache, *decoded, *stamp);
    return {};
}

}  // namespace vn
