// The framework's text input and thin wrappers over ImGui's text fields, combo boxes, sliders, check boxes and
// pop-ups: placed by the quor layouts (rows, centred columns), bound to std::string, stroked per state like the
// framework's buttons (border, hover_border, accent while active), and returning a Response.
//
// Escape in a focused text field only drops the keyboard focus: the field keeps what was typed (ImGui 1.86
// would restore the text it had when the field took the focus). The frame driver's own Escape handling
// (closing tool windows) reads the frame's key presses and is not affected.
// Ids are explicit (`id`, never a translated text). Sizes are points. UI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <imgui.h>

#include "widgets/layout.h"

namespace quor {

// [SECTION] Text

// The search field: framed in field_bg with a 1-point border (radius 4, margins 8 x 0), a 13-point magnifier,
// the text field (hint shown while empty), and, while the text is not empty, a clear button that empties it
// and gives the field the keyboard focus. Takes the available width, 24 high. Returns the text field's
// response; an emptying by the clear button is not reported as `changed`: read the text itself.
// A hint wider than the field is cut with an ellipsis.
Response add_search_field(const char* id, std::string& text, std::string_view hint);
// The search field's width at which `hint` shows whole (points).
float search_field_width(std::string_view hint);
// One-line text field `width` wide (0: the available width). `changed` on every edit.
Response add_text_field(const char* id, std::string& text, float width = 0.0f, std::string_view hint = {},
                        ImGuiInputTextFlags flags = 0);
// Multi-line text field of `size` (a zero component: the available width / 4 lines).
Response add_text_area(const char* id, std::string& text, ImVec2 size = ImVec2(0, 0), ImGuiInputTextFlags flags = 0);
// Keyboard focus for the text field `id` of the current id scope in the next frame.
void focus_text_field(const char* id);

// [SECTION] Choices

// Drop-down list `width` wide whose closed face shows `preview`. Between a true begin_combo and end_combo,
// add the entries (add_selectable). The pop-up has the framework's menu look.
bool begin_combo(const char* id, std::string_view preview, float width);
void end_combo();
// One entry of a list or combo; `clicked` when activated (pointer or keyboard). `id` scopes it.
Response add_selectable(const char* id, std::string_view label, bool selected);
Response add_checkbox(const char* id, std::string_view label, bool& value);
Response add_radio(const char* id, std::string_view label, bool active);

// [SECTION] Numbers

// Horizontal slider `width` wide (0: the style's slider width) with the value printed by `format` (a printf
// format of the program's own, never a user or translated text). `changed` while dragged.
Response add_slider_float(const char* id, float& value, float min, float max, const char* format = "%.2f",
                          float width = 0.0f);
Response add_slider_int(const char* id, int& value, int min, int max, const char* format = "%d", float width = 0.0f);
// Numeric drag field for an unsigned value kept within [min, max].
Response add_drag_u32(const char* id, std::uint32_t& value, std::uint32_t min, std::uint32_t max, float speed = 1.0f,
                      float width = 0.0f);

// [SECTION] Pop-ups

// A pop-up menu opened by open_popup(id) or by a secondary click on `owner` (context menu); between a true
// begin and end_popup add menu items. Framework look: window_fill, border stroke, menu radius 6, margin 6,
// pop-up shadow.
void open_popup(const char* id);
bool begin_popup(const char* id);
bool begin_context_menu(const char* id, const Response& owner);
void end_popup();
void close_current_popup();

}  // namespace quor
