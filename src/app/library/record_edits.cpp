// The one way into the records (App's Records: meta, adjustments, crops) and their save flags: edits of
// culling records and development values, records carried in by a file job, photos that left the folder or
// changed name.
#include <utility>

#include "app/library/library.h"
#include "app/library/records_access.h"
#include "vars/vars.h"

namespace vn {

namespace {

// Which fields of a record the displayed list reads under the filters, the sort and the search in force.
struct ListReads {
    bool stars = false, color = false, reject = false, tagged = false, iptc = false;
};

ListReads list_reads(const App& app) {
    ListReads r;
    r.stars = app.min_stars || app.sort_by_rating_on;
    r.color = app.color_filter.has_value();
    r.reject = app.reject_filter != RejectFilter::ShowAll;
    r.tagged = app.tagged_only;
    r.iptc = !trim_unicode(app.search).empty();  // the search reads names, IPTC texts and EXIF summaries
    return r;
}

// Those fields of a record; the others stay at their defaults.
struct ListedFields {
    std::uint8_t stars = 0;
    std::optional<ColorLabel> color;
    bool reject = false;
    bool tagged = false;
    std::optional<IptcData> iptc;
    bool operator==(const ListedFields&) const = default;
};

ListedFields listed_fields(const ListReads& reads, const ImageMeta& m) {
    ListedFields f;
    if (reads.stars) f.stars = m.stars;
    if (reads.color) f.color = m.color;
    if (reads.reject) f.reject = m.reject;
    if (reads.tagged) f.tagged = m.tagged;
    if (reads.iptc) f.iptc = m.iptc;
    return f;
}

// Applies `change` to the records of `photos` (created empty when missing); true when the displayed list
// reads what changed.
bool change_records(App& app, std::span<const std::string> photos, const std::function<void(ImageMeta&)>& change) {
    const ListReads reads = list_reads(app);
    bool listed_change = false;
    for (const std::string& photo : photos) {
        ImageMeta& record = RecordsAccess::of(app).meta[photo];
        if (listed_change) {
            change(record);
            continue;
        }
        const ListedFields before = listed_fields(reads, record);
        change(record);
        listed_change = !(listed_fields(reads, record) == before);
    }
    return listed_change;
}

// Whether a rebuild of the list would move `current`: the focused photo (a compared photo, the open burst's
// member) is not the displayed photo at `current`, and a rebuild makes it current, or its burst's leader, or
// the first photo.
bool current_follows_focus(const App& app) {
    const std::optional<std::string> focus = focused_photo(app);
    return focus && !(app.current && *app.current < app.displayed.size() && app.displayed[*app.current] == *focus);
}

// The list rebuilt when it reads what changed, or when the rebuild would move `current` to the focused photo;
// otherwise it would come out as it is, and only the folder's counts are due again.
void settle_list(App& app, bool listed_change) {
    if (listed_change || current_follows_focus(app))
        refresh_displayed_list(app);
    else
        note_records_changed(app);
}

// Calls `f` on each of the three per-photo maps of `records` (the App's, or the values an opening read).
template <class Maps, class F>
void for_each_record_map(Maps& records, F&& f) {
    f(records.meta);
    f(records.adjustments);
    f(records.crops);
}

// Each (old path, new path) takes its entry in `map` to the new path. Everything is taken out first and put
// back after, so photos that exchange names keep their own values; what the new path held before is another
// file's (a photo since gone): never the moved photo's, which comes with its own or with none.
template <class Map>
void move_entries(Map& map, const std::vector<std::pair<std::string, std::string>>& moves) {
    std::vector<std::optional<typename Map::mapped_type>> taken;
    taken.reserve(moves.size());
    for (const auto& [from, to] : moves) taken.push_back(take_entry(map, from));
    for (std::size_t i = 0; i < moves.size(); ++i) {
        const std::string& to = moves[i].second;
        if (map.contains(to)) map.erase(to);
        put_entry(map, to, std::move(taken[i]));
    }
}

// The values the folder's opening read follow their photos to the new names, so that a save compares a
// renamed photo with what its own sidecar said then: another program's values there stay untouched.
void move_opened_values(App& app, const std::vector<std::pair<std::string, std::string>>& moves,
                        const SidecarCases& cases_after) {
    if (moves.empty()) return;
    move_sidecar_memory(moves, open_sidecar_cases(app), cases_after);
    if (!app.opened) return;
    auto values = std::make_shared<OpenedValues>(*app.opened);  // shared with saves under way: copied
    for_each_record_map(*values, [&](auto& map) { move_entries(map, moves); });
    app.opened = std::move(values);
}

}  // namespace

void edit_records(App& app, std::span<const std::string> photos, const std::function<void(ImageMeta&)>& change) {
    if (photos.empty()) return;
    const bool listed_change = change_records(app, photos, change);
    RecordsAccess::of(app).state_dirty = true;
    RecordsAccess::of(app).xmp_dirty = true;
    settle_list(app, listed_change);
}

void edit_record(App& app, const std::string& photo, const std::function<void(ImageMeta&)>& change) {
    edit_records(app, std::span(&photo, 1), change);
}

void set_ai_description(App& app, const std::string& photo, const std::string& text) {
    edit_record(app, photo, [&](ImageMeta& m) { m.ai_description = text; });
    // Into the photo's sidecar with the next save, on the save writer (a failure leaves the description to
    // the state file).
    app.pending_descriptions.emplace_back(photo, text);
}

void set_adjustments(App& app, const std::string& photo, const AdjustParams& params) {
    Records& records = RecordsAccess::of(app);
    const auto stored = records.adjustments.find(photo);
    const AdjustParams before = stored == records.adjustments.end() ? AdjustParams{} : stored->second;
    if (any_adjustment(params))
        records.adjustments.insert_or_assign(photo, params);
    else
        records.adjustments.erase(photo);
    records.xmp_dirty = true;
    if (params == before) return;
    // The renders made with the values before are stale, at both resolutions.
    for (auto* renders : {&app.renders_lo, &app.renders_hi})
        if (auto it = renders->find(photo); it != renders->end()) {
            if (it->second.first && app.release_texture) app.release_texture(it->second.first);
            renders->erase(it);
        }
}

void set_crop(App& app, const std::string& photo, const CropRect& crop) {
    if (is_full_frame(crop))
        RecordsAccess::of(app).crops.erase(photo);
    else
        RecordsAccess::of(app).crops.insert_or_assign(photo, crop);
    RecordsAccess::of(app).xmp_dirty = true;
    RecordsAccess::of(app).state_dirty = true;
}

void take_carried_records(App& app, std::vector<CarriedRecord> records) {
    if (records.empty()) return;
    bool listed_change = false;
    for (CarriedRecord& r : records)
        listed_change = change_records(app, std::span(&r.path, 1), [&](ImageMeta& m) { m = std::move(r.meta); }) ||
                        listed_change;
    RecordsAccess::of(app).state_dirty = true;
    settle_list(app, listed_change);
}

void drop_photos(App& app, const std::vector<std::string>& photos) {
    if (photos.empty()) return;
    for (const std::string& path : photos) {
        std::erase_if(app.all_photos.edit(), [&](const std::string& p) { return path_equal(p, path); });
        for_each_record_map(RecordsAccess::of(app), [&](auto& map) { map.erase(path); });
    }
    RecordsAccess::of(app).state_dirty = true;
    refresh_displayed_list(app);
}

void rename_photos(App& app, const std::vector<std::pair<std::string, std::string>>& renamed,
                   const std::vector<std::pair<std::string, std::string>>& stranded,
                   std::shared_ptr<const SidecarCases> sidecar_cases) {
    // A photo left parked takes its values, with the others, to the name the next opening gives it, so that
    // they are not lost to a renamed photo taking its old name.
    std::vector<std::pair<std::string, std::string>> moves = renamed;
    for (const auto& [source, settled] : stranded)
        if (settled != source) moves.emplace_back(source, settled);
    move_opened_values(app, moves, sidecar_cases ? *sidecar_cases : NO_SIDECAR_CASES);
    app.sidecar_cases = std::move(sidecar_cases);
    for_each_record_map(RecordsAccess::of(app), [&](auto& map) { move_entries(map, moves); });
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
    // A photo stranded under a parking name is no photo of the folder any more, unless another one now
    // holds its old name.
    for (const auto& [s, settled] : stranded) {
        const bool reused = std::any_of(renamed.begin(), renamed.end(), [&](const auto& r) { return r.second == s; });
        if (!reused) std::erase(app.all_photos.edit(), s);
    }
    std::vector<std::string>& photos = app.all_photos.edit();
    sort_by_path(photos);
    photos.erase(std::unique(photos.begin(), photos.end()), photos.end());
    RecordsAccess::of(app).state_dirty = true;
    app.bursts_dirty = true;
}

void ask_sidecars_again(App& app) {
    RecordsAccess::of(app).xmp_dirty = true;
    RecordsAccess::of(app).state_dirty = true;
}

}  // namespace vn
