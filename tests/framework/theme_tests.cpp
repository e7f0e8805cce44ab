// Tests of the palettes, the appearance decisions, the written ImGui style and the zoom keys.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cmath>
#include <limits>

#include "host/host.h"
#include "imgui.h"
#include "theme/theme.h"

namespace {

using quor::PaletteKind;
using quor::Rgba8;
using quor::Role;

// Checks the theme code from its colour tables up to a live ImGui context. The palette and
// appearance tests compare the results of functions such as resolve_theme and
// build_palette_visuals with tables of expected values. ContextTest then follows an Appearance
// through apply_appearance into the stored copy, the ImGui style and the zoom factor, and the zoom
// tests feed handle_zoom_keys through the shared list frame_key_presses(). The palette byte, the
// repaint request and the system theme query outlive a single test, so a test that changes one has
// to put it back or set it first.
constexpr PaletteKind kKinds[] = {PaletteKind::Paper, PaletteKind::Night, PaletteKind::Oscilloscope,
                                  PaletteKind::Lab, PaletteKind::Draft};

// Splits 0xRRGGBB by shifting and letting the cast to 8 bits drop the higher bytes: 0x1E3A8A gives
// 0x1E, then 0x1E3A cut to 0x3A, then 0x8A. Alpha is 255, so premultiplied and straight values are
// the same here.
Rgba8 hex(std::uint32_t rgb) {
    return Rgba8{std::uint8_t(rgb >> 16), std::uint8_t(rgb >> 8), std::uint8_t(rgb), 255};
}

// [SECTION] Palettes

TEST(Palettes, PaperBeforeAnyAppearance) {
    // Holds only while the shared palette byte is still 0, which is why the tests that write the
    // byte set it back to 0 at their end.
    EXPECT_EQ(quor::palette_byte(), 0);
    // Compares addresses: current_palette() has to return the table entry itself, not an equal
    // copy.
    EXPECT_EQ(&quor::current_palette(), &quor::palette(PaletteKind::Paper));
}

TEST(Palettes, OutOfRangeByteGivesPaper) {
    // The five palettes take bytes 0 to 4, so 5 is the first value out of range and 255 the last
    // one a byte can hold.
    for (int value : {5, 6, 200, 255}) {
        quor::set_palette_byte(std::uint8_t(value));
        EXPECT_EQ(&quor::current_palette(), &quor::palette(PaletteKind::Paper)) << value;
        EXPECT_EQ(quor::current_palette_kind(), PaletteKind::Paper);
    }
    // A valid byte after the bad ones shows that the fallback to Paper does not stick.
    quor::set_palette_byte(1);
    EXPECT_EQ(&quor::current_palette(), &quor::palette(PaletteKind::Night));
    quor::set_palette_byte(0);
}

TEST(Palettes, DarkFlagsPatternsAndShadows) {
    struct Expect {
        bool dark;
        quor::BackgroundPattern pattern;
        std::uint8_t shadow_alpha;
        bool window_is_panel;
    };
    // Rows are in the order of kKinds, since the loop below pairs them by index.
    const Expect expect[] = {
        {false, quor::BackgroundPattern::Plain, 26, true},
        {true, quor::BackgroundPattern::Plain, 120, true},
        {true, quor::BackgroundPattern::Grid, 140, false},
        {false, quor::BackgroundPattern::GraphPaper, 26, false},
        {false, quor::BackgroundPattern::Handwritten, 26, false},
    };
    for (int k = 0; k < 5; ++k) {
        const quor::Palette& p = quor::palette(kKinds[k]);
        EXPECT_EQ(p.dark, expect[k].dark) << k;
        EXPECT_EQ(p.pattern, expect[k].pattern) << k;
        EXPECT_EQ(p[Role::shadow].a, expect[k].shadow_alpha) << k;
        // Compares two booleans, so a palette whose window and panel fills differ must be listed
        // as false; equal fills there would fail as well.
        EXPECT_EQ(p[Role::window_fill] == p[Role::panel_fill], expect[k].window_is_panel) << k;
        // Walks the colour array by role number up to COUNT, so a role added later is checked too:
        // shadow is the one role allowed to be translucent.
        for (int slot = 0; slot < int(Role::COUNT); ++slot)
            if (Role(slot) != Role::shadow) {
                EXPECT_EQ(p.colors[slot].a, 255) << k << " slot " << slot;
            }
    }
}

TEST(Palettes, ColoursByRole) {
    struct Case {
        PaletteKind kind;
        Role role;
        Rgba8 expected;
    };
    // Expected colours are in premultiplied form, as the palettes store them. For the opaque rows
    // this changes nothing; Paper's shadow at alpha 26 is therefore nearly black in its stored
    // bytes.
    const Case cases[] = {
        {PaletteKind::Paper, Role::hue_1, hex(0x1E3A8A)},
        {PaletteKind::Paper, Role::panel_fill, hex(0xFDFCFA)},
        {PaletteKind::Paper, Role::shadow, Rgba8{0x02, 0x03, 0x05, 26}},
        {PaletteKind::Night, Role::accent, hex(0x5B84E8)},
        {PaletteKind::Night, Role::on_danger, hex(0xFFF3F1)},
        {PaletteKind::Oscilloscope, Role::text, hex(0xBCF5C9)},
        {PaletteKind::Oscilloscope, Role::window_fill, hex(0x102217)},
        {PaletteKind::Lab, Role::on_accent, hex(0xFFFFFF)},
        {PaletteKind::Lab, Role::hover_border, hex(0x7DA086)},
        {PaletteKind::Draft, Role::aux_negative, hex(0xC02822)},
        {PaletteKind::Draft, Role::warning_border, hex(0xE0CF9C)},
        // The fill one shade deeper than hover_fill, under both of its names.
        {PaletteKind::Paper, Role::shade_fill, Rgba8{233, 236, 242, 255}},
        {PaletteKind::Night, Role::shade_fill, Rgba8{38, 42, 54, 255}},
        {PaletteKind::Oscilloscope, Role::strong_fill, Rgba8{31, 74, 48, 255}},
        {PaletteKind::Lab, Role::shade_fill, Rgba8{205, 220, 208, 255}},
        {PaletteKind::Draft, Role::strong_fill, Rgba8{216, 204, 178, 255}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(quor::palette(c.kind)[c.role], c.expected) << int(c.kind) << " role " << int(c.role);
}

TEST(Palettes, PremultipliedToStraightAlpha) {
    struct Case {
        Rgba8 premultiplied;
        ImU32 straight;
    };
    // Each channel is divided by alpha and rounded to nearest: for alpha 26, 2 * 255 / 26 = 19.6
    // gives 20 and 3 * 255 / 26 = 29.4 gives 29. In the row with alpha 128, 64 * 255 / 128 = 127.5
    // rounds up to 128. Alpha 0 must give 0 without a division.
    const Case cases[] = {
        {hex(0x1E3A8A), IM_COL32(0x1E, 0x3A, 0x8A, 255)},
        {Rgba8{2, 3, 5, 26}, IM_COL32(20, 29, 49, 26)},  // Paper's shadow
        {Rgba8{0, 0, 0, 120}, IM_COL32(0, 0, 0, 120)},
        {Rgba8{128, 64, 0, 128}, IM_COL32(255, 128, 0, 128)},
        {Rgba8{0, 0, 0, 0}, 0},
        {Rgba8{9, 9, 9, 0}, 0},  // not a valid premultiplied colour: treated as clear
    };
    for (const Case& c : cases) {
        EXPECT_EQ(quor::to_imgui(c.premultiplied), c.straight);
        const ImVec4 v = quor::to_imgui_vec4(c.premultiplied);
        // The float version has to round back to the same packed colour, so that widgets drawn
        // from the style and shapes drawn with packed colours match.
        EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(v), c.straight);
    }
}

TEST(Palettes, ToneTables) {
    using quor::Tone;
    // Indexed by the number of the Tone, so the rows must keep the order of that enum. The first
    // role of a pair is the text, the second the fill behind it.
    const std::pair<Role, Role> expected[] = {{Role::muted_text, Role::field_bg},
                                              {Role::accent, Role::accent_fill},
                                              {Role::success, Role::success_fill},
                                              {Role::warning, Role::warning_fill},
                                              {Role::danger, Role::danger_fill}};
    for (int t = 0; t < int(Tone::COUNT); ++t) {
        EXPECT_EQ(quor::tone_text_role(Tone(t)), expected[t].first);
        EXPECT_EQ(quor::tone_fill_role(Tone(t)), expected[t].second);
    }
}

// [SECTION] Appearance decisions

TEST(Appearance, ThemeResolution) {
    using quor::SystemTheme;
    using quor::ThemeChoice;
    struct Case {
        ThemeChoice theme;
        SystemTheme system;
        PaletteKind expected;
    };
    // With System the operating system decides, and an unknown answer counts as light. The rows
    // with a named theme pair it with a system theme that must have no influence, such as Paper on
    // a dark system.
    const Case cases[] = {
        {ThemeChoice::System, SystemTheme::Dark, PaletteKind::Night},
        {ThemeChoice::System, SystemTheme::Light, PaletteKind::Paper},
        {ThemeChoice::System, SystemTheme::Unknown, PaletteKind::Paper},
        {ThemeChoice::Paper, SystemTheme::Dark, PaletteKind::Paper},
        {ThemeChoice::Night, SystemTheme::Light, PaletteKind::Night},
        {ThemeChoice::Oscilloscope, SystemTheme::Light, PaletteKind::Oscilloscope},
        {ThemeChoice::Lab, SystemTheme::Dark, PaletteKind::Lab},
        {ThemeChoice::Draft, SystemTheme::Unknown, PaletteKind::Draft},
    };
    for (const Case& c : cases) EXPECT_EQ(quor::resolve_theme(c.theme, c.system), c.expected) << int(c.theme);
}

TEST(Appearance, Clamping) {
    const float inf = std::numeric_limits<float>::infinity();
    // The font size is held between 9 and 24; both limits are in the table as values that pass
    // unchanged.
    const std::pair<float, float> sizes[] = {{13, 13}, {9, 9}, {24, 24}, {8, 9}, {40, 24}, {-3, 9}};
    for (auto [in, out] : sizes) EXPECT_EQ(quor::clamp_font_size(in), out) << in;
    // Finite scales are held between 0.5 and 2, and 1.3 stays 1.3: clamping does not snap to a
    // zoom step. Infinities and NaN give 1, not the nearer limit, so the test for finite values
    // has to come before the clamp.
    const std::pair<float, float> scales[] = {{1.0f, 1.0f}, {3.0f, 2.0f}, {0.25f, 0.5f}, {1.3f, 1.3f},
                                              {inf, 1.0f}, {-inf, 1.0f},
                                              {std::numeric_limits<float>::quiet_NaN(), 1.0f}};
    for (auto [in, out] : scales) EXPECT_EQ(quor::clamp_scale(in), out) << in;
    // 1e39 in the settings file does not fit a 32-bit float.
    EXPECT_EQ(quor::clamp_scale(static_cast<float>(1e39)), 1.0f);
}

TEST(Appearance, TextStyleSizes) {
    using quor::FontFamily;
    using quor::TextStyle;
    struct Case {
        float size;
        float small, body, mono, button, heading;
    };
    // Small is the size minus 2 but at least 9, Monospace minus 1 and Heading plus 3. Size 10
    // shows the floor: Small would be 8 and becomes 9. Monospace has no such floor, as size 9
    // gives 8.
    const Case cases[] = {{13, 11, 13, 12, 13, 16}, {9, 9, 9, 8, 9, 12}, {24, 22, 24, 23, 24, 27}, {10, 9, 10, 9, 10, 13}};
    for (const Case& c : cases) {
        quor::Style style;
        quor::apply_style(quor::build_palette_visuals(quor::palette(PaletteKind::Paper), false), style, c.size);
        // The extra parentheses are needed because the preprocessor does not group by braces: the
        // comma inside FontId{...} would otherwise split the macro's arguments.
        EXPECT_EQ(style.text_style(TextStyle::Small), (quor::FontId{FontFamily::Proportional, c.small}));
        EXPECT_EQ(style.text_style(TextStyle::Body), (quor::FontId{FontFamily::Proportional, c.body}));
        EXPECT_EQ(style.text_style(TextStyle::Monospace), (quor::FontId{FontFamily::Monospace, c.mono}));
        EXPECT_EQ(style.text_style(TextStyle::Button), (quor::FontId{FontFamily::Proportional, c.button}));
        EXPECT_EQ(style.text_style(TextStyle::Heading), (quor::FontId{FontFamily::GeistSemiBold, c.heading}));
        // Micro text stays at 10 points whatever the body size, even when the body itself is 9.
        EXPECT_EQ(style.text_style(TextStyle::Micro), (quor::FontId{FontFamily::GeistSemiBold, 10.0f}));
        EXPECT_EQ(style.item_spacing, (quor::Vec2{8, 6}));
        EXPECT_EQ(style.interact_min_height, 24.0f);
    }
}

TEST(Appearance, ButtonStylesAndExtremeBackground) {
    using quor::WidgetState;
    // Builds the visuals of each palette in both button styles, so that what differs between the
    // two is told apart from what must stay the same.
    for (PaletteKind kind : kKinds) {
        const quor::Palette& p = quor::palette(kind);
        const quor::Visuals filled = quor::build_palette_visuals(p, false);
        const quor::Visuals hairline = quor::build_palette_visuals(p, true);
        EXPECT_EQ(filled.widget(WidgetState::Inactive).bg_fill, p[Role::field_bg]);
        // Hairline clears the resting fill in both fields, bg_fill and weak_bg_fill; a widget
        // drawn from either one shows just its outline.
        EXPECT_EQ(hairline.widget(WidgetState::Inactive).bg_fill, (Rgba8{0, 0, 0, 0}));
        EXPECT_EQ(hairline.widget(WidgetState::Inactive).weak_bg_fill, (Rgba8{0, 0, 0, 0}));
        // The outline, the accent on open widgets and the dark flag come from the palette and must
        // not depend on the button style.
        for (const quor::Visuals* v : {&filled, &hairline}) {
            EXPECT_EQ(v->widget(WidgetState::Inactive).bg_stroke.width, 1.0f);
            EXPECT_EQ(v->widget(WidgetState::Inactive).bg_stroke.color, p[Role::border]);
            EXPECT_EQ(v->widget(WidgetState::Open).fg_stroke.color, p[Role::accent]);
            EXPECT_EQ(v->dark_mode, p.dark);
        }
        // These are the two kinds whose pattern is Plain in DarkFlagsPatternsAndShadows. The
        // patterned palettes must get a default Rgba8 as extreme_bg in place of their field
        // colour.
        const bool plain = kind == PaletteKind::Paper || kind == PaletteKind::Night;
        EXPECT_EQ(filled.extreme_bg, plain ? p[Role::field_bg] : Rgba8{}) << int(kind);
        EXPECT_EQ(filled.window_shadow.offset_y, 20.0f);
        EXPECT_EQ(filled.window_shadow.color, p[Role::shadow]);
    }
}

// [SECTION] Applying to a context

quor::SystemTheme g_system = quor::SystemTheme::Light;
// Reads g_system at each call, so a test can switch the system theme after registering this
// function. The variable keeps its value between tests; set it before use.
quor::SystemTheme fake_system_theme() { return g_system; }

// Gives each test a fresh ImGui context. The style and the applied appearance belong to the
// context, but the palette byte and the repaint request do not, so SetUp and TearDown clean those
// separately.
class ContextTest : public ::testing::Test {
protected:
    void SetUp() override {
        ctx = ImGui::CreateContext();
        ImGui::GetIO().DisplaySize = ImVec2(800, 600);
        // Takes any request left by an earlier test; otherwise the first repainted() could answer
        // for that one.
        quor::take_repaint_request();
    }
    void TearDown() override {
        // Unregisters the fake, so that later tests do not depend on g_system.
        quor::set_system_theme_query(nullptr);
        // The state kept for this context is dropped while the pointer is still valid. Done after
        // the destruction, it would pass a dangling pointer, and a later context could be created
        // at the same address.
        quor::forget_context(ctx);
        ImGui::DestroyContext(ctx);
        quor::set_palette_byte(0);
    }
    // Whether the last call asked for a repaint (that is, whether it re-applied).
    static bool repainted() { return quor::take_repaint_request().count() >= 0; }
    // Owned by the fixture: made in SetUp, destroyed in TearDown.
    ImGuiContext* ctx = nullptr;
};

TEST_F(ContextTest, AppliesOnlyWhatChanged) {
    quor::Appearance a;
    a.font_size = 40.0f;
    quor::apply_appearance_if_changed(ctx, a);
    // Asking also takes the request, so the EXPECT_FALSE further down is not answered by this
    // first application.
    EXPECT_TRUE(repainted());
    ASSERT_TRUE(quor::applied_appearance(ctx).has_value());
    EXPECT_EQ(quor::applied_appearance(ctx)->font_size, 40.0f);  // stored unclamped
    // The clamp shows up in the style only: 40 is written as 24 while the stored appearance keeps
    // 40.
    EXPECT_EQ(quor::current_style(ctx).text_style(quor::TextStyle::Body).size, 24.0f);
    EXPECT_EQ(a.font_size, 40.0f);
    // The stored 40 is what makes this call a no-op. If the clamped 24 were stored, it would
    // differ from the wanted 40 on each frame and the style would be rewritten forever.
    quor::apply_appearance_if_changed(ctx, a);
    EXPECT_FALSE(repainted());  // not re-applied every frame

    a.buttons = quor::ButtonStyle::Hairline;
    quor::apply_appearance_if_changed(ctx, a);
    EXPECT_TRUE(repainted());
    // Hairline's clear fill has reached ImGui as a button colour with zero alpha.
    EXPECT_EQ(ImGui::GetStyle().Colors[ImGuiCol_Button].w, 0.0f);

    // Another writer of the palette byte makes the next frame re-apply.
    quor::set_palette_byte(3);
    // The appearance equals the stored one here, so comparing appearances alone would miss the
    // change; the byte has to be compared as well. It goes from 3 back to 1.
    quor::apply_appearance_if_changed(ctx, a);
    EXPECT_TRUE(repainted());
    EXPECT_EQ(quor::palette_byte(), 1);  // Night, the default theme
}

TEST_F(ContextTest, SystemThemeFollowsTheOperatingSystem) {
    g_system = quor::SystemTheme::Light;
    quor::set_system_theme_query(&fake_system_theme);
    quor::Appearance a;
    a.theme = quor::ThemeChoice::System;
    quor::apply_appearance_if_changed(ctx, a);
    EXPECT_EQ(quor::current_palette_kind(), PaletteKind::Paper);
    EXPECT_TRUE(repainted());
    // Same system theme, same appearance: asking the system again must not count as a change.
    quor::apply_appearance_if_changed(ctx, a);
    EXPECT_FALSE(repainted());

    g_system = quor::SystemTheme::Dark;  // switched while the program runs
    // The appearance still says System, so the change is visible only in the palette it resolves
    // to, Night instead of Paper. That resolved kind has to be part of the comparison.
    quor::apply_appearance_if_changed(ctx, a);
    EXPECT_TRUE(repainted());
    EXPECT_EQ(quor::current_palette_kind(), PaletteKind::Night);
    EXPECT_EQ(quor::applied_appearance(ctx)->palette_kind, PaletteKind::Night);
    // Checks that the new palette reached the written style and not just the palette byte.
    const ImVec4 bg = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
    EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(bg), quor::color(Role::window_fill));
}

TEST_F(ContextTest, ScaleBecomesTheZoomFactor) {
    const float inf = std::numeric_limits<float>::infinity();
    const std::pair<float, float> cases[] = {{3.0f, 2.0f}, {0.25f, 0.5f}, {inf, 1.0f}, {1.25f, 1.25f}};
    for (auto [scale, zoom] : cases) {
        quor::Appearance a;
        a.scale = scale;
        // The unconditional variant: it applies without comparing with the stored appearance.
        quor::apply_appearance(ctx, a);
        // Applying only records the wanted factor, already clamped. It takes effect in
        // update_fonts_before_frame, which is why pixels_per_point is checked after that call.
        EXPECT_EQ(quor::wanted_pixels_per_point(ctx), zoom) << scale;
        EXPECT_EQ(quor::applied_appearance(ctx)->scale, scale);  // unclamped
        quor::update_fonts_before_frame(ctx);
        EXPECT_EQ(quor::pixels_per_point(ctx), zoom) << scale;
    }
}

TEST_F(ContextTest, ButtonStyleAloneLeavesTheZoom) {
    quor::Appearance a;
    a.scale = 1.5f;
    quor::apply_appearance_if_changed(ctx, a);
    // Puts the 1.5 into effect first; without this step a pending zoom could be mistaken for a
    // font rebuild caused by the button style.
    quor::update_fonts_before_frame(ctx);
    ASSERT_EQ(quor::pixels_per_point(ctx), 1.5f);
    a.buttons = quor::ButtonStyle::Hairline;
    quor::apply_appearance_if_changed(ctx, a);
    EXPECT_TRUE(repainted());
    // A change of buttons is re-applied but must not ask for a font rebuild, as the zoom is the
    // same.
    EXPECT_FALSE(quor::fonts_need_rebuild(ctx));
    EXPECT_EQ(quor::wanted_pixels_per_point(ctx), 1.5f);
}

TEST_F(ContextTest, WritesTheImGuiStyle) {
    quor::Appearance a;
    a.theme = quor::ThemeChoice::Lab;
    quor::apply_appearance(ctx, a);
    const ImGuiStyle& s = ImGui::GetStyle();
    const quor::Palette& lab = quor::palette(PaletteKind::Lab);
    // The palette's colours are converted with to_imgui before comparing, because the style holds
    // straight alpha and the palette premultiplied.
    EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(s.Colors[ImGuiCol_WindowBg]), quor::to_imgui(lab[Role::window_fill]));
    EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(s.Colors[ImGuiCol_Button]), quor::to_imgui(lab[Role::field_bg]));
    EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(s.Colors[ImGuiCol_Text]), quor::to_imgui(lab[Role::text]));
    EXPECT_EQ(s.WindowRounding, 10.0f);
    EXPECT_EQ(s.PopupRounding, 6.0f);
    EXPECT_EQ(s.FrameRounding, 4.0f);
    EXPECT_EQ(s.ItemSpacing.x, 8.0f);
    EXPECT_EQ(s.ItemSpacing.y, 6.0f);
    EXPECT_EQ(s.ScrollbarSize, 8.0f);
    EXPECT_EQ(s.IndentSpacing, 16.0f);
    // 13-point text in a 24-point-high frame.
    EXPECT_EQ(s.FramePadding.x, 9.0f);
    // The vertical padding is derived from the font: (24 - 13) / 2 = 5.5 above and below the text,
    // which brings a frame to the minimum interactive height of 24.
    EXPECT_EQ(13.0f + 2 * s.FramePadding.y, 24.0f);
}

// [SECTION] Zoom keys

enum class Key { Zero, KeypadZero, Plus, KeypadPlus, Equals, Minus, KeypadMinus };

// Builds one key press as the frame's input would hold it, with both scancode and keycode filled
// in. Ctrl is held unless the caller says otherwise.
quor::KeyPress press(Key key, bool ctrl = true) {
    quor::KeyPress k;
    k.ctrl = ctrl;
    switch (key) {
        case Key::Zero: k.scancode = SDL_SCANCODE_0, k.keycode = SDLK_0; break;
        case Key::KeypadZero: k.scancode = SDL_SCANCODE_KP_0, k.keycode = SDLK_KP_0; break;
        case Key::Plus: k.scancode = SDL_SCANCODE_KP_PLUS, k.keycode = SDLK_PLUS; break;
        case Key::KeypadPlus: k.scancode = SDL_SCANCODE_KP_PLUS, k.keycode = SDLK_KP_PLUS; break;
        case Key::Equals: k.scancode = SDL_SCANCODE_EQUALS, k.keycode = SDLK_EQUALS; break;
        case Key::Minus: k.scancode = SDL_SCANCODE_MINUS, k.keycode = SDLK_MINUS; break;
        case Key::KeypadMinus: k.scancode = SDL_SCANCODE_KP_MINUS, k.keycode = SDLK_KP_MINUS; break;
    }
    return k;
}

TEST(ZoomKeys, Steps) {
    struct Case {
        float scale;
        Key key;
        float expected;
        bool changed;
    };
    // A press goes to the next step in its direction, also from a scale between steps: 1.2 goes up
    // to 1.25 and down to 1.1. From outside the range either key lands on the near limit, 3 on 2
    // and 0.2 on 0.5, which counts as a change. At a limit, or on a reset at 1, nothing changes.
    const Case cases[] = {
        {1.0f, Key::Plus, 1.1f, true},        {1.0f, Key::Minus, 0.9f, true},
        {1.0f, Key::Zero, 1.0f, false},       {1.3f, Key::Zero, 1.0f, true},
        {1.0f, Key::KeypadZero, 1.0f, false}, {1.2f, Key::Plus, 1.25f, true},
        {1.2f, Key::Minus, 1.1f, true},       {2.0f, Key::Plus, 2.0f, false},
        {0.5f, Key::Minus, 0.5f, false},      {3.0f, Key::Plus, 2.0f, true},
        {3.0f, Key::Minus, 2.0f, true},       {0.6695f, Key::Plus, 0.75f, true},
        {0.67f, Key::Minus, 0.5f, true},      {1.5f, Key::Equals, 1.75f, true},
        {1.0f, Key::KeypadPlus, 1.1f, true},  {1.0f, Key::KeypadMinus, 0.9f, true},
        {0.2f, Key::Plus, 0.5f, true},        {0.2f, Key::Minus, 0.5f, true},
    };
    for (const Case& c : cases) {
        // Replaces the shared list, so presses of the previous row are gone.
        quor::frame_key_presses() = {press(c.key)};
        quor::Appearance a;
        a.scale = c.scale;
        EXPECT_EQ(quor::handle_zoom_keys(nullptr, a), c.changed) << c.scale << " key " << int(c.key);
        EXPECT_EQ(a.scale, c.expected) << c.scale << " key " << int(c.key);
        // The press is consumed even when the scale stays as it was, for example Plus at 2.0, so
        // it does not go on to other handlers.
        EXPECT_TRUE(quor::frame_key_presses()[0].consumed);
    }
}

TEST(ZoomKeys, NeedCtrlAndSkipConsumedPresses) {
    quor::Appearance a;
    quor::frame_key_presses() = {press(Key::Plus, false)};
    EXPECT_FALSE(quor::handle_zoom_keys(nullptr, a));
    // A press already taken by something else must not zoom as well, although key and Ctrl match.
    quor::KeyPress taken = press(Key::Plus);
    taken.consumed = true;
    quor::frame_key_presses() = {taken};
    EXPECT_FALSE(quor::handle_zoom_keys(nullptr, a));
    quor::frame_key_presses() = {};
    EXPECT_FALSE(quor::handle_zoom_keys(nullptr, a));
    // Checked once for the three calls: none of them may have touched the scale.
    EXPECT_EQ(a.scale, 1.0f);
    EXPECT_FALSE(quor::frame_key_presses().size());
}

TEST(ZoomKeys, OneShortcutPerFrame) {
    quor::Appearance a;
    quor::frame_key_presses() = {press(Key::Minus), press(Key::Plus)};
    EXPECT_TRUE(quor::handle_zoom_keys(nullptr, a));
    EXPECT_EQ(a.scale, 1.1f);  // the step up wins, whatever the order of the presses
    EXPECT_FALSE(quor::frame_key_presses()[0].consumed);  // the Minus press stays in the frame's input
    EXPECT_TRUE(quor::frame_key_presses()[1].consumed);
    // The reset is looked for first.
    quor::frame_key_presses() = {press(Key::Plus), press(Key::Zero)};
    // The scale is 1.1 from the step before, so the reset to 1 is a real change and returns true.
    // Had Plus been applied, the result would be 1.25.
    EXPECT_TRUE(quor::handle_zoom_keys(nullptr, a));
    EXPECT_EQ(a.scale, 1.0f);
    EXPECT_FALSE(quor::frame_key_presses()[0].consumed);
}

}  // namespace
