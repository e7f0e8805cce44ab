// Batch rename: the plan with its conflict test, the two-phase rename through parking names under a plan
// written beside the state file, the move of the photos' records to their new paths, and the rename window.
// UI thread only.
//
// Index:
//   [SECTION] Plan
//   [SECTION] Rename
//   [SECTION] Window
#include <imgui.h>
#include <imgui_internal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>
#include <system_error>
#include <unordered_set>
#include <functional>
#include <utility>

#include "app/common/shared_widgets.h"
#include "app/file_ops/file_ops.h"
#include "app/library/library.h"
#include "app/library_ui/library_ui.h"
#include "decoder/cache.h"
#include "i18n/i18n.h"
#include "icons/icons.h"
#include "theme/theme.h"
#include "transfer/transfer.h"
#include "vars/vars.h"
#include "widgets/input/input.h"
#include "widgets/widgets.h"
#include "platform/platform.h"
#include "platform/wording.h"
#include "xmp/xmp.h"

namespace vn {

namespace {

std::string sidecar_cannot_follow_text() {
    return both_languages("le sidecar ne peut pas suivre la photo : ", "the sidecar cannot follow the photo: ");
}

std::string folder_of(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string join(const std::string& folder, std::string_view name) { return folder + "/" + std::string(name); }

std::string display_name(const std::string& path) { return display_file_name(path); }

std::string ascii_lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

}  // namespace

// [SECTION] Plan -----------------------------------------------------------------------------------------

namespace {

// What a rename does with the folder's sidecars, which the photos of the folder differing only by their
// extension share (a RAW file and its JPEG). A sidecar keeps its name while one of its photos keeps a name
// of that stem; otherwise it leaves it, with the first of its renamed photos (in plan order), for that
// photo's new sidecar name. Every other renamed photo that used it, under a stem of its own, gets a copy of
// it once the rename is carried out. The planner and the rename read the same routes, so that what the
// preview lets through is what the rename does.
struct SidecarRoute {
    std::string old_sidecar, new_sidecar;  // set for the items that change name
    bool takes = false;                    // this item's photo takes the sidecar along
    std::optional<std::string> copy_from;  // this item's photo gets a copy of that sidecar (its path once renamed)
};
struct SidecarRoutes {
    std::vector<SidecarRoute> items;       // by plan item
    std::unordered_set<std::string> kept;  // sidecar paths a photo keeps (its own, or a new one of that stem)
    std::set<std::string> leaving;         // old sidecar paths of renamed photos that no photo keeps
};

std::optional<std::string> renamed_path(const RenameItem& item) {
    if (item.new_name.empty()) return std::nullopt;
    std::string dest = join(folder_of(item.source), item.new_name);
    if (path_equal(dest, item.source)) return std::nullopt;
    return dest;
}

SidecarRoutes route_sidecars(const std::vector<std::string>& all_photos, const std::vector<RenameItem>& items) {
    SidecarRoutes r;
    r.items.resize(items.size());
    std::unordered_set<std::string> renamed;
    std::map<std::string, std::vector<std::size_t>> leavers;  // old sidecar -> items leaving its stem, plan order
    for (std::size_t i = 0; i < items.size(); ++i) {
        auto dest = renamed_path(items[i]);
        if (!dest) continue;
        SidecarRoute& route = r.items[i];
        route.old_sidecar = sidecar_path(items[i].source);
        route.new_sidecar = sidecar_path(*dest);
        renamed.insert(items[i].source);
        if (path_equal(route.new_sidecar, route.old_sidecar)) r.kept.insert(route.old_sidecar);
        else leavers[route.old_sidecar].push_back(i);
    }
    r.kept.reserve(all_photos.size());
    for (const std::string& p : all_photos)
        if (!renamed.count(p)) r.kept.insert(sidecar_path(p));
    for (const auto& [sidecar, group] : leavers) {
        const bool kept = r.kept.count(sidecar) != 0;
        if (!kept) r.leaving.insert(sidecar);
        // The first new sidecar name takes the sidecar itself when no photo keeps it; each other one gets a copy.
        std::set<std::string> served;
        for (std::size_t i : group) {
            SidecarRoute& route = r.items[i];
            if (!served.insert(ascii_lower(route.new_sidecar)).second) continue;  // shared with an earlier photo
            if (!kept && served.size() == 1) route.takes = true;
            else route.copy_from = kept ? sidecar : r.items[group.front()].new_sidecar;
        }
    }
    return r;
}

}  // namespace

RenamePlan plan_batch_rename(const App& app, const std::vector<TargetPhoto>& targets) {
    RenamePlan plan;
    std::set<std::string> current_paths;
    for (const TargetPhoto& t : targets) current_paths.insert(t.path);

    for (std::size_t i = 0; i < targets.size(); ++i) {
        const TargetPhoto& t = targets[i];
        PatternContext ctx;
        ctx.source_path = t.path;
        auto ex = app.exif.find(t.path);
        ctx.exif_info = ex == app.exif.end() ? nullptr : &ex->second;
        const std::uint64_t seq = static_cast<std::uint64_t>(app.rename_seq_start) + i;
        ctx.seq = seq > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(seq);
        ctx.stars = t.meta.stars;
        const std::string name = clean_file_name(expand_rename_pattern(app.rename_pattern, ctx));
        std::string_view file = path_file_name(t.path);
        std::size_t dot = file.rfind('.');
        std::string ext;
        if (dot != std::string_view::npos && dot != 0 && utf8_is_valid(file.substr(dot + 1)))
            ext = std::string(file.substr(dot + 1));
        RenameItem item{t.path, name.empty() ? std::string() : ext.empty() ? name : name + "." + ext};
        plan.items.push_back(std::move(item));
    }

    const SidecarRoutes routes = route_sidecars(app.all_photos.items(), plan.items);
    std::set<std::string> seen;
    std::map<std::string, std::string> sidecar_claims;  // new sidecar name (lower-cased) -> old sidecar name
    for (std::size_t i = 0; i < plan.items.size(); ++i) {
        const RenameItem& item = plan.items[i];
        bool conflict = false;
        if (item.new_name.empty()) {
            conflict = true;
        } else {
            const bool fresh = seen.insert(ascii_lower(item.new_name)).second;
            const std::string dest = join(folder_of(item.source), item.new_name);
            if (path_equal(dest, item.source)) {
                conflict = !fresh;
            } else {
                if (entry_exists(dest)) conflict = !(fresh && current_paths.count(dest));
                else conflict = !fresh;
                // The sidecar's new name must be free too, or be a sidecar that leaves its name; two photos may
                // end on one sidecar name only when they share their sidecar already (A.CR2, A.JPG), and a
                // photo's sidecar never joins a photo that keeps its own.
                const SidecarRoute& route = routes.items[i];
                auto [claim, first] = sidecar_claims.try_emplace(ascii_lower(route.new_sidecar), route.old_sidecar);
                if (!first && !path_equal(claim->second, route.old_sidecar)) conflict = true;
                if (!path_equal(route.new_sidecar, route.old_sidecar)) {
                    const bool taken = entry_exists(route.new_sidecar);
                    if (taken && !routes.leaving.count(route.new_sidecar)) conflict = true;
                    if (!taken && routes.kept.count(route.new_sidecar) && entry_exists(route.old_sidecar)) conflict = true;
                }
            }
        }
        if (conflict) ++plan.conflicts;
    }
    return plan;
}

// [SECTION] Rename ---------------------------------------------------------------------------------------

std::function<int()> rename_file_op_hook;

namespace {

// Thrown by a step the hook halts; caught at the top of the rename, which then stops as a kill would.
struct RenameHalted {};

// Every file operation of the rename passes here first: 0 lets it run, else the error it fails with.
int step() {
    if (!rename_file_op_hook) return 0;
    const int r = rename_file_op_hook();
    if (r == RENAME_HALT) throw RenameHalted{};
    return r;
}

int move_file(const std::string& from, const std::string& to) {
    if (int err = step()) return err;
    return rename_no_replace(from, to);
}

struct MovedItem {
    std::string source, tmp, new_name;
    std::string old_sidecar, new_sidecar;
    std::optional<std::string> sidecar_tmp;  // the sidecar moved along under its parking name
    std::optional<std::string> copy_from;    // the sidecar it gets a copy of once renamed, as routed
};

// Takes a map's entry out under `from`, if any.
template <class Map>
std::optional<typename Map::mapped_type> take(Map& map, const std::string& from) {
    auto it = map.find(from);
    if (it == map.end()) return std::nullopt;
    std::optional<typename Map::mapped_type> value(std::move(it->second));
    map.erase(it);
    return value;
}

template <class Map>
void put(Map& map, const std::string& to, std::optional<typename Map::mapped_type> value) {
    if (value) map.insert_or_assign(to, std::move(*value));
}

struct TakenRecords {
    std::optional<ImageMeta> meta;
    std::optional<quor::Texture> thumb;
    std::optional<std::string> thumb_failure;
    std::optional<ExifInfo> exif;
    std::optional<AdjustParams> adjustments;
    std::optional<Histogram> histogram;
    std::optional<FocusMap> focus;
    std::optional<ClippingMaps> clipping;
    std::optional<std::pair<quor::Texture, AdjustParams>> render_hi, render_lo;
    std::optional<CropRect> crop;
};

// What is cached under a name shows the photo that had it: dropped for the old and the new names alike.
void forget_name(App& app, const std::string& path) {
    if (auto tex = take(app.preview_textures.entries, path)) quor::release_texture(tex->texture);
    app.thumb_released.erase(path);
    if (auto cached = thumbnail_cache_path(path)) ::unlink(cached->c_str());
}

// The values the folder's opening read follow their photos to the new names, so that a save compares a
// renamed photo with what its own sidecar said then: another program's values there stay untouched.
void move_opened_values(App& app, const std::vector<std::pair<std::string, std::string>>& renamed) {
    if (!app.opened || renamed.empty()) return;
    auto values = std::make_shared<OpenedValues>(*app.opened);  // shared with saves under way: copied
    std::vector<std::optional<ImageMeta>> meta;
    std::vector<std::optional<AdjustParams>> adjustments;
    std::vector<std::optional<CropRect>> crops;
    for (const auto& [from, to] : renamed) {
        meta.push_back(take(values->meta, from));
        adjustments.push_back(take(values->adjustments, from));
        crops.push_back(take(values->crops, from));
    }
    for (std::size_t i = 0; i < renamed.size(); ++i) {
        const std::string& to = renamed[i].second;
        // What the name held at the opening was another file's (a photo since gone): never this one's.
        values->meta.erase(to);
        values->adjustments.erase(to);
        values->crops.erase(to);
        put(values->meta, to, std::move(meta[i]));
        put(values->adjustments, to, std::move(adjustments[i]));
        put(values->crops, to, std::move(crops[i]));
    }
    app.opened = std::move(values);
}

void move_records(App& app, const std::vector<std::pair<std::string, std::string>>& renamed) {
    move_opened_values(app, renamed);
    // Everything is taken out first and put back after, so photos that exchange names keep their own records.
    std::vector<TakenRecords> taken(renamed.size());
    for (std::size_t i = 0; i < renamed.size(); ++i) {
        const std::string& from = renamed[i].first;
        TakenRecords& t = taken[i];
        t.meta = take(app.meta, from);
        t.thumb = take(app.thumb_textures, from);
        t.thumb_failure = take(app.thumb_failures, from);
        t.exif = take(app.exif, from);
        t.adjustments = take(app.adjustments, from);
        t.histogram = take(app.histograms, from);
        t.focus = take(app.focus_maps, from);
        t.clipping = take(app.clipping_maps, from);
        t.render_hi = take(app.renders_hi, from);
        t.render_lo = take(app.renders_lo, from);
        t.crop = take(app.crops, from);
        app.full_images.erase(from);
        app.thumb_images.erase(from);
        if (auto tex = take(app.auto_previews, from)) quor::release_texture(*tex);
        std::erase(app.full_image_order, from);
        std::erase(app.auto_preview_order, from);
        if (app.pending_full.count(from)) app.stale_full.insert(from);
        if (app.pending_auto.count(from)) app.stale_auto.insert(from);
    }
    for (const auto& [from, to] : renamed) {
        forget_name(app, from);
        forget_name(app, to);
        app.renamed_names.insert(from);
        app.renamed_names.insert(to);
    }
    for (std::size_t i = 0; i < renamed.size(); ++i) {
        const std::string& to = renamed[i].second;
        TakenRecords& t = taken[i];
        // A record still under the new name is a photo's since gone (the state file keeps those): the
        // renamed photo comes with its own, or with none.
        if (!t.meta && app.meta.contains(to)) app.meta.erase(to);
        put(app.meta, to, std::move(t.meta));
        if (t.thumb) {
            if (auto old = take(app.thumb_textures, to)) quor::release_texture(*old);
            app.thumb_textures.emplace(to, *t.thumb);
        }
        put(app.thumb_failures, to, std::move(t.thumb_failure));
        put(app.exif, to, std::move(t.exif));
        put(app.adjustments, to, std::move(t.adjustments));
        put(app.histograms, to, std::move(t.histogram));
        put(app.focus_maps, to, std::move(t.focus));
        put(app.clipping_maps, to, std::move(t.clipping));
        put(app.renders_hi, to, std::move(t.render_hi));
        put(app.renders_lo, to, std::move(t.render_lo));
        put(app.crops, to, std::move(t.crop));
    }
    // An AI answer under way was asked about the photo the name held: it is refused as from another folder.
    if (!renamed.empty()) ++app.folder_generation;
    std::map<std::string, std::string> new_path;
    for (const auto& [from, to] : renamed) new_path.emplace(from, to);
    for (std::string& p : app.all_photos.edit()) {
        auto it = new_path.find(p);
        if (it == new_path.end()) continue;
        p = it->second;
        new_path.erase(it);  // the first entry only
    }
}

// Puts a photo back under its old name from `where` after a failed step, its sidecar with it when that one is
// parked. A sidecar never goes where its photo does not: when the photo cannot go back, its sidecar stays
// parked, and the plan, kept, places both at the next opening. The error line says what stayed where;
// `left_parked` counts the files left under a parking name. Whether the photo went back.
bool put_back(const MovedItem& m, const std::string& where, std::string& line, std::size_t& left_parked) {
    const bool back = move_file(where, m.source) == 0;
    if (!back) {
        line += both_languages(" ; la photo est rest\xC3\xA9" "e sous ", " ; the photo stayed as ") +
                std::string(path_file_name(where));
        if (where == m.tmp) ++left_parked;
    }
    if (m.sidecar_tmp && entry_exists(*m.sidecar_tmp) && (!back || move_file(*m.sidecar_tmp, m.old_sidecar) != 0)) {
        line += both_languages(" ; son sidecar est rest\xC3\xA9 sous ", " ; its sidecar stayed as ") +
                std::string(path_file_name(*m.sidecar_tmp));
        ++left_parked;
    }
    return back;
}

// The device and inode at a name (links not followed), which a rename keeps.
std::optional<std::pair<std::uint64_t, std::uint64_t>> identity_of(const std::string& path, int& err) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        err = errno;
        return std::nullopt;
    }
    return std::pair{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// Our own sidecars that the rename touched: those the renamed photos used and those they now have, and the
// copies to be made of our own. Each is written anew from the records once the rename is carried out, so that
// it names its photo (rdf:about) and holds only the values of the photos that now use it. Until then the state
// file that carries the rename out names those whose present text (a copy's: its source's) would bring news
// back into the records: a rename cut short gives no photo a value that its record does not hold.
struct OwnSidecars {
    std::map<std::string, std::vector<SidecarMember>> members;  // by sidecar path, the photos using it now
    std::map<std::string, std::string> copied_from;             // a copy to be made -> its source
    PendingSidecars pending;
};

OwnSidecars find_own_sidecars(const App& app, const std::vector<std::pair<std::string, std::string>>& renamed,
                              const std::map<std::string, std::string>& copies) {
    OwnSidecars out;
    std::map<std::string, std::optional<std::string>> texts;  // our own text, by path; none: not ours
    auto own_text = [&](const std::string& path) -> const std::optional<std::string>& {
        auto [it, fresh] = texts.try_emplace(path);
        if (fresh)
            if (auto text = read_file(path, SIDECAR_READ_LIMIT, false); text && written_by_us(*text))
                it->second = std::move(text);
        return it->second;
    };
    for (const auto& [from, to] : renamed)
        for (const std::string& sidecar : {sidecar_path(from), sidecar_path(to)})
            if (own_text(sidecar)) out.members[sidecar];
    for (const auto& [copy, source] : copies)
        if (own_text(source)) out.members[copy], out.copied_from[copy] = source;
    for (const std::string& p : app.all_photos) {
        auto it = out.members.find(sidecar_path(p));
        if (it == out.members.end()) continue;
        SidecarMember m;
        m.photo = p;
        if (auto r = app.meta.find(p); r != app.meta.end()) m.meta = r->second;
        if (auto a = app.adjustments.find(p); a != app.adjustments.end()) m.adjust = a->second;
        if (auto c = app.crops.find(p); c != app.crops.end()) m.crop = c->second;
        it->second.push_back(std::move(m));
    }
    for (const auto& [sidecar, members] : out.members) {
        auto source = out.copied_from.find(sidecar);
        const std::string& text = *texts[source != out.copied_from.end() ? source->second : sidecar];
        if (auto digest = digest_if_news(text, members)) out.pending[std::string(path_file_name(sidecar))] = *digest;
    }
    return out;
}

// Writes them anew (the copies among them that were made); a failure leaves the sidecar to the next save.
void rewrite_own_sidecars(App& app, const OwnSidecars& own, const std::set<std::string>& copies_made) {
    for (const auto& [sidecar, members] : own.members) {
        if (own.copied_from.count(sidecar) && !copies_made.count(sidecar)) continue;
        const SidecarSavePlan plan = plan_sidecar_save(sidecar, members);
        const bool touches = plan.outcome == SidecarSaveOutcome::Written || plan.outcome == SidecarSaveOutcome::Removed;
        if ((touches && step() != 0) || apply_sidecar_save(plan) == SidecarSaveOutcome::Failed) app.xmp_dirty = true;
    }
}

void run_batch_rename(App& app) {
    const std::vector<TargetPhoto> targets = collect_targets(app, app.rename_scope);
    const RenamePlan plan = plan_batch_rename(app, targets);
    if (plan.conflicts != 0 || plan.items.empty()) return;
    app.rename_errors.clear();

    const std::string folder = folder_of(plan.items.front().source);  // the open folder's, as all its photos
    const std::string plan_path = join(folder, RENAME_PLAN_NAME);
    if (entry_exists(plan_path)) {
        // An earlier rename here left a photo parked: its plan is settled when the folder is opened again.
        app.rename_errors.push_back(std::string(RENAME_PLAN_NAME) + " : " +
                                    both_languages("un renommage pr\xC3\xA9" "c\xC3\xA9" "dent est inachev\xC3\xA9, rouvrez le dossier",
                                                   "an earlier rename is unfinished, open the folder again"));
        return;
    }
    // The state file must stay as it is now until the rename writes it: no save may be under way.
    save_pending_changes(app);
    const SidecarRoutes routes = route_sidecars(app.all_photos.items(), plan.items);

    // The plan: every file that moves, with its parking name and its identity, and the copies to make.
    RenamePlanFile file;
    file.id = new_rename_plan_id();
    std::vector<MovedItem> planned;
    for (std::size_t i = 0; i < plan.items.size(); ++i) {
        const RenameItem& item = plan.items[i];
        if (display_name(item.source) == item.new_name && utf8_is_valid(path_file_name(item.source))) continue;
        const SidecarRoute& route = routes.items[i];
        int err = 0;
        auto id = identity_of(item.source, err);
        if (!id) {
            app.rename_errors.push_back(display_name(item.source) + " : " + errno_text(err));
            continue;
        }
        MovedItem m{item.source, join(folder, rename_parking_name(file.id, i, "tmp")), item.new_name,
                    route.old_sidecar, route.new_sidecar, {}, {}};
        file.moves.push_back(PlannedMove{std::string(path_file_name(item.source)), std::string(path_file_name(m.tmp)),
                                         item.new_name, id->first, id->second});
        if (auto sid = identity_of(m.old_sidecar, err)) {
            if (route.takes) {
                m.sidecar_tmp = join(folder, rename_parking_name(file.id, i, "xmp"));
                file.moves.push_back(PlannedMove{std::string(path_file_name(m.old_sidecar)),
                                                 std::string(path_file_name(*m.sidecar_tmp)),
                                                 std::string(path_file_name(m.new_sidecar)), sid->first, sid->second});
            } else if (route.copy_from) {
                m.copy_from = route.copy_from;
                file.copies.push_back(PlannedCopy{std::string(path_file_name(*route.copy_from)),
                                                  std::string(path_file_name(m.new_sidecar))});
            }
        }
        planned.push_back(std::move(m));
    }

    std::vector<std::pair<std::string, std::string>> renamed;
    std::vector<std::string> stranded_sources;  // photos left under a parking name (their error lines say which)
    std::size_t left_parked = 0;                 // files left under a parking name, which the plan places
    bool plan_written = false;
    if (!planned.empty()) {
        // Written whole before the first file moves: from here on, a rename cut short at any instant is
        // settled by the folder's next opening.
        file.state_before = state_file_digest(folder);
        int err = step();
        if (err == 0 && write_file_atomic(plan_path, serialize_rename_plan(file), true, AtLink::Replace) != WriteResult::Written)
            err = errno;
        if (err != 0) {
            app.rename_errors.push_back(std::string(RENAME_PLAN_NAME) + " : " + errno_text(err));
            planned.clear();
        } else {
            plan_written = true;
        }
    }

    // Phase 1: every photo that changes name goes to its parking name, its sidecar with it.
    std::vector<MovedItem> moved;
    for (MovedItem& m : planned) {
        if (int err = move_file(m.source, m.tmp); err != 0) {
            app.rename_errors.push_back(display_name(m.source) + " : " + errno_text(err));
            continue;
        }
        if (m.sidecar_tmp) {
            if (int err = move_file(m.old_sidecar, *m.sidecar_tmp); err != 0) {
                std::string line = display_name(m.source) + " : " + sidecar_cannot_follow_text() + errno_text(err);
                if (!put_back(m, m.tmp, line, left_parked)) stranded_sources.push_back(m.source);
                app.rename_errors.push_back(std::move(line));
                continue;
            }
        }
        moved.push_back(std::move(m));
    }

    // Phase 2: from the parking names to the new ones; a failure puts the photo back.
    std::map<std::string, std::string> sidecar_now;  // a taken sidecar's old path -> its new one, once there
    std::vector<const MovedItem*> copies_due;
    for (const MovedItem& m : moved) {
        const std::string dest = join(folder_of(m.source), m.new_name);
        if (int err = move_file(m.tmp, dest); err != 0) {
            std::string line = display_name(m.source) + " : " + errno_text(err);
            if (!put_back(m, m.tmp, line, left_parked)) stranded_sources.push_back(m.source);
            app.rename_errors.push_back(std::move(line));
            continue;
        }
        if (m.sidecar_tmp) {
            if (int err = move_file(*m.sidecar_tmp, m.new_sidecar); err != 0) {
                std::string line = display_name(m.source) + " : " + sidecar_cannot_follow_text() + errno_text(err);
                if (!put_back(m, dest, line, left_parked)) renamed.emplace_back(m.source, dest);  // its records follow
                app.rename_errors.push_back(std::move(line));
                continue;
            }
            sidecar_now[m.old_sidecar] = m.new_sidecar;
        }
        renamed.emplace_back(m.source, dest);
        if (m.copy_from) copies_due.push_back(&m);
    }

    move_records(app, renamed);
    // A photo stranded under a parking name is no photo of the folder any more, unless another one now
    // holds its old name; the plan, kept, puts it back at the next opening.
    for (const std::string& s : stranded_sources) {
        const bool reused = std::any_of(renamed.begin(), renamed.end(), [&](const auto& r) { return r.second == s; });
        if (!reused) std::erase(app.all_photos.edit(), s);
    }
    std::vector<std::string>& photos = app.all_photos.edit();
    sort_by_path(photos);
    photos.erase(std::unique(photos.begin(), photos.end()), photos.end());
    app.open_burst.reset();
    app.loupe_photo.reset();
    app.burst_index = 0;
    app.state_dirty = true;
    app.bursts_dirty = true;

    if (plan_written) {
        // The records under the new names carry the rename out: until the state file has them, the next
        // opening puts every file back under the name the state file knows it by.
        bool keep_plan = left_parked != 0;
        // The copies to make, each from where its sidecar is now: the new name of the photo that took it, once
        // that one got there, else its old name.
        std::map<std::string, std::string> copies;
        std::map<std::string, const MovedItem*> copy_for;
        for (const MovedItem* m : copies_due) {
            auto taken = sidecar_now.find(m->old_sidecar);
            copies[m->new_sidecar] = taken != sidecar_now.end() ? taken->second : m->old_sidecar;
            copy_for[m->new_sidecar] = m;
        }
        const OwnSidecars own = find_own_sidecars(app, renamed, copies);
        int err = step();
        std::optional<std::string> state_error;
        if (err != 0) state_error = errno_text(err);
        else state_error = save_folder_state(folder, app.meta.items(), own.pending);
        if (state_error) {
            app.rename_errors.push_back(std::string(STATE_FILE_NAME) + " : " + *state_error);
            keep_plan = true;
        } else {
            // What follows changes files the plan cannot put back: when the state file did not change (no
            // record names a renamed photo), the plan says the rename is carried out.
            bool go_on = true;
            if ((!copies.empty() || !own.members.empty()) && state_file_digest(folder) == file.state_before) {
                file.committed = true;
                int mark = step();
                if (mark == 0 &&
                    write_file_atomic(plan_path, serialize_rename_plan(file), true, AtLink::Replace) != WriteResult::Written)
                    mark = errno;
                if (mark != 0) {
                    app.rename_errors.push_back(std::string(RENAME_PLAN_NAME) + " : " + errno_text(mark));
                    keep_plan = true;
                    go_on = false;
                }
            }
            if (go_on) {
                std::set<std::string> copies_made;
                for (const auto& [copy, source] : copies) {
                    FileResult copy_error;
                    if (int e = step(); e != 0) copy_error = errno_text(e);
                    else if (entry_exists(copy)) copy_error = errno_text(EEXIST);
                    else copy_error = move_or_copy(source, copy, false);
                    if (!copy_error) {
                        copies_made.insert(copy);
                        continue;
                    }
                    app.rename_errors.push_back(display_name(copy_for[copy]->source) + " : " +
                                                sidecar_cannot_follow_text() + *copy_error);
                    keep_plan = keep_plan || !entry_exists(copy);  // the next opening makes it
                }
                rewrite_own_sidecars(app, own, copies_made);
            }
        }
        if (!keep_plan && step() == 0) ::unlink(plan_path.c_str());
    }
    refresh_displayed_list(app);
}

}  // namespace

void apply_batch_rename(App& app) {
    try {
        run_batch_rename(app);
    } catch (const RenameHalted&) {
        // The test hook stopped it as a kill would: nothing more is done.
    }
}

// [SECTION] Window ---------------------------------------------------------------------------------------

void draw_rename_pattern_fields(std::string& pattern, std::uint32_t& seq_start) {
    ImGui::AlignTextToFramePadding();
    draw_label(quor::tr("Motif :", "Pattern:"), quor::Role::secondary_text);
    ImGui::SameLine();
    quor::add_text_field("##vn_rename_pattern", pattern, 220.0f);
    ImGui::SameLine();
    draw_label(quor::tr("D\xC3\xA9" "but seq :", "Seq start:"), quor::Role::secondary_text);
    ImGui::SameLine();
    quor::add_drag_u32("##vn_rename_seq", seq_start, 1, 999999, 1.0f, 90.0f);
}

void draw_rename_preview(const std::string& name, const std::string& new_name) {
    draw_label(name, quor::Role::secondary_text, 11.5f);
    ImGui::SameLine();
    quor::add_icon("arrow-right", 12.0f, quor::color(quor::Role::muted_text));  // falls back to "circle-help"
    ImGui::SameLine();
    if (new_name.empty()) draw_label(quor::tr("(nom vide)", "(empty name)"), quor::Role::danger, 11.5f);
    else draw_label(new_name, quor::Role::text, 11.5f);
}

void draw_rename_window(App& app, float width, std::string_view icon, std::string_view title, bool& close) {
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    w->DC.CursorMaxPos.x = std::max(w->DC.CursorMaxPos.x, w->DC.CursorPos.x + width);
    if (quor::add_dialog_header(icon, quor::color(quor::Role::accent), title)) close = true;

    draw_scope_selector(app.rename_scope, app.displayed.size(), tagged_count(app));
    quor::add_space(6.0f);
    draw_rename_pattern_fields(app.rename_pattern, app.rename_seq_start);
    show_variables_window();
    quor::add_space(6.0f);

    const std::vector<TargetPhoto> targets = collect_targets(app, app.rename_scope);
    const RenamePlan plan = plan_batch_rename(app, targets);
    std::size_t missing = 0;
    for (const TargetPhoto& t : targets)
        if (!app.exif.count(t.path)) ++missing;

    for (std::size_t i = 0; i < plan.items.size() && i < 6; ++i) {
        ImGui::PushID(static_cast<int>(i));
        draw_rename_preview(display_name(plan.items[i].source), plan.items[i].new_name);
        ImGui::PopID();
    }
    if (plan.items.size() > 6)
        draw_label(fill_counts(quor::tr("\xE2\x80\xA6 et {} autres", "\xE2\x80\xA6 and {} more"), plan.items.size() - 6),
              quor::Role::muted_text);
    if (missing != 0)
        draw_label(fill_counts(quor::tr("EXIF en cours de lecture pour {} photo(s) \xE2\x80\x94 les variables de date peuvent \xC3\xAAtre vides.",
                            "EXIF still being read for {} photo(s) \xE2\x80\x94 date variables may be empty."),
                   missing),
              quor::Role::warning);
    if (!app.rename_errors.empty()) {
        quor::add_space(4.0f);
        draw_label(fill_counts(quor::tr("{} erreur(s)", "{} error(s)"), app.rename_errors.size()), quor::Role::danger);
        const std::size_t n = app.rename_errors.size();
        for (std::size_t k = 0; k < 3 && k < n; ++k) draw_label(shown_text(app.rename_errors[n - 1 - k]), quor::Role::muted_text);
    }

    const bool enabled = plan.conflicts == 0 && !app.job && !plan.items.empty();
    std::optional<DialogHint> hint;
    if (plan.conflicts != 0)
        hint = DialogHint{quor::Tone::Danger,
                          fill_counts(quor::tr("{} conflit(s) de nom \xE2\x80\x94 ajoutez {seq} ou changez le motif.",
                                        "{} name conflict(s) \xE2\x80\x94 add {seq} or change the pattern."),
                               plan.conflicts)};
    const std::string button = fill_counts(quor::tr("Renommer {} photo(s)", "Rename {} photo(s)"), plan.items.size());
    quor::add_space(4.0f);
    ImGui::Separator();
    quor::add_space(6.0f);
    if (draw_dialog_host(enabled, button, "pencil", hint)) apply_batch_rename(app);
}

}  // namespace vn
