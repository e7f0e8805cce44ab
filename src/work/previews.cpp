// The preview texture cache and the jobs of the shared pool (full previews with their
// analysis, EXIF reads, adjusted renders, automatic adjustments).
#include "work/previews.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include <sys/stat.h>

#include "decoder/cache.h"
#include "decoder/decoder.h"
#include "platform/wording.h"

namespace vn {

// [SECTION] Texture cache -------------------------------------------------------------------------------

std::optional<quor::Texture> texture_cache_get(TextureCache& cache, const std::string& path) {
    // Advanced before the lookup, so that a hit is stamped later than every other entry and
    // becomes the last candidate for eviction.
    ++cache.tick;
    auto it = cache.entries.find(path);
    if (it == cache.entries.end()) return std::nullopt;
    it->second.last_used = cache.tick;
    return it->second.texture;
}

// Leaves the tick and the entry's `last_used` alone: asking whether a path is held does not
// protect it from eviction.
bool texture_cache_peek(const TextureCache& cache, const std::string& path) { return cache.entries.count(path) != 0; }

std::vector<quor::Texture> texture_cache_insert(TextureCache& cache, const std::string& path, quor::Texture texture) {
    std::vector<quor::Texture> released;
    ++cache.tick;
    // The path's own entry goes first, so that its bytes are not counted below and replacing a
    // texture in a full cache evicts no other photo. When the same texture id is stored again it
    // is not put in `released`, since the cache goes on holding it.
    if (auto it = cache.entries.find(path); it != cache.entries.end()) {
        if (it->second.texture.id != texture.id) released.push_back(it->second.texture);
        cache.entries.erase(it);
    }
    // Four bytes per pixel, multiplied in 64 bits: a 2400 x 1600 preview counts as 15,360,000.
    auto bytes = [](const quor::Texture& t) { return std::uint64_t(t.width) * t.height * 4; };
    std::uint64_t held = 0;
    // Summed afresh on each insert, so there is no running total to keep in step with `entries`.
    for (const auto& [p, cached] : cache.entries) held += bytes(cached.texture);
    // The least recently used go until the new one fits the count and the bytes; it is kept even alone
    // over the bytes.
    while (!cache.entries.empty() && (cache.entries.size() >= cache.capacity ||
                                      (cache.byte_budget != 0 && held + bytes(texture) > cache.byte_budget))) {
        auto oldest = cache.entries.begin();
        for (auto it = cache.entries.begin(); it != cache.entries.end(); ++it)
            if (it->second.last_used < oldest->second.last_used) oldest = it;  // ties: the first met
        // Both uses of `oldest` come before the erase that invalidates it. With a budget of
        // 40,000,000 and two 2400 x 1600 textures held, a third would make 46,080,000; dropping
        // one brings that to 30,720,000 and the loop ends.
        held -= bytes(oldest->second.texture);
        released.push_back(oldest->second.texture);
        cache.entries.erase(oldest);
    }
    // The path cannot be present here, so the emplace always stores. The stamp is the tick
    // advanced on entry, the highest in the cache.
    cache.entries.emplace(path, CachedTexture{texture, cache.tick});
    return released;
}

// [SECTION] Pool jobs -----------------------------------------------------------------------------------

RgbaImage make_small_copy(const RgbaImage& image) {
    const std::uint32_t w = image.width, h = image.height;
    // An empty image leaves here too, which keeps the division below from meeting a zero side.
    if (w == 0 || h == 0 || std::max(w, h) <= 400) return image;
    const float scale = 400.0f / static_cast<float>(std::max(w, h));
    // The sizes are truncated, then held to at least 1: 2400 x 1600 gives 400 x 266, and the short
    // side of 2400 x 3 would otherwise become 0.
    const auto nw = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(static_cast<float>(w) * scale));
    const auto nh = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(static_cast<float>(h) * scale));
    return resize_nearest(image, nw, nh);
}

namespace {
std::string exception_text(const char* what) {
    // The literals are split after the escapes because a following "c" is a hex digit and would be
    // read as part of the escape.
    return both_languages("\xC3\xA9" "chec du d\xC3\xA9" "codage : ", "decoding failed: ") + what;
}
}  // namespace

void load_full_image_job(Sender<FullImageResult> tx, std::string path) {
    FullImageResult result{path, std::string()};
    try {
        // Before the read: a file that grows while it is read then differs from what a failure records.
        result.stamp = load_stamp(path);
        Result<RgbaImage> loaded = load_full_image(path);
        if (loaded.ok()) {
            FullPreview preview;
            // The analyses and the small copy read `*loaded`, so they must all run before the move
            // into `preview.image` empties it.
            preview.histogram = compute_histogram(*loaded);
            preview.focus = compute_focus_map(*loaded);
            preview.clipping = compute_clipping_maps(*loaded);
            preview.small = std::make_shared<const RgbaImage>(make_small_copy(*loaded));
            preview.image = std::make_shared<const RgbaImage>(std::move(*loaded));
            // Assigned only once every part is made: an exception in any step above sends an error
            // text, not a half-filled preview.
            result.result = std::move(preview);
        } else {
            result.result = loaded.error();
        }
    } catch (const std::exception& e) {
        result.result = exception_text(e.what());
    } catch (...) {
        result.result = std::string("panic during decode");
    }
    tx.send(std::move(result));
}

std::uint64_t file_identity(const std::string& path) {
    struct stat st {};
    // stat follows symbolic links, so a link gives its target's inode.
    if (::stat(path.c_str(), &st) != 0) return 0;
    return static_cast<std::uint64_t>(st.st_ino);
}

LoadStamp load_stamp(const std::string& path) {
    // One stat: the size and time the thumbnail cache looks at too.
    const std::optional<CacheStamp> stamp = photo_size_and_time(path);
    if (!stamp) return {};
    return {true, stamp->size, stamp->mtime_ns};
}

void exif_job(Sender<ExifResult> tx, std::string path) {
    ExifInfo info;
    // Taken before the read, so that the id is that of the file that had the name when the job
    // began.
    const std::uint64_t id = file_identity(path);
    try {
        info = read_exif_info(path);
    } catch (...) {
        info = ExifInfo{};
    }
    tx.send(ExifResult{std::move(path), std::move(info), id});
}

void render_job(Sender<RenderResult> tx, std::string path, std::shared_ptr<const RgbaImage> image, AdjustParams params,
                bool lo) {
    // The request's `params` and `lo` travel back with the result. Image and error start empty,
    // and at most one of them is filled.
    RenderResult result{path, {}, params, lo, {}};
    try {
        if (image)
            result.image = apply_adjustments_rgba(*image, params);
        else
            result.error = both_languages("aucun aper\xC3\xA7u \xC3\xA0 rendre", "no preview to render");
    } catch (const std::exception& e) {
        result.error = exception_text(e.what());
    } catch (...) {
        result.error = both_languages("panique pendant le rendu", "panic during render");
    }
    tx.send(std::move(result));
}

// Unlike render_job, the decoded preview belongs to this job alone and is freed when the try block
// ends, before the result is sent.
void decode_render_job(Sender<RenderResult> tx, std::string path, AdjustParams params, bool lo) {
    RenderResult result{path, {}, params, lo, {}};
    try {
        Result<RgbaImage> loaded = load_full_image(path);
        if (loaded.ok())
            result.image = apply_adjustments_rgba(*loaded, params);
        else
            result.error = loaded.error();
    } catch (const std::exception& e) {
        result.error = exception_text(e.what());
    } catch (...) {
        result.error = both_languages("panique pendant le rendu", "panic during render");
    }
    tx.send(std::move(result));
}

void auto_adjust_job(Sender<AutoAdjustResult> tx, std::string path, std::shared_ptr<const RgbaImage> preview) {
    AutoAdjustResult result{path, {}, {}, {}};
    try {
        result.stamp = load_stamp(path);
        std::shared_ptr<const RgbaImage> image = std::move(preview);
        // A null `image` after this block means that the load failed: the proposal is then skipped
        // and the load's error text is sent.
        if (!image) {
            Result<RgbaImage> loaded = load_full_image(path);
            if (loaded.ok())
                image = std::make_shared<const RgbaImage>(std::move(*loaded));
            else
                result.error = loaded.error();
        }
        if (image) {
            // Stored before the render: if that throws, `params` already holds the proposal beside
            // the error text, so filled params alone do not mean success.
            result.params = propose_auto_adjustments(*image);
            result.preview = apply_adjustments_rgba(*image, result.params);
        }
    } catch (const std::exception& e) {
        result.error = exception_text(e.what());
    } catch (...) {
        result.error = both_languages("panique pendant l\xE2\x80\x99" "ajustement automatique", "panic during automatic adjustment");
    }
    tx.send(std::move(result));
}

}  // namespace vn
