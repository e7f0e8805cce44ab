// The comparison view: two to four photos side by side with one shared zoom and pan, the focused column
// framed in the accent colour, and a caption line per column with the position, name and marks.
#include <cmath>

#include "app/common/shared_widgets.h"
#include "app/library/library.h"
#include "app/pipeline/pipeline_ui.h"
#include "app/views/views.h"
#include "app/views/views_internal.h"
#include "i18n/i18n.h"
#include "icons/icons.h"
#include "widgets/widgets.h"
#include "work/previews.h"

namespace vn {

using quor::FontFamily;
using quor::Role;
using quor::tr;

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
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const std::size_t k = app.compare_first + i;
        if (k >= app.compare_set.size()) continue;
        const std::string photo = app.compare_set[k];
        const ViewRect& img = columns[i].image;
        if (!texture_cache_peek(app.preview_textures, photo)) request_full_image(app, photo);
        quor::Texture tex;  // id 0: none
        if (const auto preview = preview_texture(app, photo); preview && *preview) {
            tex = *preview;
        } else if (const auto t = app.thumb_textures.find(photo); t != app.thumb_textures.end()) {
            tex = t->second;
        }
        dl->AddRectFilled(rect_min(img), rect_max(img), role(Role::field_bg), 4);
        if (!tex) {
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
        if (click && img.contains(*click)) app.compare_focus = k;

        // Caption line.
        const auto m = app.meta.find(photo);
        const ImageMeta meta = m != app.meta.end() ? clone_image_meta(m->second) : ImageMeta{};
        const std::string text = std::to_string(k + 1) + " / " + std::to_string(app.compare_set.size()) + "  " +
                                 file_name_of(photo);
        const ImVec2 ts = measure_text(FontFamily::Proportional, 11.5f, text);
        const float d = compare_decoration_width(meta.stars, meta.tagged, meta.reject);
        const float line = ts.x + (d > 0 ? d + 8 : 0);
        const float x0 = columns[i].centre_x - line * 0.5f;
        draw_text_at(dl, {x0, caption_y - ts.y * 0.5f}, FontFamily::Proportional, 11.5f,
                     role(focused ? Role::text : Role::secondary_text), text);
        float x = x0 + ts.x + 8;
        for (std::uint8_t s = 0; s < meta.stars; ++s) {
            paint_star(dl, true, role(Role::warning), x + 4, caption_y, 4);
            x += 9;
        }
        if (meta.tagged) {
            quor::draw_icon(dl, "check", {x + 2, caption_y - 6}, 12, role(Role::accent));
            x += 18;
        }
        if (meta.reject) quor::draw_icon(dl, "x", {x + 2, caption_y - 6}, 12, role(Role::danger));
    }
}

}  // namespace vn
