// The ingest window, the start of an ingest, the source scan's start and the per-frame drains of the card
// lists and of the scan. UI thread only; the scan and the ingest run on threads of their own (src/ingest).
//
// Index:
//   [SECTION] Source scan
//   [SECTION] Drains
//   [SECTION] Window
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

#include "app/common/shared_widgets.h"
#include "app/common/tool_window.h"
#include "app/file_ops/file_ops.h"
#include "app/library/library.h"
#include "app/library_ui/library_ui.h"
#include "i18n/i18n.h"
#include "info/unicode.h"
#include "ingest/ingest.h"
#include "platform/platform.h"
#include "theme/theme.h"
#include "widgets/input/input.h"
#include "widgets/widgets.h"

namespace vn {

namespace {

// Takes an ingest from the choice of a source to the report of its outcome, with all state held in
// App. Choosing a source, by hand or through a newly seen card, starts a scan whose receiver is
// polled by drain_ingest_scan until ingest_files is filled. The window then enables its button,
// and start_ingest hands a copy of the files and options to a job. Once the job's last message has
// been taken, end_ingest turns the counters into the outcome shown. ingest_last_run remembers the
// options of the last run, so that the same ingest is not offered twice in a row.
std::string trimmed(const std::string& text) { return std::string(trim_unicode(text)); }

}  // namespace

// [SECTION] Source scan ----------------------------------------------------------------------------------

void scan_ingest_source(App& app, const std::string& path) {
    app.ingest_last_run.reset();  // a source chosen anew may hold new photos
    app.ingest_source = path;
    // Emptied at once, so the previous source's photos are neither counted nor offered while the
    // new scan runs.
    app.ingest_files.clear();
    app.ingest_scanning = true;
    IngestScan scan = start_ingest_scan(path, is_supported_photo);
    app.ingest_scan_rx = std::move(scan.rx);  // an earlier scan loses its receiver: its answer is dropped
    // A scan that could not start: its channel is closed, so the drain ends it with nothing found, and the
    // window says why.
    app.ingest_scan_error = std::move(scan.error);
}

// [SECTION] Drains ---------------------------------------------------------------------------------------

void drain_card_lists(App& app) {
    // Takes every waiting list in one call, comparing each with the one before it, so an arrival
    // is noticed even if a later list is already queued.
    while (std::optional<std::vector<Card>> cards = app.cards_rx.try_recv()) {
        const std::size_t before = app.cards.size();
        app.cards = std::move(*cards);
        // The first list is only a baseline: cards already present when it was made do not open
        // the window.
        if (!app.cards_seen) {
            app.cards_seen = true;
            continue;
        }
        // Only a higher count acts: going from 1 card to 2 opens the window and scans the last,
        // while going from 2 to 1, or swapping one for another within a single list, just updates
        // the cards.
        if (app.cards.size() > before) {
            app.show_ingest = true;
            scan_ingest_source(app, app.cards.back().dcim);
        }
    }
}

void drain_ingest_scan(App& app) {
    if (!app.ingest_scan_rx) return;
    std::optional<std::vector<std::string>> found = app.ingest_scan_rx->try_recv();
    // No answer yet, but the sender still lives: the scan goes on and a later frame asks again.
    if (!found && app.ingest_scan_rx->senders_alive()) return;
    // A scan that ended without its answer (it could not start) finishes with nothing found.
    std::vector<std::string> files = found ? std::move(*found) : std::vector<std::string>{};
    // This order is also the one in which start_ingest hands the sources to the job.
    sort_by_path(files);
    app.ingest_files = std::move(files);
    app.ingest_scanning = false;
    // Without a receiver, later calls return at once until another scan is started.
    app.ingest_scan_rx.reset();
}

// [SECTION] Window ---------------------------------------------------------------------------------------

IngestRun ingest_run_of(const App& app) {
    // An unset folder becomes an empty string, and patterns are trimmed as in start_ingest, so
    // added outer spaces do not make a different run. The backup options and the sequence start
    // are not part of it: changing them alone does not make the ingest count as new.
    return IngestRun{app.ingest_source.value_or(std::string()), app.ingest_dest.value_or(std::string()),
                     trimmed(app.ingest_subfolder_pattern), trimmed(app.ingest_name_pattern)};
}

void end_ingest(App& app) {
    IngestOutcome outcome;
    // With 10 photos in total, 7 done and 5 copied, this gives 5 copied, 2 failed and 3 not
    // copied. Both std::min calls keep the unsigned subtractions from wrapping.
    outcome.copied = std::min(app.ingest_copied, app.job_done);
    outcome.failed = app.job_done - outcome.copied;
    outcome.not_copied = app.job_total - std::min(app.job_done, app.job_total);
    // The run holds the destination as it was at the start. It may be gone by now, since a card
    // arriving during the job resets it through scan_ingest_source; the window's folder then
    // serves.
    outcome.destination = app.ingest_last_run ? app.ingest_last_run->destination : app.ingest_dest.value_or("");
    app.ingest_outcome = std::move(outcome);
    if (app.ingest_copied == 0 || !app.show_ingest) app.ingest_last_run.reset();
}

// Returns the counts first and the destination second; the window colours them by that order. For
// 5 copied, 2 failed and 3 not copied, the first reads "Ingest stopped: 5 photo(s) copied, 2
// failed, 3 not copied". Failures alone still read as finished.
std::vector<std::string> ingest_outcome_lines(const IngestOutcome& o) {
    std::string counts = o.not_copied > 0 ? quor::tr("Ingest interrompu : ", "Ingest stopped: ")
                                          : quor::tr("Ingest termin\xC3\xA9 : ", "Ingest finished: ");
    counts += fill_counts(quor::tr("{} photo(s) copi\xC3\xA9" "e(s)", "{} photo(s) copied"), o.copied);
    if (o.failed > 0) counts += fill_counts(quor::tr(", {} en \xC3\xA9" "chec", ", {} failed"), o.failed);
    if (o.not_copied > 0)
        counts += fill_counts(quor::tr(", {} non copi\xC3\xA9" "e(s)", ", {} not copied"), o.not_copied);
    return {counts, std::string(quor::tr("Dans ", "Into ")) + utf8_repair(o.destination)};
}

// Needs ingest_dest to be set, as it is dereferenced below; the window's `enabled` test sees to
// that. The progress fields are shared with the other kinds of job, so what the last one left is
// cleared before the new job sends messages.
void start_ingest(App& app) {
    app.job_done = 0;
    app.job_total = app.ingest_files.size();
    app.job_file.clear();
    app.job_errors.clear();
    app.last_ingest_dest.reset();
    app.ingest_copied = 0;
    app.ingest_outcome.reset();
    app.transfer_outcome.reset();
    app.ingest_last_run = ingest_run_of(app);

    IngestJob job;
    // A copy, so the window keeps its count and a later scan can replace ingest_files without
    // touching the running job.
    job.sources = app.ingest_files;
    job.destination = *app.ingest_dest;
    job.subfolder_pattern = trimmed(app.ingest_subfolder_pattern);
    job.name_pattern = trimmed(app.ingest_name_pattern);
    // The backup folder stays in App when the box is unticked, so the box decides whether the job
    // receives it.
    if (app.backup_enabled) job.backup = app.backup_dest;
    job.seq_start = app.ingest_seq_start;
    // The open folder's state file names every record it keeps, those of photos gone included, whose names
    // the copies must not take.
    job.open_folder = app.current_folder;
    // Comes before the job starts, so that changes still pending in App are saved ahead of the
    // worker's use of that state file.
    save_pending_changes(app);
    app.job = start_ingest_job(std::move(job));
}

// Edits both patterns in place, exactly as typed; trimming waits until a run or a job is built
// from them.
void draw_ingest_pattern_fields(std::string& subfolder_pattern, std::string& name_pattern) {
    ImGui::AlignTextToFramePadding();
    draw_label(quor::tr("Sous-dossier :", "Subfolder:"), quor::Role::secondary_text);
    ImGui::SameLine();
    quor::add_text_field("##vn_ingest_subfolder", subfolder_pattern, 140.0f);
    ImGui::SameLine();
    draw_label(quor::tr("Nom :", "Name:"), quor::Role::secondary_text);
    ImGui::SameLine();
    quor::add_text_field("##vn_ingest_name", name_pattern, 140.0f);
}

void draw_seq_start_field(std::uint32_t& seq_start) {
    ImGui::AlignTextToFramePadding();
    draw_label(quor::tr("D\xC3\xA9" "but seq :", "Seq start:"), quor::Role::secondary_text);
    ImGui::SameLine();
    quor::add_drag_u32("##vn_ingest_seq", seq_start, 1, 999999, 1.0f, 90.0f);
}

// The path is written beside the button only for a source that is no listed card, since a card
// already shows as the selected radio button. When the picker returns nothing, the source stays as
// it was.
void draw_other_source_button(App& app) {
    if (quor::add_icon_text_button("folder-open", quor::tr("Autre dossier source\xE2\x80\xA6", "Other source folder\xE2\x80\xA6"))
            .clicked) {
        if (std::optional<std::string> picked =
                ask_for_folder(quor::tr("Autre dossier source", "Other source folder")))
            scan_ingest_source(app, *picked);
    }
    if (!app.ingest_source) return;
    const bool is_card = std::any_of(app.cards.begin(), app.cards.end(),
                                     [&](const Card& c) { return path_equal(c.dcim, *app.ingest_source); });
    if (is_card) return;
    ImGui::SameLine();
    draw_label(utf8_repair(*app.ingest_source), quor::Role::secondary_text, 11.5f);
}

// While a job runs the options stay visible but inert. BeginDisabled and EndDisabled must stay
// paired, so an early return between them would upset ImGui's stack.
void draw_ingest_options(bool no_job, App& app) {
    ImGui::BeginDisabled(!no_job);
    quor::add_section_header("Source");
    if (app.cards_error)
        draw_label(std::string(quor::tr("D\xC3\xA9tection des cartes impossible : ", "Cannot watch for cards: ")) +
                       utf8_repair(shown_text(*app.cards_error)),
                   quor::Role::danger);
    else if (app.cards.empty())
        draw_label(quor::tr("Aucune carte d\xC3\xA9tect\xC3\xA9" "e (dossier DCIM).", "No card detected (DCIM folder)."),
              quor::Role::muted_text);
    // The loop walks a copy, so the labels and paths in use stay valid whatever a click changes in
    // App.
    const std::vector<Card> cards = app.cards;
    for (std::size_t i = 0; i < cards.size(); ++i) {
        const bool selected = app.ingest_source && path_equal(*app.ingest_source, cards[i].dcim);
        // Every radio button has the same label, so the index on the ID stack is what tells them
        // apart.
        ImGui::PushID(static_cast<int>(i));
        // A click on the card already selected does not scan it again.
        if (quor::add_radio("##vn_card", utf8_repair(shown_text(cards[i].label)), selected).clicked && !selected)
            scan_ingest_source(app, cards[i].dcim);
        ImGui::PopID();
    }
    draw_other_source_button(app);
    if (app.ingest_scanning)
        draw_label(quor::tr("Analyse de la source\xE2\x80\xA6", "Scanning the source\xE2\x80\xA6"), quor::Role::accent);
    else if (app.ingest_scan_error)
        draw_label(std::string(quor::tr("Analyse impossible : ", "Cannot scan the source: ")) +
                       utf8_repair(shown_text(*app.ingest_scan_error)),
                   quor::Role::danger);
    else if (app.ingest_source)
        draw_label(fill_counts(quor::tr("{} photo(s) trouv\xC3\xA9" "e(s)", "{} photo(s) found"), app.ingest_files.size()),
              quor::Role::secondary_text);

    quor::add_space(8.0f);
    quor::add_section_header("Destination");
    // draw_target_folder is used twice in this window; a separate ID scope keeps the controls of
    // the destination and the backup from sharing identifiers.
    ImGui::PushID("vn_ingest_dest");
    draw_target_folder(app.ingest_dest);
    ImGui::PopID();
    draw_ingest_pattern_fields(app.ingest_subfolder_pattern, app.ingest_name_pattern);
    draw_seq_start_field(app.ingest_seq_start);
    show_variables_window();

    quor::add_space(8.0f);
    quor::add_checkbox("##vn_backup", quor::tr("Copier aussi vers un backup", "Also copy to a backup"), app.backup_enabled);
    if (app.backup_enabled) {
        ImGui::PushID("vn_backup_dest");
        draw_target_folder(app.backup_dest);
        ImGui::PopID();
    }
    quor::add_checkbox("##vn_open_after",
                       quor::tr("Ouvrir le dossier apr\xC3\xA8s l'ingest", "Open the folder after ingest"),
                       app.open_after_ingest);
    ImGui::EndDisabled();
}

void draw_ingest_window(App& app, float width, std::string_view icon, std::string_view title, bool& close) {
    begin_tool_window_body(width, icon, title, close);
    draw_ingest_options(!app.job, app);
    quor::add_space(8.0f);
    // A running job hides the last outcome, leaving its place to the progress drawn below.
    if (!app.job && app.ingest_outcome) {
        const std::vector<std::string> lines = ingest_outcome_lines(*app.ingest_outcome);
        const quor::Role tone = app.ingest_outcome->failed > 0 || app.ingest_outcome->not_copied > 0
                                    ? quor::Role::warning
                                    : quor::Role::success;
        for (std::size_t i = 0; i < lines.size(); ++i)
            quor::add_label(lines[i], quor::color(i == 0 ? tone : quor::Role::secondary_text));
    }
    draw_job_progress_modal(app);

    // Compared afresh each frame, so editing a pattern or choosing another destination enables the
    // button again, and restoring the old values disables it.
    const bool done_already = app.ingest_last_run && *app.ingest_last_run == ingest_run_of(app);
    // A backup folder is required only while the backup box is ticked. An empty source, or one
    // still being scanned, keeps the button inert.
    const bool enabled = !app.job && !app.ingest_files.empty() && !app.ingest_scanning && app.ingest_dest &&
                         (!app.backup_enabled || app.backup_dest) && !done_already;
    const std::string button = fill_counts(quor::tr("Ing\xC3\xA9rer {} photo(s)", "Ingest {} photo(s)"), app.ingest_files.size());
    std::optional<DialogHint> hint;
    // During the job the stored run normally equals the options as well, so without the job test
    // the hint would say "Already copied" before the copies are made.
    if (done_already && !app.job) hint = DialogHint{quor::Tone::Neutral, quor::tr("D\xC3\xA9j\xC3\xA0 copi\xC3\xA9" "es", "Already copied")};
    end_tool_window_body();
    quor::add_space(4.0f);
    ImGui::Separator();
    quor::add_space(6.0f);
    if (draw_dialog_host(enabled, button, "download", hint) && enabled) start_ingest(app);
    // Closed: the same ingest may be run again once the window is opened anew (a running one is let be:
    // its end, in a closed window, allows it).
    if (close && !app.job) {
        app.ingest_last_run.reset();
        app.ingest_outcome.reset();
    }
}

}  // namespace vn
