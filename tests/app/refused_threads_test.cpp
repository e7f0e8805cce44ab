// The program's start and three folder openings while the system refuses one thread, or every thread from
// one on: whichever call of pthread_create fails, nothing ends the program. Each case is a program of its
// own (this one, run again with the case in its environment), so that its calls are counted from its start
// as they would be in the real program's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/library/library.h"
#include "support/files.h"
#include "support/harness.h"
#include "support/refused_threads.h"
#include "support/records.h"

extern char** environ;

namespace vn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* CASE_VARIABLE = "VN_REFUSE_THREADS";
constexpr int LAST_CALL = 60;

bool run_until(const std::function<bool()>& done, vntest::AppHarness& h, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        h.frame();
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// One case, run by the cases below in a program of its own: the start as main makes it, then three folders
// of photos with sidecars opened (their sidecars read in parallel, their thumbnails decoded), each shown in
// the loupe (its full preview made on the shared pool). An opening may fail, saying why; a folder opened
// gets every thumbnail and its loupe's preview.
TEST(RefusedThreadsCase, StartAndThreeOpenings) {
    if (std::getenv(CASE_VARIABLE) == nullptr) GTEST_SKIP() << "run by the cases below";
    const fs::path sample = vntest::sample_photo("test1.jpg");
    if (!fs::exists(sample)) GTEST_SKIP() << "no sample photos";
    std::vector<vntest::Scratch> folders(3);
    for (vntest::Scratch& folder : folders)
        for (int i = 0; i < 24; ++i) {
            const std::string stem = "IMG_" + std::to_string(100 + i);
            fs::copy_file(sample, folder / (stem + ".JPG"));
            vntest::spit(folder / (stem + ".xmp"),
                         "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                         "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
                         "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"" +
                             std::to_string(1 + i % 5) + "\"/></rdf:RDF></x:xmpmeta>");
        }

    // As main does; what a failure says goes to the error output there.
    (void)start_pool_threads();
    (void)start_dark_preference_watch([](std::optional<bool>) {});
    vntest::AppHarness h;
    App& app = h.app();
    for (const vntest::Scratch& folder : folders) {
        SCOPED_TRACE(folder.str());
        app.open_error.reset();
        request_open_folder(app, folder.str());
        h.wait_for_folder();
        h.frame();
        if (app.current_folder != folder.str()) {
            EXPECT_TRUE(app.open_error.has_value());
            continue;
        }
        EXPECT_EQ(vntest::records(app).meta.at(folder / "IMG_103.JPG").stars, 4);
        EXPECT_TRUE(run_until(
            [&] { return app.thumb_textures.size() + app.thumb_failures.size() >= app.displayed.size(); }, h, 20s));
        EXPECT_TRUE(app.thumb_failures.empty());
        app.view = ViewMode::Loupe;
        EXPECT_TRUE(run_until([&] { return texture_cache_peek(app.preview_textures, app.displayed[0]); }, h, 20s));
        app.view = ViewMode::Grid;
    }
    h.shut_down();
    // The calls this case saw, for a reader choosing LAST_CALL.
    RecordProperty("thread_creations", vntest::thread_creations());
}

// Runs the case above in programs of its own, `parallel` at a time, one for each call number from 1 to
// LAST_CALL, with VN_REFUSE_THREADS set to `form` followed by the number; every one must end passed.
void run_cases(const std::string& form, int parallel) {
    if (!fs::exists(vntest::sample_photo("test1.jpg"))) GTEST_SKIP() << "no sample photos";
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    struct Running {
        int call;
        pid_t pid;
    };
    std::vector<Running> running;
    std::vector<std::string> failed;
    vntest::Scratch logs;  // each case's output, shown when it fails
    auto log_of = [&](int call) { return logs / ("call_" + std::to_string(call) + ".log"); };
    auto wait_one = [&] {
        int status = 0;
        const pid_t pid = ::wait(&status);
        ASSERT_GT(pid, 0);
        for (auto it = running.begin(); it != running.end(); ++it) {
            if (it->pid != pid) continue;
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
                failed.push_back(form + std::to_string(it->call) + ": " +
                                 (WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status))
                                                    : "signal " + std::to_string(WTERMSIG(status))) +
                                 "\n" + vntest::slurp(log_of(it->call)));
            running.erase(it);
            return;
        }
    };
    for (int call = 1; call <= LAST_CALL; ++call) {
        while (static_cast<int>(running.size()) >= parallel) wait_one();
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (std::string_view(*e).rfind(CASE_VARIABLE, 0) != 0 &&
                std::string_view(*e).rfind("DBUS_SESSION_BUS_ADDRESS=", 0) != 0)
                env.emplace_back(*e);
        env.push_back(std::string(CASE_VARIABLE) + "=" + form + std::to_string(call));
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string filter = "--gtest_filter=RefusedThreadsCase.StartAndThreeOpenings";
        std::string quiet = "--gtest_brief=1";
        char* argv[] = {const_cast<char*>(self.c_str()), filter.data(), quiet.data(), nullptr};
        const std::string log = log_of(call);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        pid_t pid = 0;
        const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_EQ(spawned, 0);
        running.push_back({call, pid});
    }
    while (!running.empty()) wait_one();
    EXPECT_TRUE(failed.empty()) << ::testing::PrintToString(failed);
}

TEST(RefusedThreads, NoSingleRefusedThreadAtTheStartOrAtThreeOpeningsEndsTheProgram) { run_cases("only:", 4); }

TEST(RefusedThreads, NoThreadsRefusedFromAnyCallOnEndTheProgram) { run_cases("from:", 4); }

}  // namespace
}  // namespace vn
