// The status bar's contents: position, current file, thumbnail loading, running job, a failed save's
// warning, key hints.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/common/shared_widgets.h"
#include "app/file_ops/file_ops.h"
#include "app/library/library.h"
#include "app/shell/shell_panels.h"
#include "icons/icons.h"
#include "info/unicode.h"
#include "theme/theme.h"
#include "widgets/layout.h"
#include "widgets/widgets.h"

namespace vn {

using quor::Role;
using quor::tr;
using quor::body_font;
using quor::body_size;
using quor::faded;

namespace {

ImFont* font_at(float size) { return quor::font_of(quor::FontFamily::Proportional, size); }

float fraction(std::uint64_t done, std::uint64_t total) {
    return total == 0 ? 0.0f : static_cast<float>(done) / static_cast<float>(total);
}

}  // namespace

void draw_status_bar(App& app) {
    constexpr float SPACING = 4.0f;   // between the bar's items (points)
    constexpr float HAIRLINE = 9.0f;  // add_hairline: 4 points, the line, 4 points
    constexpr float NAME_MIN = 60.0f; // the file name is cut no shorter
    constexpr float ICON = 13.0f;     // the warning's icon
    constexpr float WARNING_MIN = 120.0f;  // the warning's text is cut no shorter, unless nothing else is left
    quor::set_item_spacing_x(SPACING);
    // The bar's pieces, left to right: each a width and how to draw it in the width it is given. When the room
    // is short they give way as the breadcrumb does, the least needed first: the key hints from the last, then
    // the file name and a failed save's warning cut with an ellipsis (whole as a tooltip), then the thumbnail
    // progress, the file name and the job's progress left out; the position and the warning stay.
    std::vector<float> widths;
    std::vector<std::function<void(float)>> draws;
    auto piece = [&](float width, std::function<void(float)> draw) {
        widths.push_back(width);
        draws.push_back(std::move(draw));
        return widths.size() - 1;
    };
    auto label_width = [](const std::string& text, float size) { return quor::text_size(font_at(size), size, text).x; };

    // In the comparison, the focused photo's place.
    const std::optional<std::size_t> marked = marked_position(app);
    const std::size_t position = marked ? *marked + 1 : 0;
    const std::string counter = std::to_string(position) + " / " + std::to_string(app.displayed.size());
    piece(label_width(counter, 11.5f) + SPACING + HAIRLINE, [&](float) {
        quor::add_label(counter, faded(Role::muted_text), font_at(11.5f), 11.5f);
        quor::add_hairline();
    });
    // The photo that the loupe shows and the actions apply to: an open burst's member, a compared photo.
    std::optional<std::size_t> name_piece;
    const std::optional<std::string> photo = current_photo(app);
    const std::string name = photo ? display_file_name(*photo) : std::string();
    if (photo) {
        const float w = quor::text_size(body_font(), body_size(), name).x;
        name_piece = piece(w + SPACING + HAIRLINE, [&](float width) {
            quor::add_label_truncated(name, faded(Role::secondary_text), width - SPACING - HAIRLINE, body_font(),
                                      body_size());
            quor::add_hairline();
        });
    }
    std::optional<std::size_t> thumbs_piece;
    std::string thumbs;
    float thumbs_fraction = 0;
    if (app.thumbs_missing != 0 && !app.displayed.empty()) {
        const std::size_t n = app.displayed.size();
        const std::size_t loaded = n - std::min(n, app.thumbs_missing);
        thumbs = std::string(tr("Miniatures", "Thumbnails")) + " " + std::to_string(loaded) + " / " + std::to_string(n);
        thumbs_fraction = fraction(loaded, n);
        thumbs_piece = piece(label_width(thumbs, 11.0f) + SPACING + 80.0f + SPACING + HAIRLINE, [&](float) {
            quor::add_label(thumbs, faded(Role::secondary_text), font_at(11.0f), 11.0f);
            quor::add_progress_bar(faded(Role::accent), thumbs_fraction, 80.0f, 4.0f);
            quor::add_hairline();
        });
    }
    // The open folder's last save failed: its records live only on screen until a save succeeds. Else the
    // folder asked for last could not be read. Else its opening set a rename plan aside.
    const std::string warning =
        app.save_error && app.current_folder ? save_warning_text(*app.current_folder, *app.save_error)
        : app.open_error                     ? open_warning_text(app.open_error->first, app.open_error->second)
        : app.rename_plan_set_aside          ? rename_plan_warning_text(*app.rename_plan_set_aside)
                                             : std::string();
    std::optional<std::size_t> job_piece;
    std::string job;
    if (app.job && app.job_total != 0) {
        job = std::string(job_kind_label(app.job->kind)) + " " + std::to_string(app.job_done) + " / " +
              std::to_string(app.job_total);
        const float after = warning.empty() ? 0.0f : SPACING + HAIRLINE;
        job_piece = piece(label_width(job, 11.0f) + SPACING + 60.0f + after, [&](float) {
            quor::add_label(job, faded(Role::secondary_text), font_at(11.0f), 11.0f);
            quor::add_progress_bar(faded(Role::accent), fraction(app.job_done, app.job_total), 60.0f, 4.0f);
            if (!warning.empty()) quor::add_hairline();
        });
    }
    std::optional<std::size_t> warning_piece;
    if (!warning.empty()) {
        warning_piece = piece(ICON + SPACING + label_width(warning, 11.0f), [&](float width) {
            const ImU32 colour = faded(Role::warning);
            quor::Rect r;
            if (quor::add_item(ImVec2(ICON, ICON), 0, r))
                quor::draw_icon(ImGui::GetWindowDrawList(), "triangle-alert", r.min, ICON, colour);
            quor::add_label_truncated(warning, colour, width - ICON - SPACING, font_at(11.0f), 11.0f);
        });
    }
    const std::size_t first_hint = widths.size();
    for (const auto& [key, description] : key_hints()) piece(key_hint_width(key, description), nullptr);

    std::vector<quor::GiveStep> steps;
    for (std::size_t i = widths.size(); i-- > first_hint;) steps.push_back({i, std::nullopt});
    if (name_piece) steps.push_back({*name_piece, std::min(widths[*name_piece], NAME_MIN + SPACING + HAIRLINE)});
    if (warning_piece) steps.push_back({*warning_piece, std::min(widths[*warning_piece], ICON + SPACING + WARNING_MIN)});
    for (const auto& p : {thumbs_piece, name_piece, job_piece})
        if (p) steps.push_back({*p, std::nullopt});
    const quor::RowFit fit = quor::fit_row(widths, steps, SPACING, std::max(quor::available_width(), 0.0f));

    for (std::size_t i = 0; i < first_hint; ++i)
        if (fit.shown[i]) draws[i](fit.widths[i]);
    std::size_t hints = 0;
    while (first_hint + hints < widths.size() && fit.shown[first_hint + hints]) ++hints;
    if (hints == 0) return;
    quor::begin_rest_right_to_left();
    draw_key_hints(hints);
    quor::end_layout();
}

}  // namespace vn
