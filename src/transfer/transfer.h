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
//   [SECTION] Export
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "records/records.h"
#include "decoder/image.h"
#include "platform/channel.h"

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
};

// The running file job as the UI thread keeps it. Dropping it does not stop the worker.
struct JobHandle {
    Receiver<JobMessage> rx;
    std::shared_ptr<std::atomic<bool>> cancel;  // written by the UI thread only, read by the worker
    JobKind kind = JobKind::Copy;
    // The photos the job copies, moves or exports (their paths when it started): the interface leaves their
    // sidecars alone until the job ends.
    std::set<std::string> photos;
};

// Error line of a job whose worker ended without its final message (French only, like every job error).
inline constexpr const char* JOB_LOST_ERROR = "tâche : arrêtée sans message de fin";

// [SECTION] Transfer jobs ------------------------------------------------------------------------------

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
// handle's channel already holds a final message with the error line.
JobHandle start_transfer_job(JobKind kind, std::vector<TargetPhoto> targets, std::string destination,
                             bool include_sidecars, std::uint32_t long_edge, std::uint8_t quality,
                             std::optional<std::string> open_folder = std::nullopt);

// The worker's thread body. Sends one message per photo, in list order, and always a final one; catches
// everything.
void run_transfer_job(TransferJob job);

// [SECTION] File primitives ----------------------------------------------------------------------------

// A success or the error text (of the system, as it comes, or of the program).
using FileResult = std::optional<std::string>;  // none = success

// A path made, or the error text.
struct PathOrError {
    std::optional<std::string> path;  // set on success
    std::string error;                // otherwise the error text
    static PathOrError ok(std::string p) { return {std::move(p), {}}; }
    static PathOrError fail(std::string e) { return {std::nullopt, std::move(e)}; }
};

// The first path in `folder` where no entry exists (a dangling link counts as an entry): `name`, then
// "stem (1).ext", "stem (2).ext", ... ("stem (1)" without extension; stem "photo" when the name has none).
// A name whose only '.' is its first character, and "..", are all stem. No upper bound.
std::string free_destination(const std::string& folder, const std::string& name);
// The n-th numbered variant of `name` (n >= 1), as free_destination tries them.
std::string numbered_name(const std::string& name, std::uint64_t n);
// Like free_destination, but also requires the photo's sidecar name (extension "xmp") to be free, so a
// copy never lands beside another photo's sidecar.
std::string free_destination_with_sidecar(const std::string& folder, const std::string& name);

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
    int fd = -1;        // -1 on failure
    std::string path;   // the new file's path
    std::string error;  // the error text when fd is -1
};
CreatedFile create_at_free_name(const std::string& folder, const std::string& name);

// A hidden temporary file in `folder` (".vn_tmp_<pid>_<n>.tmp", created exclusively), removed by
// remove_job_temporaries() if the program ends before it is placed or removed.
CreatedFile create_temporary(const std::string& folder, unsigned mode = 0600);
// Removes the temporary file and forgets it.
void discard_temporary(const std::string& path);
// Forgets a temporary file that was given its real name.
void forget_temporary(const std::string& path);
// Removes every temporary file still registered (called at exit).
void remove_job_temporaries();

// Gives the temporary file `tmp` the first free name for `name` in `folder` (next number on EEXIST). With
// `sidecar_too`, the name's sidecar name must be free as well. The path it got, or the error text (the
// temporary file then stays for the caller to discard).
PathOrError place_at_free_name(const std::string& tmp, const std::string& folder, const std::string& name,
                               bool sidecar_too = false);

// Copies `source` into a temporary file in the folder of `target_folder`: contents, permission bits and
// times; checks the length, syncs. The temporary file's path, or the error text (nothing left behind).
PathOrError copy_to_temporary(const std::string& source,
                                                         const std::string& target_folder);

// Copies `source` to the first free name for `name` in `folder` (temporary file, checked, synced, placed
// without replacing, folder synced). The new path or the error text.
PathOrError copy_to_free_name(const std::string& source, const std::string& folder,
                                                         const std::string& name);

// Copies (move false) or moves (move true) `source` to exactly `target`, never replacing an entry there.
// A move renames; only when the rename fails with EXDEV does it copy (temporary file, checked, synced) and
// then delete the source and sync its folder. Any other rename error is returned and the source stays.
// When the copy succeeded but the source could not be deleted, the copy stays and the error is returned.
FileResult move_or_copy(const std::string& source, const std::string& target, bool move);

// fsync of a folder, so that names just made in it survive a crash.
FileResult sync_folder(const std::string& folder);

// The stem of a file name as free_destination cuts it (the part before the last '.').
std::string file_stem(const std::string& name);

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

// Writes a baseline JFIF 1.02 JPEG (density 1 x 1, no unit, no thumbnail), 4:4:4, the standard tables
// scaled by the IJG rule for `quality` (clamped to 1..100), no EXIF, no ICC, through an 8 KiB buffer to
// `fd`. None, or the encoder's or the system's error text.
FileResult write_jpeg(int fd, const RgbImage& image, int quality);

// Decodes `source` upright, fits it into `long_edge`, and writes it as "{stem}.jpg" at a free name in
// `folder` (temporary file first). The new path or the error text.
PathOrError export_jpeg(const std::string& source, const std::string& folder,
                                                   std::uint32_t long_edge, int quality);

}  // namespace vn
