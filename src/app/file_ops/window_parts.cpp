// Parts shared by the file-operation windows: the action row, the target-folder row and the job progress
// section. UI thread only.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

#include "app/common/shared_widgets.h"
#include "app/file_ops/file_ops.h"
#include "i18n/i18n.h"
#include "info/unicode.h"
#include "platform/platform.h"
#include "theme/theme.h"
#include "widgets/layout.h"
#include "widgets/widgets.h"

namespace vn {

// A size of zero or less keeps the current font. The push and the pop test the same condition and
// must stay paired.
void draw_label(std::string_view text, quor::Role colour, float size) {
    if (size > 0.0f) quor::push_font(quor::FontFamily::Proportional, size);
    ImGui::PushStyleColor(ImGuiCol_Text, quor::color(colour));
    // Both ends are passed because a string_view need not end in a null byte; a percent sign in a
    // file name is also drawn as it is.
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    // Into the draw log (headless tests), as the framework's own labels go.
    const ImDrawList* list = ImGui::GetWindowDrawList();
    // Has to follow the text directly, since GetItemRectMin refers to the last item, and come
    // before pop_font, so that the font logged is the one drawn with.
    quor::log_drawn_text(ImGui::GetItemRectMin(), text, ImGui::GetFont(), ImGui::GetFontSize(),
                         quor::Rect{list->GetClipRectMin(), list->GetClipRectMax()});
    ImGui::PopStyleColor();
    if (size > 0.0f) quor::pop_font();
}

void draw_label_cut(std::string_view text, quor::Role colour, float size, float max_width) {
    ImFont* font = size > 0.0f ? quor::font_of(quor::FontFamily::Proportional, size) : ImGui::GetFont();
    const float font_size = size > 0.0f ? size : ImGui::GetFontSize();
    // A negative max_width means the rest of the line; zero is kept as a real width of zero.
    if (max_width < 0.0f) max_width = ImGui::GetContentRegionAvail().x;
    quor::add_label_truncated(text, quor::color(colour), std::max(0.0f, max_width), font, font_size);
}

void draw_label_wrapped(std::string_view text, quor::Role colour) { quor::add_wrapped(text, quor::color(colour)); }

// Fills the "{}" holes from left to right: "{} / {}" with 3 and 12 becomes "3 / {}", then "3 /
// 12". A format without a hole comes back unchanged, and a second hole stays when b is absent.
std::string fill_counts(const char* format, std::uint64_t a, std::optional<std::uint64_t> b) {
    std::string out(format);
    std::size_t hole = out.find("{}");
    if (hole != std::string::npos) out.replace(hole, 2, std::to_string(a));
    // Searching from the start again finds the second hole, because the first has already been
    // replaced by digits.
    if (b && (hole = out.find("{}")) != std::string::npos) out.replace(hole, 2, std::to_string(*b));
    return out;
}

// Returns true only on the frame of a click while enabled. The hint, if given, is drawn after
// EndDisabled, so it is not dimmed with the button.
bool draw_dialog_host(bool enabled, std::string_view text, std::string_view icon, const std::optional<DialogHint>& hint) {
    bool clicked = false;
    quor::begin_row(30.0f, 0.0f, true);
    ImGui::BeginDisabled(!enabled);
    clicked = quor::add_primary_button(icon, text).clicked && enabled;
    ImGui::EndDisabled();
    if (hint) {
        const ImVec2 size = quor::text_size(ImGui::GetFont(), ImGui::GetFontSize(), hint->text);
        const quor::Rect r = quor::place_item(size);
        quor::draw_text(ImGui::GetWindowDrawList(), r.min, hint->text, quor::tone_text_color(hint->tone),
                        ImGui::GetFont(), ImGui::GetFontSize());
    }
    quor::end_layout();
    return clicked;
}

void draw_target_folder(std::optional<std::string>& folder) {
    if (quor::add_icon_text_button("folder-open", quor::tr("Dossier cible\xE2\x80\xA6", "Target folder\xE2\x80\xA6")).clicked) {
        // When no folder comes back, the earlier choice is kept.
        if (std::optional<std::string> picked = ask_for_folder(quor::tr("Dossier cible", "Target folder")))
            folder = std::move(picked);
    }
    ImGui::SameLine();
    if (!folder) draw_label(quor::tr("Aucun dossier choisi", "No folder chosen"), quor::Role::muted_text);
    else draw_label(utf8_repair(*folder), quor::Role::secondary_text, 11.5f);
}

// Draws inside the calling window. Errors stay visible after the job has ended, until a new start
// clears them through reset_job_view.
void draw_job_progress_modal(App& app) {
    if (!app.job && app.job_errors.empty()) return;
    if (app.job) {
        // An empty total would divide by zero, so the bar stays at 0 then.
        const float fraction = app.job_total == 0 ? 0.0f
                                                  : static_cast<float>(app.job_done) / static_cast<float>(app.job_total);
        // Leaves 110 units beside the bar for the count, but never makes the bar narrower than 60.
        const float width = std::max(60.0f, ImGui::GetContentRegionAvail().x - 110.0f);
        ImGui::AlignTextToFramePadding();
        quor::add_progress_bar(quor::color(quor::Role::accent), fraction, width, 4.0f);
        ImGui::SameLine();
        draw_label(fill_counts("{} / {}", app.job_done, app.job_total), quor::Role::secondary_text, 11.5f);
        // The window keeps its width whatever the name: a long one is cut, the whole name in its tooltip.
        if (!app.job_file.empty()) draw_label_cut(app.job_file, quor::Role::muted_text, 11.0f);
        // Cancelling only raises the flag. app.job stays set here, so the progress remains on
        // screen until the job is cleared elsewhere.
        if (quor::add_icon_text_button("x", quor::tr("Annuler", "Cancel")).clicked && app.job->cancel)
            app.job->cancel->store(true);
    }
    if (!app.job_errors.empty()) {
        quor::add_space(4.0f);
        draw_label(fill_counts(quor::tr("{} erreur(s)", "{} error(s)"), app.job_errors.size()), quor::Role::danger);
        const std::size_t n = app.job_errors.size();
        // Wrapped, so that the error text after a long file name is read whole in a window of the same width.
        for (std::size_t k = 0; k < 3 && k < n; ++k)
            draw_label_wrapped(shown_text(app.job_errors[n - 1 - k]), quor::Role::muted_text);
    }
}

}  // namespace vn
