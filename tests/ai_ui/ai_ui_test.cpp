// The local AI in the running interface, against a fake server on a loopback port: the background probe and
// model list, the grid menu's rows and AI entries, results reaching the right photo and its sidecar, the model
// download's lines, and the console window. Window 1400 x 900: the central view spans x 232..1072, y 76..742.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>
#include <tuple>

#include "app/ai/ai_ui.h"
#include "app/library/library.h"
#include "decoder/decoder.h"
#include "menu_driver.h"
#include "platform/platform.h"
#include "support/fake_ollama.h"
#include "support/harness.h"
#include "support/records.h"

namespace vn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The program's own probe and list time-outs: a probe that misses its time-out on a loaded machine is only
// tried again 10 s later, past what the tests wait.
AiServer fast_server(const std::string& url) {
    AiServer s;
    s.base_url = url;
    s.probe_timeout = 2000ms;
    s.list_timeout = 5000ms;
    s.chat_timeout = 5000ms;
    s.pull_timeout = 5000ms;
    return s;
}

vntest::HarnessOptions options_for(const std::string& url) {
    vntest::HarnessOptions o;
    o.ai_server = fast_server(url);
    return o;
}

constexpr const char* THREE_MODELS =
    R"({"models":[{"name":"llama3:8b","model":"llama3:8b","size":4661224676},)"
    R"({"name":"llava:7b","model":"llava:7b","size":4000000000},{"name":"moondream:latest","size":1738000000}]})";

TEST(AiProbe, ServerStatesAsTheyAnswer) {
    struct Case {
        const char* what;
        int status;
        std::string body;
        bool stop;
        AiAvailability state;
    };
    const Case cases[] = {
        {"404", 404, "", false, AiAvailability::Unavailable},
        {"204 without a body", 204, "", false, AiAvailability::Available},
        {"refused", 200, "", true, AiAvailability::Unavailable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vntest::FakeOllama fake;
        fake.set_tags(c.status, c.body);
        if (c.stop) fake.stop();
        vntest::AppHarness h(options_for(fake.url()));
        App& app = h.app();
        ASSERT_TRUE(vntest::run_until(h, [&] { return app.ai_state != AiAvailability::Unknown; }));
        EXPECT_EQ(app.ai_state, c.state);
        EXPECT_EQ(app.ai_worker.has_value(), c.state == AiAvailability::Available);
        if (c.state == AiAvailability::Available) {
            // The list request failed (no JSON): an empty list, not asked again.
            EXPECT_TRUE(app.models_loaded);
            EXPECT_TRUE(app.ai_models.empty());
        }
    }
}

TEST(AiProbe, ASilentServerNeverHoldsAFrame) {
    vntest::LoopbackPort silent(true);  // connections complete, nothing is ever answered
    vntest::AppHarness h(options_for(silent.url()));
    App& app = h.app();
    std::chrono::steady_clock::duration longest{};
    const bool answered = vntest::run_until(h, [&] {
        const auto t0 = std::chrono::steady_clock::now();
        h.frame();
        longest = std::max(longest, std::chrono::steady_clock::now() - t0);
        return app.ai_state != AiAvailability::Unknown;
    });
    ASSERT_TRUE(answered);
    EXPECT_EQ(app.ai_state, AiAvailability::Unavailable);
    EXPECT_LT(longest, 100ms);
}

TEST(AiProbe, FirstSuccessListsTheModelsAndChoosesTheFirstVisionModel) {
    vntest::FakeOllama fake;
    fake.set_tags(200, THREE_MODELS);
    vntest::AppHarness h(options_for(fake.url()));
    App& app = h.app();
    ASSERT_TRUE(vntest::run_until(h, [&] { return app.models_loaded; }));
    EXPECT_EQ(app.ai_state, AiAvailability::Available);
    ASSERT_EQ(app.ai_models.size(), 3u);
    EXPECT_EQ(app.ai_model, "llava:7b");
    EXPECT_NEAR(app.ai_models[1].size_gib, 3.725, 0.001);
    quor::set_lang(quor::Lang::Fr);
    EXPECT_EQ(ai_model_entry_label(app.ai_models[1]), "llava:7b (3,7 Go)");

    // The check button: the next frame probes again; a model chosen by the user stays chosen.
    app.ai_model = "moondream:latest";
    const int before = fake.tags_count();
    check_ai_server(app);
    EXPECT_EQ(app.ai_state, AiAvailability::Unknown);
    ASSERT_TRUE(vntest::run_until(h, [&] { return app.models_loaded; }));
    EXPECT_GT(fake.tags_count(), before);
    EXPECT_EQ(app.ai_model, "moondream:latest");
}

TEST(AiProbe, TheServerGoingAwayAndComingBackKeepsOneWorker) {
    vntest::FakeOllama fake;
    fake.set_tags(200, THREE_MODELS);
    vntest::AppHarness h(options_for(fake.url()));
    App& app = h.app();
    ASSERT_TRUE(vntest::run_until(h, [&] { return app.ai_state == AiAvailability::Available; }));
    const auto* worker = &*app.ai_worker;
    fake.stop();
    check_ai_server(app);
    ASSERT_TRUE(vntest::run_until(h, [&] { return app.ai_state == AiAvailability::Unavailable; }));
    EXPECT_TRUE(app.ai_worker.has_value());

    // Back on the same port (the program's address is fixed).
    fake.set_tags(200, R"({"models":[]})");
    fake.start_again();
    check_ai_server(app);
    ASSERT_TRUE(vntest::run_until(h, [&] { return app.ai_state == AiAvailability::Available; }));
    EXPECT_EQ(&*app.ai_worker, worker);
}

// A probe whose thread cannot start: the server counts as not running, the inspector says why under its state,
// and the next probe that runs finds the server and clears it.
TEST(AiProbe, AProbeThatCannotStartSaysWhyUntilOneRuns) {
    vntest::FakeOllama fake;
    fake.set_tags(200, THREE_MODELS);
    std::optional<vntest::AppHarness> h;
    {
        vntest::NoThreads none;
        h.emplace(options_for(fake.url()));  // its first frames probe
    }
    App& app = h->app();
    app.about.open = false;
    h->frame();
    EXPECT_EQ(app.ai_state, AiAvailability::Unavailable);
    ASSERT_TRUE(app.ai_probe_error);
    EXPECT_EQ(*app.ai_probe_error, vntest::NoThreads::system_text());
    // In the interface's language, as every text it shows.
    for (const auto& [lang, said] : {std::pair{quor::Lang::Fr, "t\xC3\xA2" "che non d\xC3\xA9" "marr\xC3\xA9" "e : "},
                                     std::pair{quor::Lang::En, "job not started: "}}) {
        quor::set_lang(lang);
        h->frame();
        const std::vector<std::string> texts = h->texts_in("quor_inspector");
        EXPECT_NE(std::find(texts.begin(), texts.end(), said + vntest::NoThreads::system_text()), texts.end()) << said;
    }
    quor::set_lang(quor::Lang::Fr);

    check_ai_server(app);
    ASSERT_TRUE(vntest::run_until(*h, [&] { return app.ai_state == AiAvailability::Available; }));
    EXPECT_FALSE(app.ai_probe_error);
    EXPECT_TRUE(app.ai_worker);
}

// A periodic probe whose thread cannot start, while the server runs: the check says it could not run, in both
// languages, and the server keeps the state the last check found (its jobs can still be asked for).
TEST(AiProbe, ACheckThatCannotRunSaysSoAndKeepsTheServersState) {
    vntest::FakeOllama fake;
    fake.set_tags(200, THREE_MODELS);
    vntest::AppHarness h(options_for(fake.url()));
    App& app = h.app();
    app.about.open = false;
    ASSERT_TRUE(vntest::run_until(h, [&] { return app.ai_state == AiAvailability::Available; }));
    app.last_ai_probe = Clock::now() - std::chrono::seconds(60);  // the next frame's probe is due
    {
        vntest::NoThreads none;
        h.frame();
    }
    h.frame();
    ASSERT_TRUE(app.ai_probe_error);
    EXPECT_EQ(app.ai_state, AiAvailability::Available);
    for (const auto& [lang, said, not_said] :
         {std::tuple{quor::Lang::Fr, "Vérification impossible", "Ollama inactif"},
          std::tuple{quor::Lang::En, "Check could not run", "Ollama not running"}}) {
        quor::set_lang(lang);
        h.frame();
        const std::vector<std::string> texts = h.texts_in("quor_inspector");
        EXPECT_NE(std::find(texts.begin(), texts.end(), said), texts.end()) << said;
        EXPECT_EQ(std::find(texts.begin(), texts.end(), not_said), texts.end()) << not_said;
    }
    quor::set_lang(quor::Lang::Fr);
    check_ai_server(app);
    ASSERT_TRUE(vntest::run_until(h, [&] { return app.ai_state == AiAvailability::Available && !app.ai_probe_error; }));
}

// [SECTION] Grid menu -----------------------------------------------------------------------------------------

class GridMenuTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake.set_tags(200, THREE_MODELS);
        h = std::make_unique<vntest::AppHarness>(options_for(fake.url()));
        App& a = app();
        a.about.open = false;
        a.current_folder = dir.string();
        for (int i = 0; i < 3; ++i) {
            const std::string p = (dir / ("IMG_" + std::to_string(100 + i) + ".jpg")).string();
            std::ofstream(p) << "x";
            a.all_photos.edit().push_back(p);
            a.thumb_textures[p] = quor::Texture{static_cast<std::uint32_t>(5000 + i), 384, 256};
            auto img = std::make_shared<RgbaImage>();
            img->width = 40;
            img->height = 30;
            img->pixels.assign(40 * 30 * 4, static_cast<std::uint8_t>(60 * i + 40));
            a.thumb_images[p] = img;
        }
        a.displayed = a.all_photos;
        a.current = 0;
        ASSERT_TRUE(vntest::run_until(*h, [&] { return a.models_loaded && a.ai_worker; }));
        ASSERT_EQ(a.ai_model, "llava:7b");
    }
    void TearDown() override { h.reset(); }
    App& app() { return h->app(); }
    std::string photo(int i) const { return (dir / ("IMG_" + std::to_string(100 + i) + ".jpg")).string(); }
    std::string open_menu(int position, const std::string& for_photo) {
        return vntest::open_grid_menu(*h, position, for_photo);
    }
    std::vector<float> entry_centres(const std::string& popup) { return vntest::grid_menu_entry_centres(*h, popup); }
    void click_entry(const std::string& popup, std::size_t index) {
        ASSERT_TRUE(vntest::click_grid_menu_entry(*h, popup, index));
    }

    vntest::FakeOllama fake;
    vntest::Scratch scratch{"ai_ui"};
    fs::path dir = scratch.path;
    std::unique_ptr<vntest::AppHarness> h;
};

TEST_F(GridMenuTest, DescribeRateAndAdjustReachThePhotoAndItsSidecar) {
    std::ofstream(dir / "IMG_101.xmp") << "<x:xmpmeta>\n <rdf:RDF>\n  <rdf:Description rdf:about=\"\">\n"
                                          "  </rdf:Description>\n </rdf:RDF>\n</x:xmpmeta>\n";
    fake.set_chat(vntest::FakeOllama::chat_answer({"Un chat ", "sur un mur."}));
    click_entry(open_menu(1, photo(1)), 3);  // "Décrire la photo"
    EXPECT_TRUE(app().show_ai_console);
    ASSERT_TRUE(vntest::run_until(*h, [&] { return vntest::records(app()).meta[photo(1)].ai_description.has_value(); }));
    EXPECT_EQ(*vntest::records(app()).meta[photo(1)].ai_description, "Un chat sur un mur.");
    // With the next save, on the save writer.
    EXPECT_TRUE(vntest::run_until(
        *h, [&] { return vntest::slurp(dir / "IMG_101.xmp").find("Un chat sur un mur.") != std::string::npos; }));

    fake.set_chat(vntest::FakeOllama::chat_answer(
        {R"({"artistique": 4, "technique": 3,)", R"( "global": 5, "commentaire": "Belle lumière"})"}));
    click_entry(open_menu(1, photo(1)), 4);  // "Noter la photo"
    ASSERT_TRUE(vntest::run_until(*h, [&] { return vntest::records(app()).meta[photo(1)].ai_rating_overall.has_value(); }));
    const ImageMeta& m = vntest::records(app()).meta[photo(1)];
    EXPECT_EQ(m.stars, 5);
    EXPECT_EQ(m.ai_rating_artistic, 4);
    EXPECT_EQ(m.ai_rating_comment, "Belle lumière");

    fake.set_chat(vntest::FakeOllama::chat_answer({R"({"Exposure2012": 0.4, "Contrast2012": 15})"}));
    click_entry(open_menu(1, photo(1)), 5);  // "Générer des corrections XMP"
    ASSERT_TRUE(vntest::run_until(*h, [&] { return vntest::records(app()).adjustments.count(photo(1)) > 0; }));
    EXPECT_FLOAT_EQ(vntest::records(app()).adjustments[photo(1)].brightness, 0.4f);
    EXPECT_FLOAT_EQ(vntest::records(app()).adjustments[photo(1)].contrast, 15.0f);

    // The worker counts a job off just before it sends its result: frames until the third line has ended.
    ASSERT_TRUE(vntest::run_until(*h, [&] {
        return app().ai_worker->pending->load() == 0 && app().ai_log.size() == 3 && !app().ai_log.back().running;
    }));
    h->frame();
    ASSERT_EQ(app().ai_log.size(), 3u);
    for (const AiLogEntry& e : app().ai_log) {
        EXPECT_FALSE(e.running);
        EXPECT_FALSE(e.failed) << e.body;
        EXPECT_EQ(e.file, "IMG_101.jpg");
    }
    EXPECT_EQ(app().ai_log[0].body, "Un chat sur un mur.");
    EXPECT_EQ(fake.chat_requests().size(), 3u);
}

TEST_F(GridMenuTest, TheMenuActsOnItsPhotoAfterTheListIsRebuilt) {
    fake.set_chat(vntest::FakeOllama::chat_answer({"Une route."}));
    const std::string popup = open_menu(1, photo(1));
    ASSERT_TRUE(h->window_visible(popup));
    // A result or a filter rebuilds the list while the menu is open: the photo moves to the first cell.
    std::swap(app().displayed[0], app().displayed[1]);
    h->frame();
    ASSERT_TRUE(h->window_visible(popup));
    click_entry(popup, 3);
    ASSERT_TRUE(vntest::run_until(*h, [&] { return app().ai_worker->pending->load() == 0 && !app().ai_log.empty() &&
                                           !app().ai_log.back().running; }));
    h->frame();
    EXPECT_EQ(vntest::records(app()).meta[photo(1)].ai_description, "Une route.");
    EXPECT_FALSE(vntest::records(app()).meta[photo(0)].ai_description.has_value());
}

TEST_F(GridMenuTest, PickTheBestQueuesOneJobForTheBurstAndRejectsTheOthersSent) {
    App& a = app();
    for (const std::string& p : a.all_photos) {
        const std::vector<std::uint8_t> jpeg = encode_jpeg(*a.thumb_images[p], 85);
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()),
                                                 static_cast<std::streamsize>(jpeg.size()));
    }
    // Capture times 300 ms apart: one burst of three, whatever regroups it.
    for (std::size_t i = 0; i < a.all_photos.size(); ++i)
        a.exif[a.all_photos[i]].timestamp_ms = 1700000000000 + 300 * static_cast<std::int64_t>(i);
    a.group_bursts = true;
    regroup_bursts(a, Clock::now());
    ASSERT_EQ(a.bursts.size(), 1u);
    ASSERT_EQ(a.displayed.size(), 1u);
    fake.set_chat(vntest::FakeOllama::chat_answer({R"({"meilleure": 2, "note": 4, "raison": "nette"})"}));
    click_entry(open_menu(0, photo(0)), 8);  // "Choisir la meilleure de la rafale"
    EXPECT_TRUE(a.show_ai_console);
    ASSERT_TRUE(vntest::run_until(*h, [&] {
        return a.ai_worker->pending->load() == 0 && vntest::records(a).meta[photo(1)].ai_rating_comment.has_value();
    }));
    h->frame();
    ASSERT_EQ(fake.chat_requests().size(), 1u);
    ASSERT_EQ(a.ai_log.size(), 1u);
    EXPECT_FALSE(a.ai_log[0].failed) << a.ai_log[0].body;
    EXPECT_TRUE(vntest::records(a).meta[photo(0)].reject);
    EXPECT_FALSE(vntest::records(a).meta[photo(1)].reject);
    EXPECT_TRUE(vntest::records(a).meta[photo(2)].reject);
    EXPECT_EQ(vntest::records(a).meta[photo(1)].ai_rating_comment, "nette (★4)");
}

TEST_F(GridMenuTest, APhotoWithoutADecodedImageIsLoadedForItsJobAndAnswered) {
    App& a = app();
    const std::vector<std::uint8_t> jpeg = encode_jpeg(*a.thumb_images[photo(2)], 85);
    std::ofstream(photo(2), std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()),
                                                   static_cast<std::streamsize>(jpeg.size()));
    a.thumb_images.erase(photo(2));  // its preview texture may be cached, its decoded image is gone
    fake.set_chat(vntest::FakeOllama::chat_answer({"Un escalier."}));
    start_ai_action(a, photo(2), AiTask::Describe);
    EXPECT_EQ(a.ai_worker->pending->load(), 1u);
    ASSERT_TRUE(vntest::run_until(*h, [&] {
        return a.ai_worker->pending->load() == 0 && vntest::records(a).meta[photo(2)].ai_description.has_value();
    }));
    h->frame();
    EXPECT_EQ(vntest::records(a).meta[photo(2)].ai_description, "Un escalier.");
    const std::vector<std::string> bodies = fake.chat_requests();
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_NE(bodies[0].find("\"images\":[\"/9j/"), std::string::npos);  // a JPEG was sent
}

// Its loading thread cannot start: the job is taken back from the count and its console line ends failed with
// the error text; nothing reaches the server.
TEST_F(GridMenuTest, APhotoWhoseLoadingCannotStartEndsFailedInTheConsole) {
    App& a = app();
    a.thumb_images.erase(photo(2));
    {
        vntest::NoThreads none;
        start_ai_action(a, photo(2), AiTask::Describe);
    }
    EXPECT_EQ(a.ai_worker->pending->load(), 0u);
    EXPECT_TRUE(a.show_ai_console);
    ASSERT_EQ(a.ai_log.size(), 1u);
    EXPECT_TRUE(a.ai_log[0].failed);
    EXPECT_FALSE(a.ai_log[0].running);
    EXPECT_EQ(a.ai_log[0].body, std::string(THREAD_NOT_STARTED) + vntest::NoThreads::system_text());
    EXPECT_EQ(a.ai_log[0].file, fs::path(photo(2)).filename().string());
    h->frames(3);
    EXPECT_TRUE(fake.chat_requests().empty());
    EXPECT_FALSE(vntest::records(a).meta[photo(2)].ai_description);
}

// The worker's thread could not start when the server was found: a job asked for then tries again, and when it
// still cannot start, its console line (under the photo, or the burst's first photo) ends failed with the error
// text; once threads can start, the same job reaches the worker.
TEST_F(GridMenuTest, AJobWhoseWorkerCannotStartEndsFailedInTheConsole) {
    App& a = app();
    const std::function<void()> asks[] = {
        [&] { start_ai_action(a, photo(1), AiTask::Describe); },
        [&] { queue_burst_pick(a, {photo(1), photo(2)}); },
    };
    fake.set_chat(vntest::FakeOllama::chat_answer({"Un escalier."}));
    for (const auto& ask : asks) {
        a.ai_worker.reset();
        a.ai_log.clear();
        a.show_ai_console = false;
        {
            vntest::NoThreads none;
            ask();
        }
        EXPECT_FALSE(a.ai_worker);
        EXPECT_TRUE(a.show_ai_console);
        ASSERT_EQ(a.ai_log.size(), 1u);
        EXPECT_TRUE(a.ai_log[0].failed);
        EXPECT_FALSE(a.ai_log[0].running);
        EXPECT_EQ(a.ai_log[0].file, "IMG_101.jpg");
        EXPECT_EQ(a.ai_log[0].body, std::string(THREAD_NOT_STARTED) + vntest::NoThreads::system_text());

        ask();
        ASSERT_TRUE(a.ai_worker);
        ASSERT_TRUE(vntest::run_until(*h, [&] {
            return a.ai_worker->pending->load() == 0 && vntest::records(a).meta[photo(1)].ai_description.has_value();
        }));
        h->frame();
        ASSERT_EQ(a.ai_log.size(), 2u);
        EXPECT_FALSE(a.ai_log[1].running);
        EXPECT_EQ(a.ai_log[1].body.find(THREAD_NOT_STARTED), std::string::npos) << a.ai_log[1].body;
    }
    EXPECT_EQ(vntest::records(a).meta[photo(1)].ai_description, "Un escalier.");
}

// A download whose thread cannot start ends at once, its line saying why; Pull can be pressed again.
TEST_F(GridMenuTest, ADownloadThatCannotStartEndsWithItsErrorLine) {
    {
        vntest::NoThreads none;
        start_model_download(app());
    }
    ASSERT_TRUE(vntest::run_until(*h, [&] { return !app().pulling_model; }));
    EXPECT_EQ(in_language(app().pull_status, false),
              "[ERREUR] " + in_language(THREAD_NOT_STARTED, false) + vntest::NoThreads::system_text());
    h->frame();
    const std::string said = "[ERREUR] t\xC3\xA2" "che non d\xC3\xA9" "marr\xC3\xA9" "e : " + vntest::NoThreads::system_text();
    const std::vector<std::string> texts = h->texts_in("quor_inspector");
    EXPECT_NE(std::find_if(texts.begin(), texts.end(), [&](const std::string& t) { return t.ends_with(said); }), texts.end())
        << "the line in the interface's language";
    fake.set_pull({R"({"status":"success"})"});
    start_model_download(app());
    ASSERT_TRUE(vntest::run_until(*h, [&] { return !app().pulling_model; }));
    EXPECT_EQ(in_language(app().pull_status, false), "Terminé ✓");
}

// [SECTION] Model download and console -------------------------------------------------------------------------

TEST_F(GridMenuTest, DownloadShowsItsLinesAndAnErrorEndsIt) {
    fake.set_pull({R"({"status":"pulling manifest"})", R"({"status":"pulling abc","total":1000,"completed":500})",
                   R"({"error":"disque plein"})"});
    start_model_download(app());
    ASSERT_TRUE(app().pulling_model.has_value());
    ASSERT_TRUE(vntest::run_until(*h, [&] { return !app().pulling_model; }));
    EXPECT_EQ(in_language(app().pull_status, false), "[ERREUR] disque plein");
    EXPECT_FALSE(app().models_loaded);  // the list is asked again at the next probe
    // Pull works again.
    fake.set_pull({R"({"status":"success"})"});
    start_model_download(app());
    ASSERT_TRUE(app().pulling_model.has_value());
    ASSERT_TRUE(vntest::run_until(*h, [&] { return !app().pulling_model; }));
    EXPECT_EQ(in_language(app().pull_status, false), "Terminé ✓");
}

// The download's line shows while it runs and goes with its success; a failed download's line stays.
TEST_F(GridMenuTest, TheDownloadLineShowsWhileItRunsAndGoesWithItsSuccess) {
    auto pull_lines = [&] {
        std::vector<std::string> lines;
        for (const std::string& t : h->texts_in("quor_inspector"))
            if (t.starts_with("Pull ")) lines.push_back(t);
        return lines;
    };
    // The success line comes a while after the progress line.
    fake.on_pull = [](const httplib::Request&) {
        vntest::FakeReply r;
        r.pieces = {R"({"status":"pulling abc","total":1000,"completed":500})" "\n", R"({"status":"success"})" "\n"};
        r.piece_delay = std::chrono::milliseconds(600);
        return r;
    };
    start_model_download(app());
    ASSERT_TRUE(vntest::run_until(*h, [&] { return app().pull_status.find("50%") != std::string::npos; }));
    ASSERT_TRUE(app().pulling_model);
    h->frame();
    EXPECT_EQ(pull_lines(), std::vector<std::string>{"Pull llava:7b : pulling abc \xE2\x80\x94 50%"}) << "while it runs";
    ASSERT_TRUE(vntest::run_until(*h, [&] { return !app().pulling_model; }));
    h->frame();
    EXPECT_EQ(in_language(app().pull_status, false), "Termin\xC3\xA9 \xE2\x9C\x93");
    EXPECT_TRUE(pull_lines().empty()) << pull_lines().front();

    fake.set_pull({R"({"error":"disque plein"})"});
    start_model_download(app());
    ASSERT_TRUE(vntest::run_until(*h, [&] { return !app().pulling_model; }));
    h->frame();
    EXPECT_EQ(pull_lines(), std::vector<std::string>{"Pull llava:7b : [ERREUR] disque plein"});
    quor::set_lang(quor::Lang::En);
    h->frame();
    EXPECT_EQ(pull_lines(), std::vector<std::string>{"Pull llava:7b: [ERROR] disque plein"});
    quor::set_lang(quor::Lang::Fr);
}

TEST_F(GridMenuTest, ConsoleDrawsTextsAsTheyAreAndEscapeClosesIt) {
    App& a = app();
    for (std::uint64_t j = 1; j <= 3; ++j) {
        AiLogEntry e;
        e.job = j;
        e.file = "IMG_100.jpg";
        e.body = "%s %n ##x";  // never read as a format or an id
        a.ai_log.push_back(e);
    }
    a.show_ai_console = true;
    h->frame();
    ASSERT_TRUE(h->window_visible("vn_ai_console"));
    const ImRect r = h->window_rect("vn_ai_console");
    EXPECT_GE(r.GetWidth(), 320.0f);
    h->press(vntest::escape_key());
    EXPECT_FALSE(a.show_ai_console);
    EXPECT_EQ(a.ai_log.size(), 3u);
}

}  // namespace
}  // namespace vn
