// Private to src/theme: the framework's per-ImGui-context state shared by appearance, fonts and zoom.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "theme/theme.h"

namespace quor::detail {

// One rasterised face of the atlas: a family at a size in points (rasterised at size * pixels per point).
struct AtlasFont {
    FontId id;
    ImFont* font = nullptr;
};

struct ContextState {
    std::optional<AppliedAppearance> applied;  // none before the first application
    Style dark_style;
    Style light_style;
    bool prefer_dark = false;
    float pixels_per_point = 1.0f;         // in effect for the current frame
    float wanted_pixels_per_point = 1.0f;  // takes effect at the next atlas update
    std::optional<FontDefinitions> fonts;
    bool fonts_dirty = false;
    std::vector<FontId> wanted_fonts;  // families and sizes the atlas should hold
    std::vector<AtlasFont> atlas_fonts;
    // The host shows the first frames sooner with an atlas of Latin and the interface's signs only
    // (defer_script_glyphs); every script is added once a frame draws a glyph that atlas lacks.
    bool scripts_deferred = false;
    bool atlas_has_every_script = true;  // the atlas built last holds every script's glyph ranges
    std::vector<std::pair<ImFont*, float>> pushed;  // font and its Scale before push_font
};

// The state of `ctx`, or of the current context when null; created on first use.
ContextState& state(ImGuiContext* ctx);
// Asks the atlas to hold `id`; marks the fonts dirty when it is new.
void want_font(ContextState& st, FontId id);
// Points the ImGui default font (io.FontDefault) at the Body text style when the atlas holds it.
void refresh_default_font(ContextState& st);
// Points sizes are kept on a half-point grid so that near-equal requests share one face.
float snap_font_size(float size);

}  // namespace quor::detail
