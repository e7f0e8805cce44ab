// File primitives of the file jobs: free names, no-replace placing, exclusive creation, checked copies and
// the registry of temporary files that an exit removes.
//
// Index:
//   [SECTION] Names
//   [SECTION] Creating and placing
//   [SECTION] Temporary files
//   [SECTION] Copies and moves
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <vector>
#include <algorithm>
#include <set>

#include "info/unicode.h"
#include "platform/platform.h"
#include "transfer/transfer.h"
#include "platform/wording.h"
#include "xmp/xmp.h"

namespace vn {

std::string errno_text(int err) { return os_error_text(err); }

bool entry_exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;  // a dangling link takes the name too
}

namespace {

std::string join(const std::string& folder, const std::string& name) {
    return (std::filesystem::path(folder) / name).string();
}

std::string parent_of(const std::string& path) {
    std::string p = std::filesystem::path(path).parent_path().string();
    return p.empty() ? std::string(".") : p;
}


// Sidecar name of a file name: its extension replaced by "xmp" (added when it has none).
std::string sidecar_name(const std::string& name) {
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name == "..") return name + ".xmp";
    return name.substr(0, dot) + ".xmp";
}

}  // namespace

// [SECTION] Names ---------------------------------------------------------------------------------------

std::string file_stem(const std::string& name) {
    if (name == "..") return name;
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return name;
    return name.substr(0, dot);
}

namespace {

static_assert(NAME_BYTES_MAX == NAME_MAX);
// Room a shortened name leaves after its stem: the longest extension, dot included, of a photo format read
// (".jpeg"), so that the other photo of a RAW+JPEG pair takes the same stem, and the sidecar's (".xmp") fits.
constexpr std::size_t PAIR_EXTENSION_BYTES = 5;
// A longer extension says nothing of what the file is: it is shortened with the stem.
constexpr std::size_t KEPT_EXTENSION_BYTES = 16;

// The longest prefix of valid UTF-8 `text` of at most `bytes` bytes that ends on a whole character.
std::string_view whole_characters(std::string_view text, std::size_t bytes) {
    if (text.size() <= bytes) return text;
    std::size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

// stem + mark + ext (ext with its dot, or empty), the stem cut to whole characters (and the spaces it ends on)
// when the name would not fit with room for any photo extension of its pair (the extension too when it is too
// long to be kept apart).
std::string fitted_name(std::string_view stem, std::string_view mark, std::string_view ext) {
    std::string out(stem);
    if (stem.size() + mark.size() + std::max(ext.size(), PAIR_EXTENSION_BYTES) > NAME_BYTES_MAX) {
        std::string whole;
        if (ext.size() > KEPT_EXTENSION_BYTES) {
            whole = std::string(stem) + std::string(ext);
            stem = whole;
            ext = {};
        }
        const std::size_t tail = mark.size() + std::max(ext.size(), PAIR_EXTENSION_BYTES);
        out = std::string(whole_characters(stem, NAME_BYTES_MAX - tail));
        // A cut just after a space would leave two before the mark.
        while (out.size() > 1 && out.back() == ' ') out.pop_back();
    }
    out.append(mark);
    out.append(ext);
    return out;
}

// The parts of a name that the numbering keeps: its stem as text ("photo" when it has none or is not valid
// UTF-8) and its extension with the dot, when it has one that is valid UTF-8 and not empty.
std::pair<std::string, std::string> numbering_parts(const std::string& name) {
    std::string stem = file_stem(name);
    if (stem.empty() || !utf8_is_valid(stem)) stem = "photo";
    std::string ext;
    if (name != "..") {
        auto dot = name.rfind('.');
        if (dot != std::string::npos && dot != 0) {
            std::string e = name.substr(dot + 1);
            if (!e.empty() && utf8_is_valid(e)) ext = "." + e;
        }
    }
    return {stem, ext};
}

}  // namespace

std::string name_that_fits(const std::string& name) {
    if (name.size() <= NAME_BYTES_MAX) return name;
    auto [stem, ext] = numbering_parts(name);
    return fitted_name(stem, "", ext);
}

std::string numbered_name(const std::string& name, std::uint64_t n) {
    auto [stem, ext] = numbering_parts(name);
    return fitted_name(stem, " (" + std::to_string(n) + ")", ext);
}

RecordNames names_held_by_records(const std::string& folder) {
    RecordNames names;
    for (const auto& [path, record] : load_folder_state(folder)) {
        // Records of the folder's own photos only (a state file may name one in a subfolder).
        const std::filesystem::path rel = std::filesystem::path(path).lexically_relative(folder);
        if (std::distance(rel.begin(), rel.end()) != 1) continue;
        const std::string name = rel.string();
        if (name != "." && name != "..") names.insert(name);
    }
    return names;
}

std::string free_destination(const std::string& folder, const std::string& asked, const RecordNames& held) {
    const std::string name = name_that_fits(asked);
    auto is_free = [&](const std::string& n) { return !held.count(n) && !entry_exists(join(folder, n)); };
    if (is_free(name)) return join(folder, name);
    for (std::uint64_t n = 1;; ++n) {
        std::string numbered = numbered_name(name, n);
        if (is_free(numbered)) return join(folder, numbered);
    }
}

std::string free_photo_destination(const std::string& folder, const std::string& asked, bool sidecar_name_too,
                                   const RecordNames& held) {
    const std::string name = name_that_fits(asked);
    // The stems the folder's entries take: a photo of another extension (or, unless the sidecar may stand
    // there, a sidecar) under a stem makes a new photo of that stem share its sidecar. A photo that is gone but
    // for its record takes its stem as well, since it may come back.
    std::set<std::string> stems;
    for (const std::string& n : held) stems.insert(file_stem(n));
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string entry = it->path().filename().string();
        if (sidecar_name_too || !is_sidecar_name(entry)) stems.insert(file_stem(entry));
    }
    auto free_name = [&](const std::string& n) {
        return !stems.count(file_stem(n)) && !entry_exists(join(folder, n)) &&
               (!sidecar_name_too || !entry_exists(join(folder, sidecar_name(n))));
    };
    if (free_name(name)) return join(folder, name);
    for (std::uint64_t n = 1;; ++n) {
        std::string numbered = numbered_name(name, n);
        if (free_name(numbered)) return join(folder, numbered);
    }
}

std::string free_destination_with_sidecar(const std::string& folder, const std::string& asked) {
    const std::string name = name_that_fits(asked);
    auto free_pair = [&](const std::string& n) {
        return !entry_exists(join(folder, n)) && !entry_exists(join(folder, sidecar_name(n)));
    };
    if (free_pair(name)) return join(folder, name);
    for (std::uint64_t n = 1;; ++n) {
        std::string numbered = numbered_name(name, n);
        if (free_pair(numbered)) return join(folder, numbered);
    }
}

// [SECTION] Creating and placing ------------------------------------------------------------------------

int rename_by_link(const std::string& from, const std::string& to) {
    // A hard link fails with EEXIST when the name is taken, and with EXDEV across file systems.
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    if (::unlink(from.c_str()) != 0) {
        int err = errno;
        ::unlink(to.c_str());
        return err;
    }
    return 0;
}

int rename_no_replace_with(NoReplaceRename call, const std::string& from, const std::string& to) {
    if (call(from.c_str(), to.c_str()) == 0) return 0;
    int err = errno;
    if (err != EINVAL && err != ENOSYS && err != ENOTSUP && err != EOPNOTSUPP) return err;
    return rename_by_link(from, to);
}

namespace {

int renameat2_no_replace(const char* from, const char* to) {
    return static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE));
}

}  // namespace

int rename_no_replace(const std::string& from, const std::string& to) {
    return rename_no_replace_with(renameat2_no_replace, from, to);
}

int create_exclusive(const std::string& path, unsigned mode) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    return fd >= 0 ? fd : -errno;
}

Result<CreatedFile> create_at_free_name(const std::string& folder, const std::string& name) {
    for (;;) {
        std::string path = free_destination(folder, name);
        int fd = create_exclusive(path);
        if (fd >= 0) return CreatedFile{fd, path};
        if (fd != -EEXIST) return failure(errno_text(-fd));
        // Taken between the look and the creation: the next look skips it.
    }
}

Result<std::string> place_at_free_name(const std::string& tmp, const std::string& folder, const std::string& name,
                                       bool as_photo, const RecordNames& held) {
    for (;;) {
        std::string path =
            as_photo ? free_photo_destination(folder, name, true, held) : free_destination(folder, name, held);
        int err = rename_no_replace(tmp, path);
        if (err == 0) return path;
        if (err != EEXIST) return failure(errno_text(err));
    }
}

Result<void> sync_folder(const std::string& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return failure(errno_text(errno));
    int rc = ::fsync(fd);
    int err = errno;
    ::close(fd);
    if (rc != 0 && err != EINVAL) return failure(errno_text(err));
    return {};
}

// [SECTION] Temporary files -----------------------------------------------------------------------------

namespace {

// Temporary files not yet placed, removed at exit. Never destroyed, so a worker still running while
// the program exits does not touch a dead object.
struct TemporaryRegistry {
    std::mutex mutex;
    std::set<std::string> paths;
    std::atomic<std::uint64_t> counter{0};
};

void remove_at_exit() { remove_job_temporaries(); }

TemporaryRegistry& registry() {
    static TemporaryRegistry* r = [] {
        auto* made = new TemporaryRegistry;
        std::atexit(remove_at_exit);
        return made;
    }();
    return *r;
}

}  // namespace

Result<CreatedFile> create_temporary(const std::string& folder, unsigned mode) {
    TemporaryRegistry& r = registry();
    for (;;) {
        std::string path = join(folder, job_temporary_name(::getpid(), r.counter.fetch_add(1)));
        std::lock_guard lock(r.mutex);
        int fd = create_exclusive(path, mode);
        if (fd >= 0) {
            r.paths.insert(path);
            return CreatedFile{fd, path};
        }
        if (fd != -EEXIST) return failure(errno_text(-fd));
    }
}

void discard_temporary(const std::string& path) {
    TemporaryRegistry& r = registry();
    std::lock_guard lock(r.mutex);
    ::unlink(path.c_str());
    r.paths.erase(path);
}

void forget_temporary(const std::string& path) {
    TemporaryRegistry& r = registry();
    std::lock_guard lock(r.mutex);
    r.paths.erase(path);
}

void remove_job_temporaries() {
    TemporaryRegistry& r = registry();
    std::lock_guard lock(r.mutex);
    for (const auto& p : r.paths) ::unlink(p.c_str());
    r.paths.clear();
}

// [SECTION] Copies and moves ----------------------------------------------------------------------------

namespace {

// The error of a copy that wrote fewer (or more) bytes than the source holds: written, then expected.
std::string short_copy_text(std::uint64_t written, std::uint64_t expected) {
    const std::string counts = std::to_string(written) + " / " + std::to_string(expected);
    return both_languages("copie incompl\xC3\xA8te (" + counts + " octets)", "incomplete copy (" + counts + " bytes)");
}

// Pieces of a copy handed to the kernel at once; each piece's write-back is started as soon as it is copied,
// so the disk writes while the next piece (or the next file) is being copied.
constexpr std::size_t COPY_PIECE = std::size_t(8) << 20;

void start_write_back(int out, off_t from, off_t length) {
    if (length > 0) ::sync_file_range(out, from, length, SYNC_FILE_RANGE_WRITE);
}

// Copies every byte of `in` to `out`: in the kernel where it can, else through a buffer.
Result<void> copy_contents(int in, int out, off_t size) {
    off_t copied = 0;
    off_t written_back = 0;  // start of the part whose write-back is not started yet
    bool kernel = true;
    std::vector<char> buffer;
    while (copied < size) {
        if (copied - written_back >= static_cast<off_t>(COPY_PIECE)) {
            start_write_back(out, written_back, copied - written_back);
            written_back = copied;
        }
        if (kernel) {
            const std::size_t want = std::min<std::size_t>(static_cast<std::size_t>(size - copied), COPY_PIECE);
            ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, want, 0);
            if (n > 0) {
                copied += n;
                continue;
            }
            if (n == 0) break;  // the source shrank
            if (errno == EINTR) continue;
            if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF) {
                kernel = false;
                if (::lseek(in, copied, SEEK_SET) < 0 || ::lseek(out, copied, SEEK_SET) < 0)
                    return failure(errno_text(errno));
                continue;
            }
            return failure(errno_text(errno));
        }
        if (buffer.empty()) buffer.resize(std::size_t(1) << 20);
        ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return failure(errno_text(errno));
        }
        if (n == 0) break;
        for (ssize_t w = 0; w < n;) {
            ssize_t m = ::write(out, buffer.data() + w, static_cast<std::size_t>(n - w));
            if (m < 0) {
                if (errno == EINTR) continue;
                return failure(errno_text(errno));
            }
            w += m;
        }
        copied += n;
    }
    start_write_back(out, written_back, copied - written_back);
    if (copied != size)
        return failure(short_copy_text(static_cast<std::uint64_t>(copied), static_cast<std::uint64_t>(size)));
    return {};
}

}  // namespace

Result<StartedCopy> start_copy_to_temporary(const std::string& source, const std::string& target_folder) {
    int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return failure(errno_text(errno));
    struct stat st;
    if (::fstat(in, &st) != 0) {
        Failure error = failure(errno_text(errno));
        ::close(in);
        return error;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(in);
        return failure(both_languages("pas un fichier ordinaire", "not a regular file"));
    }
    Result<CreatedFile> tmp = create_temporary(target_folder);
    if (!tmp.ok()) {
        ::close(in);
        return failure(tmp.error());
    }
    Result<void> copied = copy_contents(in, tmp->fd, st.st_size);
    ::close(in);
    if (copied.ok()) {
        struct stat copy {};
        if (::fstat(tmp->fd, &copy) != 0) copied = failure(errno_text(errno));
        else if (copy.st_size != st.st_size)
            copied = failure(
                short_copy_text(static_cast<std::uint64_t>(copy.st_size), static_cast<std::uint64_t>(st.st_size)));
    }
    if (copied.ok()) {
        ::fchmod(tmp->fd, st.st_mode & 07777);
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::futimens(tmp->fd, times);
    }
    if (!copied.ok()) {
        ::close(tmp->fd);
        discard_temporary(tmp->path);
        return failure(copied.error());
    }
    return StartedCopy{tmp->fd, tmp->path, static_cast<std::uint64_t>(st.st_size)};
}

Result<void> finish_copy(StartedCopy& copy) {
    if (copy.fd < 0) return failure(short_copy_text(0, copy.bytes));
    Result<void> finished;
    if (::fsync(copy.fd) != 0) finished = failure(errno_text(errno));
    if (::close(copy.fd) != 0 && finished.ok()) finished = failure(errno_text(errno));
    copy.fd = -1;
    if (!finished.ok()) {
        discard_temporary(copy.tmp);
        copy.tmp.clear();
    }
    return finished;
}

void abandon_copy(StartedCopy& copy) {
    if (copy.fd >= 0) ::close(copy.fd);
    copy.fd = -1;
    if (!copy.tmp.empty()) discard_temporary(copy.tmp);
    copy.tmp.clear();
}

Result<std::string> copy_to_temporary(const std::string& source, const std::string& target_folder) {
    Result<StartedCopy> copy = start_copy_to_temporary(source, target_folder);
    if (!copy.ok()) return failure(copy.error());
    if (Result<void> finished = finish_copy(*copy); !finished.ok()) return failure(finished.error());
    return copy->tmp;
}

Result<std::string> copy_to_free_name(const std::string& source, const std::string& folder, const std::string& name,
                                      bool as_photo, const RecordNames& held) {
    Result<std::string> tmp = copy_to_temporary(source, folder);
    if (!tmp.ok()) return tmp;
    Result<std::string> placed = place_at_free_name(*tmp, folder, name, as_photo, held);
    if (!placed.ok()) {
        discard_temporary(*tmp);
        return placed;
    }
    forget_temporary(*tmp);
    if (Result<void> synced = sync_folder(folder); !synced.ok()) return failure(synced.error());
    return placed;
}

Result<void> move_or_copy(const std::string& source, const std::string& target, bool move) {
    if (move) {
        int err = rename_no_replace(source, target);
        if (err == 0) return {};
        if (err != EXDEV) return failure(errno_text(err));
    }
    std::string folder = parent_of(target);
    Result<std::string> tmp = copy_to_temporary(source, folder);
    if (!tmp.ok()) return failure(tmp.error());
    if (int err = rename_no_replace(*tmp, target); err != 0) {
        discard_temporary(*tmp);
        return failure(errno_text(err));
    }
    forget_temporary(*tmp);
    if (Result<void> synced = sync_folder(folder); !synced.ok()) return synced;
    if (!move) return {};
    if (::unlink(source.c_str()) != 0) return failure(errno_text(errno));
    // The file stands at its new place and its old name is gone: a source folder that cannot be synced
    // leaves nothing to undo or report (the system writes the change back in its own time).
    (void)sync_folder(parent_of(source));
    return {};
}

}  // namespace vn
