// One window at a time writes a folder: a second window (another process, tests/library/other_window.cpp) on
// a folder that one has open is refused and says why; the lock goes at a folder change, at quitting and when
// the process dies; a copy into a folder another window has open does not start; the folder open holds no
// descriptor in it, so that a card shown can be unmounted.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "app/library/library.h"
#include "i18n/i18n.h"
#include "support/harness.h"
#include "support/records.h"
#include "test_util.h"
#include "xmp/xmp.h"

namespace vn {
namespace {

using vntest::Scratch;
namespace fs = std::filesystem;

// Another window of the program, as a process of its own (other_window.cpp), on `folder`; it rates `photo`.
struct OtherWindow {
    Scratch control{"other_window"};
    pid_t pid = -1;

    OtherWindow(const fs::path& folder, const std::string& photo) {
        const std::string exe = OTHER_WINDOW, f = folder.string(), c = control.str();
        pid = ::fork();
        if (pid == 0) {
            ::execl(exe.c_str(), exe.c_str(), f.c_str(), c.c_str(), photo.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~OtherWindow() { kill(); }

    std::string wait_for(const char* name) {
        const fs::path file = control / name;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!fs::exists(file) && std::chrono::steady_clock::now() < deadline && running())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return fs::exists(file) ? vntest::slurp(file) : std::string("(nothing)");
    }
    // "opened", or "refused" and the reason in English.
    std::string opened() { return wait_for("opened"); }
    // Rates the photo, saves, and waits for that.
    void rate() {
        vntest::spit(control / "go", "");
        EXPECT_EQ(wait_for("saved"), "saved");
    }
    // Ends as when its window closes, and waits for that.
    void quit() {
        vntest::spit(control / "quit", "");
        EXPECT_EQ(exit_status(), 0);
    }
    bool running() {
        if (pid <= 0) return false;
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) != pid) return true;
        pid = -1;
        return false;
    }
    int exit_status() {
        int status = 0;
        if (pid <= 0 || ::waitpid(pid, &status, 0) != pid) return -1;
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Killed, as a crash or a power cut would end it: nothing of it runs any more.
    void kill() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = -1;
    }
};

const std::string REFUSED = "refused\t" + in_language(FOLDER_HELD_ELSEWHERE, true);

struct OneWindowPerFolder : ::testing::Test {
    // The locks of this test's windows, the other processes' included (they inherit it), not the user's.
    Scratch runtime{"runtime"};
    vntest::EnvGuard runtime_env{"XDG_RUNTIME_DIR", runtime.path.c_str()};
    Scratch shared{"shared"}, own{"own"};
    void SetUp() override {
        const fs::path photo = vntest::sample_photo("right.jpg");
        if (!fs::exists(photo)) GTEST_SKIP() << "test photos missing (run scripts/setup.sh)";
        for (const char* n : {"a.jpg", "b.jpg"}) fs::copy_file(photo, shared / n);
        fs::copy_file(photo, own / "c.jpg");
    }
    // The status bar's texts that hold `part`.
    static std::vector<std::string> status_texts(vntest::AppHarness& h, std::string_view part) {
        h.frame();
        std::vector<std::string> out;
        for (const std::string& t : h.texts_in("quor_status_bar"))
            if (t.find(part) != std::string::npos) out.push_back(t);
        return out;
    }
    static void rate(App& app, const fs::path& photo, std::uint8_t stars) {
        for (std::size_t i = 0; i < app.displayed.size(); ++i)
            if (app.displayed[i] == photo.string()) app.current = i;
        set_stars(app, stars);
    }
};

// Window 1 opens the folder; window 2 opens it too (refused), window 1 rates A and saves, window 2 rates what
// it has open and saves: window 1's decisions stay, on both files, and window 2 kept its own folder.
TEST_F(OneWindowPerFolder, ASecondWindowOnAFolderIsRefusedAndTheFirstsDecisionsStay) {
    OtherWindow first(shared.path, "a.jpg");
    ASSERT_EQ(first.opened(), "opened");
    vntest::AppHarness h;
    App& second = h.app();
    open_folder(second, own.str());
    open_folder(second, shared.str());
    EXPECT_EQ(second.current_folder, own.str()) << "the window keeps its own folder";
    EXPECT_EQ(second.open_error.value_or(std::pair<std::string, std::string>()).second, FOLDER_HELD_ELSEWHERE);
    EXPECT_EQ(status_texts(h, "Ouverture impossible : ").size(), 1u);
    EXPECT_EQ(status_texts(h, "dossier ouvert dans une autre fen\xC3\xAAtre de Vornetta").size(), 1u);
    quor::set_lang(quor::Lang::En);
    EXPECT_EQ(status_texts(h, "Cannot open: ").size(), 1u);
    EXPECT_EQ(status_texts(h, "folder open in another Vornetta window").size(), 1u);
    quor::set_lang(quor::Lang::Fr);

    first.rate();
    rate(second, shared / "b.jpg", 2);  // what the second window has open, if anything
    save_pending_changes(second);
    first.quit();
    const auto state = load_folder_state(shared.str());
    ASSERT_EQ(state.count(shared / "a.jpg"), 1u);
    EXPECT_EQ(state.at(shared / "a.jpg").stars, 4);
    EXPECT_EQ(state.count(shared / "b.jpg"), 0u);
    EXPECT_TRUE(fs::exists(shared / "a.xmp"));
    EXPECT_FALSE(fs::exists(shared / "b.xmp"));

    // The first window gone, the folder opens, with its decisions.
    open_folder(second, shared.str());
    EXPECT_EQ(second.current_folder, shared.str());
    EXPECT_FALSE(second.open_error);
    EXPECT_EQ(vntest::records(second).meta[shared / "a.jpg"].stars, 4);
    EXPECT_TRUE(status_texts(h, "Ouverture impossible").empty());
}

// Two programs whose lock folders differ (another user's runtime folder, another application folder) both
// open the folder: window 2 opens it, window 1 (another process) opens it too, rates A and saves, window 2
// rates B and saves, window 1 saves again as it quits: the folder opened afresh has both, each in its sidecar.
TEST_F(OneWindowPerFolder, TwoWindowsWithLockFoldersOfTheirOwnKeepEachOthersDecisions) {
    vntest::AppHarness h;
    App& second = h.app();
    open_folder(second, shared.str());
    ASSERT_EQ(second.current_folder, shared.str());
    std::optional<OtherWindow> first;
    {
        const Scratch other_runtime("other_runtime");
        const vntest::EnvGuard env("XDG_RUNTIME_DIR", other_runtime.path.c_str());
        first.emplace(shared.path, "a.jpg");
        ASSERT_EQ(first->opened(), "opened");
    }
    first->rate();
    rate(second, shared / "b.jpg", 2);
    save_pending_changes(second);
    first->quit();

    open_folder(second, own.str());
    open_folder(second, shared.str());
    EXPECT_EQ(vntest::records(second).meta[shared / "a.jpg"].stars, 4);
    EXPECT_EQ(vntest::records(second).meta[shared / "b.jpg"].stars, 2);
    const auto state = load_folder_state(shared.str());
    EXPECT_EQ(state.count(shared / "a.jpg"), 1u);
    EXPECT_EQ(state.count(shared / "b.jpg"), 1u);
    EXPECT_EQ(read_xmp_values(vntest::slurp(shared / "a.xmp")).rating, 4);
    EXPECT_EQ(read_xmp_values(vntest::slurp(shared / "b.xmp")).rating, 2);
}

TEST_F(OneWindowPerFolder, TheLockGoesAtAFolderChangeAtQuittingAndWhenTheProcessDies) {
    vntest::AppHarness h;
    App& app = h.app();
    open_folder(app, shared.str());
    {
        OtherWindow other(shared.path, "b.jpg");
        EXPECT_EQ(other.opened(), REFUSED);
        EXPECT_EQ(other.exit_status(), 0);
    }
    // The same folder opened again by the window that has it, under another path too: not refused.
    open_folder(app, shared.str());
    open_folder(app, shared / ".");
    EXPECT_FALSE(app.open_error);

    open_folder(app, own.str());
    {
        OtherWindow other(shared.path, "b.jpg");
        EXPECT_EQ(other.opened(), "opened") << "let go of at the folder change";
        open_folder(app, shared.str());
        EXPECT_EQ(app.current_folder, own.str());
        EXPECT_TRUE(app.open_error);
        other.kill();
    }
    open_folder(app, shared.str());
    EXPECT_EQ(app.current_folder, shared.str()) << "let go of when the other process died";
    EXPECT_FALSE(app.open_error);

    // A folder asked for through the picker is read on a thread of its own: refused the same way.
    {
        OtherWindow other(own.path, "c.jpg");
        ASSERT_EQ(other.opened(), "opened");
        request_open_folder(app, own.str());
        for (int i = 0; i < 400 && app.folder_load; ++i) {
            h.frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(app.current_folder, shared.str());
        ASSERT_TRUE(app.open_error);
        EXPECT_EQ(app.open_error->second, FOLDER_HELD_ELSEWHERE);
        other.quit();
    }

    h.shut_down();
    OtherWindow other(shared.path, "b.jpg");
    EXPECT_EQ(other.opened(), "opened") << "let go of at quitting";
    other.quit();
}

// A copy writes its destination's state file: not into a folder another window has open, whose next save
// would drop the records it carried there.
TEST_F(OneWindowPerFolder, ACopyIntoAFolderAnotherWindowHasOpenDoesNotStart) {
    OtherWindow other(shared.path, "a.jpg");
    ASSERT_EQ(other.opened(), "opened");
    vntest::AppHarness h;
    App& app = h.app();
    open_folder(app, own.str());
    rate(app, own / "c.jpg", 5);
    app.show_transfer = true;
    app.transfer_dest = shared.str();
    h.frames(3);
    const ImRect r = h.window_rect("vn_transfer");
    std::optional<ImVec2> button;
    for (float y = r.Max.y - 4; y > r.Max.y - 80 && !button; y -= 3) {
        const ImVec2 p(r.Max.x - ImGui::GetStyle().WindowPadding.x - 24, y);
        h.frame({.mouse = p});
        if (h.hovered_id() != 0) button = p;
    }
    ASSERT_TRUE(button);
    h.click(*button);
    h.frames(3);
    EXPECT_FALSE(app.job);
    ASSERT_EQ(app.job_errors.size(), 1u);
    EXPECT_NE(app.job_errors[0].find(FOLDER_HELD_ELSEWHERE), std::string::npos);
    EXPECT_FALSE(fs::exists(shared / "c.jpg"));
    other.quit();
}

// What this process's open descriptors refer to under `folder` (the folder itself included).
std::vector<std::string> descriptors_under(const fs::path& folder) {
    const std::string root = fs::canonical(folder).string();
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
        const fs::path target = fs::read_symlink(entry.path(), ec);
        if (ec) continue;  // the listing's own descriptor, closed by now
        const std::string t = target.string();
        if (t == root || t.starts_with(root + "/")) out.push_back(entry.path().filename().string() + " -> " + t);
    }
    return out;
}

// A photographer opens a card's folder and ejects the card: a descriptor the program keeps in the folder
// (a lock held on the folder itself) makes the unmount fail as "busy". The photos' readers open and close
// theirs; none may stay while the folder is shown, and the folder is still refused to another window.
TEST_F(OneWindowPerFolder, AFolderOpenHereKeepsNoDescriptorOnItsDiskAndIsStillRefusedElsewhere) {
    vntest::AppHarness h;
    App& app = h.app();
    open_folder(app, shared.str());
    ASSERT_EQ(app.current_folder, shared.str());
    ASSERT_TRUE(app.folder_lock);
    std::vector<std::string> held = descriptors_under(shared.path);
    for (int i = 0; i < 600 && !held.empty(); ++i) {
        h.frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        held = descriptors_under(shared.path);
    }
    EXPECT_EQ(held, std::vector<std::string>()) << "a descriptor in the folder stayed for three seconds";
    EXPECT_EQ(vntest::names_in(shared.path), (std::set<std::string>{"a.jpg", "b.jpg"})) << "nothing written there";
    {
        OtherWindow other(shared.path, "b.jpg");
        EXPECT_EQ(other.opened(), REFUSED);
    }
    // A read-only folder (a card mounted so) is locked as well.
    vntest::make_read_only(own.path / "c.jpg");
    vntest::make_read_only(own.path);
    open_folder(app, own.str());
    ASSERT_EQ(app.current_folder, own.str());
    OtherWindow other(own.path, "c.jpg");
    EXPECT_EQ(other.opened(), REFUSED);
}

}  // namespace
}  // namespace vn
