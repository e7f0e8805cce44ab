// One cell of the thumbnail grid: picture, culling marks, burst badge, frames and caption; and the star shape.
#include <cctype>
#include <cmath>

#include "app/common/shared_widgets.h"
#include "app/library/library.h"
#include "app/pipeline/pipeline_ui.h"
#include "app/views/views.h"
#include "app/views/views_internal.h"
#include "icons/icons.h"
#include "vars/vars.h"
#include "widgets/layout.h"
#include "widgets/widgets.h"

namespace vn {

using quor::Role;

namespace {

// A size of 1 means "draw no stack": grouping is off, the photo is in no burst, or its burst index
// lies beyond the current bursts. The cell draws the stack and the badge from 2 up.
std::size_t burst_size_of(const App& app, const std::string& photo) {
    if (!app.group_bursts) return 1;
    const auto b = app.burst_of.find(photo);
    if (b == app.burst_of.end() || b->second >= app.bursts.size()) return 1;
    return app.bursts[b->second].size();
}

// A template that is just {filename}, spaces around it ignored, returns the file name directly,
// without the EXIF lookup or the pattern expansion. Trimming serves this test only: any other
// template is expanded with its spaces intact.
std::string caption_of(const App& app, const std::string& photo, std::size_t position, const ImageMeta& meta) {
    std::string_view t = app.caption_template;
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front()))) t.remove_prefix(1);
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.remove_suffix(1);
    if (t == "{filename}") return file_name_of(photo);
    PatternContext ctx;
    // {filename} and {ext} of a name that is not UTF-8 are drawn with a replacement character per invalid byte,
    // as everywhere else a name is drawn (the file-name patterns keep refusing such names).
    ctx.source_path = utf8_repair(photo);
    // The context borrows a pointer to the entry in app.exif, or null when the photo has none, so
    // the entry must stay in place until the expansion returns.
    const auto e = app.exif.find(photo);
    ctx.exif_info = e != app.exif.end() ? &e->second : nullptr;
    // The sequence number follows the displayed order from 1: position 0 gives 1. The same photo
    // gets another number when its position in the list changes.
    ctx.seq = static_cast<std::uint32_t>(position + 1);
    ctx.stars = meta.stars;
    return expand_rename_pattern(app.caption_template, ctx);
}

// The picture of step 5: the adjusted render when the photo is adjusted, else the thumbnail.
std::optional<quor::Texture> cell_picture(App& app, const std::string& photo) { return small_picture(app, photo); }

}  // namespace

// Paints one cell with its top-left corner at `tl`: a square of side `s` and the caption band
// below it. `position` must be a valid index into app.displayed. The cell does not change the
// selection itself; it returns the release and the double-click, in that order, for the caller to
// act on.
std::pair<bool, bool> draw_grid_cell(App& app, std::size_t position, ImVec2 tl, float s) {
    // A copy, not a reference: the context menu below may run an action before the cell is
    // painted, and the path is still needed afterwards.
    const std::string photo = app.displayed[position];
    const auto m = app.records().meta.find(photo);
    const ImageMeta meta = m != app.records().meta.end() ? clone_image_meta(m->second) : ImageMeta{};
    const std::size_t burst = burst_size_of(app, photo);
    const bool current = app.current && *app.current == position;

    ImGui::PushID(static_cast<int>(position));
    ImGui::SetCursorScreenPos(tl);
    // The clickable area includes the caption band, so a click on the caption counts as one on the
    // photo.
    const bool released = ImGui::InvisibleButton("cell", ImVec2(s, s + CELL_CAPTION_BAND));
    // The hover state belongs to the last submitted item, so it is read right after the button.
    // The context menu also tests the hovered item, so nothing may be submitted between the button
    // and this call.
    const bool hovered = ImGui::IsItemHovered();
    const bool double_clicked = hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
    attach_grid_context_menu(app, burst, photo, app.ai_state == AiAvailability::Available && !app.ai_model.empty());
    ImGui::PopID();

    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 sq0 = tl, sq1{tl.x + s, tl.y + s};

    // A burst shows two cards behind the photo, painted back to front: offset 8, then 4, then the
    // square itself. They reach 8 points past the square on the right and at the bottom.
    if (burst >= 2) {
        dl->AddRectFilled({sq0.x + 8, sq0.y + 8}, {sq1.x + 8, sq1.y + 8}, role(Role::shade_fill), 3);
        stroke_inside(dl, {sq0.x + 8, sq0.y + 8}, {sq1.x + 8, sq1.y + 8}, role(Role::border), 3, 1);
        dl->AddRectFilled({sq0.x + 4, sq0.y + 4}, {sq1.x + 4, sq1.y + 4}, role(Role::hover_fill), 3);
        stroke_inside(dl, {sq0.x + 4, sq0.y + 4}, {sq1.x + 4, sq1.y + 4}, role(Role::border), 3, 1);
    }
    dl->AddRectFilled(sq0, sq1, role(Role::field_bg), 6);

    if (const auto tex = cell_picture(app, photo)) {
        // The cropped size sets the shape fitted into the square, and the crop's edges serve as
        // texture coordinates, so only that part is sampled. Both must come from the same crop, or
        // the picture would be stretched.
        const CropRect crop = crop_rect_for(app, photo);
        const Vec2f cs = cropped_size(crop, static_cast<float>(tex->width), static_cast<float>(tex->height));
        if (const auto r = fit_centred(to_view_rect(sq0, sq1), cs.x, cs.y)) {
            dl->AddImage(texture_id(*tex), rect_min(*r), rect_max(*r), {crop.left, crop.top},
                         {crop.right, crop.bottom}, IM_COL32_WHITE);
        }
    } else if (app.thumb_failures.count(photo)) {
        draw_failure_mark(dl, sq0, sq1, 6);
        retry_failed_thumbnail(app, photo, position);
    }

    if (meta.reject) {
        // The stripes are diagonals starting every 10 points from -s, so that they also cover the
        // lower left half. For s = 100 that is 20 lines, from -100 to 90. They overrun the square
        // on both sides, hence the clip rectangle, which must be popped before the frames are
        // drawn.
        dl->AddRectFilled(sq0, sq1, IM_COL32(0, 0, 0, 128), 6);
        dl->PushClipRect(sq0, sq1, true);
        const ImU32 stripe = role_alpha(Role::danger, 18);
        for (float o = -s; o < s; o += 10) dl->AddLine({sq0.x + o, sq0.y}, {sq0.x + o + s, sq1.y}, stripe, 3);
        dl->PopClipRect();
        stroke_inside(dl, {sq0.x + 1, sq0.y + 1}, {sq1.x - 1, sq1.y - 1}, role(Role::danger), 4, 2);
    }

    // Exactly one base frame is drawn, and the current photo takes precedence over hover. It comes
    // after the picture and the reject shade, so neither hides it.
    if (current) stroke_inside(dl, sq0, sq1, role(Role::accent), 6, 1.5f);
    else if (hovered) stroke_inside(dl, sq0, sq1, role(Role::hover_border), 6, 1);
    else stroke_inside(dl, sq0, sq1, role(Role::hairline), 6, 1);
    if (current) {
        // Outside the square grown by 1.5: the 1-point stroke is centred half a point further out.
        dl->AddRect({sq0.x - 2, sq0.y - 2}, {sq1.x + 2, sq1.y + 2}, role_alpha(Role::accent, 110), 7, 0, 1);
    }

    if (burst >= 2) {
        // The corner radius of 9 is half the badge's height of 18, which gives round ends. The
        // 11-point icon is centred 11 points in, and the count starts 5 points after it, at 21.5.
        const ImVec2 b0{sq0.x + 6, sq0.y + 6}, b1{sq0.x + 52, sq0.y + 24};
        dl->AddRectFilled(b0, b1, role(Role::window_fill), 9);
        stroke_inside(dl, b0, b1, role(Role::border), 9, 1);
        const float cy = (b0.y + b1.y) * 0.5f;
        quor::draw_icon(dl, "film", {b0.x + 11 - 5.5f, cy - 5.5f}, 11, role(Role::secondary_text));
        const std::string n = std::to_string(burst);
        const ImVec2 ts = measure_text(quor::FontFamily::GeistMonoMedium, 10.5f, n);
        draw_text_at(dl, {b0.x + 11 + 5.5f + 5, cy - ts.y * 0.5f}, quor::FontFamily::GeistMonoMedium, 10.5f,
                     role(Role::text), n);
    }

    // Zero stands for no label and skips the dot here. The same colour is used again for the dot
    // in the caption band.
    const ImU32 label = label_im_color(meta.color);
    if (label) {
        dl->AddCircleFilled({sq1.x - 10, sq0.y + 10}, 6, role(Role::window_fill), 16);
        dl->AddCircleFilled({sq1.x - 10, sq0.y + 10}, 5, label, 16);
    }

    if (meta.tagged) {
        const ImVec2 t0{sq0.x + 6, sq1.y - 22}, t1{sq0.x + 22, sq1.y - 6};
        dl->AddRectFilled(t0, t1, role(Role::accent), 4);
        quor::draw_icon(dl, "check", {t0.x + 3, t0.y + 3}, 10, role(Role::on_accent));
    }

    // Caption band.
    const float band_cy = sq1.y + CELL_CAPTION_BAND * 0.5f;
    // The text is measured with the font and size it is drawn with; another font would make the
    // shortened caption miss its budget. The budget depends on the star count, since the stars
    // share the band.
    std::string caption = caption_of(app, photo, position, meta);
    ImFont* font = quor::font_of(quor::FontFamily::Proportional, 11.5f);
    auto width_of = [font](std::string_view t) { return quor::text_size(font, 11.5f, t).x; };
    caption = shorten_caption(caption, caption_budget(s, meta.stars), width_of);
    const ImVec2 cs = quor::text_size(font, 11.5f, caption);
    quor::draw_text(dl, {sq0.x + 4, band_cy - cs.y * 0.5f}, caption, role(Role::text), font, 11.5f);
    const CaptionMarks marks = caption_marks(sq1.x, meta.stars, meta.color.has_value());
    if (marks.label_x) dl->AddCircleFilled({*marks.label_x, band_cy}, 4, label, 12);
    for (float x : marks.star_x) paint_star(dl, true, role(Role::warning), x, band_cy, 4);
    // The caption band's text and marks, for the tests' drawn log.
    const quor::PlacedArea band = quor::placed_area({{sq0.x, sq1.y}, {sq1.x, sq1.y + CELL_CAPTION_BAND}});
    if (!caption.empty())
        quor::log_placed(band, {{sq0.x + 4, band_cy - cs.y * 0.5f}, {sq0.x + 4 + cs.x, band_cy + cs.y * 0.5f}});
    if (!marks.star_x.empty() || marks.label_x) {
        // The last star serves as the leftmost one, so caption_marks must list stars from right to
        // left. Without stars, the enclosing test guarantees that label_x is set. The 4 is the
        // marks' radius.
        const float left = marks.star_x.empty() ? *marks.label_x - 4 : marks.star_x.back() - 4;
        quor::log_placed(band, {{left, band_cy - 4}, {sq1.x - 4, band_cy + 4}});
    }

    return {released, double_clicked};
}

}  // namespace vn
