// The grid cell's context menu as data: which rows it shows for a photo, and what each entry does.
// UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <imgui.h>

#include "app/app.h"

namespace vn {

inline constexpr float GRID_MENU_MIN_WIDTH = 220.0f;  // points

enum class GridMenuAction : std::uint8_t {
    None, Transfer, Export, Rename, Compare, Describe, Rate, Adjust, Analyse, PickBest, COUNT
};

struct GridMenuRow {
    enum class Kind : std::uint8_t { Heading, Entry, Separator, Status };
    Kind kind;
    GridMenuAction action;  // None for all but entries
    const char* icon;
    const char* fr;
    const char* en;
    const char* hint;  // the shell's shortcut for the same action ("" for none); the menu reads no keys
};

// The rows, top to bottom, for a photo whose burst has `burst_size` members (1 when bursts are not grouped)
// with the AI ready (server available and a model chosen) or not; the status row stands for the AI entries.
std::vector<GridMenuRow> grid_menu_rows(std::size_t burst_size, bool ai_ready);
// An entry's effect on the photo the menu was opened for.
void run_grid_menu_action(App& app, GridMenuAction action, const std::string& photo);
// The body of the menu; closes it when an entry is chosen.
void draw_grid_context_menu(App& app, std::size_t burst_size, const std::string& photo, bool ai_ready);
// The toolkit pop-up id of a photo's menu.
ImGuiID grid_menu_popup_id(const std::string& photo);

}  // namespace vn
