// Answers to outcomes, the answer's JSON, the image sent to the model, Base64 and the console texts.
#include <turbojpeg.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai/ai.h"
#include "decoder/decoder.h"

namespace vn {
namespace {

using json = nlohmann::json;

// Each answer goes through parse_answer_json and the parsed value is dumped again, so the
// comparison ignores the whitespace around and inside the JSON. A whole answer that parses wins
// even when it is a bare number such as 4; otherwise the first opening brace that starts a
// complete object decides.
TEST(AiAnswers, TheAnswersJsonIsTheWholeAnswerOrItsFirstCompleteObject) {
    struct Case {
        const char* answer;
        const char* expected;  // dump of the parsed value; nullptr: no JSON
    };
    const Case cases[] = {
        {"  {\"a\":1}\n", "{\"a\":1}"},
        {"```json\n{\"a\":1}\n```", "{\"a\":1}"},
        {"Voici : {\"a\":1} et {\"b\":2}", "{\"a\":1}"},              // not the span from first { to last }
        {"{\"a\":\"}\"} puis }", "{\"a\":\"}\"}"},                   // a brace inside a string
        {"{broken {\"a\":{\"b\":2}} end", "{\"a\":{\"b\":2}}"},       // a start that does not parse is passed
        {"4", "4"},
        {"no json at all", nullptr},
        {"} {", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        auto value = parse_answer_json(c.answer);
        // Stops the test on a mismatch, because the comparison below would otherwise take a null
        // expected pointer as text.
        ASSERT_EQ(value.has_value(), c.expected != nullptr);
        if (value) {
            EXPECT_EQ(value->dump(), c.expected);
        }
    }
    // A hostile answer of braces ends quickly.
    EXPECT_FALSE(parse_answer_json(std::string(200000, '{')));
}

TEST(AiAnswers, RatingsTakeOnlyWholeOneToFive) {
    struct Case {
        const char* member;
        std::optional<std::uint8_t> rating;
    };
    // The large values guard against narrowing before the range check. 300 cast to eight bits
    // would be 44, and 18446744073709551615 is the largest unsigned 64-bit number, which turns
    // into -1 in a signed one.
    const Case cases[] = {{"4", 4},      {"1", 1},         {"5", 5},       {"4.4", {}},    {"4.5", {}},
                          {"4.0", 4},    {"4.999", {}},    {"5.5", {}},    {"0.5", {}},
                          {"0", {}},     {"6", {}},        {"300", {}},    {"-1", {}},     {"0.4", {}},
                          {"\"4\"", {}}, {"true", {}},     {"null", {}},   {"18446744073709551615", {}},
                          {"[4]", {}}};
    for (const Case& c : cases) {
        // The member is spliced in as raw JSON, so the case with its own quotes is a string and
        // the plain one a number.
        const json value = json::parse(std::string("{\"global\":") + c.member + "}");
        EXPECT_EQ(read_rating(value, "global"), c.rating) << c.member;
    }
    // A bare number has no members to look up, so it gives no rating instead of throwing or being
    // taken as the rating itself.
    EXPECT_EQ(read_rating(json::parse("4"), "global"), std::nullopt);
}

// An answer becomes the outcome type of its task when at least one member is valid, and an AiError
// otherwise. Invalid members are left out without spoiling the valid ones beside them.
TEST(AiAnswers, OutcomesHoldOnlyValidMembers) {
    struct Case {
        const char* name;
        AiTask task;
        const char* answer;
        AiOutcome expected;
    };
    // Expected values for the adjust and analyse cases. Fields not set here must stay at their
    // defaults, so the comparison also fails if an answer sets an adjustment it did not name.
    ProposedAdjustments adjust;
    adjust.exposure = 2.5f;  // clamping is the applier's
    adjust.tint = -7;
    ProposedAdjustments analysed;
    analysed.shadows = 20;
    // AiRatings lists the comment first, then artistique, technique and global. An empty optional
    // means the member was missing or invalid, while a global of 0 means that another score or a
    // comment was there without a usable overall score: with artistique 3.5, technique 4 and
    // global 4.5, just the 4 survives and global reads 0. A description alone does not trigger
    // that 0. The rating comment keeps its outer spaces, whereas descriptions are trimmed.
    const std::vector<Case> cases = {
        {"describe trimmed", AiTask::Describe, "\n\n  Un chat sur un toit.\u00a0\n", AiDescription{"Un chat sur un toit."}},
        {"describe empty", AiTask::Describe, " \n ", AiError{"Description vide"}},
        {"rate", AiTask::Rate, "{\"artistique\":4,\"technique\":3,\"global\":5,\"commentaire\":\" Net. \"}",
         AiRatings{" Net. ", 4, 3, 5}},
        {"rate in text", AiTask::Rate, "Résultat : {\"global\":2} voilà", AiRatings{std::nullopt, {}, {}, 2}},
        {"rate out of range", AiTask::Rate, "{\"artistique\":300,\"technique\":-1,\"global\":5}",
         AiRatings{std::nullopt, {}, {}, 5}},
        {"rate with fractions", AiTask::Rate, "{\"artistique\":3.5,\"technique\":4,\"global\":4.5}",
         AiRatings{std::nullopt, {}, 4, 0}},
        {"rate nothing valid", AiTask::Rate, "{\"artistique\":300,\"global\":\"5\"}",
         AiError{"Aucune valeur valide dans la réponse: {\"artistique\":300,\"global\":\"5\"}"}},
        {"rate 44 with an empty comment", AiTask::Rate,
         "{\"artistique\":44,\"technique\":44,\"global\":44,\"commentaire\":\"\"}",
         AiError{"Aucune valeur valide dans la réponse: "
                 "{\"artistique\":44,\"technique\":44,\"global\":44,\"commentaire\":\"\"}"}},
        // Models drift from the format: scores or a comment without a usable overall score read it as 0.
        {"rate without global", AiTask::Rate, "{\"artistique\":4,\"technique\":3,\"commentaire\":\"Net\"}",
         AiRatings{"Net", 4, 3, 0}},
        {"rate global out of range", AiTask::Rate, "{\"technique\":2,\"global\":9}", AiRatings{std::nullopt, {}, 2, 0}},
        {"rate comment alone", AiTask::Rate, "{\"commentaire\":\"Flou\",\"global\":\"4\"}",
         AiRatings{"Flou", {}, {}, 0}},
        {"rate blank comment", AiTask::Rate, "{\"global\":3,\"commentaire\":\" \\n\"}", AiRatings{std::nullopt, {}, {}, 3}},
        {"rate bare number", AiTask::Rate, "4", AiError{"Aucune valeur valide dans la réponse: 4"}},
        {"rate not json", AiTask::Rate, "Je ne peux pas.", AiError{"Parse JSON échoué: Je ne peux pas."}},
        {"rate empty", AiTask::Rate, "", AiError{"Parse JSON échoué: "}},
        {"adjust", AiTask::Adjust, "{\"Exposure2012\":2.5,\"Contrast2012\":\"10\",\"Tint\":-7}", AiAdjustments{adjust}},
        {"adjust nothing valid", AiTask::Adjust, "{\"Contrast2012\":\"10\",\"Exposure2012\":1e300}",
         AiError{"Aucune valeur valide dans la réponse: {\"Contrast2012\":\"10\",\"Exposure2012\":1e300}"}},
        {"analyse partial", AiTask::Analyse, "{\"description\":\"  \",\"commentaire\":\"\",\"global\":3,\"Shadows2012\":20}",
         AiAnalysis{std::nullopt, std::nullopt, {}, {}, 3, analysed}},
        {"analyse whole", AiTask::Analyse,
         "{\"description\":\" Une rue. \",\"commentaire\":\"Bien\",\"artistique\":2,\"technique\":3,\"global\":4}",
         AiAnalysis{"Une rue.", "Bien", 2, 3, 4, {}}},
        {"analyse without global", AiTask::Analyse, "{\"description\":\"Une rue.\",\"artistique\":3}",
         AiAnalysis{"Une rue.", std::nullopt, 3, {}, 0, {}}},
        {"analyse description alone", AiTask::Analyse, "{\"description\":\"Une rue.\"}",
         AiAnalysis{"Une rue.", std::nullopt, {}, {}, {}, {}}},
        {"analyse nothing", AiTask::Analyse, "{\"description\":7}",
         AiError{"Aucune valeur valide dans la réponse: {\"description\":7}"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AiOutcome got = answer_to_outcome(c.task, c.answer);
        // Compared apart from the value, so that a wrong outcome type shows up as two differing
        // indexes and not just as a failed equality.
        EXPECT_EQ(got.index(), c.expected.index());
        // The error text carries both languages, while the table holds the French one; it is
        // reduced to that form before the whole outcomes are compared.
        if (auto* error = std::get_if<AiError>(&got)) error->text = in_language(error->text, false);  // its French form
        EXPECT_TRUE(got == c.expected);
    }
}

// What an answer that gives no outcome is named, in both languages.
TEST(AiAnswers, AnAnswerWithoutAnOutcomeIsNamedInBothLanguages) {
    // The error text is a fixed phrase per cause, and for the two JSON causes the answer follows
    // it unchanged in either language.
    const struct {
        AiTask task;
        const char* answer;
        const char* fr;
        const char* en;
    } cases[] = {
        {AiTask::Describe, " \n", "Description vide", "Empty description"},
        {AiTask::Rate, "Bof", "Parse JSON échoué: Bof", "JSON parse failed: Bof"},
        {AiTask::Adjust, "{\"Tint\":\"3\"}", "Aucune valeur valide dans la réponse: {\"Tint\":\"3\"}",
         "No valid value in the answer: {\"Tint\":\"3\"}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        const AiOutcome got = answer_to_outcome(c.task, c.answer);
        const auto* error = std::get_if<AiError>(&got);
        // The pointer is null when the outcome is not an error, so the test must stop before
        // reading its text.
        ASSERT_TRUE(error);
        EXPECT_EQ(in_language(error->text, false), c.fr);
        EXPECT_EQ(in_language(error->text, true), c.en);
    }
}

// [SECTION] The image sent

std::string base64_decode(const std::string& text) {
    // Maps a character to its six-bit value. The -1 for anything else is not checked by the loop,
    // so the text must hold nothing but Base64 characters and padding.
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        return c == '+' ? 62 : c == '/' ? 63 : -1;
    };
    std::string out;
    // Bits collect at the low end and a byte leaves as soon as eight are there. For "Zg==", Z is
    // 25 and g is 32, so acc is 25 * 64 + 32 = 1632 with 12 bits; shifted right by 4 that is 102,
    // the letter f. The 4 bits left over are padding and are dropped. Old bits shifted out at the
    // top do no harm, as at most 12 are ever in use.
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '=') break;
        acc = (acc << 6) | std::uint32_t(value(c));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += char((acc >> bits) & 0xff);
        }
    }
    return out;
}

// The lengths from 0 to 6 cover every padding. The last case covers the two symbols that differ in
// the URL variant, + and /, and has bytes above 127, which would go wrong if a signed char were
// widened with its sign.
TEST(AiImage, Base64IsStandardAndPadded) {
    const std::pair<const char*, const char*> cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                                                         {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
                                                         {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "+/8="}};
    for (auto [in, out] : cases) EXPECT_EQ(base64_encode(in), out) << in;
}

// The size and subsampling come from the JPEG header, the pixels from the program's own decoder.
// Subsampling starts at -1 because TJSAMP_444 is 0, so a header that could not be read does not
// pass for 4:4:4.
struct Jpeg {
    int width = 0, height = 0, subsampling = -1;
    RgbaImage image;
};

Jpeg decode_b64(const std::string& b64) {
    const std::string bytes = base64_decode(b64);
    Jpeg out;
    tjhandle h = tjInitDecompress();
    int colorspace = 0;
    tjDecompressHeader3(h, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &out.width, &out.height,
                        &out.subsampling, &colorspace);
    tjDestroy(h);
    // The span points into bytes, which must outlive the decoding. A failed decode leaves the
    // image empty, so a test that reads pixels has to check their count first.
    auto decoded = decode_jpeg_bytes(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    if (decoded.ok()) out.image = std::move(*decoded);
    return out;
}

RgbaImage filled(std::uint32_t w, std::uint32_t h) {
    RgbaImage image{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4, 128)};
    return image;
}

TEST(AiImage, ReducedOnlyBelowNinetyNinePercent) {
    struct Case {
        std::uint32_t w, h, resolution;
        int out_w, out_h;  // 0: no image at all
    };
    // The longer side is brought to the resolution: 4000 by 3000 at 768 scales by 0.192 to 768 by
    // 576. For 770 the factor is 0.997, too close to 1 to be worth a resize, and a smaller image
    // is not enlarged. At 1 by 10000 the width would shrink to 0.05 pixels, so there is no image
    // to send.
    const Case cases[] = {{4000, 3000, 768, 768, 576}, {770, 500, 768, 770, 500}, {400, 300, 1024, 400, 300},
                          {3000, 4000, 512, 384, 512}, {1, 10000, 512, 0, 0},     {0, 0, 512, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " at " + std::to_string(c.resolution));
        const std::string b64 = encode_jpeg_base64(filled(c.w, c.h), c.resolution);
        if (c.out_w == 0) {
            EXPECT_EQ(b64, "");
            continue;
        }
        EXPECT_EQ(b64.size() % 4, 0u);
        const Jpeg jpeg = decode_b64(b64);
        EXPECT_EQ(jpeg.width, c.out_w);
        EXPECT_EQ(jpeg.height, c.out_h);
        // Full colour resolution is part of what is checked, since subsampled chroma would blur
        // colours across neighbouring pixels.
        EXPECT_EQ(jpeg.subsampling, TJSAMP_444);
    }
    // Not resized: exactly the quality-85 JPEG of the image.
    const RgbaImage small = filled(64, 48);
    const auto bytes = encode_jpeg(small, 85);
    EXPECT_EQ(encode_jpeg_base64(small, 768),
              base64_encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
}

TEST(AiImage, ReductionIsNearestNeighbour) {
    // Columns alternate red and blue: nearest neighbour at half size keeps the even (red) columns only, where
    // any averaging filter would give purple.
    RgbaImage stripes{64, 64, std::vector<std::uint8_t>(64 * 64 * 4)};
    for (std::uint32_t y = 0; y < 64; ++y)
        for (std::uint32_t x = 0; x < 64; ++x) {
            std::uint8_t* p = &stripes.pixels[(y * 64 + x) * 4];
            p[0] = x % 2 == 0 ? 255 : 0;
            p[1] = 0;
            p[2] = x % 2 == 0 ? 0 : 255;
            p[3] = 0;  // alpha is dropped, not blended
        }
    const Jpeg jpeg = decode_b64(encode_jpeg_base64(stripes, 32));
    // Both size checks must stop the test: on an empty image the loop below would run zero times
    // and pass.
    ASSERT_EQ(jpeg.width, 32);
    ASSERT_EQ(jpeg.image.pixels.size(), 32u * 32 * 4);
    for (std::size_t i = 0; i < jpeg.image.pixels.size(); i += 4) {
        // The limits leave room for JPEG loss around pure red, 255 and 0, while an average of the
        // two columns would give about 128 in both channels.
        EXPECT_GT(jpeg.image.pixels[i], 230);
        EXPECT_LT(jpeg.image.pixels[i + 2], 25);
    }
}

// [SECTION] Console texts

TEST(AiConsoleTexts, TimeOfDayAndFileLabel) {
    using namespace std::chrono;
    const system_clock::time_point epoch{};
    // Whole days are dropped and the fraction is cut, not rounded: half a second past 23:59:59
    // stays there instead of becoming 00:00:00. 3661 seconds are one hour, one minute and one
    // second. Times before the epoch give 00:00:00 and do not wrap to the evening before.
    const std::pair<system_clock::time_point, const char*> times[] = {
        {epoch, "00:00:00"},
        {epoch + days(20000) + hours(23) + minutes(59) + seconds(59) + milliseconds(500), "23:59:59"},
        {epoch + seconds(3661), "01:01:01"},
        {epoch - seconds(5), "00:00:00"},
        {epoch - milliseconds(500), "00:00:00"}};
    for (auto [when, text] : times) EXPECT_EQ(utc_time_of_day(when), text);
    // The label is the last part of the path. It is empty when the path ends in a slash or the
    // name is not valid UTF-8, in which the byte 0xff cannot occur.
    const std::pair<const char*, const char*> files[] = {{"/photos/IMG_0001.JPG", "IMG_0001.JPG"},
                                                         {"/photos/été.jpg", "été.jpg"},
                                                         {"/photos/\xff.jpg", ""},
                                                         {"/photos/", ""},
                                                         {"plain.jpg", "plain.jpg"}};
    for (auto [path, label] : files) EXPECT_EQ(ai_file_label(path), label) << path;
}

}  // namespace
}  // namespace vn
