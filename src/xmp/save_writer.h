// Saving off the UI thread: the UI thread hands what changed in the records since its last save to a writer
// thread, which keeps the folder's records and writes the state file and the sidecars from them exactly as
// a save on the UI thread would. No App here: src/app/library/folder.cpp makes the snapshots.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "records/records.h"
#include "xmp/xmp.h"

namespace vn {

// A folder's records, adjustments and crops by photo path (as its opening read them, when shared by a
// snapshot: never changed once made).
struct OpenedValues {
    std::map<std::string, ImageMeta> meta;
    std::map<std::string, AdjustParams> adjustments;
    std::map<std::string, CropRect> crops;
};

// Records changed since the folder's previous snapshot: each path's new value, or none where it went away.
struct RecordChanges {
    std::map<std::string, std::optional<ImageMeta>> meta;
    std::map<std::string, std::optional<AdjustParams>> adjustments;
    std::map<std::string, std::optional<CropRect>> crops;
};

// What a folder's opening found that its saves go on from, beside the values it read (OpenedValues).
struct OpenedState {
    StateFileSeen state_file;  // the state file as the opening read it
    // Sidecars (paths) still holding the text a save cut short was to replace or remove (PendingSidecars):
    // emptied by that save, they may go although this opening has nothing for their photos.
    std::set<std::string> left_behind;
};

// What the writer thread remembers of the folder one opening writes, from one snapshot to the next. Another
// window that does not share this one's folder lock may save the folder meanwhile: a record of the state
// file that this opening never held is kept there, and its sidecar is never removed.
struct WrittenFolder {
    std::string folder;
    std::uint64_t opening = 0;
    // Beside the opening's own (OpenedValues): photos whose record had something to store in one of the
    // opening's snapshots, and photos with development values or a crop in one.
    std::set<std::string> records, values;
    // The state file as this writer last left it (none: not known), and the records there of another writer
    // that this opening never held.
    std::optional<StateFileSeen> state_file;
    std::map<std::string, ImageMeta> kept;
};

// One save. Made whole (meta, adjustments and crops hold every record), or made of `changes` over the
// records of the folder's previous snapshot, or over `base` when set; the writer fills meta, adjustments
// and crops from those before writing, and keeps them for the folder's next snapshot.
struct SaveSnapshot {
    std::string folder;
    bool state = false;     // write the folder's state file from `meta`
    bool sidecars = false;  // bring every photo's sidecar up to date
    std::shared_ptr<const std::vector<std::string>> photos;  // the folder's photos, path order; none: no photo
    // The folder's sidecars of other letter cases (IMG_1.XMP), updated where they are; none: none there.
    std::shared_ptr<const SidecarCases> sidecar_cases;
    std::map<std::string, ImageMeta> meta;
    std::map<std::string, AdjustParams> adjustments;
    std::map<std::string, CropRect> crops;
    std::optional<RecordChanges> changes;
    std::shared_ptr<const OpenedValues> base;
    // The same as the folder's opening read them: until a save of this opening has reached a sidecar of
    // another program, it changes only where they differ (SidecarMember.opened). Shared with the App, which
    // makes them once per opening (none: nothing was read).
    std::shared_ptr<const OpenedValues> opened;
    // The opening `opened` belongs to (new_sidecar_opening): what this process's saves exchanged with each
    // sidecar since then is the base of the merge with another program's file; 0: none.
    std::uint64_t opening = 0;
    // Photos a running file job is copying or moving: the sidecars they write to are left out of the
    // sidecar pass (the job may be taking them away), and written by a later save.
    std::set<std::string> held_photos;
    // AI descriptions (photo, text) that came since the last save, in the order they came: the last for a
    // sidecar goes into its new text with the sidecar pass (plan_sidecar_save), which takes in the sidecars of
    // described photos even without `sidecars`; a sidecar left out of the pass gets it into the text it holds
    // (write_xmp_description) after the state file.
    std::vector<std::pair<std::string, std::string>> descriptions;
    std::shared_ptr<const OpenedState> opened_state;  // none: nothing known
    // The writer's memory of the folder for this opening, shared by its snapshots (the queue's writer sets it;
    // none: the snapshot's own values only).
    std::shared_ptr<WrittenFolder> written;
};

// Why a save could not bring every file up to date: the first file that failed (the state file before the
// sidecars), and whether the state file holds the records all the same (only sidecars failed).
struct SaveFault {
    std::string text;  // the error text, as the system or the sidecar's reader gave it
    std::string file;  // the path of the file that failed; empty when not known
    bool state_written = false;  // the state file was written: the records are on disk
    SaveFault(std::string why, std::string path = {}, bool state = false)  // implicit: a fault known by its text
        : text(std::move(why)), file(std::move(path)), state_written(state) {}
    bool operator==(const SaveFault&) const = default;
};
// None when every file was written, removed or left as it was.
using SaveError = std::optional<SaveFault>;

// Writes a snapshot: works out every sidecar's new text (the AI descriptions included), then writes the state
// file (naming the sidecars whose old text would bring news back, PendingSidecars, and the pass under way,
// SidecarPassUnderWay), then each sidecar in path order (photos that differ only by extension share one and
// are gathered, in path order), then the state file again without the sidecars replaced and the pass when it
// named any. Each write of the state file reads it again under the folder's short lock (lock_folder_for_write)
// and keeps the records another writer put there that the opening never held (WrittenFolder); their photos'
// sidecars are written from those records, and a sidecar whose photos' values the opening never held (nor a
// save cut short emptied, OpenedState) is never removed. A failed file does not stop the others. `stop` is consulted before each file operation (the
// state file's writings, each sidecar's writing or removal): true stops the save there and then, leaving the
// disk as a kill at that instant would. Tests pass one, through the queue's writer; the program none.
SaveError write_snapshot(const SaveSnapshot& snapshot, const std::function<bool()>& stop = {});

// What writes the queue's snapshots: write_snapshot, or a test's own (one that returns nothing reports no
// error).
struct SnapshotWriter {
    std::function<SaveError(const SaveSnapshot&)> call;
    SnapshotWriter() = default;
    template <typename F>
    SnapshotWriter(F f) {  // implicit, as a std::function is made from any callable
        if constexpr (std::is_void_v<std::invoke_result_t<F&, const SaveSnapshot&>>)
            call = [f = std::move(f)](const SaveSnapshot& s) mutable {
                f(s);
                return SaveError{};
            };
        else
            call = std::move(f);
    }
    SaveError operator()(const SaveSnapshot& s) const { return call(s); }
};

// How one written snapshot went, for the window's thread.
struct SaveResult {
    std::string folder;
    SaveError error;
};

// Every field but the records is guarded by `mutex`. At most one writer thread runs at a time: it is
// started by a submission that finds none running, shares the queue, and ends when no snapshot has come for
// a while.
struct SaveQueue {
    std::mutex mutex;
    std::condition_variable idle;  // notified when the writer has nothing left to write
    std::condition_variable work;  // notified when a snapshot waits for a writer thread already running
    std::optional<SaveSnapshot> next;  // waiting, not yet started
    bool writing = false;  // a snapshot waits or is being written
    bool running = false;  // a writer thread runs (it waits a while for the next snapshot before it ends)
    SnapshotWriter write = [](const SaveSnapshot& s) { return write_snapshot(s); };  // tests replace it
    // The outcomes of the snapshots written since the window's thread last took them, oldest first (the
    // last few only: the window reads the newest).
    std::vector<SaveResult> results;
    // Called by the thread that wrote a snapshot whose outcome is a failure or follows one, so that the
    // window shows it without waiting for input. Set before the first submission.
    std::function<void()> wake;
    SaveError last_error;  // the outcome of the last snapshot written
    // The records of the last snapshot taken for writing, which the next one's changes apply to. Only the
    // thread writing touches them (the writer thread, or submit_save when it writes itself), not under
    // `mutex`.
    std::optional<std::string> records_folder;
    OpenedValues records;
    std::shared_ptr<WrittenFolder> written;  // likewise, of the last snapshot's opening
};

// Hands a snapshot to the writer. A waiting snapshot of the same folder is replaced by this newer one, which
// also takes over what the older one was to write (state file, sidecars, changes, descriptions first). A waiting snapshot of another
// folder is first waited for. When no thread can be started, the snapshot is written here and now.
void submit_save(const std::shared_ptr<SaveQueue>& queue, SaveSnapshot snapshot);
// Blocks until every submitted snapshot is written.
void wait_for_saves(SaveQueue& queue);
// The outcomes of the snapshots written since the last call, oldest first.
std::vector<SaveResult> take_save_results(SaveQueue& queue);

}  // namespace vn
