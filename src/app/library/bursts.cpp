// Burst regrouping: photos whose capture times follow each other at most 999 ms apart form one burst.
#include <algorithm>
#include <cstdlib>

#include "app/library/library.h"

namespace vn {

void regroup_bursts(App& app, TimePoint now) {
    app.bursts_dirty = false;
    app.last_burst_pass = now;
    app.bursts.clear();
    app.burst_of.clear();

    // Both in path order: the summaries are found by stepping through them (this runs again and again
    // while a large folder's summaries come in).
    std::vector<std::pair<std::string, std::int64_t>> pairs;
    OrderedWalk<decltype(app.exif)> exif{app.exif};
    for (const std::string& photo : app.all_photos) {
        auto it = exif.find(photo);
        if (it != app.exif.end() && it->second.timestamp_ms) pairs.emplace_back(photo, *it->second.timestamp_ms);
    }
    sort_by_capture_time(pairs);

    std::vector<std::string> group;
    std::int64_t previous = 0;
    auto close_group = [&] {
        if (group.empty()) return;
        app.bursts.push_back(std::move(group));
        group.clear();
    };
    for (auto& [photo, time] : pairs) {
        // Measured to the previous photo, not to the group's first; unsigned so extreme times cannot overflow.
        std::uint64_t gap = time >= previous ? static_cast<std::uint64_t>(time) - static_cast<std::uint64_t>(previous)
                                             : static_cast<std::uint64_t>(previous) - static_cast<std::uint64_t>(time);
        if (!group.empty() && gap > 999) close_group();
        group.push_back(std::move(photo));
        previous = time;
    }
    close_group();
    // The index by photo, made in path order so that each entry goes in at the end.
    std::vector<std::pair<const std::string*, std::size_t>> members;  // photo, its burst
    for (std::size_t b = 0; b < app.bursts.size(); ++b)
        for (const std::string& p : app.bursts[b]) members.emplace_back(&p, b);
    std::sort(members.begin(), members.end(), [](const auto& x, const auto& y) { return *x.first < *y.first; });
    for (const auto& [photo, burst] : members) app.burst_of.emplace_hint(app.burst_of.end(), *photo, burst);
    note_records_changed(app);

    if (app.group_bursts) refresh_displayed_list(app);
}

void regroup_bursts_if_due(App& app, bool frame_answers_user) {
    if (!app.bursts_dirty) return;
    TimePoint now = Clock::now();
    // A clock reading earlier than the last pass counts as no time passed.
    const std::chrono::milliseconds wait(frame_answers_user ? 1000 : 500);
    if (now < app.last_burst_pass || now - app.last_burst_pass < wait) return;
    regroup_bursts(app, now);
}

}  // namespace vn
