// The framework's look: palettes, appearance settings and their application, text styles, fonts and the UI zoom.
// UI thread only. The active palette is one process-wide byte written by apply_appearance.
//
// Index:
//   [SECTION] Palettes
//   [SECTION] Appearance
//   [SECTION] Visuals and styles
//   [SECTION] Fonts and text styles
//   [SECTION] Zoom
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// No imgui.h here: the application object includes this header, and library code built without ImGui includes that.
struct ImGuiContext;
struct ImFont;
struct ImDrawData;
struct ImVec4;
typedef unsigned int ImU32;  // as in imgui.h

namespace quor {

// [SECTION] Palettes -----------------------------------------------------------------------------------------

enum class PaletteKind : std::uint8_t { Paper = 0, Night = 1, Oscilloscope = 2, Lab = 3, Draft = 4, COUNT };

// No part of the program draws the pattern; a pattern other than Plain only makes the extreme background transparent.
enum class BackgroundPattern : std::uint8_t { Plain = 0, Grid = 1, GraphPaper = 2, Handwritten = 3 };

// The 48 colour roles of a palette, by slot.
enum class Role : std::uint8_t {
    hue_1, hue_2, hue_3, hue_4, hue_5, hue_6, hue_7, hue_8,
    panel_fill,      // toolkit panels, non-interactive widgets, inspector and filmstrip
    chrome_fill,     // command bar, status bar, sidebar, filter band
    window_fill,     // windows, floating band, grid cells
    field_bg,        // text fields, filled inactive widgets, neutral chips
    faint_bg,
    hover_fill,
    strong_fill,     // one shade deeper than hover_fill; also called shade_fill
    hairline,
    border,
    hover_border,
    strong_border,
    text,
    secondary_text,
    muted_text,
    disabled_text,
    accent,
    accent_hover,
    accent_light,
    accent_fill,
    accent_border,
    on_accent,
    danger,
    danger_fill,
    danger_border,
    on_danger,
    success,
    success_fill,
    warning,
    warning_fill,
    warning_border,
    shadow,          // the only translucent colour
    aux_bg,
    aux_muted,
    aux_text,
    aux_highlight,
    aux_line_1,
    aux_line_2,
    aux_line_3,
    aux_positive,
    aux_negative,
    COUNT,
    shade_fill = strong_fill,
};
static_assert(static_cast<int>(Role::COUNT) == 48);
static_assert(static_cast<int>(Role::shade_fill) == 14);

// sRGB bytes with the colour channels premultiplied by alpha.
struct Rgba8 {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
    bool operator==(const Rgba8&) const = default;
};

struct Palette {
    std::array<Rgba8, static_cast<std::size_t>(Role::COUNT)> colors;
    BackgroundPattern pattern = BackgroundPattern::Plain;
    bool dark = false;
    const Rgba8& operator[](Role role) const { return colors[static_cast<std::size_t>(role)]; }
};

const Palette& palette(PaletteKind kind);  // any value out of range gives Paper
// The palette of the process-wide palette byte (above 4: Paper). Read roles at once; keep no colour across frames.
const Palette& current_palette();
PaletteKind current_palette_kind();
// Written by apply_appearance; exposed for tests and the display window's preview.
void set_palette_byte(std::uint8_t value);
std::uint8_t palette_byte();

// Dear ImGui blends straight alpha: these undo the premultiplication.
ImU32 to_imgui(Rgba8 premultiplied);
ImVec4 to_imgui_vec4(Rgba8 premultiplied);
// The colour of a role of the active palette, ready for ImGui.
ImU32 color(Role role);
ImVec4 color_vec4(Role role);

enum class Tone : std::uint8_t { Neutral = 0, Accent = 1, Success = 2, Warning = 3, Danger = 4, COUNT };
Role tone_text_role(Tone tone);
Role tone_fill_role(Tone tone);
ImU32 tone_text_color(Tone tone);
ImU32 tone_fill_color(Tone tone);

// [SECTION] Appearance ---------------------------------------------------------------------------------------

// System follows the operating system's theme: dark gives Night, light or unknown gives Paper.
enum class ThemeChoice : std::uint8_t { System = 0, Paper = 1, Night = 2, Oscilloscope = 3, Lab = 4, Draft = 5 };
// Filled: inactive widgets are filled with field_bg. Hairline: they show only their outline.
enum class ButtonStyle : std::uint8_t { Filled = 0, Hairline = 1 };

// The user's appearance settings, kept as given; clamped only when applied.
struct Appearance {
    float font_size = 13.0f;  // base text size in points; applied within 9..24
    float scale = 1.0f;       // interface zoom; applied within 0.5..2.0, non-finite as 1.0
    ThemeChoice theme = ThemeChoice::Night;  // the settings reader uses Paper when `appearance` lacks `theme`
    ButtonStyle buttons = ButtonStyle::Filled;
    bool operator==(const Appearance&) const = default;
};

// What was last applied to a context (unclamped values, resolved palette).
struct AppliedAppearance {
    float font_size = 13.0f;
    float scale = 1.0f;
    PaletteKind palette_kind = PaletteKind::Paper;
    ButtonStyle buttons = ButtonStyle::Filled;
};

// The operating system's dark/light preference, as the platform layer reports it.
enum class SystemTheme : std::uint8_t { Unknown, Light, Dark };
using SystemThemeQuery = SystemTheme (*)();
// The shell installs its platform query; without one the preference reads Unknown.
void set_system_theme_query(SystemThemeQuery query);
SystemTheme system_theme();
PaletteKind resolve_theme(ThemeChoice theme, SystemTheme system);

float clamp_font_size(float font_size);  // 9..24
float clamp_scale(float scale);          // 0.5..2.0; non-finite gives 1.0

// Applies palette, visuals, text styles, spacing and (when the scale changed) the zoom to `ctx`.
void apply_appearance(ImGuiContext* ctx, const Appearance& appearance);
// Once per frame, after handle_zoom_keys: applies and requests a repaint only when something differs.
void apply_appearance_if_changed(ImGuiContext* ctx, const Appearance& appearance);
std::optional<AppliedAppearance> applied_appearance(ImGuiContext* ctx);

// [SECTION] Visuals and styles -------------------------------------------------------------------------------

struct Stroke {
    float width = 0.0f;
    Rgba8 color;
};

struct Shadow {
    float offset_x = 0.0f, offset_y = 0.0f, blur = 0.0f, spread = 0.0f;  // points
    Rgba8 color;
};

// The look of one widget state.
struct WidgetVisuals {
    Rgba8 bg_fill;
    Rgba8 weak_bg_fill;
    Stroke bg_stroke;  // outline (separators for non-interactive widgets)
    Stroke fg_stroke;  // text and icon colour
    float rounding = 4.0f;
    float expansion = 0.0f;
};

enum class WidgetState : std::uint8_t { NonInteractive, Inactive, Hovered, Active, Open, COUNT };

struct Visuals {
    bool dark_mode = false;
    Rgba8 weak_text;
    Rgba8 text_edit_bg;
    std::array<WidgetVisuals, static_cast<std::size_t>(WidgetState::COUNT)> widgets;
    Rgba8 selection_bg;
    Stroke selection_stroke;
    Rgba8 hyperlink;
    Rgba8 faint_bg;
    Rgba8 extreme_bg;
    Rgba8 code_bg;
    Rgba8 warn_fg;
    Rgba8 error_fg;
    Rgba8 window_fill;
    Stroke window_stroke;
    float window_rounding = 6.0f;
    Shadow window_shadow;
    float menu_rounding = 6.0f;
    Rgba8 panel_fill;
    Shadow popup_shadow;
    bool indent_has_left_vline = true;
    bool striped = false;
    bool slider_trailing_fill = false;
    const WidgetVisuals& widget(WidgetState s) const { return widgets[static_cast<std::size_t>(s)]; }
};

Visuals default_visuals(bool dark);
Visuals build_palette_visuals(const Palette& palette, bool hairline);

// Named text styles. Micro is the named style "micro".
enum class TextStyle : std::uint8_t { Small, Body, Monospace, Button, Heading, Micro, COUNT };

// Font families: the proportional and monospace lists and the four named families (the italic face sets
// the AI's comments).
enum class FontFamily : std::uint8_t {
    Proportional, Monospace, GeistMedium, GeistSemiBold, GeistMonoMedium, GeistItalic, COUNT
};
// "proportional", "monospace", "Geist-Medium", "Geist-SemiBold", "GeistMono-Medium", "Geist-Italic".
std::string_view family_name(FontFamily family);
std::optional<FontFamily> family_by_name(std::string_view name);

struct FontId {
    FontFamily family = FontFamily::Proportional;
    float size = 13.0f;  // points
    bool operator==(const FontId&) const = default;
};

struct Vec2 {
    float x = 0.0f, y = 0.0f;
    bool operator==(const Vec2&) const = default;
};

// A full framework style (points); copied into ImGui's style by apply_appearance, with what ImGui 1.86 has no
// slot for kept here for the widgets.
struct Style {
    Visuals visuals;
    std::array<FontId, static_cast<std::size_t>(TextStyle::COUNT)> text_styles{};
    Vec2 item_spacing{8.0f, 8.0f};
    Vec2 button_padding{4.0f, 1.0f};
    float interact_min_height = 18.0f;  // widgets pad themselves to it
    Vec2 window_margin{6.0f, 6.0f};
    Vec2 menu_margin{6.0f, 6.0f};
    float indent = 18.0f;
    float slider_width = 100.0f;
    float combo_width = 100.0f;
    float scroll_bar_width = 10.0f;
    bool floating_scrollbars = false;  // drawn over the content
    const FontId& text_style(TextStyle s) const { return text_styles[static_cast<std::size_t>(s)]; }
};

// Writes visuals, the six text styles sized from `size` (points) and the spacing into `style`.
void apply_style(const Visuals& visuals, Style& style, float size);
// The framework style in use for `ctx` (the dark or light slot, by the theme preference), or for the current context.
const Style& current_style(ImGuiContext* ctx = nullptr);
// Writes a framework style into the current ImGui context's style (colours, rounding, borders, spacing).
void write_imgui_style(const Style& style);
// Extra colours of the active visuals, ready for ImGui.
ImU32 weak_text_color();
ImU32 hyperlink_color();
ImU32 warning_text_color();
ImU32 error_text_color();

// [SECTION] Fonts and text styles ----------------------------------------------------------------------------

// One embedded TrueType file; the bytes are static and never freed.
struct FontData {
    std::string name;
    const unsigned char* data = nullptr;
    std::size_t size = 0;
};

struct FontDefinitions {
    std::vector<FontData> fonts;  // by registration order
    // Per family, the ordered font names; a glyph missing from a font is taken from the next one.
    std::array<std::vector<std::string>, static_cast<std::size_t>(FontFamily::COUNT)> families;
    const FontData* find(std::string_view name) const;
};

// The framework's own defaults: the fallback font ("DejaVuSans") in the proportional and monospace lists.
FontDefinitions default_font_definitions();
// The six Geist fonts added to the defaults, each family starting with its own font.
FontDefinitions build_font_definitions();
// Installs definitions in `ctx`; the atlas is (re)built by update_fonts_before_frame.
void install_font_definitions(ImGuiContext* ctx, FontDefinitions definitions);

// Call before each NewFrame: when the definitions, the wanted sizes or the zoom changed, rebuilds the atlas
// (fonts rasterised at size times pixels_per_point, io.FontGlobalScale = 1 / pixels_per_point) and returns true:
// the renderer must then upload the font texture again. Never call it inside a frame.
bool update_fonts_before_frame(ImGuiContext* ctx = nullptr);
bool fonts_need_rebuild(ImGuiContext* ctx = nullptr);
// Adds faces to the atlas from its next build on (before the first frame, or at a zoom or appearance
// change), so that a view drawing them for the first time later costs no rebuild in that frame. A program
// names here every face its views draw.
void want_fonts(ImGuiContext* ctx, const std::vector<FontId>& faces);

// From the next atlas build on, leaves the scripts' letters out (Latin Extended-B and Extended Additional,
// Greek, Cyrillic, Armenian, Georgian) until a frame draws a glyph the atlas lacks, so that the first frames
// rasterise about half the glyphs. Called by the host, which draws again any frame frame_lacked_glyphs reports.
void defer_script_glyphs(ImGuiContext* ctx = nullptr);
// Call after ImGui::Render(): true when the atlas leaves scripts out and `draw` drew a glyph the atlas lacks
// (the fallback glyph). The atlas then gets every script at its next build; the frame must not be shown but
// drawn again after update_fonts_before_frame. False, without reading `draw`, once the atlas holds every script.
bool frame_lacked_glyphs(ImGuiContext* ctx, const ImDrawData* draw);

// The atlas font for a family and size. A size not yet rasterised is added at the next rebuild; until then the
// nearest size of the family is scaled. Returns nullptr only before the first atlas build.
ImFont* find_font(FontId id);
// PushFont/PopFont at an exact size in points; pops must pair with pushes.
void push_font(FontId id);
void push_font(FontFamily family, float size);
void push_text_style(TextStyle style);
void pop_font();
// The font id of a text style of the current style.
FontId text_style_font(TextStyle style);

// [SECTION] Zoom ---------------------------------------------------------------------------------------------

inline constexpr std::array<float, 11> ZOOM_STEPS = {0.5f, 0.67f, 0.75f, 0.8f, 0.9f, 1.0f,
                                                     1.1f, 1.25f, 1.5f, 1.75f, 2.0f};

// Ctrl+0 / Ctrl+Plus or Equals / Ctrl+Minus (keypad too) from this frame's key presses, at most one per frame;
// the press is marked consumed. Returns true when the scale moved by more than 0.001 (the caller saves).
bool handle_zoom_keys(ImGuiContext* ctx, Appearance& appearance);
float zoom_step_up(float scale);
float zoom_step_down(float scale);

// The interface's points-to-pixels factor in effect for this frame. The host sets ImGui's DisplaySize to the
// window size divided by it, multiplies DisplayFramebufferScale by it, and divides pointer positions by it.
float pixels_per_point(ImGuiContext* ctx = nullptr);
// The factor asked for by apply_appearance; it takes effect at the next update_fonts_before_frame.
float wanted_pixels_per_point(ImGuiContext* ctx = nullptr);

// Drops the framework's state for a context about to be destroyed (tests create several).
void forget_context(ImGuiContext* ctx);

}  // namespace quor
