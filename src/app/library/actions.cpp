// Culling actions on the focused photo, the compare set, action scopes and the IPTC batch.
#include "app/library/library.h"
#include "vars/vars.h"

namespace vn {

namespace {

// Stars, label, reject and tag all go through here, so they act on the photo that focused_photo
// names and do nothing when there is none.
void change_record(App& app, const std::function<void(ImageMeta&)>& change) {
    if (std::optional<std::string> photo = focused_photo(app)) edit_record(app, *photo, change);
}

// The one write of the view: enter_view, enter_compare and leave_compare come here.
void show_view(App& app, ViewMode mode) { app.view = mode; }

}  // namespace

void set_stars(App& app, std::uint8_t stars) {
    change_record(app, [stars](ImageMeta& m) { m.stars = stars; });
}

void set_color_label(App& app, std::uint8_t label) {
    change_record(app, [label](ImageMeta& m) {
        // Setting the label a photo already has removes it, so the same command works as a toggle.
        if (m.color && *m.color == label)
            m.color.reset();
        else
            m.color = label;
    });
}

void toggle_rejected(App& app) {
    change_record(app, [](ImageMeta& m) { m.reject = !m.reject; });
}

void toggle_tagged(App& app) {
    change_record(app, [](ImageMeta& m) { m.tagged = !m.tagged; });
}

void commit_crop(App& app) {
    std::optional<std::string> photo = focused_photo(app);
    // Without a focused photo nothing is stored and crop mode stays on.
    if (!photo) return;
    set_crop(app, *photo, app.crop_edit);
    app.crop_mode = false;
    app.crop_drag = 255;
}

CropRect crop_rect_for(const App& app, const std::string& photo) {
    auto it = app.records().crops.find(photo);
    // A photo without a stored crop gets the full unit rectangle. The lookup adds no entry to the
    // records.
    return it == app.records().crops.end() ? CropRect{0, 0, 1, 1} : it->second;
}

// Acts as a toggle: called while comparing, it leaves. Otherwise it picks a photo, gathers its
// burst or the displayed list as candidates, and switches the view last, once the set, focus and
// window of columns agree.
void enter_compare(App& app) {
    if (app.view == ViewMode::Compare) {
        leave_compare(app);
        return;
    }
    std::optional<std::string> photo;
    // An open burst takes precedence over the grid's current photo; its index is capped at the
    // last member.
    if (app.open_burst && !app.open_burst->empty())
        photo = (*app.open_burst)[std::min(app.burst_index, app.open_burst->size() - 1)];
    else if (app.current && *app.current < app.displayed.size())
        photo = app.displayed[*app.current];
    if (!photo) return;

    std::vector<std::string> candidates;
    std::size_t columns = 0, position = 0;
    auto b = app.burst_of.find(*photo);
    // The burst index is checked against the list before use. A burst of one photo has nothing to
    // compare and falls through to the displayed list.
    if (b != app.burst_of.end() && b->second < app.bursts.size() && app.bursts[b->second].size() > 1) {
        candidates = app.bursts[b->second];
        columns = std::min<std::size_t>(candidates.size(), 4);
        for (std::size_t i = 0; i < candidates.size(); ++i)
            if (path_equal(candidates[i], *photo)) {
                position = i;
                break;
            }
    } else {
        // With fewer than two photos the call ends before any compare state or the view has
        // changed.
        if (app.displayed.size() < 2) return;
        candidates = app.displayed;
        columns = 2;
        position = app.current.value_or(0);
    }
    std::size_t n = candidates.size();
    app.compare_columns = columns;
    app.compare_focus = std::min(position, n - 1);
    // Starts at the focused photo unless that would leave columns empty at the end: with 10
    // candidates, 4 columns and focus 8 it starts at 6 and shows 6 to 9. columns never exceeds n,
    // so the subtraction cannot go below zero.
    app.compare_first = std::min(n - columns, app.compare_focus);
    app.compare_set = std::move(candidates);
    app.zoom = 1.0f;
    app.pan = Vec2f{0, 0};
    app.crop_mode = false;
    show_view(app, ViewMode::Compare);
}

// Finds the index in the displayed list to mark. Outside compare it is the current photo, if still
// in range; in compare it follows the focused photo, first directly and then through its burst.
std::optional<std::size_t> marked_position(const App& app) {
    if (app.view != ViewMode::Compare || app.compare_focus >= app.compare_set.size()) {
        if (app.current && *app.current < app.displayed.size()) return app.current;
        return std::nullopt;
    }
    const std::string& focus = app.compare_set[app.compare_focus];
    auto displayed_at = [&](const std::string& photo) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < app.displayed.size(); ++i)
            if (path_equal(app.displayed[i], photo)) return i;
        return std::nullopt;
    };
    if (const auto at = displayed_at(focus)) return at;
    // A member that grouping shows through another member of its burst: the cell that shows the burst.
    if (const auto b = app.burst_of.find(focus); b != app.burst_of.end() && b->second < app.bursts.size())
        for (const std::string& member : app.bursts[b->second])
            if (const auto at = displayed_at(member)) return at;
    return std::nullopt;
}

std::optional<std::size_t> marked_burst_member(const App& app) {
    // The result is an index into open_burst, so without an open burst there is none.
    if (!app.open_burst) return std::nullopt;
    if (app.view == ViewMode::Compare && app.compare_focus < app.compare_set.size()) {
        for (std::size_t k = 0; k < app.open_burst->size(); ++k)
            if (path_equal((*app.open_burst)[k], app.compare_set[app.compare_focus])) return k;
        // The focused photo may lie outside the open burst, and then no member is marked.
        return std::nullopt;
    }
    return app.burst_index;
}

// Moves the focus and shifts the visible columns just far enough to include it: with compare_first
// 0 and 4 columns, focusing index 5 gives compare_first 2, showing 2 to 5. A photo not in the set
// changes nothing.
void focus_compared_photo(App& app, const std::string& photo) {
    for (std::size_t k = 0; k < app.compare_set.size(); ++k) {
        if (!path_equal(app.compare_set[k], photo)) continue;
        app.compare_focus = k;
        if (k < app.compare_first)
            app.compare_first = k;
        else if (k >= app.compare_first + app.compare_columns)
            app.compare_first = k - app.compare_columns + 1;
        return;
    }
}

void leave_compare(App& app) {
    // Carries the compare focus back to the grid. If the photo is not in the displayed list,
    // current stays where it was.
    if (app.compare_focus < app.compare_set.size()) {
        const std::string& focus = app.compare_set[app.compare_focus];
        for (std::size_t i = 0; i < app.displayed.size(); ++i)
            if (path_equal(app.displayed[i], focus)) {
                app.current = i;
                break;
            }
    }
    // Cleared only after the search, because focus refers to a string inside this set.
    app.compare_set.clear();
    show_view(app, ViewMode::Grid);
}

void enter_view(App& app, ViewMode mode) {
    // Going to the grid through here closes the open burst; leave_compare calls show_view directly
    // and so leaves it open.
    if (mode == ViewMode::Grid) app.open_burst.reset();
    show_view(app, mode);
}

// Resolves the scope to paths, then pairs each path with a copy of its record, so later edits to
// the app's records do not alter the list handed to a job.
std::vector<TargetPhoto> collect_targets(const App& app, ActionScope scope) {
    std::vector<std::string> paths;
    switch (scope) {
        case ActionScope::CurrentPhoto:
            if (auto p = focused_photo(app)) paths.push_back(*p);
            break;
        case ActionScope::DisplayedPhotos:
            paths = app.displayed;
            break;
        case ActionScope::TaggedPhotos:
            // Goes through all_photos and not the displayed list, so tagged photos hidden from
            // view are included.
            for (const std::string& p : app.all_photos) {
                auto it = app.records().meta.find(p);
                if (it != app.records().meta.end() && it->second.tagged) paths.push_back(p);
            }
            break;
    }
    std::vector<TargetPhoto> out;
    out.reserve(paths.size());
    for (std::string& p : paths) {
        auto it = app.records().meta.find(p);
        // A photo without a record gets a default ImageMeta and is not dropped. The lookup
        // precedes the move of p on the next line, which empties the path.
        ImageMeta m = it == app.records().meta.end() ? ImageMeta{} : clone_image_meta(it->second);
        out.push_back(TargetPhoto{std::move(p), std::move(m)});
    }
    return out;
}

// Applies the same test as the TaggedPhotos scope of collect_targets, so the number matches that
// list without copying any record.
std::size_t tagged_count(const App& app) {
    std::size_t n = 0;
    for (const std::string& p : app.all_photos) {
        auto it = app.records().meta.find(p);
        if (it != app.records().meta.end() && it->second.tagged) ++n;
    }
    return n;
}

// Makes the counts kept by folder_counts out of date; needed for changes that its size and
// dirty-flag comparisons would miss.
void note_records_changed(App& app) { ++app.records_generation; }

FolderCounts count_folder(const App& app) {
    FolderCounts c;
    // all_photos is in path order, which mostly agrees with the map's: step through the records alongside and
    // search the map only where the two orders part.
    auto walk = app.records().meta.begin();
    for (const std::string& p : app.all_photos) {
        while (walk != app.records().meta.end() && walk->first < p) ++walk;
        // walk only moves forward. If it has not stopped on p, the map search decides, so the
        // counts do not depend on the two orders agreeing.
        auto it = walk != app.records().meta.end() && walk->first == p ? walk : app.records().meta.find(p);
        if (it == app.records().meta.end()) {
            // A photo without a record counts as unrated, like one with zero stars.
            ++c.unrated;
            continue;
        }
        const ImageMeta& m = it->second;
        // The tests are independent: a tagged photo with 5 stars counts as keeper and as tagged,
        // while one with 1 to 3 stars is neither keeper nor unrated.
        if (m.stars >= 4) ++c.keepers;
        if (m.tagged) ++c.tagged;
        if (m.reject) ++c.rejected;
        if (m.stars == 0) ++c.unrated;
    }
    for (const auto& b : app.bursts)
        if (b.size() > 1) ++c.bursts;
    return c;
}

// Recounts only when a compared value differs from the last count. The returned reference points
// into the cache, so a later recount changes what it shows.
const FolderCounts& folder_counts(App& app, bool keep_stale) {
    FolderCountsCache& cache = app.folder_counts_cache;
    if (!cache.valid || cache.generation != app.records_generation || cache.photos != app.all_photos.size() ||
        cache.records != app.records().meta.size() || cache.burst_groups != app.bursts.size() ||
        cache.state_dirty != app.records().state_dirty) {
        // The caller accepts old counts here, and deferred records that a recount is still owed. A
        // cache never filled is counted at once regardless of keep_stale.
        if (keep_stale && cache.valid) {
            cache.deferred = true;
            return cache.counts;
        }
        cache.deferred = false;
        cache.counts = count_folder(app);
        // Every value compared above must be stored here, or the cache would count as out of date
        // on each call.
        cache.generation = app.records_generation;
        cache.photos = app.all_photos.size();
        cache.records = app.records().meta.size();
        cache.burst_groups = app.bursts.size();
        cache.state_dirty = app.records().state_dirty;
        cache.valid = true;
    }
    return cache.counts;
}

IptcData build_iptc_batch(const App& app) {
    IptcData d;
    d.creator = std::string(trim_unicode(app.iptc_creator));
    d.copyright = std::string(trim_unicode(app.iptc_copyright));
    d.headline = std::string(trim_unicode(app.iptc_headline));
    d.caption = std::string(trim_unicode(app.iptc_caption));
    std::string_view rest = app.iptc_keywords;
    while (true) {
        std::size_t comma = rest.find(',');
        // Without a comma, substr takes the whole remainder, which is then the last keyword.
        std::string_view piece = trim_unicode(rest.substr(0, comma));
        // Blank pieces are dropped: "a, ,b," gives a and b. Repeated keywords are kept.
        if (!piece.empty()) d.keywords.emplace_back(piece);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    d.city = std::string(trim_unicode(app.iptc_city));
    d.country = std::string(trim_unicode(app.iptc_country));
    return d;
}

}  // namespace vn
