// Copies and moves of photos with their sidecars (RAW+JPEG pairs sharing one among them) killed at each file
// operation in turn, in a process of their own, and the folders opened again: every photo stands beside its
// sidecar (or both are still in the source), with its decisions, and no sidecar stays without its photo.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "app/library/library.h"
#include "support/files.h"
#include "transfer/transfer.h"
#include "xmp/xmp.h"

namespace vn {
namespace {

namespace fs = std::filesystem;
using vntest::files_under;
using vntest::Scratch;
using vntest::slurp;
using vntest::spit;

struct Photo {
    std::string name;
    std::uint8_t stars;
    std::optional<std::string> sidecar;  // its sidecar's name, when it has one
    AdjustParams adjust{};
    std::optional<CropRect> crop;
};

AdjustParams brighter(float v) {
    AdjustParams a;
    a.brightness = v;
    return a;
}

const std::vector<Photo>& source_photos() {
    static const std::vector<Photo> photos = {
        {"IMG_0001.JPG", 4, "IMG_0001.xmp", brighter(0.8f), CropRect{0.1f, 0.1f, 0.9f, 0.8f}},
        {"IMG_0002.CR2", 5, "IMG_0002.xmp", {}, std::nullopt},  // a pair sharing its sidecar
        {"IMG_0002.JPG", 5, "IMG_0002.xmp", {}, std::nullopt},
        {"IMG_0003.JPG", 2, "IMG_0003.xmp", brighter(-0.5f), std::nullopt},
        {"IMG_0004.JPG", 1, std::nullopt, {}, std::nullopt},
        {"IMG_0005.JPG", 3, "IMG_0005.XMP", brighter(0.25f), std::nullopt},  // a camera's sidecar, in capitals
    };
    return photos;
}

ImageMeta record_of(const Photo& p) {
    ImageMeta m;
    m.stars = p.stars;
    return m;
}

std::string bytes_of(const Photo& p) { return "photo bytes of " + p.name; }

// The source folder with its state file and sidecars; the destination empty, or holding an older culled
// IMG_0001.CR2 with its sidecar and a state file.
void fill(const Scratch& src, const Scratch& dst, bool older_in_destination) {
    std::map<std::string, ImageMeta> records;
    for (const Photo& p : source_photos()) {
        spit(src.path / p.name, bytes_of(p));
        records[src / p.name] = record_of(p);
        if (p.sidecar) spit(src.path / *p.sidecar, build_xmp_sidecar(p.name, record_of(p), p.adjust, p.crop));
    }
    ASSERT_TRUE(save_folder_state(src.str(), records).ok());
    if (older_in_destination) {
        ImageMeta older;
        older.stars = 1;
        spit(dst.path / "IMG_0001.CR2", "older raw");
        spit(dst.path / "IMG_0001.xmp", build_xmp_sidecar("IMG_0001.CR2", older, brighter(0.3f), std::nullopt));
        ASSERT_TRUE(save_folder_state(dst.str(), {{dst / "IMG_0001.CR2", older}}).ok());
    }
}

std::vector<TargetPhoto> targets_in(const Scratch& src) {
    std::vector<TargetPhoto> out;
    for (const Photo& p : source_photos()) out.push_back(TargetPhoto{src / p.name, record_of(p)});
    return out;
}

// Runs the job with `step` as its hook.
void run(JobKind kind, const Scratch& src, const Scratch& dst, TransferStepHook step) {
    auto [tx, rx] = make_channel<JobMessage>();
    TransferJob job{tx, targets_in(src), dst.str(), std::make_shared<std::atomic<bool>>(false), 0, 85, true, kind,
                    std::nullopt};
    tx = Sender<JobMessage>();
    run_transfer_job(std::move(job), std::move(step));
}

// Runs the job in a process of its own, killed (SIGKILL) before its file operation `kill` (counted from 0).
void run_killed(JobKind kind, const Scratch& src, const Scratch& dst, int kill) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int count = 0;
        run(kind, src, dst, [&] {
            if (count++ == kill) ::kill(::getpid(), SIGKILL);
        });
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
}

bool is_photo_name(const std::string& name) { return is_supported_photo(name); }

// Every photo of a folder stands beside its sidecar, a source photo's holding the source's text; unless
// `sidecars_ahead` (before an opening has taken them back), no sidecar is without its photo. `where` names the
// moment for the messages. The source photos found there, by name.
std::map<std::string, std::string> check_folder(const Scratch& dir, const std::map<std::string, std::string>& sidecar_texts,
                                                const std::string& where, bool sidecars_ahead = false) {
    std::map<std::string, std::string> found;  // source photo name -> its name here
    std::set<std::string> names;
    for (const std::string& f : files_under(dir.path)) names.insert(f);
    const SidecarCases cases = list_sidecar_cases(dir.str());
    for (const std::string& f : names) {
        if (!is_photo_name(f) || f.find('/') != std::string::npos) continue;
        const std::string bytes = slurp(dir.path / f);
        const Photo* source = nullptr;
        for (const Photo& p : source_photos())
            if (bytes == bytes_of(p)) source = &p;
        if (!source) continue;  // an older photo of the destination
        EXPECT_FALSE(found.count(source->name)) << where << source->name << " stands twice";
        found[source->name] = f;
        const std::string sidecar = sidecar_path(f, cases);
        if (source->sidecar) {
            EXPECT_TRUE(names.count(sidecar)) << where << f << " (" << source->name << ") stands without its sidecar";
            EXPECT_EQ(slurp(dir.path / sidecar), sidecar_texts.at(*source->sidecar)) << where << f << " beside another sidecar";
            EXPECT_EQ(sidecar.substr(sidecar.size() - 3), source->sidecar->substr(source->sidecar->size() - 3))
                << where << f << "'s sidecar changed its letter case";
        } else {
            EXPECT_FALSE(names.count(sidecar)) << where << f << " beside a sidecar not its own";
        }
    }
    for (const std::string& f : names) {
        if (!is_sidecar_name(f) || sidecars_ahead) continue;
        bool used = false;
        for (const std::string& other : names) used = used || (is_photo_name(other) && sidecar_path(other, cases) == f);
        EXPECT_TRUE(used) << where << f << " stands without its photo";
    }
    return found;
}

struct Scenario {
    const char* what;
    JobKind kind;
    bool older_in_destination;
    bool across_file_systems = false;
};

TEST(TransferKill, ACopyOrMoveOfPhotosWithSidecarsCutShortAtAnyFileOperationLeavesEveryPhotoBesideItsSidecar) {
    const Scenario scenarios[] = {
        {"copy into an empty folder: ", JobKind::Copy, false},
        {"copy into a folder with a state file and an older photo of the same name: ", JobKind::Copy, true},
        {"move into an empty folder: ", JobKind::Move, false},
        {"move into a folder with a state file and an older photo of the same name: ", JobKind::Move, true},
        {"move across file systems: ", JobKind::Move, true, true},
    };
    std::map<std::string, std::string> sidecar_texts;
    for (const Photo& p : source_photos())
        if (p.sidecar) sidecar_texts[*p.sidecar] = build_xmp_sidecar(p.name, record_of(p), p.adjust, p.crop);
    for (const Scenario& s : scenarios) {
        int operations = 0;
        {
            Scratch src("kill_src"), dst("kill_dst", s.across_file_systems ? fs::path("/dev/shm") : fs::temp_directory_path());
            fill(src, dst, s.older_in_destination);
            run(s.kind, src, dst, [&] { ++operations; });
            const auto arrived = check_folder(dst, sidecar_texts, std::string(s.what) + "uninterrupted: ");
            EXPECT_EQ(arrived.size(), source_photos().size()) << s.what;
            if (s.older_in_destination) {
                EXPECT_EQ(arrived.at("IMG_0001.JPG"), "IMG_0001 (1).JPG") << s.what;
            }
            EXPECT_EQ(arrived.at("IMG_0002.CR2"), file_stem(arrived.at("IMG_0002.JPG")) + ".CR2") << s.what << "the pair split";
        }
        ASSERT_GT(operations, 10) << s.what;
        for (int kill = 0; kill <= operations && !::testing::Test::HasFailure(); ++kill) {
            const std::string when = std::string(s.what) + "killed before operation " + std::to_string(kill) + " of " +
                                     std::to_string(operations) + ": ";
            Scratch src("kill_src"), dst("kill_dst", s.across_file_systems ? fs::path("/dev/shm") : fs::temp_directory_path());
            fill(src, dst, s.older_in_destination);
            run_killed(s.kind, src, dst, kill);
            // At once, before any opening: no photo stands without its sidecar.
            check_folder(dst, sidecar_texts, when + "before opening, destination: ", true);
            check_folder(src, sidecar_texts, when + "before opening, source: ", true);
            // One opening of each folder.
            const FolderRead dst_read = read_folder(dst.str());
            const FolderRead src_read = read_folder(src.str());
            const auto arrived = check_folder(dst, sidecar_texts, when + "destination: ");
            const auto stayed = check_folder(src, sidecar_texts, when + "source: ");
            for (const Photo& p : source_photos()) {
                const std::size_t times = arrived.count(p.name) + stayed.count(p.name);
                // Across file systems, a move cut short between the copy's placing and the source's deletion
                // leaves the photo whole in both folders, each beside its sidecar.
                if (s.kind == JobKind::Move && !s.across_file_systems) EXPECT_EQ(times, 1u) << when << p.name;
                else if (s.kind == JobKind::Move) EXPECT_TRUE(times == 1 || times == 2) << when << p.name;
                else EXPECT_TRUE(stayed.count(p.name)) << when << p.name << " left its folder in a copy";
                // Its decisions come with it wherever it stands.
                for (const auto* side : {&arrived, &stayed}) {
                    auto at = side->find(p.name);
                    if (at == side->end() || !p.sidecar) continue;
                    const FolderRead& read = side == &arrived ? dst_read : src_read;
                    const std::string path = (side == &arrived ? dst : src) / at->second;
                    // The stars of a photo that shares its sidecar come from its record, which a kill between
                    // the photo's placing and its record's merge keeps from the destination (the shared sidecar
                    // holds what the other photo's record says).
                    const bool shared = std::count_if(source_photos().begin(), source_photos().end(),
                                                      [&](const Photo& o) { return o.sidecar == p.sidecar; }) > 1;
                    auto rec = read.records.meta.find(path);
                    ASSERT_NE(rec, read.records.meta.end()) << when << path;
                    if (!shared || side == &stayed) {
                        EXPECT_EQ(rec->second.stars, p.stars) << when << path;
                    }
                    auto adjust = read.records.adjustments.find(path);
                    EXPECT_EQ(adjust != read.records.adjustments.end() ? adjust->second : AdjustParams{}, p.adjust) << when << path;
                    auto crop = read.records.crops.find(path);
                    EXPECT_EQ(crop != read.records.crops.end() ? std::optional<CropRect>(crop->second) : std::nullopt, p.crop)
                        << when << path;
                }
            }
            if (s.older_in_destination) {
                EXPECT_EQ(slurp(dst.path / "IMG_0001.CR2"), "older raw") << when;
                auto older = dst_read.records.meta.find(dst / "IMG_0001.CR2");
                ASSERT_NE(older, dst_read.records.meta.end()) << when;
                EXPECT_EQ(older->second.stars, 1) << when << "the older photo keeps its own decisions";
                EXPECT_EQ(dst_read.records.adjustments.at(dst / "IMG_0001.CR2"), brighter(0.3f)) << when;
            }
            for (const Scratch* dir : {&src, &dst})
                for (const std::string& f : files_under(dir->path))
                    EXPECT_FALSE(f.starts_with(TRANSFER_JOURNAL_PREFIX)) << when << f << " left after the opening";
        }
    }
}

// A move cut short at each file operation in turn, then a card's new photos of the same names (its counter
// started again: other bytes, no decisions, no sidecars) copied into the source and into the destination
// before either is opened: once both are opened, no new photo shows a decision, whether from a record the
// source's state file kept for a photo that left, or from a sidecar sent ahead of a photo that never came.
TEST(TransferKill, NewPhotosOfTheNamesAMoveCutShortLeftShowNoneOfTheMovedPhotosDecisions) {
    auto new_bytes_of = [](const Photo& p) { return "new photo bytes of " + p.name; };
    // The card's new photos copied into `folder` (a copy with sidecars: they have none).
    auto copy_new_photos = [&](const Scratch& card, const Scratch& folder) {
        std::vector<TargetPhoto> targets;
        for (const Photo& p : source_photos()) targets.push_back(TargetPhoto{card / p.name, {}});
        auto [tx, rx] = make_channel<JobMessage>();
        TransferJob job{tx, std::move(targets), folder.str(), std::make_shared<std::atomic<bool>>(false), 0, 85, true,
                        JobKind::Copy, std::nullopt};
        tx = Sender<JobMessage>();
        run_transfer_job(std::move(job));
    };
    struct Count {
        int kill_points = 0, faulty_points = 0, faulty_photos = 0;
    };
    for (const bool older_in_destination : {false, true}) {
        int operations = 0;
        {
            Scratch src("kill_src"), dst("kill_dst");
            fill(src, dst, older_in_destination);
            run(JobKind::Move, src, dst, [&] { ++operations; });
        }
        Count count;
        for (int kill = 0; kill <= operations; ++kill) {
            const std::string when = std::string(older_in_destination ? "into a folder with an older photo, " : "") +
                                     "killed before operation " + std::to_string(kill) + ": ";
            Scratch src("kill_src"), dst("kill_dst"), card("card");
            fill(src, dst, older_in_destination);
            for (const Photo& p : source_photos()) spit(card.path / p.name, new_bytes_of(p));
            run_killed(JobKind::Move, src, dst, kill);
            copy_new_photos(card, src);
            copy_new_photos(card, dst);
            int faulty = 0, found = 0;
            for (const Scratch* dir : {&src, &dst}) {
                const FolderRead read = read_folder(dir->str());
                for (const std::string& path : read.all_photos) {
                    const std::string bytes = slurp(path);
                    if (!bytes.starts_with("new photo bytes of ")) continue;
                    ++found;
                    auto rec = read.records.meta.find(path);
                    const bool decisions = (rec != read.records.meta.end() && !has_nothing_to_store(rec->second)) ||
                                           read.records.adjustments.count(path) || read.records.crops.count(path);
                    EXPECT_FALSE(decisions) << when << path << " (" << bytes << ") shows decisions";
                    faulty += decisions;
                }
            }
            EXPECT_EQ(found, 2 * static_cast<int>(source_photos().size())) << when;
            ++count.kill_points;
            count.faulty_points += faulty > 0;
            count.faulty_photos += faulty;
        }
        std::printf("move %s: %d kill points, %d leave new photos with decisions not their own (%d photos)\n",
                    older_in_destination ? "into a folder with an older photo" : "into an empty folder",
                    count.kill_points, count.faulty_points, count.faulty_photos);
    }
}

}  // namespace
}  // namespace vn
