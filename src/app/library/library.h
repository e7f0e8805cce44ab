// The photo library's operations on the application object: folder opening, the displayed list and its
// orderings, saving, culling actions, the compare set, action scopes, bursts. No UI: these run on the UI
// thread but never touch the toolkit, so tests and benchmarks drive them without a window.
//
// Index:
//   [SECTION] Supported files and orderings
//   [SECTION] Folder opening and saving
//   [SECTION] Displayed list
//   [SECTION] Changing the records
//   [SECTION] Culling actions and compare
//   [SECTION] Scopes and the IPTC batch
//   [SECTION] Bursts
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/app.h"
#include "xmp/xmp.h"

namespace vn {

// [SECTION] Supported files and orderings -------------------------------------------------------------

// Compared after ASCII lower-casing; JPEG first, then RAW formats.
inline constexpr const char* SUPPORTED_EXTENSIONS[18] = {"jpg", "jpeg", "cr2", "cr3", "nef", "nrw",
                                                         "arw", "sr2",  "srf", "raf", "dng", "orf",
                                                         "rw2", "pef",  "srw", "3fr", "erf", "iiq"};
bool is_supported_photo(std::string_view path);

// Path order: component by component (slash and backslash both separate), names byte by byte, so
// "A.CR2" < "A.JPG" < "a.jpg" and "IMG_10" < "IMG_9".
int compare_paths(std::string_view a, std::string_view b);
bool path_less(std::string_view a, std::string_view b);
bool path_equal(std::string_view a, std::string_view b);
void sort_by_path(std::vector<std::string>& paths);
// More stars first, equal stars in path order; a photo without a record has 0 stars.
void sort_by_rating(std::vector<std::string>& paths, const std::map<std::string, ImageMeta>& meta);
// Earliest first, stable (equal times keep their order).
void sort_by_capture_time(std::vector<std::pair<std::string, std::int64_t>>& pairs);

// [SECTION] Folder opening and saving -------------------------------------------------------------------

// Temporary files that only the program makes in a photo folder, which a kill can leave there: the file
// jobs' copies (".vn_tmp_<pid>_<n>.tmp") and the whole-file writes of the state file and of sidecars
// (".vn_tmp_<name>.<12 hexadecimal digits>.tmp"), the batch rename's plan's included; a user's file of
// another form, however like them, is not one. Not the batch rename's parking names: those
// hold the user's photos, and the plan that names them puts them back.
bool is_leftover_temporary(std::string_view name);
// How old such a file must be for a folder's opening to remove it: a write in progress, of this program or
// of another instance, is never that old.
inline constexpr std::chrono::hours LEFTOVER_AGE{24};
// What opening a folder reads from the disk (see FolderRead), on any thread. First a batch rename that was
// cut short there is settled (settle_rename_plan), then the copies and moves cut short there
// (settle_transfer_journals), and the leftover temporary files whose last change is older than
// `leftover_age` are removed (regular files only, never through a link).
FolderRead read_folder(const std::string& folder, std::chrono::nanoseconds leftover_age = LEFTOVER_AGE);
// read_folder for an opening: the folder's lock taken first (lock_folder), before anything in the folder is
// settled, swept or read. A folder whose lock another process holds (another window) is not read at all:
// the read has only its folder and `refused`, which says why.
FolderRead read_folder_to_open(const std::string& folder);
// Empties the open folder's fields (FolderFields) and the preview cache, the textures in them released first
// through App.release_folder_textures when it is set; the opening calls it once the old folder's workers
// are stopped.
void reset_folder_fields(App& app);
// Makes `read` the open folder: the old one's pending changes saved, its workers stopped and its state
// cleared; then the displayed list, its first photo current, the workers handed the folder. False when the
// decoding threads cannot start (App.decode_threads, started here the first time): the open folder then
// stays as it is and App.open_error says why.
bool install_folder(App& app, FolderRead read);
// Pending changes saved, then the folder read and made the open one, all in this frame (or not at all,
// as install_folder says).
void open_folder(App& app, const std::string& folder);
// The opening the user asks for (the folder picker): the folder is read on a thread of its own while the
// open one stays as it is, live, and drain_folder_load makes it the open one in the frame that finds the
// reading done (its old folder's changes made meanwhile are saved then). A request made meanwhile
// replaces this one. The open folder itself is read at once (open_folder). When the reading cannot start,
// or the decoding threads once it is read, the open folder stays as it is and App.open_error says why.
void request_open_folder(App& app, const std::string& folder);
// A folder's reading (read_folder) on a detached thread of its own: the load's `read` is set once, then
// `wake` is called. No load and the system's error text when the thread cannot be started.
struct FolderReadStart {
    std::shared_ptr<FolderLoad> load;
    std::optional<std::string> error;
};
FolderReadStart start_folder_read(const std::string& folder, std::function<void()> wake);
// Per frame, first of the drains: true when a folder read was made the open one (false too when it could
// not be, see install_folder).
bool drain_folder_load(App& app);
// Merges every photo's sidecar into the records (the folder opening calls it). With `listed`, the file
// names of the folder's listing (sorted by bytes), only sidecars named there are read. A sidecar still holding
// the text that `pending` names (the state file's, PendingSidecars) was not reached by the save that wrote
// the state file: it brings no news, and what its news would have changed is brought to the records' values
// by the next save. The properties `newer` names for a sidecar (the state file's, NewerInSidecars) are taken
// from it into its photos' records. The values read are remembered for the opening `opening` (0: none).
// A photo's sidecar is sidecar_path's among `cases` (a sidecar of another letter case, IMG_1.XMP, of its
// folder; none: none there). Of another program's sidecars that `under_way` names (the state file's,
// SidecarPassUnderWay), one still holding the text named there has the properties named claimed for the next
// save. `left_behind` is given the sidecars still holding a text that `pending` names.
void import_sidecars(FolderRecords& records, const std::vector<std::string>& photos,
                     const std::vector<std::string>* listed, const PendingSidecars* pending = nullptr,
                     const NewerInSidecars* newer = nullptr, std::uint64_t opening = 0,
                     const SidecarCases* cases = nullptr, const SidecarPassUnderWay* under_way = nullptr,
                     std::set<std::string>* left_behind = nullptr);
// The same into the App's records, for its all_photos (the sidecars of other letter cases: those of `listed`,
// else the open folder's).
void import_sidecars(App& app, const std::vector<std::string>* listed = nullptr);
// The open folder's sidecars of other letter cases (App.sidecar_cases; empty when there are none): a photo's
// sidecar is sidecar_path(photo, open_sidecar_cases(app)).
const SidecarCases& open_sidecar_cases(const App& app);
// Saves the state file, and the sidecars when they are dirty, on the save writer thread (App.save_queue),
// which is handed the records changed since the last save; a newer snapshot replaces one not yet started.
// While the open folder's last save failed, the next one brings the sidecars up to date too.
void save_pending_changes_in_background(App& app);
// The same, then waits until every save handed to the writer is on disk (folder change, shutdown).
void save_pending_changes(App& app);
// Per frame: the outcomes of the saves written since, into App.save_error (the open folder's only).
void drain_save_results(App& app);
// Before the open folder is left: saves pending changes and waits for them, a failed last save tried again
// whole even with nothing new. True when nothing is left unsaved.
bool save_before_leaving(App& app);
// Whether the open folder may be left for `next` (none: the window is closing): true once its changes are
// saved (save_before_leaving). Otherwise the leaving waits in App.unsaved_leave, with `read` (`next` as read
// already) moved there, for the user's choice (settle_unsaved_leave); a newer leaving replaces it.
bool may_leave_folder(App& app, std::optional<std::string> next, std::optional<FolderRead>* read = nullptr);
// Settles App.unsaved_leave by the user's choice: `save_again` tries the save again, and the leaving goes
// on once it succeeds (a failure keeps the message, with the new error); otherwise the changes are given up
// (nothing of them is written any more) and it goes on at once. Going on opens the folder asked for; a
// closing window is the caller's to close. True when the leaving went on.
bool settle_unsaved_leave(App& app, bool save_again);

// [SECTION] Displayed list ------------------------------------------------------------------------------

void refresh_displayed_list(App& app);
// Brings the search's index (App.search_index) up to date with the photo list and the EXIF summaries; the
// displayed list's rebuild does it when a search is typed, background frames beforehand.
void sync_search_index(App& app);
// The same after a change of the view alone (the search text): records, photos and bursts are as they
// were, so the folder's counts are not made again.
void refresh_displayed_view(App& app);
// The one photo that the loupe shows and the actions apply to: the compare focus in Compare, else the
// selected member of the open burst, else the displayed photo at `current`.
std::optional<std::string> focused_photo(const App& app);
inline std::optional<std::string> current_photo(const App& app) { return focused_photo(app); }

// [SECTION] Changing the records ------------------------------------------------------------------------
// The one way into App's Records (meta, adjustments, crops): every other area reads them (App::records())
// and changes them only through these, which set the save flags by where the changed values are stored and rebuild the
// displayed list only when a filter, the sort or the search in force reads a field that changed, or when the
// focused photo (a compared photo, the open burst's member) is not the displayed one at `current`, which the
// rebuild makes current (otherwise only the folder's counts are noted as due). A culling record is stored in the state file and the sidecars
// (state_dirty and xmp_dirty); development values in the sidecars alone (xmp_dirty: the periodic save writes
// them once they are half a second old); a crop in the sidecars alone too, but it sets state_dirty as well,
// so that the periodic save writes it within half a second of the last save.

// Applies `change` to the culling records of `photos`, each created empty when missing; nothing without photos.
void edit_records(App& app, std::span<const std::string> photos, const std::function<void(ImageMeta&)>& change);
void edit_record(App& app, const std::string& photo, const std::function<void(ImageMeta&)>& change);
// The photo's AI description: into its record, and by the next save into its existing sidecar as well,
// another program's included (App.pending_descriptions).
void set_ai_description(App& app, const std::string& photo, const std::string& text);
// The photo's development values become `params`; with none set (all at 0) the photo has none stored. When
// they differ from those stored, the photo's renders (renders_lo and renders_hi) are dropped.
void set_adjustments(App& app, const std::string& photo, const AdjustParams& params);
// The photo's crop becomes `crop`; the full frame removes it.
void set_crop(App& app, const std::string& photo, const CropRect& crop);
// Records that a copy or move carried into the open folder with their photos: they replace the records under
// those paths. The job brought each photo's sidecar along, so only the state file is to be written again.
void take_carried_records(App& app, std::vector<CarriedRecord> records);
// Photos that left the open folder with their sidecars (a move): out of all_photos, their records out of the
// state file at the next save, their development values and crops with them (the sidecars took those
// along); the displayed list rebuilt. Their caches are the caller's.
void drop_photos(App& app, const std::vector<std::string>& photos);
// Photos that a batch rename gave new names on disk (old path, new path), in plan order: each takes its culling
// record, development values, crop and the values the opening read to its new path (a record left under a new
// path by a photo since gone is dropped), all_photos names them so, in path order, and a photo `stranded`
// under a parking name (old path, the path the next opening gives it) leaves it unless a renamed one took its
// name; its values go to that path. An AI answer under way is refused
// (folder_generation), the state file is to be written again and the bursts regrouped; the displayed list
// is the caller's to rebuild once the rename is done. `sidecar_cases`: the folder's sidecars of other letter
// cases as the rename left them (list_sidecar_cases; none: none there), which become App.sidecar_cases.
void rename_photos(App& app, const std::vector<std::pair<std::string, std::string>>& renamed,
                   const std::vector<std::pair<std::string, std::string>>& stranded,
                   std::shared_ptr<const SidecarCases> sidecar_cases);
// A sidecar the program meant to write was not: the next save writes the sidecars again, and the periodic
// save runs for it.
void ask_sidecars_again(App& app);

// [SECTION] Culling actions and compare -----------------------------------------------------------------

// Each acts on the focused photo (nothing without one) through edit_record (commit_crop through set_crop).
void set_stars(App& app, std::uint8_t stars);
// The same label again clears it. Only 1..5 name colours; 0 (Shift+0) is stored as given.
void set_color_label(App& app, std::uint8_t label);
void toggle_rejected(App& app);
void toggle_tagged(App& app);
// Stores crop_edit (a full frame removes the crop) and leaves crop mode.
void commit_crop(App& app);
// The photo's crop, or the full frame (0, 0, 1, 1).
CropRect crop_rect_for(const App& app, const std::string& photo);

// Compare with the focused photo's burst (up to four columns) or the displayed photos (two columns);
// pressed in Compare it leaves.
void enter_compare(App& app);
// Compare left for the grid: its focused photo becomes the current one and the compare set is emptied; an
// open burst stays open.
void leave_compare(App& app);
// The position in the displayed list that the status bar counts and the filmstrip marks: in the comparison
// the focused photo's (one that grouping shows through another member of its burst: that member's, or none
// when the list does not show its burst), else `current` when it is valid. `current` itself stays as it was
// in the comparison, until leave_compare.
std::optional<std::size_t> marked_position(const App& app);
// The member of the open burst that the filmstrip marks: in the comparison the focused photo (none when it is
// not a member), else `burst_index`. None without an open burst.
std::optional<std::size_t> marked_burst_member(const App& app);
// Focuses the compared photo `photo` (shown among the columns), when it is compared.
void focus_compared_photo(App& app, const std::string& photo);
// The view switch, the keys and the views' double-clicks: `mode` shown, the grid closing an open burst (the
// filmstrip shows the displayed list again). Nothing else changes (a compare set stays). Compare itself is
// entered through enter_compare, which builds the compare set first, and left through leave_compare.
void enter_view(App& app, ViewMode mode);

// [SECTION] Scopes and the IPTC batch -------------------------------------------------------------------

std::vector<TargetPhoto> collect_targets(const App& app, ActionScope scope);
std::size_t tagged_count(const App& app);
// Marks meta, all_photos or bursts as changed, so that folder_counts counts again.
void note_records_changed(App& app);
// The quick-collection counts over all_photos (one record look-up per photo) and bursts; `tagged` is
// tagged_count's figure.
FolderCounts count_folder(const App& app);
// count_folder's figures, counted again only after a change of the records, the photo list or the bursts
// (records_generation or their sizes): the sidebar and the inspector show them every frame. With
// `keep_stale` (a frame answering the user: the count walks every record), figures counted before the
// change are kept and FolderCountsCache.deferred set, for the next frame to count; a first count is
// always made.
const FolderCounts& folder_counts(App& app, bool keep_stale = false);
// The inspector's seven IPTC inputs, trimmed; keywords cut at commas, empty pieces dropped.
IptcData build_iptc_batch(const App& app);

// [SECTION] Bursts --------------------------------------------------------------------------------------

// Rebuilds bursts and burst_of from the capture times (at most 999 ms between neighbours).
void regroup_bursts(App& app, TimePoint now);
// Per-frame step: regroups when bursts_dirty is set and at least 0.5 s passed since the last pass; a frame
// that answers the user (a keystroke, a click) leaves it to a later frame (leave_for_later), so that the
// pass (milliseconds in a large folder while its EXIF summaries come in) falls in a frame nobody waits for.
void regroup_bursts_if_due(App& app, bool frame_answers_user = false);
// Whether a frame answering the user leaves work that is due (a burst pass, a save) to a later frame: it
// does until the work has been left for a second (keys pressed without a pause). `left_since` keeps when
// the work was first left.
bool leave_for_later(std::optional<TimePoint>& left_since, bool frame_answers_user, TimePoint now);

}  // namespace vn
