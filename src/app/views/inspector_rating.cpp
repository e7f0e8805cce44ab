// The inspector's rating section (stars, colour labels, tag and reject rows) and its IPTC batch editor.
#include <algorithm>
#include <string>

#include "app/common/shared_widgets.h"
#include "app/views/inspector_sections.h"
#include "app/library/library.h"
#include "app/library_ui/library_ui.h"
#include "app/pipeline/pipeline_ui.h"
#include "app/views/views.h"
#include "app/views/views_internal.h"
#include "i18n/i18n.h"
#include "icons/icons.h"
#include "widgets/widgets.h"

#include <imgui_stdlib.h>

namespace vn {

using quor::FontFamily;
using quor::Role;
using quor::tr;

namespace {

// [SECTION] Rating

void draw_star_rating(App& app, std::uint8_t stars) {
    quor::begin_row(28);
    for (int i = 1; i <= 5; ++i) {
        const quor::Rect cell = quor::place_item(ImVec2(28, 28));
        // The five buttons share the name "star"; the index keeps their IDs apart.
        ImGui::PushID(i);
        const bool clicked = ImGui::InvisibleButton("star", ImVec2(28, 28));
        ImGui::PopID();
        const float cx = (cell.min.x + cell.max.x) * 0.5f, cy = (cell.min.y + cell.max.y) * 0.5f;
        const bool filled = i <= stars;
        paint_star(ImGui::GetWindowDrawList(), filled, role(filled ? Role::warning : Role::muted_text), cx, cy, 12);
        // Clicking the star that equals the rating clears it: at 3 stars, the third gives 0 and
        // the second gives 2. The stars drawn in this frame still show the rating passed in.
        if (clicked) set_stars(app, i == stars ? 0 : static_cast<std::uint8_t>(i));
    }
    quor::end_layout();
}

// `value` serves three purposes: the label that is stored, the key for the colour, and the
// button's ID, so it must be unique in the table.
struct Swatch {
    ColorLabel value;
    const char* fr;
    const char* en;
};
constexpr std::array<Swatch, 5> SWATCHES = {
    {{1, "Rouge", "Red"}, {2, "Jaune", "Yellow"}, {3, "Vert", "Green"}, {4, "Bleu", "Blue"}, {5, "Violet", "Purple"}}};

// Without a current label no swatch is outlined and all are drawn at the weaker alpha.
void draw_color_labels(App& app, std::optional<ColorLabel> current) {
    quor::begin_row(26);
    quor::set_item_spacing_x(4);
    // The 16 is the four gaps of 4 between five swatches: 216 available gives 40 each. A change in
    // the number of swatches has to change both figures.
    const float w = (quor::available_width() - 16) / 5;
    for (const Swatch& s : SWATCHES) {
        const quor::Rect r = quor::place_item(ImVec2(std::max(w, 1.0f), 26));
        ImGui::PushID(s.value);
        const bool clicked = ImGui::InvisibleButton("swatch", ImVec2(std::max(w, 1.0f), 26));
        const bool hovered = ImGui::IsItemHovered();
        ImGui::PopID();
        const bool selected = current && *current == s.value;
        ImDrawList* dl = ImGui::GetWindowDrawList();
        dl->AddRectFilled(r.min, r.max, label_im_color(s.value, selected ? 255 : 140), 4);
        if (selected) stroke_inside(dl, r.min, r.max, role(Role::text), 4, 1.5f);
        if (hovered) ImGui::SetTooltip("%s", tr(s.fr, s.en));
        // The click passes the label on even when it is already selected; this function makes no
        // decision about clearing it.
        if (clicked) set_color_label(app, s.value);
    }
    quor::end_layout();
}

}  // namespace

// Draws one full-width row and returns whether it was clicked. `key` is both the hint shown at the
// right and the row's ID, so rows in the same scope need different keys. The key press itself is
// not handled here.
bool draw_inspector_row(const char* icon, const char* label, const char* key, bool active, Role active_colour,
                        Role active_fill) {
    const float w = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    const ImVec2 p0 = ImGui::GetCursorScreenPos();
    ImGui::PushID(key);
    const bool clicked = ImGui::InvisibleButton("row", ImVec2(w, 28));
    const bool hovered = ImGui::IsItemHovered();
    ImGui::PopID();
    const ImVec2 p1{p0.x + w, p0.y + 28};
    ImU32 fill = role(Role::field_bg), outline = role(Role::border), content = role(Role::secondary_text);
    // An active row ignores hover. A hovered inactive row borrows the active colour for its
    // outline and content but keeps the neutral hover fill, so it does not look switched on.
    if (active) fill = role(active_fill), outline = content = role(active_colour);
    else if (hovered) fill = role(Role::hover_fill), outline = content = role(active_colour);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(p0, p1, fill, 4);
    stroke_inside(dl, p0, p1, outline, 4, 1);
    const float cy = p0.y + 14;
    // The icon is centred 16 points from the left edge; the label starts at 31, which is 16, half
    // the icon's 14 and a gap of 8.
    quor::draw_icon(dl, icon, {p0.x + 16 - 7, cy - 7}, 14, content);
    const ImVec2 ls = measure_text(FontFamily::GeistMedium, 12, label);
    draw_text_at(dl, {p0.x + 16 + 7 + 8, cy - ls.y * 0.5f}, FontFamily::GeistMedium, 12, content, label);
    const ImVec2 k0{p1.x - 24, cy - 8}, k1{p1.x - 6, cy + 8};
    dl->AddRectFilled(k0, k1, role(Role::panel_fill), 4);
    stroke_inside(dl, k0, k1, role(Role::border), 4, 1);
    const ImVec2 ks = measure_text(FontFamily::GeistMonoMedium, 10.5f, key);
    draw_text_at(dl, {(k0.x + k1.x - ks.x) * 0.5f, cy - ks.y * 0.5f}, FontFamily::GeistMonoMedium, 10.5f,
                 role(Role::muted_text), key);
    if (hovered) quor::set_hand_cursor();
    return clicked;
}

// With no focused photo, or no record for it, the section is still drawn, from a default
// ImageMeta.
void draw_evaluation_section(App& app) {
    const auto photo = focused_photo(app);
    ImageMeta meta;
    if (photo) {
        // Works on a copy because the star and label clicks below edit the records while the
        // section is still being drawn; every row thus shows the state from the start of the
        // frame.
        if (const auto it = app.records().meta.find(*photo); it != app.records().meta.end()) meta = clone_image_meta(it->second);
    }
    quor::add_space(4);
    draw_star_rating(app, meta.stars);
    quor::add_space(6);
    quor::add_section_header(tr("Étiquette couleur", "Colour label"));
    draw_color_labels(app, meta.color);
    quor::add_space(10);
    if (draw_inspector_row("check", tr("Taguer", "Tag"), "T", meta.tagged, Role::accent, Role::accent_fill))
        toggle_tagged(app);
    quor::add_space(8);
    if (draw_inspector_row("x", tr("Rejeter", "Reject"), "X", meta.reject, Role::danger, Role::danger_fill))
        toggle_rejected(app);
    quor::add_space(8);
    quor::add_space(6);
}

// [SECTION] IPTC batch

void apply_iptc_batch(App& app) {
    const IptcData batch = build_iptc_batch(app);
    // Returning here also leaves the previous outcome in place.
    if (batch.all_empty()) return;
    std::vector<std::string> photos;
    for (TargetPhoto& t : collect_targets(app, app.iptc_scope)) photos.push_back(std::move(t.path));
    // `batch` is a local captured by reference, so the callback must have run for every photo
    // before this function returns.
    edit_records(app, photos, [&batch](ImageMeta& rec) {
        if (!rec.iptc) rec.iptc = IptcData{};
        IptcData& d = *rec.iptc;
        // An empty input means "leave alone", not "clear": a batch with only a city keeps each
        // photo's creator and caption. Keywords are replaced as a whole, not merged with those
        // already there.
        if (!batch.creator.empty()) d.creator = batch.creator;
        if (!batch.copyright.empty()) d.copyright = batch.copyright;
        if (!batch.headline.empty()) d.headline = batch.headline;
        if (!batch.caption.empty()) d.caption = batch.caption;
        if (!batch.keywords.empty()) d.keywords = batch.keywords;
        if (!batch.city.empty()) d.city = batch.city;
        if (!batch.country.empty()) d.country = batch.country;
    });
    // Keeps everything draw_iptc_outcome compares, plus the number of photos targeted, so the
    // message does not depend on a later selection.
    app.iptc_outcome = IptcOutcome{app.current_folder.value_or(""), batch, app.iptc_scope, photos.size()};
}

namespace {

// Label and input side by side; the input writes straight into `text`, growing the string as
// needed.
void draw_iptc_field(const char* label, int rows, std::string& text) {
    const float line = ImGui::GetTextLineHeight();
    // Several rows get their line heights plus the frame padding above and below: 2 rows of 13
    // with a padding of 3 make 32.
    const float input_h = rows == 1 ? ImGui::GetFrameHeight() : line * rows + ImGui::GetStyle().FramePadding.y * 2;
    quor::begin_row(std::max(input_h, 18.0f));
    quor::Rect cell = quor::place_item(ImVec2(70, 18));
    const ImVec2 ls = measure_text(FontFamily::Proportional, ImGui::GetFontSize(), label);
    ImGui::GetWindowDrawList()->AddText({cell.min.x, cell.min.y + (18 - ls.y) * 0.5f}, role(Role::secondary_text), label);
    const float w = std::max(quor::available_width(), 20.0f);
    quor::place_item(ImVec2(w, input_h));
    // Every input is named "##v", so the label supplies the distinct ID. Two fields with the same
    // label would collide.
    ImGui::PushID(label);
    ImGui::SetNextItemWidth(w);
    if (rows == 1) ImGui::InputText("##v", &text);
    else ImGui::InputTextMultiline("##v", &text, ImVec2(w, input_h));
    ImGui::PopID();
    quor::end_layout();
}

// The number of photos collect_targets returns for the scope, without copying their records: this runs
// every frame, for folders of thousands of photos.
std::size_t scope_count(const App& app, ActionScope scope, std::size_t tagged) {
    // The tagged count comes from the caller because finding it means going through the records.
    // The final return covers a value outside the enumerators.
    switch (scope) {
        case ActionScope::CurrentPhoto: return focused_photo(app) ? 1 : 0;
        case ActionScope::DisplayedPhotos: return app.displayed.size();
        case ActionScope::TaggedPhotos: return tagged;
    }
    return 0;
}

// Draws the apply and clear buttons. The batch built here only decides whether apply is enabled;
// apply_iptc_batch builds its own from the same inputs.
void draw_iptc_apply(App& app, std::size_t tagged) {
    const IptcData batch = build_iptc_batch(app);
    const std::size_t n = scope_count(app, app.iptc_scope, tagged);
    const bool enabled = n > 0 && !batch.all_empty();
    std::string text = tr("Appliquer à {} photo(s)", "Apply to {} photo(s)");
    // Both translations must contain "{}": without it find returns npos and replace throws.
    text.replace(text.find("{}"), 2, std::to_string(n));
    ImGui::BeginDisabled(!enabled);
    const bool apply = quor::add_icon_text_button("check", text).clicked;
    ImGui::EndDisabled();
    ImGui::SameLine();
    const bool clear = quor::add_small_icon_text_button("x", tr("Vider", "Clear")).clicked;
    if (apply && enabled) apply_iptc_batch(app);
    // Empties the inputs only; records already written stay as they are. The outcome line goes
    // too, since its batch no longer matches.
    if (clear) {
        for (std::string* s : {&app.iptc_creator, &app.iptc_copyright, &app.iptc_headline, &app.iptc_caption,
                               &app.iptc_keywords, &app.iptc_city, &app.iptc_country})
            s->clear();
    }
}

// The last apply, while the inputs, the scope and the folder are those it was made with.
void draw_iptc_outcome(App& app) {
    if (!app.iptc_outcome) return;
    const IptcOutcome& o = *app.iptc_outcome;
    // Compared by value and never erased here, so restoring the same inputs, scope and folder
    // brings the line back. "No folder" is stored and compared as the same empty string.
    if (o.scope != app.iptc_scope || o.folder != app.current_folder.value_or("") || !(o.batch == build_iptc_batch(app)))
        return;
    std::string text = tr("IPTC appliqué à {} photo(s)", "IPTC applied to {} photo(s)");
    text.replace(text.find("{}"), 2, std::to_string(o.photos));
    quor::add_space(4);
    quor::add_wrapped(text, role(Role::success));
}

}  // namespace

// The inputs come first, so the apply button's state and the outcome line below already reflect
// what was typed in this frame.
void draw_iptc_section(App& app) {
    quor::add_space(4);
    draw_iptc_field(tr("Créateur", "Creator"), 1, app.iptc_creator);
    draw_iptc_field("Copyright", 1, app.iptc_copyright);
    draw_iptc_field(tr("Titre", "Headline"), 1, app.iptc_headline);
    draw_iptc_field(tr("Légende", "Caption"), 2, app.iptc_caption);
    draw_iptc_field(tr("Mots-clés", "Keywords"), 1, app.iptc_keywords);
    draw_iptc_field(tr("Ville", "City"), 1, app.iptc_city);
    draw_iptc_field(tr("Pays", "Country"), 1, app.iptc_country);
    ImGui::PushStyleColor(ImGuiCol_Text, role(Role::muted_text));
    ImGui::TextUnformatted(tr("Mots-clés séparés par des virgules.", "Keywords separated by commas."));
    ImGui::PopStyleColor();
    quor::add_space(6);
    // tagged_count's figure, kept between frames until the records change.
    const std::size_t tagged = folder_counts(app, frame_has_input()).tagged;
    // Drawn ahead of the apply button, which reads the scope for its count.
    draw_scope_selector(app.iptc_scope, app.displayed.size(), tagged);
    quor::add_space(6);
    draw_iptc_apply(app, tagged);
    // Follows the apply step so that the confirmation can appear in the frame of the click.
    draw_iptc_outcome(app);
    quor::add_space(6);
    quor::add_space(6);
}

}  // namespace vn
