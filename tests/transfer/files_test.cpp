// File primitives of the file jobs: free names, no-replace placing, exclusive creation, checked copies.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "support/files.h"
#include "transfer/transfer.h"

namespace vn {
namespace {

using vntest::names_in;
using vntest::slurp;
using vntest::spit;
using vntest::Scratch;

// Each row fills an empty folder with `present` and asks for a free path for `name`. The number
// goes before the last extension, so "a.b.jpg" becomes "a.b (1).jpg". A leading dot starts no
// extension, so ".hidden" gets its number at the end, and a bare trailing dot is dropped once a
// number is added.
TEST(FreeDestination, NamesAsThePhotographerExpects) {
    struct Case {
        std::vector<std::string> present;
        std::string name;
        std::string expected;
    };
    // The last row's name holds the byte 0xff, which cannot occur in UTF-8. When such a name is
    // taken, the numbered one uses the stem "photo" and keeps the extension.
    const std::vector<Case> cases = {
        {{}, "IMG_0001.CR3", "IMG_0001.CR3"},
        {{"IMG_0001.CR3"}, "IMG_0001.CR3", "IMG_0001 (1).CR3"},
        {{"IMG_0001.CR3", "IMG_0001 (1).CR3"}, "IMG_0001.CR3", "IMG_0001 (2).CR3"},
        {{"README"}, "README", "README (1)"},
        {{"name."}, "name.", "name (1)"},
        {{".hidden"}, ".hidden", ".hidden (1)"},
        {{"a.b.jpg"}, "a.b.jpg", "a.b (1).jpg"},
        // a gap is taken: the first free number wins, not one past the largest
        {{"x.jpg", "x (2).jpg"}, "x.jpg", "x (1).jpg"},
        {{"bad\xff.jpg"}, "bad\xff.jpg", "photo (1).jpg"},
    };
    for (const auto& c : cases) {
        Scratch dir;
        for (const auto& p : c.present) spit(dir / p, "x");
        EXPECT_EQ(free_destination(dir.str(), c.name), dir / c.expected) << c.name;
    }
}

// Names past the 255 bytes a file name may have: the stem gives way to the mark, with room for a photo
// extension of its pair (".jpeg"); a name too long by itself is shortened the same way without a number.
TEST(FreeDestination, NamesThatWouldPassTheLimitAreCutToFit) {
    const std::string long_ext = "." + std::string(40, 'e');  // no photo's: cut along with the stem
    struct Case {
        std::string name;
        std::uint64_t n;  // 0: name_that_fits
        std::string expected;
    };
    // The stem may use 255 bytes less 5 for the extension and less the mark. For " (10)" that is
    // 255 - 5 - 5 = 245, even though ".CR3" needs only 4. In the second row the limit is 246,
    // which cuts inside the two spaces' end, and those trailing spaces go too, leaving 244. The
    // 41-byte extension counts as stem, so the last row is cut at 246 bytes of the whole name.
    const std::vector<Case> cases = {
        {std::string(251, 'a') + ".CR3", 10, std::string(245, 'a') + " (10).CR3"},
        {std::string(244, 'a') + "  " + std::string(5, 'b') + ".CR3", 1, std::string(244, 'a') + " (1).CR3"},
        {std::string(300, 'b') + ".JPG", 0, std::string(250, 'b') + ".JPG"},
        {std::string(300, 'b') + ".jpeg", 0, std::string(250, 'b') + ".jpeg"},
        {std::string(250, 'c') + ".JPG", 0, std::string(250, 'c') + ".JPG"},
        {std::string(220, 'd') + long_ext, 1, (std::string(220, 'd') + long_ext).substr(0, 246) + " (1)"},
    };
    for (const Case& c : cases) {
        const std::string got = c.n == 0 ? name_that_fits(c.name) : numbered_name(c.name, c.n);
        EXPECT_EQ(got, c.expected) << c.name.size() << " bytes, n " << c.n;
        EXPECT_LE(got.size(), 255u);
    }
    Scratch dir;
    const std::string too_long = std::string(260, 'f') + ".JPG";
    EXPECT_EQ(free_destination(dir.str(), too_long), dir / (std::string(250, 'f') + ".JPG"));
    // With the shortened name taken, the four bytes of " (1)" come out of the stem, which drops
    // from 250 to 246 bytes.
    spit(dir / (std::string(250, 'f') + ".JPG"), "x");
    EXPECT_EQ(free_destination(dir.str(), too_long), dir / (std::string(246, 'f') + " (1).JPG"));
}

// A check that follows links would find nothing behind a.jpg and call the name free, so the test
// needs the link's own entry to count.
TEST(FreeDestination, DanglingLinkCountsAsTaken) {
    Scratch dir;
    ASSERT_EQ(::symlink((dir / "nowhere").c_str(), (dir / "a.jpg").c_str()), 0);
    EXPECT_EQ(free_destination(dir.str(), "a.jpg"), dir / "a (1).jpg");
}

// The plain name is refused because IMG_1.xmp exists, although no IMG_1.CR3 does. Number 1 is
// refused because the photo name itself is taken, so 2 is the first number where both photo and
// sidecar names are free.
TEST(FreeDestination, WithSidecarSkipsAnotherPhotosSidecar) {
    Scratch dir;
    spit(dir / "IMG_1.xmp", "other photo's sidecar");  // IMG_1.JPG itself is free
    spit(dir / "IMG_1 (1).CR3", "taken");
    EXPECT_EQ(free_destination_with_sidecar(dir.str(), "IMG_1.CR3"), dir / "IMG_1 (2).CR3");
}

// The result is an errno value, with 0 for success. After each refusal the contents are read
// again, since a right error code alone would not show that both files survived.
TEST(RenameNoReplace, NeverReplacesAndReportsTheError) {
    Scratch dir;
    spit(dir / "a", "A");
    spit(dir / "b", "B");
    EXPECT_EQ(rename_no_replace(dir / "a", dir / "b"), EEXIST);
    EXPECT_EQ(slurp(dir / "a"), "A");
    EXPECT_EQ(slurp(dir / "b"), "B");
    // a dangling link at the target is an entry too: it stays a link and the source stays
    ASSERT_EQ(::symlink((dir / "nowhere").c_str(), (dir / "c").c_str()), 0);
    EXPECT_EQ(rename_no_replace(dir / "a", dir / "c"), EEXIST);
    EXPECT_EQ(slurp(dir / "a"), "A");
    // "b" is a regular file, so the path through it cannot be resolved. The error comes back as it
    // is, not as a taken name.
    EXPECT_EQ(rename_no_replace(dir / "a", dir / "b/inside"), ENOTDIR);
    EXPECT_EQ(rename_no_replace(dir / "a", dir / "d"), 0);
    EXPECT_EQ(slurp(dir / "d"), "A");
    EXPECT_FALSE(vntest::fs::exists(dir / "a"));
}

// Where the file system refuses RENAME_NOREPLACE: the link + unlink fallback on its own, and reached through
// the no-replace rename when the call answers EINVAL.
int refuses_the_flag(const char*, const char*) {
    // Fails the way a rename call does, with -1 and the reason in errno, so rename_no_replace_with
    // can be driven into its fallback on any file system.
    errno = EINVAL;
    return -1;
}
// Stands in for a rename that fails for a reason other than an unsupported flag.
int answers_exdev(const char*, const char*) {
    errno = EXDEV;
    return -1;
}

// Both ways run the same checks in fresh folders, so the fallback must give the same results
// whether called directly or reached through the refused call.
TEST(RenameByLink, NeverReplacesDirectlyAndAsTheFallback) {
    using Rename = std::function<int(const std::string&, const std::string&)>;
    const std::vector<std::pair<const char*, Rename>> ways = {
        {"rename_by_link", [](const std::string& a, const std::string& b) { return rename_by_link(a, b); }},
        {"EINVAL fallback",
         [](const std::string& a, const std::string& b) { return rename_no_replace_with(refuses_the_flag, a, b); }},
    };
    for (const auto& [label, rename] : ways) {
        SCOPED_TRACE(label);
        Scratch dir;
        // The EXDEV check below holds only while this folder and `dir` are on different file
        // systems, because a hard link cannot cross from one to another.
        Scratch other("other", "/dev/shm");
        spit(dir / "a", "A");
        spit(dir / "b", "B");
        EXPECT_EQ(rename(dir / "a", dir / "b"), EEXIST);
        EXPECT_EQ(slurp(dir / "a"), "A");
        EXPECT_EQ(slurp(dir / "b"), "B");
        ASSERT_EQ(::symlink((dir / "nowhere").c_str(), (dir / "c").c_str()), 0);
        EXPECT_EQ(rename(dir / "a", dir / "c"), EEXIST);
        EXPECT_TRUE(vntest::fs::is_symlink(dir / "c"));
        EXPECT_EQ(rename(dir / "a", other / "a"), EXDEV);
        EXPECT_EQ(slurp(dir / "a"), "A");
        EXPECT_TRUE(names_in(other.str()).empty());
        EXPECT_EQ(rename(dir / "a", dir / "d"), 0);
        EXPECT_EQ(slurp(dir / "d"), "A");
        // The missing "a" shows that the old name was unlinked after the link was made; linking
        // alone would leave the file under both "a" and "d".
        EXPECT_EQ(names_in(dir.str()), (std::set<std::string>{"b", "c", "d"}));
    }
}

TEST(RenameNoReplace, OtherErrorsOfTheCallAreReturnedWithoutTheFallback) {
    Scratch dir;
    spit(dir / "a", "A");
    // Both paths are in one folder, so a fallback by link would succeed, return 0 and leave "b".
    // Getting EXDEV with only "a" listed shows that it did not run.
    EXPECT_EQ(rename_no_replace_with(answers_exdev, dir / "a", dir / "b"), EXDEV);
    EXPECT_EQ(names_in(dir.str()), std::set<std::string>{"a"});
}

// Two links occupy the first two names, one to an existing file and one to a missing file. Opening
// either by following it would overwrite "victim" or create "gone" outside the folder, so both
// names must be passed over and the file made as "a (2).jpg".
TEST(CreateAtFreeName, NeverWritesThroughALink) {
    Scratch dir;
    Scratch outside;
    spit(outside / "victim", "keep me");
    ASSERT_EQ(::symlink((outside / "victim").c_str(), (dir / "a.jpg").c_str()), 0);
    ASSERT_EQ(::symlink((outside / "gone").c_str(), (dir / "a (1).jpg").c_str()), 0);
    EXPECT_LT(create_exclusive(dir / "a.jpg"), 0);
    Result<CreatedFile> file = create_at_free_name(dir.str(), "a.jpg");
    ASSERT_TRUE(file.ok()) << file.error();
    ASSERT_GE(file->fd, 0);
    EXPECT_EQ(file->path, dir / "a (2).jpg");
    // The descriptor comes back open for writing, and the caller has to close it.
    ASSERT_EQ(::write(file->fd, "new", 3), 3);
    ::close(file->fd);
    EXPECT_EQ(slurp(outside / "victim"), "keep me");
    EXPECT_FALSE(vntest::fs::exists(outside / "gone"));
}

// Several processes copying the same photos into one folder at once: every copy gets a name of its own,
// none is written over, and no temporary file is left.
TEST(CopyToFreeName, ConcurrentProcessesNeverShareAName) {
    Scratch src;
    Scratch dst;
    const int files = 5, procs = 4;
    // Each photo has its own length and letter, for example 20002 times 'c' for p2.jpg, so a copy
    // that is cut short or holds another photo's bytes fails the comparison.
    for (int i = 0; i < files; ++i) spit(src / ("p" + std::to_string(i) + ".jpg"), std::string(20000 + i, char('a' + i)));
    std::vector<pid_t> kids;
    for (int k = 0; k < procs; ++k) {
        pid_t pid = ::fork();
        // The child reports its number of failed copies as its exit status. It leaves through
        // _exit so that it neither returns into the test runner nor destroys its copies of the
        // Scratch objects, whose folders the parent still uses.
        if (pid == 0) {
            int bad = 0;
            for (int i = 0; i < files; ++i) {
                std::string name = "p" + std::to_string(i) + ".jpg";
                if (!copy_to_free_name(src / name, dst.str(), name).ok()) ++bad;
            }
            ::_exit(bad);
        }
        kids.push_back(pid);
    }
    for (pid_t pid : kids) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    auto names = names_in(dst.str());
    // 5 photos by 4 processes make 20 names; two processes sharing a name would lower the count.
    EXPECT_EQ(names.size(), std::size_t(files * procs));
    for (int i = 0; i < files; ++i) {
        std::string expected(20000 + i, char('a' + i));
        EXPECT_EQ(slurp(dst / ("p" + std::to_string(i) + ".jpg")), expected);
        // The numbers must also be without gaps: p0.jpg, then p0 (1).jpg to p0 (3).jpg, whichever
        // process got which.
        for (int n = 1; n < procs; ++n)
            EXPECT_EQ(slurp(dst / ("p" + std::to_string(i) + " (" + std::to_string(n) + ").jpg")), expected);
    }
}

// A copy that fails halfway (the file-size limit) leaves nothing under the real name and no temporary.
TEST(CopyToFreeName, FailureHalfwayLeavesNothing) {
    Scratch src;
    Scratch dst;
    spit(src / "big.jpg", std::string(300000, 'x'));
    pid_t pid = ::fork();
    // The limit is set in a child because it applies to the whole process. SIGXFSZ is ignored
    // there, since its default action would kill the child, while with it ignored the write fails
    // with an error that the copy can handle.
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // At 100000 bytes the 300000-byte copy fails after part of it is written. The child exits
        // with 0 only if the copy failed and gave a message.
        struct rlimit lim {100000, 100000};
        ::setrlimit(RLIMIT_FSIZE, &lim);
        auto r = copy_to_free_name(src / "big.jpg", dst.str(), "big.jpg");
        ::_exit(!r.ok() && !r.error().empty() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(names_in(dst.str()).empty());
}

TEST(CopyToFreeName, KeepsContentsModeAndTimes) {
    Scratch src;
    Scratch dst;
    spit(src / "a.jpg", "contents");
    // The name is already taken in the destination, so the mode and times are checked on a
    // numbered copy, and the file already there must keep its contents.
    spit(dst / "a.jpg", "someone else");
    ::chmod((src / "a.jpg").c_str(), 0640);
    // Access time first, then modification time. The check below compares only the whole seconds
    // of the modification time.
    struct timespec times[2] = {{1000000000, 0}, {1200000000, 500}};
    ::utimensat(AT_FDCWD, (src / "a.jpg").c_str(), times, 0);
    auto r = copy_to_free_name(src / "a.jpg", dst.str(), "a.jpg");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, dst / "a (1).jpg");
    EXPECT_EQ(slurp(dst / "a.jpg"), "someone else");
    EXPECT_EQ(slurp(dst / "a (1).jpg"), "contents");
    struct stat st;
    ASSERT_EQ(::stat((dst / "a (1).jpg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
    EXPECT_EQ(names_in(dst.str()), (std::set<std::string>{"a.jpg", "a (1).jpg"}));
}

// A rename cannot cross file systems, so with the source in /dev/shm and the target in the default
// scratch folder the move has to copy. The source may go only once the copy is in place.
TEST(MoveOrCopy, AcrossFileSystemsCopiesThenDeletes) {
    if (!vntest::fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
    Scratch src("src", "/dev/shm");
    Scratch dst;
    spit(src / "a.jpg", std::string(100000, 'q'));
    EXPECT_TRUE(move_or_copy(src / "a.jpg", dst / "a.jpg", true).ok());
    EXPECT_FALSE(vntest::fs::exists(src / "a.jpg"));
    EXPECT_EQ(slurp(dst / "a.jpg"), std::string(100000, 'q'));
    EXPECT_EQ(names_in(dst.str()), std::set<std::string>{"a.jpg"});
}

// A target below a regular file and a target that already exists are each tried as a move and as a
// copy. Neither failure may lead to a replaced target or a deleted source.
TEST(MoveOrCopy, OtherRenameErrorsKeepTheSource) {
    Scratch dir;
    spit(dir / "a.jpg", "A");
    spit(dir / "file", "not a folder");
    spit(dir / "b.jpg", "B");
    struct Case {
        std::string target;
        bool move;
    };
    for (const Case& c : {Case{dir / "file/a.jpg", true}, Case{dir / "b.jpg", true}, Case{dir / "file/a.jpg", false},
                          Case{dir / "b.jpg", false}}) {
        EXPECT_FALSE(move_or_copy(dir / "a.jpg", c.target, c.move).ok()) << c.target;
        EXPECT_EQ(slurp(dir / "a.jpg"), "A");
        EXPECT_EQ(slurp(dir / "b.jpg"), "B");
    }
    // The exact listing also shows that the four failed attempts left no extra entry behind.
    EXPECT_EQ(names_in(dir.str()), (std::set<std::string>{"a.jpg", "b.jpg", "file"}));
}

TEST(Temporaries, RemovedWhenTheJobEnds) {
    Scratch dir;
    Result<CreatedFile> made = create_temporary(dir.str());
    ASSERT_TRUE(made.ok()) << made.error();
    ASSERT_GE(made->fd, 0);
    ::close(made->fd);
    std::string name = vntest::fs::path(made->path).filename().string();
    EXPECT_EQ(name.front(), '.');
    // The call is given neither path nor folder, so having made the file with create_temporary
    // must be enough for it to be found and removed. Closing the descriptor does not delete it.
    remove_job_temporaries();
    EXPECT_TRUE(names_in(dir.str()).empty());
}

}  // namespace
}  // namespace vn
