// Shared helpers of the tests without a window (see files.h).
#include "files.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>

namespace vntest {

// [SECTION] Scratch folders

Scratch::Scratch(std::string_view tag, const fs::path& parent) {
    std::error_code ec;
    // An error here goes unreported, because mkdtemp below then fails on the missing parent and
    // throws.
    fs::create_directories(parent, ec);
    // mkdtemp replaces the six X's in place, so the template has to be a writable string and the
    // final name is read back from it. Tag "scratch" gives "vn_scratch_" and six characters picked
    // by the call.
    std::string templ = (parent / ("vn_" + std::string(tag) + "_XXXXXX")).string();
    if (::mkdtemp(templ.data()) == nullptr)
        throw std::runtime_error("cannot create a scratch folder under " + parent.string());
    path = templ;
}

// The error_code overloads are used throughout, so that a filesystem error does not throw out of
// the destructor.
Scratch::~Scratch() {
    std::error_code ec;
    // A test may have taken the rights away from the folder or from folders in it.
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    // Rights are given back while the iterator stands on a folder, before the increment descends
    // into it, so locked folders inside locked folders are reached too. Links are skipped because
    // fs::permissions follows them and would change a target that may lie outside the scratch
    // folder.
    for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path, ec);
}

// [SECTION] File contents and listings

std::string slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::uint8_t> slurp_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    // The `{}` stands for a default iterator, which marks the end of the stream. Each char is
    // converted to an unsigned byte, so a char of -1 becomes 255.
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

void spit(const fs::path& file, std::string_view text) {
    std::error_code ec;
    // A bare name such as "a.txt" has no parent path, so there is no folder to create.
    if (file.has_parent_path()) fs::create_directories(file.parent_path(), ec);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// On a folder this also drops the search right, so its entries cannot be opened by an ordinary
// user. The destructor of Scratch gives the owner's rights back to folders before it removes them.
void make_read_only(const fs::path& path) { ::chmod(path.c_str(), 0444); }

std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> out;
    // The iterator is built without an error_code, so a folder that cannot be opened throws, while
    // files_under returns an empty list for a missing root.
    for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
    return out;
}

std::vector<std::string> files_under(const fs::path& root) {
    std::vector<std::string> out;
    std::error_code ec;
    if (!fs::exists(root, ec)) return out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
        if (!it->is_directory() || it->is_symlink()) out.push_back(fs::relative(it->path(), root).string());
    std::sort(out.begin(), out.end());
    return out;
}

// [SECTION] Programs

int run_program(const std::vector<std::string>& argv) {
    if (argv.empty()) return 127;
    std::vector<char*> args;
    // execvp wants non-const pointers but does not write through them. They point into the strings
    // of argv, which outlive the call.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return 127;
    // The vector was built before the fork, so the child has only its output to redirect and
    // itself to replace. If execvp returns, it failed, and _exit leaves without running the static
    // destructors inherited from the parent.
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        // Only descriptor 1 is redirected, so the program's error output still shows up in the
        // test's log.
        if (null >= 0) ::dup2(null, 1);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    // A signal handled in this process may interrupt the wait, which is then taken up again so
    // that the child is reaped.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A program that exits with 3 gives 3; one killed by a signal has no exit status and gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// [SECTION] Environment

namespace {

void put_env(const std::string& name, const char* value) {
    if (value) {
        ::setenv(name.c_str(), value, 1);
    } else {
        ::unsetenv(name.c_str());
    }
}

}  // namespace

void EnvGuard::set(const std::string& name, const char* value) {
    // Only the first change of a name saves its value. With X=1 outside, set(X, "2") and then
    // set(X, "3") keep the single entry "1", and that is what comes back.
    const bool known = std::any_of(saved_.begin(), saved_.end(), [&](const auto& s) { return s.first == name; });
    if (!known) {
        // The text is copied into saved_ before put_env runs, since changing the variable may
        // invalidate the pointer from getenv.
        const char* old = std::getenv(name.c_str());
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    }
    put_env(name, value);
}

EnvGuard::~EnvGuard() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
        put_env(it->first, it->second ? it->second->c_str() : nullptr);
}

namespace {

// The process's own runtime folder (files.h), made before main and removed at its end by the process that
// made it (not by a forked child that exits).
struct ProcessRuntimeDir {
    // Stays empty when no folder could be made, which tells the destructor that there is nothing
    // to remove.
    std::string path;
    pid_t owner = ::getpid();
    ProcessRuntimeDir() {
        std::error_code ec;
        fs::path tmp = fs::temp_directory_path(ec);
        if (ec) tmp = "/tmp";
        std::string templ = (tmp / "vn_runtime_XXXXXX").string();
        if (::mkdtemp(templ.data()) == nullptr) return;  // the locks go where the environment says
        path = templ;
        put_env("XDG_RUNTIME_DIR", path.c_str());
    }
    ~ProcessRuntimeDir() {
        std::error_code ec;
        if (!path.empty() && ::getpid() == owner) fs::remove_all(path, ec);
    }
};
const ProcessRuntimeDir g_runtime_dir;

}  // namespace

// [SECTION] Sample photos

fs::path sample_photos_dir() { return fs::path(VN_SOURCE_DIR) / "node_modules" / "exif" / "test"; }

fs::path sample_photo(std::string_view name) { return sample_photos_dir() / name; }

// [SECTION] Loopback ports

LoopbackPort::LoopbackPort(bool listening, bool shared) {
    // Close-on-exec keeps programs started by a test from inheriting the socket and holding the
    // port after this object is gone.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    const int yes = 1;
    // The order matters: SO_REUSEPORT must be set before bind, and the port left at 0 in `addr`
    // makes the kernel choose one at bind, which getsockname then writes back into `addr`.
    if (fd_ < 0 || (shared && ::setsockopt(fd_, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes) != 0) ||
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || (listening && ::listen(fd_, 16) != 0))
        throw std::runtime_error("cannot bind a loopback port");
    port_ = ntohs(addr.sin_port);
}

LoopbackPort::~LoopbackPort() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace vntest
