// Appearance application: theme resolution, palette visuals, text styles and spacing, and writing them into ImGui.
//
// Index:
//   [SECTION] Context state
//   [SECTION] Theme resolution and clamping
//   [SECTION] Visuals
//   [SECTION] Styles
//   [SECTION] ImGui style
//   [SECTION] Applying an appearance
#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

#include "host/host.h"
#include "imgui.h"
#include "theme/theme.h"
#include "theme/theme_state.h"

namespace quor {

// [SECTION] Context state -------------------------------------------------------------------------------------

namespace {
// UI thread only. Keyed by context so that tests can run several; forget_context drops an entry.
std::map<ImGuiContext*, std::unique_ptr<detail::ContextState>> g_states;
SystemThemeQuery g_system_query = nullptr;
}  // namespace

namespace detail {

ContextState& state(ImGuiContext* ctx) {
    if (ctx == nullptr) ctx = ImGui::GetCurrentContext();
    auto& slot = g_states[ctx];
    if (!slot) slot = std::make_unique<ContextState>();
    return *slot;
}

float snap_font_size(float size) {
    if (!std::isfinite(size) || size < 1.0f) size = 1.0f;
    if (size > 200.0f) size = 200.0f;
    return std::round(size * 2.0f) / 2.0f;
}

void want_font(ContextState& st, FontId id) {
    id.size = snap_font_size(id.size);
    if (std::find(st.wanted_fonts.begin(), st.wanted_fonts.end(), id) != st.wanted_fonts.end()) return;
    st.wanted_fonts.push_back(id);
    st.fonts_dirty = true;
    // The frame that asked draws with the nearest face scaled; the next one, after the rebuild, with the exact one.
    if (st.fonts) request_repaint();
}

}  // namespace detail

void forget_context(ImGuiContext* ctx) { g_states.erase(ctx); }

std::optional<AppliedAppearance> applied_appearance(ImGuiContext* ctx) { return detail::state(ctx).applied; }

// [SECTION] Theme resolution and clamping ---------------------------------------------------------------------

void set_system_theme_query(SystemThemeQuery query) { g_system_query = query; }

SystemTheme system_theme() { return g_system_query ? g_system_query() : SystemTheme::Unknown; }

PaletteKind resolve_theme(ThemeChoice theme, SystemTheme system) {
    switch (theme) {
        case ThemeChoice::Paper: return PaletteKind::Paper;
        case ThemeChoice::Night: return PaletteKind::Night;
        case ThemeChoice::Oscilloscope: return PaletteKind::Oscilloscope;
        case ThemeChoice::Lab: return PaletteKind::Lab;
        case ThemeChoice::Draft: return PaletteKind::Draft;
        case ThemeChoice::System: break;
    }
    return system == SystemTheme::Dark ? PaletteKind::Night : PaletteKind::Paper;
}

float clamp_font_size(float font_size) {
    if (std::isnan(font_size)) return 13.0f;
    return std::clamp(font_size, 9.0f, 24.0f);
}

float clamp_scale(float scale) {
    if (!std::isfinite(scale)) return 1.0f;
    return std::clamp(scale, 0.5f, 2.0f);
}

// [SECTION] Visuals -------------------------------------------------------------------------------------------

Visuals default_visuals(bool dark) {
    // Neutral greys; build_palette_visuals overwrites every colour the program uses.
    const Rgba8 fill = dark ? Rgba8{27, 27, 27, 255} : Rgba8{248, 248, 248, 255};
    const Rgba8 stroke = dark ? Rgba8{60, 60, 60, 255} : Rgba8{190, 190, 190, 255};
    const Rgba8 text = dark ? Rgba8{210, 210, 210, 255} : Rgba8{40, 40, 40, 255};
    Visuals v;
    v.dark_mode = dark;
    v.weak_text = dark ? Rgba8{140, 140, 140, 255} : Rgba8{120, 120, 120, 255};
    v.text_edit_bg = fill;
    for (WidgetVisuals& w : v.widgets) {
        w.bg_fill = w.weak_bg_fill = fill;
        w.bg_stroke = {1.0f, stroke};
        w.fg_stroke = {1.0f, text};
        w.rounding = 2.0f;
        w.expansion = 0.0f;
    }
    v.selection_bg = dark ? Rgba8{0, 92, 128, 255} : Rgba8{144, 209, 255, 255};
    v.selection_stroke = {1.0f, dark ? Rgba8{192, 222, 255, 255} : Rgba8{0, 83, 125, 255}};
    v.hyperlink = dark ? Rgba8{90, 170, 255, 255} : Rgba8{0, 155, 255, 255};
    v.faint_bg = v.extreme_bg = v.code_bg = v.window_fill = v.panel_fill = fill;
    v.warn_fg = Rgba8{255, 143, 0, 255};
    v.error_fg = Rgba8{255, 0, 0, 255};
    v.window_stroke = {1.0f, stroke};
    v.window_shadow = {10.0f, 20.0f, 15.0f, 0.0f, Rgba8{0, 0, 0, 96}};
    v.popup_shadow = {6.0f, 10.0f, 8.0f, 0.0f, Rgba8{0, 0, 0, 96}};
    return v;
}

Visuals build_palette_visuals(const Palette& p, bool hairline) {
    constexpr Rgba8 TRANSPARENT{0, 0, 0, 0};
    Visuals v = default_visuals(p.dark);
    auto set = [](WidgetVisuals& w, Rgba8 fill, Rgba8 stroke, Rgba8 text) {
        w.bg_fill = w.weak_bg_fill = fill;
        w.bg_stroke = {1.0f, stroke};
        w.fg_stroke = {1.0f, text};
        w.rounding = 4.0f;
        w.expansion = 0.0f;
    };
    auto widget = [&v](WidgetState s) -> WidgetVisuals& { return v.widgets[static_cast<std::size_t>(s)]; };
    v.weak_text = p[Role::muted_text];
    v.text_edit_bg = p[Role::field_bg];
    set(widget(WidgetState::NonInteractive), p[Role::panel_fill], p[Role::hairline], p[Role::text]);
    set(widget(WidgetState::Inactive), hairline ? TRANSPARENT : p[Role::field_bg], p[Role::border], p[Role::text]);
    set(widget(WidgetState::Hovered), p[Role::hover_fill], p[Role::hover_border], p[Role::text]);
    set(widget(WidgetState::Active), p[Role::accent_fill], p[Role::accent], p[Role::text]);
    set(widget(WidgetState::Open), p[Role::field_bg], p[Role::accent], p[Role::accent]);
    v.selection_bg = p[Role::accent_fill];
    v.selection_stroke = {1.0f, p[Role::accent]};
    v.hyperlink = p[Role::accent];
    v.faint_bg = p[Role::faint_bg];
    v.extreme_bg = p.pattern == BackgroundPattern::Plain ? p[Role::field_bg] : TRANSPARENT;
    v.code_bg = p[Role::field_bg];
    v.warn_fg = p[Role::warning];
    v.error_fg = p[Role::danger];
    v.window_fill = p[Role::window_fill];
    v.window_stroke = {1.0f, p[Role::border]};
    v.window_rounding = 10.0f;
    v.window_shadow = {0.0f, 20.0f, 50.0f, 0.0f, p[Role::shadow]};
    v.menu_rounding = 6.0f;
    v.panel_fill = p[Role::panel_fill];
    v.popup_shadow = {0.0f, 6.0f, 20.0f, 0.0f, p[Role::shadow]};
    v.indent_has_left_vline = false;
    v.striped = false;
    v.slider_trailing_fill = true;
    return v;
}

// [SECTION] Styles --------------------------------------------------------------------------------------------

void apply_style(const Visuals& visuals, Style& style, float s) {
    style.visuals = visuals;
    auto text = [&style](TextStyle t) -> FontId& { return style.text_styles[static_cast<std::size_t>(t)]; };
    text(TextStyle::Small) = {FontFamily::Proportional, std::max(s - 2.0f, 9.0f)};
    text(TextStyle::Body) = {FontFamily::Proportional, s};
    text(TextStyle::Monospace) = {FontFamily::Monospace, s - 1.0f};
    text(TextStyle::Button) = {FontFamily::Proportional, s};
    text(TextStyle::Heading) = {FontFamily::GeistSemiBold, s + 3.0f};
    text(TextStyle::Micro) = {FontFamily::GeistSemiBold, 10.0f};
    style.item_spacing = {8.0f, 6.0f};
    style.button_padding = {9.0f, 4.0f};
    style.interact_min_height = 24.0f;
    style.window_margin = {10.0f, 10.0f};
    style.menu_margin = {6.0f, 6.0f};
    style.indent = 16.0f;
    style.slider_width = 120.0f;
    style.combo_width = 120.0f;
    style.scroll_bar_width = 8.0f;
    style.floating_scrollbars = true;
}

const Style& current_style(ImGuiContext* ctx) {
    const detail::ContextState& st = detail::state(ctx);
    return st.prefer_dark ? st.dark_style : st.light_style;
}

ImU32 weak_text_color() { return to_imgui(current_style().visuals.weak_text); }
ImU32 hyperlink_color() { return to_imgui(current_style().visuals.hyperlink); }
ImU32 warning_text_color() { return to_imgui(current_style().visuals.warn_fg); }
ImU32 error_text_color() { return to_imgui(current_style().visuals.error_fg); }

// [SECTION] ImGui style ---------------------------------------------------------------------------------------

void write_imgui_style(const Style& style) {
    const Visuals& v = style.visuals;
    const WidgetVisuals& still = v.widget(WidgetState::NonInteractive);
    const WidgetVisuals& idle = v.widget(WidgetState::Inactive);
    const WidgetVisuals& hover = v.widget(WidgetState::Hovered);
    const WidgetVisuals& press = v.widget(WidgetState::Active);
    const float body = style.text_style(TextStyle::Body).size;

    ImGuiStyle s;  // ImGui's defaults for everything not set here
    if (v.dark_mode)
        ImGui::StyleColorsDark(&s);
    else
        ImGui::StyleColorsLight(&s);
    s.WindowPadding = ImVec2(style.window_margin.x, style.window_margin.y);
    s.WindowRounding = v.window_rounding;
    s.WindowBorderSize = v.window_stroke.width;
    s.ChildRounding = idle.rounding;
    s.ChildBorderSize = v.window_stroke.width;
    s.PopupRounding = v.menu_rounding;
    s.PopupBorderSize = v.window_stroke.width;
    // ImGui frames are text plus padding high: pad so that interactive widgets reach the minimum height.
    s.FramePadding = ImVec2(style.button_padding.x,
                            std::max(style.button_padding.y, (style.interact_min_height - body) * 0.5f));
    s.FrameRounding = idle.rounding;
    s.FrameBorderSize = idle.bg_stroke.width;
    s.ItemSpacing = ImVec2(style.item_spacing.x, style.item_spacing.y);
    s.IndentSpacing = style.indent;
    s.ScrollbarSize = style.scroll_bar_width;
    s.ScrollbarRounding = style.scroll_bar_width * 0.5f;
    s.GrabRounding = idle.rounding;
    s.TabRounding = idle.rounding;

    ImVec4* c = s.Colors;
    auto col = [](Rgba8 x) { return to_imgui_vec4(x); };
    const ImVec4 clear(0, 0, 0, 0);
    c[ImGuiCol_Text] = col(still.fg_stroke.color);
    c[ImGuiCol_TextDisabled] = col(v.weak_text);
    c[ImGuiCol_WindowBg] = col(v.window_fill);
    c[ImGuiCol_ChildBg] = clear;
    c[ImGuiCol_PopupBg] = col(v.window_fill);
    c[ImGuiCol_Border] = col(v.window_stroke.color);
    c[ImGuiCol_BorderShadow] = clear;
    c[ImGuiCol_FrameBg] = col(v.text_edit_bg);
    c[ImGuiCol_FrameBgHovered] = col(hover.bg_fill);
    c[ImGuiCol_FrameBgActive] = col(press.bg_fill);
    c[ImGuiCol_TitleBg] = col(v.panel_fill);
    c[ImGuiCol_TitleBgActive] = col(v.panel_fill);
    c[ImGuiCol_TitleBgCollapsed] = col(v.panel_fill);
    c[ImGuiCol_MenuBarBg] = col(v.panel_fill);
    c[ImGuiCol_ScrollbarBg] = style.floating_scrollbars ? clear : col(v.faint_bg);
    c[ImGuiCol_ScrollbarGrab] = col(idle.bg_stroke.color);
    c[ImGuiCol_ScrollbarGrabHovered] = col(hover.bg_stroke.color);
    c[ImGuiCol_ScrollbarGrabActive] = col(press.bg_stroke.color);
    c[ImGuiCol_CheckMark] = col(v.selection_stroke.color);
    c[ImGuiCol_SliderGrab] = col(v.selection_stroke.color);
    c[ImGuiCol_SliderGrabActive] = col(press.bg_stroke.color);
    c[ImGuiCol_Button] = col(idle.bg_fill);
    c[ImGuiCol_ButtonHovered] = col(hover.bg_fill);
    c[ImGuiCol_ButtonActive] = col(press.bg_fill);
    c[ImGuiCol_Header] = col(v.selection_bg);
    c[ImGuiCol_HeaderHovered] = col(hover.bg_fill);
    c[ImGuiCol_HeaderActive] = col(press.bg_fill);
    c[ImGuiCol_Separator] = col(still.bg_stroke.color);
    c[ImGuiCol_SeparatorHovered] = col(hover.bg_stroke.color);
    c[ImGuiCol_SeparatorActive] = col(press.bg_stroke.color);
    c[ImGuiCol_ResizeGrip] = clear;
    c[ImGuiCol_ResizeGripHovered] = col(hover.bg_stroke.color);
    c[ImGuiCol_ResizeGripActive] = col(press.bg_stroke.color);
    c[ImGuiCol_Tab] = col(idle.bg_fill);
    c[ImGuiCol_TabHovered] = col(hover.bg_fill);
    c[ImGuiCol_TabActive] = col(press.bg_fill);
    c[ImGuiCol_TabUnfocused] = col(idle.bg_fill);
    c[ImGuiCol_TabUnfocusedActive] = col(press.bg_fill);
    c[ImGuiCol_PlotLines] = col(v.selection_stroke.color);
    c[ImGuiCol_PlotLinesHovered] = col(v.hyperlink);
    c[ImGuiCol_PlotHistogram] = col(v.selection_stroke.color);
    c[ImGuiCol_PlotHistogramHovered] = col(v.hyperlink);
    c[ImGuiCol_TableHeaderBg] = col(v.faint_bg);
    c[ImGuiCol_TableBorderStrong] = col(v.window_stroke.color);
    c[ImGuiCol_TableBorderLight] = col(still.bg_stroke.color);
    c[ImGuiCol_TableRowBg] = clear;
    c[ImGuiCol_TableRowBgAlt] = v.striped ? col(v.faint_bg) : clear;
    c[ImGuiCol_TextSelectedBg] = col(v.selection_bg);
    c[ImGuiCol_DragDropTarget] = col(v.selection_stroke.color);
    c[ImGuiCol_NavHighlight] = col(v.selection_stroke.color);
    c[ImGuiCol_NavWindowingHighlight] = col(v.selection_stroke.color);
    c[ImGuiCol_NavWindowingDimBg] = col(v.window_shadow.color);
    c[ImGuiCol_ModalWindowDimBg] = col(v.window_shadow.color);
    ImGui::GetStyle() = s;
}

// [SECTION] Applying an appearance ----------------------------------------------------------------------------

namespace {

// Exact comparison, except that two NaNs count as equal: a NaN setting must not re-apply every frame.
bool same_value(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// Makes `ctx` current for the duration of a call.
struct ContextScope {
    ImGuiContext* previous;
    explicit ContextScope(ImGuiContext* ctx) : previous(ImGui::GetCurrentContext()) {
        if (ctx) ImGui::SetCurrentContext(ctx);
    }
    ~ContextScope() { ImGui::SetCurrentContext(previous); }
    ContextScope(const ContextScope&) = delete;
    ContextScope& operator=(const ContextScope&) = delete;
};

}  // namespace

void apply_appearance(ImGuiContext* ctx, const Appearance& appearance) {
    ContextScope scope(ctx);
    detail::ContextState& st = detail::state(ctx);

    const PaletteKind kind = resolve_theme(appearance.theme, system_theme());
    set_palette_byte(static_cast<std::uint8_t>(kind));
    const Palette& p = palette(kind);
    const Visuals visuals = build_palette_visuals(p, appearance.buttons == ButtonStyle::Hairline);
    const float size = clamp_font_size(appearance.font_size);

    st.prefer_dark = p.dark;
    apply_style(visuals, st.dark_style, size);
    apply_style(visuals, st.light_style, size);
    const Style& active = st.prefer_dark ? st.dark_style : st.light_style;
    for (const FontId& id : active.text_styles) detail::want_font(st, id);
    write_imgui_style(active);

    if (!st.applied || !same_value(st.applied->scale, appearance.scale)) {
        const float z = clamp_scale(appearance.scale);
        if (z != st.wanted_pixels_per_point) {
            st.wanted_pixels_per_point = z;
            st.fonts_dirty = true;
        }
    }
    st.applied = AppliedAppearance{appearance.font_size, appearance.scale, kind, appearance.buttons};
    detail::refresh_default_font(st);
}

void apply_appearance_if_changed(ImGuiContext* ctx, const Appearance& appearance) {
    const detail::ContextState& st = detail::state(ctx);
    const PaletteKind kind = resolve_theme(appearance.theme, system_theme());
    const bool changed = !st.applied || !same_value(st.applied->font_size, appearance.font_size) ||
                         st.applied->buttons != appearance.buttons ||
                         !same_value(st.applied->scale, appearance.scale) || st.applied->palette_kind != kind ||
                         current_palette_kind() != kind;
    if (!changed) return;
    apply_appearance(ctx, appearance);
    request_repaint();
}

}  // namespace quor
