// The displayed list: filters, text search, sort, burst leaders, the focused photo kept by path, and the
// new decode order handed to the thumbnail workers.
#include <algorithm>
#include <unordered_set>

#include "app/pipeline/decode_workers.h"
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

struct FilterContext {
    const App& app;
    std::string needle;
    std::optional<std::unordered_set<std::string>> leaders;
    OrderedWalk<std::map<std::string, ImageMeta>> records{app.meta};
    OrderedWalk<std::map<std::string, ExifInfo>> exif{app.exif};
};

const ImageMeta& record_of(FilterContext& ctx, const std::string& photo) {
    auto it = ctx.records.find(photo);
    return it == ctx.app.meta.end() ? EMPTY_META : it->second;
}

// Whether the photo passes the filters and the search. Its record is looked up only when a filter or the
// search needs it, and then left in `record`.
bool passes(FilterContext& ctx, const std::string& photo, const ImageMeta*& record) {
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
        bool hit = false;
        std::string_view name = path_file_name(photo);
        if (utf8_is_valid(name)) hit = contains_lower(name, ctx.needle);
        if (!hit && record_now().iptc) {
            const IptcData& i = *record_now().iptc;
            for (const std::string* t : {&i.creator, &i.caption, &i.headline, &i.city, &i.country})
                if (!hit && contains_lower(*t, ctx.needle)) hit = true;
            for (const std::string& k : i.keywords)
                if (!hit && contains_lower(k, ctx.needle)) hit = true;
        }
        if (!hit) {
            auto e = ctx.exif.find(photo);
            if (e != app.exif.end()) {
                if (e->second.camera && contains_lower(*e->second.camera, ctx.needle)) hit = true;
                if (!hit && e->second.lens && contains_lower(*e->second.lens, ctx.needle)) hit = true;
            }
        }
        if (!hit) return false;
    }
    if (ctx.leaders && !ctx.leaders->count(photo)) return false;
    return true;
}

}  // namespace

void refresh_displayed_list(App& app) {
    note_records_changed(app);
    refresh_displayed_view(app);
}

void refresh_displayed_view(App& app) {
    std::optional<std::string> keep = focused_photo(app);

    FilterContext ctx{app, lower_case_full(trim_unicode(app.search)), std::nullopt};
    if (app.group_bursts) {
        ctx.leaders.emplace();
        for (const auto& burst : app.bursts)
            if (!burst.empty()) ctx.leaders->insert(burst.front());
    }

    // The walk follows all_photos, which is kept in path order, so the record and thumbnail lookups step
    // through their maps instead of searching them.
    OrderedWalk<decltype(app.thumb_textures)> textures{app.thumb_textures};
    OrderedWalk<decltype(app.thumb_failures)> failures{app.thumb_failures};
    OrderedWalk<decltype(app.thumb_released)> released{app.thumb_released};
    std::vector<DisplayedRow>& kept = app.displayed_rows;
    kept.clear();
    kept.reserve(app.all_photos.size());
    for (std::size_t k = 0; k < app.all_photos.size(); ++k) {
        const std::string& photo = app.all_photos[k];
        const ImageMeta* record = nullptr;
        if (!passes(ctx, photo, record)) continue;
        // A photo whose texture was released for memory is not missing: it comes back when in view.
        bool needs = !textures.contains(photo) && !failures.contains(photo) && !released.contains(photo);
        // The stars matter to the rating sort only.
        const std::uint8_t stars = app.sort_by_rating_on ? (record ? *record : record_of(ctx, photo)).stars : 0;
        kept.push_back(DisplayedRow{k, stars, needs});
    }
    auto path_order = [&](const DisplayedRow& a, const DisplayedRow& b) {
        return path_less(app.all_photos[a.photo], app.all_photos[b.photo]);
    };
    // The rows follow all_photos: in path order whenever it is.
    const std::pair<const std::string*, std::size_t> photos{app.all_photos.data(), app.all_photos.size()};
    if (app.all_photos_in_path_order != photos &&
        std::is_sorted(app.all_photos.begin(), app.all_photos.end(),
                       [](const std::string& a, const std::string& b) { return path_less(a, b); }))
        app.all_photos_in_path_order = photos;
    bool in_path_order =
        app.all_photos_in_path_order == photos || std::is_sorted(kept.begin(), kept.end(), path_order);
    if (app.sort_by_rating_on) {
        // Equal stars keep path order: a stable sort on the stars alone, once the list is in path order.
        if (!in_path_order) std::stable_sort(kept.begin(), kept.end(), path_order);
        std::stable_sort(kept.begin(), kept.end(), [](const DisplayedRow& a, const DisplayedRow& b) { return a.stars > b.stars; });
    } else if (!in_path_order) {
        std::stable_sort(kept.begin(), kept.end(), path_order);
    }

    // The displayed strings are assigned in place: their buffers are reused, no allocation per photo.
    app.displayed.resize(kept.size());
    DecodeJobRefs& jobs = app.displayed_jobs;
    jobs.clear();
    for (std::size_t i = 0; i < kept.size(); ++i) {
        app.displayed[i] = app.all_photos[kept[i].photo];
        if (kept[i].needs_thumbnail) jobs.emplace_back(app.displayed[i], i);
    }
    kept.clear();

    app.current.reset();
    if (keep) {
        // The same text first (the usual case), then the same path written differently.
        for (std::size_t i = 0; i < app.displayed.size() && !app.current; ++i)
            if (app.displayed[i] == *keep) app.current = i;
        for (std::size_t i = 0; i < app.displayed.size() && !app.current; ++i)
            if (path_equal(app.displayed[i], *keep)) app.current = i;
    }
    if (!app.current && !app.displayed.empty()) app.current = 0;

    // Hands the order to the queue (when there is one) and counts the photos still missing a thumbnail.
    set_decode_jobs(app, jobs);
    jobs.clear();  // views into the displayed list
}

}  // namespace vn
