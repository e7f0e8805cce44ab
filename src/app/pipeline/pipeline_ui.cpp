// The image pipeline's UI-thread side: draining the result channels into textures and maps, the
// full-preview and EXIF requests, the loupe read-ahead and the repaint scheduling.
//
// Index:
//   [SECTION] Helpers
//   [SECTION] Thumbnails
//   [SECTION] Full previews
//   [SECTION] Automatic adjustments and renders
//   [SECTION] EXIF summaries
//   [SECTION] Requests
//   [SECTION] Failed loads
//   [SECTION] Read-ahead and repaints
#include "app/pipeline/pipeline_ui.h"

#include <imgui.h>

#include <algorithm>
#include <filesystem>
#include <unordered_map>

#include "app/library/library.h"
#include "host/host.h"
#include "textures/textures.h"
#include "work/previews.h"

namespace vn {

// [SECTION] Helpers ----------------------------------------------------------------------------------------

namespace {

quor::Texture make_texture(const RgbaImage& image) {
    if (image.width == 0 || image.height == 0 || image.pixels.size() < std::size_t(image.width) * image.height * 4)
        return {};
    return quor::create_texture(image.pixels.data(), image.width, image.height);
}

void release(quor::Texture texture) {
    if (texture) quor::release_texture(texture);
}

// A texture for the image: a spare of the same size refilled when there is one, a new one otherwise.
quor::Texture texture_from_spares(std::vector<quor::Texture>& spares, const RgbaImage& image) {
    if (image.width == 0 || image.height == 0 || image.pixels.size() < std::size_t(image.width) * image.height * 4)
        return {};
    const auto it = std::find_if(spares.begin(), spares.end(), [&](const quor::Texture& t) {
        return t.width == image.width && t.height == image.height;
    });
    if (it != spares.end()) {
        const quor::Texture t = *it;
        spares.erase(it);
        if (quor::update_texture(t, image.pixels.data())) return t;
        release(t);
    }
    return make_texture(image);
}

// A texture out of use becomes a spare while there is room (and refills are possible), else is released.
void keep_spare(std::vector<quor::Texture>& spares, std::size_t room, quor::Texture texture) {
    if (!texture) return;
    if (spares.size() < room && quor::texture_updates_supported())
        spares.push_back(texture);
    else
        release(texture);
}

std::filesystem::path folder_key(const std::filesystem::path& p) {
    std::filesystem::path n = p.lexically_normal();
    if (!n.has_filename() && n.has_parent_path() && n != n.root_path()) n = n.parent_path();
    return n;
}

}  // namespace

bool in_open_folder(const App& app, const std::string& path) {
    if (!app.current_folder) return false;
    // The usual case without building paths (this runs for every result of a large folder): the folder's
    // own text, one separator and a name.
    const std::string& folder = *app.current_folder;
    if (!folder.empty() && folder.back() != '/' && path.size() > folder.size() + 1 &&
        path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/' &&
        path.find('/', folder.size() + 1) == std::string::npos)
        return true;
    return folder_key(std::filesystem::path(path).parent_path()) == folder_key(*app.current_folder);
}

bool frame_has_input() {
    if (!quor::frame_key_presses().empty()) return true;
    if (ImGui::GetCurrentContext() == nullptr) return false;
    const ImGuiIO& io = ImGui::GetIO();
    if (io.MouseWheel != 0.0f || io.MouseWheelH != 0.0f || io.MouseDelta.x != 0.0f || io.MouseDelta.y != 0.0f)
        return true;
    if (!io.InputQueueCharacters.empty()) return true;
    for (int b = 0; b < IM_ARRAYSIZE(io.MouseDown); ++b)
        if (io.MouseClicked[b] || io.MouseReleased[b]) return true;
    return false;
}

// [SECTION] Thumbnails -------------------------------------------------------------------------------------

namespace {

std::uint64_t texture_bytes(const quor::Texture& t) { return std::uint64_t(t.width) * t.height * 4; }

std::uint64_t distance_to(std::uint64_t p, std::uint64_t start, std::uint64_t end) {
    return p < start ? start - p : (p >= end ? p - end + 1 : 0);
}

std::uint64_t thumbnail_texture_bytes(const App& app) {
    std::uint64_t total = 0;
    for (const auto& [path, tex] : app.thumb_textures) total += texture_bytes(tex);
    return total;
}

void trim_spares(App& app, std::size_t room) {
    while (app.thumb_spares.size() > room) {
        release(app.thumb_spares.back());
        app.thumb_spares.pop_back();
    }
}

// Where the displayed photos stand relative to what is in view (the grid's visible range and the
// filmstrip's), for the texture budget's choices within one drain.
struct ViewDistances {
    std::unordered_map<std::string_view, std::uint64_t> position;
    std::uint64_t start = 0, end = 0;
    std::pair<std::uint64_t, std::uint64_t> strip{0, 0};
};

ViewDistances view_distances(App& app) {
    ViewDistances v;
    if (app.decode_queue) std::tie(v.start, v.end) = visible_range(*app.decode_queue);
    v.strip = app.filmstrip_visible;
    v.position.reserve(app.displayed.size());
    for (std::size_t i = 0; i < app.displayed.size(); ++i) v.position.emplace(app.displayed[i], i);
    return v;
}

// 0 in view, the number of cells to the nearest visible one otherwise; the most for a photo not displayed.
std::uint64_t view_distance(const ViewDistances& v, const std::string& path) {
    auto it = v.position.find(path);
    if (it == v.position.end()) return ~std::uint64_t(0);
    const std::uint64_t p = it->second;
    std::uint64_t distance = distance_to(p, v.start, v.end);
    if (v.strip.first < v.strip.second) distance = std::min(distance, distance_to(p, v.strip.first, v.strip.second));
    return distance;
}

// Releases the thumbnail textures farthest from view until the rest fits the budget; those released become
// spares while there is room. Photos in view are never released; photos no longer displayed go first.
void bound_thumbnail_textures(App& app, const ViewDistances& v) {
    std::uint64_t total = thumbnail_texture_bytes(app);
    if (total <= THUMBNAIL_TEXTURE_BUDGET) return;
    std::vector<std::pair<std::uint64_t, const std::string*>> far;  // distance, path
    far.reserve(app.thumb_textures.size());
    for (const auto& [path, tex] : app.thumb_textures) {
        const std::uint64_t distance = view_distance(v, path);
        if (distance > 0) far.emplace_back(distance, &path);
    }
    std::sort(far.begin(), far.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::string> gone;
    for (const auto& [distance, path] : far) {
        if (total <= THUMBNAIL_TEXTURE_BUDGET) break;
        total -= texture_bytes(app.thumb_textures[*path]);
        gone.push_back(*path);
    }
    for (const std::string& path : gone) {
        auto it = app.thumb_textures.find(path);
        keep_spare(app.thumb_spares, THUMBNAIL_SPARE_TEXTURES, it->second);
        app.thumb_textures.erase(it);
        app.thumb_released.insert(path);
    }
}

// The textures out of view by distance, the farthest last, for the choices made past the budget while a
// drain takes its results.
struct FarTextures {
    ViewDistances view;
    std::vector<std::pair<std::uint64_t, std::string>> by_distance;
};

FarTextures far_textures(App& app) {
    FarTextures f{view_distances(app), {}};
    f.by_distance.reserve(app.thumb_textures.size());
    for (const auto& [path, tex] : app.thumb_textures) {
        const std::uint64_t distance = view_distance(f.view, path);
        if (distance > 0) f.by_distance.emplace_back(distance, path);
    }
    std::sort(f.by_distance.begin(), f.by_distance.end());
    return f;
}

// Past the budget, before a photo without a texture gets one: the farthest texture, when it is farther
// from view than this photo, is released into the spares, where the photo's upload finds it. False when the
// photo is farther than every texture (and out of view): its texture would be the first released.
bool make_room_for(App& app, FarTextures& far, const std::string& path, std::uint64_t& bytes) {
    const std::uint64_t distance = view_distance(far.view, path);
    auto& list = far.by_distance;  // every entry has its texture: only this function releases during a drain
    if (!list.empty() && list.back().first > distance) {
        auto it = app.thumb_textures.find(list.back().second);
        bytes -= texture_bytes(it->second);
        keep_spare(app.thumb_spares, THUMBNAIL_SPARE_TEXTURES + 1, it->second);
        app.thumb_textures.erase(it);
        app.thumb_released.insert(std::move(list.back().second));
        list.pop_back();
    } else if (distance > 0) {
        return false;
    }
    if (distance > 0) {
        std::pair<std::uint64_t, std::string> entry{distance, path};
        list.insert(std::upper_bound(list.begin(), list.end(), entry), std::move(entry));
    }
    return true;
}

}  // namespace

void drain_thumbnails(App& app) {
    if (!app.thumb_rx) return;
    update_thumbnail_reach(app);
    requeue_released_in_view(app);
    // Uploads are budgeted by time: long while nothing else happens, short in a frame that answers the
    // user, and cut short as soon as new input waits, so that input is answered by the next frame. One
    // upload costs milliseconds with software rendering (the texture's memory is new to the process), so
    // the budget and the input are looked at after each.
    const bool answers_user = frame_has_input();
    const auto budget = answers_user ? THUMBNAIL_UPLOAD_BUDGET_WITH_INPUT : THUMBNAIL_UPLOAD_BUDGET;
    const TimePoint deadline = Clock::now() + budget;
    std::uint64_t bytes = thumbnail_texture_bytes(app);
    std::optional<FarTextures> far;  // made once the budget is reached
    int taken = 0;
    // Looking for input asks the window system (a round trip to the display server): once a millisecond
    // at most, not after every upload, which a refill makes far shorter than that.
    TimePoint next_input_check = Clock::now();
    for (;;) {
        if (taken > 0) {
            const TimePoint now = Clock::now();
            if (now >= deadline) break;
            if (now >= next_input_check) {
                if (quor::input_pending()) break;
                next_input_check = now + THUMBNAIL_INPUT_CHECK_PERIOD;
            }
        }
        std::optional<ThumbnailResult> r = app.thumb_rx->try_recv();
        if (!r) break;
        ++taken;
        if (auto* error = std::get_if<std::string>(&r->result)) {
            app.thumb_failures[r->path] = std::move(*error);
            app.thumb_failure_stamps[r->path] = FailedThumbnail{r->stamp};
            continue;
        }
        // Beyond the budget's reach: in the disk cache, back from it when it nears the view.
        if (std::holds_alternative<ThumbnailCached>(r->result)) {
            if (!app.thumb_textures.count(r->path)) app.thumb_released.insert(std::move(r->path));
            continue;
        }
        const RgbaImage& image = std::get<RgbaImage>(r->result);
        // Past the budget, the farthest texture from view makes room for a nearer photo and is refilled
        // with it (a new texture costs the software renderer fresh memory, a refill only a copy); a photo
        // farther than every texture is not uploaded at all, as its texture would be the first released:
        // it comes back from the disk cache when it nears the view.
        if (!app.thumb_textures.count(r->path) &&
            bytes + std::uint64_t(image.width) * image.height * 4 > THUMBNAIL_TEXTURE_BUDGET) {
            if (!far) far = far_textures(app);
            if (!make_room_for(app, *far, r->path, bytes)) {
                app.thumb_released.insert(r->path);
                continue;
            }
        }
        const quor::Texture tex = texture_from_spares(app.thumb_spares, image);
        auto [it, inserted] = app.thumb_textures.try_emplace(r->path, tex);
        if (!inserted) {
            bytes -= texture_bytes(it->second);
            if (it->second.id != tex.id) release(it->second);
            it->second = tex;
        }
        bytes += texture_bytes(tex);
        app.thumb_released.erase(r->path);
    }
    app.thumbs_last_taken = static_cast<std::size_t>(taken);
    if (taken > 0) {
        quor::count_for_frame_log(static_cast<std::uint64_t>(taken));
        if (bytes > THUMBNAIL_TEXTURE_BUDGET) bound_thumbnail_textures(app, far ? far->view : view_distances(app));
        trim_spares(app, THUMBNAIL_SPARE_TEXTURES);
    }
    if (taken == 0 && !app.thumbs_missing_stale) return;
    // The count walks the whole displayed list: a frame that answers the user (which took a result or two)
    // leaves it to the next frame, and the count stays as it was until then.
    if (answers_user) {
        app.thumbs_missing_stale = true;
        return;
    }
    app.thumbs_missing_stale = false;
    app.thumbs_missing = count_missing_thumbnails(app);
}

void release_folder_textures(App& app) {
    for (const auto& [path, texture] : app.thumb_textures) release(texture);
    for (const auto& [path, texture] : app.auto_previews) release(texture);
    for (const auto& [path, render] : app.renders_lo) release(render.first);
    for (const auto& [path, render] : app.renders_hi) release(render.first);
    for (const auto& [path, cached] : app.preview_textures.entries) release(cached.texture);
}

// [SECTION] Full previews ----------------------------------------------------------------------------------

void drain_decode_results(App& app) {
    while (std::optional<FullImageResult> r = app.full_image_rx.try_recv()) {
        const bool stale = app.stale_full.erase(r->path) > 0;
        app.pending_full.erase(r->path);
        auto* preview = std::get_if<FullPreview>(&r->result);
        if (stale || !in_open_folder(app, r->path)) continue;
        if (!preview || !preview->image) {
            app.preview_failures.insert(r->path);
            app.preview_failure_stamps[r->path] = r->stamp;
            const auto* error = std::get_if<std::string>(&r->result);
            app.preview_failure_texts[r->path] = error ? *error : std::string();
            continue;
        }
        const std::string& path = r->path;
        // The analysis was computed in the pool job; only the texture upload happens here.
        app.histograms[path] = std::move(preview->histogram);
        app.focus_maps[path] = std::move(preview->focus);
        app.clipping_maps[path] = std::move(preview->clipping);
        app.full_images[path] = preview->image;
        app.thumb_images[path] = preview->small ? preview->small : preview->image;
        app.full_image_order.erase(std::remove(app.full_image_order.begin(), app.full_image_order.end(), path),
                                   app.full_image_order.end());
        app.full_image_order.push_back(path);
        while (app.full_image_order.size() > 3) {
            const std::string oldest = app.full_image_order.front();
            app.full_image_order.erase(app.full_image_order.begin());
            app.full_images.erase(oldest);
            app.thumb_images.erase(oldest);
        }
        if (app.view != ViewMode::Grid) preview_texture(app, path);
    }
}

std::optional<quor::Texture> preview_texture(App& app, const std::string& path) {
    if (std::optional<quor::Texture> cached = texture_cache_get(app.preview_textures, path)) return cached;
    const auto it = app.full_images.find(path);
    if (it == app.full_images.end() || !it->second) return std::nullopt;
    const quor::Texture tex = make_texture(*it->second);
    for (const quor::Texture& old : texture_cache_insert(app.preview_textures, path, tex)) release(old);
    return tex;
}

// [SECTION] Automatic adjustments and renders ---------------------------------------------------------------

void drain_auto_results(App& app) {
    while (std::optional<AutoAdjustResult> r = app.auto_rx.try_recv()) {
        const bool stale = app.stale_auto.erase(r->path) > 0;
        app.pending_auto.erase(r->path);
        if (stale || !in_open_folder(app, r->path)) continue;
        if (!r->error.empty()) {
            app.preview_failures.insert(r->path);
            app.preview_failure_stamps[r->path] = r->stamp;
            app.preview_failure_texts[r->path] = r->error;
            continue;
        }
        const std::string& path = r->path;
        const quor::Texture tex = make_texture(r->preview);
        if (auto it = app.auto_previews.find(path); it != app.auto_previews.end()) {
            release(it->second);
            it->second = tex;
        } else {
            app.auto_previews.emplace(path, tex);
        }
        app.auto_preview_order.erase(std::remove(app.auto_preview_order.begin(), app.auto_preview_order.end(), path),
                                     app.auto_preview_order.end());
        app.auto_preview_order.push_back(path);
        while (app.auto_preview_order.size() > 4) {
            const std::string oldest = app.auto_preview_order.front();
            app.auto_preview_order.erase(app.auto_preview_order.begin());
            if (auto it = app.auto_previews.find(oldest); it != app.auto_previews.end()) {
                release(it->second);
                app.auto_previews.erase(it);
            }
        }
        // Taken over as a slider's change would be (set_adjustments drops the renders made with the values
        // before).
        set_adjustments(app, path, r->params);
        app.last_adjust_result = Clock::now();
    }
}

void drain_render_results(App& app) {
    while (std::optional<RenderResult> r = app.render_rx.try_recv()) {
        (r->lo ? app.render_lo_busy : app.render_hi_busy) = false;
        if (!r->error.empty() || !in_open_folder(app, r->path)) continue;
        auto& renders = r->lo ? app.renders_lo : app.renders_hi;
        const quor::Texture tex = make_texture(r->image);
        auto [it, inserted] = renders.try_emplace(r->path, tex, r->params);
        if (!inserted) {
            if (it->second.first.id != tex.id) release(it->second.first);
            it->second = {tex, r->params};
        }
    }
}

// [SECTION] EXIF summaries ---------------------------------------------------------------------------------

void drain_exif_results(App& app) {
    bool first_summary = false;
    // A large folder's summaries come in by thousands: a frame that answers the user takes a few, the
    // background frames the rest.
    std::size_t room = frame_has_input() ? EXIF_RESULTS_WITH_INPUT : ~std::size_t(0);
    while (room > 0) {
        std::optional<ExifResult> r = app.exif_rx.try_recv();
        if (!r) break;
        --room;
        app.pending_exif.erase(r->path);
        if (!in_open_folder(app, r->path)) continue;
        if (app.renamed_names.count(r->path) && file_identity(r->path) != r->file_id) continue;
        if (!app.exif.contains(r->path)) first_summary = true;
        app.exif.insert_or_assign(r->path, std::move(r->info));
    }
    if (first_summary) app.bursts_dirty = true;
}

// [SECTION] Requests ---------------------------------------------------------------------------------------

void request_full_image(App& app, const std::string& path) {
    if (texture_cache_peek(app.preview_textures, path) || app.full_images.count(path) ||
        app.pending_full.count(path) || app.stale_full.count(path) || app.preview_failures.count(path))
        return;
    app.pending_full.insert(path);
    Sender<FullImageResult> tx = app.full_image_tx;
    run_on_pool([tx = std::move(tx), path] {
        load_full_image_job(tx, path);
        quor::wake_host();  // its frame comes at once instead of at the next poll
    });
}

void request_exif(App& app, const std::string& path) {
    if (app.exif.count(path) || app.pending_exif.count(path)) return;
    app.pending_exif.insert(path);
    Sender<ExifResult> tx = app.exif_tx;
    run_on_pool([tx = std::move(tx), path] { exif_job(tx, path); });
}

// [SECTION] Failed loads -----------------------------------------------------------------------------------

namespace {

// Forgets the thumbnail's failure and queues the photo again at `position` (which only ranks it among the
// waiting photos).
void requeue_failed_thumbnail(App& app, const std::string& photo, std::uint64_t position) {
    app.thumb_failures.erase(photo);
    app.thumb_failure_stamps.erase(photo);
    if (!app.decode_queue) return;
    add_decode_jobs(*app.decode_queue, DecodeJobs{{photo, position}});
    ++app.thumbs_missing;
}

// Whether the look at a failed photo in view, last made at `looked_at`, is due at `time`; when it is,
// `looked_at` becomes `time`. Either way a frame is asked for the next look, so that an idle window looks too.
bool look_due(TimePoint& looked_at, TimePoint time) {
    const auto since = time - looked_at;
    if (since < FAILED_THUMBNAIL_LOOK_PERIOD) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(FAILED_THUMBNAIL_LOOK_PERIOD - since);
        quor::request_repaint(std::max(left, std::chrono::milliseconds(0)) + std::chrono::milliseconds(1));
        return false;
    }
    looked_at = time;
    quor::request_repaint(FAILED_THUMBNAIL_LOOK_PERIOD);
    return true;
}

// Whether the failed cells drawn in this frame look at their files: the first of them decides for all, so
// that they are looked at together and an idle window wakes once a period however many of them show.
bool failed_cells_look(App& app, TimePoint time) {
    FailedCellLooks& looks = app.failed_cell_looks;
    const int frame = ImGui::GetFrameCount();
    if (looks.frame != frame) {
        looks.frame = frame;
        looks.looking = look_due(looks.looked_at, time);
    }
    return looks.looking;
}

// Where a focused photo's thumbnail waits: its place in the displayed list when it is the current one,
// else the top of the grid's view, so that it comes before the photos out of view.
std::uint64_t focused_position(App& app, const std::string& photo) {
    if (app.current && *app.current < app.displayed.size() && app.displayed[*app.current] == photo) return *app.current;
    return app.decode_queue ? visible_range(*app.decode_queue).first : 0;
}

}  // namespace

void retry_changed_focus(App& app, const std::optional<std::string>& focused) {
    const TimePoint time = Clock::now();
    const bool same_focus = focused == app.failures_focus;
    if (!same_focus) {
        app.failures_focus = focused;
        app.failures_focus_looked_at = time;
    }
    if (!focused) return;
    const std::string& photo = *focused;
    const bool preview_failed = app.preview_failures.count(photo) > 0;
    const bool thumbnail_failed = app.thumb_failures.count(photo) > 0;
    if (!preview_failed && !thumbnail_failed) return;
    // A failed photo that stays in view is looked at again every period, with or without input: a file
    // still being copied shows once it is whole. A new focus is looked at at once.
    if (!same_focus)
        quor::request_repaint(FAILED_THUMBNAIL_LOOK_PERIOD);
    else if (!look_due(app.failures_focus_looked_at, time))
        return;
    const LoadStamp now = load_stamp(photo);
    if (preview_failed) {
        const auto [it, first_look] = app.preview_failure_stamps.try_emplace(photo, now);
        if (!first_look && it->second != now) {
            app.preview_failure_stamps.erase(it);
            app.preview_failures.erase(photo);
            app.preview_failure_texts.erase(photo);
        }
    }
    if (thumbnail_failed) {
        const auto [it, first_look] = app.thumb_failure_stamps.try_emplace(photo, FailedThumbnail{now});
        if (!first_look && it->second.stamp != now) requeue_failed_thumbnail(app, photo, focused_position(app, photo));
    }
}

void retry_failed_thumbnail(App& app, const std::string& photo, std::uint64_t position) {
    const bool look = failed_cells_look(app, Clock::now());
    const auto [it, first_look] = app.thumb_failure_stamps.try_emplace(photo);
    if (first_look)
        it->second = FailedThumbnail{load_stamp(photo)};
    else if (look && load_stamp(photo) != it->second.stamp)
        requeue_failed_thumbnail(app, photo, position);
}

// [SECTION] Read-ahead and repaints ------------------------------------------------------------------------

void loupe_read_ahead(App& app) {
    if (app.view != ViewMode::Loupe) return;
    const std::vector<std::string>* list = nullptr;
    std::size_t position = 0;
    if (app.open_burst) {
        list = &*app.open_burst;
        position = app.burst_index;
    } else if (app.current) {
        list = &app.displayed;
        position = *app.current;
    } else {
        return;
    }
    if (position >= list->size()) return;
    // Copies: a request never changes the list, but the paths must outlive any later change of it.
    const std::vector<std::string> photos = *list;
    request_full_image(app, photos[position]);
    request_exif(app, photos[position]);
    if (!texture_cache_peek(app.preview_textures, photos[position]) && !app.full_images.count(photos[position])) return;
    for (const long offset : {1L, -1L, 2L, -2L}) {
        const long p = static_cast<long>(position) + offset;
        if (p < 0 || p >= static_cast<long>(photos.size())) continue;
        request_full_image(app, photos[static_cast<std::size_t>(p)]);
        request_exif(app, photos[static_cast<std::size_t>(p)]);
    }
}

namespace {

// Whether a photo in view (the grid's visible range or the filmstrip's) still waits for its thumbnail.
bool thumbnail_in_view_missing(App& app) {
    auto missing_in = [&](std::uint64_t start, std::uint64_t end) {
        end = std::min<std::uint64_t>(end, app.displayed.size());
        for (std::uint64_t i = start; i < end; ++i) {
            const std::string& p = app.displayed[i];
            if (!app.thumb_textures.count(p) && !app.thumb_failures.count(p)) return true;
        }
        return false;
    };
    if (app.decode_queue) {
        const auto [start, end] = visible_range(*app.decode_queue);
        if (missing_in(start, end)) return true;
    }
    return missing_in(app.filmstrip_visible.first, app.filmstrip_visible.second);
}

}  // namespace

void schedule_repaints(App& app) {
    using std::chrono::milliseconds;
    // Background results are shown in batches: a frame costs the decoders as much CPU as several
    // thumbnails, so while they stream a frame comes at once only when a batch of results waits, and
    // otherwise a few times a second. Input frames do not wait for this: the host draws them at once.
    // Once every photo in view has its thumbnail, the rest only fill the cache and the grid's memory: they
    // are taken in larger batches and less often, nothing on screen waits for them.
    const std::size_t waiting = app.thumb_rx ? app.thumb_rx->size() : 0;
    const bool in_view = thumbnail_in_view_missing(app);
    const bool last_ones = waiting > 0 && waiting >= app.thumbs_missing;  // nothing more to wait for
    // The last frame took a full batch: the workers are faster than the frames (thumbnails from the disk
    // cache) and wait for room in the channel.
    const bool fast = app.thumbs_last_taken >= THUMBNAIL_BATCH_OUT_OF_VIEW && app.thumbs_missing > 0;
    const std::size_t batch = std::min(in_view ? THUMBNAIL_BATCH : THUMBNAIL_BATCH_OUT_OF_VIEW, app.thumbs_missing);
    bool now = last_ones || fast || (batch > 0 && waiting >= batch);
    // Between frames, the worker whose result makes the batch wakes the window (thumbnails from the disk
    // cache fill a batch in a few milliseconds, well before the next periodic frame). A batch made while
    // this was being set is seen by the second look.
    if (app.decode_queue) {
        app.decode_queue->wake_window_at.store(now ? 0 : batch);
        if (!now && batch > 0 && app.thumb_rx && app.thumb_rx->size() >= batch) {
            app.decode_queue->wake_window_at.store(0);
            now = true;
        }
    }
    if (now)
        quor::request_repaint(milliseconds(0));
    else if (app.bursts_dirty || app.thumbs_missing_stale || (in_view && (app.thumbs_missing > 0 || waiting > 0)))
        quor::request_repaint(BACKGROUND_REPAINT_PERIOD);
    else if (app.thumbs_missing > 0 || waiting > 0 || !app.pending_exif.empty() || app.exif_rx.size() > 0)
        quor::request_repaint(BACKGROUND_REPAINT_PERIOD_OUT_OF_VIEW);
    // What the user is looking at (the loupe's preview, a render, an automatic proposal) is polled more often.
    // A full preview wakes the host when it is done; in the grid it only feeds the inspector, and the poll
    // is a fallback.
    if (!app.pending_full.empty()) quor::request_repaint(milliseconds(app.view == ViewMode::Grid ? 250 : 30));
    if (app.render_lo_busy || app.render_hi_busy || !app.pending_auto.empty()) quor::request_repaint(RENDER_POLL_PERIOD);
    if (app.ai_worker && app.ai_worker->pending && app.ai_worker->pending->load() != 0)
        quor::request_repaint(milliseconds(30));
    if (app.job || app.ingest_scanning) quor::request_repaint(milliseconds(100));
    // A folder being read wakes the window when it is done; this is a fallback.
    if (app.folder_load) quor::request_repaint(milliseconds(50));
    if (app.show_ingest) quor::request_repaint(milliseconds(500));
}

}  // namespace vn
