// The photo library on the application object: orderings, the displayed list, culling actions, compare,
// scopes and the IPTC batch, bursts, folder opening with the sidecar import, saving, and a round trip on
// real JPEG files.
#include <sys/resource.h>

#include <condition_variable>
#include <csignal>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>

#include "app/decode_workers/decode_workers.h"
#include "app/library/library.h"
#include "info/exif_record.h"
#include "info/unicode.h"
#include "vars/vars.h"
#include "test_util.h"
#include "xmp/save_writer.h"
#include "xmp/xmp.h"
#include "platform/wording.h"
#include "support/records.h"

namespace vn {
namespace {

// A write to the records outside the library does not compile: App hands them out as a const Records& alone.
template <class A>
concept writes_records = requires(A& app, const std::string& p) { app.records().meta[p]; } ||
                         requires(A& app, const std::string& p) { app.records().adjustments.erase(p); } ||
                         requires(A& app) { app.records().crops.clear(); } ||
                         requires(A& app) { app.records().state_dirty = true; } ||
                         requires(A& app) { app.records().xmp_dirty = true; } ||
                         requires(A& app, TrackedMap<ImageMeta>& m) { std::swap(app.records().meta, m); } ||
                         requires(A& app) { app.records_; } || requires(A& app) { app.meta; };
static_assert(!writes_records<App>);
static_assert(std::is_const_v<std::remove_reference_t<decltype(std::declval<App&>().records())>>);
// The same writes through the library's access compile, so the assertion above tests what it says.
template <class R>
concept writes_maps = requires(R& r, const std::string& p, TrackedMap<ImageMeta>& m) {
    r.meta[p];
    r.adjustments.erase(p);
    r.crops.clear();
    r.state_dirty = true;
    std::swap(r.meta, m);
};
static_assert(writes_maps<Records>);

using vntest::Scratch;
namespace fs = std::filesystem;

// The thumbnail workers of opened folders write their disk cache under LOCALAPPDATA: keep it in a folder
// of this test run.
const Scratch& app_data_dir() {
    static Scratch dir;
    static const vntest::EnvGuard env("LOCALAPPDATA", dir.str().c_str());
    return dir;
}

std::unique_ptr<App> make_app() {
    app_data_dir();
    return vntest::app_with_exif_channel();
}

using vntest::finish_workers;

std::vector<std::string> names(const std::vector<std::string>& paths) {
    std::vector<std::string> out;
    for (const auto& p : paths) out.push_back(fs::path(p).filename().string());
    return out;
}

// [SECTION] Orderings

TEST(Orderings, PathOrder) {
    std::vector<std::string> p = {"/f/b.jpg", "/f/a.jpg", "/f/A.JPG", "/f/A.CR2", "/f/IMG_9.JPG", "/f/IMG_10.JPG",
                                  "/f/Z.jpg"};
    sort_by_path(p);
    EXPECT_EQ(names(p), (std::vector<std::string>{"A.CR2", "A.JPG", "IMG_10.JPG", "IMG_9.JPG", "Z.jpg", "a.jpg",
                                                  "b.jpg"}));
    EXPECT_TRUE(path_equal("C:\\f\\a.jpg", "C:/f//a.jpg"));
    EXPECT_TRUE(path_equal("/f/./a.jpg", "/f/a.jpg/"));
    EXPECT_FALSE(path_equal("/f/a.jpg", "/f/A.jpg"));
    EXPECT_TRUE(path_less("/f", "/f/a"));
    EXPECT_TRUE(path_less("/f/a/b", "/f/a b"));  // components, not bytes: "a" < "a b" although ' ' < '/'
    EXPECT_FALSE(path_less("/f/a b", "/f/a/b"));
    // Byte order of UTF-8: é (0xC3) after every ASCII letter.
    EXPECT_TRUE(path_less("/f/z.jpg", "/f/é.jpg"));
}

TEST(Orderings, RatingAndCaptureTime) {
    std::map<std::string, ImageMeta> meta;
    meta["/f/a"].stars = 5;
    meta["/f/c"].stars = 3;
    meta["/f/d"].stars = 3;
    std::vector<std::string> p = {"/f/d", "/f/b", "/f/c", "/f/a"};
    sort_by_rating(p, meta);
    EXPECT_EQ(p, (std::vector<std::string>{"/f/a", "/f/c", "/f/d", "/f/b"}));
    std::vector<std::pair<std::string, std::int64_t>> t = {{"x", 5}, {"y", 1}, {"z", 5}, {"w", -3}};
    sort_by_capture_time(t);
    EXPECT_EQ(t, (std::vector<std::pair<std::string, std::int64_t>>{{"w", -3}, {"y", 1}, {"x", 5}, {"z", 5}}));
    // 21 elements and more go through the merge sort: still stable.
    std::vector<std::pair<std::string, std::int64_t>> many;
    for (int i = 0; i < 30; ++i) many.emplace_back(std::to_string(100 + i), i % 2);
    sort_by_capture_time(many);
    EXPECT_EQ(many[0].first, "100");
    EXPECT_EQ(many[15].first, "101");
}

TEST(Orderings, SupportedPhotos) {
    const std::pair<const char*, bool> cases[] = {
        {"IMG_1.JPG", true}, {"IMG_1.Jpeg", true}, {"x.iiq", true}, {"x.3FR", true},  {"IMG_1.jpg.bak", false},
        {".jpg", false},     {"/d/.jpg", false},   {"noext", false}, {"a.tif", false}, {"dir.jpg/file", false},
    };
    for (auto [path, want] : cases) EXPECT_EQ(is_supported_photo(path), want) << path;
    // The EXIF reader is given a photo only in the format its extension names: every photo extension names one.
    for (const char* e : SUPPORTED_EXTENSIONS) EXPECT_TRUE(photo_format_named(e).has_value()) << e;
}

// [SECTION] Displayed list

struct ListFixture : ::testing::Test {
    std::unique_ptr<App> app = make_app();
    void photos(std::initializer_list<const char*> list) {
        for (const char* n : list) app->all_photos.edit().push_back(std::string("/f/") + n);
    }
    std::vector<std::string> shown() { return names(app->displayed); }
};

TEST_F(ListFixture, FiltersAndCounts) {
    photos({"a.jpg", "b.jpg", "c.jpg", "d.jpg"});
    vntest::records(*app).meta["/f/a.jpg"].stars = 4;
    vntest::records(*app).meta["/f/b.jpg"].reject = true;
    vntest::records(*app).meta["/f/b.jpg"].stars = 5;
    vntest::records(*app).meta["/f/c.jpg"].color = 0;
    vntest::records(*app).meta["/f/d.jpg"] = ImageMeta{};  // the empty record behaves like no record
    app->thumb_failures["/f/c.jpg"] = "bad";
    refresh_displayed_list(*app);
    EXPECT_EQ(app->displayed.size(), 4u);
    EXPECT_EQ(app->thumbs_missing, 3u);

    struct Case {
        std::function<void(App&)> set;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {[](App& a) { a.min_stars = 4; }, {"a.jpg", "b.jpg"}},
        {[](App& a) { a.min_stars = 0; }, {"a.jpg", "b.jpg", "c.jpg", "d.jpg"}},
        {[](App& a) { a.reject_filter = RejectFilter::HideRejected; }, {"a.jpg", "c.jpg", "d.jpg"}},
        {[](App& a) { a.reject_filter = RejectFilter::OnlyRejected; }, {"b.jpg"}},
        {[](App& a) { a.reject_filter = static_cast<RejectFilter>(9); }, {"b.jpg"}},
        {[](App& a) { a.color_filter = 0; }, {"c.jpg"}},
        {[](App& a) { a.tagged_only = true; }, {}},
        {[](App& a) { a.sort_by_rating_on = true; }, {"b.jpg", "a.jpg", "c.jpg", "d.jpg"}},
    };
    for (const Case& c : cases) {
        auto fresh = make_app();
        fresh->all_photos = app->all_photos;
        vntest::records(*fresh).meta = vntest::records(*app).meta;
        c.set(*fresh);
        refresh_displayed_list(*fresh);
        EXPECT_EQ(names(fresh->displayed), c.want);
        EXPECT_EQ(fresh->current.has_value(), !c.want.empty());
    }
}

TEST_F(ListFixture, SearchCoversNameIptcAndCamera) {
    photos({"img_0001.cr2", "IMG_0002.JPG", "sea.jpg", "copy.jpg", "cam.jpg", "ai.jpg"});
    vntest::records(*app).meta["/f/sea.jpg"].iptc = IptcData{"", "", "", "", {"Landscape"}, "", ""};
    vntest::records(*app).meta["/f/copy.jpg"].iptc = IptcData{"", "Landmark Inc", "", "", {}, "", ""};
    vntest::records(*app).meta["/f/ai.jpg"].ai_description = "land";
    app->exif["/f/cam.jpg"].camera = "Canon EOS";
    vntest::records(*app).meta["/f/cam.jpg"].iptc = IptcData{"Renée", "", "", "", {}, "", "ΕΛΛΆΣ"};
    struct Case {
        const char* search;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"  IMG \t", {"IMG_0002.JPG", "img_0001.cr2"}},
        {"land", {"sea.jpg"}},  // not the copyright, not the AI text
        {"eos", {"cam.jpg"}},
        {"RENÉE", {"cam.jpg"}},
        {"ελλάς", {"cam.jpg"}},
        {"", {"IMG_0002.JPG", "ai.jpg", "cam.jpg", "copy.jpg", "img_0001.cr2", "sea.jpg"}},
    };
    for (const Case& c : cases) {
        app->search = c.search;
        refresh_displayed_list(*app);
        EXPECT_EQ(shown(), c.want) << c.search;
    }
}

TEST_F(ListFixture, SameListAsAPlainFilterWhateverTheOrderOfThePhotos) {
    // Photos of two folders, in an order that is neither path order nor the maps' order, with records,
    // camera names, thumbnails, failures and released textures for some: every filter, search and sort gives what a plain
    // lookup of each photo gives, and the queue waits for exactly the photos without a thumbnail. Some
    // searches keep a photo in a hundred, so that the lookups jump far ahead in the maps.
    const int n = 2400;
    for (int i = 0; i < n; ++i) {
        const int k = (i * 97) % n;  // a permutation of 0..n-1
        char name[40];
        std::snprintf(name, sizeof name, "%s/%s%03d.jpg", k % 5 == 0 ? "/g" : "/f", k % 3 ? "img_" : "IMG_", k);
        const std::string p = name;
        app->all_photos.edit().push_back(p);
        if (k % 3 != 1) vntest::records(*app).meta[p].stars = static_cast<std::uint8_t>(k % 6);
        if (k % 7 == 0) vntest::records(*app).meta[p].tagged = true;
        if (k % 4 == 0) app->exif[p].camera = k % 8 ? "Canon EOS" : "Sony";
        if (k % 6 == 0) app->thumb_textures[p] = quor::Texture{static_cast<std::uint32_t>(k + 1), 1, 1};
        if (k % 10 == 3) app->thumb_failures[p] = "bad";
        if (k % 10 == 7) app->thumb_released.insert(p);  // comes back when in view: not waited for
    }
    app->decode_queue = make_decode_queue({});
    struct Case {
        const char* search;
        std::optional<std::uint8_t> min_stars;
        bool tagged_only;
        bool by_rating;
    };
    const Case cases[] = {{"", {}, false, false},     {"1", {}, false, false},     {"canon", {}, false, true},
                          {"img_0", 2, false, false}, {"", {}, true, true},        {"sony", {}, false, false},
                          {"IMG_1", 4, false, true},  {"nothing", {}, false, false}, {"", 1, false, true},
                          {"img_11", {}, false, false}, {"IMG_20", 1, false, true}, {"img_2390", {}, false, false}};
    for (const Case& c : cases) {
        app->search = c.search;
        app->min_stars = c.min_stars;
        app->tagged_only = c.tagged_only;
        app->sort_by_rating_on = c.by_rating;
        refresh_displayed_list(*app);

        const std::string needle = lower_case_full(c.search);
        std::vector<std::string> want;
        for (const std::string& p : app->all_photos) {
            const auto m = vntest::records(*app).meta.find(p);
            const ImageMeta record = m == vntest::records(*app).meta.end() ? ImageMeta{} : clone_image_meta(m->second);
            if (c.min_stars && record.stars < *c.min_stars) continue;
            if (c.tagged_only && !record.tagged) continue;
            const auto e = app->exif.find(p);
            const bool named = lower_case_full(std::string(path_file_name(p))).find(needle) != std::string::npos;
            const bool camera = e != app->exif.end() && e->second.camera &&
                                lower_case_full(*e->second.camera).find(needle) != std::string::npos;
            if (named || camera) want.push_back(p);
        }
        std::stable_sort(want.begin(), want.end(), [](const auto& a, const auto& b) { return path_less(a, b); });
        auto stars = [&](const std::string& p) { return vntest::records(*app).meta.count(p) ? vntest::records(*app).meta.at(p).stars : 0; };
        if (c.by_rating)
            std::stable_sort(want.begin(), want.end(), [&](const auto& a, const auto& b) { return stars(a) > stars(b); });
        EXPECT_EQ(app->displayed, want) << c.search;

        std::map<std::string, std::uint64_t> jobs;
        for (std::size_t i = 0; i < want.size(); ++i)
            if (!app->thumb_textures.count(want[i]) && !app->thumb_failures.count(want[i]) &&
                !app->thumb_released.count(want[i]))
                jobs[want[i]] = i;
        EXPECT_EQ(app->thumbs_missing, jobs.size()) << c.search;
        std::lock_guard lock(app->decode_queue->mutex);
        EXPECT_EQ(app->decode_queue->jobs, jobs) << c.search;
    }
}

// The search keeps what it reads of the photos between keystrokes: after any change of the names, the
// records or the EXIF summaries, a keystroke finds what a plain look at each photo finds.
TEST_F(ListFixture, SearchFollowsEveryChangeBetweenKeystrokes) {
    photos({"IMG_0001.JPG", "img_0002.jpg", "Москва_03.jpg", "\xff\xfe bad.jpg", "sea.jpg", "z.cr2"});
    app->exif["/f/IMG_0001.JPG"].camera = "SONY ILCE-6000";
    app->exif["/f/IMG_0001.JPG"].lens = "E 16-50mm F3.5-5.6";
    app->exif["/f/sea.jpg"].camera = "Canon EOS R5";
    struct Step {
        const char* what;
        std::function<void(App&)> change;
    };
    const Step steps[] = {
        {"nothing yet", [](App&) {}},
        {"a summary arrives", [](App& a) { a.exif["/f/img_0002.jpg"].lens = "Лейка 50"; }},
        {"a summary replaced", [](App& a) { a.exif.insert_or_assign("/f/sea.jpg", ExifInfo{}); }},
        {"a summary taken away", [](App& a) { a.exif.erase("/f/IMG_0001.JPG"); }},
        {"a caption given", [](App& a) { vntest::records(a).meta["/f/z.cr2"].iptc = IptcData{"", "", "", "Sony at sea", {}, "", ""}; }},
        {"the caption taken back", [](App& a) { vntest::records(a).meta["/f/z.cr2"].iptc.reset(); }},
        {"a photo renamed", [](App& a) {
             std::vector<std::string>& list = a.all_photos.edit();
             list[4] = "/f/Leica_sea.jpg";
             sort_by_path(list);
             a.exif["/f/Leica_sea.jpg"].camera = "Leica M";
         }},
        {"the summaries replaced", [](App& a) {
             a.exif.clear();
             a.exif["/f/Москва_03.jpg"].camera = "SONY A7";
         }},
        {"another list of photos", [](App& a) { a.all_photos = {"/f/sony.jpg", "/f/Москва_03.jpg"}; }},
        {"a summary arrives in that list, in path order", [](App& a) { a.exif["/f/sony.jpg"].camera = "Canon"; }},
    };
    const char* needles[] = {"img", "москва", "sony", "лейка", "canon", "e 16", "leica", "sea", "bad", "zz"};
    for (const Step& step : steps) {
        step.change(*app);
        for (const char* needle : needles) {
            app->search = needle;
            refresh_displayed_list(*app);
            std::vector<std::string> want;
            auto has = [&](const std::string& text) { return lower_case_full(text).find(needle) != std::string::npos; };
            for (const std::string& p : app->all_photos) {
                const std::string name(path_file_name(p));
                bool hit = utf8_is_valid(name) && has(name);
                if (const auto m = vntest::records(*app).meta.find(p); m != vntest::records(*app).meta.end() && m->second.iptc)
                    hit = hit || has(m->second.iptc->caption);
                if (const auto e = app->exif.find(p); e != app->exif.end())
                    hit = hit || (e->second.camera && has(*e->second.camera)) || (e->second.lens && has(*e->second.lens));
                if (hit) want.push_back(p);
            }
            EXPECT_EQ(app->displayed, want) << step.what << ", searching \"" << needle << "\"";
        }
    }
}

TEST_F(ListFixture, CurrentPhotoIsKeptByPath) {
    photos({"a.jpg", "b.jpg", "c.jpg"});
    refresh_displayed_list(*app);
    app->current = 1;
    vntest::records(*app).meta["/f/b.jpg"].stars = 1;
    app->sort_by_rating_on = true;
    refresh_displayed_list(*app);
    EXPECT_EQ(shown(), (std::vector<std::string>{"b.jpg", "a.jpg", "c.jpg"}));
    EXPECT_EQ(app->current, 0u);
    app->current = 2;
    app->min_stars = 1;  // c.jpg filtered out: the first displayed photo becomes current
    refresh_displayed_list(*app);
    EXPECT_EQ(app->current, 0u);
    app->min_stars = 5;
    refresh_displayed_list(*app);
    EXPECT_TRUE(app->displayed.empty());
    EXPECT_FALSE(app->current);
    EXPECT_EQ(app->thumbs_missing, 0u);
}

TEST_F(ListFixture, BurstLeaders) {
    photos({"a.jpg", "b.jpg", "c.jpg", "d.jpg"});
    app->group_bursts = true;
    refresh_displayed_list(*app);
    // No capture time known yet: no burst, each photo shows as itself.
    EXPECT_EQ(shown(), (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg", "d.jpg"}));
    app->exif["/f/a.jpg"].timestamp_ms = 5000;
    app->exif["/f/b.jpg"].timestamp_ms = 1000;
    app->exif["/f/c.jpg"].timestamp_ms = 1500;
    regroup_bursts(*app, Clock::now());
    EXPECT_EQ(shown(), (std::vector<std::string>{"a.jpg", "b.jpg", "d.jpg"}));  // d has no capture time
}

// A burst of b, c and d (capture order), a alone, and e without a capture time.
struct BurstFixture : ListFixture {
    void SetUp() override {
        photos({"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"});
        app->exif["/f/a.jpg"].timestamp_ms = 9000;
        app->exif["/f/b.jpg"].timestamp_ms = 1000;
        app->exif["/f/c.jpg"].timestamp_ms = 1500;
        app->exif["/f/d.jpg"].timestamp_ms = 2000;
        regroup_bursts(*app, Clock::now());  // e has no capture time: in no burst
        app->group_bursts = true;
    }
};

TEST_F(BurstFixture, ABurstShowsAsItsFirstMemberTheFiltersKeep) {
    struct Case {
        const char* name;
        std::function<void(App&)> set;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"no filter", [](App&) {}, {"a.jpg", "b.jpg", "e.jpg"}},
        {"first member rejected, rejects hidden", [](App& a) {
             vntest::records(a).meta["/f/b.jpg"].reject = true;
             a.reject_filter = RejectFilter::HideRejected;
         }, {"a.jpg", "c.jpg", "e.jpg"}},
        {"the kept member of a culled burst", [](App& a) {
             vntest::records(a).meta["/f/b.jpg"].reject = true;
             vntest::records(a).meta["/f/c.jpg"].reject = true;
             a.reject_filter = RejectFilter::HideRejected;
         }, {"a.jpg", "d.jpg", "e.jpg"}},
        {"every member rejected, rejects hidden", [](App& a) {
             for (const char* p : {"/f/b.jpg", "/f/c.jpg", "/f/d.jpg"}) vntest::records(a).meta[p].reject = true;
             a.reject_filter = RejectFilter::HideRejected;
         }, {"a.jpg", "e.jpg"}},
        {"only rejected", [](App& a) {
             vntest::records(a).meta["/f/c.jpg"].reject = true;
             a.reject_filter = RejectFilter::OnlyRejected;
         }, {"c.jpg"}},
        {"a rating filter", [](App& a) {
             vntest::records(a).meta["/f/d.jpg"].stars = 3;
             a.min_stars = 3;
         }, {"d.jpg"}},
        {"a search", [](App& a) { a.search = "c."; }, {"c.jpg"}},
    };
    for (const Case& c : cases) {
        vntest::records(*app).meta.clear();
        app->reject_filter = RejectFilter::ShowAll;
        app->min_stars.reset();
        app->search.clear();
        c.set(*app);
        refresh_displayed_list(*app);
        EXPECT_EQ(shown(), c.want) << c.name;
    }
}

// Exports, scans and screenshots carry no capture time: grouping shows each of them as itself, the search
// finds them, and one that was current stays current.
TEST_F(ListFixture, GroupingKeepsThePhotosWithoutACaptureTime) {
    photos({"DSC_0001.JPG", "DSC_0002.JPG", "DSC_0003.JPG", "export_01.jpg", "export_02.jpg", "scan.jpg"});
    app->exif["/f/DSC_0001.JPG"].timestamp_ms = 1000;
    app->exif["/f/DSC_0002.JPG"].timestamp_ms = 1400;
    app->exif["/f/DSC_0003.JPG"].timestamp_ms = 1800;
    app->exif["/f/export_01.jpg"];  // a summary without a capture time
    regroup_bursts(*app, Clock::now());
    refresh_displayed_list(*app);
    app->current = 4;  // export_02.jpg
    app->group_bursts = true;
    refresh_displayed_list(*app);
    EXPECT_EQ(shown(), (std::vector<std::string>{"DSC_0001.JPG", "export_01.jpg", "export_02.jpg", "scan.jpg"}));
    EXPECT_EQ(app->current, 2u);
    app->search = "export";
    refresh_displayed_list(*app);
    EXPECT_EQ(shown(), (std::vector<std::string>{"export_01.jpg", "export_02.jpg"}));
    EXPECT_EQ(app->current, 1u);
}

TEST_F(BurstFixture, TheFocusedPhotoGroupedUnderAnotherMemberMakesThatMemberCurrent) {
    app->group_bursts = false;
    refresh_displayed_list(*app);
    app->current = 3;  // d.jpg
    app->group_bursts = true;
    refresh_displayed_list(*app);
    ASSERT_EQ(shown(), (std::vector<std::string>{"a.jpg", "b.jpg", "e.jpg"}));
    EXPECT_EQ(app->current, 1u) << "its burst, shown by b.jpg";

    // The burst open on d.jpg, whose other members are then rejected (the filmstrip's keep button).
    app->open_burst = app->bursts[app->burst_of.at("/f/d.jpg")];
    app->burst_index = 2;
    app->current = 0;
    vntest::records(*app).meta["/f/b.jpg"].reject = true;
    vntest::records(*app).meta["/f/c.jpg"].reject = true;
    refresh_displayed_list(*app);
    EXPECT_EQ(app->current, 1u);
    EXPECT_EQ(current_photo(*app), "/f/d.jpg");
    app->reject_filter = RejectFilter::HideRejected;
    refresh_displayed_list(*app);
    ASSERT_EQ(shown(), (std::vector<std::string>{"a.jpg", "d.jpg", "e.jpg"}));
    EXPECT_EQ(app->current, 1u);

    // Compared photos: the focused one's burst, shown by another member.
    app->open_burst.reset();
    app->reject_filter = RejectFilter::ShowAll;
    app->view = ViewMode::Compare;
    app->compare_set = {"/f/b.jpg", "/f/c.jpg", "/f/d.jpg"};
    app->compare_focus = 1;
    app->current = 0;
    refresh_displayed_list(*app);
    EXPECT_EQ(app->current, 1u);

    // A photo that a filter hides gives way to the first photo, burst or not.
    app->view = ViewMode::Grid;
    app->current = 1;
    vntest::records(*app).meta.clear();
    vntest::records(*app).meta["/f/a.jpg"].stars = 2;
    vntest::records(*app).meta["/f/c.jpg"].stars = 2;
    app->min_stars = 2;
    refresh_displayed_list(*app);
    ASSERT_EQ(shown(), (std::vector<std::string>{"a.jpg", "c.jpg"}));
    EXPECT_EQ(app->current, 0u) << "b.jpg is hidden by the rating filter";
}

TEST_F(ListFixture, HandsTheDecodeOrderToTheQueue) {
    photos({"a.jpg", "b.jpg", "c.jpg"});
    refresh_displayed_list(*app);
    app->decode_queue = make_decode_queue(app->displayed);
    app->thumb_textures["/f/a.jpg"] = quor::Texture{1, 1, 1};
    vntest::records(*app).meta["/f/c.jpg"].stars = 2;
    app->sort_by_rating_on = true;
    refresh_displayed_list(*app);
    std::lock_guard lock(app->decode_queue->mutex);
    EXPECT_EQ(app->decode_queue->jobs, (std::map<std::string, std::uint64_t>{{"/f/c.jpg", 0}, {"/f/b.jpg", 2}}));
    EXPECT_EQ(app->thumbs_missing, 2u);
}

// [SECTION] Culling actions, compare, scopes

TEST_F(ListFixture, ActionsOnTheFocusedPhoto) {
    photos({"a.jpg", "b.jpg"});
    set_stars(*app, 3);  // nothing displayed yet: no change at all
    EXPECT_TRUE(vntest::records(*app).meta.empty());
    EXPECT_FALSE(vntest::records(*app).state_dirty);
    refresh_displayed_list(*app);
    set_stars(*app, 3);
    set_stars(*app, 3);
    EXPECT_EQ(vntest::records(*app).meta["/f/a.jpg"].stars, 3);
    EXPECT_TRUE(vntest::records(*app).state_dirty && vntest::records(*app).xmp_dirty);
    set_color_label(*app, 2);
    set_color_label(*app, 2);
    EXPECT_FALSE(vntest::records(*app).meta["/f/a.jpg"].color);
    set_color_label(*app, 2);
    set_color_label(*app, 3);
    EXPECT_EQ(vntest::records(*app).meta["/f/a.jpg"].color, 3);
    set_color_label(*app, 0);
    EXPECT_EQ(vntest::records(*app).meta["/f/a.jpg"].color, 0);
    toggle_rejected(*app);
    toggle_tagged(*app);
    EXPECT_TRUE(vntest::records(*app).meta["/f/a.jpg"].reject);
    EXPECT_EQ(vntest::records(*app).meta["/f/a.jpg"].stars, 3);
    // With a burst open, the burst member at the filmstrip's position (clamped to the last).
    app->open_burst = std::vector<std::string>{"/f/a.jpg", "/f/b.jpg"};
    app->burst_index = 9;
    set_stars(*app, 5);
    EXPECT_EQ(vntest::records(*app).meta["/f/b.jpg"].stars, 5);
    // A rating filter that hides the photo moves current to the first displayed photo.
    app->open_burst.reset();
    app->min_stars = 4;
    refresh_displayed_list(*app);
    EXPECT_EQ(shown(), (std::vector<std::string>{"b.jpg"}));
    set_stars(*app, 2);
    EXPECT_TRUE(app->displayed.empty());
}

// The culling actions leave `current` where a rebuild of the list puts it: on the focused photo, so that a
// compared photo rated or the open burst's member tagged is the one the status bar counts.
TEST_F(ListFixture, CullingActionsMakeTheFocusedPhotoCurrent) {
    struct Case {
        const char* what;
        std::function<void(App&)> focus;  // the view and focus before the action
        std::function<void(App&)> action;
        std::size_t current;  // after the action
    };
    const auto compare_sixth = [](App& a) {
        a.view = ViewMode::Compare;
        a.compare_set = a.displayed;
        a.compare_focus = 5;
        a.current = 6;
    };
    const Case cases[] = {
        {"stars in a compare", compare_sixth, [](App& a) { set_stars(a, 3); }, 5},
        {"a label in a compare", compare_sixth, [](App& a) { set_color_label(a, 2); }, 5},
        {"a reject in a compare", compare_sixth, [](App& a) { toggle_rejected(a); }, 5},
        {"a tag in a compare", compare_sixth, [](App& a) { toggle_tagged(a); }, 5},
        {"a compared photo that is not displayed", [](App& a) {
             a.view = ViewMode::Compare;
             a.compare_set = {"/f/elsewhere.jpg"};
             a.compare_focus = 0;
             a.current = 4;
         }, [](App& a) { set_stars(a, 3); }, 0},
        {"stars with a burst open", [](App& a) {
             a.open_burst = std::vector<std::string>{"/f/c.jpg", "/f/d.jpg"};
             a.burst_index = 1;
             a.current = 2;
         }, [](App& a) { set_stars(a, 3); }, 3},
        {"stars in the grid", [](App& a) { a.current = 6; }, [](App& a) { set_stars(a, 3); }, 6},
    };
    for (const Case& c : cases) {
        auto fresh = make_app();
        fresh->all_photos = std::vector<std::string>{"/f/a.jpg", "/f/b.jpg", "/f/c.jpg", "/f/d.jpg",
                                                     "/f/e.jpg", "/f/f.jpg", "/f/g.jpg", "/f/h.jpg"};
        refresh_displayed_list(*fresh);
        c.focus(*fresh);
        c.action(*fresh);
        EXPECT_EQ(fresh->current, c.current) << c.what;
        const std::optional<std::size_t> acted = fresh->current;
        refresh_displayed_list(*fresh);
        EXPECT_EQ(fresh->current, acted) << c.what << ": as a rebuild leaves it";
    }
}

// An edit of records rebuilds the displayed list when a filter, the sort or the search in force reads what
// it changed, so that the list never shows a photo the filters now hide; otherwise the list stays as it is
// and only the folder's counts are due again.
TEST_F(ListFixture, AnEditRebuildsTheListWhenAFilterTheSortOrTheSearchReadsWhatItChanged) {
    struct Case {
        const char* what;
        std::function<void(App&)> set;       // the filters, sort and search in force
        const char* photo;
        std::function<void(ImageMeta&)> edit;
        std::optional<std::vector<std::string>> rebuilt;  // the list after the edit; none: not rebuilt
    };
    const auto stars = [](std::uint8_t n) { return [n](ImageMeta& m) { m.stars = n; }; };
    const Case cases[] = {
        {"stars under a rating filter", [](App& a) { a.min_stars = 3; }, "a.jpg", stars(1), {{"b.jpg"}}},
        {"stars under the rating sort", [](App& a) { a.sort_by_rating_on = true; }, "c.jpg", stars(5),
         {{"c.jpg", "b.jpg", "a.jpg"}}},
        {"a label under the label filter", [](App& a) { a.color_filter = 2; }, "c.jpg",
         [](ImageMeta& m) { m.color = 2; }, {{"b.jpg", "c.jpg"}}},
        {"a reject under the reject filter", [](App& a) { a.reject_filter = RejectFilter::HideRejected; }, "a.jpg",
         [](ImageMeta& m) { m.reject = true; }, {{"b.jpg", "c.jpg"}}},
        {"a tag under the tag filter", [](App& a) { a.tagged_only = true; }, "c.jpg",
         [](ImageMeta& m) { m.tagged = true; }, {{"a.jpg", "c.jpg"}}},
        {"IPTC under a search", [](App& a) { a.search = "sea"; }, "b.jpg",
         [](ImageMeta& m) { m.iptc = IptcData{"", "", "", "", {"Sea"}, "", ""}; }, {{"b.jpg"}}},
        {"stars, nothing reading them", [](App&) {}, "c.jpg", stars(5), std::nullopt},
        {"a tag under a rating filter", [](App& a) { a.min_stars = 3; }, "a.jpg",
         [](ImageMeta& m) { m.tagged = false; }, std::nullopt},
        {"stars under a search", [](App& a) { a.search = "a"; }, "a.jpg", stars(5), std::nullopt},
        {"an AI description under the rating sort", [](App& a) { a.sort_by_rating_on = true; }, "a.jpg",
         [](ImageMeta& m) { m.ai_description = "sea"; }, std::nullopt},
        {"the same stars again under a rating filter", [](App& a) { a.min_stars = 3; }, "b.jpg", stars(4),
         std::nullopt},
    };
    for (const Case& c : cases) {
        auto fresh = make_app();
        fresh->all_photos = std::vector<std::string>{"/f/a.jpg", "/f/b.jpg", "/f/c.jpg"};
        vntest::records(*fresh).meta["/f/a.jpg"].stars = 3;
        vntest::records(*fresh).meta["/f/a.jpg"].tagged = true;
        vntest::records(*fresh).meta["/f/b.jpg"].stars = 4;
        vntest::records(*fresh).meta["/f/b.jpg"].color = 2;
        c.set(*fresh);
        refresh_displayed_list(*fresh);
        const FolderCounts before = folder_counts(*fresh);
        fresh->displayed.push_back("/f/not rebuilt");
        edit_record(*fresh, std::string("/f/") + c.photo, c.edit);
        EXPECT_TRUE(vntest::records(*fresh).state_dirty && vntest::records(*fresh).xmp_dirty) << c.what;
        if (c.rebuilt) {
            EXPECT_EQ(names(fresh->displayed), *c.rebuilt) << c.what;
        } else {
            EXPECT_EQ(fresh->displayed.back(), "/f/not rebuilt") << c.what;
            EXPECT_EQ(folder_counts(*fresh), count_folder(*fresh)) << c.what << ": counts due again";
        }
        if (std::string(c.what) == "stars, nothing reading them") {
            EXPECT_NE(folder_counts(*fresh), before);
        }
    }
}

// Each way into the records sets the save flags by where what it changes is stored: a culling record in the
// state file and the sidecars, development values in the sidecars alone, a crop in the sidecars with the
// periodic save asked for, a record carried in with its photo's sidecar in the state file alone.
TEST_F(ListFixture, EachEditSetsTheSaveFlagsOfWhereItsValuesAreStored) {
    AdjustParams warm;
    warm.temperature = 20;
    struct Case {
        const char* what;
        std::function<void(App&)> edit;
        bool state, xmp;
        std::function<bool(const App&)> holds;
    };
    const Case cases[] = {
        {"a culling record", [](App& a) { edit_records(a, std::vector<std::string>{"/f/a.jpg", "/f/b.jpg"}, [](ImageMeta& m) { m.tagged = true; }); },
         true, true, [](const App& a) { return vntest::records(a).meta.at("/f/a.jpg").tagged && vntest::records(a).meta.at("/f/b.jpg").tagged; }},
        {"no photo", [](App& a) { edit_records(a, {}, [](ImageMeta& m) { m.tagged = true; }); }, false, false,
         [](const App& a) { return vntest::records(a).meta.empty(); }},
        {"development values", [&](App& a) { set_adjustments(a, "/f/a.jpg", warm); }, false, true,
         [&](const App& a) { return vntest::records(a).adjustments.at("/f/a.jpg") == warm; }},
        {"development values all at 0", [&](App& a) {
             vntest::records(a).adjustments.insert_or_assign("/f/a.jpg", warm);
             set_adjustments(a, "/f/a.jpg", AdjustParams{});
         }, false, true, [](const App& a) { return vntest::records(a).adjustments.empty(); }},
        {"a crop", [](App& a) { set_crop(a, "/f/a.jpg", CropRect{0.1f, 0, 1, 1}); }, true, true,
         [](const App& a) { return vntest::records(a).crops.at("/f/a.jpg") == CropRect{0.1f, 0, 1, 1}; }},
        {"a full-frame crop", [](App& a) {
             vntest::records(a).crops.insert_or_assign("/f/a.jpg", CropRect{0.1f, 0, 1, 1});
             set_crop(a, "/f/a.jpg", CropRect{});
         }, true, true, [](const App& a) { return vntest::records(a).crops.empty(); }},
        {"a record carried in", [](App& a) {
             ImageMeta m;
             m.stars = 2;
             take_carried_records(a, {CarriedRecord{"/f/c (1).jpg", m}});
         }, true, false, [](const App& a) { return vntest::records(a).meta.at("/f/c (1).jpg").stars == 2; }},
        {"a photo moved away", [](App& a) {
             vntest::records(a).meta["/f/a.jpg"].stars = 1;
             vntest::records(a).adjustments["/f/a.jpg"].brightness = 1.0f;
             vntest::records(a).crops.insert_or_assign("/f/a.jpg", CropRect{0.1f, 0, 1, 1});
             drop_photos(a, {"/f/a.jpg"});
         }, true, false, [](const App& a) {
             return !vntest::records(a).meta.contains("/f/a.jpg") && !vntest::records(a).adjustments.contains("/f/a.jpg") &&
                    !vntest::records(a).crops.contains("/f/a.jpg") && a.all_photos == std::vector<std::string>{"/f/b.jpg"} &&
                    a.displayed == std::vector<std::string>{"/f/b.jpg"};
         }},
        {"sidecars asked for again", [](App& a) { ask_sidecars_again(a); }, true, true, [](const App&) { return true; }},
    };
    for (const Case& c : cases) {
        auto fresh = make_app();
        fresh->all_photos = std::vector<std::string>{"/f/a.jpg", "/f/b.jpg"};
        refresh_displayed_list(*fresh);
        const TimePoint before = fresh->last_adjust_result = Clock::now() - std::chrono::seconds(5);
        fresh->renders_lo["/f/a.jpg"] = {quor::Texture{}, AdjustParams{}};
        fresh->renders_hi["/f/a.jpg"] = {quor::Texture{}, AdjustParams{}};
        c.edit(*fresh);
        EXPECT_EQ(vntest::records(*fresh).state_dirty, c.state) << c.what;
        EXPECT_EQ(vntest::records(*fresh).xmp_dirty, c.xmp) << c.what;
        EXPECT_TRUE(c.holds(*fresh)) << c.what;
        // A change of development values drops the renders made with the values before, at both resolutions;
        // the views' timing stamp, which their renders wait on, is the views' own.
        const bool development = std::string(c.what).starts_with("development");
        EXPECT_EQ(!fresh->renders_lo.contains("/f/a.jpg") && !fresh->renders_hi.contains("/f/a.jpg"), development)
            << c.what;
        EXPECT_EQ(fresh->last_adjust_result, before) << c.what;
    }
}

TEST_F(ListFixture, CropCommit) {
    photos({"a.jpg"});
    refresh_displayed_list(*app);
    app->crop_mode = true;
    app->crop_edit = CropRect{0, 0, 1, 0.998f};
    commit_crop(*app);
    EXPECT_EQ(crop_rect_for(*app, "/f/a.jpg"), (CropRect{0, 0, 1, 0.998f}));
    EXPECT_FALSE(app->crop_mode);
    EXPECT_TRUE(vntest::records(*app).state_dirty && vntest::records(*app).xmp_dirty);
    app->crop_edit = CropRect{0.0005f, 0, 1, 0.9995f};
    commit_crop(*app);
    EXPECT_TRUE(vntest::records(*app).crops.empty());
    EXPECT_EQ(crop_rect_for(*app, "/f/nothing.jpg"), (CropRect{0, 0, 1, 1}));
}

TEST_F(ListFixture, CompareSet) {
    for (int i = 0; i < 10; ++i) app->all_photos.edit().push_back("/f/p" + std::to_string(i) + ".jpg");
    refresh_displayed_list(*app);
    app->current = 9;
    app->zoom = 3;
    enter_compare(*app);
    EXPECT_EQ(app->view, ViewMode::Compare);
    EXPECT_EQ(app->compare_set.size(), 10u);
    EXPECT_EQ(app->compare_columns, 2u);
    EXPECT_EQ(app->compare_focus, 9u);
    EXPECT_EQ(app->compare_first, 8u);
    EXPECT_EQ(app->zoom, 1.0f);
    app->compare_focus = 4;
    enter_compare(*app);  // pressed again: leaves, the focused photo becomes current
    EXPECT_EQ(app->view, ViewMode::Grid);
    EXPECT_EQ(app->current, 4u);
    EXPECT_TRUE(app->compare_set.empty());

    // A burst of six with its sixth member current.
    for (int i = 0; i < 6; ++i) app->exif["/f/p" + std::to_string(i) + ".jpg"].timestamp_ms = i * 100;
    regroup_bursts(*app, Clock::now());
    app->current = 5;
    enter_compare(*app);
    EXPECT_EQ(app->compare_columns, 4u);
    EXPECT_EQ(app->compare_focus, 5u);
    EXPECT_EQ(app->compare_first, 2u);
    EXPECT_EQ(focused_photo(*app), "/f/p5.jpg");
    set_stars(*app, 4);
    EXPECT_EQ(vntest::records(*app).meta["/f/p5.jpg"].stars, 4);
    leave_compare(*app);

    auto single = make_app();
    single->all_photos = {"/f/only.jpg"};
    refresh_displayed_list(*single);
    single->view = ViewMode::Loupe;
    enter_compare(*single);
    EXPECT_EQ(single->view, ViewMode::Loupe);
}

TEST_F(ListFixture, ScopesAndIptcBatch) {
    photos({"a.jpg", "b.jpg", "c.jpg"});
    vntest::records(*app).meta["/f/c.jpg"].tagged = true;
    vntest::records(*app).meta["/f/c.jpg"].stars = 1;
    vntest::records(*app).meta["/f/b.jpg"].stars = 4;
    EXPECT_TRUE(collect_targets(*app, ActionScope::CurrentPhoto).empty());
    app->min_stars = 4;
    refresh_displayed_list(*app);
    auto displayed = collect_targets(*app, ActionScope::DisplayedPhotos);
    ASSERT_EQ(displayed.size(), 1u);
    EXPECT_EQ(displayed[0].meta.stars, 4);
    auto tagged = collect_targets(*app, ActionScope::TaggedPhotos);
    ASSERT_EQ(tagged.size(), 1u);
    EXPECT_EQ(tagged[0].path, "/f/c.jpg");
    EXPECT_EQ(tagged_count(*app), 1u);
    EXPECT_EQ(collect_targets(*app, ActionScope::CurrentPhoto)[0].path, "/f/b.jpg");

    app->iptc_keywords = "sea, sunset ,, boat ,a;b";
    app->iptc_creator = "  Ann ";
    app->iptc_city = "   ";
    IptcData batch = build_iptc_batch(*app);
    EXPECT_EQ(batch.keywords, (std::vector<std::string>{"sea", "sunset", "boat", "a;b"}));
    EXPECT_EQ(batch.creator, "Ann");
    EXPECT_EQ(batch.city, "");
    app->iptc_keywords = " , ,";
    EXPECT_TRUE(build_iptc_batch(*app).keywords.empty());
}

// [SECTION] Bursts

TEST_F(ListFixture, BurstGrouping) {
    photos({"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg", "f.jpg", "g.jpg"});
    const std::pair<const char*, std::int64_t> times[] = {
        {"a.jpg", 0}, {"b.jpg", 999}, {"c.jpg", 1998}, {"d.jpg", 2998}, {"e.jpg", 10000}, {"f.jpg", 10000}};
    for (auto [n, t] : times) app->exif[std::string("/f/") + n].timestamp_ms = t;
    app->exif["/f/g.jpg"];  // a summary without a capture time
    regroup_bursts(*app, Clock::now());
    ASSERT_EQ(app->bursts.size(), 3u);
    EXPECT_EQ(names(app->bursts[0]), (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg"}));
    EXPECT_EQ(names(app->bursts[1]), (std::vector<std::string>{"d.jpg"}));  // 1000 ms after c
    EXPECT_EQ(names(app->bursts[2]), (std::vector<std::string>{"e.jpg", "f.jpg"}));
    EXPECT_EQ(app->burst_of.at("/f/f.jpg"), 2u);
    EXPECT_FALSE(app->burst_of.count("/f/g.jpg"));
    EXPECT_TRUE(app->displayed.empty());  // grouping off: the list is not rebuilt

    // The pass waits 0.5 s after the previous one.
    app->bursts_dirty = true;
    app->last_burst_pass = Clock::now() - std::chrono::milliseconds(200);
    regroup_bursts_if_due(*app);
    EXPECT_TRUE(app->bursts_dirty);
    app->last_burst_pass = Clock::now() - std::chrono::seconds(5);
    regroup_bursts_if_due(*app, true);  // a frame that answers the user leaves a due pass to the next one
    EXPECT_TRUE(app->bursts_dirty);
    regroup_bursts_if_due(*app);
    EXPECT_FALSE(app->bursts_dirty);
    // Left by such frames for a second (keys without a pause), it is made in one of them.
    app->bursts_dirty = true;
    app->last_burst_pass = Clock::now() - std::chrono::seconds(5);
    regroup_bursts_if_due(*app, true);
    EXPECT_TRUE(app->bursts_dirty);
    app->burst_pass_put_off = Clock::now() - std::chrono::milliseconds(1100);
    regroup_bursts_if_due(*app, true);
    EXPECT_FALSE(app->bursts_dirty);
    EXPECT_FALSE(app->burst_pass_put_off);
    app->bursts_dirty = true;
    app->last_burst_pass = Clock::now() + std::chrono::seconds(5);  // clock went back: no time passed
    regroup_bursts_if_due(*app);
    EXPECT_TRUE(app->bursts_dirty);
}

// A pass over groups left by the previous one (refilled in place) gives what a first pass gives.
TEST_F(ListFixture, BurstRegroupingAfterTimesChangedMatchesAFreshPass) {
    photos({"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg", "f.jpg", "g.jpg", "h.jpg"});
    const std::vector<std::vector<std::int64_t>> passes = {
        {0, 500, 1000, 5000, 5400, 9000, 9100, 9200},  // three groups of 3, 2 and 3
        {0, 5000, 10000, 10500, 20000, 30000, 30001, 40000},
        {100, 100, 100, 100, 100, 100, 100, 100},  // one group
        {7000, 6000, 5000, 4000, 3000, 2000, 1000, 0},  // reversed: one group in capture order
        {0, 5000, 10000, 15000, 20000, 25000, 30000, 35000},  // eight alone
    };
    for (const auto& times : passes) {
        for (std::size_t i = 0; i < times.size(); ++i) app->exif[app->all_photos[i]].timestamp_ms = times[i];
        regroup_bursts(*app, Clock::now());
        App fresh;
        fresh.all_photos = app->all_photos;
        fresh.exif = app->exif;
        regroup_bursts(fresh, Clock::now());
        EXPECT_EQ(app->bursts, fresh.bursts) << times[1];
        EXPECT_EQ(app->burst_of, fresh.burst_of) << times[1];
    }
    EXPECT_EQ(app->bursts.size(), 8u);
}

// [SECTION] Folder opening, import and saving

std::string sidecar_with(const std::string& attrs, const std::string& body = "") {
    return "<x:xmpmeta x:xmptk=\"Other\"><rdf:RDF><rdf:Description " + attrs + ">" + body +
           "</rdf:Description></rdf:RDF></x:xmpmeta>";
}

TEST(FolderOpening, ListsPhotosAndImportsSidecars) {
    Scratch dir;
    for (const char* n : {"b.jpg", "A.CR2", "a.jpg", "notes.txt", "c.jpg", "d.jpg", "e.jpg", "f.jpg", "g.jpg"})
        vntest::spit(dir / n, "x");
    fs::create_directory(dir.path / "sub");
    vntest::spit(dir / "sub/s.jpg", "x");
    fs::create_symlink(dir / "b.jpg", dir / "link.jpg");
    vntest::spit(dir / ".vornetta.json", R"({"entries": {"b.jpg": {"stars": 2}, "d.jpg": {"reject": true, "stars": 1},
        "e.jpg": {"iptc": {"caption": "mine"}}, "f.jpg": {"tagged": true}}})");
    vntest::spit(dir / "A.xmp", sidecar_with(R"(xmp:Rating="4" xmp:Label="Green" crs:Exposure2012="+0.5")"));
    vntest::spit(dir / "b.xmp", sidecar_with(R"(xmp:Rating="3" photomechanic:Tagged="True")"));
    vntest::spit(dir / "c.xmp", sidecar_with(R"(xmp:Rating="-1" xmp:Label="Red" crs:CropLeft="0.1" crs:CropTop="0.2")"
                                           R"( crs:CropRight="1.2" crs:CropBottom="0.8")"));
    vntest::spit(dir / "d.xmp", sidecar_with(R"(xmp:Rating="5" xmp:Label="Blue" photoshop:City="Oslo")"));
    vntest::spit(dir / "e.xmp", sidecar_with(R"(photoshop:City="Oslo")"));
    vntest::spit(dir / "f.xmp", sidecar_with(R"(xmp:Rating="7" photomechanic:Tagged="false")"));
    vntest::spit(dir / "g.xmp", std::string("\xFF\xFEx\0", 4));

    auto app = make_app();
    app->view = ViewMode::Loupe;
    app->compare_set = {"/old"};
    app->crop_mode = true;
    open_folder(*app, dir.str());
    EXPECT_EQ(names(app->all_photos),
              (std::vector<std::string>{"A.CR2", "a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg", "f.jpg", "g.jpg"}));
    EXPECT_EQ(app->view, ViewMode::Grid);
    EXPECT_TRUE(app->compare_set.empty());
    EXPECT_FALSE(app->crop_mode);
    EXPECT_EQ(app->current, 0u);
    EXPECT_EQ(app->thumbs_missing, 8u);
    EXPECT_EQ(app->current_folder, dir.str());
    ASSERT_TRUE(app->decode_queue);

    auto meta = [&](const char* n) { return vntest::records(*app).meta.at(dir / n); };
    EXPECT_EQ(meta("A.CR2").stars, 4);
    EXPECT_EQ(meta("A.CR2").color, 3);
    EXPECT_EQ(vntest::records(*app).adjustments.at(dir / "A.CR2").brightness, 0.5f);
    EXPECT_EQ(meta("b.jpg").stars, 2);  // the state file wins
    EXPECT_TRUE(meta("b.jpg").tagged);  // a tag is added
    EXPECT_TRUE(meta("c.jpg").reject);
    EXPECT_EQ(meta("c.jpg").color, 1);
    EXPECT_EQ(vntest::records(*app).crops.at(dir / "c.jpg"), (CropRect{0.1f, 0.2f, 1, 0.8f}));
    EXPECT_EQ(meta("d.jpg").stars, 1);  // already rejected: stars and label stay
    EXPECT_FALSE(meta("d.jpg").color);
    EXPECT_EQ(meta("d.jpg").iptc->city, "Oslo");
    EXPECT_EQ(meta("e.jpg").iptc->caption, "mine");  // has an IPTC record: the sidecar's is not taken
    EXPECT_EQ(meta("e.jpg").iptc->city, "");
    EXPECT_EQ(meta("f.jpg").stars, 5);
    EXPECT_TRUE(meta("f.jpg").tagged);  // a sidecar never clears a tag
    EXPECT_FALSE(vntest::records(*app).meta.count(dir / "g.jpg"));  // UTF-16 sidecar: ignored, no record
    EXPECT_FALSE(vntest::records(*app).meta.count(dir / "a.jpg"));  // no sidecar of its own (a.xmp), no record
    finish_workers(*app);
}

TEST(FolderOpening, PhotosSharingASidecarEachTakeItsValuesIntoTheirOwnRecord) {
    Scratch dir;
    for (const char* n : {"IMG_1.CR2", "IMG_1.JPG", "IMG_1.CR2.JPG", "IMG_2.JPG"}) vntest::spit(dir / n, "x");
    vntest::spit(dir / ".vornetta.json", R"({"entries": {"IMG_1.JPG": {"stars": 2}}})");
    vntest::spit(dir / "IMG_1.xmp", sidecar_with(R"(xmp:Rating="4" photomechanic:Tagged="True" photoshop:City="Oslo")"));
    vntest::spit(dir / "IMG_1.CR2.xmp", sidecar_with(R"(xmp:Rating="-1")"));
    auto app = make_app();
    open_folder(*app, dir.str());
    auto meta = [&](const char* n) { return clone_image_meta(vntest::records(*app).meta.at(dir / n)); };
    EXPECT_EQ(meta("IMG_1.CR2").stars, 4);
    EXPECT_TRUE(meta("IMG_1.CR2").tagged);
    EXPECT_EQ(meta("IMG_1.CR2").iptc->city, "Oslo");
    EXPECT_EQ(meta("IMG_1.JPG").stars, 2);  // its own record's marks stay; the tag and the IPTC data join them
    EXPECT_TRUE(meta("IMG_1.JPG").tagged);
    EXPECT_EQ(meta("IMG_1.JPG").iptc->city, "Oslo");
    EXPECT_TRUE(meta("IMG_1.CR2.JPG").reject);
    EXPECT_FALSE(vntest::records(*app).meta.count(dir / "IMG_2.JPG"));
    finish_workers(*app);
}

TEST(FolderOpening, ListsRegularFilesOnlyWhateverTheirName) {
    Scratch dir;
    for (const char* n : {"a.jpg", "B.JPG", "c.cr2", "notes.txt"}) vntest::spit(dir / n, "x");
    fs::create_directory(dir.path / "folder.jpg");
    fs::create_symlink(dir / "folder.jpg", dir / "to_folder.jpg");
    fs::create_symlink(dir / "a.jpg", dir / "to_photo.jpg");
    fs::create_symlink(dir / "missing.jpg", dir / "dangling.jpg");
    ASSERT_EQ(::mkfifo((dir / "pipe.jpg").c_str(), 0600), 0);
    auto app = make_app();
    open_folder(*app, dir.str());
    EXPECT_EQ(names(app->all_photos), (std::vector<std::string>{"B.JPG", "a.jpg", "c.cr2"}));
    finish_workers(*app);
}

TEST(FolderOpening, EmptyOrMissingFolder) {
    auto app = make_app();
    open_folder(*app, "/nonexistent/folder/of/photos");
    EXPECT_TRUE(app->all_photos.empty());
    EXPECT_FALSE(app->current);
    EXPECT_EQ(app->thumbs_missing, 0u);
    EXPECT_TRUE(app->decode_queue);
    finish_workers(*app);
}

// Everything the old folder's photos left in the folder's fields goes with a folder change, its textures
// handed to the release first; what belongs to the program, and the counts that caches compare with, stay.
TEST(FolderOpening, AFolderChangeEmptiesTheFolderFieldsAndKeepsTheOthers) {
    Scratch first, second;
    auto app = make_app();
    open_folder(*app, first.str());
    App& a = *app;
    const std::string p = first / "a.jpg";
    a.exif[p] = ExifInfo{};
    a.pending_exif.insert(p);
    vntest::records(a).adjustments[p] = AdjustParams{};
    vntest::records(a).crops[p] = CropRect{};
    a.renamed_names.insert(p);
    a.bursts = {{p, p}};
    a.burst_of[p] = 0;
    a.open_burst = std::vector<std::string>{p};
    a.burst_index = 1;
    a.bursts_dirty = true;
    a.compare_set = {p};
    a.compare_first = 1;
    a.compare_focus = 1;
    a.thumb_textures[p] = quor::Texture{1, 4, 4};
    a.thumb_failures[p] = "damaged";
    a.thumb_failure_stamps[p] = FailedThumbnail{};
    a.thumb_released.insert(p);
    a.thumb_images[p] = std::make_shared<const RgbaImage>();
    a.pending_full.insert(p);
    a.preview_failures.insert(p);
    a.preview_failure_stamps[p] = LoadStamp{};
    a.failures_focus = p;
    a.full_images[p] = std::make_shared<const RgbaImage>();
    a.full_image_order = {p};
    a.histograms[p];
    a.focus_maps[p];
    a.clipping_maps[p];
    a.auto_previews[p] = quor::Texture{2, 4, 4};
    a.auto_preview_order = {p};
    a.pending_auto.insert(p);
    a.renders_lo[p] = {quor::Texture{3, 4, 4}, AdjustParams{}};
    a.renders_hi[p] = {quor::Texture{4, 4, 4}, AdjustParams{}};
    a.render_lo_busy = a.render_hi_busy = true;
    a.view = ViewMode::Compare;
    a.crop_mode = true;
    a.preview_textures.capacity = 7;
    a.preview_textures.byte_budget = 1000;
    a.preview_textures.entries[p].texture = quor::Texture{5, 4, 4};
    a.preview_textures.tick = 9;
    // Not the folder's fields.
    a.stale_full.insert(p);
    a.stale_auto.insert(p);
    a.thumb_spares = {quor::Texture{6, 4, 4}};
    a.displayed_spare = {"kept"};
    a.compare_columns = 3;
    a.zoom = 2.0f;
    a.min_stars = 2;
    a.search = "x";
    const std::uint64_t generation = a.folder_generation, exif_changes = a.exif.changes();

    std::vector<std::uint32_t> released;
    int calls = 0;
    a.release_folder_textures = [&](App& in) {
        ++calls;
        EXPECT_FALSE(in.decode_queue) << "the old folder's workers are stopped first";
        for (const auto& [path, t] : in.thumb_textures) released.push_back(t.id);
        for (const auto& [path, t] : in.auto_previews) released.push_back(t.id);
        for (const auto& [path, r] : in.renders_lo) released.push_back(r.first.id);
        for (const auto& [path, r] : in.renders_hi) released.push_back(r.first.id);
        for (const auto& [path, c] : in.preview_textures.entries) released.push_back(c.texture.id);
    };
    open_folder(a, second.str());
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(released, (std::vector<std::uint32_t>{1, 2, 3, 4, 5}));

    EXPECT_TRUE(a.exif.empty());
    EXPECT_GT(a.exif.changes(), exif_changes) << "the search index must see a new content";
    EXPECT_TRUE(a.pending_exif.empty());
    EXPECT_TRUE(vntest::records(a).adjustments.empty());
    EXPECT_TRUE(vntest::records(a).crops.empty());
    EXPECT_TRUE(a.renamed_names.empty());
    EXPECT_TRUE(a.bursts.empty());
    EXPECT_TRUE(a.burst_of.empty());
    EXPECT_FALSE(a.open_burst);
    EXPECT_EQ(a.burst_index, 0u);
    EXPECT_FALSE(a.bursts_dirty);
    EXPECT_TRUE(a.compare_set.empty());
    EXPECT_EQ(a.compare_first, 0u);
    EXPECT_EQ(a.compare_focus, 0u);
    EXPECT_TRUE(a.thumb_textures.empty());
    EXPECT_TRUE(a.thumb_failures.empty());
    EXPECT_TRUE(a.thumb_failure_stamps.empty());
    EXPECT_TRUE(a.thumb_released.empty());
    EXPECT_TRUE(a.thumb_images.empty());
    EXPECT_TRUE(a.pending_full.empty());
    EXPECT_TRUE(a.preview_failures.empty());
    EXPECT_TRUE(a.preview_failure_stamps.empty());
    EXPECT_FALSE(a.failures_focus);
    EXPECT_TRUE(a.full_images.empty());
    EXPECT_TRUE(a.full_image_order.empty());
    EXPECT_TRUE(a.histograms.empty());
    EXPECT_TRUE(a.focus_maps.empty());
    EXPECT_TRUE(a.clipping_maps.empty());
    EXPECT_TRUE(a.auto_previews.empty());
    EXPECT_TRUE(a.auto_preview_order.empty());
    EXPECT_TRUE(a.pending_auto.empty());
    EXPECT_TRUE(a.renders_lo.empty());
    EXPECT_TRUE(a.renders_hi.empty());
    EXPECT_FALSE(a.render_lo_busy);
    EXPECT_FALSE(a.render_hi_busy);
    EXPECT_EQ(a.view, ViewMode::Grid);
    EXPECT_FALSE(a.crop_mode);
    EXPECT_TRUE(a.preview_textures.entries.empty());
    EXPECT_EQ(a.preview_textures.tick, 0u);

    EXPECT_EQ(a.preview_textures.capacity, 7u);
    EXPECT_EQ(a.preview_textures.byte_budget, 1000u);
    EXPECT_EQ(a.stale_full, std::set<std::string>{p});
    EXPECT_EQ(a.stale_auto, std::set<std::string>{p});
    EXPECT_EQ(a.thumb_spares.size(), 1u);
    EXPECT_EQ(a.displayed_spare, std::vector<std::string>{"kept"});
    EXPECT_EQ(a.compare_columns, 3u);
    EXPECT_EQ(a.zoom, 2.0f);
    EXPECT_EQ(a.min_stars, std::optional<std::uint8_t>(2));
    EXPECT_EQ(a.search, "x");
    EXPECT_EQ(a.folder_generation, generation + 1);
    EXPECT_EQ(a.current_folder, second.str());
    finish_workers(a);
}

TEST(Saving, StateFileAndSidecars) {
    Scratch dir;
    for (const char* n : {"a.jpg", "b.jpg", "c.jpg"}) vntest::spit(dir / n, "x");
    auto app = make_app();
    open_folder(*app, dir.str());
    set_stars(*app, 2);
    app->current = 1;
    vntest::records(*app).adjustments[dir / "b.jpg"].contrast = 10;  // an adjustment alone still gets a sidecar
    save_pending_changes(*app);
    EXPECT_FALSE(vntest::records(*app).state_dirty || vntest::records(*app).xmp_dirty);
    EXPECT_TRUE(fs::exists(dir / "a.xmp"));
    EXPECT_TRUE(fs::exists(dir / "b.xmp"));
    EXPECT_FALSE(fs::exists(dir / "c.xmp"));
    EXPECT_EQ(load_folder_state(dir.str()).size(), 1u);

    app->current = 0;
    set_stars(*app, 0);
    save_pending_changes(*app);
    EXPECT_FALSE(fs::exists(dir / "a.xmp"));
    EXPECT_FALSE(fs::exists(dir / ".vornetta.json"));

    // Only the sidecar flag: the state file is written too, both flags cleared.
    vntest::records(*app).xmp_dirty = true;
    auto before = app->last_flush;
    save_pending_changes(*app);
    EXPECT_FALSE(vntest::records(*app).xmp_dirty);
    EXPECT_GE(app->last_flush, before);
    finish_workers(*app);

    // No folder open: nothing written, flags cleared.
    auto none = make_app();
    vntest::records(*none).state_dirty = true;
    save_pending_changes(*none);
    EXPECT_FALSE(vntest::records(*none).state_dirty);
}

TEST(Saving, InTheBackgroundFromASnapshotThatLaterChangesDoNotTouch) {
    Scratch dir;
    for (const char* n : {"a.jpg", "b.jpg"}) vntest::spit(dir / n, "x");
    auto app = make_app();
    open_folder(*app, dir.str());
    set_stars(*app, 4);
    save_pending_changes_in_background(*app);
    EXPECT_FALSE(vntest::records(*app).state_dirty || vntest::records(*app).xmp_dirty);
    // Changed while the writer may still be at work: the save in flight keeps the 4 stars it was given.
    vntest::records(*app).meta[dir / "a.jpg"].stars = 1;
    wait_for_saves(*app->save_queue);
    EXPECT_EQ(load_folder_state(dir.str())[dir / "a.jpg"].stars, 4);
    EXPECT_NE(vntest::slurp(dir / "a.xmp").find("xmp:Rating=\"4\""), std::string::npos);
    // The waiting save (shutdown's, a folder change's) returns with everything on disk; the photo list
    // the first save took is shared again, the folder's photos being the same.
    const auto first_list = app->saved_photos;
    ASSERT_TRUE(first_list);
    vntest::records(*app).state_dirty = vntest::records(*app).xmp_dirty = true;
    save_pending_changes(*app);
    EXPECT_EQ(app->saved_photos, first_list);
    // The list changed (a photo renamed): the next save takes the new one.
    vntest::spit(dir / "c.jpg", "x");
    app->all_photos = {dir / "a.jpg", dir / "c.jpg"};
    vntest::records(*app).meta[dir / "c.jpg"].stars = 2;
    vntest::records(*app).state_dirty = vntest::records(*app).xmp_dirty = true;
    save_pending_changes(*app);
    EXPECT_EQ(*app->saved_photos, app->all_photos);
    EXPECT_NE(vntest::slurp(dir / "c.xmp").find("xmp:Rating=\"2\""), std::string::npos);
    EXPECT_EQ(load_folder_state(dir.str())[dir / "a.jpg"].stars, 1);
    EXPECT_NE(vntest::slurp(dir / "a.xmp").find("xmp:Rating=\"1\""), std::string::npos);
    finish_workers(*app);
}

TEST(SaveWriter, NewerSnapshotReplacesOneNotStartedAndTakesOverItsWork) {
    auto queue = std::make_shared<SaveQueue>();
    std::mutex m;
    std::condition_variable cv;
    bool release = false, started = false;
    std::vector<std::pair<int, std::pair<bool, bool>>> written;  // stars of a.jpg, (state, sidecars)
    queue->write = [&](const SaveSnapshot& s) {
        std::unique_lock lock(m);
        started = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
        written.push_back({s.meta.at("/f/a.jpg").stars, {s.state, s.sidecars}});
    };
    auto snapshot = [](int stars, bool state, bool sidecars) {
        SaveSnapshot s;
        s.folder = "/f";
        s.state = state;
        s.sidecars = sidecars;
        s.meta["/f/a.jpg"].stars = static_cast<std::uint8_t>(stars);
        return s;
    };
    submit_save(queue, snapshot(1, true, false));
    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return started; });  // the first is being written
    }
    submit_save(queue, snapshot(2, true, true));
    submit_save(queue, snapshot(3, true, false));  // replaces the second, with its sidecars
    {
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    wait_for_saves(*queue);
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0].first, 1);
    EXPECT_EQ(written[1].first, 3);
    EXPECT_EQ(written[1].second, std::make_pair(true, true));
}

ImageMeta rated(int stars) {
    ImageMeta m;
    m.stars = static_cast<std::uint8_t>(stars);
    return m;
}

ImageMeta tagged_record() {
    ImageMeta m;
    m.tagged = true;
    return m;
}

// What the writer is given to write, made whole from the changes each save hands it.
struct Written {
    std::string folder;
    std::map<std::string, ImageMeta> meta;
    std::map<std::string, AdjustParams> adjustments;
    std::map<std::string, CropRect> crops;
    bool operator==(const Written&) const = default;
};

void PrintTo(const Written& w, std::ostream* os) {
    *os << w.folder << ": " << w.meta.size() << " records, " << w.adjustments.size() << " adjustments, "
        << w.crops.size() << " crops";
}

Written records_of(const App& app) {
    return {*app.current_folder, vntest::records(app).meta.items(), vntest::records(app).adjustments.items(), vntest::records(app).crops.items()};
}

// A writer that records what it is given, and holds each write until `open` while `shut` is set.
struct RecordingWriter {
    std::mutex m;
    std::condition_variable cv;
    bool shut = false, writing = false;
    std::vector<Written> written;
    void install(SaveQueue& queue) {
        queue.write = [this](const SaveSnapshot& s) {
            std::unique_lock lock(m);
            writing = true;
            cv.notify_all();
            cv.wait(lock, [&] { return !shut; });
            written.push_back({s.folder, s.meta, s.adjustments, s.crops});
            writing = false;
        };
    }
    void wait_until_writing() {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return writing; });
    }
    void open() {
        {
            std::lock_guard lock(m);
            shut = false;
        }
        cv.notify_all();
    }
};

// Saves hand the writer only the records changed since the last one; whatever the change, what it writes
// from is the App's records as they were at the save.
TEST(Saving, EachSaveWritesTheRecordsAsTheyWereWhateverChangedThem) {
    Scratch one, two;
    for (const char* n : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"}) vntest::spit(one / n, "x");
    vntest::spit(two / "e.jpg", "x");
    std::map<std::string, ImageMeta> stored;
    stored[one / "a.jpg"].stars = 2;
    stored[one / "b.jpg"].iptc = IptcData{"Ann", "", "", "Quay", {"sea"}, "", ""};
    ASSERT_TRUE(save_folder_state(one.str(), stored).ok());
    vntest::spit(one / "c.xmp", build_xmp_sidecar("c.jpg", {}, AdjustParams{.contrast = 30}, CropRect{0.1f, 0.1f, 0.9f, 0.9f}));
    stored.clear();
    stored[two / "e.jpg"].tagged = true;
    ASSERT_TRUE(save_folder_state(two.str(), stored).ok());

    auto app = make_app();
    RecordingWriter writer;
    writer.install(*app->save_queue);
    open_folder(*app, one.str());
    struct Step {
        const char* what;
        std::function<void(App&)> change;
    };
    const Step steps[] = {
        {"a rating of the current photo", [](App& a) { set_stars(a, 5); }},
        {"a record written through its path", [&](App& a) { vntest::records(a).meta[one / "c.jpg"].tagged = true; }},
        {"an adjustment and a crop", [&](App& a) {
             vntest::records(a).adjustments[one / "d.jpg"].vibrance = 12;
             vntest::records(a).crops[one / "d.jpg"] = CropRect{0.2f, 0.2f, 0.8f, 0.8f};
         }},
        {"nothing changed", [](App&) {}},
        {"records taken away (a move)", [&](App& a) {
             vntest::records(a).meta.erase(one / "a.jpg");
             vntest::records(a).adjustments.erase(one / "c.jpg");
             vntest::records(a).crops.erase(one / "c.jpg");
         }},
        {"the sidecars imported again over the records", [](App& a) { import_sidecars(a, nullptr); }},
        {"a label after the whole records were replaced", [](App& a) { set_color_label(a, 3); }},
        {"a rename taking a record to a new name", [&](App& a) {
             vntest::records(a).meta[one / "z.jpg"] = vntest::records(a).meta.at(one / "b.jpg");
             vntest::records(a).meta.erase(one / "b.jpg");
             a.all_photos = {one / "a.jpg", one / "c.jpg", one / "d.jpg", one / "z.jpg"};
         }},
        {"another folder opened, then a rating there", [&](App& a) {
             open_folder(a, two.str());
             a.current = 0;
             set_stars(a, 1);
         }},
        {"back to the first folder, a crop there", [&](App& a) {
             open_folder(a, one.str());
             vntest::records(a).crops[one / "a.jpg"] = CropRect{0.3f, 0.3f, 0.7f, 0.7f};
         }},
    };
    for (const Step& step : steps) {
        step.change(*app);
        vntest::records(*app).state_dirty = vntest::records(*app).xmp_dirty = true;
        const Written expected = records_of(*app);
        save_pending_changes(*app);
        ASSERT_FALSE(writer.written.empty()) << step.what;
        EXPECT_EQ(writer.written.back(), expected) << step.what;
    }
    finish_workers(*app);
}

// Saves that wait while another is written replace each other; their changes add up, over changes or over
// whole records, and the one write made for them has the records of the last.
TEST(Saving, ChangesOfSavesThatReplaceEachOtherAddUp) {
    Scratch dir;
    for (const char* n : {"a.jpg", "b.jpg", "c.jpg"}) vntest::spit(dir / n, "x");
    auto app = make_app();
    RecordingWriter writer;
    writer.install(*app->save_queue);
    open_folder(*app, dir.str());
    auto save = [&](std::function<void()> change) {
        change();
        vntest::records(*app).state_dirty = true;
        save_pending_changes_in_background(*app);
    };
    // Changes over changes, then changes over whole records: each round's first save is being written while
    // the next ones wait, each replacing the last.
    auto round = [&](std::function<void()> first, std::vector<std::function<void()>> waiting) {
        writer.shut = true;
        save(first);
        writer.wait_until_writing();
        for (auto& change : waiting) save(change);
        const Written last = records_of(*app);
        vntest::records(*app).meta[dir / "a.jpg"].stars = 2;  // not saved yet
        const std::size_t before = writer.written.size();
        writer.open();
        wait_for_saves(*app->save_queue);
        ASSERT_EQ(writer.written.size(), before + 2);
        EXPECT_EQ(writer.written.back(), last);
    };
    round([&] { set_stars(*app, 4); },
          {[&] { vntest::records(*app).meta[dir / "c.jpg"].tagged = true; },
           [&] { vntest::records(*app).meta[dir / "b.jpg"].reject = true; vntest::records(*app).adjustments[dir / "c.jpg"].tint = 8; },
           [&] { vntest::records(*app).crops[dir / "b.jpg"] = CropRect{0.1f, 0.2f, 0.9f, 0.8f}; }});
    round([&] { vntest::records(*app).meta[dir / "b.jpg"].stars = 3; },
          {[&] { vntest::records(*app).meta = std::map<std::string, ImageMeta>{{dir / "c.jpg", rated(3)}}; },
           [&] { vntest::records(*app).meta[dir / "a.jpg"].stars = 1; vntest::records(*app).adjustments.erase(dir / "c.jpg"); }});
    finish_workers(*app);
}

// Changes for a folder whose records the writer does not hold have nothing to apply to: nothing is written
// (a state file made of them alone would lose every other record).
TEST(SaveWriter, ChangesWithoutTheRecordsTheyApplyToAreNotWritten) {
    auto queue = std::make_shared<SaveQueue>();
    std::vector<Written> written;
    queue->write = [&](const SaveSnapshot& s) { written.push_back({s.folder, s.meta, s.adjustments, s.crops}); };
    auto changes = [](const std::string& folder, const std::string& photo, int stars) {
        SaveSnapshot s;
        s.folder = folder;
        s.state = true;
        s.changes.emplace().meta[photo] = rated(stars);
        return s;
    };
    SaveSnapshot whole;
    whole.folder = "/f";
    whole.state = true;
    whole.meta["/f/a.jpg"].stars = 1;
    whole.meta["/f/b.jpg"].stars = 2;
    SaveSnapshot based = changes("/g", "/g/c.jpg", 4);
    based.base = std::make_shared<const OpenedValues>(OpenedValues{{{"/g/d.jpg", tagged_record()}}, {}, {}});
    SaveSnapshot in_turn[] = {std::move(whole), changes("/f", "/f/b.jpg", 5),
                              changes("/g", "/g/c.jpg", 3),  // the writer holds /f's records
                              std::move(based), changes("/g", "/g/d.jpg", 1)};
    for (SaveSnapshot& s : in_turn) {
        submit_save(queue, std::move(s));
        wait_for_saves(*queue);
    }
    ASSERT_EQ(written.size(), 4u);
    EXPECT_EQ(written[1].meta, (std::map<std::string, ImageMeta>{{"/f/a.jpg", rated(1)},
                                                                 {"/f/b.jpg", rated(5)}}));
    EXPECT_EQ(written[2].meta, (std::map<std::string, ImageMeta>{{"/g/c.jpg", rated(4)},
                                                                 {"/g/d.jpg", tagged_record()}}));
    EXPECT_EQ(written[3].meta, (std::map<std::string, ImageMeta>{{"/g/c.jpg", rated(4)},
                                                                 {"/g/d.jpg", rated(1)}}));
}

TEST(Saving, OpeningAnotherFolderSavesFirst) {
    Scratch one, two;
    vntest::spit(one / "a.jpg", "x");
    auto app = make_app();
    open_folder(*app, one.str());
    vntest::records(*app).adjustments[one / "a.jpg"].vibrance = 5;
    vntest::records(*app).xmp_dirty = true;
    open_folder(*app, two.str());
    EXPECT_NE(vntest::slurp(one / "a.xmp").find("crs:Vibrance=\"+5\""), std::string::npos);
    finish_workers(*app);
}

// Links and special files where the program reads and writes: nothing hangs, aborts or is written through.
TEST(Saving, LinksAndSpecialFilesInTheFolder) {
    Scratch dir, outside;
    for (const char* n : {"a.jpg", "b.jpg", "c.jpg", "IMG_1.CR2"}) vntest::spit(dir / n, "x");
    vntest::spit(dir / "IMG_1.CR2", "raw data");
    vntest::spit(outside / "notes.txt", "mine");
    // Links at the temporary names that earlier versions used.
    fs::create_symlink(dir / "IMG_1.CR2", dir / "b.xmp.tmp");
    fs::create_symlink(outside / "notes.txt", dir / ".vornetta.json.tmp");
    ASSERT_EQ(::mkfifo((dir / "a.xmp").c_str(), 0600), 0);  // a blocking open would hang the opening
    fs::create_symlink("/dev/zero", dir / "c.xmp");           // a whole read would never end

    auto app = make_app();
    open_folder(*app, dir.str());
    ASSERT_EQ(app->all_photos.size(), 4u);
    EXPECT_TRUE(vntest::records(*app).meta.empty());
    app->current = 2;  // b.jpg
    set_stars(*app, 3);
    save_pending_changes(*app);
    EXPECT_EQ(vntest::slurp(dir / "IMG_1.CR2"), "raw data");
    EXPECT_EQ(vntest::slurp(outside / "notes.txt"), "mine");
    EXPECT_EQ(read_xmp_values(vntest::slurp(dir / "b.xmp")).rating, 3);
    EXPECT_EQ(load_folder_state(dir.str()).at(dir / "b.jpg").stars, 3);
    finish_workers(*app);
}

// The opening reads the sidecars its listing shows, links included, and no others.
TEST(Opening, SidecarsReadAreThoseTheListingShows) {
    Scratch dir, outside;
    for (const char* n : {"a.jpg", "b.jpg", "c.jpg"}) vntest::spit(dir / n, "x");
    const std::string rated = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
                              "<rdf:Description xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"4\"/></rdf:RDF></x:xmpmeta>";
    vntest::spit(dir / "a.xmp", rated);
    vntest::spit(outside / "shared.xmp", rated);
    fs::create_symlink(outside / "shared.xmp", dir / "b.xmp");
    vntest::spit(dir / "c.xmp", rated);
    auto app = make_app();
    open_folder(*app, dir.str());
    EXPECT_EQ(vntest::records(*app).meta[dir / "a.jpg"].stars, 4);
    EXPECT_EQ(vntest::records(*app).meta[dir / "b.jpg"].stars, 4) << "a sidecar that is a link is read";
    // A listing without c.xmp: its photo keeps nothing.
    vntest::records(*app).meta.clear();
    const std::vector<std::string> listed{"a.xmp", "b.xmp"};
    import_sidecars(*app, &listed);
    EXPECT_EQ(vntest::records(*app).meta[dir / "a.jpg"].stars, 4);
    EXPECT_EQ(vntest::records(*app).meta[dir / "c.jpg"].stars, 0);
    finish_workers(*app);
}

// Frames' drains until the folder asked for is open.
void wait_for_load(App& app) {
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (!drain_folder_load(app) && app.folder_load && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

TEST(Opening, AFolderAskedForIsReadWhileTheOpenOneStaysLive) {
    Scratch one, two, three;
    for (const char* n : {"a.jpg", "b.jpg"}) vntest::spit(one / n, "x");
    for (const char* n : {"c.jpg", "d.jpg", "e.jpg"}) vntest::spit(two / n, "x");
    vntest::spit(three / "f.jpg", "x");
    vntest::spit(two / "d.xmp", "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
                              "<rdf:Description xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"2\"/></rdf:RDF></x:xmpmeta>");
    auto app = make_app();
    open_folder(*app, one.str());
    ASSERT_EQ(app->all_photos.size(), 2u);

    // Asked for: nothing changes before the reading is done, and a rating made meanwhile on the open folder
    // reaches that folder's files when the new one opens.
    request_open_folder(*app, two.str());
    ASSERT_TRUE(app->folder_load);
    EXPECT_EQ(app->current_folder, one.str());
    EXPECT_EQ(app->all_photos.size(), 2u);
    app->current = 1;  // b.jpg
    set_stars(*app, 4);
    wait_for_load(*app);
    EXPECT_FALSE(app->folder_load);
    EXPECT_EQ(app->current_folder, two.str());
    EXPECT_EQ(names(app->all_photos), (std::vector<std::string>{"c.jpg", "d.jpg", "e.jpg"}));
    EXPECT_EQ(app->displayed.size(), 3u);
    EXPECT_EQ(app->current, std::optional<std::size_t>(0));
    EXPECT_EQ(vntest::records(*app).meta[two / "d.jpg"].stars, 2);
    ASSERT_TRUE(app->opened);
    EXPECT_EQ(app->opened->meta.at(two / "d.jpg").stars, 2);
    EXPECT_EQ(load_folder_state(one.str()).at(one / "b.jpg").stars, 4);

    // Two requests in a row: the last one opens.
    request_open_folder(*app, one.str());
    request_open_folder(*app, three.str());
    wait_for_load(*app);
    EXPECT_EQ(app->current_folder, three.str());
    for (int i = 0; i < 50; ++i) {  // the first reading, ended meanwhile, changes nothing
        EXPECT_FALSE(drain_folder_load(*app));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(app->current_folder, three.str());

    // The open folder asked for again is read at once.
    request_open_folder(*app, three.str());
    EXPECT_FALSE(app->folder_load);
    EXPECT_EQ(app->all_photos.size(), 1u);
    finish_workers(*app);
}

// A write fault for the length of a scope. Tests run as root here and in CI, where permissions stop nothing:
// a file size limit of 0 bytes fails every write of the process (the disk is full, as far as the program
// can tell), and files without write bits are what the program itself treats as read-only.
struct WriteFault {
    enum Kind { FullDisk, ReadOnlyFiles } kind;
    std::vector<std::string> files;  // made read-only
    rlimit old{};
    void (*old_handler)(int) = SIG_DFL;
    WriteFault(Kind k, std::vector<std::string> read_only) : kind(k), files(std::move(read_only)) {
        if (kind == FullDisk) {
            old_handler = std::signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead of a signal
            ::getrlimit(RLIMIT_FSIZE, &old);
            rlimit none = old;
            none.rlim_cur = 0;
            ::setrlimit(RLIMIT_FSIZE, &none);
        } else {
            for (const std::string& f : files) vntest::make_read_only(f);
        }
    }
    ~WriteFault() { lift(); }
    void lift() {
        if (kind == FullDisk) {
            if (old.rlim_max == 0 && old.rlim_cur == 0) return;
            ::setrlimit(RLIMIT_FSIZE, &old);
            std::signal(SIGXFSZ, old_handler);
            old = {};
        } else {
            for (const std::string& f : files) ::chmod(f.c_str(), 0644);
            files.clear();
        }
    }
};

std::vector<std::string> temporaries_in(const std::string& folder) {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().find(".tmp") != std::string::npos) out.push_back(e.path().filename().string());
    return out;
}

// A save that cannot write says so, through App.save_error, and changes nothing on disk; the records stay on
// screen, and once the folder can be written again the next save (even one for the state file alone) writes
// them all and the error goes.
TEST(Saving, AFailedSaveIsReportedAndTheNextOneWritesEverything) {
    struct Case {
        WriteFault::Kind fault;
        const char* error;
    };
    for (const Case& c : {Case{WriteFault::FullDisk, "File too large"}, Case{WriteFault::ReadOnlyFiles, "Permission denied"}}) {
        SCOPED_TRACE(c.error);
        Scratch dir;
        for (const char* n : {"a.jpg", "b.jpg"}) vntest::spit(dir / n, "x");
        auto app = make_app();
        open_folder(*app, dir.str());
        app->current = 0;
        set_stars(*app, 2);
        app->current = 1;
        set_stars(*app, 1);
        save_pending_changes(*app);
        drain_save_results(*app);
        ASSERT_FALSE(app->save_error);
        const std::string state = vntest::slurp(dir / ".vornetta.json"), a_xmp = vntest::slurp(dir / "a.xmp"),
                          b_xmp = vntest::slurp(dir / "b.xmp");

        {
            WriteFault fault(c.fault, {dir / ".vornetta.json", dir / "a.xmp", dir / "b.xmp"});
            app->current = 0;
            set_stars(*app, 4);
            app->current = 1;
            set_stars(*app, 0);  // b's sidecar is to be removed
            save_pending_changes(*app);
            drain_save_results(*app);
            EXPECT_EQ(app->save_error, std::optional<std::string>(c.error));
            EXPECT_EQ(vntest::slurp(dir / ".vornetta.json"), state);
            EXPECT_EQ(vntest::slurp(dir / "a.xmp"), a_xmp);
            if (c.fault == WriteFault::ReadOnlyFiles) {
                EXPECT_EQ(vntest::slurp(dir / "b.xmp"), b_xmp);
            }
            EXPECT_EQ(temporaries_in(dir.str()), std::vector<std::string>{});
            EXPECT_EQ(vntest::records(*app).meta[dir / "a.jpg"].stars, 4);
            // Another change, still failing: still said.
            vntest::records(*app).adjustments[dir / "a.jpg"].vibrance = 10;
            vntest::records(*app).state_dirty = vntest::records(*app).xmp_dirty = true;
            save_pending_changes(*app);
            drain_save_results(*app);
            EXPECT_EQ(app->save_error, std::optional<std::string>(c.error));
        }

        vntest::records(*app).state_dirty = true;  // a change of the state file alone, such as an AI rating
        save_pending_changes(*app);
        drain_save_results(*app);
        EXPECT_FALSE(app->save_error);
        EXPECT_EQ(load_folder_state(dir.str()).at(dir / "a.jpg").stars, 4);
        EXPECT_EQ(load_folder_state(dir.str()).count(dir / "b.jpg"), 0u);
        const XmpValues a = read_xmp_values(vntest::slurp(dir / "a.xmp"));
        EXPECT_EQ(a.rating, 4);
        EXPECT_EQ(a.adjust.vibrance, 10.0f);
        EXPECT_FALSE(fs::exists(dir / "b.xmp"));
        EXPECT_EQ(temporaries_in(dir.str()), std::vector<std::string>{});

        // Only the open folder's saves count: a folder opened anew has failed nothing.
        WriteFault fault(c.fault, {dir / ".vornetta.json", dir / "a.xmp"});
        set_stars(*app, 5);
        save_pending_changes(*app);
        drain_save_results(*app);
        EXPECT_TRUE(app->save_error);
        open_folder(*app, dir.str());
        drain_save_results(*app);
        EXPECT_FALSE(app->save_error);
        fault.lift();
        finish_workers(*app);
    }
}

// Every regular file of a folder, by name, with its text.
std::map<std::string, std::string> regular_files(const std::string& folder) {
    std::map<std::string, std::string> out;
    for (auto& e : fs::directory_iterator(folder))
        if (e.is_regular_file() && !e.is_symlink()) out[e.path().filename().string()] = vntest::slurp(e.path().string());
    return out;
}

// A sidecar whose new text would not be well-formed XML is not written: that save failed too, and says why.
TEST(Saving, ASidecarRefusedAsNotXmlIsAFailedSave) {
    Scratch dir;
    vntest::spit(dir / "a.jpg", "x");
    const std::string original = vntest::slurp(std::string(VN_SOURCE_DIR) + "/tests/library/fixtures/amp_namespace.xmp");
    vntest::spit(dir / "a.xmp", original);
    auto app = make_app();
    open_folder(*app, dir.str());
    set_stars(*app, 5);
    save_pending_changes(*app);
    drain_save_results(*app);
    ASSERT_TRUE(app->save_error);
    EXPECT_EQ(in_language(*app->save_error, false).rfind("a.xmp : XML invalide, ligne ", 0), 0u) << *app->save_error;
    EXPECT_EQ(in_language(*app->save_error, true).rfind("a.xmp: invalid XML, line ", 0), 0u) << *app->save_error;
    EXPECT_EQ(vntest::slurp(dir / "a.xmp"), original);
    EXPECT_EQ(load_folder_state(dir.str()).at(dir / "a.jpg").stars, 5);
    finish_workers(*app);
}

// Photos whose names leave no room for a temporary name's mark still get their sidecars and state file.
TEST(Saving, PhotosWithTheLongestNames) {
    Scratch dir;
    const std::string e_acute = "\xC3\xA9";
    std::string accents;
    for (int i = 0; i < 125; ++i) accents += e_acute;
    const std::vector<std::string> names{std::string(241, 'a') + ".jpg", std::string(251, 'b') + ".jpg",
                                         "c" + accents + ".JPG"};  // 245, 255 and 255 bytes
    for (const std::string& n : names) vntest::spit(dir / n, "x");
    auto app = make_app();
    open_folder(*app, dir.str());
    ASSERT_EQ(app->all_photos.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        app->current = i;
        set_stars(*app, static_cast<std::uint8_t>(i + 2));
    }
    save_pending_changes(*app);
    drain_save_results(*app);
    EXPECT_FALSE(app->save_error);
    finish_workers(*app);
    const auto stored = load_folder_state(dir.str());
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i].size());
        const std::string photo = dir / names[i];
        EXPECT_EQ(read_xmp_values(vntest::slurp(sidecar_path(photo))).rating, static_cast<int>(i + 2));
        EXPECT_EQ(stored.at(photo).stars, i + 2);
    }
    EXPECT_EQ(temporaries_in(dir.str()), std::vector<std::string>{});
}

TEST(Opening, LeftoverTemporariesAreThoseOfTheProgramsOwnOnly) {
    for (const char* ours : {".vn_tmp_4242_7.tmp", ".vn_tmp_.vornetta.json.0123456789ab.tmp",
                             ".vn_tmp_IMG_1.xmp.ffffffffffff.tmp", ".vn_tmp_.vornetta.rename.a1b2c3d4e5f6.tmp",
                             ".vn_tmp_IMG_1.XMP.ffffffffffff.tmp"})
        EXPECT_TRUE(is_leftover_temporary(ours)) << ours;
    // A rename's plan and its parking names hold what puts the user's photos back: never swept. Nor is a
    // user's file that only looks like a temporary one, nor a temporary of a photo (no whole-file write makes
    // one).
    for (const char* other : {".vn_ren_0.tmp", ".vn_ren_0.xmp", ".vn_ren_18f1_7a_c3_4.tmp", ".vornetta.rename",
                              "IMG_1.xmp.tmp", ".vornetta.json.invalid-20250101-000000", "IMG_1.xmp.tmp-backup",
                              ".vornetta.json.tmp-orig01", ".vornetta.json.tmp-ab12CD", "IMG_1.xmp.tmp-Zz0099",
                              ".vn_tmp_IMG_1.jpg.0123456789ab.tmp", ".vn_tmp_IMG_1.xmp.backup000000.tmp",
                              "notes.tmp-backup", ".vn_tmp_.xmp.0123456789ab.tmp", "IMG_1.xmp"})
        EXPECT_FALSE(is_leftover_temporary(other)) << other;
}

// A kill leaves hidden temporary files behind (a whole photo's copy, a state file or sidecar being written):
// the folder's opening removes those old enough, and nothing else: not the user's files that look alike,
// not a link at such a name nor what it leads to, not one just written (another instance at work).
TEST(Opening, RemovesLeftoverTemporariesOldEnough) {
    Scratch dir, outside;
    vntest::spit(dir / "a.jpg", "photo");
    vntest::spit(outside / "target", "theirs");
    const std::vector<std::string> leftovers{".vn_tmp_4242_7.tmp", ".vn_tmp_.vornetta.json.0123456789ab.tmp",
                                             ".vn_tmp_a.xmp.abcdef012345.tmp"};
    const std::vector<std::string> others{".vn_ren_0.tmp", "a.xmp.tmp", "notes.tmp-backup", "a.jpg",
                                          "IMG_1.xmp.tmp-backup", ".vornetta.json.tmp-orig01"};
    for (const std::string& n : leftovers) vntest::spit(dir / n, "half");
    for (const std::string& n : others) vntest::spit(dir / n, "mine");
    fs::create_symlink(outside / "target", dir / ".vn_tmp_b.xmp.0000000000ff.tmp");
    const auto before = regular_files(dir.str());

    // Opened now, with the day's age: all of them were just written, and stay.
    auto app = make_app();
    open_folder(*app, dir.str());
    finish_workers(*app);
    EXPECT_EQ(regular_files(dir.str()), before);

    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    vntest::spit(dir / ".vn_tmp_4242_8.tmp", "being copied");  // younger than the age asked for
    const FolderRead read = read_folder(dir.str(), std::chrono::milliseconds(200));
    EXPECT_EQ(names(read.all_photos), std::vector<std::string>{"a.jpg"});
    auto after = before;
    for (const std::string& n : leftovers) after.erase(n);
    after[".vn_tmp_4242_8.tmp"] = "being copied";
    EXPECT_EQ(regular_files(dir.str()), after);
    EXPECT_TRUE(fs::is_symlink(dir / ".vn_tmp_b.xmp.0000000000ff.tmp"));
    EXPECT_EQ(vntest::slurp(outside / "target"), "theirs");
}

// A state file that is a link is read through it, but no save writes through it: the folder gets a regular
// state file with the records, and what the link leads to stays byte for byte as it was.
TEST(Saving, StateFileThatIsALink) {
    struct Case {
        const char* what;
        std::string outside;  // what the link leads to
        int stars_read;       // a.jpg's stars at the opening
        bool set_aside;       // the link kept aside, as an invalid state file is
    };
    const Case cases[] = {
        {"a state file", R"({"entries": {"a.jpg": {"stars": 2}, "b.jpg": {"stars": 1}}})", 2, false},
        {"some text", "my notes, not JSON\n", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scratch dir, elsewhere;
        vntest::spit(dir / "a.jpg", "x");
        vntest::spit(elsewhere / "target", c.outside);
        fs::create_symlink(elsewhere / "target", dir / ".vornetta.json");
        auto app = make_app();
        open_folder(*app, dir.str());
        EXPECT_EQ(vntest::records(*app).meta[dir / "a.jpg"].stars, c.stars_read);
        set_stars(*app, 5);
        save_pending_changes(*app);
        finish_workers(*app);

        EXPECT_EQ(regular_files(elsewhere.str()), (std::map<std::string, std::string>{{"target", c.outside}}));
        EXPECT_FALSE(fs::is_symlink(dir / ".vornetta.json"));
        const auto stored = parse_state_file(vntest::slurp(dir / ".vornetta.json"));
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->at("a.jpg").stars, 5);
        EXPECT_EQ(stored->count("b.jpg"), c.set_aside ? 0u : 1u) << "the records read through the link are kept";
        std::size_t aside = 0;
        for (auto& e : fs::directory_iterator(dir.path))
            if (e.path().filename().string().starts_with(".vornetta.json.invalid-")) {
                ++aside;
                EXPECT_TRUE(fs::is_symlink(e.symlink_status()));
            }
        EXPECT_EQ(aside, c.set_aside ? 1u : 0u);
    }
}

// The same for sidecars, the program's own and another program's, written by a save and by an AI
// description: the link is replaced by a regular sidecar, what it leads to is left alone.
TEST(Saving, SidecarThatIsALink) {
    const std::string foreign =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Other 1.0\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
        "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"2\" xmp:CreatorTool=\"Other\">"
        "</rdf:Description></rdf:RDF></x:xmpmeta>";
    ImageMeta two;
    two.stars = 2;
    const std::string own = build_xmp_sidecar("a.jpg", two, {}, std::nullopt);
    for (const std::string& outside : {own, foreign}) {
        for (bool describe : {false, true}) {
            SCOPED_TRACE(std::string(outside == own ? "own" : "foreign") + (describe ? ", described" : ""));
            Scratch dir, elsewhere;
            vntest::spit(dir / "a.jpg", "x");
            vntest::spit(elsewhere / "shared.xmp", outside);
            fs::create_symlink(elsewhere / "shared.xmp", dir / "a.xmp");
            auto app = make_app();
            open_folder(*app, dir.str());
            EXPECT_EQ(vntest::records(*app).meta[dir / "a.jpg"].stars, 2);
            if (describe) {
                EXPECT_TRUE(write_xmp_description(dir / "a.jpg", "Un chat").ok());
            } else {
                set_stars(*app, 4);
                save_pending_changes(*app);
            }
            finish_workers(*app);

            EXPECT_EQ(regular_files(elsewhere.str()), (std::map<std::string, std::string>{{"shared.xmp", outside}}));
            EXPECT_FALSE(fs::is_symlink(dir / "a.xmp"));
            const std::string text = vntest::slurp(dir / "a.xmp");
            EXPECT_EQ(read_xmp_values(text).rating, describe ? 2 : 4);
            if (describe) {
                EXPECT_NE(text.find("Un chat"), std::string::npos);
            }
            if (outside == foreign) {
                EXPECT_NE(text.find("Other"), std::string::npos) << "the other program's values stay";
            }
        }
    }
}

std::size_t position_of(const App& app, const std::string& path) {
    for (std::size_t i = 0; i < app.displayed.size(); ++i)
        if (app.displayed[i] == path) return i;
    ADD_FAILURE() << path << " not displayed";
    return 0;
}

// A RAW file and its JPEG share one sidecar: a value only one of them holds is never dropped.
TEST(Saving, RawAndJpegSharingASidecarKeepEachOnesValues) {
    Scratch dir;
    const std::string raw = dir / "IMG_5.CR2", jpeg = dir / "IMG_5.JPG";
    vntest::spit(raw, "raw");
    vntest::spit(jpeg, "x");
    auto app = make_app();
    open_folder(*app, dir.str());
    app->current = position_of(*app, jpeg);
    set_stars(*app, 3);
    save_pending_changes(*app);
    open_folder(*app, dir.str());  // the JPEG's rating in the shared sidecar is no news: the RAW stays unrated
    vntest::records(*app).crops[jpeg] = CropRect{0.1f, 0.2f, 0.9f, 0.8f};
    vntest::records(*app).adjustments[jpeg].brightness = 0.5f;
    vntest::records(*app).adjustments[raw].contrast = 20;
    vntest::records(*app).xmp_dirty = true;
    save_pending_changes(*app);
    open_folder(*app, dir.str());
    EXPECT_EQ(vntest::records(*app).meta.at(jpeg).stars, 3);
    ASSERT_TRUE(vntest::records(*app).crops.count(jpeg));
    EXPECT_EQ(vntest::records(*app).crops.at(jpeg), (CropRect{0.1f, 0.2f, 0.9f, 0.8f}));
    EXPECT_EQ(vntest::records(*app).adjustments.at(jpeg).brightness, 0.5f);
    EXPECT_EQ(vntest::records(*app).adjustments.at(jpeg).contrast, 20.0f);
    finish_workers(*app);
}

// A sidecar as exiftool writes it: elements, single quotes, one description per namespace.
const char* EXIFTOOL_SIDECAR = R"(<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>
<x:xmpmeta xmlns:x='adobe:ns:meta/' x:xmptk='Image::ExifTool 12.57'>
<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>

 <rdf:Description rdf:about=''
  xmlns:dc='http://purl.org/dc/elements/1.1/'>
  <dc:subject>
   <rdf:Bag>
    <rdf:li>boat</rdf:li>
   </rdf:Bag>
  </dc:subject>
 </rdf:Description>

 <rdf:Description rdf:about=''
  xmlns:xmp='http://ns.adobe.com/xap/1.0/'>
  <xmp:Label>Green</xmp:Label>
  <xmp:Rating>5</xmp:Rating>
 </rdf:Description>
</rdf:RDF>
</x:xmpmeta>
<?xpacket end='w'?>
)";

// Another program's sidecar is rewritten only for a photo whose values changed since the opening, and
// only in what changed.
TEST(Saving, AnotherProgramsSidecarChangesOnlyWhereThePhotoChanged) {
    Scratch dir;
    for (const char* n : {"a.jpg", "b.jpg"}) vntest::spit(dir / n, "x");
    vntest::spit(dir / ".vornetta.json", R"({"entries": {"a.jpg": {"stars": 3}}})");
    vntest::spit(dir / "a.xmp", EXIFTOOL_SIDECAR);
    auto app = make_app();
    open_folder(*app, dir.str());
    app->current = position_of(*app, dir / "b.jpg");
    set_stars(*app, 2);
    save_pending_changes(*app);
    EXPECT_EQ(vntest::slurp(dir / "a.xmp"), EXIFTOOL_SIDECAR);

    app->current = position_of(*app, dir / "a.jpg");
    set_color_label(*app, 1);
    save_pending_changes(*app);
    const std::string text = vntest::slurp(dir / "a.xmp");
    const XmpValues v = read_xmp_values(text);
    EXPECT_EQ(v.label, "Red");
    EXPECT_EQ(v.rating, 5) << text;  // the rating did not change here: the other program's stays
    EXPECT_NE(text.find("boat"), std::string::npos);
    finish_workers(*app);
}

// Files kept from fuzzing that held exiv2 for most of a minute each lie among the photos: while the folder's
// workers read them, a rating still reaches another program's sidecar (which exiv2 updates) at once.
TEST(Saving, FilesThatStallTheReaderDoNotHoldASaveBack) {
    Scratch dir;
    const fs::path fixtures = fs::path(VN_SOURCE_DIR) / "tests/pipeline/fuzz/regressions";
    fs::copy_file(fixtures / "exif_slow_00", dir / "IMG_0001.CR3");
    fs::copy_file(fixtures / "exif_slow_01", dir / "IMG_0002.NEF");
    fs::copy_file(fixtures / "exif_slow_02", dir / "IMG_0003.JPG");
    vntest::spit(dir / "a.jpg", "x");
    vntest::spit(dir / "a.xmp", EXIFTOOL_SIDECAR);
    auto app = make_app();
    open_folder(*app, dir.str());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the workers are into the files
    const auto start = Clock::now();
    app->current = position_of(*app, dir / "a.jpg");
    set_stars(*app, 2);
    save_pending_changes(*app);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(read_xmp_values(vntest::slurp(dir / "a.xmp")).rating, 2);
    finish_workers(*app);
}

// [SECTION] A RAW file and its JPEG sharing one sidecar, opened again and again

std::string describe(const ImageMeta& m) {
    std::string s = std::to_string(m.stars) + " stars";
    if (m.reject) s += ", rejected";
    if (m.color) s += ", colour " + std::to_string(*m.color);
    if (m.tagged) s += ", tagged";
    if (m.iptc) s += ", IPTC headline '" + m.iptc->headline + "' city '" + m.iptc->city + "'";
    return s;
}

ImageMeta record_of(const App& app, const std::string& photo) {
    auto it = vntest::records(app).meta.find(photo);
    return it == vntest::records(app).meta.end() ? ImageMeta{} : clone_image_meta(it->second);
}

// PAIR.CR2 and PAIR.JPG share PAIR.xmp; SOLO.JPG has its own sidecar.
struct PairFolder {
    Scratch dir;
    const std::string raw = dir / "PAIR.CR2", jpeg = dir / "PAIR.JPG", solo = dir / "SOLO.JPG";
    const std::string shared = dir / "PAIR.xmp", own = dir / "SOLO.xmp", state = dir / ".vornetta.json";
    PairFolder() {
        for (const std::string& p : {raw, jpeg, solo}) vntest::spit(p, "x");
    }
    std::vector<std::string> photos() const { return {raw, jpeg, solo}; }
};

// An action of the interface on one photo, as the photographer makes it.
void on(App& app, const std::string& photo, const std::function<void(App&)>& action) {
    app.current = position_of(app, photo);
    action(app);
}

// Another program changing a sidecar in place, text for text; it names itself as the sidecar's writer.
void edit_as_another_program(const std::string& sidecar, const std::string& from, const std::string& to) {
    std::string text = vntest::slurp(sidecar);
    for (const auto& [a, b] : {std::pair{std::string("x:xmptk=\"vornetta\""), std::string("x:xmptk=\"Other Editor 2.1\"")},
                               std::pair{from, to}}) {
        const std::size_t at = text.find(a);
        ASSERT_NE(at, std::string::npos) << a << " not in " << text;
        text.replace(at, a.size(), b);
    }
    vntest::spit(sidecar, text);
}

// Saves, then opens the folder twice: each time every photo's record is what the photographer left, and
// after a save with nothing changed the sidecars and the state file are what the first save wrote.
void expect_kept_over_openings(App& app, const PairFolder& f, const std::string& row) {
    std::map<std::string, ImageMeta> left;
    for (const std::string& p : f.photos()) left[p] = record_of(app, p);
    vntest::records(app).state_dirty = vntest::records(app).xmp_dirty = true;
    save_pending_changes(app);
    const std::string shared = vntest::slurp(f.shared), own = vntest::slurp(f.own), state = vntest::slurp(f.state);
    for (int opening = 1; opening <= 2; ++opening) {
        open_folder(app, f.dir.str());
        for (const std::string& p : f.photos()) {
            const ImageMeta now = record_of(app, p);
            EXPECT_TRUE(now == left[p]) << row << ", opening " << opening << ", " << fs::path(p).filename().string()
                                        << ": " << describe(now) << ", was left with " << describe(left[p]);
        }
    }
    vntest::records(app).state_dirty = vntest::records(app).xmp_dirty = true;
    save_pending_changes(app);
    EXPECT_EQ(vntest::slurp(f.shared), shared) << row;
    EXPECT_EQ(vntest::slurp(f.own), own) << row;
    EXPECT_EQ(vntest::slurp(f.state), state) << row;
}

// What the photographer sets on one member of a pair survives any number of openings exactly: the other
// member is not given it, and taking it back is not undone by the shared sidecar.
TEST(RoundTrip, EachMemberOfAPairKeepsWhatWasSetOnIt) {
    struct Mark {
        const char* set_name;
        const char* undo_name;
        std::function<void(App&)> set, undo;
    };
    const Mark marks[] = {
        {"tagging", "un-tagging", toggle_tagged, toggle_tagged},
        {"rating", "un-rating", [](App& a) { set_stars(a, 4); }, [](App& a) { set_stars(a, 0); }},
        {"rejecting", "un-rejecting", toggle_rejected, toggle_rejected},
        {"labelling", "removing the label of", [](App& a) { set_color_label(a, 1); },
         [](App& a) { set_color_label(a, 1); }},
        {"giving IPTC fields to", nullptr,
         [](App& a) {  // as the inspector's IPTC batch does
             a.iptc_headline = "Quay";
             a.iptc_city = "Brest";
             for (TargetPhoto& t : collect_targets(a, ActionScope::CurrentPhoto)) vntest::records(a).meta[t.path].iptc = build_iptc_batch(a);
             vntest::records(a).state_dirty = vntest::records(a).xmp_dirty = true;
         },
         nullptr},
    };
    for (const Mark& mark : marks)
        for (bool on_raw : {false, true}) {
            for (bool undo : {true, false}) {
                if (undo && !mark.undo) continue;
                PairFolder f;
                const std::string& member = on_raw ? f.raw : f.jpeg;
                const std::string row = std::string(undo ? mark.undo_name : mark.set_name) + " only the " +
                                        (on_raw ? "RAW" : "JPEG");
                auto app = make_app();
                open_folder(*app, f.dir.str());
                if (undo) {  // set earlier on both members and saved
                    on(*app, f.raw, mark.set);
                    on(*app, f.jpeg, mark.set);
                    save_pending_changes(*app);
                    open_folder(*app, f.dir.str());
                }
                on(*app, member, undo ? mark.undo : mark.set);
                expect_kept_over_openings(*app, f, row);
                finish_workers(*app);
            }
        }
}

// A value another program wrote into a sidecar after the program's last save is imported as for any
// sidecar: into a record without rating, label and reject mark; a tag is added. What the photographer
// then sets stays.
TEST(RoundTrip, AnotherProgramsChangeOfASharedSidecarIsImportedOnce) {
    struct Row {
        const char* name;
        std::function<void(App&, const PairFolder&)> before;  // set in the program and saved
        std::string file, from, to;                           // then changed by another program
        std::function<void(const App&, const PairFolder&)> imported;
        std::function<void(App&, const PairFolder&)> after;  // then set in the program
    };
    const Row rows[] = {
        {"the rating of a pair where only the RAW was rated",
         [](App& a, const PairFolder& f) { on(a, f.raw, [](App& x) { set_stars(x, 4); }); },
         "PAIR.xmp", "xmp:Rating=\"4\"", "xmp:Rating=\"2\"",
         [](const App& a, const PairFolder& f) {
             EXPECT_EQ(record_of(a, f.raw).stars, 4);  // the state file's rating comes first
             EXPECT_EQ(record_of(a, f.jpeg).stars, 2);
         },
         [](App& a, const PairFolder& f) { on(a, f.jpeg, [](App& x) { set_stars(x, 0); }); }},
        {"the label of a pair where only the RAW was labelled",
         [](App& a, const PairFolder& f) { on(a, f.raw, [](App& x) { set_color_label(x, 1); }); },
         "PAIR.xmp", "xmp:Label=\"Red\"", "xmp:Label=\"Green\"",
         [](const App& a, const PairFolder& f) {
             EXPECT_EQ(record_of(a, f.raw).color, std::optional<ColorLabel>(1));
             EXPECT_EQ(record_of(a, f.jpeg).color, std::optional<ColorLabel>(3));
         },
         [](App& a, const PairFolder& f) { on(a, f.jpeg, [](App& x) { set_color_label(x, 3); }); }},
        {"the rating of a tagged pair",
         [](App& a, const PairFolder& f) { on(a, f.jpeg, toggle_tagged); },
         "PAIR.xmp", "xmp:Rating=\"0\"", "xmp:Rating=\"3\"",
         [](const App& a, const PairFolder& f) {
             EXPECT_EQ(record_of(a, f.raw).stars, 3);
             EXPECT_EQ(record_of(a, f.jpeg).stars, 3);
             EXPECT_FALSE(record_of(a, f.raw).tagged);
         },
         [](App& a, const PairFolder& f) { on(a, f.raw, [](App& x) { set_stars(x, 1); }); }},
        {"a single photo's rating",
         [](App& a, const PairFolder& f) { on(a, f.solo, toggle_tagged); },
         "SOLO.xmp", "xmp:Rating=\"0\"", "xmp:Rating=\"5\"",
         [](const App& a, const PairFolder& f) { EXPECT_EQ(record_of(a, f.solo).stars, 5); },
         [](App& a, const PairFolder& f) { on(a, f.solo, [](App& x) { set_stars(x, 0); }); }},
        {"a single rated photo's rating",
         [](App& a, const PairFolder& f) { on(a, f.solo, [](App& x) { set_stars(x, 2); }); },
         "SOLO.xmp", "xmp:Rating=\"2\"", "xmp:Rating=\"5\"",
         [](const App& a, const PairFolder& f) { EXPECT_EQ(record_of(a, f.solo).stars, 2); },
         [](App& a, const PairFolder& f) { on(a, f.solo, toggle_tagged); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PairFolder f;
        auto app = make_app();
        open_folder(*app, f.dir.str());
        row.before(*app, f);
        save_pending_changes(*app);
        edit_as_another_program(f.dir / row.file, row.from, row.to);
        open_folder(*app, f.dir.str());
        row.imported(*app, f);
        expect_kept_over_openings(*app, f, std::string(row.name) + ", as imported");
        row.after(*app, f);
        expect_kept_over_openings(*app, f, std::string(row.name) + ", then changed in the program");
        finish_workers(*app);
    }
}

// Without the state file (a folder opened for the first time), every member takes the shared sidecar's
// values, as any photo takes its sidecar's.
TEST(RoundTrip, WithoutTheStateFileBothMembersTakeTheSharedSidecar) {
    PairFolder f;
    auto app = make_app();
    open_folder(*app, f.dir.str());
    on(*app, f.raw, [](App& a) { set_stars(a, 4); });
    on(*app, f.jpeg, [](App& a) { set_color_label(a, 2); });
    on(*app, f.jpeg, toggle_tagged);
    save_pending_changes(*app);
    fs::remove(f.state);
    open_folder(*app, f.dir.str());
    for (const std::string& p : {f.raw, f.jpeg}) {
        EXPECT_EQ(record_of(*app, p).stars, 4) << p;
        EXPECT_EQ(record_of(*app, p).color, std::optional<ColorLabel>(2)) << p;
        EXPECT_TRUE(record_of(*app, p).tagged) << p;
    }
    finish_workers(*app);
}

// exiftool rewrites one of our sidecars as elements (here with another rating): the next opening still has
// the development values and the crop, and the photo's own values come first as for any other sidecar.
// Without a state file, the values exiftool wrote in either of its forms come back whole.
TEST(RoundTrip, SidecarsExiftoolWrote) {
    Scratch dir;
    const std::string photo = dir / "P.JPG";
    vntest::spit(photo, "x");
    auto app = make_app();
    open_folder(*app, dir.str());
    set_stars(*app, 4);
    set_color_label(*app, 1);
    toggle_tagged(*app);
    vntest::records(*app).meta[photo].iptc = IptcData{"Ann Lee", "© 2024", "L'église & <quai> \"x\"", "Le port", {"sea", "l'été"},
                                     "Brest", "France"};
    const AdjustParams adjust{.brightness = 0.5f, .shadows = 25, .contrast = -12, .temperature = 25,
                              .vibrance = 10, .dehaze = -100};
    const CropRect crop{0.125f, 0.25f, 0.75f, 0.5f};
    vntest::records(*app).adjustments[photo] = adjust;
    vntest::records(*app).crops[photo] = crop;
    const ImageMeta set = vntest::records(*app).meta.at(photo);
    save_pending_changes(*app);
    ASSERT_EQ(vntest::slurp(dir / "P.xmp"), vntest::fixture("vornetta_own.xmp"));  // what exiftool was given

    vntest::spit(dir / "P.xmp", vntest::fixture("exiftool_rewritten.xmp"));
    for (int opening = 1; opening <= 2; ++opening) {
        open_folder(*app, dir.str());
        EXPECT_TRUE(vntest::records(*app).meta.at(photo) == set) << opening << ": " << describe(vntest::records(*app).meta.at(photo));
        EXPECT_EQ(vntest::records(*app).adjustments.items(), (std::map<std::string, AdjustParams>{{photo, adjust}})) << opening;
        EXPECT_EQ(vntest::records(*app).crops.items(), (std::map<std::string, CropRect>{{photo, crop}})) << opening;
    }
    // A change made then reaches the file, where exiftool's values stay.
    set_stars(*app, 3);
    save_pending_changes(*app);
    const XmpValues updated = read_xmp_values(vntest::slurp(dir / "P.xmp"));
    EXPECT_EQ(updated.rating, 3);
    EXPECT_EQ(updated.adjust, adjust);
    EXPECT_EQ(updated.crop, crop);
    EXPECT_EQ(updated.iptc, set.iptc);

    for (const char* form : {"exiftool_elements.xmp", "exiftool_shorthand.xmp"}) {
        fs::remove(dir / ".vornetta.json");
        vntest::spit(dir / "P.xmp", vntest::fixture(form));
        open_folder(*app, dir.str());
        EXPECT_TRUE(vntest::records(*app).meta.at(photo) == set) << form << ": " << describe(vntest::records(*app).meta.at(photo));
        EXPECT_EQ(vntest::records(*app).adjustments.items(), (std::map<std::string, AdjustParams>{{photo, adjust}})) << form;
        EXPECT_EQ(vntest::records(*app).crops.items(), (std::map<std::string, CropRect>{{photo, crop}})) << form;
    }
    finish_workers(*app);
}

// A photo's values as an opening leaves them: its record, development values and crop.
struct PhotoValues {
    ImageMeta meta;
    std::optional<AdjustParams> adjust;
    std::optional<CropRect> crop;
    bool operator==(const PhotoValues&) const = default;
};

// By file name.
std::map<std::string, PhotoValues> values_of(const FolderRecords& r, const std::vector<std::string>& photos) {
    std::map<std::string, PhotoValues> out;
    for (const std::string& p : photos) {
        PhotoValues& v = out[fs::path(p).filename().string()];
        if (auto m = r.meta.find(p); m != r.meta.end()) v.meta = clone_image_meta(m->second);
        if (auto a = r.adjustments.find(p); a != r.adjustments.end()) v.adjust = a->second;
        if (auto c = r.crops.find(p); c != r.crops.end()) v.crop = c->second;
    }
    return out;
}

// Each of the program's properties set on a photo whose sidecar another program wrote, saved, then taken back
// and saved again: the sidecar reads as the other program left it (exiv2 always, exiftool when installed), and
// the folder's next openings show every photo as it was. On a photo of its own and on each member of a pair
// sharing the sidecar, with another program's sidecar and exiftool's two forms of one of ours.
TEST(RoundTrip, AChangeTakenBackIsTakenBackInAnotherProgramsSidecar) {
    struct Change {
        const char* name;
        std::function<void(App&, const std::string&)> make;
    };
    auto iptc_field = [](std::string IptcData::*field) {
        return [field](App& a, const std::string& p) {
            IptcData& d = vntest::records(a).meta[p].iptc ? *vntest::records(a).meta[p].iptc : vntest::records(a).meta[p].iptc.emplace();
            d.*field = "Changed here";
            vntest::records(a).state_dirty = vntest::records(a).xmp_dirty = true;
        };
    };
    const Change changes[] = {
        {"rating", [](App& a, const std::string& p) { on(a, p, [](App& x) { set_stars(x, 5); }); }},
        {"reject mark", [](App& a, const std::string& p) { on(a, p, toggle_rejected); }},
        {"label", [](App& a, const std::string& p) { on(a, p, [](App& x) { set_color_label(x, 1); }); }},
        {"tag", [](App& a, const std::string& p) { on(a, p, toggle_tagged); }},
        {"creator", iptc_field(&IptcData::creator)},
        {"copyright", iptc_field(&IptcData::copyright)},
        {"headline", iptc_field(&IptcData::headline)},
        {"caption", iptc_field(&IptcData::caption)},
        {"city", iptc_field(&IptcData::city)},
        {"country", iptc_field(&IptcData::country)},
        {"keywords",
         [](App& a, const std::string& p) {
             IptcData& d = vntest::records(a).meta[p].iptc ? *vntest::records(a).meta[p].iptc : vntest::records(a).meta[p].iptc.emplace();
             d.keywords = {"changed", "here"};
             vntest::records(a).state_dirty = vntest::records(a).xmp_dirty = true;
         }},
        {"exposure",
         [](App& a, const std::string& p) {
             vntest::records(a).adjustments[p].brightness = 0.75f;
             vntest::records(a).xmp_dirty = true;
         }},
        {"temperature",
         [](App& a, const std::string& p) {
             vntest::records(a).adjustments[p].temperature = 30;
             vntest::records(a).xmp_dirty = true;
         }},
        {"crop",
         [](App& a, const std::string& p) {
             vntest::records(a).crops[p] = CropRect{0.2f, 0.1f, 0.9f, 0.7f};
             vntest::records(a).state_dirty = vntest::records(a).xmp_dirty = true;
         }},
    };
    struct Case {
        std::string row, fixture, sidecar;
        std::unique_ptr<Scratch> dir;
    };
    std::vector<Case> cases;
    const std::vector<std::string> fixtures = {"other_full.xmp", "exiftool_elements.xmp", "exiftool_shorthand.xmp"};
    for (const std::string& fixture : fixtures)
        for (const char* member : {"SOLO.JPG", "PAIR.CR2", "PAIR.JPG"})
            for (const Change& change : changes) {
                Case c{std::string(change.name) + " of " + member + " in " + fixture, fixture, "",
                       std::make_unique<Scratch>()};
                SCOPED_TRACE(c.row);
                const Scratch& dir = *c.dir;
                const std::vector<std::string> photos = {dir / "PAIR.CR2", dir / "PAIR.JPG", dir / "SOLO.JPG"};
                for (const std::string& p : photos) vntest::spit(p, "x");
                const std::string photo = dir / member;
                c.sidecar = sidecar_path(photo);
                vntest::spit(c.sidecar, vntest::fixture(fixture));
                auto app = make_app();
                open_folder(*app, dir.str());
                const std::map<std::string, PhotoValues> opened =
                    values_of(FolderRecords{vntest::records(*app).meta.items(), vntest::records(*app).adjustments.items(), vntest::records(*app).crops.items()}, photos);

                change.make(*app, photo);
                save_pending_changes(*app);
                if (photo == dir / "SOLO.JPG") {
                    EXPECT_NE(vntest::slurp(c.sidecar), vntest::fixture(fixture));
                }
                // Taken back: the photo's values as the opening gave them.
                const PhotoValues& was = opened.at(member);
                vntest::records(*app).meta[photo] = clone_image_meta(was.meta);
                if (was.adjust) vntest::records(*app).adjustments[photo] = *was.adjust; else vntest::records(*app).adjustments.erase(photo);
                if (was.crop) vntest::records(*app).crops[photo] = *was.crop; else vntest::records(*app).crops.erase(photo);
                vntest::records(*app).state_dirty = vntest::records(*app).xmp_dirty = true;
                save_pending_changes(*app);
                const std::string taken_back = vntest::slurp(c.sidecar);
                EXPECT_EQ(vntest::exiv2_reads(taken_back), vntest::exiv2_reads(vntest::fixture(fixture)));

                EXPECT_TRUE(values_of(read_folder(dir.str()).records, photos) == opened) << "next opening";
                open_folder(*app, dir.str());
                vntest::records(*app).state_dirty = vntest::records(*app).xmp_dirty = true;  // as at quitting
                save_pending_changes(*app);
                EXPECT_EQ(vntest::slurp(c.sidecar), taken_back);
                EXPECT_TRUE(values_of(read_folder(dir.str()).records, photos) == opened) << "second opening";
                finish_workers(*app);
                cases.push_back(std::move(c));
            }
    // exiftool once over every sidecar and the three originals.
    Scratch originals;
    std::vector<std::string> files;
    for (const std::string& fixture : fixtures) {
        files.push_back(originals / fixture);
        vntest::spit(files.back(), vntest::fixture(fixture));
    }
    for (const Case& c : cases) files.push_back(c.sidecar);
    const auto read = vntest::exiftool_reads(files);
    if (!read) GTEST_SKIP() << "exiftool is not installed";
    for (std::size_t k = 0; k < cases.size(); ++k) {
        const auto original = std::find(fixtures.begin(), fixtures.end(), cases[k].fixture) - fixtures.begin();
        EXPECT_EQ((*read)[fixtures.size() + k].dump(1), (*read)[original].dump(1)) << cases[k].row;
    }
}

// A sidecar or a state file kept private (or shared with a group) keeps its permissions when a save replaces
// it: our own sidecar, another program's and the state file.
TEST(Saving, ReplacedFilesKeepTheirPermissions) {
    Scratch dir;
    for (const char* n : {"own.jpg", "other.jpg"}) vntest::spit(dir / n, "x");
    vntest::spit(dir / ".vornetta.json", R"({"entries": {"own.jpg": {"stars": 3}}})");
    ImageMeta three;
    three.stars = 3;
    vntest::spit(dir / "own.xmp", build_xmp_sidecar("own.jpg", three, {}, std::nullopt));
    vntest::spit(dir / "other.xmp", EXIFTOOL_SIDECAR);
    const std::pair<const char*, mode_t> files[] = {{"own.xmp", 0600}, {"other.xmp", 0640}, {".vornetta.json", 0600}};
    for (const auto& [name, mode] : files) ASSERT_EQ(::chmod((dir / name).c_str(), mode), 0);
    auto app = make_app();
    open_folder(*app, dir.str());
    for (const char* n : {"own.jpg", "other.jpg"}) on(*app, dir / n, [](App& a) { set_stars(a, 1); });
    save_pending_changes(*app);
    for (const auto& [name, mode] : files) {
        EXPECT_EQ(read_xmp_values(vntest::slurp(dir / name)).rating, std::string(name) == ".vornetta.json" ? 0 : 1) << name;
        struct stat st {};
        ASSERT_EQ(::stat((dir / name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, mode) << name;
    }
    EXPECT_NE(vntest::slurp(dir / ".vornetta.json").find("\"stars\": 1"), std::string::npos);
    finish_workers(*app);
}

// Each of the program's properties changed here in exiftool's sidecar and saved; then, between two saves, the
// file touched, rewritten with the same bytes, or another property or this one changed by exiftool; then a
// change of another field saved, and the change taken back and saved. The file keeps exiftool's newer value
// until the user changes that property again, and every take-back reaches it.
TEST(Saving, AnotherProgramsSidecarIsMergedPropertyByProperty) {
    if (vntest::run_program({"exiftool", "-ver"}) != 0) GTEST_SKIP() << "exiftool is not installed";
    struct Property {
        const char* name;
        std::function<void(App&, const std::string&)> change, take_back;
        std::string exiftool;  // exiftool's own change of the property
        std::function<std::string(const XmpValues&)> value;
        std::string original, ours, theirs;  // as `value` gives it
    };
    auto iptc = [](App& a, const std::string& p, std::string IptcData::*field, const std::string& text) {
        edit_record(a, p, [&](ImageMeta& m) { m.iptc.value().*field = text; });
    };
    auto adjust = [](App& a, const std::string& p, float brightness) {
        AdjustParams params = vntest::records(a).adjustments.at(p);
        params.brightness = brightness;
        set_adjustments(a, p, params);
    };
    auto crop_text = [](const XmpValues& v) {
        if (!v.crop) return std::string("none");
        return format_crop_value(v.crop->left) + " " + format_crop_value(v.crop->top) + " " +
               format_crop_value(v.crop->right) + " " + format_crop_value(v.crop->bottom);
    };
    const Property properties[] = {
        {"rating", [](App& a, const std::string& p) { on(a, p, [](App& x) { set_stars(x, 2); }); },
         [](App& a, const std::string& p) { on(a, p, [](App& x) { set_stars(x, 4); }); }, "-XMP-xmp:Rating=1",
         [](const XmpValues& v) { return std::to_string(v.rating); }, "4", "2", "1"},
        {"reject mark", [](App& a, const std::string& p) { on(a, p, toggle_rejected); },
         [](App& a, const std::string& p) { on(a, p, toggle_rejected); }, "-XMP-xmp:Rating=3",
         [](const XmpValues& v) { return std::to_string(v.rating); }, "4", "-1", "3"},
        {"label", [](App& a, const std::string& p) { on(a, p, [](App& x) { set_color_label(x, 4); }); },
         [](App& a, const std::string& p) { on(a, p, [](App& x) { set_color_label(x, 1); }); }, "-XMP-xmp:Label=Green",
         [](const XmpValues& v) { return v.label.value_or("none"); }, "Red", "Blue", "Green"},
        {"tag", [](App& a, const std::string& p) { on(a, p, toggle_tagged); },
         [](App& a, const std::string& p) { on(a, p, toggle_tagged); }, "-XMP-photomech:Tagged=Yes",
         [](const XmpValues& v) { return std::string(v.tagged ? "tagged" : "not tagged"); }, "tagged", "not tagged",
         "tagged"},
        {"headline", [&](App& a, const std::string& p) { iptc(a, p, &IptcData::headline, "Changed here"); },
         [&](App& a, const std::string& p) { iptc(a, p, &IptcData::headline, "L'église & <quai> \"x\""); },
         "-XMP-photoshop:Headline=By exiftool",
         [](const XmpValues& v) { return v.iptc ? v.iptc->headline : std::string(); }, "L'église & <quai> \"x\"",
         "Changed here", "By exiftool"},
        {"keywords",
         [](App& a, const std::string& p) { edit_record(a, p, [](ImageMeta& m) { m.iptc->keywords = {"changed", "here"}; }); },
         [](App& a, const std::string& p) { edit_record(a, p, [](ImageMeta& m) { m.iptc->keywords = {"sea", "l'été"}; }); },
         "-XMP-dc:Subject=By exiftool",
         [](const XmpValues& v) {
             std::string s;
             for (const std::string& k : v.iptc ? v.iptc->keywords : std::vector<std::string>{}) s += k + ";";
             return s;
         },
         "sea;l'été;", "changed;here;", "By exiftool;"},
        {"exposure", [&](App& a, const std::string& p) { adjust(a, p, 0.75f); },
         [&](App& a, const std::string& p) { adjust(a, p, 0.5f); }, "-XMP-crs:Exposure2012=-1.25",
         [](const XmpValues& v) { return format_exposure(v.adjust.brightness); }, "+0.50", "+0.75", "-1.00"},
        {"crop", [](App& a, const std::string& p) { on(a, p, [&](App& x) { set_crop(x, p, CropRect{0.2f, 0.1f, 0.9f, 0.7f}); }); },
         [](App& a, const std::string& p) {
             on(a, p, [&](App& x) { set_crop(x, p, CropRect{0.125f, 0.25f, 0.75f, 0.5f}); });
         },
         "-XMP-crs:CropLeft=0.05", crop_text, "0.125000 0.250000 0.750000 0.500000",
         "0.200000 0.100000 0.900000 0.700000", "0.050000 0.100000 0.900000 0.700000"},
    };
    enum class Between { Touched, SameBytes, OtherProperty, ThisProperty };
    const std::pair<Between, const char*> betweens[] = {{Between::Touched, "file touched"},
                                                        {Between::SameBytes, "file rewritten with the same bytes"},
                                                        {Between::OtherProperty, "the city changed by exiftool"},
                                                        {Between::ThisProperty, "this property changed by exiftool"}};
    for (const Property& property : properties)
        for (const auto& [between, between_name] : betweens) {
            SCOPED_TRACE(std::string(property.name) + ", " + between_name);
            Scratch dir;
            const std::string photo = dir / "P.JPG", xmp = dir / "P.xmp";
            vntest::spit(photo, "x");
            vntest::spit(xmp, vntest::fixture("exiftool_elements.xmp"));
            auto app = make_app();
            open_folder(*app, dir.str());
            auto file = [&] { return read_xmp_values(vntest::slurp(xmp)); };
            auto city = [&] { return file().iptc.value_or(IptcData{}).city; };
            ASSERT_EQ(property.value(file()), property.original);

            property.change(*app, photo);
            save_pending_changes(*app);
            ASSERT_EQ(property.value(file()), property.ours);

            switch (between) {
                case Between::Touched:
                    fs::last_write_time(xmp, fs::last_write_time(xmp) + std::chrono::seconds(5));
                    break;
                case Between::SameBytes: {
                    const std::string text = vntest::slurp(xmp);
                    vntest::spit(dir / "P.xmp.new", text);
                    fs::rename(dir / "P.xmp.new", xmp);
                    break;
                }
                case Between::OtherProperty:
                    ASSERT_EQ(vntest::run_program({"exiftool", "-q", "-overwrite_original", "-XMP-photoshop:City=Quimper", xmp}), 0);
                    break;
                case Between::ThisProperty:
                    ASSERT_EQ(vntest::run_program({"exiftool", "-q", "-overwrite_original", property.exiftool, xmp}), 0);
                    break;
            }
            const std::string their_city = between == Between::OtherProperty ? "Quimper" : "Brest";
            ASSERT_EQ(city(), their_city);

            // A change of another field: exiftool's newer value stays, ours too; the next opening shows them.
            iptc(*app, photo, &IptcData::country, "Bretagne");
            save_pending_changes(*app);
            const std::string expected = between == Between::ThisProperty ? property.theirs : property.ours;
            EXPECT_EQ(property.value(file()), expected);
            EXPECT_EQ(file().iptc.value_or(IptcData{}).country, "Bretagne");
            EXPECT_EQ(city(), their_city);
            const FolderRecords next = read_folder(dir.str()).records;
            std::optional<CropRect> next_crop;
            if (next.crops.count(photo)) next_crop = next.crops.at(photo);
            const XmpValues shown = read_xmp_values(build_xmp_sidecar(
                "P.JPG", next.meta.at(photo), next.adjustments.count(photo) ? next.adjustments.at(photo) : AdjustParams{},
                next_crop));
            EXPECT_EQ(property.value(shown), expected) << "next opening";
            EXPECT_EQ(shown.iptc.value_or(IptcData{}).city, their_city) << "next opening";

            // Taken back: the file says again what it said at the opening, but for exiftool's city.
            property.take_back(*app, photo);
            save_pending_changes(*app);
            EXPECT_EQ(property.value(file()), property.original);
            EXPECT_EQ(city(), their_city);

            // A save at the next opening (as at quitting) changes nothing; the city shows as exiftool left it.
            const std::string left = vntest::slurp(xmp);
            open_folder(*app, dir.str());
            EXPECT_EQ(vntest::records(*app).meta.at(photo).iptc.value_or(IptcData{}).city, their_city);
            vntest::records(*app).state_dirty = vntest::records(*app).xmp_dirty = true;
            save_pending_changes(*app);
            EXPECT_EQ(vntest::slurp(xmp), left);
            finish_workers(*app);
        }
}

// A save stopped before each of its file operations in turn (as a kill or a power cut would stop it), the
// folder opened after each: every photo shows its values from before that save or from after it, never one
// that no record held (the old text of a pair's shared sidecar given to both members). The next save (here
// when the folder is left) finishes the work: the values shown stay, and the state file names no sidecar.
TEST(Saving, ASaveCutShortAtAnyFileOperationGivesNoPhotoAValueNoRecordHeld) {
    struct Row {
        const char* name;
        const char* other_sidecar;  // another program's sidecar put at this path first, when set
        const char* state;          // the state file's text put first, when set
        std::function<void(App&, const PairFolder&)> before, change;
    };
    const Row rows[] = {
        {"un-rating the RAW of a pair whose JPEG was never rated", nullptr, nullptr,
         [](App& a, const PairFolder& f) { on(a, f.raw, [](App& x) { set_stars(x, 4); }); },
         [](App& a, const PairFolder& f) { on(a, f.raw, [](App& x) { set_stars(x, 0); }); }},
        {"untagging the JPEG of a pair", nullptr, nullptr,
         [](App& a, const PairFolder& f) { on(a, f.jpeg, toggle_tagged); },
         [](App& a, const PairFolder& f) { on(a, f.jpeg, toggle_tagged); }},
        {"unlabelling a pair's JPEG while rating a photo of its own", nullptr, nullptr,
         [](App& a, const PairFolder& f) { on(a, f.jpeg, [](App& x) { set_color_label(x, 1); }); },
         [](App& a, const PairFolder& f) {
             on(a, f.jpeg, [](App& x) { set_color_label(x, 1); });
             on(a, f.solo, [](App& x) { set_stars(x, 3); });
         }},
        {"un-rating a photo whose other program's sidecar holds another rating", "SOLO.xmp",
         R"({"entries": {"SOLO.JPG": {"stars": 4}}})", [](App&, const PairFolder&) {},
         [](App& a, const PairFolder& f) { on(a, f.solo, [](App& x) { set_stars(x, 0); }); }},
        {"untagging both members of a pair in another program's sidecar", "PAIR.xmp", nullptr,
         [](App& a, const PairFolder& f) {
             on(a, f.raw, toggle_tagged);
             on(a, f.jpeg, toggle_tagged);
         },
         [](App& a, const PairFolder& f) {
             on(a, f.raw, toggle_tagged);
             on(a, f.jpeg, toggle_tagged);
         }},
        {"describing a pair's JPEG and a photo in another program's sidecar while taking back their marks",
         "SOLO.xmp", R"({"entries": {"SOLO.JPG": {"stars": 4}}})",
         [](App& a, const PairFolder& f) {
             on(a, f.jpeg, toggle_tagged);
             // IPTC records, which no opening fills with the note read back as the first caption item.
             for (const std::string& p : {f.raw, f.jpeg}) edit_record(a, p, [](ImageMeta& m) { m.iptc.emplace().city = "Brest"; });
         },
         [](App& a, const PairFolder& f) {
             set_ai_description(a, f.jpeg, "Un phare");
             on(a, f.jpeg, toggle_tagged);
             set_ai_description(a, f.solo, "Une plage");
             on(a, f.solo, [](App& x) { set_stars(x, 0); });
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::map<std::string, PhotoValues> before, after;
        // The session: the marks set and saved, the folder opened again, then the change saved, stopped before
        // its file operation `stop` (none: never). The number of file operations of that save.
        auto session = [&](const PairFolder& f, int stop) {
            if (row.other_sidecar) vntest::spit(f.dir / row.other_sidecar, vntest::fixture("other_full.xmp"));
            if (row.state) vntest::spit(f.state, row.state);
            auto app = make_app();
            open_folder(*app, f.dir.str());
            row.before(*app, f);
            save_pending_changes(*app);
            open_folder(*app, f.dir.str());
            before = values_of(read_folder(f.dir.str()).records, f.photos());
            row.change(*app, f);
            int operations = 0;
            app->save_queue->write = [&](const SaveSnapshot& s) {
                return write_snapshot(s, [&] { return operations++ == stop; });
            };
            save_pending_changes(*app);
            app->save_queue->write = [](const SaveSnapshot& s) { return write_snapshot(s); };
            finish_workers(*app);
            return operations;
        };
        int operations = 0;
        {
            PairFolder f;
            operations = session(f, -1);
            after = values_of(read_folder(f.dir.str()).records, f.photos());
            ASSERT_NE(before, after);
        }
        EXPECT_GE(operations, 2);  // the state file and at least one sidecar
        for (int stop = 0; stop < operations; ++stop) {
            SCOPED_TRACE("stopped before file operation " + std::to_string(stop));
            PairFolder f;
            session(f, stop);
            const auto shown = values_of(read_folder(f.dir.str()).records, f.photos());
            for (const auto& [name, values] : shown)
                EXPECT_TRUE(values == before.at(name) || values == after.at(name))
                    << name << ": " << describe(values.meta) << ", before " << describe(before.at(name).meta)
                    << ", after " << describe(after.at(name).meta);
            auto app = make_app();
            open_folder(*app, f.dir.str());
            open_folder(*app, f.dir.str());  // left, and opened again
            EXPECT_TRUE(values_of(read_folder(f.dir.str()).records, f.photos()) == shown);
            PendingSidecars pending;
            load_folder_state(f.dir.str(), &pending);
            EXPECT_TRUE(pending.empty());
            finish_workers(*app);
        }
    }
}

// Every decision a photographer makes comes back when the folder is opened again.
TEST(RoundTrip, RealJpegs) {
    Scratch dir;
    const char* files[] = {"right.jpg", "down-mirrored.jpg", "lens_info.jpg"};
    for (const char* f : files) {
        if (!fs::exists(vntest::sample_photo(f))) GTEST_SKIP() << "test photos missing (run scripts/setup.sh)";
        fs::copy_file(vntest::sample_photo(f), dir / f);
    }
    auto app = make_app();
    open_folder(*app, dir.str());
    ASSERT_EQ(names(app->displayed), (std::vector<std::string>{"down-mirrored.jpg", "lens_info.jpg", "right.jpg"}));
    set_stars(*app, 4);
    set_color_label(*app, 5);
    toggle_tagged(*app);
    app->current = 1;
    toggle_rejected(*app);
    set_stars(*app, 2);
    app->crop_mode = true;
    app->crop_edit = CropRect{0.1f, 0.2f, 0.9f, 0.7f};
    commit_crop(*app);
    app->current = 2;
    app->iptc_creator = "Ann Lee";
    app->iptc_caption = "Le port";
    app->iptc_keywords = "sea, été";
    app->iptc_city = "Brest";
    for (TargetPhoto& t : collect_targets(*app, ActionScope::CurrentPhoto)) {
        ImageMeta& m = vntest::records(*app).meta[t.path];
        m.iptc = build_iptc_batch(*app);
    }
    set_color_label(*app, 0);
    vntest::records(*app).adjustments[dir / "right.jpg"].temperature = 25;
    vntest::records(*app).adjustments[dir / "right.jpg"].brightness = -0.25f;
    std::map<std::string, ImageMeta> decided = vntest::records(*app).meta;
    std::map<std::string, CropRect> crops = vntest::records(*app).crops;
    std::map<std::string, AdjustParams> adjustments = vntest::records(*app).adjustments;
    save_pending_changes(*app);
    finish_workers(*app);

    auto again = make_app();
    open_folder(*again, dir.str());
    EXPECT_EQ(vntest::records(*again).meta, decided);
    EXPECT_EQ(vntest::records(*again).crops, crops);
    EXPECT_EQ(vntest::records(*again).adjustments, adjustments);
    finish_workers(*again);

    // Without the state file the sidecars alone bring back what they carry.
    fs::remove(dir / ".vornetta.json");
    auto rebuilt = make_app();
    open_folder(*rebuilt, dir.str());
    EXPECT_EQ(vntest::records(*rebuilt).meta.at(dir / "down-mirrored.jpg").stars, 4);
    EXPECT_EQ(vntest::records(*rebuilt).meta.at(dir / "down-mirrored.jpg").color, 5);
    EXPECT_TRUE(vntest::records(*rebuilt).meta.at(dir / "lens_info.jpg").reject);
    EXPECT_EQ(vntest::records(*rebuilt).meta.at(dir / "right.jpg").iptc, decided.at(dir / "right.jpg").iptc);
    finish_workers(*rebuilt);
}

}  // namespace
}  // namespace vn
