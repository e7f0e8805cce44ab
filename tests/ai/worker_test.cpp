// The AI worker, the burst pick and the model download against the fake server.
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai/ai.h"
#include "decoder/cache.h"
#include "decoder/decoder.h"
#include "platform/platform.h"
#include "support/cache_root.h"
#include "support/fake_ollama.h"
#include "support/files.h"
#include "support/threads.h"
#include "test_util.h"

namespace vn {
namespace {

using namespace std::chrono_literals;
using vntest::chat_line;
using vntest::FakeOllama;
using vntest::FakeReply;
using vntest::english;
using vntest::french;
using json = nlohmann::json;

// Runs during static initialisation, before any test starts, so SetUp has initialised libcurl by
// the time the first client is made. GoogleTest owns and deletes the environment, hence the bare
// new.
const auto* const curl_env = ::testing::AddGlobalTestEnvironment(new vntest::CurlEnvironment);

// The limits are short so that a test whose server fails ends soon. Fields not set here,
// chat_line_timeout among them, keep their defaults; a test that needs another value changes the
// returned copy.
AiServer server_at(const FakeOllama& fake, std::chrono::milliseconds chat = 3000ms) {
    AiServer s;
    s.base_url = fake.url();
    s.chat_timeout = chat;
    s.probe_timeout = 1000ms;
    s.list_timeout = 1000ms;
    s.pull_timeout = 5000ms;
    return s;
}

// The id stays at its default, which the tests that don't set one expect to be 0. The generation
// of 7 is there to be found again in the result, which shows that it was carried through.
AiPhotoJob photo_job(AiTask task, std::string path = "/photos/IMG_0001.jpg") {
    AiPhotoJob job;
    job.generation = 7;
    job.path = std::move(path);
    job.image_b64 = "QUJD";
    job.task = task;
    job.model = "llava:7b";
    return job;
}

// Everything one job sent, once its result is in.
struct JobRecord {
    std::vector<AiLogEntry> entries;
    AiResult result;
};

// Calls the job function directly on the test's own thread, without a worker or a queue. The log
// is read only after the call returned, so try_recv needs no waiting: whatever the job logged is
// already in the channel.
JobRecord run_one(OllamaClient* client, const AiJob& job) {
    auto [log_tx, log_rx] = make_channel<AiLogEntry>();
    JobRecord r;
    // The client may be null, which is itself a tested case. std::get throws for a job that is
    // neither a photo nor a burst, so a new kind of job needs its own branch here.
    if (const auto* p = std::get_if<AiPhotoJob>(&job)) r.result = run_photo_job(client, *p, log_tx);
    else r.result = pick_best_of_burst(client, std::get<AiBurstJob>(job), log_tx);
    while (auto e = log_rx.try_recv()) r.entries.push_back(std::move(*e));
    return r;
}

// Checks the rules that hold for a job's entries whatever its outcome: a start and an end at
// least, with only the last one no longer running and carrying a duration. A failed ASSERT here
// leaves this helper only; the calling test goes on.
void expect_well_formed(const JobRecord& r, std::uint64_t id) {
    ASSERT_GE(r.entries.size(), 2u);
    // Written as i + 1 < size to leave out the last entry, which is checked on its own below.
    for (std::size_t i = 0; i + 1 < r.entries.size(); ++i) {
        EXPECT_TRUE(r.entries[i].running);
        EXPECT_FALSE(r.entries[i].duration_ms);
    }
    EXPECT_FALSE(r.entries.back().running);
    EXPECT_TRUE(r.entries.back().duration_ms);
    // The job number and the time stay those of the first entry throughout, so the later entries
    // can be matched to the line that the first one opened.
    for (const AiLogEntry& e : r.entries) {
        EXPECT_EQ(e.job, id);
        EXPECT_EQ(e.time, r.entries.front().time);
    }
    EXPECT_EQ(r.result.job, id);
    // The failed mark of the end entry and the kind of outcome must agree, in both directions: a
    // success marked as failed is as wrong as an unmarked error.
    EXPECT_EQ(r.entries.back().failed, std::holds_alternative<AiError>(r.result.outcome));
}

// [SECTION] Photo jobs

TEST(AiWorker, PhotoJobEntriesAndResult) {
    FakeOllama fake;
    // The answer is cut in the middle of the JSON, so it can be read only once the pieces are
    // joined: {"global": and 4} and an empty end piece give {"global":4}. The quotes are escaped
    // twice, once for C++ and once for the JSON string that the text sits in.
    fake.on_chat = [](const httplib::Request&) {
        return FakeReply{200, {chat_line("{\\\"global\\\":", false), chat_line("4}", false), chat_line("", true)}};
    };
    auto client = make_ollama_client(fake.url(), 3000ms);
    AiPhotoJob job = photo_job(AiTask::Rate);
    job.id = 41;
    JobRecord r = run_one(&*client, job);
    expect_well_formed(r, 41);
    EXPECT_EQ(r.entries.front().file, "IMG_0001.jpg");
    EXPECT_EQ(r.entries.front().prompt, RATE_PROMPT);
    EXPECT_EQ(r.entries.front().body, "");
    EXPECT_EQ(r.entries.back().body, "{\"global\":4}");
    EXPECT_EQ(r.result.path, job.path);
    EXPECT_EQ(r.result.generation, 7u);
    // The answer held only the global rating, so the other three values must stay unset and not
    // become zero.
    EXPECT_TRUE(r.result.outcome == AiOutcome(AiRatings{std::nullopt, {}, {}, 4}));
    const auto seen = fake.requests();
    ASSERT_EQ(seen.size(), 1u);
    // Compares the whole body, so the job's task, model and image must all have reached the
    // request unchanged.
    EXPECT_EQ(seen[0].body, chat_request_body(photo_chat_request(AiTask::Rate, "llava:7b", "QUJD")));
}

TEST(AiWorker, EveryFailureIsAFailedJobWithItsText) {
    struct Case {
        const char* name;
        FakeReply reply;
        AiTask task;
        // An empty string here accepts any text, as find("") returns 0; the check that the error
        // isn't empty still applies.
        const char* error;  // part of the error text
    };
    // The failures come from different stages: the HTTP status, a stream cut or ended without its
    // done line, an error sent within the stream, and complete answers that hold nothing usable.
    // In the time-out case the reply waits 2000 ms while the client gives up after 600 ms.
    const std::vector<Case> cases = {
        {"404", {404, {"{\"error\":\"model \\\"llava:7b\\\" not found\"}"}, {}, {}, false, false, false, false},
         AiTask::Describe, "not found"},
        {"cut", {200, {chat_line("Un chat", false), "{\"mess"}, {}, {}, true}, AiTask::Describe, ""},
        {"no done", {200, {chat_line("Un chat", false)}}, AiTask::Describe, "done"},
        {"error line", {200, {chat_line("Un", false), "{\"error\":\"out of memory\"}\n"}}, AiTask::Describe,
         "out of memory"},
        {"empty description", {200, {chat_line("  ", true)}}, AiTask::Describe, "Description vide"},
        {"not json", {200, {chat_line("Bof", true)}}, AiTask::Rate, "Parse JSON échoué: Bof"},
        {"nothing valid", {200, {chat_line("{\\\"global\\\":44}", true)}}, AiTask::Rate, "Aucune valeur valide"},
        {"time-out", {200, {chat_line("x", true)}, 2000ms}, AiTask::Adjust, "timed out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeOllama fake;
        // The reply is captured by reference. That works because the fake server lives inside the
        // loop body and is gone before c moves to the next case.
        fake.on_chat = [&](const httplib::Request&) { return c.reply; };
        auto client = make_ollama_client(fake.url(), 600ms);
        AiPhotoJob job = photo_job(c.task);
        job.id = 3;
        JobRecord r = run_one(&*client, job);
        expect_well_formed(r, 3);
        const auto* error = std::get_if<AiError>(&r.result.outcome);
        ASSERT_TRUE(error);
        EXPECT_NE(french(error->text).find(c.error), std::string::npos) << error->text;
        EXPECT_FALSE(error->text.empty());
        // The end entry and the result must carry the very same text, compared here before a
        // language is chosen.
        EXPECT_EQ(r.entries.back().body, error->text);
        EXPECT_EQ(r.result.path, job.path);
    }
}

TEST(AiWorker, JobsWithoutClientOrImageStillGetAResult) {
    FakeOllama fake;
    auto client = make_ollama_client(fake.url(), 1000ms);
    AiPhotoJob no_image = photo_job(AiTask::Describe);
    no_image.image_b64.clear();
    // Either a client or an image is lacking, never both, so each case reaches its own check. Both
    // jobs keep the default id, which is why 0 is expected below.
    const std::pair<OllamaClient*, AiPhotoJob> cases[] = {{nullptr, photo_job(AiTask::Describe)}, {&*client, no_image}};
    for (const auto& [http, job] : cases) {
        JobRecord r = run_one(http, job);
        expect_well_formed(r, 0);
        EXPECT_TRUE(std::holds_alternative<AiError>(r.result.outcome));
    }
    EXPECT_TRUE(fake.requests().empty());  // an empty image is not sent
}

TEST(AiWorker, ProgressEntriesAreThrottled) {
    FakeOllama fake;
    fake.on_chat = [](const httplib::Request&) {
        FakeReply r;
        // A hundred pieces 5 ms apart make a stream of about half a second, long enough for
        // several progress entries but far fewer than one per piece.
        for (int i = 0; i < 100; ++i) r.pieces.push_back(chat_line("a", false));
        r.pieces.push_back(chat_line("", true));
        r.piece_delay = 5ms;
        return r;
    };
    auto client = make_ollama_client(fake.url(), 5000ms);
    // The limit below grows with the time measured, so a slow machine is allowed more entries. At
    // 0.5 seconds it is 2 + 1 + 5 + 1 = 9 entries for 101 pieces.
    const auto start = std::chrono::steady_clock::now();
    JobRecord r = run_one(&*client, photo_job(AiTask::Describe));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    expect_well_formed(r, 0);
    // Holding entries back must not lose text: the end entry has all hundred letters, whichever
    // progress entries were skipped.
    EXPECT_EQ(r.entries.back().body, std::string(100, 'a'));
    EXPECT_LE(double(r.entries.size()), 2 + 1 + seconds * 10 + 1);  // start, end and at most ten a second
    // Start and end alone would be two, so a third proves that at least one progress entry was
    // sent.
    EXPECT_GE(r.entries.size(), 3u);
}

TEST(AiWorker, QueuedJobsRunInTurnAndTheCounterCountsThem) {
    FakeOllama fake;
    fake.on_chat = [](const httplib::Request& req) {
        // The server tells the two jobs apart by the image text in the request, the only thing in
        // which their requests differ. The first answer is held for 400 ms so that both jobs are
        // still pending when the counter is read.
        const bool first = req.body.find("\"images\":[\"Rklyc3Q=\"]") != std::string::npos;
        return FakeReply{200, {chat_line(first ? "premier" : "second", true)}, first ? 400ms : 0ms};
    };
    auto link = start_ai_worker(server_at(fake));
    ASSERT_TRUE(link.ok()) << link.error();
    AiPhotoJob a = photo_job(AiTask::Describe, "/p/a.jpg");
    a.image_b64 = "Rklyc3Q=";
    AiPhotoJob b = photo_job(AiTask::Describe, "/p/b.jpg");
    std::uint64_t id_a = 0, id_b = 0;
    ASSERT_TRUE(queue_ai_job(*link, a, &id_a));
    ASSERT_TRUE(queue_ai_job(*link, b, &id_b));
    EXPECT_NE(id_a, id_b);
    // Counts the job being worked on as well as the one waiting, so it is 2 even if the worker has
    // already taken the first.
    EXPECT_EQ(link->pending->load(), 2u);
    auto first = link->results.recv_for(5s);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->job, id_a);
    // At most 1 rather than exactly 1, because the second answer comes without delay and that job
    // may be finished by now too.
    EXPECT_LE(link->pending->load(), 1u);  // taken off before the result was sent
    EXPECT_TRUE(first->outcome == AiOutcome(AiDescription{"premier"}));
    auto second = link->results.recv_for(5s);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->job, id_b);
    EXPECT_EQ(second->path, "/p/b.jpg");
    EXPECT_EQ(link->pending->load(), 0u);
    // Reading without waiting relies on the worker sending a job's end entry before its result;
    // both results are in by now, so the log must be complete.
    std::vector<AiLogEntry> entries;
    while (auto e = link->log.try_recv()) entries.push_back(std::move(*e));
    ASSERT_GE(entries.size(), 4u);  // each job's entries in turn, each ending with its end entry
    // Finds where the first job's entries stop. From there on each entry must belong to the second
    // job, so any mixing of the two fails. The entry just before that point has to be the first
    // job's end entry.
    std::size_t a_end = 0;
    while (a_end < entries.size() && entries[a_end].job == id_a) ++a_end;
    ASSERT_GE(a_end, 2u);
    EXPECT_FALSE(entries[a_end - 1].running);
    for (std::size_t i = a_end; i < entries.size(); ++i) EXPECT_EQ(entries[i].job, id_b);
    EXPECT_FALSE(entries.back().running);
}

TEST(AiWorker, AJobSentAfterTheWorkerEndedIsNotCounted) {
    AiWorkerLink link;
    link.pending = std::make_shared<std::atomic<std::uint32_t>>(0);
    {
        auto [tx, rx] = make_channel<AiJob>();
        // The link keeps a sender of its own, so after this block the channel lacks only its
        // receiver, as it does once a worker has returned.
        link.jobs = tx;
    }  // the receiver is gone
    EXPECT_FALSE(queue_ai_job(link, photo_job(AiTask::Describe)));
    // The caller gets no result for a job that wasn't sent, so nothing would ever take it off the
    // counter again.
    EXPECT_EQ(link.pending->load(), 0u);
}

// The worker's own failures read in both languages, as its console line and its result give them.
TEST(AiWorker, ItsOwnFailuresReadInBothLanguages) {
    FakeOllama fake;
    auto client = make_ollama_client(fake.url(), 3000ms);
    AiPhotoJob no_image = photo_job(AiTask::Describe);
    no_image.image_b64.clear();
    // Neither path exists, so the burst passes the client check and fails only once no photo could
    // be encoded.
    AiBurstJob unreadable{4, 0, {"/nowhere/a.jpg", "/nowhere/b.jpg"}, "llava:7b", 512};
    struct Case {
        const char* name;
        OllamaClient* client;
        AiJob job;
        const char* fr;
        const char* en;
    };
    const Case cases[] = {
        {"no HTTP client", nullptr, photo_job(AiTask::Describe), "Client HTTP indisponible", "HTTP client unavailable"},
        {"a photo without its image", &*client, no_image, "Aucune image encodée", "No image encoded"},
        {"a burst of which no photo could be read", &*client, unreadable, "Aucune image encodée", "No image encoded"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JobRecord r = run_one(c.client, c.job);
        const auto* error = std::get_if<AiError>(&r.result.outcome);
        ASSERT_TRUE(error);
        // The error holds both languages until one is picked, so the same text is read twice, once
        // in each form.
        EXPECT_EQ(french(error->text), c.fr);
        EXPECT_EQ(english(error->text), c.en);
        ASSERT_FALSE(r.entries.empty());
        EXPECT_EQ(r.entries.back().body, error->text);
    }
    JobRecord burst = run_one(&*client, unreadable);
    ASSERT_FALSE(burst.entries.empty());
    // The start entry counts the photos asked for, before any has been read, so it says 2 although
    // none could be encoded.
    EXPECT_EQ(english(burst.entries.front().file), "Burst (2 photos)");
    EXPECT_EQ(english(burst.entries.front().prompt), "Encoding 2 photos…");
    // Each of these failures is found before a request is made, so the server must have seen
    // nothing at all.
    EXPECT_TRUE(fake.requests().empty());
}

TEST(AiWorker, AJobThatThrowsEndsFailedAndTheWorkerTakesTheNext) {
    FakeOllama fake;
    fake.on_chat = [](const httplib::Request&) { return FakeReply{200, {chat_line("Un pont.", true)}}; };
    // A photo job that throws once its start entry went out (a decoder or a callback throwing), a burst that
    // throws something that is not an exception object, then an ordinary job.
    const AiJobRunner runner = [](OllamaClient* client, const AiJob& job, const Sender<AiLogEntry>& log) {
        // An int doesn't derive from std::exception, so only a catch-all handler stops it, and
        // there is no message to pass on.
        if (std::holds_alternative<AiBurstJob>(job)) throw 42;
        const auto& photo = std::get<AiPhotoJob>(job);
        if (photo.path == "/p/throws.jpg") {
            // This entry is left running with the job's own number. The worker has to send the
            // closing one itself, because the runner never gets that far.
            log.send(AiLogEntry{std::nullopt, "12:00:00", "throws.jpg", std::string(DESCRIBE_PROMPT), "", false,
                                true, photo.id});
            throw std::runtime_error("décodage impossible");
        }
        return run_ai_job(client, job, log);
    };
    auto [job_tx, job_rx] = make_channel<AiJob>();
    auto [log_tx, log_rx] = make_channel<AiLogEntry>();
    auto [result_tx, result_rx] = make_channel<AiResult>();
    AiWorkerLink link;
    link.pending = std::make_shared<std::atomic<std::uint32_t>>(0);
    link.jobs = std::move(job_tx);
    const AiServer server = server_at(fake);
    // The job receiver moves into the thread, and the lambda is mutable so that it can be handed
    // on as a non-const object. The rest is captured by reference and stays valid because the
    // thread is joined within this test.
    std::thread worker([&, jobs = std::move(job_rx)]() mutable {
        run_ai_worker(server, jobs, result_tx, log_tx, *link.pending, runner);
    });
    AiBurstJob burst;
    burst.members = {"/p/a.jpg", "/p/b.jpg"};
    burst.model = "llava:7b";
    std::uint64_t ids[3] = {};
    ASSERT_TRUE(queue_ai_job(link, photo_job(AiTask::Describe, "/p/throws.jpg"), &ids[0]));
    ASSERT_TRUE(queue_ai_job(link, burst, &ids[1]));
    ASSERT_TRUE(queue_ai_job(link, photo_job(AiTask::Describe, "/p/next.jpg"), &ids[2]));
    std::vector<AiResult> results;
    // Three results must come although two jobs threw; a worker ended by the first exception would
    // leave the second wait to run out.
    for (int i = 0; i < 3; ++i) {
        auto r = result_rx.recv_for(5s);
        ASSERT_TRUE(r) << "result " << i;
        results.push_back(std::move(*r));
    }
    link.jobs = Sender<AiJob>{};  // the job channel closes: the loop returns
    // Joined before the counter and the log are read, so that both are final.
    worker.join();
    EXPECT_EQ(link.pending->load(), 0u);

    struct Want {
        const char* path;
        const char* error;  // none: the job succeeded
        const char* label;
        const char* error_en;
        const char* label_en;
    };
    // In the order in which the jobs were queued. A failed burst is filed under its first photo's
    // path and labelled with its number of photos. The exception's own message is added as it
    // stands in both languages; the thrown int leaves only the general text.
    const Want want[] = {
        {"/p/throws.jpg", "Erreur interne : décodage impossible", "throws.jpg", "Internal error: décodage impossible",
         "throws.jpg"},
        {"/p/a.jpg", "Erreur interne", "Rafale (2 photos)", "Internal error", "Burst (2 photos)"},
        {"/p/next.jpg", nullptr, "next.jpg", nullptr, "next.jpg"}};
    std::vector<AiLogEntry> entries;
    while (auto e = log_rx.try_recv()) entries.push_back(std::move(*e));
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(want[i].path);
        EXPECT_EQ(results[i].job, ids[i]);
        EXPECT_EQ(results[i].path, want[i].path);
        // Only photo_job sets a generation; the burst at index 1 keeps the default of 0.
        EXPECT_EQ(results[i].generation, i == 1 ? 0u : 7u);
        const auto* error = std::get_if<AiError>(&results[i].outcome);
        if (want[i].error) {
            ASSERT_TRUE(error);
            EXPECT_EQ(french(error->text), want[i].error);
            EXPECT_EQ(english(error->text), want[i].error_en);
        } else {
            EXPECT_TRUE(results[i].outcome == AiOutcome(AiDescription{"Un pont."}));
        }
        // The job's last console entry closes its line, failed with the text when it threw.
        const AiLogEntry* last = nullptr;
        // Runs through to the end and keeps the latest match. The pointer stays valid because
        // nothing is added to entries any more.
        for (const AiLogEntry& e : entries)
            if (e.job == ids[i]) last = &e;
        ASSERT_TRUE(last);
        EXPECT_FALSE(last->running);
        EXPECT_TRUE(last->duration_ms);
        EXPECT_EQ(last->failed, want[i].error != nullptr);
        EXPECT_EQ(french(last->file), want[i].label);
        EXPECT_EQ(english(last->file), want[i].label_en);
        if (want[i].error) {
            EXPECT_EQ(french(last->body), want[i].error);
        }
    }
}

// [SECTION] Burst pick

struct BurstFixture : ::testing::Test {
    vntest::Scratch dir{"burst"};
    void SetUp() override {
        vntest::set_thumbnail_cache_root(std::optional<std::optional<std::filesystem::path>>(std::nullopt));
    }
    void TearDown() override { vntest::set_thumbnail_cache_root(std::nullopt); }
    // With good set to false the file exists but holds plain text, so opening it works and
    // decoding fails. The stream closes when the function returns, so the file is complete before
    // a job reads it.
    std::string photo(const std::string& name, bool good = true) {
        const std::string path = dir / name;
        std::ofstream out(path, std::ios::binary);
        if (good) {
            // One uniform tone is enough, since the tests look at which photos are sent and not at
            // what they show. The buffer needs four bytes per pixel, 96 * 64 * 4 = 24576.
            RgbaImage image{96, 64, std::vector<std::uint8_t>(96 * 64 * 4, 90)};
            auto bytes = encode_jpeg(image, 90);
            out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        } else {
            out << "not a photo";
        }
        return path;
    }
};

TEST_F(BurstFixture, ChoosesAmongThePhotosSent) {
    // The unreadable photo is in the middle on purpose: the numbers in the model's answer count
    // the photos sent, a and c, and not the burst. Number 2 is therefore c.jpg, index 2 in burst,
    // while a lookup in the burst itself would give b.jpg.
    const std::vector<std::string> burst = {photo("a.jpg"), photo("b.jpg", false), photo("c.jpg")};
    struct Case {
        const char* answer;
        std::optional<std::size_t> chosen;  // index into burst; none: the pick fails
        const char* reason;
    };
    // Text around the JSON is tolerated, and 2.0 counts as a whole number while 1.5 does not. A
    // note that is absent or 300 becomes 0, and a reason that isn't text becomes empty; neither
    // makes the pick fail. A number that is missing or outside 1 to 2 does.
    const Case cases[] = {
        {"{\"meilleure\": 2, \"note\": 4, \"raison\": \"La plus nette\"}", 2, "La plus nette (★4)"},
        {"Voilà : {\"meilleure\": 1} !", 0, " (★0)"},
        {"{\"meilleure\": 2.0, \"note\": 300, \"raison\": 5}", 2, " (★0)"},
        {"{\"meilleure\": 0, \"note\": 4}", {}, ""},
        {"{\"meilleure\": 3, \"note\": 4}", {}, ""},  // only two were sent
        {"{\"meilleure\": 9}", {}, ""},
        {"{\"meilleure\": 1.5}", {}, ""},
        {"{\"note\": 4}", {}, ""},
        {"pas de JSON", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        FakeOllama fake;
        // dump() escapes the answer and puts quotes around it. The reply below takes off the first
        // and last character, because chat_line puts the text into a JSON string that already has
        // its quotes.
        const std::string content = json(std::string(c.answer)).dump();
        fake.on_chat = [&](const httplib::Request&) {
            return FakeReply{200, {chat_line(content.substr(1, content.size() - 2), true)}};
        };
        auto client = make_ollama_client(fake.url(), 3000ms);
        AiBurstJob job{5, 9, burst, "llava:7b", 512};
        JobRecord r = run_one(&*client, job);
        expect_well_formed(r, 5);
        EXPECT_EQ(french(r.entries.front().file), "Rafale (3 photos)");
        EXPECT_EQ(french(r.entries.front().prompt), "Encodage des 3 photos…");
        // The label changes from 3 to 2 photos on the way: the start entry counts those asked for,
        // the end entry those that could be encoded. The prompt is filled with the second number
        // too, so the model is asked for a number that can be valid.
        EXPECT_EQ(french(r.entries.back().file), "Rafale (2 photos)");
        EXPECT_EQ(r.entries.back().prompt, fill_burst_prompt(2));
        const auto seen = fake.requests();
        ASSERT_EQ(seen.size(), 1u);
        const json body = json::parse(seen[0].body);
        EXPECT_EQ(body["format"], "json");
        // Compared as text to catch a float widened to double, which would be written with a tail
        // of further digits instead of 0.1.
        EXPECT_EQ(body["options"]["temperature"].dump(), "0.1");
        EXPECT_EQ(body["messages"][0]["images"].size(), 2u);
        EXPECT_EQ(body["messages"][0]["content"], fill_burst_prompt(2));
        EXPECT_EQ(r.result.generation, 9u);
        if (c.chosen) {
            const auto* pick = std::get_if<AiBurstPick>(&r.result.outcome);
            ASSERT_TRUE(pick);
            EXPECT_EQ(pick->chosen, burst[*c.chosen]);
            EXPECT_EQ(r.result.path, burst[*c.chosen]);
            EXPECT_EQ(pick->members, (std::vector<std::string>{burst[0], burst[2]}));  // b was never sent
            EXPECT_EQ(pick->reason, c.reason);
        } else {
            const auto* error = std::get_if<AiError>(&r.result.outcome);
            ASSERT_TRUE(error);
            // With nothing chosen, the result falls back on the first photo of the burst as its
            // path.
            EXPECT_EQ(r.result.path, burst[0]);
            // Tells the two expected errors apart. The failing answers that start with a brace are
            // valid JSON without a usable number, the missing one included; the other one isn't
            // JSON at all.
            const bool json_answer = std::string_view(c.answer).starts_with("{");
            EXPECT_EQ(french(error->text),
                      (json_answer ? "Numéro de photo hors de 1 à 2: " : "Parse JSON échoué: ") + std::string(c.answer));
            EXPECT_EQ(english(error->text),
                      (json_answer ? "Photo number outside 1 to 2: " : "JSON parse failed: ") + std::string(c.answer));
        }
    }
}

TEST_F(BurstFixture, AtMostTenPhotosAndNoneEncoded) {
    std::vector<std::string> twelve;
    // All twelve are readable, so only the limit of ten can keep the last two out.
    for (int i = 0; i < 12; ++i) twelve.push_back(photo("p" + std::to_string(i) + ".jpg"));
    FakeOllama fake;
    fake.on_chat = [](const httplib::Request&) { return FakeReply{200, {chat_line("{\\\"meilleure\\\":10}", true)}}; };
    auto client = make_ollama_client(fake.url(), 3000ms);
    JobRecord r = run_one(&*client, AiBurstJob{1, 0, twelve, "m", 512});
    const auto* pick = std::get_if<AiBurstPick>(&r.result.outcome);
    ASSERT_TRUE(pick);
    EXPECT_EQ(pick->members, std::vector<std::string>(twelve.begin(), twelve.begin() + 10));
    // Number 10 is the highest still valid, and counting from 1 makes it index 9. This checks the
    // upper edge of the range.
    EXPECT_EQ(pick->chosen, twelve[9]);
    EXPECT_EQ(json::parse(fake.requests()[0].body)["messages"][0]["images"].size(), 10u);

    // One file exists but can't be decoded and the other doesn't exist; both are skipped in the
    // same way, which leaves nothing to send.
    JobRecord none = run_one(&*client, AiBurstJob{2, 0, {photo("x.jpg", false), dir / "missing.jpg"}, "m", 512});
    expect_well_formed(none, 2);
    const auto* nothing_sent = std::get_if<AiError>(&none.result.outcome);
    ASSERT_TRUE(nothing_sent);
    EXPECT_EQ(french(nothing_sent->text), "Aucune image encodée");
    // The one request is that of the first run, so the second made none.
    EXPECT_EQ(fake.requests().size(), 1u);
}

// [SECTION] Model download

std::vector<std::string> pull_lines(const AiServer& server, const std::string& model = "llava:7b") {
    // Returns the lines as they were sent, holding both languages; callers pick the form they
    // compare.
    Receiver<std::string> rx = start_model_pull(server, model);
    std::vector<std::string> lines;
    while (auto line = rx.recv_for(10s)) lines.push_back(std::move(*line));
    // The loop above also ends after ten silent seconds, so this tells a finished download from a
    // stalled one.
    EXPECT_FALSE(rx.senders_alive());  // closed at the end
    return lines;
}

TEST(AiPull, ProgressLinesAndTheFinalLine) {
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        std::vector<std::string> lines;
    };
    // The percentage is rounded, so 2 of 3 gives 67%, and isn't capped, so 1500 of 1000 gives
    // 150%. A total of zero or less gives none. Without a success the final line repeats the last
    // progress line, which is empty if there was none. An unreadable line is passed over, but an
    // error line ends the download, and the success after it is ignored.
    const std::vector<Case> cases = {
        {"whole download",
         {"{\"status\":\"pulling manifest\"}\n", "{\"status\":\"pulling abc\",\"digest\":\"sha256:abc\",\"total\":1000,\"completed\":0}\n",
          "{\"status\":\"pulling abc\",\"total\":1000,\"completed\":500}\n",
          "{\"status\":\"pulling abc\",\"total\":1000,\"completed\":1000}\n", "{\"status\":\"verifying sha256 digest\"}\n",
          "{\"status\":\"writing manifest\"}\n", "{\"status\":\"success\"}\n"},
         {"pulling manifest", "pulling abc — 0%", "pulling abc — 50%", "pulling abc — 100%", "verifying sha256 digest",
          "writing manifest", "success", "Terminé ✓"}},
        {"no success", {"{\"status\":\"pulling manifest\"}\n", "garbage\n"}, {"pulling manifest", "Fin: pulling manifest"}},
        {"success with a total", {"{\"status\":\"success\",\"total\":10,\"completed\":10}\n"}, {"success — 100%", "Terminé ✓"}},
        {"empty body", {}, {"Fin: "}},
        {"two thirds", {"{\"status\":\"pulling abc\",\"total\":3,\"completed\":2}\n"}, {"pulling abc — 67%", "Fin: pulling abc — 67%"}},
        {"more than the total", {"{\"status\":\"x\",\"total\":1000,\"completed\":1500}\n"}, {"x — 150%", "Fin: x — 150%"}},
        {"no status", {"{\"total\":10,\"completed\":5}\n"}, {" — 50%", "Fin:  — 50%"}},
        {"zero and negative totals", {"{\"status\":\"a\",\"total\":0}\n", "{\"status\":\"b\",\"total\":-5,\"completed\":1}\n"},
         {"a", "b", "Fin: b"}},
        {"error line", {"{\"status\":\"pulling manifest\"}\n", "{\"error\":\"pull model manifest: file does not exist\"}\n",
                        "{\"status\":\"success\"}\n"},
         {"pulling manifest", "[ERREUR] pull model manifest: file does not exist"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeOllama fake;
        // At 150 ms apart the pieces come more slowly than the tenth of a second within which
        // lines are folded, so normally each one is passed on.
        fake.on_pull = [&](const httplib::Request&) { return FakeReply{200, c.pieces, 0ms, 150ms}; };
        // Lines that arrive within a tenth of a second of the previous one are folded into the next, so on
        // a loaded machine some may be missing; the rest come in order, the first and the last two always.
        const auto lines = french(pull_lines(server_at(fake)));
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), c.lines.front());
        EXPECT_EQ(lines.back(), c.lines.back());
        // An empty body gives the final line alone, so there is no line before it to compare.
        if (c.lines.size() >= 2) {
            ASSERT_GE(lines.size(), 2u);
            EXPECT_EQ(lines[lines.size() - 2], c.lines[c.lines.size() - 2]);
        }
        // Checks that the lines received are the expected ones in order, with gaps allowed.
        // Receiving the first and third moves at from 0 to 2. An unknown line drives at to the
        // end, so the lines after it fail as well.
        std::size_t at = 0;
        for (const std::string& line : lines) {
            while (at < c.lines.size() && c.lines[at] != line) ++at;
            EXPECT_LT(at, c.lines.size()) << "unexpected or out of order: " << line;
        }
        ASSERT_EQ(fake.requests().size(), 1u);
        EXPECT_EQ(fake.requests()[0].body, "{\"model\":\"llava:7b\",\"stream\":true}");
    }
}

TEST(AiPull, ErrorsAndAFastStream) {
    FakeOllama fake;
    fake.on_pull = [](const httplib::Request&) {
        return FakeReply{404, {"{\"error\":\"model \\\"nope\\\" not found\"}"}, {}, {}, false, false, false, false};
    };
    // A refused request gives a single line, with the server's own error text rather than the HTTP
    // status.
    EXPECT_EQ(french(pull_lines(server_at(fake), "nope")), std::vector<std::string>{"[ERREUR] model \"nope\" not found"});

    fake.on_pull = [](const httplib::Request&) {
        FakeReply r;
        // These 1001 progress lines come without any delay, so nearly all of them must be folded
        // for the count below to hold.
        for (int i = 0; i <= 1000; ++i)
            r.pieces.push_back("{\"status\":\"pulling abc\",\"total\":1000,\"completed\":" + std::to_string(i) + "}\n");
        r.pieces.push_back("{\"status\":\"success\"}\n");
        return r;
    };
    const auto lines = french(pull_lines(server_at(fake)));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_LT(lines.size(), 20u);  // at most ten a second
    // Folding may drop progress lines but not the last one before the end, which is still sent
    // ahead of the final line.
    EXPECT_EQ(lines[lines.size() - 2], "success");
    EXPECT_EQ(lines.back(), "Terminé ✓");

    vntest::LoopbackPort closed(false);
    AiServer down;
    down.base_url = closed.url();
    EXPECT_EQ(french(pull_lines(down)), std::vector<std::string>{"[ERREUR] Connexion Ollama"});
    // The endings with Fin: and the error mark are recognised by how the line starts, whatever
    // follows. The success line has to match as a whole, so the same words with more text after
    // them don't count.
    for (const char* line : {"Terminé ✓", "Fin: x", "Fin:", "[ERREUR] Connexion Ollama"}) EXPECT_TRUE(is_final_pull_line(line));
    // The same test must also work on the lines as sent, before a language has been picked.
    for (const std::string& line : {PULL_DONE_LINE, pull_lines(down).front()}) EXPECT_TRUE(is_final_pull_line(line));
    for (const char* line : {"x Fin:", "Terminé ✓ encore", "success"}) EXPECT_FALSE(is_final_pull_line(line));
}

// The download's own words read in both languages; what the server says stays as it is.
TEST(AiPull, ItsOwnLinesReadInBothLanguages) {
    FakeOllama fake;
    vntest::LoopbackPort closed(false);
    AiServer down;
    down.base_url = closed.url();
    struct Case {
        const char* name;
        std::vector<std::string> pieces;  // none: no server
        const char* fr;
        const char* en;
    };
    const Case cases[] = {
        {"success", {"{\"status\":\"success\"}\n"}, "Terminé ✓", "Done ✓"},
        {"no success", {"{\"status\":\"pulling abc\"}\n"}, "Fin: pulling abc", "End: pulling abc"},
        {"the server's error", {"{\"error\":\"disque plein\"}\n"}, "[ERREUR] disque plein", "[ERROR] disque plein"},
        {"no server", {}, "[ERREUR] Connexion Ollama", "[ERROR] Ollama connection"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.on_pull = [&](const httplib::Request&) { return FakeReply{200, c.pieces}; };
        // Empty pieces stand for the case without a server, so the request goes to the closed port
        // and the reply set above isn't used.
        const std::vector<std::string> lines = pull_lines(c.pieces.empty() ? down : server_at(fake));
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(french(lines.back()), c.fr);
        // Only the words around it change with the language; the status or error text from the
        // server is the same in both.
        EXPECT_EQ(english(lines.back()), c.en);
        EXPECT_TRUE(is_final_pull_line(lines.back()));
    }
}

// [SECTION] Threads that cannot start

// Out of threads, each start says why at once, and its channel closes: nothing is left waiting for a thread that
// never ran, and no request reaches the server.
TEST(AiThreads, AWorkerAProbeOrADownloadThatCannotStartSaysWhy) {
    FakeOllama fake;
    const AiServer server = server_at(fake);
    const std::string text = vntest::NoThreads::system_text();
    // Made last, because threads can't be started while it exists: the fake server has to be up by
    // then. It lasts to the end of the test, so it covers all three starts.
    vntest::NoThreads none;

    // The worker reports the failure in its return value, so no link exists and no job can be
    // queued. The probe and the download return a receiver in any case and report through it.
    const Result<AiWorkerLink> worker = start_ai_worker(server);
    ASSERT_FALSE(worker.ok());
    EXPECT_EQ(worker.error(), text);

    Receiver<AiProbeReport> probe = start_ai_probe(server, true);
    const std::optional<AiProbeReport> report = probe.recv_for(1s);
    ASSERT_TRUE(report);
    EXPECT_FALSE(report->available);
    EXPECT_EQ(report->error, text);
    // The one report is all that comes; a second wait must bring nothing.
    EXPECT_FALSE(probe.recv_for(1s));

    const std::vector<std::string> lines = pull_lines(server);
    ASSERT_EQ(lines.size(), 1u);
    // The download puts its error mark and a sentence of its own before the system's text, whereas
    // the worker and the probe give that text alone.
    EXPECT_EQ(french(lines[0]), "[ERREUR] " + french(THREAD_NOT_STARTED) + text);
    EXPECT_TRUE(is_final_pull_line(lines[0]));
    EXPECT_TRUE(fake.requests().empty());
}

// A description whose answer could not be read says why, not "Description vide"; the worker's client ends
// a stream that stops bringing lines after the server's line time-out.
TEST(AiWorker, ADescriptionItCouldNotReadSaysWhy) {
    struct Case {
        const char* name;
        FakeReply reply;
        const char* error;
    };
    FakeReply byte_by_byte;
    for (char c : chat_line("Un phare", true)) byte_by_byte.pieces.emplace_back(1, c);
    // With 60 ms between bytes, only about five arrive within the 300 ms line time-out set below.
    // Data keeps coming, but no whole line does, so a limit on silence alone would never end this
    // stream.
    byte_by_byte.piece_delay = 60ms;
    // The first case is a single line of more than 3 << 20 = 3145728 bytes. The byte 0xff in the
    // second can't occur anywhere in valid UTF-8.
    const Case cases[] = {
        {"one line of 3 MiB", {200, {chat_line(std::string(3 << 20, 'x'), false), chat_line("", true)}}, "trop longue"},
        {"not UTF-8", {200, {chat_line("Un \xff phare", false), chat_line("", true)}}, "UTF-8"},
        {"a byte at a time", byte_by_byte, "aucune ligne"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeOllama fake;
        fake.on_chat = [&](const httplib::Request&) { return c.reply; };
        // The limit on the whole chat is set far above the line time-out. Together with the
        // three-second check below, this shows that a stalled stream is ended by the line time-out
        // and not by the ten seconds.
        AiServer server = server_at(fake, 10000ms);
        server.chat_line_timeout = 300ms;
        auto link = start_ai_worker(server);
        ASSERT_TRUE(link.ok()) << link.error();
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(queue_ai_job(*link, photo_job(AiTask::Describe)));
        auto result = link->results.recv_for(8s);
        ASSERT_TRUE(result);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
        const auto* error = std::get_if<AiError>(&result->outcome);
        ASSERT_TRUE(error);
        EXPECT_NE(error->text.find(c.error), std::string::npos) << error->text;
    }
}

}  // namespace
}  // namespace vn
