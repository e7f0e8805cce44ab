// File jobs without UI: the job records that travel to the UI thread, the copy/move/export worker, and the
// file primitives every file job uses (free names, no-replace placing, exclusive creation, safe copies).
//
// Nothing here ever writes over an existing file: new files are created with O_CREAT|O_EXCL|O_NOFOLLOW,
// and files are put in place with renameat2(RENAME_NOREPLACE) (or link + unlink where the file system
// refuses the flag). Copies and exports are written to a hidden temporary file in the target folder,
// checked, synced, and only then given their real name.
//
// Index:
//   [SECTION] Job records
//   [SECTION] Transfer jobs
//   [SECTION] File primitives
//   [SECTION] Transfer journals
//   [SECTION] Rename plans
//   [SECTION] Carrying a rename out
//   [SECTION] Write-behind
//   [SECTION] Export
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <cstdint>
#include <memory>
#include <optional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "records/records.h"
#include "decoder/image.h"
#include "platform/channel.h"
#include "platform/platform.h"
#include "platform/wording.h"
#include "xmp/xmp.h"

namespace vn {

// [SECTION] Job records --------------------------------------------------------------------------------

enum class JobKind : std::uint8_t { Copy = 0, Move = 1, Export = 2, Ingest = 3 };

// A culling record that a copy or move carried to a photo's new path.
struct CarriedRecord {
    std::string path;  // the new copy's full path
    ImageMeta meta;
};

// One report of a running file job. The last message of every job has `finished` set, an empty `file`,
// no `error` and no `path`.
struct JobMessage {
    std::string file;                  // file name just handled; empty when not valid UTF-8, and in the last message
    std::optional<std::string> error;  // the whole line "{} : {}" (file name, error text)
    // Transfer jobs: the source photo; ingest: the new copy. Present when the photo itself was handled,
    // also when a later step for it (its record's merge) failed and `error` says so.
    std::optional<std::string> path;
    std::uint64_t done = 0;   // files handled so far, this one included
    std::uint64_t total = 0;  // files of the job
    bool finished = false;
    // A copy or move into the folder that is open: the record under the new name, for the UI thread to
    // merge into its own records (it owns that folder's state file). Absent otherwise.
    std::optional<CarriedRecord> record;
    // Copy and move: where the photo went, when it was copied or moved.
    std::optional<std::string> target;
};

// The running file job as the UI thread keeps it. Dropping it does not stop the worker.
struct JobHandle {
    Receiver<JobMessage> rx;
    std::shared_ptr<std::atomic<bool>> cancel;  // written by the UI thread only, read by the worker
    JobKind kind = JobKind::Copy;
    // The photos the job copies, moves or exports, with their records as the job took them: the interface
    // leaves their sidecars alone until the job ends, and a record changed meanwhile follows a moved photo.
    std::map<std::string, ImageMeta> photos;
};

// Error line of a job whose worker ended without its final message, in both languages (platform/wording.h).
inline const std::string JOB_LOST_ERROR =
    both_languages("tâche : arrêtée sans message de fin", "job: stopped without its final message");

// The error text of a photo whose record could not be written to its new folder's state file.
inline const std::string TARGET_STATE_NOT_WRITTEN =
    both_languages("état du dossier cible non écrit", "target folder's state not written");

// The one message of a job whose thread could not be started (start_detached's `error`): final, with the
// error line THREAD_NOT_STARTED and the system's text, none of the `total` files handled.
void send_not_started(const Sender<JobMessage>& tx, std::uint64_t total, const std::string& error);

// [SECTION] Transfer jobs ------------------------------------------------------------------------------

// Consulted before each file operation of a copy or move (each copy started or synced, rename, link,
// removal, folder sync, journal and state file written): tests pass one that ends the process there, as a kill
// would. The program passes none.
using TransferStepHook = std::function<void()>;

// Everything the copy/move/export worker needs, moved into its thread.
struct TransferJob {
    Sender<JobMessage> sender;
    std::vector<TargetPhoto> targets;
    std::string destination;
    std::shared_ptr<std::atomic<bool>> cancel;
    std::uint32_t long_edge = 0;  // pixels, longest side of exports; 0 keeps the decoded size
    std::uint8_t quality = 85;    // JPEG quality of exports, 1..100 (0 counts as 1)
    bool include_sidecars = false;
    JobKind kind = JobKind::Copy;
    // The folder open in the interface. Records carried into it go back to the UI thread in the messages
    // instead of into its state file, which the UI thread owns.
    std::optional<std::string> open_folder;
};

// Starts the worker on a detached thread of its own. When the thread cannot be started, the returned
// handle's channel already holds the final message of send_not_started.
JobHandle start_transfer_job(JobKind kind, std::vector<TargetPhoto> targets, std::string destination,
                             bool include_sidecars, std::uint32_t long_edge, std::uint8_t quality,
                             std::optional<std::string> open_folder = std::nullopt);

// The worker's thread body. Sends one message per photo, in list order, and always a final one; catches
// everything. With `step`, every file operation of a copy or move runs on this thread, consulting it first.
void run_transfer_job(TransferJob job, TransferStepHook step = {});

// [SECTION] File primitives ----------------------------------------------------------------------------

// The functions below that can fail return a Result (platform/result.h) whose error text is the system's, as
// it comes, or the program's own.

// The system's text for an errno value, as the error lines show it (os_error_text).
std::string errno_text(int err);

// True when anything stands at the path, a dangling link included.
bool entry_exists(const std::string& path);

// The file names of `folder` that records of its state file hold (load_folder_state), photos that are gone
// included: such a record stays, as its photo may come back, and a photo new to the folder given its name would
// show the gone photo's decisions. So a job's new files never take one (a new photo not its stem either).
using RecordNames = std::set<std::string>;
RecordNames names_held_by_records(const std::string& folder);

// The first path in `folder` where no entry exists (a dangling link counts as an entry) and that no name of
// `held` is: `name`, then "stem (1).ext", "stem (2).ext", ... ("stem (1)" without extension; stem "photo" when
// the name has none). A name whose only '.' is its first character, and "..", are all stem. No upper bound.
// Every name tried fits in 255 bytes (name_that_fits, numbered_name).
std::string free_destination(const std::string& folder, const std::string& name, const RecordNames& held = {});
// The n-th numbered variant of `name` (n >= 1), as free_destination tries them. When it would pass the 255
// bytes of a file name, its extension counted as at least as long as ".jpeg" (the longest of a photo of its
// pair, so that the pair keeps one stem and the sidecar's name fits too), its stem is shortened to whole UTF-8
// characters, no space left at the cut, and the mark and the extension stay ("IMG… (1).CR3"); an extension of
// more than 16 bytes is shortened with it.
std::string numbered_name(const std::string& name, std::uint64_t n);
// Bytes a file name may have: NAME_MAX of Linux file systems (on those counting UTF-16 units, 255 bytes of
// UTF-8 never pass their limit either).
inline constexpr std::size_t NAME_BYTES_MAX = 255;
// `name` itself when it fits in 255 bytes; otherwise its stem shortened the same way, so that a name that
// a pattern made too long is still given one.
std::string name_that_fits(const std::string& name);
// Like free_destination, but also requires the photo's sidecar name (extension "xmp") to be free, so a
// copy never lands beside another photo's sidecar.
std::string free_destination_with_sidecar(const std::string& folder, const std::string& name);
// The first of the same names for a new photo: no entry of the folder has its stem (a photo of another
// extension there, IMG_1.CR2 beside a new IMG_1.JPG, would share its sidecar and its decisions), and its
// sidecar name is free too. Without `sidecar_name_too` (a copied photo that brings no sidecar), a sidecar
// left there under its stem does not count. The names of `held` count as photos of the folder.
std::string free_photo_destination(const std::string& folder, const std::string& name, bool sidecar_name_too = true,
                                   const RecordNames& held = {});

// Renames `from` to `to` without ever replacing an entry at `to`: renameat2(RENAME_NOREPLACE), or link +
// unlink where the file system refuses the flag. 0 on success, else the errno (EEXIST when `to` is taken).
int rename_no_replace(const std::string& from, const std::string& to);
// The no-replace rename call: 0, or -1 with errno set.
using NoReplaceRename = int (*)(const char* from, const char* to);
// rename_no_replace through `call`: when it reports that the file system refuses the flag (EINVAL, ENOSYS,
// EOPNOTSUPP), rename_by_link takes over; any other error is returned as it is.
int rename_no_replace_with(NoReplaceRename call, const std::string& from, const std::string& to);
// link + unlink: never replaces `to` (EEXIST, both files stay), EXDEV across file systems. 0 or the errno.
int rename_by_link(const std::string& from, const std::string& to);

// Creates `path` for writing with O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC (never through a link, never an
// existing file). The descriptor, or -errno.
int create_exclusive(const std::string& path, unsigned mode = 0644);

// Creates a new file at the first free name for `name` in `folder`, taking the next number on EEXIST (so
// two writers never share a name). The descriptor and the path, or the error text.
struct CreatedFile {
    int fd = -1;       // open for writing; the caller closes it
    std::string path;  // the new file's path
};
Result<CreatedFile> create_at_free_name(const std::string& folder, const std::string& name);

// A hidden temporary file in `folder` (".vn_tmp_<pid>_<n>.tmp", job_temporary_name, created exclusively),
// removed by remove_job_temporaries() if the program ends before it is placed or removed; one a kill left
// behind is removed when its folder is opened a day later.
Result<CreatedFile> create_temporary(const std::string& folder, unsigned mode = 0600);
// Removes the temporary file and forgets it.
void discard_temporary(const std::string& path);
// Forgets a temporary file that was given its real name.
void forget_temporary(const std::string& path);
// Removes every temporary file still registered (called at exit).
void remove_job_temporaries();

// Gives the temporary file `tmp` the first free name for `name` in `folder` (next number on EEXIST). With
// `as_photo`, the first name free_photo_destination gives; never a name of `held`. The path it got, or the
// error text (the temporary file then stays for the caller to discard).
Result<std::string> place_at_free_name(const std::string& tmp, const std::string& folder, const std::string& name,
                                       bool as_photo = false, const RecordNames& held = {});

// Copies `source` into a temporary file in the folder of `target_folder`: contents, permission bits and
// times; checks the length, syncs. The temporary file's path, or the error text (nothing left behind).
Result<std::string> copy_to_temporary(const std::string& source, const std::string& target_folder);

// A copy into a temporary file whose data is on its way to the disk but not yet synced: the first half of
// copy_to_temporary, so that a job can copy the next files while the disk writes this one. Until
// finish_copy has succeeded the temporary file must not be given a real name.
struct StartedCopy {
    int fd = -1;              // the temporary file, open; -1 once finished or abandoned
    std::string tmp;          // its path
    std::uint64_t bytes = 0;  // its length, checked against the source's
};
// Copies `source` into a temporary file in `target_folder`: contents, permission bits and times; checks the
// length and starts the write-back. On failure nothing is left behind.
Result<StartedCopy> start_copy_to_temporary(const std::string& source, const std::string& target_folder);
// Waits until the copy is on the disk (fsync) and closes it. On failure the temporary file is removed.
Result<void> finish_copy(StartedCopy& copy);
// Closes and removes the temporary file of a copy that will not be placed.
void abandon_copy(StartedCopy& copy);

// Copies `source` to the first free name for `name` in `folder` (temporary file, checked, synced, placed
// without replacing, folder synced; `as_photo` and `held` as place_at_free_name). The new path or the error text.
Result<std::string> copy_to_free_name(const std::string& source, const std::string& folder, const std::string& name,
                                      bool as_photo = false, const RecordNames& held = {});

// Copies (move false) or moves (move true) `source` to exactly `target`, never replacing an entry there.
// A move renames; only when the rename fails with EXDEV does it copy (temporary file, checked, synced) and
// then delete the source and sync its folder. Any other rename error is returned and the source stays.
// When the copy succeeded but the source could not be deleted, the copy stays and the error is returned.
Result<void> move_or_copy(const std::string& source, const std::string& target, bool move);

// fsync of a folder, so that names just made in it survive a crash.
Result<void> sync_folder(const std::string& folder);

// The stem of a file name as free_destination cuts it (the part before the last '.').
std::string file_stem(const std::string& name);

// [SECTION] Transfer journals --------------------------------------------------------------------------

// A copy or move of a photo with its sidecar puts the sidecar in place first and the photo after it, so that
// no photo ever stands without its sidecar; the sidecar of a move leaves the source last. What a kill between
// those steps can leave is a sidecar without its photo: one gone ahead of a photo that never came, or one
// left behind a photo that went. So, before its first file moves, the job writes in each folder it changes a
// journal of the pair (".vornetta.transfer.<id>", names of that folder only, files known by their device and
// inode), and removes it once the pair stands; it holds a lock on it meanwhile, so that an opening of the
// folder leaves a running job's journal alone. The next opening settles a journal left behind: a sidecar that
// no photo of the folder uses, whose photo is nowhere in the folder (or that is a second name of a file), is
// taken back, and a copy's photo still under its temporary name goes with it.
inline constexpr std::string_view TRANSFER_JOURNAL_PREFIX = ".vornetta.transfer.";

struct JournalPair {
    std::string sidecar;  // the sidecar's name in the journal's folder: the photo's sidecar name
    std::uint64_t sidecar_device = 0, sidecar_inode = 0;
    std::string photo;  // the photo's name there, as it stands or is to stand
    std::uint64_t photo_device = 0, photo_inode = 0;
    std::optional<std::string> waiting;  // a copy's temporary file (job_temporary_name), to become `photo`
};
// Line-based; names percent-encoded, numbers in hexadecimal. parse gives none for a text it did not write
// whole, or that names anything but a photo name with its own sidecar name and a job's temporary file.
std::string serialize_transfer_journal(const std::vector<JournalPair>& pairs);
std::optional<std::vector<JournalPair>> parse_transfer_journal(std::string_view text);

// The device and inode of what stands at a path (links not followed), or of an open file.
std::optional<std::pair<std::uint64_t, std::uint64_t>> device_and_inode(const std::string& path);
std::optional<std::pair<std::uint64_t, std::uint64_t>> device_and_inode(int fd);

// A journal written and locked (or the error text when it could not be).
struct TransferJournal {
    int fd = -1;  // -1 once closed
    std::string path;
};
Result<TransferJournal> open_transfer_journal(const std::string& folder, const std::vector<JournalPair>& pairs);
// Removes it and lets go of its lock.
void close_transfer_journal(TransferJournal& journal);

struct JournalSettling {
    std::size_t journals = 0;    // journals left by a job that no longer runs, each removed
    std::size_t taken_back = 0;  // sidecars without their photo removed
};
// Settles the journals a kill left in `folder` (any thread): removes only sidecars that no photo of the
// folder uses, and copies' temporary files.
JournalSettling settle_transfer_journals(const std::string& folder);

// [SECTION] Rename plans -------------------------------------------------------------------------------

// A batch rename writes its plan beside the state file before it touches a file, and removes it once the
// state file names the photos by their new names, so that a rename a crash cuts short is settled when the
// folder is opened next: every photo then stands once, under its old or its new name, with its record and
// its sidecar. Photos and sidecars wait under parking names unique to the plan, which no later plan reuses.
// A plan is also a file that a folder handed over may bring along: the settling acts only on files the plan
// knows by their identity, moves them only between the names the plan gives them, and never removes one.
inline constexpr const char* RENAME_PLAN_NAME = ".vornetta.rename";
// Where a plan that the settling cannot act upon is set aside (a free name beside it when that one is taken).
inline constexpr const char* REJECTED_RENAME_PLAN_NAME = ".vornetta.rename.rejected";
inline constexpr std::string_view RENAME_PARKING_PREFIX = ".vn_ren_";

// One file the rename moves: from its old name through its parking name to its new one (names in the plan's
// folder), known by its device and inode, which a rename keeps. A photo parks under the extension "tmp", a
// sidecar under "xmp".
struct PlannedMove {
    std::string from, park, to;
    std::uint64_t device = 0, inode = 0;
};
// A sidecar copied for a renamed photo that used it with others (a RAW file and its JPEG given names of
// their own): `from` is the sidecar's name once the rename is done, `to` the renamed photo's sidecar name.
// Made once the rename is carried out, never before, so that putting the files back never has a copy to
// remove.
struct PlannedCopy {
    std::string from, to;
};
struct RenamePlanFile {
    std::string id;                            // the part of the parking names unique to this plan
    std::optional<std::uint64_t> state_before;  // state_file_digest before the rename (none: no state file)
    // The rename was carried out: the state file that it wrote is the same as before (no record names a
    // renamed photo), so only this mark tells the settling to finish the rename rather than undo it.
    bool committed = false;
    std::vector<PlannedMove> moves;
    std::vector<PlannedCopy> copies;
};

// A line-based text; names percent-encoded, numbers in hexadecimal through to_chars. parse gives none for
// any text it did not write whole (a plan cut short is never acted upon).
std::string serialize_rename_plan(const RenamePlanFile& plan);
std::optional<RenamePlanFile> parse_rename_plan(std::string_view text);
std::string new_rename_plan_id();
// ".vn_ren_<plan id>_<index>.<extension>".
std::string rename_parking_name(std::string_view plan_id, std::size_t index, std::string_view extension);
// The parts of a name that rename_parking_name made ("tmp" or "xmp" as its extension, the id of letters,
// digits and underscores); none for any other name. The one test of the names a plan parks files under.
struct ParkingName {
    std::string_view plan_id;
    std::size_t index = 0;
    std::string_view extension;
};
std::optional<ParkingName> parse_rename_parking_name(std::string_view name);
// A digest of the folder's state file bytes; none when there is no file (or it cannot be read).
std::optional<std::uint64_t> state_file_digest(const std::string& folder);

// A file name of the folder as one word of a plan or journal line, percent-encoded so that any byte
// (spaces, line breaks, invalid UTF-8) stands in it; and back, none for a word that does not name a file of
// the folder itself ("", ".", "..", a "/" or a NUL).
std::string encode_name(std::string_view name);
std::optional<std::string> decode_name(std::string_view word);
// A device, inode or digest as one word of such a line (hexadecimal), and back; none for any other word.
std::string number_text(std::uint64_t v);
std::optional<std::uint64_t> parse_number(std::string_view word);

struct PlanSettling {
    bool found = false;        // a plan was there
    bool settled = false;      // every file placed and the plan removed
    bool rolled_back = false;  // the state file had not been written: the files went back to their old names
    std::optional<std::string> set_aside;  // where a plan that could not be acted upon was put
};
// Settles the plan left in `folder`, if any. A plan is acted upon only when it is a regular file of a size
// and a number of lines the folder's entries can account for, which the program could have written: every
// file it moves under a parking name of its own id, distinct from its other names, none of them the state
// file or the plan; photos between photo names the folder lists (a photo extension, no leading dot), each
// sidecar along with a photo of its stem, from the photo's old sidecar name to its new one; only regular
// files; each copy onto a moved photo's new sidecar, from a sidecar of a photo it moves, a regular file of
// one link. Anything else is set aside (REJECTED_RENAME_PLAN_NAME) untouched. Then, while the state
// file is as the plan found it and the plan is not marked committed, every file goes back to its old name;
// otherwise the rename is finished: files still parked are placed and the sidecar copies still missing are
// made. A parked photo goes to its old name, else its new one, else a free name beside the old one whose
// sidecar name is free too; a parked sidecar goes beside its photo. The plan is removed once nothing is left
// parked. Never replaces nor removes a file. Any thread.
PlanSettling settle_rename_plan(const std::string& folder);

// Why a file job does not write into a folder, or a batch rename run there, while a rename's plan is left in
// it, in both languages (platform/wording.h).
inline const std::string UNFINISHED_RENAME =
    both_languages("un renommage pr\xC3\xA9" "c\xC3\xA9" "dent est inachev\xC3\xA9, rouvrez le dossier",
                   "an earlier rename is unfinished, open the folder again");

// Makes a folder ready for a job's new files (a copy, move, export or ingest): what a kill left there is
// settled first under the folder's lock, as its next opening would settle it, since a rename's plan reads the
// folder as the rename left it (a new file could take a name its undo needs, and a new record changes the state
// file by which it tells an undo from a finish), and a sidecar a copy or move sent ahead of its photo would be
// a new photo's of that stem. A plan where a window has the folder open (this one's `open_folder`, or another
// process's) is settled by that window's next opening only: the job is refused there, as it is when the plan
// could not be settled. The refusal's line, "{folder} : {why}", in both languages; none when the job may write
// there. Any thread.
std::optional<std::string> settle_before_writing(const std::string& folder,
                                                 const std::optional<std::string>& open_folder);

// [SECTION] Carrying a rename out ----------------------------------------------------------------------

// Consulted before each file operation of a batch rename (the plan's writing and removal, each rename and
// copy, the state file's writing, each sidecar written anew): 0 lets it run, an errno value makes it fail with
// that error, RENAME_HALT stops the rename there and then, leaving the disk as a kill at that instant would
// (nothing more is done). Tests pass one to cut a rename short anywhere; the program passes none.
inline constexpr int RENAME_HALT = -1;
using RenameStepHook = std::function<int()>;

// A photo of the plan that changes name, with what its sidecar does (routed by the caller, which knows the
// folder's photos and which of them share a sidecar). The sidecars are the files themselves: one of another
// letter case (IMG_1.XMP) goes to its new name in that case (NEW_1.XMP).
struct RenameMove {
    std::size_t index = 0;   // the photo's place in the rename plan, which its parking names carry
    std::string source;      // its path
    std::string new_name;    // its new file name, in the same folder
    std::string old_sidecar, new_sidecar;
    bool takes_sidecar = false;            // its sidecar goes along to the new sidecar name
    std::optional<std::string> copy_from;  // it gets a copy of that sidecar (its path once renamed) instead
};

// A batch rename in one folder, from its plan's writing to its removal.
struct RenameRun {
    std::string folder;
    RenameStepHook hook;
    bool halted = false;              // the hook stopped it
    std::vector<std::string> errors;  // one line "{file} : {error}" per failure, in both languages
    // What the files did: photos that took their new name (old path, new path), in plan order, and photos
    // left under a parking name, which the plan, kept, places at the folder's next opening (old path, the
    // path that opening gives it, as the disk is now), in plan order.
    std::vector<std::pair<std::string, std::string>> renamed;
    std::vector<std::pair<std::string, std::string>> stranded;
    // The journal: the plan as written beside the state file, the files left under a parking name, and the
    // sidecar copies due once the rename is carried out (the copy -> its source where it is now).
    RenamePlanFile plan;
    bool plan_written = false;
    std::size_t left_parked = 0;
    std::map<std::string, std::string> copies;
    std::map<std::string, std::string> copy_photo;  // the copy -> the source path of the photo it is for
};

// Writes the plan of `moves` (folder: the one they all stand in) beside the state file, whole, before the
// first file moves, then renames in two phases through parking names unique to the plan
// (".vn_ren_<plan>_<index>.tmp", sidecars ".xmp"), never replacing a file: every photo to its parking name,
// its sidecar with it, then each to its new name. A step that fails puts its photo back (its sidecar with
// it); a photo that cannot go back stays parked, its sidecar too. A photo whose file cannot be looked at
// is left out with its error line. The caller then moves the photos' records and calls finish_rename.
RenameRun move_renamed_files(const std::string& folder, const std::vector<RenameMove>& moves,
                             RenameStepHook hook = {});
// Carries a rename whose plan was written out, once the caller's records name the photos by their new
// names (`photos`, the folder's photos, and their records): writes the state file with `meta` (naming, until
// they are rewritten, our own sidecars whose present text would bring a value back that a record no longer
// holds); when the state file did not change, marks the plan as carried out; makes the sidecar copies; writes
// anew our own sidecars that the rename touched, so that each names its photo and holds the values of the
// photos that now use it; and removes the plan unless a file is left parked or a step failed. True when a
// sidecar was not written, which the next save writes then. `cases`: the folder's sidecars of other letter
// cases as the rename left them (list_sidecar_cases).
bool finish_rename(RenameRun& run, const std::vector<std::string>& photos,
                   const std::map<std::string, ImageMeta>& meta, const std::map<std::string, AdjustParams>& adjustments,
                   const std::map<std::string, CropRect>& crops, const SidecarCases& cases);

// [SECTION] Write-behind ------------------------------------------------------------------------------

// Copies whose data is still on its way to the disk, finished (synced, placed, reported) in the order they
// were pushed, on a thread of its own, so that the job's thread copies the next files meanwhile. The job's
// thread waits for room before each copy, so that the unsynced data stays bounded. Used by one job thread;
// `finish` runs on the finishing thread (or on the job's thread when that thread could not be started)
// and must not throw past an item: what it cannot finish it reports.
template <class Item>
struct WriteBehind {
    std::function<void(std::vector<Item>&)> finish;
    std::uint64_t max_bytes = std::uint64_t(32) << 20;  // unsynced data pushed and not finished yet
    std::size_t max_items = 8;
    // Owned by the finishing thread and the job's thread together, under `mutex`.
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Item> queue;
    std::uint64_t unfinished_bytes = 0;  // bytes of `queue` and of the batch being finished
    std::size_t unfinished = 0;         // items of `queue` and of the batch being finished
    std::vector<std::uint64_t> sizes;   // bytes of each queued item, in queue order
    bool closing = false;
    JoinableThread thread;
};

template <class Item>
void write_behind_loop(WriteBehind<Item>& wb) {
    for (;;) {
        std::vector<Item> batch;
        std::uint64_t batch_bytes = 0;
        {
            std::unique_lock lock(wb.mutex);
            wb.changed.wait(lock, [&] { return !wb.queue.empty() || wb.closing; });
            if (wb.queue.empty()) return;
            for (std::size_t i = 0; i < wb.queue.size(); ++i) batch_bytes += wb.sizes[i];
            batch.assign(std::make_move_iterator(wb.queue.begin()), std::make_move_iterator(wb.queue.end()));
            wb.queue.clear();
            wb.sizes.clear();
        }
        const std::size_t batch_items = batch.size();
        try {
            wb.finish(batch);
        } catch (...) {
        }
        {
            std::lock_guard lock(wb.mutex);
            wb.unfinished_bytes -= batch_bytes;
            wb.unfinished -= batch_items;
        }
        wb.changed.notify_all();
    }
}

// Starts the finishing thread; without it, pushed items are finished at once on the caller's thread.
template <class Item>
void write_behind_start(WriteBehind<Item>& wb) {
    if (Result<JoinableThread> started = start_joinable([&wb] {
            try {
                write_behind_loop(wb);
            } catch (...) {
            }
        }))
        wb.thread = std::move(*started);
}

// Blocks until an item of `bytes` fits (or nothing is left unfinished).
template <class Item>
void write_behind_wait_room(WriteBehind<Item>& wb, std::uint64_t bytes) {
    if (!wb.thread.joinable()) return;
    std::unique_lock lock(wb.mutex);
    wb.changed.wait(lock, [&] {
        return wb.unfinished == 0 || (wb.unfinished < wb.max_items && wb.unfinished_bytes + bytes <= wb.max_bytes);
    });
}

template <class Item>
void write_behind_push(WriteBehind<Item>& wb, Item item, std::uint64_t bytes) {
    if (!wb.thread.joinable()) {
        std::vector<Item> one;
        one.push_back(std::move(item));
        wb.finish(one);
        return;
    }
    {
        std::lock_guard lock(wb.mutex);
        wb.queue.push_back(std::move(item));
        wb.sizes.push_back(bytes);
        wb.unfinished_bytes += bytes;
        ++wb.unfinished;
    }
    wb.changed.notify_all();
}

// Blocks until every pushed item is finished.
template <class Item>
void write_behind_drain(WriteBehind<Item>& wb) {
    if (!wb.thread.joinable()) return;
    std::unique_lock lock(wb.mutex);
    wb.changed.wait(lock, [&] { return wb.unfinished == 0; });
}

// Finishes every pushed item and ends the finishing thread.
template <class Item>
void write_behind_close(WriteBehind<Item>& wb) {
    if (!wb.thread.joinable()) return;
    {
        std::lock_guard lock(wb.mutex);
        wb.closing = true;
    }
    wb.changed.notify_all();
    wb.thread.join();
}

// [SECTION] Export -------------------------------------------------------------------------------------

// Size that fits (w, h) into a square of `long_edge`: ratio = min(L/w, L/h) in doubles, each side rounded
// half away from zero, at least 1; unchanged when long_edge is 0 or not smaller than the longer side.
std::pair<std::uint32_t, std::uint32_t> export_size(std::uint32_t w, std::uint32_t h, std::uint32_t long_edge);

// 8-bit RGB, rows top to bottom, no padding.
struct RgbImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;
};

// Alpha dropped.
RgbImage to_rgb(const RgbaImage& image);
// Lanczos-3 resampling to exactly (w, h); when shrinking, the kernel is widened by the shrink factor.
RgbImage resize_lanczos3(const RgbImage& image, std::uint32_t w, std::uint32_t h);
// The same from RGBA, alpha ignored (no RGB copy of the whole photo is made first).
RgbImage resize_lanczos3(const RgbaImage& image, std::uint32_t w, std::uint32_t h);

// Writes a baseline JFIF 1.02 JPEG (density 1 x 1, no unit, no thumbnail), 4:4:4, the standard tables
// scaled by the IJG rule for `quality` (clamped to 1..100), no EXIF, no ICC, through an 8 KiB buffer to
// `fd`. The encoder's or the system's error text when it fails.
Result<void> write_jpeg(int fd, const RgbImage& image, int quality);

// An export written and synced to a temporary file of the destination, not placed yet.
struct RenderedExport {
    std::string tmp;   // the temporary file
    std::string name;  // the name it is placed under: "{stem}.jpg"
};
// Decodes `source` upright, fits it into `long_edge` and writes the JPEG to a synced temporary file in
// `folder`. Safe to run on several threads at once.
Result<RenderedExport> render_export(const std::string& source, const std::string& folder, std::uint32_t long_edge,
                                     int quality);
// Gives a rendered export the first free name for its name that no name of `held` is (never replacing) and
// syncs the folder; on failure the temporary file is removed. The new path or the error text.
Result<std::string> place_export(const RenderedExport& rendered, const std::string& folder, const RecordNames& held = {});

// How many photos an export job renders at once, each on a thread of its own: a few, at most half the
// processors (each holds one decoded photo).
std::size_t export_thread_count();

// Decodes `source` upright, fits it into `long_edge`, and writes it as "{stem}.jpg" at a free name in
// `folder` (temporary file first). The new path or the error text.
Result<std::string> export_jpeg(const std::string& source, const std::string& folder, std::uint32_t long_edge,
                                int quality);

}  // namespace vn
