// The tool windows' frame: a header, a body that scrolls when the program's window is too small for it, and
// the action row (see tool_window.h).
#include "app/common/tool_window.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "host/host.h"
#include "theme/theme.h"
#include "widgets/widgets.h"

namespace vn {

namespace {

// What a window keeps of its body between frames, under ids of its own memory.
struct BodyKeys {
    ImGuiID area;    // the scroll area's id
    ImGuiID width;   // the body's contents in the last frame, without scroll bars (points)
    ImGuiID height;
    ImGuiID used;    // the area's height in the last frame
    ImGuiID rest;    // the height of the window's other parts in the last frame
};

BodyKeys body_keys(const ImGuiWindow* window) {
    const ImGuiID area = ImHashStr("vn_fitted_body", 0, window->ID);
    return {area, ImHashStr("w", 0, area), ImHashStr("h", 0, area), ImHashStr("used", 0, area),
            ImHashStr("rest", 0, area)};
}

// Room for the body of `window` beside its other parts (points).
ImVec2 body_room(const ImGuiWindow* window, float rest) {
    const ImVec2 room = tool_window_room();
    return ImVec2(std::max(room.x - 2.0f * window->WindowPadding.x, 1.0f), std::max(room.y - rest, 1.0f));
}

// The area's size for contents of `content` points: as large as they are, with room for the scroll bar of
// each axis on which they do not fit `room`, and no larger than `room`. In whole points, as the toolkit gives
// a child window its size, so that the size asked for is the size it gets.
ImVec2 area_size(ImVec2 content, ImVec2 room) {
    const float bar = ImGui::GetStyle().ScrollbarSize;
    room = ImVec2(std::max(std::floor(room.x), 1.0f), std::max(std::floor(room.y), 1.0f));
    content = ImVec2(std::ceil(content.x), std::ceil(content.y));
    bool scrolls_x = content.x > room.x, scrolls_y = content.y > room.y;
    if (scrolls_x && !scrolls_y) scrolls_y = content.y + bar > room.y;
    if (scrolls_y && !scrolls_x) scrolls_x = content.x + bar > room.x;
    return ImVec2(std::clamp(std::ceil(content.x + (scrolls_y ? bar : 0.0f)), 1.0f, room.x),
                  std::clamp(std::ceil(content.y + (scrolls_x ? bar : 0.0f)), 1.0f, room.y));
}

}  // namespace

ImVec2 tool_window_room() {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    const ImVec2 margin = ImGui::GetStyle().DisplaySafeAreaPadding;
    return ImVec2(std::max(vp->WorkSize.x - 2.0f * margin.x, 1.0f), std::max(vp->WorkSize.y - 2.0f * margin.y, 1.0f));
}

void begin_fitted_body(float min_width) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    ImGuiStorage& memory = window->StateStorage;
    const BodyKeys keys = body_keys(window);
    const ImVec2 room = body_room(window, memory.GetFloat(keys.rest, 0.0f));
    // The least width gives way to a narrower program's window: the body's rows take the width there is, and
    // only what is wider than that scrolls.
    const float least = std::min(min_width, room.x);
    const ImVec2 content(std::max(memory.GetFloat(keys.width, least), least), memory.GetFloat(keys.height, 1.0f));
    // Always auto-resized in name only (its size is given): the toolkit then lays its contents out even in a
    // frame in which the window around it hides them, so that a window just opened is measured whole.
    ImGui::BeginChild(keys.area, area_size(content, room), false,
                      ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_NoBackground |
                          ImGuiWindowFlags_AlwaysAutoResize);
    ImGuiWindow* body = ImGui::GetCurrentWindow();
    body->DC.CursorMaxPos.x = std::max(body->DC.CursorMaxPos.x,
                                       body->DC.CursorPos.x + std::min(least, room.x - body->ScrollbarSizes.x));
    // The body's widgets take the ids they would take in the window itself.
    ImGui::PushOverrideID(window->IDStack.back());
}

void end_fitted_body() {
    ImGui::PopID();
    ImGuiWindow* body = ImGui::GetCurrentWindow();
    ImGuiWindow* window = body->ParentWindow;
    ImGuiStorage& memory = window->StateStorage;
    const BodyKeys keys = body_keys(window);
    const ImVec2 content(body->DC.CursorMaxPos.x - body->DC.CursorStartPos.x,
                         body->DC.CursorMaxPos.y - body->DC.CursorStartPos.y);
    const ImVec2 size = area_size(content, body_room(window, memory.GetFloat(keys.rest, 0.0f)));
    // Contents that grew in this frame were cut at the old size, and the toolkit gave the area the scroll bars
    // of the last frame's contents: the next frame shows them as they are.
    if (std::abs(size.x - body->Size.x) > 0.5f || std::abs(size.y - body->Size.y) > 0.5f ||
        std::abs(content.x - body->ContentSize.x) > 1.0f || std::abs(content.y - body->ContentSize.y) > 1.0f)
        quor::request_repaint();
    memory.SetFloat(keys.width, content.x);
    memory.SetFloat(keys.height, content.y);
    memory.SetFloat(keys.used, size.y);
    const float top = body->Pos.y;
    const float next = body->DC.CursorPos.y - body->DC.CursorStartPos.y;  // where an item after the body would go
    // The window lays the area out at its new size in this frame, and the toolkit decides the area's scroll
    // bars in the next from the inner rectangle of this one.
    body->Size = body->SizeFull = size;
    body->InnerRect.Max = ImVec2(body->InnerRect.Min.x + size.x - body->ScrollbarSizes.x,
                                 body->InnerRect.Min.y + size.y - body->ScrollbarSizes.y);
    ImGui::EndChild();
    // A space that ends the body stays the space it was, without the item spacing after the area.
    const float y = top + std::min(next, size.y + ImGui::GetStyle().ItemSpacing.y);
    if (y < window->DC.CursorPos.y) ImGui::SetCursorScreenPos(ImVec2(window->DC.CursorPos.x, y));
}

void end_fitted_window() {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    ImGuiStorage& memory = window->StateStorage;
    const BodyKeys keys = body_keys(window);
    const float content = window->DC.CursorMaxPos.y - window->DC.CursorStartPos.y;
    const float outside = window->TitleBarHeight() + window->MenuBarHeight() + 2.0f * window->WindowPadding.y;
    const float rest = content - memory.GetFloat(keys.used, 0.0f) + outside;
    if (std::abs(rest - memory.GetFloat(keys.rest, 0.0f)) > 0.5f) quor::request_repaint();
    memory.SetFloat(keys.rest, rest);
    // The toolkit sizes the window from the contents of the last frame.
    if (std::abs(std::min(content + outside, tool_window_room().y) - window->Size.y) > 0.5f) quor::request_repaint();
}

void begin_tool_window_body(float width, std::string_view icon, std::string_view title, bool& close) {
    if (quor::add_dialog_header(icon, quor::color(quor::Role::accent), title)) close = true;
    begin_fitted_body(width);
}

void end_tool_window_body() { end_fitted_body(); }

}  // namespace vn
