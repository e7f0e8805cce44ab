// Thumbnail disk cache: names, freshness, sizes, damaged and blocked caches.
#include <gtest/gtest.h>

#include <fstream>

#include "decoder/cache.h"
#include "decoder/decoder.h"
#include "support/cache_root.h"
#include "support/rawgen.h"
#include "test_util.h"

namespace vn {
namespace {

namespace fs = std::filesystem;

TEST(CacheNames, WorkedExamples) {
    const fs::path root = "/cache/v3";
    struct Case {
        const char* photo;
        const char* key;
        const char* file;
    };
    const std::vector<Case> cases = {
        {"C:\\Photos\\IMG_0001.CR2", "c:/photos/img_0001.cr2", "51/51aef9001d46f48a_IMG_0001.CR2.jpg"},
        {"c:\\photos\\img_0001.cr2", "c:/photos/img_0001.cr2", "51/51aef9001d46f48a_img_0001.cr2.jpg"},
        {"C:\\a\\b", "c:/a/b", "29/29437677c92aacf9_b.jpg"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(thumbnail_cache_key(c.photo), c.key);
        EXPECT_EQ(thumbnail_cache_path_under(root, c.photo), root / c.file) << c.photo;
    }
}

TEST(CacheNames, KeyLowerCasesBeyondAscii) {
    EXPECT_EQ(thumbnail_cache_key("/Été/ÇA/İ.JPG"), "/été/ça/i\xcc\x87.jpg");
    // Final sigma by the Unicode rule: a dot is skipped when looking for a following letter, a slash ends the word.
    EXPECT_EQ(thumbnail_cache_key("/ΟΔΟΣ/Α"), "/οδος/α");
    EXPECT_EQ(thumbnail_cache_key("/ΟΔΟΣ.JPG"), "/οδοσ.jpg");
    // A file name that is not valid UTF-8 is named "img"; the key repairs it with U+FFFD.
    EXPECT_EQ(thumbnail_cache_path_under("/r", "/p/\xff.jpg").filename().string().substr(17), "img.jpg");
    EXPECT_EQ(thumbnail_cache_key("/p/\xff"), "/p/\xef\xbf\xbd");
}

struct CacheFiles : ::testing::Test {
    vntest::Scratch dir{"cache"};
    fs::path root = dir.path / "appdata" / "vornetta" / "v3";
    void SetUp() override { vntest::set_thumbnail_cache_root(std::optional<fs::path>(root)); }
    void TearDown() override { vntest::set_thumbnail_cache_root(std::nullopt); }

    std::string photo(const std::string& name, std::uint32_t w, std::uint32_t h) {
        rawgen::write_file(dir / name, rawgen::make_jpeg(w, h, 85, w ^ h));
        return dir / name;
    }
    static std::pair<std::uint32_t, std::uint32_t> size_of(const Result<RgbaImage>& r) {
        if (r.ok()) return {r->width, r->height};
        ADD_FAILURE() << r.error();
        return {0, 0};
    }
};

TEST_F(CacheFiles, SizesOnScreenAndOnDisk) {
    struct Case {
        std::uint32_t w, h, tw, th;
    };
    for (const Case& c : std::vector<Case>{{384, 256, 384, 256}, {6000, 4000, 384, 256}, {4000, 6000, 256, 384}, {100, 50, 100, 50}}) {
        const std::string p = photo("P" + std::to_string(c.w) + "x" + std::to_string(c.h) + ".jpg", c.w, c.h);
        EXPECT_EQ(size_of(load_thumbnail(p)), std::make_pair(c.tw, c.th));
        const fs::path cache = *thumbnail_cache_path(p);
        ASSERT_TRUE(fs::exists(cache)) << cache;
        std::ifstream in(cache, std::ios::binary);
        std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(size_of(decode_jpeg_bytes(bytes)), std::make_pair(c.tw, c.th));
        // No temporary file is left beside it.
        int files = 0;
        for (auto& e : fs::directory_iterator(cache.parent_path())) files += e.path().string().find(".tmp") == std::string::npos ? 0 : 100;
        EXPECT_EQ(files, 0);
    }
}

// A marker thumbnail (a 10 x 10 picture) in the cache, stamped as given, shows which path a later load took.
void write_marker(const fs::path& cache, const std::optional<CacheStamp>& stamp) {
    const rawgen::Bytes jpeg = rawgen::make_jpeg(10, 10);
    rawgen::write_file(cache, stamp ? stamp_cache_jpeg(jpeg, *stamp) : jpeg);
}

TEST(CacheStamps, RoundTripAndDamagedHeads) {
    const rawgen::Bytes jpeg = rawgen::make_jpeg(16, 16);
    for (const CacheStamp s : {CacheStamp{0, 0}, CacheStamp{123456789, 1'717'250'607'123'456'789},
                               CacheStamp{~0ull, -1'000'000'000}, CacheStamp{1, 2, 0x0123456789abcdefull},
                               CacheStamp{1, 2, ~0ull}}) {
        const std::vector<std::uint8_t> file = stamp_cache_jpeg(jpeg, s);
        EXPECT_EQ(read_cache_stamp(file), s);
        ASSERT_TRUE(decode_jpeg_bytes(file).ok()) << "still a JPEG";
    }
    const std::vector<std::uint8_t> good = stamp_cache_jpeg(jpeg, {1, 2});
    auto cut = [&](std::size_t n) { return std::vector<std::uint8_t>(good.begin(), good.begin() + n); };
    for (const std::vector<std::uint8_t>& bad : {std::vector<std::uint8_t>(jpeg), cut(0), cut(5), cut(20),
                                                 std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF, 0xFE, 0x00, 0x01}})
        EXPECT_EQ(read_cache_stamp(bad), std::nullopt);
    EXPECT_TRUE(stamp_cache_jpeg(rawgen::Bytes{'x', 'y'}, {1, 2}).empty());
}

TEST_F(CacheFiles, ServedOnlyForThePhotoItWasMadeFrom) {
    const std::string p = photo("IMG_7.JPG", 800, 600);
    ASSERT_TRUE(load_thumbnail(p).ok());
    const fs::path cache = *thumbnail_cache_path(p);
    const CacheStamp now = *photo_cache_stamp(p);
    EXPECT_EQ(read_cache_stamp(vntest::slurp_bytes(cache)), now) << "written with the photo's stamp";
    struct Case {
        const char* what;
        std::optional<CacheStamp> stamp;
        bool used;
    };
    const std::vector<Case> cases = {
        {"the photo's own", now, true},
        {"a second older", CacheStamp{now.size, now.mtime_ns - 1'000'000'000}, false},
        {"a second newer", CacheStamp{now.size, now.mtime_ns + 1'000'000'000}, false},
        {"a nanosecond off", CacheStamp{now.size, now.mtime_ns + 1}, false},
        {"another size", CacheStamp{now.size + 1, now.mtime_ns}, false},
        {"no stamp (made before stamps)", std::nullopt, false},
    };
    for (const Case& c : cases) {
        write_marker(cache, c.stamp);
        // Times of the cache file itself no longer count.
        fs::last_write_time(cache, fs::last_write_time(p) + std::chrono::hours(1));
        EXPECT_EQ(size_of(load_thumbnail(p)), c.used ? std::make_pair(10u, 10u) : std::make_pair(384u, 288u)) << c.what;
        if (!c.used) {
            EXPECT_EQ(read_cache_stamp(vntest::slurp_bytes(cache)), now) << c.what << ": rewritten";
        }
    }
}

// The same name taken by another photo, copied in with its camera's older time: its own thumbnail shows.
TEST_F(CacheFiles, APhotoTakingAnotherOnesNameGetsItsOwnThumbnail) {
    const std::string p = photo("IMG_0001.JPG", 800, 600);
    ASSERT_EQ(size_of(load_thumbnail(p)), std::make_pair(384u, 288u));
    const auto first_time = fs::last_write_time(p);
    const auto first_size = fs::file_size(p);
    rawgen::write_file(p, rawgen::make_jpeg(600, 800, 80, 99));
    fs::last_write_time(p, first_time - std::chrono::hours(24 * 30));
    ASSERT_NE(fs::file_size(p), first_size);
    EXPECT_EQ(size_of(load_thumbnail(p)), std::make_pair(288u, 384u));
    EXPECT_EQ(size_of(load_thumbnail(p)), std::make_pair(288u, 384u)) << "and it is what the cache now serves";
}

// An uncompressed RAW file of the same size copied over another one with its times kept: size and time are
// the same, the picture is not.
TEST_F(CacheFiles, APhotoOfTheSameSizeAndTimeInItsPlaceGetsItsOwnThumbnail) {
    rawgen::Bytes wide = rawgen::make_jpeg(800, 600, 85, 1), tall = rawgen::make_jpeg(600, 800, 85, 2);
    const std::size_t size = std::max(wide.size(), tall.size());
    wide.resize(size, 0);  // bytes after the end marker, which the decoder passes over
    tall.resize(size, 0);
    const std::string p = dir / "IMG_0001.JPG";
    rawgen::write_file(p, wide);
    const auto time = fs::last_write_time(p);
    const std::optional<CacheStamp> first = photo_size_and_time(p);
    ASSERT_EQ(size_of(load_thumbnail(p)), std::make_pair(384u, 288u));
    for (bool same_file : {true, false}) {  // written over in place, or a new file under the name
        if (!same_file) fs::remove(p);
        rawgen::write_file(p, same_file ? tall : wide);
        fs::last_write_time(p, time);
        ASSERT_EQ(photo_size_and_time(p), first);
        EXPECT_EQ(size_of(load_thumbnail(p)), same_file ? std::make_pair(288u, 384u) : std::make_pair(384u, 288u))
            << (same_file ? "in place" : "a new file");
        EXPECT_TRUE(ensure_thumbnail_cached(p).ok());
        EXPECT_EQ(read_cache_stamp(vntest::slurp_bytes(*thumbnail_cache_path(p))), photo_cache_stamp(p));
    }
}

// The reader never follows a link in the cache; the writer replaces one, and what it led to stays as it was.
TEST_F(CacheFiles, ALinkInTheCacheIsReplacedNotWrittenThrough) {
    const std::string p = photo("IMG_12.JPG", 800, 600);
    const fs::path cache = *thumbnail_cache_path(p);
    fs::create_directories(cache.parent_path());
    const fs::path victim = dir / "notes.txt";
    vntest::spit(victim, "mine");
    fs::create_symlink(victim, cache);
    EXPECT_EQ(size_of(load_thumbnail(p)), std::make_pair(384u, 288u));
    EXPECT_EQ(vntest::slurp(victim), "mine");
    EXPECT_FALSE(fs::is_symlink(cache));
    EXPECT_EQ(read_cache_stamp(vntest::slurp_bytes(cache)), photo_cache_stamp(p));
}

TEST_F(CacheFiles, DamagedCacheFileIsDecodedAgainAndRewritten) {
    const std::string p = photo("IMG_8.JPG", 800, 600);
    ASSERT_TRUE(load_thumbnail(p).ok());
    const fs::path cache = *thumbnail_cache_path(p);
    rawgen::write_file(cache, rawgen::Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0x00});
    fs::last_write_time(cache, fs::last_write_time(p) + std::chrono::seconds(5));
    EXPECT_EQ(size_of(load_thumbnail(p)), std::make_pair(384u, 288u));
    EXPECT_GT(fs::file_size(cache), 1000u);
}

TEST_F(CacheFiles, BlockedCacheFolderStillGivesTheThumbnail) {
    fs::create_directories(root.parent_path());
    rawgen::write_file(root, rawgen::Bytes{'x'});  // a file named "v3" where the folder should be
    const std::string p = photo("IMG_9.JPG", 800, 600);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(size_of(load_thumbnail(p)), std::make_pair(384u, 288u));
}

TEST_F(CacheFiles, NoCacheRootDecodesEveryTime) {
    vntest::set_thumbnail_cache_root(std::optional<fs::path>());
    const std::string p = photo("IMG_10.JPG", 800, 600);
    EXPECT_FALSE(thumbnail_cache_path(p));
    EXPECT_EQ(size_of(load_thumbnail(p)), std::make_pair(384u, 288u));
}

TEST_F(CacheFiles, MakingSureOfTheCacheDecodesOnlyWhatIsMissingOrStale) {
    const std::string p = photo("IMG_11.JPG", 800, 600);
    const fs::path cache = *thumbnail_cache_path(p);
    EXPECT_TRUE(ensure_thumbnail_cached(p).ok());
    ASSERT_TRUE(fs::exists(cache)) << "missing: decoded and written";
    EXPECT_EQ(size_of(load_thumbnail(p)), std::make_pair(384u, 288u));
    // A file made from the photo as it is is not decoded: a marker left in it stays.
    write_marker(cache, photo_cache_stamp(p));
    EXPECT_TRUE(ensure_thumbnail_cached(p).ok());
    EXPECT_EQ(size_of(load_thumbnail(p)), std::make_pair(10u, 10u));
    // Made from the photo at another time, or before stamps: written anew.
    for (const std::optional<CacheStamp>& other :
         {std::optional<CacheStamp>(CacheStamp{photo_cache_stamp(p)->size, photo_cache_stamp(p)->mtime_ns - 1'000'000'000}),
          std::optional<CacheStamp>()}) {
        write_marker(cache, other);
        fs::last_write_time(cache, fs::last_write_time(p) + std::chrono::seconds(5));
        EXPECT_TRUE(ensure_thumbnail_cached(p).ok());
        EXPECT_EQ(size_of(load_thumbnail(p)), std::make_pair(384u, 288u));
    }
    // A photo that cannot be decoded gives its error and no cache file.
    rawgen::write_file(dir / "bad.jpg", rawgen::Bytes{0xFF, 0xD8, 0xFF});
    EXPECT_FALSE(ensure_thumbnail_cached(dir / "bad.jpg").ok());
    EXPECT_FALSE(fs::exists(*thumbnail_cache_path(dir / "bad.jpg")));
}

TEST_F(CacheFiles, FailedDecodeWritesNoCacheFile) {
    rawgen::Bytes good = rawgen::make_jpeg(800, 600);
    rawgen::write_file(dir / "cut.jpg", rawgen::Bytes(good.begin(), good.begin() + good.size() / 3));
    rawgen::write_file(dir / "zero.jpg", {});
    rawgen::write_file(dir / "nothing.cr2", rawgen::filler(30000));
    for (const char* name : {"cut.jpg", "zero.jpg", "nothing.cr2"}) {
        EXPECT_FALSE(load_thumbnail(dir / name).ok()) << name;
        EXPECT_FALSE(fs::exists(*thumbnail_cache_path(dir / name))) << name;
    }
}

}  // namespace
}  // namespace vn
