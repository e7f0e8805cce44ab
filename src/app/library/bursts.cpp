// Burst regrouping: photos whose capture times follow each other at most 999 ms apart form one burst.
#include <cstdlib>

#include "app/library/library.h"

namespace vn {

void regroup_bursts(App& app, TimePoint now) {
    app.bursts_dirty = false;
    app.last_burst_pass = now;
    app.bursts.clear();
    app.burst_of.clear();

    std::vector<std::pair<std::string, std::int64_t>> pairs;
    for (const std::string& photo : app.all_photos) {
        auto it = app.exif.find(photo);
        if (it != app.exif.end() && it->second.timestamp_ms) pairs.emplace_back(photo, *it->second.timestamp_ms);
    }
    sort_by_capture_time(pairs);

    std::vector<std::string> group;
    std::int64_t previous = 0;
    auto close_group = [&] {
        if (group.empty()) return;
        for (const std::string& p : group) app.burst_of[p] = app.bursts.size();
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
    note_records_changed(app);

    if (app.group_bursts) refresh_displayed_list(app);
}

void regroup_bursts_if_due(App& app) {
    if (!app.bursts_dirty) return;
    TimePoint now = Clock::now();
    // A clock reading earlier than the last pass counts as no time passed.
    if (now < app.last_burst_pass || now - app.last_burst_pass < std::chrono::milliseconds(500)) return;
    regroup_bursts(app, now);
}

}  // namespace vn
