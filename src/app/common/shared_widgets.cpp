// The segmented choice, the inspector's metadata row, the rating star, the key hints and the folder picker
// (see shared_widgets.h).
#include "app/common/shared_widgets.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include <SDL_scancode.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "host/host.h"
#include "i18n/i18n.h"
#include "platform/wording.h"
#include "platform/platform.h"
#include "theme/theme.h"
#include "widgets/widgets.h"

namespace vn {

using quor::Role;

namespace {

// Draws small immediate-mode controls at the current place of the quor layout, and keeps no state
// of its own between calls. The width functions measure with the same font and padding as the
// drawing functions, so a caller can reserve room first; both sides have to change together.
// Functions that begin a frame leave it open until the matching end call. Colours and translated
// texts are looked up during each call, so a new palette or language shows the next time the
// control is drawn. The folder functions choose their texts the same way, then hand over to the
// platform's picker.
constexpr float OPTION_FONT = 12.5f;  // points
constexpr float OPTION_PAD_X = 9.0f;  // the style's button padding

}  // namespace

// [SECTION] Segmented choice

float segmented_option_width(std::string_view label) {
    ImFont* f = quor::font_of(quor::FontFamily::GeistMonoMedium, OPTION_FONT);
    return quor::text_size(f, OPTION_FONT, label).x + 2.0f * OPTION_PAD_X;
}

bool segmented_option(std::string_view label, bool highlighted) {
    ImFont* f = quor::font_of(quor::FontFamily::GeistMonoMedium, OPTION_FONT);
    ImVec2 ts = quor::text_size(f, OPTION_FONT, label);
    const ImGuiID id = quor::next_auto_id();
    quor::Rect r;
    // A label up to 16 points high gives the minimum height of 24, while one of 20 gives 28. When
    // add_item turns the item down, nothing is drawn and the option counts as not clicked.
    if (!quor::add_item(ImVec2(ts.x + 2.0f * OPTION_PAD_X, std::max(24.0f, ts.y + 8.0f)), id, r)) return false;
    bool hovered = false, held = false;
    const bool clicked = ImGui::ButtonBehavior(ImRect(r.min, r.max), id, &hovered, &held);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (highlighted) dl->AddRectFilled(r.min, r.max, quor::faded(quor::color(Role::accent_fill)), 4.0f);
    const ImU32 text = quor::color(highlighted ? Role::text : Role::muted_text);
    // Centres the label vertically, then rounds down to whole points so that the glyphs stay
    // sharp: in a 24-high button at y 100, a label 15 high would start at 104.5 and is drawn at
    // 104.
    quor::draw_text(dl, ImFloor(ImVec2(r.min.x + OPTION_PAD_X, r.min.y + (r.height() - ts.y) * 0.5f)), label,
                    quor::faded(text), f, OPTION_FONT);
    return clicked;
}

void begin_segmented_frame(float content_width) {
    quor::begin_framed_row(ImVec2(content_width, 24.0f), quor::Margin{2.0f, 2.0f}, 4.0f, 0,
                           quor::color(Role::border));
}

void end_segmented_frame() { quor::end_framed_row(); }

// [SECTION] Inspector metadata row

void metadata_row_body(std::string_view caption, std::string value) {
    const float body = quor::text_style_size(quor::TextStyle::Body);
    quor::add_label(caption, quor::faded(quor::color(Role::secondary_text)),
                    quor::font_of(quor::text_style_font(quor::TextStyle::Body).family, body), body);
    // The value is laid out from the right edge of what the caption left free, so its end stays
    // aligned whatever its length. The end_layout below closes this inner layout.
    quor::begin_rest_right_to_left();
    quor::add_label(value, quor::faded(quor::color(Role::text)), quor::font_of(quor::FontFamily::Monospace, 12.0f),
                    12.0f);
    quor::end_layout();
}

// [SECTION] Rating star

std::array<Vec2f, 10> star_vertices(float cx, float cy, float r) {
    std::array<Vec2f, 10> v{};
    for (int k = 0; k < 10; ++k) {
        // Steps of 36 degrees starting at -90, with even k on the outer radius and odd k on the
        // inner one. With r = 10, k = 0 gives (cx, cy - 10) and k = 1, at -54 degrees, gives about
        // (cx + 2.6, cy - 3.6).
        const double angle = k * std::numbers::pi / 5.0 - std::numbers::pi / 2.0;
        const double d = (k % 2 == 0) ? r : 0.45 * r;
        v[k] = {cx + static_cast<float>(d * std::cos(angle)), cy + static_cast<float>(d * std::sin(angle))};
    }
    return v;
}

namespace {

// Fills a star-shaped polygon around `centre` as a triangle fan (ImGui's polygon fill is convex only).
void fill_fan(ImDrawList* list, Vec2f centre, const Vec2f* points, int count, ImU32 colour) {
    if (count < 3 || (colour & IM_COL32_A_MASK) == 0) return;
    const ImVec2 uv = list->_Data->TexUvWhitePixel;
    // The writes below must use up exactly what is reserved here: ten points take 30 indices and
    // 11 vertices, the extra vertex being the centre.
    list->PrimReserve(count * 3, count + 1);
    // Read after PrimReserve, which may start a new vertex range and reset the index, and before
    // PrimWriteVtx, which advances it.
    const auto base = static_cast<ImDrawIdx>(list->_VtxCurrentIdx);
    list->PrimWriteVtx(ImVec2(centre.x, centre.y), uv, colour);
    for (int i = 0; i < count; ++i) list->PrimWriteVtx(ImVec2(points[i].x, points[i].y), uv, colour);
    for (int i = 0; i < count; ++i) {
        list->PrimWriteIdx(base);
        list->PrimWriteIdx(static_cast<ImDrawIdx>(base + 1 + i));
        // The modulo applies before the additions and closes the fan: with ten points, i = 9 leads
        // back to base + 1, the first outline vertex. The fan is correct only for shapes whose
        // whole outline is visible from the centre, as it is for the star.
        list->PrimWriteIdx(static_cast<ImDrawIdx>(base + 1 + (i + 1) % count));
    }
}

}  // namespace

void paint_star(ImDrawList* painter, bool filled, ImU32 colour, float cx, float cy, float r) {
    const auto v = star_vertices(cx, cy, r);
    if (filled) {
        fill_fan(painter, {cx, cy}, v.data(), 10, colour);
        return;
    }
    if ((colour & IM_COL32_A_MASK) == 0) return;
    ImVec2 pts[10];
    for (int k = 0; k < 10; ++k) pts[k] = ImVec2(v[k].x, v[k].y);
    // The closed flag joins the tenth point to the first, so the first is not repeated in the
    // array.
    painter->AddPolyline(pts, 10, colour, ImDrawFlags_Closed, 1.2f);
}

// [SECTION] Key hints

namespace {

ImFont* key_hint_font() { return quor::font_of(quor::FontFamily::GeistMonoMedium, 11.0f); }

// The hint's content: the key, 5 points, the description (points).
float key_hint_content_width(std::string_view key, std::string_view description) {
    // The 5 points between the texts are the item spacing that draw_key_hint sets; if the two
    // differ, the frame no longer fits its labels.
    return quor::text_size(key_hint_font(), 11.0f, key).x + 5.0f +
           quor::text_size(key_hint_font(), 11.0f, description).x;
}

}  // namespace

float key_hint_width(std::string_view key, std::string_view description) {
    // Adds the 7-point margin on both sides, which draw_key_hint passes to the frame separately:
    // texts 20 and 40 wide give 65 of content and 79 in all.
    return key_hint_content_width(key, description) + 2.0f * 7.0f;
}

void draw_key_hint(std::string_view key, std::string_view description) {
    ImFont* f = key_hint_font();
    quor::begin_framed_row(ImVec2(key_hint_content_width(key, description), 11.0f), quor::Margin{7.0f, 1.0f}, 4.0f,
                           quor::color(Role::field_bg), 0);
    quor::set_item_spacing_x(5.0f);
    quor::add_label(description, quor::faded(quor::color(Role::muted_text)), f, 11.0f);
    quor::add_label(key, quor::faded(quor::color(Role::accent)), f, 11.0f);
    quor::end_framed_row();
}

std::array<std::pair<const char*, const char*>, 8> key_hints() {
    using quor::tr;
    return {{
        {"\xE2\x86\x90 \xE2\x86\x92", "nav"},
        {tr("Espace", "Space"), "loupe"},
        {"1-5", tr("notes", "rating")},
        {tr("Maj 1-5", "Shift 1-5"), tr("couleur", "colour")},
        {"X", tr("rejet", "reject")},
        {"T", "tag"},
        {"C", tr("comparer", "compare")},
        {"R", tr("recadrer", "crop")},
    }};
}

void draw_key_hints(std::size_t count) {
    const auto hints = key_hints();
    // Runs backwards because a right-to-left area puts the first item added furthest right, so the
    // hints still read in order from the left. The test comes before the decrement, which keeps
    // the unsigned index from wrapping: a count of 3 draws 2, 1, 0, a count of 0 draws nothing,
    // and 20 is cut to 8.
    for (std::size_t i = std::min(count, hints.size()); i-- > 0;) draw_key_hint(hints[i].first, hints[i].second);
}

// [SECTION] Keys

bool escape_pressed() {
    // The frame's list is only read, so a press seen here is still there for other readers.
    for (const quor::KeyPress& k : quor::frame_key_presses())
        if (k.scancode == SDL_SCANCODE_ESCAPE) return true;
    return false;
}

// [SECTION] Folder picker

FolderPickerTexts folder_picker_texts(std::string_view title) {
    return {std::string(title), quor::tr("_Annuler", "_Cancel"), quor::tr("_Ouvrir", "_Open")};
}

std::optional<std::string> ask_for_folder(std::string_view title) {
    const FolderPickerTexts t = folder_picker_texts(title);
    return pick_folder(t.title, t.cancel, t.accept);
}

std::optional<std::string> ask_for_folder_to_open() {
    return ask_for_folder(quor::tr("Ouvrir un dossier", "Open a folder"));
}

// [SECTION] Texts made below the interface

std::string shown_text(std::string_view text) { return in_language(text, quor::current_lang() == quor::Lang::En); }

}  // namespace vn
