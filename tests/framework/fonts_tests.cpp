// Tests of the embedded fonts: families, glyph coverage of the program's texts, sizes under zoom, atlas ownership.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/version.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "theme/theme.h"

namespace {

using quor::FontFamily;

std::vector<std::string>& family(quor::FontDefinitions& defs, FontFamily f) {
    return defs.families[static_cast<std::size_t>(f)];
}

TEST(FontDefinitions, FamiliesStartWithTheirOwnFont) {
    quor::FontDefinitions defs = quor::build_font_definitions();
    using V = std::vector<std::string>;
    EXPECT_EQ(family(defs, FontFamily::Proportional), (V{"Geist", "DejaVuSans"}));
    EXPECT_EQ(family(defs, FontFamily::Monospace), (V{"GeistMono", "DejaVuSans"}));
    EXPECT_EQ(family(defs, FontFamily::GeistMedium), (V{"Geist-Medium", "DejaVuSans"}));
    EXPECT_EQ(family(defs, FontFamily::GeistSemiBold), (V{"Geist-SemiBold", "DejaVuSans"}));
    EXPECT_EQ(family(defs, FontFamily::GeistMonoMedium), (V{"GeistMono-Medium", "DejaVuSans"}));
    EXPECT_EQ(family(defs, FontFamily::GeistItalic), (V{"Geist-Italic", "DejaVuSans"}));
    EXPECT_EQ(quor::family_by_name("Geist-SemiBold"), FontFamily::GeistSemiBold);
    EXPECT_EQ(quor::family_by_name("Geist-Italic"), FontFamily::GeistItalic);
    EXPECT_FALSE(quor::family_by_name("Geist-Bold").has_value());
}

// The macStyle bits of a TrueType file's "head" table (bit 0 bold, bit 1 italic); nothing when it has none.
std::optional<unsigned> mac_style(const quor::FontData& f) {
    auto u16 = [&](std::size_t at) { return unsigned(f.data[at]) << 8 | f.data[at + 1]; };
    auto u32 = [&](std::size_t at) { return std::size_t(u16(at)) << 16 | u16(at + 2); };
    const unsigned tables = u16(4);
    for (unsigned t = 0; t < tables && 12 + 16 * t + 16 <= f.size; ++t) {
        const std::size_t rec = 12 + 16 * t;
        if (std::string(reinterpret_cast<const char*>(f.data + rec), 4) != "head") continue;
        const std::size_t at = u32(rec + 8);
        if (at + 46 > f.size) return std::nullopt;
        return u16(at + 44);
    }
    return std::nullopt;
}

TEST(FontDefinitions, TheItalicFaceIsItalicTheOthersUpright) {
    const quor::FontDefinitions defs = quor::build_font_definitions();
    const quor::FontData* italic = defs.find("Geist-Italic");
    ASSERT_NE(italic, nullptr);
    EXPECT_EQ(italic->size, 128288u);
    EXPECT_EQ(mac_style(*italic).value_or(0) & 2u, 2u);
    for (const char* name : {"Geist", "Geist-Medium", "Geist-SemiBold"}) {
        const quor::FontData* f = defs.find(name);
        ASSERT_NE(f, nullptr) << name;
        EXPECT_EQ(mac_style(*f).value_or(2) & 2u, 0u) << name;
    }
}

TEST(FontDefinitions, EmbeddedFiles) {
    const quor::FontDefinitions defs = quor::build_font_definitions();
    const std::pair<const char*, std::size_t> exact[] = {
        {"Geist", 126048}, {"Geist-Medium", 127660}, {"Geist-SemiBold", 127872}};
    for (auto [name, size] : exact) {
        const quor::FontData* f = defs.find(name);
        ASSERT_NE(f, nullptr) << name;
        EXPECT_EQ(f->size, size) << name;
    }
    for (const char* name : {"GeistMono", "GeistMono-Medium", "DejaVuSans"}) {
        const quor::FontData* f = defs.find(name);
        ASSERT_NE(f, nullptr) << name;
        EXPECT_GT(f->size, 100000u) << name;
    }
    // TrueType files start with the version 1.0 tag.
    for (const quor::FontData& f : defs.fonts)
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(f.data), 4), std::string("\0\1\0\0", 4)) << f.name;
}

class FontTest : public ::testing::Test {
protected:
    void SetUp() override {
        ctx = ImGui::CreateContext();
        ImGui::GetIO().DisplaySize = ImVec2(1400, 900);
        quor::install_font_definitions(ctx, quor::build_font_definitions());
    }
    void TearDown() override {
        quor::forget_context(ctx);
        ImGui::DestroyContext(ctx);
    }
    void apply(float font_size, float scale) {
        quor::Appearance a;
        a.font_size = font_size;
        a.scale = scale;
        quor::apply_appearance(ctx, a);
        ASSERT_TRUE(quor::update_fonts_before_frame(ctx));
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        ASSERT_NE(pixels, nullptr);
    }
    ImGuiContext* ctx = nullptr;
};

// Texts of the interface with every non-ASCII character they use.
const std::string kTexts[] = {
    "Ne plus afficher au démarrage",
    "Exporter {} photo(s) · Export {} photo(s)",
    std::string("Vornetta — v") + vn::APP_VERSION,
    "Sélection… Écarter À propos ça «guillemets» ô î ê â è",
    "★★★★☆ ✓ − → ← ≥ × ⌘ ⏎ ▲ ● ⚠ € ™",
};

TEST_F(FontTest, EveryCharacterOfTheTextsHasAGlyph) {
    apply(13.0f, 1.0f);
    for (int f = 0; f < int(FontFamily::COUNT); ++f) {
        ImFont* font = quor::find_font({FontFamily(f), 13.0f});
        ASSERT_NE(font, nullptr);
        for (const std::string& text : kTexts) {
            for (const char* p = text.c_str(); *p;) {
                unsigned int c = 0;
                p += ImTextCharFromUtf8(&c, p, nullptr);
                EXPECT_NE(font->FindGlyphNoFallback(ImWchar(c)), nullptr)
                    << quor::family_name(FontFamily(f)) << " lacks U+" << std::hex << c;
            }
        }
    }
}

// Folder and file names, captions and keywords in the European scripts: every character is drawn, in every family
// (names also show in the monospace metadata values and the semibold titles).
TEST_F(FontTest, NamesInEuropeanScriptsHaveGlyphs) {
    const std::pair<const char*, const char*> names[] = {
        {"Cyrillic and Greek", "Москва_Αθήνα"},
        {"Cyrillic, Greek, Latin Extended-A", "Фото_ελ_ČŘ.jpg"},
        {"Ukrainian, Serbian, Kazakh", "Київ ґанок Ђорђе Ћуприја Қазақстан"},
        {"Greek with tonos and final sigma", "Ηράκλειο Ωραιόκαστρο ϊΐ ς"},
        {"Latin Extended-B (Romanian, Pan-Nigerian)", "Ștefan Țară ƏƒǺ"},
        {"Latin Extended Additional (Vietnamese, Welsh)", "Hồ Chí Minh Ẁẃ Ỹỳ"},
        {"Armenian", "Երևան Գյումրի"},
        {"Georgian", "თბილისი ქუთაისი"},
        {"general punctuation", "‘’ “” ‹› † ‰ ′ ‽"},
        {"currency", "₽ ₴ ₺ ₹ ₩ £ ¥ ₫"},
        {"letter-like", "№ ℃ ℓ ™ ℮"},
        {"arrows", "↔ ↕ ⇒ ⇐ ⇄"},
    };
    apply(13.0f, 1.0f);
    for (int f = 0; f < int(FontFamily::COUNT); ++f) {
        ImFont* font = quor::find_font({FontFamily(f), 13.0f});
        ASSERT_NE(font, nullptr);
        for (auto [script, text] : names) {
            for (const char* p = text; *p;) {
                unsigned int c = 0;
                p += ImTextCharFromUtf8(&c, p, nullptr);
                EXPECT_NE(font->FindGlyphNoFallback(ImWchar(c)), nullptr)
                    << quor::family_name(FontFamily(f)) << ", " << script << ": no glyph for U+" << std::hex << c;
            }
        }
    }
}

// What no embedded font holds shows the replacement glyph, never a glyph of another character.
TEST_F(FontTest, ScriptsWithoutAnEmbeddedFontShowTheReplacementGlyph) {
    apply(13.0f, 1.0f);
    ImFont* font = quor::find_font({FontFamily::Proportional, 13.0f});
    ASSERT_NE(font, nullptr);
    ASSERT_NE(font->FallbackGlyph, nullptr);
    EXPECT_EQ(font->FallbackChar, ImWchar(0xFFFD));
    for (const char* text : {"שלום", "مرحبا", "東京", "😀"}) {
        for (const char* p = text; *p;) {
            unsigned int c = 0;
            p += ImTextCharFromUtf8(&c, p, nullptr);
            EXPECT_EQ(font->FindGlyph(ImWchar(c)), font->FallbackGlyph) << std::hex << c;
        }
    }
}

// One frame of a window showing `text` in the default font (Body); returns the frame's draw data.
ImDrawData* draw_text_frame(const char* text) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(600, 200));
    ImGui::Begin("names");
    ImGui::TextUnformatted(text);
    ImGui::End();
    ImGui::Render();
    return ImGui::GetDrawData();
}

// Whether some vertex of `draw` lies inside the glyph's rectangle of the atlas texture.
bool drew_glyph(const ImDrawData* draw, const ImFontGlyph* g) {
    for (int l = 0; l < draw->CmdListsCount; ++l)
        for (const ImDrawVert& v : draw->CmdLists[l]->VtxBuffer)
            if (v.uv.x >= g->U0 && v.uv.x <= g->U1 && v.uv.y >= g->V0 && v.uv.y <= g->V1) return true;
    return false;
}

// The host's start-up atlas leaves the scripts' letters out; the first frame that draws one is reported (the host
// draws it again instead of showing it), and from the next build on the letters are in the atlas and drawn.
TEST_F(FontTest, ScriptLettersLeftOutAtStartUpAreDrawnOnceAFrameNeedsThem) {
    ImGui::GetIO().IniFilename = nullptr;  // the test's window leaves no imgui.ini behind
    quor::defer_script_glyphs(ctx);
    apply(13.0f, 1.0f);
    const char* names = "Москва_Αθήνα Երևան თბილისი Hồ Chí Minh Ștefan";
    ImFont* body = ImGui::GetIO().FontDefault;
    ASSERT_NE(body, nullptr);
    EXPECT_NE(body->FindGlyphNoFallback(ImWchar('A')), nullptr);
    EXPECT_NE(body->FindGlyphNoFallback(ImWchar(0x010C)), nullptr);  // Č, Latin Extended-A, stays in
    EXPECT_EQ(body->FindGlyphNoFallback(ImWchar(0x0391)), nullptr);  // Α, Greek, left out

    // Latin text and the interface's signs lack nothing.
    EXPECT_FALSE(quor::frame_lacked_glyphs(ctx, draw_text_frame("Sélection… Écarter ★★★★☆ ✓ − → ≥ × ⚠ €")));
    EXPECT_FALSE(quor::fonts_need_rebuild(ctx));

    EXPECT_TRUE(quor::frame_lacked_glyphs(ctx, draw_text_frame(names)));
    EXPECT_TRUE(quor::fonts_need_rebuild(ctx));
    ASSERT_TRUE(quor::update_fonts_before_frame(ctx));
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);

    body = ImGui::GetIO().FontDefault;
    ASSERT_NE(body, nullptr);
    const ImDrawData* draw = draw_text_frame(names);
    EXPECT_FALSE(quor::frame_lacked_glyphs(ctx, draw));
    EXPECT_FALSE(drew_glyph(draw, body->FallbackGlyph));
    for (const char* p = names; *p;) {
        unsigned int c = 0;
        p += ImTextCharFromUtf8(&c, p, nullptr);
        const ImFontGlyph* g = body->FindGlyphNoFallback(ImWchar(c));
        ASSERT_NE(g, nullptr) << "no glyph for U+" << std::hex << c;
        if (g->Visible) {
            EXPECT_TRUE(drew_glyph(draw, g)) << "U+" << std::hex << c << " not drawn";
        }
    }
    // Once every script is in, later builds (a zoom step) keep them.
    apply(13.0f, 2.0f);
    EXPECT_NE(ImGui::GetIO().FontDefault->FindGlyphNoFallback(ImWchar(0x10D7)), nullptr);  // თ, Georgian
}

TEST_F(FontTest, FontsAreRasterisedAtSizeTimesZoom) {
    apply(13.0f, 2.0f);
    EXPECT_EQ(quor::pixels_per_point(ctx), 2.0f);
    ImGuiIO& io = ImGui::GetIO();
    EXPECT_EQ(io.FontGlobalScale, 0.5f);
    ASSERT_NE(io.FontDefault, nullptr);
    EXPECT_EQ(io.FontDefault->FontSize, 26.0f);  // Body, 13 points, in pixels
    EXPECT_EQ(quor::find_font({FontFamily::GeistSemiBold, 16.0f})->FontSize, 32.0f);  // Heading

    ImGui::NewFrame();
    EXPECT_EQ(ImGui::GetFontSize(), 13.0f);  // layout stays in points
    quor::push_text_style(quor::TextStyle::Heading);
    EXPECT_EQ(ImGui::GetFontSize(), 16.0f);
    quor::pop_font();
    EXPECT_FALSE(quor::update_fonts_before_frame(ctx));  // never inside a frame
    ImGui::EndFrame();
}

TEST_F(FontTest, AnUnknownSizeIsScaledThenRasterised) {
    apply(13.0f, 1.0f);
    EXPECT_FALSE(quor::fonts_need_rebuild(ctx));
    ImGui::NewFrame();
    quor::push_font(FontFamily::GeistMonoMedium, 10.5f);
    EXPECT_FLOAT_EQ(ImGui::GetFontSize(), 10.5f);
    quor::push_font(FontFamily::GeistMonoMedium, 20.0f);  // the same face nested at another size
    EXPECT_FLOAT_EQ(ImGui::GetFontSize(), 20.0f);
    quor::pop_font();
    EXPECT_FLOAT_EQ(ImGui::GetFontSize(), 10.5f);
    quor::pop_font();
    EXPECT_FLOAT_EQ(ImGui::GetFontSize(), 13.0f);
    ImGui::EndFrame();

    EXPECT_TRUE(quor::fonts_need_rebuild(ctx));
    EXPECT_TRUE(quor::update_fonts_before_frame(ctx));
    ImFont* exact = quor::find_font({FontFamily::GeistMonoMedium, 10.5f});
    ASSERT_NE(exact, nullptr);
    EXPECT_EQ(exact->FontSize, 10.5f);
    EXPECT_FALSE(quor::fonts_need_rebuild(ctx));
}

TEST_F(FontTest, TextSizeChangeRebuildsTheBodyFont) {
    apply(13.0f, 1.0f);
    apply(18.0f, 1.0f);
    EXPECT_EQ(ImGui::GetIO().FontDefault->FontSize, 18.0f);
    EXPECT_EQ(quor::find_font({FontFamily::GeistSemiBold, 21.0f})->FontSize, 21.0f);
}

TEST_F(FontTest, ManySizesKeepTheAtlasBoundedAndTheBodyFont) {
    apply(13.0f, 1.0f);
    ImGui::NewFrame();
    for (int i = 0; i < 100; ++i) {
        quor::push_font(FontFamily::Proportional, 30.0f + i * 0.5f);
        quor::pop_font();
    }
    ImGui::EndFrame();
    ASSERT_TRUE(quor::update_fonts_before_frame(ctx));
    EXPECT_LE(ImGui::GetIO().Fonts->Fonts.Size, 64);
    ASSERT_NE(ImGui::GetIO().FontDefault, nullptr);
    EXPECT_EQ(ImGui::GetIO().FontDefault->FontSize, 13.0f);
    EXPECT_EQ(quor::find_font({FontFamily::GeistSemiBold, 10.0f})->FontSize, 10.0f);  // "micro"
}

TEST(FontAtlas, DoesNotFreeTheEmbeddedData) {
    // The atlas frees font data it owns when it is destroyed; the embedded arrays are static.
    for (int round = 0; round < 2; ++round) {
        ImGuiContext* ctx = ImGui::CreateContext();
        quor::install_font_definitions(ctx, quor::build_font_definitions());
        quor::apply_appearance(ctx, quor::Appearance{});
        EXPECT_TRUE(quor::update_fonts_before_frame(ctx));
        quor::forget_context(ctx);
        ImGui::DestroyContext(ctx);
    }
    const quor::FontDefinitions defs = quor::build_font_definitions();
    EXPECT_EQ(defs.find("Geist")->data[0], 0);
}

}  // namespace
