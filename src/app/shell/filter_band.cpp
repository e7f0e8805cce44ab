// The filter band above the central view: text search, one removable chip per active filter, the sort choice
// and the burst grouping. The chips and the sort only write App fields (the frame driver rebuilds the displayed
// list after the panels); the search, on every edit, and the grouping toggle rebuild it themselves.
#include <algorithm>
#include <array>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/common/shared_widgets.h"
#include "app/library/library.h"
#include "app/shell/shell_panels.h"
#include "host/host.h"
#include "i18n/i18n.h"
#include "icons/icons.h"
#include "info/unicode.h"
#include "theme/theme.h"
#include "widgets/input/input.h"
#include "widgets/widgets.h"

namespace vn {

using quor::Role;
using quor::tr;

namespace {

constexpr std::array<std::pair<const char*, const char*>, 5> LABEL_NAMES = {{
    {"Rouge", "Red"}, {"Jaune", "Yellow"}, {"Vert", "Green"}, {"Bleu", "Blue"}, {"Violet", "Purple"}}};

// The search field's width when the band has room, and the least it narrows to: its icon and a few characters
// (points).
constexpr float SEARCH_WIDTH = 200.0f;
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
            name = tr(LABEL_NAMES[code - 1].first, LABEL_NAMES[code - 1].second);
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

float filter_chip_width(std::string_view text, bool dot) {
    return quor::text_size(quor::font_of(quor::FontFamily::GeistMedium, 12.0f), 12.0f, text).x + 34.0f +
           (dot ? 12.0f : 0.0f);
}

std::string filter_count_text(std::size_t count) {
    if (count == 1) return tr("1 filtre", "1 filter");
    return fill(tr("{} filtres", "{} filters"), std::to_string(count));
}

FilterBandFit fit_filter_band(const FilterBandWidths& w, float spacing, float room) {
    enum : std::size_t { SEARCH, HAIRLINE, FIRST_CHIP };
    enum class Pass { Narrow, Drop, Last };
    struct Plan {
        quor::RowFit fit;
        std::size_t more = 0, sort = 0, toggle = 0;
        bool fits = false;
    };
    auto plan = [&](bool chips, bool more, Pass pass) {
        std::vector<float> widths{w.search, w.hairline};
        if (chips) widths.insert(widths.end(), w.chips.begin(), w.chips.end());
        else if (!w.chips.empty()) widths.push_back(w.count);
        Plan p;
        p.more = widths.size();
        if (more) widths.push_back(w.more);
        p.sort = widths.size();
        widths.push_back(w.sort);
        p.toggle = widths.size();
        widths.push_back(w.toggle);
        std::vector<quor::GiveStep> steps{{SEARCH, w.search_hint}, {p.toggle, w.toggle_least}};
        if (pass != Pass::Narrow) {
            steps.push_back({p.toggle, std::nullopt});
            steps.push_back({p.sort, std::nullopt});
            steps.push_back({SEARCH, w.search_least});
        }
        if (pass == Pass::Last) {
            steps.push_back({HAIRLINE, std::nullopt});
            steps.push_back({SEARCH, std::nullopt});
        }
        p.fit = quor::fit_row(widths, steps, spacing, room);
        // Whole: within the room, and nothing narrowed below its least (the last resort of fit_row).
        float sum = 0;
        std::size_t shown = 0;
        for (std::size_t i = 0; i < widths.size(); ++i) {
            if (!p.fit.shown[i]) continue;
            sum += p.fit.widths[i] + (shown++ != 0 ? spacing : 0.0f);
        }
        const float search_least = pass == Pass::Narrow ? w.search_hint : w.search_least;
        p.fits = sum <= room + 0.5f && (!p.fit.shown[SEARCH] || p.fit.widths[SEARCH] >= search_least - 0.5f) &&
                 (!p.fit.shown[p.toggle] || p.fit.widths[p.toggle] >= w.toggle_least - 0.5f);
        return p;
    };
    auto result = [&](const Plan& p, bool chips, bool more) {
        FilterBandFit out;
        out.search = p.fit.shown[SEARCH] ? p.fit.widths[SEARCH] : 0.0f;
        out.hairline = p.fit.shown[HAIRLINE];
        out.chips = chips;
        out.more = more;
        out.sort = p.fit.shown[p.sort];
        out.toggle = p.fit.shown[p.toggle] ? p.fit.widths[p.toggle] : 0.0f;
        return out;
    };
    if (const Plan p = plan(true, false, Pass::Narrow); p.fits) return result(p, true, false);
    // What is given back goes to the search field before the grouping toggle, which thus stays in the menu.
    if (const Plan p = plan(true, true, Pass::Drop); p.fits) return result(p, true, true);
    if (w.chips.empty()) return result(plan(true, true, Pass::Last), true, true);
    return result(plan(false, true, Pass::Last), false, true);
}

namespace {

// One chip with its own tooltip (see draw_filter_chip).
bool draw_chip(std::string_view text, std::optional<ImU32> dot, const char* tooltip) {
    ImFont* f = quor::font_of(quor::FontFamily::GeistMedium, 12.0f);
    const ImVec2 ts = quor::text_size(f, 12.0f, text);
    const ImGuiID id = quor::next_auto_id();
    quor::Rect r;
    if (!quor::add_item(ImVec2(filter_chip_width(text, dot.has_value()), 22.0f), id, r)) return false;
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
    quor::add_tooltip(resp, tooltip);
    return resp.clicked;
}

}  // namespace

bool draw_filter_chip(std::string_view text, std::optional<ImU32> dot) {
    return draw_chip(text, dot, tr("Retirer ce filtre", "Remove this filter"));
}

namespace {

std::array<SegmentedOption<bool>, 2> sort_options() {
    return {{{true, tr("Notes", "Rating")}, {false, tr("Nom", "Name")}}};
}

const char* grouping_label() { return tr("Grouper les rafales", "Group bursts"); }

// The grouping toggle `width` wide at most: its label is cut with an ellipsis, and shown whole as a tooltip,
// when the band gives it less than its whole width.
void draw_grouping_toggle(App& app, float width) {
    const char* label = grouping_label();
    ImFont* f = quor::font_of(quor::FontFamily::GeistMedium, 12.0f);
    const std::string shown = quor::ellipsize(f, 12.0f, label, width - quor::tab_button_width(""));
    if (quor::add_toggle_tab(app.group_bursts, shown).clicked) refresh_displayed_list(app);
    if (shown != label) quor::add_item_tooltip(label);
}

// Right to left: the sort choice at the right edge, then 6 points and the grouping toggle.
void draw_sort_and_grouping(App& app, bool sort, std::optional<float> toggle_width) {
    if (sort) {
        const auto options = sort_options();
        bool by_rating = app.sort_by_rating_on;
        bool changed = false;
        draw_framed_segmented_choice<bool>(options, by_rating, changed);
        app.sort_by_rating_on = by_rating;
    }
    if (toggle_width) {
        quor::add_space(6.0f);
        draw_grouping_toggle(app, *toggle_width);
    }
}

// Narrowest the grouping toggle gets before it is left out: three characters and the ellipsis.
float narrowest_toggle(std::string_view label) {
    std::size_t i = 0;
    for (int chars = 0; chars < 3 && i < label.size(); ++chars) {
        char32_t cp = 0;
        const std::size_t n = decode_utf8(label, i, cp);
        i += n == 0 ? 1 : n;
    }
    if (i >= label.size()) return quor::tab_button_width(label);
    return quor::tab_button_width(std::string(label.substr(0, i)) + "\xE2\x80\xA6");
}

}  // namespace

void draw_sort_controls(App& app) {
    draw_sort_and_grouping(app, true, quor::tab_button_width(grouping_label()));
}

namespace {

void clear_filter(App& app, FilterChip::Clears what) {
    switch (what) {
        case FilterChip::Clears::Stars: app.min_stars.reset(); break;
        case FilterChip::Clears::Label: app.color_filter.reset(); break;
        case FilterChip::Clears::Rejects: app.reject_filter = RejectFilter::ShowAll; break;
        case FilterChip::Clears::Tagged: app.tagged_only = false; break;
    }
}

// The "…" button at the band's end and its menu, which holds what the band left out: the filters' chips, the
// grouping toggle and the sort choice, each on a row of its own and working as on the band.
void draw_more_menu(App& app, const std::vector<FilterChip>& chips, const FilterBandFit& fit) {
    const quor::Response r = quor::add_icon_button("ellipsis");
    quor::add_tooltip(r, tr("Plus", "More"));
    if (r.clicked) ImGui::OpenPopup("vn_band_more");
    // Under the button, its right edge on the button's: the band's end is the window's on a small window.
    ImGui::SetNextWindowPos(ImVec2(r.rect.max.x, r.rect.max.y + 4.0f), ImGuiCond_Always, ImVec2(1.0f, 0.0f));
    app.band_menu_open = ImGui::BeginPopup("vn_band_more");
    if (!app.band_menu_open) return;
    if (escape_pressed()) {
        ImGui::CloseCurrentPopup();
        app.band_menu_open = false;
    }
    if (!fit.chips) {
        for (const FilterChip& chip : chips) {
            quor::begin_row(24.0f, filter_chip_width(chip.text, chip.dot.has_value()));
            if (draw_filter_chip(chip.text, chip.dot)) clear_filter(app, chip.clears);
            quor::end_layout();
        }
    }
    if (fit.toggle <= 0.0f) {
        quor::begin_row(24.0f, quor::tab_button_width(grouping_label()));
        draw_grouping_toggle(app, quor::tab_button_width(grouping_label()));
        quor::end_layout();
    }
    if (!fit.sort) {
        // Right to left as on the band, so that the choices read in the same order.
        const auto options = sort_options();
        quor::begin_row(24.0f, framed_segmented_width<bool>(options), true);
        draw_sort_and_grouping(app, true, std::nullopt);
        quor::end_layout();
    }
    ImGui::EndPopup();
}

}  // namespace

void draw_filter_bar(App& app) {
    app.band_menu_open = false;  // until the "…" menu is drawn open below
    const std::string before = app.search;
    const char* hint = tr("Rechercher\xE2\x80\xA6", "Search\xE2\x80\xA6");
    const std::vector<FilterChip> chips = active_filter_chips(app);
    const std::string count = filter_count_text(chips.size());

    FilterBandWidths w;
    w.search = SEARCH_WIDTH;
    w.search_hint = std::clamp(quor::search_field_width(hint), SEARCH_MIN_WIDTH, SEARCH_WIDTH);
    w.search_least = SEARCH_MIN_WIDTH;
    w.hairline = 9.0f;
    for (const FilterChip& chip : chips) w.chips.push_back(filter_chip_width(chip.text, chip.dot.has_value()));
    w.count = filter_chip_width(count, false);
    w.more = 24.0f;
    const auto options = sort_options();
    w.sort = framed_segmented_width<bool>(options);
    w.toggle = 6.0f + quor::tab_button_width(grouping_label());
    w.toggle_least = 6.0f + narrowest_toggle(grouping_label());
    const FilterBandFit fit = fit_filter_band(w, quor::item_spacing_x(), std::max(quor::available_width(), 0.0f));

    if (fit.search > 0.0f) {
        quor::begin_row(24.0f, fit.search);
        quor::add_search_field("vn_search", app.search, hint);
        quor::end_layout();
        // Read the text itself: the clear button empties it without an edit being reported.
        if (app.search != before) refresh_displayed_view(app);
    }
    if (fit.hairline) quor::add_hairline();
    if (fit.chips) {
        for (const FilterChip& chip : chips)
            if (draw_filter_chip(chip.text, chip.dot)) clear_filter(app, chip.clears);
    } else if (draw_chip(count, std::nullopt, tr("Retirer ces filtres", "Remove these filters"))) {
        for (const FilterChip& chip : chips) clear_filter(app, chip.clears);
    }
    if (!fit.sort && fit.toggle <= 0.0f && !fit.more) return;
    quor::begin_rest_right_to_left();
    if (fit.more) draw_more_menu(app, chips, fit);
    draw_sort_and_grouping(app, fit.sort, fit.toggle > 0.0f ? std::optional<float>(fit.toggle - 6.0f) : std::nullopt);
    quor::end_layout();
}

}  // namespace vn
