// The folder lock: flock on a lock file outside the folder, named after it; one descriptor per folder. The
// short write lock: flock on a descriptor of the folder itself, one per writer.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "platform/folder_lock.h"
#include "platform/platform.h"

namespace vn {

namespace {

struct HeldLock {
    int fd = -1;
    std::size_t holders = 0;
};

// The folders this process holds locked, by device and inode. A lock is taken, shared and let go under the
// mutex, so a folder's descriptor is closed before anyone in the process can ask for its lock again.
std::mutex g_held_mutex;
std::map<std::pair<std::uint64_t, std::uint64_t>, HeldLock> g_held;

bool is_dir(const std::filesystem::path& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Makes `dir` with the ancestors it lacks, each 0700: the names of the folders open are the user's alone.
// Folders that exist are left as they are.
bool make_private_dir(const std::filesystem::path& dir) {
    if (::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) return is_dir(dir);
    if (errno != ENOENT || dir.parent_path() == dir || dir.parent_path().empty()) return false;
    if (!make_private_dir(dir.parent_path())) return false;
    return (::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) && is_dir(dir);
}

}  // namespace

FolderLock::~FolderLock() {
    std::lock_guard guard(g_held_mutex);
    auto it = g_held.find({device, inode});
    if (it == g_held.end() || --it->second.holders != 0) return;
    ::close(it->second.fd);  // the lock goes with the descriptor; the file stays (folder_lock.h)
    g_held.erase(it);
}

FolderLockTry lock_folder(const std::filesystem::path& folder) {
    FolderLockTry out;
    // The folder's identity only: no descriptor of it is kept, so that its file system can be unmounted.
    struct stat st;
    if (::stat(folder.empty() ? "." : folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return out;
    const std::pair<std::uint64_t, std::uint64_t> key{static_cast<std::uint64_t>(st.st_dev),
                                                      static_cast<std::uint64_t>(st.st_ino)};
    std::lock_guard guard(g_held_mutex);
    if (auto it = g_held.find(key); it != g_held.end()) {
        ++it->second.holders;
        out.lock = std::make_shared<const FolderLock>(key.first, key.second);
        return out;
    }
    const std::filesystem::path dir = folder_lock_dir();
    if (!make_private_dir(dir)) return out;
    const std::filesystem::path file =
        dir / (std::to_string(key.first) + "-" + std::to_string(key.second) + ".lock");
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return out;
    int r;
    do r = ::flock(fd, LOCK_EX | LOCK_NB);
    while (r != 0 && errno == EINTR);
    if (r != 0) {
        out.held_elsewhere = errno == EWOULDBLOCK;
        ::close(fd);
        return out;
    }
    g_held[key] = HeldLock{fd, 1};
    try {
        out.lock = std::make_shared<const FolderLock>(key.first, key.second);
    } catch (...) {
        ::close(fd);
        g_held.erase(key);
        throw;
    }
    return out;
}

FolderWriteLock& FolderWriteLock::operator=(FolderWriteLock&& o) noexcept {
    if (this != &o) {
        if (fd >= 0) ::close(fd);
        fd = std::exchange(o.fd, -1);
    }
    return *this;
}

FolderWriteLock::~FolderWriteLock() {
    if (fd >= 0) ::close(fd);  // the lock goes with the descriptor
}

FolderWriteLock lock_folder_for_write(const std::filesystem::path& folder) {
    // O_RDONLY: a folder on a card mounted read-only is locked as well.
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return FolderWriteLock{};
    // Polled rather than blocking, so that a writer that never lets go (a stopped process) holds this one
    // up for WRITE_LOCK_PATIENCE only. Writers hold it for a read and a write of the state file.
    const auto deadline = std::chrono::steady_clock::now() + WRITE_LOCK_PATIENCE;
    auto pause = std::chrono::microseconds(200);
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return FolderWriteLock{fd};
        if (errno != EWOULDBLOCK && errno != EINTR) break;  // no such locks here
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(20000));
    }
    ::close(fd);
    return FolderWriteLock{};
}

}  // namespace vn
