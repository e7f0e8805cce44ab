// The AI console: one line per AI job with its status, start time, file, duration, prompt and answer.
// UI thread only. The lines are drawn from App.ai_log itself (no copy per frame); the clear button takes effect
// after the list is drawn, so a frame never draws a list that changes under it.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "app/ai/ai_ui.h"
#include "app/common/shared_widgets.h"
#include "host/host.h"
#include "i18n/i18n.h"
#include "icons/icons.h"
#include "theme/theme.h"
#include "widgets/widgets.h"

namespace vn {

using quor::FontFamily;
using quor::Role;
using quor::tr;

std::string ai_console_duration(std::uint64_t duration_ms) {
    std::string text = "— ";
    if (duration_ms >= 1000) {
        text += quor::format_number(1, static_cast<double>(duration_ms) / 1000.0);
        text += " s";
    } else {
        text += std::to_string(duration_ms);
        text += " ms";
    }
    return text;
}

std::string_view ai_prompt_first_line(std::string_view prompt) {
    const std::size_t nl = prompt.find('\n');
    if (nl == std::string_view::npos) return prompt;
    std::string_view line = prompt.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

namespace {

void icon_item(std::string_view icon, float size, ImU32 tint) {
    const quor::Rect r = quor::place_item(ImVec2(size, size));
    quor::draw_icon(ImGui::GetWindowDrawList(), icon, r.min, size, tint);
}

void draw_ai_console_row(const AiLogEntry& e) {
    quor::begin_row(18);
    if (e.running) icon_item("loader-circle", 13, quor::color(Role::accent));
    else if (e.failed) icon_item("x", 13, quor::color(Role::danger));
    else icon_item("circle-check", 13, quor::color(Role::success));
    std::string label = "[";
    label += e.time;
    label += "] ";
    label += shown_text(e.file);
    ImFont* small = quor::font_of(FontFamily::Proportional, 11);
    quor::add_label(label, quor::color(Role::muted_text), small, 11);
    if (e.duration_ms) quor::add_label(ai_console_duration(*e.duration_ms), quor::color(Role::muted_text), small, 11);
    quor::end_layout();
}

void draw_ai_console_prompt_line(const AiLogEntry& e) {
    quor::begin_row(18);
    icon_item("corner-down-right", 12, quor::color(Role::accent));
    const std::string prompt = shown_text(e.prompt);
    const std::string_view first = ai_prompt_first_line(prompt);
    if (!first.empty()) quor::add_label(first, quor::color(Role::accent));
    quor::end_layout();
}

void draw_ai_console_entry(const AiLogEntry& e) {
    draw_ai_console_row(e);
    draw_ai_console_prompt_line(e);
    quor::add_wrapped(shown_text(e.body), quor::color(e.failed ? Role::danger : Role::text),
                      quor::font_of(FontFamily::Proportional, 11.5f), 11.5f);
    ImGui::Separator();
}

// A finished line out of view is not laid out again: a blank item of its height, kept in the list's per-id
// memory with the width and body it was measured at, stands in for it. A full console (300 lines of wrapped
// answers) would otherwise cost several milliseconds every frame while a job streams. Each line is one group,
// so a line and its stand-in leave the layout in the same state.
void draw_ai_console_entries(const std::vector<AiLogEntry>& log) {
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const float clip_top = ImGui::GetWindowDrawList()->GetClipRectMin().y;
    const float clip_bottom = ImGui::GetWindowDrawList()->GetClipRectMax().y;
    const float width = ImGui::GetContentRegionAvail().x;
    for (std::size_t i = 0; i < log.size(); ++i) {
        const AiLogEntry& e = log[i];
        const ImGuiID key = ImHashData(&e.job, sizeof e.job, ImGui::GetID("vn_ai_line"));
        const ImGuiID height_key = ImHashStr("h", 0, key), width_key = ImHashStr("w", 0, key);
        const ImGuiID size_key = ImHashStr("n", 0, key);
        const float top = ImGui::GetCursorScreenPos().y;
        // The body's length, whether it failed and the language it is shown in (see shown_text).
        const int body_size = static_cast<int>(std::min<std::size_t>(e.body.size(), 0x1fffffff)) * 4 + (e.failed ? 2 : 0) +
                              (quor::current_lang() == quor::Lang::En ? 1 : 0);
        const float known = storage->GetFloat(height_key, -1.0f);
        if (!e.running && known > 0 && storage->GetFloat(width_key) == width && storage->GetInt(size_key, -1) == body_size &&
            (top + known < clip_top || top > clip_bottom)) {
            ImGui::Dummy(ImVec2(width, known));
            continue;
        }
        ImGui::PushID(static_cast<int>(i));
        ImGui::BeginGroup();
        draw_ai_console_entry(e);
        ImGui::EndGroup();
        ImGui::PopID();
        storage->SetFloat(height_key, ImGui::GetItemRectSize().y);
        storage->SetFloat(width_key, width);
        storage->SetInt(size_key, body_size);
    }
}

// The status row; true when the clear button was clicked.
bool draw_ai_console_header(const App& app) {
    bool clear = false;
    quor::begin_row(24);
    const std::uint32_t n = app.ai_worker && app.ai_worker->pending ? app.ai_worker->pending->load() : 0;
    if (n > 0) {
        std::string text = std::to_string(n);
        text += tr(" en attente", " pending");
        quor::add_chip(quor::Tone::Accent, "loader-circle", text);
    } else {
        quor::add_chip(quor::Tone::Success, "circle-check", tr("Au repos", "Idle"));
    }
    quor::begin_rest_right_to_left();
    clear = quor::add_small_icon_text_button("trash-2", tr("Effacer", "Clear")).clicked;
    quor::end_layout();
    quor::end_layout();
    return clear;
}

}  // namespace

void draw_ai_console_window(App& app, float width, std::string_view icon, std::string_view title, bool& close) {
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    w->DC.CursorMaxPos.x = std::max(w->DC.CursorMaxPos.x, w->DC.CursorPos.x + width);
    if (quor::add_dialog_header(icon, quor::color(Role::accent), title)) close = true;
    const bool clear = draw_ai_console_header(app);
    ImGui::Separator();
    if (ImGui::BeginChild("vn_ai_console_list", ImVec2(0, 0), false)) {
        // Sticks to the bottom: a list scrolled to its end keeps its newest line in view as lines grow.
        const bool at_bottom = ImGui::GetScrollY() >= ImGui::GetScrollMaxY() - 1.0f;
        draw_ai_console_entries(app.ai_log);
        if (at_bottom) ImGui::SetScrollHereY(1.0f);
        // The toolkit gives the list its scroll bar and its scrolled place from the last frame's lines: a list
        // that changed shows them in the next frame, which an idle window would not draw.
        const ImGuiWindow* list = ImGui::GetCurrentWindow();
        if (std::abs(list->DC.CursorMaxPos.y - list->DC.CursorStartPos.y - list->ContentSize.y) > 1.0f)
            quor::request_repaint();
    }
    ImGui::EndChild();
    if (clear) app.ai_log.clear();
}

}  // namespace vn
