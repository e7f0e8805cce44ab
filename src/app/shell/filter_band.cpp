// The filter band above the central view: text search, one removable chip per active filter, the sort choice
// and the burst grouping. The chips and the sort only write App fields (the frame driver rebuilds the displayed
// list after the panels); the search, on every edit, and the grouping toggle rebuild it themselves.
#include <algorithm>
#include <array>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/library/library.h"
#include "app/shell/shell_panels.h"
#include "app/shell/shell_widgets.h"
#include "i18n/i18n.h"
#include "icons/icons.h"
#include "theme/theme.h"
#include "widgets/input/input.h"
#include "widgets/widgets.h"

namespace vn {

using quor::Role;
using quor::tr;

namespace {

constexpr std::array<std::pair<const char*, const char*>, 5> k_label_names = {{
    {"Rouge", "Red"}, {"Jaune", "Yellow"}, {"Vert", "Green"}, {"Bleu", "Blue"}, {"Violet", "Purple"}}};

// The search field never shrinks below its icon and a few characters (points).
constexpr float SEARCH_MIN_WIDTH = 60.0f;

// A template with one "{}" filled with `value`.
std::string fill(std::string_view templ, std::string_view value) {
    std::string out(templ);
    if (auto pos = out.find("{}"); pos != std::string::npos) out.replace(pos, 2, value);
    return out;
}

}  // namespace

std::vector<FilterChip> active_filter_chips(const App& app) {
    std::vector<FilterChip> chips;
    if (app.min_stars) {
        if (*app.min_stars == 5)
            chips.push_back({tr("5 \xC3\xA9toiles", "5 stars"), std::nullopt, FilterChip::Clears::Stars});
        else
            chips.push_back({fill(tr("{} \xC3\xA9toiles et plus", "{} stars and up"), std::to_string(*app.min_stars)),
                             std::nullopt, FilterChip::Clears::Stars});
    }
    if (app.color_filter) {
        const ColorLabel code = *app.color_filter;
        std::string name;
        std::optional<ImU32> dot;
        if (code >= 1 && code <= 5) {
            name = tr(k_label_names[code - 1].first, k_label_names[code - 1].second);
            auto c = label_color(code);
            dot = IM_COL32(c->r, c->g, c->b, 255);
        } else {
            // A code that names no label (only a hand-edited state could hold one): shown as its number.
            name = std::to_string(code);
        }
        chips.push_back({fill(tr("\xC3\x89tiquette {}", "{} label"), name), dot, FilterChip::Clears::Label});
    }
    if (app.reject_filter == RejectFilter::HideRejected)
        chips.push_back({tr("Rejets masqu\xC3\xA9s", "Rejects hidden"), std::nullopt, FilterChip::Clears::Rejects});
    else if (app.reject_filter != RejectFilter::ShowAll)
        chips.push_back({tr("Rejets seuls", "Rejects only"), std::nullopt, FilterChip::Clears::Rejects});
    if (app.tagged_only)
        chips.push_back({tr("Tagu\xC3\xA9" "es", "Tagged"), std::nullopt, FilterChip::Clears::Tagged});
    return chips;
}

bool draw_filter_chip(std::string_view text, std::optional<ImU32> dot) {
    ImFont* f = quor::font_of(quor::FontFamily::GeistMedium, 12.0f);
    const ImVec2 ts = quor::text_size(f, 12.0f, text);
    const ImGuiID id = quor::next_auto_id();
    quor::Rect r;
    if (!quor::add_item(ImVec2(ts.x + 34.0f + (dot ? 12.0f : 0.0f), 22.0f), id, r)) return false;
    quor::Response resp;
    resp.clicked = ImGui::ButtonBehavior(ImRect(r.min, r.max), id, &resp.hovered, &resp.held);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(r.min, r.max, quor::faded(quor::color(Role::accent_fill)), 9.0f);
    dl->AddRect(ImVec2(r.min.x + 0.5f, r.min.y + 0.5f), ImVec2(r.max.x - 0.5f, r.max.y - 0.5f),
                quor::faded(quor::color(resp.hovered ? Role::accent : Role::accent_border)), 9.0f, 0, 1.0f);
    const float cy = r.min.y + r.height() * 0.5f;
    float x = r.min.x + 10.0f;
    if (dot) {
        dl->AddCircleFilled(ImVec2(x + 4.0f, cy), 4.0f, quor::faded(*dot));
        x += 12.0f;
    }
    const ImU32 accent = quor::faded(quor::color(Role::accent));
    quor::draw_text(dl, ImFloor(ImVec2(x, cy - ts.y * 0.5f)), text, accent, f, 12.0f);
    quor::draw_icon(dl, "x", ImFloor(ImVec2(r.max.x - 12.0f - 5.0f, cy - 5.0f)), 10.0f, accent);
    if (resp.hovered) quor::set_hand_cursor();
    quor::add_tooltip(resp, tr("Retirer ce filtre", "Remove this filter"));
    return resp.clicked;
}

void draw_sort_controls(App& app) {
    const std::array<SegmentedOption<bool>, 2> options = {{{true, tr("Notes", "Rating")}, {false, tr("Nom", "Name")}}};
    bool by_rating = app.sort_by_rating_on;
    bool changed = false;
    draw_framed_segmented_choice<bool>(options, by_rating, changed);
    app.sort_by_rating_on = by_rating;
    quor::add_space(6.0f);
    if (quor::add_toggle_tab(app.group_bursts, tr("Grouper les rafales", "Group bursts")).clicked)
        refresh_displayed_list(app);
}

void draw_filter_bar(App& app) {
    const std::string before = app.search;
    // The sort controls keep their room at the right end: the search field takes at most what they left in
    // the previous frame, so the two never overlap on a narrow band.
    ImGuiStorage* st = ImGui::GetStateStorage();
    const ImGuiID sort_key = ImGui::GetID("vn_sort_controls.width");
    const float room = quor::available_width() - st->GetFloat(sort_key, 0.0f) - 12.0f;
    quor::begin_row(24.0f, std::clamp(room, SEARCH_MIN_WIDTH, 200.0f));
    quor::add_search_field("vn_search", app.search, tr("Rechercher\xE2\x80\xA6", "Search\xE2\x80\xA6"));
    quor::end_layout();
    // Read the text itself: the clear button empties it without an edit being reported.
    if (app.search != before) refresh_displayed_view(app);
    quor::add_hairline();
    for (const FilterChip& chip : active_filter_chips(app)) {
        if (!draw_filter_chip(chip.text, chip.dot)) continue;
        switch (chip.clears) {
        case FilterChip::Clears::Stars: app.min_stars.reset(); break;
        case FilterChip::Clears::Label: app.color_filter.reset(); break;
        case FilterChip::Clears::Rejects: app.reject_filter = RejectFilter::ShowAll; break;
        case FilterChip::Clears::Tagged: app.tagged_only = false; break;
        }
    }
    // A band narrower than all its controls cuts the sort controls at the search field and the chips
    // rather than drawing them over those.
    const float rest = std::max(quor::available_width(), 0.0f);
    const ImVec2 wpos = ImGui::GetWindowPos(), wsize = ImGui::GetWindowSize();
    const float rest_left = wpos.x + wsize.x - ImGui::GetStyle().WindowPadding.x - rest;
    ImGui::PushClipRect(ImVec2(rest_left, wpos.y), ImVec2(wpos.x + wsize.x, wpos.y + wsize.y), true);
    quor::begin_rest_right_to_left();
    draw_sort_controls(app);
    st->SetFloat(sort_key, std::max(rest - quor::available_width(), 0.0f));
    quor::end_layout();
    ImGui::PopClipRect();
}

}  // namespace vn
