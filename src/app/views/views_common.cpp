// Helpers shared by the view files: colours, strokes, the warning mark, text, the 400-pixel
// adjusted renders.
#include <algorithm>
#include <cmath>

#include "app/common/shared_widgets.h"
#include "app/views/views.h"
#include "app/views/views_internal.h"
#include "decoder/adjust.h"
#include "icons/icons.h"
#include "widgets/widgets.h"

namespace vn {

// Gives the view files shared colour, stroke and text drawing, and picks the picture that a small
// cell shows for a photo. That choice runs through small_picture: active_adjustments says whether
// an adjusted render is wanted, refresh_render_lo makes or renews it, and the plain thumbnail is
// the last resort. The renders, thumbnails and failure records live in App, in maps keyed by the
// photo string; among these helpers only refresh_render_lo changes them.
std::vector<quor::FontId> drawn_faces() {
    using F = quor::FontFamily;
    return {
        {F::Proportional, 10}, {F::Proportional, 11}, {F::Proportional, 11.5f}, {F::Proportional, 12},
        {F::Proportional, 12.5f}, {F::Proportional, 13},
        {F::Monospace, 9}, {F::Monospace, 11}, {F::Monospace, 11.5f}, {F::Monospace, 12},
        {F::GeistMedium, 12}, {F::GeistMedium, 13},
        {F::GeistSemiBold, 10}, {F::GeistSemiBold, 13}, {F::GeistSemiBold, 14}, {F::GeistSemiBold, 18},
        {F::GeistMonoMedium, 10.5f}, {F::GeistMonoMedium, 11}, {F::GeistMonoMedium, 11.5f}, {F::GeistMonoMedium, 12},
    };
}

ImU32 role_alpha(quor::Role r, std::uint8_t alpha) {
    // The palette holds premultiplied colours; ImGui wants straight alpha, so only the alpha changes.
    const ImU32 c = quor::color(r);
    // The colour's own alpha is scaled, not replaced: 128 at alpha 128 gives 128 * 128 / 255 =
    // 64.25, rounded to 64. The result stays within 255, so the shift cannot spill into a colour
    // channel.
    const auto a = static_cast<std::uint32_t>(std::lround(((c >> IM_COL32_A_SHIFT) & 0xFF) * alpha / 255.0));
    return (c & ~IM_COL32_A_MASK) | (a << IM_COL32_A_SHIFT);
}

ImU32 label_im_color(std::optional<ColorLabel> label, std::uint8_t alpha) {
    if (!label) return 0;
    const auto c = label_color(*label);
    if (!c) return 0;
    return IM_COL32(c->r, c->g, c->b, alpha);
}

void draw_failure_mark(ImDrawList* list, ImVec2 min, ImVec2 max, float rounding) {
    list->AddRectFilled(min, max, role(quor::Role::danger_fill), rounding);
    const ImVec2 c{(min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f};
    quor::draw_icon(list, "triangle-alert", {c.x - 11, c.y - 11}, 22, role(quor::Role::danger));
}

bool picture_failed(const App& app, const std::string& photo) {
    if (app.preview_failures.count(photo)) return true;
    return app.thumb_failures.count(photo) && !app.pending_full.count(photo);
}

std::string failure_text(const App& app, const std::string& photo) {
    // A failed preview recorded without a text, or with an empty one, falls through to the
    // thumbnail's text.
    if (app.preview_failures.count(photo))
        if (const auto t = app.preview_failure_texts.find(photo); t != app.preview_failure_texts.end() && !t->second.empty())
            return shown_text(t->second);
    if (const auto t = app.thumb_failures.find(photo); t != app.thumb_failures.end()) return shown_text(t->second);
    return {};
}

void stroke_inside(ImDrawList* list, ImVec2 min, ImVec2 max, ImU32 colour, float rounding, float thickness) {
    // AddRect centres its stroke on the path, so the path moves in by half the thickness: a
    // 2-point stroke on 0..100 follows 1..99 and covers 0..2 and 98..100. The radius shrinks by
    // the same half to keep the outer corner at `rounding`.
    const float h = thickness * 0.5f;
    list->AddRect({min.x + h, min.y + h}, {max.x - h, max.y - h}, colour, std::max(rounding - h, 0.0f), 0,
                  thickness);
}

ImVec2 measure_text(quor::FontFamily family, float size, std::string_view text) {
    return quor::text_size(quor::font_of(family, size), size, text);
}

void draw_text_at(ImDrawList* list, ImVec2 pos, quor::FontFamily family, float size, ImU32 colour,
                  std::string_view text) {
    quor::draw_text(list, pos, text, colour, quor::font_of(family, size), size);
}

bool refresh_render_lo(App& app, const std::string& photo, const AdjustParams& params) {
    const auto it = app.renders_lo.find(photo);
    // The parameters stored beside the texture tell whether it is current, so an unchanged photo
    // costs one lookup per frame.
    if (it != app.renders_lo.end() && it->second.second == params) return false;
    const auto small = app.thumb_images.find(photo);
    // Without the small copy an earlier render stays in place, even if its parameters are now out
    // of date.
    if (small == app.thumb_images.end() || !small->second) return false;
    const RgbaImage out = apply_adjustments_rgba(*small->second, params);
    if (out.width == 0 || out.height == 0 || out.pixels.size() < std::size_t(out.width) * out.height * 4) return false;
    const quor::Texture t = quor::create_texture(out.pixels.data(), out.width, out.height);
    auto& slot = app.renders_lo[photo];
    // The test covers a photo's first render, when operator[] has only just made the entry.
    if (slot.first) quor::release_texture(slot.first);  // deleted after this frame is rendered
    slot = {t, params};
    return true;
}

std::optional<AdjustParams> active_adjustments(const App& app, const std::string& photo) {
    const auto it = app.records().adjustments.find(photo);
    if (it == app.records().adjustments.end() || !any_adjustment(it->second)) return std::nullopt;
    return it->second;
}

std::optional<quor::Texture> small_picture(App& app, const std::string& photo) {
    if (const auto a = active_adjustments(app, photo)) {
        // The result is ignored because false also means that the render was already current; the
        // lookup below decides.
        refresh_render_lo(app, photo, *a);
        if (const auto lo = app.renders_lo.find(photo); lo != app.renders_lo.end() && lo->second.first)
            return lo->second.first;
        if (const auto hi = app.renders_hi.find(photo); hi != app.renders_hi.end() && hi->second.first)
            return hi->second.first;
    }
    // An adjusted photo with neither render yet also ends here and shows its unadjusted thumbnail.
    if (const auto t = app.thumb_textures.find(photo); t != app.thumb_textures.end() && t->second) return t->second;
    return std::nullopt;
}

}  // namespace vn
