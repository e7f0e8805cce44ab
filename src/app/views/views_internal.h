// Helpers shared by the view files (grid, loupe, crop tool, compare, filmstrip, inspector). UI thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/app.h"
#include "app/views/view_geometry.h"
#include "theme/theme.h"

namespace vn {

// The renderer's handle of a texture, as the OpenGL backend reads ImTextureID.
inline ImTextureID texture_id(const quor::Texture& t) {
    return reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(t.id));
}

inline ViewRect to_view_rect(ImVec2 min, ImVec2 max) { return {min.x, min.y, max.x, max.y}; }
inline ImVec2 rect_min(const ViewRect& r) { return {r.x0, r.y0}; }
inline ImVec2 rect_max(const ViewRect& r) { return {r.x1, r.y1}; }

inline ImU32 role(quor::Role r) { return quor::color(r); }
// A palette role at a given opacity (straight alpha for ImGui), as the palette colour scaled by a / 255.
ImU32 role_alpha(quor::Role r, std::uint8_t alpha);
// The label colour of a code (fully transparent for codes outside 1..5), at `alpha`.
ImU32 label_im_color(std::optional<ColorLabel> label, std::uint8_t alpha = 255);

// The focused photo's size on disk for the metadata section: looked up when `photo` is not the photo last
// looked at, else again at most every INSPECTOR_SIZE_PERIOD, so that frames coming at the frame rate (while
// thumbnails stream in) do not each stat the file.
constexpr std::chrono::seconds INSPECTOR_SIZE_PERIOD{1};
std::optional<std::uint64_t> inspector_file_size(App& app, const std::string& photo, TimePoint now);

// The warning mark of a photo whose picture could not be decoded, as the grid cell draws it: the rectangle
// filled with `danger_fill` and the alert icon (22 points, `danger`) at its centre.
void draw_failure_mark(ImDrawList* list, ImVec2 min, ImVec2 max, float rounding);
// Whether a view that has no picture of the photo shows the failure mark rather than "Chargement…": its
// preview failed, or its thumbnail failed and no preview is on its way.
bool picture_failed(const App& app, const std::string& photo);
// The error text that goes with a photo's failure mark, in the interface's language: the failed preview's,
// else the failed thumbnail's; empty when neither said why.
std::string failure_text(const App& app, const std::string& photo);

// A stroke of `thickness` drawn inside the rectangle's edge.
void stroke_inside(ImDrawList* list, ImVec2 min, ImVec2 max, ImU32 colour, float rounding, float thickness);

// Text in a family at a size; returns its size.
ImVec2 measure_text(quor::FontFamily family, float size, std::string_view text);
void draw_text_at(ImDrawList* list, ImVec2 pos, quor::FontFamily family, float size, ImU32 colour,
                  std::string_view text);

// The 400-pixel adjusted render of a photo: when `App.renders_lo` has none made with `params` and the
// photo's 400-pixel copy is loaded, renders it now on the UI thread and stores it (releasing the texture it
// replaces after the frame). True when it rendered.
bool refresh_render_lo(App& app, const std::string& photo, const AdjustParams& params);

// The photo's adjustments when it has any that are not 0.
std::optional<AdjustParams> active_adjustments(const App& app, const std::string& photo);

// The picture a small cell shows: an adjusted render when the photo is adjusted (rendered now when
// needed), else the thumbnail. `newest_first` picks renders_lo before renders_hi.
std::optional<quor::Texture> small_picture(App& app, const std::string& photo);

// The grid's context menu (built with the file and AI windows); attached to every cell.
void attach_grid_context_menu(App& app, std::size_t burst_size, const std::string& photo, bool ai_ready);

// The pointer on the loupe's view area in this frame.
struct ViewPointer {
    bool active = false;       // held (pressed on the area and not yet released)
    bool activated = false;    // pressed in this frame
    bool deactivated = false;  // released in this frame
    Vec2f press;               // where the press began
    Vec2f delta;               // this frame's movement
};

// Draws the loupe's crop tool over the image rectangle (crop mode only), handles its drags, shows the tool
// band and applies its choices.
void draw_crop_overlay(App& app, const ViewRect& image, const ViewRect& view, const ViewPointer& pointer);

void draw_loupe(App& app);
void draw_compare_view(App& app);
// A cell of `side` points (grid_cell_side) with its caption band below. Returns (clicked, double-clicked) for the
// primary button.
std::pair<bool, bool> draw_grid_cell(App& app, std::size_t position, ImVec2 top_left, float side);

}  // namespace vn
