// The pattern language, its clean-up functions and the UTF-8 helpers behind the search.
#include <gtest/gtest.h>

#include <chrono>

#include "info/unicode.h"
#include "vars/vars.h"

namespace vn {
namespace {

// Tables of cases expand rename patterns against a path, EXIF values, a sequence number and a star
// count; later tests feed the clean-up and UTF-8 helpers raw strings. The values built here are
// ones that expansion must change: the camera's colon and the exposure's slash become dashes, and
// 2.85 becomes 2.9. The empty lens expands to nothing, whereas {camera} stays as typed when there
// is no EXIF at all.
ExifInfo sample_exif() {
    ExifInfo e;
    e.date_time = "2024-05-06 14:03:27";
    e.f_number = 2.85;
    e.focal_length = 18.5;
    e.iso = 400;
    e.exposure = "1/250";
    e.camera = "Cam:Pro 5";
    e.lens = "";
    e.width = 6000;
    e.height = 4000;
    return e;
}

TEST(Patterns, Variables) {
    ExifInfo e = sample_exif();
    PatternContext ctx{"/photos/IMG_0042.CR3", &e, 7, 3};
    struct Case {
        const char* pattern;
        const char* want;
    };
    // Clean-up applies to the values put in, not to the pattern's own text, so a:b keeps its
    // colon. A width may carry a plus sign or leading zeros and goes up to 65535; a malformed or
    // larger one, like an unknown name, stays as typed.
    const Case cases[] = {
        {"{date}_{seq:4}", "20240506_0007"},
        {"{time}", "140327"},
        {"{year}-{month}-{day}", "2024-05-06"},
        {"{filename}.{ext}", "IMG_0042.cr3"},
        {"{seq}|{seq:0}|{seq:+3}|{seq:003}", "7|7|007|007"},
        {"{iso} {fnum} {focal} {shutter}", "400 2.9 18 1-250"},
        {"{camera}", "Cam-Pro 5"},
        {"[{lens}]", "[]"},
        {"{stars} {width}x{height}", "3 6000x4000"},
        {"a:b", "a:b"},
        {"{Date} {da te} {} {seq:} {seq:-1} {seq:1a} {seqx} {seq:+}", "{Date} {da te} {} {seq:} {seq:-1} {seq:1a} {seqx} {seq:+}"},
        {"a{b", "a{b"},
        {"{{date}}", "{{date}}"},
        {"}{date}", "}20240506"},
        {"{seq:65536}", "{seq:65536}"},
        {"{seq:99999999999999999999}", "{seq:99999999999999999999}"},
    };
    for (const Case& c : cases) EXPECT_EQ(expand_rename_pattern(c.pattern, ctx), c.want) << c.pattern;
    // The width is a minimum: five digits under {seq:4} are kept whole.
    ctx.seq = 12345;
    EXPECT_EQ(expand_rename_pattern("{date}_{seq:4}", ctx), "20240506_12345");
    EXPECT_EQ(expand_rename_pattern("{seq:65535}", ctx).size(), 65535u);
}

TEST(Patterns, ExpansionIsBounded) {
    PatternContext ctx;
    ctx.seq = 7;
    std::string many;
    // Together these ask for 2000 x 65535 = 131,070,000 bytes, far more than may be returned.
    for (int i = 0; i < 2000; ++i) many += "{seq:65535}";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(expand_rename_pattern(many, ctx).size(), MAX_EXPANDED_BYTES);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    // Cut between characters, never inside one.
    std::string accents;
    for (std::size_t i = 0; i < MAX_EXPANDED_BYTES; ++i) accents += "\xC3\xA9";
    // The leading x puts each two-byte é at an odd offset, so with an even limit the last one
    // would straddle it; it is dropped whole and one byte stays unused.
    const std::string cut = expand_rename_pattern("x" + accents, ctx);
    EXPECT_EQ(cut.size(), MAX_EXPANDED_BYTES - 1);
    EXPECT_TRUE(utf8_is_valid(cut));
}

TEST(Utf8, ValidityAfterAnAsciiStart) {
    // C3 alone and E2 82 are sequences cut short, FF occurs nowhere in UTF-8, and ED A0 80 encodes
    // a surrogate, which UTF-8 forbids.
    const std::pair<const char*, bool> cases[] = {
        {"", true},          {"DSC00001.JPG", true}, {"abc\xC3\xA9", true}, {"abc\xC3", false},
        {"abc\xFF.jpg", false}, {"\xE2\x82\xAC", true},  {"a\xE2\x82", false},  {"ok\xED\xA0\x80", false},
    };
    for (const auto& [text, valid] : cases) EXPECT_EQ(utf8_is_valid(text), valid) << text;
}

TEST(Patterns, FileNames) {
    struct Case {
        const char* path;
        const char* pattern;
        const char* want;
    };
    // The last dot starts the extension, except a leading one. Without an extension {ext} stays as
    // typed, while a final dot gives an empty one. FF spoils only the name: jpg is still found.
    const Case cases[] = {
        {"/p/.hidden", "{filename}|{ext}", ".hidden|{ext}"},
        {"/p/archive.tar.gz", "{filename}|{ext}", "archive.tar|gz"},
        {"/p/name.", "{filename}|{ext}", "name|"},
        {"/p/", "{filename}", "{filename}"},
        {"/p/\xFF.JPG", "{filename}|{ext}", "{filename}|jpg"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(expand_rename_pattern(c.pattern, PatternContext{c.path, nullptr, 1, 0}), c.want) << c.path;
}

TEST(Patterns, WithoutExifOrDate) {
    PatternContext none{"/p/IMG_1.JPG", nullptr, 1, 0};
    EXPECT_EQ(expand_rename_pattern("{camera}_{filename}", none), "{camera}_IMG_1");
    ExifInfo short_date;
    short_date.date_time = "2024-05";
    PatternContext c{"/p/a.jpg", &short_date, 1, 0};
    EXPECT_EQ(expand_rename_pattern("{year}|{month}|{day}|{date}|{time}", c), "2024|05|{day}|{date}|{time}");
    ExifInfo cut;
    cut.date_time = "2024-0é-06 00:00:00";  // position 7 falls inside the two-byte é
    c.exif_info = &cut;
    EXPECT_EQ(expand_rename_pattern("{year}|{month}", c), "2024|{month}");
}

TEST(Patterns, Fnum) {
    // One decimal, dropped when it is 0: 7.96 rounds to 8.0 and shows as 8. The stored double
    // decides near a half: 2.85 lies just above it, 0.95 just below.
    const std::pair<double, const char*> cases[] = {
        {1.8, "1.8"}, {8.0, "8"}, {7.96, "8"}, {2.85, "2.9"}, {5.6, "5.6"}, {11.04, "11"}, {0.95, "0.9"},
    };
    for (auto [f, want] : cases) {
        ExifInfo e;
        e.f_number = f;
        EXPECT_EQ(expand_rename_pattern("{fnum}", PatternContext{"a.jpg", &e, 0, 0}), want) << f;
    }
    ExifInfo e;
    e.focal_length = 17.5;
    // 17.5 gives 18, and so does the 18.5 of the sample: halves go to the even number.
    EXPECT_EQ(expand_rename_pattern("{focal}", PatternContext{"a.jpg", &e, 0, 0}), "18");
}

TEST(Patterns, CleanFileName) {
    EXPECT_EQ(clean_file_name("  ..photo..  "), "photo");
    // Outer spaces go first, then outer dots, so the spaces behind the dots stay.
    EXPECT_EQ(clean_file_name(" . name . "), " name ");
    EXPECT_EQ(clean_file_name("a/b:c"), "a-b-c");
    EXPECT_EQ(clean_file_name("..."), "");
    EXPECT_EQ(replace_forbidden_chars("a\\b*c?d\"e<f>g|h\x01i\x7F" "j\xC2\x85k é"), "a-b-c-d-e-f-g-h-i-j-k é");
}

TEST(Text, TrimAndLowerCase) {
    EXPECT_EQ(trim_unicode("\xE2\x80\x83 IMG \xC2\xA0\n"), "IMG");
    EXPECT_EQ(lower_case_full("IMG_ÉTÉ"), "img_été");
    EXPECT_EQ(lower_case_full("ΟΔΟΣ ΣΑ"), "οδος σα");  // final sigma at a word's end only
    EXPECT_EQ(lower_case_full("İ"), "i\xCC\x87");   // full mapping: two code points
    // The literals are split because B and b are hex digits and would be read into the FF escape.
    EXPECT_EQ(lower_case_full("A\xFF" "B"), "a\xFF" "b");
    EXPECT_EQ(utf8_repair("a\xC3"), "a\xEF\xBF\xBD");
}

TEST(Help, SeventeenVariables) {
    EXPECT_STREQ(RENAME_VARIABLES.front().variable, "{filename}");
    EXPECT_STREQ(RENAME_VARIABLES.back().variable, "{height}");
    EXPECT_STREQ(RENAME_VARIABLES[2].en, "sequence number — {seq:4} = padded to 4 digits");
}

}  // namespace
}  // namespace vn
