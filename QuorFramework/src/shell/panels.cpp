// Docked shell panels laid out from the viewport rectangle, the central panel and the floating band.
#include "shell/panels.h"

#include <algorithm>
#include <cfloat>

#include <imgui_internal.h>

#include "theme/theme.h"
#include "widgets/layout.h"
#include "widgets/widgets.h"

namespace quor {

namespace {

constexpr float RESIZE_GRIP = 6.0f;  // points, inside the panel along its inner edge

// Both stored_size and finish_edge go through this key, so the width written by a drag is the one
// read back. The tag is hashed without its terminating NUL and serves as the seed for the id's
// hash.
ImGuiID size_key(const std::string& id) {
    const char tag[] = "quor.panel.size";
    return ImHashStr(id.c_str(), id.size(), ImHashData(tag, sizeof tag - 1));
}

// The panel's size: the dragged one kept under its id, within range; the default otherwise.
float stored_size(const PanelSpec& spec) {
    float size = spec.size;
    if (spec.resizable) {
        // The window is unknown until its first Begin, so the first frame falls back to spec.size.
        if (ImGuiWindow* w = ImGui::FindWindowByName(spec.id.c_str()))
            size = w->StateStorage.GetFloat(size_key(spec.id), spec.size);
        size = std::max(size, spec.min_size);
        // A max_size of 0 means no upper limit, as for the inspector; the sidebar stops at 480, so
        // a stored 600 comes back as 480.
        if (spec.max_size > 0) size = std::min(size, spec.max_size);
    }
    return size;
}

// Cuts a strip off one side of the free rectangle and moves that edge inwards, so the order of
// calls decides the layout. With free y from 0 to 800, a Top slice of 38 returns 0 to 38 and
// leaves 38 to 800. If only 20 points remain, the slice is 20.
Rect take_slice(RootRegion& root, Side side, float size) {
    Rect& f = root.free;
    // A negative size would invert the slice and make the free rectangle grow.
    size = std::max(0.0f, size);
    Rect r = f;
    switch (side) {
    case Side::Top:
        r.max.y = std::min(f.min.y + size, f.max.y);
        f.min.y = r.max.y;
        break;
    case Side::Bottom:
        r.min.y = std::max(f.max.y - size, f.min.y);
        f.max.y = r.min.y;
        break;
    case Side::Left:
        r.max.x = std::min(f.min.x + size, f.max.x);
        f.min.x = r.max.x;
        break;
    case Side::Right:
        r.min.x = std::max(f.max.x - size, f.min.x);
        f.max.x = r.min.x;
        break;
    }
    return r;
}

// NoBringToFrontOnFocus keeps a clicked panel behind the floating windows, and NoSavedSettings
// keeps its geometry out of ImGui's ini file, since the position and size are set anew each frame.
constexpr ImGuiWindowFlags PANEL_FLAGS = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                         ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoScrollWithMouse;

// Leaves the window open: the caller must end it with ImGui::End.
void begin_panel_window(const char* id, const Rect& r, Margin margin, ImU32 fill, ImGuiWindowFlags flags) {
    ImGui::SetNextWindowPos(r.min);
    // Never 0: ImGui would fit a zero-sized window to its contents.
    ImGui::SetNextWindowSize(ImVec2(std::max(r.width(), 1.0f), std::max(r.height(), 1.0f)));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(margin.x, margin.y));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    // ImGui's default minimum of 32 points would stretch the 26-point status bar beyond its slice.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(0.0f, 0.0f));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, fill);
    ImGui::Begin(id, nullptr, flags);
    // Begin has already taken up the fill and the four style values, so they are popped here and
    // do not leak into child windows or popups opened by the contents.
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(4);
}

void run_contents(const PanelSpec& spec, const Rect& r, const PanelContents& contents) {
    switch (spec.content) {
    case PanelContent::Row: {
        // The row gets what the margins leave: the status bar, 26 high with a vertical margin of
        // 2, gives a row of 22.
        float h = r.height() - 2.0f * spec.margin.y;
        float w = r.width() - 2.0f * spec.margin.x;
        begin_row(std::max(h, 0.0f), std::max(w, 1.0f));
        if (contents) contents();
        end_layout();
        break;
    }
    case PanelContent::Scroll: {
        ImVec2 avail = ImGui::GetContentRegionAvail();
        // The panel window itself has no scroll bar, so scrolling happens in this child. A size of
        // 0 or less has a special meaning to BeginChild, hence the minimum of 1.
        ImGui::BeginChild("##scroll", ImVec2(std::max(avail.x, 1.0f), std::max(avail.y, 1.0f)), false,
                          ImGuiWindowFlags_NoBackground);
        if (contents) contents();
        // EndChild is due whatever BeginChild returned.
        ImGui::EndChild();
        break;
    }
    case PanelContent::Plain:
        if (contents) contents();
        break;
    }
}

// The separator line at the panel's inner edge, and the drag grip of a resizable side panel.
void finish_edge(const PanelSpec& spec, const Rect& r) {
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    ImDrawList* dl = w->DrawList;
    // Replaces the window's clip rectangle instead of intersecting with it: that one starts inside
    // the horizontal padding and would cut off a line at the panel's side edge.
    dl->PushClipRect(r.min, r.max, false);
    const ImU32 line = color(Role::hairline);
    switch (spec.side) {
    case Side::Top: dl->AddLine(ImVec2(r.min.x, r.max.y - 0.5f), ImVec2(r.max.x, r.max.y - 0.5f), line); break;
    case Side::Bottom: dl->AddLine(ImVec2(r.min.x, r.min.y + 0.5f), ImVec2(r.max.x, r.min.y + 0.5f), line); break;
    case Side::Left: dl->AddLine(ImVec2(r.max.x - 0.5f, r.min.y), ImVec2(r.max.x - 0.5f, r.max.y), line); break;
    case Side::Right: dl->AddLine(ImVec2(r.min.x + 0.5f, r.min.y), ImVec2(r.min.x + 0.5f, r.max.y), line); break;
    }
    dl->PopClipRect();
    if (!spec.resizable || (spec.side != Side::Left && spec.side != Side::Right)) return;

    // For a sidebar spanning 0 to 224 the grip is 218 to 224. It lies within the horizontal
    // margin, so the scrolling child does not cover it and take the hover.
    ImRect grip = spec.side == Side::Left ? ImRect(r.max.x - RESIZE_GRIP, r.min.y, r.max.x, r.max.y)
                                          : ImRect(r.min.x, r.min.y, r.min.x + RESIZE_GRIP, r.max.y);
    // Hover tests use the window's clip rectangle, so it must be widened to the whole panel for
    // the grip to react.
    ImGui::PushClipRect(r.min, r.max, false);
    const ImGuiID id = w->GetID("##quor_resize");
    ImGui::ItemAdd(grip, id);
    bool hovered = false, held = false;
    ImGui::ButtonBehavior(grip, id, &hovered, &held, ImGuiButtonFlags_PressedOnClick);
    if (hovered || held) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
    // Held stays true while the button is down, even when the mouse leaves the grip.
    if (held) {
        float mouse = ImGui::GetIO().MousePos.x;
        // Measured from the panel's outer edge to the mouse: an inspector ending at x = 1200 with
        // the mouse at 850 becomes 350 wide.
        float size = spec.side == Side::Left ? mouse - r.min.x : r.max.x - mouse;
        size = std::max(size, spec.min_size);
        if (spec.max_size > 0) size = std::min(size, spec.max_size);
        // The slice for this frame is already cut, so the new width shows from the next frame.
        w->StateStorage.SetFloat(size_key(spec.id), size);
    }
    ImGui::PopClipRect();
}

// The minimum and maximum of 0 are not read here, because stored_size clamps only resizable
// panels.
PanelSpec command_bar_spec() {
    return {"quor_command_bar", Side::Top, 38, 0, 0, false, {10, 0}, color(Role::chrome_fill), PanelContent::Row};
}
PanelSpec status_bar_spec() {
    return {"quor_status_bar", Side::Bottom, 26, 0, 0, false, {6, 2}, color(Role::chrome_fill), PanelContent::Row};
}
PanelSpec sidebar_spec() {
    return {"quor_sidebar", Side::Left, 224, SIDEBAR_MIN_WIDTH, 480, true, {6, 6}, color(Role::chrome_fill), PanelContent::Scroll};
}
PanelSpec inspector_spec() {
    return {"quor_inspector", Side::Right, 320, 96, 0, true, {12, 10}, color(Role::panel_fill), PanelContent::Scroll};
}

}  // namespace

// Call it afresh each frame, before the panels, since they use up the rectangle. The work area
// excludes a main menu bar.
RootRegion root_region() {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    return {{vp->WorkPos, ImVec2(vp->WorkPos.x + vp->WorkSize.x, vp->WorkPos.y + vp->WorkSize.y)}};
}

float panel_size(const PanelSpec& spec) { return stored_size(spec); }

Rect show_panel(RootRegion& root, const PanelSpec& spec, const PanelContents& contents, std::optional<float> given) {
    float size = stored_size(spec);
    // `given` can only shrink the panel, and is applied after the minimum: an inspector given 40
    // is 40 wide despite its minimum of 96. The stored width is untouched and returns once the
    // limit is lifted.
    if (given) size = std::min(size, *given);
    // A hidden panel opens no window and does not run its contents; the caller gets an empty
    // rectangle at that edge and the free space stays as it was.
    if (size <= 0.0f) return take_slice(root, spec.side, 0.0f);
    Rect r = take_slice(root, spec.side, size);
    begin_panel_window(spec.id.c_str(), r, spec.margin, spec.fill, PANEL_FLAGS);
    run_contents(spec, r, contents);
    finish_edge(spec, r);
    ImGui::End();
    return r;
}

Rect show_command_bar(RootRegion& root, const PanelContents& contents) {
    return show_panel(root, command_bar_spec(), contents);
}

Rect show_status_bar(RootRegion& root, const PanelContents& contents) {
    return show_panel(root, status_bar_spec(), contents);
}

Rect show_sidebar(RootRegion& root, const PanelContents& contents, std::optional<float> given) {
    return show_panel(root, sidebar_spec(), contents, given);
}

Rect show_inspector(RootRegion& root, const PanelContents& contents, std::optional<float> given) {
    return show_panel(root, inspector_spec(), contents, given);
}

// The width before any `given` limit, so it may exceed what show_sidebar last drew.
float sidebar_width() { return stored_size(sidebar_spec()); }
float inspector_width() { return stored_size(inspector_spec()); }

// The key is part of the window's identity, so bands shown in the same frame need different keys
// or their contents land in one window. The prefix keeps them apart from floating bands with the
// same key.
std::string band_window_id(std::string_view key) {
    std::string id = "quor_band";
    id += key;
    return id;
}

std::string floating_window_id(std::string_view key) {
    std::string id = "quor_floating";
    id += key;
    return id;
}

// Each call takes its strip from the top of what is left, so successive bands stack downwards.
Rect show_band(RootRegion& root, std::string_view key, const PanelContents& contents) {
    PanelSpec spec{band_window_id(key), Side::Top, BAND_HEIGHT, 0, 0, false, {6, 0}, color(Role::chrome_fill),
                   PanelContent::Row};
    return show_panel(root, spec, contents);
}

Rect show_central_panel(RootRegion& root, const PanelContents& contents) {
    Rect r = root.free;
    // The free rectangle collapses to its bottom-right corner, so docked panels must be shown
    // before this one; later ones would get an empty slice.
    root.free.min = root.free.max = r.max;
    begin_panel_window("quor_central", r, {CENTRAL_PANEL_MARGIN, CENTRAL_PANEL_MARGIN}, color(Role::panel_fill),
                       PANEL_FLAGS);
    if (contents) contents();
    ImGui::End();
    return r;
}

// Floats over the layout without taking space from a RootRegion. The returned rectangle is the
// auto-fitted size, which ImGui derives from the contents of the previous frame.
Rect show_floating_band(std::string_view key, const Rect& anchor, const PanelContents& contents) {
    const std::string id = floating_window_id(key);
    ImGui::SetNextWindowPos(ImVec2(anchor.min.x + 18.0f, anchor.min.y + 18.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(12.0f, 8.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 6.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(0.0f, 0.0f));
    // The window's own background is transparent because the fill is drawn by hand below.
    ImGui::PushStyleColor(ImGuiCol_WindowBg, IM_COL32(0, 0, 0, 0));
    ImGui::Begin(id.c_str(), nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoFocusOnAppearing);
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(4);
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    Rect r{w->Pos, ImVec2(w->Pos.x + w->Size.x, w->Pos.y + w->Size.y)};
    // ImGui 1.86 has no shadows or per-window strokes: the frame is drawn here, under the contents.
    ImDrawList* dl = w->DrawList;
    // The shadow spreads beyond the window, whose own clip rectangle would cut it off.
    dl->PushClipRectFullScreen();
    draw_shadow(dl, r, 6.0f, 0.0f, 6.0f, 20.0f, color(Role::shadow));
    dl->AddRectFilled(r.min, r.max, color(Role::window_fill), 6.0f);
    dl->AddRect(ImVec2(r.min.x + 0.5f, r.min.y + 0.5f), ImVec2(r.max.x - 0.5f, r.max.y - 0.5f), color(Role::border),
                6.0f, 0, 1.0f);
    dl->PopClipRect();
    // The contents come after the frame in the same draw list, which puts them on top of it.
    if (contents) contents();
    ImGui::End();
    return r;
}

}  // namespace quor
