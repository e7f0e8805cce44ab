// EXIF summary: text forms, capture time, fallbacks, containers, unreadable files.
#include <gtest/gtest.h>

#include <malloc.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <variant>

#include "decoder/decoder.h"
#include "info/exif.h"
#include "info/exif_record.h"
#include "support/rawgen.h"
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
    // Text and time are judged apart: month 13 and "0a" still get the dashed date but no time. A
    // value without a time of day keeps its text unchanged. No zone is known, so the time is
    // counted as if it were UTC. The subsecond "45" adds 450 ms, and in the 1970 row the ".123
    // extra" is cut off while the separate "9" gives 900.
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
    // The digits are a decimal fraction of a second, not a count of milliseconds: "5" is 0.5 s or
    // 500 ms, and "07" is 0.07 s or 70 ms. Spaces are skipped, so " 1 2 " reads as 12 and gives
    // 120.
    EXPECT_EQ(parse_subsec_millis("5"), 500u);
    EXPECT_EQ(parse_subsec_millis("07"), 70u);
    EXPECT_EQ(parse_subsec_millis("123456"), 123u);
    EXPECT_EQ(parse_subsec_millis(" 1 2 "), 120u);
    EXPECT_EQ(parse_subsec_millis("abc"), std::nullopt);
    // The field is two characters wide, and the first may be a sign, which leaves one digit for
    // the number. A sign without a digit, a sign in second place or a space makes the field
    // unreadable.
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
    // Above one second the text is decimal seconds, and up to and including one second it is 1
    // over the rounded inverse. So 3/10 gives 10/3 = 3.33 and "1/3", and 10/25 gives 2.5, rounded
    // up to "1/3" as well. A zero above or below the line gives no text.
    const std::vector<Case> cases = {{1, 4000, "1/4000"}, {30, 1, "30.0s"}, {3, 10, "1/3"}, {0, 1, std::nullopt},
                                     {1, 0, std::nullopt}, {10, 2500, "1/250"}, {13, 10, "1.3s"}, {2, 1, "2.0s"},
                                     {1, 1, "1/1"}, {10, 25, "1/3"}};
    for (const Case& c : cases) EXPECT_EQ(format_exposure(c.n, c.d), c.text) << c.n << "/" << c.d;
}

TEST(ExifTexts, Camera) {
    using S = std::optional<std::string>;
    // A model that already begins with the make, in whatever case, stands alone so that the make
    // is not shown twice.
    EXPECT_EQ(combine_camera(S("Canon"), S("Canon EOS R5")), "Canon EOS R5");
    EXPECT_EQ(combine_camera(S("Canon"), S("canon eos r5")), "canon eos r5");
    // The whole make is compared, not its first word: "NIKON Z 6" does not begin with "NIKON
    // CORPORATION", so the two are joined.
    EXPECT_EQ(combine_camera(S("NIKON CORPORATION"), S("NIKON Z 6")), "NIKON CORPORATION NIKON Z 6");
    EXPECT_EQ(combine_camera(S("SONY"), std::nullopt), "SONY");
    EXPECT_EQ(combine_camera(std::nullopt, S("X100V")), "X100V");
    EXPECT_EQ(combine_camera(std::nullopt, std::nullopt), std::nullopt);
}

struct ExifFiles : ::testing::Test {
    vntest::Scratch dir{"exif"};
};

TEST_F(ExifFiles, EveryFieldFromAJpeg) {
    rawgen::ExifFields e;
    // The spaces around the make must be trimmed before it is compared with the model; otherwise
    // the model would not be seen to begin with it, and the camera would not come out as "Canon
    // EOS R5" alone.
    e.make = "  Canon ";
    e.model = "Canon EOS R5";
    e.lens = "RF24-70mm F2.8 L IS USM";
    e.date_time_original = "2024:06:01 14:03:27";
    // A second date with a different year: if 2030 shows up in the summary, the order of
    // preference between the two dates is wrong.
    e.date_time = "2030:01:01 00:00:00";
    e.subsec = "45";
    e.exposure = {{1, 250}};
    e.f_number = {{28, 10}};
    e.focal_length = {{50, 1}};
    e.iso = 400;
    // The picture itself is 64x48. The summary must report these recorded sizes, not the ones in
    // the JPEG's frame header.
    e.pixel_x = 8192;
    e.pixel_y = 5464;
    rawgen::write_file(dir / "a.jpg", rawgen::make_jpeg(64, 48, 90, 1, e));
    const ExifInfo info = read_exif_info(dir / "a.jpg");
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
    // With no original date set, this one is used in its place.
    e.date_time = "2023:12:31 23:59:59";
    // The plain `iso` field stays unset, so the summary has to take its value from this one.
    e.iso_speed = 6400;
    // An exposure of 0/1 and an aperture of 28/0 are present but have no meaning, so both fields
    // must stay empty instead of showing zero or infinity.
    e.exposure = {{0, 1}};
    e.f_number = {{28, 0}};
    rawgen::write_file(dir / "b.jpg", rawgen::make_jpeg(32, 32, 90, 1, e));
    const ExifInfo info = read_exif_info(dir / "b.jpg");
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
    // The file ends up more than 2 MiB long, well past the part that is read, so a summary must
    // come from an incomplete file without trouble.
    spec.filler_after = 2 << 20;  // the summary reads only the first 1 MiB
    rawgen::write_file(dir / "a.NEF", rawgen::make_tiff_raw(spec));
    ExifInfo nef = read_exif_info(dir / "a.NEF");
    EXPECT_EQ(nef.camera, "NIKON CORPORATION NIKON Z 6");
    EXPECT_EQ(nef.date_time, "2022-03-04 05:06:07");
    EXPECT_EQ(nef.iso, 100u);

    rawgen::ExifFields c;
    c.make = "Canon";
    c.model = "Canon EOS R6";
    c.date_time_original = "2021:01:02 03:04:05";
    c.iso = 800;
    // Here the same kind of fields sits inside ISO base-media boxes instead of a TIFF file, and it
    // must lead to the same sort of summary.
    rawgen::write_file(dir / "b.CR3", rawgen::make_cr3_like(c, rawgen::make_jpeg(160, 120), rawgen::make_jpeg(1620, 1080),
                                                                rawgen::make_jpeg(2000, 1000)));
    ExifInfo cr3 = read_exif_info(dir / "b.CR3");
    EXPECT_EQ(cr3.camera, "Canon EOS R6");
    EXPECT_EQ(cr3.date_time, "2021-01-02 03:04:05");
    EXPECT_EQ(cr3.iso, 800u);
}

TEST_F(ExifFiles, UnreadableFilesGiveAnEmptySummary) {
    rawgen::write_file(dir / "zero.jpg", {});
    rawgen::write_file(dir / "text.cr2", rawgen::Bytes{'n', 'o'});
    rawgen::write_file(dir / "noexif.jpg", rawgen::make_jpeg(16, 16));
    rawgen::Bytes cut = rawgen::make_tiff_raw({});
    // Twelve bytes keep the 8-byte TIFF header and four bytes more, too few for even one 12-byte
    // directory entry.
    cut.resize(12);
    rawgen::write_file(dir / "cut.dng", cut);
    // Comparing with a default ExifInfo checks every field at once, so a half-filled summary would
    // fail too. The missing file is treated like the damaged ones: no summary and no exception.
    for (const char* name : {"zero.jpg", "text.cr2", "noexif.jpg", "cut.dng", "missing.jpg"})
        EXPECT_EQ(read_exif_info(dir / name), ExifInfo{}) << name;
}

// [SECTION] Bounds on ISO base-media boxes

rawgen::ExifFields canon_fields() {
    // The tests below look for the camera "Canon EOS R5" as the sign that the record was read, so
    // the make and model here must keep combining to that text.
    rawgen::ExifFields e;
    e.make = "Canon";
    e.model = "Canon EOS R5";
    e.date_time_original = "2024:06:01 14:03:27";
    return e;
}

// One box: 32-bit size (or 1 and a 64-bit size), type, then the contents.
rawgen::Bytes bmff_box(const char* type, const rawgen::Bytes& body, bool large = false) {
    rawgen::Bytes b;
    // Numbers go out with the high byte first, as the box format requires; 8 written in four bytes
    // is 00 00 00 08.
    auto put = [&](std::uint64_t v, int bytes) {
        for (int i = bytes - 1; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    // The size counts the header too. An empty "free" box is therefore 8 bytes long and says 8. In
    // the large form this field holds 1, which tells a reader to look for the real size after the
    // type.
    put(large ? 1 : body.size() + 8, 4);
    b.insert(b.end(), type, type + 4);
    // The large header is 16 bytes long: 4 for the size field, 4 for the type and 8 for this
    // number.
    if (large) put(body.size() + 16, 8);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}
rawgen::Bytes cat(std::initializer_list<rawgen::Bytes> parts) {
    rawgen::Bytes out;
    for (const rawgen::Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
const rawgen::Bytes ftyp = bmff_box("ftyp", {'c', 'r', 'x', ' ', 0, 0, 0, 1, 'c', 'r', 'x', ' '});
// A uuid box starts its contents with 16 bytes that say which kind it is. The bounds check has to
// look for further boxes inside this kind and the next one, but not inside other kinds.
const rawgen::Bytes canon_uuid = {0x85, 0xc0, 0xb6, 0x87, 0x82, 0x0f, 0x11, 0xe0,
                                  0x81, 0x11, 0xf4, 0xce, 0x46, 0x2b, 0x6a, 0x48};
// In this kind the nested boxes start 8 bytes after the identifier, which is why the test adds
// eight zero bytes to the prefix.
const rawgen::Bytes preview_uuid = {0xea, 0xf4, 0x2b, 0x5e, 0x1c, 0x98, 0x4b, 0x88,
                                    0xb9, 0xfb, 0xb7, 0xdc, 0x40, 0x6e, 0x4d, 0x16};

// `levels` boxes of `type`, each holding the next after `prefix` (version, flags, a uuid), around `core`.
rawgen::Bytes nest(const char* type, const rawgen::Bytes& prefix, int levels, rawgen::Bytes core = bmff_box("free", {})) {
    // The boxes are built from the inside out. The core is a box as well, so nest("moov", {}, 15)
    // is 16 deep: 15 containers and the empty "free" box within.
    for (int i = 0; i < levels; ++i) core = bmff_box(type, cat({prefix, core}));
    return core;
}

TEST(BmffBounds, DepthAndCountOfBoxes) {
    // A meta box has four bytes of version and flags before its first inner box. A check that
    // forgot them would read a wrong size there and miss the depth below.
    const rawgen::Bytes full_box = {0, 0, 0, 0};
    const rawgen::Bytes leaf = bmff_box("free", {});
    rawgen::Bytes siblings_4095, siblings_4096;
    // The names count the moov box that will hold these: 4094 leaves and moov make 4095 boxes, and
    // ftyp brings the file to 4096, the most allowed. One more leaf makes 4097.
    for (int i = 0; i < 4094; ++i) siblings_4095.insert(siblings_4095.end(), leaf.begin(), leaf.end());
    siblings_4096 = cat({siblings_4095, leaf});
    struct Case {
        const char* what;
        rawgen::Bytes bytes;
        bool within;
    };
    // ftyp is the first box; the deepest box below sits at the depth named.
    const std::vector<Case> cases = {
        {"16 deep", cat({ftyp, nest("moov", {}, 15)}), true},
        {"17 deep", cat({ftyp, nest("moov", {}, 16)}), false},
        {"17 deep through every kind of container",
         cat({ftyp, nest("moov", {}, 2, nest("iprp", {}, 2, nest("ipco", {}, 2, nest("meta", full_box, 3,
              nest("uuid", canon_uuid, 3, nest("uuid", cat({preview_uuid, rawgen::Bytes(8, 0)}), 3, nest("trak", {}, 1))))))) }), false},
        {"meta's boxes begin after its version and flags", cat({ftyp, nest("meta", full_box, 16)}), false},
        {"a uuid box of another kind holds no boxes", cat({ftyp, nest("uuid", rawgen::Bytes(16, 7), 40)}), true},
        {"unknown types hold no boxes", cat({ftyp, nest("abcd", {}, 40)}), true},
        {"64-bit sizes", cat({ftyp, bmff_box("moov", nest("moov", {}, 16), true)}), false},
        {"4096 boxes", cat({ftyp, bmff_box("moov", siblings_4095)}), true},
        {"4097 boxes", cat({ftyp, bmff_box("moov", siblings_4096)}), false},
        // A box of size 0 runs to the end of what holds it.
        {"size 0", cat({ftyp, rawgen::Bytes{0, 0, 0, 0, 'm', 'o', 'o', 'v'}, nest("moov", {}, 15)}), false},
        // The first megabyte of a real file ends inside its picture data: cut there, not refused.
        {"a box running past the end", cat({ftyp, rawgen::Bytes{0x10, 0, 0, 0, 'm', 'd', 'a', 't', 1, 2, 3}}), true},
        {"a box too short for its header ends its level", cat({ftyp, rawgen::Bytes{0, 0, 0, 4, 'm', 'o', 'o', 'v'}, nest("moov", {}, 40)}), true},
        {"not an ISO base-media file", cat({rawgen::Bytes{0, 0, 0, 8, 'a', 'b', 'c', 'd'}, nest("moov", {}, 40)}), true},
    };
    // The row with every container adds up to 2 + 2 + 2 + 3 + 3 + 3 + 1 = 16 containers and the
    // free box, 17 deep. In the size 0 row, the bare moov header takes in the 15 moov boxes and
    // the free box after it, also 17. True means only that the limits are kept: a file that is not
    // made of such boxes passes as well.
    for (const Case& c : cases) EXPECT_EQ(exif_input_within_bounds(c.bytes.data(), c.bytes.size()), c.within) << c.what;
}

TEST_F(ExifFiles, DeepOrCrowdedBoxesGiveNoSummaryAndCostLittle) {
    // The picture also makes the file longer, which counts here: by the rule of one box for
    // sixteen bytes, 4,000 boxes need a file of at least 64,000 bytes.
    const rawgen::Bytes preview = rawgen::make_jpeg(800, 600);
    struct Case {
        const char* what;
        rawgen::Bytes bytes;
        bool read;
    };
    const std::vector<Case> cases = {
        {"13 levels (the Canon box 16 deep)", rawgen::make_cr3_nested(canon_fields(), 13), true},
        {"14 levels", rawgen::make_cr3_nested(canon_fields(), 14), false},
        {"20,000 levels", rawgen::make_cr3_nested(canon_fields(), 20000), false},
        {"20,000 levels of another container", rawgen::make_cr3_nested(canon_fields(), 20000, "ipco"), false},
        // The reader itself gives up on a file of more boxes than a sixteenth of its bytes.
        {"4,000 siblings", rawgen::make_cr3_siblings(canon_fields(), 4000, "free", preview), true},
        {"20,000 siblings", rawgen::make_cr3_siblings(canon_fields(), 20000, "free", preview), false},
    };
    // The limits lie between neighbouring rows: 13 levels put the Canon box 16 deep and 14 put it
    // 17 deep. The 20,000 siblings exceed 4096 boxes whatever the file's length.
    for (const Case& c : cases) {
        const std::string path = dir / "IMG.CR3";
        rawgen::write_file(path, c.bytes);
        const auto start = std::chrono::steady_clock::now();
        const ExifInfo info = read_exif_info(path);
        EXPECT_EQ(info.camera, c.read ? std::optional<std::string>("Canon EOS R5") : std::nullopt) << c.what;
        // The summary and the parse of the whole file are separate ways to the reader, and both
        // must refuse the same files. A refusal is a null record.
        EXPECT_EQ(parse_exif_record_file(path) != nullptr, c.read) << c.what << ": the whole file";
        // The limit covers both calls. Without the check on depth and count, the rows with 20,000
        // boxes would reach the reader.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500)) << c.what;
    }
}

// [SECTION] Which files the reader is given

TEST(ExifSignatures, AFormatIsKnownByItsFirstBytes) {
    using F = std::optional<PhotoFormat>;
    // Several signatures contain zero bytes, so those rows give the string_view its length;
    // without it the text would end at the first zero.
    auto bytes = [](std::string_view s) { return rawgen::Bytes(s.begin(), s.end()); };
    // A signature must be there in full: FF D8 and "II*" are too short, and the Fuji text lacks
    // its final space. For boxes the brand decides, so ftyp with "crx " is accepted and "heic" is
    // not. The literals are split after \x18 and \x0c because the f that follows would be read as
    // another hex digit.
    const std::vector<std::pair<rawgen::Bytes, F>> cases = {
        {{0xFF, 0xD8, 0xFF, 0xE1}, PhotoFormat::Jpeg},
        {{0xFF, 0xD8, 0xFF}, PhotoFormat::Jpeg},
        {{0xFF, 0xD8}, std::nullopt},
        {bytes(std::string_view("II*\0\x08\0\0\0", 8)), PhotoFormat::Tiff},
        {bytes(std::string_view("MM\0*\0\0\0\x08", 8)), PhotoFormat::Tiff},
        {bytes("II*"), std::nullopt},
        {bytes("IIRO\x08"), PhotoFormat::Orf},
        {bytes("IIRS\x08"), PhotoFormat::Orf},
        {bytes("MMOR"), PhotoFormat::Orf},
        {bytes(std::string_view("IIU\0\x18\0\0\0", 8)), PhotoFormat::Rw2},
        {bytes("FUJIFILMCCD-RAW 0201FF383501"), PhotoFormat::Raf},
        {bytes("FUJIFILMCCD-RAW"), std::nullopt},
        {bytes(std::string_view("\0\0\0\x18" "ftypcrx \0\0\0\x01", 16)), PhotoFormat::Cr3},
        {bytes(std::string_view("\0\0\0\x18" "ftypheic\0\0\0\0", 16)), std::nullopt},
        {bytes(std::string_view("\0\0\0\x0c" "free\0\0\0\0\0\0\0\x50moov", 20)), std::nullopt},
        {bytes(std::string_view("\0\0\0\x0c" "JXL \r\n\x87\n", 12)), std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& [b, format] : cases)
        EXPECT_EQ(photo_format_signed(b.data(), b.size()), format) << std::string(b.begin(), b.end());
    // Extensions map to the format of the bytes expected, not to a camera make, so a cr2 file is a
    // TIFF here.
    EXPECT_EQ(photo_format_named("cr2"), PhotoFormat::Tiff);
    EXPECT_EQ(photo_format_named("jpeg"), PhotoFormat::Jpeg);
    EXPECT_EQ(photo_format_named("heic"), std::nullopt);
    EXPECT_EQ(photo_format_named("CR2"), std::nullopt);  // the extension comes lower-cased
}

// A file is read only when its bytes are of the format its name says; the thumbnail does not depend on it.
TEST_F(ExifFiles, OnlyAPhotoInTheFormatItsExtensionNamesIsRead) {
    const rawgen::ExifFields e = canon_fields();
    rawgen::TiffRawSpec spec;
    spec.exif = e;
    const rawgen::Bytes jpeg = rawgen::make_jpeg(800, 600, 90, 1, e);
    const rawgen::Bytes tiff = rawgen::make_tiff_raw(spec);
    const rawgen::Bytes cr3 = rawgen::make_cr3_like(e, rawgen::make_jpeg(160, 120), rawgen::make_jpeg(1620, 1080),
                                                    rawgen::make_jpeg(2000, 1000));
    auto with_head = [](rawgen::Bytes b, std::string_view head) {
        // Only the first bytes are replaced; the length and everything after them, such as the
        // offset of the first directory, stay as they were. The file must be at least as long as
        // the new head.
        std::copy(head.begin(), head.end(), b.begin());
        return b;
    };
    struct Case {
        const char* name;
        rawgen::Bytes bytes;
        bool read;
        // A row with three values expects a camera exactly when the file is read. The RW2 row
        // gives a fourth to say that the file is accepted and parsed but yields no camera.
        bool camera = read;
    };
    // Names that share a format are interchangeable, so the same TIFF bytes are read as NEF, dng,
    // 3FR or iiq. With the head changed to IIRO they are refused as NEF and read as ORF, which
    // shows that the extension and the first bytes must agree.
    const std::vector<Case> cases = {
        {"a.jpg", jpeg, true},
        {"a.JPEG", jpeg, true},
        {"a.CR2", jpeg, false},
        {"a.cr3", jpeg, false},
        {"b.NEF", tiff, true},
        {"b.dng", tiff, true},
        {"b.3FR", tiff, true},
        {"b.iiq", tiff, true},
        {"b.CR3", tiff, false},
        {"b.jpg", tiff, false},
        {"b.ORF", tiff, false},
        {"b.RAF", tiff, false},
        {"b.heic", tiff, false},  // not a photo of the program's
        {"b", tiff, false},
        {"c.ORF", with_head(tiff, "IIRO"), true},
        {"c.NEF", with_head(tiff, "IIRO"), false},
        // Given to the reader, which finds Panasonic's directory where IFD0 is, and no camera in it.
        {"c.RW2", with_head(tiff, std::string_view("IIU\0", 4)), true, false},
        {"c.DNG", with_head(tiff, std::string_view("IIU\0", 4)), false},
        {"d.CR3", cr3, true},
        {"d.NEF", cr3, false},
    };
    for (const Case& c : cases) {
        const std::string path = dir / c.name;
        rawgen::write_file(path, c.bytes);
        const ExifInfo info = read_exif_info(path);
        EXPECT_EQ(info.camera, c.camera ? std::optional<std::string>("Canon EOS R5") : std::nullopt) << c.name;
        EXPECT_EQ(parse_exif_record_file(path) != nullptr, c.read) << c.name << ": the whole file";
        // This is the test of name and bytes on its own; it must give the same answer as the parse
        // of the file above.
        EXPECT_EQ(exif_reader_accepts(path, c.bytes.data(), c.bytes.size()), c.read) << c.name;
        std::filesystem::remove(path);
    }
}

// Inputs that held the reader for most of a minute each (ISO base-media boxes that begin with "free", not
// "ftyp", which the reader's video support takes): under any photo name they are refused at once, and a
// picture behind them is still found by the stream scan.
TEST_F(ExifFiles, FilesThatStallTheReaderAreRefusedAtOnce) {
    // The reader's video support reads memory it never wrote, and loops longest where that holds zeros, as
    // a worker's fresh memory does: each file is read on a thread of its own, given zeroed blocks.
    mallopt(M_PERTURB, 0xFF);
    // The setting holds for the whole process, so it is undone on every way out, including the
    // return made by a failed ASSERT. With glibc a new block is filled with the complement of the
    // value, so 0xFF gives zeros.
    struct Restore {
        ~Restore() { mallopt(M_PERTURB, 0); }
    } restore;
    // The join comes before the return, so the lambdas may capture local variables by reference.
    auto on_a_fresh_thread = [](auto&& read) { std::thread(read).join(); };
    const std::filesystem::path fixtures = std::filesystem::path(VN_SOURCE_DIR) / "tests/pipeline/fuzz/regressions";
    const rawgen::Bytes picture = rawgen::make_jpeg(1620, 1080);
    int files = 0;
    for (const char* fixture : {"exif_slow_00", "exif_slow_01", "exif_slow_02"}) {
        const rawgen::Bytes slow = vntest::slurp_bytes(fixtures / fixture);
        // An empty or wrong fixture would also give an empty summary, and the test would pass
        // without having tried the stalling input. The size range rules that out.
        ASSERT_GE(slow.size(), 100u) << fixture;
        ASSERT_LE(slow.size(), 173u) << fixture;
        for (const char* ext : {"CR3", "cr2", "NEF", "ARW", "DNG", "ORF", "RW2", "RAF", "JPG", "jpeg"}) {
            const std::string path = dir / (std::string("slow.") + ext);
            rawgen::write_file(path, slow);
            const auto start = std::chrono::steady_clock::now();
            on_a_fresh_thread([&] {
                EXPECT_EQ(read_exif_info(path), ExifInfo{}) << fixture << " as " << ext;
                EXPECT_EQ(parse_exif_record_file(path), nullptr) << fixture << " as " << ext;
                EXPECT_FALSE(decode_for_view(path, false, 384).ok()) << fixture << " as " << ext;
                EXPECT_FALSE(decode_for_view(path, true, 2400).ok()) << fixture << " as " << ext;
            });
            // One second covers all four calls above: summary, whole record, preview and full
            // view.
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << fixture << " as " << ext;
            ++files;
        }
        // Without a file name there is no extension to compare, so here the bytes alone must be
        // enough for the refusal.
        EXPECT_EQ(read_exif_info_from_bytes(slow.data(), slow.size()), ExifInfo{}) << fixture;

        rawgen::Bytes with_picture = slow;
        // The picture follows bytes that are not a valid container, so only a search for JPEG
        // markers can find it. The refused EXIF must not stop the thumbnail from being made.
        with_picture.insert(with_picture.end(), picture.begin(), picture.end());
        const std::string path = dir / "IMG_1.CR3";
        rawgen::write_file(path, with_picture);
        const auto start = std::chrono::steady_clock::now();
        on_a_fresh_thread([&] { EXPECT_EQ(read_exif_info(path), ExifInfo{}) << fixture; });
        const Result<RgbaImage> thumb = decode_for_view(path, false, 384);
        ASSERT_TRUE(thumb.ok()) << fixture << ": " << thumb.error();
        EXPECT_EQ(thumb.value().width, 384u) << fixture;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << fixture;
    }
    // Three fixtures under ten extensions make 30 files; an edit that shortens either list has to
    // change this number too.
    EXPECT_EQ(files, 30);
}

// One lock for every use of exiv2: a sidecar's work waits for the read in progress only, not for the photos'
// reads queued behind it.
TEST(ExifReaderLock, ASidecarGoesBeforeThePhotosWaiting) {
    std::mutex order_mutex;
    std::vector<std::string> order;
    auto take = [&](ExifUse use, std::string who) {
        // The reader's lock is declared first and so released last. Each name is written down
        // while that lock is still held, which makes the list the order in which the lock was
        // granted.
        const auto lock = lock_exif_reader(use);
        std::lock_guard g(order_mutex);
        order.push_back(std::move(who));
    };
    std::vector<std::thread> threads;
    {
        const auto held = lock_exif_reader(ExifUse::Photo);  // a photo's read in progress
        for (int i = 0; i < 4; ++i) threads.emplace_back(take, ExifUse::Photo, "photo");
        // This gives the four photo threads time to start and queue at the lock. The test says
        // something only if they are already waiting when the sidecar arrives.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        threads.emplace_back(take, ExifUse::Sidecar, "sidecar");
        // The sidecar has to be waiting as well before the end of this block releases the held
        // lock.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // The threads are joined outside the block. Inside it, the held lock would keep them waiting,
    // and the join would not return.
    for (std::thread& t : threads) t.join();
    ASSERT_EQ(order.size(), 5u);
    // Only the first place matters; the four photos may follow in whatever order.
    EXPECT_EQ(order.front(), "sidecar");
}

TEST(ExifCamera, RealSonyPhoto) {
    const auto path = vntest::sample_photo("sony-alpha-6000.jpg");
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "camera photos not installed";
    const ExifInfo info = read_exif_info(path.string());
    // The model does not begin with "SONY", so make and model are joined.
    EXPECT_EQ(info.camera, "SONY ILCE-6000");
    ASSERT_TRUE(info.date_time);
    // A date in the form 2024-06-01 14:03:27 has 19 characters. The ASSERT before this keeps an
    // empty optional from being dereferenced.
    EXPECT_EQ(info.date_time->size(), 19u);
    EXPECT_TRUE(info.timestamp_ms);
    EXPECT_TRUE(info.iso);
    EXPECT_TRUE(info.exposure);
}

}  // namespace
}  // namespace vn
