// Photo decoder: extensions, orientations, the embedded-stream scan, the choice of picture, bad files.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>

#include "decoder/decoder.h"
#include "info/exif.h"
#include "support/rawgen.h"
#include "test_util.h"

namespace vn {
namespace {

using rawgen::Bytes;
namespace fs = std::filesystem;

TEST(LowerExtension, Table) {
    // No extension and an empty extension are different answers: "/p/name." has an empty one,
    // while a leading dot, no dot at all or an extension that is not UTF-8 gives nullopt. Only the
    // last dot of the last path part counts, so archive.tar.GZ gives gz and the dot in /p.d/file
    // is ignored.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"/p/IMG_1.JPG", "jpg"},     {"/p/img_1.jpeg", "jpeg"}, {"/p/A.Cr2", "cr2"},     {"/p/archive.tar.GZ", "gz"},
        {"/p/.hidden", std::nullopt}, {"/p/..", std::nullopt},   {"/p/name.", ""},        {"/p/noext", std::nullopt},
        {"C:\\Photos\\IMG_0001.CR2", "cr2"}, {"/p.d/file", std::nullopt}, {"/p/x.\xff\xfe", std::nullopt},
    };
    for (const auto& [path, want] : cases) EXPECT_EQ(lower_extension(path), want) << path;
}

TEST(Orientation, EightTransformsOfA3x2Image) {
    // Pixels a..f as red values 1..6:  a b c / d e f
    RgbaImage in{3, 2, {}};
    // The red byte is the pixel's identity, so a wrong turn or mirror shows up as a wrong order of
    // 1 to 6; green, blue and alpha are the same everywhere.
    for (int v = 1; v <= 6; ++v) in.pixels.insert(in.pixels.end(), {std::uint8_t(v), 0, 0, 255});
    struct Case {
        int orientation;
        std::uint32_t w, h;
        std::vector<int> reds;
    };
    // Orientations 5 to 8 swap width and height. Take 6: the 3x2 rows 1 2 3 and 4 5 6 turn
    // clockwise, the left column read from the bottom becomes the top row 4 1, and the result is
    // 2x3. The values 0 and 9 lie outside 1 to 8 and leave the picture as it is.
    const std::vector<Case> cases = {
        {1, 3, 2, {1, 2, 3, 4, 5, 6}}, {2, 3, 2, {3, 2, 1, 6, 5, 4}}, {3, 3, 2, {6, 5, 4, 3, 2, 1}},
        {4, 3, 2, {4, 5, 6, 1, 2, 3}}, {5, 2, 3, {1, 4, 2, 5, 3, 6}}, {6, 2, 3, {4, 1, 5, 2, 6, 3}},
        {7, 2, 3, {6, 3, 5, 2, 4, 1}}, {8, 2, 3, {3, 6, 2, 5, 1, 4}}, {0, 3, 2, {1, 2, 3, 4, 5, 6}},
        {9, 3, 2, {1, 2, 3, 4, 5, 6}},
    };
    for (const Case& c : cases) {
        RgbaImage out = apply_orientation(in, c.orientation);
        // The size is checked with ASSERT because the order of the reds means nothing when the
        // rows have the wrong length.
        ASSERT_EQ(out.width, c.w) << c.orientation;
        ASSERT_EQ(out.height, c.h) << c.orientation;
        std::vector<int> reds;
        // Four bytes make one pixel, so a step of 4 from index 0 visits the red bytes alone.
        for (std::size_t i = 0; i < out.pixels.size(); i += 4) reds.push_back(out.pixels[i]);
        EXPECT_EQ(reds, c.reds) << "orientation " << c.orientation;
    }
}

// A minimal stream: SOI, optional segments, a frame header, SOS, scan bytes, EOI; `span` is the offset of
// the FF D9 from the FF D8.
Bytes stream(std::uint64_t span, std::uint32_t w, std::uint32_t h, std::uint8_t sof = 0xC0, bool dht_first = false) {
    Bytes b{0xFF, 0xD8};
    // The marker C4 lies among the frame header codes C0 to CF but is a Huffman table. Read as a
    // frame header, these bytes would claim height 0x0010 = 16 and width 0x2030 = 8240, so a scan
    // that confuses the two reports 8240 instead of the real long side.
    if (dht_first) b.insert(b.end(), {0xFF, 0xC4, 0x00, 0x08, 0xC0, 0x00, 0x10, 0x20, 0x30, 0x40});
    // The length 0x000B is 11: two length bytes, the precision, height, width, one component count
    // and three bytes for that component. Height comes before width, both high byte first.
    b.insert(b.end(), {0xFF, sof, 0x00, 0x0B, 0x08, std::uint8_t(h >> 8), std::uint8_t(h), std::uint8_t(w >> 8),
                       std::uint8_t(w), 0x01, 0x01, 0x11, 0x00});
    // The scan header's length of 8 likewise counts its own two bytes. The headers end at byte 25,
    // or 35 with the Huffman table, and `span` must not be smaller or the end marker lands later
    // than asked.
    b.insert(b.end(), {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00});
    while (b.size() < span) b.push_back(static_cast<std::uint8_t>(b.size() % 200));
    // The scan bytes before this run from 0 to 199 and so hold no FF that could pass for a marker.
    // The whole stream is `span` + 2 bytes long.
    b.insert(b.end(), {0xFF, 0xD9});
    return b;
}

TEST(EmbeddedScan, CandidatesAndSkips) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::vector<std::uint32_t> sides;
    };
    Bytes two = stream(20000, 1620, 1080);
    Bytes second = stream(9000, 160, 120);
    two.insert(two.end(), second.begin(), second.end());
    // The limit is on the distance from start marker to end marker: 8190 bytes plus the two of the
    // end marker make a stream of 8192 bytes. The reported side is the larger one, hence 4000 for
    // 640x4000. Of the frame types tried here, C0 and C2 count, C3 and CF do not.
    const std::vector<Case> cases = {
        {"end 8189 bytes on: skipped", stream(8189, 1000, 800), {}},
        {"end 8190 bytes on: candidate", stream(8190, 1000, 800), {1000}},
        {"Huffman table before the frame header", stream(9000, 640, 4000, 0xC0, true), {4000}},
        {"progressive frame", stream(9000, 3000, 2000, 0xC2), {3000}},
        {"lossless frame: never a candidate", stream(9000, 3000, 2000, 0xC3), {}},
        {"lossless SOF15", stream(9000, 3000, 2000, 0xCF), {}},
        {"two streams in file order", two, {1620, 160}},
    };
    for (const Case& c : cases) {
        std::vector<std::uint32_t> sides;
        for (const EmbeddedJpeg& e : find_embedded_jpegs(c.bytes, 0)) sides.push_back(e.long_side);
        EXPECT_EQ(sides, c.sides) << c.name;
    }
}

TEST(EmbeddedScan, OffsetsCarryTheBase) {
    Bytes buf = rawgen::filler(100);
    Bytes s = stream(9000, 800, 600);
    buf.insert(buf.end(), s.begin(), s.end());
    // The second argument is where the buffer begins within its file. The stream starts 100 bytes
    // into the buffer, so it is reported at 5000 + 100 = 5100, and its end is the offset just past
    // the end marker.
    auto found = find_embedded_jpegs(buf, 5000);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], (EmbeddedJpeg{5100, 5100 + s.size(), 800}));
}

TEST(EmbeddedScan, PreviewWhoseApp1HoldsItsOwnThumbnailIsFound) {
    rawgen::ExifFields exif;
    exif.make = "FUJIFILM";
    Bytes jpeg = rawgen::make_jpeg(1920, 1280, 90, 3, exif, 160);
    auto found = find_embedded_jpegs(jpeg, 0);
    // The thumbnail inside APP1 has its own start and end markers. A single result that ends at
    // the file's last byte shows that the inner end marker did not close the outer picture and
    // that the thumbnail was not listed as a picture of its own.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].start, 0u);
    EXPECT_EQ(found[0].end, jpeg.size());
    EXPECT_EQ(found[0].long_side, 1920u);
}

TEST(EmbeddedScan, UnterminatedStartsEndTheScanAtOnce) {
    // Megabytes of start markers with no end marker anywhere: one failed search ends the scan.
    Bytes buf;
    // This makes 1,048,576 starts in 4 MiB. If each start searched the rest of the buffer for an
    // end marker, the work would grow with the square of the size, to some two million million
    // byte steps.
    for (int i = 0; i < (1 << 20); ++i) buf.insert(buf.end(), {0xFF, 0xD8, 0xFF, 0x00});
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(find_embedded_jpegs(buf, 0).empty());
    // Starts that each fail their walk, with one end marker at the very end.
    buf.insert(buf.end(), {0xFF, 0xD9});
    EXPECT_TRUE(find_embedded_jpegs(buf, 0).empty());
    // The limit covers both scans above, the one with no end marker and the one with a single end
    // marker last.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
}

TEST(EmbeddedScan, TruncatedSegmentsNeverReadPastTheBuffer) {
    Bytes s = stream(9000, 800, 600);
    // The cuts fall after a lone FF (3), inside the frame header's length (5), inside its height
    // (8), after its width (12), inside the scan header (20) and in the scan data (30 and 8000).
    // Even the longest puts the end marker at offset 8000, short of the 8190 a candidate needs, so
    // every cut must give nothing.
    for (std::size_t cut : {3u, 5u, 8u, 12u, 20u, 30u, 8000u}) {
        Bytes part(s.begin(), s.begin() + cut);
        part.insert(part.end(), {0xFF, 0xD9});
        EXPECT_TRUE(find_embedded_jpegs(part, 0).empty()) << cut;
    }
}

struct DecodeFiles : ::testing::Test {
    vntest::Scratch dir{"decode"};

    // On an error this records the error text as a test failure and returns 0, so callers can
    // compare widths directly and the test goes on to its next case.
    static std::uint32_t width_of(const Result<RgbaImage>& r) {
        if (r.ok()) return r->width;
        ADD_FAILURE() << r.error();
        return 0;
    }
    // Success gives an empty string, so a check that the text is not empty is also the check that
    // the decode failed.
    static std::string error_of(const Result<RgbaImage>& r) {
        if (!r.ok()) return r.error();
        return "";
    }
    // The extension in `name` matters, since the decoder goes by it. Writing the same name again
    // replaces the file, as the loops over cases do.
    std::string raw(const std::string& name, const rawgen::TiffRawSpec& spec) {
        rawgen::write_file(dir / name, rawgen::make_tiff_raw(spec));
        return dir / name;
    }
};

TEST_F(DecodeFiles, JpegTakesItsOwnOrientation) {
    rawgen::ExifFields exif;
    exif.orientation = 6;
    rawgen::write_file(dir / "IMG_1.JPG", rawgen::make_jpeg(64, 32, 90, 1, exif));
    // The stored picture is 64x32; orientation 6 is a quarter turn, so the result must be 32x64.
    Result<RgbaImage> r = decode_for_view(dir / "IMG_1.JPG", false);
    ASSERT_TRUE(r.ok()) << error_of(r);
    EXPECT_EQ(r.value().width, 32u);
    EXPECT_EQ(r.value().height, 64u);
}

TEST_F(DecodeFiles, FileWithoutExtensionFails) {
    // The content is a valid JPEG, so the error can only come from the missing extension: the
    // bytes are not used to guess the type.
    rawgen::write_file(dir / "noext", rawgen::make_jpeg(16, 16));
    EXPECT_FALSE(error_of(decode_for_view(dir / "noext", false)).empty());
}

TEST_F(DecodeFiles, ChoiceOfEmbeddedPicture) {
    const Bytes p160 = rawgen::make_jpeg(160, 120, 90, 1), p640 = rawgen::make_jpeg(640, 480, 90, 2);
    const Bytes p1620 = rawgen::make_jpeg(1620, 1080, 90, 3), p6000 = rawgen::make_jpeg(6000, 400, 90, 4);
    struct Case {
        const char* name;
        std::vector<Bytes> pictures;
        std::uint32_t preview, full;
    };
    // The preview is the 1620 picture whether the 6000 one comes before or after it, so size
    // decides and not the place in the file. The full view takes the largest. When there is
    // nothing above 640, both settle for the 640 picture.
    const std::vector<Case> cases = {
        {"160, 1620, 6000", {p160, p1620, p6000}, 1620, 6000},
        {"only 160 and 640", {p160, p640}, 640, 640},
        {"6000 before 1620", {p6000, p1620}, 1620, 6000},
    };
    for (const Case& c : cases) {
        rawgen::TiffRawSpec spec;
        spec.sub_jpegs = c.pictures;
        spec.filler_between = 3000;
        const std::string path = raw("choice.CR2", spec);
        EXPECT_EQ(width_of(decode_for_view(path, false)), c.preview) << c.name;
        EXPECT_EQ(width_of(decode_for_view(path, true)), c.full) << c.name;
    }
}

TEST_F(DecodeFiles, EqualSizesFullTakesTheLaterPreviewTheEarlier) {
    rawgen::TiffRawSpec spec;
    // Both pictures have a long side of 2000, which makes them equal for the choice; the heights
    // 1000 and 500 only tell which one was taken.
    spec.sub_jpegs = {rawgen::make_jpeg(2000, 1000, 90, 1), rawgen::make_jpeg(2000, 500, 90, 2)};
    const std::string path = raw("ties.NEF", spec);
    EXPECT_EQ(decode_for_view(path, true).value().height, 500u);
    EXPECT_EQ(decode_for_view(path, false).value().height, 1000u);
}

TEST_F(DecodeFiles, PictureBeyondTheFirst8MiB) {
    rawgen::TiffRawSpec spec;
    spec.sub_jpegs = {rawgen::make_jpeg(160, 120, 90, 1), rawgen::make_jpeg(1620, 1080, 90, 2)};
    // Nine MiB of filler leave the 160 picture inside the first 8 MiB and push the 1620 one beyond
    // them. The preview reads on because 160 is too small for it. The full view accepts what the
    // first part holds, so it yields the largest picture of that part and not of the whole file.
    spec.filler_between = 9u << 20;
    const std::string path = raw("late.ARW", spec);
    EXPECT_EQ(width_of(decode_for_view(path, false)), 1620u);  // reads the rest of the file
    EXPECT_EQ(width_of(decode_for_view(path, true)), 160u);    // the first 8 MiB serve
}

TEST_F(DecodeFiles, NoEmbeddedPicture) {
    rawgen::TiffRawSpec spec;
    spec.filler_after = 200000;
    const std::string path = raw("empty.DNG", spec);
    // The text is compared word for word, so a change of the message must be made here too.
    EXPECT_EQ(error_of(decode_for_view(path, false)), "no embedded JPEG preview found");
    EXPECT_EQ(error_of(decode_for_view(path, true)), "no embedded JPEG preview found");
}

TEST_F(DecodeFiles, RawOrientationAppliesToAPictureWithoutOne) {
    rawgen::TiffRawSpec spec;
    spec.exif.orientation = 6;
    // The embedded picture is written without EXIF, so the 6 in the raw file's record is the only
    // orientation there is: 1600x1000 must come out as 1000x1600.
    spec.sub_jpegs = {rawgen::make_jpeg(1600, 1000, 90, 1)};
    const RgbaImage img = decode_for_view(raw("rot.CR2", spec), false).value();
    EXPECT_EQ(img.width, 1000u);
    EXPECT_EQ(img.height, 1600u);
}

// The orientation read on its own (for the crop's frame) is the one the full decode turns the photo by.
TEST_F(DecodeFiles, TheOrientationReadAloneIsTheOneTheFullDecodeTurnsBy) {
    // Without an orientation the picture gets no EXIF at all. Its height is 32 whatever the width,
    // so each source is wider than tall, which the check on the sides below relies on.
    auto jpeg = [](std::optional<std::uint16_t> orientation, std::uint32_t w = 64, std::uint32_t seed = 1) {
        if (!orientation) return rawgen::make_jpeg(w, 32, 90, seed);
        rawgen::ExifFields exif;
        exif.orientation = orientation;
        return rawgen::make_jpeg(w, 32, 90, seed, exif);
    };
    struct Case {
        const char* name;
        Bytes bytes;
        int orientation;
    };
    std::vector<Case> cases = {
        {"IMG_1.JPG", jpeg(6), 6},
        {"IMG_2.jpeg", jpeg(7), 7},
        {"IMG_3.JPG", jpeg(std::nullopt), 1},
        {"IMG_4.JPG", Bytes{'n', 'o', 't', ' ', 'a', ' ', 'p', 'h', 'o', 't', 'o'}, 1},
    };
    rawgen::TiffRawSpec recorded;  // the record's orientation before the picture's own
    recorded.exif.orientation = 8;
    // The two orientations disagree on purpose: 3 keeps the sides and 8 swaps them, so the decoded
    // shape shows which one was used.
    recorded.sub_jpegs = {jpeg(3, 1600)};
    cases.push_back({"rec.CR2", rawgen::make_tiff_raw(recorded), 8});
    rawgen::TiffRawSpec own;  // no orientation in the record: the largest picture's own
    // The small picture says 2 and the large one 5. Expecting 5 shows that the orientation is read
    // from the picture the full decode takes, not from the first one in the file.
    own.sub_jpegs = {jpeg(2, 160, 1), jpeg(5, 1600, 2)};
    own.filler_between = 3000;
    cases.push_back({"own.NEF", rawgen::make_tiff_raw(own), 5});
    for (const Case& c : cases) {
        rawgen::write_file(dir / c.name, c.bytes);
        EXPECT_EQ(read_orientation(dir / c.name), c.orientation) << c.name;
        const Result<RgbaImage> full = decode_for_view(dir / c.name, true);
        // The text file cannot be decoded, so for it only the value of read_orientation is
        // checked.
        if (full.ok()) {
            // With sources wider than tall, the result is taller than wide exactly for 5 to 8.
            // This tells a swap of sides from none, not one mirror from another.
            EXPECT_EQ(full->height > full->width, c.orientation >= 5) << c.name;
        }
    }
    // A missing file is no error here: it gives 1, the orientation that changes nothing.
    EXPECT_EQ(read_orientation(dir / "missing.JPG"), 1);
}

TEST_F(DecodeFiles, ExifThumbnailCountsFrom1024Bytes) {
    Bytes small = rawgen::make_jpeg(16, 16, 50, 1);
    // The resize below must only add bytes. A picture longer than 1023 bytes would lose its end,
    // and the test would then measure a damaged thumbnail instead of the size limit.
    ASSERT_LT(small.size(), 1023u);
    for (std::size_t len : {1023u, 1024u}) {
        rawgen::TiffRawSpec spec;
        spec.ifd1_thumbnail = small;
        spec.ifd1_thumbnail.resize(len, 0);  // bytes after the end marker are ignored by the decoder
        spec.sub_jpegs = {rawgen::make_jpeg(1620, 1080, 90, 2)};
        // At 1023 bytes the thumbnail is passed over and the 1620 picture is used. At 1024 it is
        // taken although it is only 16 pixels wide, so for the preview a thumbnail of sufficient
        // byte length goes before a larger embedded picture.
        EXPECT_EQ(width_of(decode_for_view(raw("thumb.CR2", spec), false)), len == 1024 ? 16u : 1620u) << len;
    }
}

TEST_F(DecodeFiles, FullPreviewIsCappedAt2400) {
    rawgen::write_file(dir / "big.jpg", rawgen::make_jpeg(6000, 4000, 80));
    rawgen::write_file(dir / "fit.jpg", rawgen::make_jpeg(2400, 1600, 80));
    const RgbaImage big = load_full_image(dir / "big.jpg").value();
    EXPECT_EQ(big.width, 2400u);
    EXPECT_EQ(big.height, 1600u);
    // Rows are packed without padding: 2400 x 1600 x 4 is 15,360,000 bytes.
    EXPECT_EQ(big.pixels.size(), 2400u * 1600u * 4u);
    const RgbaImage fit = load_full_image(dir / "fit.jpg").value();
    EXPECT_EQ(fit.width, 2400u);
    EXPECT_EQ(fit.height, 1600u);
    // The reduced-scale decode keeps the picture: a gradient stays a gradient.
    EXPECT_LT(big.pixels[0], big.pixels[(2399) * 4]);
}

TEST_F(DecodeFiles, RafAndCr3LikeFiles) {
    rawgen::ExifFields exif;
    exif.make = "FUJIFILM";
    exif.model = "X-T3";
    // The embedded JPEG carries a thumbnail of its own in its EXIF. Both views must give the 1920
    // picture and not that small one.
    rawgen::write_file(dir / "DSCF1.RAF", rawgen::make_raf_like(rawgen::make_jpeg(1920, 1280, 90, 1, exif, 160)));
    EXPECT_EQ(width_of(decode_for_view(dir / "DSCF1.RAF", false)), 1920u);
    EXPECT_EQ(width_of(decode_for_view(dir / "DSCF1.RAF", true)), 1920u);

    rawgen::ExifFields canon;
    canon.make = "Canon";
    canon.model = "Canon EOS R5";
    rawgen::write_file(dir / "IMG_2.CR3",
                       rawgen::make_cr3_like(canon, rawgen::make_jpeg(160, 120, 90, 1),
                                             rawgen::make_jpeg(1620, 1080, 90, 2), rawgen::make_jpeg(3000, 2000, 85, 3)));
    // Three pictures lie in the file: 160 is too small for the preview, 1620 serves it, and 3000
    // is left to the full view.
    EXPECT_EQ(width_of(decode_for_view(dir / "IMG_2.CR3", false)), 1620u);
    EXPECT_EQ(width_of(decode_for_view(dir / "IMG_2.CR3", true)), 3000u);
}

TEST_F(DecodeFiles, BadFilesGiveAnErrorText) {
    Bytes good = rawgen::make_jpeg(800, 600, 90, 5);
    // As RGBA, 65000 x 65000 pixels would take 16.9 thousand million bytes.
    Bytes huge = stream(9000, 65000, 65000);  // header only: the size is refused before any allocation
    rawgen::write_file(dir / "empty.jpg", {});
    rawgen::write_file(dir / "text.jpg", Bytes{'h', 'e', 'l', 'l', 'o', '\n'});
    rawgen::write_file(dir / "cut.jpg", Bytes(good.begin(), good.begin() + good.size() / 2));
    rawgen::write_file(dir / "huge.jpg", huge);
    rawgen::write_file(dir / "empty.cr2", {});
    rawgen::write_file(dir / "random.nef", rawgen::filler(50000));
    // The fields are given by position, so this line depends on their order in TiffRawSpec; the
    // third is the list of pictures, here one JPEG that stops halfway.
    Bytes cut_raw = rawgen::make_tiff_raw({{}, {}, {Bytes(good.begin(), good.begin() + good.size() / 2)}, 0, 0, 0});
    rawgen::write_file(dir / "cut.orf", cut_raw);
    for (const char* name : {"empty.jpg", "text.jpg", "cut.jpg", "huge.jpg", "empty.cr2", "random.nef", "cut.orf",
                             "missing.jpg", "missing.cr2"}) {
        // Both views are tried because they choose their picture in different ways, and each must
        // turn the bad input into an error text instead of a crash.
        for (bool full : {false, true}) {
            const std::string e = error_of(decode_for_view(dir / name, full, full ? 0 : 384));
            EXPECT_FALSE(e.empty()) << name;
        }
    }
}

// The first marker segment `marker` of a JPEG's own headers (never one inside its EXIF thumbnail): the
// offset of its length field.
std::size_t segment(const Bytes& b, std::uint8_t marker) {
    // The walk starts after the two bytes of the start marker and jumps from segment to segment:
    // two marker bytes plus the length, which counts itself. A table at 2 with length 0x43 = 67
    // leads to 2 + 2 + 67 = 71. Jumping over APP1 whole is what keeps its thumbnail's markers out
    // of sight.
    for (std::size_t i = 2; i + 3 < b.size() && b[i] == 0xFF; i += 2 + ((b[i + 2] << 8) | b[i + 3]))
        if (b[i + 1] == marker) return i + 2;
    ADD_FAILURE() << "no marker " << int(marker);
    return 0;
}

// A real camera photo whose quantisation table names table 15, which cannot exist.
Bytes bogus_dqt(Bytes b) {
    // The byte after the length holds the entry size in its high half and the table number in its
    // low half; 0x0F means 8-bit entries for table 15, while JPEG allows tables 0 to 3.
    b[segment(b, 0xDB) + 2] = 0x0F;
    return b;
}

// A frame header claiming w x h on a file that holds the data of a much smaller picture.
Bytes claiming(Bytes b, std::uint16_t w, std::uint16_t h) {
    // From the length field on come two length bytes and the precision, so height sits at +3 and
    // +4 and width at +5 and +6. Only a baseline header, C0, is looked for.
    const std::size_t sof = segment(b, 0xC0);
    b[sof + 3] = std::uint8_t(h >> 8), b[sof + 4] = std::uint8_t(h);
    b[sof + 5] = std::uint8_t(w >> 8), b[sof + 6] = std::uint8_t(w);
    return b;
}

// A valid grey baseline JPEG of w x h whose every block is flat: one-bit Huffman codes for a zero DC
// difference and the end of block, so two bits per block, the least a photo of that size can take.
Bytes flat_jpeg(std::uint16_t w, std::uint16_t h) {
    // The length 0x43 = 67 covers itself, the byte naming table 0 and 64 entries. With all entries
    // 1 the table scales nothing.
    Bytes b{0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00};
    b.insert(b.end(), 64, 1);
    b.insert(b.end(), {0xFF, 0xC0, 0x00, 0x0B, 0x08, std::uint8_t(h >> 8), std::uint8_t(h), std::uint8_t(w >> 8),
                       std::uint8_t(w), 0x01, 0x01, 0x11, 0x00});
    for (std::uint8_t table : {0x00, 0x10}) {  // DC then AC table 0, one code of one bit for symbol 0
        // The length 0x14 = 20 is made of two length bytes, the table byte, 16 counts of codes per
        // code length and one symbol. The 1 here is the count of one-bit codes; the 15 zeros that
        // follow are for lengths 2 to 16.
        b.insert(b.end(), {0xFF, 0xC4, 0x00, 0x14, table, 0x01});
        b.insert(b.end(), 15, 0);
        b.push_back(0x00);
    }
    b.insert(b.end(), {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00});
    // Sides are rounded up to whole 8x8 blocks. For 14144x10608 that is 1768 x 1326 = 2,344,368
    // blocks, and at two bits each the scan takes 586,092 bytes.
    const std::uint64_t blocks = std::uint64_t((w + 7) / 8) * ((h + 7) / 8);
    // The only code in either table is the bit 0, so zero bytes read as an endless run of zero
    // difference and end of block. They also hold no FF, which would have to be escaped inside
    // scan data.
    b.insert(b.end(), (blocks * 2 + 7) / 8, 0x00);
    b.insert(b.end(), {0xFF, 0xD9});
    return b;
}

TEST_F(DecodeFiles, DamagedJpegLeavesTheThreadAbleToDecode) {
    const fs::path camera = vntest::sample_photo("test1.jpg");
    if (!fs::exists(camera)) GTEST_SKIP() << "test photos missing (run scripts/setup.sh)";
    std::ifstream in(camera, std::ios::binary);
    // The extra parentheses around the first argument keep this from being read as the declaration
    // of a function.
    const Bytes good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    rawgen::write_file(dir / "good.jpg", good);
    rawgen::write_file(dir / "bad.jpg", bogus_dqt(good));
    // The expected width is taken before the first damaged file is decoded, so later rounds are
    // compared with a result that no failure could have touched.
    const std::uint32_t width = width_of(decode_for_view(dir / "good.jpg", false, 384));
    const Bytes cache_file = encode_jpeg(vntest::solid(64, 48, 10, 20, 30), 85);
    // Good and bad input take turns on the same thread, through preview, full view, decoding from
    // memory and encoding. Anything a failed decode leaves behind would show in the next good call
    // or the next round.
    for (int round = 0; round < 3; ++round) {
        EXPECT_NE(error_of(decode_for_view(dir / "bad.jpg", false, 384)).find("DQT"), std::string::npos);
        EXPECT_EQ(width_of(decode_for_view(dir / "good.jpg", false, 384)), width) << round;
        EXPECT_EQ(width_of(decode_jpeg_bytes(cache_file)), 64u) << round;
        EXPECT_FALSE(error_of(decode_for_view(dir / "bad.jpg", true)).empty());
        EXPECT_EQ(width_of(decode_for_view(dir / "good.jpg", true)), width_of(decode_jpeg_bytes(good)));
        EXPECT_FALSE(encode_jpeg(vntest::solid(8, 8, 1, 2, 3), 85).empty());
    }
}

TEST_F(DecodeFiles, WorkIsBoundedByTheFileNotByItsHeader) {
    const Bytes small = rawgen::make_jpeg(800, 600, 90, 5);
    rawgen::write_file(dir / "liar.jpg", claiming(small, 65500, 65500));
    // This claims 48 million pixels, 192 million bytes as RGBA, with the data of a picture a
    // hundredth of that height.
    rawgen::write_file(dir / "tall.jpg", claiming(small, 800, 60000));
    for (const char* name : {"liar.jpg", "tall.jpg"})
        for (bool full : {false, true}) {
            const auto start = std::chrono::steady_clock::now();
            EXPECT_FALSE(error_of(decode_for_view(dir / name, full, full ? 0 : 384)).empty()) << name;
            // The time limit is the real check: an error that comes only after the claimed pixels
            // have been worked through would still be an error, but a late one.
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500)) << name << full;
        }
    // A 150-megapixel picture at the smallest size its pixels allow still decodes.
    rawgen::write_file(dir / "big.jpg", flat_jpeg(14144, 10608));
    // Here one byte of scan data stands for four blocks, or 256 pixels. A limit on claimed pixels
    // per byte of file must let that through, or genuine flat pictures would be refused.
    Result<RgbaImage> thumb = decode_for_view(dir / "big.jpg", false, 384);
    EXPECT_EQ(width_of(thumb), 384u);
}

}  // namespace
}  // namespace vn
