// Driving the grid's context menu through the headless harness: a secondary click on a cell, its entries found
// by hovering down the pop-up, a click on one of them. Window 1400 x 900: the central view spans x 232..1072
// and y 76..742, cells are 200 points with 8 points of margin.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/views/grid_menu.h"
#include "support/harness.h"

namespace vntest {

// Runs frames until `done` holds (a short sleep between frames), at most `limit`.
inline bool run_until(AppHarness& h, const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        h.frame();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

inline ImVec2 grid_cell_centre(int position) { return {232 + 8 + 100 + 208.0f * position, 76 + 8 + 100}; }

// Opens the menu with a secondary click on a cell; returns the name of the pop-up window of `photo`'s menu.
inline std::string open_grid_menu(AppHarness& h, int position, const std::string& photo) {
    const ImVec2 at = grid_cell_centre(position);
    h.frame({.mouse = at});
    h.frame({.mouse = at, .right_down = true});
    h.frame({.mouse = at});
    h.frame();
    char name[32];
    std::snprintf(name, sizeof name, "##Popup_%08x", vn::grid_menu_popup_id(photo));
    return name;
}

// The vertical centres of the menu's rows that take the hover (entries, and the disabled status row; not
// headings or separators), top to bottom, found by hovering down its column.
inline std::vector<float> grid_menu_entry_centres(AppHarness& h, const std::string& popup) {
    const ImRect r = h.window_rect(popup);
    std::vector<std::pair<ImGuiID, std::vector<float>>> seen;
    for (float y = r.Min.y + 2; y < r.Max.y - 2; y += 2) {
        h.frame({.mouse = ImVec2(r.Min.x + 40, y)});
        const ImGuiID id = h.hovered_id();
        if (id == 0) continue;
        if (seen.empty() || seen.back().first != id) seen.push_back({id, {}});
        seen.back().second.push_back(y);
    }
    std::vector<float> centres;
    for (const auto& [id, ys] : seen) centres.push_back((ys.front() + ys.back()) * 0.5f);
    return centres;
}

// Clicks the menu's entry at `index` (among entries only); false when the menu has fewer.
inline bool click_grid_menu_entry(AppHarness& h, const std::string& popup, std::size_t index) {
    const std::vector<float> centres = grid_menu_entry_centres(h, popup);
    if (centres.size() <= index) return false;
    const ImRect r = h.window_rect(popup);
    h.click({r.Min.x + 40, centres[index]});
    h.frame();
    return true;
}

}  // namespace vntest
