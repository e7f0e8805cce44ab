// The folder counts the sidebar and the inspector show are kept between frames: after every kind of change of
// the records, the photo list or the bursts, the next frame shows the counts of the folder as it now is.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/library/library.h"
#include "support/harness.h"
#include "support/records.h"
#include "xmp/xmp.h"

namespace vn {
namespace {

namespace fs = std::filesystem;

// A folder of `n` small files named p0.jpg, p1.jpg, ... with the given records in its state file.
std::string make_folder(const fs::path& dir, int n, const std::map<std::string, ImageMeta>& by_name) {
    fs::create_directories(dir);
    for (int i = 0; i < n; ++i) std::ofstream(dir / ("p" + std::to_string(i) + ".jpg")) << "not a photo";
    std::map<std::string, ImageMeta> records;
    for (const auto& [name, m] : by_name) records[(dir / name).string()] = m;
    EXPECT_TRUE(save_folder_state(dir.string(), records).ok());
    return dir.string();
}

ImageMeta record(std::uint8_t stars, bool tagged, bool reject) {
    ImageMeta m;
    m.stars = stars;
    m.tagged = tagged;
    m.reject = reject;
    return m;
}

// One frame of the real driver, then what it showed: the counts must be those of the folder as it is now, and
// must have been taken from the current records (not a copy from an earlier frame).
FolderCounts shown(vntest::AppHarness& h) {
    h.frame();
    const App& app = h.app();
    EXPECT_TRUE(app.folder_counts_cache.valid);
    EXPECT_EQ(app.folder_counts_cache.counts, count_folder(app));
    return app.folder_counts_cache.counts;
}

class FolderCountsInDriver : public ::testing::Test {
protected:
    vntest::AppHarness h;
    App& app = h.app();
    fs::path root = h.data_dir() / "photos";

    void SetUp() override {
        app.about.open = false;
        // p0: 5 stars and tagged; p1: rejected; p2 and p3: no record.
        open_folder(app, make_folder(root / "a", 4, {{"p0.jpg", record(5, true, false)}, {"p1.jpg", record(0, false, true)}}));
        ASSERT_EQ(app.all_photos.size(), 4u);
        // The EXIF worker's summaries (no capture times here) arrive first, and the regrouping they cause runs,
        // so that the bursts made below stay as made.
        for (int i = 0; i < 2000 && (app.exif.size() < 4 || app.bursts_dirty); ++i) {
            h.frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_EQ(app.exif.size(), 4u);
        ASSERT_FALSE(app.bursts_dirty);
        ASSERT_EQ(shown(h), (FolderCounts{1, 1, 1, 0, 3}));
    }
    std::string photo(int i) const { return (root / "a" / ("p" + std::to_string(i) + ".jpg")).string(); }
    void make_current(int i) {
        for (std::size_t k = 0; k < app.displayed.size(); ++k)
            if (app.displayed[k] == photo(i)) app.current = k;
    }
};

TEST_F(FolderCountsInDriver, CullingKeysShowInTheNextFrame) {
    struct Step {
        int photo;
        quor::KeyPress key;
        FolderCounts expected;  // keepers, tagged, rejected, bursts, unrated
    };
    const std::vector<Step> steps = {
        {2, vntest::key(SDL_SCANCODE_T, SDLK_t), {1, 2, 1, 0, 3}},  // a record created by the action
        {2, vntest::key(SDL_SCANCODE_4, SDLK_4), {2, 2, 1, 0, 2}},
        {0, vntest::key(SDL_SCANCODE_T, SDLK_t), {2, 1, 1, 0, 2}},  // existing record, no size changes
        {0, vntest::key(SDL_SCANCODE_X, SDLK_x), {2, 1, 2, 0, 2}},
        {0, vntest::key(SDL_SCANCODE_0, SDLK_0), {1, 1, 2, 0, 3}},
        {1, vntest::key(SDL_SCANCODE_X, SDLK_x), {1, 1, 1, 0, 3}},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        make_current(steps[i].photo);
        h.press(steps[i].key);
        EXPECT_EQ(shown(h), steps[i].expected) << "step " << i;
    }
}

TEST_F(FolderCountsInDriver, AKeyFrameLeavesTheCountAndTheSaveToTheFrameItAsksFor) {
    // The tag key's own frame shows the counts from before it and copies no records for a save, both due;
    // it asks for the next frame at once, which makes them.
    make_current(2);
    app.last_flush = Clock::now() - std::chrono::seconds(1);
    h.press(vntest::key(SDL_SCANCODE_T, SDLK_t));
    EXPECT_TRUE(vntest::records(app).meta[photo(2)].tagged);
    EXPECT_TRUE(app.folder_counts_cache.deferred);
    EXPECT_EQ(app.folder_counts_cache.counts, (FolderCounts{1, 1, 1, 0, 3}));
    EXPECT_TRUE(vntest::records(app).state_dirty) << "no save in the key's frame";
    EXPECT_TRUE(h.asked_for_repaint_now());
    EXPECT_EQ(shown(h), (FolderCounts{1, 2, 1, 0, 3}));
    EXPECT_FALSE(app.folder_counts_cache.deferred);
    EXPECT_FALSE(vntest::records(app).state_dirty) << "saved in the next frame";
    // A save that key frames have left for a second (a key held down) is made in one of them.
    make_current(3);
    app.last_flush = Clock::now() - std::chrono::seconds(3);
    h.press(vntest::key(SDL_SCANCODE_T, SDLK_t));
    EXPECT_TRUE(vntest::records(app).state_dirty);
    app.save_put_off = Clock::now() - std::chrono::milliseconds(1100);
    h.press(vntest::key(SDL_SCANCODE_T, SDLK_t));
    EXPECT_FALSE(vntest::records(app).state_dirty);
}

TEST_F(FolderCountsInDriver, OpeningAFolderOfTheSameSizeShowsItsOwnCounts) {
    // As many photos and records as the first folder, other flags: only the opening itself tells them apart.
    open_folder(app, make_folder(root / "b", 4, {{"p2.jpg", record(0, true, true)}, {"p3.jpg", record(4, true, false)}}));
    EXPECT_EQ(shown(h), (FolderCounts{1, 2, 1, 0, 3}));
    open_folder(app, make_folder(root / "c", 0, {}));
    EXPECT_EQ(shown(h), FolderCounts{});
}

TEST_F(FolderCountsInDriver, ChangesMadeOutsideTheCullingActionsShowInTheNextFrame) {
    struct Case {
        const char* what;
        std::function<void()> change;
        FolderCounts expected;
    };
    const std::vector<Case> cases = {
        {"capture times join p2 and p3 into a burst",
         [&] {
             app.exif[photo(2)].timestamp_ms = 1000;
             app.exif[photo(3)].timestamp_ms = 1500;
             regroup_bursts(app, Clock::now());
         },
         {1, 1, 1, 1, 3}},
        {"the burst is split again",
         [&] {
             app.exif[photo(3)].timestamp_ms = 9000;
             regroup_bursts(app, Clock::now());
         },
         {1, 1, 1, 0, 3}},
        // A rename takes the photo's record along when it has one; a record left under the new name by a
        // photo no longer in the folder stays. p2 (no record) becomes q1, whose leftover record is 5 stars and
        // tagged: the sizes of the photo list and of the records stay, the counts do not.
        {"a rename onto the name of a leftover record",
         [&] {
             vntest::records(app).meta[(root / "a" / "q1.jpg").string()] = record(5, true, false);
             h.frame();
             std::vector<std::string>& photos = app.all_photos.edit();
             std::replace(photos.begin(), photos.end(), photo(2), (root / "a" / "q1.jpg").string());
             sort_by_path(photos);
             vntest::records(app).state_dirty = true;
             app.bursts_dirty = true;
             refresh_displayed_list(app);
         },
         {2, 2, 1, 0, 2}},
        {"a move takes p0 out of the folder",
         [&] {
             std::erase(app.all_photos.edit(), photo(0));
             vntest::records(app).meta.erase(photo(0));
             vntest::records(app).state_dirty = true;
             refresh_displayed_list(app);
         },
         {1, 1, 1, 0, 2}},
        // Results applied without rebuilding the displayed list, as the AI's ratings are.
        {"a rating while nothing is pending",
         [&] {
             save_pending_changes(app);
             h.frame();
             vntest::records(app).meta[photo(1)].stars = 4;
             vntest::records(app).state_dirty = true;
         },
         {2, 1, 1, 0, 1}},
        // From a clean state: the flag is set and cleared again before the panels draw.
        {"a rating in the frame of a periodic save, which runs before the panels",
         [&] {
             save_pending_changes(app);
             h.frame();
             vntest::records(app).meta[photo(1)].stars = 3;
             vntest::records(app).state_dirty = true;
             app.last_flush = Clock::now() - std::chrono::seconds(1);
         },
         {1, 1, 1, 0, 1}},
        {"a rating while a change is pending, told by note_records_changed",
         [&] {
             vntest::records(app).meta[photo(1)].stars = 0;
             vntest::records(app).meta[(root / "a" / "q1.jpg").string()].tagged = false;
             vntest::records(app).state_dirty = true;
             note_records_changed(app);
         },
         {1, 0, 1, 0, 2}},
    };
    for (const Case& c : cases) {
        c.change();
        EXPECT_EQ(shown(h), c.expected) << c.what;
    }
}

}  // namespace
}  // namespace vn

namespace vn {
namespace {

// The count steps through the records beside the photo list; where the two orders part (the photo list's
// path order is not the map's), every photo must still find its record.
TEST(CountFolder, PhotoListInAnotherOrderThanTheRecords) {
    App app;
    app.all_photos = {"/f/b/z.jpg", "/f/a-1.jpg", "/f/a.jpg", "/f/A.jpg", "/f/a/b.jpg", "/f/c.jpg"};
    vntest::records(app).meta["/f/a.jpg"].stars = 5;
    vntest::records(app).meta["/f/A.jpg"].tagged = true;
    vntest::records(app).meta["/f/a/b.jpg"].reject = true;
    vntest::records(app).meta["/f/b/z.jpg"].stars = 4;
    vntest::records(app).meta["/elsewhere.jpg"].stars = 5;  // a record of a photo not in the folder counts nowhere
    app.bursts = {{"/f/a.jpg", "/f/A.jpg"}, {"/f/c.jpg"}};
    const FolderCounts expected{2, 1, 1, 1, 4};
    EXPECT_EQ(count_folder(app), expected);
    std::reverse(app.all_photos.edit().begin(), app.all_photos.edit().end());
    EXPECT_EQ(count_folder(app), expected);
}

}  // namespace
}  // namespace vn
