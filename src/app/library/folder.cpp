// Folder opening (listing, state file, sidecar import, workers) and saving the pending changes.
//
// Index:
//   [SECTION] Listing
//   [SECTION] Sidecar import
//   [SECTION] Opening
//   [SECTION] Saving

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <system_error>
#include <unordered_map>

#include "app/decode_workers/decode_workers.h"
#include "app/library/library.h"
#include "app/library/records_access.h"
#include "platform/platform.h"
#include "transfer/transfer.h"
#include "vars/vars.h"
#include "xmp/save_writer.h"
#include "xmp/xmp.h"

namespace vn {

namespace fs = std::filesystem;

// [SECTION] Listing ---------------------------------------------------------------------------------------

namespace {

// Regular files with a supported extension directly in the folder; links are not followed, entries that
// cannot be read are skipped. The name is looked at first and the type comes from the listing itself: a
// stat per entry costs tens of milliseconds over a folder of 10,000 photos and their sidecars. Only a file
// system whose listing gives no type is asked for each photo's. The same listing gives the names of the
// sidecars there are (of any type: reading them decides; "IMG_1.XMP" as well as "IMG_1.xmp"), sorted by
// bytes, and of the program's own temporary files.
struct PhotoListing {
    std::vector<std::string> photos;
    std::vector<std::string> sidecars;
    std::vector<std::string> leftovers;
};

PhotoListing list_photos(const std::string& folder) {
    // Joined as the standard library joins a folder and a name.
    const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + '/';
    FolderListing listing = list_folder(
        folder, [](std::string_view n) { return is_supported_photo(n); },
        [](std::string_view n) { return is_sidecar_name(n) || is_leftover_temporary(n); });
    PhotoListing out;
    out.photos.reserve(listing.files.size());
    for (const std::string& name : listing.files) out.photos.push_back(prefix + name);
    for (std::string& name : listing.others) (is_sidecar_name(name) ? out.sidecars : out.leftovers).push_back(std::move(name));
    std::sort(out.sidecars.begin(), out.sidecars.end());
    return out;
}

}  // namespace

bool is_leftover_temporary(std::string_view name) {
    if (is_job_temporary_name(name)) return true;
    const std::optional<std::string_view> target = temporary_name_target(name);
    return target && (*target == STATE_FILE_NAME || *target == RENAME_PLAN_NAME || is_sidecar_name(*target));
}

// [SECTION] Sidecar import --------------------------------------------------------------------------------

void import_sidecars(FolderRecords& records, const std::vector<std::string>& photos,
                     const std::vector<std::string>* listed, const PendingSidecars* pending,
                     const NewerInSidecars* newer, std::uint64_t opening, const SidecarCases* cases,
                     const SidecarPassUnderWay* under_way, std::set<std::string>* left_behind) {
    const SidecarCases& forms = cases ? *cases : NO_SIDECAR_CASES;
    // Each sidecar is read and parsed once (photos that differ only by extension share one), in parallel on
    // the shared pool's threads, into values made here; the values are then merged into the records in path
    // order, as one reader would. Memory is taken on this thread only: the reading threads' arenas would grow page
    // by page, where first use of memory is slow.
    std::vector<std::string> sidecars;
    std::unordered_map<std::string, std::size_t> index;
    std::vector<std::size_t> sidecar_of;
    // The photos sharing a sidecar, linked in path order: the next one's index, or the end.
    std::vector<std::size_t> next_reader(photos.size(), photos.size()), first_reader, last_reader;
    sidecar_of.reserve(photos.size());
    for (std::size_t k = 0; k < photos.size(); ++k) {
        auto [it, inserted] = index.try_emplace(sidecar_path(photos[k], forms), sidecars.size());
        if (inserted) {
            sidecars.push_back(it->first);
            first_reader.push_back(k);
            last_reader.push_back(k);
        } else {
            next_reader[last_reader[it->second]] = k;
            last_reader[it->second] = k;
        }
        sidecar_of.push_back(it->second);
    }
    auto is_listed = [&](std::string_view name) {
        if (!listed) return true;
        return std::binary_search(listed->begin(), listed->end(), name,
                                  [](std::string_view a, std::string_view b) { return a < b; });
    };
    std::vector<std::optional<XmpValues>> values(sidecars.size());
    std::vector<char> missed_save(sidecars.size(), 0);  // still the text the state file's save was to replace
    // Another program's sidecar that the pass under way was to change, still holding the text it held then:
    // the properties the pass was to set there.
    std::vector<const SidecarNews*> missed_pass(sidecars.size(), nullptr);
    // The orientation of each photo whose sidecar holds a crop, read with the sidecar: the crop is in the
    // photo's stored frame, the records' in the upright one.
    std::vector<int> orientation(photos.size(), 1);
    auto read_sidecars = [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i != end; ++i) {
            const std::string_view name = path_file_name(sidecars[i]);
            if (!is_listed(name)) continue;
            auto text = read_file(sidecars[i]);
            if (!text || !reads_as_utf8(*text)) continue;
            values[i].emplace(read_xmp_values(*text));
            if (values[i]->crop)
                for (std::size_t k = first_reader[i]; k != photos.size(); k = next_reader[k])
                    orientation[k] = photo_orientation(photos[k]);
            if (opening) note_sidecar_read(sidecars[i], *values[i], opening);
            std::optional<std::string> digest;
            auto digest_of_text = [&]() -> const std::string& {
                if (!digest) digest = sidecar_digest(*text);
                return *digest;
            };
            if (pending && !pending->empty())
                if (auto p = pending->find(name); p != pending->end()) missed_save[i] = p->second == digest_of_text();
            if (under_way && !under_way->empty())
                if (auto u = under_way->find(name); u != under_way->end() && u->second.digest == digest_of_text())
                    missed_pass[i] = &u->second.properties;
        }
    };
    // Spread over the pool's workers that did start; without any, read here one after another.
    parallel_for_chunks(sidecars.size(), 16, read_sidecars);
    if (left_behind)
        for (std::size_t i = 0; i < sidecars.size(); ++i)
            if (missed_save[i]) left_behind->insert(sidecars[i]);
    // all_photos is in path order, for one folder the records' own order: each record is found or placed
    // from where the previous one was (a wrong hint only costs a search). A sidecar's news is made from its
    // photos' records as the state file gave them, when its first photo comes: the others come later.
    std::vector<std::optional<SidecarNews>> news(sidecars.size());
    std::vector<SidecarReader> readers;
    auto next = records.meta.begin();
    for (std::size_t k = 0; k < photos.size(); ++k) {
        const std::string& photo = photos[k];
        std::optional<XmpValues>& cached = values[sidecar_of[k]];
        if (!cached) continue;
        XmpValues& v = *cached;
        if (any_adjustment(v.adjust)) records.adjustments[photo] = v.adjust;
        while (next != records.meta.end() && next->first < photo) ++next;
        auto record = next != records.meta.end() && next->first == photo ? next : records.meta.try_emplace(next, photo);
        std::optional<SidecarNews>& sidecar_news_of = news[sidecar_of[k]];
        if (!sidecar_news_of) {
            // Another program's values that the last save kept there, newer than the state file's: the file's
            // show (the user had not changed them since). A file that save did not reach holds them too, but
            // for a state file of an older version, which did not name its pass.
            if (newer && !newer->empty() && (!missed_save[sidecar_of[k]] || missed_pass[sidecar_of[k]]))
                if (auto n = newer->find(path_file_name(sidecars[sidecar_of[k]])); n != newer->end()) {
                    take_newer_values(record->second, v, n->second);
                    for (std::size_t o = next_reader[k]; o != photos.size(); o = next_reader[o])
                        if (auto other = records.meta.find(photos[o]); other != records.meta.end())
                            take_newer_values(other->second, v, n->second);
                }
            readers.assign(1, SidecarReader{photo, &record->second});
            for (std::size_t o = next_reader[k]; o != photos.size(); o = next_reader[o]) {
                auto other = records.meta.find(photos[o]);
                readers.push_back(SidecarReader{photos[o], other != records.meta.end() ? &other->second : nullptr});
            }
            // An AI description of theirs that the sidecar carries is not their caption.
            v = values_for_readers(std::move(v), readers);
            sidecar_news_of = sidecar_news(v, readers);
            if (missed_save[sidecar_of[k]]) {
                // What it says is what the records said before their last save: no news. What that would
                // have brought back is the next save's to write there.
                claim_sidecar_properties(sidecars[sidecar_of[k]], news_changing_records(v, readers, *sidecar_news_of));
                sidecar_news_of = SidecarNews{};
            }
            // What the pass was to set there is set by the next save, to the records' values.
            if (missed_pass[sidecar_of[k]]) claim_sidecar_properties(sidecars[sidecar_of[k]], *missed_pass[sidecar_of[k]]);
        }
        merge_sidecar_news(record->second, v, *sidecar_news_of);
        next = std::next(record);
        if (v.crop) records.crops[photo] = crop_to_upright(*v.crop, orientation[k]);
    }
}

void import_sidecars(App& app, const std::vector<std::string>* listed) {
    Records& kept = RecordsAccess::of(app);
    FolderRecords records{kept.meta.take(), kept.adjustments.take(), kept.crops.take()};
    const SidecarCases cases = listed ? sidecar_cases(*listed) : open_sidecar_cases(app);
    import_sidecars(records, app.all_photos, listed, nullptr, nullptr, 0, &cases);
    kept.meta = std::move(records.meta);
    kept.adjustments = std::move(records.adjustments);
    kept.crops = std::move(records.crops);
}

const SidecarCases& open_sidecar_cases(const App& app) {
    return app.sidecar_cases ? *app.sidecar_cases : NO_SIDECAR_CASES;
}

// [SECTION] Opening ---------------------------------------------------------------------------------------

void reset_folder_fields(App& app) {
    if (app.release_folder_textures) app.release_folder_textures(app);
    static_cast<FolderFields&>(app) = FolderFields{};
    RecordsAccess::of(app).adjustments = TrackedMap<AdjustParams>{};
    RecordsAccess::of(app).crops = TrackedMap<CropRect>{};
    // The preview cache's limits are the program's, not the folder's.
    app.preview_textures.entries.clear();
    app.preview_textures.tick = 0;
}

FolderRead read_folder(const std::string& folder, std::chrono::nanoseconds leftover_age) {
    FolderRead read;
    read.folder = folder;
    // A batch rename cut short is settled before anything is listed or read, so that each photo is found
    // once, under the name its record and its sidecar have.
    read.rename_plan_set_aside = settle_rename_plan(folder).set_aside;
    // So is a copy or move of a photo with its sidecar: each photo stands beside its sidecar, and no sidecar
    // stays without its photo.
    settle_transfer_journals(folder);
    PhotoListing listing = list_photos(folder);
    remove_stale_files(folder, listing.leftovers, leftover_age);
    read.all_photos = std::move(listing.photos);
    // One folder's names in byte order are in path order but for names holding a backslash (a separator
    // to the path order): sorted by bytes first, then by paths only when that is not the path order.
    std::sort(read.all_photos.begin(), read.all_photos.end());
    if (!std::is_sorted(read.all_photos.begin(), read.all_photos.end(),
                        [](const std::string& a, const std::string& b) { return path_less(a, b); }))
        sort_by_path(read.all_photos);
    read.saved_photos = std::make_shared<const std::vector<std::string>>(read.all_photos);
    PendingSidecars pending;
    NewerInSidecars newer;
    std::optional<SidecarPassUnderWay> under_way;
    auto opened_state = std::make_shared<OpenedState>();
    // Seen before it is read: a file another writer replaces in between is read again by the first save.
    opened_state->state_file = see_state_file(folder);
    read.records.meta = load_folder_state(folder, &pending, &newer, &read.state_file_set_aside, &under_way);
    read.opening = new_sidecar_opening();
    SidecarCases cases = sidecar_cases(listing.sidecars);
    import_sidecars(read.records, read.all_photos, &listing.sidecars, &pending, &newer, read.opening, &cases,
                    under_way ? &*under_way : nullptr, &opened_state->left_behind);
    read.opened_state = std::move(opened_state);
    // The next save finishes what the last one left: our own sidecars rewritten from the records, another
    // program's brought to them where that save was to change them.
    read.save_cut_short = !pending.empty() || under_way.has_value();
    if (read.save_cut_short)
        for (const std::string& photo : read.all_photos) {
            const std::string sidecar = sidecar_path(photo, cases);
            if (!pending.count(path_file_name(sidecar))) continue;
            auto record = read.records.meta.find(photo);
            if (record != read.records.meta.end() && record->second.ai_description)
                read.descriptions.emplace_back(photo, *record->second.ai_description);
        }
    read.opened = std::make_shared<const OpenedValues>(
        OpenedValues{read.records.meta, read.records.adjustments, read.records.crops});
    if (!cases.names.empty()) read.sidecar_cases = std::make_shared<const SidecarCases>(std::move(cases));
    return read;
}

FolderRead read_folder_to_open(const std::string& folder) {
    FolderLockTry lock = lock_folder(folder);
    if (lock.held_elsewhere) {
        FolderRead refused;
        refused.folder = folder;
        refused.refused = FOLDER_HELD_ELSEWHERE;
        return refused;
    }
    FolderRead read = read_folder(folder);
    read.lock = std::move(lock.lock);
    return read;
}

bool install_folder(App& app, FolderRead read) {
    // Another window has the folder: the open one stays as it is, and the status bar says why.
    if (read.refused) {
        app.open_error.emplace(std::move(read.folder), std::move(*read.refused));
        return false;
    }
    // The threads first: when one cannot start, the open folder is not left.
    if (Result<void> started = start_decode_threads(app.decode_threads); !started.ok()) {
        app.open_error.emplace(std::move(read.folder), started.error());
        return false;
    }
    save_pending_changes(app);
    stop_decode_workers(app);
    reset_folder_fields(app);
    // The folder left and its saves are done with: the new one has not failed a save yet.
    if (app.save_queue) take_save_results(*app.save_queue);
    app.save_error.reset();
    app.save_fault.reset();
    app.open_error.reset();

    app.all_photos = std::move(read.all_photos);
    app.saved_photos = std::move(read.saved_photos);
    app.saved_photos_changes = app.all_photos.changes();
    app.sidecar_cases = std::move(read.sidecar_cases);
    // The records as read, which the opening's values are a copy of: the folder's first save hands the
    // writer those values and the records changed since.
    app.save_base = read.opened ? read.opened
                                : std::make_shared<const OpenedValues>(OpenedValues{
                                      read.records.meta, read.records.adjustments, read.records.crops});
    app.saves_hold_records_of = read.folder;
    RecordsAccess::of(app).meta.reset(std::move(read.records.meta));
    RecordsAccess::of(app).adjustments.reset(std::move(read.records.adjustments));
    RecordsAccess::of(app).crops.reset(std::move(read.records.crops));
    app.opened = std::move(read.opened);
    app.opened_state = std::move(read.opened_state);
    app.opening = read.opening ? read.opening : new_sidecar_opening();
    app.current_folder = std::move(read.folder);
    // The folder left is let go of (a running copy or move holds the locks it needs itself).
    app.folder_lock = std::move(read.lock);
    // The sidecars the last save did not reach are brought up to date by the next one (at the latest when
    // the folder is left), which also writes the state file without naming them.
    if (read.save_cut_short) RecordsAccess::of(app).xmp_dirty = true;
    app.pending_descriptions = std::move(read.descriptions);
    app.rename_plan_set_aside = std::move(read.rename_plan_set_aside);
    app.state_file_set_aside = std::move(read.state_file_set_aside);
    ++app.folder_generation;

    // No queue exists yet, so this hands no decode order over.
    refresh_displayed_list(app);
    app.thumbs_missing = app.displayed.size();
    app.current = app.displayed.empty() ? std::nullopt : std::optional<std::size_t>(0);

    start_decode_workers(app, app.displayed, app.all_photos);
    return true;
}

void open_folder(App& app, const std::string& folder) {
    app.folder_load.reset();  // a reading still under way is left to end on its own
    // Pending changes first, so that reading the folder again finds them on disk.
    save_pending_changes(app);
    install_folder(app, read_folder_to_open(folder));
}

FolderReadStart start_folder_read(const std::string& folder, std::function<void()> wake) {
    auto load = std::make_shared<FolderLoad>();
    load->folder = folder;
    Result<void> started = start_detached([load, wake = std::move(wake)] {
        FolderRead read;
        try {
            read = read_folder_to_open(load->folder);
        } catch (...) {
            read = FolderRead{};  // an unreadable folder opens empty, as at once
            read.folder = load->folder;
        }
        {
            std::lock_guard lock(load->mutex);
            load->read = std::move(read);
        }
        if (wake) wake();
    });
    if (!started) return {nullptr, started.error()};
    return {std::move(load), std::nullopt};
}

void request_open_folder(App& app, const std::string& folder) {
    // The open folder itself (a refresh, or the same folder under another name) is read at once: edits
    // made while it was read would otherwise be read over.
    std::error_code ec;
    if (app.current_folder &&
        (path_equal(*app.current_folder, folder) || fs::equivalent(*app.current_folder, folder, ec))) {
        if (may_leave_folder(app, folder)) open_folder(app, folder);
        return;
    }
    app.open_error.reset();
    FolderReadStart start = start_folder_read(folder, app.wake_window);
    app.folder_load = std::move(start.load);  // a reading still under way is left to end on its own
    if (start.error) app.open_error.emplace(folder, std::move(*start.error));
}

bool drain_folder_load(App& app) {
    if (!app.folder_load) return false;
    std::optional<FolderRead> read;
    {
        std::lock_guard lock(app.folder_load->mutex);
        read = std::move(app.folder_load->read);
    }
    if (!read) return false;
    app.folder_load.reset();
    std::string next = read->folder;
    if (read->refused) return install_folder(app, std::move(*read));  // the open folder is not left
    if (!may_leave_folder(app, std::move(next), &read)) return false;
    return install_folder(app, std::move(*read));
}

// [SECTION] Saving ----------------------------------------------------------------------------------------

namespace {

template <typename Value>
void take_changes(TrackedMap<Value>& records, std::map<std::string, std::optional<Value>>& changes) {
    for (const std::string& path : records.changed()) {
        auto it = records.find(path);
        changes.emplace(path, it != records.end() ? std::optional<Value>(it->second) : std::nullopt);
    }
    records.forget_changes();
}

// The records into a snapshot: those changed since the last save, over the records the writer holds (the
// folder's last snapshot's, or the opening's for its first save); every record when the writer holds
// none of this folder or a whole map was replaced.
void take_record_changes(App& app, SaveSnapshot& snapshot) {
    const bool held = app.saves_hold_records_of && *app.saves_hold_records_of == snapshot.folder;
    Records& records = RecordsAccess::of(app);
    if (!held || records.meta.replaced() || records.adjustments.replaced() || records.crops.replaced()) {
        snapshot.meta = records.meta.items();
        snapshot.adjustments = records.adjustments.items();
        snapshot.crops = records.crops.items();
        records.meta.forget_changes();
        records.adjustments.forget_changes();
        records.crops.forget_changes();
    } else {
        snapshot.base = std::move(app.save_base);
        RecordChanges& changes = snapshot.changes.emplace();
        take_changes(records.meta, changes.meta);
        take_changes(records.adjustments, changes.adjustments);
        take_changes(records.crops, changes.crops);
    }
    app.save_base.reset();
    app.saves_hold_records_of = snapshot.folder;
}

}  // namespace

void save_pending_changes_in_background(App& app) {
    if (!RecordsAccess::of(app).state_dirty && !RecordsAccess::of(app).xmp_dirty) return;
    // Whatever was saved changed since the last save, including records changed without a list rebuild.
    note_records_changed(app);
    if (app.current_folder) {
        if (!app.save_queue) {
            app.save_queue = std::make_shared<SaveQueue>();
            app.save_queue->wake = app.wake_window;
            app.saves_hold_records_of.reset();  // a new writer holds no records
        }
        SaveSnapshot snapshot;
        snapshot.folder = *app.current_folder;
        snapshot.state = true;
        // A failed save is tried again whole: the sidecars it could not write are written by this one too.
        snapshot.sidecars = RecordsAccess::of(app).xmp_dirty || app.save_error.has_value();
        // The list the previous save took while it has not changed since (copying ten thousand names cost
        // the frame milliseconds of new memory, comparing them one).
        if (!app.saved_photos || app.saved_photos_changes != app.all_photos.changes()) {
            app.saved_photos = std::make_shared<const std::vector<std::string>>(app.all_photos.items());
            app.saved_photos_changes = app.all_photos.changes();
        }
        snapshot.photos = app.saved_photos;
        snapshot.sidecar_cases = app.sidecar_cases;
        take_record_changes(app, snapshot);
        snapshot.opened = app.opened;
        snapshot.opened_state = app.opened_state;
        snapshot.opening = app.opening;
        snapshot.descriptions = std::move(app.pending_descriptions);
        app.pending_descriptions.clear();
        if (app.job && snapshot.sidecars && !app.job->photos.empty()) {
            // The job may be moving these sidecars right now; they are written once it has ended.
            for (const auto& [path, meta] : app.job->photos) snapshot.held_photos.insert(path);
            app.job_sidecars_held = true;
        }
        submit_save(app.save_queue, std::move(snapshot));
    }
    RecordsAccess::of(app).state_dirty = false;
    RecordsAccess::of(app).xmp_dirty = false;
    app.sidecars_dirty_since.reset();
    app.last_flush = Clock::now();
}

void save_pending_changes(App& app) {
    save_pending_changes_in_background(app);
    if (app.save_queue) wait_for_saves(*app.save_queue);
}

void drain_save_results(App& app) {
    if (!app.save_queue) return;
    for (SaveResult& r : take_save_results(*app.save_queue))
        if (app.current_folder && r.folder == *app.current_folder) {
            app.save_error = r.error ? std::optional<std::string>(r.error->text) : std::nullopt;
            app.save_fault = std::move(r.error);
        }
}

bool save_before_leaving(App& app) {
    // Written whole again (see save_pending_changes_in_background).
    if (app.save_error) RecordsAccess::of(app).state_dirty = true;
    save_pending_changes(app);
    drain_save_results(app);
    return !app.save_error;
}

bool may_leave_folder(App& app, std::optional<std::string> next, std::optional<FolderRead>* read) {
    if (save_before_leaving(app)) {
        app.unsaved_leave.reset();
        return true;
    }
    UnsavedLeave& leave = app.unsaved_leave.emplace();
    leave.folder = app.current_folder.value_or("");
    leave.error = *app.save_error;
    leave.fault = app.save_fault;
    leave.next = std::move(next);
    if (read) leave.read = std::move(*read);
    return false;
}

bool settle_unsaved_leave(App& app, bool save_again) {
    if (!app.unsaved_leave) return false;
    if (save_again && !save_before_leaving(app)) {
        app.unsaved_leave->error = *app.save_error;
        app.unsaved_leave->fault = app.save_fault;
        return false;
    }
    if (!save_again) {
        // Given up with the other changes: the next save is the next folder's, which must not write them.
        RecordsAccess::of(app).state_dirty = false;
        RecordsAccess::of(app).xmp_dirty = false;
        app.pending_descriptions.clear();
        app.save_error.reset();
        app.save_fault.reset();
    }
    UnsavedLeave leave = std::move(*app.unsaved_leave);
    app.unsaved_leave.reset();
    if (leave.read) install_folder(app, std::move(*leave.read));
    else if (leave.next) open_folder(app, *leave.next);
    return true;
}

}  // namespace vn
