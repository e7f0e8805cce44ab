// Batch rename on real folders through the application object: conflicts (sidecar names included), photos
// exchanging names with their records and sidecars, leftover temporary names and a failed revert.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "../ingest/card_fixture.h"
#include "app/file_ops/file_ops.h"
#include "app/ai/ai_ui.h"
#include "app/library/library.h"
#include "app/pipeline/pipeline_ui.h"
#include "decoder/cache.h"
#include "harness.h"

namespace vn {
namespace {

using namespace vn::test;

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
        app().meta[dir / photo].stars = stars;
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

TEST_F(Rename, PhotosExchangingNamesKeepTheirRecordsSidecarsAndPictures) {
    Scratch dir("swap");
    open(dir, {"1.JPG", "2.JPG"}, {"1.xmp", "2.xmp"});
    const std::string one = dir / "1.JPG", two = dir / "2.JPG";
    const std::string bytes_one = slurp(one), bytes_two = slurp(two);
    rate(dir, "1.JPG", 2);
    rate(dir, "2.JPG", 5);
    app().crops[two] = CropRect{0.1f, 0.2f, 0.5f, 0.6f};
    app().adjustments[one].contrast = 30;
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
    EXPECT_EQ(files_under(dir.path), (std::vector<std::string>{"1.JPG", "1.xmp", "2.JPG", "2.xmp"}));
    EXPECT_EQ(slurp(one), bytes_two);
    EXPECT_EQ(slurp(two), bytes_one);
    EXPECT_EQ(slurp(dir.path / "1.xmp"), "sidecar of 2.xmp");
    EXPECT_EQ(slurp(dir.path / "2.xmp"), "sidecar of 1.xmp");
    EXPECT_EQ(app().meta.at(one).stars, 5);
    EXPECT_EQ(app().meta.at(two).stars, 2);
    ASSERT_TRUE(app().crops.count(one));
    EXPECT_FALSE(app().crops.count(two));
    EXPECT_EQ(app().adjustments.at(two).contrast, 30);
    EXPECT_FALSE(app().adjustments.count(one) && app().adjustments.at(one).contrast != 0);
    EXPECT_EQ(app().thumb_textures.at(one).id, thumb_two.id) << "the thumbnail follows its photo";
    EXPECT_FALSE(app().preview_textures.entries.count(one)) << "a preview under the name shows the other photo";
    EXPECT_TRUE(app().thumb_released.empty());
    EXPECT_FALSE(fs::exists(*cached)) << "the disk cache under the name holds the other photo";
    EXPECT_EQ(app().all_photos, (std::vector<std::string>{one, two}));
    EXPECT_TRUE(app().state_dirty && app().bursts_dirty);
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
    ASSERT_EQ(app().meta.at(one).stars, 5) << "2.JPG is now 1.JPG";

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
    EXPECT_FALSE(app().adjustments.count(one)) << "the proposal was made from the other photo";
    EXPECT_FALSE(app().meta.at(one).ai_description);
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

TEST_F(Rename, LeftoverTemporaryNamesFailTheirPhotoAndNothingElse) {
    Scratch dir("leftover");
    open(dir, {"1.JPG", "2.JPG", "3.JPG"}, {"2.xmp"});
    const std::string bytes_two = slurp(dir / "2.JPG");
    spit(dir.path / ".vn_ren_0.tmp", "left by an interrupted run");
    spit(dir.path / ".vn_ren_1.xmp", "left by an interrupted run");
    app().rename_scope = ActionScope::DisplayedPhotos;
    app().rename_pattern = "n{seq}";
    ASSERT_EQ(conflicts(), 0u);

    apply_batch_rename(app());

    ASSERT_EQ(app().rename_errors.size(), 2u);
    EXPECT_EQ(app().rename_errors[0], "1.JPG : File exists");
    EXPECT_EQ(app().rename_errors[1], "2.JPG : le sidecar ne peut pas suivre la photo : File exists");
    EXPECT_EQ(files_under(dir.path),
              (std::vector<std::string>{".vn_ren_0.tmp", ".vn_ren_1.xmp", "1.JPG", "2.JPG", "2.xmp", "n3.JPG"}));
    EXPECT_EQ(slurp(dir / "2.JPG"), bytes_two) << "put back with its sidecar";
    EXPECT_EQ(slurp(dir.path / ".vn_ren_0.tmp"), "left by an interrupted run");
    EXPECT_EQ(app().all_photos, (std::vector<std::string>{dir / "1.JPG", dir / "2.JPG", dir / "n3.JPG"}));
}

TEST_F(Rename, FailedRevertNamesTheTemporaryFileHoldingThePhoto) {
    // 3 -> 1, 1 -> 2, 2 -> 3; the leftover blocks the first, so 2 cannot take 3's name, and by then 1 holds
    // its old name: it stays under its temporary name, which its error line gives.
    Scratch dir("revert");
    open(dir, {"1.JPG", "2.JPG", "3.JPG"});
    const std::string bytes_two = slurp(dir / "2.JPG");
    rate(dir, "3.JPG", 5);
    rate(dir, "1.JPG", 4);
    rate(dir, "2.JPG", 3);
    order_by_rating();
    spit(dir.path / ".vn_ren_0.tmp", "leftover");
    app().rename_scope = ActionScope::DisplayedPhotos;
    app().rename_pattern = "{seq}";
    ASSERT_EQ(conflicts(), 0u);

    apply_batch_rename(app());

    ASSERT_EQ(app().rename_errors.size(), 2u);
    EXPECT_EQ(app().rename_errors[0], "3.JPG : File exists");
    EXPECT_EQ(app().rename_errors[1], "2.JPG : File exists ; la photo est rest\xC3\xA9" "e sous .vn_ren_2.tmp");
    EXPECT_EQ(slurp(dir.path / ".vn_ren_2.tmp"), bytes_two);
    EXPECT_EQ(app().meta.at(dir / "2.JPG").stars, 4) << "the photo now called 2.JPG is the one rated 4";
    EXPECT_EQ(app().all_photos, (std::vector<std::string>{dir / "2.JPG", dir / "3.JPG"}));
}

}  // namespace
}  // namespace vn
