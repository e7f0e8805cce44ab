// The central view: empty states, the virtualised thumbnail grid and the dispatch to the loupe and compare.
//
// Index:
//   [SECTION] Empty state
//   [SECTION] Grid
//   [SECTION] Central view
#include "app/views/views.h"

#include <algorithm>
#include <cmath>

#include "app/common/shared_widgets.h"
#include "app/library/library.h"
#include "app/pipeline/pipeline_ui.h"
#include "app/views/views_internal.h"
#include "i18n/i18n.h"
#include "platform/platform.h"
#include "shell/panels.h"
#include "widgets/layout.h"
#include "widgets/widgets.h"
#include "work/decode_queue.h"

namespace vn {

using quor::tr;

// [SECTION] Empty state -----------------------------------------------------------------------------------

namespace {

void draw_empty_state(App& app) {
    const bool no_folder = !app.current_folder;
    const char* title = no_folder ? tr("Aucun dossier ouvert", "No folder open")
                                  : tr("Aucune photo à afficher", "No photo to show");
    const char* action = no_folder ? tr("Ouvrir un dossier…", "Open a folder…")
                                   : tr("Ouvrir un autre dossier…", "Open another folder…");
    const auto r = quor::add_empty_state("folder-open", std::nullopt, title, std::nullopt, action);
    if (r && r->clicked) {
        // Modal: the frame waits for the dialog.
        if (const auto folder = ask_for_folder_to_open()) request_open_folder(app, *folder);
    }
}

// [SECTION] Grid ------------------------------------------------------------------------------------------

void draw_grid(App& app) {
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const std::size_t count = app.displayed.size();
    const float spacing = ImGui::GetStyle().ItemSpacing.y;
    // The columns, and the cells grown to fill them, take the width that the vertical scroll bar leaves, once
    // the rows need one.
    std::size_t columns = grid_columns(avail.x, app.thumb_size);
    float side = grid_cell_side(avail.x, app.thumb_size, columns);
    if (grid_content_height(side + GRID_CAPTION_EXTRA + spacing, spacing, (count + columns - 1) / columns) > avail.y) {
        const float width = avail.x - ImGui::GetStyle().ScrollbarSize;
        columns = grid_columns(width, app.thumb_size);
        side = grid_cell_side(width, app.thumb_size, columns);
    }
    const float row_height = side + GRID_CAPTION_EXTRA;
    const float pitch = row_height + spacing;
    app.grid_columns_shown = columns;
    const std::size_t rows = (count + columns - 1) / columns;

    std::optional<std::size_t> clicked;
    bool double_clicked = false;
    std::pair<std::size_t, std::size_t> visible{0, 0};

    // A current photo, or a layout, other than the last frame's brings the current cell into view, whatever
    // changed it; a scroll of the user's own is left alone until then.
    const bool has_current = app.current && *app.current < count;
    GridPlace place{has_current ? std::optional<std::string>(app.displayed[*app.current]) : std::nullopt,
                    has_current ? app.current : std::nullopt, columns, avail.y};
    const bool follow = app.grid_follow_current || app.grid_place != place;
    app.grid_place = std::move(place);
    if (ImGui::BeginChild("vn_grid", ImVec2(std::max(avail.x, 1.0f), std::max(avail.y, 1.0f)), false)) {
        const float top = ImGui::GetScrollY();
        const float bottom = top + ImGui::GetWindowHeight();
        if (follow && has_current) {
            // Just enough scrolling to show the current cell whole; taken at the next frame.
            const float cell_top = static_cast<float>(*app.current / columns) * pitch;
            const float cell_bottom = cell_top + row_height;
            float target = top;
            if (cell_top < top)
                target = cell_top;
            else if (cell_bottom > bottom)
                target = std::max(cell_bottom - ImGui::GetWindowHeight(), 0.0f);
            if (target != top) {
                ImGui::SetScrollY(target);
                quor::request_repaint();
            }
        }
        app.grid_follow_current = false;
        const RowSpan span = grid_row_span(top, bottom, pitch, rows);
        visible = grid_visible_positions(span, columns, count);
        const ImVec2 origin = ImGui::GetCursorScreenPos();  // content top-left, scrolled
        // The cells' area: the width left of the scroll bar, every row's height.
        const float content_right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
        const quor::PlacedArea area = quor::placed_area(
            {origin, ImVec2(content_right, origin.y + grid_content_height(pitch, spacing, rows))});
        for (std::size_t row = span.first; row < span.end; ++row) {
            for (std::size_t c = 0; c < columns; ++c) {
                const std::size_t pos = row * columns + c;
                if (pos >= count) break;
                const ImVec2 tl{origin.x + static_cast<float>(c) * (side + GRID_CELL_GAP),
                                origin.y + static_cast<float>(row) * pitch + (row_height - side - CELL_CAPTION_BAND) * 0.5f};
                quor::log_placed(area, {tl, ImVec2(tl.x + side, tl.y + side + CELL_CAPTION_BAND)});
                const auto [cl, dbl] = draw_grid_cell(app, pos, tl, side);
                if (cl) {
                    clicked = pos;
                    if (dbl) double_clicked = true;
                } else if (dbl) {
                    clicked = pos;
                    double_clicked = true;
                }
            }
        }
        // The content's full height, so that the scroll bar covers every row.
        ImGui::SetCursorScreenPos({origin.x, origin.y + grid_content_height(pitch, spacing, rows)});
        ImGui::Dummy(ImVec2(0, 0));
    }
    ImGui::EndChild();

    if (clicked) app.current = *clicked;
    if (double_clicked) {
        app.open_burst.reset();
        app.burst_index = 0;
        if (clicked && *clicked < count) {
            const std::string& photo = app.displayed[*clicked];
            const auto b = app.burst_of.find(photo);
            if (b != app.burst_of.end() && b->second < app.bursts.size() && app.bursts[b->second].size() >= 2) {
                const auto& members = app.bursts[b->second];
                for (std::size_t k = 0; k < members.size(); ++k) {
                    if (members[k] == photo) {
                        app.burst_index = k;
                        app.open_burst = members;
                        break;
                    }
                }
            }
        }
        enter_view(app, ViewMode::Loupe);
    }
    if (app.decode_queue) set_visible_range(*app.decode_queue, visible.first, visible.second);
    if (app.current && *app.current < app.displayed.size()) {
        const std::string photo = app.displayed[*app.current];
        if (!texture_cache_peek(app.preview_textures, photo)) request_full_image(app, photo);
        if (!app.exif.count(photo)) request_exif(app, photo);
    }
}

}  // namespace

// [SECTION] Central view ----------------------------------------------------------------------------------

ImVec2 central_view_least_size(const App& app) {
    const float margins = 2.0f * quor::CENTRAL_PANEL_MARGIN;
    return {app.thumb_size + ImGui::GetStyle().ScrollbarSize + margins,
            2.0f * LOUPE_MARGIN + COMPACT_TOGGLE_SIZE.y + LOUPE_GAP + ZOOM_BAND_SIZE.y + margins};
}

void draw_central_view(App& app) {
    if (app.displayed.empty()) {
        draw_empty_state(app);
        return;
    }
    switch (app.view) {
        case ViewMode::Loupe: draw_loupe(app); return;
        case ViewMode::Compare:
            if (app.compare_set.size() < 2) {
                leave_compare(app);
                return;
            }
            draw_compare_view(app);
            return;
        case ViewMode::Grid: draw_grid(app); return;
    }
}

}  // namespace vn
