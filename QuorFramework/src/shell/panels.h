// The fixed frame of the main window: docked panels laid out from the viewport, and the floating band.
//
// Dear ImGui 1.86 has no docking, so the framework lays the panels out itself. Each frame starts with
// root_region() (the main viewport's work area); each show_* call takes its slice from one side of what is
// left, in call order, and draws a borderless, immovable window with the panel's fill and inner margin.
// The application supplies only the contents, as a callback called exactly once per call inside the panel.
// All sizes are in points. UI thread only.
//
// Order of one frame (the frame driver's):
//   auto root = quor::root_region();
//   show_command_bar(root, ...);  show_status_bar(root, ...);
//   show_panel(root, {"filmstrip", Side::Bottom, 124, ...}, ...);   // the application's own panel
//   show_sidebar(root, ...);  show_inspector(root, ...);  show_band(root, "filtres", ...);
//   show_central_panel(root, ...);                                    // takes what is left
// Floating areas (show_floating_band) may be shown at any point after; they stay above the panels.
//
// Content layouts:
//   Row    : the callback runs inside a quor row (widgets/layout.h) over the whole inner area, items centred
//            vertically, left to right (right to left when the enclosing layout prefers it).
//   Scroll : the callback runs in a child area over the whole inner area that scrolls vertically only.
//   Plain  : the callback runs directly in the panel window (ImGui's own top-down flow).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <imgui.h>

namespace quor {

// A rectangle in screen points.
struct Rect {
    ImVec2 min{0, 0};
    ImVec2 max{0, 0};
    float width() const { return max.x - min.x; }
    float height() const { return max.y - min.y; }
};

// What is left of the main viewport for the next docked panel; shrunk by every show_* call.
struct RootRegion {
    Rect free;
};

// The main viewport's work area (its position and size in points) as a fresh region.
RootRegion root_region();

enum class Side { Top, Bottom, Left, Right };
enum class PanelContent { Row, Scroll, Plain };

// The inner margin of a panel frame, in points. Dear ImGui's window padding is symmetric per axis, so
// left equals right and top equals bottom for every panel.
struct Margin {
    float x = 0;  // left and right
    float y = 0;  // top and bottom
};

// One docked panel. `size` is the height of a top or bottom panel, the width of a side panel.
// A resizable panel keeps its dragged size in per-id memory under `id` and holds it in [min_size, max_size].
struct PanelSpec {
    std::string id;
    Side side = Side::Top;
    float size = 0;
    float min_size = 0;
    float max_size = 0;  // 0: no upper bound
    bool resizable = false;
    Margin margin;
    ImU32 fill = 0;  // read from the palette by the caller at the moment of showing
    PanelContent content = PanelContent::Plain;
};

using PanelContents = std::function<void()>;

// Generic docked panel, for the application's own panels (the filmstrip). Returns the panel's rectangle.
// `given`: the size the room leaves the panel in this frame, when it is less than its own (a panel giving way
// to the central view); 0 or less shows nothing, and a resizable panel keeps its own size for when the room
// comes back.
Rect show_panel(RootRegion& root, const PanelSpec& spec, const PanelContents& contents,
                std::optional<float> given = std::nullopt);

constexpr float SIDEBAR_MIN_WIDTH = 180.0f;
constexpr float BAND_HEIGHT = 30.0f;
constexpr float CENTRAL_PANEL_MARGIN = 8.0f;  // on every side of the central panel

// The framework's panels ("quor_command_bar", "quor_status_bar", "quor_sidebar", "quor_inspector", and
// "quor_band" with the caller's key). Each returns the rectangle it took.
Rect show_command_bar(RootRegion& root, const PanelContents& contents);  // top, 38 high, chrome_fill, row
Rect show_status_bar(RootRegion& root, const PanelContents& contents);   // bottom, 26 high, chrome_fill, row
// Left, 224 (180..480), scroll; right, 320 (96..), scroll. `given` as for show_panel.
Rect show_sidebar(RootRegion& root, const PanelContents& contents, std::optional<float> given = std::nullopt);
Rect show_inspector(RootRegion& root, const PanelContents& contents, std::optional<float> given = std::nullopt);
// Their own widths: the default, or the width the user dragged them to.
float sidebar_width();
float inspector_width();
// Top band; two keys give two windows with separate memory. The program's filter band uses "filtres".
Rect show_band(RootRegion& root, std::string_view key, const PanelContents& contents);  // 30 high, row
// The central area: everything left of the root region, filled with panel_fill, 8 points of margin,
// plain content (the view lays itself out).
Rect show_central_panel(RootRegion& root, const PanelContents& contents);

// Floating band over the views: a borderless window whose top-left corner is the anchor's top-left corner
// moved 18 points right and 18 down, set again every frame; frame window_fill, 1-point border stroke,
// radius 6, margins 12 x 8, shadow (0, 6) blur 20. Sized to its contents. Returns its rectangle.
Rect show_floating_band(std::string_view key, const Rect& anchor, const PanelContents& contents);

// Window names (ids) of the panels, for tests and for code that looks the windows up.
std::string band_window_id(std::string_view key);      // "quor_band" + key
std::string floating_window_id(std::string_view key);  // "quor_floating" + key

// The current width of a resizable side panel (its default when it was never shown or dragged).
float panel_size(const PanelSpec& spec);

}  // namespace quor
