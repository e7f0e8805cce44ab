// The sidebar's contents: the open folder, the four filters and the quick-collection counts, in three
// collapsible sections. It writes only App fields: the frame driver notices filter changes after the panels and
// rebuilds the displayed list.
#include <algorithm>
#include <array>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/common/shared_widgets.h"
#include "app/library/library.h"
#include "app/pipeline/pipeline_ui.h"
#include "app/shell/sections.h"
#include "app/shell/shell_panels.h"
#include "i18n/i18n.h"
#include "info/unicode.h"
#include "icons/icons.h"
#include "platform/platform.h"
#include "theme/theme.h"
#include "widgets/widgets.h"

namespace vn {

using quor::Role;
using quor::tr;
using quor::body_font;
using quor::body_size;
using quor::faded;

namespace {


// Zero is a fully transparent colour, so a code for which label_color gives nothing paints an
// invisible swatch; any other code gets alpha 255, and callers dim it with faded.
ImU32 label_rgb(ColorLabel code) {
    auto c = label_color(code);
    return c ? IM_COL32(c->r, c->g, c->b, 255) : 0;
}

// French first, then English, the order in which tr takes them. The names of label code n are at
// index n - 1: code 3 reads entry 2, "Vert" / "Green". The loop in draw_label_filter runs from 1
// to 5, so its bound and this array's size must change together.
constexpr std::array<std::pair<const char*, const char*>, 5> LABEL_NAMES = {{
    {"Rouge", "Red"}, {"Jaune", "Yellow"}, {"Vert", "Green"}, {"Bleu", "Blue"}, {"Violet", "Purple"}}};

// A full-width area 1 point high with a hairline through its middle.
void section_separator() {
    // The item takes id 0 because it reacts to nothing. The half-point offset puts the 1-point
    // line exactly over the 1-point area.
    quor::Rect r;
    if (quor::add_item(ImVec2(std::max(quor::available_width(), 0.0f), 1.0f), 0, r))
        ImGui::GetWindowDrawList()->AddLine(ImVec2(r.min.x, r.min.y + 0.5f), ImVec2(r.max.x, r.min.y + 0.5f),
                                            faded(Role::hairline), 1.0f);
}

// Sub-heading of the Filters section.
void draw_sidebar_text(std::string_view text) {
    quor::add_space(4.0f);
    quor::begin_row(24.0f);
    quor::add_space(6.0f);
    quor::add_section_header(text);
    quor::end_layout();
}

// The same row names the open folder and opens another: a click asks for a folder in both states.
void folders_body(App& app) {
    quor::add_space(2.0f);
    quor::Response r;
    if (app.current_folder) {
        // A drive root has no name to show, so "D:\" falls back to the prompt text while its row
        // stays selected.
        std::optional<std::string> name = folder_row_name(*app.current_folder);
        const std::string text = name ? *name : std::string(tr("Ouvrir un dossier\xE2\x80\xA6", "Open a folder\xE2\x80\xA6"));
        std::optional<std::size_t> count;
        // The count stays empty for a folder without photos, so the row shows no number rather
        // than 0.
        if (!app.all_photos.empty()) count = app.all_photos.size();
        r = draw_sidebar_row("folder-open", text, true, count);
    } else {
        r = draw_sidebar_row("folder", tr("Ouvrir un dossier\xE2\x80\xA6", "Open a folder\xE2\x80\xA6"), false,
                             std::nullopt);
    }
    if (r.clicked) {
        // An empty answer from the dialog requests nothing and leaves the current folder as it is.
        if (std::optional<std::string> folder = ask_for_folder_to_open()) request_open_folder(app, *folder);
    }
    quor::add_space(6.0f);
}

// The rating and label filters get their App field by reference and write it themselves; the
// reject and tag rows are handled here, from the click that add_nav_row reports.
void filters_body(App& app) {
    quor::add_space(2.0f);
    draw_sidebar_text(tr("Note", "Rating"));
    draw_rating_filter(app.min_stars);
    quor::add_space(4.0f);
    draw_sidebar_text(tr("\xC3\x89tiquette", "Label"));
    draw_label_filter(app.color_filter);
    quor::add_space(4.0f);
    draw_sidebar_text(tr("Rejets", "Rejects"));
    struct RejectRow {
        const char* icon;
        const char* fr;
        const char* en;
        RejectFilter value;
    };
    const std::array<RejectRow, 3> rows = {{
        {"layout-grid", "Afficher tous", "Show all", RejectFilter::ShowAll},
        {"eye-off", "Masquer les rejets", "Hide rejects", RejectFilter::HideRejected},
        {"x", "Rejets seulement", "Rejects only", RejectFilter::OnlyRejected},
    }};
    // The three rows act as one exclusive choice: a click on the active row writes the same value
    // again and never clears it. The rows drawn before the clicked one show the new choice only in
    // the next frame.
    for (const RejectRow& row : rows) {
        if (quor::add_nav_row(row.icon, tr(row.fr, row.en), app.reject_filter == row.value).clicked)
            app.reject_filter = row.value;
    }
    quor::add_space(4.0f);
    draw_sidebar_text("Tag");
    // The literal is split after \xA9 because a hex escape takes in every hex digit that follows
    // it: the "e" of "es" would become part of the escape.
    if (quor::add_nav_row("check", tr("Tagu\xC3\xA9" "es seulement", "Tagged only"), app.tagged_only).clicked)
        app.tagged_only = !app.tagged_only;
    quor::add_space(6.0f);
}

void collections_body(App& app) {
    quor::add_space(2.0f);
    const FolderCounts& c = folder_counts(app, frame_has_input());
    // No click action: the rows show counts over the whole folder, whatever the filters.
    draw_sidebar_row("star", tr("Retenues (\xE2\x89\xA5 4 \xC3\xA9toiles)", "Keepers (\xE2\x89\xA5 4 stars)"), false,
                     c.keepers);
    draw_sidebar_row("check", tr("Tagu\xC3\xA9" "es", "Tagged"), false, c.tagged);
    draw_sidebar_row("x", tr("Rejets", "Rejects"), false, c.rejected);
    draw_sidebar_row("film", tr("Rafales", "Bursts"), false, c.bursts);
    draw_sidebar_row("grid-2x2", tr("Sans notation", "Unrated"), false, c.unrated);
    quor::add_space(6.0f);
}

}  // namespace

// Trailing separators of both kinds go first, so "C:\Photos\2024\" gives "2024". A path made only
// of separators, such as "/", ends up empty and gives no name. The drive test also asks that no
// separator is left, so a two-character last component ending in a colon deeper in a path still
// counts as a name.
std::optional<std::string> folder_row_name(std::string_view path) {
    while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
    const std::size_t cut = path.find_last_of("/\\");
    std::string_view last = cut == std::string_view::npos ? path : path.substr(cut + 1);
    // A drive root ("D:") has no last component.
    if (last.empty() || (last.size() == 2 && last[1] == ':' && cut == std::string_view::npos)) return std::nullopt;
    // The result is a string of its own, so it doesn't depend on the path's storage.
    return utf8_repair(last);
}

// Counts through count_folder on each call, where the sidebar's own rows go through folder_counts.
// The initializer is positional: its order must stay that of the QuickCounts fields.
QuickCounts quick_counts(const App& app) {
    const FolderCounts c = count_folder(app);
    return QuickCounts{c.keepers, c.tagged, c.rejected, c.bursts, c.unrated};
}

// The chevron is drawn from the `open` passed in and the toggle comes last, so a click shows its
// effect in the next frame, for the arrow and the section's body together.
void draw_sidebar_section_header(std::string_view id, std::string_view title, bool open, App& app) {
    const ImGuiID item = quor::next_auto_id();
    quor::Rect r;
    const bool visible = quor::add_item(ImVec2(std::max(quor::available_width(), 1.0f), 30.0f), item, r);
    if (!visible) return;
    bool hovered = false, held = false;
    const bool clicked = ImGui::ButtonBehavior(ImRect(r.min, r.max), item, &hovered, &held);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (hovered) dl->AddRectFilled(r.min, r.max, faded(Role::hover_fill), 4.0f);
    const std::string upper = quor::to_upper(title);
    ImFont* f = quor::font_of(quor::FontFamily::GeistMonoMedium, 10.5f);
    // Title and icon are centred on this line by half their size: 5.25 points for the 10.5-point
    // text, 6 for the 12-point icon. ImFloor then moves them to whole coordinates.
    const float cy = r.min.y + r.height() * 0.5f;
    quor::draw_text(dl, ImFloor(ImVec2(r.min.x + 6.0f, cy - 10.5f * 0.5f)), upper, faded(Role::muted_text), f, 10.5f);
    quor::draw_icon(dl, open ? "chevron-down" : "chevron-right", ImFloor(ImVec2(r.max.x - 12.0f - 6.0f, cy - 6.0f)),
                    12.0f, faded(Role::muted_text));
    if (clicked) toggle_section(app, id);
}

// The row is filled from both ends: icon from the left, count from the right, and the text gets
// what remains. In a 200-point row with a 20-point count, the text starts at 8 + 14 + 9 = 31 and
// must end at 200 - 8 - 20 - 9 = 163, which leaves it 132 points.
quor::Response draw_sidebar_row(std::string_view icon, std::string_view text, bool selected,
                                std::optional<std::size_t> count) {
    const ImGuiID id = quor::next_auto_id();
    // Read before remember_hover replaces it below. The hover fill uses this earlier value, while
    // the cursor and the tooltip use the current frame's.
    const bool hovered_before = quor::previous_hover(id);
    const float body = body_size();
    ImFont* font = body_font();
    quor::Rect r;
    const bool visible = quor::add_item(ImVec2(std::max(quor::available_width(), 1.0f), 26.0f), id, r);
    quor::Response resp;
    resp.id = id;
    resp.rect = r;
    // A row out of sight returns its id and rectangle only; it skips the button test, so it
    // reports no click.
    if (!visible) return resp;
    resp.clicked = ImGui::ButtonBehavior(ImRect(r.min, r.max), id, &resp.hovered, &resp.held);
    quor::remember_hover(id, resp.hovered);
    if (resp.hovered) quor::set_hand_cursor();

    // A zero fill means no background. Selection is tested first, so a selected row keeps its
    // accent fill under the pointer.
    ImU32 fill = 0;
    ImU32 content = quor::color(Role::text);
    if (selected) {
        fill = quor::color(Role::accent_fill);
        content = quor::color(Role::accent);
    } else if (hovered_before) {
        fill = quor::color(Role::hover_fill);
    }
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (fill) dl->AddRectFilled(r.min, r.max, quor::faded(fill), 4.0f);
    const float cy = r.min.y + r.height() * 0.5f;
    float x = r.min.x + 8.0f;
    quor::draw_icon(dl, icon, ImFloor(ImVec2(x, cy - 7.0f)), 14.0f, quor::faded(content));
    x += 14.0f + 9.0f;
    float right = r.max.x - 8.0f;
    if (count) {
        const std::string n = std::to_string(*count);
        ImFont* mono = quor::font_of(quor::FontFamily::Monospace, 11.0f);
        const float w = quor::text_size(mono, 11.0f, n).x;
        quor::draw_text(dl, ImFloor(ImVec2(right - w, cy - 5.5f)), n, faded(Role::muted_text), mono, 11.0f);
        right -= w + 9.0f;
    }
    const float room = std::max(right - x, 0.0f);
    const ImVec2 ts = quor::text_size(font, body, text);
    if (ts.x <= room) {
        quor::draw_text(dl, ImFloor(ImVec2(x, cy - ts.y * 0.5f)), text, quor::faded(content), font, body);
    } else {
        std::string shown(text);
        const std::string ellipsis = "\xE2\x80\xA6";
        // Measured with the ellipsis at every step, since that is what gets drawn. In a very
        // narrow row the loop stops at an empty string and the ellipsis stands alone.
        while (!shown.empty() && quor::text_size(font, body, shown + ellipsis).x > room) {
            // Steps back over UTF-8 continuation bytes (10xxxxxx) so that a character is removed
            // whole: "Café" is 5 bytes, the last is a continuation, so the cut moves from 4 to 3
            // and leaves "Caf".
            std::size_t cut = shown.size() - 1;
            while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80) --cut;
            shown.resize(cut);
        }
        shown += ellipsis;
        // Needed when even the ellipsis is wider than the room: it would otherwise run into the
        // count.
        dl->PushClipRect(ImVec2(x, r.min.y), ImVec2(right, r.max.y), true);
        quor::draw_text(dl, ImFloor(ImVec2(x, cy - ts.y * 0.5f)), shown, quor::faded(content), font, body);
        dl->PopClipRect();
        if (resp.hovered) {
            // Only a shortened text gets the tooltip. Both ends are passed because a string_view
            // need not end in a zero byte.
            ImGui::BeginTooltip();
            ImGui::TextUnformatted(text.data(), text.data() + text.size());
            ImGui::EndTooltip();
        }
    }
    return resp;
}

// An empty value means no rating filter. Clicking star n asks for at least n, and clicking the
// current minimum clears it: from 3, a click on 5 gives 5 and a click on 3 gives none.
void draw_rating_filter(std::optional<std::uint8_t>& min_stars) {
    quor::begin_row(24.0f);
    quor::add_space(6.0f);
    const unsigned current = min_stars.value_or(0);
    // The change is held back until the loop ends, and the stars are painted from `current`, so
    // all five show the same value in one frame.
    std::optional<std::uint8_t> next = min_stars;
    for (unsigned n = 1; n <= 5; ++n) {
        const ImGuiID id = quor::next_auto_id();
        quor::Rect r;
        if (!quor::add_item(ImVec2(20.0f, 20.0f), id, r)) continue;
        bool hovered = false, held = false;
        const bool clicked = ImGui::ButtonBehavior(ImRect(r.min, r.max), id, &hovered, &held);
        const bool filled = n <= current;
        paint_star(ImGui::GetWindowDrawList(), filled, faded(filled ? Role::warning : Role::muted_text),
                   r.min.x + 10.0f, r.min.y + 10.0f, 8.0f);
        if (clicked) next = n == current ? std::nullopt : std::optional<std::uint8_t>(static_cast<std::uint8_t>(n));
    }
    min_stars = next;
    quor::end_layout();
}

// At most one label is active: a click on another swatch replaces it, and a click on the active
// one or on the final cross clears it. As with the stars, the new value is stored after drawing.
void draw_label_filter(std::optional<ColorLabel>& color_filter) {
    quor::begin_row(24.0f);
    quor::add_space(6.0f);
    std::optional<ColorLabel> next = color_filter;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    for (ColorLabel code = 1; code <= 5; ++code) {
        const ImGuiID id = quor::next_auto_id();
        quor::Rect r;
        if (quor::add_item(ImVec2(22.0f, 22.0f), id, r)) {
            quor::Response resp;
            resp.clicked = ImGui::ButtonBehavior(ImRect(r.min, r.max), id, &resp.hovered, &resp.held);
            dl->AddRectFilled(r.min, r.max, quor::faded(label_rgb(code)), 4.0f);
            // The 1.5-point stroke is centred on its path, hence the 0.75 correction: its outer
            // edge lies 3 points outside the 22-point swatch, which leaves a gap of 1.5 points
            // between them.
            if (color_filter == code)
                dl->AddRect(ImVec2(r.min.x - 3.0f + 0.75f, r.min.y - 3.0f + 0.75f),
                            ImVec2(r.max.x + 3.0f - 0.75f, r.max.y + 3.0f - 0.75f), faded(Role::text), 6.0f, 0, 1.5f);
            quor::add_tooltip(resp, tr(LABEL_NAMES[code - 1].first, LABEL_NAMES[code - 1].second));
            if (resp.clicked) next = color_filter == code ? std::nullopt : std::optional<ColorLabel>(code);
        }
        quor::add_space(2.0f);
    }
    const ImGuiID id = quor::next_auto_id();
    quor::Rect r;
    if (quor::add_item(ImVec2(22.0f, 22.0f), id, r)) {
        quor::Response resp;
        resp.clicked = ImGui::ButtonBehavior(ImRect(r.min, r.max), id, &resp.hovered, &resp.held);
        dl->AddRect(ImVec2(r.min.x + 0.5f, r.min.y + 0.5f), ImVec2(r.max.x - 0.5f, r.max.y - 0.5f),
                    faded(Role::hover_border), 4.0f, 0, 1.0f);
        quor::draw_icon(dl, "x", ImVec2(r.min.x + 5.0f, r.min.y + 5.0f), 12.0f, faded(Role::muted_text));
        quor::add_tooltip(resp, tr("Toutes les \xC3\xA9tiquettes", "All labels"));
        if (resp.clicked) next.reset();
    }
    color_filter = next;
    quor::end_layout();
}

// The id strings are the keys for is_section_open and toggle_section and also choose the body
// below. A new section needs its own branch there, since any id not matched falls through to
// collections_body.
void draw_sidebar(App& app) {
    struct Section {
        const char* id;
        const char* fr;
        const char* en;
    };
    const std::array<Section, 3> sections = {{
        {"dossiers", "Dossiers", "Folders"},
        {"filtres", "Filtres", "Filters"},
        {"collections", "Collections rapides", "Quick collections"},
    }};
    for (const Section& s : sections) {
        ImGui::PushID(s.id);
        // Read before the header, which may toggle it, so the body drawn in this frame agrees with
        // the chevron.
        const bool open = is_section_open(app, s.id);
        draw_sidebar_section_header(s.id, tr(s.fr, s.en), open, app);
        if (open) {
            // As a string_view the id is compared by its characters; comparing the const char*
            // would compare addresses.
            const std::string_view id = s.id;
            if (id == "dossiers") folders_body(app);
            else if (id == "filtres") filters_body(app);
            else collections_body(app);
        }
        section_separator();
        ImGui::PopID();
    }
}

}  // namespace vn
