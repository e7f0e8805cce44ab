// File jobs on the interface side: the drain of job messages and the status bar's contents.
//
// Index:
//   [SECTION] Drain of job messages
//   [SECTION] Status bar
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <system_error>

#include "app/common/shared_widgets.h"
#include "app/file_ops/file_ops.h"
#include "app/library/library.h"
#include "host/host.h"
#include "icons/icons.h"
#include "info/unicode.h"
#include "theme/theme.h"
#include "vars/vars.h"
#include "widgets/widgets.h"
#include "xmp/xmp.h"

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

// [SECTION] Drain of job messages ------------------------------------------------------------------------

namespace {

std::string folder_of(const std::string& path) {
    std::string p = std::filesystem::path(path).parent_path().string();
    return p.empty() ? std::string(".") : p;
}

bool in_open_folder(const App& app, const std::string& path) {
    if (!app.current_folder) return false;
    std::error_code ec;
    return std::filesystem::equivalent(folder_of(path), *app.current_folder, ec);
}

// The record of a photo just moved, when it changed since the job took it: the job carried the old one.
std::optional<ImageMeta> changed_during_job(const App& app, const std::string& source) {
    auto start = app.job->photos.find(source);
    // A photo of a folder that is no longer open has no current record here.
    if (start == app.job->photos.end() || !std::ranges::count(app.all_photos, source)) return std::nullopt;
    auto now = app.meta.find(source);
    ImageMeta current = now != app.meta.end() ? now->second : ImageMeta{};
    if (current == start->second) return std::nullopt;
    return current;
}

// Records for photos outside the open folder, once the job that put the photos there has ended (so no worker
// writes the same state files): merged into each folder's state file, or into App when that folder is open.
void write_late_records(App& app) {
    std::map<std::string, std::vector<CarriedRecord>> by_folder;
    std::vector<CarriedRecord> open_folder_records;
    for (CarriedRecord& r : app.job_late_records) {
        if (in_open_folder(app, r.path))
            open_folder_records.push_back(std::move(r));
        else
            by_folder[folder_of(r.path)].push_back(std::move(r));
    }
    app.job_late_records.clear();
    take_carried_records(app, std::move(open_folder_records));
    for (const auto& [folder, records] : by_folder) {
        auto map = load_folder_state(folder);
        for (const CarriedRecord& r : records) map[r.path] = r.meta;
        save_folder_state(folder, map);
        auto check = load_folder_state(folder);
        for (const CarriedRecord& r : records) {
            auto it = check.find(r.path);
            const bool stored = it != check.end() ? it->second == r.meta : has_nothing_to_store(r.meta);
            if (stored) continue;
            app.job_errors.push_back(display_file_name(r.path) + " : " + TARGET_STATE_NOT_WRITTEN);
        }
    }
}

// Takes the job's waiting messages; with `wait`, first waits for one (or for the worker to be gone).
// `at_exit`: the program is ending, so the ingest's destination is not opened.
void drain_job(App& app, bool wait, bool at_exit) {
    if (!app.job) return;
    const JobKind kind = app.job->kind;
    std::vector<std::string> moved;
    std::vector<CarriedRecord> carried;
    bool finished = false;
    auto take = [&](JobMessage& m) {
        app.job_total = m.total;
        app.job_done = m.done;
        if (!m.file.empty()) app.job_file = m.file;
        if (m.error) app.job_errors.push_back(std::move(*m.error));
        if (m.record) carried.push_back(std::move(*m.record));
        if (m.path) {
            if (kind == JobKind::Move) {
                moved.push_back(*m.path);
                // A record changed while the photo waited for its move follows it (after the one carried).
                if (m.target)
                    if (auto late = changed_during_job(app, *m.path)) carried.push_back(CarriedRecord{*m.target, *late});
            } else if (kind == JobKind::Ingest) {
                ++app.ingest_copied;
                std::string parent = std::filesystem::path(*m.path).parent_path().string();
                if (parent.empty()) app.last_ingest_dest.reset();
                else app.last_ingest_dest = parent;
            }
        }
        if (m.finished) finished = true;
    };
    if (wait)
        if (auto m = app.job->rx.recv()) take(*m);
    while (auto m = app.job->rx.try_recv()) take(*m);
    if (!finished && !app.job->rx.senders_alive()) {
        // The worker is gone: what it sent just before going is still to be read.
        while (auto m = app.job->rx.try_recv()) take(*m);
        if (!finished) {
            app.job_errors.push_back(JOB_LOST_ERROR);
            finished = true;
        }
    }

    for (const std::string& path : moved) {
        if (auto t = app.thumb_textures.find(path); t != app.thumb_textures.end()) {
            quor::release_texture(t->second);
            app.thumb_textures.erase(t);
        }
        app.exif.erase(path);
        app.thumb_failures.erase(path);
    }
    drop_photos(app, moved);
    // Records carried into the open folder: its state file is ours to write. Those for another folder (the
    // job's destination, or the folder the job started from when another one was opened since) are written
    // to its state file when the job has ended.
    std::vector<CarriedRecord> open_folder_records;
    for (CarriedRecord& r : carried) {
        if (in_open_folder(app, r.path))
            open_folder_records.push_back(std::move(r));
        else
            app.job_late_records.push_back(std::move(r));
    }
    take_carried_records(app, std::move(open_folder_records));
    // The window and the status bar settle, and the periodic save writes what changed, even with no input.
    if (!moved.empty() || !carried.empty()) quor::request_repaint(std::chrono::milliseconds(600));
    if (!finished) return;
    quor::request_repaint();
    app.job.reset();
    if (kind == JobKind::Ingest) end_ingest(app);
    write_late_records(app);
    app.job_folder_locks.clear();  // the job writes no state file any more
    if (app.job_sidecars_held) {
        // The sidecars a save left alone while the job ran are written now.
        app.job_sidecars_held = false;
        ask_sidecars_again(app);
    }
    if (!at_exit && kind == JobKind::Ingest && app.open_after_ingest && app.job_errors.empty()) {
        std::optional<std::string> dest = std::move(app.last_ingest_dest);
        app.last_ingest_dest.reset();
        if (dest && may_leave_folder(app, *dest)) open_folder(app, *dest);
    }
}

}  // namespace

void drain_job_messages(App& app) { drain_job(app, false, false); }

void finish_job_at_exit(App& app) {
    if (!app.job) return;
    if (app.job->cancel) app.job->cancel->store(true);
    while (app.job) drain_job(app, true, true);
}

// [SECTION] Status bar -----------------------------------------------------------------------------------

const char* job_kind_label(JobKind kind) {
    switch (kind) {
        case JobKind::Copy: return tr("Copie", "Copy");
        case JobKind::Move: return tr("D\xC3\xA9placement", "Move");
        case JobKind::Export: return "Export";
        case JobKind::Ingest: return "Ingest";
    }
    return "";
}

std::string save_warning_text(const std::string& folder, const std::string& error) {
    return std::string(tr("Enregistrement impossible : ", "Cannot save: ")) + utf8_repair(folder) + tr(" : ", ": ") +
           utf8_repair(shown_text(error));
}

std::string unsaved_changes_text(const std::string& folder, const std::string& error) {
    return std::string(tr("Les derni\xC3\xA8res modifications de ", "The last changes to ")) + utf8_repair(folder) +
           tr(" n'ont pas pu \xC3\xAAtre enregistr\xC3\xA9""es : ", " could not be saved: ") + utf8_repair(shown_text(error));
}

std::string open_warning_text(const std::string& folder, const std::string& error) {
    return std::string(tr("Ouverture impossible : ", "Cannot open: ")) + utf8_repair(folder) + tr(" : ", ": ") +
           utf8_repair(shown_text(error));
}

std::string rename_plan_warning_text(const std::string& set_aside) {
    return std::string(tr("Plan de renommage refus\xC3\xA9, mis de c\xC3\xB4t\xC3\xA9 : ",
                          "Rename plan refused and set aside: ")) +
           utf8_repair(set_aside);
}

std::string state_file_warning_text(const std::string& kept, bool moved) {
    const std::string name = utf8_repair(kept);
    if (moved)
        return std::string(tr("\xC3\x89tat du dossier illisible, gard\xC3\xA9 sous ", "Unreadable folder state kept as ")) +
               name + tr(" : ouvert sans ses d\xC3\xA9""cisions", ": opened without its decisions");
    return std::string(tr("\xC3\x89tat du dossier illisible (", "Unreadable folder state (")) + name +
           tr(") : ouvert sans ses d\xC3\xA9""cisions", "): opened without its decisions");
}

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

    const bool has_current = app.current && *app.current < app.displayed.size();
    const std::size_t position = has_current ? *app.current + 1 : 0;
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
    // folder asked for last could not be read. Else its opening found its state file damaged, or set a rename
    // plan aside.
    const std::string warning =
        app.save_error && app.current_folder ? save_warning_text(*app.current_folder, *app.save_error)
        : app.open_error                     ? open_warning_text(app.open_error->first, app.open_error->second)
        : app.state_file_set_aside
            ? state_file_warning_text(*app.state_file_set_aside, *app.state_file_set_aside != STATE_FILE_NAME)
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
