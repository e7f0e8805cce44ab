// XMP sidecars: the exact template, number forms, the text-search reader, the AI description note, and the
// save of one sidecar (shared, another program's, unchanged, read-only). Checked with exiftool when present.
#include <exiv2/exiv2.hpp>
#include <sys/stat.h>

#include <cstdlib>
#include <functional>

#include "test_util.h"
#include "xmp/xmp.h"

namespace vn {
namespace {

using vntest::Scratch;

ImageMeta full_meta() {
    ImageMeta m;
    m.stars = 4;
    m.reject = true;
    m.color = 4;
    m.tagged = true;
    m.iptc = IptcData{"Ann Lee, Bob", "© 2024", "& < > \" '", "Sunset", {"a&b", "été"}, "Lyon", "France"};
    m.ai_rating_comment = "never written";
    return m;
}

AdjustParams some_adjustments() {
    AdjustParams a;
    a.brightness = 0.5f;
    a.highlights = -12.5f;
    a.shadows = 25;
    a.temperature = 12.34f;
    a.tint = 0.1f;
    a.dehaze = -100;
    return a;
}

TEST(SidecarFormat, ExactTemplate) {
    ImageMeta three;
    three.stars = 3;
    EXPECT_EQ(build_xmp_sidecar("IMG_0001.JPG", three, {}, std::nullopt), vntest::golden("three_stars.xmp"));
    EXPECT_EQ(build_xmp_sidecar("A&B.CR2", full_meta(), some_adjustments(), CropRect{0.125f, 0, 1, 0.998f}),
              vntest::golden("full_record.xmp"));
}

// Negative, fractional, tiny and huge development values, a crop of inexact floats, escapes in the name and
// the values, a dropped control character; then a label alone, and codes 0 and 7 that name no label.
TEST(SidecarFormat, ExactTemplateOfOtherRecords) {
    ImageMeta m;
    m.stars = 3;
    m.color = 5;
    m.tagged = true;
    m.iptc = IptcData{"Ann, Bob & Co", "", "It's \"here\"", "Sun\x07set", {"a", "b<c"}, "a<b>c", ""};
    AdjustParams a;
    a.brightness = -0.255f;  // just above -0.255 as a float: -0.25
    a.shadows = -0.5f;
    a.whites = 100;
    a.blacks = -3.25f;
    a.contrast = 0.001f;
    a.temperature = -12.5f;
    a.tint = -0.0f;
    a.vibrance = 33.3f;
    a.saturation = 1e-5f;
    a.texture = 123456.7f;
    a.clarity = 1e10f;
    a.dehaze = -7;
    EXPECT_EQ(build_xmp_sidecar("Été & \"x\".CR2", m, a, CropRect{0.1f, 0.2f, 0.9f, 0.75f}),
              vntest::golden("rich_record.xmp"));

    ImageMeta label;
    label.color = 2;
    EXPECT_EQ(build_xmp_sidecar("b.jpg", label, {}, std::nullopt), vntest::golden("label_only.xmp"));
    for (ColorLabel code : {0, 7}) {
        ImageMeta none;
        none.color = code;
        EXPECT_FALSE(sidecar_has_nothing_to_store(none, {}, std::nullopt));
        EXPECT_EQ(build_xmp_sidecar("c.jpg", none, {}, std::nullopt), vntest::golden("no_label.xmp")) << int(code);
    }
    ImageMeta empty_iptc;
    empty_iptc.iptc = IptcData{};
    EXPECT_TRUE(sidecar_has_nothing_to_store(empty_iptc, {}, std::nullopt));
    EXPECT_EQ(build_xmp_sidecar("c.jpg", empty_iptc, {}, std::nullopt), vntest::golden("no_label.xmp"));
}

TEST(SidecarFormat, LabelsAndMarks) {
    ImageMeta m;
    m.color = 0;  // Shift+0: no label in the sidecar
    EXPECT_EQ(build_xmp_sidecar("a.jpg", m, {}, std::nullopt).find("xmp:Label"), std::string::npos);
    m.color = 7;
    EXPECT_EQ(build_xmp_sidecar("a.jpg", m, {}, std::nullopt).find("xmp:Label"), std::string::npos);
    m.color = 3;
    EXPECT_NE(build_xmp_sidecar("a.jpg", m, {}, std::nullopt).find("    xmp:Label=\"Green\"\n"), std::string::npos);
    // A name that is not UTF-8 gives an empty about; control characters never reach the XML.
    ImageMeta c;
    c.iptc = IptcData{};
    c.iptc->headline = "a\x01\x1F" "b\tc";
    std::string text = build_xmp_sidecar("\xFF.jpg", c, {}, std::nullopt);
    EXPECT_NE(text.find("rdf:about=\"\"\n"), std::string::npos);
    EXPECT_NE(text.find("photoshop:Headline=\"ab\tc\""), std::string::npos);
}

TEST(SidecarFormat, NumberForms) {
    struct Case {
        std::string got, want;
    };
    const Case cases[] = {
        {format_exposure(0.5f), "+0.50"},       {format_exposure(-1), "-1.00"},
        {format_exposure(0.001f), "+0.00"},     {format_signed_short(25), "+25"},
        {format_signed_short(-12.5f), "-12.5"}, {format_signed_short(0.1f), "+0.1"},
        {format_signed_short(1e-7f), "+0.0000001"},
        {format_crop_value(0.125f), "0.125000"}, {format_crop_value(1), "1.000000"},
        {format_crop_value(0.998f), "0.998000"}, {format_crop_value(-0.0f), "0.000000"},
        {format_crop_value(-1e-9f), "0.000000"},  {format_kelvin(-100), "3500"},
        {format_kelvin(100), "7500"},            {format_kelvin(12.34f), "5746"},
        {format_kelvin(-175), "2000"},           {format_kelvin(-300), "2000"},
        {format_kelvin(2250), "50000"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(SidecarFormat, NothingToStore) {
    ImageMeta empty;
    EXPECT_TRUE(sidecar_has_nothing_to_store(empty, {}, std::nullopt));
    EXPECT_TRUE(sidecar_has_nothing_to_store(empty, {}, CropRect{0.0005f, 0, 1, 0.9995f}));
    EXPECT_FALSE(sidecar_has_nothing_to_store(empty, {}, CropRect{0.0005f, 0, 1, 0.998f}));
    AdjustParams a;
    a.clarity = -0.0f;  // a negative zero is zero
    EXPECT_TRUE(sidecar_has_nothing_to_store(empty, a, std::nullopt));
    a.clarity = 1;
    EXPECT_FALSE(sidecar_has_nothing_to_store(empty, a, std::nullopt));
    ImageMeta ai;
    ai.ai_description = "x";
    EXPECT_FALSE(sidecar_has_nothing_to_store(ai, {}, std::nullopt));
}

TEST(SidecarReader, Values) {
    struct Case {
        const char* name;
        std::string text;
        std::function<bool(const XmpValues&)> check;
    };
    auto attrs = [](const std::string& a) { return "<rdf:Description " + a + "/>"; };
    const Case cases[] = {
        {"rating 4.7", attrs(R"(xmp:Rating="4.7")"), [](auto& v) { return v.rating == 4; }},
        {"rating -1", attrs(R"(xmp:Rating="-1")"), [](auto& v) { return v.rating == -1; }},
        {"rating 300 limited", attrs(R"(xmp:Rating="300")"), [](auto& v) { return v.rating == 5; }},
        {"rating 99 limited", attrs(R"(xmp:Rating="99")"), [](auto& v) { return v.rating == 5; }},
        {"rating -7 means nothing", attrs(R"(xmp:Rating="-7")"), [](auto& v) { return v.rating == 0; }},
        {"rating -1e30 means nothing", attrs(R"(xmp:Rating="-1e30")"), [](auto& v) { return v.rating == 0; }},
        {"rating -0.5 is none", attrs(R"(xmp:Rating="-0.5")"), [](auto& v) { return v.rating == 0; }},
        {"rating text", attrs(R"(xmp:Rating="five")"), [](auto& v) { return v.rating == 0; }},
        {"rating with spaces", attrs(R"(xmp:Rating=" 2 ")"), [](auto& v) { return v.rating == 2; }},
        {"tagged TRUE", attrs(R"(photomechanic:Tagged="TRUE")"), [](auto& v) { return v.tagged; }},
        {"tagged 1", attrs(R"(photomechanic:Tagged="1")"), [](auto& v) { return !v.tagged; }},
        {"temperature 6000 K", attrs(R"(crs:Temperature="6000")"), [](auto& v) { return v.adjust.temperature == 25; }},
        {"temperature -25", attrs(R"(crs:Temperature="-25")"), [](auto& v) { return v.adjust.temperature == -25; }},
        {"temperature 150", attrs(R"(crs:Temperature="150")"), [](auto& v) { return v.adjust.temperature == 100; }},
        {"temperature 250 K", attrs(R"(crs:Temperature="250")"), [](auto& v) { return v.adjust.temperature == -100; }},
        {"exposure", attrs(R"(crs:Exposure2012="+1.5e-1")"), [](auto& v) { return v.adjust.brightness == 0.15f; }},
        {"contrast 250 limited", attrs(R"(crs:Contrast2012="+250")"), [](auto& v) { return v.adjust.contrast == 100; }},
        {"contrast 3e38 limited", attrs(R"(crs:Contrast2012="3e38")"), [](auto& v) { return v.adjust.contrast == 100; }},
        {"dehaze -1e38 limited", attrs(R"(crs:Dehaze="-1e38")"), [](auto& v) { return v.adjust.dehaze == -100; }},
        {"exposure 4 limited", attrs(R"(crs:Exposure2012="4")"), [](auto& v) { return v.adjust.brightness == 1; }},
        {"exposure nan is none", attrs(R"(crs:Exposure2012="nan")"), [](auto& v) { return v.adjust.brightness == 0; }},
        {"temperature 3e38 K", attrs(R"(crs:Temperature="3e38")"), [](auto& v) { return v.adjust.temperature == 100; }},
        {"crop clamped", attrs(R"(crs:CropLeft="0.1" crs:CropTop="0.2" crs:CropRight="1.2" crs:CropBottom="0.8")"),
         [](auto& v) { return v.crop == CropRect{0.1f, 0.2f, 1, 0.8f}; }},
        {"crop without left", attrs(R"(crs:CropTop="0.2" crs:CropRight="0.9" crs:CropBottom="0.8")"),
         [](auto& v) { return !v.crop; }},
        {"crop full frame", attrs(R"(crs:CropLeft="0.0005" crs:CropTop="0" crs:CropRight="1" crs:CropBottom="0.9995")"),
         [](auto& v) { return !v.crop; }},
        {"crop inverted", attrs(R"(crs:CropLeft="0.6" crs:CropTop="0" crs:CropRight="0.5" crs:CropBottom="0.9")"),
         [](auto& v) { return !v.crop; }},
        {"element form", "<xmp:Rating>3</xmp:Rating>", [](auto& v) { return v.rating == 3; }},
        {"headline unescaped", attrs(R"(photoshop:Headline="a &amp; b")"),
         [](auto& v) { return v.iptc && v.iptc->headline == "a & b"; }},
        {"keywords", "<dc:subject><rdf:Bag><rdf:li>sea</rdf:li><rdf:li>   </rdf:li>"
                     "<rdf:li>&amp;lt;</rdf:li></rdf:Bag></dc:subject>",
         [](auto& v) { return v.iptc && v.iptc->keywords == std::vector<std::string>{"sea", "&lt;"}; }},
        {"first creator only", "<dc:creator><rdf:Seq><rdf:li>Ann</rdf:li><rdf:li>Bob</rdf:li></rdf:Seq></dc:creator>",
         [](auto& v) { return v.iptc && v.iptc->creator == "Ann"; }},
        {"caption with language", "<dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\"> Sea </rdf:li>"
                                  "</rdf:Alt></dc:description>",
         [](auto& v) { return v.iptc && v.iptc->caption == "Sea"; }},
        {"no iptc when all empty", attrs(R"(photoshop:City="  ")"), [](auto& v) { return !v.iptc; }},
        {"label raw", attrs(R"(xmp:Label="green")"), [](auto& v) { return v.label == "green"; }},
    };
    for (const Case& c : cases) EXPECT_TRUE(c.check(read_xmp_values(c.text))) << c.name;
}

// Other programs write a simple property as an attribute in double or single quotes or as an element.
TEST(SidecarReader, ThreeFormsOfOneProperty) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> headline;
    };
    const Case cases[] = {
        {"double quotes", R"(photoshop:Headline="Quay")", "Quay"},
        {"single quotes", "photoshop:Headline='Quay'", "Quay"},
        {"element", "<photoshop:Headline>Quay</photoshop:Headline>", "Quay"},
        {"single quotes holding double ones", R"(photoshop:Headline='a "b"')", R"(a "b")"},
        {"element trimmed, inner line breaks kept", "<photoshop:Headline>\n  Quay\n at dawn \n</photoshop:Headline>",
         "Quay\n at dawn"},
        {"escapes", "<photoshop:Headline>L&#39;&amp;&lt;&gt;&quot;&apos;&amp;#39;</photoshop:Headline>",
         "L'&<>\"'&#39;"},
        {"double quotes decide wherever they stand",
         R"(<photoshop:Headline>Element</photoshop:Headline> photoshop:Headline='Single' photoshop:Headline="Double")",
         "Double"},
        {"an empty double-quoted value decides too", R"(photoshop:Headline="" <photoshop:Headline>E</photoshop:Headline>)",
         std::nullopt},
        {"then the first of the other two", "photoshop:Headline='Single' <photoshop:Headline>Element</photoshop:Headline>",
         "Single"},
        {"element first", "<photoshop:Headline>Element</photoshop:Headline> photoshop:Headline='Single'", "Element"},
        {"a longer name is another property",
         "<photoshop:HeadlineExtra>No</photoshop:HeadlineExtra> photoshop:HeadlineX='No'", std::nullopt},
        {"a longer name before the property",
         "<photoshop:HeadlineExtra>No</photoshop:HeadlineExtra><photoshop:Headline>Yes</photoshop:Headline>", "Yes"},
        {"a closing tag is no start", "</photoshop:Headline><photoshop:Headline>Yes</photoshop:Headline>", "Yes"},
        {"a self-closing element holds nothing", "<photoshop:Headline/> photoshop:Headline='Yes'", "Yes"},
        {"a list is no simple value",
         "<photoshop:Headline><rdf:Alt><rdf:li>x</rdf:li></rdf:Alt></photoshop:Headline>", std::nullopt},
        {"an element never closed", "<photoshop:Headline>Quay", std::nullopt},
        {"an element closed by another", "<photoshop:Headline>Quay</photoshop:City>", std::nullopt},
        {"a single quote never closed", "photoshop:Headline='Quay", std::nullopt},
        {"blank", "<photoshop:Headline>  \n </photoshop:Headline>", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(read_xmp_attr(c.text, "photoshop:Headline"), c.headline) << c.name;
}

// The same values written by exiftool, as elements, as single-quoted attributes, and over one of our own
// sidecars, read as our own sidecar's.
TEST(SidecarReader, ExiftoolsFormsReadAsOurOwn) {
    const XmpValues ours = read_xmp_values(vntest::fixture("vornetta_own.xmp"));
    ASSERT_TRUE(ours.iptc);
    EXPECT_EQ(ours.iptc->headline, "L'église & <quai> \"x\"");
    EXPECT_EQ(ours.iptc->keywords, (std::vector<std::string>{"sea", "l'été"}));
    EXPECT_EQ(ours.adjust, (AdjustParams{.brightness = 0.5f, .shadows = 25, .contrast = -12, .temperature = 25,
                                         .vibrance = 10, .dehaze = -100}));
    EXPECT_EQ(ours.crop, (CropRect{0.125f, 0.25f, 0.75f, 0.5f}));
    for (const char* name : {"exiftool_elements.xmp", "exiftool_shorthand.xmp", "exiftool_rewritten.xmp"}) {
        const XmpValues v = read_xmp_values(vntest::fixture(name));
        EXPECT_EQ(v.rating, std::string_view(name) == "exiftool_rewritten.xmp" ? 2 : 4) << name;
        EXPECT_EQ(v.label, ours.label) << name;
        EXPECT_EQ(v.tagged, ours.tagged) << name;
        EXPECT_EQ(v.iptc, ours.iptc) << name;
        EXPECT_EQ(v.adjust, ours.adjust) << name;
        EXPECT_EQ(v.crop, ours.crop) << name;
        EXPECT_EQ(read_xmp_attr(vntest::fixture(name), "x:xmptk"), "Image::ExifTool 12.57") << name;
    }
}

TEST(SidecarReader, ReadsBackWhatTheTemplateWrites) {
    ImageMeta m = full_meta();
    AdjustParams a = some_adjustments();
    a.temperature = 12.5f;  // a whole Kelvin number reads back exactly
    XmpValues v = read_xmp_values(build_xmp_sidecar("A.CR2", m, a, CropRect{0.125f, 0.25f, 0.75f, 0.5f}));
    EXPECT_EQ(v.rating, -1);
    EXPECT_EQ(v.label, "Blue");
    EXPECT_TRUE(v.tagged);
    EXPECT_EQ(v.iptc, m.iptc);
    EXPECT_EQ(v.adjust, a);
    EXPECT_EQ(v.crop, (CropRect{0.125f, 0.25f, 0.75f, 0.5f}));
}

TEST(AiDescription, EditsTheSidecarText) {
    ImageMeta with_caption;
    with_caption.iptc = IptcData{};
    with_caption.iptc->caption = "Old";
    std::string captioned = build_xmp_sidecar("a.jpg", with_caption, {}, std::nullopt);
    std::string edited = *insert_xmp_description(captioned, "A \"quoted\" <b> & c");
    const std::string block =
        "<dc:description><rdf:Alt><rdf:li xml:lang=\"fr\">A \"quoted\" &lt;b&gt; &amp; c</rdf:li></rdf:Alt>"
        "</dc:description>";
    std::string expected = captioned;
    std::size_t s = expected.find("<dc:description>");
    std::size_t e = expected.find("</dc:description>") + 17;
    expected.replace(s, e - s, block);
    EXPECT_EQ(edited, expected);
    EXPECT_NE(edited.find("   " + block + "\n"), std::string::npos);

    std::string plain = build_xmp_sidecar("a.jpg", ImageMeta{}, {}, std::nullopt);
    std::string inserted = *insert_xmp_description(plain, "x");
    EXPECT_NE(inserted.find("    >\n  \n   <dc:description><rdf:Alt><rdf:li xml:lang=\"fr\">x</rdf:li></rdf:Alt>"
                            "</dc:description>\n   </rdf:Description>\n"),
              std::string::npos);
    // A second description replaces the first.
    std::string twice = *insert_xmp_description(inserted, "y");
    EXPECT_EQ(twice.find(">x<"), std::string::npos);
    EXPECT_NE(twice.find(">y<"), std::string::npos);
    // An element with attributes is not the exact opening tag: the note goes before the closing tag.
    std::string attr = "<dc:description a=\"1\"/>\n  </rdf:Description>";
    EXPECT_EQ(*insert_xmp_description(attr, "z"),
              "<dc:description a=\"1\"/>\n  \n   <dc:description><rdf:Alt><rdf:li xml:lang=\"fr\">z</rdf:li>"
              "</rdf:Alt></dc:description>\n   </rdf:Description>");
    // A closing tag before the opening one: nothing of the text is lost or duplicated.
    std::string inverted = "</dc:description> keep <dc:description>old</dc:description> tail";
    EXPECT_EQ(*insert_xmp_description(inverted, "n"),
              "</dc:description> keep <dc:description><rdf:Alt><rdf:li xml:lang=\"fr\">n</rdf:li></rdf:Alt>"
              "</dc:description> tail");
    EXPECT_FALSE(insert_xmp_description("<x/>", "n"));
}

TEST(AiDescription, NeverCreatesASidecar) {
    Scratch dir;
    EXPECT_TRUE(write_xmp_description(dir / "a.jpg", "text").ok());
    EXPECT_FALSE(std::filesystem::exists(dir / "a.xmp"));
    vntest::spit(dir / "a.xmp", build_xmp_sidecar("a.jpg", ImageMeta{}, {}, std::nullopt));
    EXPECT_TRUE(write_xmp_description(dir / "a.jpg", "text").ok());
    EXPECT_NE(vntest::slurp(dir / "a.xmp").find(">text</rdf:li>"), std::string::npos);
    vntest::spit(dir / "b.xmp", std::string("\xFF\xFE<\0/\0", 6));  // UTF-16: left alone
    EXPECT_TRUE(write_xmp_description(dir / "b.jpg", "text").ok());
    EXPECT_EQ(vntest::slurp(dir / "b.xmp").size(), 6u);
}

SidecarMember member(const std::string& photo, ImageMeta m = {}, AdjustParams a = {},
                     std::optional<CropRect> c = std::nullopt) {
    return SidecarMember{photo, std::move(m), a, c, std::nullopt};
}

TEST(SidecarSave, WritesRemovesAndLeavesUnchangedFilesAlone) {
    Scratch dir;
    std::string xmp = dir / "a.xmp";
    ImageMeta three;
    three.stars = 3;
    EXPECT_EQ(save_sidecar(xmp, {member(dir / "a.jpg", three)}), SidecarSaveOutcome::Written);
    EXPECT_EQ(vntest::slurp(xmp), build_xmp_sidecar("a.jpg", three, {}, std::nullopt));
    EXPECT_FALSE(std::filesystem::exists(dir / "a.xmp.tmp"));
    EXPECT_EQ(save_sidecar(xmp, {member(dir / "a.jpg", three)}), SidecarSaveOutcome::Unchanged);
    EXPECT_EQ(save_sidecar(xmp, {member(dir / "a.jpg")}), SidecarSaveOutcome::Removed);
    EXPECT_FALSE(std::filesystem::exists(xmp));
    EXPECT_EQ(save_sidecar(xmp, {member(dir / "a.jpg")}), SidecarSaveOutcome::Unchanged);
}

TEST(SidecarSave, ReadOnlySidecarKeepsItsContent) {
    Scratch dir;
    std::string xmp = dir / "a.xmp";
    ImageMeta m;
    m.stars = 2;
    save_sidecar(xmp, {member(dir / "a.jpg", m)});
    std::string before = vntest::slurp(xmp);
    vntest::make_read_only(xmp);
    m.stars = 5;
    EXPECT_EQ(save_sidecar(xmp, {member(dir / "a.jpg", m)}), SidecarSaveOutcome::Kept);
    EXPECT_EQ(save_sidecar(xmp, {member(dir / "a.jpg")}), SidecarSaveOutcome::Kept);
    EXPECT_EQ(vntest::slurp(xmp), before);
}

TEST(SidecarSave, SharedSidecarTakesTheRawFirstAndIsRemovedOnlyWhenNoMemberHasAnything) {
    Scratch dir;
    std::string xmp = dir / "A.xmp";
    ImageMeta raw, jpeg;
    raw.stars = 4;
    jpeg.stars = 1;
    // Path order puts A.CR2 first here, and A.ARW would come after A.JPG: the RAW wins either way.
    save_sidecar(xmp, {member(dir / "A.JPG", jpeg), member(dir / "A.arw", raw)});
    EXPECT_EQ(read_xmp_values(vntest::slurp(xmp)).rating, 4);
    EXPECT_NE(vntest::slurp(xmp).find("rdf:about=\"A.arw\""), std::string::npos);
    // The RAW has nothing left: the JPEG's values are written instead of removing the file.
    save_sidecar(xmp, {member(dir / "A.JPG", jpeg), member(dir / "A.arw")});
    EXPECT_EQ(read_xmp_values(vntest::slurp(xmp)).rating, 1);
    save_sidecar(xmp, {member(dir / "A.JPG"), member(dir / "A.arw")});
    EXPECT_FALSE(std::filesystem::exists(xmp));
}

TEST(SidecarSave, OurSidecarKeepsItsAiDescription) {
    Scratch dir;
    std::string xmp = dir / "a.xmp";
    ImageMeta m;
    m.stars = 2;
    save_sidecar(xmp, {member(dir / "a.jpg", m)});
    ASSERT_TRUE(write_xmp_description(dir / "a.jpg", "Un chat & un chien").ok());
    std::string with_note = vntest::slurp(xmp);
    m.ai_description = "Un chat & un chien";
    // Without a caption the text stays exactly what the note left.
    EXPECT_EQ(save_sidecar(xmp, {member(dir / "a.jpg", m)}), SidecarSaveOutcome::Unchanged);
    m.stars = 5;
    save_sidecar(xmp, {member(dir / "a.jpg", m)});
    std::string text = vntest::slurp(xmp);
    EXPECT_NE(text.find("xmp:Rating=\"5\""), std::string::npos);
    EXPECT_NE(text.find("<rdf:li xml:lang=\"fr\">Un chat &amp; un chien</rdf:li>"), std::string::npos);
    // With a caption, both live in one dc:description: the caption as the default language.
    m.iptc = IptcData{};
    m.iptc->caption = "Pets";
    save_sidecar(xmp, {member(dir / "a.jpg", m)});
    text = vntest::slurp(xmp);
    EXPECT_NE(text.find("     <rdf:li xml:lang=\"x-default\">Pets</rdf:li>\n"
                        "     <rdf:li xml:lang=\"fr\">Un chat &amp; un chien</rdf:li>\n"),
              std::string::npos);
    EXPECT_EQ(read_xmp_values(text).iptc->caption, "Pets");
}

TEST(SidecarSave, APhotoDescribedBeforeItHadASidecarGetsItsDescriptionWithIt) {
    Scratch dir;
    std::string xmp = dir / "a.xmp";
    ImageMeta m;
    m.ai_description = "Un chat <noir> & un chien";
    ASSERT_TRUE(write_xmp_description(dir / "a.jpg", *m.ai_description).ok());
    ASSERT_FALSE(std::filesystem::exists(xmp));  // the note itself never makes a sidecar
    EXPECT_EQ(save_sidecar(xmp, {member(dir / "a.jpg", m)}), SidecarSaveOutcome::Written);
    const std::string text = vntest::slurp(xmp);
    EXPECT_NE(text.find("<rdf:li xml:lang=\"fr\">Un chat &lt;noir&gt; &amp; un chien</rdf:li>"), std::string::npos);
    // Saved again, the text stays; a newer note replaces the one in the file.
    EXPECT_EQ(save_sidecar(xmp, {member(dir / "a.jpg", m)}), SidecarSaveOutcome::Unchanged);
    ASSERT_TRUE(write_xmp_description(dir / "a.jpg", "Un oiseau").ok());
    m.ai_description = "Un oiseau";
    m.stars = 3;
    save_sidecar(xmp, {member(dir / "a.jpg", m)});
    EXPECT_NE(vntest::slurp(xmp).find(">Un oiseau</rdf:li>"), std::string::npos);
    EXPECT_EQ(vntest::slurp(xmp).find("chat"), std::string::npos);
}

// What a save wrote from the records of the photos sharing a sidecar is no news at the next opening, whatever
// the records hold; a property changed in the file afterwards is, and only that one.
TEST(SidecarNews, OnlyWhatTheRecordsWouldNotWrite) {
    ImageMeta four = {}, seven = {}, rejected = {}, red = {}, odd_label = {}, tagged = {}, iptc = {}, messy = {};
    four.stars = 4;
    seven.stars = 7;  // a state file may hold it; the sidecar says 7, read as 5
    rejected.stars = 3;
    rejected.reject = true;
    red.color = 1;
    odd_label.color = 7;  // no label written
    tagged.tagged = true;
    iptc.iptc = IptcData{"Ann", "", "Quay", "", {"sea"}, "Brest", ""};
    messy.iptc = IptcData{" Bob ", "", "a\x01b", "cap\xFFtion", {" ", "x "}, "", "  "};
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, ImageMeta>> members;  // path order
    };
    const Case cases[] = {
        {"one photo, 4 stars", {{"a.jpg", four}}},
        {"one photo, 7 stars", {{"a.jpg", seven}}},
        {"one photo, rejected with stars", {{"a.jpg", rejected}}},
        {"one photo, a code without a label", {{"a.jpg", odd_label}}},
        {"one photo, texts the template cleans", {{"a.jpg", messy}}},
        {"a RAW rated, its JPEG not", {{"A.CR2", four}, {"A.JPG", {}}}},
        {"a JPEG rated, its RAW not", {{"A.CR2", {}}, {"A.JPG", four}}},
        {"both rated, the RAW first", {{"A.CR2", seven}, {"A.JPG", four}}},
        {"a JPEG rejected, a RAW labelled", {{"A.CR2", red}, {"A.JPG", rejected}}},
        {"a RAW after its JPEG in path order", {{"A.JPG", tagged}, {"A.arw", iptc}}},
        {"IPTC fields from both", {{"A.CR2", messy}, {"A.JPG", iptc}}},
        {"a code without a label first", {{"A.CR2", odd_label}, {"A.JPG", red}}},
    };
    for (const Case& c : cases) {
        Scratch dir;
        std::vector<SidecarMember> members;
        for (const auto& [name, meta] : c.members) members.push_back(member(dir / name, meta));
        save_sidecar(dir / "s.xmp", members);
        const XmpValues read = read_xmp_values(vntest::slurp(dir / "s.xmp"));
        std::vector<SidecarReader> readers;
        for (const SidecarMember& m : members) readers.push_back({m.photo, &m.meta});
        const SidecarNews news = sidecar_news(read, readers);
        EXPECT_FALSE(news.rating || news.label || news.tagged || news.keywords) << c.name;
        for (bool text : news.texts) EXPECT_FALSE(text) << c.name;
    }

    // Changed by another program: that property only.
    XmpValues read = read_xmp_values(build_xmp_sidecar("A.CR2", iptc, {}, std::nullopt));
    const SidecarReader readers[] = {{"A.CR2", &iptc}, {"A.JPG", nullptr}};
    read.rating = 2;
    read.iptc->city = "Paris";
    const SidecarNews news = sidecar_news(read, readers);
    EXPECT_TRUE(news.rating);
    EXPECT_FALSE(news.label || news.tagged || news.keywords);
    for (std::size_t i = 0; i < std::size(IPTC_TEXTS); ++i)
        EXPECT_EQ(news.texts[i], IPTC_TEXTS[i] == &IptcData::city) << i;
    // Without any record (no state file), everything the sidecar holds is news.
    const SidecarReader unknown[] = {{"A.CR2", nullptr}, {"A.JPG", nullptr}};
    const SidecarNews all = sidecar_news(read, unknown);
    EXPECT_TRUE(all.rating && !all.label && !all.tagged && all.keywords);
    EXPECT_TRUE(all.texts[0] && !all.texts[1] && all.texts[2] && !all.texts[3] && all.texts[4] && !all.texts[5]);
}

const char* FOREIGN = R"(<?xpacket begin="" id="W5M0MpCehiHzreSzNTczkc9d"?>
<x:xmpmeta xmlns:x="adobe:ns:meta/" x:xmptk="Other Editor 1.0">
 <rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
  <rdf:Description rdf:about=""
    xmlns:xmp="http://ns.adobe.com/xap/1.0/"
    xmlns:crs="http://ns.adobe.com/camera-raw-settings/1.0/"
    xmlns:dc="http://purl.org/dc/elements/1.1/"
    xmlns:other="http://example.com/other/1.0/"
   xmp:Rating="2"
   xmp:Label="Orange"
   crs:Temperature="3000"
   crs:ProcessVersion="15.4"
   other:Secret="keep me">
   <dc:subject>
    <rdf:Bag>
     <rdf:li>old</rdf:li>
    </rdf:Bag>
   </dc:subject>
  </rdf:Description>
 </rdf:RDF>
</x:xmpmeta>
<?xpacket end="w"?>)";

TEST(SidecarSave, AnotherProgramsSidecarIsUpdatedInPlaceAndNeverRemoved) {
    Scratch dir;
    std::string xmp = dir / "a.xmp";
    vntest::spit(xmp, FOREIGN);
    XmpValues imported = read_xmp_values(FOREIGN);
    ImageMeta m;
    m.stars = 2;
    m.iptc = imported.iptc;
    // Nothing changed in meaning: the file is not touched (its Kelvin value is not rounded to our range).
    EXPECT_EQ(save_sidecar(xmp, {member(dir / "a.jpg", m, imported.adjust)}), SidecarSaveOutcome::Unchanged);
    EXPECT_EQ(vntest::slurp(xmp), FOREIGN);

    m.stars = 5;
    m.tagged = true;
    m.iptc->keywords = {"new", "été"};
    EXPECT_EQ(save_sidecar(xmp, {member(dir / "a.jpg", m, imported.adjust)}), SidecarSaveOutcome::Written);
    std::string text = vntest::slurp(xmp);
    XmpValues v = read_xmp_values(text);
    EXPECT_EQ(v.rating, 5);
    EXPECT_TRUE(v.tagged);
    EXPECT_EQ(v.iptc->keywords, (std::vector<std::string>{"new", "été"}));
    EXPECT_EQ(v.label, "Orange");
    EXPECT_NE(text.find("keep me"), std::string::npos);
    EXPECT_NE(text.find("3000"), std::string::npos);
    EXPECT_NE(text.find("15.4"), std::string::npos);

    // Nothing left to store: still there, with the rating and the tag cleared.
    EXPECT_EQ(save_sidecar(xmp, {member(dir / "a.jpg")}), SidecarSaveOutcome::Written);
    text = vntest::slurp(xmp);
    v = read_xmp_values(text);
    EXPECT_EQ(v.rating, 0);
    EXPECT_FALSE(v.tagged);
    EXPECT_NE(text.find("keep me"), std::string::npos);
}

// A damaged sidecar of another program: a photo with nothing to store leaves it as it is, without an error
// at every save; one with values to store cannot have them written there, and says so.
TEST(SidecarSave, AnotherProgramsUnreadableSidecarIsLeftAloneWhileItsPhotoHasNothingToStore) {
    Scratch dir;
    const std::string xmp = dir / "a.xmp";
    const std::string damaged = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF garbage \x01\x02";
    vntest::spit(xmp, damaged);
    std::string error;
    EXPECT_EQ(save_sidecar(xmp, {member(dir / "a.jpg")}, &error), SidecarSaveOutcome::Unchanged);
    EXPECT_EQ(error, "");
    EXPECT_EQ(vntest::slurp(xmp), damaged);

    ImageMeta m;
    m.stars = 3;
    EXPECT_EQ(save_sidecar(xmp, {member(dir / "a.jpg", m)}, &error), SidecarSaveOutcome::Failed);
    EXPECT_NE(error.find("a.xmp"), std::string::npos);
    EXPECT_EQ(vntest::slurp(xmp), damaged);
}

// U+FFFE and U+FFFF, like the control characters, are no characters of XML: texts carrying them (an AI
// answer, a pasted caption) are saved without them, in our sidecars and in another program's, and the
// sidecar stays writable.
TEST(SidecarSave, CharactersXmlForbidsAreDroppedAndTheSidecarStaysWritable) {
    const std::string bad = "a\xEF\xBF\xBE" "b\xEF\xBF\xBF" "c\x01";  // U+FFFE, U+FFFF, a control
    ImageMeta m;
    m.stars = 2;
    m.iptc = IptcData{bad, bad, bad, bad, {bad, "k"}, bad, bad};
    m.ai_description = bad;
    for (const char* existing : {"", FOREIGN}) {
        Scratch dir;
        const std::string xmp = dir / "a.xmp";
        const std::string what = *existing ? "another program's sidecar" : "our sidecar";
        if (*existing) vntest::spit(xmp, existing);
        for (std::uint8_t stars : {2, 3}) {  // written, and written again
            m.stars = stars;
            std::string why;
            EXPECT_EQ(save_sidecar(xmp, {member(dir / "a.jpg", m)}, &why), SidecarSaveOutcome::Written) << what << ": " << why;
            const std::string text = vntest::slurp(xmp);
            EXPECT_TRUE(check_well_formed(text).ok()) << what;
            const XmpValues v = read_xmp_values(text);
            EXPECT_EQ(v.rating, stars) << what;
            ASSERT_TRUE(v.iptc) << what;
            for (const std::string* field : {&v.iptc->creator, &v.iptc->copyright, &v.iptc->headline, &v.iptc->caption,
                                             &v.iptc->city, &v.iptc->country})
                EXPECT_EQ(*field, "abc") << what << ":\n" << text;
            EXPECT_EQ(v.iptc->keywords, (std::vector<std::string>{"abc", "k"})) << what;
        }
        EXPECT_TRUE(write_xmp_description(dir / "a.jpg", "d\xEF\xBF\xBF" "e").ok()) << what;
        const std::string text = vntest::slurp(xmp);
        EXPECT_TRUE(check_well_formed(text).ok()) << what;
        EXPECT_NE(text.find(">de</rdf:li>"), std::string::npos) << what << ":\n" << text;
    }
}

// The state file already had an IPTC record for the photo (a city set here earlier), so the opening did
// not take the keywords and caption another program wrote since: a save must not erase them.
TEST(SidecarSave, AnotherProgramsIptcFieldsWeHaveNoValueForStay) {
    Scratch dir;
    std::string xmp = dir / "a.xmp";
    vntest::spit(xmp, FOREIGN);
    ImageMeta m;
    m.stars = 3;
    m.iptc = IptcData{};
    m.iptc->city = "Brest";
    EXPECT_EQ(save_sidecar(xmp, {member(dir / "a.jpg", m)}), SidecarSaveOutcome::Written);
    XmpValues v = read_xmp_values(vntest::slurp(xmp));
    ASSERT_TRUE(v.iptc);
    EXPECT_EQ(v.iptc->city, "Brest");
    EXPECT_EQ(v.iptc->keywords, std::vector<std::string>{"old"});
    EXPECT_EQ(v.rating, 3);
}

// What another program sees in our sidecars.
TEST(SidecarSave, ExiftoolReadsWhatWeMeant) {
    if (std::system("exiftool -ver >/dev/null 2>&1") != 0) GTEST_SKIP() << "exiftool is not installed";
    Scratch dir;
    ImageMeta m;
    m.stars = 4;
    m.color = 1;
    m.iptc = IptcData{"Ann", "", "", "Le \"port\" & <quai>", {"sea", "été"}, "", ""};
    save_sidecar(dir / "a.xmp", {member(dir / "a.jpg", m, {}, CropRect{0.125f, 0.25f, 0.75f, 0.5f})});
    std::string out = (dir / "out.txt");
    std::string cmd = "exiftool -s -s -s -j -XMP:Rating -XMP:Label -XMP:Subject -XMP:Description -XMP:Creator "
                      "-XMP:CropLeft -XMP:CropBottom -XMP:HasCrop '" + (dir / "a.xmp") + "' > '" + out + "' 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << vntest::slurp(out);
    std::string json = vntest::slurp(out);
    EXPECT_NE(json.find("\"Rating\": 4"), std::string::npos) << json;
    EXPECT_NE(json.find("\"Label\": \"Red\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"Subject\": [\"sea\",\"été\"]"), std::string::npos) << json;
    EXPECT_NE(json.find("\"Description\": \"Le \\\"port\\\" & <quai>\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"Creator\": \"Ann\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"CropLeft\": 0.125"), std::string::npos) << json;
    EXPECT_NE(json.find("\"CropBottom\": 0.5"), std::string::npos) << json;
    EXPECT_NE(json.find("\"HasCrop\": true"), std::string::npos) << json;
}

using vntest::fixture;

using vntest::exiv2_reads;

// The items of a language alternative as exiv2 reads them, by language.
std::map<std::string, std::string> exiv2_lang_items(const std::string& text, const std::string& key) {
    Exiv2::XmpData xmp;
    if (Exiv2::XmpParser::decode(xmp, text) != 0) return {};
    auto it = xmp.findKey(Exiv2::XmpKey(key));
    if (it == xmp.end()) return {};
    auto* alt = dynamic_cast<const Exiv2::LangAltValue*>(&it->value());
    if (alt == nullptr) return {};
    return {alt->value_.begin(), alt->value_.end()};
}

// The values a folder's opening takes from a sidecar for a photo that had no record.
SidecarValues opened_from(const std::string& text) {
    XmpValues v = read_xmp_values(text);
    SidecarValues o;
    o.meta.stars = v.rating > 0 ? static_cast<std::uint8_t>(v.rating) : 0;
    o.meta.reject = v.rating == -1;
    for (ColorLabel c = 1; c <= 5; ++c)
        if (v.label == color_label_name(c)) o.meta.color = c;
    o.meta.tagged = v.tagged;
    o.meta.iptc = v.iptc;
    o.adjust = v.adjust;
    o.crop = v.crop;
    return o;
}

// exiftool writes one rdf:Description per namespace (its first one here holds crs, where dc is not
// declared); another program writes a caption in the default language and a German one. After the note and a
// rating, exiv2 still reads the file, with every value the other program wrote, the caption, the French note
// and the new rating; and later saves still reach the file.
TEST(AiDescription, AnotherProgramsSidecarStaysReadableAndKeepsItsCaption) {
    struct Case {
        const char* fixture;
        std::map<std::string, std::string> other_languages;
    };
    const Case cases[] = {
        {"exiftool_blocks.xmp", {}},
        {"other_caption.xmp", {{"x-default", "Légende du photographe"}, {"de", "Bildunterschrift des Fotografen"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        Scratch dir;
        const std::string xmp = dir / "a.xmp", original = fixture(c.fixture);
        vntest::spit(xmp, original);
        std::map<std::string, std::string> before = exiv2_reads(original);
        ASSERT_FALSE(before.empty());

        ASSERT_TRUE(write_xmp_description(dir / "a.jpg", "Un phare <blanc> & la mer").ok());
        std::map<std::string, std::string> languages = c.other_languages;
        languages["fr"] = "Un phare <blanc> & la mer";
        EXPECT_EQ(exiv2_lang_items(vntest::slurp(xmp), "Xmp.dc.description"), languages);
        EXPECT_TRUE(check_well_formed(vntest::slurp(xmp)).ok());

        const SidecarValues opened = opened_from(original);
        SidecarMember m{dir / "a.jpg", opened.meta, opened.adjust, opened.crop, opened};
        m.meta.stars = 4;
        m.meta.ai_description = "Un phare <blanc> & la mer";
        EXPECT_EQ(save_sidecar(xmp, {m}), SidecarSaveOutcome::Written);
        const std::string text = vntest::slurp(xmp);
        EXPECT_EQ(exiv2_lang_items(text, "Xmp.dc.description"), languages);
        std::map<std::string, std::string> after = exiv2_reads(text);
        EXPECT_EQ(after["Xmp.xmp.Rating"], "4");
        for (const auto& [key, value] : before)
            if (key != "Xmp.xmp.Rating" && key != "Xmp.dc.description") {
                EXPECT_EQ(after[key], value) << key;
            }

        // A second note replaces the French item only.
        ASSERT_TRUE(write_xmp_description(dir / "a.jpg", "Un bateau").ok());
        languages["fr"] = "Un bateau";
        EXPECT_EQ(exiv2_lang_items(vntest::slurp(xmp), "Xmp.dc.description"), languages);
        m.meta.stars = 1;
        EXPECT_EQ(save_sidecar(xmp, {m}), SidecarSaveOutcome::Written);
        EXPECT_EQ(exiv2_reads(vntest::slurp(xmp))["Xmp.xmp.Rating"], "1");
    }
}

// What an update through exiv2 keeps of another program's sidecar: the photo's name in rdf:about (exiftool
// writes it, in single quotes, when it knows the photo), whether the update is a save or the AI description;
// and crs:ProcessVersion is added only with a crop or a development value of ours, and goes again with them.
TEST(SidecarSave, AnotherProgramsNameOfThePhotoAndProcessVersionStayItsOwn) {
    struct Form {
        const char* fixture;
        std::string from, to;  // the fixture's rdf:about, and the photo's name put there
    };
    const Form forms[] = {
        {"exiftool_elements.xmp", "rdf:about=''", "rdf:about='OWN &amp; CO.JPG'"},
        {"exiftool_shorthand.xmp", "rdf:about=''", "rdf:about='OWN &amp; CO.JPG'"},
        {"other_full.xmp", "rdf:about=\"\"", "rdf:about=\"OWN &amp; CO.JPG\""},
    };
    struct Update {
        const char* name;
        std::function<void(const std::string& xmp, const std::string& original)> make;
    };
    const Update updates[] = {
        {"a rating",
         [](const std::string& xmp, const std::string& original) {
             const SidecarValues opened = opened_from(original);
             const std::string photo = vntest::fs::path(xmp).replace_extension("JPG").string();
             SidecarMember m{photo, opened.meta, opened.adjust, opened.crop, opened};
             m.meta.stars = 1;
             EXPECT_EQ(save_sidecar(xmp, {m}), SidecarSaveOutcome::Written);
         }},
        {"the AI description",
         [](const std::string& xmp, const std::string&) {
             EXPECT_TRUE(write_xmp_description(vntest::fs::path(xmp).replace_extension("JPG").string(), "Un phare").ok());
         }},
    };
    for (const Form& form : forms)
        for (const Update& update : updates) {
            SCOPED_TRACE(std::string(update.name) + " in " + form.fixture);
            Scratch dir;
            std::string original = fixture(form.fixture);
            for (std::size_t at = original.find(form.from); at != std::string::npos; at = original.find(form.from, at))
                original.replace(at, form.from.size(), form.to);
            const std::string xmp = dir / "OWN.xmp";
            vntest::spit(xmp, original);
            update.make(xmp, original);
            const std::string text = vntest::slurp(xmp);
            EXPECT_NE(text.find("rdf:about=\"OWN &amp; CO.JPG\""), std::string::npos) << text;
            EXPECT_EQ(text.find("rdf:about=\"\""), std::string::npos) << text;
            EXPECT_FALSE(exiv2_reads(text).empty());
        }

    // other_full.xmp has no process version, exiftool's forms have one.
    struct Change {
        const char* name;
        std::function<void(SidecarMember&)> make;
        bool crs;
    };
    const Change changes[] = {
        {"a rating", [](SidecarMember& m) { m.meta.stars = 5; }, false},
        {"a tag", [](SidecarMember& m) { m.meta.tagged = true; }, false},
        {"a city", [](SidecarMember& m) { m.meta.iptc->city = "Brest"; }, false},
        {"a crop", [](SidecarMember& m) { m.crop = CropRect{0.1f, 0.1f, 0.9f, 0.9f}; }, true},
        {"an exposure", [](SidecarMember& m) { m.adjust.brightness = -0.5f; }, true},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        Scratch dir;
        const std::string xmp = dir / "a.xmp", original = fixture("other_full.xmp");
        vntest::spit(xmp, original);
        const SidecarValues opened = opened_from(original);
        SidecarMember m{dir / "a.jpg", opened.meta, opened.adjust, opened.crop, opened};
        change.make(m);
        EXPECT_EQ(save_sidecar(xmp, {m}), SidecarSaveOutcome::Written);
        EXPECT_EQ(exiv2_reads(vntest::slurp(xmp)).count("Xmp.crs.ProcessVersion"), change.crs ? 1u : 0u);
        m.meta = opened.meta, m.adjust = opened.adjust, m.crop = opened.crop;  // taken back
        EXPECT_EQ(save_sidecar(xmp, {m}), SidecarSaveOutcome::Written);
        EXPECT_EQ(exiv2_reads(vntest::slurp(xmp)), exiv2_reads(original));
    }
}

// A text beginning with "type=" is a text, not exiv2's type prefix: written into another program's sidecar, and
// kept there when the file already held one, in a simple property and in a list.
TEST(SidecarSave, AnotherProgramsSidecarTakesTextsThatLookLikeATypePrefix) {
    const std::string odd = "type=Bag of tricks";
    Scratch dir;
    const std::string xmp = dir / "a.xmp";
    vntest::spit(xmp, FOREIGN);
    const SidecarValues opened = opened_from(FOREIGN);
    SidecarMember m{dir / "a.jpg", opened.meta, opened.adjust, opened.crop, opened};
    m.meta.iptc.emplace().headline = odd;
    m.meta.iptc->city = "type=Other place";  // no type exiv2 knows
    m.meta.iptc->keywords = {odd, "old"};
    std::string error;
    ASSERT_EQ(save_sidecar(xmp, {m}, &error), SidecarSaveOutcome::Written) << error;
    XmpValues v = read_xmp_values(vntest::slurp(xmp));
    ASSERT_TRUE(v.iptc);
    EXPECT_EQ(v.iptc->headline, odd);
    EXPECT_EQ(v.iptc->city, "type=Other place");
    EXPECT_EQ(v.iptc->keywords, (std::vector<std::string>{odd, "old"}));
    m.meta.stars = 4;  // the file holds such texts now
    ASSERT_EQ(save_sidecar(xmp, {m}, &error), SidecarSaveOutcome::Written) << error;
    v = read_xmp_values(vntest::slurp(xmp));
    EXPECT_EQ(v.rating, 4);
    EXPECT_EQ(v.iptc->headline, odd);
    EXPECT_EQ(v.iptc->city, "type=Other place");
    ASSERT_TRUE(write_xmp_description(dir / "a.jpg", "Un phare").ok());
    const std::string described = vntest::slurp(xmp);
    EXPECT_NE(described.find(">Un phare</rdf:li>"), std::string::npos) << described;
    EXPECT_EQ(read_xmp_values(described).iptc->headline, odd);
}

// exiv2 would end every namespace URI in "/" or "#": another program's URIs stay as it wrote them, whether
// the file is updated by a save or by the AI description.
TEST(SidecarSave, AnotherProgramsNamespaceUrisStayByteForByte) {
    std::string original = FOREIGN;
    const std::string declared = "xmlns:other=\"http://example.com/other/1.0/\"";
    original.replace(original.find(declared), declared.size(),
                     "xmlns:other=\"urn:example:my\"\n    xmlns:tool=\"http://example.com/tool?v=1\"\n"
                     "    xmlns:hash=\"http://example.com/h#\"");
    original.replace(original.find("other:Secret"), 0, "tool:Mode=\"fast\"\n   hash:Kind=\"x\"\n   ");
    for (const bool by_description : {false, true}) {
        SCOPED_TRACE(by_description ? "the AI description" : "a save");
        Scratch dir;
        const std::string xmp = dir / "a.xmp";
        vntest::spit(xmp, original);
        if (by_description) {
            ASSERT_TRUE(write_xmp_description(dir / "a.jpg", "Un phare").ok());
        } else {
            const SidecarValues opened = opened_from(original);
            SidecarMember m{dir / "a.jpg", opened.meta, opened.adjust, opened.crop, opened};
            m.meta.stars = 5;
            ASSERT_EQ(save_sidecar(xmp, {m}), SidecarSaveOutcome::Written);
        }
        const std::string text = vntest::slurp(xmp);
        for (const char* uri : {"\"urn:example:my\"", "\"http://example.com/tool?v=1\"", "\"http://example.com/h#\""})
            EXPECT_NE(text.find(uri), std::string::npos) << uri << "\n" << text;
        EXPECT_EQ(text.find("urn:example:my/"), std::string::npos) << text;
        EXPECT_EQ(text.find("tool?v=1/"), std::string::npos) << text;
        EXPECT_NE(text.find("keep me"), std::string::npos);
        EXPECT_NE(text.find("fast"), std::string::npos);
        EXPECT_TRUE(check_well_formed(text).ok());
    }
}

// Keywords taken out of dc:subject in another program's sidecar leave its keyword trees too (their entries
// whose last level is such a keyword), or that program gives them back; every other entry stays.
TEST(SidecarSave, KeywordsTakenOutLeaveTheHierarchicalLists) {
    std::string original = FOREIGN;
    original.replace(original.find("    xmlns:other="), 0,
                     "    xmlns:lr=\"http://ns.adobe.com/lightroom/1.0/\"\n"
                     "    xmlns:digiKam=\"http://www.digikam.org/ns/1.0/\"\n"
                     "    xmlns:mediapro=\"http://ns.iview-multimedia.com/mediapro/1.0/\"\n");
    const std::string subject_end = "   </dc:subject>\n";
    original.replace(original.find("     <rdf:li>old</rdf:li>"), 0,
                     "     <rdf:li>Brest</rdf:li>\n     <rdf:li>sea</rdf:li>\n");
    original.replace(original.find(subject_end) + subject_end.size(), 0,
                     "   <lr:hierarchicalSubject>\n    <rdf:Bag>\n"
                     "     <rdf:li>Places|France|Brest</rdf:li>\n     <rdf:li>Places|Brest|Port</rdf:li>\n"
                     "     <rdf:li>Nature|sea</rdf:li>\n     <rdf:li>old</rdf:li>\n"
                     "    </rdf:Bag>\n   </lr:hierarchicalSubject>\n"
                     "   <digiKam:TagsList>\n    <rdf:Seq>\n"
                     "     <rdf:li>Places/France/Brest</rdf:li>\n     <rdf:li>Nature/sea</rdf:li>\n"
                     "     <rdf:li>Nature|old</rdf:li>\n"
                     "    </rdf:Seq>\n   </digiKam:TagsList>\n"
                     "   <mediapro:CatalogSets>\n    <rdf:Bag>\n"
                     "     <rdf:li>Places|Brest</rdf:li>\n     <rdf:li>Nature|sea</rdf:li>\n"
                     "    </rdf:Bag>\n   </mediapro:CatalogSets>\n");
    Scratch dir;
    const std::string xmp = dir / "a.xmp";
    vntest::spit(xmp, original);
    std::map<std::string, std::string> read = exiv2_reads(original);
    ASSERT_EQ(read["Xmp.lr.hierarchicalSubject"], "Places|France|Brest, Places|Brest|Port, Nature|sea, old");
    const SidecarValues opened = opened_from(original);
    ASSERT_EQ(opened.meta.iptc->keywords, (std::vector<std::string>{"Brest", "sea", "old"}));
    SidecarMember m{dir / "a.jpg", opened.meta, opened.adjust, opened.crop, opened};
    m.meta.iptc->keywords = {"sea", "new"};  // Brest and old taken out
    ASSERT_EQ(save_sidecar(xmp, {m}), SidecarSaveOutcome::Written);
    read = exiv2_reads(vntest::slurp(xmp));
    EXPECT_EQ(read["Xmp.dc.subject"], "sea, new");
    EXPECT_EQ(read["Xmp.lr.hierarchicalSubject"], "Places|Brest|Port, Nature|sea");
    EXPECT_EQ(read["Xmp.digiKam.TagsList"], "Nature/sea, Nature|old");
    EXPECT_EQ(read["Xmp.mediapro.CatalogSets"], "Nature|sea");
    EXPECT_NE(vntest::slurp(xmp).find("keep me"), std::string::npos);
}

// A tag set in another program's sidecar, then the AI description written there: taking the tag back still
// takes it out of the file.
TEST(SidecarSave, WhatTheSavesWroteIsTakenBackAfterTheAiDescription) {
    Scratch dir;
    const std::string xmp = dir / "a.xmp", original = fixture("other_full.xmp");
    vntest::spit(xmp, original);
    const SidecarValues opened = opened_from(original);
    SidecarMember m{dir / "a.jpg", opened.meta, opened.adjust, opened.crop, opened};
    m.meta.tagged = true;
    EXPECT_EQ(save_sidecar(xmp, {m}), SidecarSaveOutcome::Written);
    ASSERT_TRUE(write_xmp_description(dir / "a.jpg", "Un phare").ok());
    m.meta.tagged = false;
    EXPECT_EQ(save_sidecar(xmp, {m}), SidecarSaveOutcome::Written);
    const std::string text = vntest::slurp(xmp);
    EXPECT_FALSE(read_xmp_values(text).tagged) << text;
    EXPECT_EQ(exiv2_lang_items(text, "Xmp.dc.description")["fr"], "Un phare");
}

// Our own sidecars keep the text edit, which now looks past comments: one here holds an old note whose
// closing tag the edit used to run its range to, swallowing the comment's end and the real caption's start.
TEST(AiDescription, OurSidecarsEditSkipsComments) {
    ImageMeta with_caption;
    with_caption.iptc = IptcData{};
    with_caption.iptc->caption = "Old";
    const std::string comment =
        "   <!-- avant : <dc:description><rdf:Alt><rdf:li xml:lang=\"fr\">ancienne</rdf:li></rdf:Alt> -->\n";
    const std::string block =
        "<dc:description><rdf:Alt><rdf:li xml:lang=\"fr\">Neuve &amp; belle</rdf:li></rdf:Alt></dc:description>";
    struct Case {
        std::string text, expected;
    };
    std::vector<Case> cases;
    {
        // Before the caption: the caption is replaced, the comment stays as it was.
        std::string t = build_xmp_sidecar("a.jpg", with_caption, {}, std::nullopt);
        std::size_t at = t.find("   <dc:description>");
        t.insert(at, comment);
        std::string e = t;
        std::size_t s = e.find("<dc:description>", at + comment.size());
        std::size_t end = e.find("</dc:description>", s) + 17;
        e.replace(s, end - s, block);
        cases.push_back({t, e});
    }
    {
        // No caption, a comment before the description's end holding that closing tag: the note goes before
        // the real one.
        std::string t = build_xmp_sidecar("a.jpg", ImageMeta{}, {}, std::nullopt);
        std::string c = "  <!-- <dc:description> </rdf:Description> -->\n";
        std::size_t at = t.find("  </rdf:Description>");
        t.insert(at, c);
        std::string e = t;
        e.insert(at + c.size() + 2, "\n   " + block + "\n   ");
        cases.push_back({t, e});
    }
    for (const Case& c : cases) {
        std::string edited = *insert_xmp_description(c.text, "Neuve & belle");
        EXPECT_EQ(edited, c.expected);
        EXPECT_TRUE(check_well_formed(edited).ok()) << edited;
        EXPECT_FALSE(exiv2_reads(edited).empty());
    }
    // The save carries the real note, not the comment's.
    Scratch dir;
    vntest::spit(dir / "a.xmp", cases[0].expected);
    ImageMeta m = with_caption;
    m.stars = 1;
    save_sidecar(dir / "a.xmp", {member(dir / "a.jpg", m)});
    std::string saved = vntest::slurp(dir / "a.xmp");
    EXPECT_NE(saved.find("<rdf:li xml:lang=\"fr\">Neuve &amp; belle</rdf:li>"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("ancienne"), std::string::npos);
}

// Well-formed or not, as expat (and so Python and every other reader) says.
TEST(XmlCheck, TellsWellFormedTextFromTheRest) {
    struct Case {
        std::string text;
        bool well_formed;
    };
    const Case cases[] = {
        {build_xmp_sidecar("a.jpg", full_meta(), some_adjustments(), CropRect{0.125f, 0, 1, 0.998f}), true},
        {fixture("exiftool_blocks.xmp"), true},
        {fixture("amp_namespace.xmp"), true},
        {"<a xmlns:b=\"http://x/?p=1&q=2\"/>", false},
        {"<a><!-- x -- y --></a>", false},
        {"<a>&eacute;</a>", false},
        {"<a><b></a>", false},
        {"<a/><b/>", false},
        {"", false},
    };
    for (const Case& c : cases) {
        const Result<void> checked = check_well_formed(c.text);
        EXPECT_EQ(checked.ok(), c.well_formed) << c.text.substr(0, 80);
        if (!checked.ok()) {
            EXPECT_FALSE(checked.error().empty());
        }
    }
}

// exiv2 writes a namespace URI holding "&amp;" back with a bare "&", and the edit of a sidecar that is already
// broken keeps it broken: such a text never replaces the file, and the save says why.
TEST(SidecarSave, ATextThatIsNotXmlNeverReplacesTheSidecar) {
    Scratch dir;
    const std::string xmp = dir / "a.xmp", original = fixture("amp_namespace.xmp");
    vntest::spit(xmp, original);
    ImageMeta m;
    m.stars = 5;
    std::string error;
    EXPECT_EQ(save_sidecar(xmp, {member(dir / "a.jpg", m)}, &error), SidecarSaveOutcome::Failed);
    EXPECT_NE(error.find("a.xmp"), std::string::npos) << error;
    EXPECT_EQ(vntest::slurp(xmp), original);
    EXPECT_FALSE(write_xmp_description(dir / "a.jpg", "Un phare").ok());
    EXPECT_EQ(vntest::slurp(xmp), original);

    // One of ours, cut short by a crash of another tool: the note is not written into it.
    std::string cut = build_xmp_sidecar("b.jpg", m, {}, std::nullopt);
    cut.resize(cut.find(" </rdf:RDF>"));
    vntest::spit(dir / "b.xmp", cut);
    EXPECT_FALSE(write_xmp_description(dir / "b.jpg", "Un phare").ok());
    EXPECT_EQ(vntest::slurp(dir / "b.xmp"), cut);
    // The save replaces it with the template, which is whole.
    EXPECT_EQ(save_sidecar(dir / "b.xmp", {member(dir / "b.jpg", m)}, &error), SidecarSaveOutcome::Written);
    EXPECT_TRUE(check_well_formed(vntest::slurp(dir / "b.xmp")).ok());
}

}  // namespace
}  // namespace vn
