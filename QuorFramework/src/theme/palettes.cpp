// The five fixed palettes, the process-wide palette byte, tone tables and the conversion to ImGui's colours.
//
// Index:
//   [SECTION] Palette tables
//   [SECTION] Active palette
//   [SECTION] Colours for ImGui
//   [SECTION] Tones
#include "theme/theme.h"

#include "imgui.h"

namespace quor {

namespace {

// [SECTION] Palette tables ------------------------------------------------------------------------------------

// Opaque colour from 0xRRGGBB, or a premultiplied colour with its alpha (the shadow).
constexpr Rgba8 c(std::uint32_t rgb, std::uint8_t a = 255) {
    return Rgba8{static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
                 static_cast<std::uint8_t>(rgb), a};
}

constexpr Palette PAPER = {
    {{
        c(0x1E3A8A),  // hue_1
        c(0x137A4E),  // hue_2
        c(0xC98A00),  // hue_3
        c(0x3B62C4),  // hue_4
        c(0x9E2820),  // hue_5
        c(0x3E8860),  // hue_6
        c(0x3A3F4E),  // hue_7
        c(0x6C8BDA),  // hue_8
        c(0xFDFCFA),  // panel_fill
        c(0xF7F5F0),  // chrome_fill
        c(0xFDFCFA),  // window_fill
        c(0xF6F7FA),  // field_bg
        c(0xFAFBFC),  // faint_bg
        c(0xF1F3F7),  // hover_fill
        c(0xE9ECF2),  // strong_fill
        c(0xE9ECF2),  // hairline
        c(0xDDE1EB),  // border
        c(0xA4AAB8),  // hover_border
        c(0x7D8394),  // strong_border
        c(0x0C0E14),  // text
        c(0x3A3F4E),  // secondary_text
        c(0x5A6072),  // muted_text
        c(0xA4AAB8),  // disabled_text
        c(0x1E3A8A),  // accent
        c(0x152E6B),  // accent_hover
        c(0x3B62C4),  // accent_light
        c(0xEDF1FA),  // accent_fill
        c(0xD9E1F5),  // accent_border
        c(0xFDFCFA),  // on_accent
        c(0xC8322A),  // danger
        c(0xFBEEEC),  // danger_fill
        c(0xF8D9D6),  // danger_border
        c(0xFFF3F1),  // on_danger
        c(0x137A4E),  // success
        c(0xD3EBDD),  // success_fill
        c(0xC98A00),  // warning
        c(0xFBF3DE),  // warning_fill
        c(0xF7E7BB),  // warning_border
        c(0x020305, 26),  // shadow
        c(0xFDFCFA),  // aux_bg
        c(0x5A6072),  // aux_muted
        c(0x0C0E14),  // aux_text
        c(0xC8322A),  // aux_highlight
        c(0xC9CEDA),  // aux_line_1
        c(0xE9ECF2),  // aux_line_2
        c(0xA4AAB8),  // aux_line_3
        c(0x0F763C),  // aux_positive
        c(0xC02822),  // aux_negative
    }},
    BackgroundPattern::Plain,
    false,
};

constexpr Palette NIGHT = {
    {{
        c(0x6CA8FF),  // hue_1
        c(0x53E08A),  // hue_2
        c(0xF5C242),  // hue_3
        c(0x5AD6E8),  // hue_4
        c(0xFF8A82),  // hue_5
        c(0xB99BF5),  // hue_6
        c(0xC6CEE0),  // hue_7
        c(0xFFA55A),  // hue_8
        c(0x0C0E14),  // panel_fill
        c(0x12141C),  // chrome_fill
        c(0x0C0E14),  // window_fill
        c(0x10121A),  // field_bg
        c(0x0E1017),  // faint_bg
        c(0x171923),  // hover_fill
        c(0x262A36),  // strong_fill
        c(0x171923),  // hairline
        c(0x1E212B),  // border
        c(0x3A3F4E),  // hover_border
        c(0x5A6072),  // strong_border
        c(0xF1F3F7),  // text
        c(0xC9CEDA),  // secondary_text
        c(0x7D8394),  // muted_text
        c(0x3A3F4E),  // disabled_text
        c(0x5B84E8),  // accent
        c(0x7398EE),  // accent_hover
        c(0x6C8BDA),  // accent_light
        c(0x16203A),  // accent_fill
        c(0x1D2C50),  // accent_border
        c(0x0C0E14),  // on_accent
        c(0xE85147),  // danger
        c(0x2B1715),  // danger_fill
        c(0x4F2420),  // danger_border
        c(0xFFF3F1),  // on_danger
        c(0x3FB07C),  // success
        c(0x12291E),  // success_fill
        c(0xE5A93B),  // warning
        c(0x2A2113),  // warning_fill
        c(0x4A3A1B),  // warning_border
        c(0x000000, 120),  // shadow
        c(0x0C0E14),  // aux_bg
        c(0xA4AAB8),  // aux_muted
        c(0xE9ECF2),  // aux_text
        c(0xDA4C43),  // aux_highlight
        c(0x3A3F4E),  // aux_line_1
        c(0x1A1D27),  // aux_line_2
        c(0x3A3F4E),  // aux_line_3
        c(0x53E08A),  // aux_positive
        c(0xFF8A82),  // aux_negative
    }},
    BackgroundPattern::Plain,
    true,
};

constexpr Palette OSCILLOSCOPE = {
    {{
        c(0x3DFF6E),  // hue_1
        c(0xFFE14A),  // hue_2
        c(0x4AD9FF),  // hue_3
        c(0xFF6AD5),  // hue_4
        c(0xB6FF3A),  // hue_5
        c(0xFF9F45),  // hue_6
        c(0x7EE8FF),  // hue_7
        c(0xD0FF8A),  // hue_8
        c(0x07110B),  // panel_fill
        c(0x0B1810),  // chrome_fill
        c(0x102217),  // window_fill
        c(0x040D08),  // field_bg
        c(0x091409),  // faint_bg
        c(0x173021),  // hover_fill
        c(0x1F4A30),  // strong_fill
        c(0x143322),  // hairline
        c(0x1F5136),  // border
        c(0x2F6B48),  // hover_border
        c(0x4F9E6A),  // strong_border
        c(0xBCF5C9),  // text
        c(0x8FD4A2),  // secondary_text
        c(0x5CA876),  // muted_text
        c(0x2F5C40),  // disabled_text
        c(0x2FD866),  // accent
        c(0x5AE887),  // accent_hover
        c(0x3DFF6E),  // accent_light
        c(0x102A1A),  // accent_fill
        c(0x1F5136),  // accent_border
        c(0x031409),  // on_accent
        c(0xFF5A4A),  // danger
        c(0x2A100C),  // danger_fill
        c(0x5A2018),  // danger_border
        c(0x031409),  // on_danger
        c(0x3DFF6E),  // success
        c(0x102A1A),  // success_fill
        c(0xFFD24A),  // warning
        c(0x2A2410),  // warning_fill
        c(0x5A4A18),  // warning_border
        c(0x000000, 140),  // shadow
        c(0x040D08),  // aux_bg
        c(0x4F9E6A),  // aux_muted
        c(0xC8FFD4),  // aux_text
        c(0xFFD24A),  // aux_highlight
        c(0x1F6B3E),  // aux_line_1
        c(0x113A24),  // aux_line_2
        c(0x1A5833),  // aux_line_3
        c(0x3DFF6E),  // aux_positive
        c(0xFF6A5A),  // aux_negative
    }},
    BackgroundPattern::Grid,
    true,
};

constexpr Palette LAB = {
    {{
        c(0x123F8C),  // hue_1
        c(0x0B6F57),  // hue_2
        c(0x9C4508),  // hue_3
        c(0x5E36A4),  // hue_4
        c(0x0A647C),  // hue_5
        c(0x276B27),  // hue_6
        c(0x9C243E),  // hue_7
        c(0x606810),  // hue_8
        c(0xEDF2EA),  // panel_fill
        c(0xE3EBE1),  // chrome_fill
        c(0xFBFDF8),  // window_fill
        c(0xF5F9F3),  // field_bg
        c(0xF3F7F1),  // faint_bg
        c(0xDBE6DA),  // hover_fill
        c(0xCDDCD0),  // strong_fill
        c(0xCDDCD0),  // hairline
        c(0xA9C2AF),  // border
        c(0x7DA086),  // hover_border
        c(0x7DA086),  // strong_border
        c(0x1B2A1E),  // text
        c(0x3A4A3D),  // secondary_text
        c(0x536357),  // muted_text
        c(0xA9C2AF),  // disabled_text
        c(0x1A6E52),  // accent
        c(0x12573F),  // accent_hover
        c(0x2A8A68),  // accent_light
        c(0xD7E8DF),  // accent_fill
        c(0xB5D3C3),  // accent_border
        c(0xFFFFFF),  // on_accent
        c(0xB0301F),  // danger
        c(0xF6E1DC),  // danger_fill
        c(0xECC2B8),  // danger_border
        c(0xFFFFFF),  // on_danger
        c(0x276B27),  // success
        c(0xDCEBD9),  // success_fill
        c(0x9C6A08),  // warning
        c(0xF6EDD6),  // warning_fill
        c(0xEAD7A8),  // warning_border
        c(0x020305, 26),  // shadow
        c(0xFCFDF8),  // aux_bg
        c(0x536357),  // aux_muted
        c(0x1B2A1E),  // aux_text
        c(0xB03A00),  // aux_highlight
        c(0x7DA086),  // aux_line_1
        c(0xC6DCCB),  // aux_line_2
        c(0x8FB097),  // aux_line_3
        c(0x0F763C),  // aux_positive
        c(0xC02822),  // aux_negative
    }},
    BackgroundPattern::GraphPaper,
    false,
};

constexpr Palette DRAFT = {
    {{
        c(0x2C4A7A),  // hue_1
        c(0x744628),  // hue_2
        c(0x446636),  // hue_3
        c(0x84364E),  // hue_4
        c(0x514C76),  // hue_5
        c(0x396872),  // hue_6
        c(0x84661C),  // hue_7
        c(0x664574),  // hue_8
        c(0xEFE8D8),  // panel_fill
        c(0xE7DFCB),  // chrome_fill
        c(0xF9F5EA),  // window_fill
        c(0xFBF8EF),  // field_bg
        c(0xF4EFE2),  // faint_bg
        c(0xE1D7BE),  // hover_fill
        c(0xD8CCB2),  // strong_fill
        c(0xD8CCB2),  // hairline
        c(0xB8A98B),  // border
        c(0x9A8B6E),  // hover_border
        c(0xB0A288),  // strong_border
        c(0x24303F),  // text
        c(0x4A4F58),  // secondary_text
        c(0x6B6255),  // muted_text
        c(0xB8A98B),  // disabled_text
        c(0x3F5A8F),  // accent
        c(0x2F4777),  // accent_hover
        c(0x5A74A8),  // accent_light
        c(0xDDE2EF),  // accent_fill
        c(0xC3CCE2),  // accent_border
        c(0xF9F5EA),  // on_accent
        c(0xB83628),  // danger
        c(0xF3DCD4),  // danger_fill
        c(0xE6B9AE),  // danger_border
        c(0xF9F5EA),  // on_danger
        c(0x446636),  // success
        c(0xE0E8D4),  // success_fill
        c(0x84661C),  // warning
        c(0xF2E8CC),  // warning_fill
        c(0xE0CF9C),  // warning_border
        c(0x020305, 26),  // shadow
        c(0xF7F2E6),  // aux_bg
        c(0x6B6255),  // aux_muted
        c(0x24303F),  // aux_text
        c(0xB83628),  // aux_highlight
        c(0xB0A288),  // aux_line_1
        c(0xDDD2BA),  // aux_line_2
        c(0xC0B39A),  // aux_line_3
        c(0x0F763C),  // aux_positive
        c(0xC02822),  // aux_negative
    }},
    BackgroundPattern::Handwritten,
    false,
};

constexpr std::array<const Palette*, static_cast<std::size_t>(PaletteKind::COUNT)> PALETTES = {
    &PAPER, &NIGHT, &OSCILLOSCOPE, &LAB, &DRAFT};
static_assert(PALETTES.size() == 5);
static_assert(PAPER.colors.size() == static_cast<std::size_t>(Role::COUNT));

// UI thread only; 0 (Paper) until an appearance is applied.
std::uint8_t g_palette = 0;

}  // namespace

// [SECTION] Active palette ------------------------------------------------------------------------------------

const Palette& palette(PaletteKind kind) {
    const auto index = static_cast<std::size_t>(kind);
    return index < PALETTES.size() ? *PALETTES[index] : PAPER;
}

const Palette& current_palette() { return palette(static_cast<PaletteKind>(g_palette)); }

PaletteKind current_palette_kind() {
    return g_palette < PALETTES.size() ? static_cast<PaletteKind>(g_palette) : PaletteKind::Paper;
}

void set_palette_byte(std::uint8_t value) { g_palette = value; }
std::uint8_t palette_byte() { return g_palette; }

// [SECTION] Colours for ImGui ---------------------------------------------------------------------------------

ImVec4 to_imgui_vec4(Rgba8 p) {
    if (p.a == 0) return ImVec4(0, 0, 0, 0);
    const float a = p.a / 255.0f;
    auto straight = [a](std::uint8_t v) {
        const float s = v / 255.0f / a;
        return s > 1.0f ? 1.0f : s;
    };
    return ImVec4(straight(p.r), straight(p.g), straight(p.b), a);
}

ImU32 to_imgui(Rgba8 p) {
    if (p.a == 0) return 0;
    if (p.a == 255) return IM_COL32(p.r, p.g, p.b, 255);
    auto straight = [a = unsigned{p.a}](std::uint8_t v) {
        const unsigned s = (v * 255u + a / 2u) / a;
        return s > 255u ? 255u : s;
    };
    return IM_COL32(straight(p.r), straight(p.g), straight(p.b), p.a);
}

ImU32 color(Role role) { return to_imgui(current_palette()[role]); }
ImVec4 color_vec4(Role role) { return to_imgui_vec4(current_palette()[role]); }

// [SECTION] Tones ---------------------------------------------------------------------------------------------

namespace {
constexpr std::array<Role, static_cast<std::size_t>(Tone::COUNT)> TONE_TEXT = {
    Role::muted_text, Role::accent, Role::success, Role::warning, Role::danger};
constexpr std::array<Role, static_cast<std::size_t>(Tone::COUNT)> TONE_FILL = {
    Role::field_bg, Role::accent_fill, Role::success_fill, Role::warning_fill, Role::danger_fill};
}  // namespace

Role tone_text_role(Tone tone) {
    const auto i = static_cast<std::size_t>(tone);
    return i < TONE_TEXT.size() ? TONE_TEXT[i] : TONE_TEXT[0];
}

Role tone_fill_role(Tone tone) {
    const auto i = static_cast<std::size_t>(tone);
    return i < TONE_FILL.size() ? TONE_FILL[i] : TONE_FILL[0];
}

ImU32 tone_text_color(Tone tone) { return color(tone_text_role(tone)); }
ImU32 tone_fill_color(Tone tone) { return color(tone_fill_role(tone)); }

}  // namespace quor
