// The Ollama client against a fake server: probe, model list, chat streams and their failures, line splitting.
#include <chrono>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai/ai.h"
#include "support/fake_ollama.h"
#include "support/files.h"
#include "test_util.h"

namespace vn {
namespace {

using namespace std::chrono_literals;
using vntest::chat_line;
using vntest::FakeOllama;
using vntest::FakeReply;

// GoogleTest takes ownership of the environment and runs its SetUp before the first test and its
// TearDown after the last, so nothing here deletes it. The variable exists so that the
// registration runs during static initialisation, before RUN_ALL_TESTS.
const auto* const curl_env = ::testing::AddGlobalTestEnvironment(new vntest::CurlEnvironment);

using Clock = std::chrono::steady_clock;

// Based on the steady clock, so a change of the system time during a test cannot spoil the limits
// checked with it. The result is cut to whole milliseconds.
long elapsed_ms(Clock::time_point since) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// [SECTION] Probe and model list

TEST(AiProbe, AvailableOnlyFor2xxAnswers) {
    struct Case {
        const char* name;
        int status;  // 0: the port refuses; -1: it accepts and never answers
        bool available;
    };
    const Case cases[] = {{"200", 200, true}, {"204", 204, true}, {"404", 404, false},
                          {"500", 500, false}, {"refused", 0, false}, {"silent", -1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both helpers are optionals at loop scope because each case fills just one of them, and
        // it has to stay alive until the probe below has returned.
        std::string url;
        std::optional<FakeOllama> server;
        std::optional<vntest::LoopbackPort> port;
        if (c.status > 0) {
            server.emplace();
            // Set before the probe sends its request, so the answer already carries the status of
            // this case.
            server->tags_status = c.status;
            url = server->url();
        } else {
            // A status of -1 passes true, the port that accepts and stays silent; 0 passes false,
            // the port that refuses.
            port.emplace(c.status < 0);
            url = port->url();
        }
        const auto start = Clock::now();
        EXPECT_EQ(probe_ollama(url, 400ms), c.available);
        // The silent case can end only by the 400 ms time-out. The limit of 1500 ms leaves room
        // for a slow machine and still fails if the probe waits on without regard to its time-out.
        EXPECT_LT(elapsed_ms(start), 1500);
    }
}

TEST(AiProbe, ProbeIgnoresAnEndlessBody) {
    FakeOllama server;
    // The status arrives at once, but the body opens a brace and then goes on with white space
    // without end, so a probe that waited for the whole body would run into its 2000 ms time-out.
    server.on_tags = [](const httplib::Request&) {
        FakeReply r;
        r.pieces = {"{"};
        r.endless_space = true;
        return r;
    };
    const auto start = Clock::now();
    EXPECT_TRUE(probe_ollama(server.url(), 2000ms));
    EXPECT_LT(elapsed_ms(start), 1000);  // the body is not read
}

TEST(AiModelList, KeepsNamedEntriesWithTheirSizes) {
    FakeOllama server;
    // Three of the eight entries must go: the one without a name, the one whose name is a number
    // and the one that is not an object. The other five stay in their order, since a bad or absent
    // size does not cost an entry its place.
    server.tags_body = R"({"models":[
        {"model":"nameless:1b","size":1},
        {"name":7,"size":2},
        {"name":"llava:7b","model":"llava:7b","modified_at":"2026-01-01T00:00:00Z","size":4000000000,
         "digest":"abc","details":{"family":"llama"}},
        {"name":"nosize:1b"},
        {"name":"negative:1b","size":-5},
        {"name":"fraction:1b","size":1.5},
        {"name":"huge:1b","size":18446744073709551615},
        "not an object"
    ]})";
    auto models = fetch_model_list(server.url(), 2000ms);
    ASSERT_TRUE(models);
    ASSERT_EQ(models->size(), 5u);
    EXPECT_EQ((*models)[0].name, "llava:7b");
    // Sizes come in bytes and are kept in GiB: 4000000000 / 1073741824 = 3.7252903.
    EXPECT_NEAR((*models)[0].size_gib, 3.7252903f, 1e-6);
    EXPECT_EQ((*models)[1].name, "nosize:1b");
    EXPECT_EQ((*models)[1].size_gib, 0.0f);
    EXPECT_EQ((*models)[2].size_gib, 0.0f);  // a negative size is no size
    // A fractional size counts as no size. Had 1.5 been converted, the result would be about
    // 1.4e-9, which is not equal to 0.
    EXPECT_EQ((*models)[3].size_gib, 0.0f);
    // The size is 2^64 - 1, past the signed 64-bit range, and must not turn negative on the way:
    // divided by 2^30 it is about 2^34 = 17179869184. The tolerance is wide because floats of this
    // magnitude lie 1024 or more apart.
    EXPECT_NEAR((*models)[4].size_gib, 1.7179869e10f, 1e4);
}

TEST(AiModelList, BodiesThatAreNotAListOrNotJson) {
    struct Case {
        const char* body;
        // Empty means that the body could not be read as JSON; 0 means that it was valid JSON
        // without a usable list. Text after a complete object makes the whole body unreadable,
        // although its first part would parse.
        std::optional<std::size_t> count;
    };
    const Case cases[] = {{"not json", std::nullopt},
                          {R"({"models":[]} trailing)", std::nullopt},
                          {R"([1,2])", 0},
                          {R"({"models":{"name":"x"}})", 0},
                          {R"({"error":"busy"})", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        auto models = parse_model_list(c.body);
        // An ASSERT, so that a mismatch leaves the test before c.count is dereferenced below.
        ASSERT_EQ(models.has_value(), c.count.has_value());
        if (models) {
            EXPECT_EQ(models->size(), *c.count);
        }
    }
    // The same empty result must come from a server that never answers, and within the time-out of
    // the call.
    vntest::LoopbackPort silent(true);
    const auto start = Clock::now();
    EXPECT_FALSE(fetch_model_list(silent.url(), 300ms));
    EXPECT_LT(elapsed_ms(start), 1500);
}

TEST(AiModelList, ReportedCapabilitiesOverruleTheNameMarkers) {
    FakeOllama server;
    // qwen2.5vl:3b gets no entry in show_bodies on purpose: the request for its details then
    // fails, and the model must stay in the list all the same.
    server.tags_body = R"({"models":[{"name":"llava:7b","size":1},{"name":"mystery:1b","size":1},
                                     {"name":"qwen2.5vl:3b","size":1},{"name":"llama3:8b","size":1}]})";
    server.show_bodies["llava:7b"] = R"({"capabilities":["completion"]})";
    server.show_bodies["mystery:1b"] = R"({"capabilities":["completion","vision"]})";
    server.show_bodies["llama3:8b"] = R"({"details":{}})";  // an older server: no capabilities
    auto models = fetch_model_list(server.url(), 2000ms);
    ASSERT_TRUE(models);
    ASSERT_EQ(models->size(), 4u);
    // The field is an optional bool, and an empty one does not compare equal to false. This
    // therefore proves that the server's denial was recorded, not merely that nothing was known.
    EXPECT_EQ((*models)[0].vision, false);
    EXPECT_FALSE(is_vision_model((*models)[0]));  // the name holds "llava", the server says no
    EXPECT_EQ((*models)[1].vision, true);
    EXPECT_TRUE(is_vision_model((*models)[1]));
    EXPECT_EQ((*models)[2].vision, std::nullopt);  // 404 from show: the markers decide
    EXPECT_TRUE(is_vision_model((*models)[2]));
    EXPECT_EQ((*models)[3].vision, std::nullopt);
    EXPECT_FALSE(is_vision_model((*models)[3]));
    const auto seen = server.requests();
    // One request for the list and one for the details of each of the four models. The list comes
    // first, so index 1 is the details request for the first model listed.
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[1].path, "/api/show");
    EXPECT_EQ(seen[1].body, R"({"model":"llava:7b"})");
}

TEST(AiModelList, VisionMarkersByName) {
    struct Case {
        const char* name;
        bool vision;
    };
    // The cases pin down how markers match: upper and lower case are alike, and "vl" after a
    // separator counts at the end of the name or before the tag, as in foo-vl:7b, but not when
    // more letters follow, as in my-model-vlx. The accented capital checks that bytes outside
    // ASCII in front of a marker do not hide it.
    const Case cases[] = {{"LLaVA:13B", true},         {"gemma3:4b", true},       {"moondream", true},
                          {"my-model-vl", true},       {"my-model-vlx", false},   {"qwen2.5:7b", true},
                          {"llama3:8b", false},        {"mistral:7b", false},     {"PIXTRAL-12B", true},
                          {"internvl2:8b", true},      {"foo-vl:7b", true},       {"bar:vl", true},
                          {"ÉVISION", true},           {"", false}};
    for (const Case& c : cases) EXPECT_EQ(is_vision_model(c.name), c.vision) << c.name;
}

TEST(AiProbe, BackgroundProbeNeverHoldsTheCaller) {
    vntest::LoopbackPort silent(true);
    AiServer server;
    server.base_url = silent.url();
    server.probe_timeout = 300ms;
    const auto start = Clock::now();
    Receiver<AiProbeReport> rx = start_ai_probe(server, true);
    // The silent port would hold a blocking probe for its full 300 ms, so a return within 100 ms
    // shows that the waiting is done elsewhere.
    EXPECT_LT(elapsed_ms(start), 100);
    auto report = rx.recv_for(3s);
    ASSERT_TRUE(report);
    EXPECT_FALSE(report->available);
    // The model list was asked for, but a server that is not available has none to give, so the
    // field stays empty instead of holding an empty list.
    EXPECT_FALSE(report->models);

    FakeOllama fake;
    // 1073741824 bytes are 2^30, exactly 1 GiB, which is why the size can be compared below
    // without a tolerance.
    fake.tags_body = R"({"models":[{"name":"llava:7b","size":1073741824}]})";
    server.base_url = fake.url();
    server.probe_timeout = 2000ms;
    auto up = start_ai_probe(server, true).recv_for(5s);
    ASSERT_TRUE(up);
    EXPECT_TRUE(up->available);
    ASSERT_TRUE(up->models);
    ASSERT_EQ(up->models->size(), 1u);
    EXPECT_EQ((*up->models)[0].size_gib, 1.0f);
    // With false as the second argument the report still says whether the server is there, but
    // carries no model list.
    auto without = start_ai_probe(server, false).recv_for(5s);
    ASSERT_TRUE(without);
    EXPECT_TRUE(without->available);
    EXPECT_FALSE(without->models);
}

// [SECTION] Streamed lines

std::vector<std::string> split_all(const std::string& stream, std::size_t chunk, std::size_t max_line = AI_MAX_LINE_BYTES) {
    // Runs a whole stream through the splitter in pieces of chunk bytes and returns the lines it
    // delivers. chunk must be above zero, or the loop below would not advance.
    LineSplitter s;
    s.max_line = max_line;
    std::vector<std::string> lines;
    auto keep = [&](std::string_view line) {
        lines.emplace_back(line);
        return true;
    };
    // substr shortens the last piece by itself when fewer than chunk bytes remain, and working on
    // a string_view avoids a copy for each piece.
    for (std::size_t i = 0; i < stream.size(); i += chunk) feed_lines(s, std::string_view(stream).substr(i, chunk), keep);
    // Without this call a last line that has no line feed, such as {"d":3} in the next test, would
    // not come out.
    finish_lines(s, keep);
    return lines;
}

TEST(AiLines, SameLinesHoweverTheStreamIsCut) {
    // Mixes both line endings, blank lines, a two-byte character and bytes that are not UTF-8.
    // With chunks of one byte each CR is parted from its LF and the é is cut in two, so the
    // splitter has to carry its state over every such border.
    const std::string stream = "{\"a\":1}\r\n\n{\"b\":\"é\"}\ngarbage\r\n\r\n\xff\xfe\n{\"c\":2} tail\n{\"d\":3}";
    const std::vector<std::string> expected = {"{\"a\":1}", "", "{\"b\":\"é\"}", "garbage", "", "\xff\xfe",
                                               "{\"c\":2} tail", "{\"d\":3}"};
    for (std::size_t chunk = 1; chunk <= stream.size(); ++chunk)
        EXPECT_EQ(split_all(stream, chunk), expected) << "chunk " << chunk;
    // Only objects on their own survive the JSON rule.
    int kept = 0;
    for (const std::string& line : expected) kept += parse_stream_line(line).has_value();
    // The three are the objects a, b and d. The line with c fails because text follows its object;
    // the blank, garbage and non-UTF-8 lines fail as well.
    EXPECT_EQ(kept, 3);
}

TEST(AiLines, AnOverlongLineIsDroppedAndMemoryStaysBounded) {
    LineSplitter s;
    s.max_line = 1000;
    std::vector<std::string> lines;
    auto keep = [&](std::string_view line) {
        lines.emplace_back(line);
        return true;
    };
    const std::string spaces(4096, ' ');
    for (int i = 0; i < 256; ++i) {  // 1 MiB of white space without a line feed
        feed_lines(s, spaces, keep);
        // The limit holds for the buffer too, not just for finished lines: a stream without a line
        // feed must not make it grow.
        EXPECT_LE(s.partial.size(), 1000u);
    }
    // The two spaces and the first line feed still belong to the overlong line and end it. The
    // object after them must come through, which shows that dropping stops at the line feed.
    feed_lines(s, "  \n{\"ok\":1}\n", keep);
    finish_lines(s, keep);
    EXPECT_EQ(lines, std::vector<std::string>{"{\"ok\":1}"});
    // The limit is inclusive: 1000 bytes pass, 1001 are dropped, and the line after the dropped
    // one is kept. Pieces of 7 bytes do not divide 1000, so line ends fall inside pieces.
    EXPECT_EQ(split_all(std::string(1000, 'x') + "\n" + std::string(1001, 'y') + "\nz", 7, 1000),
              (std::vector<std::string>{std::string(1000, 'x'), "z"}));
}

// [SECTION] Chat

ChatRequest describe_request() { return photo_chat_request(AiTask::Describe, "llava:7b", "QUJD"); }

TEST(AiChat, RequestBodiesAreExactBytes) {
    // Keys stand in alphabetical order at each level. The description asks for free text, so it
    // has no "format" key and uses temperature 0.2; the adjustment below asks for JSON and uses
    // 0.1.
    EXPECT_EQ(chat_request_body(describe_request()),
              "{\"messages\":[{\"content\":\"Décris cette photo en 2 à 3 phrases concises en français. Identifie le "
              "sujet principal, l'ambiance, et les éléments visuels marquants. Réponds directement et immédiatement, "
              "sans raisonnement préalable, uniquement avec la description.\",\"images\":[\"QUJD\"],\"role\":\"user\"}],"
              "\"model\":\"llava:7b\",\"options\":{\"temperature\":0.2},\"stream\":true}");
    EXPECT_EQ(chat_request_body(photo_chat_request(AiTask::Adjust, "m", "QQ==")),
              "{\"format\":\"json\",\"messages\":[{\"content\":\"Analyse cette photo et propose des corrections de "
              "développement photographique.\\nRéponds UNIQUEMENT avec ce JSON (Exposure2012 entre -1.0 et +1.0, les "
              "autres entre -100 et +100), sans raisonnement préalable :\\n{\\\"Exposure2012\\\":0.0,\\\"Contrast2012\\\":0,"
              "\\\"Highlights2012\\\":0,\\\"Shadows2012\\\":0,\\\"Whites2012\\\":0,\\\"Blacks2012\\\":0,\\\"Clarity2012\\\":0,"
              "\\\"Texture2012\\\":0,\\\"Dehaze\\\":0,\\\"Vibrance\\\":0,\\\"Saturation\\\":0,\\\"Temperature\\\":0,\\\"Tint\\\":0}"
              "\\nPropose des valeurs qui améliorent naturellement la photo.\",\"images\":[\"QQ==\"],\"role\":\"user\"}],"
              "\"model\":\"m\",\"options\":{\"temperature\":0.1},\"stream\":true}");
    // For these two tasks only the start and end of the body are compared as bytes; the prompt in
    // between is checked after parsing, which undoes its escaping.
    for (AiTask task : {AiTask::Rate, AiTask::Analyse}) {
        const std::string body = chat_request_body(photo_chat_request(task, "m", "QQ=="));
        EXPECT_TRUE(body.starts_with("{\"format\":\"json\",\"messages\":[{\"content\":\""));
        EXPECT_NE(body.find(",\"options\":{\"temperature\":0.1},\"stream\":true}"), std::string::npos);
        EXPECT_EQ(nlohmann::json::parse(body)["messages"][0]["content"], std::string(prompt_for(task)));
    }
    // These are byte counts, in which an accented letter of UTF-8 takes two, so any edit to a
    // prompt that changes its length shows up here.
    EXPECT_EQ(DESCRIBE_PROMPT.size(), 241u);
    EXPECT_EQ(RATE_PROMPT.size(), 441u);
    EXPECT_EQ(ADJUST_PROMPT.size(), 469u);
    EXPECT_EQ(ANALYSE_PROMPT.size(), 661u);
    const std::string burst = fill_burst_prompt(12);
    EXPECT_TRUE(burst.starts_with("Voici 12 photos d'une même rafale, numérotées de 1 à 12.\n"));
    EXPECT_NE(burst.find("(entier entre 1 et 12)\n"), std::string::npos);
    EXPECT_NE(burst.find("{\"meilleure\": 0, \"note\": 0, \"raison\": \"\"}"), std::string::npos);  // braces kept
    EXPECT_EQ(burst.size(), BURST_PROMPT.size());  // each of the three "{}" became "12"
    EXPECT_FALSE(burst.ends_with("\n"));
}

TEST(AiChat, RequestBodyIsTheJsonWritersCompactForm) {
    // Awkward input on purpose: quotes, control characters, empty texts, an empty image list,
    // invalid or cut UTF-8, and a temperature that needs 17 significant digits to survive a round
    // trip.
    const ChatRequest cases[] = {
        {"llava:7b", "a \"quoted\"\nline\t\u00e9\\", {"QUJD", "Zg==", "not base64 \"!"}, true, 0.1},
        {"m\u00e9", "", {}, false, 0.2},
        {"m", "\x01\x1f", {""}, true, 1.0},
        {"\xff bad", "\xc3", {"\xff"}, false, 0.30000000000000004},
    };
    for (const ChatRequest& r : cases) {
        nlohmann::json message = {{"content", r.prompt}, {"images", r.images}, {"role", "user"}};
        // array() is spelled out because braces around a single JSON value may be taken as a copy
        // of it instead of a list of one.
        nlohmann::json body = {{"messages", nlohmann::json::array({message})},
                               {"model", r.model},
                               {"options", {{"temperature", r.temperature}}},
                               {"stream", true}};
        // Added last but written first: this JSON type keeps its keys sorted, so insertion order
        // has no effect on the text.
        if (r.json) body["format"] = "json";
        // The arguments ask for no indentation and for characters outside ASCII left as they are.
        // The replace handler puts U+FFFD in place of invalid UTF-8, where the default one would
        // throw.
        EXPECT_EQ(chat_request_body(r), body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
}

TEST(AiChat, TheServerGetsTheBodyWithoutExpect) {
    FakeOllama server;
    auto client = make_ollama_client(server.url(), 5000ms);
    ASSERT_TRUE(client);
    ChatRequest big = describe_request();
    // libcurl by itself adds an Expect header to large POST bodies and then waits for the server's
    // go-ahead; 3 MiB is large enough to bring that out if the client did not suppress it.
    big.images = {std::string(3 * 1024 * 1024, 'A')};  // a burst-sized body
    ChatAnswer answer = ollama_chat(*client, big, nullptr);
    EXPECT_TRUE(answer.ok) << answer.error;
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].body, chat_request_body(big));
    EXPECT_FALSE(seen[0].had_expect);
}

// text is what the answer must hold even when the exchange fails: the pieces received before the
// failure are kept.
struct StreamCase {
    const char* name;
    FakeReply reply;
    bool ok;
    std::string text;
    std::string error;  // a part of the error text
};

TEST(AiChat, StreamsAndTheirFailures) {
    const std::string c1 = chat_line("Bon", false), c2 = chat_line("jour", false), end = chat_line("", true);
    std::string tailed = chat_line("x", false);
    // Turns the line feed that ends the chat line into a space, giving a complete object followed
    // by " tail" on one line. Such a line must be skipped, so its "x" may not show up in the
    // answer.
    tailed.back() = ' ';
    tailed += "tail\n";
    const std::string all = c1 + c2 + end;
    std::vector<StreamCase> cases = {
        {"pieces", {200, {c1, c2, end}}, true, "Bonjour", ""},
        {"one read", {200, {all}}, true, "Bonjour", ""},
        {"split mid-line", {200, {all.substr(0, 5), all.substr(5, 70), all.substr(75)}}, true, "Bonjour", ""},
        {"crlf", {200, {c1.substr(0, c1.size() - 1) + "\r\n", c2.substr(0, c2.size() - 1) + "\r\n", end}}, true,
         "Bonjour", ""},
        {"content on the done line", {200, {c1, chat_line("jour", true)}}, true, "Bonjour", ""},
        {"garbage and trailing text skipped",
         {200, {c1, "garbage\n", tailed, "\n", c2, end}}, true,
         "Bonjour", ""},
        {"nothing after done is read", {200, {c1, end, chat_line("late", false)}}, true, "Bon", ""},
        {"ends without done", {200, {c1, c2}}, false, "Bonjour", "done"},
        {"error line in a 200 stream", {200, {c1, "{\"error\":\"model runner crashed\"}\n"}}, false, "Bon",
         "model runner crashed"},
        {"400", {400, {"{\"error\":\"illegal base64 data at input byte 4\"}"}, {}, {}, false, false, false, false},
         false, "", "illegal base64"},
        {"404", {404, {"{\"error\":\"model \\\"x\\\" not found, try pulling it first\"}"}, {}, {}, false, false, false, false},
         false, "", "not found"},
        {"500", {500, {"{\"error\":\"llama runner process has terminated\"}"}, {}, {}, false, false, false, false},
         false, "", "terminated"},
        {"503 without a JSON body", {503, {"busy"}, {}, {}, false, false, false, false}, false, "", "HTTP 503"},
        {"cut mid-line", {200, {c1, c2.substr(0, 20)}, {}, {}, true}, false, "Bon", ""},
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeOllama server;
        server.on_chat = [&](const httplib::Request&) { return c.reply; };
        auto client = make_ollama_client(server.url(), 3000ms);
        ASSERT_TRUE(client);
        std::vector<std::string> progress;
        ChatAnswer answer = ollama_chat(*client, describe_request(), [&](const std::string& s) { progress.push_back(s); });
        EXPECT_EQ(answer.ok, c.ok) << answer.error;
        EXPECT_EQ(answer.text, c.text);
        if (!c.ok) {
            EXPECT_FALSE(answer.error.empty());
            // Where a case gives no error part, as for the cut connection, find returns 0 and only
            // the check above for a non-empty text counts.
            EXPECT_NE(answer.error.find(c.error), std::string::npos) << answer.error;
        }
        if (!c.text.empty()) {
            ASSERT_FALSE(progress.empty());
            // Progress reports carry the whole text so far, not the newest piece: "Bon" and "jour"
            // must end in a report of "Bonjour". This holds for failed answers too, if they had
            // brought some text.
            EXPECT_EQ(progress.back(), c.text);
        }
    }
}

TEST(AiChat, TimeOuts) {
    struct Case {
        const char* name;
        FakeReply reply;
        std::chrono::milliseconds timeout;
        bool ok;
        long at_most_ms;
    };
    FakeReply slow_first{200, {chat_line("ok", true)}, 300ms};
    // The delay of 2000 ms lies beyond both the time-out of 600 ms and the allowed 1500 ms, so the
    // case passes only if the client gives up before the answer comes.
    FakeReply too_slow{200, {chat_line("ok", true)}, 2000ms};
    // One good line arrives and then only white space. Bytes keep flowing, so the overall time-out
    // has to end the request even though the connection is never idle.
    FakeReply spaces{200, {chat_line("a", false)}};
    spaces.endless_space = true;
    FakeReply silent;
    silent.never_answer = true;
    const Case cases[] = {{"slow first line within", slow_first, 2000ms, true, 1500},
                          {"slow first line past", too_slow, 600ms, false, 1500},
                          {"endless white space", spaces, 700ms, false, 1800},
                          {"never answered", silent, 500ms, false, 1500}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeOllama server;
        server.on_chat = [&](const httplib::Request&) { return c.reply; };
        auto client = make_ollama_client(server.url(), c.timeout);
        const auto start = Clock::now();
        ChatAnswer answer = ollama_chat(*client, describe_request(), nullptr);
        EXPECT_EQ(answer.ok, c.ok) << answer.error;
        if (!c.ok) {
            EXPECT_NE(answer.error.find("timed out"), std::string::npos) << answer.error;
        }
        EXPECT_LT(elapsed_ms(start), c.at_most_ms);
    }
}

TEST(AiChat, AnAnswerPastItsCapIsAbortedAsAFailure) {
    FakeOllama server;
    const std::string piece(1000, 'x');
    server.on_chat = [&](const httplib::Request&) {
        FakeReply r;
        // 300 pieces of 1000 bytes make 300000, above the cap of 256 KiB = 262144, which the 263rd
        // piece crosses. The closing done line is sent as well, so the failure cannot come from
        // its absence.
        for (int i = 0; i < 300; ++i) r.pieces.push_back(chat_line(piece, false));
        r.pieces.push_back(chat_line("", true));
        return r;
    };
    auto client = make_ollama_client(server.url(), 5000ms);
    ChatAnswer answer = ollama_chat(*client, describe_request(), nullptr);
    EXPECT_FALSE(answer.ok);
    EXPECT_LE(answer.text.size(), AI_MAX_ANSWER_BYTES);
    // The error holds both languages in one value; in_language picks French for false and English
    // for true.
    EXPECT_EQ(in_language(answer.error, false), "R\xC3\xA9ponse trop longue (plus de 256 Kio)");
    EXPECT_EQ(in_language(answer.error, true), "Answer too long (over 256 KiB)");
}

TEST(AiChat, OneClientServesRequestsInTurnAndSurvivesTheServerGoingAway) {
    FakeOllama server;
    auto client = make_ollama_client(server.url(), 2000ms);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(ollama_chat(*client, describe_request(), nullptr).ok) << i;
    server.stop();
    // The failed request must leave the client usable, since the same object is used again once
    // the server is back.
    ChatAnswer gone = ollama_chat(*client, describe_request(), nullptr);
    EXPECT_FALSE(gone.ok);
    EXPECT_FALSE(gone.error.empty());
    // The server comes back on the same port: the same client reaches it again.
    server.on_chat = [](const httplib::Request&) { return FakeReply{200, {chat_line("back", true)}}; };
    server.start_again();
    ChatAnswer back = ollama_chat(*client, describe_request(), nullptr);
    EXPECT_TRUE(back.ok) << back.error;
    EXPECT_EQ(back.text, "back");
}

TEST(AiChat, ARefusedConnectionGivesLibcurlsWords) {
    vntest::LoopbackPort closed(false);
    auto client = make_ollama_client(closed.url(), 2000ms);
    ChatAnswer answer = ollama_chat(*client, describe_request(), nullptr);
    EXPECT_FALSE(answer.ok);
    // Leaves out the first letter so that both "connect" and "Connection" match, as the wording
    // differs between libcurl versions.
    EXPECT_NE(answer.error.find("onnect"), std::string::npos) << answer.error;
    auto https = make_ollama_client("https://127.0.0.1:1", 2000ms);
    EXPECT_FALSE(ollama_chat(*https, describe_request(), nullptr).ok);  // plain http only
}

// An answer the client cannot read whole says why, in both languages, instead of ending as an empty answer: a
// line past the line limit names that limit (1 MiB), not the whole answer's (256 KiB); a line that is not UTF-8;
// a stream that ends before its "done".
TEST(AiChat, AnAnswerItCannotReadSaysWhatHappened) {
    struct Case {
        const char* name;
        FakeReply reply;
        std::string text;
        std::string fr, en;
    };
    const std::string huge(3 * 1024 * 1024, 'x');
    const std::string end = chat_line("", true);
    // A hex escape takes in every hex digit after it, so a letter from a to f directly behind one
    // would be swallowed. The letters that follow the escapes here are not hex digits; keep to
    // that, or split the literal, when changing a text.
    const std::string line_fr = "Ligne de r\xC3\xA9ponse trop longue (plus de 1 Mio)";
    const std::string line_en = "Answer line too long (over 1 MiB)";
    const std::string utf8_fr = "R\xC3\xA9ponse illisible : texte qui n'est pas de l'UTF-8";
    const std::string utf8_en = "Unreadable answer: text that is not UTF-8";
    // Unlike garbage lines, which are skipped, a line with invalid UTF-8 ends the answer. The
    // bytes ED A0 80 would encode the surrogate U+D800, which UTF-8 forbids, and C3 opens a
    // two-byte character that the closing quote cuts off. Text from earlier lines stays in the
    // answer.
    const std::vector<Case> cases = {
        {"one line of 3 MiB", {200, {chat_line(huge, false), end}}, "", line_fr, line_en},
        {"the same, after some text", {200, {chat_line("Un phare", false), chat_line(huge, false), end}}, "Un phare",
         line_fr, line_en},
        {"a last line of 3 MiB without its line feed", {200, {chat_line("Un", false), huge}}, "Un", line_fr, line_en},
        {"0xFF in the content", {200, {chat_line("Un \xff phare", false), end}}, "", utf8_fr, utf8_en},
        {"a lone surrogate", {200, {chat_line("Un", false), chat_line("\xED\xA0\x80", false), end}}, "Un", utf8_fr,
         utf8_en},
        {"a line cut in a character", {200, {chat_line("Un", false), "{\"message\":{\"content\":\"\xC3\"}}\n", end}},
         "Un", utf8_fr, utf8_en},
        {"no done", {200, {chat_line("Un", false)}}, "Un",
         "R\xC3\xA9ponse incompl\xC3\xA8te : le flux s'est termin\xC3\xA9 sans \"done\"",
         "Incomplete answer: the stream ended without \"done\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeOllama server;
        server.on_chat = [&](const httplib::Request&) { return c.reply; };
        auto client = make_ollama_client(server.url(), 5000ms);
        ASSERT_TRUE(client);
        ChatAnswer answer = ollama_chat(*client, describe_request(), nullptr);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.text, c.text);
        EXPECT_EQ(in_language(answer.error, false), c.fr);
        EXPECT_EQ(in_language(answer.error, true), c.en);
    }
}

// Once an answer's stream has begun, a wait for its next line longer than the client's line time-out ends it;
// the wait for the answer itself (a model still loading) is the request's time-out's only.
TEST(AiChat, AStreamThatBringsNoNewLineIsEnded) {
    struct Case {
        const char* name;
        FakeReply reply;
        bool ok;
        long at_most_ms;
    };
    FakeReply byte_by_byte;
    // Each byte becomes a piece of its own, so data keeps arriving while no line is completed: the
    // time-out has to count lines, not bytes.
    for (char c : chat_line("Un phare sous la pluie", true)) byte_by_byte.pieces.emplace_back(1, c);
    byte_by_byte.piece_delay = 40ms;  // a line in about 2.5 s
    FakeReply spaces{200, {chat_line("Un", false)}};
    spaces.endless_space = true;
    FakeReply steady{200, {chat_line("Un ", false), chat_line("phare ", false), chat_line("sous ", false),
                           chat_line("la pluie", true)}};
    // Each gap of 250 ms is under the 500 ms limit, but the three together are over it, so this
    // case passes only if the wait starts afresh with each line.
    steady.piece_delay = 250ms;  // a line every 250 ms: 750 ms in all
    // 900 ms is longer than the line time-out but well within the request's 5000 ms, so waiting
    // for the start of the answer must not count as waiting for a line.
    FakeReply late{200, {chat_line("Un phare", true)}, 900ms};
    const Case cases[] = {{"a byte at a time", byte_by_byte, false, 1500},
                          {"white space without a line feed", spaces, false, 1500},
                          {"a line now and then", steady, true, 2500},
                          {"an answer that begins late", late, true, 2500}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeOllama server;
        server.on_chat = [&](const httplib::Request&) { return c.reply; };
        auto client = make_ollama_client(server.url(), 5000ms);
        ASSERT_TRUE(client);
        // Set after the client is made, as it is separate from the request time-out given above.
        // That one, at 5000 ms, lies beyond every limit in the table, so the failing cases can
        // pass only through the line time-out.
        client->line_timeout = 500ms;
        const auto start = Clock::now();
        ChatAnswer answer = ollama_chat(*client, describe_request(), nullptr);
        EXPECT_LT(elapsed_ms(start), c.at_most_ms);
        EXPECT_EQ(answer.ok, c.ok) << answer.error;
        if (c.ok) {
            EXPECT_TRUE(answer.text == "Un phare sous la pluie" || answer.text == "Un phare") << answer.text;
        } else {
            // Only the fixed opening words are compared, as the sentence goes on after them.
            EXPECT_TRUE(in_language(answer.error, false).starts_with("R\xC3\xA9ponse interrompue : aucune ligne depuis "))
                << answer.error;
            EXPECT_TRUE(in_language(answer.error, true).starts_with("Answer interrupted: no line for ")) << answer.error;
        }
    }
    EXPECT_EQ(AiServer{}.chat_line_timeout, 60s);
}

}  // namespace
}  // namespace vn
