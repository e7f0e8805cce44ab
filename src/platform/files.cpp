// Data folders, whole-file writes, bounded reads and the removal of leftover temporary files.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <system_error>

#include "platform/platform.h"

namespace fs = std::filesystem;

namespace vn {

namespace {

// An environment variable that is set and not empty (the XDG rule for its variables).
std::optional<std::string> xdg_env(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') return std::nullopt;
    return std::string(v);
}

std::optional<fs::path> home_dir() {
    if (auto h = xdg_env("HOME")) return fs::path(*h);
    return std::nullopt;
}

// A folder of the temporary folder that only this user may use (mode 0700, owned by us, not a link).
fs::path private_temp_dir() {
    std::error_code ec;
    fs::path tmp = fs::temp_directory_path(ec);
    if (ec) tmp = "/tmp";
    fs::path dir = tmp / ("vornetta-" + std::to_string(::getuid()));
    ::mkdir(dir.c_str(), 0700);
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
        // Someone else holds the name: fall back to a name of our own choosing.
        std::string templ = (tmp / "vornetta-XXXXXX").string();
        if (::mkdtemp(templ.data()) != nullptr) return fs::path(templ);
        return dir;
    }
    if ((st.st_mode & 0777) != 0700) ::chmod(dir.c_str(), 0700);
    return dir;
}

}  // namespace

fs::path settings_base_dir() {
    if (const char* v = std::getenv("LOCALAPPDATA")) return fs::path(v);
    if (auto c = xdg_env("XDG_CONFIG_HOME")) return fs::path(*c);
    if (auto h = home_dir()) return *h / ".config";
    return private_temp_dir();
}

fs::path crash_log_path() {
    if (const char* v = std::getenv("LOCALAPPDATA")) return fs::path(v) / "vornetta" / "crash.log";
    if (auto s = xdg_env("XDG_STATE_HOME")) return fs::path(*s) / "vornetta" / "crash.log";
    if (auto h = home_dir()) return *h / ".local" / "state" / "vornetta" / "crash.log";
    return fs::path(".") / "vornetta" / "crash.log";
}

fs::path thumbnail_cache_root() {
    if (const char* v = std::getenv("LOCALAPPDATA")) return fs::path(v) / "vornetta" / "v3";
    if (auto c = xdg_env("XDG_CACHE_HOME")) return fs::path(*c) / "vornetta" / "v3";
    if (auto h = home_dir()) return *h / ".cache" / "vornetta" / "v3";
    return fs::path(".") / "vornetta" / "v3";
}

fs::path folder_lock_dir() {
    if (auto r = xdg_env("XDG_RUNTIME_DIR"); r && fs::path(*r).is_absolute())
        return fs::path(*r) / "vornetta" / "locks";
    // Not beside a crash log relative to the current folder (no home): that may be the photo folder itself.
    if (fs::path state = crash_log_path().parent_path(); state.is_absolute()) return state / "locks";
    return private_temp_dir() / "locks";
}

Result<void> ensure_dir(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return failure(os_error_text(ec.value()));
    if (!fs::is_directory(dir, ec)) return failure(os_error_text(ec ? ec.value() : ENOTDIR));
    return {};
}

// [SECTION] Files ------------------------------------------------------------------------------------

namespace {

constexpr std::size_t NAME_BYTES_MAX = 255;  // NAME_MAX of Linux file systems
// A whole-file write's temporary name: ".vn_tmp_<name>.<12 lower-case hexadecimal digits>.tmp".
constexpr std::string_view TEMPORARY_PREFIX = JOB_TEMPORARY_PREFIX;
constexpr std::string_view TEMPORARY_END = ".tmp";
constexpr std::size_t TEMPORARY_SUFFIX_BYTES = 12;
// Extensions longer than this are shortened with the stem: only a short extension says what the file is.
constexpr std::size_t KEPT_EXTENSION_BYTES = 16;

bool write_all(int fd, std::string_view content) {
    const char* p = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

bool is_lower_hex(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Twelve hexadecimal digits that no other writer, in this process or another, is likely to pick at the same
// moment; O_EXCL settles the rare collision with another try.
std::string random_suffix() {
    static std::atomic<std::uint64_t> counter{0};
    thread_local std::mt19937_64 rng{std::random_device{}() ^
                                     (std::uint64_t(::getpid()) << 32) ^ counter.fetch_add(1)};
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out(TEMPORARY_SUFFIX_BYTES, '0');
    std::uint64_t bits = rng();
    for (char& c : out) {
        c = DIGITS[bits & 0xF];
        bits >>= 4;
    }
    return out;
}

void sync_folder(const fs::path& folder) {
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// A file name's longest prefix of at most `bytes` bytes that ends on a whole UTF-8 character.
std::string_view whole_characters(std::string_view text, std::size_t bytes) {
    if (text.size() <= bytes) return text;
    std::size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

}  // namespace

std::string temporary_name(std::string_view name, std::string_view suffix) {
    const std::size_t around = TEMPORARY_PREFIX.size() + 1 + suffix.size() + TEMPORARY_END.size();
    std::string out(TEMPORARY_PREFIX);
    if (name.size() + around <= NAME_BYTES_MAX) {
        out.append(name);
    } else {
        // Too long with the marks: the stem gives way, the extension stays (".vn_tmp_<stem cut>.xmp.<suffix>.tmp").
        std::string_view ext;
        if (std::size_t dot = name.rfind('.'); dot != std::string_view::npos && dot != 0 &&
                                               name.size() - dot <= KEPT_EXTENSION_BYTES + 1)
            ext = name.substr(dot);
        const std::size_t room = NAME_BYTES_MAX - around - ext.size();
        out.append(whole_characters(name.substr(0, name.size() - ext.size()), room));
        out.append(ext);
    }
    out.push_back('.');
    out.append(suffix);
    out.append(TEMPORARY_END);
    return out;
}

std::optional<std::string_view> temporary_name_target(std::string_view name) {
    const std::size_t tail = 1 + TEMPORARY_SUFFIX_BYTES + TEMPORARY_END.size();
    if (!name.starts_with(TEMPORARY_PREFIX) || !name.ends_with(TEMPORARY_END) ||
        name.size() <= TEMPORARY_PREFIX.size() + tail)
        return std::nullopt;
    const std::string_view suffix = name.substr(name.size() - TEMPORARY_END.size() - TEMPORARY_SUFFIX_BYTES,
                                                TEMPORARY_SUFFIX_BYTES);
    if (name[name.size() - tail] != '.' || !is_lower_hex(suffix)) return std::nullopt;
    return name.substr(TEMPORARY_PREFIX.size(), name.size() - TEMPORARY_PREFIX.size() - tail);
}

std::string os_error_text(int err) { return std::strerror(err); }

fs::path write_destination(const fs::path& path) {
    fs::path at = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        ssize_t n = ::readlink(at.c_str(), target.data(), target.size());
        if (n < 0 || static_cast<std::size_t>(n) >= target.size()) return path;
        target.resize(static_cast<std::size_t>(n));
        fs::path next(target);
        at = next.is_absolute() ? next : at.parent_path() / next;
    }
    return path;
}

bool is_read_only_file(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    // The mode is checked too: access() lets root write anything.
    if ((st.st_mode & 0222) == 0) {
        errno = EACCES;
        return true;
    }
    return ::access(path.c_str(), W_OK) != 0;
}

WriteResult write_file_atomic(const fs::path& path, std::string_view content, bool sync, AtLink at_link) {
    struct stat st {};
    const bool is_link = ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    // A rename would replace a read-only file on Linux; a read-only file must stay as it is. A link that is
    // to be replaced has no permissions of its own.
    if (!(is_link && at_link == AtLink::Replace) && is_read_only_file(path)) return WriteResult::ReadOnly;
    const fs::path dest = at_link == AtLink::WriteTarget ? write_destination(path) : path;
    const fs::path folder = dest.parent_path();
    const std::string base = dest.filename().string();
    if (base.empty() || base == "." || base == "..") {
        errno = EISDIR;
        return WriteResult::Failed;
    }

    // A file replaced keeps its permissions (a sidecar kept private stays so); a new one takes the umask's.
    struct stat replaced {};
    const bool replaces = ::stat(dest.c_str(), &replaced) == 0 && S_ISREG(replaced.st_mode);
    fs::path tmp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        tmp = folder / temporary_name(base, random_suffix());
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, replaces ? 0600 : 0666);
        if (fd < 0 && errno != EEXIST) return WriteResult::Failed;
    }
    if (fd < 0) return WriteResult::Failed;
    int err = 0;
    if (replaces && ::fchmod(fd, replaced.st_mode & 0777) != 0) err = errno;
    if (!write_all(fd, content) || (sync && ::fsync(fd) != 0)) err = errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err == 0 && ::rename(tmp.c_str(), dest.c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlink(tmp.c_str());
        errno = err;
        return WriteResult::Failed;
    }
    if (sync) sync_folder(folder);
    return WriteResult::Written;
}

int open_regular_file(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

std::uint64_t content_digest(std::string_view text) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : text) h = (h ^ c) * 0x100000001b3ull;
    return (h ^ text.size()) * 0x100000001b3ull;
}

std::optional<std::string> read_file(const fs::path& path, std::uint64_t max_bytes, bool follow_links) {
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (follow_links ? 0 : O_NOFOLLOW);
    int fd = ::open(path.c_str(), flags);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    int err = 0;
    if (::fstat(fd, &st) != 0)
        err = errno;
    else if (!S_ISREG(st.st_mode))
        err = EINVAL;
    else if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > max_bytes)
        err = EFBIG;
    if (err != 0) {
        ::close(fd);
        errno = err;
        return std::nullopt;
    }
    std::string out;
    out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            break;
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
        if (out.size() > max_bytes) {  // grew while we read
            err = EFBIG;
            break;
        }
    }
    ::close(fd);
    if (err != 0) {
        errno = err;
        return std::nullopt;
    }
    return out;
}

FolderListing list_folder(const std::filesystem::path& folder, const std::function<bool(std::string_view name)>& keep,
                          const std::function<bool(std::string_view name)>& also) {
    FolderListing out;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return out;
    const int fd = ::dirfd(dir);
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view name(e->d_name);
        if (name == "." || name == "..") continue;
        if (also && also(name)) out.others.emplace_back(name);
        if (!keep(name)) continue;
        bool regular = e->d_type == DT_REG;
        if (e->d_type == DT_UNKNOWN) {
            struct stat st{};
            regular = ::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
        }
        if (regular) out.files.emplace_back(name);
    }
    ::closedir(dir);
    return out;
}

std::vector<std::string> regular_file_names(const std::filesystem::path& folder,
                                            const std::function<bool(std::string_view name)>& keep) {
    return list_folder(folder, keep, nullptr).files;
}

// [SECTION] Leftover temporaries ------------------------------------------------------------------------

std::string job_temporary_name(long pid, std::uint64_t n) {
    return std::string(JOB_TEMPORARY_PREFIX) + std::to_string(pid) + "_" + std::to_string(n) + ".tmp";
}

bool is_job_temporary_name(std::string_view name) {
    if (!name.starts_with(JOB_TEMPORARY_PREFIX) || !name.ends_with(".tmp")) return false;
    std::string_view middle = name.substr(JOB_TEMPORARY_PREFIX.size(), name.size() - JOB_TEMPORARY_PREFIX.size() - 4);
    const std::size_t sep = middle.find('_');
    if (sep == std::string_view::npos || sep == 0 || sep + 1 == middle.size()) return false;
    for (std::size_t i = 0; i < middle.size(); ++i)
        if (i != sep && (middle[i] < '0' || middle[i] > '9')) return false;
    return true;
}

std::vector<std::string> remove_stale_files(const fs::path& folder, const std::vector<std::string>& names,
                                            std::chrono::nanoseconds max_age) {
    std::vector<std::string> removed;
    if (names.empty()) return removed;
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return removed;
    const auto since_epoch = [](const timespec& t) { return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec); };
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    for (const std::string& name : names) {
        struct stat st {};
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        // The later of the two: a copy is given its source's modification time while it is being made, and
        // its status change time is that moment.
        if (now - std::max(since_epoch(st.st_mtim), since_epoch(st.st_ctim)) <= max_age) continue;
        // unlinkat removes the name itself, never what a link at it would lead to.
        if (::unlinkat(dir, name.c_str(), 0) == 0) removed.push_back(name);
    }
    ::close(dir);
    return removed;
}

}  // namespace vn
