// The AI tick's bookkeeping without a server: console lines merged by job, the 300-line limit, and results
// applied to the photo they were made for (or refused once it has left the folder).
#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "app/ai/ai_ui.h"
#include "app/decode_workers/decode_workers.h"
#include "app/library/library.h"
#include "info/exif.h"
#include "support/files.h"
#include "support/records.h"
#include "xmp/xmp.h"

namespace vn {
namespace {

namespace fs = std::filesystem;

AiLogEntry entry(std::uint64_t job, std::string file, std::string body, bool running, bool failed = false,
                 std::optional<std::uint64_t> ms = std::nullopt) {
    AiLogEntry e;
    e.job = job;
    e.time = "12:00:00";
    e.file = std::move(file);
    e.prompt = running ? "prompt" : "";
    e.body = std::move(body);
    e.running = running;
    e.failed = failed;
    e.duration_ms = ms;
    return e;
}

TEST(AiConsole, EntriesMergeIntoTheirJobsLine) {
    std::vector<AiLogEntry> log;
    take_ai_log_entry(log, entry(1, "a.jpg", "", true));
    take_ai_log_entry(log, entry(1, "a.jpg", "Un", true));
    take_ai_log_entry(log, entry(2, "a.jpg", "", true));  // a second job on the same photo: a line of its own
    take_ai_log_entry(log, entry(1, "a.jpg", "Un chat", false, false, 2300));
    take_ai_log_entry(log, entry(2, "a.jpg", "connexion refusée", false, true, 12));
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].body, "Un chat");
    EXPECT_FALSE(log[0].running);
    EXPECT_FALSE(log[0].failed);
    EXPECT_EQ(log[0].duration_ms, 2300u);
    EXPECT_EQ(log[0].prompt, "prompt");  // the end entry's empty prompt does not replace it
    EXPECT_TRUE(log[1].failed);
    EXPECT_EQ(log[1].duration_ms, 12u);

    // A burst's label changes once its photos are encoded: still one line.
    take_ai_log_entry(log, entry(3, "Rafale (3 photos)", "", true));
    take_ai_log_entry(log, entry(3, "Rafale (2 photos)", "{", true));
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[2].file, "Rafale (2 photos)");

    // Cleared while the job runs: its next entry starts a new line.
    log.clear();
    take_ai_log_entry(log, entry(3, "Rafale (2 photos)", "{\"meilleure\"", true));
    EXPECT_EQ(log.size(), 1u);
}

TEST(AiConsole, KeepsTheNewest300Lines) {
    std::vector<AiLogEntry> log;
    for (std::uint64_t j = 1; j <= 301; ++j) take_ai_log_entry(log, entry(j, "a.jpg", "", false));
    ASSERT_EQ(log.size(), AI_LOG_LIMIT);
    EXPECT_EQ(log.front().job, 2u);
    EXPECT_EQ(log.back().job, 301u);
}

TEST(AiConsole, DurationsAndPromptLines) {
    quor::set_lang(quor::Lang::Fr);
    EXPECT_EQ(ai_console_duration(999), "— 999 ms");
    EXPECT_EQ(ai_console_duration(1000), "— 1,0 s");
    EXPECT_EQ(ai_console_duration(65432), "— 65,4 s");
    quor::set_lang(quor::Lang::En);
    EXPECT_EQ(ai_console_duration(65432), "— 65.4 s");
    quor::set_lang(quor::Lang::Fr);
    EXPECT_EQ(ai_prompt_first_line("Note cette photo\r\nRéponds"), "Note cette photo");
    EXPECT_EQ(ai_prompt_first_line("Une ligne"), "Une ligne");
    EXPECT_EQ(ai_prompt_first_line(""), "");
}

class AiResults : public ::testing::Test {
protected:
    void SetUp() override {
        app.current_folder = dir.string();
        for (const char* n : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"}) {
            const std::string p = (dir / n).string();
            std::ofstream(p) << "x";
            app.all_photos.edit().push_back(p);
        }
        app.displayed = app.all_photos;
        app.current = 0;
        app.folder_generation = 7;
    }

    std::string photo(char c) const { return (dir / (std::string(1, c) + ".jpg")).string(); }
    AiResult result(char c, AiOutcome outcome, std::uint64_t job = 1) const {
        AiResult r;
        r.job = job;
        r.generation = app.folder_generation;
        r.path = photo(c);
        r.outcome = std::move(outcome);
        return r;
    }

    // The folder opened as the program opens it, read from the disk, its workers started.
    void open_the_folder() {
        env.set("LOCALAPPDATA", (dir / "appdata").c_str());  // the thumbnail cache
        auto [tx, rx] = make_channel<ExifResult>();
        app.exif_tx = tx;
        app.exif_rx = std::move(rx);
        open_folder(app, dir.string());
        app.folder_generation = 7;
    }

    vntest::EnvGuard env;  // outlives the App and its workers
    vntest::Scratch scratch{"ai_results"};
    fs::path dir = scratch.path;
    App app;
};

TEST_F(AiResults, DescriptionGoesToTheRecordAndTheExistingSidecar) {
    std::ofstream(dir / "a.xmp") << "<x:xmpmeta>\n <rdf:RDF>\n  <rdf:Description rdf:about=\"\">\n  </rdf:Description>\n"
                                    " </rdf:RDF>\n</x:xmpmeta>\n";
    apply_ai_result(app, result('a', AiDescription{"Un chat <noir> & blanc"}));
    EXPECT_EQ(vntest::records(app).meta[photo('a')].ai_description, "Un chat <noir> & blanc");
    EXPECT_TRUE(vntest::records(app).state_dirty);
    EXPECT_TRUE(vntest::records(app).xmp_dirty);
    save_pending_changes(app);  // the save writer puts it into the sidecar
    EXPECT_NE(vntest::slurp(dir / "a.xmp").find("<rdf:li xml:lang=\"fr\">Un chat &lt;noir&gt; &amp; blanc</rdf:li>"),
              std::string::npos);
    // A photo without a sidecar gets none.
    apply_ai_result(app, result('b', AiDescription{"Une route"}));
    EXPECT_EQ(vntest::records(app).meta[photo('b')].ai_description, "Une route");
    EXPECT_FALSE(fs::exists(dir / "b.xmp"));
}

// exiftool's sidecar (one description per namespace, dc in the second) and another program's with a caption
// in two languages: described, rated and saved, then the folder opened again. exiv2 reads each file whole,
// with the other program's values, its caption, the French description and the rating.
TEST_F(AiResults, DescribedForeignSidecarsStayReadableAndTakeLaterSaves) {
    const fs::path fixtures = fs::path(VN_SOURCE_DIR) / "tests/library/fixtures";
    fs::copy_file(fixtures / "exiftool_blocks.xmp", dir / "a.xmp");
    fs::copy_file(fixtures / "other_caption.xmp", dir / "b.xmp");
    open_the_folder();

    apply_ai_result(app, result('a', AiDescription{"Un phare & la mer"}));
    apply_ai_result(app, result('b', AiDescription{"Une plage"}));
    for (auto [c, stars] : {std::pair{'a', 4}, std::pair{'b', 5}}) {
        app.current = std::find(app.displayed.begin(), app.displayed.end(), photo(c)) - app.displayed.begin();
        set_stars(app, static_cast<std::uint8_t>(stars));
    }
    save_pending_changes(app);
    open_folder(app, dir.string());
    EXPECT_EQ(vntest::records(app).meta[photo('a')].stars, 4);
    EXPECT_EQ(vntest::records(app).meta[photo('b')].stars, 5);
    EXPECT_EQ(vntest::records(app).meta[photo('b')].ai_description, "Une plage");
    stop_decode_workers(app);

    // Every value as text; a language alternative's items as "lang: text" lines, in language order.
    auto reads = [&](char c) {
        std::map<std::string, std::string> out;
        Exiv2::XmpData xmp;
        EXPECT_EQ(Exiv2::XmpParser::decode(xmp, vntest::slurp(dir / (std::string(1, c) + ".xmp"))), 0) << c;
        for (const Exiv2::Xmpdatum& d : xmp) {
            out[d.key()] = d.toString();
            if (auto* alt = dynamic_cast<const Exiv2::LangAltValue*>(&d.value())) {
                std::map<std::string, std::string> items(alt->value_.begin(), alt->value_.end());
                out[d.key()].clear();
                for (const auto& [lang, text] : items) out[d.key()] += lang + ": " + text + "\n";
            }
        }
        return out;
    };
    std::map<std::string, std::string> a = reads('a');
    EXPECT_EQ(a["Xmp.xmp.Rating"], "4");
    EXPECT_EQ(a["Xmp.dc.description"], "fr: Un phare & la mer\n");
    EXPECT_EQ(a["Xmp.xmp.Label"], "Blue");
    EXPECT_EQ(a["Xmp.crs.Exposure2012"], "+0.50");
    EXPECT_EQ(a["Xmp.photoshop.City"], "Brest");
    EXPECT_EQ(a["Xmp.dc.subject"], "mer, phare");
    std::map<std::string, std::string> b = reads('b');
    EXPECT_EQ(b["Xmp.xmp.Rating"], "5");
    EXPECT_EQ(b["Xmp.dc.description"],
              "de: Bildunterschrift des Fotografen\nfr: Une plage\nx-default: Légende du photographe\n");
    EXPECT_EQ(b["Xmp.xmp.Label"], "Orange");
    EXPECT_EQ(b["Xmp.other.Album"], "Bretagne 2024");
    EXPECT_EQ(b["Xmp.dc.subject"], "phare");
}

// A photo's read may hold exiv2 (one lock for the whole program) for as long as a slow file takes: the window
// never waits for it to put a description into another program's sidecar; the save writer does.
TEST_F(AiResults, ADescriptionNeverHoldsTheWindowWhileAPhotoIsBeingRead) {
    fs::copy_file(fs::path(VN_SOURCE_DIR) / "tests/library/fixtures/exiftool_blocks.xmp", dir / "a.xmp");
    std::promise<void> holding;
    std::thread reader([&] {
        const auto lock = lock_exif_reader(ExifUse::Photo);
        holding.set_value();
        std::this_thread::sleep_for(std::chrono::seconds(2));
    });
    holding.get_future().wait();
    const auto start = std::chrono::steady_clock::now();
    apply_ai_result(app, result('a', AiDescription{"Un phare"}));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_EQ(vntest::records(app).meta[photo('a')].ai_description, "Un phare");
    save_pending_changes(app);  // on the writer, once the read is done
    reader.join();
    Exiv2::XmpData xmp;
    ASSERT_EQ(Exiv2::XmpParser::decode(xmp, vntest::slurp(dir / "a.xmp")), 0);
    auto it = xmp.findKey(Exiv2::XmpKey("Xmp.dc.description"));
    ASSERT_NE(it, xmp.end());
    const auto* alt = dynamic_cast<const Exiv2::LangAltValue*>(&it->value());
    ASSERT_NE(alt, nullptr);
    EXPECT_EQ(alt->value_.at("fr"), "Un phare");
}

TEST_F(AiResults, RatingsFillOnlyWhatTheAnswerHeld) {
    struct Case {
        std::uint8_t stars_before;
        AiRatings ratings;
        std::uint8_t stars_after;
        std::optional<std::uint8_t> artistic_after;
        std::optional<std::string> comment_after;
    };
    const Case cases[] = {
        {0, {"Net", 4, 3, 5}, 5, 4, "Net"},
        {3, {"Net", 4, 3, 5}, 3, 4, "Net"},
        // Only the overall score came back: the earlier artistic score and comment stay.
        {0, {std::nullopt, std::nullopt, std::nullopt, 2}, 2, 1, "avant"},
        // Nothing valid for the overall score: no stars are given.
        {0, {"Flou", 2, std::nullopt, std::nullopt}, 0, 2, "Flou"},
    };
    for (const Case& c : cases) {
        ImageMeta& m = vntest::records(app).meta[photo('a')];
        m = ImageMeta{};
        m.stars = c.stars_before;
        m.ai_rating_artistic = 1;
        m.ai_rating_comment = "avant";
        apply_ai_result(app, result('a', c.ratings));
        const ImageMeta& after = vntest::records(app).meta[photo('a')];
        EXPECT_EQ(after.stars, c.stars_after);
        EXPECT_EQ(after.ai_rating_artistic, c.artistic_after);
        EXPECT_EQ(after.ai_rating_comment, c.comment_after);
        EXPECT_EQ(after.ai_rating_overall, c.ratings.overall ? c.ratings.overall : std::nullopt);
    }
}

// Rating answers as models give them, applied, saved and read back by a new opening: one without an overall
// score and one with it out of range keep their scores and comment (the overall score 0, no stars), a whole
// one gives its stars too.
TEST_F(AiResults, RatingAnswersWithoutAUsableOverallScoreAreStillStored) {
    struct Case {
        char photo;
        const char* answer;
        std::optional<std::uint8_t> overall;
        std::uint8_t stars;
    };
    const Case cases[] = {
        {'a', R"({"artistique":4,"technique":3,"commentaire":"Net, bien exposé"})", 0, 0},
        {'b', R"({"artistique":4,"technique":3,"global":9,"commentaire":"Net, bien exposé"})", 0, 0},
        {'c', R"({"artistique":4,"technique":3,"global":5,"commentaire":"Net, bien exposé"})", 5, 5},
    };
    open_the_folder();
    for (const Case& c : cases) apply_ai_result(app, result(c.photo, answer_to_outcome(AiTask::Rate, c.answer)));
    save_pending_changes(app);
    open_folder(app, dir.string());
    stop_decode_workers(app);
    const std::map<std::string, ImageMeta> stored = load_folder_state(dir.string());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        ASSERT_EQ(stored.count(photo(c.photo)), 1u);
        const ImageMeta& m = vntest::records(app).meta[photo(c.photo)];
        EXPECT_EQ(m, stored.at(photo(c.photo)));
        EXPECT_EQ(m.ai_rating_artistic, 4);
        EXPECT_EQ(m.ai_rating_technical, 3);
        EXPECT_EQ(m.ai_rating_overall, c.overall);
        EXPECT_EQ(m.ai_rating_comment, "Net, bien exposé");
        EXPECT_EQ(m.stars, c.stars);
    }
}

TEST_F(AiResults, AdjustmentsAreClampedAndAllZeroChangesNothing) {
    ProposedAdjustments p;
    p.exposure = 2.5f;
    p.contrast = -250;
    p.tint = 12;
    apply_ai_result(app, result('a', AiAdjustments{p}));
    const AdjustParams& a = vntest::records(app).adjustments[photo('a')];
    EXPECT_EQ(a.brightness, 1.0f);
    EXPECT_EQ(a.contrast, -100.0f);
    EXPECT_EQ(a.tint, 12.0f);
    EXPECT_TRUE(vntest::records(app).xmp_dirty);
    EXPECT_FALSE(vntest::records(app).state_dirty);

    vntest::records(app).xmp_dirty = false;
    apply_ai_result(app, result('b', AiAdjustments{}));
    EXPECT_EQ(vntest::records(app).adjustments.count(photo('b')), 0u);
    EXPECT_FALSE(vntest::records(app).xmp_dirty);
}

TEST_F(AiResults, BurstPickRejectsTheOthersSentAndKeepsTheChosensComment) {
    vntest::records(app).meta[photo('b')].ai_rating_comment = "déjà";
    vntest::records(app).meta[photo('a')].stars = 4;  // kept before: rejected all the same
    AiBurstPick pick{photo('b'), {photo('a'), photo('b'), photo('c')}, "nette (★4)"};
    apply_ai_result(app, result('b', pick));
    EXPECT_TRUE(vntest::records(app).meta[photo('a')].reject);
    EXPECT_TRUE(vntest::records(app).meta[photo('c')].reject);
    EXPECT_FALSE(vntest::records(app).meta[photo('b')].reject);
    EXPECT_FALSE(vntest::records(app).meta[photo('d')].reject);  // not sent to the model
    EXPECT_EQ(vntest::records(app).meta[photo('b')].ai_rating_comment, "déjà");
    EXPECT_TRUE(vntest::records(app).state_dirty);
}

TEST_F(AiResults, AFailureChangesNoPhotoAndEndsItsLineFailed) {
    vntest::records(app).meta[photo('a')].ai_description = "avant";
    vntest::records(app).meta[photo('a')].stars = 2;
    take_ai_log_entry(app.ai_log, entry(4, "a.jpg", "", true));
    apply_ai_result(app, result('a', AiError{"Aucune image encodée"}, 4));
    EXPECT_EQ(vntest::records(app).meta[photo('a')].ai_description, "avant");
    EXPECT_EQ(vntest::records(app).meta[photo('a')].stars, 2);
    EXPECT_FALSE(vntest::records(app).state_dirty);
    ASSERT_EQ(app.ai_log.size(), 1u);
    EXPECT_FALSE(app.ai_log[0].running);
    EXPECT_TRUE(app.ai_log[0].failed);
    EXPECT_EQ(app.ai_log[0].body, "Aucune image encodée");  // a line without text of its own shows the error
}

TEST_F(AiResults, AResultClosesItsOwnJobsLineNotAnotherOnTheSamePhoto) {
    take_ai_log_entry(app.ai_log, entry(1, "a.jpg", "", true));
    take_ai_log_entry(app.ai_log, entry(2, "a.jpg", "", true));
    apply_ai_result(app, result('a', AiDescription{"Un chat"}, 1));
    ASSERT_EQ(app.ai_log.size(), 2u);
    EXPECT_FALSE(app.ai_log[0].running);
    EXPECT_TRUE(app.ai_log[1].running);
}

TEST_F(AiResults, AResultForAPhotoThatLeftTheFolderIsRefused) {
    struct Case {
        const char* what;
        std::function<void(App&, AiResult&)> change;
    };
    const Case cases[] = {
        {"renamed or moved away", [](App& a, AiResult& r) {
             std::erase(a.all_photos.edit(), r.path);
         }},
        {"another folder opened", [](App& a, AiResult&) { ++a.folder_generation; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        App fresh;
        fresh.current_folder = app.current_folder;
        fresh.all_photos = app.all_photos;
        fresh.folder_generation = app.folder_generation;
        take_ai_log_entry(fresh.ai_log, entry(9, "a.jpg", "Un chat", false));
        AiResult r = result('a', AiRatings{"Net", 4, 4, 4}, 9);
        c.change(fresh, r);
        apply_ai_result(fresh, r);
        EXPECT_EQ(vntest::records(fresh).meta.count(photo('a')), 0u);
        EXPECT_FALSE(vntest::records(fresh).state_dirty);
        ASSERT_EQ(fresh.ai_log.size(), 2u);
        EXPECT_TRUE(fresh.ai_log.back().failed);
        EXPECT_EQ(fresh.ai_log.back().job, 9u);
        EXPECT_EQ(in_language(fresh.ai_log.back().body, false), "Résultat ignoré : a.jpg n’est plus dans le dossier ouvert");
        EXPECT_EQ(in_language(fresh.ai_log.back().body, true), "Result ignored: a.jpg is no longer in the open folder");
    }
}

}  // namespace
}  // namespace vn
