// Two windows on one folder that do not share a folder lock (two users, two application folders): neither's
// save drops a record the other saved, and a record a window took back itself goes with its sidecar.
#include <gtest/gtest.h>

#include "app/decode_workers/decode_workers.h"
#include "app/library/library.h"
#include "test_util.h"
#include "xmp/xmp.h"

namespace vn {
namespace {

using vntest::Scratch;

// Each window with an application folder of its own: its own runtime and state folders, so its own lock
// folder. In one process both hold the folder's one lock (a process never refuses itself), as two
// programs with lock folders of their own both open the folder.
struct Window {
    Scratch data{"window"};
    std::unique_ptr<App> app;
    explicit Window(const std::string& folder) {
        // The thumbnail workers' cache, in this test's folders.
        static const Scratch cache("cache");
        static const vntest::EnvGuard cache_env("LOCALAPPDATA", cache.str().c_str());
        const vntest::EnvGuard runtime("XDG_RUNTIME_DIR", (data / "runtime").c_str());
        const vntest::EnvGuard state("XDG_STATE_HOME", (data / "state").c_str());
        app = vntest::app_with_exif_channel();
        open_folder(*app, folder);
    }
    ~Window() { vntest::finish_workers(*app); }
    void edit(const std::string& photo, const std::function<void(ImageMeta&)>& change) {
        edit_record(*app, photo, change);
        save_pending_changes(*app);
        EXPECT_FALSE(app->save_error) << *app->save_error;
    }
};

// Window 1 rates and tags A, and crops C (a crop lives in the sidecar alone), window 2 (opened before) rates
// B and brightens A: the folder opened afresh has all of it, each in its sidecar; a record window 2 read and
// took back goes, with its sidecar.
TEST(TwoWindows, NeitherWindowsSaveDropsWhatTheOtherSaved) {
    Scratch dir;
    const std::string a = dir / "A.jpg", b = dir / "B.jpg", c = dir / "C.jpg";
    for (const std::string& photo : {a, b, c}) vntest::spit(photo, "x");
    const CropRect crop{0.25f, 0.25f, 0.75f, 0.75f};
    Window second(dir.str());  // opened first: it never read what the first window saves
    Window first(dir.str());
    ASSERT_EQ(first.app->current_folder, dir.str());
    ASSERT_EQ(second.app->current_folder, dir.str());

    first.edit(a, [](ImageMeta& m) {
        m.stars = 5;
        m.tagged = true;
    });
    set_crop(*first.app, c, crop);
    save_pending_changes(*first.app);
    second.edit(b, [](ImageMeta& m) { m.stars = 3; });

    FolderRead afresh = read_folder(dir.str());
    ASSERT_EQ(afresh.records.meta.count(a), 1u);
    EXPECT_EQ(afresh.records.meta.at(a).stars, 5);
    EXPECT_TRUE(afresh.records.meta.at(a).tagged);
    EXPECT_EQ(load_folder_state(dir.str()).count(a), 1u) << "in the state file";
    ASSERT_EQ(afresh.records.meta.count(b), 1u);
    EXPECT_EQ(afresh.records.meta.at(b).stars, 3);
    const XmpValues in_a = read_xmp_values(vntest::slurp(dir / "A.xmp"));
    EXPECT_EQ(in_a.rating, 5);
    EXPECT_TRUE(in_a.tagged);
    ASSERT_EQ(afresh.records.crops.count(c), 1u);
    EXPECT_EQ(afresh.records.crops.at(c), crop);

    // A development value the second window gives A (whose record it never read) goes into A's sidecar with
    // the first window's rating and tag.
    AdjustParams brighter;
    brighter.brightness = 0.5f;
    set_adjustments(*second.app, a, brighter);
    second.edit(b, [](ImageMeta& m) { m.tagged = true; });
    const XmpValues in_a_again = read_xmp_values(vntest::slurp(dir / "A.xmp"));
    EXPECT_EQ(in_a_again.rating, 5);
    EXPECT_TRUE(in_a_again.tagged);
    EXPECT_EQ(in_a_again.adjust.brightness, 0.5f);

    // The first window saves again, without having read B: B stays.
    first.edit(a, [](ImageMeta& m) { m.color = 2; });
    EXPECT_EQ(load_folder_state(dir.str()).at(b).stars, 3);
    EXPECT_EQ(read_xmp_values(vntest::slurp(dir / "B.xmp")).rating, 3);

    // A record the second window read and took back to nothing goes, with its sidecar.
    open_folder(*second.app, dir.str());
    second.edit(a, [](ImageMeta& m) {
        m.stars = 0;
        m.tagged = false;
        m.color.reset();
    });
    afresh = read_folder(dir.str());
    EXPECT_EQ(afresh.records.meta.count(a) && !has_nothing_to_store(afresh.records.meta.at(a)), false);
    EXPECT_EQ(load_folder_state(dir.str()).count(a), 0u);
    EXPECT_FALSE(std::filesystem::exists(dir / "A.xmp"));
    EXPECT_EQ(afresh.records.meta.at(b).stars, 3);
}

}  // namespace
}  // namespace vn
