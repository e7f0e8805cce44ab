// The JPEG export window and the copy/move window: scope, destination, options, progress, start button.
//
// Index:
//   [SECTION] Frame pieces
//   [SECTION] Export window
//   [SECTION] Copy/move window
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <initializer_list>

#include "app/common/shared_widgets.h"
#include "app/common/tool_window.h"
#include "app/file_ops/file_ops.h"
#include "app/library/library.h"
#include "app/library_ui/library_ui.h"
#include "info/unicode.h"
#include "platform/folder_lock.h"
#include "widgets/input/input.h"
#include "widgets/widgets.h"

namespace vn {

using quor::Role;
using quor::tr;
using quor::body_font;
using quor::body_size;
using quor::faded;

namespace {


// Resets the job counters and lists, as every start does, and notes what the job is for its outcome.
void reset_job_view(App& app, std::size_t total, JobKind kind, const std::string& destination) {
    // Clearing the lists also takes the previous job's errors and outcome off the windows, so a
    // start must call this before it adds an error of its own.
    app.job_done = 0;
    app.job_total = total;
    app.job_file.clear();
    app.job_errors.clear();
    app.ingest_outcome.reset();
    // Only the kind and destination are known at the start. end_transfer settles the counts and
    // marks the outcome finished; draw_transfer_outcome shows nothing before that.
    app.transfer_outcome = TransferOutcome{kind, destination};
}

// The outcome of the last job of these kinds, where the ingest window says its own: green when every photo
// went, in the warning colour when some failed or were never reached; wrapped, as a destination may be long.
// Until another job starts or the window closes.
void draw_transfer_outcome(App& app, std::initializer_list<JobKind> kinds, bool close) {
    if (app.job || !app.transfer_outcome || !app.transfer_outcome->finished) return;
    const TransferOutcome& o = *app.transfer_outcome;
    // Each window passes its own kinds, so an export's result does not appear in the copy/move
    // window, nor a copy's in the export window.
    if (std::find(kinds.begin(), kinds.end(), o.kind) == kinds.end()) return;
    const Role tone = o.failed > 0 || o.not_done > 0 ? Role::warning : Role::success;
    quor::add_wrapped(transfer_outcome_line(o), quor::color(tone));
    // Reset only after the line is drawn, since o refers into the optional. An outcome of another
    // window's kind has already returned above and survives this close.
    if (close) app.transfer_outcome.reset();
}

}  // namespace

// Settles the counts of the outcome that reset_job_view created; without one it does nothing. With
// job_total 10, job_done 7 and handled 5 it gives failed 2 and not_done 3.
void end_transfer(App& app) {
    if (!app.transfer_outcome) return;
    TransferOutcome& o = *app.transfer_outcome;
    // Capped at job_done first, so that the subtraction for failed cannot go below zero.
    o.handled = std::min(o.handled, app.job_done);
    o.failed = app.job_done - o.handled;
    // The inner minimum makes this 0 when job_done exceeds job_total, instead of a subtraction
    // below zero.
    o.not_done = app.job_total - std::min(app.job_done, app.job_total);
    o.finished = true;
}

// Builds one sentence from the counts: a copy to D with handled 5, failed 2 and not_done 3 reads
// "Copy stopped: 5 photo(s) in D, 2 failed, 3 not handled". Only not_done selects the stopped
// wording, so a job with failures alone still reads as finished.
std::string transfer_outcome_line(const TransferOutcome& o) {
    const bool stopped = o.not_done > 0;
    std::string line;
    switch (o.kind) {
        case JobKind::Copy:
            // The literal is split after \xA9 because a hex escape takes in every hex digit that
            // follows, and the e would become part of it.
            line = stopped ? tr("Copie interrompue : ", "Copy stopped: ") : tr("Copie termin\xC3\xA9" "e : ", "Copy finished: ");
            break;
        case JobKind::Move:
            line = stopped ? tr("D\xC3\xA9placement interrompu : ", "Move stopped: ")
                           : tr("D\xC3\xA9placement termin\xC3\xA9 : ", "Move finished: ");
            break;
        case JobKind::Export:
        case JobKind::Ingest:
            line = stopped ? tr("Export interrompu : ", "Export stopped: ") : tr("Export termin\xC3\xA9 : ", "Export finished: ");
            break;
    }
    // The path is repaired for display only; o.destination keeps its bytes.
    line += fill_counts(tr("{} photo(s) dans ", "{} photo(s) in "), o.handled) + utf8_repair(o.destination);
    if (o.failed > 0) line += fill_counts(tr(", {} en \xC3\xA9" "chec", ", {} failed"), o.failed);
    if (o.not_done > 0) line += fill_counts(tr(", {} non trait\xC3\xA9" "e(s)", ", {} not handled"), o.not_done);
    return line;
}

// [SECTION] Frame pieces ---------------------------------------------------------------------------------

void draw_action_separator() {
    quor::add_space(4.0f);
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    const float y = ImGui::GetCursorScreenPos().y;
    // Goes straight to the draw list and takes no layout space, so the gaps around the line come
    // from the two add_space calls alone.
    w->DrawList->AddLine(ImVec2(w->WorkRect.Min.x, y), ImVec2(w->WorkRect.Max.x, y), faded(Role::hairline), 1.0f);
    quor::add_space(6.0f);
}

// [SECTION] Export window --------------------------------------------------------------------------------

void draw_long_edge_choice(std::uint32_t& export_long_edge) {
    // The value 0 is the choice labelled as the original size; the others are limits for the long
    // edge.
    const std::array<SegmentedOption<std::uint32_t>, 4> options = {{
        {0, tr("Origine", "Original")},
        {2048, "2048"},
        {1024, "1024"},
        {512, "512"},
    }};
    quor::begin_row(30.0f);
    quor::set_item_spacing_x(8.0f);
    quor::add_label(tr("C\xC3\xB4t\xC3\xA9 long max :", "Max long edge:"), faded(Role::secondary_text));
    bool changed = false;
    draw_framed_segmented_choice(std::span<const SegmentedOption<std::uint32_t>>(options), export_long_edge, changed);
    quor::end_layout();
}

void draw_quality_slider(std::uint8_t& jpeg_quality) {
    quor::begin_row(28.0f);
    quor::set_item_spacing_x(8.0f);
    quor::add_label(tr("Qualit\xC3\xA9 :", "Quality:"), faded(Role::secondary_text));
    // The slider edits an int, so the stored byte is widened and brought into 50 to 100 before it
    // is shown.
    int q = std::clamp<int>(jpeg_quality, 50, 100);
    // The second test also writes back a stored value that was out of range: a quality of 30
    // becomes 50 on the first frame drawn, without the slider being touched.
    if (quor::add_slider_int("##vn_jpeg_quality", q, 50, 100, "%d").changed || q != jpeg_quality)
        jpeg_quality = static_cast<std::uint8_t>(std::clamp(q, 50, 100));
    quor::end_layout();
}

void draw_export_options(App& app) {
    // The settings cannot be changed while a job exists; the same test disables the start button
    // in draw_export_window.
    ImGui::BeginDisabled(app.job.has_value());
    draw_scope_selector(app.export_scope, app.displayed.size(), tagged_count(app));
    quor::add_space(6.0f);
    draw_target_folder(app.export_dest);
    quor::add_space(6.0f);
    draw_long_edge_choice(app.export_long_edge);
    draw_quality_slider(app.jpeg_quality);
    quor::add_label(tr("Exporte les pixels d'origine (corrections non appliqu\xC3\xA9""es).",
                       "Exports the original pixels (adjustments not applied)."),
                    faded(Role::muted_text));
    ImGui::EndDisabled();
}

// Draws the window each frame and starts the job on the frame of the click. The action row comes
// after end_tool_window_body, so it lies outside the body that holds the options, outcome and
// progress.
void draw_export_window(App& app, float width, std::string_view icon, std::string_view title, bool& close) {
    begin_tool_window_body(width, icon, title, close);
    ImGui::PushID("vn_export_options");
    draw_export_options(app);
    ImGui::PopID();
    quor::add_space(8.0f);
    draw_transfer_outcome(app, {JobKind::Export}, close);
    draw_job_progress_modal(app);
    // Collected every frame, because the button's label and enabled state need the count. The same
    // list then goes to the job.
    std::vector<TargetPhoto> targets = collect_targets(app, app.export_scope);
    const std::size_t n = targets.size();
    const bool enabled = !app.job && app.export_dest && n > 0;
    std::string label = fill_counts(tr("Exporter {} photo(s)", "Export {} photo(s)"), n);
    end_tool_window_body();
    draw_action_separator();
    // Testing enabled again guarantees that a folder is chosen and that no job is running before
    // the lines below read export_dest and replace app.job.
    if (!draw_dialog_host(enabled, label, "save", std::nullopt) || !enabled) return;
    reset_job_view(app, n, JobKind::Export, *app.export_dest);
    // targets is moved away here, which is why n was taken earlier. The false stands where the
    // copy/move window passes include_xmp.
    app.job = start_transfer_job(JobKind::Export, std::move(targets), *app.export_dest, false, app.export_long_edge,
                                 app.jpeg_quality, app.current_folder);
}

// [SECTION] Copy/move window -----------------------------------------------------------------------------

void draw_copy_move_options(App& app) {
    ImGui::BeginDisabled(app.job.has_value());
    const std::array<SegmentedOption<bool>, 2> options = {{
        {false, tr("Copier", "Copy")},
        {true, tr("D\xC3\xA9placer", "Move")},
    }};
    quor::begin_row(30.0f);
    bool changed = false;
    draw_framed_segmented_choice(std::span<const SegmentedOption<bool>>(options), app.move_files, changed);
    quor::end_layout();
    quor::add_space(6.0f);
    draw_scope_selector(app.transfer_scope, app.displayed.size(), tagged_count(app));
    quor::add_space(6.0f);
    draw_target_folder(app.transfer_dest);
    quor::add_checkbox("##vn_include_xmp", tr("Inclure les sidecars XMP", "Include XMP sidecars"), app.include_xmp);
    ImGui::EndDisabled();
}

void draw_copy_move_window(App& app, float width, std::string_view icon, std::string_view title, bool& close) {
    begin_tool_window_body(width, icon, title, close);
    ImGui::PushID("vn_transfer_options");
    draw_copy_move_options(app);
    ImGui::PopID();
    quor::add_space(8.0f);
    draw_transfer_outcome(app, {JobKind::Copy, JobKind::Move}, close);
    draw_job_progress_modal(app);
    std::vector<TargetPhoto> targets = collect_targets(app, app.transfer_scope);
    const std::size_t n = targets.size();
    const bool enabled = !app.job && app.transfer_dest && n > 0;
    // Read after the options are drawn, so a switch between copy and move changes the label, icon
    // and job kind in the same frame.
    const bool move = app.move_files;
    std::string label = move ? fill_counts(tr("D\xC3\xA9placer {} photo(s)", "Move {} photo(s)"), n)
                             : fill_counts(tr("Copier {} photo(s)", "Copy {} photo(s)"), n);
    end_tool_window_body();
    draw_action_separator();
    if (!draw_dialog_host(enabled, label, move ? "scissors" : "copy", std::nullopt) || !enabled) return;
    // The sidecars and the state file on disk must be current before they are copied or moved.
    save_pending_changes(app);
    // Must come before the lock attempt: it clears job_errors, where the refusal below puts its
    // message for draw_job_progress_modal to show.
    reset_job_view(app, n, move ? JobKind::Move : JobKind::Copy, *app.transfer_dest);
    // The job writes the destination's state file: not while another window has that folder open, whose
    // next save would drop the records it carried there. It holds the folder (and the one it starts from)
    // until it has ended, so that no window opens one meanwhile.
    FolderLockTry destination = lock_folder(*app.transfer_dest);
    // A refusal leaves app.job empty, so the options stay usable and another folder can be chosen
    // or the start tried again.
    if (destination.held_elsewhere) {
        app.job_errors.push_back(named_line(utf8_repair(*app.transfer_dest), FOLDER_HELD_ELSEWHERE));
        return;
    }
    // Emptied first, so that the list holds the locks of this job only.
    app.job_folder_locks.clear();
    // Either lock may be empty, and an empty one is left out.
    for (const auto& lock : {destination.lock, app.folder_lock})
        if (lock) app.job_folder_locks.push_back(lock);
    // The 0 and 85 fill the places where the export window passes its long edge and JPEG quality.
    app.job = start_transfer_job(move ? JobKind::Move : JobKind::Copy, std::move(targets), *app.transfer_dest,
                                 app.include_xmp, 0, 85, app.current_folder);
}

}  // namespace vn
