// The copy/move/export worker: messages, names, sidecars, carried records, failures that change nothing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <functional>
#include <tuple>

#include "info/unicode.h"
#include "platform/wording.h"
#include "support/files.h"
#include "transfer/transfer.h"
#include "xmp/xmp.h"

namespace vn {
namespace {

using vntest::names_in;
using vntest::slurp;
using vntest::spit;
using vntest::Scratch;
using Names = std::set<std::string>;

std::vector<JobMessage> run_job(JobKind kind, std::vector<TargetPhoto> targets, const std::string& dest,
                                bool sidecars, std::optional<std::string> open_folder = std::nullopt,
                                bool cancel_first = false) {
    auto [tx, rx] = make_channel<JobMessage>();
    TransferJob job{tx, std::move(targets), dest, std::make_shared<std::atomic<bool>>(cancel_first), 0, 85,
                    sidecars, kind, std::move(open_folder)};
    tx = Sender<JobMessage>();
    run_transfer_job(std::move(job));
    std::vector<JobMessage> out;
    while (auto m = rx.try_recv()) out.push_back(std::move(*m));
    return out;
}

TargetPhoto photo(const std::string& path, std::uint8_t stars = 0) {
    TargetPhoto t{path, {}};
    t.meta.stars = stars;
    return t;
}

TEST(TransferJob, MessagesOfAnEmptyAndACancelledJob) {
    Scratch src, dst;
    EXPECT_EQ(run_job(JobKind::Copy, {}, dst.str(), true).size(), 1u);
    auto only = run_job(JobKind::Copy, {}, dst.str(), true).front();
    EXPECT_TRUE(only.finished);
    EXPECT_EQ(only.done, 0u);
    EXPECT_EQ(only.total, 0u);

    spit(src / "a.jpg", "A");
    auto msgs = run_job(JobKind::Move, {photo(src / "a.jpg", 3), photo(src / "a.jpg")}, dst.str(), true,
                        std::nullopt, /*cancel_first=*/true);
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_TRUE(msgs[0].finished);
    EXPECT_EQ(msgs[0].done, 0u);
    EXPECT_EQ(msgs[0].total, 2u);
    EXPECT_EQ(names_in(src.str()), Names{"a.jpg"});
    EXPECT_TRUE(names_in(dst.str()).empty());
}

// A folder that already holds a photo of the same name, its sidecar and a state file: the copy takes the
// first number whose photo and sidecar names are both free, and nothing there is replaced.
TEST(TransferJob, CopyWithSidecarsIntoAFolderHoldingTheSameNames) {
    Scratch src, dst;
    spit(src / "IMG_1.CR3", "new raw");
    spit(src / "IMG_1.xmp", "new sidecar");
    spit(src / "IMG_2.CR3", "raw 2");
    spit(src / "IMG_3.CR3", "raw 3 without sidecar");
    spit(dst / "IMG_1.CR3", "old raw");
    spit(dst / "IMG_1.xmp", "old sidecar");
    spit(dst / "IMG_2.xmp", "sidecar of a photo that is gone");
    std::map<std::string, ImageMeta> old;
    old[dst / "IMG_1.CR3"].stars = 1;
    ASSERT_TRUE(save_folder_state(dst.str(), old).ok());

    auto t1 = photo(src / "IMG_1.CR3", 4);
    t1.meta.color = 2;
    auto msgs = run_job(JobKind::Copy, {t1, photo(src / "IMG_2.CR3"), photo(src / "IMG_3.CR3")}, dst.str(), true);
    ASSERT_EQ(msgs.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(msgs[i].error) << *msgs[i].error;
        EXPECT_EQ(msgs[i].done, std::uint64_t(i + 1));
        EXPECT_EQ(msgs[i].total, 3u);
        EXPECT_FALSE(msgs[i].finished);
    }
    EXPECT_EQ(msgs[0].file, "IMG_1.CR3");
    EXPECT_EQ(msgs[0].path, src / "IMG_1.CR3");
    EXPECT_EQ(msgs[0].target, dst / "IMG_1 (1).CR3");
    EXPECT_TRUE(msgs[3].finished);
    EXPECT_EQ(msgs[3].done, 3u);

    // IMG_2 brings no sidecar of its own: only its own name has to be free
    EXPECT_EQ(names_in(dst.str()), (Names{"IMG_1.CR3", "IMG_1.xmp", "IMG_1 (1).CR3", "IMG_1 (1).xmp", "IMG_2.xmp",
                                          "IMG_2.CR3", "IMG_3.CR3", ".vornetta.json"}));
    EXPECT_EQ(slurp(dst / "IMG_1.CR3"), "old raw");
    EXPECT_EQ(slurp(dst / "IMG_1.xmp"), "old sidecar");
    EXPECT_EQ(slurp(dst / "IMG_2.xmp"), "sidecar of a photo that is gone");
    EXPECT_EQ(slurp(dst / "IMG_1 (1).CR3"), "new raw");
    EXPECT_EQ(slurp(dst / "IMG_1 (1).xmp"), "new sidecar");
    EXPECT_EQ(slurp(dst / "IMG_3.CR3"), "raw 3 without sidecar");
    auto state = load_folder_state(dst.str());
    EXPECT_EQ(state.size(), 2u);
    EXPECT_EQ(state[dst / "IMG_1.CR3"].stars, 1);
    EXPECT_EQ(state[dst / "IMG_1 (1).CR3"].stars, 4);
    EXPECT_EQ(state[dst / "IMG_1 (1).CR3"].color, 2);
    EXPECT_EQ(names_in(src.str()), (Names{"IMG_1.CR3", "IMG_1.xmp", "IMG_2.CR3", "IMG_3.CR3"}));
}

// A destination holding an older IMG_5.CR2 and IMG_6.CR2 (no sidecars): a copied or moved IMG_5.JPG, and the
// pair IMG_6.CR2 + IMG_6.JPG, each take a stem no photo there has, the pair one stem together, with or without
// their sidecars taken along.
TEST(TransferJob, APhotoNeverLandsBesideAPhotoOfTheSameStemAndAPairKeepsOneStem) {
    for (JobKind kind : {JobKind::Copy, JobKind::Move}) {
        for (bool sidecars : {false, true}) {
            SCOPED_TRACE(std::string(kind == JobKind::Copy ? "copy" : "move") + (sidecars ? " with sidecars" : ""));
            Scratch src, dst;
            spit(dst / "IMG_5.CR2", "older raw 5");
            spit(dst / "IMG_6.CR2", "older raw 6");
            spit(src / "IMG_5.JPG", "new jpeg 5");
            spit(src / "IMG_6.CR2", "new raw 6");
            spit(src / "IMG_6.JPG", "new jpeg 6");
            if (sidecars) spit(src / "IMG_6.xmp", "sidecar of the pair");
            auto msgs = run_job(kind, {photo(src / "IMG_5.JPG"), photo(src / "IMG_6.CR2"), photo(src / "IMG_6.JPG")},
                                dst.str(), sidecars);
            ASSERT_EQ(msgs.size(), 4u);
            for (int i = 0; i < 3; ++i) EXPECT_FALSE(msgs[i].error) << *msgs[i].error;
            Names expected{"IMG_5.CR2", "IMG_6.CR2", "IMG_5 (1).JPG", "IMG_6 (1).CR2", "IMG_6 (1).JPG"};
            if (sidecars) expected.insert("IMG_6 (1).xmp");
            EXPECT_EQ(names_in(dst.str()), expected);
            EXPECT_EQ(slurp(dst / "IMG_5.CR2"), "older raw 5");
            EXPECT_EQ(slurp(dst / "IMG_6 (1).JPG"), "new jpeg 6");
        }
    }
}

// Names of 255 bytes, the most a file name may have, copied or moved beside themselves and into a folder
// that holds the same name: the numbered name is cut between whole characters to fit, with room for its
// sidecar's name, and keeps its mark and its extension; the sidecar goes along under it.
TEST(TransferJob, APhotoWhoseNameIsAlreadyTheLongestStillTakesAFreeName) {
    const std::string e_acute = "\xC3\xA9", euro = "\xE2\x82\xAC", camera = "\xF0\x9F\x93\xB7";
    auto times = [](const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += s;
        return out;
    };
    struct Case {
        const char* what;
        std::string stem, ext;  // ext with its dot
    };
    const std::vector<Case> cases = {
        {"ascii", std::string(251, 'a'), ".CR3"},
        {"two-byte characters across the cut", "x" + times(e_acute, 125), ".JPG"},
        {"four-byte characters across the cut", times(camera, 62) + "abc", ".JPG"},
        {"four-letter extension", std::string(250, 'c'), ".jpeg"},
        {"ascii, no extension", std::string(255, 'n'), ""},
        {"three-byte characters across the cut, no extension", "z" + times(euro, 84) + "zz", ""},
    };
    for (const Case& c : cases) {
        const std::string name = c.stem + c.ext;
        ASSERT_EQ(name.size(), 255u) << c.what;
        const bool with_sidecar = !c.ext.empty();  // without an extension the sidecar's name would not fit
        for (JobKind kind : {JobKind::Copy, JobKind::Move}) {
            for (bool beside_itself : {true, false}) {
                SCOPED_TRACE(std::string(c.what) + (kind == JobKind::Copy ? ", copy" : ", move") +
                             (beside_itself ? " beside itself" : " into a folder holding it"));
                Scratch src, other;
                const std::string dst = beside_itself ? src.str() : other.str();
                spit(src / name, "photo");
                if (with_sidecar) spit(src / (c.stem + ".xmp"), "sidecar");
                if (!beside_itself) spit(other / name, "older photo");
                auto msgs = run_job(kind, {photo(src / name)}, dst, true);
                ASSERT_EQ(msgs.size(), 2u);
                ASSERT_FALSE(msgs[0].error) << *msgs[0].error;
                ASSERT_TRUE(msgs[0].target);
                const std::string placed = std::filesystem::path(*msgs[0].target).filename().string();
                EXPECT_LE(placed.size(), 255u) << placed;
                EXPECT_TRUE(utf8_is_valid(placed)) << placed;
                ASSERT_TRUE(placed.ends_with(" (1)" + c.ext)) << placed;
                const std::string stem = placed.substr(0, placed.size() - c.ext.size() - 4);
                EXPECT_TRUE(c.stem.starts_with(stem)) << "the stem's beginning is kept: " << placed;
                EXPECT_LE(stem.size() + 4 + std::string(".xmp").size(), 255u) << "its sidecar's name fits";
                EXPECT_EQ(slurp(*msgs[0].target), "photo");
                if (with_sidecar) {
                    EXPECT_EQ(slurp(sidecar_path(*msgs[0].target)), "sidecar");
                }
                if (!beside_itself) {
                    EXPECT_EQ(slurp(other / name), "older photo");
                }
            }
        }
    }
}

// The destination's state file keeps the records of photos that are gone (deleted by another program, or
// left behind by a move cut short), as they may come back. A new photo of such a name, or of such a photo's
// stem, takes the next free number, and those records stay as they were; a name no record holds is taken.
TEST(TransferJob, ANameOrStemThatARecordHoldsIsNotFreeForANewPhoto) {
    for (JobKind kind : {JobKind::Copy, JobKind::Move}) {
        for (bool sidecars : {false, true}) {
            SCOPED_TRACE(std::string(kind == JobKind::Copy ? "copy" : "move") + (sidecars ? " with sidecars" : ""));
            Scratch src, dst;
            std::map<std::string, ImageMeta> gone;
            gone[dst / "IMG_0001.JPG"].stars = 4;
            gone[dst / "IMG_0001.JPG"].color = 2;
            gone[dst / "IMG_0002.CR2"].reject = true;
            ASSERT_TRUE(save_folder_state(dst.str(), gone).ok());
            for (const char* n : {"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.JPG"}) spit(src / n, std::string("new ") + n);
            if (sidecars) spit(src / "IMG_0001.xmp", "sidecar of the new photo");
            auto msgs = run_job(kind, {photo(src / "IMG_0001.JPG"), photo(src / "IMG_0002.JPG"), photo(src / "IMG_0003.JPG", 5)},
                                dst.str(), sidecars);
            ASSERT_EQ(msgs.size(), 4u);
            for (int i = 0; i < 3; ++i) EXPECT_FALSE(msgs[i].error) << *msgs[i].error;
            Names expected{".vornetta.json", "IMG_0001 (1).JPG", "IMG_0002 (1).JPG", "IMG_0003.JPG"};
            if (sidecars) expected.insert("IMG_0001 (1).xmp");
            EXPECT_EQ(names_in(dst.str()), expected);
            EXPECT_EQ(slurp(dst / "IMG_0001 (1).JPG"), "new IMG_0001.JPG");
            auto after = load_folder_state(dst.str());
            gone[dst / "IMG_0003.JPG"].stars = 5;
            EXPECT_EQ(after, gone);
        }
    }
}

// A RAW+JPEG pair whose JPEG has the longer extension, both names at the limit: the pair's numbered names
// keep one stem, cut so that the JPEG's name fits too.
TEST(TransferJob, APairOfTheLongestNamesKeepsOneStem) {
    const std::string stem(250, 'p');
    for (JobKind kind : {JobKind::Copy, JobKind::Move}) {
        SCOPED_TRACE(kind == JobKind::Copy ? "copy" : "move");
        Scratch src;
        spit(src / (stem + ".cr3"), "raw");
        spit(src / (stem + ".jpeg"), "jpeg");
        spit(src / (stem + ".xmp"), "sidecar of the pair");
        auto msgs = run_job(kind, {photo(src / (stem + ".cr3")), photo(src / (stem + ".jpeg"))}, src.str(), true);
        ASSERT_EQ(msgs.size(), 3u);
        for (int i = 0; i < 2; ++i) ASSERT_FALSE(msgs[i].error) << *msgs[i].error;
        const std::string cut = stem.substr(0, 246) + " (1)";
        EXPECT_EQ(msgs[0].target, src / (cut + ".cr3"));
        EXPECT_EQ(msgs[1].target, src / (cut + ".jpeg"));
        EXPECT_EQ(slurp(src / (cut + ".xmp")), "sidecar of the pair");
        EXPECT_EQ(slurp(src / (cut + ".jpeg")), "jpeg");
    }
}

// A rename cut short in the folder open in the window leaves its plan until that folder is opened again: a
// copy, move or export into it is refused with one line naming the folder, and writes nothing there.
TEST(TransferJob, NothingIsWrittenIntoTheOpenFolderWhileItsRenameIsUnfinished) {
    for (JobKind kind : {JobKind::Copy, JobKind::Move, JobKind::Export}) {
        SCOPED_TRACE(static_cast<int>(kind));
        Scratch src, dst;
        spit(src / "A.JPG", "new a");
        spit(dst / "A.JPG", "older a");
        spit(dst / "B.JPG", "older b");
        const std::vector<RenameMove> moves = {
            {0, dst / "A.JPG", "B.JPG", dst / "A.xmp", dst / "B.xmp", false, std::nullopt},
            {1, dst / "B.JPG", "C.JPG", dst / "B.xmp", dst / "C.xmp", false, std::nullopt}};
        int operations = 0;
        ASSERT_TRUE(move_renamed_files(dst.str(), moves, [&] { return operations++ == 2 ? RENAME_HALT : 0; }).halted);
        const Names before = names_in(dst.str());
        auto msgs = run_job(kind, {photo(src / "A.JPG", 3)}, dst.str(), true, dst.str());
        ASSERT_EQ(msgs.size(), 2u);
        ASSERT_TRUE(msgs[0].error);
        EXPECT_EQ(in_language(*msgs[0].error, false), dst.str() + " : " + in_language(UNFINISHED_RENAME, false));
        EXPECT_EQ(in_language(*msgs[0].error, true), dst.str() + ": an earlier rename is unfinished, open the folder again");
        EXPECT_FALSE(msgs[0].path);
        EXPECT_TRUE(msgs[1].finished);
        EXPECT_EQ(msgs[1].done, 0u);
        EXPECT_EQ(names_in(dst.str()), before);
        EXPECT_EQ(names_in(src.str()), Names{"A.JPG"});
    }
}

// What an opening does with a transfer journal left in its folder: a sidecar that no photo of the folder
// uses, of the file the journal names, goes (with a copy's photo still under its temporary name); anything
// else stays as it is; a journal that a running job holds locked is left alone.
TEST(TransferJournal, TheOpeningTakesBackOnlyASidecarWithoutItsPhoto) {
    Scratch other;
    auto identity = [](const std::string& path) { return *device_and_inode(path); };
    auto pair_for = [&](const Scratch& dir, const std::string& sidecar, const std::string& photo,
                        std::pair<std::uint64_t, std::uint64_t> photo_id, std::optional<std::string> waiting = {}) {
        const auto sidecar_id = identity(dir / sidecar);
        return JournalPair{sidecar, sidecar_id.first, sidecar_id.second, photo, photo_id.first, photo_id.second, waiting};
    };
    struct Case {
        const char* what;
        std::function<std::vector<JournalPair>(const Scratch&)> make;  // sets the folder up, gives the journal
        Names after;
    };
    const Case cases[] = {
        {"a sidecar gone ahead of a photo that never came",
         [&](const Scratch& d) {
             spit(d / "A.xmp", "sidecar");
             spit(other / "A.CR2", "the photo, in the other folder");
             return std::vector{pair_for(d, "A.xmp", "A.CR2", identity(other / "A.CR2"))};
         },
         {}},
        {"a copy's sidecar and its photo still under its temporary name",
         [&](const Scratch& d) {
             spit(d / "A.xmp", "sidecar");
             spit(d / ".vn_tmp_7_1.tmp", "photo copy");
             return std::vector{pair_for(d, "A.xmp", "A.CR2", identity(d / ".vn_tmp_7_1.tmp"), ".vn_tmp_7_1.tmp")};
         },
         {}},
        {"a sidecar a photo of the folder uses",
         [&](const Scratch& d) {
             spit(d / "A.xmp", "sidecar");
             spit(d / "A.JPG", "another photo of the stem");
             return std::vector{pair_for(d, "A.xmp", "A.CR2", {1, 2})};
         },
         {"A.JPG", "A.xmp"}},
        {"the only copy of a sidecar whose photo is still in the folder under another name",
         [&](const Scratch& d) {
             spit(d / "A.xmp", "sidecar");
             spit(d / "B.CR2", "the photo");
             return std::vector{pair_for(d, "A.xmp", "A.CR2", identity(d / "B.CR2"))};
         },
         {"A.xmp", "B.CR2"}},
        {"another file now at the sidecar's name",
         [&](const Scratch& d) {
             spit(d / "old", "the sidecar as it was");
             auto pair = pair_for(d, "old", "A.CR2", {1, 2});
             pair.sidecar = "A.xmp";
             spit(d / "A.xmp", "another sidecar");
             return std::vector{pair};
         },
         {"A.xmp", "old"}},
        {"a link at the sidecar's name",
         [&](const Scratch& d) {
             spit(d / "target.xmp", "what the link leads to");
             std::filesystem::create_symlink(d / "target.xmp", d / "A.xmp");
             auto pair = pair_for(d, "target.xmp", "A.CR2", {1, 2});
             pair.sidecar = "A.xmp";
             auto link = [&] {
                 struct stat st {};
                 ::lstat((d / "A.xmp").c_str(), &st);
                 return std::pair<std::uint64_t, std::uint64_t>(st.st_dev, st.st_ino);
             }();
             pair.sidecar_device = link.first;
             pair.sidecar_inode = link.second;
             return std::vector{pair};
         },
         {"A.xmp", "target.xmp"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scratch dir;
        spit(dir / (std::string(TRANSFER_JOURNAL_PREFIX) + "x"), serialize_transfer_journal(c.make(dir)));
        settle_transfer_journals(dir.str());
        EXPECT_EQ(names_in(dir.str()), c.after);
    }

    // Names a journal may not give: a sidecar name that is not the photo's, a photo name the program keeps
    // for itself, a temporary file of another form. Nothing is touched, and the journal goes.
    for (const auto& [sidecar, photo, waiting] :
         std::vector<std::tuple<std::string, std::string, std::optional<std::string>>>{
             {"B.xmp", "A.CR2", std::nullopt}, {".vornetta.xmp", ".vornetta.json", std::nullopt},
             {"A.xmp", "A.CR2", std::string("notes.txt")}}) {
        Scratch dir;
        spit(dir / sidecar, "sidecar");
        JournalPair pair = pair_for(dir, sidecar, photo, {1, 2}, waiting);
        EXPECT_FALSE(parse_transfer_journal(serialize_transfer_journal({pair}))) << sidecar << " " << photo;
        spit(dir / (std::string(TRANSFER_JOURNAL_PREFIX) + "x"), serialize_transfer_journal({pair}));
        settle_transfer_journals(dir.str());
        EXPECT_EQ(names_in(dir.str()), Names{sidecar}) << sidecar << " " << photo;
    }

    // A running job's journal: locked, so the opening leaves its pair on its way.
    Scratch dir;
    spit(dir / "A.xmp", "sidecar on its way");
    Result<TransferJournal> opened = open_transfer_journal(dir.str(), {pair_for(dir, "A.xmp", "A.CR2", {1, 2})});
    ASSERT_TRUE(opened.ok()) << opened.error();
    TransferJournal& running = *opened;
    ASSERT_GE(running.fd, 0);
    EXPECT_EQ(settle_transfer_journals(dir.str()).journals, 0u);
    EXPECT_TRUE(std::filesystem::exists(dir / "A.xmp"));
    EXPECT_TRUE(std::filesystem::exists(running.path));
    close_transfer_journal(running);
    EXPECT_EQ(names_in(dir.str()), Names{"A.xmp"});
}

// The destination's state file is a link: the records read through it are merged into a regular state file
// of the destination, and what the link leads to stays byte for byte as it was.
TEST(TransferJob, DestinationStateFileThatIsALinkIsNotWrittenThrough) {
    for (const std::string& outside : {std::string(R"({"entries": {"old.jpg": {"stars": 1}}})"), std::string("notes\n")}) {
        SCOPED_TRACE(outside);
        Scratch src, dst, elsewhere;
        spit(src / "a.jpg", "A");
        spit(elsewhere / "state", outside);
        std::filesystem::create_symlink(elsewhere / "state", dst / ".vornetta.json");
        auto msgs = run_job(JobKind::Copy, {photo(src / "a.jpg", 4)}, dst.str(), false);
        ASSERT_EQ(msgs.size(), 2u);
        EXPECT_FALSE(msgs[0].error);
        EXPECT_EQ(slurp(elsewhere / "state"), outside);
        EXPECT_EQ(names_in(elsewhere.str()), Names{"state"});
        EXPECT_FALSE(std::filesystem::is_symlink(dst / ".vornetta.json"));
        auto state = load_folder_state(dst.str());
        EXPECT_EQ(state[dst / "a.jpg"].stars, 4);
        EXPECT_EQ(state.count(dst / "old.jpg"), outside.starts_with("{") ? 1u : 0u);
    }
}

// A.CR2 and A.JPG share A.xmp: moving one leaves the sidecar with the other; moving both keeps them sharing.
TEST(TransferJob, SharedSidecarIsCopiedWhileItsOtherPhotoStays) {
    Scratch src, dst, dst2;
    spit(src / "A.CR2", "raw");
    spit(src / "A.JPG", "jpeg");
    spit(src / "A.xmp", "shared");
    auto msgs = run_job(JobKind::Move, {photo(src / "A.CR2")}, dst.str(), true);
    ASSERT_FALSE(msgs[0].error) << *msgs[0].error;
    EXPECT_EQ(names_in(src.str()), (Names{"A.JPG", "A.xmp"}));
    EXPECT_EQ(names_in(dst.str()), (Names{"A.CR2", "A.xmp"}));
    EXPECT_EQ(slurp(dst / "A.xmp"), "shared");

    spit(src / "B.CR2", "raw");
    spit(src / "B.JPG", "jpeg");
    spit(src / "B.xmp", "shared");
    msgs = run_job(JobKind::Move, {photo(src / "B.CR2"), photo(src / "B.JPG")}, dst2.str(), true);
    ASSERT_FALSE(msgs[0].error) << *msgs[0].error;
    ASSERT_FALSE(msgs[1].error) << *msgs[1].error;
    EXPECT_EQ(names_in(src.str()), (Names{"A.JPG", "A.xmp"}));
    EXPECT_EQ(names_in(dst2.str()), (Names{"B.CR2", "B.JPG", "B.xmp"}));
}

// A sidecar whose extension is in capitals (IMG_1.XMP, a camera's or another program's, no IMG_1.xmp beside
// it) is the photo's: a copy and a move take it along under its own form, within a file system and across
// one. Where IMG_2.xmp and IMG_2.XMP both stand, IMG_2.xmp travels and the other stays. A destination holding
// an IMG_3.XMP has IMG_3's sidecar name taken.
TEST(TransferJob, ASidecarOfAnotherLetterCaseTravelsUnderItsOwnForm) {
    struct Case {
        const char* what;
        JobKind kind;
        const char* source_root;
    };
    const Case cases[] = {
        {"copy", JobKind::Copy, nullptr},
        {"move", JobKind::Move, nullptr},
        {"move across file systems", JobKind::Move, "/dev/shm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.source_root && !vntest::fs::is_directory(c.source_root)) continue;
        Scratch src("src", c.source_root ? vntest::fs::path(c.source_root) : vntest::fs::temp_directory_path()), dst;
        spit(src / "IMG_1.JPG", "photo 1");
        spit(src / "IMG_1.XMP", "sidecar 1 in capitals");
        spit(src / "IMG_2.JPG", "photo 2");
        spit(src / "IMG_2.xmp", "sidecar 2");
        spit(src / "IMG_2.XMP", "another program's, left alone");
        spit(src / "IMG_3.JPG", "photo 3");
        spit(src / "IMG_3.Xmp", "sidecar 3 mixed");
        spit(dst / "IMG_3.XMP", "sidecar of a photo that is gone");
        auto msgs = run_job(c.kind, {photo(src / "IMG_1.JPG"), photo(src / "IMG_2.JPG"), photo(src / "IMG_3.JPG")},
                            dst.str(), true);
        ASSERT_EQ(msgs.size(), 4u);
        for (int i = 0; i < 3; ++i) EXPECT_FALSE(msgs[i].error) << *msgs[i].error;
        EXPECT_EQ(msgs[2].target, dst / "IMG_3 (1).JPG");
        EXPECT_EQ(names_in(dst.str()), (Names{"IMG_1.JPG", "IMG_1.XMP", "IMG_2.JPG", "IMG_2.xmp", "IMG_3.XMP",
                                              "IMG_3 (1).JPG", "IMG_3 (1).Xmp"}));
        EXPECT_EQ(slurp(dst / "IMG_1.XMP"), "sidecar 1 in capitals");
        EXPECT_EQ(slurp(dst / "IMG_2.xmp"), "sidecar 2");
        EXPECT_EQ(slurp(dst / "IMG_3 (1).Xmp"), "sidecar 3 mixed");
        EXPECT_EQ(slurp(dst / "IMG_3.XMP"), "sidecar of a photo that is gone");
        if (c.kind == JobKind::Copy)
            EXPECT_EQ(names_in(src.str()), (Names{"IMG_1.JPG", "IMG_1.XMP", "IMG_2.JPG", "IMG_2.xmp", "IMG_2.XMP",
                                                  "IMG_3.JPG", "IMG_3.Xmp"}));
        else
            EXPECT_EQ(names_in(src.str()), (Names{"IMG_2.XMP"}));
    }
}

TEST(TransferJob, MoveAcrossFileSystemsTakesTheSidecarAndTheRecord) {
    if (!vntest::fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
    Scratch src("src", "/dev/shm"), dst;
    spit(src / "IMG_5.JPG", std::string(50000, 'j'));
    spit(src / "IMG_5.xmp", "sidecar");
    auto msgs = run_job(JobKind::Move, {photo(src / "IMG_5.JPG", 5)}, dst.str(), true);
    ASSERT_EQ(msgs.size(), 2u);
    EXPECT_FALSE(msgs[0].error) << *msgs[0].error;
    EXPECT_EQ(msgs[0].path, src / "IMG_5.JPG");
    EXPECT_EQ(msgs[0].target, dst / "IMG_5.JPG");
    EXPECT_TRUE(names_in(src.str()).empty());
    EXPECT_EQ(names_in(dst.str()), (Names{"IMG_5.JPG", "IMG_5.xmp", ".vornetta.json"}));
    EXPECT_EQ(slurp(dst / "IMG_5.JPG"), std::string(50000, 'j'));
    EXPECT_EQ(load_folder_state(dst.str())[dst / "IMG_5.JPG"].stars, 5);
}

// A sidecar that cannot follow its photo: the photo stays (or goes back) where it was, and the line says so.
TEST(TransferJob, SidecarThatCannotFollowRollsThePhotoBack) {
    Scratch src, dst;
    spit(src / "C.JPG", "jpeg");
    vntest::fs::create_directory(src / "C.xmp");  // not a file: it cannot be copied
    {
        auto msgs = run_job(JobKind::Copy, {photo(src / "C.JPG", 2)}, dst.str(), true);
        ASSERT_TRUE(msgs[0].error);
        EXPECT_NE(msgs[0].error->find("sidecar"), std::string::npos) << *msgs[0].error;
        EXPECT_FALSE(msgs[0].path);
        EXPECT_TRUE(names_in(dst.str()).empty());
        EXPECT_EQ(names_in(src.str()), (Names{"C.JPG", "C.xmp"}));
    }

    // A shared sidecar must be copied beside a renamed photo; the copy fails at the file-size limit.
    spit(src / "D.CR2", "raw");
    spit(src / "D.JPG", "jpeg");
    spit(src / "D.xmp", std::string(200000, 's'));
    pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim {1000, 1000};
        ::setrlimit(RLIMIT_FSIZE, &lim);
        auto m = run_job(JobKind::Move, {photo(src / "D.CR2")}, dst.str(), true);
        ::_exit(m.size() == 2 && m[0].error && !m[0].path ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(names_in(dst.str()).empty());
    EXPECT_EQ(slurp(src / "D.CR2"), "raw");
    EXPECT_EQ(slurp(src / "D.xmp"), std::string(200000, 's'));
}

TEST(TransferJob, MoveErrorsOtherThanCrossDeviceKeepTheSource) {
    Scratch src;
    spit(src / "E.JPG", "jpeg");
    spit(src / "not_a_folder", "x");
    auto msgs = run_job(JobKind::Move, {photo(src / "E.JPG", 3)}, src / "not_a_folder", true);
    ASSERT_TRUE(msgs[0].error);
    EXPECT_EQ(in_language(*msgs[0].error, false).rfind("E.JPG : ", 0), 0u) << *msgs[0].error;
    EXPECT_EQ(in_language(*msgs[0].error, true).rfind("E.JPG: ", 0), 0u) << *msgs[0].error;
    EXPECT_EQ(slurp(src / "E.JPG"), "jpeg");
}

TEST(TransferJob, RecordsIntoTheOpenFolderGoBackToTheInterface) {
    Scratch dir;
    spit(dir / "F.JPG", "jpeg");
    auto msgs = run_job(JobKind::Copy, {photo(dir / "F.JPG", 4), photo(dir / "F.JPG", 0)}, dir.str(), true,
                        dir.str() + "/.");
    ASSERT_EQ(msgs.size(), 3u);
    ASSERT_TRUE(msgs[0].record);
    EXPECT_EQ(msgs[0].record->path, dir / "F (1).JPG");
    EXPECT_EQ(msgs[0].record->meta.stars, 4);
    EXPECT_FALSE(msgs[1].record);  // nothing to store
    EXPECT_FALSE(vntest::fs::exists(dir / ".vornetta.json"));
    EXPECT_EQ(names_in(dir.str()), (Names{"F.JPG", "F (1).JPG", "F (2).JPG"}));
}

TEST(TransferJob, StateFileThatCannotBeMergedIsReported) {
    Scratch src, dst, dst2;
    spit(src / "G.JPG", "jpeg");
    vntest::fs::create_directory(dst / ".vornetta.json");
    auto msgs = run_job(JobKind::Copy, {photo(src / "G.JPG", 4)}, dst.str(), false);
    ASSERT_TRUE(msgs[0].error);
    EXPECT_TRUE(msgs[0].path);  // the photo itself was copied
    EXPECT_EQ(slurp(dst / "G.JPG"), "jpeg");

    // an unreadable state file is set aside, never overwritten
    spit(dst2 / ".vornetta.json", "{not json");
    msgs = run_job(JobKind::Copy, {photo(src / "G.JPG", 4)}, dst2.str(), false);
    EXPECT_FALSE(msgs[0].error) << *msgs[0].error;
    bool kept = false;
    for (const auto& n : names_in(dst2.str()))
        if (n.rfind(".vornetta.json.invalid", 0) == 0) kept = slurp(dst2 / n) == "{not json";
    EXPECT_TRUE(kept);
    EXPECT_EQ(load_folder_state(dst2.str())[dst2 / "G.JPG"].stars, 4);
}

TEST(TransferJob, IngestKindAndBadNamesFailEachPhoto) {
    Scratch src, dst;
    spit(src / "H.JPG", "jpeg");
    spit(src / "bad\xff.JPG", "jpeg");
    auto msgs = run_job(JobKind::Ingest, {photo(src / "H.JPG"), photo(src / "H.JPG")}, dst.str(), false);
    ASSERT_EQ(msgs.size(), 3u);
    ASSERT_TRUE(msgs[0].error);
    EXPECT_EQ(in_language(*msgs[0].error, false), "H.JPG : ingest géré par ingest::start");
    EXPECT_EQ(msgs[2].done, 2u);
    // A name that is not text is refused naming the photo, its invalid byte replaced.
    msgs = run_job(JobKind::Copy, {photo(src / "bad\xff.JPG")}, dst.str(), false);
    EXPECT_EQ(msgs[0].file, "");
    ASSERT_TRUE(msgs[0].error);
    EXPECT_EQ(in_language(*msgs[0].error, false), "bad\xEF\xBF\xBD.JPG : nom de fichier invalide");
    EXPECT_EQ(in_language(*msgs[0].error, true), "bad\xEF\xBF\xBD.JPG: invalid file name");
    EXPECT_TRUE(names_in(dst.str()).empty());
}

TEST(TransferJob, StartedOnItsOwnThread) {
    Scratch src, dst;
    spit(src / "I.JPG", "jpeg");
    JobHandle h = start_transfer_job(JobKind::Copy, {photo(src / "I.JPG")}, dst.str(), true, 0, 85);
    EXPECT_EQ(h.kind, JobKind::Copy);
    std::vector<JobMessage> msgs;
    while (auto m = h.rx.recv()) msgs.push_back(std::move(*m));
    ASSERT_EQ(msgs.size(), 2u);
    EXPECT_TRUE(msgs[1].finished);
    EXPECT_EQ(slurp(dst / "I.JPG"), "jpeg");
}

}  // namespace
}  // namespace vn
