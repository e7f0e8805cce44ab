// The displayed list: filters, text search, sort, burst leaders, the focused photo kept by path, and the
// new decode order handed to the thumbnail workers.
#include <algorithm>

#include "app/decode_workers/decode_workers.h"
#include "app/library/library.h"
#include "vars/vars.h"

namespace vn {

std::optional<std::string> focused_photo(const App& app) {
    if (app.view == ViewMode::Compare && app.compare_focus < app.compare_set.size())
        return app.compare_set[app.compare_focus];
    if (app.open_burst && !app.open_burst->empty())
        return (*app.open_burst)[std::min(app.burst_index, app.open_burst->size() - 1)];
    if (app.current && *app.current < app.displayed.size()) return app.displayed[*app.current];
    return std::nullopt;
}

namespace {

const ImageMeta EMPTY_META{};

bool contains_lower(std::string_view text, const std::string& needle) {
    bool ascii = true;
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    if (!ascii) return lower_case_full(text).find(needle) != std::string::npos;
    // ASCII text: compared in place, without building its lower-case copy
    if (needle.size() > text.size()) return false;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i + needle.size() <= text.size(); ++i) {
        std::size_t k = 0;
        while (k < needle.size() && lower(text[i + k]) == needle[k]) ++k;
        if (k == needle.size()) return true;
    }
    return false;
}

// [SECTION] Search index

// A text's index in the search index's table, made on its first sight (texts are looked up as they are,
// and lower-cased once each).
std::uint32_t text_id(SearchIndex& index, const std::optional<std::string>& text) {
    if (!text) return 0;
    if (const auto it = index.text_ids.find(*text); it != index.text_ids.end()) return it->second;
    const auto id = static_cast<std::uint32_t>(index.texts.size());
    index.texts.push_back(lower_case_full(*text));
    index.text_ids.emplace(*text, id);
    return id;
}

void index_exif(SearchIndex& index, std::size_t k, const ExifInfo* e) {
    index.camera[k] = e ? text_id(index, e->camera) : 0;
    index.lens[k] = e ? text_id(index, e->lens) : 0;
}

bool paths_in_order(const std::string& a, const std::string& b) { return path_less(a, b); }

// Whether all_photos is in path order (App.all_photos_in_path_order).
bool photos_in_path_order(App& app) {
    const std::uint64_t now = app.all_photos.changes();
    if (!app.all_photos_in_path_order || app.all_photos_in_path_order->first != now)
        app.all_photos_in_path_order.emplace(
            now, std::is_sorted(app.all_photos.begin(), app.all_photos.end(), paths_in_order));
    return app.all_photos_in_path_order->second;
}

// The photo's position in all_photos, which is kept in path order (a table of positions is made for a
// list that is not).
std::optional<std::size_t> position_of(App& app, const std::string& photo) {
    SearchIndex& index = app.search_index;
    const auto& list = app.all_photos.items();
    if (photos_in_path_order(app)) {
        const auto it = std::lower_bound(list.begin(), list.end(), photo, paths_in_order);
        if (it == list.end() || *it != photo) return std::nullopt;
        return static_cast<std::size_t>(it - list.begin());
    }
    if (index.position.empty())
        for (std::size_t k = 0; k < list.size(); ++k) index.position.try_emplace(list[k], static_cast<std::uint32_t>(k));
    const auto it = index.position.find(photo);
    if (it == index.position.end()) return std::nullopt;
    return it->second;
}

}  // namespace

void sync_search_index(App& app) {
    SearchIndex& index = app.search_index;
    const std::size_t n = app.all_photos.size();
    const bool new_list = !index.made || index.photos_changes != app.all_photos.changes();
    if (new_list) {
        index.made = true;
        index.photos_changes = app.all_photos.changes();
        index.position.clear();
        index.names.clear();
        index.name_end.clear();
        index.name_end.reserve(n);
        for (const std::string& photo : app.all_photos) {
            const std::string_view name = path_file_name(photo);
            if (std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
                const std::size_t from = index.names.size();
                index.names += name;
                for (std::size_t i = from; i < index.names.size(); ++i)
                    if (index.names[i] >= 'A' && index.names[i] <= 'Z') index.names[i] = static_cast<char>(index.names[i] - 'A' + 'a');
            } else if (utf8_is_valid(name)) {
                index.names += lower_case_full(name);
            }
            index.name_end.push_back(static_cast<std::uint32_t>(index.names.size()));
        }
    }
    if (new_list || app.exif.replaced()) {
        index.camera.assign(n, 0);
        index.lens.assign(n, 0);
        OrderedWalk<std::map<std::string, ExifInfo>> exif{app.exif};
        for (std::size_t k = 0; k < n; ++k) {
            const auto e = exif.find(app.all_photos[k]);
            if (e != app.exif.end()) index_exif(index, k, &e->second);
        }
    } else {
        for (const std::string& path : app.exif.changed()) {
            const std::optional<std::size_t> k = position_of(app, path);
            if (!k) continue;
            const auto e = app.exif.find(path);
            index_exif(index, *k, e != app.exif.end() ? &e->second : nullptr);
        }
    }
    app.exif.forget_changes();
}

namespace {

// Whether any record has IPTC text, kept by the records' change count.
bool any_iptc(App& app) {
    SearchIndex& index = app.search_index;
    if (index.iptc_for != app.records().meta.changes()) {
        index.any_iptc = std::any_of(app.records().meta.begin(), app.records().meta.end(),
                                     [](const auto& r) { return r.second.iptc && !r.second.iptc->all_empty(); });
        index.iptc_for = app.records().meta.changes();
    }
    return index.any_iptc;
}

// [SECTION] Filters

struct FilterContext {
    const App& app;
    std::string needle;
    OrderedWalk<std::map<std::string, ImageMeta>> records{app.records().meta};
    bool any_iptc = false;
    std::vector<std::int8_t> text_hits{};  // by text of the search index: -1 not looked at yet
    bool text_matches(std::uint32_t id) {
        if (id == 0) return false;
        std::int8_t& hit = text_hits[id];
        if (hit < 0) hit = app.search_index.texts[id].find(needle) != std::string::npos;
        return hit == 1;
    }
};

const ImageMeta& record_of(FilterContext& ctx, const std::string& photo) {
    auto it = ctx.records.find(photo);
    return it == ctx.app.records().meta.end() ? EMPTY_META : it->second;
}

// Whether the photo (at position k of all_photos) passes the filters and the search. Its record is looked
// up only when a filter or the search needs it, and then left in `record`.
bool passes(FilterContext& ctx, std::size_t k, const std::string& photo, const ImageMeta*& record) {
    const App& app = ctx.app;
    auto record_now = [&]() -> const ImageMeta& {
        if (!record) record = &record_of(ctx, photo);
        return *record;
    };
    if (app.min_stars || app.reject_filter != RejectFilter::ShowAll || app.color_filter || app.tagged_only) {
        const ImageMeta& m = record_now();
        if (app.min_stars && m.stars < *app.min_stars) return false;
        if (app.reject_filter == RejectFilter::HideRejected) {
            if (m.reject) return false;
        } else if (app.reject_filter != RejectFilter::ShowAll) {
            if (!m.reject) return false;
        }
        if (app.color_filter && (!m.color || *m.color != *app.color_filter)) return false;
        if (app.tagged_only && !m.tagged) return false;
    }
    if (!ctx.needle.empty()) {
        // The name, the IPTC texts, then the camera and the lens, each in lower case.
        const SearchIndex& index = app.search_index;
        const std::size_t start = k == 0 ? 0 : index.name_end[k - 1];
        bool hit = std::string_view(index.names).substr(start, index.name_end[k] - start).find(ctx.needle) !=
                   std::string_view::npos;
        if (!hit && ctx.any_iptc && record_now().iptc) {
            const IptcData& i = *record_now().iptc;
            for (const std::string* t : {&i.creator, &i.caption, &i.headline, &i.city, &i.country})
                if (!hit && contains_lower(*t, ctx.needle)) hit = true;
            for (const std::string& word : i.keywords)
                if (!hit && contains_lower(word, ctx.needle)) hit = true;
        }
        if (!hit) hit = ctx.text_matches(index.camera[k]) || ctx.text_matches(index.lens[k]);
        if (!hit) return false;
    }
    return true;
}

// With bursts grouped, each burst shows as its first member (in capture order) that the filters keep; a
// photo in no burst (no capture time, or none read yet) forms no burst and shows as itself: the rows of `kept`
// (all_photos positions, in order) lose the other members of the bursts. Returns the member that shows the
// burst of `focus` in its place when the filters keep `focus` but another member shows its burst.
std::optional<std::string> keep_burst_leaders(App& app, std::vector<DisplayedRow>& kept,
                                              const std::optional<std::string>& focus) {
    // By position in all_photos: 1 kept by the filters; 2 a member of a burst that another member shows.
    std::vector<char> state(app.all_photos.size(), 0);
    for (const DisplayedRow& row : kept) state[row.photo] = 1;
    std::optional<std::string> stand_in;
    for (const auto& burst : app.bursts) {
        std::optional<std::size_t> shown;
        bool holds_focus = false;
        for (const std::string& member : burst) {
            const std::optional<std::size_t> k = position_of(app, member);
            const bool kept_by_filters = k && state[*k] == 1;
            if (kept_by_filters && focus && path_equal(member, *focus)) holds_focus = true;
            if (kept_by_filters && !shown) shown = k;
            else if (k) state[*k] = 2;
        }
        if (holds_focus && shown) stand_in = app.all_photos[*shown];
    }
    std::erase_if(kept, [&](const DisplayedRow& row) { return state[row.photo] == 2; });
    return stand_in;
}

}  // namespace

void refresh_displayed_list(App& app) {
    note_records_changed(app);
    refresh_displayed_view(app);
}

void refresh_displayed_view(App& app) {
    std::optional<std::string> keep = focused_photo(app);

    FilterContext ctx{app, lower_case_full(trim_unicode(app.search))};
    if (!ctx.needle.empty()) {
        sync_search_index(app);
        ctx.any_iptc = any_iptc(app);
        ctx.text_hits.assign(app.search_index.texts.size(), -1);
    }
    // The walk follows all_photos, which is kept in path order, so the record and thumbnail lookups step
    // through their maps instead of searching them.
    ThumbnailWaits waits_for_thumbnail(app);
    std::vector<DisplayedRow>& kept = app.displayed_rows;
    kept.clear();
    kept.reserve(app.all_photos.size());
    for (std::size_t k = 0; k < app.all_photos.size(); ++k) {
        const std::string& photo = app.all_photos[k];
        const ImageMeta* record = nullptr;
        if (!passes(ctx, k, photo, record)) continue;
        const bool needs = waits_for_thumbnail(photo);
        // The stars matter to the rating sort only.
        const std::uint8_t stars = app.sort_by_rating_on ? (record ? *record : record_of(ctx, photo)).stars : 0;
        kept.push_back(DisplayedRow{k, stars, needs});
    }
    std::optional<std::string> stand_in;
    if (app.group_bursts) stand_in = keep_burst_leaders(app, kept, keep);
    auto path_order = [&](const DisplayedRow& a, const DisplayedRow& b) {
        return path_less(app.all_photos[a.photo], app.all_photos[b.photo]);
    };
    // The rows follow all_photos: in path order whenever it is.
    const bool in_path_order = photos_in_path_order(app) || std::is_sorted(kept.begin(), kept.end(), path_order);
    if (app.sort_by_rating_on) {
        // Equal stars keep path order: a stable sort on the stars alone, once the list is in path order.
        if (!in_path_order) std::stable_sort(kept.begin(), kept.end(), path_order);
        std::stable_sort(kept.begin(), kept.end(), [](const DisplayedRow& a, const DisplayedRow& b) { return a.stars > b.stars; });
    } else if (!in_path_order) {
        std::stable_sort(kept.begin(), kept.end(), path_order);
    }

    // The displayed strings are assigned in place: their buffers are reused, no allocation per photo. A
    // shorter list leaves its last strings aside for a longer one (a search key taken back shows ten
    // thousand photos again, whose strings would each be allocated anew).
    std::vector<std::string>& spare = app.displayed_spare;
    while (app.displayed.size() > kept.size()) {
        spare.push_back(std::move(app.displayed.back()));
        app.displayed.pop_back();
    }
    while (app.displayed.size() < kept.size() && !spare.empty()) {
        app.displayed.push_back(std::move(spare.back()));
        spare.pop_back();
    }
    app.displayed.resize(kept.size());
    DecodeJobRefs& jobs = app.displayed_jobs;
    jobs.clear();
    for (std::size_t i = 0; i < kept.size(); ++i) {
        app.displayed[i] = app.all_photos[kept[i].photo];
        if (kept[i].needs_thumbnail) jobs.emplace_back(app.displayed[i], i);
    }
    kept.clear();

    // The focused photo stays current; one that grouping shows through another member of its burst makes
    // that member current; one that a filter hides gives way to the first photo.
    app.current.reset();
    for (const std::optional<std::string>* wanted : {&keep, &stand_in}) {
        if (!*wanted || app.current) continue;
        // The same text first (the usual case), then the same path written differently.
        for (std::size_t i = 0; i < app.displayed.size() && !app.current; ++i)
            if (app.displayed[i] == **wanted) app.current = i;
        for (std::size_t i = 0; i < app.displayed.size() && !app.current; ++i)
            if (path_equal(app.displayed[i], **wanted)) app.current = i;
    }
    if (!app.current && !app.displayed.empty()) app.current = 0;

    // Hands the order to the queue (when there is one) and counts the photos still missing a thumbnail.
    set_decode_jobs(app, jobs);
    jobs.clear();  // views into the displayed list
}

}  // namespace vn
