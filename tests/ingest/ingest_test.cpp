// The memory-card watcher, the source scan and the ingest worker, on fake cards made of folders.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <map>
#include <cstdlib>
#include <thread>

#include "info/exif.h"
#include "ingest/ingest.h"
#include "support/card_fixture.h"
#include "support/files.h"
#include "support/threads.h"
#include "platform/wording.h"
#include "xmp/xmp.h"

namespace vn {
namespace {

using namespace vntest;
using namespace std::chrono_literals;

// Runs the card watcher, the source scan, the name patterns and the ingest worker on temporary
// folders that stand for cards, destinations and backups. Results come back over channels: the
// scan and most jobs run on the test's own thread and are read afterwards, while the watcher and
// the cancel during a copy use a second thread. make_job fills an IngestJob, and run gives it a
// channel, executes it and collects a RunResult, which the tests compare with the files on disk.
// The EXIF reader has to be set up before the worker reads capture dates, which this constructor
// does.
struct InitReader {
    InitReader() { init_exif_reader(); }
};
// A global object, so its constructor runs during static initialisation, once and before the tests
// start their threads.
InitReader init_reader_once;

// The filter handed to the scan. It compares the end of the path exactly, so ".cr2" or ".Jpg" do
// not match, and a path that is nothing but an extension is refused by the strict size comparison.
bool photo_extension(std::string_view path) {
    for (std::string_view ext : {".JPG", ".jpg", ".CR2"})
        if (path.size() > ext.size() && path.substr(path.size() - ext.size()) == ext) return true;
    return false;
}

// [SECTION] Cards ----------------------------------------------------------------------------------------

TEST(CardRoots, EnvironmentListReplacesTheMountFolders) {
    struct Case {
        const char* value;  // nullptr: unset
        std::vector<std::string> expected;
    };
    // The expected defaults follow the environment of the machine: with USER=x they are /media/x,
    // /run/media/x, /media and /mnt, and without a user just the last two.
    const char* user = std::getenv("USER");
    std::vector<std::string> defaults;
    if (user && *user) defaults = {std::string("/media/") + user, std::string("/run/media/") + user};
    defaults.push_back("/media");
    defaults.push_back("/mnt");
    // Empty parts of the list are dropped: "::/a:" has four parts and gives one folder. An empty
    // value is different from an unset one, as it switches the default folders off.
    const Case cases[] = {
        {"/tmp/cards", {"/tmp/cards"}},
        {"/a:/b", {"/a", "/b"}},
        {"::/a:", {"/a"}},
        {"", {}},  // set but empty: no card at all
        {nullptr, defaults},
    };
    vntest::EnvGuard env;
    for (const Case& c : cases) {
        env.set("VORNETTA_CARD_ROOTS", c.value);
        EXPECT_EQ(card_parent_folders(), c.expected) << (c.value ? c.value : "(unset)");
    }
}

TEST(Cards, FolderWithDcimUnderARootIsACardListedOnceInPathOrder) {
    Scratch a("roots_a"), b("roots_b");
    fs::create_directories(a.path / "ZCARD" / "DCIM");
    fs::create_directories(b.path / "EOS_DIGITAL" / "DCIM");
    fs::create_directories(a.path / "USB_STICK" / "Photos");  // no DCIM
    spit(a.path / "FILECARD" / "DCIM", "a plain file named DCIM");
    spit(a.path / "DCIM", "a file directly in the root");
    // The same mount seen twice (as /media/user/X and /run/media/user/X would be): listed once.
    fs::create_directory_symlink(b.path / "EOS_DIGITAL", a.path / "ALIAS");
    // The roots are given with b first and include one that does not exist: the result must be
    // sorted by path whatever their order, and the missing root skipped without an error.
    const std::vector<Card> cards = find_cards({b.path.string(), a.path.string(), (a.path / "missing").string()});
    ASSERT_EQ(cards.size(), 2u);
    // a's folders sort before b's; ALIAS comes first and stands for EOS_DIGITAL.
    EXPECT_EQ(cards[0].dcim, (a.path / "ALIAS" / "DCIM").string());
    // A label carries both languages in one string; in_language picks French with false and
    // English with true.
    EXPECT_EQ(in_language(cards[0].label, false), "Carte ALIAS");
    EXPECT_EQ(in_language(cards[0].label, true), "Card ALIAS");
    EXPECT_EQ(cards[1].dcim, (a.path / "ZCARD" / "DCIM").string());
    EXPECT_EQ(in_language(cards[1].label, false), "Carte ZCARD");
}

// Follows one watcher through start, idle, insertion and removal. The order of the steps matters,
// because each expects exactly the lists caused by the step before it.
TEST(Cards, WatcherSendsTheFirstListThenOnlyChanges) {
    Scratch roots("watch");
    auto [tx, rx] = make_channel<std::vector<Card>>();
    // Shared and captured by value, because the detached thread may still call the wake function
    // after this test has returned.
    auto wakes = std::make_shared<std::atomic<int>>(0);
    // Probes every 10 ms. The thread is detached as it has no stop flag: it ends when a send finds
    // no receiver.
    std::thread(watch_memory_cards_every, std::move(tx), std::vector<std::string>{roots.path.string()}, 10ms,
                [wakes] { ++*wakes; })
        .detach();
    // Waits with a limit, so that a list which never comes fails the test instead of hanging it.
    auto next = [&rx] { return rx.recv_for(3s); };

    std::optional<std::vector<Card>> first = next();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->empty());  // no card at start: an empty list all the same
    // Long enough for several probes of 10 ms, each of which finds the same empty root.
    std::this_thread::sleep_for(60ms);
    EXPECT_FALSE(rx.try_recv()) << "nothing is sent while the cards stay the same";
    EXPECT_EQ(wakes->load(), 1) << "the interface is woken once per list sent";

    // A folder becomes a card once its DCIM exists. A probe between these two lines sees D_CARD
    // alone and sends a list of one.
    fs::create_directories(roots.path / "D_CARD" / "DCIM");
    fs::create_directories(roots.path / "F_CARD" / "DCIM");
    std::optional<std::vector<Card>> two = next();
    while (two && two->size() < 2) two = next();  // the two folders may be seen one probe apart
    // Also catches the timeout: next() then returns nothing, which ends the loop above.
    ASSERT_TRUE(two);
    // Created last but sorted between the other two, so the check on back() tells path order from
    // order of arrival.
    fs::create_directories(roots.path / "E_CARD" / "DCIM");
    std::optional<std::vector<Card>> three = next();
    ASSERT_TRUE(three);
    ASSERT_EQ(three->size(), 3u);
    EXPECT_EQ(in_language(three->back().label, false), "Carte F_CARD");  // path order: the scan the UI starts is F's

    // The folder vanishes with its DCIM, so the watcher sees one change and sends the two cards
    // that stay.
    fs::remove_all(roots.path / "D_CARD");
    std::optional<std::vector<Card>> removed = next();
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->size(), 2u);

    // Nobody listens any more: the next change ends the thread (its sender goes, so recv returns nothing).
    Receiver<std::vector<Card>> gone = std::move(rx);
    { Receiver<std::vector<Card>> drop = std::move(gone); }
}

// [SECTION] Source scan ----------------------------------------------------------------------------------

TEST(SourceScan, ListsSupportedFilesAtEveryDepthWithoutFollowingLinks) {
    Scratch roots("scan");
    CardFixture card(roots.path);
    // Lies outside the card, so anything listed from here can only have been reached through a
    // link.
    Scratch outside("outside");
    spit(outside.path / "ELSEWHERE.JPG", "x");
    // One link to a folder and one to a file with a supported extension: neither may appear in the
    // result, as the scan would otherwise list photos that are not on the card.
    fs::create_directory_symlink(outside.path, card.dcim / "LINKED");
    fs::create_symlink(outside.path / "ELSEWHERE.JPG", card.dcim / "LINK.JPG");
    fs::create_directories(card.dcim / "102CANON" / "DEEP" / "ER");
    spit(card.dcim / "102CANON" / "DEEP" / "ER" / "X.CR2", "raw");

    auto [tx, rx] = make_channel<std::vector<std::string>>();
    // Runs on this thread, so the answer is already in the channel when try_recv looks for it.
    list_ingest_sources(card.dcim.string(), std::move(tx), photo_extension);
    std::optional<std::vector<std::string>> found = rx.try_recv();
    ASSERT_TRUE(found);
    // Both sides are sorted before comparing, because the test does not ask for an order from the
    // scan.
    std::vector<std::string> sorted = *found;
    std::sort(sorted.begin(), sorted.end());
    // The photos of the fixture leave out its sidecar and its text file, which the extension
    // filter must reject.
    std::vector<std::string> expected = card.photos;
    expected.push_back((card.dcim / "102CANON" / "DEEP" / "ER" / "X.CR2").string());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sorted, expected);
    EXPECT_FALSE(rx.senders_alive()) << "the scan answers once and lets go";
}

TEST(SourceScan, MissingRootOrPlainFileAnswersAnEmptyList) {
    Scratch s("scan_missing");
    spit(s.path / "file.JPG", "x");
    // The second root has a supported extension itself, but as a plain file it is no folder to
    // scan and must not be listed.
    for (const fs::path& root : {s.path / "missing", s.path / "file.JPG"}) {
        auto [tx, rx] = make_channel<std::vector<std::string>>();
        list_ingest_sources(root.string(), std::move(tx), photo_extension);
        std::optional<std::vector<std::string>> found = rx.try_recv();
        // An empty list still has to be sent: without it the receiver could not tell a finished
        // scan from one that is running.
        ASSERT_TRUE(found) << root;
        EXPECT_TRUE(found->empty()) << root;
    }
}

// [SECTION] Names ----------------------------------------------------------------------------------------

TEST(IngestNames, PatternsGiveFoldersAndNames) {
    // The capture time is text of the form "YYYY-MM-DD HH:MM:SS"; the date, year and month of the
    // patterns are taken from it.
    ExifInfo dated;
    dated.date_time = "2024-05-17 10:11:12";
    struct Case {
        std::string source, folder_pattern, name_pattern;
        // May be null, for a photo without readable EXIF.
        const ExifInfo* exif;
        std::uint32_t seq;
        std::vector<std::string> parts;
        std::string name;
    };
    // Both slashes split a folder pattern and empty parts vanish, so "a//b\\c" gives three
    // folders. {seq:4} pads 7 to 0007. The source's extension is always appended as it was
    // written. A colon becomes a dash, and a part is trimmed of spaces, so " : " ends as "-". A
    // stem that is not valid UTF-8 with no pattern to replace it becomes "photo".
    const Case cases[] = {
        {"/c/IMG_0001.CR3", "{date}", "{filename}", &dated, 1, {"20240517"}, "IMG_0001.CR3"},
        {"/c/IMG_0001.CR3", "{date}", "{filename}", nullptr, 1, {"{date}"}, "IMG_0001.CR3"},  // kept as written
        {"/c/a.JPG", "{year}/{month}", "{date}_{seq:4}", &dated, 7, {"2024", "05"}, "20240517_0007.JPG"},
        {"/c/a.JPG", "a//b\\c", "x", &dated, 1, {"a", "b", "c"}, "x.JPG"},
        {"/c/a.JPG", "/", "...", &dated, 1, {}, "a.JPG"},    // nothing left: the source's stem
        {"/c/noext", "", "{filename}", &dated, 1, {}, "noext"},
        {"/c/dot.", "", "{filename}", &dated, 1, {}, "dot"},  // no trailing dot
        {"/c/.hidden", "", "{filename}", &dated, 1, {}, "hidden"},  // dots trimmed at both ends
        {"/c/bad\xff.jpg", "", "", &dated, 1, {}, "photo.jpg"},
        {"/c/a.jpg", " : /x", "a:b", &dated, 1, {"-", "x"}, "a-b.jpg"},
    };
    for (const Case& c : cases) {
        PatternContext ctx;
        ctx.source_path = c.source;
        ctx.exif_info = c.exif;
        ctx.seq = c.seq;
        EXPECT_EQ(ingest_folder_parts(c.folder_pattern, ctx), c.parts) << c.source << " " << c.folder_pattern;
        EXPECT_EQ(ingest_file_name(c.name_pattern, ctx), c.name) << c.source << " " << c.name_pattern;
    }
}

// [SECTION] Worker ---------------------------------------------------------------------------------------

struct RunResult {
    std::vector<JobMessage> messages;  // the final one included
    // Needs at least one message. A job sends its final message even when it is cancelled or
    // refused, so this holds after run().
    const JobMessage& last() const { return messages.back(); }
    // The texts of the messages that carry an error, in the order they were sent.
    std::vector<std::string> errors() const {
        std::vector<std::string> out;
        for (const JobMessage& m : messages)
            if (m.error) out.push_back(*m.error);
        return out;
    }
};

// Fills a job from the values a test varies. Callers that go on to run() pass an empty sender,
// since run() puts its own in place.
IngestJob make_job(std::vector<std::string> sources, const fs::path& dest, std::optional<fs::path> backup,
                   std::string folders, std::string names, Sender<JobMessage> tx) {
    IngestJob job;
    job.sender = std::move(tx);
    job.sources = std::move(sources);
    job.destination = dest.string();
    // Left unset without a backup, which is not the same as an empty path.
    if (backup) job.backup = backup->string();
    job.subfolder_pattern = std::move(folders);
    job.name_pattern = std::move(names);
    // The first photo gets number 1, so {seq:4} starts at 0001.
    job.seq_start = 1;
    // Each job has its own flag. It is shared so that a test can keep a handle and cancel after
    // the job has been moved away.
    job.cancel = std::make_shared<std::atomic<bool>>(false);
    return job;
}

// Executes the job on the calling thread and then empties the channel. Reading afterwards is
// enough because the messages wait there, and try_recv returns nothing once the last one has been
// taken.
RunResult run(IngestJob job) {
    Receiver<JobMessage> rx;
    {
        auto [tx, r] = make_channel<JobMessage>();
        job.sender = std::move(tx);
        rx = std::move(r);
    }
    run_ingest_job(std::move(job));
    RunResult out;
    while (std::optional<JobMessage> m = rx.try_recv()) out.messages.push_back(std::move(*m));
    return out;
}

TEST(IngestJob, CopiesEveryPhotoByteForByteIntoPatternFoldersAndTheBackup) {
    Scratch roots("ingest_roots"), dest("dest"), backup("backup");
    CardFixture card(roots.path);
    // Read before the run, to be compared with the time of the copy.
    const fs::file_time_type mtime = fs::last_write_time(card.photos[0]);
    RunResult r = run(make_job(card.photos, dest.path, backup.path, "{year}/{month}", "{date}_{seq:4}", {}));

    // The number counts through the whole job and does not restart in a new folder: the fourth
    // photo is 0004 although it is the first one in 2024/06. The dates are the capture dates that
    // CardFixture::build wrote.
    const std::vector<std::string> expected = {"2024/05/20240517_0001.JPG", "2024/05/20240517_0002.JPG",
                                               "2024/05/20240518_0003.CR2", "2024/06/20240601_0004.JPG"};
    EXPECT_EQ(files_under(dest.path), expected) << "nothing else written: no sidecar, no text file, no temporary";
    EXPECT_EQ(files_under(backup.path), expected);
    // Works by index because the sources and the expected names are in the same order. The backup
    // is compared with the card too, not with the first copy.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(slurp(dest.path / expected[i]), slurp(card.photos[i])) << expected[i];
        EXPECT_EQ(slurp(backup.path / expected[i]), slurp(card.photos[i])) << expected[i];
    }
    EXPECT_EQ(fs::last_write_time(dest.path / expected[0]), mtime) << "the capture file's time is kept";

    // One message per photo and the final one.
    ASSERT_EQ(r.messages.size(), 5u);
    for (std::size_t i = 0; i < 4; ++i) {
        const JobMessage& m = r.messages[i];
        EXPECT_EQ(m.file, fs::path(card.photos[i]).filename().string());
        EXPECT_FALSE(m.error);
        EXPECT_EQ(m.path, (dest.path / expected[i]).string()) << "the destination copy, not the backup";
        // The count includes the photo the message is about, so the first says 1 of 4.
        EXPECT_EQ(m.done, i + 1);
        EXPECT_EQ(m.total, 4u);
        EXPECT_FALSE(m.finished);
    }
    EXPECT_TRUE(r.last().finished);
    EXPECT_EQ(r.last().done, 4u);
    // The final message speaks for the whole job: it names no file and carries neither error nor
    // path.
    EXPECT_TRUE(r.last().file.empty());
    EXPECT_FALSE(r.last().error || r.last().path);

    // The same card again: "(1)" copies beside the first ones, never over them.
    RunResult again = run(make_job(card.photos, dest.path, std::nullopt, "{year}/{month}", "{date}_{seq:4}", {}));
    EXPECT_TRUE(again.errors().empty());
    EXPECT_TRUE(fs::exists(dest.path / "2024/05/20240517_0001 (1).JPG"));
    // Four copies from the first run and four numbered ones from the second.
    EXPECT_EQ(files_under(dest.path).size(), 8u);
}

// No thread can start for the EXIF read-ahead: the copies read each photo's summary themselves, and every
// photo is still copied under the names and folders its capture time gives.
TEST(IngestJob, WithoutAThreadToReadAheadEveryPhotoIsStillCopiedAndNamed) {
    Scratch roots("ingest_roots"), dest("dest");
    CardFixture card(roots.path);
    RunResult r;
    {
        // Threads are refused while this object lives. The inner scope limits that to the run, so
        // the checks below are not affected.
        vntest::NoThreads none;
        r = run(make_job(card.photos, dest.path, std::nullopt, "{year}/{month}", "{date}_{seq:4}", {}));
    }
    // Same names as with the read-ahead, so the numbers and dates do not depend on which thread
    // read the EXIF data.
    EXPECT_EQ(files_under(dest.path), (std::vector<std::string>{"2024/05/20240517_0001.JPG", "2024/05/20240517_0002.JPG",
                                                                "2024/05/20240518_0003.CR2", "2024/06/20240601_0004.JPG"}));
    EXPECT_TRUE(r.errors().empty());
    EXPECT_EQ(r.last().done, 4u);
}

TEST(IngestJob, MissingOrInvalidRootsAreErrorLinesAndNothingIsCreatedOutsideThem) {
    Scratch roots("ingest_roots"), dest("dest"), other("other");
    CardFixture card(roots.path);
    // The first two photos have the same month, so one folder, 2024/05, holds what each case may
    // write.
    const std::vector<std::string> sources(card.photos.begin(), card.photos.begin() + 2);
    // A plain file used as a root: it must give "Not a directory" and keep its content.
    spit(other.path / "plain", "x");
    struct Case {
        fs::path dest;
        std::optional<fs::path> backup;
        // A bad backup leaves the main copies in place, a bad destination stops the job before any
        // photo.
        bool dest_written;
        std::uint64_t done;  // photos handled: none when the destination is refused
        std::string fr, en;  // the one line, the root and " : " (": " in English) left out
    };
    const std::string no_backup_fr = "backup non fait, copies principales seules : ";
    const std::string no_backup_en = "no backup made, main copies only: ";
    const Case cases[] = {
        // An unmounted backup disk: its mount point is missing, the main copies stand.
        {dest.path, other.path / "unmounted", true, 2, no_backup_fr + "No such file or directory",
         no_backup_en + "No such file or directory"},
        {dest.path, other.path / "plain", true, 2, no_backup_fr + "Not a directory", no_backup_en + "Not a directory"},
        {other.path / "gone", std::nullopt, false, 0, "No such file or directory", "No such file or directory"},
        {other.path / "plain", std::nullopt, false, 0, "Not a directory", "Not a directory"},
    };
    for (const Case& c : cases) {
        // Removes the copies of the case before. Otherwise the existence checks would see old
        // files, and the new copies would be numbered "(1)".
        fs::remove_all(dest.path / "2024");
        RunResult r = run(make_job(sources, c.dest, c.backup, "{year}/{month}", "{filename}", {}));
        // The error names the root that failed: the backup where the case has one, else the
        // destination.
        const std::string root = c.backup ? c.backup->string() : c.dest.string();
        ASSERT_EQ(r.errors().size(), 1u) << root << ": said once, not per photo";
        EXPECT_EQ(in_language(r.errors()[0], false), root + " : " + c.fr);
        EXPECT_EQ(in_language(r.errors()[0], true), root + ": " + c.en);
        // Holds for the backup cases as well, although their main copies were written: a path is
        // reported only when both copies succeeded.
        for (const JobMessage& m : r.messages) EXPECT_FALSE(m.path) << "no path when any copy failed";
        EXPECT_EQ(fs::exists(dest.path / "2024/05/IMG_0001.JPG"), c.dest_written);
        EXPECT_EQ(fs::exists(dest.path / "2024/05/IMG_0002.JPG"), c.dest_written);
        // Neither "unmounted" nor "gone" may appear. Creating the folder of an unmounted disk
        // would put the backup on the disk beneath it.
        EXPECT_EQ(files_under(other.path), std::vector<std::string>{"plain"}) << "no root is ever created";
        EXPECT_EQ(slurp(other.path / "plain"), "x");
        EXPECT_TRUE(r.last().finished);
        EXPECT_EQ(r.last().done, c.done);
    }
}

TEST(IngestJob, ABackupInTheDestinationFolderItselfIsRefusedBeforeAnyCopy) {
    Scratch roots("ingest_roots"), dest("dest");
    CardFixture card(roots.path);
    // The same folder under another spelling is the same folder.
    RunResult r = run(make_job(card.photos, dest.path, dest.path / "." / "", "{year}/{month}", "{filename}", {}));
    // One line for the job, not one per photo. It shows the path as it was given, with the extra
    // "/./", although the comparison sees through that spelling.
    ASSERT_EQ(r.errors().size(), 1u);
    EXPECT_EQ(in_language(r.errors()[0], false), (dest.path / "." / "").string() + " : le backup est le dossier de destination");
    EXPECT_EQ(in_language(r.errors()[0], true), (dest.path / "." / "").string() + ": the backup is the destination folder");
    // Refused before copying: otherwise each photo would lie twice in the same folder and pass for
    // a backup.
    EXPECT_TRUE(files_under(dest.path).empty());
    EXPECT_TRUE(r.last().finished);
}

TEST(IngestJob, SecondSourceWithTheSameNameAndALinkAtAFreeNameTakeTheNextNumbers) {
    Scratch roots("ingest_roots"), dest("dest"), elsewhere("elsewhere");
    CardFixture card(roots.path);
    // A dangling link where the first copy would go: never written through.
    fs::create_symlink(elsewhere.path / "target.JPG", dest.path / "same.JPG");
    // The pattern gives both photos the name same.JPG, so they compete with each other as well as
    // with the link.
    RunResult r = run(make_job({card.photos[0], card.photos[1]}, dest.path, std::nullopt, "", "same", {}));
    EXPECT_TRUE(r.errors().empty());
    // The link is listed under its own name and still there: a link whose target is missing takes
    // the name, although a plain existence check would call it free.
    EXPECT_EQ(files_under(dest.path), (std::vector<std::string>{"same (1).JPG", "same (2).JPG", "same.JPG"}));
    // Writing through the link would have created this file outside the destination.
    EXPECT_FALSE(fs::exists(elsewhere.path / "target.JPG"));
    EXPECT_EQ(slurp(dest.path / "same (2).JPG"), slurp(card.photos[1]));
}

// A destination of culled photos with the card's names: an older IMG_0001.CR2 with its sidecar, and
// IMG_0002.CR2. The card's IMG_0001.JPG and its pair IMG_0002.CR2 + IMG_0002.JPG each take a stem of their
// own, the pair one stem together, so that no new photo shares an older photo's sidecar; the same in a backup
// that holds the same older photos, and in an empty one.
TEST(IngestJob, NewPhotosNeverTakeTheStemOfAnOlderPhotoAndAPairKeepsOneStem) {
    const std::string culled = "<x:xmpmeta>4 stars, a crop, exposure +0.8</x:xmpmeta>";
    // Lays down the older photos. Used for the destination and, in one case, for the backup, so
    // that both start with the same names taken.
    auto fill_older = [&](const fs::path& folder) {
        spit(folder / "IMG_0001.CR2", "older raw 1");
        spit(folder / "IMG_0001.xmp", culled);
        spit(folder / "IMG_0002.CR2", "older raw 2");
    };
    const std::vector<std::string> older = {"IMG_0001.CR2", "IMG_0001.xmp", "IMG_0002.CR2"};
    // In byte order, as files_under sorts: the space of " (1)" comes before the dot, so the
    // numbered name stands ahead of the plain one.
    const std::vector<std::string> beside_older = {"IMG_0001 (1).JPG", "IMG_0001.CR2",    "IMG_0001.xmp",
                                                   "IMG_0002 (1).CR2", "IMG_0002 (1).JPG", "IMG_0002.CR2"};
    // An empty backup gets the plain names even though the destination had to number them: each
    // root looks for its own free stems.
    const std::vector<std::string> alone = {"IMG_0001.JPG", "IMG_0002.CR2", "IMG_0002.JPG"};
    struct Case {
        const char* what;
        bool backup;
        bool backup_holds_older;
    };
    for (const Case& c : {Case{"no backup", false, false}, Case{"a backup of the same older photos", true, true},
                          Case{"an empty backup", true, false}}) {
        Scratch card("card"), dest("dest"), backup("backup");
        fs::create_directories(card.path / "DCIM/100CANON");
        const fs::path dcim = card.path / "DCIM/100CANON";
        // Each file has a content of its own, so the checks below can tell which photo ended up
        // under which name.
        spit(dcim / "IMG_0001.JPG", "new jpeg 1");
        spit(dcim / "IMG_0002.CR2", "new raw 2");
        spit(dcim / "IMG_0002.JPG", "new jpeg 2");
        fill_older(dest.path);
        if (c.backup_holds_older) fill_older(backup.path);
        const std::vector<std::string> sources = {(dcim / "IMG_0001.JPG").string(), (dcim / "IMG_0002.CR2").string(),
                                                  (dcim / "IMG_0002.JPG").string()};
        RunResult r = run(make_job(sources, dest.path, c.backup ? std::optional<fs::path>(backup.path) : std::nullopt,
                                   "", "{filename}", {}));
        // The text after << is evaluated only when the check fails, so front() is never called on
        // an empty list.
        EXPECT_TRUE(r.errors().empty()) << c.what << ": " << r.errors().front();
        EXPECT_EQ(files_under(dest.path), beside_older) << c.what;
        EXPECT_EQ(slurp(dest.path / "IMG_0001.CR2"), "older raw 1") << c.what;
        EXPECT_EQ(slurp(dest.path / "IMG_0001.xmp"), culled) << c.what;
        EXPECT_EQ(slurp(dest.path / "IMG_0002.CR2"), "older raw 2") << c.what;
        // No older IMG_0001.JPG exists, so the plain name was free. It is refused all the same,
        // because IMG_0001.xmp would then describe the new photo too.
        EXPECT_EQ(slurp(dest.path / "IMG_0001 (1).JPG"), "new jpeg 1") << c.what;
        EXPECT_EQ(slurp(dest.path / "IMG_0002 (1).CR2"), "new raw 2") << c.what;
        EXPECT_EQ(slurp(dest.path / "IMG_0002 (1).JPG"), "new jpeg 2") << c.what;
        ASSERT_EQ(r.messages.size(), 4u) << c.what;
        // The raw and the JPEG of the pair report the same number, 1. Numbered one by one, the
        // JPEG could have become a different stem than its raw.
        EXPECT_EQ(r.messages[1].path, (dest.path / "IMG_0002 (1).CR2").string()) << c.what;
        EXPECT_EQ(r.messages[2].path, (dest.path / "IMG_0002 (1).JPG").string()) << c.what;
        if (c.backup) {
            EXPECT_EQ(files_under(backup.path), c.backup_holds_older ? beside_older : alone) << c.what;
        }
    }
    // The same card again into the same destination: the pair takes the next stem together.
    Scratch card("card"), dest("dest");
    spit(card.path / "IMG_0002.CR2", "raw");
    spit(card.path / "IMG_0002.JPG", "jpeg");
    spit(card.path / "IMG_0003.JPG", "jpeg 3");
    const std::vector<std::string> sources = {(card.path / "IMG_0002.CR2").string(), (card.path / "IMG_0002.JPG").string(),
                                              (card.path / "IMG_0003.JPG").string()};
    EXPECT_TRUE(run(make_job(sources, dest.path, std::nullopt, "", "{filename}", {})).errors().empty());
    // The same call as the line before. The first run finds an empty folder and uses the plain
    // names, the second meets them and moves on to "(1)".
    EXPECT_TRUE(run(make_job(sources, dest.path, std::nullopt, "", "{filename}", {})).errors().empty());
    EXPECT_EQ(files_under(dest.path), (std::vector<std::string>{"IMG_0002 (1).CR2", "IMG_0002 (1).JPG", "IMG_0002.CR2",
                                                                "IMG_0002.JPG", "IMG_0003 (1).JPG", "IMG_0003.JPG"}));
}

// A card photo whose name is already 255 bytes, ingested into a destination and a backup that hold it, and a
// name pattern that makes a name longer than a file name may be: each copy gets a name cut to fit, between
// whole characters, the extension kept.
TEST(IngestJob, NamesAtOrPastTheLimitAreCutToFit) {
    const std::string e_acute = "\xC3\xA9";
    std::string accents = "x";
    // One byte for the x and 125 characters of two bytes make 251; with ".JPG" the name is exactly
    // 255 bytes.
    for (int i = 0; i < 125; ++i) accents += e_acute;  // 251 bytes
    struct Case {
        const char* what;
        std::string source_stem, pattern;
        bool held;  // the destination and the backup hold the source's name already
        std::string expected;
    };
    // The results are at most 254 bytes: 246 letters and the 8 bytes of " (1).JPG", or 250 and
    // ".JPG". With accents, a cut at 246 would fall inside a character (1 + 2 * 122 = 245), so it
    // goes back to 245. The pattern in the last row makes 401 bytes before the cut.
    const Case cases[] = {
        {"255 bytes, held", std::string(251, 'a'), "{filename}", true, std::string(246, 'a') + " (1).JPG"},
        {"255 bytes with accents at the cut, held", accents, "{filename}", true, accents.substr(0, 245) + " (1).JPG"},
        {"a pattern past the limit", std::string(200, 'b'), "{filename}_{filename}", false,
         (std::string(200, 'b') + "_" + std::string(200, 'b')).substr(0, 250) + ".JPG"},
    };
    for (const Case& c : cases) {
        Scratch card("card"), dest("dest"), backup("backup");
        const std::string name = c.source_stem + ".JPG";
        spit(card.path / name, "new photo");
        if (c.held) {
            // With the source's name taken in both roots, the copy needs a number, and the room
            // for it has to come out of the stem.
            spit(dest.path / name, "older photo");
            spit(backup.path / name, "older photo");
        }
        RunResult r = run(make_job({(card.path / name).string()}, dest.path, backup.path, "", c.pattern, {}));
        EXPECT_TRUE(r.errors().empty()) << c.what << ": " << r.errors().front();
        for (const fs::path& root : {dest.path, backup.path}) {
            EXPECT_EQ(slurp(root / c.expected), "new photo") << c.what;
            if (c.held) {
                EXPECT_EQ(slurp(root / name), "older photo") << c.what;
            }
        }
        ASSERT_EQ(r.messages.size(), 2u) << c.what;
        EXPECT_EQ(r.messages[0].path, (dest.path / c.expected).string()) << c.what;
    }
}

// A destination folder (and the backup's) whose state file keeps records of photos that are gone: the card's
// photos of those names, or of such a photo's stem, take the next free numbers, and the records stay.
TEST(IngestJob, ANameOrStemThatARecordHoldsIsNotFreeForACopy) {
    Scratch card("card"), dest("dest"), backup("backup");
    for (const char* n : {"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.JPG"}) spit(card.path / n, std::string("new ") + n);
    std::vector<std::string> sources;
    for (const char* n : {"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.JPG"}) sources.push_back((card.path / n).string());
    // The records of each folder by its path, kept to compare with what is on disk after the run.
    std::map<std::string, std::map<std::string, ImageMeta>> gone;
    for (const fs::path& root : {dest.path, backup.path}) {
        const fs::path folder = root / "shoot";
        fs::create_directories(folder);
        auto& records = gone[folder.string()];
        // Holds the exact name of a photo on the card. No such file exists in the folder, so a
        // look at the files alone would call the name free.
        records[(folder / "IMG_0001.JPG").string()].stars = 4;
        // Holds a stem only: the record is for a CR2, the card brings a JPG. IMG_0003 has no
        // record at all and keeps its plain name.
        records[(folder / "IMG_0002.CR2").string()].color = 3;
        ASSERT_TRUE(save_folder_state(folder.string(), records).ok());
    }
    RunResult r = run(make_job(sources, dest.path, backup.path, "shoot", "{filename}", {}));
    EXPECT_TRUE(r.errors().empty()) << r.errors().front();
    const std::vector<std::string> expected = {"shoot/.vornetta.json", "shoot/IMG_0001 (1).JPG", "shoot/IMG_0002 (1).JPG",
                                               "shoot/IMG_0003.JPG"};
    for (const fs::path& root : {dest.path, backup.path}) {
        EXPECT_EQ(files_under(root), expected) << root;
        EXPECT_EQ(slurp(root / "shoot/IMG_0001 (1).JPG"), "new IMG_0001.JPG") << root;
        // The copies must not take over or drop a record: the stars of the lost IMG_0001.JPG stay
        // with that name and do not pass to the new photo.
        EXPECT_EQ(load_folder_state((root / "shoot").string()), gone[(root / "shoot").string()]) << root;
    }
}

// A rename cut short in a folder the ingest copies into: where no window has the folder open, the plan is
// settled before the first copy goes there, so that the renamed photos take back their names and records and
// the new copies take others; in the folder open in the window, the copies are refused, with one line naming
// the folder.
TEST(IngestJob, ARenameCutShortWhereTheCopiesGoIsSettledFirstOrRefusesThem) {
    for (const bool open_there : {false, true}) {
        SCOPED_TRACE(open_there ? "the folder is open" : "no window has the folder");
        Scratch card("card"), dest("dest");
        spit(dest.path / "A.JPG", "older a");
        spit(dest.path / "B.JPG", "older b");
        std::map<std::string, ImageMeta> records;
        // The records make it visible whether a rating followed its photo through the interrupted
        // rename.
        records[dest / "A.JPG"].stars = 5;
        records[dest / "B.JPG"].stars = 2;
        ASSERT_TRUE(save_folder_state(dest.str(), records).ok());
        // A.JPG -> B.JPG and B.JPG -> C.JPG, cut short once A.JPG is parked.
        const std::vector<RenameMove> moves = {
            {0, dest / "A.JPG", "B.JPG", dest / "A.xmp", dest / "B.xmp", false, std::nullopt},
            {1, dest / "B.JPG", "C.JPG", dest / "B.xmp", dest / "C.xmp", false, std::nullopt}};
        int operations = 0;
        // The callback counts operations and halts on the third: operations++ yields 0 and 1 for
        // the first two, then 2. At that point A.JPG is parked and B.JPG has not been moved.
        RenameRun cut = move_renamed_files(dest.str(), moves, [&] { return operations++ == 2 ? RENAME_HALT : 0; });
        ASSERT_TRUE(cut.halted);
        // Makes sure the interruption happened where the test needs it; the name A.JPG is now free
        // on disk while its photo waits under another name.
        ASSERT_FALSE(fs::exists(dest.path / "A.JPG"));
        // The card's A.JPG wants exactly the name that the parked photo left, D.JPG one that
        // nothing else uses.
        for (const char* n : {"A.JPG", "D.JPG"}) spit(card.path / n, std::string("new ") + n);
        IngestJob job = make_job({(card.path / "A.JPG").string(), (card.path / "D.JPG").string()}, dest.path,
                                 std::nullopt, "", "{filename}", {});
        // Marks the destination as the folder open in the window, the one difference between the
        // two rounds.
        if (open_there) job.open_folder = dest.str();
        RunResult r = run(std::move(job));
        ASSERT_EQ(r.messages.size(), 3u);
        if (open_there) {
            ASSERT_EQ(r.errors().size(), 1u);
            EXPECT_EQ(in_language(r.errors()[0], false), dest.str() + " : " + in_language(UNFINISHED_RENAME, false));
            EXPECT_EQ(in_language(r.errors()[0], true),
                      dest.str() + ": an earlier rename is unfinished, open the folder again");
            // The second photo is refused without an error of its own, so that the folder is named
            // once.
            EXPECT_FALSE(r.messages[0].path || r.messages[1].path || r.messages[1].error);
            // The plan has to stay, since it is what a later opening of the folder needs to finish
            // the rename.
            EXPECT_TRUE(fs::exists(dest.path / RENAME_PLAN_NAME));
            EXPECT_FALSE(fs::exists(dest.path / "A.JPG") || fs::exists(dest.path / "D.JPG"));
            continue;
        }
        EXPECT_TRUE(r.errors().empty()) << r.errors().front();
        // The list also proves what is gone: no plan file, no parked name and no C.JPG, so the
        // rename was undone before the copies chose their names.
        EXPECT_EQ(files_under(dest.path),
                  (std::vector<std::string>{".vornetta.json", "A (1).JPG", "A.JPG", "B.JPG", "D.JPG"}));
        EXPECT_EQ(slurp(dest.path / "A.JPG"), "older a");
        EXPECT_EQ(slurp(dest.path / "B.JPG"), "older b");
        EXPECT_EQ(slurp(dest.path / "A (1).JPG"), "new A.JPG");
        // Five stars are back with A.JPG and two with B.JPG; the new photos have added no record.
        EXPECT_EQ(load_folder_state(dest.str()), records);
    }
}

TEST(IngestJob, CopyFailingHalfwayLeavesNothingUnderARealOrTemporaryName) {
    Scratch roots("ingest_roots"), dest("dest");
    CardFixture card(roots.path);
    const std::string big = (roots.path / "BIG.JPG").string();
    // 256 KiB against the limit of 100 KiB set below: the write starts normally and fails on the
    // way. The card's small JPEG fits under the limit.
    spit(big, std::string(256 * 1024, 'x'));
    // A file-size limit makes the write fail part of the way (EFBIG instead of the signal).
    struct sigaction old_action {};
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    // By default SIGXFSZ ends the process. Ignored, it lets the write return an error that the
    // worker can report.
    sigaction(SIGXFSZ, &ignore, &old_action);
    rlimit old_limit{};
    getrlimit(RLIMIT_FSIZE, &old_limit);
    // Starts from the old limits and lowers the soft one alone: a lowered hard limit could not be
    // raised again without privileges.
    rlimit limit = old_limit;
    limit.rlim_cur = 100 * 1024;
    setrlimit(RLIMIT_FSIZE, &limit);
    RunResult r = run(make_job({big, card.photos[0]}, dest.path, std::nullopt, "", "{filename}", {}));
    // Both settings belong to the whole process, so they are restored before the first check,
    // which may leave the test early.
    setrlimit(RLIMIT_FSIZE, &old_limit);
    sigaction(SIGXFSZ, &old_action, nullptr);

    ASSERT_EQ(r.errors().size(), 1u);
    // Compares just the beginning, as the rest of the line is the system's own message.
    EXPECT_EQ(in_language(r.errors()[0], false).rfind("BIG.JPG : ", 0), 0u) << r.errors()[0];
    // Shows two things at once: no remains of BIG.JPG under its own or a temporary name, and that
    // one failed photo does not stop the next.
    EXPECT_EQ(files_under(dest.path), std::vector<std::string>{"IMG_0001.JPG"}) << "the small one still went";
}

// A source that holds fewer bytes than its size says (a kernel attribute file: 4096 by its size, a line by
// its contents): the copy is refused with both counts, and nothing is left under any name.
TEST(IngestJob, ACopyShorterThanItsSourceSaysBothByteCounts) {
    std::optional<fs::path> short_source;
    // Takes the first candidate whose reported size differs from what reading gives. Which of them
    // exist depends on the kernel, and the error code keeps a missing one from throwing.
    for (const char* candidate : {"/sys/kernel/mm/transparent_hugepage/enabled", "/sys/power/state",
                                  "/sys/kernel/profiling", "/sys/kernel/kexec_loaded"}) {
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec) && fs::file_size(candidate, ec) != slurp(candidate).size()) {
            short_source = candidate;
            break;
        }
    }
    if (!short_source) GTEST_SKIP() << "no file here whose size is not its length";
    const std::uint64_t size = fs::file_size(*short_source), held = slurp(*short_source).size();
    // Bytes read first, then the size the source claims.
    const std::string counts = std::to_string(held) + " / " + std::to_string(size);
    const std::string fr = "copie incompl\xC3\xA8te (" + counts + " octets)", en = "incomplete copy (" + counts + " bytes)";
    Scratch dest("dest");
    RunResult r = run(make_job({short_source->string()}, dest.path, std::nullopt, "", "{filename}", {}));
    ASSERT_EQ(r.errors().size(), 1u);
    EXPECT_EQ(in_language(r.errors()[0], false), short_source->filename().string() + " : " + fr);
    EXPECT_EQ(in_language(r.errors()[0], true), short_source->filename().string() + ": " + en);
    EXPECT_TRUE(files_under(dest.path).empty());
    // The same failure straight from the copy function: the text is identical but has no file name
    // in front, as the worker adds that.
    const std::string error = copy_to_folder_verified(short_source->string(), dest.str(), {}, "x").error();
    EXPECT_EQ(in_language(error, false), fr);
    EXPECT_EQ(in_language(error, true), en);
}

TEST(IngestJob, SourcesLargerThanTheFreeSpaceAreRefusedBeforeAnyCopy) {
    Scratch roots("ingest_roots"), dest("dest");
    CardFixture card(roots.path);
    // A sparse file far larger than any disk of the test machine: its size is what counts.
    const std::string huge = (roots.path / "HUGE.JPG").string();
    { std::ofstream(huge, std::ios::binary) << ""; }
    // 8 TiB by its size, with almost no blocks used on the disk, so the test can make the file
    // anywhere that supports sparse files.
    fs::resize_file(huge, std::uintmax_t(8) << 40);
    // The small photo comes first and would fit. That it is not copied either shows that the sizes
    // are summed before the first copy.
    RunResult r = run(make_job({card.photos[0], huge}, dest.path, std::nullopt, "", "{filename}", {}));
    ASSERT_EQ(r.errors().size(), 1u);
    // The check stops at the opening parenthesis, since the figures after it depend on the disk.
    EXPECT_EQ(in_language(r.errors()[0], false).rfind(dest.path.string() + " : espace libre insuffisant (", 0), 0u) << r.errors()[0];
    EXPECT_TRUE(r.last().finished);
    EXPECT_EQ(r.last().done, 0u);
    EXPECT_TRUE(files_under(dest.path).empty());
}

TEST(IngestJob, CancelDuringTheThirdOfTenFilesFinishesItAndStops) {
    Scratch roots("ingest_roots"), dest("dest");
    std::vector<std::string> sources;
    // Ten files, of which only the third is large: the others are copied quickly, and the third
    // leaves time to cancel during its copy.
    for (int i = 1; i <= 10; ++i) {
        const fs::path p = roots.path / ("F" + std::to_string(i) + ".JPG");
        if (i == 3) {
            // Large enough that its copy and sync are still running when the test sees its temporary file.
            std::string big(48u << 20, '\0');
            for (std::size_t k = 0; k < big.size(); ++k) big[k] = static_cast<char>((k * 2654435761u) >> 13);
            spit(p, big);
        } else {
            rawgen::write_file(p, rawgen::make_jpeg(16, 16, 80, i));
        }
        sources.push_back(p.string());
    }
    IngestJob job = make_job(sources, dest.path, std::nullopt, "", "{filename}", {});
    // Keeps a handle on the flag, because the job itself is moved into the thread below.
    std::shared_ptr<std::atomic<bool>> cancel = job.cancel;
    auto [tx, rx] = make_channel<JobMessage>();
    // run() cannot be used here, as it returns only when the job is over; the test needs the
    // receiver while the worker is still copying.
    job.sender = std::move(tx);
    std::thread worker(run_ingest_job, std::move(job));

    // After the second file's message, a temporary file in the destination is the third file's copy.
    std::vector<JobMessage> messages;
    while (messages.size() < 2) {
        // The limit turns a stuck worker into a failed test.
        std::optional<JobMessage> m = rx.recv_for(10s);
        ASSERT_TRUE(m);
        messages.push_back(std::move(*m));
    }
    const auto limit = std::chrono::steady_clock::now() + 10s;
    bool copying = false;
    // Polls the folder without a pause, to catch the temporary file while it exists. A copy gets
    // its final name when it is complete, so the prefix marks one in progress.
    while (!copying && std::chrono::steady_clock::now() < limit) {
        for (const auto& e : fs::directory_iterator(dest.path))
            if (e.path().filename().string().rfind(".vn_tmp_", 0) == 0) copying = true;
    }
    // Without this, a cancel that came too late would look like a cancel during the copy.
    ASSERT_TRUE(copying);
    cancel->store(true);
    worker.join();

    while (std::optional<JobMessage> m = rx.try_recv()) messages.push_back(std::move(*m));
    // The two messages read above, the one of the third file and the final one; files four to ten
    // send nothing.
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[2].file, "F3.JPG");
    EXPECT_FALSE(messages[2].error) << "the file in hand is finished";
    EXPECT_TRUE(messages[3].finished);
    EXPECT_EQ(messages[3].done, 3u);
    // The total stays that of the job, so that 3 of 10 tells the reader it was cut short.
    EXPECT_EQ(messages[3].total, 10u);
    EXPECT_EQ(files_under(dest.path), (std::vector<std::string>{"F1.JPG", "F2.JPG", "F3.JPG"}));
    // The file in hand was copied to its end, not cut where the cancel arrived.
    EXPECT_EQ(slurp(dest.path / "F3.JPG"), slurp(sources[2]));
}

TEST(IngestJob, CancelBeforeTheFirstFileTouchesNothing) {
    Scratch roots("ingest_roots"), dest("dest");
    CardFixture card(roots.path);
    IngestJob job = make_job(card.photos, dest.path, std::nullopt, "{date}", "{filename}", {});
    // Set before the job starts, so the worker must look at the flag before its first file and not
    // just between files.
    job.cancel->store(true);
    RunResult r = run(std::move(job));
    // Just the final message: a cancelled job still reports its end, with 0 of 4 done and no
    // folder or file created.
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_TRUE(r.last().finished);
    EXPECT_EQ(r.last().done, 0u);
    EXPECT_EQ(r.last().total, 4u);
    EXPECT_TRUE(files_under(dest.path).empty());
}

}  // namespace
}  // namespace vn
