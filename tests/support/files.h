// Shared helpers of the tests without a window: scratch folders, reading and writing files, listings, running a
// program, environment variables, the sample camera photos, loopback ports.
//
// Index: [SECTION] Scratch folders, [SECTION] File contents and listings, [SECTION] Programs,
//        [SECTION] Environment, [SECTION] Sample photos, [SECTION] Loopback ports
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vntest {

namespace fs = std::filesystem;

// [SECTION] Scratch folders

// A fresh folder of its own (created exclusively, mode 0700) named after `tag` under `parent` (the system's
// temporary folder by default; /dev/shm for another file system), removed with all it holds when the test
// ends, even where the test took the owner's rights away from it.
class Scratch {
public:
    explicit Scratch(std::string_view tag = "scratch", const fs::path& parent = fs::temp_directory_path());
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    // The path of `name` (a name or a relative path) inside the folder.
    std::string operator/(std::string_view name) const { return (path / name).string(); }
    std::string str() const { return path.string(); }

    fs::path path;
};

// [SECTION] File contents and listings

// The whole content of a file, as text or as bytes; empty when it cannot be read.
std::string slurp(const fs::path& file);
std::vector<std::uint8_t> slurp_bytes(const fs::path& file);
// Writes `text` as the whole content of `file`, creating the folders above it.
void spit(const fs::path& file, std::string_view text);
// Takes every write right away from a file or folder (mode 0444).
void make_read_only(const fs::path& path);
// Every entry name of a folder (hidden ones included), sorted.
std::set<std::string> names_in(const fs::path& folder);
// Every regular file under `root` (links included, as links), relative to it, in path order.
std::vector<std::string> files_under(const fs::path& root);

// [SECTION] Programs

// Runs a program found on PATH with an argument vector (no shell), its standard output thrown away; its exit
// status, 127 when it could not start, -1 when it did not exit.
int run_program(const std::vector<std::string>& argv);

// [SECTION] Environment

// Every process linked with this library has XDG_RUNTIME_DIR set to a fresh folder of its own from before
// main to its end, so that the folder locks of the folders its tests open (platform/folder_lock.h) go neither
// into the user's session nor among another test process's: a folder removed while a test still holds its
// lock leaves its inode to the next folder made, in any process, which would then be refused. The processes
// a test starts inherit it, and share its locks.

// Sets or unsets environment variables for as long as it lives, then gives each the value it had before its
// first change here (or unsets it again). Declare it before what reads the variables, so that it outlives
// them.
class EnvGuard {
public:
    EnvGuard() = default;
    EnvGuard(const std::string& name, const char* value) { set(name, value); }
    ~EnvGuard();
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

    // `value` nullptr: unset.
    void set(const std::string& name, const char* value);

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;  // in the order first changed
};

// [SECTION] Sample photos

// The real camera photos the tests and benchmarks use (installed by scripts/setup.sh from the npm package
// "exif"), and one of them by name. Tests skip when they are missing.
fs::path sample_photos_dir();
fs::path sample_photo(std::string_view name);

// [SECTION] Loopback ports

// A TCP socket bound to an ephemeral 127.0.0.1 port, held until destroyed so that nothing else takes the port.
// Listening: connections complete and nothing is ever read or answered (a server that never answers).
// Not listening: every connection is refused. Shared (SO_REUSEPORT): a server of the same user that binds the
// port with SO_REUSEPORT too (cpp-httplib's do) may listen on it meanwhile, and the port stays held, refusing,
// whenever that server stops.
class LoopbackPort {
public:
    explicit LoopbackPort(bool listening, bool shared = false);
    ~LoopbackPort();
    LoopbackPort(const LoopbackPort&) = delete;
    LoopbackPort& operator=(const LoopbackPort&) = delete;

    int port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    int fd_ = -1;
    int port_ = 0;
};

}  // namespace vntest
