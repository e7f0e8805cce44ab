// Thumbnail disk cache: names, freshness, sizes, damaged and blocked caches.
#include <gtest/gtest.h>

#include <fstream>

#include "decoder/cache.h"
#include "decoder/decoder.h"
#include "rawgen.h"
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
    test::ScratchDir dir{"cache"};
    fs::path root = dir.path / "appdata" / "vornetta" / "v3";
    void SetUp() override { set_thumbnail_cache_root_override(std::optional<fs::path>(root)); }
    void TearDown() override { set_thumbnail_cache_root_override(std::nullopt); }

    std::string photo(const std::string& name, std::uint32_t w, std::uint32_t h) {
        rawgen::write_file(dir.file(name), rawgen::make_jpeg(w, h, 85, w ^ h));
        return dir.file(name);
    }
    static std::pair<std::uint32_t, std::uint32_t> size_of(const ImageOrError& r) {
        if (auto* img = std::get_if<RgbaImage>(&r)) return {img->width, img->height};
        ADD_FAILURE() << std::get<std::string>(r);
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

TEST_F(CacheFiles, FreshnessByModificationTime) {
    const std::string p = photo("IMG_7.JPG", 800, 600);
    ASSERT_TRUE(std::holds_alternative<RgbaImage>(load_thumbnail(p)));
    const fs::path cache = *thumbnail_cache_path(p);
    // A marker thumbnail in the cache (a 10 x 10 picture) shows which path a later load took.
    rawgen::write_file(cache, rawgen::make_jpeg(10, 10));
    const auto photo_time = fs::last_write_time(p);
    fs::last_write_time(cache, photo_time);
    EXPECT_EQ(size_of(load_thumbnail(p)), std::make_pair(10u, 10u)) << "same time: used";
    fs::last_write_time(cache, photo_time - std::chrono::seconds(1));
    EXPECT_EQ(size_of(load_thumbnail(p)), std::make_pair(384u, 288u)) << "older: decoded again";
    EXPECT_GE(fs::last_write_time(cache), photo_time);
}

TEST_F(CacheFiles, DamagedCacheFileIsDecodedAgainAndRewritten) {
    const std::string p = photo("IMG_8.JPG", 800, 600);
    load_thumbnail(p);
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
    set_thumbnail_cache_root_override(std::optional<fs::path>());
    const std::string p = photo("IMG_10.JPG", 800, 600);
    EXPECT_FALSE(thumbnail_cache_path(p));
    EXPECT_EQ(size_of(load_thumbnail(p)), std::make_pair(384u, 288u));
}

TEST_F(CacheFiles, MakingSureOfTheCacheDecodesOnlyWhatIsMissingOrStale) {
    const std::string p = photo("IMG_11.JPG", 800, 600);
    const fs::path cache = *thumbnail_cache_path(p);
    EXPECT_EQ(ensure_thumbnail_cached(p), std::nullopt);
    ASSERT_TRUE(fs::exists(cache)) << "missing: decoded and written";
    EXPECT_EQ(size_of(load_thumbnail(p)), std::make_pair(384u, 288u));
    // A fresh file is not read: a marker left in it stays.
    rawgen::write_file(cache, rawgen::make_jpeg(10, 10));
    fs::last_write_time(cache, fs::last_write_time(p));
    EXPECT_EQ(ensure_thumbnail_cached(p), std::nullopt);
    EXPECT_EQ(size_of(load_thumbnail(p)), std::make_pair(10u, 10u));
    // Older than the photo: written anew.
    fs::last_write_time(cache, fs::last_write_time(p) - std::chrono::seconds(1));
    EXPECT_EQ(ensure_thumbnail_cached(p), std::nullopt);
    EXPECT_EQ(size_of(load_thumbnail(p)), std::make_pair(384u, 288u));
    // A photo that cannot be decoded gives its error and no cache file.
    rawgen::write_file(dir.file("bad.jpg"), rawgen::Bytes{0xFF, 0xD8, 0xFF});
    EXPECT_TRUE(ensure_thumbnail_cached(dir.file("bad.jpg")).has_value());
    EXPECT_FALSE(fs::exists(*thumbnail_cache_path(dir.file("bad.jpg"))));
}

TEST_F(CacheFiles, FailedDecodeWritesNoCacheFile) {
    rawgen::Bytes good = rawgen::make_jpeg(800, 600);
    rawgen::write_file(dir.file("cut.jpg"), rawgen::Bytes(good.begin(), good.begin() + good.size() / 3));
    rawgen::write_file(dir.file("zero.jpg"), {});
    rawgen::write_file(dir.file("nothing.cr2"), rawgen::filler(30000));
    for (const char* name : {"cut.jpg", "zero.jpg", "nothing.cr2"}) {
        EXPECT_TRUE(std::holds_alternative<std::string>(load_thumbnail(dir.file(name)))) << name;
        EXPECT_FALSE(fs::exists(*thumbnail_cache_path(dir.file(name)))) << name;
    }
}

}  // namespace
}  // namespace vn
