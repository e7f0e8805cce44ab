// Data folders, whole-file writes and bounded reads.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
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

bool ensure_dir(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return false;
    return fs::is_directory(dir, ec);
}

// [SECTION] Files ------------------------------------------------------------------------------------

namespace {

bool write_all(int fd, std::string_view content) {
    const char* p = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

// Six letters and digits that no other writer, in this process or another, is likely to pick at the same
// moment; O_EXCL settles the rare collision with another try.
std::string random_suffix() {
    static std::atomic<std::uint64_t> counter{0};
    thread_local std::mt19937_64 rng{std::random_device{}() ^
                                     (std::uint64_t(::getpid()) << 32) ^ counter.fetch_add(1)};
    static constexpr char ALPHABET[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string out(6, 'x');
    for (char& c : out) c = ALPHABET[rng() % (sizeof ALPHABET - 1)];
    return out;
}

void sync_folder(const fs::path& folder) {
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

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
    if ((st.st_mode & 0222) == 0) return true;
    return ::access(path.c_str(), W_OK) != 0;
}

WriteResult write_file_atomic(const fs::path& path, std::string_view content, bool sync) {
    // A rename would replace a read-only file on Linux; a read-only file must stay as it is.
    if (is_read_only_file(path)) return WriteResult::ReadOnly;
    const fs::path dest = write_destination(path);
    const fs::path folder = dest.parent_path();
    const std::string base = dest.filename().string();
    if (base.empty() || base == "." || base == "..") return WriteResult::Failed;

    fs::path tmp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        tmp = folder / (base + ".tmp-" + random_suffix());
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return WriteResult::Failed;
    }
    if (fd < 0) return WriteResult::Failed;
    bool ok = write_all(fd, content);
    if (ok && sync && ::fsync(fd) != 0) ok = false;
    if (::close(fd) != 0) ok = false;
    if (!ok || ::rename(tmp.c_str(), dest.c_str()) != 0) {
        ::unlink(tmp.c_str());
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

std::optional<std::string> read_file(const fs::path& path, std::uint64_t max_bytes, bool follow_links) {
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (follow_links ? 0 : O_NOFOLLOW);
    int fd = ::open(path.c_str(), flags);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
        static_cast<std::uint64_t>(st.st_size) > max_bytes) {
        ::close(fd);
        return std::nullopt;
    }
    std::string out;
    out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    bool ok = true;
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
        if (out.size() > max_bytes) {  // grew while we read
            ok = false;
            break;
        }
    }
    ::close(fd);
    if (!ok) return std::nullopt;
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

}  // namespace vn
