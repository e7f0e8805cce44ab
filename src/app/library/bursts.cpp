// Burst regrouping: photos whose capture times follow each other at most 999 ms apart form one burst.
#include <algorithm>
#include <cstdlib>

#include "app/library/library.h"

namespace vn {

void regroup_bursts(App& app, TimePoint now) {
    app.bursts_dirty = false;
    app.last_burst_pass = now;

    // Both in path order: the summaries are found by stepping through them (this runs again and again
    // while a large folder's summaries come in). The photos are pointed to, not copied; equal times keep
    // path order.
    std::vector<std::pair<const std::string*, std::int64_t>> pairs;
    pairs.reserve(app.all_photos.size());
    OrderedWalk<decltype(app.exif)> exif{app.exif};
    for (const std::string& photo : app.all_photos) {
        auto it = exif.find(photo);
        if (it != app.exif.end() && it->second.timestamp_ms) pairs.emplace_back(&photo, *it->second.timestamp_ms);
    }
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.second < b.second; });

    // The previous pass's groups and index entries are refilled in place: their strings keep their
    // buffers, the index its nodes.
    std::size_t groups = 0, in_group = 0;
    auto place = [&](const std::string& photo) {
        if (groups > app.bursts.size()) app.bursts.emplace_back();
        std::vector<std::string>& g = app.bursts[groups - 1];
        if (in_group < g.size())
            g[in_group] = photo;
        else
            g.push_back(photo);
        ++in_group;
    };
    auto close_group = [&] {
        if (groups > 0) app.bursts[groups - 1].resize(in_group);
    };
    std::int64_t previous = 0;
    for (const auto& [photo, time] : pairs) {
        // Measured to the previous photo, not to the group's first; unsigned so extreme times cannot overflow.
        std::uint64_t gap = time >= previous ? static_cast<std::uint64_t>(time) - static_cast<std::uint64_t>(previous)
                                             : static_cast<std::uint64_t>(previous) - static_cast<std::uint64_t>(time);
        if (groups == 0 || gap > 999) {
            close_group();
            ++groups;
            in_group = 0;
        }
        place(*photo);
        previous = time;
    }
    close_group();
    app.bursts.resize(groups);

    // The index by photo, made in path order so that each entry goes in at the end.
    std::vector<std::pair<const std::string*, std::size_t>> members;  // photo, its burst
    members.reserve(pairs.size());
    for (std::size_t b = 0; b < app.bursts.size(); ++b)
        for (const std::string& p : app.bursts[b]) members.emplace_back(&p, b);
    std::sort(members.begin(), members.end(), [](const auto& x, const auto& y) { return *x.first < *y.first; });
    std::vector<decltype(app.burst_of)::node_type> nodes;
    nodes.reserve(app.burst_of.size());
    while (!app.burst_of.empty()) nodes.push_back(app.burst_of.extract(app.burst_of.begin()));
    for (const auto& [photo, burst] : members) {
        if (nodes.empty()) {
            app.burst_of.emplace_hint(app.burst_of.end(), *photo, burst);
            continue;
        }
        decltype(app.burst_of)::node_type node = std::move(nodes.back());
        nodes.pop_back();
        node.key() = *photo;
        node.mapped() = burst;
        app.burst_of.insert(app.burst_of.end(), std::move(node));
    }
    note_records_changed(app);

    if (app.group_bursts) refresh_displayed_list(app);
}

void regroup_bursts_if_due(App& app, bool frame_answers_user) {
    if (!app.bursts_dirty) return;
    TimePoint now = Clock::now();
    // A clock reading earlier than the last pass counts as no time passed.
    if (now < app.last_burst_pass || now - app.last_burst_pass < std::chrono::milliseconds(500)) return;
    // A pass sorts the folder's capture times.
    if (leave_for_later(app.burst_pass_put_off, frame_answers_user, now)) return;
    regroup_bursts(app, now);
}

bool leave_for_later(std::optional<TimePoint>& left_since, bool frame_answers_user, TimePoint now) {
    if (frame_answers_user) {
        if (!left_since) left_since = now;
        if (now - *left_since < std::chrono::seconds(1)) return true;
    }
    left_since.reset();
    return false;
}

}  // namespace vn
