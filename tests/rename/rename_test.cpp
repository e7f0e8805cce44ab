// Batch rename on real folders through the application object: conflicts (sidecar names included), photos
// exchanging names with their records and sidecars, failed steps and a failed revert, another program's
// sidecar, and renames cut short at each file operation, settled by the next opening.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <thread>

#include "support/card_fixture.h"
#include "app/file_ops/file_ops.h"
#include "app/ai/ai_ui.h"
#include "app/library/library.h"
#include "app/pipeline/pipeline_ui.h"
#include "decoder/cache.h"
#include "support/harness.h"
#include "support/records.h"
#include "transfer/transfer.h"
#include "xmp/xmp.h"
#include "platform/wording.h"

namespace vn {
namespace {

using namespace vntest;

std::string slurp_bytes_as_text(const rawgen::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

struct Rename : ::testing::Test {
    vntest::AppHarness h;
    App& app() { return h.app(); }

    // Photos (distinct bytes each) and sidecars in a fresh folder, opened.
    void open(const Scratch& dir, const std::vector<std::string>& photos, const std::vector<std::string>& sidecars = {}) {
        std::uint32_t seed = 1;
        for (const std::string& p : photos) rawgen::write_file(dir.path / p, rawgen::make_jpeg(24, 16, 80, seed++));
        for (const std::string& s : sidecars) spit(dir.path / s, "sidecar of " + s);
        open_folder(app(), dir.path.string());
        // Let the thumbnail workers finish, so they write no cache file behind the test's back.
        for (int i = 0; i < 400 && app().thumbs_missing != 0; ++i) {
            h.frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    void rate(const Scratch& dir, const std::string& photo, std::uint8_t stars) {
        vntest::records(app()).meta[dir / photo].stars = stars;
    }
    // Display order by rating, so that the pattern's sequence numbers can exchange names.
    void order_by_rating() {
        app().sort_by_rating_on = true;
        refresh_displayed_list(app());
    }
    std::size_t conflicts() { return plan_batch_rename(app(), collect_targets(app(), app().rename_scope)).conflicts; }
};

TEST_F(Rename, PlanCountsConflictsOfPhotoAndSidecarNames) {
    struct Case {
        const char* what;
        std::vector<std::string> photos, sidecars;
        std::optional<std::string> only;  // the current photo as the scope; else the displayed photos
        std::string pattern;
        std::size_t conflicts;
    };
    const Case cases[] = {
        {"default pattern, no EXIF: same literal date, distinct numbers", {"a.JPG", "b.JPG"}, {}, {}, "{date}_{seq:4}", 0},
        {"no sequence: every name after the first", {"a.JPG", "b.JPG", "c.JPG"}, {}, {}, "x", 2},
        {"names differing in ASCII case only", {"A.JPG", "a.JPG"}, {}, {}, "{filename}", 1},
        {"a name held by a photo outside the scope", {"a.JPG", "other.JPG"}, {}, "a.JPG", "other", 1},
        {"the new sidecar name is another photo's sidecar", {"a.JPG", "c.CR2"}, {"c.xmp"}, "a.JPG", "c", 1},
        {"two photos would share one new sidecar", {"a.JPG", "b.CR2"}, {}, {}, "same", 1},
        {"a pair sharing its sidecar keeps sharing it", {"a.CR2", "a.JPG"}, {"a.xmp"}, {}, "b", 0},
        {"a pattern that cleans down to nothing", {"a.JPG", "b.JPG"}, {}, {}, " ..", 2},
        {"its own name, unchanged", {"a.JPG"}, {"a.xmp"}, {}, "{filename}", 0},
        {"a renamed photo's sidecar would become that of a photo keeping its name", {"a.JPG", "b.CR2"}, {"a.xmp"}, "a.JPG", "b", 1},
        {"a split pair's sidecar leaves its name, which another photo takes", {"0.JPG", "1.CR2", "1.JPG"}, {"0.xmp", "1.xmp"}, {}, "{seq}", 0},
        {"the new sidecar name is another photo's sidecar in capitals", {"a.JPG", "c.CR2"}, {"c.XMP"}, "a.JPG", "c", 1},
        {"a sidecar in capitals of no photo under the new stem", {"a.JPG"}, {"a.xmp", "b.XMP"}, {}, "b", 1},
        {"a sidecar in capitals would become that of a photo keeping its name", {"a.JPG", "b.CR2"}, {"a.XMP"}, "a.JPG", "b", 1},
        {"a pair sharing its sidecar in capitals keeps sharing it", {"a.CR2", "a.JPG"}, {"a.XMP"}, {}, "b", 0},
    };
    for (const Case& c : cases) {
        Scratch dir("plan");
        open(dir, c.photos, c.sidecars);
        if (c.only) {
            app().rename_scope = ActionScope::CurrentPhoto;
            app().current = std::find(app().displayed.begin(), app().displayed.end(), dir / *c.only) - app().displayed.begin();
        } else {
            app().rename_scope = ActionScope::DisplayedPhotos;
        }
        app().rename_pattern = c.pattern;
        EXPECT_EQ(conflicts(), c.conflicts) << c.what;
    }
    // "x" on three photos: "x.JPG" then two duplicates; and the unusable plan is never carried out.
    Scratch dir("plan_refused");
    open(dir, {"a.JPG", "b.JPG"});
    app().rename_scope = ActionScope::DisplayedPhotos;
    app().rename_pattern = "x";
    app().rename_errors = {"earlier line"};
    apply_batch_rename(app());
    EXPECT_EQ(files_under(dir.path), (std::vector<std::string>{"a.JPG", "b.JPG"}));
    EXPECT_EQ(app().rename_errors, std::vector<std::string>{"earlier line"});
}

// The window says why the names cannot be used: names that the folder holds already (the earlier rename's
// photos, out of the scope) are marked on their rows and said to be there, in both languages; duplicates within
// the plan keep the advice to add {seq}.
TEST_F(Rename, TheWindowSaysWhichNamesTheFolderHoldsAlready) {
    Scratch dir("taken");
    open(dir, {"2024_0001.JPG", "2024_0002.JPG", "a.JPG", "b.JPG", "c.JPG"});
    for (const char* p : {"a.JPG", "b.JPG", "c.JPG"}) vntest::records(app()).meta[dir / p].tagged = true;
    app().rename_scope = ActionScope::TaggedPhotos;
    app().show_rename = true;
    struct Case {
        const char* pattern;
        std::vector<RenameConflict> causes;
        const char* fr;  // the conflict line
        const char* en;
        std::vector<std::string> marks_fr, marks_en;  // on the conflicting rows
    };
    const Case cases[] = {
        {"2024_{seq:4}", {RenameConflict::Taken, RenameConflict::Taken, RenameConflict::None},
         "2 nom(s) d\xC3\xA9j\xC3\xA0 dans le dossier \xE2\x80\x94 changez le motif.",
         "2 name(s) already in the folder \xE2\x80\x94 change the pattern.",
         {"(d\xC3\xA9j\xC3\xA0 dans le dossier)"}, {"(already in the folder)"}},
        {"x", {RenameConflict::None, RenameConflict::Duplicate, RenameConflict::Duplicate},
         "2 conflit(s) de nom \xE2\x80\x94 ajoutez {seq} ou changez le motif.",
         "2 name conflict(s) \xE2\x80\x94 add {seq} or change the pattern.", {"(en double)"}, {"(duplicate)"}},
        {"2024_0002", {RenameConflict::Taken, RenameConflict::Duplicate, RenameConflict::Duplicate},
         "3 conflit(s) de nom \xE2\x80\x94 ajoutez {seq} ou changez le motif.",
         "3 name conflict(s) \xE2\x80\x94 add {seq} or change the pattern.",
         {"(d\xC3\xA9j\xC3\xA0 dans le dossier)", "(en double)"}, {"(already in the folder)", "(duplicate)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        app().rename_pattern = c.pattern;
        const RenamePlan plan = plan_batch_rename(app(), collect_targets(app(), app().rename_scope));
        ASSERT_EQ(plan.items.size(), c.causes.size());
        for (std::size_t i = 0; i < plan.items.size(); ++i) EXPECT_EQ(plan.items[i].conflict, c.causes[i]) << i;
        for (const quor::Lang lang : {quor::Lang::Fr, quor::Lang::En}) {
            quor::set_lang(lang);
            h.frames(2);
            const std::vector<std::string> texts = h.texts_in("vn_rename");
            auto shows = [&](const std::string& t) { return std::find(texts.begin(), texts.end(), t) != texts.end(); };
            EXPECT_TRUE(shows(lang == quor::Lang::Fr ? c.fr : c.en)) << "the conflict line";
            for (const std::string& fault : vntest::layout_faults(h.drawn(), {"vn_rename"})) ADD_FAILURE() << fault;
            for (const std::string& mark : lang == quor::Lang::Fr ? c.marks_fr : c.marks_en)
                EXPECT_TRUE(shows(mark)) << mark;
        }
        quor::set_lang(quor::Lang::Fr);
    }
}

// A pattern that makes a name longer than the 255 bytes a file name may have: the plan refuses it before any
// file moves, the window says so in its line and on the row, in both languages, and keeps its width; a name
// of exactly 255 bytes is a name like any other.
TEST_F(Rename, ANameTooLongForTheFileSystemIsRefusedBeforeAnyFileMoves) {
    Scratch dir("too_long");
    const std::string stem(250, 'L');
    open(dir, {stem + ".JPG", "b.JPG"});
    // The window's width with the short name alone in its preview.
    app().rename_scope = ActionScope::CurrentPhoto;
    app().current = 1;
    ASSERT_EQ(app().displayed[1], dir / "b.JPG");
    app().show_rename = true;
    app().rename_pattern = "{filename}_{seq:4}";
    h.frames(3);
    const float width = h.window_rect("vn_rename").GetWidth();
    app().rename_scope = ActionScope::DisplayedPhotos;

    app().rename_pattern = "{filename}_{seq:4}";  // 250 + 5 + 4 bytes for the first photo
    const RenamePlan plan = plan_batch_rename(app(), collect_targets(app(), app().rename_scope));
    ASSERT_EQ(plan.items.size(), 2u);
    EXPECT_EQ(plan.items[0].conflict, RenameConflict::TooLong);
    EXPECT_EQ(plan.items[1].conflict, RenameConflict::None);
    EXPECT_EQ(plan.conflicts, 1u);
    for (const quor::Lang lang : {quor::Lang::Fr, quor::Lang::En}) {
        quor::set_lang(lang);
        h.frames(2);
        const std::vector<std::string> texts = h.texts_in("vn_rename");
        auto shows = [&](const std::string& t) { return std::find(texts.begin(), texts.end(), t) != texts.end(); };
        EXPECT_TRUE(shows(lang == quor::Lang::Fr ? "1 nom(s) trop long(s) \xE2\x80\x94 raccourcissez le motif."
                                                 : "1 name(s) too long \xE2\x80\x94 shorten the pattern."));
        EXPECT_TRUE(shows(lang == quor::Lang::Fr ? "(plus de 255 octets)" : "(over 255 bytes)"));
        EXPECT_EQ(h.window_rect("vn_rename").GetWidth(), width) << "long names are cut on their rows";
        for (const std::string& fault : vntest::layout_faults(h.drawn(), {"vn_rename"})) ADD_FAILURE() << fault;
    }
    quor::set_lang(quor::Lang::Fr);
    apply_batch_rename(app());
    EXPECT_EQ(files_under(dir.path), (std::vector<std::string>{stem + ".JPG", "b.JPG"}));
    EXPECT_TRUE(app().rename_errors.empty());

    app().rename_pattern = "{filename}_{seq}";  // 250 + 2 + 4 bytes: 256
    EXPECT_EQ(conflicts(), 1u);
    app().rename_pattern = "{filename}{seq}";  // 255 bytes exactly
    EXPECT_EQ(conflicts(), 0u);
    apply_batch_rename(app());
    EXPECT_TRUE(app().rename_errors.empty()) << app().rename_errors.front();
    EXPECT_EQ(files_under(dir.path), (std::vector<std::string>{stem + "1.JPG", "b2.JPG"}));
}

TEST_F(Rename, PhotosExchangingNamesKeepTheirRecordsSidecarsAndPictures) {
    Scratch dir("swap");
    open(dir, {"1.JPG", "2.JPG"}, {"1.xmp", "2.xmp"});
    const std::string one = dir / "1.JPG", two = dir / "2.JPG";
    const std::string bytes_one = slurp(one), bytes_two = slurp(two);
    rate(dir, "1.JPG", 2);
    rate(dir, "2.JPG", 5);
    vntest::records(app()).crops[two] = CropRect{0.1f, 0.2f, 0.5f, 0.6f};
    vntest::records(app()).adjustments[one].contrast = 30;
    ASSERT_TRUE(app().thumb_textures.count(one) && app().thumb_textures.count(two));
    const quor::Texture thumb_two = app().thumb_textures.at(two);
    app().preview_textures.entries[one] = CachedTexture{quor::Texture{9001, 1, 1}, 0};
    app().thumb_released.insert(two);
    std::optional<fs::path> cached = thumbnail_cache_path(one);
    ASSERT_TRUE(cached);
    spit(*cached, "stale thumbnail of the first photo");
    order_by_rating();  // 2.JPG first: "{seq}" gives it "1", and 1.JPG gets "2"
    app().rename_pattern = "{seq}";
    ASSERT_EQ(conflicts(), 0u);

    apply_batch_rename(app());

    EXPECT_TRUE(app().rename_errors.empty());
    EXPECT_EQ(files_under(dir.path), (std::vector<std::string>{".vornetta.json", "1.JPG", "1.xmp", "2.JPG", "2.xmp"}));
    EXPECT_EQ(slurp(one), bytes_two);
    EXPECT_EQ(slurp(two), bytes_one);
    EXPECT_EQ(slurp(dir.path / "1.xmp"), "sidecar of 2.xmp");
    EXPECT_EQ(slurp(dir.path / "2.xmp"), "sidecar of 1.xmp");
    EXPECT_EQ(vntest::records(app()).meta.at(one).stars, 5);
    EXPECT_EQ(vntest::records(app()).meta.at(two).stars, 2);
    ASSERT_TRUE(vntest::records(app()).crops.count(one));
    EXPECT_FALSE(vntest::records(app()).crops.count(two));
    EXPECT_EQ(vntest::records(app()).adjustments.at(two).contrast, 30);
    EXPECT_FALSE(vntest::records(app()).adjustments.count(one) && vntest::records(app()).adjustments.at(one).contrast != 0);
    EXPECT_EQ(app().thumb_textures.at(one).id, thumb_two.id) << "the thumbnail follows its photo";
    EXPECT_FALSE(app().preview_textures.entries.count(one)) << "a preview under the name shows the other photo";
    EXPECT_TRUE(app().thumb_released.empty());
    EXPECT_FALSE(fs::exists(*cached)) << "the disk cache under the name holds the other photo";
    EXPECT_EQ(app().all_photos, (std::vector<std::string>{one, two}));
    EXPECT_TRUE(vntest::records(app()).state_dirty && app().bursts_dirty);
}

// Another window whose folder lock lives elsewhere (another user, another application folder) saved records
// into the state file after this one opened the folder: the rename's write of the state file keeps them, a
// renamed photo's under its new name, and this window's own records win where it has one.
TEST_F(Rename, TheStateFileKeepsTheRecordsAnotherWindowSavedThere) {
    Scratch dir("other_window");
    open(dir, {"A.JPG", "B.JPG", "C.JPG", "D.JPG"});
    rate(dir, "B.JPG", 2);
    vntest::records(app()).state_dirty = true;
    save_pending_changes(app());
    // What the other window saves meanwhile: A and C, whose records this window never read, and B, which
    // this window holds a record of.
    std::map<std::string, ImageMeta> theirs = load_folder_state(dir.str());
    theirs[dir / "A.JPG"].stars = 4;
    theirs[dir / "A.JPG"].tagged = true;
    theirs[dir / "C.JPG"].color = 3;
    theirs[dir / "B.JPG"].stars = 5;
    ASSERT_TRUE(save_folder_state(dir.str(), theirs).ok());
    app().rename_scope = ActionScope::DisplayedPhotos;
    app().rename_pattern = "{filename}_x";
    app().current = 0;
    ASSERT_EQ(conflicts(), 0u);

    apply_batch_rename(app());

    ASSERT_TRUE(app().rename_errors.empty()) << app().rename_errors.front();
    const std::map<std::string, ImageMeta> after = load_folder_state(dir.str());
    ASSERT_TRUE(after.count(dir / "A_x.JPG"));
    EXPECT_EQ(after.at(dir / "A_x.JPG").stars, 4) << "the other window's record follows its photo";
    EXPECT_TRUE(after.at(dir / "A_x.JPG").tagged);
    EXPECT_FALSE(after.count(dir / "A.JPG"));
    ASSERT_TRUE(after.count(dir / "C_x.JPG"));
    EXPECT_EQ(after.at(dir / "C_x.JPG").color, 3);
    ASSERT_TRUE(after.count(dir / "B_x.JPG"));
    EXPECT_EQ(after.at(dir / "B_x.JPG").stars, 2) << "this window's own record";
    EXPECT_FALSE(after.count(dir / "D_x.JPG"));
}

// What was under way for a name when photos exchanged names was asked about the other photo: a preview, an
// EXIF summary, an automatic proposal or an AI answer arriving after the rename never lands on the photo that now
// has the name, and the name takes a new request only once the old one is in.
TEST_F(Rename, ResultsUnderWayForAnExchangedNameAreDropped) {
    Scratch dir("swap_in_flight");
    open(dir, {"1.JPG", "2.JPG"});
    const std::string one = dir / "1.JPG", two = dir / "2.JPG";
    rate(dir, "2.JPG", 5);
    // Take in whatever the opening asked for, so that the only requests out are the ones below.
    for (int i = 0; i < 400 && !(app().pending_full.empty() && app().pending_exif.empty() && app().pending_auto.empty());
         ++i) {
        drain_decode_results(app());
        drain_exif_results(app());
        drain_auto_results(app());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    app().full_images.clear();
    app().histograms.clear();
    app().exif.clear();
    app().pending_full.insert(one);
    app().pending_exif.insert(one);
    app().pending_auto.insert(one);
    const std::uint64_t asked_in = app().folder_generation;
    const std::uint64_t file_of_one = file_identity(one);
    order_by_rating();
    app().rename_pattern = "{seq}";
    apply_batch_rename(app());
    ASSERT_TRUE(app().rename_errors.empty());
    ASSERT_EQ(vntest::records(app()).meta.at(one).stars, 5) << "2.JPG is now 1.JPG";

    request_full_image(app(), one);  // the earlier request is still out: none is made
    auto image = std::make_shared<RgbaImage>();
    image->width = image->height = 2;
    image->pixels.assign(16, 200);
    app().full_image_tx.send(FullImageResult{one, FullPreview{image, image, {}, {}, {}}});
    ExifInfo exif;
    exif.camera = "the camera of the other photo";
    app().exif_tx.send(ExifResult{one, exif, file_of_one});  // read before the rename
    AdjustParams proposal;
    proposal.contrast = 77;
    app().auto_tx.send(AutoAdjustResult{one, proposal, *image, {}});
    drain_decode_results(app());
    drain_exif_results(app());
    drain_auto_results(app());
    apply_ai_result(app(), AiResult{1, asked_in, one, AiDescription{"a description of the other photo"}});

    EXPECT_FALSE(app().full_images.count(one));
    EXPECT_FALSE(app().preview_textures.entries.count(one));
    EXPECT_FALSE(app().histograms.count(one));
    EXPECT_FALSE(app().exif.count(one) && app().exif.at(one).camera == exif.camera);
    EXPECT_FALSE(vntest::records(app()).adjustments.count(one)) << "the proposal was made from the other photo";
    EXPECT_FALSE(vntest::records(app()).meta.at(one).ai_description);
    EXPECT_TRUE(app().pending_full.empty() && app().pending_exif.empty() && app().pending_auto.empty());
    EXPECT_TRUE(app().stale_full.empty() && app().stale_auto.empty());

    // Once the old answer is in, the name's photo is asked for again, and its own preview is taken.
    request_full_image(app(), one);
    EXPECT_TRUE(app().pending_full.count(one));
    app().full_image_tx.send(FullImageResult{one, FullPreview{image, image, {}, {}, {}}});
    app().exif_tx.send(ExifResult{one, exif, file_identity(one)});
    drain_decode_results(app());
    drain_exif_results(app());
    EXPECT_TRUE(app().full_images.count(one));
    EXPECT_TRUE(app().exif.count(one));
}

TEST_F(Rename, SharedSidecarMovesWithBothPhotosAndIsCopiedWhenOneStays) {
    {
        Scratch dir("shared_both");
        open(dir, {"a.CR2", "a.JPG"}, {"a.xmp"});
        app().rename_scope = ActionScope::DisplayedPhotos;
        app().rename_pattern = "b";
        apply_batch_rename(app());
        EXPECT_TRUE(app().rename_errors.empty());
        EXPECT_EQ(files_under(dir.path), (std::vector<std::string>{"b.CR2", "b.JPG", "b.xmp"}));
    }
    {
        Scratch dir("shared_one");
        open(dir, {"a.CR2", "a.JPG"}, {"a.xmp"});
        app().rename_scope = ActionScope::CurrentPhoto;
        app().current = 0;  // a.CR2
        app().rename_pattern = "b";
        apply_batch_rename(app());
        EXPECT_TRUE(app().rename_errors.empty());
        EXPECT_EQ(files_under(dir.path), (std::vector<std::string>{"a.JPG", "a.xmp", "b.CR2", "b.xmp"}))
            << "the photo that stays keeps its sidecar";
        EXPECT_EQ(slurp(dir.path / "b.xmp"), "sidecar of a.xmp");
    }
}

// RAW+JPEG pairs that a rename splits (each member takes a name of its own) leave each member beside a copy of
// the sidecar the pair shared, while another photo may take the pair's old sidecar name; nothing stays parked.
TEST_F(Rename, PairsSplitByARenameEachKeepTheirOwnSidecar) {
    struct Case {
        const char* what;
        std::vector<std::string> photos, sidecars;
        std::map<std::string, std::uint8_t> stars;  // sorted by rating when not empty
        std::uint32_t start;
        std::vector<std::pair<std::string, std::string>> renamed;  // new name, old name
    };
    const Case cases[] = {
        {"shifted by one", {"IMG_0001.JPG", "IMG_0002.CR2", "IMG_0002.JPG"}, {"IMG_0001.xmp", "IMG_0002.xmp"}, {}, 2,
         {{"IMG_0002.JPG", "IMG_0001.JPG"}, {"IMG_0003.CR2", "IMG_0002.CR2"}, {"IMG_0004.JPG", "IMG_0002.JPG"}}},
        {"sorted by rating, one member keeping its name", {"IMG_0001.JPG", "IMG_0002.CR2", "IMG_0002.JPG", "IMG_0003.JPG"},
         {"IMG_0001.xmp", "IMG_0002.xmp", "IMG_0003.xmp"},
         {{"IMG_0001.JPG", 2}, {"IMG_0002.CR2", 5}, {"IMG_0002.JPG", 4}, {"IMG_0003.JPG", 1}}, 1,
         {{"IMG_0001.CR2", "IMG_0002.CR2"}, {"IMG_0002.JPG", "IMG_0002.JPG"}, {"IMG_0003.JPG", "IMG_0001.JPG"},
          {"IMG_0004.JPG", "IMG_0003.JPG"}}},
    };
    auto stem = [](const std::string& name) { return name.substr(0, name.rfind('.')); };
    for (const Case& c : cases) {
        Scratch dir("split_pair");
        open(dir, c.photos, c.sidecars);
        std::map<std::string, std::string> bytes;
        for (const std::string& p : c.photos) bytes[p] = slurp(dir / p);
        for (const auto& [photo, stars] : c.stars) rate(dir, photo, stars);
        if (!c.stars.empty()) order_by_rating();
        app().rename_scope = ActionScope::DisplayedPhotos;
        app().rename_seq_start = c.start;
        app().rename_pattern = "IMG_{seq:4}";
        ASSERT_EQ(conflicts(), 0u) << c.what;

        apply_batch_rename(app());

        EXPECT_TRUE(app().rename_errors.empty()) << c.what << ": " << app().rename_errors.front();
        std::vector<std::string> expected_files;
        for (const auto& [to, from] : c.renamed) {
            expected_files.push_back(to);
            EXPECT_EQ(slurp(dir / to), bytes[from]) << c.what << ": " << to;
            const bool had_sidecar = std::count(c.sidecars.begin(), c.sidecars.end(), stem(from) + ".xmp");
            if (had_sidecar) {
                expected_files.push_back(stem(to) + ".xmp");
                EXPECT_EQ(slurp(dir / (stem(to) + ".xmp")), "sidecar of " + stem(from) + ".xmp") << c.what << ": " << to;
            }
            if (c.stars.count(from)) {
                EXPECT_EQ(vntest::records(app()).meta.at(dir / to).stars, c.stars.at(from)) << c.what << ": " << to;
            }
        }
        if (!c.stars.empty()) expected_files.push_back(".vornetta.json");
        std::sort(expected_files.begin(), expected_files.end());
        expected_files.erase(std::unique(expected_files.begin(), expected_files.end()), expected_files.end());
        EXPECT_EQ(files_under(dir.path), expected_files) << c.what;
    }
}

// Our own sidecars name their photo: the rename writes the new name into them at once (the RAW's for a pair,
// and for a pair it splits each member's own values), and a sidecar a photo keeps names the photo left with it.
TEST_F(Rename, OwnSidecarsNameTheirPhotoOnceRenamed) {
    struct Case {
        const char* what;
        bool current_only;  // the first photo alone, else every one
        std::vector<std::pair<std::string, std::uint8_t>> after;  // each sidecar's name and rating
        std::vector<std::pair<std::string, std::string>> about;   // each sidecar's photo
    };
    const Case cases[] = {
        {"every photo shifted by one, the pair split", false,
         {{"IMG_0002.xmp", 1}, {"IMG_0003.xmp", 3}, {"IMG_0004.xmp", 2}, {"IMG_0005.xmp", 4}},
         {{"IMG_0002.xmp", "IMG_0002.JPG"}, {"IMG_0003.xmp", "IMG_0003.CR2"}, {"IMG_0004.xmp", "IMG_0004.JPG"},
          {"IMG_0005.xmp", "IMG_0005.JPG"}}},
        {"the pair's RAW alone", true,
         {{"IMG_0001.xmp", 1}, {"IMG_0002.xmp", 2}, {"IMG_0003.xmp", 4}, {"IMG_0004.xmp", 3}},
         {{"IMG_0001.xmp", "IMG_0001.JPG"}, {"IMG_0002.xmp", "IMG_0002.JPG"}, {"IMG_0003.xmp", "IMG_0003.JPG"},
          {"IMG_0004.xmp", "IMG_0004.CR2"}}},
    };
    for (const Case& c : cases) {
        Scratch dir("about");
        open(dir, {"IMG_0001.JPG", "IMG_0002.CR2", "IMG_0002.JPG", "IMG_0003.JPG"});
        rate(dir, "IMG_0001.JPG", 1);
        rate(dir, "IMG_0002.CR2", 3);
        rate(dir, "IMG_0002.JPG", 2);
        rate(dir, "IMG_0003.JPG", 4);
        vntest::records(app()).state_dirty = vntest::records(app()).xmp_dirty = true;
        save_pending_changes(app());
        ASSERT_EQ(read_xmp_attr(slurp(dir / "IMG_0002.xmp"), "rdf:about"), "IMG_0002.CR2");
        if (c.current_only) {
            app().rename_scope = ActionScope::CurrentPhoto;
            app().current = 1;  // IMG_0002.CR2
            app().rename_seq_start = 4;
        } else {
            app().rename_scope = ActionScope::DisplayedPhotos;
            app().rename_seq_start = 2;
        }
        app().rename_pattern = "IMG_{seq:4}";
        ASSERT_EQ(conflicts(), 0u) << c.what;

        apply_batch_rename(app());

        ASSERT_TRUE(app().rename_errors.empty()) << c.what << ": " << app().rename_errors.front();
        std::vector<std::string> sidecars;
        for (const std::string& f : files_under(dir.path))
            if (f.ends_with(".xmp")) sidecars.push_back(f);
        std::vector<std::string> expected;
        for (const auto& [sidecar, stars] : c.after) {
            expected.push_back(sidecar);
            EXPECT_EQ(read_xmp_values(slurp(dir / sidecar)).rating, stars) << c.what << ": " << sidecar;
        }
        EXPECT_EQ(sidecars, expected) << c.what;
        for (const auto& [sidecar, photo] : c.about)
            EXPECT_EQ(read_xmp_attr(slurp(dir / sidecar), "rdf:about"), photo) << c.what << ": " << sidecar;
    }
}

// Counts the rename's file operations and answers each from a table: the n-th operation (from 0) fails with
// the errno given for it, or halts the rename there as a kill would.
struct FileOpScript {
    std::map<int, int> answers;  // operation index -> errno or RENAME_HALT
    int count = 0;
    // What the rename consults before each file operation.
    RenameStepHook hook() {
        return [this] {
            auto it = answers.find(count++);
            return it == answers.end() ? 0 : it->second;
        };
    }
};

// Renames the displayed photos with "IMG_{seq:4}" from `start`, each file operation answered from `answers`;
// the number of operations asked.
int rename_displayed(App& app, std::uint32_t start, std::map<int, int> answers) {
    app.rename_scope = ActionScope::DisplayedPhotos;
    app.rename_seq_start = start;
    app.rename_pattern = "IMG_{seq:4}";
    FileOpScript script;
    script.answers = std::move(answers);
    apply_batch_rename(app, script.hook());
    return script.count;
}

std::vector<std::string> parked_files(const fs::path& dir) {
    std::vector<std::string> out;
    for (const std::string& f : files_under(dir))
        if (f.starts_with(".vn_ren_") || f == RENAME_PLAN_NAME) out.push_back(f);
    return out;
}

TEST_F(Rename, FailedFileOperationsPutTheirPhotoBackAndLeaveTheOthers) {
    // Operations: 0 the plan, 1 park 1.JPG, 2 park 2.JPG, 3 park 2.xmp, 4 park 3.JPG, ...
    Scratch dir("failed_step");
    open(dir, {"1.JPG", "2.JPG", "3.JPG"}, {"2.xmp"});
    const std::string bytes_two = slurp(dir / "2.JPG");
    app().rename_scope = ActionScope::DisplayedPhotos;
    app().rename_pattern = "n{seq}";
    ASSERT_EQ(conflicts(), 0u);
    {
        FileOpScript script;
        script.answers = {{1, EEXIST}, {3, EEXIST}};
        apply_batch_rename(app(), script.hook());
    }
    ASSERT_EQ(app().rename_errors.size(), 2u);
    EXPECT_EQ(in_language(app().rename_errors[0], false), "1.JPG : File exists");
    EXPECT_EQ(in_language(app().rename_errors[0], true), "1.JPG: File exists");
    EXPECT_EQ(in_language(app().rename_errors[1], false), "2.JPG : le sidecar ne peut pas suivre la photo : File exists");
    EXPECT_EQ(in_language(app().rename_errors[1], true), "2.JPG: the sidecar cannot follow the photo: File exists");
    EXPECT_EQ(files_under(dir.path), (std::vector<std::string>{"1.JPG", "2.JPG", "2.xmp", "n3.JPG"}));
    EXPECT_EQ(slurp(dir / "2.JPG"), bytes_two) << "put back with its sidecar";
    EXPECT_EQ(app().all_photos, (std::vector<std::string>{dir / "1.JPG", dir / "2.JPG", dir / "n3.JPG"}));
}

// A photo that reached its new name but whose sidecar could not follow, and that cannot go back either, keeps
// its sidecar parked rather than under the old name: the plan stays, and the next opening puts the sidecar
// beside the photo.
TEST_F(Rename, ASidecarStaysWithAPhotoThatCannotGoBack) {
    // Operations: 0 the plan, 1 park a.JPG, 2 park a.xmp, 3 place b.JPG, 4 place b.xmp, 5 put b.JPG back, ...
    Scratch dir("strand_sidecar");
    open(dir, {"a.JPG"}, {"a.xmp"});
    rate(dir, "a.JPG", 4);
    app().rename_scope = ActionScope::DisplayedPhotos;
    app().rename_pattern = "b";
    {
        FileOpScript script;
        script.answers = {{4, EEXIST}, {5, EACCES}};
        apply_batch_rename(app(), script.hook());
    }
    ASSERT_EQ(app().rename_errors.size(), 1u);
    const std::string line = in_language(app().rename_errors[0], false);
    EXPECT_TRUE(line.starts_with("a.JPG : le sidecar ne peut pas suivre la photo : File exists ; la photo est "
                                 "rest\xC3\xA9" "e sous b.JPG ; son sidecar est rest\xC3\xA9 sous .vn_ren_"))
        << line;
    EXPECT_FALSE(fs::exists(dir / "a.xmp")) << "never beside the photo's old name";
    EXPECT_TRUE(fs::exists(dir.path / RENAME_PLAN_NAME)) << "a parked file keeps the plan";
    EXPECT_EQ(vntest::records(app()).meta.at(dir / "b.JPG").stars, 4);

    open_folder(app(), dir.path.string());
    EXPECT_EQ(files_under(dir.path), (std::vector<std::string>{".vornetta.json", "b.JPG", "b.xmp"}));
    EXPECT_EQ(slurp(dir / "b.xmp"), "sidecar of a.xmp");
    EXPECT_EQ(vntest::records(app()).meta.at(dir / "b.JPG").stars, 4);
}

// A pair sharing our own sidecar, one member renamed, cut short at each file operation in turn: the next
// opening shows each photo with its own rating, never the other member's that the shared sidecar carried.
TEST_F(Rename, ASplitPairOfOwnSidecarCutShortGivesNoPhotoTheOthersValues) {
    for (const bool raw_renamed : {true, false}) {
        const std::string moved = raw_renamed ? "a.CR2" : "a.JPG", stays = raw_renamed ? "a.JPG" : "a.CR2";
        auto run = [&](const Scratch& dir, std::map<int, int> answers) {
            open(dir, {"a.CR2", "a.JPG"});
            rate(dir, moved, 3);  // the other one is unrated: the sidecar carries 3 for it too
            vntest::records(app()).state_dirty = vntest::records(app()).xmp_dirty = true;
            save_pending_changes(app());
            app().rename_scope = ActionScope::CurrentPhoto;
            app().current = std::find(app().displayed.begin(), app().displayed.end(), dir / moved) - app().displayed.begin();
            app().rename_pattern = "b";
            FileOpScript script;
            script.answers = std::move(answers);
            apply_batch_rename(app(), script.hook());
            return script.count;
        };
        int operations = 0;
        {
            Scratch dir("own_pair_kill_none");
            operations = run(dir, {});
            ASSERT_TRUE(app().rename_errors.empty()) << app().rename_errors.front();
        }
        for (int kill = 0; kill < operations && !HasFailure(); ++kill) {
            Scratch dir("own_pair_kill");
            run(dir, {{kill, RENAME_HALT}});
            const FolderRead read = read_folder(dir.path.string());  // as the next run of the program finds it
            const std::string when = moved + " renamed, killed before operation " + std::to_string(kill);
            ASSERT_EQ(read.all_photos.size(), 2u) << when;
            for (const std::string& p : read.all_photos) {
                const std::string name = fs::path(p).filename().string();
                const bool is_moved = name.ends_with(moved.substr(1));  // ".CR2" or ".JPG"
                auto rec = read.records.meta.find(p);
                EXPECT_EQ(rec == read.records.meta.end() ? 0 : rec->second.stars, is_moved ? 3 : 0) << when << ": " << name;
            }
            EXPECT_TRUE(parked_files(dir.path).empty()) << when;
        }
    }
}

// Parking names from an interrupted run of an earlier version, or of another plan, never block a rename.
TEST_F(Rename, ParkingNamesLeftByAnotherRunTakeNoPhotosName) {
    Scratch dir("leftover");
    open(dir, {"1.JPG", "2.JPG"}, {"2.xmp"});
    spit(dir.path / ".vn_ren_0.tmp", "left by an interrupted run");
    spit(dir.path / ".vn_ren_1.xmp", "left by an interrupted run");
    app().rename_scope = ActionScope::DisplayedPhotos;
    app().rename_pattern = "n{seq}";
    for (const char* first : {"n1.JPG", "m1.JPG"}) {
        apply_batch_rename(app());
        EXPECT_TRUE(app().rename_errors.empty()) << app().rename_errors.front();
        EXPECT_TRUE(app().all_photos.items().front().ends_with(first));
        app().rename_pattern = "m{seq}";
    }
    EXPECT_EQ(files_under(dir.path),
              (std::vector<std::string>{".vn_ren_0.tmp", ".vn_ren_1.xmp", "m1.JPG", "m2.JPG", "m2.xmp"}));
}

TEST_F(Rename, FailedRevertNamesTheParkingFileAndTheNextOpeningShowsThePhoto) {
    // 3 -> 1, 1 -> 2, 2 -> 3; parking 3 fails, so 2 cannot take 3's name, and by then 1 holds its old name:
    // it stays under its parking name, which its error line gives, until the folder is opened again.
    Scratch dir("revert");
    open(dir, {"1.JPG", "2.JPG", "3.JPG"});
    const std::string bytes_two = slurp(dir / "2.JPG");
    rate(dir, "3.JPG", 5);
    rate(dir, "1.JPG", 4);
    rate(dir, "2.JPG", 3);
    order_by_rating();
    app().rename_scope = ActionScope::DisplayedPhotos;
    app().rename_pattern = "{seq}";
    ASSERT_EQ(conflicts(), 0u);
    {
        FileOpScript script;
        script.answers = {{1, EEXIST}};
        apply_batch_rename(app(), script.hook());
    }
    ASSERT_EQ(app().rename_errors.size(), 2u);
    EXPECT_EQ(in_language(app().rename_errors[0], false), "3.JPG : File exists");
    const std::string line = in_language(app().rename_errors[1], false);
    const std::string head = "2.JPG : File exists ; la photo est rest\xC3\xA9" "e sous ";
    ASSERT_TRUE(line.starts_with(head)) << line;
    const std::string parked = line.substr(head.size());
    EXPECT_TRUE(parked.starts_with(".vn_ren_") && parked.ends_with("_2.tmp")) << parked;
    EXPECT_EQ(slurp(dir.path / parked), bytes_two);
    EXPECT_TRUE(in_language(app().rename_errors[1], true).starts_with("2.JPG: File exists; the photo stayed as " + parked))
        << in_language(app().rename_errors[1], true);
    EXPECT_EQ(vntest::records(app()).meta.at(dir / "2.JPG").stars, 4) << "the photo now called 2.JPG is the one rated 4";
    EXPECT_EQ(app().all_photos, (std::vector<std::string>{dir / "2.JPG", dir / "3.JPG"}));

    // Neither of its names is free: the opening gives it a free one beside them, never leaves it hidden.
    open_folder(app(), dir.path.string());
    EXPECT_TRUE(parked_files(dir.path).empty());
    ASSERT_EQ(app().all_photos.size(), 3u);
    EXPECT_EQ(slurp(dir / "2 (1).JPG"), bytes_two);
    EXPECT_EQ(vntest::records(app()).meta.at(dir / "2.JPG").stars, 4);
    EXPECT_EQ(vntest::records(app()).meta.at(dir / "2 (1).JPG").stars, 3) << "its record waited under that name";
    EXPECT_EQ(vntest::records(app()).meta.at(dir / "3.JPG").stars, 5);
}

// Two photos exchanging names, the one rated 2 failing to take its new name and, its old name now the other's,
// left parked: its record waits under the name the next opening gives it, never overwritten by the other's.
TEST_F(Rename, APhotoLeftParkedKeepsItsRecordWhenItsOldNameIsTaken) {
    // Operations: 0 the plan, 1 park 2.JPG, 2 park 1.JPG, 3 place 2.JPG as 1.JPG, 4 place 1.JPG as 2.JPG, ...
    Scratch dir("strand_swap");
    open(dir, {"1.JPG", "2.JPG"});
    const std::string bytes_one = slurp(dir / "1.JPG"), bytes_two = slurp(dir / "2.JPG");
    rate(dir, "1.JPG", 2);
    rate(dir, "2.JPG", 5);
    vntest::records(app()).crops.insert_or_assign(dir / "1.JPG", CropRect{0.1f, 0.2f, 0.5f, 0.6f});
    order_by_rating();
    app().rename_scope = ActionScope::DisplayedPhotos;
    app().rename_pattern = "{seq}";
    ASSERT_EQ(conflicts(), 0u);
    {
        FileOpScript script;
        script.answers = {{4, EACCES}};
        apply_batch_rename(app(), script.hook());
    }
    ASSERT_EQ(app().rename_errors.size(), 1u);
    EXPECT_EQ(slurp(dir / "1.JPG"), bytes_two);
    EXPECT_EQ(app().all_photos, (std::vector<std::string>{dir / "1.JPG"}));
    EXPECT_EQ(vntest::records(app()).meta.at(dir / "1.JPG").stars, 5);
    EXPECT_FALSE(vntest::records(app()).crops.contains(dir / "1.JPG")) << "the parked photo's crop is not the other's";

    open_folder(app(), dir.path.string());
    EXPECT_TRUE(parked_files(dir.path).empty());
    EXPECT_EQ(slurp(dir / "2.JPG"), bytes_one);
    EXPECT_EQ(vntest::records(app()).meta.at(dir / "2.JPG").stars, 2);
    EXPECT_EQ(vntest::records(app()).meta.at(dir / "1.JPG").stars, 5);
}

// A photo renamed over a name whose record outlived its photo (the state file keeps those) comes with its own
// record, not that one, nor development values or a crop left under the name.
TEST_F(Rename, ARecordLeftUnderTheNewNameIsNotTheRenamedPhotos) {
    Scratch dir("stale_record");
    std::map<std::string, ImageMeta> records;
    records[dir / "gone.JPG"].stars = 5;
    ASSERT_TRUE(save_folder_state(dir.path.string(), records).ok());
    open(dir, {"a.JPG"});
    ASSERT_EQ(vntest::records(app()).meta.at(dir / "gone.JPG").stars, 5);
    vntest::records(app()).adjustments[dir / "gone.JPG"].brightness = 1.0f;
    vntest::records(app()).crops.insert_or_assign(dir / "gone.JPG", CropRect{0.1f, 0.2f, 0.5f, 0.6f});
    app().rename_scope = ActionScope::DisplayedPhotos;
    app().rename_pattern = "gone";
    apply_batch_rename(app());
    ASSERT_TRUE(app().rename_errors.empty());
    auto it = vntest::records(app()).meta.find(dir / "gone.JPG");
    EXPECT_TRUE(it == vntest::records(app()).meta.end() || it->second.stars == 0);
    EXPECT_FALSE(vntest::records(app()).adjustments.contains(dir / "gone.JPG"));
    EXPECT_FALSE(vntest::records(app()).crops.contains(dir / "gone.JPG"));
    // Nor after a save and the next opening: the state file and the photo's sidecar hold none of them.
    vntest::records(app()).state_dirty = vntest::records(app()).xmp_dirty = true;
    save_pending_changes(app());
    open_folder(app(), dir.path.string());
    it = vntest::records(app()).meta.find(dir / "gone.JPG");
    EXPECT_TRUE(it == vntest::records(app()).meta.end() || has_nothing_to_store(it->second));
    EXPECT_FALSE(vntest::records(app()).adjustments.contains(dir / "gone.JPG"));
    EXPECT_FALSE(vntest::records(app()).crops.contains(dir / "gone.JPG"));
}

// The plan names files byte for byte, whatever their names hold.
TEST(RenamePlanText, RoundTripsAnyNameAndRefusesAPlanCutShort) {
    RenamePlanFile plan;
    plan.id = new_rename_plan_id();
    plan.state_before = 0xfedcba9876543210ull;
    const std::string names[] = {"IMG 0001.JPG", "line\nbreak.jpg", "100%.jpg", std::string("\xFF\xFE.jpg"), "été.CR2"};
    std::uint64_t n = 1;
    for (const std::string& name : names) plan.moves.push_back(PlannedMove{name, "p" + name, name + "x", n, n * 7}), ++n;
    plan.copies.push_back(PlannedCopy{"a b.xmp", "c%d.xmp"});
    const std::string text = serialize_rename_plan(plan);
    auto back = parse_rename_plan(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->id, plan.id);
    EXPECT_EQ(back->state_before, plan.state_before);
    ASSERT_EQ(back->moves.size(), plan.moves.size());
    for (std::size_t i = 0; i < plan.moves.size(); ++i) {
        EXPECT_EQ(back->moves[i].from, plan.moves[i].from);
        EXPECT_EQ(back->moves[i].park, plan.moves[i].park);
        EXPECT_EQ(back->moves[i].to, plan.moves[i].to);
        EXPECT_EQ(back->moves[i].inode, plan.moves[i].inode);
    }
    ASSERT_EQ(back->copies.size(), 1u);
    EXPECT_EQ(back->copies[0].to, "c%d.xmp");
    plan.state_before.reset();
    EXPECT_FALSE(parse_rename_plan(serialize_rename_plan(plan))->state_before);
    // Cut anywhere before its end line, or naming a file of another folder, a plan is not acted upon.
    EXPECT_FALSE(parse_rename_plan(text.substr(0, text.size() - 5)));
    EXPECT_FALSE(parse_rename_plan(text.substr(0, text.find("\nmove"))));
    EXPECT_FALSE(parse_rename_plan("vornetta-rename 1\nid x\nstate none\nmove ..%2Fa b c 1 1\nend\n"));
}

// A plan is a file that a folder handed over may bring along: one that the program could not have written
// for this folder is set aside under another name, reported, and acted upon in no way; the next rename is not
// held up by it. Each plan below is as harmful as it can be: the state it names is the folder's own, and the
// files it names are given their real identities.
TEST_F(Rename, ACraftedPlanIsSetAsideAndMovesNoFile) {
    std::string huge = "vornetta-rename 1\nid x\nstate {state}\n";
    for (int i = 0; i < 5000; ++i) huge += "copy A.jpg A%20copy.jpg\n";
    huge += "end\n";
    // A file a case adds to the folder before the plan: text, a photo, a hard link to a file outside the
    // folder, a symbolic link to one, a FIFO or a folder.
    struct Extra {
        std::string name;
        enum Kind { Text, Photo, HardLink, Symlink, Fifo, Folder } kind = Text;
        std::string text = {};
    };
    struct Case {
        const char* what;
        std::string plan;  // {state}: the state file's digest; {A}, {B}, {S}: device and inode of A.jpg, B.jpg and
                           // the state file; {id:NAME}: those of the folder's entry NAME
        enum Kind { Text, Link, Fifo, Folder } kind = Text;
        std::vector<Extra> extras = {};
    };
    const Case cases[] = {
        {"a copy onto itself", "vornetta-rename 1\nid x\nstate {state}\ncopy A.jpg A.jpg\nend\n"},
        {"a copy onto an identical duplicate", "vornetta-rename 1\nid x\nstate {state}\ncopy A.jpg A%20copy.jpg\nend\n"},
        {"a parking name that is the old name", "vornetta-rename 1\nid x\nstate {state}\nmove A.jpg A.jpg C.jpg {A}\nend\n"},
        {"the state file as a parking name", "vornetta-rename 1\nid x\nstate {state}\nmove s.json .vornetta.json t.json {S}\nend\n"},
        {"a photo as a parking name", "vornetta-rename 1\nid x\nstate {state}\nmove C.jpg B.jpg D.jpg {B}\nend\n"},
        {"another plan's parking name", "vornetta-rename 1\nid x\nstate {state}\nmove C.jpg .vn_ren_y_0.tmp A.jpg {A}\nend\n"},
        {"the same old and new name", "vornetta-rename 1\nid x\nstate {state}\nmove A.jpg .vn_ren_x_0.tmp A.jpg {A}\nend\n"},
        {"two moves of one file", "vornetta-rename 1\nid x\nstate {state}\nmove C.jpg .vn_ren_x_0.tmp A.jpg {A}\n"
                                  "move D.jpg .vn_ren_x_1.tmp A.jpg {A}\nend\n"},
        {"5,000 lines", huge},
        {"cut short", "vornetta-rename 1\nid x\nstate {state}\nmove C.jpg .vn_ren_x_0.tmp A.jpg {A}\n"},
        {"binary", std::string("vornetta-rename 1\n\0\xFF\xFE\x01garbage\nend\n", 34)},
        {"CRLF", "vornetta-rename 1\r\nid x\r\nstate {state}\r\nmove C.jpg .vn_ren_x_0.tmp A.jpg {A}\r\nend\r\n"},
        {"a link to a plan", "vornetta-rename 1\nid x\nstate {state}\nmove C.jpg .vn_ren_x_0.tmp A.jpg {A}\nend\n", Case::Link},
        {"a FIFO", "", Case::Fifo},
        {"a folder", "", Case::Folder},
        // Plans that state the real identities of the folder's files, and that a rollback or a finished
        // rename would carry out.
        {"a photo taken back to a name the folder does not list",
         "vornetta-rename 1\nid x\nstate {state}\nmove A.jpg.bak .vn_ren_x_0.tmp A.jpg {A}\nend\n"},
        {"a photo taken back to a hidden name", "vornetta-rename 1\nid x\nstate {state}\nmove .A.jpg .vn_ren_x_0.tmp A.jpg {A}\nend\n"},
        {"a photo renamed to a hidden name",
         "vornetta-rename 1\nid x\nstate {state}\ncommitted\nmove A.jpg .vn_ren_x_0.tmp .A.jpg {id:.vn_ren_x_0.tmp}\nend\n",
         Case::Text, {{".vn_ren_x_0.tmp", Extra::Photo}}},
        {"a sidecar moved without its photo, to another photo's stem",
         "vornetta-rename 1\nid x\nstate {state}\nmove C.xmp .vn_ren_x_0.xmp A.xmp {id:A.xmp}\nend\n", Case::Text,
         {{"C.jpg", Extra::Photo}, {"A.xmp", Extra::Text, "sidecar of A"}}},
        {"a copy of another photo's sidecar",
         "vornetta-rename 1\nid x\nstate {state}\ncommitted\nmove Z.jpg .vn_ren_x_0.tmp C.jpg {id:C.jpg}\n"
         "copy A.xmp C.xmp\nend\n",
         Case::Text, {{"C.jpg", Extra::Photo}, {"A.xmp", Extra::Text, "sidecar of A"}}},
        {"a copy from a hard link to a file outside the folder",
         "vornetta-rename 1\nid x\nstate {state}\ncommitted\nmove Z.jpg .vn_ren_x_0.tmp C.jpg {id:C.jpg}\n"
         "move Z.CR2 .vn_ren_x_1.tmp D.CR2 {id:D.CR2}\nmove Z.xmp .vn_ren_x_1.xmp D.xmp {id:D.xmp}\ncopy D.xmp C.xmp\nend\n",
         Case::Text, {{"C.jpg", Extra::Photo}, {"D.CR2", Extra::Photo}, {"D.xmp", Extra::HardLink, "text from elsewhere"}}},
        {"a symbolic link at a parking name",
         "vornetta-rename 1\nid x\nstate {state}\nmove C.jpg .vn_ren_x_0.tmp D.jpg {id:.vn_ren_x_0.tmp}\nend\n",
         Case::Text, {{".vn_ren_x_0.tmp", Extra::Symlink, "text from elsewhere"}}},
        {"a FIFO at a parking name",
         "vornetta-rename 1\nid x\nstate {state}\nmove C.jpg .vn_ren_x_0.tmp D.jpg {id:.vn_ren_x_0.tmp}\nend\n",
         Case::Text, {{".vn_ren_x_0.tmp", Extra::Fifo}}},
        {"a folder at a parking name",
         "vornetta-rename 1\nid x\nstate {state}\nmove C.jpg .vn_ren_x_0.tmp D.jpg {id:.vn_ren_x_0.tmp}\nend\n",
         Case::Text, {{".vn_ren_x_0.tmp", Extra::Folder}}},
    };
    auto identity = [](const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
        char text[64];
        std::snprintf(text, sizeof text, "%llx %llx", static_cast<unsigned long long>(st.st_dev),
                      static_cast<unsigned long long>(st.st_ino));
        return std::string(text);
    };
    auto fill = [](std::string text, std::string_view key, const std::string& value) {
        for (std::size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
        return text;
    };
    // The folder's entries as they are: a file's bytes, a link's target, the kind of anything else.
    auto entries = [](const fs::path& dir) {
        std::map<std::string, std::string> out;
        for (const std::string& f : names_in(dir)) {
            if (f == std::string(RENAME_PLAN_NAME) + ".rejected") continue;
            const fs::file_status st = fs::symlink_status(dir / f);
            if (fs::is_symlink(st)) out[f] = "link to " + fs::read_symlink(dir / f).string();
            else if (fs::is_fifo(st)) out[f] = "FIFO";
            else if (fs::is_directory(st)) out[f] = "folder";
            else out[f] = slurp(dir / f);
        }
        return out;
    };
    for (const Case& c : cases) {
        Scratch dir("crafted");
        Scratch elsewhere("crafted_target");
        const std::string photo = slurp_bytes_as_text(rawgen::make_jpeg(16, 16, 80, 1));
        spit(dir.path / "A.jpg", photo);
        spit(dir.path / "A copy.jpg", photo);
        spit(dir.path / "B.jpg", slurp_bytes_as_text(rawgen::make_jpeg(16, 16, 80, 2)));
        spit(dir.path / "B.xmp", "sidecar of B");
        std::uint32_t seed = 3;
        for (const Extra& e : c.extras) {
            const fs::path to = dir.path / e.name, outside = elsewhere.path / e.name;
            switch (e.kind) {
                case Extra::Text: spit(to, e.text); break;
                case Extra::Photo: rawgen::write_file(to, rawgen::make_jpeg(16, 16, 80, seed++)); break;
                case Extra::HardLink: spit(outside, e.text), fs::create_hard_link(outside, to); break;
                case Extra::Symlink: spit(outside, e.text), fs::create_symlink(outside, to); break;
                case Extra::Fifo: ASSERT_EQ(::mkfifo(to.c_str(), 0600), 0); break;
                case Extra::Folder: fs::create_directory(to); break;
            }
        }
        std::map<std::string, ImageMeta> records;
        records[dir / "A.jpg"].stars = 3;
        ASSERT_TRUE(save_folder_state(dir.path.string(), records).ok());
        const std::map<std::string, std::string> before = entries(dir.path);

        char state[24];
        std::snprintf(state, sizeof state, "%llx", static_cast<unsigned long long>(*state_file_digest(dir.path.string())));
        std::string plan = fill(c.plan, "{state}", state);
        plan = fill(plan, "{A}", identity(dir.path / "A.jpg"));
        plan = fill(plan, "{B}", identity(dir.path / "B.jpg"));
        plan = fill(plan, "{S}", identity(dir.path / STATE_FILE_NAME));
        for (std::size_t at; (at = plan.find("{id:")) != std::string::npos;) {
            const std::size_t end = plan.find('}', at);
            plan.replace(at, end + 1 - at, identity(dir.path / plan.substr(at + 4, end - at - 4)));
        }
        const fs::path at = dir.path / RENAME_PLAN_NAME;
        switch (c.kind) {
            case Case::Text: spit(at, plan); break;
            case Case::Link:
                spit(elsewhere.path / "plan", plan);
                fs::create_symlink(elsewhere.path / "plan", at);
                break;
            case Case::Fifo: ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); break;
            case Case::Folder: fs::create_directory(at); break;
        }

        const auto started = std::chrono::steady_clock::now();
        open_folder(app(), dir.path.string());
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

        EXPECT_LT(seconds, 2.0) << c.what;
        EXPECT_EQ(entries(dir.path), before) << c.what;
        EXPECT_FALSE(fs::exists(fs::symlink_status(at))) << c.what << ": set aside";
        EXPECT_TRUE(fs::exists(fs::symlink_status(dir.path / (std::string(RENAME_PLAN_NAME) + ".rejected")))) << c.what;
        if (c.kind == Case::Link) {
            EXPECT_EQ(slurp(elsewhere.path / "plan"), plan) << c.what;
        }
        EXPECT_EQ(app().rename_plan_set_aside, dir / (std::string(RENAME_PLAN_NAME) + ".rejected")) << c.what;
        EXPECT_EQ(vntest::records(app()).meta.at(dir / "A.jpg").stars, 3) << c.what;

        // Said once: the next opening finds no plan; and a rename goes ahead.
        open_folder(app(), dir.path.string());
        EXPECT_FALSE(app().rename_plan_set_aside) << c.what;
        app().rename_scope = ActionScope::CurrentPhoto;
        app().current = std::find(app().displayed.begin(), app().displayed.end(), dir / "B.jpg") - app().displayed.begin();
        app().rename_pattern = "E";
        apply_batch_rename(app());
        EXPECT_TRUE(app().rename_errors.empty()) << c.what << ": " << app().rename_errors.front();
        EXPECT_TRUE(fs::exists(dir.path / "E.jpg") && fs::exists(dir.path / "E.xmp")) << c.what;
    }
}

// Another program's sidecar of a renamed photo stays as that program wrote it: the values the opening read
// follow the photo to its new name.
TEST_F(Rename, AnotherProgramsSidecarStaysUntouchedThroughARename) {
    Scratch dir("foreign");
    const std::string foreign = R"(<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>
<x:xmpmeta xmlns:x='adobe:ns:meta/' x:xmptk='Image::ExifTool 12.57'>
<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>
 <rdf:Description rdf:about=''
  xmlns:xmp='http://ns.adobe.com/xap/1.0/'>
  <xmp:Label>Red</xmp:Label>
  <xmp:Rating>4</xmp:Rating>
 </rdf:Description>
</rdf:RDF>
</x:xmpmeta>
<?xpacket end='w'?>
)";
    std::map<std::string, ImageMeta> records;
    records[dir / "IMG_0001.JPG"].stars = 2;
    records[dir / "IMG_0001.JPG"].color = 3;  // Green
    ASSERT_TRUE(save_folder_state(dir.path.string(), records).ok());
    open(dir, {"IMG_0001.JPG", "IMG_0002.JPG"});
    spit(dir.path / "IMG_0001.xmp", foreign);
    open_folder(app(), dir.path.string());
    ASSERT_EQ(vntest::records(app()).meta.at(dir / "IMG_0001.JPG").stars, 2);
    app().rename_scope = ActionScope::DisplayedPhotos;
    app().rename_seq_start = 2;
    app().rename_pattern = "IMG_{seq:4}";  // 0001 -> 0002, 0002 -> 0003
    apply_batch_rename(app());
    ASSERT_TRUE(app().rename_errors.empty());
    ASSERT_EQ(vntest::records(app()).meta.at(dir / "IMG_0002.JPG").stars, 2);

    // A save that brings every sidecar up to date (another photo rated).
    app().current = 1;
    set_stars(app(), 5);
    save_pending_changes(app());
    EXPECT_EQ(slurp(dir.path / "IMG_0002.xmp"), foreign);
    open_folder(app(), dir.path.string());
    EXPECT_EQ(vntest::records(app()).meta.at(dir / "IMG_0002.JPG").stars, 2);
    EXPECT_EQ(vntest::records(app()).meta.at(dir / "IMG_0002.JPG").color, std::optional<ColorLabel>(3));
    EXPECT_EQ(vntest::records(app()).meta.at(dir / "IMG_0003.JPG").stars, 5);
}

// A camera's or another program's IMG_0001.XMP (no IMG_0001.xmp) goes with its photo to the new stem in its
// own form, left as it is; the photo keeps what it read there, and the next save writes into the file under
// its new name, not into a new IMG_0002.xmp.
TEST_F(Rename, ASidecarInCapitalsTakesTheNewStem) {
    Scratch dir("capitals");
    const std::string theirs = R"(<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>
<x:xmpmeta xmlns:x='adobe:ns:meta/' x:xmptk='Image::ExifTool 12.57'>
<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>
 <rdf:Description rdf:about=''
  xmlns:xmp='http://ns.adobe.com/xap/1.0/'>
  <xmp:Rating>3</xmp:Rating>
 </rdf:Description>
</rdf:RDF>
</x:xmpmeta>
<?xpacket end='w'?>
)";
    spit(dir.path / "IMG_0001.XMP", theirs);
    open(dir, {"IMG_0001.JPG", "IMG_0002.JPG"});
    ASSERT_EQ(vntest::records(app()).meta[dir / "IMG_0001.JPG"].stars, 3);
    app().rename_scope = ActionScope::DisplayedPhotos;
    app().rename_seq_start = 2;
    app().rename_pattern = "IMG_{seq:4}";  // 0001 -> 0002, 0002 -> 0003
    apply_batch_rename(app());
    ASSERT_TRUE(app().rename_errors.empty()) << app().rename_errors.front();
    EXPECT_EQ(files_under(dir.path), (std::vector<std::string>{".vornetta.json", "IMG_0002.JPG", "IMG_0002.XMP", "IMG_0003.JPG"}));
    EXPECT_EQ(slurp(dir.path / "IMG_0002.XMP"), theirs);
    EXPECT_EQ(vntest::records(app()).meta[dir / "IMG_0002.JPG"].stars, 3);

    app().current = std::find(app().displayed.begin(), app().displayed.end(), dir / "IMG_0002.JPG") - app().displayed.begin();
    set_stars(app(), 5);
    save_pending_changes(app());
    EXPECT_FALSE(fs::exists(dir / "IMG_0002.xmp"));
    EXPECT_EQ(read_xmp_values(slurp(dir.path / "IMG_0002.XMP")).rating, 5);
    fs::remove(dir / ".vornetta.json");
    open_folder(app(), dir.path.string());
    EXPECT_EQ(vntest::records(app()).meta[dir / "IMG_0002.JPG"].stars, 5);
}

// Our own sidecar written anew by a rename keeps a portrait photo's crop in the photo's stored frame, as the
// save wrote it: the next opening shows it where it was drawn.
TEST_F(Rename, APortraitPhotosCropStaysWhereItWasDrawn) {
    Scratch dir("portrait");
    rawgen::ExifFields exif;
    exif.orientation = 6;
    rawgen::write_file(dir.path / "IMG_0001.JPG", rawgen::make_jpeg(48, 32, 90, 1, exif));
    open(dir, {});
    const CropRect drawn{0.125f, 0.25f, 0.625f, 0.875f};
    set_crop(app(), dir / "IMG_0001.JPG", drawn);
    save_pending_changes(app());
    const std::optional<CropRect> stored = read_xmp_values(slurp(dir.path / "IMG_0001.xmp")).crop;
    ASSERT_EQ(stored, crop_to_stored(drawn, 6));
    app().rename_scope = ActionScope::DisplayedPhotos;
    app().rename_seq_start = 2;
    app().rename_pattern = "IMG_{seq:4}";
    apply_batch_rename(app());
    ASSERT_TRUE(app().rename_errors.empty());
    EXPECT_EQ(read_xmp_attr(slurp(dir.path / "IMG_0002.xmp"), "rdf:about"), "IMG_0002.JPG");
    EXPECT_EQ(read_xmp_values(slurp(dir.path / "IMG_0002.xmp")).crop, stored);
    open_folder(app(), dir.path.string());
    EXPECT_EQ(vntest::records(app()).crops.at(dir / "IMG_0002.JPG"), drawn);
}

// A shifting rename of 50 photos cut short at each of its file operations in turn, the folder opened again
// after each: every photo is there once, under its old or its new name, with its own record and sidecar, and
// nothing is left parked.
TEST_F(Rename, ARenameCutShortAtAnyFileOperationIsSettledByTheNextOpening) {
    constexpr int N = 50;
    auto old_name = [](int k) { return "IMG_" + std::string(k < 10 ? "000" : "00") + std::to_string(k) + ".JPG"; };
    auto new_name = [&](int k) { return old_name(k + 1); };  // "IMG_{seq:4}" from 2
    std::vector<std::string> photo_bytes;
    for (int k = 1; k <= N; ++k) {
        const rawgen::Bytes jpeg = rawgen::make_jpeg(8, 8, 80, static_cast<std::uint32_t>(k));
        photo_bytes.emplace_back(jpeg.begin(), jpeg.end());
    }

    // Sets the folder up and renames it, the hook answering each operation; the number of operations asked.
    auto run = [&](const Scratch& dir, std::map<int, int> answers) {
        std::map<std::string, ImageMeta> records;
        for (int k = 1; k <= N; ++k) {
            spit(dir.path / old_name(k), photo_bytes[k - 1]);
            if (k % 3 != 0) spit(dir.path / (old_name(k).substr(0, 8) + ".xmp"), "sidecar of " + std::to_string(k));
            ImageMeta& m = records[dir / old_name(k)];
            m.stars = static_cast<std::uint8_t>(1 + k % 5);
            m.iptc.emplace().headline = "photo " + std::to_string(k);
        }
        EXPECT_TRUE(save_folder_state(dir.path.string(), records).ok());
        open_folder(app(), dir.path.string());
        return rename_displayed(app(), 2, std::move(answers));
    };
    // What the folder's next opening finds.
    auto check = [&](const Scratch& dir, const std::string& when) {
        FolderRead read = read_folder(dir.path.string());
        std::map<int, int> seen;
        for (const std::string& path : read.all_photos) {
            const std::string bytes = slurp(path);
            const auto it = std::find(photo_bytes.begin(), photo_bytes.end(), bytes);
            ASSERT_NE(it, photo_bytes.end()) << when << path;
            const int k = static_cast<int>(it - photo_bytes.begin()) + 1;
            ++seen[k];
            const std::string name = fs::path(path).filename().string();
            EXPECT_TRUE(name == old_name(k) || name == new_name(k)) << when << name << " holds photo " << k;
            auto rec = read.records.meta.find(path);
            ASSERT_NE(rec, read.records.meta.end()) << when << name;
            EXPECT_EQ(rec->second.iptc ? rec->second.iptc->headline : "", "photo " + std::to_string(k)) << when << name;
            const fs::path sidecar = sidecar_path(path);
            if (k % 3 != 0) EXPECT_EQ(slurp(sidecar), "sidecar of " + std::to_string(k)) << when << name;
            else EXPECT_FALSE(fs::exists(sidecar)) << when << name;
        }
        EXPECT_EQ(seen.size(), static_cast<std::size_t>(N)) << when;
        for (const auto& [k, times] : seen) EXPECT_EQ(times, 1) << when << "photo " << k;
        EXPECT_EQ(parked_files(dir.path), std::vector<std::string>{}) << when;
    };

    int operations = 0;
    {
        Scratch dir("kill_none");
        operations = run(dir, {});
        ASSERT_TRUE(app().rename_errors.empty());
        check(dir, "uninterrupted: ");
        EXPECT_TRUE(fs::exists(dir / new_name(N)));
    }
    // The plan, each photo and sidecar parked and placed, the state file, the plan's removal.
    const int sidecars = N - N / 3;
    ASSERT_EQ(operations, 1 + 2 * (N + sidecars) + 2);
    for (int kill = 0; kill < operations; ++kill) {
        Scratch dir("kill");
        run(dir, {{kill, RENAME_HALT}});
        check(dir, "killed before operation " + std::to_string(kill) + ": ");
        if (HasFailure()) break;
    }
}

// Renames of a folder holding RAW+JPEG pairs that share their sidecars, with and without sidecars, shifting
// every name by one or exchanging names in rating order, cut short at each file operation in turn and the
// folder opened again after each: every photo is there once, under its old or its new name, beside its own
// sidecar (or none), with its own record; no sidecar is parked or left beside no photo.
TEST_F(Rename, ARenameOfPairsCutShortAtAnyFileOperationIsSettledByTheNextOpening) {
    struct Photo {
        std::string name;
        std::uint8_t stars;
    };
    const std::vector<Photo> photos = {
        {"IMG_0001.JPG", 1}, {"IMG_0002.CR2", 5}, {"IMG_0002.JPG", 2}, {"IMG_0003.JPG", 4},
        {"IMG_0004.CR2", 3}, {"IMG_0004.JPG", 3}, {"IMG_0005.JPG", 5}, {"IMG_0006.CR2", 1},
        {"IMG_0006.JPG", 0}, {"IMG_0007.JPG", 2}, {"IMG_0008.JPG", 4},
    };
    const std::set<std::string> stems_with_sidecars = {"IMG_0001", "IMG_0002", "IMG_0004", "IMG_0005", "IMG_0007", "IMG_0008"};
    auto stem = [](const std::string& name) { return name.substr(0, name.rfind('.')); };
    std::vector<std::string> photo_bytes;
    for (std::size_t k = 0; k < photos.size(); ++k) {
        const rawgen::Bytes jpeg = rawgen::make_jpeg(8, 8, 80, static_cast<std::uint32_t>(k + 1));
        photo_bytes.emplace_back(jpeg.begin(), jpeg.end());
    }
    struct Scenario {
        const char* what;
        bool by_rating;
        std::uint32_t start;
        bool records = true;  // else no state file, before or after: only the plan tells a rename carried out
        bool capitals = false;  // some sidecars' extensions in other letters (a camera's IMG_0002.XMP)
    };
    for (const Scenario& s : {Scenario{"shifting: ", false, 2}, Scenario{"exchanging in rating order: ", true, 1},
                              Scenario{"shifting without records: ", false, 2, false},
                              Scenario{"shifting, sidecars in capitals: ", false, 2, true, true},
                              Scenario{"exchanging, sidecars in capitals: ", true, 1, true, true}}) {
        // The extension of each stem's sidecar.
        auto extension_of = [&](const std::string& st) -> std::string {
            if (!s.capitals) return "xmp";
            return st == "IMG_0008" ? "Xmp" : st == "IMG_0002" || st == "IMG_0005" ? "XMP" : "xmp";
        };
        // Sets the folder up and renames it, the hook answering each operation; the operations asked, and
        // each photo's new name.
        std::map<std::string, std::string> new_name;
        auto run = [&](const Scratch& dir, std::map<int, int> answers) {
            std::map<std::string, ImageMeta> records;
            for (std::size_t k = 0; k < photos.size(); ++k) {
                spit(dir.path / photos[k].name, photo_bytes[k]);
                ImageMeta& m = records[dir / photos[k].name];
                m.stars = photos[k].stars;
                m.iptc.emplace().headline = "photo " + photos[k].name;
            }
            for (const std::string& st : stems_with_sidecars) spit(dir.path / (st + "." + extension_of(st)), "sidecar of " + st);
            if (s.records) {
                EXPECT_TRUE(save_folder_state(dir.path.string(), records).ok());
            }
            open_folder(app(), dir.path.string());
            if (s.by_rating) order_by_rating();
            const std::vector<TargetPhoto> targets = collect_targets(app(), ActionScope::DisplayedPhotos);
            app().rename_seq_start = s.start;
            app().rename_pattern = "IMG_{seq:4}";
            const RenamePlan plan = plan_batch_rename(app(), targets);
            EXPECT_EQ(plan.conflicts, 0u) << s.what;
            for (const RenameItem& item : plan.items) new_name[fs::path(item.source).filename().string()] = item.new_name;
            return rename_displayed(app(), s.start, std::move(answers));
        };
        auto check = [&](const Scratch& dir, const std::string& when) {
            FolderRead read = read_folder(dir.path.string());
            std::map<std::size_t, int> seen;
            std::set<std::string> sidecars_of_photos;
            const SidecarCases cases = list_sidecar_cases(dir.path.string());
            for (const std::string& path : read.all_photos) {
                const auto it = std::find(photo_bytes.begin(), photo_bytes.end(), slurp(path));
                ASSERT_NE(it, photo_bytes.end()) << when << path;
                const std::size_t k = static_cast<std::size_t>(it - photo_bytes.begin());
                ++seen[k];
                const std::string& old_name = photos[k].name;
                const std::string name = fs::path(path).filename().string();
                EXPECT_TRUE(name == old_name || name == new_name[old_name]) << when << name << " holds " << old_name;
                auto rec = read.records.meta.find(path);
                if (s.records) {
                    ASSERT_NE(rec, read.records.meta.end()) << when << name;
                    EXPECT_EQ(rec->second.iptc ? rec->second.iptc->headline : "", "photo " + old_name) << when << name;
                } else {
                    EXPECT_TRUE(rec == read.records.meta.end() || !rec->second.iptc) << when << name;
                }
                const fs::path sidecar = sidecar_path(path, cases);
                sidecars_of_photos.insert(sidecar.filename().string());
                if (stems_with_sidecars.count(stem(old_name))) {
                    EXPECT_EQ(slurp(sidecar), "sidecar of " + stem(old_name)) << when << name << " holds " << old_name;
                    EXPECT_EQ(sidecar.extension().string(), "." + extension_of(stem(old_name))) << when << name;
                } else
                    EXPECT_FALSE(fs::exists(sidecar)) << when << name << " holds " << old_name;
            }
            EXPECT_EQ(seen.size(), photos.size()) << when;
            for (const auto& [k, times] : seen) EXPECT_EQ(times, 1) << when << photos[k].name;
            EXPECT_EQ(parked_files(dir.path), std::vector<std::string>{}) << when;
            for (const std::string& f : files_under(dir.path))
                if (is_sidecar_name(f)) {
                    EXPECT_TRUE(sidecars_of_photos.count(f)) << when << f << " is beside no photo";
                }
        };

        int operations = 0;
        {
            Scratch dir("pairs_kill_none");
            operations = run(dir, {});
            EXPECT_TRUE(app().rename_errors.empty()) << s.what << app().rename_errors.front();
            check(dir, std::string(s.what) + "uninterrupted: ");
            for (const Photo& p : photos) EXPECT_TRUE(fs::exists(dir / new_name[p.name])) << s.what << p.name;
        }
        for (int kill = 0; kill < operations && !HasFailure(); ++kill) {
            Scratch dir("pairs_kill");
            run(dir, {{kill, RENAME_HALT}});
            check(dir, std::string(s.what) + "killed before operation " + std::to_string(kill) + ": ");
        }
    }
}

// A shifting rename of eight photos (all with records, most with sidecars) cut short at each of its file
// operations in turn; then, before the folder is opened again (the window that renamed is gone), a copy into it
// from another folder of photos with decisions of their own whose names collide with the rename's old and new
// names, a RAW+JPEG pair sharing its sidecar among them; then the folder opened: every photo is there once,
// with its own record and sidecar, and the pair on one stem.
TEST_F(Rename, ACopyIntoAFolderWhoseRenameWasCutShortGivesEveryPhotoItsOwnDecisions) {
    constexpr int N = 8;
    auto old_name = [](int k) { return "IMG_000" + std::to_string(k) + ".JPG"; };
    auto new_name = [&](int k) { return old_name(k + 1); };  // "IMG_{seq:4}" from 2
    std::vector<std::string> photo_bytes;
    for (int k = 1; k <= N; ++k) photo_bytes.push_back(slurp_bytes_as_text(rawgen::make_jpeg(8, 8, 80, std::uint32_t(k))));
    // The copied photos: their names, bytes, and sidecar text (empty: none).
    struct Copied {
        std::string name, bytes, sidecar;
    };
    rawgen::TiffRawSpec raw;
    raw.sub_jpegs.push_back(rawgen::make_jpeg(8, 8, 80, 200));
    const std::vector<Copied> copied = {
        {"IMG_0001.JPG", slurp_bytes_as_text(rawgen::make_jpeg(8, 8, 80, 101)), ""},
        {"IMG_0004.CR2", slurp_bytes_as_text(rawgen::make_tiff_raw(raw)), "sidecar of the copied pair"},
        {"IMG_0004.JPG", slurp_bytes_as_text(rawgen::make_jpeg(8, 8, 80, 104)), "sidecar of the copied pair"},
        {"IMG_0005.JPG", slurp_bytes_as_text(rawgen::make_jpeg(8, 8, 80, 105)), "sidecar of the copied IMG_0005"},
        {"IMG_0009.JPG", slurp_bytes_as_text(rawgen::make_jpeg(8, 8, 80, 109)), ""},
    };
    Scratch card("card");
    std::vector<TargetPhoto> targets;
    for (const Copied& c : copied) {
        spit(card.path / c.name, c.bytes);
        if (!c.sidecar.empty()) spit(sidecar_path(card / c.name), c.sidecar);
        TargetPhoto t{card / c.name, {}};
        t.meta.stars = 1;
        t.meta.iptc.emplace().headline = "copied " + c.name;
        targets.push_back(std::move(t));
    }

    // Sets the folder up and renames it, the hook answering each operation; the number of operations asked.
    auto rename = [&](const Scratch& dir, std::map<int, int> answers) {
        std::map<std::string, ImageMeta> records;
        for (int k = 1; k <= N; ++k) {
            spit(dir.path / old_name(k), photo_bytes[k - 1]);
            if (k % 3 != 0) spit(sidecar_path(dir / old_name(k)), "sidecar of " + std::to_string(k));
            ImageMeta& m = records[dir / old_name(k)];
            m.stars = static_cast<std::uint8_t>(1 + k % 5);
            m.iptc.emplace().headline = "photo " + std::to_string(k);
        }
        EXPECT_TRUE(save_folder_state(dir.path.string(), records).ok());
        open_folder(app(), dir.path.string());
        return rename_displayed(app(), 2, std::move(answers));
    };
    auto copy_in = [&](const Scratch& dir) {
        auto [tx, rx] = make_channel<JobMessage>();
        TransferJob job{tx, targets, dir.str(), std::make_shared<std::atomic<bool>>(false), 0, 85, true, JobKind::Copy,
                        card.str()};
        tx = Sender<JobMessage>();
        run_transfer_job(std::move(job));
        std::vector<std::string> errors;
        while (auto m = rx.try_recv())
            if (m->error) errors.push_back(*m->error);
        return errors;
    };
    // What the folder's next opening finds: the photos with decisions not their own (or none), missing or there
    // twice.
    auto check = [&](const Scratch& dir, const std::string& when) {
        const FolderRead read = read_folder(dir.path.string());
        int faults = 0;
        std::map<std::string, int> seen;  // "photo k" or "copied NAME" -> times
        std::map<std::string, std::string> stem_of_copy;
        for (const std::string& path : read.all_photos) {
            const std::string bytes = slurp(path), name = fs::path(path).filename().string();
            std::string who, sidecar;
            if (auto it = std::find(photo_bytes.begin(), photo_bytes.end(), bytes); it != photo_bytes.end()) {
                const int k = static_cast<int>(it - photo_bytes.begin()) + 1;
                who = "photo " + std::to_string(k);
                if (k % 3 != 0) sidecar = "sidecar of " + std::to_string(k);
                EXPECT_TRUE(name == old_name(k) || name == new_name(k)) << when << name << " holds " << who;
            } else {
                for (const Copied& c : copied)
                    if (c.bytes == bytes) {
                        who = "copied " + c.name;
                        sidecar = c.sidecar;
                        stem_of_copy[c.name] = file_stem(name);
                    }
            }
            if (who.empty()) {
                ADD_FAILURE() << when << name << " is no photo of the test";
                ++faults;
                continue;
            }
            ++seen[who];
            auto rec = read.records.meta.find(path);
            const bool own_record = rec != read.records.meta.end() && rec->second.iptc && rec->second.iptc->headline == who;
            const bool own_sidecar = sidecar.empty() ? !fs::exists(sidecar_path(path)) : slurp(sidecar_path(path)) == sidecar;
            EXPECT_TRUE(own_record) << when << name << " (" << who << ") shows another photo's record, or none";
            EXPECT_TRUE(own_sidecar) << when << name << " (" << who << ") stands beside another photo's sidecar";
            faults += !own_record || !own_sidecar;
        }
        EXPECT_EQ(seen.size(), static_cast<std::size_t>(N) + copied.size()) << when;
        for (const auto& [who, times] : seen) EXPECT_EQ(times, 1) << when << who;
        EXPECT_EQ(stem_of_copy["IMG_0004.CR2"], stem_of_copy["IMG_0004.JPG"]) << when << "the pair split";
        EXPECT_EQ(parked_files(dir.path), std::vector<std::string>{}) << when;
        return faults;
    };

    int operations = 0;
    {
        Scratch dir("copy_after_none");
        operations = rename(dir, {});
        ASSERT_TRUE(app().rename_errors.empty()) << app().rename_errors.front();
        const std::vector<std::string> errors = copy_in(dir);
        EXPECT_TRUE(errors.empty()) << errors.front();
        EXPECT_EQ(check(dir, "uninterrupted: "), 0);
    }
    int faulty_points = 0, faulty_photos = 0;
    for (int kill = 0; kill < operations; ++kill) {
        const std::string when = "killed before operation " + std::to_string(kill) + " of " + std::to_string(operations) + ": ";
        Scratch dir("copy_after_kill");
        rename(dir, {{kill, RENAME_HALT}});
        const std::vector<std::string> errors = copy_in(dir);
        EXPECT_TRUE(errors.empty()) << when << errors.front();
        const int faults = check(dir, when);
        faulty_points += faults > 0;
        faulty_photos += faults;
    }
    std::printf("rename of %d photos cut short at each of %d operations, then a copy: %d kill points leave %d photos "
                "with decisions not their own\n",
                N, operations, faulty_points, faulty_photos);
}

// Two RAW+JPEG pairs split by a shifting rename, each JPEG given a copy of the sidecar its RAW took along,
// cut short at the copy for the second pair: before it, inside it (its temporary file written whole, not yet
// given its name) and after it. One opening settles the rename: the plan is gone, nothing is parked, and each
// photo is beside the sidecar it had.
TEST_F(Rename, ASplitPairsSecondSidecarCopyCutShortIsSettledAtOneOpening) {
    const std::vector<std::string> photos = {"IMG_0001.JPG", "IMG_0002.CR2", "IMG_0002.JPG",
                                             "IMG_0003.JPG", "IMG_0004.CR2", "IMG_0004.JPG"};
    // IMG_{seq:4} from 2: each old stem's photos and the sidecar each new name must be beside.
    const std::vector<std::pair<std::string, std::string>> after = {
        {"IMG_0002.JPG", "IMG_0001"}, {"IMG_0003.CR2", "IMG_0002"}, {"IMG_0004.JPG", "IMG_0002"},
        {"IMG_0005.JPG", "IMG_0003"}, {"IMG_0006.CR2", "IMG_0004"}, {"IMG_0007.JPG", "IMG_0004"}};
    enum class Cut { BeforeTheCopy, InsideTheCopy, AfterTheCopy };
    auto run = [&](const Scratch& dir, std::map<int, int> answers) {
        std::map<std::string, ImageMeta> records;
        std::uint32_t seed = 1;
        for (const std::string& p : photos) {
            rawgen::write_file(dir.path / p, rawgen::make_jpeg(8, 8, 80, seed++));
            records[dir / p].stars = 2;
        }
        for (const char* stem : {"IMG_0001", "IMG_0002", "IMG_0003", "IMG_0004"})
            spit(dir.path / (std::string(stem) + ".xmp"), std::string("sidecar of ") + stem);
        EXPECT_TRUE(save_folder_state(dir.path.string(), records).ok());
        open_folder(app(), dir.path.string());
        return rename_displayed(app(), 2, std::move(answers));
    };
    int operations = 0;
    {
        Scratch dir("split_second_none");
        operations = run(dir, {});
        ASSERT_TRUE(app().rename_errors.empty()) << app().rename_errors.front();
    }
    // The last three operations: the copy for the first pair, the copy for the second, the plan's removal.
    const int second_copy = operations - 2;
    for (const Cut cut : {Cut::BeforeTheCopy, Cut::InsideTheCopy, Cut::AfterTheCopy}) {
        for (int round = 0; round < 2; ++round) {  // a kill's outcome must not depend on the run
            Scratch dir("split_second");
            run(dir, {{cut == Cut::AfterTheCopy ? second_copy + 1 : second_copy, RENAME_HALT}});
            const std::string when = "cut " + std::to_string(static_cast<int>(cut)) + ", round " + std::to_string(round);
            ASSERT_TRUE(fs::exists(dir.path / "IMG_0004.xmp")) << when << ": the first copy was made";
            ASSERT_EQ(fs::exists(dir.path / "IMG_0007.xmp"), cut == Cut::AfterTheCopy) << when;
            ASSERT_TRUE(fs::exists(dir.path / RENAME_PLAN_NAME)) << when;
            if (cut == Cut::InsideTheCopy)
                spit(dir.path / job_temporary_name(99999, 0), slurp(dir.path / "IMG_0006.xmp"));

            const FolderRead read = read_folder(dir.path.string());  // one opening

            EXPECT_EQ(parked_files(dir.path), std::vector<std::string>{}) << when << ": the plan is settled";
            std::vector<std::string> names;
            for (const std::string& p : read.all_photos) names.push_back(fs::path(p).filename().string());
            std::vector<std::string> expected;
            for (const auto& [photo, stem] : after) {
                expected.push_back(photo);
                EXPECT_EQ(slurp(sidecar_path((dir / photo))), "sidecar of " + stem) << when << ": " << photo;
            }
            EXPECT_EQ(names, expected) << when;
        }
    }
}

// Renaming the photo the user is on carries it to its new name, in the grid, in the loupe on a burst's member
// and in the comparison: the status bar names it at its new place and the actions still apply to it.
TEST_F(Rename, TheCurrentPhotoStaysCurrentUnderItsNewName) {
    struct Case {
        const char* what;
        ViewMode view;
        bool burst;
    };
    for (const Case& c : {Case{"grid", ViewMode::Grid, false}, Case{"loupe on a burst", ViewMode::Loupe, true},
                          Case{"comparison", ViewMode::Compare, false}}) {
        SCOPED_TRACE(c.what);
        Scratch dir("current");
        open(dir, {"a.JPG", "b.JPG", "c.JPG", "d.JPG"});
        app().about.open = false;
        const std::string c_jpg = dir / "c.JPG";
        vntest::records(app()).meta[c_jpg].tagged = true;
        app().current = 2;
        app().view = c.view;
        if (c.burst) {
            app().open_burst = std::vector<std::string>{dir / "b.JPG", c_jpg};
            app().burst_index = 1;
            app().current = 1;
        }
        if (c.view == ViewMode::Compare) {
            app().compare_set = app().displayed;
            app().compare_columns = 2;
            app().compare_focus = 2;
            app().compare_first = 1;
        }
        h.frame();
        ASSERT_EQ(current_photo(app()), c_jpg);
        app().rename_scope = ActionScope::TaggedPhotos;
        app().rename_pattern = "z_{filename}";  // sorts last
        apply_batch_rename(app());
        ASSERT_TRUE(app().rename_errors.empty()) << app().rename_errors.front();
        const std::string renamed = dir / "z_c.JPG";
        ASSERT_TRUE(fs::exists(renamed));
        EXPECT_EQ(current_photo(app()), renamed);
        h.frame();
        const std::vector<std::string> status = h.texts_in("quor_status_bar");
        EXPECT_NE(std::find(status.begin(), status.end(), "4 / 4"), status.end());
        EXPECT_NE(std::find(status.begin(), status.end(), "z_c.JPG"), status.end());
        if (c.view != ViewMode::Compare) {
            EXPECT_EQ(app().current, 3u);
        }
    }
}

// After a rename the window says it is done, with the number of photos renamed, in either language, and its
// preview shows the folder as it now is: each photo under the name the pattern gives, which it keeps. Closed
// and opened again, it says no more.
TEST_F(Rename, TheWindowSaysTheRenameIsDoneAndShowsTheFolderAsItIs) {
    Scratch dir("done");
    open(dir, {"a.JPG", "b.JPG", "c.JPG"});
    app().about.open = false;
    app().show_rename = true;
    app().rename_pattern = "photo_{seq:2}";
    h.frames(2);
    auto says = [&](const std::string& text) {
        const std::vector<std::string> texts = h.texts_in("vn_rename");
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    };
    auto unchanged = [&] {
        const RenamePlan plan = plan_batch_rename(app(), collect_targets(app(), app().rename_scope));
        return std::all_of(plan.items.begin(), plan.items.end(),
                           [](const RenameItem& i) { return std::string(path_file_name(i.source)) == i.new_name; });
    };
    EXPECT_FALSE(unchanged());
    apply_batch_rename(app());
    ASSERT_TRUE(app().rename_errors.empty()) << app().rename_errors.front();
    h.frames(2);
    EXPECT_TRUE(says("Renommage termin\xC3\xA9 : 3 photo(s)"));
    EXPECT_TRUE(unchanged());
    EXPECT_EQ(files_under(dir.path), (std::vector<std::string>{"photo_01.JPG", "photo_02.JPG", "photo_03.JPG"}));
    quor::set_lang(quor::Lang::En);
    h.frame();
    EXPECT_TRUE(says("Rename finished: 3 photo(s)"));
    quor::set_lang(quor::Lang::Fr);
    h.press(vntest::escape_key());
    app().show_rename = true;
    h.frames(2);
    EXPECT_FALSE(says("Renommage termin\xC3\xA9 : 3 photo(s)"));
}

}  // namespace
}  // namespace vn
