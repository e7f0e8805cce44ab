// Full previews, view-requested EXIF reads, adjusted renders and the preview texture cache: the records
// that travel from the shared pool to the UI thread, and the pool jobs themselves.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "records/records.h"
#include "decoder/adjust.h"
#include "decoder/analysis.h"
#include "decoder/image.h"
#include "info/exif.h"
#include "platform/channel.h"
#include "platform/platform.h"
#include "textures/textures.h"

namespace vn {

// A decoded full preview with what the UI thread keeps of it, all computed in the pool job so that the
// UI thread only uploads the texture.
struct FullPreview {
    std::shared_ptr<const RgbaImage> image;  // longer side at most 2400
    std::shared_ptr<const RgbaImage> small;  // nearest-neighbour copy, longer side at most 400
    Histogram histogram;
    FocusMap focus;
    ClippingMaps clipping;
};

struct FullImageResult {
    std::string path;
    std::variant<FullPreview, std::string> result;  // preview or error text
    LoadStamp stamp{};  // the file as the job found it before loading it
};

struct ExifResult {
    std::string path;
    ExifInfo info;
    std::uint64_t file_id = 0;  // file_identity of the path when it was read
};

// The file's inode as the name stands now, or 0: an answer read before its photo was renamed tells itself apart
// from one about the photo that has the name since.
std::uint64_t file_identity(const std::string& path);
// The file's size and modification time as the path stands now (one stat); any thread.
LoadStamp load_stamp(const std::string& path);

// [SECTION] Texture cache -------------------------------------------------------------------------------

struct CachedTexture {
    quor::Texture texture;   // named "preview::<path>"
    std::uint64_t last_used = 0;  // tick at which it was stored or last fetched
};

// Least-recently-used cache of full-preview textures, keyed by photo path. UI thread only.
struct TextureCache {
    std::map<std::string, CachedTexture> entries;
    std::uint64_t tick = 0;
    std::size_t capacity = 24;
    std::uint64_t byte_budget = 0;  // bytes of RGBA the textures may hold together; 0: no bound
};

// Refreshes the entry's recency; none on a miss (the tick advances either way).
std::optional<quor::Texture> texture_cache_get(TextureCache& cache, const std::string& path);
bool texture_cache_peek(const TextureCache& cache, const std::string& path);
// Stores the texture, evicting the least recently used entries until it fits the capacity and the byte
// budget; returns the textures to release (the evicted ones and the one the path held before).
std::vector<quor::Texture> texture_cache_insert(TextureCache& cache, const std::string& path, quor::Texture texture);

// [SECTION] Pool jobs -----------------------------------------------------------------------------------

// Jobs for the shared pool (run_on_pool, platform/platform.h); each catches everything and always sends a
// result.

// 400-pixel nearest-neighbour copy of a full preview (the image itself when it is no longer than that).
RgbaImage make_small_copy(const RgbaImage& image);
// Decodes, analyses and sends the full preview; an error (or an exception) is sent as its text.
void load_full_image_job(Sender<FullImageResult> tx, std::string path);
// Reads and sends the EXIF summary (an empty one when anything goes wrong).
void exif_job(Sender<ExifResult> tx, std::string path);
// Renders the adjustments on a shared full preview and sends the result.
void render_job(Sender<RenderResult> tx, std::string path, std::shared_ptr<const RgbaImage> image,
                AdjustParams params, bool lo);
// Loads the full preview itself, then renders; a failed load sends a result with its error text.
void decode_render_job(Sender<RenderResult> tx, std::string path, AdjustParams params, bool lo);
// Proposes automatic adjustments from the preview (loaded when none is given) and renders them; a failed
// load sends a result with its error text so that the request does not stay pending.
void auto_adjust_job(Sender<AutoAdjustResult> tx, std::string path, std::shared_ptr<const RgbaImage> preview);

}  // namespace vn
