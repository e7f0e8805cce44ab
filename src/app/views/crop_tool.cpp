// The loupe's crop tool: darkened surround, frame, thirds, corner handles, drags with the minimum size and
// fixed ratios, and the floating tool band with the ratio choice, "Effacer", "Annuler" and "OK".
#include <optional>

#include "app/common/shared_widgets.h"
#include "app/library/library.h"
#include "app/views/views_internal.h"
#include "i18n/i18n.h"
#include "shell/panels.h"
#include "widgets/widgets.h"

namespace vn {

using quor::FontFamily;
using quor::Role;
using quor::tr;

namespace {

// The band's row of controls; fills `chosen` and `action`.
void draw_crop_buttons(std::optional<float>& chosen, std::optional<CropAction>& action) {
    // The ratio choice in its frame (1-point border, radius 4, inner margin 2).
    std::array<SegmentedOption<std::optional<float>>, CROP_RATIOS.size()> options;
    // An empty value stands for a free ratio: draw_crop_overlay drops the fixed ratio when it is
    // chosen.
    for (std::size_t i = 0; i < CROP_RATIOS.size(); ++i)
        options[i] = {CROP_RATIOS[i].value, tr(CROP_RATIOS[i].label_fr, CROP_RATIOS[i].label_en)};
    // Required by the widget but not read afterwards: draw_crop_overlay finds a change by
    // comparing `chosen` with the App's ratio.
    bool changed = false;
    draw_framed_segmented_choice<std::optional<float>>(options, chosen, changed);
    ImGui::SameLine();
    quor::add_hairline();
    ImGui::SameLine();
    // The buttons only record what was asked. draw_crop_overlay carries it out once the band is
    // drawn.
    if (quor::add_small_icon_text_button("undo-2", tr("Effacer", "Clear")).clicked) action = CropAction::Clear;
    ImGui::SameLine();
    if (quor::add_icon_text_button(std::nullopt, tr("Annuler", "Cancel")).clicked) action = CropAction::Cancel;
    ImGui::SameLine();
    if (quor::add_primary_button("check", "OK").clicked) action = CropAction::Commit;
}

void draw_crop_hint(std::optional<float>& chosen, std::optional<CropAction>& action) {
    draw_crop_buttons(chosen, action);
    ImGui::PushStyleColor(ImGuiCol_Text, role(Role::muted_text));
    ImGui::TextUnformatted(tr("Glisser les angles ou l'intérieur · R/Entrée valider · Échap annuler",
                              "Drag the corners or the inside · R/Enter apply · Esc cancel"));
    ImGui::PopStyleColor();
}

}  // namespace

// Works on app.crop_edit, the rectangle being edited, which is placed over `image` for hit tests
// and drawing. `view` only bounds the tool band.
void draw_crop_overlay(App& app, const ViewRect& image, const ViewRect& view, const ViewPointer& pointer) {
    const float w = image.width(), h = image.height();

    // Input first, so that this frame shows the rectangle it produced.
    if (pointer.activated) app.crop_drag = static_cast<std::uint8_t>(crop_hit_test(crop_screen_rect(image, app.crop_edit), pointer.press));
    // The handle is chosen once, at the press, and kept in crop_drag, so a fast drag doesn't lose
    // it when the pointer leaves it. A press that hit nothing moves nothing. Each step starts from
    // the rectangle left by the one before.
    if (pointer.active && static_cast<CropHandle>(app.crop_drag) != CropHandle::None) {
        app.crop_edit = crop_drag_step(app.crop_edit, static_cast<CropHandle>(app.crop_drag), pointer.delta.x,
                                       pointer.delta.y, w, h, app.crop_ratio);
    }
    // Released after the step above, so movement in the last active frame still counts.
    if (pointer.deactivated) app.crop_drag = static_cast<std::uint8_t>(CropHandle::None);

    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Computed again after the input, since the hit test used the rectangle from before the drag
    // step.
    const ViewRect c = crop_screen_rect(image, app.crop_edit);
    const ImU32 veil = IM_COL32(0, 0, 0, 150);
    // The four bands meet without overlapping, as a second translucent layer would look darker.
    // For an image of 300 x 200 with a crop from (60, 40) to (240, 160), the top and bottom bands
    // are 300 x 40 and the side ones 60 x 120.
    dl->AddRectFilled({image.x0, image.y0}, {image.x1, c.y0}, veil);
    dl->AddRectFilled({image.x0, c.y1}, {image.x1, image.y1}, veil);
    dl->AddRectFilled({image.x0, c.y0}, {c.x0, c.y1}, veil);
    dl->AddRectFilled({c.x1, c.y0}, {image.x1, c.y1}, veil);
    dl->AddRect(rect_min(c), rect_max(c), role(Role::accent), 0, 0, 1.5f);
    const ImU32 thirds = IM_COL32(255, 255, 255, 60);  // (60, 60, 60, 60) premultiplied
    // With a crop from x = 60 to 240, the vertical lines fall at 120 and 180.
    for (int i = 1; i <= 2; ++i) {
        const float x = c.x0 + c.width() * static_cast<float>(i) / 3.0f;
        const float y = c.y0 + c.height() * static_cast<float>(i) / 3.0f;
        dl->AddLine({x, c.y0}, {x, c.y1}, thirds, 0.5f);
        dl->AddLine({c.x0, y}, {c.x1, y}, thirds, 0.5f);
    }
    for (const Vec2f& hc : crop_handle_centres(c))
        dl->AddRectFilled({hc.x - 4.5f, hc.y - 4.5f}, {hc.x + 4.5f, hc.y + 4.5f}, role(Role::accent), 2);

    // A copy of the current ratio, so the band shows it selected and a change can be told below.
    std::optional<float> chosen = app.crop_ratio;
    std::optional<CropAction> action;
    quor::show_floating_band("vn_crop_tools", quor::Rect{{view.x0, view.y0}, {view.x1, view.y1}},
                             [&] { draw_crop_hint(chosen, action); });

    // The rectangle is refitted only when the ratio changes, not in every frame. Going back to
    // free keeps the rectangle as it stands.
    if (chosen && (!app.crop_ratio || *app.crop_ratio != *chosen)) {
        app.crop_ratio = chosen;
        app.crop_edit = crop_fit_ratio(app.crop_edit, *chosen, w, h);
    } else if (!chosen && app.crop_ratio) {
        app.crop_ratio.reset();
    }
    // Handled after the ratio, so OK commits the rectangle already fitted.
    if (action) {
        switch (*action) {
            // Back to a default CropRect; the tool stays open, the ratio is kept and nothing is
            // committed yet.
            case CropAction::Clear: app.crop_edit = CropRect{}; break;
            case CropAction::Commit: commit_crop(app); break;
            // Leaves without calling commit_crop, and lets go of the handle so that no drag
            // outlives the tool.
            case CropAction::Cancel:
                app.crop_mode = false;
                app.crop_drag = static_cast<std::uint8_t>(CropHandle::None);
                break;
        }
    }
}

}  // namespace vn
