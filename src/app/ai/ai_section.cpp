// The inspector's local AI section (server state, model and its download, image resolution, queued jobs,
// console button, the focused photo's AI description and scores) and the grid menu's AI status row.
// UI thread only; nothing here talks to the server (the tick does).
//
// Index:
//   [SECTION] Texts
//   [SECTION] Server row
//   [SECTION] Model and resolution
//   [SECTION] Photo in focus
//   [SECTION] Section body and status row
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

#include "about/about.h"
#include "app/ai/ai_ui.h"
#include "app/common/shared_widgets.h"
#include "app/library/library.h"
#include "i18n/i18n.h"
#include "icons/icons.h"
#include "platform/platform.h"
#include "theme/theme.h"
#include "widgets/input/input.h"
#include "widgets/widgets.h"

namespace vn {

using quor::FontFamily;
using quor::Role;
using quor::tr;

// The page that tells how to install the server, opened by the download button.
inline constexpr const char* AI_SERVER_DOWNLOAD_URL = "https://ollama.com/download";

// [SECTION] Texts -----------------------------------------------------------------------------------------------

std::string ai_model_entry_label(const ModelInfo& model) {
    // The result is display text only: list_vision_models compares and stores the bare model name,
    // never this label with its size.
    std::string s = model.name;
    s += " (";
    s += quor::format_number(1, static_cast<double>(model.size_gib));
    s += tr(" Go)", " GB)");
    return s;
}

// Looks the value up in AI_RESOLUTIONS. A value that is not among the choices gives "?", so the
// combo still has a preview, and the setting itself is left as it is.
std::string ai_resolution_label(std::uint32_t resolution) {
    for (const AiResolutionChoice& c : AI_RESOLUTIONS)
        if (c.value == resolution) return tr(c.fr, c.en);
    return "?";
}

// A missing score reads as 0: artistic 4 with no technical score gives "Art 4 · Tech 0".
std::string ai_scores_label(const ImageMeta& meta) {
    std::string s = "Art ";
    s += std::to_string(meta.ai_rating_artistic.value_or(0));
    s += " · Tech ";
    s += std::to_string(meta.ai_rating_technical.value_or(0));
    return s;
}

void open_ai_server_download() { (void)quor::open_url(AI_SERVER_DOWNLOAD_URL); }

// Starts no probe itself: it puts the shared state back so that probe_step starts one at its next
// call. Until the answer comes the state is Unknown, which also hides the model part of the
// section.
void check_ai_server(App& app) {
    app.ai_state = AiAvailability::Unknown;
    // probe_step waits until more than 10 seconds have passed since the last probe; 60 seconds in
    // the past is well over that, so the wait is skipped.
    app.last_ai_probe = Clock::now() - std::chrono::seconds(60);
    // Makes the next probe ask for the model list too, and lets take_probe_report replace the list
    // held now.
    app.models_loaded = false;
    app.ai_probe_rx.reset();  // a probe still under way would answer for the state before the click
}

// pulling_model doubles as the running flag: while it is set a second click does nothing.
// download_step clears it on the final line, or when the download's thread has ended without one.
void start_model_download(App& app) {
    if (app.ai_model.empty() || app.pulling_model) return;
    app.pull_rx = start_model_pull(app.ai_server, app.ai_model);
    app.pulling_model = app.ai_model;
    // Kept apart from pulling_model because it outlives it: after a failure it still names the
    // model in front of the last status line.
    app.pull_label_model = app.ai_model;
    // Set at once because the line under the combo is drawn only for a non-empty status;
    // download_step then overwrites it with each line received.
    app.pull_status = tr("Démarrage…", "Starting…");
}

namespace {

// [SECTION] Server row ------------------------------------------------------------------------------------------

struct StateLook {
    Role dot;
    const char* fr;
    const char* en;
    Role text;
};
// Indexed by the numeric value of AiAvailability, so the rows must stay in the order of that enum.
// The first row also serves for a value past the end.
constexpr StateLook STATE_LOOKS[] = {
    {Role::muted_text, "Vérification…", "Checking…", Role::secondary_text},
    {Role::success, "Ollama actif", "Ollama running", Role::text},
    {Role::danger, "Ollama inactif", "Ollama not running", Role::secondary_text},
};

// While the last check could not run, the row says so rather than a state it did not see.
constexpr StateLook CHECK_FAILED_LOOK = {Role::warning, "Vérification impossible", "Check could not run",
                                         Role::secondary_text};

void draw_ai_server_status(App& app) {
    const auto i = static_cast<std::size_t>(app.ai_state);
    // A failed check takes precedence over the state in this row only; the rest of the section
    // still follows ai_state.
    const StateLook& look = app.ai_probe_error ? CHECK_FAILED_LOOK : STATE_LOOKS[i < std::size(STATE_LOOKS) ? i : 0];
    quor::begin_row(24);
    const quor::Rect dot = quor::place_item(ImVec2(10, 10));
    // Radius 4 around the centre of the 10 by 10 item leaves a margin of 1 on each side.
    ImGui::GetWindowDrawList()->AddCircleFilled({dot.min.x + 5, dot.min.y + 5}, 4, quor::color(look.dot), 16);
    quor::add_label(tr(look.fr, look.en), quor::color(look.text));
    quor::begin_rest_right_to_left();
    ImGui::PushID("ai_check");
    const quor::Response check = quor::add_small_icon_button("rotate-cw", quor::color(Role::muted_text));
    ImGui::PopID();
    quor::add_tooltip(check, tr("Vérifier Ollama", "Check Ollama"));
    // Two layouts are open here, the right-to-left rest and the row around it, and each needs its
    // own end.
    quor::end_layout();
    quor::end_layout();
    // Handled once the row is closed. draw_ai_section reads ai_state after this function returns,
    // so a click already changes what is drawn below in the same frame.
    if (check.clicked) check_ai_server(app);
    // A probe that could not run says why, as the download's line does.
    if (app.ai_probe_error)
        quor::add_wrapped(shown_text(THREAD_NOT_STARTED + *app.ai_probe_error), quor::color(Role::danger),
                          quor::font_of(FontFamily::Proportional, 11), 11);
}

// [SECTION] Model and resolution --------------------------------------------------------------------------------

// A list entry whose text is drawn as it is: a model name is never part of a widget id or a format.
bool plain_selectable(int index, std::string_view text, bool selected) {
    // Every entry uses the same hidden label, so the index alone tells their ids apart.
    ImGui::PushID(index);
    const bool clicked = ImGui::Selectable("##entry", selected);
    ImGui::PopID();
    // The item rectangle is that of the last item submitted, so it must be read before anything
    // else is added.
    const ImVec2 at = ImGui::GetItemRectMin();
    ImGui::GetWindowDrawList()->AddText(at, quor::color(Role::text), text.data(), text.data() + text.size());
    return clicked;
}

// Ids use the position in the full model list, not among the vision models, so they stay distinct
// when others are skipped. The notice also appears when models are installed but none is a vision
// model.
void list_vision_models(App& app) {
    bool any = false;
    for (std::size_t i = 0; i < app.ai_models.size(); ++i) {
        const ModelInfo& m = app.ai_models[i];
        if (!is_vision_model(m)) continue;
        any = true;
        if (plain_selectable(static_cast<int>(i), ai_model_entry_label(m), m.name == app.ai_model) &&
            m.name != app.ai_model)
            app.ai_model = m.name;
    }
    if (!any)
        quor::add_label(tr("Aucun modèle vision installé", "No vision model installed"), quor::color(Role::muted_text));
}

void draw_ai_model_combo(App& app) {
    quor::begin_row(26);
    // Leaves 96 for the Pull button but never goes under 80: 300 available gives a combo of 204,
    // while 150 would give 54 and is raised to 80.
    const float width = std::max(quor::available_width() - 96.0f, 80.0f);
    const std::string preview = app.ai_model.empty() ? tr("— aucun —", "— none —") : app.ai_model;
    if (quor::begin_combo("ai_model_combo", preview, width)) {
        list_vision_models(app);
        quor::end_combo();
    }
    ImGui::PushID("ai_pull");
    const quor::Response pull = quor::add_icon_text_button("download", "Pull");
    ImGui::PopID();
    quor::add_tooltip(pull, tr("Télécharger le modèle", "Download the model"));
    quor::end_layout();
    if (pull.clicked) start_model_download(app);
    // The download's model and line while it runs; after a failed one, its last line stays readable.
    const std::optional<std::string>& pulled = app.pulling_model ? app.pulling_model : app.pull_label_model;
    // After a successful download both names are empty, so the line disappears even though
    // pull_status still holds its last text.
    if (pulled && !app.pull_status.empty()) {
        std::string line = "Pull ";
        line += *pulled;
        line += tr(" : ", ": ");
        line += shown_text(app.pull_status);
        quor::add_wrapped(line, quor::color(Role::accent), quor::font_of(FontFamily::Proportional, 11), 11);
    }
}

void draw_ai_resolution_combo(App& app) {
    quor::begin_row(26);
    quor::add_label(tr("Résolution", "Resolution"), quor::color(Role::secondary_text));
    quor::add_space(8);
    if (quor::begin_combo("ai_res_combo", ai_resolution_label(app.ai_resolution),
                          std::max(quor::available_width(), 80.0f))) {
        for (const AiResolutionChoice& c : AI_RESOLUTIONS) {
            // The entries share the id "res"; the resolution value keeps them apart, so two
            // choices must not have the same value.
            ImGui::PushID(static_cast<int>(c.value));
            // The new value applies to jobs asked for from now on: start_ai_action and
            // queue_burst_pick read it when they prepare a job.
            if (quor::add_selectable("res", tr(c.fr, c.en), c.value == app.ai_resolution).clicked)
                app.ai_resolution = c.value;
            ImGui::PopID();
        }
        quor::end_combo();
    }
    quor::end_layout();
}

// An invisible button takes the clicks and the look is painted over its rectangle by hand, so the
// size passed to it and the painted corners must agree.
void draw_console_button(App& app) {
    // An invisible button may not have a zero width, hence the minimum of 1.
    const float w = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    // Read before the button is submitted, since that moves the cursor past it.
    const ImVec2 p0 = ImGui::GetCursorScreenPos();
    const bool clicked = ImGui::InvisibleButton("ai_console_button", ImVec2(w, 26));
    const bool hovered = ImGui::IsItemHovered();
    const ImVec2 p1{p0.x + w, p0.y + 26};
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Taken before the click is applied, so fill, border and ink agree within the frame; the
    // toggled look shows from the next one.
    const bool open = app.show_ai_console;
    if (open) dl->AddRectFilled(p0, p1, quor::color(Role::accent_fill), 4);
    else if (hovered) dl->AddRectFilled(p0, p1, quor::color(Role::hover_fill), 4);
    dl->AddRect(p0, p1, quor::color(open ? Role::accent : Role::border), 4);
    const ImU32 ink = quor::color(open ? Role::accent : Role::text);
    const char* text = tr("Console IA", "AI console");
    ImFont* font = quor::font_of(FontFamily::Proportional, quor::text_style_size(quor::TextStyle::Button));
    const float size = quor::text_style_size(quor::TextStyle::Button);
    const ImVec2 ts = quor::text_size(font, size, text);
    // Centres icon (14), gap (6) and text as one block: from 0 to 200 with a text 60 wide, the
    // icon starts at 60 and the text at 80.
    const float x = (p0.x + p1.x - (14 + 6 + ts.x)) * 0.5f;
    const float cy = (p0.y + p1.y) * 0.5f;
    quor::draw_icon(dl, "terminal", ImFloor(ImVec2(x, cy - 7)), 14, ink);
    quor::draw_text(dl, ImFloor(ImVec2(x + 20, cy - ts.y * 0.5f)), text, ink, font, size);
    if (clicked) app.show_ai_console = !app.show_ai_console;
}

// [SECTION] Photo in focus --------------------------------------------------------------------------------------

void draw_ai_scores(const ImageMeta& meta) {
    quor::begin_row(18);
    const quor::Rect star = quor::place_item(ImVec2(14, 14));
    paint_star(ImGui::GetWindowDrawList(), true, quor::color(Role::warning), star.min.x + 7, star.min.y + 7, 6.5f);
    std::string overall = std::to_string(meta.ai_rating_overall.value_or(0));
    overall += "/5";
    quor::add_label(overall, quor::color(Role::text), quor::font_of(FontFamily::GeistMonoMedium, 12), 12);
    quor::add_space(8);
    quor::add_label(ai_scores_label(meta), quor::color(Role::muted_text), quor::font_of(FontFamily::Proportional, 11),
                    11);
    quor::end_layout();
}

// Draws nothing without a focused photo or when that photo has no record. The description and the
// scores are independent, and the hairline appears only if at least one of them follows.
void draw_focused_ai_results(App& app) {
    const auto photo = focused_photo(app);
    if (!photo) return;
    const auto it = app.records().meta.find(*photo);
    if (it == app.records().meta.end()) return;
    const ImageMeta& m = it->second;
    if (m.ai_description || m.ai_rating_overall) quor::add_vertical_hairline();
    if (m.ai_description) {
        quor::add_section_header(tr("Description IA", "AI description"));
        quor::add_wrapped(*m.ai_description, quor::color(Role::text));
        quor::add_space(4);
    }
    // The overall score decides for the whole block: the other scores, or a comment stored alone
    // as apply_burst_pick can do, are not drawn without it.
    if (m.ai_rating_overall) {
        draw_ai_scores(m);
        if (m.ai_rating_comment)
            quor::add_wrapped(*m.ai_rating_comment, quor::color(Role::secondary_text),
                              quor::font_of(FontFamily::GeistItalic, quor::text_style_size(quor::TextStyle::Body)));
        quor::add_space(4);
    }
}

}  // namespace

// [SECTION] Section body and status row -------------------------------------------------------------------------

void draw_ai_section(App& app) {
    quor::add_space(4);
    draw_ai_server_status(app);
    quor::add_space(6);
    // Unknown counts as not available here, so the download button also shows while a check is
    // under way.
    if (app.ai_state != AiAvailability::Available) {
        ImGui::PushID("ai_download_server");
        if (quor::add_icon_text_button("download", tr("Télécharger Ollama", "Download Ollama")).clicked)
            open_ai_server_download();
        ImGui::PopID();
        quor::add_space(8);
    } else {
        quor::add_label(tr("Modèle", "Model"), quor::color(Role::secondary_text));
        draw_ai_model_combo(app);
        quor::add_space(4);
        draw_ai_resolution_combo(app);
        quor::add_space(8);
        // The count is read once, so the test and the text use the same number even if a job ends
        // in between. No worker, or one without a counter, counts as 0.
        const std::uint32_t n = app.ai_worker && app.ai_worker->pending ? app.ai_worker->pending->load() : 0;
        if (n > 0) {
            std::string text = std::to_string(n);
            text += tr(" tâche(s) en attente", " task(s) pending");
            quor::begin_row(22);
            quor::add_chip(quor::Tone::Accent, "loader-circle", text);
            quor::end_layout();
            quor::add_space(4);
        }
        draw_console_button(app);
        draw_focused_ai_results(app);
        quor::add_space(4);
    }
    quor::add_space(6);
}

// Reads only the name, not the server's state: any chosen model gives the second text, and an
// empty name gives the first even if the server is down too.
const char* ai_model_status_text(const std::string& ai_model) {
    return ai_model.empty() ? tr("Aucun modèle sélectionné", "No model selected")
                            : tr("Ollama non disponible", "Ollama not available");
}

// Disabled, the entry is information only and cannot be clicked.
void draw_ai_model_status(const std::string& ai_model) {
    ImGui::BeginDisabled();
    quor::add_menu_item("unplug", ai_model_status_text(ai_model));
    ImGui::EndDisabled();
}

}  // namespace vn
