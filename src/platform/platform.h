// The operating-system layer: data folders, whole-file writes, the crash log and panic, background threads,
// the system's dark/light preference, the folder picker and the locale.
//
// Index:
//   [SECTION] Folders
//   [SECTION] Files
//   [SECTION] Crash log and panic
//   [SECTION] Threads
//   [SECTION] Shared pool
//   [SECTION] Desktop
//   [SECTION] Memory
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "platform/wording.h"

namespace vn {

// [SECTION] Folders ------------------------------------------------------------------------------------

// Where settings live (not created here): "Vornetta" under $LOCALAPPDATA when it is set; otherwise under
// ${XDG_CONFIG_HOME:-$HOME/.config}; with no home at all, a per-user folder of the temporary folder.
std::filesystem::path settings_base_dir();

// The local application data folder (crash log, thumbnail cache). With $LOCALAPPDATA set, both live under
// "$LOCALAPPDATA/vornetta"; otherwise the crash log goes under ${XDG_STATE_HOME:-$HOME/.local/state}/vornetta
// and the cache under ${XDG_CACHE_HOME:-$HOME/.cache}/vornetta. Nothing is created here.
std::filesystem::path crash_log_path();        // .../vornetta/crash.log
std::filesystem::path thumbnail_cache_root();  // .../vornetta/v3

// Where the folder locks live (platform/folder_lock.h; created there, 0700): "vornetta/locks" under
// $XDG_RUNTIME_DIR when it is an absolute path (the user's session folder, emptied at logout); otherwise
// "locks" beside the crash log when that is an absolute path, else in the per-user folder of the temporary
// folder (made here, as for the settings), never under the current folder, which may be a photo folder.
std::filesystem::path folder_lock_dir();

// Creates `dir` with its missing ancestors; an existing folder is success. Otherwise the system's error text.
Result<void> ensure_dir(const std::filesystem::path& dir);

// [SECTION] Files --------------------------------------------------------------------------------------

// The system's text for an errno value, as it comes ("Permission denied").
std::string os_error_text(int err);

enum class WriteResult { Written, ReadOnly, Failed };

// What a write does when the destination is a symbolic link.
enum class AtLink {
    WriteTarget,  // writes the file the link leads to, in that file's folder; the link stays
    Replace,      // replaces the link itself with the new file; whatever it leads to is never touched
};

// The one way the program writes a file. `content` goes to a new temporary file created exclusively
// (O_CREAT|O_EXCL|O_NOFOLLOW; mode 0666 less the umask, or the permissions of the regular file it replaces,
// that of a link's target included) under a unique name in the destination's folder
// (temporary_name), which is then renamed over the destination, so a crash never leaves half a file and
// no link at a temporary name is ever written through. A destination that is a symbolic link is handled
// as `at_link` says. A destination that exists but is not writable by us (no write bit, or no access) is
// left untouched (ReadOnly). `sync` flushes the data to the disk before the rename (and the folder after
// it); batches of small files may skip it. On any failure the destination is unchanged and the temporary
// file removed; on ReadOnly and Failed, errno tells why (EACCES for a file without write bits).
WriteResult write_file_atomic(const std::filesystem::path& path, std::string_view content, bool sync = true,
                              AtLink at_link = AtLink::WriteTarget);

// The temporary name write_file_atomic gives a destination named `name`: ".vn_tmp_<name>.<suffix>.tmp",
// hidden and in a form no user's file has, so that a folder's sweep of leftovers (and nothing else) takes it
// for the program's own; the suffix is 12 lower-case hexadecimal digits. When that would pass the 255 bytes
// a file name may have, the part of `name` before its extension is shortened (whole UTF-8 characters kept),
// so every destination gets a temporary name whatever its own length.
std::string temporary_name(std::string_view name, std::string_view suffix);
// The destination name of a temporary name write_file_atomic makes (shortened as it was), or none when
// `name` is not one of that exact form.
std::optional<std::string_view> temporary_name_target(std::string_view name);

// Where a write to `path` lands: `path` itself, or, when it is a symbolic link, the final file its chain of
// links leads to (which may not exist yet). `path` itself when the chain is too long or unreadable.
std::filesystem::path write_destination(const std::filesystem::path& path);

// A file whose permission bits allow no write at all (treated as read-only even for root, as the read-only
// attribute of other systems), or that we may not write. False when it does not exist. When true, errno
// tells why (EACCES, EROFS).
bool is_read_only_file(const std::filesystem::path& path);

// Bytes past which a file counts as unreadable, unless the caller gives its own limit.
inline constexpr std::uint64_t READ_LIMIT_DEFAULT = 64ull << 20;

// The whole file, or nothing when it is missing, unreadable, larger than `max_bytes`, or anything but a
// regular file (a folder, a FIFO, a device: checked on the opened descriptor, which is opened without
// blocking, so a FIFO never holds the caller). Symbolic links are followed unless `follow_links` is false.
// When nothing is returned, errno tells why (EINVAL: not a regular file; EFBIG: larger than the limit).
std::optional<std::string> read_file(const std::filesystem::path& path, std::uint64_t max_bytes = READ_LIMIT_DEFAULT,
                                     bool follow_links = true);

// A digest of a file's text (FNV-1a over the bytes, then the length), to tell whether a file still holds
// what it held when it was written: not for telling different files apart against an adversary.
std::uint64_t content_digest(std::string_view text);

// The names of a folder's regular files (links, folders and the rest left out), in the listing's order,
// each with `keep(name)` true; nothing when the folder cannot be read. The type comes with the listing
// where the file system gives it, from the entry itself (links not followed) otherwise.
std::vector<std::string> regular_file_names(const std::filesystem::path& folder,
                                            const std::function<bool(std::string_view name)>& keep);
// One listing of a folder for two lists: `files` as regular_file_names gives them, and in `others` the
// names of entries of any type with `also(name)` true (their type never asked), in the listing's order.
struct FolderListing {
    std::vector<std::string> files;
    std::vector<std::string> others;
};
FolderListing list_folder(const std::filesystem::path& folder, const std::function<bool(std::string_view name)>& keep,
                          const std::function<bool(std::string_view name)>& also);

// A read-only descriptor of a regular file (close it with ::close), or -1 with `errno` set (EINVAL for
// anything but a regular file). Opened without blocking and marked close-on-exec; the readers of photos.
int open_regular_file(const std::filesystem::path& path);

// Prefix of the hidden temporary files the file jobs copy and export into (".vn_tmp_<pid>_<n>.tmp"), which
// the whole-file writes' temporary names share.
inline constexpr std::string_view JOB_TEMPORARY_PREFIX = ".vn_tmp_";
std::string job_temporary_name(long pid, std::uint64_t n);
bool is_job_temporary_name(std::string_view name);

// Removes those of `names` (entries of `folder`) that are regular files, never through a link, whose data
// and status last changed more than `max_age` ago, so that a file another process is still writing is never
// taken. The names removed.
std::vector<std::string> remove_stale_files(const std::filesystem::path& folder,
                                            const std::vector<std::string>& names, std::chrono::nanoseconds max_age);

// [SECTION] Crash log and panic -----------------------------------------------------------------------

// Installs std::set_terminate and handlers for SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT on an alternate
// stack; each appends a record to `log_path` (created with its folder at the first crash) and writes the
// description to stderr. Call once, first thing in main.
void install_crash_hooks(const std::filesystem::path& log_path);

// Where a call comes from. clang before 15 lacks the builtin the standard library's std::source_location is
// made of (the fuzz targets are built with the machine's clang): there, the same from the older builtins.
#if defined(__cpp_lib_source_location)
using SourceLocation = std::source_location;
#else
class SourceLocation {
public:
    static constexpr SourceLocation current(const char* file = __builtin_FILE(), std::uint_least32_t line = __builtin_LINE(),
                                            std::uint_least32_t column = __builtin_COLUMN()) noexcept {
        SourceLocation where;
        where.file_ = file;
        where.line_ = line;
        where.column_ = column;
        return where;
    }
    constexpr const char* file_name() const noexcept { return file_; }
    constexpr std::uint_least32_t line() const noexcept { return line_; }
    constexpr std::uint_least32_t column() const noexcept { return column_; }

private:
    const char* file_ = "";
    std::uint_least32_t line_ = 0, column_ = 0;
};
#endif

// The program's own fatal error: appends a record with the caller's location and aborts.
[[noreturn]] void panic(std::string_view message, SourceLocation where = SourceLocation::current());

// Record header: "=== panic at SystemTime { intervals: N } ===", N counted in 100 ns since 1601-01-01 UTC.
std::string crash_header(std::chrono::system_clock::time_point when);
// "panicked at file:line:column", then ":\n" and the message when there is one.
std::string crash_description(std::string_view file, unsigned line, unsigned column,
                              std::optional<std::string_view> message);

// SIGTERM and SIGINT set a flag instead of killing the process, so that the window host can shut down
// normally (settings and pending changes saved).
void install_quit_signals();
bool quit_requested();

// Lowers the calling thread's scheduling priority (its nice value only: the rest of the process keeps
// its own), for background work that must leave the processor to the window's thread first.
void lower_thread_priority();

// [SECTION] Threads -------------------------------------------------------------------------------------

// The one way the program starts a thread (the framework has its own, of the same form). A body must catch
// everything. When no thread can be started, the result holds the system's error text and the body is
// dropped without running, and whatever it held (a channel's sending end) with it; each module's start_*
// function turns that text into its task's failure, shown where the task's result is shown.

// `body` on a detached thread of its own, never joined.
Result<void> start_detached(std::function<void()> body);

// A thread its starter waits for: join() before it is dropped (dropping one that was not joined joins it).
class JoinableThread {
public:
    JoinableThread();
    JoinableThread(JoinableThread&&) noexcept;
    JoinableThread& operator=(JoinableThread&& other) noexcept;  // joins the thread it held first
    ~JoinableThread();
    // Whether it holds a thread not yet joined.
    bool joinable() const;
    void join();

private:
    friend Result<JoinableThread> start_joinable(std::function<void()> body);
    struct Handle;              // the thread itself (platform/threads.cpp)
    Handle* handle_ = nullptr;  // owned
};
// `body` on a thread of its own that the caller joins.
Result<JoinableThread> start_joinable(std::function<void()> body);

// The first words of a job's error line when its thread could not be started, in both languages
// (platform/wording.h); the system's text follows.
inline const std::string THREAD_NOT_STARTED = both_languages("tâche non démarrée : ", "job not started: ");

// Asks system_prefers_dark every `period` (the first time one period from now) on a detached thread, for
// the program's whole life, and calls `answer` with each answer on that thread; a throw ends the watch. The
// system's error text when the thread cannot be started.
Result<void> start_dark_preference_watch(std::function<void(std::optional<bool>)> answer,
                                                       std::chrono::milliseconds period = std::chrono::seconds(2));

// [SECTION] Shared pool ---------------------------------------------------------------------------------

// The shared pool's workers are threads the program starts itself (start_detached), so that a system out of
// threads leaves it with fewer workers, never a process ended by a thread nobody answers for.

// Starts the pool's workers now (`count`, or one fewer than the processors when 0), at start-up, instead of
// at its first use. The workers started, or the system's error text when not one could: jobs then run on
// the thread that queues them, and each later job tries one worker more. Starting fewer than asked is no
// error. Once only: a later call starts nothing while a worker runs.
Result<unsigned> start_pool_threads(unsigned count = 0);
// The workers start_pool_threads starts when given 0.
unsigned default_pool_workers();
// The workers running now.
unsigned pool_workers();

// Runs `job` on one of the pool's workers (in the order queued), or here and now when the pool has none.
// Jobs must not throw; one that does is stopped there, silently.
void run_on_pool(std::function<void()> job);

// Calls body(begin, end) for consecutive ranges of `grain` indices (the last one shorter) covering
// [0, count), on this thread and on the pool's workers that are free, and returns when every range is done.
// Without workers every range runs here, in order. The first exception a range throws is thrown here once
// the others are done.
using ChunkBody = std::function<void(std::size_t begin, std::size_t end)>;
void parallel_for_chunks(std::size_t count, std::size_t grain, const ChunkBody& body);

// [SECTION] Desktop -------------------------------------------------------------------------------------

// Sets LC_CTYPE from the environment (UTF-8 titles and file names) and nothing else, and keeps GTK from
// switching the C locale; numbers are always written with std::to_chars, never through the locale.
void init_locale();

// The desktop's colour-scheme preference: true dark, false light, nothing when it gives no answer.
std::optional<bool> system_prefers_dark();

// Synchronous GTK 3 select-folder dialog titled `title`, with the buttons `cancel` and `accept` (GTK mnemonics:
// "_" before the access key); nothing when cancelled. The interface passes its texts in its own language
// (ask_for_folder). With VORNETTA_PICK_FOLDER set, returns that path without showing a dialog (scripted runs and
// tests).
std::optional<std::string> pick_folder(const std::string& title, const std::string& cancel = "_Cancel",
                                       const std::string& accept = "_Open");

// [SECTION] Memory --------------------------------------------------------------------------------------

// The allocator's thresholds for large images made on one thread and freed on another. Call once, first
// thing in main.
void tune_allocator();

// Gives back to the system the memory that every thread's heap holds free (the pages of freed blocks; not
// the free memory at the top of a thread's heap, which the trim threshold bounds). A few milliseconds; for a
// moment when much was freed and little will be taken soon.
void release_free_memory();

// Makes `bytes` of the calling thread's heap resident: blocks are taken from it now, touched on a helper
// thread and given back, and the allocator keeps them for that thread's next allocations (below one more
// block that stays taken, where the trimming of the heap's top never reaches) until release_free_memory.
// For memory a library will allocate later on this thread, where first use of memory is slow.
void keep_heap_resident(std::size_t bytes);

}  // namespace vn
