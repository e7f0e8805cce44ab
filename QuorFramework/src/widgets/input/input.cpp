// The framework's text input and its wrappers over ImGui's fields, choices, sliders and pop-ups (see input.h).
#include "widgets/input/input.h"

#include <algorithm>

#include <imgui_internal.h>

#include "host/host.h"
#include "icons/icons.h"
#include "theme/theme.h"
#include "widgets/widgets.h"

namespace quor {

namespace {

// ImGui calls this when the edited text needs a different length. UserData has to be the same
// std::string whose buffer was handed to the input call, as in text_input.
int resize_string(ImGuiInputTextCallbackData* data) {
    if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
        auto* s = static_cast<std::string*>(data->UserData);
        s->resize(static_cast<std::size_t>(data->BufTextLen));
        // The resize may have moved the characters to a new allocation, so ImGui needs the current
        // pointer before it writes on.
        data->Buf = s->data();
    }
    return 0;
}

// Seeds the hash of a fixed tag with the field's id, which gives the focus request a slot of its
// own in the window's state storage. add_search_field and focus_text_field set that slot,
// text_input reads and clears it.
ImGuiID focus_key(ImGuiID id) {
    const char tag[] = "quor.focus";
    return ImHashData(tag, sizeof tag - 1, id);
}

// The framework's per-state stroke over the last item: accent while active, hover_border while hovered.
void stroke_last_item(bool active) {
    ImRect r(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    // Active wins over hovered, so a field being edited keeps the accent while the pointer is on
    // it.
    Role role = active ? Role::accent : ImGui::IsItemHovered() ? Role::hover_border : Role::border;
    ImGui::GetWindowDrawList()->AddRect(ImVec2(r.Min.x + 0.5f, r.Min.y + 0.5f), ImVec2(r.Max.x - 0.5f, r.Max.y - 0.5f),
                                        faded(color(role)), ImGui::GetStyle().FrameRounding, 0, 1.0f);
}

// Reads ImGui's last-item state, so it has to run before another item is submitted. Drawing in
// between, as stroke_last_item does, is harmless because it submits no item.
Response last_item_response(bool changed) {
    Response r;
    r.id = ImGui::GetItemID();
    r.rect = {ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
    r.hovered = ImGui::IsItemHovered();
    r.held = ImGui::IsItemActive();
    // The second half also counts an item that became active and inactive again within one frame.
    r.clicked = ImGui::IsItemClicked() || (ImGui::IsItemActivated() && ImGui::IsItemDeactivated());
    r.changed = changed;
    r.has_focus = ImGui::IsItemActive() || ImGui::IsItemFocused();
    r.enabled = (GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled) == 0;
    return r;
}

// The false turns key repeat off: holding Escape down reports one press.
bool escape_pressed() { return ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false); }

Response text_input(const char* id, std::string& text, ImVec2 size, std::string_view hint, ImGuiInputTextFlags flags,
                    bool multiline, bool framed = true) {
    // ImGui shows nothing after "##" but hashes the whole string. focus_text_field builds the same
    // label, so both arrive at the same id if called in the same id scope.
    std::string label = "##";
    label += id;
    const ImGuiID item_id = ImGui::GetID(label.c_str());
    ImGuiStorage* storage = ImGui::GetStateStorage();
    place_item(size);
    // The request is cleared as it is served, otherwise the field would grab the focus again in
    // each frame. SetKeyboardFocusHere applies to the next item, so nothing may be submitted
    // between it and the input call.
    if (storage->GetBool(focus_key(item_id), false)) {
        storage->SetBool(focus_key(item_id), false);
        ImGui::SetKeyboardFocusHere();
    }
    // Escape: ImGui puts back the text the field had when it took the focus; keep the typed text instead.
    const bool active_before = ImGui::GetActiveID() == item_id;
    // Read before the input call, because ImGui gives up the active id while it handles Escape.
    const bool esc = active_before && escape_pressed();
    const std::string typed = esc ? text : std::string();
    // Added to the caller's flags in both modes: without it the text could not grow past the
    // string's present capacity.
    flags |= ImGuiInputTextFlags_CallbackResize;
    bool changed = false;
    if (!framed) {
        // The caller draws the frame itself, so ImGui's background and border are hidden. Both
        // pushes are undone after the input call under the same condition.
        ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(0, 0, 0, 0));
        ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
    }
    if (multiline) {
        // The buffer size counts the terminating zero, which std::string keeps beyond its
        // capacity: a capacity of 15 is passed as 16.
        changed = ImGui::InputTextMultiline(label.c_str(), text.data(), text.capacity() + 1, size, flags,
                                            resize_string, &text);
    } else {
        ImGui::SetNextItemWidth(size.x);
        // A hint wider than the field is cut with an ellipsis rather than at the field's edge.
        const ImVec2 pad = ImGui::GetStyle().FramePadding;
        // The padding on both sides is not available to the hint: a field 200 wide with a padding
        // of 8 leaves 184. The copy also supplies the terminating zero that a string_view need not
        // have.
        const std::string hint_z = text.empty() && !hint.empty()
                                       ? ellipsize(ImGui::GetFont(), ImGui::GetFontSize(), hint, size.x - 2 * pad.x)
                                       : std::string(hint);
        // Decided before the input call, which may change the text.
        const bool shows_hint = text.empty() && !hint_z.empty();
        changed = ImGui::InputTextWithHint(label.c_str(), hint_z.c_str(), text.data(), text.capacity() + 1, flags,
                                           resize_string, &text);
        // ImGui draws the hint itself, past draw_text, so it is entered in the drawn log by hand.
        if (shows_hint) {
            const Rect frame{ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
            log_drawn_text(ImVec2(frame.min.x + pad.x, frame.min.y + pad.y), hint_z, ImGui::GetFont(),
                           ImGui::GetFontSize(), frame);
        }
    }
    if (!framed) {
        ImGui::PopStyleVar();
        ImGui::PopStyleColor();
    }
    // With "ab" in the field at focus and "abcd" typed since, ImGui has just written "ab" back;
    // "abcd" is restored here. The caller's text is then what it was before the call, hence no
    // change to report.
    if (esc) {
        text = typed;
        changed = false;
    }
    const bool active = ImGui::IsItemActive();
    if (framed) stroke_last_item(active);
    Response r = last_item_response(changed);
    // Narrower than last_item_response, which also accepts an item that merely has ImGui's
    // navigation focus.
    r.has_focus = active;
    return r;
}

// Must run inside the pop-up's window before its entries are added, so that they are drawn on top.
// push_popup_style has made ImGui's own background transparent, which leaves this one as the
// visible frame.
void draw_popup_frame() {
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    Rect r{w->Pos, ImVec2(w->Pos.x + w->Size.x, w->Pos.y + w->Size.y)};
    const Visuals& v = current_style().visuals;
    ImDrawList* dl = w->DrawList;
    // The shadow reaches beyond the window, whose own clip rectangle would cut it off.
    dl->PushClipRectFullScreen();
    draw_shadow(dl, r, v.menu_rounding, v.popup_shadow.offset_x, v.popup_shadow.offset_y, v.popup_shadow.blur,
                to_imgui(v.popup_shadow.color));
    dl->AddRectFilled(r.min, r.max, to_imgui(v.window_fill), v.menu_rounding);
    dl->AddRect(ImVec2(r.min.x + 0.5f, r.min.y + 0.5f), ImVec2(r.max.x - 0.5f, r.max.y - 0.5f),
                to_imgui(v.window_stroke.color), v.menu_rounding, 0, std::max(v.window_stroke.width, 1.0f));
    dl->PopClipRect();
}

// Wrapped tightly around the Begin call and undone right after it, so the entries inside the
// pop-up do not inherit these values.
void push_popup_style() {
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(6.0f, 6.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_PopupRounding, current_style().visuals.menu_rounding);
    ImGui::PushStyleVar(ImGuiStyleVar_PopupBorderSize, 0.0f);
    ImGui::PushStyleColor(ImGuiCol_PopupBg, IM_COL32(0, 0, 0, 0));
}

void pop_popup_style() {
    ImGui::PopStyleColor();
    // The count has to match the style variables pushed in push_popup_style.
    ImGui::PopStyleVar(3);
}

// ImGui derives the id from the part starting at "###" alone, so "Open###file" and a translated
// "Abrir###file" remain the same item.
std::string labelled(std::string_view label, const char* id) {
    std::string s(label);
    s += "###";
    s += id;
    return s;
}

}  // namespace

// [SECTION] Text

Response add_search_field(const char* id, std::string& text, std::string_view hint) {
    ImGui::PushID(id);
    // The 8-point margins at both ends take the 16 subtracted below: 200 available leave 184 for
    // the content.
    const float w = std::max(available_width(), 40.0f);
    begin_framed_row(ImVec2(w - 16.0f, 24.0f), Margin{8.0f, 0.0f}, 4.0f, color(Role::field_bg), color(Role::border));
    set_item_spacing_x(6.0f);
    Rect ir;
    if (add_item(ImVec2(13.0f, 13.0f), 0, ir)) draw_icon(ImGui::GetWindowDrawList(), "search", ir.min, 13.0f,
                                                         faded(color(Role::muted_text)));
    // Sampled once, so the room kept for the clear button and the button itself agree even when
    // this frame's typing fills or empties the text.
    const bool has_text = !text.empty();
    float field_w = available_width() - (has_text ? 24.0f : 0.0f);
    // Has to equal the id text_input derives from "field", or the clear button's focus request
    // would never be found.
    const ImGuiID field_id = ImGui::GetID("##field");
    // The search field's own frame is the visible one: the text field inside it draws no second frame.
    Response field =
        text_input("field", text, ImVec2(std::max(field_w, 1.0f), ImGui::GetFrameHeight()), hint, 0, false, false);
    if (has_text) {
        Response clear = add_small_icon_button("x", color(Role::muted_text));
        if (clear.clicked) {
            text.clear();
            ImGui::GetStateStorage()->SetBool(focus_key(field_id), true);
            request_repaint();  // the field asks for the focus in the next frame
        }
    }
    end_framed_row();
    ImGui::PopID();
    return field;
}

float search_field_width(std::string_view hint) {
    // Mirrors the widths in add_search_field: margins 16, magnifier 13, spacing 6, then the hint
    // with its padding. A hint 100 wide with a padding of 4 needs 143. Change both places
    // together.
    return 16.0f + 13.0f + 6.0f + text_size(ImGui::GetFont(), ImGui::GetFontSize(), hint).x +
           2.0f * ImGui::GetStyle().FramePadding.x;
}

Response add_text_field(const char* id, std::string& text, float width, std::string_view hint,
                        ImGuiInputTextFlags flags) {
    // At least 1, since a full row can report no width or a negative one.
    float w = width > 0 ? width : std::max(available_width(), 1.0f);
    return text_input(id, text, ImVec2(w, ImGui::GetFrameHeight()), hint, flags, false);
}

Response add_text_area(const char* id, std::string& text, ImVec2 size, ImGuiInputTextFlags flags) {
    if (size.x <= 0) size.x = std::max(available_width(), 1.0f);
    // Four lines plus the padding above and below: a line height of 16 and a padding of 4 give 72.
    if (size.y <= 0) size.y = ImGui::GetTextLineHeight() * 4 + ImGui::GetStyle().FramePadding.y * 2;
    return text_input(id, text, size, {}, flags, true);
}

void focus_text_field(const char* id) {
    // Call it in the window and id scope that draw the field. The request stays stored until the
    // field is next drawn.
    std::string label = "##";
    label += id;
    ImGui::GetStateStorage()->SetBool(focus_key(ImGui::GetID(label.c_str())), true);
    request_repaint();  // the field asks for the focus in the next frame
}

// [SECTION] Choices

bool begin_combo(const char* id, std::string_view preview, float width) {
    place_item(ImVec2(width, ImGui::GetFrameHeight()));
    ImGui::SetNextItemWidth(width);
    std::string label = "##";
    label += id;
    const std::string preview_z(preview);
    push_popup_style();
    bool open = ImGui::BeginCombo(label.c_str(), preview_z.c_str());
    pop_popup_style();
    if (!open) {
        // While closed, the last item is the combo's own face. Once open, the current window is
        // the pop-up, so the stroke waits for end_combo.
        stroke_last_item(false);
        return false;
    }
    draw_popup_frame();
    return true;
}

void end_combo() {
    ImGui::EndCombo();
    // Leaving the pop-up makes the combo's face the last item again.
    stroke_last_item(true);
}

Response add_selectable(const char* id, std::string_view label, bool selected) {
    const std::string l = labelled(label, id);
    bool clicked = ImGui::Selectable(l.c_str(), selected);
    Response r = last_item_response(false);
    // The generic response counts a mouse press; Selectable's own result also covers the keyboard.
    r.clicked = clicked;
    return r;
}

Response add_checkbox(const char* id, std::string_view label, bool& value) {
    const std::string l = labelled(label, id);
    const ImGuiStyle& st = ImGui::GetStyle();
    // The last argument leaves the "###" part out of the measured width. With a frame height of
    // 22, an inner spacing of 4 and a label 50 wide, the item takes 76; without a label it takes
    // 22.
    ImVec2 ts = ImGui::CalcTextSize(l.c_str(), nullptr, true);
    place_item(ImVec2(ImGui::GetFrameHeight() + (ts.x > 0 ? st.ItemInnerSpacing.x + ts.x : 0.0f),
                      ImGui::GetFrameHeight()));
    bool changed = ImGui::Checkbox(l.c_str(), &value);
    Response r = last_item_response(changed);
    r.clicked = changed;
    return r;
}

Response add_radio(const char* id, std::string_view label, bool active) {
    const std::string l = labelled(label, id);
    const ImGuiStyle& st = ImGui::GetStyle();
    ImVec2 ts = ImGui::CalcTextSize(l.c_str(), nullptr, true);
    place_item(ImVec2(ImGui::GetFrameHeight() + (ts.x > 0 ? st.ItemInnerSpacing.x + ts.x : 0.0f),
                      ImGui::GetFrameHeight()));
    // The choice itself is not changed here: the caller applies it when `clicked` is set.
    bool clicked = ImGui::RadioButton(l.c_str(), active);
    Response r = last_item_response(false);
    r.clicked = clicked;
    return r;
}

// [SECTION] Numbers

Response add_slider_float(const char* id, float& value, float min, float max, const char* format, float width) {
    float w = width > 0 ? width : current_style().slider_width;
    place_item(ImVec2(w, ImGui::GetFrameHeight()));
    ImGui::SetNextItemWidth(w);
    std::string label = "##";
    label += id;
    bool changed = ImGui::SliderFloat(label.c_str(), &value, min, max, format);
    stroke_last_item(ImGui::IsItemActive());
    return last_item_response(changed);
}

Response add_slider_int(const char* id, int& value, int min, int max, const char* format, float width) {
    float w = width > 0 ? width : current_style().slider_width;
    place_item(ImVec2(w, ImGui::GetFrameHeight()));
    ImGui::SetNextItemWidth(w);
    std::string label = "##";
    label += id;
    bool changed = ImGui::SliderInt(label.c_str(), &value, min, max, format);
    stroke_last_item(ImGui::IsItemActive());
    return last_item_response(changed);
}

Response add_drag_u32(const char* id, std::uint32_t& value, std::uint32_t min, std::uint32_t max, float speed,
                      float width) {
    float w = width > 0 ? width : 80.0f;
    place_item(ImVec2(w, ImGui::GetFrameHeight()));
    ImGui::SetNextItemWidth(w);
    std::string label = "##";
    label += id;
    // ImGui edits a copy, and `value` is written back just on a reported change, clamped once
    // more. Entering 300 with a maximum of 255 stores 255. `min` must not exceed `max`.
    std::uint32_t v = value;
    bool changed = ImGui::DragScalar(label.c_str(), ImGuiDataType_U32, &v, speed, &min, &max, "%u",
                                     ImGuiSliderFlags_AlwaysClamp);
    if (changed) value = std::clamp(v, min, max);
    stroke_last_item(ImGui::IsItemActive());
    return last_item_response(changed);
}

// [SECTION] Pop-ups

void open_popup(const char* id) { ImGui::OpenPopup(id); }

bool begin_popup(const char* id) {
    push_popup_style();
    bool open = ImGui::BeginPopup(id);
    pop_popup_style();
    // When closed, the current window is still the caller's, and the frame would be painted over
    // that.
    if (open) draw_popup_frame();
    return open;
}

bool begin_context_menu(const char* id, const Response& owner) {
    // Opening and beginning use the same id in the same scope, so the menu can appear in the frame
    // of the release. Call this right through the frames in which the menu may be open.
    if (owner.hovered && ImGui::IsMouseReleased(ImGuiMouseButton_Right)) ImGui::OpenPopup(id);
    return begin_popup(id);
}

void end_popup() { ImGui::EndPopup(); }

void close_current_popup() { ImGui::CloseCurrentPopup(); }

}  // namespace quor
