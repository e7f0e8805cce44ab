// The folder lock: flock on a descriptor of the folder itself, one per folder in the process.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <utility>

#include "platform/folder_lock.h"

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

}  // namespace

FolderLock::~FolderLock() {
    std::lock_guard guard(g_held_mutex);
    auto it = g_held.find({device, inode});
    if (it == g_held.end() || --it->second.holders != 0) return;
    ::close(it->second.fd);  // the lock goes with the descriptor
    g_held.erase(it);
}

FolderLockTry lock_folder(const std::filesystem::path& folder) {
    FolderLockTry out;
    const std::string path = folder.empty() ? std::string(".") : folder.string();
    // O_RDONLY is enough for flock, and a read-only folder opens so.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return out;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return out;
    }
    const std::pair<std::uint64_t, std::uint64_t> key{static_cast<std::uint64_t>(st.st_dev),
                                                      static_cast<std::uint64_t>(st.st_ino)};
    std::lock_guard guard(g_held_mutex);
    if (auto it = g_held.find(key); it != g_held.end()) {
        ::close(fd);
        ++it->second.holders;
        out.lock = std::make_shared<const FolderLock>(key.first, key.second);
        return out;
    }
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
