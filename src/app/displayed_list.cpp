// The displayed list: filters, text search, sort, burst leaders, the focused photo kept by path, and the
// new decode order handed to the thumbnail workers.
#include <algorithm>
#include <unordered_set>

#include "app/decode_workers.h"
#include "app/library.h"
#include "vars/vars.h"

namespace vn {

// Rebuilds app.displayed from app.all_photos after a filter, search, sort or burst grouping
// change. The focused photo is read as a path before the list is replaced, because its index means
// nothing in the new one, and is then looked up again there. Each photo goes through one chain of
// tests sharing a context built once per refresh. The resulting positions go to set_decode_jobs,
// so thumbnails are decoded in the order shown.
std::optional<std::string> focused_photo(const App& app) {
    if (app.view == ViewMode::Compare && app.compare_focus < app.compare_set.size())
        return app.compare_set[app.compare_focus];
    // The index is clamped to the last photo: index 5 in a burst of 3 gives photo 2. The empty
    // test keeps size() - 1 from wrapping.
    if (app.open_burst && !app.open_burst->empty())
        return (*app.open_burst)[std::min(app.burst_index, app.open_burst->size() - 1)];
    if (app.current && *app.current < app.displayed.size()) return app.displayed[*app.current];
    return std::nullopt;
}

namespace {

// Stands in for a photo without a record; at namespace scope, so the reference taken in passes
// stays valid.
const ImageMeta EMPTY_META{};

// Only `text` is lowered here: `needle` must already be in lower case.
bool contains_lower(std::string_view text, const std::string& needle) {
    return to_lower_unicode(text).find(needle) != std::string::npos;
}

// Without `leaders` bursts are not grouped; an empty set instead lets no photo through.
struct FilterContext {
    const App& app;
    std::string needle;
    std::optional<std::unordered_set<std::string>> leaders;
};

bool passes(const FilterContext& ctx, const std::string& photo) {
    const App& app = ctx.app;
    auto it = app.meta.find(photo);
    const ImageMeta& m = it == app.meta.end() ? EMPTY_META : it->second;
    if (app.min_stars && m.stars < *app.min_stars) return false;
    // HideRejected drops the rejects, ShowAll tests nothing, and any other value keeps the rejects
    // alone.
    if (app.reject_filter == RejectFilter::HideRejected) {
        if (m.reject) return false;
    } else if (app.reject_filter != RejectFilter::ShowAll) {
        if (!m.reject) return false;
    }
    if (app.color_filter && (!m.color || *m.color != *app.color_filter)) return false;
    if (app.tagged_only && !m.tagged) return false;
    if (!ctx.needle.empty()) {
        bool hit = false;
        std::string_view name = file_name_of(photo);
        // A name that is not valid UTF-8 is not searched, but the photo can still match through
        // its IPTC or EXIF texts.
        if (is_valid_utf8(name)) hit = contains_lower(name, ctx.needle);
        if (!hit && m.iptc) {
            const IptcData& i = *m.iptc;
            for (const std::string* t : {&i.creator, &i.caption, &i.headline, &i.city, &i.country})
                if (!hit && contains_lower(*t, ctx.needle)) hit = true;
            for (const std::string& k : i.keywords)
                if (!hit && contains_lower(k, ctx.needle)) hit = true;
        }
        if (!hit) {
            auto e = app.exif.find(photo);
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
    std::optional<std::string> keep = focused_photo(app);

    // Trimmed first, so a search made of spaces gives an empty needle and filters nothing.
    FilterContext ctx{app, to_lower_unicode(trim_unicode(app.search)), std::nullopt};
    if (app.group_bursts) {
        ctx.leaders.emplace();
        for (const auto& burst : app.bursts)
            if (!burst.empty()) ctx.leaders->insert(burst.front());
    }

    std::vector<std::string> list;
    list.reserve(app.all_photos.size());
    for (const std::string& photo : app.all_photos)
        if (passes(ctx, photo)) list.push_back(photo);
    if (app.sort_by_rating_on)
        sort_by_rating(list, app.meta);
    else if (!std::is_sorted(list.begin(), list.end(), [](const std::string& a, const std::string& b) {
                 return path_less(a, b);
             }))
        sort_by_path(list);  // all_photos is kept in path order, so this is rarely needed
    app.displayed = std::move(list);

    app.current.reset();
    if (keep) {
        for (std::size_t i = 0; i < app.displayed.size(); ++i)
            if (path_equal(app.displayed[i], *keep)) {
                app.current = i;
                break;
            }
    }
    // The focused photo was filtered out, or there was none: the first one takes over. An empty
    // list leaves no current photo.
    if (!app.current && !app.displayed.empty()) app.current = 0;

    DecodeJobs jobs;
    // Positions count every displayed photo, so skipped ones leave gaps: with a texture for the
    // second of three, the jobs carry 0 and 2.
    for (std::size_t i = 0; i < app.displayed.size(); ++i) {
        const std::string& p = app.displayed[i];
        if (!app.thumb_textures.count(p) && !app.thumb_failures.count(p)) jobs.emplace_back(p, i);
    }
    // Hands the order to the queue (when there is one) and counts the photos still missing a thumbnail.
    set_decode_jobs(app, jobs);
}

}  // namespace vn
