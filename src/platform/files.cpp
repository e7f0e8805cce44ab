// Data folders and whole-file writes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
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

WriteResult write_file_atomic(const fs::path& path, std::string_view content) {
    // A rename would replace a read-only file on Linux; a read-only file must stay as it is.
    // The mode is checked too: access() lets root write anything.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && ((st.st_mode & 0222) == 0 || ::access(path.c_str(), W_OK) != 0))
        return WriteResult::ReadOnly;

    static std::atomic<unsigned> counter{0};
    fs::path tmp = path;
    tmp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return WriteResult::Failed;
    const char* p = content.data();
    std::size_t left = content.size();
    bool ok = true;
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (ok && ::fsync(fd) != 0) ok = false;
    if (::close(fd) != 0) ok = false;
    if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return WriteResult::Failed;
    }
    return WriteResult::Written;
}

std::optional<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return std::move(ss).str();
}

}  // namespace vn
