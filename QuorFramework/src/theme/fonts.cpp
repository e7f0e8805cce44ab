// The embedded fonts, their family lists, the font atlas built between frames, and fonts pushed at a size.
//
// Index:
//   [SECTION] Embedded fonts and families
//   [SECTION] Atlas
//   [SECTION] Fonts at a size
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "imgui.h"
#include "imgui_freetype.h"
#include "imgui_internal.h"
#include "theme/theme.h"
#include "theme/theme_state.h"

namespace quor::embedded {
// Generated at build time (see cmake/embed.cmake).
extern const unsigned char geist_regular[];
extern const std::size_t geist_regular_size;
extern const unsigned char geist_medium[];
extern const std::size_t geist_medium_size;
extern const unsigned char geist_semibold[];
extern const std::size_t geist_semibold_size;
extern const unsigned char geist_italic[];
extern const std::size_t geist_italic_size;
extern const unsigned char geist_mono_regular[];
extern const std::size_t geist_mono_regular_size;
extern const unsigned char geist_mono_medium[];
extern const std::size_t geist_mono_medium_size;
extern const unsigned char dejavu_sans[];
extern const std::size_t dejavu_sans_size;
}  // namespace quor::embedded

namespace quor {

// [SECTION] Embedded fonts and families -----------------------------------------------------------------------

namespace {

constexpr std::array<std::string_view, static_cast<std::size_t>(FontFamily::COUNT)> FAMILY_NAMES = {
    "proportional", "monospace", "Geist-Medium", "Geist-SemiBold", "GeistMono-Medium", "Geist-Italic"};

// The fallback for glyphs Geist lacks (check marks, stars, the minus sign, arrows, symbols).
constexpr const char* FALLBACK_FONT = "DejaVuSans";

// Code points rasterised for every font; a merged font only adds what the fonts before it lack, so Geist's own
// Latin, Cyrillic and punctuation come first and DejaVu Sans fills in the rest. Photographers' folder and file
// names, captions and keywords come in every European script: all of Latin (Extended-B and Extended Additional
// included), Greek, Cyrillic and its supplement, Armenian and Georgian, with the general punctuation, currency,
// letter-like and arrow blocks. Beyond those, the signs the interface uses: the minus, comparison and
// multiplication signs, keyboard and media symbols, squares, triangles, diamonds and circles, stars, the warning
// sign, check marks and crosses. Every glyph costs rasterising time at each atlas rebuild (each zoom step), so
// blocks no embedded font holds (right-to-left scripts, CJK, emoji) stay out.
// The start-up atlas's part of them (defer_script_glyphs): Latin up to Extended-A, for the interface's own French
// and the common Central European names, the blocks above and the signs, which the interface draws on its first
// frame.
constexpr ImWchar START_UP_GLYPH_RANGES[] = {
    0x0020, 0x017F,  // Basic Latin, Latin-1, Latin Extended-A
    0x2000, 0x206F,  // General Punctuation
    0x20A0, 0x20CF,  // Currency Symbols
    0x2100, 0x214F,  // Letterlike Symbols
    0x2190, 0x21FF,  // Arrows
    0x2212, 0x2212, 0x2215, 0x2215, 0x221E, 0x221E, 0x2248, 0x2248, 0x2260, 0x2260, 0x2264, 0x2265,
    0x2303, 0x2303, 0x2318, 0x2318, 0x2325, 0x2326, 0x232B, 0x232B, 0x23CE, 0x23CE, 0x23E9, 0x23EA,
    0x23F8, 0x23FA, 0x25A0, 0x25A1, 0x25AA, 0x25AB, 0x25B2, 0x25B6, 0x25BC, 0x25C0, 0x25C6, 0x25C7,
    0x25CB, 0x25CF, 0x2605, 0x2606, 0x26A0, 0x26A0, 0x2713, 0x2718, 0xFFFD, 0xFFFD, 0,
};
// The scripts' letters that the start-up atlas leaves out (no terminator: they go before the ranges above).
constexpr ImWchar SCRIPT_GLYPH_RANGES[] = {
    0x0180, 0x024F,  // Latin Extended-B
    0x0370, 0x03FF,  // Greek
    0x0400, 0x052F,  // Cyrillic, Cyrillic Supplement
    0x0530, 0x058F,  // Armenian
    0x10A0, 0x10FF,  // Georgian
    0x1E00, 0x1EFF,  // Latin Extended Additional
};
constexpr auto GLYPH_RANGES = [] {
    std::array<ImWchar, std::size(SCRIPT_GLYPH_RANGES) + std::size(START_UP_GLYPH_RANGES)> all{};
    std::copy(std::begin(SCRIPT_GLYPH_RANGES), std::end(SCRIPT_GLYPH_RANGES), all.begin());
    std::copy(std::begin(START_UP_GLYPH_RANGES), std::end(START_UP_GLYPH_RANGES),
              all.begin() + std::size(SCRIPT_GLYPH_RANGES));
    return all;
}();

// Too many distinct sizes would grow the atlas without bound; past this the list restarts from what is asked.
constexpr std::size_t MAX_ATLAS_FONTS = 64;

}  // namespace

std::string_view family_name(FontFamily family) {
    const auto i = static_cast<std::size_t>(family);
    return i < FAMILY_NAMES.size() ? FAMILY_NAMES[i] : FAMILY_NAMES[0];
}

std::optional<FontFamily> family_by_name(std::string_view name) {
    for (std::size_t i = 0; i < FAMILY_NAMES.size(); ++i)
        if (FAMILY_NAMES[i] == name) return static_cast<FontFamily>(i);
    return std::nullopt;
}

const FontData* FontDefinitions::find(std::string_view name) const {
    for (const FontData& f : fonts)
        if (f.name == name) return &f;
    return nullptr;
}

FontDefinitions default_font_definitions() {
    FontDefinitions defs;
    defs.fonts.push_back({FALLBACK_FONT, embedded::dejavu_sans, embedded::dejavu_sans_size});
    defs.families[static_cast<std::size_t>(FontFamily::Proportional)] = {FALLBACK_FONT};
    defs.families[static_cast<std::size_t>(FontFamily::Monospace)] = {FALLBACK_FONT};
    return defs;
}

FontDefinitions build_font_definitions() {
    FontDefinitions defs = default_font_definitions();
    defs.fonts.push_back({"Geist", embedded::geist_regular, embedded::geist_regular_size});
    defs.fonts.push_back({"Geist-Medium", embedded::geist_medium, embedded::geist_medium_size});
    defs.fonts.push_back({"Geist-SemiBold", embedded::geist_semibold, embedded::geist_semibold_size});
    defs.fonts.push_back({"GeistMono", embedded::geist_mono_regular, embedded::geist_mono_regular_size});
    defs.fonts.push_back({"GeistMono-Medium", embedded::geist_mono_medium, embedded::geist_mono_medium_size});
    defs.fonts.push_back({"Geist-Italic", embedded::geist_italic, embedded::geist_italic_size});

    auto family = [&defs](FontFamily f) -> std::vector<std::string>& {
        return defs.families[static_cast<std::size_t>(f)];
    };
    const std::vector<std::string> proportional = family(FontFamily::Proportional);
    const std::vector<std::string> monospace = family(FontFamily::Monospace);
    auto list = [](const char* first, const std::vector<std::string>& rest) {
        std::vector<std::string> out{first};
        out.insert(out.end(), rest.begin(), rest.end());
        return out;
    };
    // Replaced, not extended: no font stands twice in a list.
    family(FontFamily::Proportional) = list("Geist", proportional);
    family(FontFamily::Monospace) = list("GeistMono", monospace);
    family(FontFamily::GeistMedium) = list("Geist-Medium", proportional);
    family(FontFamily::GeistSemiBold) = list("Geist-SemiBold", proportional);
    family(FontFamily::GeistMonoMedium) = list("GeistMono-Medium", monospace);
    family(FontFamily::GeistItalic) = list("Geist-Italic", proportional);
    return defs;
}

void install_font_definitions(ImGuiContext* ctx, FontDefinitions definitions) {
    detail::ContextState& st = detail::state(ctx);
    st.fonts = std::move(definitions);
    st.fonts_dirty = true;
    for (const FontId& id : current_style(ctx).text_styles) detail::want_font(st, id);
    if (st.wanted_fonts.empty()) detail::want_font(st, {FontFamily::Proportional, 13.0f});
}

// [SECTION] Atlas ---------------------------------------------------------------------------------------------

namespace detail {

void refresh_default_font(ContextState& st) {
    if (ImGui::GetCurrentContext() == nullptr) return;
    const Style& style = st.prefer_dark ? st.dark_style : st.light_style;
    FontId body = style.text_style(TextStyle::Body);
    body.size = snap_font_size(body.size);
    for (const AtlasFont& f : st.atlas_fonts)
        if (f.id == body) ImGui::GetIO().FontDefault = f.font;
}

}  // namespace detail

namespace {

void build_atlas(detail::ContextState& st) {
    ImGuiIO& io = ImGui::GetIO();
    ImFontAtlas* atlas = io.Fonts;
    atlas->Clear();
    io.FontDefault = nullptr;
    atlas->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    atlas->FontBuilderFlags = 0;
    st.atlas_fonts.clear();

    std::vector<FontId> wanted = st.wanted_fonts;
    std::sort(wanted.begin(), wanted.end(), [](const FontId& a, const FontId& b) {
        return a.family != b.family ? a.family < b.family : a.size < b.size;
    });
    const float ppp = st.pixels_per_point;
    st.atlas_has_every_script = !st.scripts_deferred;
    const ImWchar* ranges = st.atlas_has_every_script ? GLYPH_RANGES.data() : START_UP_GLYPH_RANGES;
    for (const FontId& id : wanted) {
        ImFont* first = nullptr;
        for (const std::string& name : st.fonts->families[static_cast<std::size_t>(id.family)]) {
            const FontData* data = st.fonts->find(name);
            if (data == nullptr || data->data == nullptr) continue;
            ImFontConfig cfg;
            cfg.FontDataOwnedByAtlas = false;  // the embedded arrays are static
            cfg.MergeMode = first != nullptr;
            cfg.SizePixels = id.size * ppp;
            std::snprintf(cfg.Name, sizeof cfg.Name, "%s %.1fpt", name.c_str(), static_cast<double>(id.size));
            // ImGui only reads the data; the parameter is not const in 1.86.
            ImFont* f = atlas->AddFontFromMemoryTTF(const_cast<unsigned char*>(data->data),
                                                    static_cast<int>(data->size), cfg.SizePixels, &cfg,
                                                    ranges);
            if (first == nullptr) first = f;
        }
        if (first != nullptr) st.atlas_fonts.push_back({id, first});
    }
    if (st.atlas_fonts.empty() || !atlas->Build()) {
        atlas->Clear();
        st.atlas_fonts.clear();
        atlas->AddFontDefault();
        atlas->Build();
    }
    io.FontGlobalScale = 1.0f / ppp;
    detail::refresh_default_font(st);
}

}  // namespace

bool fonts_need_rebuild(ImGuiContext* ctx) {
    const detail::ContextState& st = detail::state(ctx);
    return st.wanted_pixels_per_point != st.pixels_per_point || (st.fonts && st.fonts_dirty);
}

void want_fonts(ImGuiContext* ctx, const std::vector<FontId>& faces) {
    detail::ContextState& st = detail::state(ctx);
    for (const FontId& id : faces) detail::want_font(st, id);
}

bool update_fonts_before_frame(ImGuiContext* ctx) {
    ImGuiContext* previous = ImGui::GetCurrentContext();
    if (ctx) ImGui::SetCurrentContext(ctx);
    ImGuiContext* current = ImGui::GetCurrentContext();
    bool rebuilt = false;
    // The atlas must not change while a frame is being built.
    if (current != nullptr && !current->WithinFrameScope) {
        detail::ContextState& st = detail::state(current);
        if (st.wanted_pixels_per_point != st.pixels_per_point) {
            st.pixels_per_point = st.wanted_pixels_per_point;
            st.fonts_dirty = true;
        }
        if (st.fonts_dirty) {
            st.fonts_dirty = false;
            if (st.fonts) {
                build_atlas(st);
                rebuilt = true;
            }
        }
    }
    ImGui::SetCurrentContext(previous);
    return rebuilt;
}

void defer_script_glyphs(ImGuiContext* ctx) {
    detail::ContextState& st = detail::state(ctx);
    st.scripts_deferred = true;
    st.fonts_dirty = true;
}

bool frame_lacked_glyphs(ImGuiContext* ctx, const ImDrawData* draw) {
    detail::ContextState& st = detail::state(ctx);
    if (st.atlas_has_every_script || draw == nullptr || st.atlas_fonts.empty()) return false;
    // A glyph the atlas lacks is drawn as its font's fallback glyph: look for texture coordinates inside one.
    // Clipped text has its coordinates cut inside the glyph's rectangle, hence the test against the rectangle.
    // This runs every frame while scripts are left out: one corner of each triangle is enough (a glyph is two
    // triangles whose corners all lie on its rectangle), and the rectangle around every fallback glyph turns
    // most corners away with four comparisons.
    std::vector<const ImFontGlyph*> fallbacks;
    ImVec2 low(1.0f, 1.0f), high(0.0f, 0.0f);
    for (const detail::AtlasFont& f : st.atlas_fonts)
        if (const ImFontGlyph* g = f.font->FallbackGlyph) {
            fallbacks.push_back(g);
            low = ImVec2(std::min(low.x, g->U0), std::min(low.y, g->V0));
            high = ImVec2(std::max(high.x, g->U1), std::max(high.y, g->V1));
        }
    const ImTextureID atlas_texture = ImGui::GetIO().Fonts->TexID;
    bool lacked = false;
    for (int l = 0; l < draw->CmdListsCount && !lacked; ++l) {
        const ImDrawList* list = draw->CmdLists[l];
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            if (cmd.UserCallback != nullptr || cmd.TextureId != atlas_texture) continue;
            for (unsigned int i = cmd.IdxOffset; i < cmd.IdxOffset + cmd.ElemCount && !lacked; i += 3) {
                const ImVec2 uv = list->VtxBuffer[static_cast<int>(cmd.VtxOffset + list->IdxBuffer[i])].uv;
                if (uv.x < low.x || uv.x > high.x || uv.y < low.y || uv.y > high.y) continue;
                for (const ImFontGlyph* g : fallbacks)
                    if (uv.x >= g->U0 && uv.x <= g->U1 && uv.y >= g->V0 && uv.y <= g->V1) lacked = true;
            }
            if (lacked) break;
        }
    }
    if (lacked) {
        st.scripts_deferred = false;
        st.fonts_dirty = true;
    }
    return lacked;
}

// [SECTION] Fonts at a size -----------------------------------------------------------------------------------

namespace {

const detail::AtlasFont* nearest_font(detail::ContextState& st, FontId id) {
    id.size = detail::snap_font_size(id.size);
    const detail::AtlasFont* best = nullptr;
    for (const detail::AtlasFont& f : st.atlas_fonts) {
        if (f.id.family != id.family) continue;
        if (f.id.size == id.size) return &f;
        if (best == nullptr) {
            best = &f;
            continue;
        }
        const float d = std::fabs(f.id.size - id.size), best_d = std::fabs(best->id.size - id.size);
        // On a tie prefer the larger face: scaling down stays sharper.
        if (d < best_d || (d == best_d && f.id.size > best->id.size)) best = &f;
    }
    if (st.fonts) {
        if (st.wanted_fonts.size() >= MAX_ATLAS_FONTS) {
            // Start again from the text styles, which must stay in the atlas (Body is ImGui's default font).
            st.wanted_fonts.clear();
            for (const FontId& text : (st.prefer_dark ? st.dark_style : st.light_style).text_styles)
                detail::want_font(st, text);
        }
        detail::want_font(st, id);
    }
    if (best == nullptr && !st.atlas_fonts.empty()) best = &st.atlas_fonts.front();
    return best;
}

}  // namespace

ImFont* find_font(FontId id) {
    if (ImGui::GetCurrentContext() == nullptr) return nullptr;
    const detail::AtlasFont* f = nearest_font(detail::state(nullptr), id);
    return f ? f->font : nullptr;
}

void push_font(FontId id) {
    detail::ContextState& st = detail::state(nullptr);
    const detail::AtlasFont* f = nearest_font(st, id);
    if (f == nullptr) {
        st.pushed.emplace_back(nullptr, 0.0f);
        ImGui::PushFont(nullptr);
        return;
    }
    // ImGui sizes a pushed font from FontSize * Scale * FontGlobalScale; Scale gives the exact size in points.
    st.pushed.emplace_back(f->font, f->font->Scale);
    f->font->Scale = id.size / f->id.size;
    ImGui::PushFont(f->font);
}

void push_font(FontFamily family, float size) { push_font(FontId{family, size}); }

FontId text_style_font(TextStyle style) { return current_style().text_style(style); }

void push_text_style(TextStyle style) { push_font(text_style_font(style)); }

void pop_font() {
    detail::ContextState& st = detail::state(nullptr);
    if (st.pushed.empty()) return;
    const auto [font, scale] = st.pushed.back();
    st.pushed.pop_back();
    // Restored before PopFont, which re-reads the Scale of the font it returns to.
    if (font != nullptr) font->Scale = scale;
    ImGui::PopFont();
}

}  // namespace quor
