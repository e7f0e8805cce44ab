// File operations' per-frame steps and windows: the job-message, card-list and ingest-scan drains, the tool
// windows' bodies and their shared parts, the ingest start and the batch rename. UI thread only.
//
// Index:
//   [SECTION] Drains
//   [SECTION] Window bodies and their shared parts
//   [SECTION] Ingest
//   [SECTION] Batch rename

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"

namespace vn {

// [SECTION] Drains ----------------------------------------------------------------------------------------

void drain_job_messages(App& app);
// At exit: asks the running job to stop after the file in hand and takes its messages until its last one,
// so that no photo is left half-handled and every record it carried reaches App (or its destination's state
// file, which the worker writes before it reports the photo).
void finish_job_at_exit(App& app);
// Card lists from the watcher: the newest replaces `cards`; after the first list, one with more cards opens
// the ingest window and scans the last card's DCIM folder.
void drain_card_lists(App& app);
// The scan's answer, sorted by path, becomes `ingest_files`; a scan that ended without answering finishes
// with nothing found.
void drain_ingest_scan(App& app);

// That warning, while the open folder's last save failed: "Cannot save: {folder}: {error}".
std::string save_warning_text(const std::string& folder, const std::string& error);
// The message shown when the folder's last changes could not be saved as it was left (the window closing,
// another folder opening): "The last changes to {folder} could not be saved: {error}".
std::string unsaved_changes_text(const std::string& folder, const std::string& error);
// "Ouverture impossible : {dossier} : {erreur}" / "Cannot open: {folder}: {error}": the status bar's warning
// while a folder asked for could not be read (App.open_error).
std::string open_warning_text(const std::string& folder, const std::string& error);
// "Plan de renommage refusé, mis de côté : {fichier}" / "Rename plan refused and set aside: {file}": the status
// bar's warning while the open folder's opening set aside a batch rename's plan it could not act upon.
std::string rename_plan_warning_text(const std::string& set_aside);
// "État du dossier illisible, gardé sous {fichier} : ouvert sans ses décisions" / "Unreadable folder state
// kept as {file}: opened without its decisions" (without "gardé sous" / "kept as" when the file could not be
// moved): the status bar's warning while the open folder's opening found its state file damaged.
std::string state_file_warning_text(const std::string& kept, bool moved);
// The label of a job kind in the status bar.
const char* job_kind_label(JobKind kind);

// [SECTION] Window bodies and their shared parts -----------------------------------------------------------

void draw_copy_move_window(App& app, float width, std::string_view icon, std::string_view title, bool& close);
void draw_export_window(App& app, float width, std::string_view icon, std::string_view title, bool& close);
void draw_rename_window(App& app, float width, std::string_view icon, std::string_view title, bool& close);
void draw_ingest_window(App& app, float width, std::string_view icon, std::string_view title, bool& close);

void draw_export_options(App& app);
void draw_long_edge_choice(std::uint32_t& export_long_edge);
void draw_quality_slider(std::uint8_t& jpeg_quality);
void draw_copy_move_options(App& app);
// The space, separator line and space that come before the action row.
void draw_action_separator();

// A text shown beside a window's action button, in its tone's text colour.
struct DialogHint {
    quor::Tone tone = quor::Tone::Neutral;
    std::string text;
};
// One line of text in a role's colour, in the proportional face at `size` points (0: the current font).
void draw_label(std::string_view text, quor::Role colour, float size = 0.0f);
// The same line cut with an ellipsis to `max_width` points (the width left in the window when negative), the
// whole text in a tooltip when cut, so that a long file name never widens its window.
void draw_label_cut(std::string_view text, quor::Role colour, float size = 0.0f, float max_width = -1.0f);
// Text wrapped at the width left in the window, in a role's colour at the default size.
void draw_label_wrapped(std::string_view text, quor::Role colour);
// `format` with its first "{}" replaced by `a` and its second, when given, by `b`.
std::string fill_counts(const char* format, std::uint64_t a, std::optional<std::uint64_t> b = std::nullopt);
// The action row at a tool window's bottom: the primary button at the right (greyed and inert unless
// `enabled`), the hint left of it. True when the button was clicked in this frame.
bool draw_dialog_host(bool enabled, std::string_view label, std::string_view icon, const std::optional<DialogHint>& hint);
// "Target folder…" with the held path (or "No folder chosen"); the picker's choice replaces `folder`.
void draw_target_folder(std::optional<std::string>& folder);
// Progress, current file and Cancel of the running job, then the error lines of the running or last job.
void draw_job_progress_modal(App& app);

// When a copy, move or export has ended: its outcome for its window.
void end_transfer(App& app);
// The window's line about the last copy, move or export: "Export terminé : {} photo(s) dans {}" and its kin.
std::string transfer_outcome_line(const TransferOutcome& outcome);

// [SECTION] Ingest ----------------------------------------------------------------------------------------

// Makes `path` the ingest source and starts its scan; an earlier scan's answer is dropped.
void scan_ingest_source(App& app, const std::string& path);
// Starts the ingest of `ingest_files` with the window's options and stores its handle in `job`.
void start_ingest(App& app);
// The window's options as an ingest would take them.
IngestRun ingest_run_of(const App& app);
// When the ingest's last message has been taken: its outcome for the window. An ingest that copied nothing
// may be run again at once; so may any once the window was closed.
void end_ingest(App& app);
// The window's lines about the last ingest's outcome.
std::vector<std::string> ingest_outcome_lines(const IngestOutcome& outcome);

// [SECTION] Batch rename ----------------------------------------------------------------------------------

// Why a planned name is unusable: none; the pattern gives no name; another photo of the plan ends on the same
// name (or sidecar name); the name (or its sidecar's) is held already by a file of the folder outside the plan;
// the name (or its sidecar's) is longer than a file name may be (NAME_BYTES_MAX).
enum class RenameConflict : std::uint8_t { None, EmptyName, Duplicate, Taken, TooLong };

struct RenameItem {
    std::string source;    // the photo's current path
    std::string new_name;  // file name only; empty when the pattern gives none
    RenameConflict conflict = RenameConflict::None;
};

struct RenamePlan {
    std::vector<RenameItem> items;  // in target order
    std::size_t conflicts = 0;      // items whose new name (or its sidecar name) is unusable; any blocks the run
};
// The rename window's conflict line: for names that the folder holds already, that they are there; for names
// too long, that they are; otherwise (duplicates within the plan, empty names, causes mixed) the advice to add
// {seq} or change the pattern. Empty without conflict.
std::string rename_conflict_text(const RenamePlan& plan);

// Reads rename_pattern, rename_seq_start and the EXIF summaries, and asks the file system which names are
// taken; changes nothing.
RenamePlan plan_batch_rename(const App& app, const std::vector<TargetPhoto>& targets);
// Plans the rename scope and, when the plan has no conflict, carries it out on disk under a plan written
// beside the state file (move_renamed_files, finish_rename), moves the photos' records to their new paths
// (rename_photos) and their caches with them, and writes the state file under the new names. A rename cut short
// is settled at the folder's next opening. `hook` is consulted before each file operation (RenameStepHook):
// tests cut the rename short or make a step fail through it; the App is then left half-way.
void apply_batch_rename(App& app, RenameStepHook hook = {});

}  // namespace vn
