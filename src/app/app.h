// The application object: every piece of state of the running program, touched on the UI thread only.
//
// Index:
//   [SECTION] Settings records
//   [SECTION] App
//   [SECTION] Hooks and lifecycle
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ai/ai.h"
#include "app/version.h"
#include "records/records.h"
#include "decoder/adjust.h"
#include "decoder/analysis.h"
#include "decoder/image.h"
#include "host/host.h"
#include "i18n/i18n.h"
#include "info/exif.h"
#include "ingest/ingest.h"
#include "platform/channel.h"
#include "platform/folder_lock.h"
#include "textures/textures.h"
#include "theme/theme.h"
#include "transfer/transfer.h"
#include "work/decode_queue.h"
#include "work/previews.h"
#include "xmp/save_writer.h"

namespace vn {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

// [SECTION] Settings records ---------------------------------------------------------------------------
// (The settings file's reader and writer own these; see app/settings.h.)

// The appearance records and the language are the framework's (theme/theme.h, i18n/i18n.h).
using quor::Appearance;
using quor::ButtonStyle;
using quor::Lang;
using quor::ThemeChoice;

struct Settings {
    Appearance appearance;
    Lang lang = Lang::Fr;
    bool hide_about_on_startup = false;
    bool operator==(const Settings&) const = default;
};

struct AboutState {
    std::optional<quor::Texture> logo;  // made on the first display of the about box and kept
    bool open = true;
    bool dont_show = false;
};

struct Vec2f {
    float x = 0, y = 0;
    bool operator==(const Vec2f&) const = default;
};

// [SECTION] App ------------------------------------------------------------------------------------------

// The grid's current cell and layout as the grid was last drawn: when one of them changes (a key, a filter,
// the search, the grouping, a rename, the window's size), the grid scrolls just enough to show the current
// cell again.
struct GridPlace {
    std::optional<std::string> photo;  // the current photo
    std::optional<std::size_t> position;
    std::size_t columns = 0;
    float height = 0;  // of the grid's view, points
    bool operator==(const GridPlace&) const = default;
};

// Counts over the open folder's photos, whatever the filters (see folder_counts in app/library.h).
struct FolderCounts {
    std::size_t keepers = 0;   // records with 4 stars or more
    std::size_t tagged = 0;
    std::size_t rejected = 0;
    std::size_t bursts = 0;    // bursts of two photos or more
    std::size_t unrated = 0;   // no record, or 0 stars
    bool operator==(const FolderCounts&) const = default;
};

// FolderCounts as last computed, with what they were computed from: counted again when records_generation,
// one of the sizes or state_dirty differs. Every change of a record sets state_dirty and each save bumps the
// generation, so a change made without note_records_changed still shows when the flag turns on, or at the
// latest after the next periodic save.
struct FolderCountsCache {
    bool valid = false;
    std::uint64_t generation = 0;
    std::size_t photos = 0, records = 0, burst_groups = 0;
    bool state_dirty = false;
    FolderCounts counts;
    bool deferred = false;  // counts older than the records kept for a frame answering the user
};

// One photo kept by a rebuild of the displayed list: its index in all_photos, its stars (for the sort) and
// whether it still waits for a thumbnail.
struct DisplayedRow {
    std::size_t photo = 0;
    std::uint8_t stars = 0;
    bool needs_thumbnail = false;
};

// The records of a folder: culling records, development values and crops, by photo path (the three maps
// a save takes as the values read at the opening).
using FolderRecords = OpenedValues;

// What opening a folder reads from the disk: its photos in path order, the state file's records with the
// sidecars' values merged, and copies of both for the saves (made where the folder is read, so that the
// window's thread does not copy them at the first save).
struct FolderRead {
    std::string folder;
    std::vector<std::string> all_photos;
    std::shared_ptr<const std::vector<std::string>> saved_photos;  // a copy of all_photos for the saves
    // The folder's sidecars of other letter cases (IMG_1.XMP where no IMG_1.xmp stands), from its listing.
    std::shared_ptr<const SidecarCases> sidecar_cases;
    FolderRecords records;
    std::shared_ptr<const OpenedValues> opened;
    std::shared_ptr<const OpenedState> opened_state;  // what else the opening found, for the saves
    // The state file named sidecars that its save had not yet brought up to date, or a sidecar pass under way
    // (a save cut short): the next save finishes that work.
    bool save_cut_short = false;
    std::optional<std::string> rename_plan_set_aside;  // where a rename plan it could not act upon was put
    std::uint64_t opening = 0;  // new_sidecar_opening, under which the sidecars' values were read
    // The name a state file that could not be read was kept under (its own when it could not be moved).
    std::optional<std::string> state_file_set_aside;
    // AI descriptions (photo, text) of the records whose sidecars a save cut short had not reached: the next
    // save puts them in (App.pending_descriptions).
    std::vector<std::pair<std::string, std::string>> descriptions;
    // The folder's lock, which the opening makes the open folder's (none where the folder has no such locks),
    // or why the folder was not read at all: another process holds its lock (read_folder_to_open).
    std::shared_ptr<const FolderLock> lock;
    std::optional<std::string> refused;
};

// A folder read on a thread of its own (request_open_folder): `read` is set once, under `mutex`.
struct FolderLoad {
    std::string folder;  // set before the thread starts, then only read
    std::mutex mutex;
    std::optional<FolderRead> read;
};

// A leaving of the open folder (the window closing, another folder opening) that found its last changes
// unsaved: the message saying so waits for the user's choice, to try the save again or to leave them.
struct UnsavedLeave {
    std::string folder;  // the folder whose changes could not be saved
    std::string error;   // the save's error text
    std::optional<SaveFault> fault;  // what failed, when the save said: a sidecar alone, with the state file written
    std::optional<std::string> next;  // the folder to open; none: the window is closing
    std::optional<FolderRead> read;   // `next` as read already (the folder picker's reading)
};

// What the search reads of each photo, by position in all_photos, kept between keystrokes so that a key
// reads a few arrays instead of every photo's path, record and EXIF summary (each a walk through memory
// of its own): the file name in lower case (empty when it is not UTF-8), and the lower-case camera and lens
// of its EXIF summary as indices into `texts` (0: none), each distinct text held once. Made again when the
// photo list changes or the summaries are replaced; brought up to date from the summaries the EXIF map
// noted as changed. Whether any record has IPTC text is kept by the records' change count. UI thread only.
struct SearchIndex {
    bool made = false;
    std::uint64_t photos_changes = 0;  // all_photos.changes() it was made for
    std::unordered_map<std::string_view, std::uint32_t> position;  // by photo, made when not in path order
    std::string names;                 // the names one after the other
    std::vector<std::uint32_t> name_end;  // where each photo's name ends in `names`
    std::vector<std::uint32_t> camera, lens;
    std::vector<std::string> texts{std::string()};
    std::unordered_map<std::string, std::uint32_t> text_ids;  // by the text as the summary has it
    std::optional<std::uint64_t> iptc_for;  // meta.changes() when any_iptc was found
    bool any_iptc = false;
};

// A failed thumbnail's file as the failed load found it.
struct FailedThumbnail {
    LoadStamp stamp;
};

// The failed thumbnails in view are looked at again together (see retry_failed_thumbnail): when they last
// were, and the frame whose first failed cell decided whether the cells drawn in it look.
struct FailedCellLooks {
    TimePoint looked_at{};
    int frame = -1;
    bool looking = false;
};

// The metadata section's last look at a photo's size on disk (see inspector_file_size).
struct LookedFileSize {
    std::string photo;
    std::optional<std::uint64_t> size;  // bytes; none when the look failed
    TimePoint looked_at;
};

// What an ingest was started with: the same ingest is not offered again (it would copy every photo a second
// time, under new names) until one of these changes, a source is scanned anew or the window is closed.
// The patterns trimmed, as the job takes them.
struct IngestRun {
    std::string source, destination, subfolder_pattern, name_pattern;
    bool operator==(const IngestRun&) const = default;
};

// How the last ingest ended, in sources; the ingest window says it until the next ingest starts.
struct IngestOutcome {
    std::uint64_t copied = 0;
    std::uint64_t failed = 0;      // handled with an error line
    std::uint64_t not_copied = 0;  // never reached: cancelled, or the ingest stopped before them
    std::string destination;
};

// How the last copy, move or export ended: its window says it until another job starts or the window closes.
// Made when the job starts, counted as its messages come, finished with its last one.
struct TransferOutcome {
    JobKind kind = JobKind::Copy;
    std::string destination;
    std::uint64_t handled = 0;   // photos copied, moved or exported without an error
    std::uint64_t failed = 0;    // handled with an error line
    std::uint64_t not_done = 0;  // never reached: cancelled
    bool finished = false;
};

// The last batch rename, which the rename window says until it closes or another rename runs.
struct RenameOutcome {
    std::string folder;
    std::size_t renamed = 0;  // photos that took their new names
};

// The last IPTC apply, said under the inspector's apply row while its inputs, its scope and the folder stay as
// they were.
struct IptcOutcome {
    std::string folder;
    IptcData batch;
    ActionScope scope = ActionScope::DisplayedPhotos;
    std::size_t photos = 0;
};

// The open folder's fields that a folder change resets to the defaults written here (reset_folder_fields in
// app/library/library.h): what the old folder's photos left in the maps, caches and views. A field added
// here is reset with the others. Textures in these maps are the pipeline's to release first
// (App.release_folder_textures). The folder's photo list and records, which the opening replaces, and the
// counters that caches compare with stay in App. UI thread only.
struct FolderFields {
    // Records beside the culling ones
    TrackedMap<ExifInfo> exif;  // its noted changes are the search index's
    std::set<std::string> pending_exif;
    // Names that changed photo in a rename since the folder opened: an EXIF summary for one of them is taken
    // only when it was read from the file the name holds now (the folder's EXIF reader may still be behind).
    std::set<std::string> renamed_names;
    // Where the opening set aside a batch rename's plan that it could not act upon, which the status bar
    // reports while the folder is open.
    std::optional<std::string> rename_plan_set_aside;
    // The name under which the opening kept a state file it could not read (its own when it could not be
    // moved): the folder opened without its decisions, which the status bar says while the folder is open.
    std::optional<std::string> state_file_set_aside;

    // Bursts and compare
    std::vector<std::vector<std::string>> bursts;  // members in capture-time order
    std::map<std::string, std::size_t> burst_of;
    std::optional<std::vector<std::string>> open_burst;
    std::size_t burst_index = 0;
    bool bursts_dirty = false;
    std::vector<std::string> compare_set;
    std::size_t compare_first = 0;
    std::size_t compare_focus = 0;

    // Thumbnails
    std::map<std::string, quor::Texture> thumb_textures;
    std::map<std::string, std::string> thumb_failures;
    // Beside thumb_failures, by photo (see retry_failed_thumbnail); a failure without one takes the file as
    // it is when first looked at again.
    std::map<std::string, FailedThumbnail> thumb_failure_stamps;
    FailedCellLooks failed_cell_looks;
    std::set<std::string> thumb_released;  // textures released to bound memory; queued again when in view
    std::map<std::string, std::shared_ptr<const RgbaImage>> thumb_images;  // copies at most 400 px long

    // Full previews, analyses and renders
    std::set<std::string> pending_full;
    // Photos of the open folder whose full preview or automatic proposal failed: not requested again while
    // the file stays as the failed load found it (preview_failure_stamps; a failure without one takes the
    // file as it is when first looked at again), so a damaged photo in the loupe leaves the machine idle,
    // and one that was still being written is asked for again when it is focused anew after it changed.
    std::set<std::string> preview_failures;
    std::map<std::string, LoadStamp> preview_failure_stamps;
    // Beside preview_failures, by photo: the error text the failed load gave (the loupe and the comparison
    // show it under the failure mark).
    std::map<std::string, std::string> preview_failure_texts;
    // The focused photo whose failures were last looked at (see retry_changed_focus), and when.
    std::optional<std::string> failures_focus;
    TimePoint failures_focus_looked_at{};
    std::map<std::string, std::shared_ptr<const RgbaImage>> full_images;  // at most 3 photos
    std::vector<std::string> full_image_order;
    std::map<std::string, Histogram> histograms;
    std::map<std::string, FocusMap> focus_maps;
    std::map<std::string, ClippingMaps> clipping_maps;
    std::map<std::string, quor::Texture> auto_previews;
    std::vector<std::string> auto_preview_order;  // at most 4
    std::set<std::string> pending_auto;
    std::map<std::string, std::pair<quor::Texture, AdjustParams>> renders_lo;
    std::map<std::string, std::pair<quor::Texture, AdjustParams>> renders_hi;
    bool render_lo_busy = false;
    bool render_hi_busy = false;

    // View
    ViewMode view = ViewMode::Grid;
    bool crop_mode = false;
    std::optional<LookedFileSize> inspector_size;
};

// The open folder's records (culling records, development values, crops) and their save flags: state_dirty
// when the state file is to be written again, xmp_dirty when the sidecars are. The folder's opening replaces
// the maps.
struct Records {
    TrackedMap<ImageMeta> meta;
    TrackedMap<AdjustParams> adjustments;
    TrackedMap<CropRect> crops;
    bool state_dirty = false;
    bool xmp_dirty = false;
};

// Every other field lives through a folder change, unless the opening sets it: the folder's fields above
// are reached as members of App, under the same names.
struct App : FolderFields {
    // The records and their save flags, to be read; only the library's functions change them (record_edits.cpp,
    // through RecordsAccess), so that a write elsewhere does not compile.
    const Records& records() const { return records_; }
    // Folder, photo lists and records
    std::optional<std::string> current_folder;
    // The open folder's lock: no other window writes it while it is held (released by the next opening,
    // at shutdown, or by the kernel when the process ends).
    std::shared_ptr<const FolderLock> folder_lock;
    TrackedList all_photos;             // supported photos of the folder, path order
    std::vector<std::string> displayed;  // filtered, sorted, burst-grouped
    std::optional<std::size_t> current;   // index into displayed
    // The displayed list's rebuild keeps its working rows and decode jobs here so that each rebuild reuses
    // their memory (fresh pages cost this much on every keystroke of a search over 10,000 photos). Empty
    // between rebuilds; UI thread only.
    std::vector<DisplayedRow> displayed_rows;
    DecodeJobRefs displayed_jobs;
    std::vector<std::string> displayed_spare;  // strings of a longer displayed list, their buffers kept
    SearchIndex search_index;
    // Whether all_photos is in path order, found at its change count (first), so that a rebuild of the
    // displayed list, whose rows keep its order, need not compare every pair of neighbours again. Every
    // change of all_photos in the program keeps it in path order; this only spares the check.
    std::optional<std::pair<std::uint64_t, bool>> all_photos_in_path_order;
    // The records, development values and crops as the folder's opening read them: another program's
    // sidecar is updated only in what changed since (or since a later save reached it).
    std::shared_ptr<const OpenedValues> opened;  // made at the opening, shared with the saves
    std::shared_ptr<const OpenedState> opened_state;  // the state file as read, the sidecars a save left behind
    std::uint64_t opening = 0;                   // the opening's number for the saves (new_sidecar_opening)
    std::shared_ptr<FolderLoad> folder_load;      // a folder being read for request_open_folder
    std::shared_ptr<const std::vector<std::string>> saved_photos;  // all_photos as the last save took it
    std::uint64_t saved_photos_changes = 0;                        // all_photos.changes() then
    // The open folder's sidecars whose extension is of other letters (IMG_1.XMP), found by its opening and
    // listed again after a batch rename: everything that finds a photo's sidecar looks there (sidecar_path
    // with them), never the disk per photo. Shared with the saves; none: no such sidecar.
    std::shared_ptr<const SidecarCases> sidecar_cases;
    // The folder whose records the save writer holds, so that a save hands it only the records changed
    // since the last one (meta, adjustments and crops note them): its last snapshot's or, until the
    // folder's first save, `save_base`, the records as its opening read them, which that save hands over.
    std::optional<std::string> saves_hold_records_of;
    std::shared_ptr<const OpenedValues> save_base;
    std::size_t compare_columns = 2;
    // AI descriptions (photo, text) applied since the last save, in order: the next save hands them to the
    // save writer, which puts them into the photos' existing sidecars (exiv2, which a photo's read may hold,
    // is never waited for on this thread).
    std::vector<std::pair<std::string, std::string>> pending_descriptions;
    // Bumped whenever meta, all_photos or bursts may have changed: by refresh_displayed_list (which every
    // change of records, every folder opening and every change of the photo list ends with), by the burst
    // regrouping and by save_pending_changes. Whatever changes them without a list rebuild must call
    // note_records_changed.
    std::uint64_t records_generation = 0;
    FolderCountsCache folder_counts_cache;
    TimePoint last_flush = Clock::now();
    // When the per-frame driver first saw xmp_dirty set since the last save: the periodic save writes
    // sidecar-only changes once the oldest of them is more than 0.5 s old. Reset by every save.
    std::optional<TimePoint> sidecars_dirty_since;
    std::shared_ptr<SaveQueue> save_queue = std::make_shared<SaveQueue>();  // the writer thread's snapshots
    // The error text of the open folder's last save when it failed (the status bar warns while it is set);
    // taken from the writer's results by drain_save_results, cleared by a folder's opening.
    std::optional<std::string> save_error;
    std::optional<SaveFault> save_fault;  // the same failure with the file that failed, when the save said
    // Set while the message of a leaving whose changes could not be saved is shown (UnsavedLeave).
    std::optional<UnsavedLeave> unsaved_leave;
    // The folder last asked for and the error text when its reading or its decoding threads could not start
    // (the open folder stays as it was, and the status bar warns); cleared by the next request and by a
    // folder's opening.
    std::optional<std::pair<std::string, std::string>> open_error;
    TimePoint last_burst_pass = Clock::now();
    // When a frame answering the user first left a due burst pass, or a due save, to a later frame.
    std::optional<TimePoint> burst_pass_put_off;
    std::optional<TimePoint> save_put_off;

    // Thumbnails and decoding
    std::function<void()> wake_window;  // callable from any thread; the real program's wakes its window
    // Releases the textures held by the folder's fields and the preview cache before a folder change empties
    // them: the pipeline's release_folder_textures, set by create_app. None without a window.
    std::function<void(App&)> release_folder_textures;
    // Releases one texture of the folder's fields that the library drops (a stale render): set by create_app.
    // None without a window.
    std::function<void(quor::Texture)> release_texture;
    std::optional<Receiver<ThumbnailResult>> thumb_rx;
    // The thumbnail and EXIF workers, started by the first folder's opening and handed each folder after it.
    DecodeThreads decode_threads;
    std::shared_ptr<DecodeQueue> decode_queue;
    std::shared_ptr<std::atomic<bool>> exif_cancel;
    // Thumbnail textures taken out of use by the budget, kept to be refilled by the next thumbnail of the
    // same size instead of making a new texture. Never drawn: only a later frame's uploads take them.
    std::vector<quor::Texture> thumb_spares;
    std::size_t thumbs_missing = 0;
    bool thumbs_missing_stale = false;  // a frame answering the user left the count to the next frame
    std::size_t thumbs_last_taken = 0;  // results the last drain of the thumbnail channel took
    // Displayed positions [first, second) of the filmstrip's cells in view (set as it is drawn; empty while
    // it shows a burst): the texture budget keeps them as it keeps the grid's.
    std::pair<std::uint64_t, std::uint64_t> filmstrip_visible{0, 0};

    // Full previews, analyses, adjustments and renders
    Sender<FullImageResult> full_image_tx;
    Receiver<FullImageResult> full_image_rx;
    // Its entries are the open folder's (emptied by reset_folder_fields); its limits are kept.
    TextureCache preview_textures;
    Sender<ExifResult> exif_tx;
    Receiver<ExifResult> exif_rx;
    Sender<AutoAdjustResult> auto_tx;
    Receiver<AutoAdjustResult> auto_rx;
    // Requests in flight when their photo was renamed: the result shows or changes the photo that had the name,
    // so it is dropped when it arrives, and the name takes no new request of that kind until then.
    std::set<std::string> stale_full, stale_auto;
    TimePoint last_adjust_result = Clock::now();
    Sender<RenderResult> render_tx;
    Receiver<RenderResult> render_rx;
    bool adjust_changed = false;

    // View and loupe
    float thumb_size = 200.0f;  // points; never changed
    // Set when the keyboard changes the current photo: the grid then scrolls just enough to show its cell.
    bool grid_follow_current = false;
    std::optional<GridPlace> grid_place;  // none before the grid was first drawn
    // Columns of the grid as it was last drawn (0 before it ever was): Down and Up move by a row of them.
    std::size_t grid_columns_shown = 0;
    // The filter band's "…" menu was open when the band was last drawn: an Escape closes the menu alone.
    bool band_menu_open = false;
    std::optional<std::string> loupe_photo;
    float zoom = 1.0f;
    Vec2f pan;
    bool show_blur = false, show_highlights = false, show_shadows = false;
    bool loupe_auto = false;
    CropRect crop_edit;
    std::uint8_t crop_drag = 255;  // part of the crop being dragged; 255 = none
    std::optional<float> crop_ratio;

    // Filters and sort
    std::optional<std::uint8_t> min_stars;
    std::optional<ColorLabel> color_filter;
    RejectFilter reject_filter = RejectFilter::ShowAll;
    bool tagged_only = false;
    bool sort_by_rating_on = false;
    bool group_bursts = false;
    std::string search;
    std::map<std::string, bool> open_sections;  // section id -> collapsed; absent = open

    // File jobs and their windows
    std::optional<JobHandle> job;
    // A save left the running job's photos out of its sidecar pass: the job's end asks for another save.
    bool job_sidecars_held = false;
    // Records that follow photos the running job put outside the open folder, written to their folders' state
    // files when it ends: records changed while their photo waited for its move, and records carried into a
    // folder that is no longer open.
    std::vector<CarriedRecord> job_late_records;
    // The locks of the folders whose state files the running copy or move writes (its destination, the
    // folder it started from), held until it has ended and its late records are written.
    std::vector<std::shared_ptr<const FolderLock>> job_folder_locks;
    std::string job_file;
    std::vector<std::string> job_errors;
    std::uint64_t job_done = 0, job_total = 0;
    bool show_transfer = false, show_export = false, show_rename = false, show_ingest = false;
    std::optional<std::string> transfer_dest, export_dest;
    bool move_files = false;
    bool include_xmp = true;
    ActionScope transfer_scope = ActionScope::DisplayedPhotos;
    ActionScope export_scope = ActionScope::DisplayedPhotos;
    ActionScope rename_scope = ActionScope::DisplayedPhotos;
    ActionScope iptc_scope = ActionScope::DisplayedPhotos;
    std::uint32_t export_long_edge = 2048;  // pixels; 0 = the photo's own size
    std::uint8_t jpeg_quality = 85;
    std::string rename_pattern = "{date}_{seq:4}";
    std::uint32_t rename_seq_start = 1;
    std::vector<std::string> rename_errors;
    Receiver<std::vector<Card>> cards_rx;
    std::vector<Card> cards;
    bool cards_seen = false;
    std::optional<std::string> cards_error;  // why the card watcher could not start; the ingest window says it
    std::optional<std::string> ingest_source;
    std::optional<Receiver<std::vector<std::string>>> ingest_scan_rx;
    bool ingest_scanning = false;
    std::optional<std::string> ingest_scan_error;  // why the last scan could not start; the ingest window says it
    std::vector<std::string> ingest_files;
    std::optional<std::string> ingest_dest;
    std::string ingest_subfolder_pattern = "{date}";
    std::string ingest_name_pattern = "{filename}";
    std::uint32_t ingest_seq_start = 1;
    bool backup_enabled = false;
    std::optional<std::string> backup_dest;
    bool open_after_ingest = true;
    std::optional<std::string> last_ingest_dest;
    std::optional<IngestRun> ingest_last_run;
    std::uint64_t ingest_copied = 0;  // sources the running or last ingest copied
    std::optional<IngestOutcome> ingest_outcome;
    std::optional<TransferOutcome> transfer_outcome;
    std::optional<RenameOutcome> rename_outcome;
    std::optional<IptcOutcome> iptc_outcome;

    // IPTC batch inputs of the inspector
    std::string iptc_creator, iptc_copyright, iptc_headline, iptc_caption, iptc_keywords, iptc_city, iptc_country;

    // Local AI
    AiAvailability ai_state = AiAvailability::Unknown;
    TimePoint last_ai_probe = Clock::now() - std::chrono::seconds(60);
    bool models_loaded = false;
    std::vector<ModelInfo> ai_models;
    std::string ai_model;
    std::uint32_t ai_resolution = 768;
    std::optional<AiWorkerLink> ai_worker;
    std::vector<AiLogEntry> ai_log;
    bool show_ai_console = false;
    std::optional<std::string> pulling_model;  // the model being downloaded; one download at a time
    std::string pull_status;
    std::optional<Receiver<std::string>> pull_rx;
    std::optional<std::string> pull_label_model;  // the last download's model while its line shows: to its end,
                                                  // or until the next Pull when it failed
    std::optional<std::vector<std::string>> ai_batch;
    AiServer ai_server;  // fixed in the program; tests point it at a fake server
    std::optional<Receiver<AiProbeReport>> ai_probe_rx;  // the probe under way, if any
    // The system's error text when the last probe's thread could not start (the inspector's server row says
    // it under "Ollama inactif"); cleared by the next probe that runs.
    std::optional<std::string> ai_probe_error;
    // Bumped by every folder opening: an AI result made for the photos of an earlier opening is not applied.
    std::uint64_t folder_generation = 0;

    // Shell
    Settings settings;
    bool show_display = false;
    std::string caption_template = "{filename}";
    AboutState about;

private:
    Records records_;
    friend struct RecordsAccess;
};

// [SECTION] Hooks and lifecycle ----------------------------------------------------------------------------
// (app/app.cpp)

inline constexpr const char* APP_NAME = "Vornetta";
// APP_VERSION comes from app/version.h, generated from CMakeLists.txt's project() line.

// The creation callback: installs the fonts, applies `appearance` once, builds the App from `settings`
// (channels, maps, the memory-card watcher) and returns it boxed with its AppHooks.
std::unique_ptr<quor::AppHooks> create_app(quor::CreationContext& creation, const Appearance& appearance,
                                           const Settings& settings);
// The App inside hooks made by create_app (tests and the harness reach it this way).
App& app_of(quor::AppHooks& hooks);
// The per-frame driver, inside an ImGui frame of `ctx` (between NewFrame and Render).
void draw_frame(App& app, ImGuiContext* ctx);
// The user closes the window: a running job is stopped after the file in hand, then pending changes are
// saved (a failed last save tried again). True when the window may close; false when they could not be
// saved, and the message that says so (App.unsaved_leave) offers to try again or to quit anyway.
bool close_requested(App& app);
// Stops the folder's workers (not joined), saves pending changes and lets go of the folder's lock; called
// once when the window closes. A save that fails here (a quit by signal) is written to the error output, and
// the program then ends with a failure status (shutdown_left_changes_unsaved).
void shutdown(App& app);
// Whether the last shutdown (of any App of the process) could not save the changes it had: main's exit
// status says so. Any thread.
bool shutdown_left_changes_unsaved();

}  // namespace vn
