// The folder lock: one program at a time writes a folder; and the short lock its state file's writers take
// in turn.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "platform/wording.h"

namespace vn {

// One program at a time writes a folder: an exclusive advisory lock (flock) on a lock file named after the
// folder's device and inode ("<dev>-<ino>.lock" in folder_lock_dir(), platform.h), through a descriptor
// marked close-on-exec, so that no child process inherits it. The kernel releases it when the process ends,
// a kill included. Nothing is written into the folder and no descriptor is held in it: a read-only folder or
// card is locked as well, and a card whose folder is open can still be unmounted. Lock files are never
// removed (removing one that another process is about to lock would let two hold "the" lock); each is empty.
// Within one process the lock is shared: every FolderLock of a folder holds the one descriptor, closed with
// the last of them, so the window's opening, its rereading of the folder and its file jobs never refuse one
// another. Any thread.
struct FolderLock {
    std::uint64_t device = 0, inode = 0;  // the folder's (not its lock file's), a key into the held locks
    FolderLock(std::uint64_t dev, std::uint64_t ino) : device(dev), inode(ino) {}
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    ~FolderLock();
};

// The lock of `folder`, or none: with `held_elsewhere` when another process holds it (another window of
// the program, or a file job of one); without, when the folder cannot be found, the lock folder cannot be
// made or its file system has no such locks (the folder is then used without one, as it always was).
struct FolderLockTry {
    std::shared_ptr<const FolderLock> lock;
    bool held_elsewhere = false;
};
FolderLockTry lock_folder(const std::filesystem::path& folder);

// A short exclusive lock on the folder itself, held while its state file is read and written again, so that
// two writers never write it from readings made before the other's write: two windows whose folder locks
// live in different lock folders (two users, two application folders) both see it, and so do a file job and
// the save writer of one process (each takes its own descriptor). flock on a descriptor of the folder, marked
// close-on-exec and closed when the lock goes, so that a card whose folder is shown can still be ejected
// between writes. Waits for another writer up to WRITE_LOCK_PATIENCE; after that, or where the folder cannot
// be opened or its file system has no such locks, the write goes on unlocked, as it did before. Never nested
// on one thread: a second lock of the same folder waits for the first. Any thread.
inline constexpr auto WRITE_LOCK_PATIENCE = std::chrono::seconds(5);
struct FolderWriteLock {
    int fd = -1;  // the folder's descriptor, locked; -1: not locked
    FolderWriteLock() = default;
    explicit FolderWriteLock(int locked) : fd(locked) {}
    FolderWriteLock(FolderWriteLock&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
    FolderWriteLock& operator=(FolderWriteLock&& o) noexcept;
    FolderWriteLock(const FolderWriteLock&) = delete;
    FolderWriteLock& operator=(const FolderWriteLock&) = delete;
    ~FolderWriteLock();
    bool held() const { return fd >= 0; }
};
FolderWriteLock lock_folder_for_write(const std::filesystem::path& folder);
// Why a folder whose lock another process holds is not opened or written, in both languages.
inline const std::string FOLDER_HELD_ELSEWHERE =
    both_languages("dossier ouvert dans une autre fenêtre de Vornetta", "folder open in another Vornetta window");

}  // namespace vn
