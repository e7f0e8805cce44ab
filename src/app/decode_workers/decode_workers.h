// The folder's decoding threads seen from the App: started by open_folder, re-ordered by the displayed
// list and the grid, stopped by open_folder and shutdown; and which photos still wait for a thumbnail.
// UI thread only; no toolkit calls and no texture code (the library links it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/app.h"
#include "work/decode_queue.h"

namespace vn {

// Thumbnail textures stay under this many bytes of RGBA; those farthest from the grid's visible range
// are released first and come back from the disk cache when they return into view.
constexpr std::uint64_t THUMBNAIL_TEXTURE_BUDGET = 96ull << 20;

// Whether photos wait for a thumbnail: neither a texture nor a failure, nor a texture released for memory
// (that one comes back when in view). Photos asked in path order step through the three maps instead of
// searching them; asked in any other order the answers are the same. The photos asked must outlive it.
class ThumbnailWaits {
public:
    explicit ThumbnailWaits(const App& app)
        : textures_{app.thumb_textures}, failures_{app.thumb_failures}, released_{app.thumb_released} {}
    bool operator()(const std::string& photo) {
        return !textures_.contains(photo) && !failures_.contains(photo) && !released_.contains(photo);
    }

private:
    OrderedWalk<std::map<std::string, quor::Texture>> textures_;
    OrderedWalk<std::map<std::string, std::string>> failures_;
    OrderedWalk<std::set<std::string>> released_;
};
// The displayed photos waiting for a thumbnail (App.thumbs_missing as the drains and the list count it).
std::size_t count_missing_thumbnails(const App& app);

// New DecodeQueue over `displayed` (positions in order) and new thumbnail channel (App.thumb_rx; the old
// folder's workers leave it at their next send), handed to the eight thumbnail workers, and `all_photos` to
// the EXIF worker, of App.decode_threads (started by the folder's opening before it left the old folder).
void start_decode_workers(App& app, const std::vector<std::string>& displayed,
                          const std::vector<std::string>& all_photos);
// Takes the queue out of the App and stops it (flag set under its lock, waiters woken) and cancels the EXIF
// worker: the threads wait for the next folder.
void stop_decode_workers(App& app);
// Replaces the waiting thumbnail jobs (photos with neither texture nor failure, new positions). Photos
// whose texture was released for memory are left out until the grid shows them again; stores the
// number of photos still missing a thumbnail in App.thumbs_missing.
void set_decode_jobs(App& app, const DecodeJobs& jobs);
// The same from paths held elsewhere (the displayed list), which already leave out the released photos;
// `jobs` is sorted in place.
void set_decode_jobs(App& app, DecodeJobRefs& jobs);
// Per frame, from the grid: the displayed positions in view, [start, end). Photos in view whose
// texture was released for memory are queued again.
void set_visible_range(App& app, std::uint64_t start, std::uint64_t end);
// Queues again the photos in the stored visible range and in the filmstrip's whose texture was released
// (the thumbnail drain calls it every frame, so a range set on the queue directly brings them back too).
void requeue_released_in_view(App& app);

// How many positions from the grid's visible range [start, end) of `count` displayed photos thumbnails
// are decoded into memory: as many cells as `fit` textures hold, shared by both sides of the range (at an
// end of the folder the other side takes the rest); the most when every photo fits.
std::uint64_t thumbnail_reach(std::uint64_t start, std::uint64_t end, std::uint64_t count, std::uint64_t fit);
// Hands the reach of the texture budget to the decode queue, with the filmstrip's range in view.
void update_thumbnail_reach(App& app);

}  // namespace vn
