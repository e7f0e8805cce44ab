// The comparison view: two to four photos side by side with one shared zoom and pan, the focused column
// framed in the accent colour, and a caption line per column with the position, name and marks.
#include <algorithm>
#include <cmath>

#include "app/common/shared_widgets.h"
#include "app/library/library.h"
#include "app/pipeline/pipeline_ui.h"
#include "app/views/view_texts.h"
#include "app/views/views.h"
#include "app/views/views_internal.h"
#include "host/host.h"
#include "i18n/i18n.h"
#include "icons/icons.h"
#include "widgets/layout.h"
#include "widgets/widgets.h"
#include "work/previews.h"

namespace vn {

using quor::FontFamily;
using quor::Role;
using quor::tr;

namespace {

// A photo whose picture could not be decoded: the failure mark in the middle of its column's image, as the
// loupe draws it, and the error text under it on one line, cut to the column (whole in a tooltip). A column
// too low for both shows the mark alone.
void draw_compare_failure(ImDrawList* dl, const quor::PlacedArea& area, const ViewRect& img, const std::string& why) {
    constexpr float MARK = 88.0f;   // side of the mark (points), as in the loupe
    constexpr float LEAST = 22.0f;  // the alert icon's size: no smaller mark
    constexpr float GAP = 8.0f;     // between the mark and the text
    constexpr float MARGIN = 8.0f;  // kept free inside the column's image
    constexpr float SIZE = 12.0f;
    ImFont* font = quor::font_of(FontFamily::Proportional, SIZE);
    const float room = img.width() - 2 * MARGIN;
    const float text_h = why.empty() ? 0.0f : quor::text_size(font, SIZE, why).y;
    const auto mark_side = [&](float below) {
        return std::min({MARK, room, img.height() - 2 * MARGIN - below});
    };
    const bool text = !why.empty() && room >= LEAST && mark_side(GAP + text_h) >= LEAST;
    const float side = text ? mark_side(GAP + text_h) : mark_side(0);
    const Vec2f c = img.centre();
    if (side < LEAST) {
        draw_failure_mark(dl, rect_min(img), rect_max(img), 4);
        return;
    }
    const float top = c.y - (side + (text ? GAP + text_h : 0.0f)) * 0.5f;
    const ImVec2 m0{c.x - side * 0.5f, top}, m1{c.x + side * 0.5f, top + side};
    quor::log_placed(area, {m0, m1});
    draw_failure_mark(dl, m0, m1, 6);
    if (!text) return;
    const std::string shown = quor::ellipsize(font, SIZE, why, room);
    const float w = quor::text_size(font, SIZE, shown).x;
    const ImVec2 t0{c.x - w * 0.5f, m1.y + GAP};
    quor::log_placed(area, {t0, {t0.x + w, t0.y + text_h}});
    draw_text_at(dl, t0, FontFamily::Proportional, SIZE, role(Role::secondary_text), shown);
    if (shown != why && ImGui::IsMouseHoveringRect(rect_min(img), rect_max(img))) ImGui::SetTooltip("%s", why.c_str());
}

}  // namespace

void draw_compare_view(App& app) {
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const ViewRect r{origin.x, origin.y, origin.x + std::max(avail.x, 0.0f), origin.y + std::max(avail.y, 0.0f)};
    ImGui::InvisibleButton("compare_view", ImVec2(std::max(avail.x, 1.0f), std::max(avail.y, 1.0f)));
    const bool hovered = ImGui::IsItemHovered();
    const bool active = ImGui::IsItemActive();
    const ImGuiIO& io = ImGui::GetIO();
    if (hovered) ImGui::SetItemUsingMouseWheel();

    if (hovered && io.MouseWheel != 0)
        app.zoom = clamp_zoom(app.zoom * std::exp(io.MouseWheel * WHEEL_POINTS_PER_LINE * 0.005f));
    if (active && app.zoom > 1.001f) {
        app.pan.x += io.MouseDelta.x;
        app.pan.y += io.MouseDelta.y;
    }
    if (hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
        app.zoom = 1;
        app.pan = {};
    }
    // The focus follows a click, taken at its release: a press that becomes a pan drag moves no focus.
    std::optional<Vec2f> click;
    if (ImGui::IsItemDeactivated() && !ImGui::IsMouseDragPastThreshold(ImGuiMouseButton_Left))
        click = Vec2f{io.MouseClickedPos[ImGuiMouseButton_Left].x, io.MouseClickedPos[ImGuiMouseButton_Left].y};

    ImDrawList* dl = ImGui::GetWindowDrawList();
    const auto columns = compare_columns(r, app.compare_set.size(), app.compare_columns);
    const float caption_y = r.y1 - COMPARE_CAPTION_FROM_BOTTOM;
    const quor::PlacedArea view_area = quor::placed_area({rect_min(r), rect_max(r)});
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const std::size_t k = app.compare_first + i;
        if (k >= app.compare_set.size()) continue;
        const std::string photo = app.compare_set[k];
        const ViewRect& img = columns[i].image;
        const quor::Rect column{{img.x0, r.y0}, {img.x1, r.y1}};
        quor::log_placed(view_area, column);
        const quor::PlacedArea column_area = quor::placed_area(column);
        quor::log_placed(column_area, {rect_min(img), rect_max(img)});
        if (!texture_cache_peek(app.preview_textures, photo)) request_full_image(app, photo);
        quor::Texture tex;  // id 0: none
        if (const auto preview = preview_texture(app, photo); preview && *preview) {
            tex = *preview;
        } else if (const auto t = app.thumb_textures.find(photo); t != app.thumb_textures.end()) {
            tex = t->second;
        }
        dl->AddRectFilled(rect_min(img), rect_max(img), role(Role::field_bg), 4);
        if (!tex && picture_failed(app, photo)) {
            draw_compare_failure(dl, quor::placed_area({rect_min(img), rect_max(img)}), img, failure_text(app, photo));
        } else if (!tex) {
            const char* text = tr("Chargement…", "Loading…");
            const ImVec2 ts = measure_text(FontFamily::Proportional, 12, text);
            const Vec2f c = img.centre();
            draw_text_at(dl, {c.x - ts.x * 0.5f, c.y - ts.y * 0.5f}, FontFamily::Proportional, 12,
                         role(Role::secondary_text), text);
        } else {
            const CropRect crop = crop_rect_for(app, photo);
            const Vec2f cs = cropped_size(crop, static_cast<float>(tex.width), static_cast<float>(tex.height));
            if (const auto pic = compare_picture_rect(img, cs.x, cs.y, app.zoom, app.pan)) {
                dl->PushClipRect(rect_min(img), rect_max(img), true);
                dl->AddImage(texture_id(tex), rect_min(*pic), rect_max(*pic), {crop.left, crop.top},
                             {crop.right, crop.bottom}, IM_COL32_WHITE);
                dl->PopClipRect();
            }
        }
        const bool focused = k == app.compare_focus;
        if (focused) stroke_inside(dl, rect_min(img), rect_max(img), role(Role::accent), 4, 2);
        else stroke_inside(dl, rect_min(img), rect_max(img), role(Role::border), 4, 1);
        if (click && img.contains(*click) && app.compare_focus != k) {
            app.compare_focus = k;
            quor::request_repaint();  // the status bar and the filmstrip, drawn before, show it next frame
        }

        // Caption line: the text and the marks fit the column; what is cut shows whole in a tooltip.
        const auto m = app.records().meta.find(photo);
        const ImageMeta meta = m != app.records().meta.end() ? clone_image_meta(m->second) : ImageMeta{};
        const std::string prefix = std::to_string(k + 1) + " / " + std::to_string(app.compare_set.size()) + "  ";
        const std::string name = file_name_of(photo);
        const std::string text = prefix + name;
        ImFont* font = quor::font_of(FontFamily::Proportional, 11.5f);
        const ImVec2 ts = quor::text_size(font, 11.5f, text);
        const std::string digits = std::to_string(meta.stars);
        const float digits_w = measure_text(FontFamily::Proportional, 11.5f, digits).x;
        const CompareCaptionFit fit =
            fit_compare_caption(img.width(), ts.x, meta.stars, meta.tagged, meta.reject, digits_w);
        // Cut in the middle: the name's number and extension tell two long names of one series apart.
        const auto width = [&](std::string_view t) { return quor::text_size(font, 11.5f, t).x; };
        const std::string shown =
            fit.text_width > 0 ? cut_keeping_end(text, prefix.size() + name_kept_end(name), fit.text_width, width) : "";
        const float shown_w = shown.empty() ? 0.0f : quor::text_size(font, 11.5f, shown).x;
        const float x0 = columns[i].centre_x - fit.line_width * 0.5f;
        const ImVec2 band0{img.x0, img.y1}, band1{img.x1, r.y1};
        if (fit.line_width > 0) quor::log_placed(column_area, {{x0, caption_y - 8}, {x0 + fit.line_width, caption_y + 8}});
        if (shown != text && ImGui::IsMouseHoveringRect(band0, band1)) ImGui::SetTooltip("%s", text.c_str());
        if (!shown.empty())
            draw_text_at(dl, {x0, caption_y - ts.y * 0.5f}, FontFamily::Proportional, 11.5f,
                         role(focused ? Role::text : Role::secondary_text), shown);
        if (!fit.marks) continue;
        float x = x0 + (shown.empty() ? 0.0f : shown_w + 8);
        if (fit.compact && meta.stars > 0) {
            // One star and the number of stars.
            paint_star(dl, true, role(Role::warning), x + 4, caption_y, 4);
            draw_text_at(dl, {x + COMPARE_STAR_ADVANCE, caption_y - ts.y * 0.5f}, FontFamily::Proportional, 11.5f,
                         role(Role::warning), digits);
            x += COMPARE_STAR_ADVANCE + digits_w + COMPARE_COMPACT_DIGITS_GAP;
        } else {
            for (std::uint8_t s = 0; s < meta.stars; ++s) {
                paint_star(dl, true, role(Role::warning), x + 4, caption_y, 4);
                x += COMPARE_STAR_ADVANCE;
            }
        }
        const float advance = fit.compact ? COMPARE_COMPACT_MARK_ADVANCE : COMPARE_MARK_ADVANCE;
        const float inset = fit.compact ? COMPARE_COMPACT_MARK_INSET : COMPARE_MARK_INSET;
        if (meta.tagged) {
            quor::draw_icon(dl, "check", {x + inset, caption_y - 6}, 12, role(Role::accent));
            x += advance;
        }
        if (meta.reject) quor::draw_icon(dl, "x", {x + inset, caption_y - 6}, 12, role(Role::danger));
    }
}

}  // namespace vn
