// Saving off the UI thread: the UI thread copies the records it must store into a snapshot and hands it to
// a writer thread, which writes the state file and the sidecars exactly as a save on the UI thread would.
// No App here: src/app/library/folder.cpp makes the snapshots.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "records/records.h"

namespace vn {

// The records of one save, copied on the UI thread.
// A folder's records, adjustments and crops as its opening read them; never changed once made.
struct OpenedValues {
    std::map<std::string, ImageMeta> meta;
    std::map<std::string, AdjustParams> adjustments;
    std::map<std::string, CropRect> crops;
};

struct SaveSnapshot {
    std::string folder;
    bool state = false;     // write the folder's state file from `meta`
    bool sidecars = false;  // bring every photo's sidecar up to date
    std::shared_ptr<const std::vector<std::string>> photos;  // the folder's photos, path order; none: no photo
    std::map<std::string, ImageMeta> meta;
    std::map<std::string, AdjustParams> adjustments;
    std::map<std::string, CropRect> crops;
    // The same as the folder's opening read them: another program's sidecar changes only where they differ.
    // Shared with the App, which makes them once per opening (none: nothing was read).
    std::shared_ptr<const OpenedValues> opened;
    // Photos a running file job is copying or moving: the sidecars they write to are left out of the
    // sidecar pass (the job may be taking them away), and written by a later save.
    std::set<std::string> held_photos;
};

// Writes a snapshot: the state file first, then each sidecar in path order (photos that differ only by
// extension share one and are gathered, in path order).
void write_snapshot(const SaveSnapshot& snapshot);

using SnapshotWriter = std::function<void(const SaveSnapshot&)>;

// Every field is guarded by `mutex`. At most one writer thread runs at a time: it is started by a submission
// that finds none running, shares the queue, and ends when nothing waits any more.
struct SaveQueue {
    std::mutex mutex;
    std::condition_variable idle;  // notified when the writer ends
    std::optional<SaveSnapshot> next;  // waiting, not yet started
    bool writing = false;
    SnapshotWriter write = write_snapshot;  // tests replace it
};

// Hands a snapshot to the writer. A waiting snapshot of the same folder is replaced by this newer one, which
// also takes over what the older one was to write (state file, sidecars). A waiting snapshot of another
// folder is first waited for. When no thread can be started, the snapshot is written here and now.
void submit_save(const std::shared_ptr<SaveQueue>& queue, SaveSnapshot snapshot);
// Blocks until every submitted snapshot is written.
void wait_for_saves(SaveQueue& queue);

}  // namespace vn
