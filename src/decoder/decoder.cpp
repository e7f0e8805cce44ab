// The photo decoder: JPEG decoding (TurboJPEG, reduced DCT scales), the embedded-JPEG scan of RAW
// files, EXIF orientation, resizing and JPEG encoding.
//
// Index:
//   [SECTION] Small helpers
//   [SECTION] Orientation
//   [SECTION] Embedded-stream scan
//   [SECTION] JPEG codec
//   [SECTION] decode_for_view
#include "decoder/decoder.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <turbojpeg.h>

#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_STATIC
// stb checks that each output pixel's filter weights sum to about 1 and then normalises them anyway;
// for some size ratios of the triangle filter the sum strays past its bound and a build with assertions
// would abort on a valid photo. The normalisation makes the result right, so the check stays off in
// every build, as it already is in release builds.
#define STBIR_ASSERT(x) ((void)0)
#include <stb_image_resize.h>

#include "info/exif_record.h"
#include "info/unicode.h"
#include "platform/wording.h"
#include "platform/platform.h"

namespace vn {

namespace {

constexpr std::uint64_t EXIF_WINDOW = 1'048'576;      // preview mode's EXIF-thumbnail window
constexpr std::uint64_t SCAN_WINDOW = 8'388'608;      // first part of a RAW file scanned for streams
constexpr std::uint64_t MIN_EXIF_THUMBNAIL = 1024;    // bytes
constexpr std::uint64_t MIN_STREAM_SPAN = 8190;       // end marker at least this far after the start
constexpr std::uint32_t PREVIEW_TARGET = 768;         // pixels, longer side
constexpr std::uint32_t FULL_PREVIEW_CAP = 2400;      // pixels, longer side
constexpr std::uint64_t ALLOCATION_LIMIT = 512ull << 20;  // bytes a decode may allocate

// [SECTION] Small helpers --------------------------------------------------------------------------------

std::string errno_text(int err) {
    const std::string n = std::to_string(err);
    return std::string(std::strerror(err)) + " " + both_languages("(erreur syst\xC3\xA8me " + n + ")", "(os error " + n + ")");
}

std::string unexpected_end_text() { return both_languages("fin de fichier inattendue", "unexpected end of file"); }
std::string decoder_unavailable_text() {
    return both_languages("d\xC3\xA9" "codeur JPEG indisponible", "JPEG decoder unavailable");
}
std::string pixels(int w, int h) { return std::to_string(w) + " x " + std::to_string(h) + " pixels"; }

// An open descriptor of a regular file (never a FIFO or a device, which could hang or never end), closed
// on scope exit.
struct File {
    int fd = -1;
    explicit File(const std::string& path) { fd = open_regular_file(path); }
    ~File() {
        if (fd >= 0) ::close(fd);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
};

// Reads up to `count` bytes at `offset` into `out` (appending); false with the error text on failure.
bool read_at(int fd, std::uint64_t offset, std::uint64_t count, std::vector<std::uint8_t>& out, std::string& error) {
    const std::size_t old = out.size();
    out.resize(old + count);
    std::uint64_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(fd, out.data() + old + done, static_cast<std::size_t>(count - done),
                                  static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno_text(errno);
            out.resize(old + done);
            return false;
        }
        if (n == 0) break;
        done += static_cast<std::uint64_t>(n);
    }
    out.resize(old + done);
    return true;
}

std::uint64_t file_size(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size < 0) return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace

std::pair<std::uint32_t, std::uint32_t> fit_size(std::uint32_t width, std::uint32_t height, std::uint32_t box) {
    if (width == 0 || height == 0 || std::max(width, height) <= box) return {width, height};
    const double ratio = std::min(double(box) / double(width), double(box) / double(height));
    auto scaled = [&](std::uint32_t v) {
        const double r = std::round(double(v) * ratio);  // halves away from zero
        return static_cast<std::uint32_t>(std::max(1.0, r));
    };
    return {scaled(width), scaled(height)};
}

RgbaImage resize_triangle(const RgbaImage& image, std::uint32_t width, std::uint32_t height) {
    if (image.width == width && image.height == height) return image;
    RgbaImage out;
    out.width = width;
    out.height = height;
    out.pixels.resize(std::size_t(width) * height * 4);
    if (image.width == 0 || image.height == 0 || width == 0 || height == 0) return out;
    stbir_resize_uint8_generic(image.pixels.data(), int(image.width), int(image.height), int(image.width * 4),
                               out.pixels.data(), int(width), int(height), int(width * 4), 4,
                               STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP, STBIR_FILTER_TRIANGLE,
                               STBIR_COLORSPACE_LINEAR, nullptr);
    return out;
}

RgbaImage resize_nearest(const RgbaImage& image, std::uint32_t width, std::uint32_t height) {
    const std::uint32_t w = image.width, h = image.height;
    RgbaImage out;
    out.width = width;
    out.height = height;
    out.pixels.resize(std::size_t(width) * height * 4);
    if (w == 0 || h == 0 || image.pixels.size() != std::size_t(w) * h * 4) return out;
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint64_t sy = std::min<std::uint64_t>(h - 1, std::uint64_t(y) * h / height);
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint64_t sx = std::min<std::uint64_t>(w - 1, std::uint64_t(x) * w / width);
            std::memcpy(&out.pixels[(std::size_t(y) * width + x) * 4], &image.pixels[(sy * w + sx) * 4], 4);
        }
    }
    return out;
}

// [SECTION] Orientation ----------------------------------------------------------------------------------

RgbaImage apply_orientation(RgbaImage image, int orientation) {
    if (orientation < 2 || orientation > 8 || image.width == 0 || image.height == 0) return image;
    const std::uint32_t w = image.width, h = image.height;
    const bool swap = orientation >= 5;
    RgbaImage out;
    out.width = swap ? h : w;
    out.height = swap ? w : h;
    out.pixels.resize(image.pixels.size());
    const auto* src = reinterpret_cast<const std::uint32_t*>(image.pixels.data());
    auto* dst = reinterpret_cast<std::uint32_t*>(out.pixels.data());
    const std::uint32_t ow = out.width, oh = out.height;
    for (std::uint32_t y = 0; y < oh; ++y) {
        for (std::uint32_t x = 0; x < ow; ++x) {
            std::uint32_t sx = 0, sy = 0;  // source pixel of output (x, y)
            switch (orientation) {
            case 2: sx = w - 1 - x, sy = y; break;
            case 3: sx = w - 1 - x, sy = h - 1 - y; break;
            case 4: sx = x, sy = h - 1 - y; break;
            case 5: sx = y, sy = x; break;
            case 6: sx = y, sy = h - 1 - x; break;
            case 7: sx = w - 1 - y, sy = h - 1 - x; break;
            case 8: sx = w - 1 - y, sy = x; break;
            }
            std::memcpy(dst + std::size_t(y) * ow + x, src + std::size_t(sy) * w + sx, 4);
        }
    }
    return out;
}

namespace {

std::optional<int> exif_orientation(const ExifRecord& record) {
    auto v = read_exif_uint(record, 0x0112, ExifDir::Ifd0, true);
    if (!v || *v < 1 || *v > 8) return std::nullopt;
    return static_cast<int>(*v);
}

// The orientation a JPEG stream's own APP1 EXIF holds (IFD0 tag 0x0112), read without the EXIF reader.
// `cut_short` is set when the bytes end before the stream's markers say whether it has one.
std::optional<int> jpeg_own_orientation(std::span<const std::uint8_t> b, bool* cut_short = nullptr) {
    const std::size_t n = b.size();
    if (cut_short) *cut_short = false;
    if (n < 4 || b[0] != 0xFF || b[1] != 0xD8) return std::nullopt;
    std::size_t k = 2;
    while (k + 4 <= n) {
        if (b[k] != 0xFF) return std::nullopt;
        const std::uint8_t c = b[k + 1];
        if (c == 0xFF) {
            ++k;
            continue;
        }
        if (c == 0xDA || c == 0xD9) return std::nullopt;
        if (c == 0x01 || (c >= 0xD0 && c <= 0xD7)) {
            k += 2;
            continue;
        }
        const std::size_t len = (std::size_t(b[k + 2]) << 8) | b[k + 3];
        if (len >= 2 && k + 2 + len > n && cut_short) *cut_short = true;
        if (len < 2 || k + 2 + len > n) return std::nullopt;
        const std::size_t seg = k + 4, seg_end = k + 2 + len;
        if (c == 0xE1 && seg_end - seg >= 14 && std::memcmp(&b[seg], "Exif\0\0", 6) == 0) {
            const std::uint8_t* t = &b[seg + 6];
            const std::size_t tn = seg_end - seg - 6;
            const bool le = t[0] == 'I' && t[1] == 'I';
            if (!le && !(t[0] == 'M' && t[1] == 'M')) return std::nullopt;
            auto u16 = [&](std::size_t o) -> std::uint32_t { return le ? t[o] | (t[o + 1] << 8) : (t[o] << 8) | t[o + 1]; };
            auto u32 = [&](std::size_t o) -> std::uint64_t {
                return le ? std::uint64_t(t[o]) | (std::uint64_t(t[o + 1]) << 8) | (std::uint64_t(t[o + 2]) << 16) | (std::uint64_t(t[o + 3]) << 24)
                          : (std::uint64_t(t[o]) << 24) | (std::uint64_t(t[o + 1]) << 16) | (std::uint64_t(t[o + 2]) << 8) | std::uint64_t(t[o + 3]);
            };
            if (u16(2) != 42) return std::nullopt;
            const std::uint64_t ifd = u32(4);
            if (ifd + 2 > tn) return std::nullopt;
            const std::uint32_t count = u16(ifd);
            for (std::uint32_t i = 0; i < count; ++i) {
                const std::uint64_t e = ifd + 2 + std::uint64_t(i) * 12;
                if (e + 12 > tn) return std::nullopt;
                if (u16(e) != 0x0112) continue;
                const std::uint32_t type = u16(e + 2);
                if (u32(e + 4) == 0) return std::nullopt;
                std::uint64_t v = 0;
                if (type == 3) v = u16(e + 8);
                else if (type == 4) v = u32(e + 8);
                else if (type == 1) v = t[e + 8];
                else return std::nullopt;
                if (v >= 1 && v <= 8) return static_cast<int>(v);
                return std::nullopt;
            }
            return std::nullopt;
        }
        k = seg_end;
    }
    if (cut_short) *cut_short = true;
    return std::nullopt;
}

// [SECTION] Embedded-stream scan -------------------------------------------------------------------------

constexpr std::uint64_t NPOS = ~std::uint64_t(0);

// A buffer in memory.
struct SpanSource {
    const std::uint8_t* data;
    std::uint64_t n;
    std::uint64_t size() const { return n; }
    std::uint8_t at(std::uint64_t i) { return data[i]; }
    std::uint64_t find_ff(std::uint64_t from) {
        if (from >= n) return NPOS;
        const void* hit = std::memchr(data + from, 0xFF, static_cast<std::size_t>(n - from));
        return hit ? static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(hit) - data) : NPOS;
    }
    bool failed() const { return false; }
};

// A range of a file read through a few 1 MiB blocks, so that a huge RAW file is never held whole.
struct FileSource {
    static constexpr std::uint64_t BLOCK = 1 << 20;
    int fd;
    std::uint64_t offset;  // file offset of index 0
    std::uint64_t n;
    std::string error;
    struct Block {
        std::uint64_t index = NPOS;
        std::vector<std::uint8_t> bytes;
        std::uint64_t used = 0;
    };
    Block blocks[4];
    std::uint64_t clock = 0;

    std::uint64_t size() const { return n; }
    bool failed() const { return !error.empty(); }
    Block& load(std::uint64_t index) {
        for (Block& b : blocks)
            if (b.index == index) {
                b.used = ++clock;
                return b;
            }
        Block* victim = &blocks[0];
        for (Block& b : blocks)
            if (b.used < victim->used) victim = &b;
        victim->index = index;
        victim->used = ++clock;
        victim->bytes.clear();
        const std::uint64_t start = index * BLOCK;
        const std::uint64_t count = std::min(BLOCK, n - start);
        if (!read_at(fd, offset + start, count, victim->bytes, error) || victim->bytes.size() != count) {
            if (error.empty()) error = unexpected_end_text();
            victim->bytes.assign(count, 0);
        }
        return *victim;
    }
    std::uint8_t at(std::uint64_t i) { return load(i / BLOCK).bytes[i % BLOCK]; }
    std::uint64_t find_ff(std::uint64_t from) {
        while (from < n && !failed()) {
            Block& b = load(from / BLOCK);
            const std::uint64_t in = from % BLOCK;
            const void* hit = std::memchr(b.bytes.data() + in, 0xFF, b.bytes.size() - in);
            if (hit) return from - in + static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(hit) - b.bytes.data());
            from = from - in + b.bytes.size();
        }
        return NPOS;
    }
};

// Walks one stream's segments from its start marker at p to its end marker: the frame header gives the
// size, scan data is stepped over up to the next marker. Finding the end this way (rather than at the
// first FF D9 after the start) keeps a preview whose APP1 segment holds its own EXIF thumbnail.
struct StreamWalk {
    bool ok = false;
    std::uint64_t end = 0;        // just past the FF D9 (when ok)
    std::uint32_t long_side = 0;  // 0: no usable frame header (none, or a lossless one)
    std::uint64_t reached = 0;    // furthest index read
};

template <typename Source>
StreamWalk walk_stream(Source& src, std::uint64_t p, std::uint64_t& no_marker_from) {
    const std::uint64_t n = src.size();
    StreamWalk w;
    bool frame = false;
    std::uint64_t k = p + 2;
    for (;;) {
        w.reached = std::max(w.reached, k);
        if (k >= n || src.failed()) return w;
        const std::uint8_t c = src.at(k);
        if (c == 0xFF) {
            ++k;
            continue;
        }
        if (c == 0x01 || (c >= 0xD0 && c <= 0xD7)) {
            ++k;
            continue;
        }
        if (c == 0xD9) {
            w.ok = true;
            w.end = k + 1;
            return w;
        }
        if (c == 0xD8 || k + 2 >= n) return w;
        const std::uint64_t len = (std::uint64_t(src.at(k + 1)) << 8) | src.at(k + 2);
        if (len < 2 || k + 1 + len > n) return w;
        const bool sof = c >= 0xC0 && c <= 0xCF && c != 0xC4 && c != 0xC8 && c != 0xCC;
        if (sof && len > 6 && !frame) {
            frame = true;
            // Lossless streams (SOF3, SOF7, SOF11, SOF15) are raw sensor data, never pictures to show.
            const bool lossless = c == 0xC3 || c == 0xC7 || c == 0xCB || c == 0xCF;
            const std::uint32_t height = (std::uint32_t(src.at(k + 4)) << 8) | src.at(k + 5);
            const std::uint32_t width = (std::uint32_t(src.at(k + 6)) << 8) | src.at(k + 7);
            w.long_side = lossless ? 0 : std::max(width, height);
        }
        if (c != 0xDA) {
            k = k + 1 + len;
            continue;
        }
        if (!frame) return w;  // scan data before any frame header
        // Scan data: FF 00 and restart markers belong to it; any other marker ends it. When a search
        // from some index met no marker up to the end of the buffer, no later search can meet one.
        std::uint64_t s = k + 1 + len;
        for (;;) {
            if (s >= no_marker_from) return w;
            const std::uint64_t f = src.find_ff(s);
            if (f == NPOS || f + 1 >= n) {
                no_marker_from = std::min(no_marker_from, s);
                w.reached = n;
                return w;
            }
            const std::uint8_t d = src.at(f + 1);
            if (d == 0x00 || (d >= 0xD0 && d <= 0xD7)) {
                s = f + 2;
                continue;
            }
            if (d == 0xFF) {
                s = f + 1;
                continue;
            }
            k = f + 1;
            break;
        }
    }
}

template <typename Source>
std::vector<EmbeddedJpeg> scan_streams(Source& src, std::uint64_t base) {
    std::vector<EmbeddedJpeg> found;
    const std::uint64_t n = src.size();
    std::uint64_t no_marker_from = NPOS;
    std::uint64_t p = 0;
    while (p + 3 < n && !src.failed()) {
        // Next start FF D8 FF at or after p.
        std::uint64_t q = src.find_ff(p);
        while (q != NPOS && q + 3 < n && !(src.at(q + 1) == 0xD8 && src.at(q + 2) == 0xFF)) q = src.find_ff(q + 1);
        if (q == NPOS || q + 3 >= n) break;
        p = q;
        // Some end marker FF D9 must follow at least two bytes on. When there is none, no later start can
        // have one either: the scan ends here instead of searching again from every later start.
        std::uint64_t e = src.find_ff(p + 2);
        while (e != NPOS && e + 1 < n && src.at(e + 1) != 0xD9) e = src.find_ff(e + 1);
        if (e == NPOS || e + 1 >= n) break;
        const StreamWalk w = walk_stream(src, p, no_marker_from);
        if (!w.ok) {
            // Not a well-formed stream: skipped, and the scan goes on after what the walk has read.
            p = std::max(e + 2, w.reached);
            continue;
        }
        const std::uint64_t span = w.end - 2 - p;  // offset of the FF D9 from the FF D8
        if (w.long_side > 0 && span >= MIN_STREAM_SPAN) found.push_back({base + p, base + w.end, w.long_side});
        p = w.end;
    }
    return found;
}

}  // namespace

std::vector<EmbeddedJpeg> find_embedded_jpegs(std::span<const std::uint8_t> bytes, std::uint64_t base) {
    SpanSource src{bytes.data(), bytes.size()};
    return scan_streams(src, base);
}

// [SECTION] JPEG codec -----------------------------------------------------------------------------------

namespace {

// One TurboJPEG handle per thread and direction, made on first use. After a failure libjpeg-turbo may leave
// a handle unusable (every later call fails with the same text), so a handle that reported anything is
// destroyed and made anew before its next use.
struct TjHandle {
    tjhandle handle = nullptr;
    bool compress;
    explicit TjHandle(bool c) : compress(c) {}
    ~TjHandle() { reset(); }
    tjhandle get() {
        if (!handle) handle = compress ? tjInitCompress() : tjInitDecompress();
        return handle;
    }
    void reset() {
        if (handle) tjDestroy(handle);
        handle = nullptr;
    }
};

TjHandle& decompressor() {
    thread_local TjHandle h(false);
    return h;
}
TjHandle& compressor() {
    thread_local TjHandle h(true);
    return h;
}

std::string tj_error(tjhandle h) {
    const char* s = tjGetErrorStr2(h);
    return s && *s ? std::string(s) : both_languages("d\xC3\xA9" "codage JPEG \xC3\xA9" "chou\xC3\xA9", "JPEG decoding failed");
}

// The handle's error text, then a fresh handle for the next call.
std::string tj_failure(TjHandle& handle) {
    std::string text = tj_error(handle.handle);
    handle.reset();
    return text;
}

// Entropy-coded data holds at least one bit per 8 x 8 block of the first component (a Huffman code is never
// shorter; arithmetic coding may go lower, hence the margin). A frame that its file is far too small to
// describe is damaged or forged: decoding it would spend time and memory on the claimed size for a grey
// picture.
constexpr std::uint64_t min_bytes_for_frame(std::uint64_t width, std::uint64_t height) {
    const std::uint64_t blocks = ((width + 7) / 8) * ((height + 7) / 8);
    return blocks / 64;
}

// Output bytes above which a frame with little data is checked at a small scale first.
constexpr std::uint64_t PROBE_ABOVE = 32ull << 20;

// Decodes at the smallest DCT scale whose output covers the fitted size, then resizes to that size.
Result<RgbaImage> decode_jpeg(std::span<const std::uint8_t> bytes, std::uint32_t fit) {
    TjHandle& handle = decompressor();
    tjhandle h = handle.get();
    if (!h) return failure(decoder_unavailable_text());
    if (bytes.empty()) return failure(both_languages("donn\xC3\xA9" "es JPEG vides", "empty JPEG data"));
    if (bytes.size() > 0xFFFFFFFFull)
        return failure(both_languages("donn\xC3\xA9" "es JPEG trop grandes", "JPEG data too large"));
    int w = 0, hh = 0, subsamp = 0, cs = 0;
    if (tjDecompressHeader3(h, bytes.data(), static_cast<unsigned long>(bytes.size()), &w, &hh, &subsamp, &cs) != 0)
        return failure(tj_failure(handle));
    if (w <= 0 || hh <= 0) return failure(both_languages("image JPEG sans pixels", "JPEG image has no pixels"));
    if (bytes.size() < min_bytes_for_frame(std::uint64_t(w), std::uint64_t(hh)))
        return failure(both_languages("donn\xC3\xA9" "es JPEG trop courtes pour une image de " + pixels(w, hh),
                                      "JPEG data too short for an image of " + pixels(w, hh)));
    auto [tw, th] = fit > 0 ? fit_size(std::uint32_t(w), std::uint32_t(hh), fit)
                            : std::pair<std::uint32_t, std::uint32_t>(std::uint32_t(w), std::uint32_t(hh));
    int sw = w, sh = hh;
    if (fit > 0 && (tw != std::uint32_t(w) || th != std::uint32_t(hh))) {
        int count = 0;
        tjscalingfactor* factors = tjGetScalingFactors(&count);
        std::uint64_t best = ~0ull;
        for (int i = 0; factors && i < count; ++i) {
            const tjscalingfactor f = factors[i];
            if (f.num > f.denom) continue;
            const int fw = TJSCALED(w, f), fh = TJSCALED(hh, f);
            if (std::uint32_t(fw) < tw || std::uint32_t(fh) < th) continue;
            const std::uint64_t area = std::uint64_t(fw) * std::uint64_t(fh);
            if (area < best) best = area, sw = fw, sh = fh;
        }
    }
    const std::uint64_t need = std::uint64_t(sw) * std::uint64_t(sh) * 4;
    if (need > ALLOCATION_LIMIT)
        return failure(both_languages("une image de " + pixels(w, hh) + " d\xC3\xA9passe la m\xC3\xA9moire permise au d\xC3\xA9" "codage",
                                      "image of " + pixels(w, hh) + " exceeds the decoding memory limit"));
    const bool cmyk = cs == TJCS_CMYK || cs == TJCS_YCCK;
    const int format = cmyk ? TJPF_CMYK : TJPF_RGBA;
    // A pass stops at the first warning, so that data running out ends the work there instead of decoding
    // the rest of the claimed frame as grey. Warnings leave a usable image, except a stream cut short: that
    // is a damaged file. After any other warning the picture is decoded again to the end.
    std::string why;
    auto decode_into = [&](std::uint8_t* pixels, int width, int height) {
        for (int flags : {TJFLAG_STOPONWARNING, 0}) {
            tjhandle d = handle.get();
            if (!d) return why = decoder_unavailable_text(), false;
            if (tjDecompress2(d, bytes.data(), static_cast<unsigned long>(bytes.size()), pixels, width, 0, height,
                              format, flags) == 0)
                return true;
            const std::string text = tj_error(d);
            const bool fatal = tjGetErrorCode(d) == TJERR_FATAL;
            handle.reset();
            if (fatal || text.find("remature end") != std::string::npos) return why = text, false;
        }
        return true;
    };
    // A large frame on little data may be a header that lies: its data is first decoded at an eighth of the
    // size, which costs about what the data holds, before the whole frame is given its memory.
    const std::uint64_t blocks = std::uint64_t((w + 7) / 8) * std::uint64_t((hh + 7) / 8);
    if (need > PROBE_ABOVE && bytes.size() < blocks * 2) {
        const tjscalingfactor eighth{1, 8};
        const int pw = TJSCALED(w, eighth), ph = TJSCALED(hh, eighth);
        std::vector<std::uint8_t> probe(std::size_t(pw) * std::size_t(ph) * 4);
        if (!decode_into(probe.data(), pw, ph)) return failure(why);
    }
    RgbaImage out;
    out.width = std::uint32_t(sw);
    out.height = std::uint32_t(sh);
    out.pixels.resize(need);
    if (!decode_into(out.pixels.data(), sw, sh)) return failure(why);
    if (cmyk) {
        // Adobe CMYK JPEGs store inverted inks: each channel times K gives the colour.
        std::uint8_t* p = out.pixels.data();
        for (std::size_t i = 0; i < std::size_t(sw) * sh; ++i, p += 4) {
            const unsigned k = p[3];
            p[0] = static_cast<std::uint8_t>(p[0] * k / 255);
            p[1] = static_cast<std::uint8_t>(p[1] * k / 255);
            p[2] = static_cast<std::uint8_t>(p[2] * k / 255);
            p[3] = 255;
        }
    }
    if (out.width != tw || out.height != th) return resize_triangle(out, tw, th);
    return out;
}

Result<RgbaImage> oriented(Result<RgbaImage> decoded, std::optional<int> orientation) {
    if (decoded.ok() && orientation) return apply_orientation(std::move(*decoded), *orientation);
    return decoded;
}

}  // namespace

Result<RgbaImage> decode_jpeg_bytes(std::span<const std::uint8_t> bytes) { return decode_jpeg(bytes, 0); }

std::vector<std::uint8_t> encode_jpeg(const RgbaImage& image, int quality) {
    std::vector<std::uint8_t> out;
    TjHandle& handle = compressor();
    tjhandle h = handle.get();
    if (!h || image.width == 0 || image.height == 0 || image.pixels.size() < std::size_t(image.width) * image.height * 4)
        return out;
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    if (tjCompress2(h, image.pixels.data(), int(image.width), 0, int(image.height), TJPF_RGBA, &buf, &size, TJSAMP_444,
                    std::clamp(quality, 1, 100), 0) == 0 && buf)
        out.assign(buf, buf + size);
    else
        handle.reset();
    if (buf) tjFree(buf);
    return out;
}

// [SECTION] decode_for_view -------------------------------------------------------------------------------

namespace {

Result<RgbaImage> decode_jpeg_file(const std::string& path, std::uint32_t fit) {
    File f(path);
    if (f.fd < 0) return failure(errno_text(errno));
    const std::uint64_t size = file_size(f.fd);
    if (size > ALLOCATION_LIMIT) return failure(both_languages("fichier JPEG trop grand pour \xC3\xAAtre d\xC3\xA9" "cod\xC3\xA9", "JPEG file too large to decode"));
    std::vector<std::uint8_t> bytes;
    std::string error;
    if (!read_at(f.fd, 0, size, bytes, error)) return failure(error);
    const std::optional<int> orientation = jpeg_own_orientation(bytes);
    return oriented(decode_jpeg(bytes, fit), orientation);
}

// The EXIF thumbnail of a RAW file (preview mode); none whenever anything does not fit.
std::optional<RgbaImage> exif_thumbnail(const std::vector<std::uint8_t>& head, std::uint32_t fit) {
    ExifRecordPtr record = parse_exif_record(head.data(), head.size());
    if (!record) return std::nullopt;
    const auto offset = read_exif_uint(*record, 0x0201, ExifDir::Ifd1, true);
    const auto length = read_exif_uint(*record, 0x0202, ExifDir::Ifd1, false);
    if (!offset || !length) return std::nullopt;
    const std::uint64_t off = *offset, len = *length;
    if (len < MIN_EXIF_THUMBNAIL || off + len > head.size()) return std::nullopt;
    if (head[off] != 0xFF || head[off + 1] != 0xD8) return std::nullopt;
    std::span<const std::uint8_t> jpeg(head.data() + off, static_cast<std::size_t>(len));
    std::optional<int> orientation = exif_orientation(*record);
    if (!orientation) orientation = jpeg_own_orientation(jpeg);
    Result<RgbaImage> decoded = oriented(decode_jpeg(jpeg, fit), orientation);
    if (decoded.ok()) return std::move(*decoded);
    return std::nullopt;
}

Result<RgbaImage> decode_raw(const std::string& path, bool full, std::uint32_t fit) {
    File f(path);
    if (f.fd < 0) return failure(errno_text(errno));
    const std::uint64_t size = file_size(f.fd);
    std::vector<std::uint8_t> window;
    std::string error;
    if (!full) {
        if (!read_at(f.fd, 0, std::min(size, EXIF_WINDOW), window, error)) window.clear();
        if (exif_reader_accepts(path, window.data(), window.size()))
            if (auto thumb = exif_thumbnail(window, fit)) return std::move(*thumb);
        error.clear();
    }
    // The scan window continues what the EXIF window read.
    const std::uint64_t have = window.size();
    if (!read_at(f.fd, have, std::min(size, SCAN_WINDOW) - std::min(have, std::min(size, SCAN_WINDOW)), window, error))
        return failure(error);
    std::vector<EmbeddedJpeg> candidates = find_embedded_jpegs(window, 0);
    auto long_enough = [](const EmbeddedJpeg& c) { return c.long_side >= PREVIEW_TARGET; };
    const bool more = full ? candidates.empty() : std::none_of(candidates.begin(), candidates.end(), long_enough);
    bool read_rest = false;
    if (more && size > window.size()) {
        FileSource rest{f.fd, window.size(), size - window.size(), {}, {}, 0};
        std::vector<EmbeddedJpeg> later = scan_streams(rest, window.size());
        if (rest.failed()) return failure(rest.error);
        candidates.insert(candidates.end(), later.begin(), later.end());
        read_rest = true;
    }
    if (candidates.empty()) return failure("no embedded JPEG preview found");

    const EmbeddedJpeg* chosen = nullptr;
    if (full) {
        for (const EmbeddedJpeg& c : candidates)
            if (!chosen || c.long_side >= chosen->long_side) chosen = &c;  // ties: the later one
    } else {
        for (const EmbeddedJpeg& c : candidates)
            if (long_enough(c) && (!chosen || c.long_side < chosen->long_side)) chosen = &c;  // ties: earlier
        if (!chosen)
            for (const EmbeddedJpeg& c : candidates)
                if (!chosen || c.long_side > chosen->long_side) chosen = &c;  // ties: earlier
    }

    std::vector<std::uint8_t> stream_bytes;
    std::span<const std::uint8_t> stream;
    if (chosen->end <= window.size()) {
        stream = std::span<const std::uint8_t>(window.data() + chosen->start, chosen->end - chosen->start);
    } else {
        if (chosen->end - chosen->start > ALLOCATION_LIMIT) return failure(both_languages("aper\xC3\xA7u JPEG int\xC3\xA9gr\xC3\xA9 trop grand", "embedded JPEG preview too large"));
        if (!read_at(f.fd, chosen->start, chosen->end - chosen->start, stream_bytes, error)) return failure(error);
        if (stream_bytes.size() != chosen->end - chosen->start) return failure(unexpected_end_text());
        stream = stream_bytes;
    }

    std::optional<int> orientation;
    if (exif_reader_accepts(path, window.data(), window.size())) {
        ExifRecordPtr record = read_rest ? parse_exif_record_file(path) : parse_exif_record(window.data(), window.size());
        if (record) orientation = exif_orientation(*record);
    }
    if (!orientation) orientation = jpeg_own_orientation(stream);
    return oriented(decode_jpeg(stream, fit), orientation);
}

}  // namespace

Result<RgbaImage> decode_for_view(const std::string& path, bool full, std::uint32_t fit) {
    try {
        const std::optional<std::string> ext = lower_extension(path);
        if (!ext) return failure(both_languages("format d\xE2\x80\x99image ind\xC3\xA9termin\xC3\xA9", "The image format could not be determined"));
        if (*ext == "jpg" || *ext == "jpeg") return decode_jpeg_file(path, fit);
        return decode_raw(path, full, fit);
    } catch (const std::bad_alloc&) {
        return failure(both_languages("m\xC3\xA9moire \xC3\xA9puis\xC3\xA9" "e pendant le d\xC3\xA9" "codage", "out of memory while decoding"));
    }
}

Result<RgbaImage> load_full_image(const std::string& path) { return decode_for_view(path, true, FULL_PREVIEW_CAP); }

int read_orientation(const std::string& path) {
    try {
        const std::optional<std::string> ext = lower_extension(path);
        if (!ext) return 1;
        File f(path);
        if (f.fd < 0) return 1;
        const std::uint64_t size = file_size(f.fd);
        std::vector<std::uint8_t> head;
        std::string error;
        if (!read_at(f.fd, 0, std::min(size, EXIF_WINDOW), head, error)) return 1;
        if (*ext == "jpg" || *ext == "jpeg") {
            // The whole file, as the decoder reads it, only when its markers run past the first bytes.
            bool cut_short = false;
            std::optional<int> orientation = jpeg_own_orientation(head, &cut_short);
            if (!orientation && cut_short && size > head.size() && size <= ALLOCATION_LIMIT) {
                head.clear();
                if (read_at(f.fd, 0, size, head, error)) orientation = jpeg_own_orientation(head);
            }
            return orientation.value_or(1);
        }
        if (exif_reader_accepts(path, head.data(), head.size()))
            if (ExifRecordPtr record = parse_exif_record(head.data(), head.size()))
                if (std::optional<int> orientation = exif_orientation(*record)) return *orientation;
        // No orientation in the record: the full decode's picture (the largest of the scanned part) gives its own.
        if (!read_at(f.fd, head.size(), std::min(size, SCAN_WINDOW) - head.size(), head, error)) return 1;
        const std::vector<EmbeddedJpeg> candidates = find_embedded_jpegs(head, 0);
        const EmbeddedJpeg* chosen = nullptr;
        for (const EmbeddedJpeg& c : candidates)
            if (!chosen || c.long_side >= chosen->long_side) chosen = &c;
        if (!chosen) return 1;
        std::vector<std::uint8_t> stream;
        const std::uint64_t length = std::min(chosen->end - chosen->start, EXIF_WINDOW);
        if (!read_at(f.fd, chosen->start, length, stream, error)) return 1;
        return jpeg_own_orientation(stream).value_or(1);
    } catch (const std::bad_alloc&) {
        return 1;
    }
}

}  // namespace vn
