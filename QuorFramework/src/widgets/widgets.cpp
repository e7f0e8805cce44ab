// The framework's shared widgets (see widgets.h).
//
// Index:
//   [SECTION] Helpers
//   [SECTION] Buttons
//   [SECTION] Chips, rows, tabs and separators
//   [SECTION] Dialog header, empty state, zoom control, progress bar, brand header
//   [SECTION] Drawing helpers
#include "widgets/widgets.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <imgui_internal.h>

#include "i18n/i18n.h"
#include "icons/icons.h"

namespace quor {

// [SECTION] Helpers ------------------------------------------------------------------------------------------

namespace {

// Builds every widget on one path: measure the content, take an automatic id, let add_item place
// it, let interact turn the place into a Response, then paint into the window's draw list in faded
// colours. A clipped widget returns before painting, with its id and rectangle but no hover or
// click. Where a colour is picked from hover before the item exists, the hover stored in the
// previous frame stands in for it, so that colour runs one frame late. Automatic ids come from a
// counter, so adding or dropping a widget shifts the ids of those after it. begin_framed_row
// leaves a layout open that end_framed_row must close in the same frame.
constexpr float ICON_TEXT_GAP = 4.0f;  // between the icon and the text of a button

ImU32 rgba(Rgba8 c) { return to_imgui(c); }

// The floor of 24 holds even when the style asks for less: 18 gives 24, 30 gives 30. Rows that
// hold buttons use the same value as their height, so a button at that height fills its row
// exactly.
float interact_height() { return std::max(current_style().interact_min_height, 24.0f); }

// Reads the flag that ImGui::BeginDisabled pushes, so it answers for the scope open at the call,
// enclosing ones included. Call it between BeginDisabled and EndDisabled to see the widget's own
// state.
bool region_disabled() { return (GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled) != 0; }

// Registers the item at `r` and runs ImGui's button behaviour (click sense) or its hover test (hover sense).
Response interact(const Rect& r, ImGuiID id, bool visible, bool clickable) {
    Response resp;
    resp.id = id;
    resp.rect = r;
    resp.enabled = !region_disabled();
    // A clipped item takes no part in hover or clicks; id, rect and enabled are already filled in
    // for the caller.
    if (!visible) return resp;
    ImRect bb(r.min, r.max);
    if (clickable) {
        // Runs after add_item has registered the same id, and writes hovered and held straight
        // into the response. ImGui itself refuses the pointer in a disabled region.
        resp.clicked = ImGui::ButtonBehavior(bb, id, &resp.hovered, &resp.held);
    } else {
        resp.hovered = ImGui::ItemHoverable(bb, id);
    }
    return resp;
}

// Standard paints the state's fill and stroke with the style's rounding. None paints nothing and
// also drops the padding. Always paints a fill at rounding 4, without a stroke.
enum class FrameKind { Standard, None, Always };

// What button() needs to measure and paint. Colours are given unfaded, since button() fades them;
// an already faded one would be dimmed twice. icon and text are views, so the strings behind them
// must live until button() returns.
struct ButtonSpec {
    std::optional<std::string_view> icon;
    float icon_size = 14.0f;
    ImU32 icon_colour = 0;
    std::string_view text;
    ImU32 text_colour = 0;
    ImFont* font = nullptr;
    float font_size = 13.0f;
    FrameKind frame = FrameKind::Standard;
    std::optional<ImU32> fill;  // Always frames: the given fill; none: the state's fill
    ImVec2 padding{9.0f, 4.0f};
    ImVec2 min_size{0.0f, 0.0f};
};

// Disabled wins over any pointer state. A press dragged off the button is held but not hovered,
// and falls back from the Active to the Hovered look, which shows that releasing there will not
// click.
const WidgetVisuals& state_visuals(const Response& r) {
    const Visuals& v = current_style().visuals;
    if (!r.enabled) return v.widget(WidgetState::Inactive);
    if (r.held && r.hovered) return v.widget(WidgetState::Active);
    if (r.hovered || r.held) return v.widget(WidgetState::Hovered);
    return v.widget(WidgetState::Inactive);
}

// Sizes the button from its content, then raises it to the minimums. With a 14-point icon, text of
// 40 x 16 and padding 9 x 4, the content is 14 + 4 + 40 = 58 by 16 and the button 76 by 24. The
// height is never below interact_height(), whatever min_size says.
Response button(const ButtonSpec& s, ImGuiID id) {
    const bool has_text = !s.text.empty();
    const bool has_icon = s.icon.has_value();
    ImVec2 ts = has_text ? text_size(s.font, s.font_size, s.text) : ImVec2(0, 0);
    ImVec2 content(0, 0);
    if (has_icon) content = ImVec2(s.icon_size, s.icon_size);
    if (has_text) {
        content.x += (has_icon ? ICON_TEXT_GAP : 0.0f) + ts.x;
        content.y = std::max(content.y, ts.y);
    }
    ImVec2 pad = s.frame == FrameKind::None ? ImVec2(0, 0) : s.padding;
    ImVec2 size(content.x + 2 * pad.x, content.y + 2 * pad.y);
    size.x = std::max(size.x, s.min_size.x);
    size.y = std::max({size.y, s.min_size.y, interact_height()});
    Rect r;
    bool visible = add_item(size, id, r);
    // Interaction comes before painting, so the fill shows this frame's hover and press rather
    // than the last one's.
    Response resp = interact(r, id, visible, true);
    if (!visible) return resp;

    ImDrawList* dl = ImGui::GetWindowDrawList();
    const WidgetVisuals& wv = state_visuals(resp);
    if (s.frame == FrameKind::Standard) {
        dl->AddRectFilled(r.min, r.max, faded(rgba(wv.bg_fill)), wv.rounding);
        if (wv.bg_stroke.width > 0)
            dl->AddRect(r.min, r.max, faded(rgba(wv.bg_stroke.color)), wv.rounding, 0, wv.bg_stroke.width);
    } else if (s.frame == FrameKind::Always) {
        ImU32 fill = s.fill ? *s.fill : rgba(wv.bg_fill);
        dl->AddRectFilled(r.min, r.max, faded(fill), 4.0f);
    }
    // Centring the content, not starting at the padding, keeps it in the middle when a minimum
    // size has widened the button. Positions are floored to whole units so that icon and glyphs
    // stay sharp.
    float x = r.min.x + (r.width() - content.x) * 0.5f;
    const float cy = r.min.y + r.height() * 0.5f;
    if (has_icon) {
        draw_icon(dl, *s.icon, ImFloor(ImVec2(x, cy - s.icon_size * 0.5f)), s.icon_size, faded(s.icon_colour));
        x += s.icon_size + (has_text ? ICON_TEXT_GAP : 0.0f);
    }
    if (has_text) draw_text(dl, ImFloor(ImVec2(x, cy - ts.y * 0.5f)), s.text, faded(s.text_colour), s.font, s.font_size);
    return resp;
}

// Returns the font and also writes its size through the reference, so that one assignment sets
// both fields of a ButtonSpec and the two cannot disagree.
ImFont* button_font(float& size) {
    size = text_style_size(TextStyle::Button);
    return font_of(text_style_font(TextStyle::Button).family, size);
}

// True while ImGui submits a hidden window just to measure it, as it does for a pop-up that fits
// its content. Widgets that stretch must report their natural width then, or the window would be
// sized from its own provisional width.
bool sizing_pass() {
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    return w->HiddenFramesCannotSkipItems > 0;
}

}  // namespace

// Falls back to ImGui's current font when the family and size are not found, so callers can use
// the result without a null check during a frame. The size is still passed separately to measuring
// and drawing.
ImFont* font_of(FontFamily family, float size) {
    ImFont* f = find_font(FontId{family, size});
    return f ? f : ImGui::GetFont();
}

float text_style_size(TextStyle style) { return text_style_font(style).size; }

// Multiplies the colour's alpha by the style's global alpha, which ImGui::BeginDisabled lowers;
// this is how disabled widgets dim without a colour of their own. At a global alpha of 0.5 an
// opaque colour is drawn half transparent, and fading it again would leave a quarter.
ImU32 faded(ImU32 colour) { return ImGui::GetColorU32(colour); }

ImU32 faded(Role role) { return faded(color(role)); }

float body_size() { return text_style_size(TextStyle::Body); }

ImFont* body_font() { return font_of(text_style_font(TextStyle::Body).family, body_size()); }

// [SECTION] Buttons ------------------------------------------------------------------------------------------

Response add_icon_button(std::string_view icon, bool enabled) {
    // Called with either value so that EndDisabled below is balanced in both cases;
    // BeginDisabled(false) changes nothing.
    ImGui::BeginDisabled(!enabled);
    ButtonSpec s;
    s.icon = icon;
    s.icon_size = 16.0f;
    // Evaluated inside the disabled scope, so the icon also takes the disabled colour when an
    // enclosing region is disabled and `enabled` is true.
    s.icon_colour = color((enabled && !region_disabled()) ? Role::text : Role::disabled_text);
    s.frame = FrameKind::Always;
    s.padding = ImVec2(4.0f, 4.0f);
    s.min_size = ImVec2(24.0f, 24.0f);
    Response r = button(s, next_auto_id());
    ImGui::EndDisabled();
    return r;
}

Response add_small_icon_button(std::string_view icon, ImU32 tint) {
    ButtonSpec s;
    s.icon = icon;
    s.icon_size = 13.0f;
    s.icon_colour = tint;
    s.frame = FrameKind::None;
    // Without a frame there is no padding, so the 13-point icon is centred in 20 points of width.
    // The height comes from interact_height(), at least 24.
    s.min_size = ImVec2(20.0f, 20.0f);
    return button(s, next_auto_id());
}

Response add_icon_text_button(std::optional<std::string_view> icon, std::string_view text) {
    ButtonSpec s;
    s.icon = icon;
    s.icon_size = 14.0f;
    s.icon_colour = color(Role::text);
    s.text = text;
    s.text_colour = color(Role::text);
    // Fills font_size too, through the reference; later code in button() measures the text with
    // both.
    s.font = button_font(s.font_size);
    s.frame = FrameKind::Standard;
    s.padding = ImVec2(current_style().button_padding.x, current_style().button_padding.y);
    s.min_size = ImVec2(0.0f, 26.0f);
    return button(s, next_auto_id());
}

Response add_small_icon_text_button(std::optional<std::string_view> icon, std::string_view text) {
    ButtonSpec s;
    s.icon = icon;
    s.icon_size = 13.0f;
    s.icon_colour = color(Role::secondary_text);
    s.text = text;
    s.text_colour = color(Role::secondary_text);
    s.font = button_font(s.font_size);
    // With neither frame nor minimum size, the button is as wide as its content, and its height
    // comes from the larger of content and interact_height().
    s.frame = FrameKind::None;
    return button(s, next_auto_id());
}

Response add_filled_button(std::optional<std::string_view> icon, std::string_view text, ImU32 fill,
                           ImU32 text_colour) {
    ButtonSpec s;
    s.icon = icon;
    s.icon_size = 14.0f;
    s.icon_colour = text_colour;
    s.text = text;
    s.text_colour = text_colour;
    s.font_size = text_style_size(TextStyle::Button);
    // Reads the size set on the line before, so the order matters. The family is fixed here
    // instead of coming from the button text style.
    s.font = font_of(FontFamily::GeistMedium, s.font_size);
    s.frame = FrameKind::Always;
    // An explicit fill replaces the fill of the hover and pressed states, so a caller that wants
    // hover feedback has to pass another colour, as add_primary_button does.
    s.fill = fill;
    s.padding = ImVec2(current_style().button_padding.x, current_style().button_padding.y);
    s.min_size = ImVec2(0.0f, 26.0f);
    return button(s, next_auto_id());
}

Response add_primary_button(std::optional<std::string_view> icon, std::string_view text) {
    // The fill must be chosen before the button is placed, so the id is looked up ahead and last
    // frame's hover decides. Nothing may take an automatic id between this line and
    // add_filled_button, or the memory would be read under one id and written under another.
    const ImGuiID id = peek_auto_id();
    const bool was_hovered = previous_hover(id);
    Response r = add_filled_button(icon, text, color(was_hovered ? Role::accent_hover : Role::accent),
                                   color(Role::on_accent));
    // Stored even when the button is clipped; hovered is then false, so no stale highlight appears
    // when it scrolls back into view.
    remember_hover(r.id, r.hovered);
    if (r.hovered) set_hand_cursor();
    return r;
}

// [SECTION] Chips, rows, tabs and separators -------------------------------------------------------------------

Response add_chip(Tone tone, std::optional<std::string_view> icon, std::optional<std::string_view> text) {
    const ImU32 fg = tone_text_color(tone);
    const ImU32 bg = tone_fill_color(tone);
    const float fs = 11.5f;
    ImFont* font = font_of(FontFamily::Proportional, fs);
    ImVec2 ts = text ? text_size(font, fs, *text) : ImVec2(0, 0);
    float w = 0, h = 0;
    if (icon) {
        w = 10.0f;
        h = 10.0f;
    }
    if (text) {
        w += (icon ? 5.0f : 0.0f) + ts.x;
        h = std::max(h, ts.y);
    }
    // Leaves 7 points on the left and right and 1 above and below. An icon with text of 30 x 14
    // gives 10 + 5 + 30 = 45 by 14, so a chip of 59 by 16.
    ImVec2 size(w + 14.0f, h + 2.0f);
    Rect r;
    const ImGuiID id = next_auto_id();
    bool visible = add_item(size, id, r);
    // Hover test only: a chip can carry a tooltip, but its response never reports a click.
    Response resp = interact(r, id, visible, false);
    if (!visible) return resp;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(r.min, r.max, faded(bg), 9.0f);
    float x = r.min.x + 7.0f;
    const float cy = r.min.y + r.height() * 0.5f;
    if (icon) {
        draw_icon(dl, *icon, ImFloor(ImVec2(x, cy - 5.0f)), 10.0f, faded(fg));
        x += 10.0f + 5.0f;
    }
    if (text) draw_text(dl, ImFloor(ImVec2(x, cy - ts.y * 0.5f)), *text, faded(fg), font, fs);
    return resp;
}

Response add_menu_item(std::string_view icon, std::string_view label, std::optional<std::string_view> shortcut,
                       std::optional<ImU32> tint) {
    const ImGuiID id = next_auto_id();
    const bool hovered_before = previous_hover(id);
    const float body = text_style_size(TextStyle::Body);
    ImFont* body_font = font_of(text_style_font(TextStyle::Body).family, body);
    ImFont* mono = font_of(FontFamily::GeistMonoMedium, 11.0f);
    ImVec2 ls = text_size(body_font, body, label);
    ImVec2 ss = shortcut ? text_size(mono, 11.0f, *shortcut) : ImVec2(0, 0);
    const bool measuring = sizing_pass();
    // Left margin, icon, gap, label, optional gap and shortcut, right margin. A label of 80 with a
    // shortcut of 40 gives 6 + 14 + 10 + 80 + 10 + 40 + 6 = 166. The drawing code below repeats
    // these numbers, so change them together.
    float natural = 6.0f + 14.0f + 10.0f + ls.x + (shortcut ? 10.0f + ss.x : 0.0f) + 6.0f;
    // The measuring pass reports the natural width, which lets the menu fit its widest item. Later
    // frames stretch to the free width, so that the highlight and the click area cover the whole
    // line.
    float w = measuring ? natural : std::max(natural, available_width());
    float h = std::max({14.0f, ls.y, ss.y}) + 6.0f;
    Rect r;
    bool visible = add_item(ImVec2(w, h), id, r);
    Rect hit = r;
    // The reported rectangle is cut to the visible part of the window, while the highlight and
    // text are laid out in the full one and ImGui clips them.
    ImRect clip = GImGui->CurrentWindow->ClipRect;
    hit.min = ImMax(hit.min, clip.Min);
    hit.max = ImMin(hit.max, clip.Max);
    Response resp = interact(r, id, visible, true);
    resp.rect = hit;
    // Done before the clipped return, so an item out of view records false and forgets its
    // highlight.
    remember_hover(id, resp.hovered);
    if (!visible) return resp;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (hovered_before) dl->AddRectFilled(r.min, r.max, faded(color(Role::hover_fill)), 4.0f);
    const float cy = r.min.y + r.height() * 0.5f;
    float x = r.min.x + 6.0f;
    draw_icon(dl, icon, ImFloor(ImVec2(x, cy - 7.0f)), 14.0f, faded(tint ? *tint : color(Role::muted_text)));
    x += 14.0f + 10.0f;
    draw_text(dl, ImFloor(ImVec2(x, cy - ls.y * 0.5f)), label, faded(tint ? *tint : color(Role::text)), body_font,
              body);
    if (shortcut) {
        // Shortcuts line up on the right edge of the stretched item. While measuring there is no
        // shared edge yet, so the shortcut follows the label by the same 10 points counted in the
        // natural width.
        float sx = measuring ? x + ls.x + 10.0f : r.max.x - 6.0f - ss.x;
        draw_text(dl, ImFloor(ImVec2(sx, cy - ss.y * 0.5f)), *shortcut, faded(color(Role::muted_text)), mono, 11.0f);
    }
    return resp;
}

void add_menu_heading(std::string_view text) {
    const float s = text_style_size(TextStyle::Small);
    add_label(text, faded(weak_text_color()), font_of(text_style_font(TextStyle::Small).family, s), s);
}

Response add_nav_row(std::string_view icon, std::string_view label, bool selected) {
    const ImGuiID id = next_auto_id();
    const bool hovered_before = previous_hover(id);
    const float body = text_style_size(TextStyle::Body);
    ImFont* font = font_of(text_style_font(TextStyle::Body).family, body);
    ImVec2 ls = text_size(font, body, label);
    float natural = 8.0f + 14.0f + 9.0f + ls.x + 8.0f;
    // Takes the free width even when the label needs more, unlike a menu item; the excess is
    // handled below by shortening the label.
    float w = sizing_pass() ? natural : available_width();
    float h = std::max({26.0f, ls.y, 14.0f});
    Rect r;
    bool visible = add_item(ImVec2(w, h), id, r);
    Response resp = interact(r, id, visible, true);
    remember_hover(id, resp.hovered);
    if (resp.hovered) set_hand_cursor();
    if (!visible) return resp;
    // 0 stands for no fill. Selection is tested first, so a selected row keeps its accent colours
    // under the pointer.
    ImU32 fill = 0;
    ImU32 content = color(Role::text);
    if (selected) {
        fill = color(Role::accent_fill);
        content = color(Role::accent);
    } else if (hovered_before) {
        fill = color(Role::hover_fill);
    }
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (fill) dl->AddRectFilled(r.min, r.max, faded(fill), 4.0f);
    const float cy = r.min.y + r.height() * 0.5f;
    float x = r.min.x + 8.0f;
    draw_icon(dl, icon, ImFloor(ImVec2(x, cy - 7.0f)), 14.0f, faded(content));
    x += 14.0f + 9.0f;
    // What is left between the icon gap and the right margin. In a row 200 wide the text starts at
    // 8 + 14 + 9 = 31, so it has 200 - 8 - 31 = 161.
    float room = r.max.x - 8.0f - x;
    Rect text_rect{ImVec2(x, cy - ls.y * 0.5f), ImVec2(r.max.x - 8.0f, cy + ls.y * 0.5f)};
    if (ls.x <= room) {
        draw_text(dl, ImFloor(text_rect.min), label, faded(content), font, body);
    } else {
        std::string shown(label);
        const std::string ellipsis = "\xE2\x80\xA6";
        // Drops one character at a time from the end until the rest plus the ellipsis fits. The
        // loop also ends on an empty string, which leaves the ellipsis alone.
        while (!shown.empty() && text_size(font, body, shown + ellipsis).x > room) {
            // Steps back over UTF-8 continuation bytes so that a character is never split. For
            // "café", 5 bytes long, cut starts at 4, finds the second byte of é, moves to 3 and
            // leaves "caf".
            std::size_t cut = shown.size() - 1;
            while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80) --cut;
            shown.resize(cut);
        }
        shown += ellipsis;
        // Needed for a very narrow row, where even the lone ellipsis can be wider than the room.
        // The clip is intersected with the current one, so it cannot reveal anything outside the
        // window.
        dl->PushClipRect(text_rect.min, ImVec2(text_rect.max.x, r.max.y), true);
        draw_text(dl, ImFloor(text_rect.min), shown, faded(content), font, body);
        dl->PopClipRect();
        // Only a shortened label gets the tooltip, which shows it whole.
        if (resp.hovered) {
            ImGui::BeginTooltip();
            ImGui::TextUnformatted(label.data(), label.data() + label.size());
            ImGui::EndTooltip();
        }
    }
    return resp;
}

// Lets a caller know a tab's width before placing it. Font, size and the 24 points of side margin
// must match add_tab_button, or the computed layout and the drawn tabs drift apart.
float tab_button_width(std::string_view label) {
    return text_size(font_of(FontFamily::GeistMedium, 12.0f), 12.0f, label).x + 24.0f;
}

Response add_tab_button(std::string_view label, TabState state) {
    ImFont* font = font_of(FontFamily::GeistMedium, 12.0f);
    ImVec2 ts = text_size(font, 12.0f, label);
    const ImGuiID id = next_auto_id();
    Rect r;
    bool visible = add_item(ImVec2(ts.x + 24.0f, ts.y + 12.0f), id, r);
    // A disabled tab gets the hover test instead of the button behaviour, so it cannot be clicked
    // but still reports hover.
    Response resp = interact(r, id, visible, state != TabState::Disabled);
    if (!visible) return resp;
    const bool hov = resp.hovered;
    // 0 means that the part is not drawn. The colours are picked after the interaction, so they
    // follow this frame's hover and need no hover memory.
    ImU32 fill = 0, border = 0, text = 0;
    switch (state) {
    case TabState::Selected:
        fill = color(Role::accent_fill);
        border = color(Role::accent);
        text = color(Role::accent);
        break;
    case TabState::Normal:
        fill = hov ? color(Role::hover_fill) : 0;
        text = color(hov ? Role::text : Role::secondary_text);
        break;
    case TabState::Primary:
        fill = color(hov ? Role::accent_hover : Role::accent);
        border = fill;
        text = color(Role::on_accent);
        break;
    case TabState::Disabled: text = color(Role::disabled_text); break;
    }
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (fill) dl->AddRectFilled(r.min, r.max, faded(fill), 4.0f);
    // The half-point inset puts the one-point stroke inside the rectangle, on pixel centres,
    // instead of straddling its edge.
    if (border)
        dl->AddRect(ImVec2(r.min.x + 0.5f, r.min.y + 0.5f), ImVec2(r.max.x - 0.5f, r.max.y - 0.5f), faded(border),
                    4.0f, 0, 1.0f);
    // Half of the 24 and 12 points that were added to the text size above.
    draw_text(dl, ImFloor(ImVec2(r.min.x + 12.0f, r.min.y + 6.0f)), label, faded(text), font, 12.0f);
    if (state != TabState::Disabled && hov) set_hand_cursor();
    return resp;
}

// The flag flips after the tab has been drawn, so the new look appears in the next frame, while
// the caller sees both the new value and `changed` at once.
Response add_toggle_tab(bool& flag, std::string_view label) {
    Response r = add_tab_button(label, flag ? TabState::Selected : TabState::Normal);
    if (r.clicked) {
        flag = !flag;
        r.changed = true;
    }
    return r;
}

void add_section_header(std::string_view text) {
    add_space(2.0f);
    // Converted before measuring, since upper case can change the width and even the number of
    // letters (ß becomes SS).
    const std::string upper = to_upper(text);
    ImFont* font = font_of(FontFamily::GeistSemiBold, 10.0f);
    ImVec2 size(spaced_text_width(upper, font, 10.0f, 0.8f), 10.0f);
    Rect r;
    // Id 0 because the heading takes no input. The size and spacing passed here must equal those
    // used for the width above.
    if (add_item(size, 0, r))
        draw_spaced_text(ImGui::GetWindowDrawList(), r.min, upper, faded(color(Role::muted_text)), font, 10.0f, 0.8f);
    add_space(2.0f);
}

// Draws an upright line, 1 by 18, to part the items of a row. The spaces on both sides are exact
// and follow the row's direction.
void add_hairline() {
    add_space(4.0f);
    Rect r;
    const ImGuiID id = next_auto_id();
    if (add_item(ImVec2(1.0f, 18.0f), id, r)) {
        // The result is not used; the call registers the line as hovered under its id while the
        // pointer is on it.
        ImGui::ItemHoverable(ImRect(r.min, r.max), id);
        ImGui::GetWindowDrawList()->AddRectFilled(r.min, r.max, faded(color(Role::border)));
    }
    add_space(4.0f);
}

// Draws a horizontal line over the free width, with 6 points before and after it along the layout.
// The width is held at 0 or more in case nothing is left.
void add_vertical_hairline() {
    add_space(6.0f);
    Rect r;
    const ImGuiID id = next_auto_id();
    if (add_item(ImVec2(std::max(available_width(), 0.0f), 1.0f), id, r)) {
        ImGui::ItemHoverable(ImRect(r.min, r.max), id);
        const float y = r.min.y + 0.5f;
        ImGui::GetWindowDrawList()->AddLine(ImVec2(r.min.x, y), ImVec2(r.max.x, y), faded(color(Role::hairline)), 1.0f);
    }
    add_space(6.0f);
}

// Talks to ImGui directly instead of going through add_item, so it does not advance a quor layout:
// it suits the plain top-down flow, where ImGui adds its own item spacing.
void add_separator() {
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    const float width = std::max(ImGui::GetContentRegionAvail().x, 0.0f);
    ImVec2 p = w->DC.CursorPos;
    ImGui::ItemSize(ImVec2(width, 1.0f));
    if (ImGui::ItemAdd(ImRect(p, ImVec2(p.x + width, p.y + 1.0f)), 0))
        w->DrawList->AddLine(ImVec2(p.x, p.y + 0.5f), ImVec2(p.x + width, p.y + 0.5f), faded(color(Role::hairline)));
}

// [SECTION] Dialog header, empty state, zoom control, progress bar, brand header ---------------------------------

bool add_dialog_header(std::string_view icon, ImU32 tint, std::string_view title) {
    bool close = false;
    // As high as the close button, which interact_height() sets as well, so the icon and title are
    // centred on the same line as it.
    begin_row(interact_height());
    set_item_spacing_x(9.0f);
    Rect ir;
    if (add_item(ImVec2(15.0f, 15.0f), 0, ir)) draw_icon(ImGui::GetWindowDrawList(), icon, ir.min, 15.0f, faded(tint));
    add_label(title, faded(color(Role::text)), font_of(FontFamily::GeistSemiBold, 14.0f), 14.0f);
    // Runs from the far end of the header, which puts the close button against the right edge
    // whatever the length of the title.
    begin_rest_right_to_left();
    // The close button: the "x" at 14 x 14, no frame, at least 20 x 20.
    {
        ButtonSpec s;
        s.icon = "x";
        s.icon_size = 14.0f;
        s.icon_colour = color(Role::muted_text);
        s.frame = FrameKind::None;
        s.min_size = ImVec2(20.0f, 20.0f);
        Response r = button(s, next_auto_id());
        add_tooltip(r, tr("Fermer", "Close"));
        close = r.clicked;
    }
    // Closes the right-to-left part first, then the header row; the space and the line below need
    // the cursor back in the enclosing flow.
    end_layout();
    end_layout();
    add_space(8.0f);
    {
        Rect r;
        float w = std::max(available_width(), 0.0f);
        ImGuiWindow* win = ImGui::GetCurrentWindow();
        // Read after the space above, since the cursor has moved by then.
        r.min = win->DC.CursorPos;
        r.max = ImVec2(r.min.x + w, r.min.y + 1.0f);
        ImGui::ItemSize(ImVec2(w, 1.0f));
        if (ImGui::ItemAdd(ImRect(r.min, r.max), 0))
            win->DrawList->AddLine(ImVec2(r.min.x, r.min.y + 0.5f), ImVec2(r.max.x, r.min.y + 0.5f),
                                   faded(color(Role::hairline)));
    }
    add_space(6.0f);
    return close;
}

std::optional<Response> add_empty_state(std::string_view icon, std::optional<ImU32> tint, std::string_view title,
                                        std::optional<std::string_view> subtitle,
                                        std::optional<std::string_view> action) {
    const float h = ImGui::GetContentRegionAvail().y;
    // Half of what remains of the height after 110 points, with at least 24 to halve, rounded to
    // 1/32. A height of 400 gives 290 / 2 = 145; a height of 100 gives the minimum, 24 / 2 = 12.
    const float space = std::round(std::max(h - 110.0f, 24.0f) / 2.0f * 32.0f) / 32.0f;
    std::optional<Response> result;
    begin_centred_column();
    add_space(space);
    Rect ir;
    if (add_item(ImVec2(22.0f, 22.0f), 0, ir))
        draw_icon(ImGui::GetWindowDrawList(), icon, ir.min, 22.0f, faded(tint ? *tint : color(Role::muted_text)));
    add_space(8.0f);
    const float body = text_style_size(TextStyle::Body);
    // A tint also strengthens the title: normal text colour with one, muted without.
    add_label(title, faded(color(tint ? Role::text : Role::muted_text)),
              font_of(text_style_font(TextStyle::Body).family, body), body);
    if (subtitle) {
        add_space(3.0f);
        add_label(*subtitle, faded(color(Role::muted_text)), font_of(FontFamily::GeistMonoMedium, 11.5f), 11.5f);
    }
    if (action) {
        add_space(10.0f);
        // Stays empty when there is no action, so a caller can tell "no button" from "button not
        // clicked".
        result = add_icon_text_button(std::nullopt, *action);
    }
    end_layout();
    return result;
}

std::string zoom_percent_text(float scale) {
    // Rounds to the nearest whole percent, so the float 1.1, which is not exact, still reads 110.
    long pct = std::lround(static_cast<double>(scale) * 100.0);
    std::string s = std::to_string(pct);
    // English writes "110%"; otherwise a no-break space (C2 A0 in UTF-8) goes before the sign, so
    // the two cannot be separated by a line wrap.
    s += current_lang() == Lang::En ? "%" : "\xC2\xA0%";
    return s;
}

bool add_zoom_control(Appearance& appearance) {
    bool changed = false;
    // Reports a change only beyond 0.001, so pressing "actual size" at a scale of 1 returns false
    // and the caller does no needless work.
    auto set = [&](float v) {
        if (std::fabs(appearance.scale - v) > 0.001f) changed = true;
        appearance.scale = v;
    };
    const std::string pct_probe = zoom_percent_text(appearance.scale);
    ImFont* mono = font_of(FontFamily::GeistMonoMedium, 11.0f);
    // The same 44-point floor as the percentage button's minimum width, so the row width computed
    // below matches what the three widgets take.
    const float pct_w = std::max(44.0f, text_size(mono, 11.0f, pct_probe).x);
    // Read before begin_row, while the enclosing layout is still the current one; the new row
    // follows the same preference.
    const bool rtl = prefers_right_to_left();
    begin_row(interact_height(), 20.0f + pct_w + 20.0f);
    set_item_spacing_x(0.0f);
    // In a right-to-left row the buttons are added from the right: zoom in first.
    auto zoom_out = [&] {
        // The small margin keeps the button disabled at a scale of 0.5 even with a rounding
        // residue; zoom_in does the same just under 2.
        const bool enabled = appearance.scale > 0.501f;
        ImGui::BeginDisabled(!enabled);
        Response r = add_small_icon_button("zoom-out", color(Role::muted_text));
        ImGui::EndDisabled();
        add_tooltip(r, tr("Réduire l'interface (Ctrl −)", "Zoom out (Ctrl −)"));
        if (r.clicked && enabled) set(zoom_step_down(appearance.scale));
    };
    auto actual = [&] {
        ButtonSpec s;
        // Kept in a named string because the spec holds just a view of it. It is computed again
        // here because the button added before may have changed the scale in this same frame.
        const std::string text = zoom_percent_text(appearance.scale);
        s.text = text;
        s.text_colour = color(Role::secondary_text);
        s.font = mono;
        s.font_size = 11.0f;
        s.frame = FrameKind::None;
        s.min_size = ImVec2(44.0f, 20.0f);
        Response r = button(s, next_auto_id());
        add_tooltip(r, tr("Taille réelle (Ctrl 0)", "Actual size (Ctrl 0)"));
        if (r.clicked) set(1.0f);
    };
    auto zoom_in = [&] {
        const bool enabled = appearance.scale < 1.999f;
        ImGui::BeginDisabled(!enabled);
        Response r = add_small_icon_button("zoom-in", color(Role::muted_text));
        ImGui::EndDisabled();
        add_tooltip(r, tr("Agrandir l'interface (Ctrl +)", "Zoom in (Ctrl +)"));
        if (r.clicked && enabled) set(zoom_step_up(appearance.scale));
    };
    if (rtl) {
        zoom_in();
        actual();
        zoom_out();
    } else {
        zoom_out();
        actual();
        zoom_in();
    }
    end_layout();
    return changed;
}

void add_progress_bar(ImU32 colour, float fraction, float width, float height) {
    Rect r;
    const ImGuiID id = next_auto_id();
    if (!add_item(ImVec2(width, height), id, r)) return;
    ImGui::ItemHoverable(ImRect(r.min, r.max), id);
    // Gives fully rounded ends: a height of 6 has a radius of 3, and a height of 5 is rounded up
    // to 3 as well.
    const float radius = std::min(std::ceil(height / 2.0f), 255.0f);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(r.min, r.max, faded(color(Role::hairline)), radius);
    float f = std::clamp(fraction, 0.0f, 1.0f);
    // Written as a negation so that a NaN fraction, which passes through the clamp, stops here too
    // and shows an empty track, as 0 does.
    if (!(f > 0.0f)) return;
    // The fill grows from the left edge: a fraction of 0.25 in a bar 200 wide paints 50.
    dl->AddRectFilled(r.min, ImVec2(r.min.x + r.width() * f, r.max.y), faded(colour), radius);
}

void add_brand_header(const Texture* logo, std::string_view name, std::string_view version) {
    // The picture is optional; without it the labels simply come first.
    if (logo && *logo) {
        Rect r;
        if (add_item(ImVec2(19.0f, 19.0f), 0, r))
            ImGui::GetWindowDrawList()->AddImageRounded(
                reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(logo->id)), r.min, r.max, ImVec2(0, 0),
                ImVec2(1, 1), faded(IM_COL32_WHITE), 4.0f);
    }
    add_label(name, faded(color(Role::text)), font_of(FontFamily::GeistSemiBold, 13.0f), 13.0f);
    add_label(version, faded(color(Role::muted_text)), font_of(FontFamily::Proportional, 11.0f), 11.0f);
}

// [SECTION] Drawing helpers --------------------------------------------------------------------------------

void draw_shadow(ImDrawList* list, const Rect& rect, float rounding, float offset_x, float offset_y, float blur,
                 ImU32 colour) {
    // Imitates a blur by stacking eight rounded rectangles from the largest to the smallest. The
    // outer rim is covered once and the middle eight times, so the shadow thickens inwards. The
    // colour is used as given, without fading.
    const int steps = 8;
    ImVec4 c = ImGui::ColorConvertU32ToFloat4(colour);
    // Each layer carries a fifth of the colour's alpha. At 0.5 a layer has 0.1, and eight of them
    // build up to about 0.57 in the middle.
    const float alpha = c.w / static_cast<float>(steps) * 1.6f;
    for (int i = 0; i < steps; ++i) {
        // From half the blur down to a sixteenth of it: a blur of 16 grows the rectangle by 8, 7
        // and so on to 1. The rounding grows along, which keeps the corners concentric.
        float grow = blur * 0.5f * static_cast<float>(steps - i) / static_cast<float>(steps);
        ImVec4 ci = c;
        ci.w = std::min(alpha, 1.0f);
        list->AddRectFilled(ImVec2(rect.min.x + offset_x - grow, rect.min.y + offset_y - grow),
                            ImVec2(rect.max.x + offset_x + grow, rect.max.y + offset_y + grow),
                            ImGui::ColorConvertFloat4ToU32(ci), rounding + grow);
    }
}

// Adds up the characters one by one, as draw_spaced_text places them, so the two must keep the
// same stepping.
float spaced_text_width(std::string_view text, ImFont* font, float size, float spacing) {
    float w = 0;
    std::size_t i = 0;
    int n_chars = 0;
    while (i < text.size()) {
        unsigned int c = 0;
        int n = ImTextCharFromUtf8(&c, text.data() + i, text.data() + text.size());
        if (n <= 0) break;
        w += text_size(font, size, text.substr(i, static_cast<std::size_t>(n))).x;
        i += static_cast<std::size_t>(n);
        ++n_chars;
    }
    // Spacing goes between characters, not after the last: four characters at 0.8 add 2.4. The
    // test keeps an empty text from getting a negative width.
    if (n_chars > 0) w += spacing * static_cast<float>(n_chars - 1);
    return std::ceil(w);
}

void draw_spaced_text(ImDrawList* list, ImVec2 pos, std::string_view text, ImU32 colour, ImFont* font, float size,
                      float spacing) {
    float x = pos.x;
    std::size_t i = 0;
    while (i < text.size()) {
        unsigned int c = 0;
        int n = ImTextCharFromUtf8(&c, text.data() + i, text.data() + text.size());
        if (n <= 0) break;
        std::string_view ch = text.substr(i, static_cast<std::size_t>(n));
        // Each character is a separate draw_text call, so a draw log holds the heading letter by
        // letter.
        draw_text(list, ImVec2(x, pos.y), ch, colour, font, size);
        // Measured without wrapping and without rounding, so that no error builds up along the
        // text. The font is dereferenced here and must not be null.
        x += font->CalcTextSizeA(size, FLT_MAX, 0.0f, ch.data(), ch.data() + ch.size()).x + spacing;
        i += static_cast<std::size_t>(n);
    }
}

namespace {

// Upper case of one code point; 0 when it has a multi-character mapping handled by the caller.
char32_t upper_of(char32_t c) {
    if (c >= U'a' && c <= U'z') return c - 32;
    if (c < 0x80) return c;
    if (c == 0xB5) return 0x39C;                                      // µ
    // 0xF7 is the division sign among the letters; subtracting 32 would turn it into the
    // multiplication sign.
    if ((c >= 0xE0 && c <= 0xFE) && c != 0xF7) return c - 32;        // à..þ
    if (c == 0xFF) return 0x178;                                      // ÿ
    if (c >= 0x100 && c <= 0x17F) {
        if (c == 0x131) return U'I';                                  // dotless i
        if (c == 0x138 || c == 0x149) return c;                       // ĸ, ŉ (handled by caller)
        if (c == 0x17F) return U'S';                                  // long s
        // Pairs in this block usually have the capital on the even code (0x101 gives 0x100). In
        // these two stretches it is on the odd one, so 0x13A gives 0x139.
        if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c % 2 == 0) ? c - 1 : c;
        return (c % 2 == 1) ? c - 1 : c;
    }
    if (c >= 0x180 && c <= 0x24F) {
        // This block has no regular pairing, so single letters are listed first and the stretches
        // with a parity rule follow.
        switch (c) {
        case 0x180: return 0x243;
        case 0x183: case 0x185: case 0x188: case 0x18C: case 0x192: case 0x199: case 0x1A1: case 0x1A3:
        case 0x1A5: case 0x1A8: case 0x1AD: case 0x1B0: case 0x1B4: case 0x1B6: case 0x1B9: case 0x1BD:
            return c - 1;
        case 0x195: return 0x1F6;
        case 0x19A: return 0x23D;
        case 0x19E: return 0x220;
        case 0x1BF: return 0x1F7;
        // The mixed-case form of a two-letter character and its lower-case form both go to the
        // full capital.
        case 0x1C5: case 0x1C6: return 0x1C4;
        case 0x1C8: case 0x1C9: return 0x1C7;
        case 0x1CB: case 0x1CC: return 0x1CA;
        case 0x1DD: return 0x18E;
        case 0x1F2: case 0x1F3: return 0x1F1;
        case 0x1F5: return 0x1F4;
        default: break;
        }
        if (c >= 0x1CD && c <= 0x1DC) return (c % 2 == 0) ? c - 1 : c;
        if ((c >= 0x1DE && c <= 0x1EF) || (c >= 0x1F8 && c <= 0x21F) || (c >= 0x222 && c <= 0x233) ||
            (c >= 0x246 && c <= 0x24F))
            return (c % 2 == 1) ? c - 1 : c;
        return c;
    }
    // Final sigma needs its own case: 0x3C2 - 32 is 0x3A2, which is no letter, while the ordinary
    // sigma 0x3C3 lands on 0x3A3.
    if (c >= 0x3B1 && c <= 0x3C9) return c == 0x3C2 ? 0x3A3 : c - 32;  // Greek, final sigma
    switch (c) {
    case 0x3AC: return 0x386;
    case 0x3AD: return 0x388;
    case 0x3AE: return 0x389;
    case 0x3AF: return 0x38A;
    case 0x3CC: return 0x38C;
    case 0x3CD: return 0x38E;
    case 0x3CE: return 0x38F;
    case 0x3CA: return 0x3AA;
    case 0x3CB: return 0x3AB;
    default: break;
    }
    if (c >= 0x430 && c <= 0x44F) return c - 32;                       // Cyrillic
    // These capitals lie before the main alphabet, hence the larger step: 0x451 gives 0x401.
    if (c >= 0x450 && c <= 0x45F) return c - 80;
    // Leaves out a sign and the combining marks, which have no case and would be changed by the
    // parity rule.
    if (c >= 0x460 && c <= 0x4FF && c != 0x482 && !(c >= 0x483 && c <= 0x489)) {
        if (c >= 0x4C1 && c <= 0x4CE) return (c % 2 == 0) ? c - 1 : c;
        if (c == 0x4CF) return 0x4C0;
        return (c % 2 == 1) ? c - 1 : c;
    }
    if (c >= 0x561 && c <= 0x586) return c - 48;                       // Armenian
    if (c >= 0x1E00 && c <= 0x1EFF && !(c >= 0x1E96 && c <= 0x1E9F)) return (c % 2 == 1) ? c - 1 : c;
    if (c >= 0x1F00 && c <= 0x1FFF) {                                  // Greek extended: the common pairs
        unsigned low = c & 0xF;
        unsigned row = c & 0xFFF0;
        // Here the capitals come after the small letters, so the step is upwards: 0x1F00 gives
        // 0x1F08.
        if ((row == 0x1F00 || row == 0x1F10 || row == 0x1F20 || row == 0x1F30 || row == 0x1F40 || row == 0x1F60) &&
            low < 8)
            return c + 8;
        // In this row just the odd codes have a capital, so the even ones are left alone.
        if (row == 0x1F50 && low < 8 && (low % 2 == 1)) return c + 8;
        return c;
    }
    if (c >= 0x2170 && c <= 0x217F) return c - 16;                     // small roman numerals
    if (c >= 0x24D0 && c <= 0x24E9) return c - 26;                     // circled letters
    if (c >= 0x2C30 && c <= 0x2C5F) return c - 48;
    if (c >= 0xFF41 && c <= 0xFF5A) return c - 32;                     // full-width letters
    return c;
}

// Writes the shortest UTF-8 form without checking the value. É, 0xC9, becomes C3 89: the top bits
// go into the lead byte and the low six into the next.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Decodes one UTF-8 sequence; 0 bytes consumed when `s` does not start with a valid one.
std::size_t decode_utf8(std::string_view s, char32_t& out) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    if (s.empty()) return 0;
    unsigned char c0 = b(0);
    if (c0 < 0x80) {
        out = c0;
        return 1;
    }
    std::size_t n = c0 >= 0xF0 && c0 <= 0xF4 ? 4 : c0 >= 0xE0 ? 3 : c0 >= 0xC2 && c0 < 0xE0 ? 2 : 0;
    if (n == 0 || s.size() < n) return 0;
    // Keeps the payload bits of the lead byte: the mask is 0x1F for two bytes, 0x0F for three and
    // 0x07 for four. For C3 A9 this gives 3, and the loop makes it 0xE9.
    char32_t v = c0 & (0xFF >> (n + 1));
    for (std::size_t i = 1; i < n; ++i) {
        if ((b(i) & 0xC0) != 0x80) return 0;
        v = (v << 6) | (b(i) & 0x3F);
    }
    // Refuses values written in more bytes than they need, those above 0x10FFFF and surrogates. E0
    // 80 80 decodes to 0 and is refused as too long.
    if ((n == 3 && v < 0x800) || (n == 4 && (v < 0x10000 || v > 0x10FFFF)) || (v >= 0xD800 && v <= 0xDFFF)) return 0;
    out = v;
    return n;
}

}  // namespace

std::string to_upper(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t c = 0;
        std::size_t n = decode_utf8(text.substr(i), c);
        if (n == 0) {
            // A byte that does not decode is copied as it is and skipped alone, so no input is
            // lost and the loop advances on every turn.
            out += text[i];
            ++i;
            continue;
        }
        i += n;
        // Letters whose capital is more than one character are written here; `continue` goes on
        // with the outer loop and so skips the append below. "straße" becomes "STRASSE".
        switch (c) {
        case 0xDF: out += "SS"; continue;                 // ß
        case 0x149: out += "\xCA\xBCN"; continue;         // ŉ
        case 0xFB00: out += "FF"; continue;               // ligatures
        case 0xFB01: out += "FI"; continue;
        case 0xFB02: out += "FL"; continue;
        case 0xFB03: out += "FFI"; continue;
        case 0xFB04: out += "FFL"; continue;
        case 0xFB05: case 0xFB06: out += "ST"; continue;
        default: break;
        }
        append_utf8(out, upper_of(c));
    }
    return out;
}

Response begin_framed_row(ImVec2 content, Margin margin, float rounding, ImU32 fill, ImU32 stroke) {
    // `content` is the room for the widgets inside: 80 x 20 with a margin of 8 x 4 takes 96 x 28.
    ImVec2 size(content.x + 2 * margin.x, content.y + 2 * margin.y);
    // Id 0: the frame reports hover without claiming it, so that the widgets inside still get the pointer.
    Rect r;
    bool visible = add_item(size, 0, r);
    Response resp = interact(r, 0, visible, false);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Painted before the row opens, so that the widgets added afterwards lie on top of the frame.
    if (visible && fill) dl->AddRectFilled(r.min, r.max, faded(fill), rounding);
    if (visible && stroke)
        dl->AddRect(ImVec2(r.min.x + 0.5f, r.min.y + 0.5f), ImVec2(r.max.x - 0.5f, r.max.y - 0.5f), faded(stroke),
                    rounding, 0, 1.0f);
    // Opened even when the frame is clipped, so that end_framed_row has a layout to close in every
    // case. The frame has already taken its place, so closing this inner row moves nothing.
    begin_row_in({ImVec2(r.min.x + margin.x, r.min.y + margin.y), ImVec2(r.max.x - margin.x, r.max.y - margin.y)},
                 false);
    return resp;
}

// Must follow each begin_framed_row, once any layouts opened inside the frame have been closed.
void end_framed_row() { end_layout(); }

}  // namespace quor
