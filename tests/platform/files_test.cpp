// Data folders from the environment and whole-file writes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/platform.h"
#include "support/files.h"

namespace fs = std::filesystem;
using vntest::EnvGuard;
using vntest::names_in;
using vntest::Scratch;

// Checks the file layer against a real file system: which folders the environment selects, how a
// file is replaced as a whole, which temporary files may be recognised and removed, and what
// reading and listing accept. Most tests build a small scratch folder, make one call and compare
// both its result and the names left in the folder, so a forgotten temporary file or a link
// written through shows up. Several are tables whose rows run in order in the same folder, so a
// row can depend on what an earlier one left there.
TEST(Folders, FromTheEnvironment) {
    struct Case {
        const char* local;
        const char* xdg_config;
        const char* xdg_state;
        const char* xdg_cache;
        const char* home;
        const char* settings_base;
        const char* crash_log;
        const char* cache;
    };
    // The first row shows the precedence: LOCALAPPDATA alone decides all three paths although
    // everything else is set too. Without it each path takes its own XDG variable, and without
    // that a folder below HOME. The last row has nothing to go by, so log and cache become
    // relative to the working directory; its null settings base means that path is not checked
    // here.
    const Case cases[] = {
        {"/l", "/c", "/s", "/k", "/h", "/l", "/l/vornetta/crash.log", "/l/vornetta/v3"},
        {nullptr, "/c", "/s", "/k", "/h", "/c", "/s/vornetta/crash.log", "/k/vornetta/v3"},
        {nullptr, nullptr, nullptr, nullptr, "/h", "/h/.config", "/h/.local/state/vornetta/crash.log",
         "/h/.cache/vornetta/v3"},
        {nullptr, "", "", "", "/h", "/h/.config", "/h/.local/state/vornetta/crash.log", "/h/.cache/vornetta/v3"},
        {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "./vornetta/crash.log", "./vornetta/v3"},
    };
    for (const Case& c : cases) {
        // All five variables are set in each row, nulls included, so that nothing from the
        // tester's own environment can decide a path.
        EnvGuard env;
        env.set("LOCALAPPDATA", c.local);
        env.set("XDG_CONFIG_HOME", c.xdg_config);
        env.set("XDG_STATE_HOME", c.xdg_state);
        env.set("XDG_CACHE_HOME", c.xdg_cache);
        env.set("HOME", c.home);
        SCOPED_TRACE(c.crash_log);
        if (c.settings_base) {
            EXPECT_EQ(vn::settings_base_dir(), fs::path(c.settings_base));
        }
        EXPECT_EQ(vn::crash_log_path(), fs::path(c.crash_log));
        EXPECT_EQ(vn::thumbnail_cache_root(), fs::path(c.cache));
    }
}

TEST(Folders, WithoutAHomeSettingsGoToAPrivateTemporaryFolder) {
    EnvGuard env;
    env.set("LOCALAPPDATA", nullptr);
    env.set("XDG_CONFIG_HOME", nullptr);
    env.set("HOME", nullptr);
    fs::path base = vn::settings_base_dir();
    struct stat st {};
    // The call above must already have created the folder, since it is examined right away. lstat
    // does not follow links, so a link lying at that name would fail the folder check below
    // instead of passing for its target.
    ASSERT_EQ(::lstat(base.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Temporary folders are shared between users, so the settings folder must be closed to group
    // and others and belong to the user running the program.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::getuid());
}

TEST(Folders, EnsureDirMakesTheMissingFoldersAndSaysWhyItCannot) {
    const Scratch s("ensure");
    vntest::spit(s.path / "file", "x");
    struct Case {
        const char* dir;
        const char* error;  // nullptr: the folder stands afterwards
    };
    // The second "a/b/c" finds the folders made by the row before it, which must count as success.
    // The last two rows meet a regular file, once as the final name and once as a parent, and both
    // must report the system's own error text.
    const Case cases[] = {
        {"", nullptr},  // the scratch folder itself, which exists
        {"a/b/c", nullptr},
        {"a/b/c", nullptr},  // a second time
        {"file", "Not a directory"},
        {"file/below", "Not a directory"},
    };
    for (const Case& c : cases) {
        const vn::Result<void> made = vn::ensure_dir(s.path / c.dir);
        if (!c.error) {
            EXPECT_TRUE(made.ok()) << c.dir << ": " << (made.ok() ? "" : made.error());
            EXPECT_TRUE(fs::is_directory(s.path / c.dir)) << c.dir;
        } else {
            // An assertion that stops the test, because the error text may be read only from a
            // failed result.
            ASSERT_FALSE(made.ok()) << c.dir;
            EXPECT_EQ(made.error(), c.error) << c.dir;
        }
    }
}

TEST(WriteFileAtomic, ReplacesWholeAndLeavesNoTemporaryFile) {
    const Scratch s("write");
    const fs::path dir = s.path;
    fs::path file = dir / "state.json";
    // The old text is longer on purpose: overwriting in place without truncation would leave its
    // tail behind "new".
    std::ofstream(file) << "old content that is longer than the new one";
    EXPECT_EQ(vn::write_file_atomic(file, "new"), vn::WriteResult::Written);
    EXPECT_EQ(vn::read_file(file), std::optional<std::string>("new"));
    std::size_t n = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(dir)) ++n;
    // Just state.json is left, so the temporary file was renamed over it and not copied.
    EXPECT_EQ(n, 1u);

    ::chmod(file.c_str(), 0444);
    // A rename needs write permission on the folder only, so it would succeed over a 0444 file.
    // The refusal therefore has to come from looking at the file's own mode before replacing it.
    EXPECT_EQ(vn::write_file_atomic(file, "changed"), vn::WriteResult::ReadOnly);
    EXPECT_EQ(vn::read_file(file), std::optional<std::string>("new"));

    // The write does not create missing parent folders; a caller that needs them makes them first.
    EXPECT_EQ(vn::write_file_atomic(dir / "missing" / "x.json", "x"), vn::WriteResult::Failed);
}

TEST(WriteFileAtomic, NeverWritesThroughALinkAtAnOldTemporaryName) {
    Scratch s("tmplink");
    const fs::path victim = s.path / "IMG_1.CR2";
    std::ofstream(victim) << "raw data";
    fs::create_symlink(victim, s.path / "a.xmp.tmp");
    fs::create_symlink(victim, s.path / "a.xmp.tmp-0-0");
    // Each write would destroy the photo if it opened one of the planted names and followed the
    // link. Twenty rounds also show that repeated writes get by with those names taken.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(vn::write_file_atomic(s.path / "a.xmp", "xmp " + std::to_string(i)), vn::WriteResult::Written);
    EXPECT_EQ(vn::read_file(victim), std::optional<std::string>("raw data"));
    EXPECT_EQ(vn::read_file(s.path / "a.xmp"), std::optional<std::string>("xmp 19"));
    // Both planted links are still there: the write neither uses nor tidies up names that are not
    // its own.
    EXPECT_EQ(names_in(s.path), (std::set<std::string>{"IMG_1.CR2", "a.xmp", "a.xmp.tmp", "a.xmp.tmp-0-0"}));
}

TEST(WriteFileAtomic, WritesAtALinksTargetAndKeepsTheLink) {
    Scratch s("destlink");
    fs::create_directories(s.path / "elsewhere");
    const fs::path real = s.path / "elsewhere" / "real.json";
    std::ofstream(real) << "old";
    fs::create_symlink("elsewhere/real.json", s.path / "hop");  // relative to the link's folder
    fs::create_symlink(s.path / "hop", s.path / ".state.json");
    // The chain is followed to its end, .state.json to hop to elsewhere/real.json. The relative
    // second step must be resolved against the folder holding hop, not against the working
    // directory.
    EXPECT_EQ(vn::write_destination(s.path / ".state.json"), s.path / "elsewhere" / "real.json");
    EXPECT_EQ(vn::write_file_atomic(s.path / ".state.json", "new"), vn::WriteResult::Written);
    EXPECT_TRUE(fs::is_symlink(s.path / ".state.json"));
    EXPECT_EQ(vn::read_file(s.path / ".state.json"), std::optional<std::string>("new"));
    // Both folders are listed because the temporary file could have been left beside the link or
    // beside its target.
    EXPECT_EQ(names_in(s.path), (std::set<std::string>{".state.json", "elsewhere", "hop"}));
    EXPECT_EQ(names_in(s.path / "elsewhere"), (std::set<std::string>{"real.json"}));

    // A link that loops is not followed for ever: the file takes the link's place.
    fs::create_symlink("loop", s.path / "loop");
    EXPECT_EQ(vn::write_file_atomic(s.path / "loop", "x"), vn::WriteResult::Written);
    EXPECT_FALSE(fs::is_symlink(s.path / "loop"));
}

// A photo folder's files replace a link instead of writing at its target, whatever the target's permissions.
TEST(WriteFileAtomic, ReplacesALinkWhenAskedAndLeavesItsTargetAlone) {
    Scratch s("replacelink");
    fs::create_directories(s.path / "elsewhere");
    const fs::path real = s.path / "elsewhere" / "real.json";
    std::ofstream(real) << "theirs";
    ::chmod(real.c_str(), 0444);
    fs::create_symlink(real, s.path / ".state.json");
    // With Replace the rename lands on the link's own name. The target's 0444 mode plays no part
    // then, and its text and folder stay as they were.
    EXPECT_EQ(vn::write_file_atomic(s.path / ".state.json", "ours", true, vn::AtLink::Replace), vn::WriteResult::Written);
    EXPECT_FALSE(fs::is_symlink(s.path / ".state.json"));
    EXPECT_EQ(vn::read_file(s.path / ".state.json"), std::optional<std::string>("ours"));
    EXPECT_EQ(vn::read_file(real), std::optional<std::string>("theirs"));
    EXPECT_EQ(names_in(s.path / "elsewhere"), (std::set<std::string>{"real.json"}));
}

// Every destination name gets a temporary name within the 255 bytes of a file name: the stem gives way, the
// extension and the temporary marks stay, and the destination can be read back from it. Only that exact form
// is taken for one: a user's file that merely looks like a temporary is not.
TEST(WriteFileAtomic, TemporaryNamesFitWhateverTheDestinationsName) {
    const std::string e_acute = "\xC3\xA9";
    const std::string suffix = "0123456789ab";
    // The marks take 25 bytes: 8 for the prefix, 1 for the dot, 12 for the suffix and 4 for
    // ".tmp". Of the 255 allowed, 230 remain for the kept name, which is 226 for the stem when the
    // extension is ".xmp".
    auto tmp = [&](const std::string& kept) { return ".vn_tmp_" + kept + "." + suffix + ".tmp"; };
    struct Case {
        std::string name;
        std::string expected;  // the temporary name for the suffix above
    };
    std::string accents;
    for (int i = 0; i < 125; ++i) accents += e_acute;  // 250 bytes
    // In the accented row the stem may keep 226 bytes. After the "b" 225 are left, and as each
    // character takes two, 224 are used and the temporary name has 254 bytes. In the last row 200
    // x, the dot and 29 y make up the 230, the cut falling inside what looks like an extension.
    const Case cases[] = {
        {"a.xmp", tmp("a.xmp")},
        {".vornetta.json", tmp(".vornetta.json")},
        {std::string(226, 'x') + ".xmp", tmp(std::string(226, 'x') + ".xmp")},  // 230 bytes: 255 as it is
        {std::string(227, 'x') + ".xmp", tmp(std::string(226, 'x') + ".xmp")},
        {std::string(251, 'x') + ".xmp", tmp(std::string(226, 'x') + ".xmp")},
        {std::string(255, 'x'), tmp(std::string(230, 'x'))},
        // An odd number of bytes left for two-byte characters: the last whole one only.
        {"b" + accents + ".xmp", tmp("b" + accents.substr(0, 224) + ".xmp")},
        // A long "extension" is part of the stem.
        {std::string(200, 'x') + "." + std::string(50, 'y'), tmp(std::string(200, 'x') + "." + std::string(29, 'y'))},
    };
    for (const Case& c : cases) {
        const std::string got = vn::temporary_name(c.name, suffix);
        EXPECT_EQ(got, c.expected) << c.name.size();
        EXPECT_LE(got.size(), 255u);
        // Skipping the 8 bytes of prefix and dropping 25 in all leaves the kept part: for "a.xmp"
        // the name has 30 bytes and 5 are returned. For a shortened name this gives the shortened
        // form, not the full destination.
        EXPECT_EQ(vn::temporary_name_target(got), std::optional<std::string_view>(std::string_view(got).substr(8, got.size() - 25)));
    }
    // Near misses, each wrong in one respect: capital letters in the suffix, eleven characters
    // instead of twelve, no kept name, a dash for the dot, no leading dot, something after ".tmp".
    // The last two are other kinds of temporary names, which this function must leave to others.
    for (const char* other : {"a.xmp", "a.xmp.tmp", "a.xmp.tmp-ab12CD", "IMG_1.xmp.tmp-backup", ".vornetta.json.tmp-orig01",
                              ".vn_tmp_a.xmp.0123456789AB.tmp", ".vn_tmp_a.xmp.0123456789a.tmp", ".vn_tmp_.0123456789ab.tmp",
                              ".vn_tmp_a.xmp-0123456789ab.tmp", "vn_tmp_a.xmp.0123456789ab.tmp",
                              ".vn_tmp_a.xmp.0123456789ab.tmp.bak", ".vn_tmp_4242_7.tmp", ".vn_ren_3.tmp"})
        EXPECT_EQ(vn::temporary_name_target(other), std::nullopt) << other;

    // Written for real: the folder then holds the file under its whole name.
    Scratch s("longname");
    for (const Case& c : cases) {
        EXPECT_EQ(vn::write_file_atomic(s.path / c.name, "x", false), vn::WriteResult::Written) << c.name.size();
        EXPECT_EQ(vn::read_file(s.path / c.name), std::optional<std::string>("x"));
    }
    // As many names as cases means that no write left its temporary file and none landed on
    // another's destination, even though several long names shorten to the same kept part.
    EXPECT_EQ(names_in(s.path).size(), std::size(cases));
}

TEST(JobTemporaries, NamesOfTheProgramsOwnOnly) {
    EXPECT_EQ(vn::job_temporary_name(4242, 7), ".vn_tmp_4242_7.tmp");
    for (const char* ours : {".vn_tmp_4242_7.tmp", ".vn_tmp_1_0.tmp"}) EXPECT_TRUE(vn::is_job_temporary_name(ours)) << ours;
    // Two non-empty runs of digits are required, and nothing else: a missing number, a letter, a
    // third number or a further extension each make it someone else's file.
    for (const char* other : {".vn_tmp_4242.tmp", ".vn_tmp__7.tmp", ".vn_tmp_42_.tmp", ".vn_tmp_4a_7.tmp", ".vn_tmp_4_7.tmp.jpg",
                              "vn_tmp_4_7.tmp", ".vn_ren_3.tmp", ".vn_tmp_4_7_8.tmp"})
        EXPECT_FALSE(vn::is_job_temporary_name(other)) << other;
}

// Stale files go; a file changed recently (by its data or its status, as a copy that took its source's
// times) stays, and so do links and what they lead to, folders, and names not asked for.
TEST(JobTemporaries, OnlyStaleRegularFilesAreRemoved) {
    Scratch s("stale");
    fs::create_directories(s.path / "outside");
    for (const char* n : {"old", "copying", "kept", "mine"}) std::ofstream(s.path / n) << "x";
    std::ofstream(s.path / "outside" / "target") << "theirs";
    fs::create_symlink(s.path / "outside" / "target", s.path / "link");
    fs::create_directories(s.path / "folder");
    // Longer than the 200 ms limit used below, so that "old" counts as stale while "fresh",
    // written after the pause, does not.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::ofstream(s.path / "fresh") << "x";
    // A copy in progress: its modification time is its source's, days ago, its status changed just now.
    std::ofstream(s.path / "copying") << "more";
    // Sets access and modification time three days back. The status change time cannot be set this
    // way; the system moves it to now, and that is what must protect the file.
    const timespec times[2] = {{std::time(nullptr) - 3 * 86400, 0}, {std::time(nullptr) - 3 * 86400, 0}};
    ::utimensat(AT_FDCWD, (s.path / "copying").c_str(), times, 0);

    const std::vector<std::string> asked{"old", "fresh", "link", "folder", "missing"};
    // Of the five names asked for only "old" qualifies: "fresh" is too young, "link" and "folder"
    // are not regular files, and "missing" is passed over without an error.
    EXPECT_EQ(vn::remove_stale_files(s.path, asked, std::chrono::milliseconds(200)), (std::vector<std::string>{"old"}));
    // By its modification time alone "copying" would be far past the hour. "kept" is a plain file
    // that is simply younger than the limit.
    EXPECT_EQ(vn::remove_stale_files(s.path, {"copying", "kept"}, std::chrono::hours(1)), std::vector<std::string>{});
    // "mine" is as old as "old" was but was never asked for, so age alone does not get a file
    // removed.
    EXPECT_EQ(names_in(s.path), (std::set<std::string>{"copying", "folder", "fresh", "kept", "link", "mine", "outside"}));
    EXPECT_EQ(vn::read_file(s.path / "outside" / "target"), std::optional<std::string>("theirs"));
}

TEST(WriteFileAtomic, ModeFromTheUmaskAndNoTemporaryLeftOnFailure) {
    Scratch s("mode");
    for (mode_t mask : {mode_t(022), mode_t(077)}) {
        // The umask belongs to the whole process, so it is put back straight after the write,
        // before an assertion can leave the test.
        const mode_t old = ::umask(mask);
        const fs::path file = s.path / ("m" + std::to_string(mask));
        EXPECT_EQ(vn::write_file_atomic(file, "x"), vn::WriteResult::Written);
        ::umask(old);
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        // A new file gets the mode an ordinary open would give: 0666 with mask 022 is 0644, with
        // 077 it is 0600. The mask is printed in decimal in the file name, hence m18 and m63.
        EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);
    }
    // A file replaced keeps its permissions, whatever the umask: a private one stays private.
    for (mode_t mode : {mode_t(0600), mode_t(0640), mode_t(0664)}) {
        // The file left by the first mask, now given a mode of its own before each write. Since
        // the replacement is a new file, it keeps these permissions only if they are carried over
        // to it.
        const fs::path file = s.path / "m18";
        ASSERT_EQ(::chmod(file.c_str(), mode), 0);
        EXPECT_EQ(vn::write_file_atomic(file, "y"), vn::WriteResult::Written);
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, mode);
        EXPECT_EQ(vn::read_file(file), std::optional<std::string>("y"));
    }
    // The rename cannot replace a folder: the write fails and its temporary file is gone.
    fs::create_directories(s.path / "folder.json" / "inside");
    // The content is written before the rename is refused, so the temporary file exists by then
    // and has to be removed on this path too.
    EXPECT_EQ(vn::write_file_atomic(s.path / "folder.json", "x"), vn::WriteResult::Failed);
    EXPECT_EQ(names_in(s.path), (std::set<std::string>{"folder.json", "m18", "m63"}));
}

TEST(ReadFile, OnlyRegularFilesWithinTheLimit) {
    Scratch s("read");
    std::ofstream(s.path / "ten") << "0123456789";
    ASSERT_EQ(::mkfifo((s.path / "fifo").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", s.path / "zero");
    fs::create_symlink("ten", s.path / "link");
    struct Case {
        const char* name;
        std::uint64_t limit;
        bool follow;
        std::optional<std::string> expected;
    };
    // The limit is inclusive: ten bytes pass at 10, while at 9 the result is nothing rather than
    // the first nine. The same link is read or refused depending on the follow flag alone.
    const Case cases[] = {
        {"ten", 10, true, "0123456789"},
        {"ten", 9, true, std::nullopt},
        {"link", 100, true, "0123456789"},
        {"link", 100, false, std::nullopt},
        {"fifo", 100, true, std::nullopt},  // would hang a blocking open
        {"zero", 100, true, std::nullopt},  // would never end
        {".", 100, true, std::nullopt},
        {"missing", 100, true, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vn::read_file(s.path / c.name, c.limit, c.follow), c.expected) << c.name;
        const int fd = vn::open_regular_file(s.path / c.name);
        // Opening takes no limit or follow flag here; it accepts the link to "ten" as well as the
        // file, and gives a negative number for the pipe, the device, the folder and the missing
        // name.
        EXPECT_EQ(fd >= 0, std::string(c.name) == "ten" || std::string(c.name) == "link") << c.name;
        // The descriptor belongs to the caller, who has to close it.
        if (fd >= 0) ::close(fd);
    }
}

TEST(RegularFileNames, OnlyRegularFilesThatTheCallerKeeps) {
    Scratch s("listing");
    for (const char* name : {"a.jpg", "b.JPG", "c.xmp", "Москва.jpg"}) std::ofstream(s.path / name) << "x";
    fs::create_directories(s.path / "folder.jpg");
    fs::create_symlink(s.path / "a.jpg", s.path / "link.jpg");
    fs::create_symlink("nowhere", s.path / "dangling.jpg");
    ASSERT_EQ(::mkfifo((s.path / "fifo.jpg").c_str(), 0600), 0);
    // The filter sees names only, so the folder, both links and the pipe pass it by their ".jpg"
    // ending. They are dropped for their type, the link to a real photo included.
    std::vector<std::string> got = vn::regular_file_names(s.path, [](std::string_view n) { return !n.ends_with(".xmp"); });
    // A directory is read in no fixed order, so results are sorted before they are compared.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"a.jpg", "b.JPG", "Москва.jpg"}));
    // A missing folder and a path that is a file both give an empty list, so the caller cannot
    // tell them from a folder without matches.
    EXPECT_TRUE(vn::regular_file_names(s.path / "missing", [](std::string_view) { return true; }).empty());
    EXPECT_TRUE(vn::regular_file_names(s.path / "a.jpg", [](std::string_view) { return true; }).empty());
}

TEST(RegularFileNames, OneListingGivesTheOtherNamesOfAnyType) {
    Scratch s("listing2");
    for (const char* name : {"a.jpg", "a.xmp", "b.jpg"}) std::ofstream(s.path / name) << "x";
    fs::create_symlink(s.path / "a.xmp", s.path / "b.xmp");
    fs::create_directories(s.path / "c.xmp");
    // One pass serves two filters with different rules. Names matching the first must be regular
    // files, while the second takes a name whatever stands behind it, here a file, a link and a
    // folder.
    const vn::FolderListing got = vn::list_folder(
        s.path, [](std::string_view n) { return n.ends_with(".jpg"); }, [](std::string_view n) { return n.ends_with(".xmp"); });
    std::vector<std::string> files = got.files, others = got.others;
    std::sort(files.begin(), files.end());
    std::sort(others.begin(), others.end());
    EXPECT_EQ(files, (std::vector<std::string>{"a.jpg", "b.jpg"}));
    EXPECT_EQ(others, (std::vector<std::string>{"a.xmp", "b.xmp", "c.xmp"}));
}

TEST(Desktop, ScriptedFolderPicker) {
    EnvGuard env;
    env.set("VORNETTA_PICK_FOLDER", "/photos/2026");
    // The variable answers in place of a dialog, and its value comes back as it is; the test
    // creates no such folder.
    EXPECT_EQ(vn::pick_folder("Choose"), std::optional<std::string>("/photos/2026"));
    env.set("VORNETTA_PICK_FOLDER", "");
    EXPECT_EQ(vn::pick_folder("Choose"), std::nullopt);
}
