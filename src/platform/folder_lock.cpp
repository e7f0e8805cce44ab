// The folder lock: flock on a lock file outside the folder, named after it; one descriptor per folder.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <string>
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

}  // namespace vn
