// The folder lock: one program at a time writes a folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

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
// Why a folder whose lock another process holds is not opened or written, in both languages.
inline const std::string FOLDER_HELD_ELSEWHERE =
    both_languages("dossier ouvert dans une autre fenêtre de Vornetta", "folder open in another Vornetta window");

}  // namespace vn
