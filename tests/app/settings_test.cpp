// The settings file: reading with its fallbacks and invalid forms, the exact written text, read-only files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "app/shell/settings.h"
#include "support/files.h"

namespace fs = std::filesystem;
using namespace vn;

namespace {

// The baseline for whole-record comparisons; value-initialising it gives each field its declared
// default, so it follows Settings if those change.
Settings defaults() { return Settings{}; }

}  // namespace

// The scratch folder is empty, so neither settings.json nor settings.txt is found. The theme is
// Night here, whereas a file with an empty appearance object gives Paper: the two fallbacks are
// separate.
TEST(Settings, NoFilesGiveTheDefaults) {
    const vntest::Scratch dir("settings");
    Settings s = load_settings_from(dir.path);
    EXPECT_EQ(s.appearance.theme, ThemeChoice::Night);
    EXPECT_EQ(s.appearance.font_size, 13.0f);
    EXPECT_EQ(s.appearance.buttons, ButtonStyle::Filled);
    EXPECT_EQ(s.appearance.scale, 1.0f);
    EXPECT_EQ(s.lang, Lang::Fr);
    EXPECT_FALSE(s.hide_about_on_startup);
}

TEST(Settings, ValidFiles) {
    // Each row gives the expected value of every field, so the fields its text leaves out are
    // checked for their fallbacks too.
    struct Case {
        const char* text;
        ThemeChoice theme;
        float font_size;
        ButtonStyle buttons;
        float scale;
        Lang lang;
        bool hide;
    };
    const Case cases[] = {
        // Only lang: the appearance of the no-appearance case (Night).
        {R"({"lang": "En"})", ThemeChoice::Night, 13.0f, ButtonStyle::Filled, 1.0f, Lang::En, false},
        // An empty appearance object: its missing keys take Paper.
        {R"({"appearance": {}})", ThemeChoice::Paper, 13.0f, ButtonStyle::Filled, 1.0f, Lang::Fr, false},
        {R"({"hide_about_on_startup": true, "appearance": {"scale": 1.25, "theme": "Lab", "extra": [1, {}]},
            "other": null})",
         ThemeChoice::Lab, 13.0f, ButtonStyle::Filled, 1.25f, Lang::Fr, true},
        // Enumerations as {"Name": null}; integers for floats.
        {R"({"appearance": {"theme": {"Draft": null}, "buttons": {"Hairline": null}, "font_size": 15}})",
         ThemeChoice::Draft, 15.0f, ButtonStyle::Hairline, 1.0f, Lang::Fr, false},
        // Arrays by position, missing trailing elements defaulted.
        {R"([["Oscilloscope", 11.5, "Hairline", 0.8], "En", true])", ThemeChoice::Oscilloscope, 11.5f,
         ButtonStyle::Hairline, 0.8f, Lang::En, true},
        {R"([["System"]])", ThemeChoice::System, 13.0f, ButtonStyle::Filled, 1.0f, Lang::Fr, false},
        // Out-of-range values are stored unchanged.
        {R"({"appearance": {"theme": "Night", "font_size": 40, "scale": 3.0}})", ThemeChoice::Night, 40.0f,
         ButtonStyle::Filled, 3.0f, Lang::Fr, false},
        {" \n\t{\"lang\" : \"En\"}\r\n ", ThemeChoice::Night, 13.0f, ButtonStyle::Filled, 1.0f, Lang::En, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto s = parse_settings_json(c.text);
        // Stops the test at the first text that does not parse, since the lines below dereference
        // the result; the trace names the row.
        ASSERT_TRUE(s.has_value());
        EXPECT_EQ(s->appearance.theme, c.theme);
        EXPECT_EQ(s->appearance.font_size, c.font_size);
        EXPECT_EQ(s->appearance.buttons, c.buttons);
        // Compared exactly: "0.8" in the text must come out as the very float that 0.8f denotes,
        // not merely one close to it.
        EXPECT_EQ(s->appearance.scale, c.scale);
        EXPECT_EQ(s->lang, c.lang);
        EXPECT_EQ(s->hide_about_on_startup, c.hide);
    }
}

TEST(Settings, ScaleTooLargeForAFloatReadsAsInfinityAndIsWrittenBackReadably) {
    // 1e39 fits a double but is beyond the largest float, about 3.4e38.
    auto s = parse_settings_json(R"({"appearance": {"scale": 1e39}})");
    ASSERT_TRUE(s.has_value());
    EXPECT_TRUE(std::isinf(s->appearance.scale));
    // JSON has no literal for infinity, so the writer must choose a text that the parser accepts
    // and reads as infinite again. Which text it is does not matter here.
    auto again = parse_settings_json(settings_to_json(*s));
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(std::isinf(again->appearance.scale));
}

// One fault anywhere gives no record at all, not one with the good fields filled in. The object
// form of an enumeration needs exactly one name with a null value, so {"En": 1} and two names both
// fail. An integer passes for a float, but not for a boolean.
TEST(Settings, InvalidFilesAreIgnoredWhole) {
    const char* cases[] = {
        R"({"appearance": {"theme": "night"}})",            // wrong case
        R"({"lang": "En",})",                               // trailing comma
        R"({"lang": "En", "lang": "Fr"})",                  // duplicated key
        R"({"appearance": {"scale": 1.0, "scale": 2.0}})",  // duplicated nested key
        R"({"lang": "En"} x)",                              // text after the root
        R"(["Night"])",                                     // appearance must be an object or an array
        R"([{}, "En", false, 1])",                          // a fourth element
        R"([["Night", 13, "Filled", 1, 0]])",               // a fifth appearance element
        R"({"lang": null})",
        R"({"lang": {"En": 1}})",
        R"({"lang": {"En": null, "Fr": null}})",
        R"({"hide_about_on_startup": 1})",
        R"({"appearance": {"font_size": "13"}})",
        R"({"appearance": {"scale": 01}})",
        R"({"appearance": {"scale": .5}})",
        "\"Night\"",
        "",
        "{\"lang\": \"\xC3\"}",  // not UTF-8
        "{\"lang\": \"En\"}\n{}",
    };
    for (const char* c : cases) {
        SCOPED_TRACE(c);
        EXPECT_FALSE(parse_settings_json(c).has_value());
    }
}

TEST(Settings, DeepNestingIsInvalidNotACrash) {
    // The brackets balance and the key is an unknown one, whose nested value is otherwise accepted
    // (see "extra" in ValidFiles), so the depth alone is the reason for refusal. A parser
    // recursing once per level without a limit could exhaust the stack on 100000 levels.
    std::string deep = "{\"x\": " + std::string(100000, '[') + std::string(100000, ']') + "}";
    EXPECT_FALSE(parse_settings_json(deep).has_value());
}

// Processor time of the calling thread, so that a machine busy with other work does not fail the test.
static std::chrono::nanoseconds thread_cpu_time() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

TEST(Settings, ManyKeysAreCheckedForDuplicatesQuickly) {
    // Left without its closing brace, so that the two parses below can each end it in their own
    // way.
    std::string text = "{\"lang\": \"En\"";
    for (int i = 0; i < 100000; ++i) text += ", \"k" + std::to_string(i) + "\": 0";
    // Taken after the text is built, so the limit covers the two parses and not the string
    // building.
    const auto start = thread_cpu_time();
    EXPECT_TRUE(parse_settings_json(text + "}").has_value());
    // Repeats the last key, so the clash shows up only after 100001 different ones. Comparing
    // every key with all those before it would take about 5 billion comparisons, which the time
    // limit is there to catch.
    EXPECT_FALSE(parse_settings_json(text + ", \"k99999\": 1}").has_value());
    EXPECT_LT(thread_cpu_time() - start, std::chrono::seconds(2));
}

TEST(Settings, LegacyFileIsReadOnlyWhenTheJsonIsMissingOrInvalid) {
    const vntest::Scratch dir("settings");
    vntest::spit(dir.path / "settings.txt", "theme=Paper\nhide_about_on_startup=1\n");
    Settings s = load_settings_from(dir.path);
    EXPECT_TRUE(s.hide_about_on_startup);
    EXPECT_EQ(s.appearance, defaults().appearance);  // no other legacy key has any effect

    // Both values agree, but the repeated key still makes the file invalid. The legacy file is
    // therefore read again, and the language stays at the default Fr instead of En.
    vntest::spit(dir.path / "settings.json", R"({"lang": "En", "lang": "En"})");
    s = load_settings_from(dir.path);
    EXPECT_TRUE(s.hide_about_on_startup);
    EXPECT_EQ(s.lang, Lang::Fr);

    // A valid JSON file wins as a whole: its missing hide_about_on_startup becomes false and is
    // not filled in from the legacy file's 1.
    vntest::spit(dir.path / "settings.json", R"({"lang": "En"})");
    s = load_settings_from(dir.path);
    EXPECT_FALSE(s.hide_about_on_startup);
    EXPECT_EQ(s.lang, Lang::En);
}

TEST(Settings, LegacyLines) {
    struct Case {
        const char* text;
        // Empty when no line gives a valid value, which is different from a line that says 0.
        std::optional<bool> hide;
    };
    // The value is an unsigned 64-bit number with an optional plus sign, and anything but zero
    // means true: 18446744073709551615 is accepted, one more is not. The last valid line wins, so
    // 1 then 0 gives false, while 1 then -3 leaves true.
    const Case cases[] = {
        {"  hide_about_on_startup  =  2  \n", true},
        {"hide_about_on_startup=0\r\n", false},
        {"hide_about_on_startup=+7", true},
        {"hide_about_on_startup=-1", std::nullopt},
        {"hide_about_on_startup=+", std::nullopt},
        {"hide_about_on_startup=", std::nullopt},
        {"hide_about_on_startup=18446744073709551615", true},
        {"hide_about_on_startup=18446744073709551616", std::nullopt},
        {"hide_about_on_startup=1x", std::nullopt},
        {"hide_about_on_startup", std::nullopt},
        {"Hide_about_on_startup=1", std::nullopt},
        {"hide_about_on_startup=1\nhide_about_on_startup=0\n", false},
        {"hide_about_on_startup=1\nhide_about_on_startup=-3\n", true},
        {"x=y=z\nhide_about_on_startup = 5 = 6\nhide_about_on_startup=3", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_legacy_hide_about(c.text), c.hide);
    }
}

TEST(Settings, WrittenTextIsExact) {
    Settings s;
    // 1.1f widened to a double is about 1.1000000238, so the text "1.1" shows that the digits are
    // chosen for a float.
    s.appearance.scale = 1.1f;
    EXPECT_EQ(settings_to_json(s),
              "{\n"
              "  \"appearance\": {\n"
              "    \"theme\": \"Night\",\n"
              "    \"font_size\": 13.0,\n"
              "    \"buttons\": \"Filled\",\n"
              "    \"scale\": 1.1\n"
              "  },\n"
              "  \"lang\": \"Fr\",\n"
              "  \"hide_about_on_startup\": false\n"
              "}");
}

TEST(Settings, FloatsAreTheShortestExactText) {
    EXPECT_EQ(format_float_shortest(13.0f), "13.0");
    EXPECT_EQ(format_float_shortest(1.0f), "1.0");
    EXPECT_EQ(format_float_shortest(1.25f), "1.25");
    EXPECT_EQ(format_float_shortest(0.67f), "0.67");
    EXPECT_EQ(format_float_shortest(-2.5f), "-2.5");
    // Every zoom step must survive being written and read; from_chars ignores the locale, so it
    // checks the text independently of the settings parser.
    for (float f : quor::ZOOM_STEPS) {
        float back = 0;
        std::string text = format_float_shortest(f);
        auto r = std::from_chars(text.data(), text.data() + text.size(), back);
        ASSERT_EQ(r.ec, std::errc());
        EXPECT_EQ(back, f) << text;
    }
}

TEST(Settings, WriteAndReadBackGiveTheSameRecord) {
    const vntest::Scratch dir("settings");
    Settings s;
    // No value here is a default, so a field lost in writing or reading makes the records differ.
    // The initialisers follow the declaration, with both floats first, not the order of the keys
    // in the file.
    s.appearance = {11.3f, 0.67f, ThemeChoice::Oscilloscope, ButtonStyle::Hairline};
    s.lang = Lang::En;
    s.hide_about_on_startup = true;
    ASSERT_EQ(save_settings_to(dir.path, s), WriteResult::Written);
    EXPECT_EQ(load_settings_from(dir.path), s);
    // No temporary file is left beside it.
    std::size_t files = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(dir.path)) ++files;
    EXPECT_EQ(files, 1u);
}

TEST(Settings, UnderAFrenchLocaleNumbersKeepTheirFullStop) {
    const char* old = std::setlocale(LC_ALL, nullptr);
    // Copied because a later setlocale call may overwrite the string that the pointer refers to.
    std::string saved = old ? old : "C";
    if (std::setlocale(LC_ALL, "fr_FR.UTF-8") == nullptr) GTEST_SKIP() << "fr_FR.UTF-8 is not installed";
    Settings s;
    s.appearance.scale = 0.5f;
    s.appearance.font_size = 12.5f;
    std::string text = settings_to_json(s);
    auto back = parse_settings_json(text);
    // Restored before any assertion: a failing ASSERT_TRUE leaves the function at once, and later
    // tests in this process would then run under the French locale, whose decimal separator is a
    // comma.
    std::setlocale(LC_ALL, saved.c_str());
    EXPECT_NE(text.find("\"scale\": 0.5\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"font_size\": 12.5,"), std::string::npos) << text;
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->appearance.scale, 0.5f);
}

TEST(Settings, ReadOnlyFileStaysAsItIs) {
    const vntest::Scratch dir("settings");
    vntest::spit(dir.path / "settings.json", R"({"lang": "En"})");
    ::chmod((dir.path / "settings.json").c_str(), 0444);
    // Its language is the default Fr, so reading En afterwards proves that the file was not
    // replaced.
    Settings s;
    EXPECT_EQ(save_settings_to(dir.path, s), WriteResult::ReadOnly);
    EXPECT_EQ(load_settings_from(dir.path).lang, Lang::En);
}

TEST(Settings, AppDataDirIsCreatedUnderLocalAppData) {
    const vntest::Scratch dir("settings");
    // Neither "a" nor "b" exists yet, so the whole chain of folders has to be created.
    const vntest::EnvGuard env("LOCALAPPDATA", (dir.path / "a" / "b").c_str());
    auto got = app_data_dir();
    Settings s;
    // Differs from the default, so that getting En back shows the record really went through the
    // file.
    s.lang = Lang::En;
    save_settings(s);
    Settings back = load_settings();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, dir.path / "a" / "b" / "Vornetta");
    EXPECT_TRUE(fs::is_regular_file(*got / "settings.json"));
    EXPECT_EQ(back.lang, Lang::En);
}

TEST(Settings, AFolderThatCannotBeCreatedMeansDefaultsAndNoWrite) {
    const vntest::Scratch dir("settings");
    vntest::spit(dir.path / "file", "x");
    const vntest::EnvGuard env("LOCALAPPDATA", (dir.path / "file").c_str());  // a file where the folder should go
    auto got = app_data_dir();
    Settings s;
    // Again not the default, so a record equal to the defaults shows that nothing was stored.
    // Saving must also return normally although it has no folder to write to.
    s.lang = Lang::En;
    save_settings(s);
    Settings back = load_settings();
    EXPECT_FALSE(got.has_value());
    EXPECT_EQ(back, defaults());
}
