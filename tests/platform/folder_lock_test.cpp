// The folder lock: a lock file outside the folder, in the user's runtime folder, named after the folder; and
// the short lock on the folder itself that writers of its state file take in turn.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/folder_lock.h"
#include "platform/platform.h"
#include "support/files.h"

namespace fs = std::filesystem;
using vntest::EnvGuard;
using vntest::Scratch;

namespace {

// Whether another open of `file` (as another process would have) can take its lock now; let go of at once.
bool lockable_elsewhere(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    const bool taken = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return taken;
}

}  // namespace

TEST(Folders, LocksLiveInTheRuntimeFolderElseBesideTheCrashLogNeverUnderTheCurrentFolder) {
    fs::path private_temp;
    {
        EnvGuard env;
        for (const char* name : {"LOCALAPPDATA", "XDG_CONFIG_HOME", "HOME"}) env.set(name, nullptr);
        private_temp = vn::settings_base_dir();
    }
    struct Case {
        const char* runtime;
        const char* local;
        const char* state;
        const char* home;
        fs::path locks;
    };
    const Case cases[] = {
        {"/r", "/l", "/s", "/h", "/r/vornetta/locks"},
        {"", "/l", "/s", "/h", "/l/vornetta/locks"},
        {"r", nullptr, "/s", "/h", "/s/vornetta/locks"},  // not absolute: no runtime folder
        {nullptr, nullptr, nullptr, "/h", "/h/.local/state/vornetta/locks"},
        {nullptr, nullptr, nullptr, nullptr, private_temp / "locks"},
        {nullptr, nullptr, "s", "h", private_temp / "locks"},
    };
    for (const Case& c : cases) {
        EnvGuard env;
        env.set("XDG_RUNTIME_DIR", c.runtime);
        env.set("LOCALAPPDATA", c.local);
        env.set("XDG_STATE_HOME", c.state);
        env.set("HOME", c.home);
        SCOPED_TRACE(c.locks.string());
        EXPECT_EQ(vn::folder_lock_dir(), c.locks);
    }
}

// Another process's open of the lock file cannot take it while the folder is locked here, under any of the
// folder's names; the photo folder stays untouched.
TEST(FolderLock, IsAFileOfTheRuntimeFolderNamedAfterTheFolder) {
    const Scratch runtime("runtime"), photos("photos");
    EnvGuard env("XDG_RUNTIME_DIR", runtime.path.c_str());
    struct stat st;
    ASSERT_EQ(::stat(photos.path.c_str(), &st), 0);
    const fs::path file = runtime.path / "vornetta" / "locks" /
                          (std::to_string(st.st_dev) + "-" + std::to_string(st.st_ino) + ".lock");
    {
        vn::FolderLockTry first = vn::lock_folder(photos.path);
        ASSERT_TRUE(first.lock);
        vn::FolderLockTry again = vn::lock_folder(photos.path / ".");
        EXPECT_TRUE(again.lock) << "shared within the process";
        EXPECT_FALSE(again.held_elsewhere);
        first.lock.reset();
        EXPECT_FALSE(lockable_elsewhere(file)) << "held while one FolderLock of it lives";
        struct stat fst;
        ASSERT_EQ(::lstat(file.c_str(), &fst), 0);
        EXPECT_TRUE(S_ISREG(fst.st_mode));
        EXPECT_EQ(fst.st_mode & 0777, 0600u);
        for (const fs::path& dir : {runtime.path / "vornetta", runtime.path / "vornetta" / "locks"}) {
            ASSERT_EQ(::lstat(dir.c_str(), &fst), 0);
            EXPECT_EQ(fst.st_mode & 0777, 0700u) << dir;
        }
        EXPECT_TRUE(vntest::names_in(photos.path).empty());
    }
    EXPECT_TRUE(lockable_elsewhere(file)) << "let go of with the last FolderLock";
}

// No lock folder to be had (its place is a file), or no folder to lock: used without a lock, never refused.
TEST(FolderLock, WithoutALockFolderTheFolderIsUsedUnlocked) {
    const Scratch runtime("runtime"), photos("photos");
    vntest::spit(runtime.path / "vornetta", "");
    EnvGuard env("XDG_RUNTIME_DIR", runtime.path.c_str());
    for (const fs::path& folder : {photos.path, photos.path / "missing", runtime.path / "vornetta"}) {
        SCOPED_TRACE(folder.string());
        const vn::FolderLockTry held = vn::lock_folder(folder);
        EXPECT_FALSE(held.lock);
        EXPECT_FALSE(held.held_elsewhere);
    }
}

// Two writers of a folder's state file take turns: the second waits until the first lets go, whichever
// descriptor of the folder each has; the lock keeps no descriptor once let go of; a folder that cannot be
// opened is written unlocked, without a wait.
TEST(FolderWriteLock, ASecondWriterWaitsForTheFirstToLetGo) {
    const Scratch photos("photos");
    vn::FolderWriteLock first = vn::lock_folder_for_write(photos.path);
    ASSERT_TRUE(first.held());
    std::atomic<bool> let_go{false}, taken{false};
    std::thread second([&] {
        const vn::FolderWriteLock lock = vn::lock_folder_for_write(photos.path / ".");
        EXPECT_TRUE(let_go) << "taken while the first writer held it";
        taken = lock.held();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(taken);
    const int fd = first.fd;
    let_go = true;
    first = vn::FolderWriteLock{};
    second.join();
    EXPECT_TRUE(taken);
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "its descriptor closed";

    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(vn::lock_folder_for_write(photos.path / "missing").held());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}
