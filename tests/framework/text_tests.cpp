// Tests of the language choice and of number formatting in both languages, also under a French C locale.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <string>

#include "i18n/i18n.h"

namespace {

using quor::Lang;

// One row of a table: the language to set, the number of decimals, the input and the exact text
// expected.
struct NumberCase {
    Lang lang;
    unsigned decimals;
    double value;
    const char* expected;
};

// French writes a decimal comma and English a point, and negative values take U+2212 instead of
// the ASCII hyphen. Ties go to the even digit: 0.125 gives 0.12, while 0.375 gives 0.38. NaN and
// the infinities ignore the decimal count.
const NumberCase kNumbers[] = {
    {Lang::Fr, 1, -2.25, "\u22122,2"},  // exact tie: to even
    {Lang::Fr, 2, 3.14159, "3,14"},
    {Lang::En, 1, -2.25, "\u22122.2"},
    {Lang::En, 2, 3.14159, "3.14"},
    {Lang::Fr, 0, 1234.5, "1234"},  // no thousands separator, tie to even
    {Lang::Fr, 0, 1235.5, "1236"},
    {Lang::Fr, 1, -0.04, "\u22120,0"},  // rounds to zero, keeps its sign
    {Lang::En, 1, -0.0, "\u22120.0"},
    {Lang::En, 2, 0.125, "0.12"},   // exact binary tie
    {Lang::En, 2, 0.375, "0.38"},
    {Lang::En, 1, 0.05, "0.1"},     // 0.05 is slightly above the tie in binary
    {Lang::En, 2, 1.005, "1.00"},   // and 1.005 slightly below
    {Lang::En, 0, 2.5, "2"},
    {Lang::Fr, 3, 12.0, "12,000"},
    {Lang::En, 1, 1e21, "1000000000000000000000.0"},  // never an exponent
    {Lang::En, 2, std::numeric_limits<double>::quiet_NaN(), "NaN"},
    {Lang::Fr, 0, std::numeric_limits<double>::infinity(), "inf"},
    {Lang::Fr, 1, -std::numeric_limits<double>::infinity(), "\u2212inf"},
};

// The sign comes from the value before rounding, so -0.04 stays negative as it rounds to 0.0.
// Negative zero differs from the table above: it is not below zero and gets a plus here, as does
// NaN.
const NumberCase kSigned[] = {
    {Lang::Fr, 1, 0.0, "+0,0"},
    {Lang::En, 1, 0.0, "+0.0"},
    {Lang::Fr, 2, -1.5, "\u22121,50"},
    {Lang::Fr, 1, -0.0, "+0,0"},  // only a value strictly below zero takes the minus sign
    {Lang::En, 1, 2.25, "+2.2"},
    {Lang::En, 1, -0.04, "\u22120.0"},
    {Lang::En, 1, std::numeric_limits<double>::quiet_NaN(), "+NaN"},
    {Lang::En, 0, -std::numeric_limits<double>::infinity(), "\u2212inf"},
};

class TextTest : public ::testing::Test {
protected:
    // The language is state shared by the whole process, so each test puts French back; otherwise
    // the test of the starting language would depend on the order of the tests.
    void TearDown() override { quor::set_lang(Lang::Fr); }
};

// Shared by the plain test and the one under a French C locale, which must give identical texts.
// The language is set for each row because neighbouring rows differ in it.
void expect_numbers() {
    for (const NumberCase& c : kNumbers) {
        quor::set_lang(c.lang);
        EXPECT_EQ(quor::format_number(c.decimals, c.value), c.expected)
            << "lang " << int(c.lang) << ", " << c.decimals << " decimals, value " << c.value;
    }
    for (const NumberCase& c : kSigned) {
        quor::set_lang(c.lang);
        EXPECT_EQ(quor::format_signed_number(c.decimals, c.value), c.expected)
            << "lang " << int(c.lang) << ", " << c.decimals << " decimals, value " << c.value;
    }
}

TEST_F(TextTest, LanguageStartsFrench) {
    EXPECT_EQ(quor::lang_byte(), 0);
    EXPECT_STREQ(quor::tr("Fichier", "File"), "Fichier");
}

TEST_F(TextTest, OnlyByteOneChoosesEnglish) {
    const char* fr = "Exporter {} photo(s)";
    const char* en = "Export {} photo(s)";
    // Covers every value a byte can hold: 0 and 2 to 255 must all choose French.
    for (int value = 0; value < 256; ++value) {
        quor::set_lang_byte(static_cast<std::uint8_t>(value));
        EXPECT_EQ(quor::tr(fr, en), value == 1 ? en : fr) << value;  // the literal itself, not a copy
        EXPECT_EQ(quor::current_lang(), value == 1 ? Lang::En : Lang::Fr);
        EXPECT_EQ(quor::format_number(1, 0.5), value == 1 ? "0.5" : "0,5");
    }
}

TEST_F(TextTest, FormatsNumbersInBothLanguages) { expect_numbers(); }

TEST_F(TextTest, IgnoresTheCLocale) {
    // A null result means the locale is missing and the current one is unchanged, so the checks
    // would prove nothing. Once it is set, the C library's own formatting uses a decimal comma,
    // which would show up in the English rows.
    if (std::setlocale(LC_ALL, "fr_FR.UTF-8") == nullptr) GTEST_SKIP() << "fr_FR.UTF-8 is not installed";
    expect_numbers();
    quor::set_lang(Lang::En);
    EXPECT_EQ(quor::format_number(2, 1234567.891), "1234567.89");
    // The C locale is process-wide too, and TearDown restores only the language.
    std::setlocale(LC_ALL, "C");
}

TEST_F(TextTest, LargestDecimalCountIsWrittenInFull) {
    quor::set_lang(Lang::En);
    const std::string text = quor::format_number(65535, 1.0);
    // One digit and the point, then 65535 decimals, make 65537 characters.
    ASSERT_EQ(text.size(), 2u + 65535u);
    EXPECT_EQ(text.substr(0, 4), "1.00");
    EXPECT_EQ(text.find_first_not_of('0', 2), std::string::npos);
}

// 65536 is one above the largest accepted count. The call runs in a child process, which must die
// with this message on its standard error.
TEST(TextDeathTest, DecimalCountOutOfRangeStops) {
    EXPECT_DEATH(quor::format_number(65536, 1.0), "Formatting argument out of range");
}

}  // namespace
