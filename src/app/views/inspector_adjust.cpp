// The inspector's adjustments: thirteen sliders in three groups, the reset button and, in the grid, a small
// adjusted preview. Edits go to the records through set_adjustments.
#include <chrono>
#include <cmath>

#include "app/views/inspector_sections.h"
#include "app/library/library.h"
#include "app/pipeline/pipeline_ui.h"
#include "app/views/view_texts.h"
#include "app/views/views_internal.h"
#include "decoder/adjust.h"
#include "i18n/i18n.h"
#include "widgets/widgets.h"
#include "work/previews.h"

namespace vn {

using quor::FontFamily;
using quor::Role;
using quor::tr;

namespace {

// Each frame starts from the focused photo's stored adjustments, copies them into a working value,
// lets the sliders edit that copy in place and writes it back once at the end if anything differs.
// The slider table ties each label to a member of AdjustParams and the group table cuts it into
// runs, so one loop draws every slider. The grid preview renders from the working copy and so
// follows a drag before it is stored. The reset row looks at the stored values instead.
struct SliderSpec {
    const char* fr;
    const char* en;
    float AdjustParams::*field;
    float min, max;
};
// first + count must stay within SLIDERS: the drawing loop indexes the table without checking.
struct SliderGroup {
    const char* fr;
    const char* en;
    std::size_t first, count;  // into SLIDERS
};

// The order matters because GROUPS refers to these rows by position. The track divides by max -
// min, so the two must differ, and 0 must lie between them for the zero mark to fall on the track.
constexpr std::array<SliderSpec, 13> SLIDERS = {{
    {"Exposition", "Exposure", &AdjustParams::brightness, -1, 1},
    {"H. lumières", "Highlights", &AdjustParams::highlights, -100, 100},
    {"Ombres", "Shadows", &AdjustParams::shadows, -100, 100},
    {"Blancs", "Whites", &AdjustParams::whites, -100, 100},
    {"Noirs", "Blacks", &AdjustParams::blacks, -100, 100},
    {"Contraste", "Contrast", &AdjustParams::contrast, -100, 100},
    {"Température", "Temperature", &AdjustParams::temperature, -100, 100},
    {"Teinte", "Tint", &AdjustParams::tint, -100, 100},
    {"Vibrance", "Vibrance", &AdjustParams::vibrance, -100, 100},
    {"Saturation", "Saturation", &AdjustParams::saturation, -100, 100},
    {"Texture", "Texture", &AdjustParams::texture, -100, 100},
    {"Clarté", "Clarity", &AdjustParams::clarity, -100, 100},
    {"Brume", "Dehaze", &AdjustParams::dehaze, -100, 100},
}};
// The runs join up: 0 + 6 = 6, 6 + 4 = 10, 10 + 3 = 13. A slider added to Light raises its count
// and moves the first of both later groups by one.
constexpr std::array<SliderGroup, 3> GROUPS = {{
    {"Lumière", "Light", 0, 6},
    {"Couleur", "Colour", 6, 4},
    {"Présence", "Presence", 10, 3},
}};

constexpr float NEAR_ZERO = 1.1920929e-7f;  // 2^-23

// Shows the best picture at hand and asks for a better one when the small render was not made with
// `working`.
void draw_preview(App& app, const std::string& photo, const AdjustParams& working) {
    const auto lo = app.renders_lo.find(photo);
    if (lo == app.renders_lo.end() || !(lo->second.second == working)) {
        // The small render is refreshed only once the thumbnail's pixels are there; until then the
        // full image is requested, unless a preview texture is already cached.
        if (app.thumb_images.count(photo)) refresh_render_lo(app, photo, working);
        else if (!texture_cache_peek(app.preview_textures, photo)) request_full_image(app, photo);
    }
    // The map is searched again because the refresh above may have changed it. Renders are not
    // compared with `working` here, so an older render stays visible until its replacement
    // arrives.
    std::optional<quor::Texture> tex;
    if (const auto l = app.renders_lo.find(photo); l != app.renders_lo.end() && l->second.first) tex = l->second.first;
    else if (const auto h = app.renders_hi.find(photo); h != app.renders_hi.end() && h->second.first) tex = h->second.first;
    else if (const auto p = texture_cache_get(app.preview_textures, photo); p && *p) tex = p;
    else if (const auto t = app.thumb_textures.find(photo); t != app.thumb_textures.end() && t->second) tex = t->second;
    if (!tex) return;
    const float w = std::max(ImGui::GetContentRegionAvail().x, 60.0f);
    const float tw = static_cast<float>(tex->width), th = static_cast<float>(tex->height);
    // Keeps the photo's proportions between 80 and 200 points: at w = 240 a 3000 x 2000 picture
    // gets 160, while a 2000 x 3000 one would need 360 and is held to 200.
    const float h = std::min(std::max(tw > 0 ? w * th / tw : w * 0.67f, 80.0f), 200.0f);
    const ImVec2 p0 = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(w, h));
    const ImVec2 p1{p0.x + w, p0.y + h};
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(p0, p1, role(Role::field_bg), 4);
    if (const auto fit = fit_centred(to_view_rect(p0, p1), tw, th))
        dl->AddImage(texture_id(*tex), rect_min(*fit), rect_max(*fit));
    quor::add_space(6);
}

}  // namespace

// Edits `value` in place and returns whether this frame changed it. The row is label, track,
// number.
bool draw_adjust_slider(App& app, const char* label, float& value, float min, float max) {
    bool changed = false;
    quor::begin_row(24);
    const quor::Rect lab = quor::place_item(ImVec2(78, 22));
    const ImVec2 ls = measure_text(FontFamily::Proportional, 11.5f, label);
    draw_text_at(ImGui::GetWindowDrawList(), {lab.min.x, lab.min.y + (22 - ls.y) * 0.5f}, FontFamily::Proportional,
                 11.5f, role(Role::secondary_text), label);

    // Leaves room for the 44-point number and one gap: with 220 available and a spacing of 8 the
    // track gets 168.
    const float width = std::max(quor::available_width() - 44 - quor::item_spacing_x(), 60.0f);
    const quor::Rect track = quor::place_item(ImVec2(width, 22));
    // Every track button has the same name, so the label tells them apart; two sliders in one ID
    // scope need different labels.
    ImGui::PushID(label);
    ImGui::InvisibleButton("track", ImVec2(width, 22));
    ImGui::PopID();
    const bool active = ImGui::IsItemActive();
    const bool hovered = ImGui::IsItemHovered();
    // The track stays active while the button is held, even with the pointer beyond its ends, so t
    // can leave 0..1. With the track starting at 100 and 200 wide, a pointer at 150 gives 0.25.
    if (active && ImGui::IsMousePosValid()) {
        const float t = (ImGui::GetIO().MousePos.x - track.min.x) / width;
        changed |= slider_apply(value, min, max, t);
    }
    // Set for as long as the track is held, even when the value stands still: the loupe holds back
    // its full render while this flag is on.
    if (active) app.adjust_changed = true;
    // Must follow the drag step: the press that completes a double click also makes the track
    // active, and the reset has to have the last word in that frame.
    if (hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) changed |= slider_reset(value);

    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float cy = (track.min.y + track.max.y) * 0.5f;
    // Linear from min to max: on a 200-point track from -100 to 100, 0 sits at 100 and 50 at 150.
    // The accent line runs from the zero mark, so negative values extend to the left.
    auto x_of = [&](float v) { return track.min.x + width * (v - min) / (max - min); };
    dl->AddLine({track.min.x, cy}, {track.max.x, cy}, role(Role::border), 2);
    dl->AddLine({x_of(0), cy - 4}, {x_of(0), cy + 4}, role(Role::hover_border), 1);
    dl->AddLine({x_of(0), cy}, {x_of(value), cy}, role(Role::accent), 2);
    dl->AddCircleFilled({x_of(value), cy}, 5, role(Role::accent), 16);
    dl->AddCircle({x_of(value), cy}, 5, role(Role::panel_fill), 16, 1.5f);

    const quor::Rect val = quor::place_item(ImVec2(44, 22));
    const std::string text = slider_value_text(value, slider_decimals(min, max));
    const ImVec2 ts = measure_text(FontFamily::Monospace, 11.5f, text);
    draw_text_at(dl, {val.max.x - ts.x, val.min.y + (22 - ts.y) * 0.5f}, FontFamily::Monospace, 11.5f,
                 role(std::fabs(value) < NEAR_ZERO ? Role::muted_text : Role::text), text);
    quor::end_layout();
    return changed;
}

// The reset row: one button over the whole width, disabled while every starting value is 0.
bool draw_reset_adjustments(bool any_start) {
    // InvisibleButton asserts on a zero size, hence the minimum of 1.
    const float w = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    // A disabled item reports neither click nor hover, so the hover colours below appear only when
    // there is something to reset.
    ImGui::BeginDisabled(!any_start);
    const ImVec2 p0 = ImGui::GetCursorScreenPos();
    const bool clicked = ImGui::InvisibleButton("adjust_reset", ImVec2(w, 26));
    const bool hovered = ImGui::IsItemHovered();
    const ImVec2 p1{p0.x + w, p0.y + 26};
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(p0, p1, quor::faded(role(hovered ? Role::hover_fill : Role::field_bg)), 4);
    stroke_inside(dl, p0, p1, quor::faded(role(hovered ? Role::hover_border : Role::border)), 4, 1);
    const char* text = tr("Réinitialiser", "Reset");
    const ImVec2 ts = measure_text(FontFamily::Proportional, 13, text);
    draw_text_at(dl, {(p0.x + p1.x - ts.x) * 0.5f, (p0.y + p1.y - ts.y) * 0.5f}, FontFamily::Proportional, 13,
                 quor::faded(role(any_start ? Role::text : Role::disabled_text)), text);
    ImGui::EndDisabled();
    return clicked && any_start;
}

void draw_adjustments_section(App& app) {
    const auto focused = focused_photo(app);
    if (!focused) {
        quor::add_space(6);
        ImGui::PushStyleColor(ImGuiCol_Text, role(Role::muted_text));
        ImGui::TextUnformatted("\u2014");
        ImGui::PopStyleColor();
        quor::add_space(6);
        return;
    }
    const std::string photo = *focused;
    const auto it = app.records().adjustments.find(photo);
    // A copy, so the comparison at the end still sees the values from before this frame's edits. A
    // photo without a record starts from the defaults.
    const AdjustParams start = it != app.records().adjustments.end() ? it->second : AdjustParams{};
    AdjustParams working = start;
    bool changed = false;
    for (const SliderGroup& g : GROUPS) {
        quor::add_section_header(tr(g.fr, g.en));
        for (std::size_t i = g.first; i < g.first + g.count; ++i) {
            const SliderSpec& s = SLIDERS[i];
            changed |= draw_adjust_slider(app, tr(s.fr, s.en), working.*(s.field), s.min, s.max);
        }
    }
    quor::add_space(4);
    if (app.view == ViewMode::Grid && any_adjustment(working)) draw_preview(app, photo, working);
    // Comes after the sliders, so a reset replaces whatever they did in this frame.
    if (draw_reset_adjustments(any_adjustment(start))) working = AdjustParams{};
    quor::add_space(6);

    // The second test is what catches a reset, which does not set `changed`.
    if (changed || !(working == start)) {
        set_adjustments(app, photo, working);
        // Restarts the loupe's wait before its full render.
        app.last_adjust_result = Clock::now();
    }
    quor::add_space(6);
}

}  // namespace vn
