// EXIF summary: text forms, capture time, fallbacks, containers, unreadable files.
#include <gtest/gtest.h>

#include "info/exif.h"
#include "rawgen.h"
#include "test_util.h"

namespace vn {
namespace {

TEST(ExifTexts, DateAndCaptureTime) {
    struct Case {
        const char* text;
        std::optional<const char*> subsec;
        const char* date;
        std::optional<std::int64_t> ms;
    };
    const std::vector<Case> cases = {
        {"2024:06:01 14:03:27", "45", "2024-06-01 14:03:27", 1'717'250'607'450},
        {"2024:06:01 14:03:27", std::nullopt, "2024-06-01 14:03:27", 1'717'250'607'000},
        {"2024:06:01", std::nullopt, "2024:06:01", std::nullopt},
        {"2024:13:01 00:00:00", std::nullopt, "2024-13-01 00:00:00", std::nullopt},
        {"2024:02:30 00:00:00", std::nullopt, "2024-02-30 00:00:00", 1'709'251'200'000},  // 1 March 2024
        {"1970:01:01 00:00:00.123 extra", "9", "1970-01-01 00:00:00", 900},
        {"+970:01:01 00:00:00", std::nullopt, "+970-01-01 00:00:00", -31'556'908'800'000},
        {"2024:0a:01 00:00:00", std::nullopt, "2024-0a-01 00:00:00", std::nullopt},
        {"1969:12:31 23:59:59", std::nullopt, "1969-12-31 23:59:59", -1000},
        {"", std::nullopt, "", std::nullopt},
        {"2024:06:01\xc3\xa9""14:03:27", std::nullopt, "2024:06:01\xc3\xa9""14:03:27", std::nullopt},
    };
    for (const Case& c : cases) {
        DateAndTime dt = reformat_exif_date(c.text, c.subsec ? std::optional<std::string_view>(*c.subsec) : std::nullopt);
        EXPECT_EQ(dt.text, c.date) << c.text;
        EXPECT_EQ(dt.timestamp_ms, c.ms) << c.text;
    }
}

TEST(ExifTexts, SubsecAndTwoDigitFields) {
    EXPECT_EQ(parse_subsec_millis("5"), 500u);
    EXPECT_EQ(parse_subsec_millis("07"), 70u);
    EXPECT_EQ(parse_subsec_millis("123456"), 123u);
    EXPECT_EQ(parse_subsec_millis(" 1 2 "), 120u);
    EXPECT_EQ(parse_subsec_millis("abc"), std::nullopt);
    EXPECT_EQ(parse_signed_2digits("+5"), 5);
    EXPECT_EQ(parse_signed_2digits("-5"), -5);
    EXPECT_EQ(parse_signed_2digits("42"), 42);
    for (const char* bad : {"5+", "a1", " 1", "--", "+"}) EXPECT_EQ(parse_signed_2digits(bad), std::nullopt) << bad;
}

TEST(ExifTexts, Exposure) {
    struct Case {
        std::uint32_t n, d;
        std::optional<std::string> text;
    };
    const std::vector<Case> cases = {{1, 4000, "1/4000"}, {30, 1, "30.0s"}, {3, 10, "1/3"}, {0, 1, std::nullopt},
                                     {1, 0, std::nullopt}, {10, 2500, "1/250"}, {13, 10, "1.3s"}, {2, 1, "2.0s"},
                                     {1, 1, "1/1"}, {10, 25, "1/3"}};
    for (const Case& c : cases) EXPECT_EQ(format_exposure(c.n, c.d), c.text) << c.n << "/" << c.d;
}

TEST(ExifTexts, Camera) {
    using S = std::optional<std::string>;
    EXPECT_EQ(combine_camera(S("Canon"), S("Canon EOS R5")), "Canon EOS R5");
    EXPECT_EQ(combine_camera(S("Canon"), S("canon eos r5")), "canon eos r5");
    EXPECT_EQ(combine_camera(S("NIKON CORPORATION"), S("NIKON Z 6")), "NIKON CORPORATION NIKON Z 6");
    EXPECT_EQ(combine_camera(S("SONY"), std::nullopt), "SONY");
    EXPECT_EQ(combine_camera(std::nullopt, S("X100V")), "X100V");
    EXPECT_EQ(combine_camera(std::nullopt, std::nullopt), std::nullopt);
}

struct ExifFiles : ::testing::Test {
    test::ScratchDir dir{"exif"};
};

TEST_F(ExifFiles, EveryFieldFromAJpeg) {
    rawgen::ExifFields e;
    e.make = "  Canon ";
    e.model = "Canon EOS R5";
    e.lens = "RF24-70mm F2.8 L IS USM";
    e.date_time_original = "2024:06:01 14:03:27";
    e.date_time = "2030:01:01 00:00:00";
    e.subsec = "45";
    e.exposure = {{1, 250}};
    e.f_number = {{28, 10}};
    e.focal_length = {{50, 1}};
    e.iso = 400;
    e.pixel_x = 8192;
    e.pixel_y = 5464;
    rawgen::write_file(dir.file("a.jpg"), rawgen::make_jpeg(64, 48, 90, 1, e));
    const ExifInfo info = read_exif_info(dir.file("a.jpg"));
    EXPECT_EQ(info.camera, "Canon EOS R5");
    EXPECT_EQ(info.lens, "RF24-70mm F2.8 L IS USM");
    EXPECT_EQ(info.date_time, "2024-06-01 14:03:27");
    EXPECT_EQ(info.timestamp_ms, 1'717'250'607'450);
    EXPECT_EQ(info.exposure, "1/250");
    EXPECT_DOUBLE_EQ(info.f_number.value_or(0), 2.8);
    EXPECT_DOUBLE_EQ(info.focal_length.value_or(0), 50.0);
    EXPECT_EQ(info.iso, 400u);
    EXPECT_EQ(info.width, 8192u);
    EXPECT_EQ(info.height, 5464u);
}

TEST_F(ExifFiles, Fallbacks) {
    rawgen::ExifFields e;
    e.date_time = "2023:12:31 23:59:59";
    e.iso_speed = 6400;
    e.exposure = {{0, 1}};
    e.f_number = {{28, 0}};
    rawgen::write_file(dir.file("b.jpg"), rawgen::make_jpeg(32, 32, 90, 1, e));
    const ExifInfo info = read_exif_info(dir.file("b.jpg"));
    EXPECT_EQ(info.date_time, "2023-12-31 23:59:59");
    EXPECT_EQ(info.iso, 6400u);
    EXPECT_EQ(info.exposure, std::nullopt);
    EXPECT_EQ(info.f_number, std::nullopt);
    EXPECT_EQ(info.camera, std::nullopt);
}

TEST_F(ExifFiles, RawContainers) {
    rawgen::ExifFields e;
    e.make = "NIKON CORPORATION";
    e.model = "NIKON Z 6";
    e.date_time_original = "2022:03:04 05:06:07";
    e.iso = 100;
    rawgen::TiffRawSpec spec;
    spec.exif = e;
    spec.sub_jpegs = {rawgen::make_jpeg(1620, 1080)};
    spec.filler_after = 2 << 20;  // the summary reads only the first 1 MiB
    rawgen::write_file(dir.file("a.NEF"), rawgen::make_tiff_raw(spec));
    ExifInfo nef = read_exif_info(dir.file("a.NEF"));
    EXPECT_EQ(nef.camera, "NIKON CORPORATION NIKON Z 6");
    EXPECT_EQ(nef.date_time, "2022-03-04 05:06:07");
    EXPECT_EQ(nef.iso, 100u);

    rawgen::ExifFields c;
    c.make = "Canon";
    c.model = "Canon EOS R6";
    c.date_time_original = "2021:01:02 03:04:05";
    c.iso = 800;
    rawgen::write_file(dir.file("b.CR3"), rawgen::make_cr3_like(c, rawgen::make_jpeg(160, 120), rawgen::make_jpeg(1620, 1080),
                                                                rawgen::make_jpeg(2000, 1000)));
    ExifInfo cr3 = read_exif_info(dir.file("b.CR3"));
    EXPECT_EQ(cr3.camera, "Canon EOS R6");
    EXPECT_EQ(cr3.date_time, "2021-01-02 03:04:05");
    EXPECT_EQ(cr3.iso, 800u);
}

TEST_F(ExifFiles, UnreadableFilesGiveAnEmptySummary) {
    rawgen::write_file(dir.file("zero.jpg"), {});
    rawgen::write_file(dir.file("text.cr2"), rawgen::Bytes{'n', 'o'});
    rawgen::write_file(dir.file("noexif.jpg"), rawgen::make_jpeg(16, 16));
    rawgen::Bytes cut = rawgen::make_tiff_raw({});
    cut.resize(12);
    rawgen::write_file(dir.file("cut.dng"), cut);
    for (const char* name : {"zero.jpg", "text.cr2", "noexif.jpg", "cut.dng", "missing.jpg"})
        EXPECT_EQ(read_exif_info(dir.file(name)), ExifInfo{}) << name;
}

TEST(ExifCamera, RealSonyPhoto) {
    const auto path = test::camera_photo("sony-alpha-6000.jpg");
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "camera photos not installed";
    const ExifInfo info = read_exif_info(path.string());
    EXPECT_EQ(info.camera, "SONY ILCE-6000");
    ASSERT_TRUE(info.date_time);
    EXPECT_EQ(info.date_time->size(), 19u);
    EXPECT_TRUE(info.timestamp_ms);
    EXPECT_TRUE(info.iso);
    EXPECT_TRUE(info.exposure);
}

}  // namespace
}  // namespace vn
