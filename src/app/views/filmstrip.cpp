// The filmstrip: the displayed photos, or the members of the open burst with "Garder cette photo", as a
// horizontal strip of small cells; a click selects, a double-click also opens the loupe.
#include <algorithm>
#include <cmath>

#include "app/common/shared_widgets.h"
#include "app/library/library.h"
#include "app/pipeline/pipeline_ui.h"
#include "app/shell/shell_panels.h"
#include "app/views/view_texts.h"
#include "app/views/views.h"
#include "app/views/views_internal.h"
#include "i18n/i18n.h"
#include "icons/icons.h"
#include "widgets/widgets.h"

namespace vn {

using quor::FontFamily;
using quor::Role;
using quor::tr;

namespace {

// A cell and its gap make a pitch of 118 points: cell i starts at 14 + 118 * i from the strip's
// left edge. Drawing and the centring of the selection both rely on this formula, so they must
// change together.
constexpr float CELL_W = 112, CELL_H = 72, CELL_GAP = 6, STRIP_MARGIN = 14;
constexpr float HEADER_H = FILMSTRIP_HEADER_HEIGHT - 1;  // the header row, above its 1-point rule

// Marks every open-burst member except the focused photo as rejected, through a single
// edit_records call on the collected paths. It does nothing without a focused photo or an open
// burst. A reject mark already on the kept photo is not cleared here.
void keep_focused_member(App& app) {
    const auto keep = focused_photo(app);
    if (!keep || !app.open_burst) return;
    std::vector<std::string> others;
    for (const std::string& m : *app.open_burst)
        if (!path_equal(m, *keep)) others.push_back(m);
    edit_records(app, others, [](ImageMeta& m) { m.reject = true; });
}

// `displayed` holds i when the strip shows the displayed list (i is then the photo's displayed position).
void paint_thumbnail_cell(App& app, ImDrawList* dl, const std::string& photo, std::size_t i, bool selected,
                          bool displayed, ImVec2 r0) {
    // Paint order matters from here on: picture, reject shade, selection frame, then number,
    // colour dot and stars, so that the shade never dims the marks.
    const ImVec2 r1{r0.x + CELL_W, r0.y + CELL_H};
    dl->AddRectFilled(r0, r1, role(Role::field_bg), 3);
    // When fit_centred gives no rectangle, the cell keeps its plain background. The failure branch
    // belongs to a missing picture only.
    if (const auto tex = small_picture(app, photo)) {
        if (const auto fit = fit_centred(to_view_rect(r0, r1), static_cast<float>(tex->width),
                                         static_cast<float>(tex->height)))
            dl->AddImage(texture_id(*tex), rect_min(*fit), rect_max(*fit));
    } else if (app.thumb_failures.count(photo)) {
        // The retry takes a displayed position. In an open burst, i counts burst members and would
        // name another photo, hence the `displayed` test.
        draw_failure_mark(dl, r0, r1, 3);
        if (displayed) retry_failed_thumbnail(app, photo, i);
    }
    // Looked up with find, so that painting never adds a record. A photo without one is painted
    // with default marks.
    const auto m = app.records().meta.find(photo);
    const ImageMeta meta = m != app.records().meta.end() ? m->second : ImageMeta{};
    if (meta.reject) dl->AddRectFilled(r0, r1, IM_COL32(0, 0, 0, 127), 3);
    if (selected) stroke_inside(dl, r0, r1, role(Role::accent), 3, 1.5f);

    // The number is one-based and padded to two digits: i = 0 gives "01", i = 11 gives "12", i =
    // 122 gives "123".
    const ImVec2 b0{r0.x + 4, r0.y + 4}, b1{r0.x + 22, r0.y + 16};
    dl->AddRectFilled(b0, b1, role(Role::window_fill), 2);
    std::string n = std::to_string(i + 1);
    if (n.size() < 2) n.insert(n.begin(), '0');
    const ImVec2 ns = measure_text(FontFamily::Monospace, 9, n);
    draw_text_at(dl, {(b0.x + b1.x - ns.x) * 0.5f, (b0.y + b1.y - ns.y) * 0.5f}, FontFamily::Monospace, 9,
                 role(Role::secondary_text), n);
    // The disc of radius 4 under the one of radius 3 leaves a one-point rim, which separates the
    // label colour from the picture.
    if (meta.color) {
        dl->AddCircleFilled({r1.x - 8, r0.y + 8}, 4, role(Role::window_fill), 12);
        dl->AddCircleFilled({r1.x - 8, r0.y + 8}, 3, label_im_color(meta.color), 12);
    }
    // Stars advance by 8 points from the left: three stars are centred 5, 13 and 21 points from
    // the cell's edge.
    for (std::uint8_t j = 0; j < meta.stars; ++j)
        paint_star(dl, true, role(Role::warning), r0.x + 5 + 8.0f * j, r1.y - 7, 3.5f);
}

// The strip's cells; only those in view are laid out and painted. Returns the clicked index.
std::optional<std::size_t> draw_thumbnail_cell(App& app, const std::vector<std::string>& list,
                                               std::optional<std::size_t> selected, float strip_width) {
    std::optional<std::size_t> clicked;
    const std::size_t n = list.size();
    // The empty case is separate because n - 1 is unsigned and would wrap. Three cells give 28 +
    // 336 + 12 = 376 points.
    const float content_w = n == 0 ? 2 * STRIP_MARGIN : 2 * STRIP_MARGIN + n * CELL_W + (n - 1) * CELL_GAP;
    // The cursor's screen position already includes the child window's scroll, so cells are placed
    // from it without subtracting `scroll` again.
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float height = ImGui::GetContentRegionAvail().y;
    const float y = origin.y + std::max((height - CELL_H) * 0.5f, 0.0f);
    const float scroll = ImGui::GetScrollX();
    const float pitch = CELL_W + CELL_GAP;
    // The range is [first, last). With a scroll of 300 and a width of 600, first = floor(286 /
    // 118) = 2 and last = ceil(900 / 118) + 1 = 9. At scroll 0 the quotient is negative, and the
    // clamp to 0 keeps the conversion to an unsigned index valid.
    const auto first = static_cast<std::size_t>(std::max(0.0f, std::floor((scroll - STRIP_MARGIN) / pitch)));
    const auto last = static_cast<std::size_t>(std::max(0.0f, std::ceil((scroll + strip_width) / pitch))) + 1;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Comparing addresses tells the displayed list from a burst's list, even if both hold the same
    // photos. The range is clamped to the list: 2 to 9 over five photos is stored as {2, 5}. For a
    // burst, the caller's empty range stays.
    if (&list == &app.displayed) app.filmstrip_visible = {std::min(n, first), std::min(n, last)};
    for (std::size_t i = first; i < std::min(n, last); ++i) {
        const ImVec2 r0{origin.x + STRIP_MARGIN + static_cast<float>(i) * pitch, y};
        ImGui::PushID(static_cast<int>(i));
        ImGui::SetCursorScreenPos(r0);
        // The button reports the mouse release, while a double-click is detected on the second
        // press, so either one counts as a click. On a double-click the index is still returned,
        // and the caller handles the selection in the same frame.
        const bool released = ImGui::InvisibleButton("film_cell", ImVec2(CELL_W, CELL_H));
        const bool dbl = ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
        ImGui::PopID();
        if (released || dbl) clicked = i;
        if (dbl) enter_view(app, ViewMode::Loupe);
        paint_thumbnail_cell(app, dl, list[i], i, selected && *selected == i, &list == &app.displayed, r0);
    }
    // Cells out of view are never submitted to ImGui. This zero-width item at the far end declares
    // the full content width; without it the scroll range would stop near the last cell laid out.
    ImGui::SetCursorScreenPos({origin.x + content_w, origin.y});
    ImGui::Dummy(ImVec2(0, CELL_H));
    return clicked;
}

}  // namespace

// Draws the header and the strip first and applies the keep button or the click afterwards, so
// that neither changes the list while its cells are being drawn.
void draw_filmstrip(App& app) {
    const ImVec2 p0 = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const ImVec2 p1{p0.x + avail.x, p0.y + avail.y};
    const bool burst = app.open_burst.has_value();
    bool keep = false;
    // Not a copy (folders hold thousands of photos): the keep button, which rebuilds the displayed list,
    // acts after the strip is drawn.
    const std::vector<std::string>& list = burst ? *app.open_burst : app.displayed;
    // In the comparison, the focused photo.
    std::optional<std::size_t> selected = burst ? marked_burst_member(app) : marked_position(app);
    app.filmstrip_visible = {0, 0};  // until the strip of the displayed photos is drawn below
    // An index beyond the list is dropped before it can drive the centring or the highlight.
    if (selected && *selected >= list.size()) selected.reset();

    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float cy = p0.y + HEADER_H * 0.5f;
    const char* title = burst ? tr("Rafale", "Burst") : tr("Pellicule", "Filmstrip");
    const ImVec2 ts = measure_text(FontFamily::GeistMonoMedium, 10.5f, title);
    draw_text_at(dl, {p0.x + 14, cy - ts.y * 0.5f}, FontFamily::GeistMonoMedium, 10.5f,
                 role(burst ? Role::accent : Role::muted_text), title);
    const std::string count = filmstrip_count_text(list.size());
    const ImVec2 cs = measure_text(FontFamily::Monospace, 11.5f, count);
    draw_text_at(dl, {p0.x + 100, cy - cs.y * 0.5f}, FontFamily::Monospace, 11.5f, role(Role::text), count);

    if (burst) {
        // The button is 170 by 22 points and ends 14 points before the right edge, the same margin
        // as the title has on the left.
        const ImVec2 k0{p1.x - 184, p0.y + 3}, k1{p1.x - 14, p0.y + 25};
        ImGui::SetCursorScreenPos(k0);
        keep = ImGui::InvisibleButton("film_keep", ImVec2(k1.x - k0.x, k1.y - k0.y));
        const bool hovered = ImGui::IsItemHovered();
        dl->AddRectFilled(k0, k1, role(hovered ? Role::hover_fill : Role::field_bg), 4);
        stroke_inside(dl, k0, k1, role(hovered ? Role::hover_border : Role::border), 4, 1);
        const char* label = tr("Garder cette photo", "Keep this photo");
        const ImVec2 ls = measure_text(FontFamily::Proportional, 12, label);
        // Icon, gap and label are centred as one block: a 100-point label gives a total of 120 and
        // leaves 25 points on each side. The label starts at x + 20, past the 14-point icon and
        // the 6-point gap.
        const float total = 14 + 6 + ls.x;
        const float x = (k0.x + k1.x - total) * 0.5f;
        quor::draw_icon(dl, "check", {x, cy - 7}, 14, role(Role::success));
        draw_text_at(dl, {x + 20, cy - ls.y * 0.5f}, FontFamily::Proportional, 12, role(Role::text), label);
        if (hovered) ImGui::SetTooltip("%s", tr("Rejette les autres photos de la rafale", "Rejects the other photos of the burst"));
    }
    dl->AddLine({p0.x, p0.y + HEADER_H + 0.5f}, {p1.x, p0.y + HEADER_H + 0.5f}, role(Role::hairline), 1);

    // Without room for a cell (the header alone shows), no cell is laid out, and none counts as in view.
    const ImVec2 strip0{p0.x, p0.y + HEADER_H + 1};
    // The width is kept positive because BeginChild reads zero or a negative size as relative to
    // the space left. The height may be negative here; the test against CELL_H then skips the
    // child.
    const ImVec2 strip_size{std::max(avail.x, 1.0f), p1.y - strip0.y};
    std::optional<std::size_t> clicked;
    if (strip_size.y >= CELL_H) {
        if (selected) {
            // The scroll must be set before BeginChild, since it applies to the next window; -1
            // leaves the vertical axis alone. For index 10 in a 600-point strip, the centre is 14
            // + 1180 + 56 = 1250 and the scroll 950. It is set each frame while something is
            // selected.
            const float centre = STRIP_MARGIN + static_cast<float>(*selected) * (CELL_W + CELL_GAP) + CELL_W * 0.5f;
            ImGui::SetNextWindowScroll(ImVec2(std::max(centre - strip_size.x * 0.5f, 0.0f), -1.0f));
        }
        ImGui::SetCursorScreenPos(strip0);
        if (ImGui::BeginChild("film_strip", strip_size, false, ImGuiWindowFlags_HorizontalScrollbar))
            clicked = draw_thumbnail_cell(app, list, selected, strip_size.x);
        // EndChild is due whatever BeginChild returned.
        ImGui::EndChild();
    }

    // Returns at once: `list` and `clicked` describe the lists as they were before the edit and
    // must not be read after it.
    if (keep) {
        keep_focused_member(app);
        return;
    }
    // In the comparison a compared photo's cell focuses its column.
    if (clicked && app.view == ViewMode::Compare &&
        std::any_of(app.compare_set.begin(), app.compare_set.end(),
                    [&](const std::string& p) { return path_equal(p, list[*clicked]); })) {
        // The early return leaves app.current and burst_index untouched on this path.
        focus_compared_photo(app, list[*clicked]);
        return;
    }
    if (clicked) {
        if (!burst) {
            // Outside a burst, the cell index is itself the displayed position.
            app.current = *clicked;
        } else if (app.open_burst) {
            // The open burst is tested again because a double-click has called enter_view since
            // `burst` was read, and `list` refers to the burst's own vector. The member's index
            // goes to burst_index, while app.current needs the displayed position, found by path.
            // If the member is not displayed, app.current keeps its value.
            app.burst_index = *clicked;
            const std::string& member = list[*clicked];
            for (std::size_t i = 0; i < app.displayed.size(); ++i) {
                if (app.displayed[i] == member) {
                    app.current = i;
                    break;
                }
            }
        }
    }
}

}  // namespace vn
