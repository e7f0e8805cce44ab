// Rows, centred columns, spaces, automatic ids and text helpers of the framework (see layout.h).
#include "widgets/layout.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include <imgui_internal.h>

namespace quor {

namespace {

enum class Kind { RowLtr, RowRtl, Column };

// One open layout, tied to the ImGui window it was begun in. A pop-up or tooltip opened inside a
// row is another window, so its items are not placed in that row.
struct Layout {
    ImGuiWindow* window = nullptr;
    Kind kind = Kind::RowLtr;
    Rect rect;
    float cursor = 0;     // rows: x of the free end; columns: unused
    float spacing = 8;    // horizontal item spacing of a row
    bool any = false;     // an item was placed (spacing goes before every later one)
    // When true, end_layout leaves ImGui's cursor alone. begin_row_in sets it as well, whatever
    // the parent is.
    bool parent_is_row = false;
    int serial = 0;       // tells layouts apart in the drawn log
};

// UI thread only; emptied within each frame by the matching end_layout calls.
std::vector<Layout> g_stack;
// Shared by layouts and placed areas and not reset between frames. The first number given out is
// 1, which leaves 0 to mean "no layout" in the log.
int g_serial = 0;
// Not owned: the log has to stay alive until set_draw_log replaces it. Null turns logging off.
DrawLog* g_log = nullptr;  // tests only (set_draw_log)

void push_layout(Layout l) {
    l.serial = ++g_serial;
    g_stack.push_back(l);
}

// Automatic ids: a counter per id scope (the top of the window's id stack), reset every frame.
struct AutoIds {
    // The counters hold for one context and one frame; peek_auto_id clears them when either
    // differs.
    ImGuiContext* context = nullptr;
    int frame = -1;
    std::unordered_map<ImGuiID, int> next;
};
AutoIds g_ids;

// Finds the innermost layout of the current window, skipping those of other windows, or null. The
// pointer goes stale when a layout is pushed or popped, since the vector may reallocate.
Layout* top() {
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    for (auto it = g_stack.rbegin(); it != g_stack.rend(); ++it)
        if (it->window == w) return &*it;
    return nullptr;
}

bool is_row(const Layout* l) { return l && l->kind != Kind::Column; }

ImFont* or_default(ImFont* f) { return f ? f : ImGui::GetFont(); }
float or_default(float s) { return s > 0 ? s : ImGui::GetFontSize(); }

// Both fields are four bytes wide, so no padding with undefined content gets into the hash.
ImGuiID auto_id(ImGuiID seed, int n) {
    struct Key {
        unsigned magic;
        int n;
    } key{0x71756f72u, n};  // "quor"
    return ImHashData(&key, sizeof key, seed);
}

// Byte length of the longest prefix of `text` that fits `max_width` (UTF-8 boundaries only).
std::size_t fitting_prefix(ImFont* font, float size, std::string_view text, float max_width) {
    // Adds one character at a time and measures the whole prefix again, stopping at the first that
    // is too wide. Returns 0 when not even the first character fits.
    std::size_t best = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        unsigned int c = 0;
        int n = ImTextCharFromUtf8(&c, text.data() + i, text.data() + text.size());
        if (n <= 0) break;
        std::size_t next = i + static_cast<std::size_t>(n);
        if (text_size(font, size, text.substr(0, next)).x > max_width) break;
        best = next;
        i = next;
    }
    return best;
}

}  // namespace

// [SECTION] Layouts

void begin_row(float height, float width, bool right_to_left) {
    // The parent is read and the row's place taken from it before the push. Pushed earlier, the
    // new row would be its own innermost layout and place_item would put it inside itself.
    Layout* parent = top();
    Layout l;
    l.window = ImGui::GetCurrentWindow();
    l.spacing = is_row(parent) ? parent->spacing : ImGui::GetStyle().ItemSpacing.x;
    l.parent_is_row = is_row(parent);
    // A row begun inside a right-to-left row runs right to left too, even when the argument is
    // false.
    const bool rtl = right_to_left || prefers_right_to_left();
    float w = width > 0 ? width : available_width();
    if (w < 0) w = 0;
    l.rect = place_item(ImVec2(w, height));
    l.kind = rtl ? Kind::RowRtl : Kind::RowLtr;
    l.cursor = rtl ? l.rect.max.x : l.rect.min.x;
    push_layout(l);
}

void begin_rest_right_to_left() {
    Layout* parent = top();
    // Outside a row there is no height to take over, so 24 points are used.
    float h = is_row(parent) ? parent->rect.height() : 24.0f;
    begin_row(h, 0.0f, true);
}

void begin_row_in(const Rect& rect, bool right_to_left) {
    Layout* parent = top();
    Layout l;
    l.window = ImGui::GetCurrentWindow();
    l.spacing = is_row(parent) ? parent->spacing : ImGui::GetStyle().ItemSpacing.x;
    // The caller has already chosen the rectangle, so no room is taken from the parent and
    // end_layout must not move ImGui's cursor for it.
    l.parent_is_row = true;
    l.rect = rect;
    const bool rtl = right_to_left || prefers_right_to_left();
    l.kind = rtl ? Kind::RowRtl : Kind::RowLtr;
    l.cursor = rtl ? rect.max.x : rect.min.x;
    push_layout(l);
}

void begin_centred_column(float width) {
    Layout* parent = top();
    Layout l;
    l.window = ImGui::GetCurrentWindow();
    l.kind = Kind::Column;
    l.spacing = is_row(parent) ? parent->spacing : ImGui::GetStyle().ItemSpacing.x;
    float w = width > 0 ? width : available_width();
    ImVec2 pos = l.window->DC.CursorPos;
    // The height stays zero: a column stacks its items by ImGui's own cursor and uses the
    // rectangle just for its left edge and width.
    l.rect = {pos, ImVec2(pos.x + w, pos.y)};
    push_layout(l);
}

void end_layout() {
    IM_ASSERT(!g_stack.empty());
    // Covers builds in which the assertion is compiled out. Calls must pair with the begin
    // functions, as this pops the newest layout without comparing windows.
    if (g_stack.empty()) return;
    Layout l = g_stack.back();
    g_stack.pop_back();
    if (l.kind == Kind::Column) {
        // Items already moved ImGui's cursor down; continue below them at the line start.
        return;
    }
    // The row's items have moved ImGui's cursor about. Going back to the row's corner and claiming
    // its full size once makes the next content start below it. A nested row leaves this to the
    // outermost one.
    if (!l.parent_is_row) {
        ImGui::SetCursorScreenPos(l.rect.min);
        ImGui::ItemSize(ImVec2(l.rect.width(), l.rect.height()));
    }
}

bool prefers_right_to_left() {
    Layout* l = top();
    return l && l->kind == Kind::RowRtl;
}

bool in_row() { return is_row(top()); }

float item_spacing_x() {
    Layout* l = top();
    return is_row(l) ? l->spacing : ImGui::GetStyle().ItemSpacing.x;
}

void set_item_spacing_x(float spacing) {
    Layout* l = top();
    // No effect outside a row. Rows begun inside this one afterwards take over the new spacing.
    if (is_row(l)) l->spacing = spacing;
}

float available_width() {
    Layout* l = top();
    if (!l) return ImGui::GetContentRegionAvail().x;
    switch (l->kind) {
    // The gap due before the next item is already taken off: a row from 0 to 200 with the cursor
    // at 60 and a spacing of 8 has 132 left. An overfull row gives a negative result, which
    // callers have to expect.
    case Kind::RowLtr: return l->rect.max.x - l->cursor - (l->any ? l->spacing : 0.0f);
    case Kind::RowRtl: return l->cursor - l->rect.min.x - (l->any ? l->spacing : 0.0f);
    case Kind::Column: return l->rect.width();
    }
    return 0;
}

Rect free_rect() {
    Layout* l = top();
    if (!is_row(l)) {
        const ImVec2 pos = ImGui::GetCursorScreenPos();
        const ImVec2 avail = ImGui::GetContentRegionAvail();
        return {pos, ImVec2(pos.x + avail.x, pos.y + avail.y)};
    }
    // Unlike available_width, the result is clamped to the row, so its width does not turn
    // negative. A right-to-left row from 0 to 200 with the cursor at 150 and a spacing of 8 leaves
    // 0 to 142.
    const float gap = l->any ? l->spacing : 0.0f;
    if (l->kind == Kind::RowLtr)
        return {ImVec2(std::min(l->cursor + gap, l->rect.max.x), l->rect.min.y), l->rect.max};
    return {l->rect.min, ImVec2(std::max(l->cursor - gap, l->rect.min.x), l->rect.max.y)};
}

float available_height() {
    Layout* l = top();
    if (is_row(l)) return l->rect.height();
    return ImGui::GetContentRegionAvail().y;
}

void add_space(float amount) {
    Layout* l = top();
    if (is_row(l)) {
        // Space is not an item: `any` stays as it is, so the usual spacing is still added before
        // the next item. Outside a row the space goes downwards.
        l->cursor += l->kind == Kind::RowLtr ? amount : -amount;
        return;
    }
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    ImGui::SetCursorScreenPos(ImVec2(w->DC.CursorPos.x, w->DC.CursorPos.y + amount));
}

// Reserves room in the layout and moves ImGui's cursor there, but submits nothing; the widget or
// add_item does that next. Without a layout the item stays at ImGui's cursor.
Rect place_item(ImVec2 size) {
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    Layout* l = top();
    ImVec2 pos = w->DC.CursorPos;
    if (l) {
        switch (l->kind) {
        case Kind::RowLtr:
            // In a row starting at 10 with a spacing of 8, a first item 50 wide sits at 10 and the
            // second at 68.
            if (l->any) l->cursor += l->spacing;
            pos.x = l->cursor;
            l->cursor += size.x;
            break;
        case Kind::RowRtl:
            // Mirrored: from a right edge of 200, an item 50 wide sits at 150 and a following one
            // 30 wide at 112.
            if (l->any) l->cursor -= l->spacing;
            pos.x = l->cursor - size.x;
            l->cursor = pos.x;
            break;
        case Kind::Column: pos.x = l->rect.min.x + (l->rect.width() - size.x) * 0.5f; break;
        }
        // Items are centred in the row's height: one 13 high in a row 24 high starts 5.5 below its
        // top, before the flooring.
        if (l->kind != Kind::Column) pos.y = l->rect.min.y + (l->rect.height() - size.y) * 0.5f;
        l->any = true;
        // Just the position is floored. The layout's cursor keeps its fraction, so rounding errors
        // do not add up along a row.
        pos = ImFloor(pos);
        ImGui::SetCursorScreenPos(pos);
    }
    const Rect r{pos, ImVec2(pos.x + size.x, pos.y + size.y)};
    if (g_log != nullptr)
        g_log->items.push_back({w->Name, l ? l->serial : 0, is_row(l), false, l ? l->rect : Rect{}, r});
    return r;
}

// Returns false when ImGui clips the item; `out` is filled and the room taken all the same, so
// callers skip just the drawing. An id of 0 marks an item without interaction.
bool add_item(ImVec2 size, ImGuiID id, Rect& out) {
    out = place_item(size);
    ImGui::ItemSize(size);
    // ImGui 1.86 keeps an active id alive only through GetID or KeepAliveID; an automatic id never passes
    // GetID, so without this a press held longer than one frame is dropped and its release is no click.
    if (id != 0) ImGui::KeepAliveID(id);
    return ImGui::ItemAdd(ImRect(out.min, out.max), id);
}

// [SECTION] Ids and memory

ImGuiID peek_auto_id() {
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    if (g_ids.context != GImGui || g_ids.frame != ImGui::GetFrameCount()) {
        g_ids.context = GImGui;
        g_ids.frame = ImGui::GetFrameCount();
        g_ids.next.clear();
    }
    ImGuiID seed = w->IDStack.back();
    auto it = g_ids.next.find(seed);
    // Does not advance the counter, so repeated calls name the same upcoming id until next_auto_id
    // takes it.
    return auto_id(seed, it == g_ids.next.end() ? 0 : it->second);
}

ImGuiID next_auto_id() {
    // Goes first because it drops last frame's counters. Ids follow the order of calls within a
    // scope, so an item added ahead of others shifts the ids after it.
    ImGuiID id = peek_auto_id();
    ++g_ids.next[ImGui::GetCurrentWindow()->IDStack.back()];
    return id;
}

// Keeps the hover flag apart from other values stored for the same id. The storage belongs to the
// current window, so both functions below must be called in the same one.
static ImGuiID hover_key(ImGuiID id) {
    const char tag[] = "quor.hover";
    return ImHashData(tag, sizeof tag - 1, id);
}

bool previous_hover(ImGuiID id) { return ImGui::GetStateStorage()->GetBool(hover_key(id), false); }

void remember_hover(ImGuiID id, bool hovered) { ImGui::GetStateStorage()->SetBool(hover_key(id), hovered); }

// [SECTION] Text helpers

ImVec2 text_size(ImFont* font, float size, std::string_view text) {
    font = or_default(font);
    size = or_default(size);
    // Empty text still has the height of a line, which keeps a row or block from collapsing.
    if (text.empty()) return ImVec2(0, size);
    ImVec2 s = font->CalcTextSizeA(size, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
    // Rounds up to a whole number, 41.2 to 42, while an exact 42 stays 42.
    s.x = IM_FLOOR(s.x + 0.99999f);
    return s;
}

void draw_text(ImDrawList* list, ImVec2 pos, std::string_view text, ImU32 colour, ImFont* font, float size) {
    if (text.empty()) return;
    list->AddText(or_default(font), or_default(size), pos, colour, text.data(), text.data() + text.size());
    if (g_log != nullptr) log_drawn_text(pos, text, font, size, Rect{list->GetClipRectMin(), list->GetClipRectMax()});
}

std::string ellipsize(ImFont* font, float size, std::string_view text, float max_width) {
    font = or_default(font);
    size = or_default(size);
    if (text_size(font, size, text).x <= max_width) return std::string(text);
    const std::string_view ellipsis = "\xE2\x80\xA6";  // …
    const float ellipsis_width = text_size(font, size, ellipsis).x;
    // Not even the ellipsis fits, so nothing is shown.
    if (ellipsis_width > max_width) return {};
    // The ellipsis is paid for first: with a limit of 100 and an ellipsis 10 wide, the prefix may
    // take 90.
    std::string shown(text.substr(0, fitting_prefix(font, size, text, max_width - ellipsis_width)));
    shown += ellipsis;
    return shown;
}

Rect add_label(std::string_view text, ImU32 colour, ImFont* font, float size) {
    font = or_default(font);
    size = or_default(size);
    ImVec2 s = text_size(font, size, text);
    Rect r;
    // A clipped label keeps its place in the layout and is merely not drawn.
    if (add_item(s, 0, r)) draw_text(ImGui::GetWindowDrawList(), r.min, text, colour, font, size);
    return r;
}

Rect add_label_truncated(std::string_view text, ImU32 colour, float max_width, ImFont* font, float size) {
    font = or_default(font);
    size = or_default(size);
    ImVec2 full = text_size(font, size, text);
    // Text that fits takes its natural width and gets no tooltip; shortened text claims the whole
    // of `max_width`.
    if (full.x <= max_width) return add_label(text, colour, font, size);
    const std::string shown = ellipsize(font, size, text, max_width);
    float w = max_width > 0 ? max_width : 0;
    Rect r;
    if (add_item(ImVec2(w, full.y), 0, r)) {
        ImDrawList* dl = ImGui::GetWindowDrawList();
        dl->PushClipRect(r.min, r.max, true);
        draw_text(dl, r.min, shown, colour, font, size);
        dl->PopClipRect();
    }
    // Relies on the label still being ImGui's last item, so nothing may be submitted in between.
    add_item_tooltip(text);
    return r;
}

// Splits the text into lines first, because the block's height must be known before it is placed,
// then draws them. The lines are views into the caller's text, not copies.
static void wrapped(std::string_view text, ImU32 colour, ImFont* font, float size, bool centred) {
    font = or_default(font);
    size = or_default(size);
    float width = available_width();
    if (width <= 1) width = 1;
    // The wrapping call expects a factor on the font's own size: text of 13 in a font of 26 gives
    // 0.5.
    const float scale = size / font->FontSize;
    std::vector<std::string_view> lines;
    const char* p = text.data();
    const char* end = text.data() + text.size();
    while (p < end) {
        const char* nl = p;
        while (nl < end && *nl != '\n') ++nl;
        const char* s = p;
        // Keeps blank lines: "a\n\nb" gives three lines. A newline at the very end adds none.
        if (s == nl) lines.emplace_back();
        while (s < nl) {
            const char* brk = font->CalcWordWrapPositionA(scale, s, nl, width);
            if (brk == s) brk = s + 1;  // a single glyph wider than the line
            // Spaces left at the end would count in the measured width and push a centred line to
            // the left.
            std::string_view line(s, static_cast<std::size_t>(brk - s));
            while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
            lines.push_back(line);
            s = brk;
            while (s < nl && *s == ' ') ++s;
        }
        p = nl < end ? nl + 1 : nl;
    }
    // Empty text still takes up one line.
    if (lines.empty()) lines.emplace_back();
    const float line_h = size;
    Rect r;
    ImVec2 block(width, line_h * static_cast<float>(lines.size()));
    // The block spans the available width; lines are centred or left-aligned inside it.
    Layout* l = top();
    // The block is as wide as the column, so it starts at the column's left edge and needs no
    // centring.
    if (l && l->kind == Kind::Column) {
        ImGuiWindow* w = ImGui::GetCurrentWindow();
        r.min = ImVec2(l->rect.min.x, w->DC.CursorPos.y);
        r.max = ImVec2(r.min.x + block.x, r.min.y + block.y);
        ImGui::SetCursorScreenPos(r.min);
        ImGui::ItemSize(block);
        if (!ImGui::ItemAdd(ImRect(r.min, r.max), 0)) return;
    } else if (!add_item(block, 0, r)) {
        return;
    }
    ImDrawList* dl = ImGui::GetWindowDrawList();
    float y = r.min.y;
    for (auto line : lines) {
        float lw = text_size(font, size, line).x;
        float x = centred ? r.min.x + (r.width() - lw) * 0.5f : r.min.x;
        draw_text(dl, ImVec2(IM_FLOOR(x), y), line, colour, font, size);
        y += line_h;
    }
}

void add_wrapped_centred(std::string_view text, ImU32 colour, ImFont* font, float size) {
    wrapped(text, colour, font, size, true);
}

void add_wrapped(std::string_view text, ImU32 colour, ImFont* font, float size) {
    wrapped(text, colour, font, size, false);
}

void set_hand_cursor() { ImGui::SetMouseCursor(ImGuiMouseCursor_Hand); }

void add_tooltip(const Response& r, std::string_view text) {
    if (!r.hovered) return;
    ImGui::BeginTooltip();
    // Unformatted, so a percent sign in the text is shown as it stands.
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::EndTooltip();
}

void add_item_tooltip(std::string_view text) {
    Response r;
    // Refers to the item submitted last, so call it straight after that item.
    r.hovered = ImGui::IsItemHovered();
    add_tooltip(r, text);
}

// [SECTION] Giving way

RowFit fit_row(std::vector<float> widths, std::span<const GiveStep> steps, float spacing, float room) {
    // Works in three passes: the steps give way in order until the row fits, then room freed in
    // excess is handed back in reverse order, and if the row is still too wide the narrowing steps
    // go below their limits.
    const std::size_t n = widths.size();
    RowFit fit{std::move(widths), std::vector<bool>(n, true)};
    // Positive when the row is too wide, negative when room is left. Spacing counts between shown
    // items, so hiding one also frees its gap.
    auto excess = [&] {
        float sum = 0;
        std::size_t count = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (!fit.shown[i]) continue;
            sum += fit.widths[i] + (count != 0 ? spacing : 0.0f);
            ++count;
        }
        return sum - room;
    };
    std::vector<float> given(steps.size(), 0.0f);  // what each narrowing step took
    std::size_t taken = 0;
    for (; taken < steps.size() && excess() > 0; ++taken) {
        const GiveStep& s = steps[taken];
        if (s.item >= n || !fit.shown[s.item]) continue;
        if (!s.down_to) {
            fit.shown[s.item] = false;
            continue;
        }
        float& w = fit.widths[s.item];
        // Takes no more than is needed and stops at the limit; an item already narrower than that
        // gives nothing. A negative limit counts as 0.
        given[taken] = std::min(excess(), std::max(w - std::max(*s.down_to, 0.0f), 0.0f));
        w -= given[taken];
    }
    // Example: widths 100, 60, 40, spacing 10, room 150. Step one narrows the first to 50, still
    // 20 too wide; step two hides the third, leaving 30 spare. Showing the third again would not
    // fit, so it stays hidden, and the first gets 30 back: 80 + 10 + 60 = 150.
    for (std::size_t k = taken; k-- > 0;) {
        const GiveStep& s = steps[k];
        if (s.item >= n) continue;
        if (!s.down_to) {
            if (fit.shown[s.item]) continue;
            fit.shown[s.item] = true;
            if (excess() > 0) fit.shown[s.item] = false;
        } else if (fit.shown[s.item]) {
            const float back = std::min(given[k], std::max(-excess(), 0.0f));
            fit.widths[s.item] += back;
        }
    }
    // Has an effect when the steps were not enough. One item 100 wide with a limit of 50 in a room
    // of 30 stops at 50 above and ends at 30 here. Without a narrowing step to use, the row stays
    // too wide.
    for (const GiveStep& s : steps) {
        const float e = excess();
        if (e <= 0) break;
        if (s.item >= n || !s.down_to || !fit.shown[s.item]) continue;
        fit.widths[s.item] -= std::min(e, fit.widths[s.item]);
    }
    return fit;
}

// [SECTION] Drawn log (tests)

void set_draw_log(DrawLog* log) { g_log = log; }

// Draws on the layouts' counter, so an area and a layout never share a serial in the log.
PlacedArea placed_area(const Rect& rect) { return {++g_serial, rect}; }

void log_placed(const PlacedArea& area, const Rect& piece) {
    if (g_log == nullptr) return;
    // Carries the area's serial and rectangle, which ties the piece to the area it was placed in.
    DrawnItem item{ImGui::GetCurrentWindow()->Name, area.serial, false, true, area.rect, piece};
    g_log->items.push_back(std::move(item));
}

void log_drawn_text(ImVec2 pos, std::string_view text, ImFont* font, float size, const Rect& clip) {
    if (g_log == nullptr) return;
    // The logged rectangle is measured from the text, not taken from the draw list, so it can
    // reach beyond `clip`. The text is copied because the view may not outlive the call.
    const ImVec2 s = text_size(font, size, text);
    g_log->texts.push_back({ImGui::GetCurrentWindow()->Name, {pos, ImVec2(pos.x + s.x, pos.y + s.y)}, clip,
                            std::string(text)});
}

}  // namespace quor
