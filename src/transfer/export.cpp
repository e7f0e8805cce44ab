// JPEG export: the fitted size, Lanczos-3 resampling and the baseline JFIF 1.02 encoder (libjpeg API, so
// that the JFIF version and density are ours to set).
//
// Index:
//   [SECTION] Size and resampling
//   [SECTION] Encoder
//   [SECTION] Export of one photo
#include <fcntl.h>
#include <unistd.h>

// jpeglib.h needs FILE and size_t declared first.
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <filesystem>
#include <thread>

#include "decoder/decoder.h"
#include "info/unicode.h"
#include "transfer/transfer.h"
#include "platform/wording.h"

namespace vn {

// [SECTION] Size and resampling -------------------------------------------------------------------------

std::pair<std::uint32_t, std::uint32_t> export_size(std::uint32_t w, std::uint32_t h, std::uint32_t long_edge) {
    // A long edge of 0 asks for the full size, and a photo that already fits is never enlarged.
    // The test for empty sides also keeps the divisions below away from zero.
    if (long_edge == 0 || w == 0 || h == 0 || long_edge >= std::max(w, h)) return {w, h};
    // The smaller ratio belongs to the longer side, which therefore lands on long_edge: 6000 x
    // 4000 at 2048 gives 0.3413, so 2048 x 1365.
    double ratio = std::min(double(long_edge) / double(w), double(long_edge) / double(h));
    auto side = [&](std::uint32_t v) {
        double r = std::round(double(v) * ratio);  // std::round: halves away from zero
        // Very long, thin photos would round to an empty side: 10000 x 2 at 1000 gives 0.2 for the
        // height, which becomes 1.
        return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(r));
    };
    return {side(w), side(h)};
}

// Drops alpha without blending it in. The pixel vector must hold four bytes for every pixel of
// width x height, since the loop goes by the dimensions alone.
RgbImage to_rgb(const RgbaImage& image) {
    RgbImage out{image.width, image.height, {}};
    const std::size_t n = std::size_t(image.width) * image.height;
    out.pixels.resize(n * 3);
    const std::uint8_t* s = image.pixels.data();
    std::uint8_t* d = out.pixels.data();
    for (std::size_t i = 0; i < n; ++i, s += 4, d += 3) {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
    }
    return out;
}

namespace {

// Sinc windowed by a sinc three times as wide, zero from a distance of 3 on. At 0 the quotient
// would be 0/0, so its limit 1 is returned. Some values are negative (about -0.135 at 1.5), which
// lets a weighted sum leave the 0 to 255 range.
double lanczos3(double x) {
    x = std::fabs(x);
    if (x < 1e-12) return 1.0;
    if (x >= 3.0) return 0.0;
    const double px = M_PI * x;
    return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

// The taps of every output position along one axis: first source index and normalised weights.
struct Taps {
    std::vector<std::uint32_t> first;
    std::vector<std::uint32_t> count;
    std::vector<std::size_t> offset;  // into weights
    std::vector<float> weights;
};

// Both sizes must be above zero, as scale divides and is divided by. The weights of all positions
// lie end to end in one vector, and offset tells where each run starts.
Taps make_taps(std::uint32_t src, std::uint32_t dst) {
    Taps t;
    t.first.resize(dst);
    t.count.resize(dst);
    t.offset.resize(dst);
    const double scale = double(dst) / double(src);
    const double widen = std::max(1.0, 1.0 / scale);  // shrinking widens the kernel by the shrink factor
    const double support = 3.0 * widen;
    for (std::uint32_t i = 0; i < dst; ++i) {
        const double center = (i + 0.5) / scale;  // in source pixel edges
        // The run is [lo, hi), made of the pixels whose middles lie within the support. Going from
        // 6000 to 3000, position 100 has its centre at 201 and a support of 6, so lo is 195 and hi
        // 207: twelve taps, the outermost 5.5 away.
        long lo = static_cast<long>(std::floor(center - support + 0.5));
        long hi = static_cast<long>(std::floor(center + support + 0.5));
        // At the borders the run is cut short rather than the edge pixel repeated. In the same
        // example position 0 would run from -5 to 7 and keeps 0 to 6.
        lo = std::max(lo, 0L);
        hi = std::min(hi, static_cast<long>(src));
        // Keeps at least one tap inside the source. hi is set first because lo is derived from it.
        if (hi <= lo) hi = std::min(lo + 1, static_cast<long>(src)), lo = hi - 1;
        t.first[i] = static_cast<std::uint32_t>(lo);
        t.count[i] = static_cast<std::uint32_t>(hi - lo);
        t.offset[i] = t.weights.size();
        double sum = 0;
        // The sum is taken first so that the weights can be divided by it. They then add up to 1,
        // and a flat area keeps its brightness even where the border cut the run.
        for (long j = lo; j < hi; ++j) sum += lanczos3((j + 0.5 - center) / widen);
        for (long j = lo; j < hi; ++j) {
            double w = lanczos3((j + 0.5 - center) / widen);
            t.weights.push_back(static_cast<float>(sum != 0 ? w / sum : 1.0 / double(hi - lo)));
        }
    }
    return t;
}

// Clamping comes before the conversion because a float outside the byte range has no defined
// result there. Adding 0.5 before truncation rounds to nearest: 127.5 becomes 128, and 255 stays
// 255.
std::uint8_t to_byte(float v) {
    v = std::clamp(v, 0.0f, 255.0f);
    return static_cast<std::uint8_t>(v + 0.5f);
}

}  // namespace

namespace {

// Resamples `channels`-byte pixels (the first three used) into 8-bit RGB. The horizontal pass runs one source
// row at a time into a ring of float rows just tall enough for the vertical taps of one output row, so the
// whole pass stays in a few megabytes however large the photo.
void resize_rows(const std::uint8_t* pixels, std::uint32_t sw, std::uint32_t sh, std::size_t channels,
                 std::uint32_t w, std::uint32_t h, std::uint8_t* out) {
    const Taps tx = make_taps(sw, w), ty = make_taps(sh, h);
    std::uint32_t ring_rows = 1;
    // The ring must hold the tallest run of taps, otherwise two rows needed by the same output row
    // would share a slot.
    for (std::uint32_t y = 0; y < h; ++y) ring_rows = std::max(ring_rows, ty.count[y]);
    const std::size_t row_floats = std::size_t(w) * 3;
    std::vector<float> ring(std::size_t(ring_rows) * row_floats);
    std::uint32_t next_row = 0;  // the next source row to pass horizontally
    auto horizontal = [&](std::uint32_t sy) {
        const std::uint8_t* row = pixels + std::size_t(sy) * sw * channels;
        // Source row sy overwrites row sy - ring_rows, which already lies before the current
        // window. With 12 slots, rows 195 to 206 take slots 3 to 11, then 0 to 2.
        float* dst = ring.data() + std::size_t(sy % ring_rows) * row_floats;
        for (std::uint32_t x = 0; x < w; ++x) {
            const float* wt = tx.weights.data() + tx.offset[x];
            const std::uint8_t* s = row + std::size_t(tx.first[x]) * channels;
            float r = 0, g = 0, b = 0;
            for (std::uint32_t k = 0; k < tx.count[x]; ++k, s += channels) {
                r += wt[k] * s[0];
                g += wt[k] * s[1];
                b += wt[k] * s[2];
            }
            dst[x * 3] = r;
            dst[x * 3 + 1] = g;
            dst[x * 3 + 2] = b;
        }
    };
    std::vector<float> acc(row_floats);
    for (std::uint32_t y = 0; y < h; ++y) {
        // The taps' first rows never go back, so rows below ty.first[y] are no longer needed.
        const std::uint32_t end = ty.first[y] + ty.count[y];
        // Rows left in the ring by the previous output row are reused, so a source row is passed
        // horizontally at most once. When enlarging, the window often stays put and nothing is
        // computed here.
        for (next_row = std::max(next_row, ty.first[y]); next_row < end; ++next_row) horizontal(next_row);
        std::fill(acc.begin(), acc.end(), 0.0f);
        const float* wt = ty.weights.data() + ty.offset[y];
        for (std::uint32_t k = 0; k < ty.count[y]; ++k) {
            const float* src = ring.data() + std::size_t((ty.first[y] + k) % ring_rows) * row_floats;
            const float c = wt[k];
            for (std::size_t i = 0; i < row_floats; ++i) acc[i] += c * src[i];
        }
        std::uint8_t* d = out + std::size_t(y) * row_floats;
        // Rounding and clamping happen only here. The ring keeps raw floats, so overshoot from the
        // horizontal pass still counts in the vertical one.
        for (std::size_t i = 0; i < row_floats; ++i) d[i] = to_byte(acc[i]);
    }
}

// An RGB image of w x h from an image of 3 (RGB) or 4 (RGBA, alpha left out) bytes a pixel.
template <class Image>
RgbImage resize_to_rgb(const Image& image, std::size_t channels, std::uint32_t w, std::uint32_t h) {
    RgbImage out{w, h, {}};
    // An empty side gives an image of the asked size without pixels, before make_taps could divide
    // by zero.
    if (w == 0 || h == 0 || image.width == 0 || image.height == 0) return out;
    out.pixels.resize(std::size_t(w) * h * 3);
    resize_rows(image.pixels.data(), image.width, image.height, channels, w, h, out.pixels.data());
    return out;
}

}  // namespace

RgbImage resize_lanczos3(const RgbImage& image, std::uint32_t w, std::uint32_t h) {
    return resize_to_rgb(image, 3, w, h);
}

RgbImage resize_lanczos3(const RgbaImage& image, std::uint32_t w, std::uint32_t h) {
    return resize_to_rgb(image, 4, w, h);
}

// [SECTION] Encoder -------------------------------------------------------------------------------------

namespace {

// pub must stay the first member: libjpeg only knows the address of pub, and the handlers cast it
// back to the whole struct.
struct EncoderError {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// Takes the place of libjpeg's default handler, which ends the process. libjpeg does not expect
// error_exit to return, so it jumps back to the setjmp in encode.
[[noreturn]] void on_encoder_error(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<EncoderError*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

void on_encoder_message(j_common_ptr, int) {}  // warnings are not shown

constexpr std::size_t WRITE_BUFFER = 8192;

// pub must come first here too, for the casts in the dest_ functions. The descriptor is borrowed:
// nothing in the encoder closes it.
struct FdDestination {
    jpeg_destination_mgr pub;
    int fd;
    int write_errno;
    JOCTET buffer[WRITE_BUFFER];
};

// write may take only part of the data, so the loop goes on from where it stopped. A call
// interrupted by a signal is repeated; any other error ends the loop with its errno in err.
bool write_all(int fd, const JOCTET* data, std::size_t size, int& err) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void dest_init(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<FdDestination*>(cinfo->dest);
    d->pub.next_output_byte = d->buffer;
    d->pub.free_in_buffer = WRITE_BUFFER;
}

// Sends a write error down the same path as libjpeg's own errors, with the system's text as the
// message.
[[noreturn]] void fail_write(j_compress_ptr cinfo, int err) {
    auto* e = reinterpret_cast<EncoderError*>(cinfo->err);
    std::snprintf(e->message, sizeof e->message, "%s", std::strerror(err));
    std::longjmp(e->jump, 1);
}

boolean dest_empty(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<FdDestination*>(cinfo->dest);
    // Writes the whole buffer whatever free_in_buffer says, as libjpeg requires of this callback:
    // the count need not be up to date when it is called.
    if (!write_all(d->fd, d->buffer, WRITE_BUFFER, d->write_errno)) fail_write(cinfo, d->write_errno);
    d->pub.next_output_byte = d->buffer;
    d->pub.free_in_buffer = WRITE_BUFFER;
    return TRUE;
}

void dest_term(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<FdDestination*>(cinfo->dest);
    // Only the filled part remains to be written: with 8000 bytes free, the last 192.
    // jpeg_finish_compress calls this, so an encoding that fails earlier never flushes its tail.
    std::size_t n = WRITE_BUFFER - d->pub.free_in_buffer;
    if (!write_all(d->fd, d->buffer, n, d->write_errno)) fail_write(cinfo, d->write_errno);
}

// Everything that longjmp may skip is plain data here; the caller owns the objects.
bool encode(jpeg_compress_struct& cinfo, EncoderError& err, FdDestination& dest, const RgbImage& image,
            int quality) {
    // The error manager must be in place before jpeg_create_compress, which can itself report an
    // error. jpeg_std_error fills in every handler, so the two replacements come after it.
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = on_encoder_error;
    err.pub.emit_message = on_encoder_message;
    err.message[0] = '\0';
    // Reached a second time, with a non-zero value, when on_encoder_error or fail_write jumps. The
    // message is already in err, and destroying cinfo frees what libjpeg allocated.
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    dest.pub.init_destination = dest_init;
    dest.pub.empty_output_buffer = dest_empty;
    dest.pub.term_destination = dest_term;
    cinfo.dest = &dest.pub;
    cinfo.image_width = image.width;
    cinfo.image_height = image.height;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // Needs in_color_space to be set already. It resets the sampling, JFIF and coding fields, so
    // the settings below must follow it.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);  // standard tables, IJG scaling, 8-bit entries
    // Equal factors keep the colour at full resolution (4:4:4); the defaults would halve it in
    // both directions.
    for (int c = 0; c < 3; ++c) {
        cinfo.comp_info[c].h_samp_factor = 1;
        cinfo.comp_info[c].v_samp_factor = 1;
    }
    cinfo.optimize_coding = FALSE;  // the four standard Huffman tables
    cinfo.dct_method = JDCT_ISLOW;
    cinfo.write_JFIF_header = TRUE;
    cinfo.JFIF_major_version = 1;
    cinfo.JFIF_minor_version = 2;
    // Unit 0 makes the densities a mere pixel aspect ratio, here square, with no claim about dots
    // per inch.
    cinfo.density_unit = 0;
    cinfo.X_density = 1;
    cinfo.Y_density = 1;
    cinfo.write_Adobe_marker = FALSE;
    jpeg_start_compress(&cinfo, TRUE);
    const std::size_t stride = std::size_t(image.width) * 3;
    while (cinfo.next_scanline < cinfo.image_height) {
        // The cast only satisfies libjpeg's non-const type, since the encoder reads the row.
        // jpeg_write_scanlines advances next_scanline, which moves the loop on.
        JSAMPROW row = const_cast<JSAMPROW>(image.pixels.data() + cinfo.next_scanline * stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

}  // namespace

Result<void> write_jpeg(int fd, const RgbImage& image, int quality) {
    quality = std::clamp(quality, 1, 100);
    // encode finds its rows from width and height alone, so a shorter vector would be read past
    // its end.
    if (image.pixels.size() != std::size_t(image.width) * image.height * 3)
        return failure(both_languages("image invalide", "invalid image"));
    jpeg_compress_struct cinfo{};
    EncoderError err{};
    auto dest = std::make_unique<FdDestination>();
    dest->fd = fd;
    dest->write_errno = 0;
    if (!encode(cinfo, err, *dest, image, quality)) return failure(std::string(err.message));
    return {};
}

// [SECTION] Export of one photo -------------------------------------------------------------------------

Result<RenderedExport> render_export(const std::string& source, const std::string& folder, std::uint32_t long_edge,
                                     int quality) {
    RenderedExport out;
    std::string name = std::filesystem::path(source).filename().string();
    std::string stem = file_stem(name);
    if (stem.empty() || !utf8_is_valid(stem)) stem = "photo";
    // "IMG_1.CR2" becomes "IMG_1.jpg". This is only the wanted name: place_export may number it,
    // as in "IMG_1 (1).jpg".
    out.name = stem + ".jpg";

    Result<RgbaImage> decoded = decode_for_view(source, true);
    if (!decoded.ok()) return failure(decoded.error());
    RgbImage rgb;
    {
        // This reference points into decoded, so its scope ends before decoded is replaced below.
        const RgbaImage& full = *decoded;
        auto [w, h] = export_size(full.width, full.height, long_edge);
        rgb = w != full.width || h != full.height ? resize_lanczos3(full, w, h) : to_rgb(full);
    }
    decoded = RgbaImage{};  // the decoded copy is not needed any more

    // Created in the destination folder itself, so that place_export can rename it without
    // crossing file systems.
    Result<CreatedFile> tmp = create_temporary(folder, 0644);  // the umask applies, as to any new file
    if (!tmp.ok()) return failure(tmp.error());
    Result<void> written = write_jpeg(tmp->fd, rgb, quality);
    // The data is flushed before the file can get its final name, so that name does not appear
    // ahead of its contents.
    if (written.ok() && ::fsync(tmp->fd) != 0) written = failure(std::strerror(errno));
    // Closes the descriptor even after a failure, and keeps the first error rather than replacing
    // it.
    if (::close(tmp->fd) != 0 && written.ok()) written = failure(std::strerror(errno));
    if (!written.ok()) {
        discard_temporary(tmp->path);
        return failure(written.error());
    }
    // The temporary file now passes to the caller, who places or discards it. Until then it stays
    // registered for removal at exit.
    out.tmp = tmp->path;
    return out;
}

Result<std::string> place_export(const RenderedExport& rendered, const std::string& folder, const RecordNames& held) {
    // With false, only the name itself has to be free; a photo of the same stem, such as the
    // source, does not force a number.
    Result<std::string> placed = place_at_free_name(rendered.tmp, folder, rendered.name, false, held);
    if (!placed.ok()) {
        discard_temporary(rendered.tmp);
        return placed;
    }
    // The rename has already taken the temporary name away, so it only leaves the registry and
    // nothing is deleted.
    forget_temporary(rendered.tmp);
    // Makes the new directory entry durable. A failure is reported although the export already
    // stands under its final name.
    if (Result<void> synced = sync_folder(folder); !synced.ok()) return failure(synced.error());
    return placed;
}

std::size_t export_thread_count() {
    const unsigned processors = std::thread::hardware_concurrency();
    // hardware_concurrency may return 0 when the count is unknown, which gives 1 thread; 6
    // processors give 3, and 16 give 4.
    return std::clamp<std::size_t>(processors / 2, 1, 4);
}

Result<std::string> export_jpeg(const std::string& source, const std::string& folder, std::uint32_t long_edge,
                                int quality) {
    Result<RenderedExport> rendered = render_export(source, folder, long_edge, quality);
    if (!rendered.ok()) return failure(rendered.error());
    return place_export(*rendered, folder);
}

}  // namespace vn
