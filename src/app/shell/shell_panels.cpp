// Contents of the shell: the title bar with its command buttons, the display window and
// the about box body. The status bar, the sidebar and the filter band live in status_bar.cpp, sidebar.cpp and
// filter_band.cpp.
//
// Index:
//   [SECTION] Panels giving way
//   [SECTION] Title bar and command bar
//   [SECTION] Display window
//   [SECTION] About window body
#include "app/shell/shell_panels.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "about/about.h"
#include "app/common/shared_widgets.h"
#include "app/common/tool_window.h"
#include "app/file_ops/file_ops.h"
#include "app/library/library.h"
#include "app/library_ui/library_ui.h"
#include "app/shell/settings.h"
#include "i18n/i18n.h"
#include "icons/icons.h"
#include "info/unicode.h"
#include "platform/platform.h"
#include "theme/theme.h"
#include "widgets/input/input.h"
#include "widgets/widgets.h"

namespace vn {

using quor::Role;
using quor::tr;
using quor::body_font;
using quor::body_size;
using quor::faded;

namespace {

constexpr const char* FRAMEWORK_VERSION = "0.4.0";



// Shows the native folder picker (the frame waits for it) and opens the chosen folder.
void pick_and_open_folder(App& app) {
    if (std::optional<std::string> folder = ask_for_folder_to_open()) request_open_folder(app, *folder);
}

}  // namespace

// [SECTION] Panels giving way ------------------------------------------------------------------------------

ShellPanelFit fit_shell_panels(ImVec2 room, float sidebar, float inspector, ImVec2 central) {
    enum : std::size_t { SIDEBAR, INSPECTOR, CENTRAL };
    const std::array<quor::GiveStep, 4> steps = {{
        {INSPECTOR, std::min(inspector, INSPECTOR_LEAST_WIDTH)},
        {SIDEBAR, std::min(sidebar, quor::SIDEBAR_MIN_WIDTH)},
        {INSPECTOR, std::nullopt},
        {SIDEBAR, std::nullopt},
    }};
    const quor::RowFit fit = quor::fit_row({sidebar, inspector, central.x}, steps, 0.0f, room.x);
    ShellPanelFit out;
    out.sidebar = fit.shown[SIDEBAR] ? fit.widths[SIDEBAR] : 0.0f;
    out.inspector = fit.shown[INSPECTOR] ? fit.widths[INSPECTOR] : 0.0f;
    out.filmstrip = room.y - FILMSTRIP_HEIGHT >= central.y ? FILMSTRIP_HEIGHT : FILMSTRIP_HEADER_HEIGHT;
    return out;
}

// [SECTION] Title bar and command bar ----------------------------------------------------------------------

std::vector<std::string> breadcrumb_pieces(std::string_view path) {
    std::vector<std::string> pieces;
    std::string piece;
    for (char c : utf8_repair(path)) {
        if (c == '/' || c == '\\') {
            if (!piece.empty()) pieces.push_back(std::move(piece));
            piece.clear();
        } else {
            piece += c;
        }
    }
    if (!piece.empty()) pieces.push_back(std::move(piece));
    if (pieces.empty() && !path.empty()) pieces.emplace_back("/");
    return pieces;
}

void draw_view_switch(App& app) {
    const std::array<SegmentedOption<ViewMode>, 2> options = {{
        {ViewMode::Loupe, "Loupe"},
        {ViewMode::Grid, tr("Grille", "Grid")},
    }};
    ViewMode chosen = app.view;
    bool changed = false;
    draw_framed_segmented_choice<ViewMode>(options, chosen, changed);
    if (changed) enter_view(app, chosen);
}

void draw_command_buttons(App& app) {
    auto icon_button = [](const char* icon, const char* fr, const char* en) {
        quor::Response r = quor::add_icon_button(icon, true);
        quor::add_tooltip(r, tr(fr, en));
        return r.clicked;
    };
    if (icon_button("circle-help", "\xC3\x80 propos de Vornetta", "About Vornetta")) app.about.open = true;
    if (icon_button("settings", "Affichage\xE2\x80\xA6", "Display\xE2\x80\xA6")) app.show_display = true;
    quor::add_hairline();
    draw_view_switch(app);
    quor::add_hairline();
    if (icon_button("save", "Exporter en JPEG\xE2\x80\xA6", "Export as JPEG\xE2\x80\xA6")) app.show_export = true;
    if (icon_button("copy", "Copier / D\xC3\xA9placer\xE2\x80\xA6", "Copy / Move\xE2\x80\xA6")) app.show_transfer = true;
    if (icon_button("folder-open", "Ouvrir un dossier", "Open a folder")) pick_and_open_folder(app);
    if (icon_button("hard-drive", "Ingest (carte m\xC3\xA9moire)\xE2\x80\xA6", "Ingest (memory card)\xE2\x80\xA6"))
        app.show_ingest = true;
}

BreadcrumbFit fit_breadcrumb(const std::vector<float>& widths, float ellipsis_width, float separator_width,
                             float spacing, float room) {
    const std::size_t n = widths.size();
    if (n == 0) return {};
    // The pieces from `first` on, separators between them, the ellipsis piece and its separator in front.
    auto shown_width = [&](std::size_t first, bool ellipsis) {
        float w = 0;
        std::size_t items = 0;
        if (ellipsis) {
            w += ellipsis_width + separator_width;
            items += 2;
        }
        for (std::size_t i = first; i < n; ++i) {
            w += widths[i];
            ++items;
            if (i + 1 < n) {
                w += separator_width;
                ++items;
            }
        }
        return w + spacing * static_cast<float>(items - 1);
    };
    for (std::size_t first = 0; first < n; ++first)
        if (shown_width(first, first > 0) <= room) return {first, first > 0, false};
    // No room for the ellipsis piece: the last piece alone, cut only when even it does not fit.
    return {n - 1, false, widths.back() > room};
}

namespace {

constexpr float BREADCRUMB_SEPARATOR = 12.0f;  // the chevron between pieces, points

// One piece of the breadcrumb: a hoverable item ("vn_crumb_N", "vn_crumb_more" for the ellipsis piece), cut to
// `width` with an ellipsis when the text is wider. Shows `tooltip` while hovered, when there is one.
void draw_breadcrumb_piece(const char* id, std::string_view text, ImU32 colour, float width,
                           std::string_view tooltip) {
    ImFont* font = body_font();
    const float body = body_size();
    const ImVec2 full = quor::text_size(font, body, text);
    const std::string shown = quor::ellipsize(font, body, text, width);
    const ImGuiID item = ImGui::GetID(id);
    quor::Rect r;
    if (!quor::add_item(ImVec2(std::min(full.x, std::max(width, 0.0f)), full.y), item, r)) return;
    ImGui::ItemHoverable(ImRect(r.min, r.max), item);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->PushClipRect(r.min, r.max, true);
    quor::draw_text(dl, r.min, shown, colour, font, body);
    dl->PopClipRect();
    if (!tooltip.empty()) quor::add_item_tooltip(tooltip);
}

// The folder's path in `room` points, from the current place of the row.
void draw_breadcrumb(const std::string& folder, float room) {
    // The tooltips show the path as the pieces do.
    const std::string path = utf8_repair(folder);
    const std::vector<std::string> pieces = breadcrumb_pieces(path);
    if (pieces.empty()) return;
    ImFont* font = body_font();
    const float body = body_size();
    std::vector<float> widths;
    for (const std::string& p : pieces) widths.push_back(quor::text_size(font, body, p).x);
    const BreadcrumbFit fit = fit_breadcrumb(widths, quor::text_size(font, body, "\xE2\x80\xA6").x,
                                             BREADCRUMB_SEPARATOR, quor::item_spacing_x(), room);
    auto separator = [] {
        quor::Rect r;
        if (quor::add_item(ImVec2(BREADCRUMB_SEPARATOR, BREADCRUMB_SEPARATOR), 0, r))
            quor::draw_icon(ImGui::GetWindowDrawList(), "chevron-right", r.min, BREADCRUMB_SEPARATOR,
                            faded(Role::muted_text));
    };
    if (fit.ellipsis) {
        draw_breadcrumb_piece("vn_crumb_more", "\xE2\x80\xA6", faded(Role::secondary_text), room, path);
        separator();
    }
    for (std::size_t i = fit.first; i < pieces.size(); ++i) {
        const bool last = i + 1 == pieces.size();
        const std::string id = "vn_crumb_" + std::to_string(i);
        // With the ellipsis piece gone, the last piece carries the whole path.
        const bool alone = fit.first > 0 && !fit.ellipsis;
        draw_breadcrumb_piece(id.c_str(), pieces[i], faded(last ? Role::text : Role::secondary_text),
                              fit.cut_last ? room : widths[i], alone ? std::string_view(path) : std::string_view());
        if (!last) separator();
    }
}

}  // namespace

void draw_title_bar(App& app) {
    quor::set_item_spacing_x(2.0f);
    quor::add_brand_header(nullptr, APP_NAME, APP_VERSION);
    quor::add_hairline();
    // The command buttons first, from the right edge: the breadcrumb gets the room left of them and no more.
    quor::begin_rest_right_to_left();
    draw_command_buttons(app);
    const quor::Rect free = quor::free_rect();
    quor::end_layout();
    // A gap as wide as a hairline's margins between the path and the first button.
    const float room = std::max(free.width() - 8.0f, 0.0f);
    quor::begin_row_in(quor::Rect{free.min, ImVec2(free.min.x + room, free.max.y)}, false);
    if (!app.current_folder) {
        quor::add_label_truncated(tr("Aucun dossier", "No folder"), faded(Role::muted_text), room, body_font(),
                                  body_size());
    } else {
        draw_breadcrumb(*app.current_folder, room);
    }
    quor::end_layout();
}

void draw_command_bar(App& app) { draw_title_bar(app); }

// [SECTION] Display window -------------------------------------------------------------------------------

namespace {

struct ThemeName {
    ThemeChoice theme;
    const char* fr;
    const char* en;
};

constexpr std::array<ThemeName, 6> THEME_NAMES = {{
    {ThemeChoice::System, "Syst\xC3\xA8me", "System"},
    {ThemeChoice::Paper, "Kordavel Papier", "Kordavel Paper"},
    {ThemeChoice::Night, "Kordavel Nuit", "Kordavel Night"},
    {ThemeChoice::Oscilloscope, "Oscilloscope", "Oscilloscope"},
    {ThemeChoice::Lab, "Laboratoire (papier millim\xC3\xA9tr\xC3\xA9)", "Lab (graph paper)"},
    {ThemeChoice::Draft, "Brouillon (manuscrit)", "Draft (handwritten)"},
}};

const char* theme_display_name(ThemeChoice t) {
    for (const ThemeName& n : THEME_NAMES)
        if (n.theme == t) return tr(n.fr, n.en);
    return tr(THEME_NAMES[0].fr, THEME_NAMES[0].en);
}

void grid_label(const char* fr, const char* en) {
    ImGui::TableNextColumn();
    ImGui::AlignTextToFramePadding();
    ImGui::PushStyleColor(ImGuiCol_Text, quor::color(Role::secondary_text));
    ImGui::TextUnformatted(tr(fr, en));
    ImGui::PopStyleColor();
    ImGui::TableNextColumn();
}

}  // namespace

void list_theme_names(ThemeChoice& current, bool& changed) {
    for (std::size_t i = 0; i < THEME_NAMES.size(); ++i) {
        const ThemeName& n = THEME_NAMES[i];
        ImGui::PushID(static_cast<int>(i));
        quor::Response r = quor::add_selectable("theme", tr(n.fr, n.en), n.theme == current);
        ImGui::PopID();
        if (r.clicked && n.theme != current) {
            current = n.theme;
            changed = true;
        }
    }
}

void draw_appearance_section(Appearance& appearance, Lang& lang, bool& changed) {
    grid_label("Th\xC3\xA8me", "Theme");
    if (quor::begin_combo("vn_theme", theme_display_name(appearance.theme), 220.0f)) {
        list_theme_names(appearance.theme, changed);
        quor::end_combo();
    }
    ImGui::TableNextRow();

    grid_label("Langue", "Language");
    const std::array<SegmentedOption<Lang>, 2> options = {{{Lang::Fr, "Fran\xC3\xA7" "ais"}, {Lang::En, "English"}}};
    bool lang_changed = false;
    draw_framed_segmented_choice<Lang>(options, lang, lang_changed);
    if (lang_changed) {
        // At once: everything drawn after this row is already in the new language.
        quor::set_lang(lang);
        changed = true;
    }
    ImGui::TableNextRow();

    grid_label("\xC3\x89" "chelle de l'interface", "Interface scale");
    if (quor::add_zoom_control(appearance)) changed = true;
}

void draw_caption_template_row(std::string& caption_template) {
    quor::begin_row(26.0f);
    quor::add_text_field("vn_caption_template", caption_template, 260.0f);
    quor::Response reset = quor::add_small_icon_text_button("undo-2", tr("R\xC3\xA9initialiser", "Reset"));
    if (reset.clicked) caption_template = "{filename}";
    quor::end_layout();
}

void draw_display_window(App& app, float width, std::string_view icon, std::string_view title, bool& close) {
    begin_tool_window_body(width, icon, title, close);
    quor::add_section_header(tr("Apparence", "Appearance"));
    bool changed = false;
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(6.0f, 4.0f));
    if (ImGui::BeginTable("vn_appearance_grid", 2, ImGuiTableFlags_SizingFixedFit)) {
        ImGui::TableNextRow();
        draw_appearance_section(app.settings.appearance, app.settings.lang, changed);
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
    if (changed) save_settings(app.settings);

    quor::add_space(8.0f);
    quor::add_section_header(tr("Vignettes", "Thumbnails"));
    ImGui::PushStyleColor(ImGuiCol_Text, quor::color(Role::secondary_text));
    ImGui::TextUnformatted(tr("Libell\xC3\xA9 des vignettes :", "Thumbnail label:"));
    ImGui::PopStyleColor();
    draw_caption_template_row(app.caption_template);
    show_variables_window();
    end_tool_window_body();
}

// [SECTION] About window body ----------------------------------------------------------------------------

quor::AboutInfo about_info() {
    quor::AboutInfo info;
    info.version = APP_VERSION;
    // What the program itself links besides the framework, with the licences they are distributed under.
    // exiv2 is GPL-2.0-or-later, so the program as a whole is distributed under GPL-3.0-or-later.
    info.components = {
        {"Vornetta", "GPL-3.0-or-later"},
        {"Exiv2", "GPL-2.0-or-later"},
        {"libjpeg-turbo", "IJG AND BSD-3-Clause AND Zlib"},
        {"nlohmann/json", "MIT"},
        {"libcurl", "curl"},
        {"GTK 3", "LGPL-2.1-or-later"},
    };
    info.name = APP_NAME;
    info.tagline = tr("Capture, tri et pr\xC3\xA9paration d'images.", "Capture, culling and preparation of images.");
    info.rights_notice = tr("\xC2\xA9 2026 Les auteurs de Vornetta", "\xC2\xA9 2026 The Vornetta authors");
    info.site_label = "vornetta.example";
    info.site_url = "https://vornetta.example/";
    return info;
}

namespace {

void draw_framework_badge(const quor::AboutInfo& info) {
    quor::begin_centred_column();
    quor::add_label(info.name, faded(Role::accent), quor::font_of(quor::FontFamily::GeistSemiBold, 18.0f), 18.0f);
    quor::add_label("v" + info.version, faded(Role::muted_text), quor::font_of(quor::FontFamily::Proportional, 11.0f),
                    11.0f);
    quor::add_label(std::string("QuorFramework ") + FRAMEWORK_VERSION, faded(Role::muted_text),
                    quor::font_of(quor::FontFamily::Proportional, 10.0f), 10.0f);
    if (!info.tagline.empty()) {
        quor::add_space(4.0f);
        quor::add_wrapped_centred(info.tagline, faded(Role::text), body_font(), body_size());
    }
    quor::end_layout();
}

void draw_about_scroll(const quor::AboutInfo& info, AboutState& about) {
    draw_framework_badge(info);
    quor::add_space(10.0f);
    quor::add_separator();
    quor::add_space(8.0f);
    quor::show_about_body(about.logo, info);
}

}  // namespace

float about_scroll_max_height(float screen_height) { return std::max(280.0f, screen_height - 140.0f); }

bool draw_about_body(App& app) {
    const quor::AboutInfo info = about_info();
    const float screen_h = ImGui::GetMainViewport()->WorkSize.y;
    ImGuiStorage* st = ImGui::GetStateStorage();
    // The window never grows taller than the main window (ImGui fits a window to at most the screen less its
    // safe-area padding): the area gets at most what is left of that by the window's other parts (title bar,
    // margins, check box), as measured in the previous frame.
    const ImGuiID extras_key = ImGui::GetID("vn_about_scroll.extras");
    const float room = screen_h - 2.0f * ImGui::GetStyle().DisplaySafeAreaPadding.y - st->GetFloat(extras_key, 0.0f);
    const float max_h = std::min(about_scroll_max_height(screen_h), room);
    // The area is as tall as its content (measured in the previous frame), within the limit.
    const ImGuiID key = ImGui::GetID("vn_about_scroll.height");
    const float h = std::max(std::min(st->GetFloat(key, max_h), max_h), 1.0f);
    ImGui::BeginChild("vn_about_scroll", ImVec2(0.0f, h), false, ImGuiWindowFlags_NoBackground);
    draw_about_scroll(info, app.about);
    const float used = ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y;
    ImGui::EndChild();
    st->SetFloat(key, std::max(used, 1.0f));

    quor::add_space(5.0f);
    quor::add_separator();
    quor::Response box = quor::add_checkbox("vn_about_dont_show",
                                            tr("Ne plus afficher au d\xC3\xA9marrage", "Do not show at startup"),
                                            app.about.dont_show);
    const ImGuiWindow* w = ImGui::GetCurrentWindow();
    const float content = w->DC.CursorMaxPos.y - w->DC.CursorStartPos.y;
    st->SetFloat(extras_key, w->TitleBarHeight() + 2.0f * w->WindowPadding.y + content - h);
    return box.changed;
}

}  // namespace vn
