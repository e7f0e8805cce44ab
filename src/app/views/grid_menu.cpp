// The grid cell's context menu: the file windows, the burst comparison and the local AI tasks for one photo.
//
// The menu's pop-up id is made from the photo's path, not from the cell's position, so that a displayed list
// rebuilt while the menu is open (a result applied, a filter changed) never makes it act on another photo:
// the menu follows its photo to whatever cell now shows it, and is not drawn while no cell does.
#include <cfloat>

#include "app/ai/ai_ui.h"
#include "app/views/grid_menu.h"
#include "app/library/library.h"
#include "app/views/views_internal.h"
#include "i18n/i18n.h"
#include "widgets/widgets.h"

namespace vn {

using quor::tr;

namespace {

using Kind = GridMenuRow::Kind;
using Action = GridMenuAction;

// When a row is shown: always, for a burst of two or more, with the AI ready, without it, or both of the first.
enum class Shown : std::uint8_t { Always, Burst, Ai, NoAi, AiBurst };

struct RowSpec {
    Shown shown;
    GridMenuRow row;
};

constexpr RowSpec ROWS[] = {
    {Shown::Always, {Kind::Heading, Action::None, "", "Fichier", "File", ""}},
    {Shown::Always, {Kind::Entry, Action::Transfer, "copy", "Copier / Déplacer…", "Copy / Move…", ""}},
    {Shown::Always, {Kind::Entry, Action::Export, "save", "Exporter en JPEG…", "Export as JPEG…", ""}},
    {Shown::Always, {Kind::Entry, Action::Rename, "pencil", "Renommer par lot…", "Batch rename…", "F2"}},
    {Shown::Burst,
     {Kind::Entry, Action::Compare, "git-compare-arrows", "Comparer la rafale", "Compare the burst", "C"}},
    {Shown::Always, {Kind::Separator, Action::None, "", "", "", ""}},
    {Shown::Always, {Kind::Heading, Action::None, "", "IA locale", "Local AI", ""}},
    {Shown::Ai, {Kind::Entry, Action::Describe, "file-text", "Décrire la photo", "Describe the photo", ""}},
    {Shown::Ai, {Kind::Entry, Action::Rate, "star", "Noter la photo", "Rate the photo", ""}},
    {Shown::Ai,
     {Kind::Entry, Action::Adjust, "palette", "Générer des corrections XMP", "Generate XMP adjustments", ""}},
    {Shown::Ai, {Kind::Separator, Action::None, "", "", "", ""}},
    {Shown::Ai, {Kind::Entry, Action::Analyse, "sparkles", "Tout (un seul appel)", "All (a single call)", ""}},
    {Shown::AiBurst,
     {Kind::Entry, Action::PickBest, "flag", "Choisir la meilleure de la rafale", "Pick the best of the burst", ""}},
    {Shown::NoAi, {Kind::Status, Action::None, "unplug", "", "", ""}},
};

bool shown(Shown s, std::size_t burst_size, bool ai_ready) {
    switch (s) {
        case Shown::Always: return true;
        case Shown::Burst: return burst_size >= 2;
        case Shown::Ai: return ai_ready;
        case Shown::NoAi: return !ai_ready;
        case Shown::AiBurst: return ai_ready && burst_size >= 2;
    }
    return false;
}

// The pop-up id of a photo's menu: its path hashed as bytes (an id made through ImGui's string hashing would
// restart at a "###" inside the path).
ImGuiID menu_id(const std::string& photo) {
    return ImHashData(photo.data(), photo.size(), ImHashStr("vn_grid_menu"));
}

void compare_burst_of(App& app, const std::string& photo) {
    app.current.reset();
    for (std::size_t i = 0; i < app.displayed.size(); ++i)
        if (app.displayed[i] == photo) {
            app.current = i;
            break;
        }
    enter_compare(app);
}

void pick_best_of_burst_of(App& app, const std::string& photo) {
    const auto b = app.burst_of.find(photo);
    if (b == app.burst_of.end() || b->second >= app.bursts.size()) return;
    queue_burst_pick(app, app.bursts[b->second]);
}

}  // namespace

std::vector<GridMenuRow> grid_menu_rows(std::size_t burst_size, bool ai_ready) {
    std::vector<GridMenuRow> rows;
    for (const RowSpec& r : ROWS)
        if (shown(r.shown, burst_size, ai_ready)) rows.push_back(r.row);
    return rows;
}

void run_grid_menu_action(App& app, GridMenuAction action, const std::string& photo) {
    switch (action) {
        case Action::None: break;
        case Action::Transfer: app.show_transfer = true; break;
        case Action::Export: app.show_export = true; break;
        case Action::Rename: app.show_rename = true; break;
        case Action::Compare: compare_burst_of(app, photo); break;
        case Action::Describe: start_ai_action(app, photo, AiTask::Describe); break;
        case Action::Rate: start_ai_action(app, photo, AiTask::Rate); break;
        case Action::Adjust: start_ai_action(app, photo, AiTask::Adjust); break;
        case Action::Analyse: start_ai_action(app, photo, AiTask::Analyse); break;
        case Action::PickBest: pick_best_of_burst_of(app, photo); break;
        case Action::COUNT: break;
    }
}

void draw_grid_context_menu(App& app, std::size_t burst_size, const std::string& photo, bool ai_ready) {
    Action chosen = Action::None;
    for (const GridMenuRow& row : grid_menu_rows(burst_size, ai_ready)) {
        switch (row.kind) {
            case Kind::Heading: quor::add_menu_heading(tr(row.fr, row.en)); break;
            case Kind::Separator: ImGui::Separator(); break;
            case Kind::Status: draw_ai_model_status(app.ai_model); break;
            case Kind::Entry: {
                // Rows come and go with the state while the menu is open: each keeps its id by its action.
                ImGui::PushID(static_cast<int>(row.action));
                const std::optional<std::string_view> hint =
                    *row.hint ? std::optional<std::string_view>(row.hint) : std::nullopt;
                if (quor::add_menu_item(row.icon, tr(row.fr, row.en), hint).clicked) chosen = row.action;
                ImGui::PopID();
                break;
            }
        }
    }
    if (chosen == Action::None) return;
    run_grid_menu_action(app, chosen, photo);
    ImGui::CloseCurrentPopup();
}

void attach_grid_context_menu(App& app, std::size_t burst_size, const std::string& photo, bool ai_ready) {
    const ImGuiID id = menu_id(photo);
    // As the toolkit's own item context menus: opened by a secondary release over the cell.
    if (ImGui::IsMouseReleased(ImGuiMouseButton_Right) &&
        ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenBlockedByPopup))
        ImGui::OpenPopupEx(id, ImGuiPopupFlags_MouseButtonRight);
    if (!ImGui::IsPopupOpen(id, ImGuiPopupFlags_None)) return;
    ImGui::SetNextWindowSizeConstraints(ImVec2(GRID_MENU_MIN_WIDTH, 0), ImVec2(FLT_MAX, FLT_MAX));
    if (ImGui::BeginPopupEx(id, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar |
                                    ImGuiWindowFlags_NoSavedSettings)) {
        draw_grid_context_menu(app, burst_size, photo, ai_ready);
        ImGui::EndPopup();
    }
}

ImGuiID grid_menu_popup_id(const std::string& photo) { return menu_id(photo); }

}  // namespace vn
