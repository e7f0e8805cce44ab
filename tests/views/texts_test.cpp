// Texts of the views in both languages: metadata rows, the loupe's information lines, legends, slider values.
#include <gtest/gtest.h>

#include "app/views/view_texts.h"
#include "i18n/i18n.h"

namespace vn {
namespace {

// The tests call the text functions directly and compare the UTF-8 strings they return. The
// language is a shared setting rather than an argument, so a test whose expected text depends on
// it holds a LangGuard while it calls them. The guard's destructor sets French, not the language
// found before, so after an inner guard ends, the outer scope is in French too. sony() gives a
// full summary, and a default ExifInfo stands for a photo with nothing known.
struct LangGuard {
    explicit LangGuard(quor::Lang l) { quor::set_lang(l); }
    ~LangGuard() { quor::set_lang(quor::Lang::Fr); }
};

ExifInfo sony() {
    ExifInfo e;
    e.camera = "ILCE-6000";
    e.lens = "E 16-50mm F3.5-5.6 OSS";
    e.f_number = 2.8;
    e.exposure = "1/250";
    e.iso = 400;
    // Shown rounded to whole millimetres: 49.6 gives "50 mm", where truncation would give 49.
    e.focal_length = 49.6;
    e.date_time = "2014-03-09 11:20:05";
    e.width = 6000;
    e.height = 4000;
    return e;
}

TEST(MetadataRows, FullSummaryInBothLanguages) {
    const ExifInfo e = sony();
    const std::optional<std::string> photo = "/photos/DSC0001.jpg";
    struct Case {
        quor::Lang lang;
        // In row order: the loop below compares labels[i] with rows[i], so a row moved or added
        // shifts this list and the value indexes.
        std::array<const char*, 10> labels;
        const char* aperture;
    } cases[] = {
        {quor::Lang::Fr,
         {"Appareil", "Objectif", "Ouverture", "Vitesse", "ISO", "Focale", "Date", "Dimensions", "Taille", "Format"},
         "f/2,8"},
        {quor::Lang::En,
         {"Camera", "Lens", "Aperture", "Shutter", "ISO", "Focal length", "Date", "Dimensions", "Size", "Format"},
         "f/2.8"},
    };
    for (const auto& c : cases) {
        LangGuard g(c.lang);
        // 3 x 1048576 + 524288 = 3670016 bytes, which is 3.5 when divided by 1048576.
        const auto rows = metadata_rows(photo, &e, 3u * 1024 * 1024 + 512 * 1024);
        for (int i = 0; i < 10; ++i) EXPECT_EQ(rows[i].label, c.labels[i]);
        EXPECT_EQ(rows[0].value, "ILCE-6000");
        EXPECT_EQ(rows[2].value, c.aperture);
        EXPECT_EQ(rows[3].value, "1/250");
        EXPECT_EQ(rows[4].value, "400");
        EXPECT_EQ(rows[5].value, "50 mm");
        EXPECT_EQ(rows[6].value, "2014-03-09 11:20:05");
        EXPECT_EQ(rows[7].value, "6000 \u00D7 4000");
        EXPECT_EQ(rows[8].value, "3.5 MB");  // a decimal point in both languages
        EXPECT_EQ(rows[9].value, "JPG");
    }
}

TEST(MetadataRows, MissingValuesAreDashes) {
    ExifInfo e;
    e.width = 6000;  // no height: no dimensions
    const auto rows = metadata_rows(std::string("/p/noext"), &e, std::nullopt);
    for (const auto& r : rows) EXPECT_EQ(r.value, "\u2014") << r.label;
    // A size is given here, yet its row is a dash as well: without a photo no row has a value.
    const auto none = metadata_rows(std::nullopt, nullptr, 10);
    for (const auto& r : none) EXPECT_EQ(r.value, "\u2014") << r.label;
}

TEST(LoupeInfo, CameraAndExposureLines) {
    LangGuard g(quor::Lang::Fr);
    const ExifInfo e = sony();
    EXPECT_EQ(camera_line(e), "ILCE-6000 \u00B7 E 16-50mm F3.5-5.6 OSS");
    EXPECT_EQ(exposure_line(e), "ISO 400 \u00B7 f/2,8 \u00B7 1/250 \u00B7 50 mm");
    ExifInfo lens_only;
    lens_only.lens = "50mm";
    lens_only.exposure = "1/60";
    // The separator stands only between parts that are present, so a lone lens gets no dot.
    EXPECT_EQ(camera_line(lens_only), "50mm");
    EXPECT_EQ(exposure_line(lens_only), "1/60");
    EXPECT_EQ(camera_line(ExifInfo{}), "");
    EXPECT_EQ(exposure_line(ExifInfo{}), "");
}

TEST(Legend, RightAlignedPercentAndDash) {
    {
        LangGuard g(quor::Lang::En);
        // One space, then the number padded to three characters: 7 takes two more spaces, 100
        // none.
        EXPECT_EQ(legend_label("G", 7), "G   7%");
        EXPECT_EQ(legend_label("R", 100), "R 100%");
    }
    LangGuard g(quor::Lang::Fr);
    EXPECT_EQ(legend_label("V", 42), "V  42\u00A0%");
    EXPECT_EQ(legend_label("B", std::nullopt), "B \u2014");
}

TEST(SliderText, ZeroPlainOthersSigned) {
    {
        LangGuard g(quor::Lang::En);
        EXPECT_EQ(slider_value_text(0, 2), "0.00");
        EXPECT_EQ(slider_value_text(0, 0), "0");
        EXPECT_EQ(slider_value_text(0.35f, 2), "+0.35");
        EXPECT_EQ(slider_value_text(-12, 0), "\u221212");
    }
    LangGuard g(quor::Lang::Fr);
    EXPECT_EQ(slider_value_text(0, 2), "0,00");
    EXPECT_EQ(slider_value_text(0.35f, 2), "+0,35");
}

TEST(FilmstripCount, OnePhotoIsSingularInBothLanguages) {
    for (const quor::Lang lang : {quor::Lang::Fr, quor::Lang::En}) {
        LangGuard g(lang);
        // Zero takes the plural in French as well.
        EXPECT_EQ(filmstrip_count_text(0), "0 photos");
        EXPECT_EQ(filmstrip_count_text(1), "1 photo");
        EXPECT_EQ(filmstrip_count_text(2), "2 photos");
        EXPECT_EQ(filmstrip_count_text(198), "198 photos");
    }
}

TEST(NameCut, TheKeptEndIsTheLastNumberWithTheExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"Mariage_Dupont_Leclerc_0123.JPG", "0123.JPG"},
        {"DSC_0123_edit.jpg", "0123_edit.jpg"},  // the number and what follows it
        {"IMG_20240501_153012.cr3", "153012.cr3"},
        {"Mariage_Dupont_Leclerc.jpeg", ".jpeg"},  // no number: the extension
        {"Vacances 2024.tar", "2024.tar"},
        {".hidden", ""},                          // a leading dot starts no extension
        {"sans extension", ""},
        {"12345", "12345"},
    };
    // name_kept_end returns a byte offset. When nothing is kept it must equal the name's length,
    // since substr throws beyond that.
    for (const auto& [name, end] : cases) EXPECT_EQ(std::string_view(name).substr(name_kept_end(name)), end) << name;
}

TEST(NameCut, CutInTheMiddleKeepingTheEnd) {
    // One point per code point.
    const auto width = [](std::string_view t) {
        float n = 0;
        // Continuation bytes (10xxxxxx) add nothing: É is C3 89 and counts 1, as does the
        // three-byte ellipsis.
        for (unsigned char c : t) n += (c & 0xC0) != 0x80 ? 1.0f : 0.0f;
        return n;
    };
    auto cut = [&](const std::string& text, float room) {
        return cut_keeping_end(text, name_kept_end(text), room, width);
    };
    const std::string a = "Mariage_Dupont_Leclerc_0123.JPG", b = "Mariage_Dupont_Leclerc_0124.JPG";
    EXPECT_EQ(cut(a, 40), a);                                   // fits: whole
    // The literal is split because a \x escape takes every hex digit after it and would swallow
    // 0123.
    EXPECT_EQ(cut(a, 20), "Mariage_Dup\xE2\x80\xA6" "0123.JPG");  // 11 + 1 + 8 points
    // The names differ only in their number, which a cut at the end would lose.
    EXPECT_NE(cut(a, 20), cut(b, 20));
    EXPECT_EQ(cut(a, 9), "\xE2\x80\xA6" "0123.JPG");             // no room for any of the start
    EXPECT_EQ(cut(a, 6), "Maria\xE2\x80\xA6");                   // not even the end: the start, as an end cut
    EXPECT_EQ(cut(a, 0.5f), "");
    EXPECT_EQ(cut("Mariage_Dupont_Leclerc.jpeg", 12), "Mariag\xE2\x80\xA6.jpeg");
    EXPECT_EQ(cut("sans extension du tout", 8), "sans ex\xE2\x80\xA6");
    // Between code points, the caption's prefix kept with the start.
    const std::string e = "\xC3\x89t\xC3\xA9_\xC3\xA0_Gen\xC3\xA8ve_0001.jpg";  // Été_à_Genève_0001.jpg
    // 14 - 1 - 8 leaves 5 points for the start, "Été_à", which is 8 bytes: room is measured in
    // width, not bytes.
    EXPECT_EQ(cut(e, 14), "\xC3\x89t\xC3\xA9_\xC3\xA0\xE2\x80\xA6" "0001.jpg");
    const std::string caption = "3 / 4  " + a;
    // The offset found in the bare name (23) moves by the prefix's 7 bytes to 30. The prefix uses
    // room too: 20 - 1 - 8 = 11, so 4 letters of the name remain.
    EXPECT_EQ(cut_keeping_end(caption, 7 + name_kept_end(a), 20, width), "3 / 4  Mari\xE2\x80\xA6" "0123.JPG");
}

}  // namespace
}  // namespace vn
