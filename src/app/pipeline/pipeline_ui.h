// The image pipeline's UI-thread side: draining the result channels, requests, loupe read-ahead, repaints.
// UI thread only. Textures are created here and released through the deferred release of the framework.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "app/app.h"
#include "app/decode_workers/decode_workers.h"

namespace vn {

// Time a frame spends uploading thumbnails: a frame without input, and one that answers the user (a key
// typed in the search field, an arrow key), which takes about one new texture with software rendering.
constexpr std::chrono::milliseconds THUMBNAIL_UPLOAD_BUDGET{40};
constexpr std::chrono::milliseconds THUMBNAIL_UPLOAD_BUDGET_WITH_INPUT{1};
constexpr std::chrono::milliseconds THUMBNAIL_INPUT_CHECK_PERIOD{1};
// Results waiting in the thumbnail channel that call for a frame at once; fewer wait for the next
// periodic frame, every BACKGROUND_REPAINT_PERIOD while thumbnails, EXIF summaries or bursts are pending.
constexpr std::size_t THUMBNAIL_BATCH = 24;
constexpr std::chrono::milliseconds BACKGROUND_REPAINT_PERIOD{100};
// The same once every photo in view has its thumbnail (the channel holds 256 results), and while only
// EXIF summaries are pending.
constexpr std::size_t THUMBNAIL_BATCH_OUT_OF_VIEW = 128;
constexpr std::chrono::milliseconds BACKGROUND_REPAINT_PERIOD_OUT_OF_VIEW{400};
// EXIF summaries a frame answering the user takes at most; the others wait for the next frame (while any
// wait, one comes every BACKGROUND_REPAINT_PERIOD_OUT_OF_VIEW).
constexpr std::size_t EXIF_RESULTS_WITH_INPUT = 32;
// Thumbnail textures out of use kept to be refilled (see App.thumb_spares): 12 MB at most.
constexpr std::size_t THUMBNAIL_SPARE_TEXTURES = 32;

// Whether this frame answers the user (a key, typed text, a button, the wheel or the pointer moving).
bool frame_has_input();
// Uploads waiting thumbnails within a time budget (see above); updates App.thumbs_missing.
void drain_thumbnails(App& app);
// Full previews with their analyses, every waiting one. The grid only keeps the decoded preview (its
// texture, megabytes of memory new to the renderer, would cost its frame a long upload for nothing on
// screen); the loupe and the comparison upload theirs at once.
void drain_decode_results(App& app);
// The photo's preview texture: the cached one, or the decoded preview uploaded now; nothing otherwise.
std::optional<quor::Texture> preview_texture(App& app, const std::string& path);
void drain_auto_results(App& app);
void drain_render_results(App& app);
void drain_exif_results(App& app);
// Start a pool job unless the photo is cached, decoded or pending.
void request_full_image(App& app, const std::string& path);
void request_exif(App& app, const std::string& path);

// A failed load is not asked again while its file stays as the load found it (a damaged photo costs one
// decode), and is once the file changed (it was still being written: a copy, an ingest, a tethered camera).
// Per frame, before the views: when the focused photo's preview or thumbnail failed, at once when the
// focus differs from the one at the last look and every FAILED_THUMBNAIL_LOOK_PERIOD while it stays, a
// file changed since the failed load has the failure forgotten, so that the views ask for the preview
// again, and the thumbnail is queued again. A frame is asked for the next look, so an idle window looks too.
void retry_changed_focus(App& app, const std::optional<std::string>& focused);
// A failed photo in view is looked at again at most this often (one stat).
constexpr std::chrono::seconds FAILED_THUMBNAIL_LOOK_PERIOD{2};
// From a cell that draws a failed thumbnail, at displayed `position`: every FAILED_THUMBNAIL_LOOK_PERIOD,
// the failed cells drawn in one frame all look, and a file changed since the failed load is queued again; a
// frame is asked for the next look, one for all the cells.
void retry_failed_thumbnail(App& app, const std::string& photo, std::uint64_t position);

// While an adjusted render or an automatic proposal is in flight, a frame comes this often to take it.
constexpr std::chrono::milliseconds RENDER_POLL_PERIOD{30};

void loupe_read_ahead(App& app);      // per-frame step, loupe only
void schedule_repaints(App& app);     // per-frame step

// Releases every texture of the open folder (thumbnails, proposals, renders, the preview cache's) before a
// folder change empties their maps; create_app makes it App.release_folder_textures, which the opening calls.
void release_folder_textures(App& app);

// Whether a photo path belongs to the open folder (results for a folder left meanwhile are dropped).
bool in_open_folder(const App& app, const std::string& path);

}  // namespace vn
