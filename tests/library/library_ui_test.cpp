// The photo library driven through the real per-frame driver in the headless harness: the culling keys,
// a focused text field, the periodic save and reopening the folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "app/library/library.h"
#include "support/harness.h"
#include "support/records.h"
#include "test_util.h"
#include "xmp/xmp.h"

namespace vn {
namespace {

using vntest::Scratch;
namespace fs = std::filesystem;

quor::KeyPress digit(int d, bool shift = false) {
    return vntest::key(d == 0 ? SDL_SCANCODE_0 : SDL_SCANCODE_1 + d - 1, 0, false, shift);
}
quor::KeyPress letter(char c) { return vntest::key(SDL_SCANCODE_A + (c - 'a'), c); }

struct LibraryUi : ::testing::Test {
    Scratch dir;
    vntest::AppHarness h;
    void SetUp() override {
        const fs::path photo = vntest::sample_photo("right.jpg");
        if (!fs::exists(photo)) GTEST_SKIP() << "test photos missing (run scripts/setup.sh)";
        for (const char* n : {"a.jpg", "b.jpg", "c.jpg"}) fs::copy_file(photo, dir / n);
        open_folder(h.app(), dir.str());
        h.frames(2);
    }
    const ImageMeta& meta(const char* n) { return vntest::records(h.app()).meta.at(dir / n); }
};

TEST_F(LibraryUi, CullingKeysThroughTheDriver) {
    App& app = h.app();
    ASSERT_EQ(app.displayed.size(), 3u);
    h.press(digit(3));
    h.press(digit(2, true));
    h.press(letter('x'));
    h.press(letter('t'));
    EXPECT_EQ(meta("a.jpg").stars, 3);
    EXPECT_EQ(meta("a.jpg").color, 2);
    EXPECT_TRUE(meta("a.jpg").reject);
    EXPECT_TRUE(meta("a.jpg").tagged);
    h.press(vntest::key(SDL_SCANCODE_RIGHT));
    EXPECT_EQ(app.current, 1u);
    h.press(vntest::key(SDL_SCANCODE_LEFT));
    h.press(vntest::key(SDL_SCANCODE_LEFT));
    EXPECT_EQ(app.current, 2u);
    h.press(vntest::key(SDL_SCANCODE_RETURN));
    EXPECT_EQ(app.view, ViewMode::Loupe);
    h.press(vntest::escape_key());
    EXPECT_EQ(app.view, ViewMode::Grid);
    h.press(letter('c'));
    EXPECT_EQ(app.view, ViewMode::Compare);
    EXPECT_EQ(app.compare_focus, 2u);
    h.press(letter('c'));
    EXPECT_EQ(app.view, ViewMode::Grid);
    h.press(vntest::key(SDL_SCANCODE_F2));
    EXPECT_TRUE(app.show_rename);
}

TEST_F(LibraryUi, DigitsTypedIntoATextFieldDoNotRate) {
    App& app = h.app();
    std::string field;
    auto body = [&] {
        ImGui::SetNextWindowPos(ImVec2(10, 10));
        ImGui::Begin("vn_library_test_field");
        if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
        char buf[64] = {};
        std::snprintf(buf, sizeof buf, "%s", field.c_str());
        if (ImGui::InputText("##f", buf, sizeof buf)) field = buf;
        ImGui::End();
        draw_frame(app, h.context());
    };
    h.frame_with({}, body);
    h.frame_with({}, body);
    vntest::Input typing;
    typing.keys = {digit(5)};
    typing.text = "5";
    h.frame_with(typing, body);
    EXPECT_EQ(field, "5");
    EXPECT_FALSE(vntest::records(app).meta.count(dir / "a.jpg"));
}

TEST_F(LibraryUi, PeriodicSaveAndReopening) {
    App& app = h.app();
    h.press(digit(4));
    h.press(vntest::key(SDL_SCANCODE_RIGHT));
    h.press(digit(0, true));  // label 0: stored as 0, no label in the sidecar
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    h.frame();
    EXPECT_FALSE(vntest::records(app).state_dirty);
    wait_for_saves(*app.save_queue);  // written on the save writer thread
    auto stored = load_folder_state(dir.str());
    EXPECT_EQ(stored.at(dir / "a.jpg").stars, 4);
    EXPECT_EQ(stored.at(dir / "b.jpg").color, 0);
    EXPECT_EQ(read_xmp_values(vntest::slurp(dir / "a.xmp")).rating, 4);
    EXPECT_EQ(vntest::slurp(dir / "b.xmp").find("xmp:Label"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "c.xmp"));

    h.press(vntest::key(SDL_SCANCODE_RIGHT));
    h.press(letter('t'));
    h.shut_down();  // the last change reaches the disk at shutdown
    EXPECT_TRUE(load_folder_state(dir.str()).at(dir / "c.jpg").tagged);

    open_folder(app, dir.str());
    EXPECT_EQ(app.current, 0u);
    EXPECT_EQ(meta("a.jpg").stars, 4);
    EXPECT_EQ(meta("b.jpg").color, 0);
    EXPECT_TRUE(meta("c.jpg").tagged);
}

// Opening another folder gives back every texture the old one's photos held: the thumbnails' and the loupe's
// preview are released by the frame's end.
TEST_F(LibraryUi, AnotherFolderReleasesTheTexturesOfTheOld) {
    App& app = h.app();
    h.press(vntest::key(SDL_SCANCODE_RETURN));  // the loupe, for a preview texture
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while ((app.thumb_textures.size() < 3 || app.preview_textures.entries.empty()) && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        h.frame();
    }
    ASSERT_EQ(app.thumb_textures.size(), 3u);
    ASSERT_FALSE(app.preview_textures.entries.empty());
    std::vector<std::uint32_t> held;
    for (const auto& [path, t] : app.thumb_textures) held.push_back(t.id);
    for (const auto& [path, c] : app.preview_textures.entries) held.push_back(c.texture.id);
    for (std::uint32_t id : held) ASSERT_TRUE(h.live_textures().count(id));

    Scratch other;
    open_folder(app, other.str());
    h.frame();
    for (std::uint32_t id : held) EXPECT_FALSE(h.live_textures().count(id)) << "texture " << id;
}

// A change made less than half a second after a save: the window, which draws no frame without input or
// a request, asks for the frame that saves it.
TEST_F(LibraryUi, AChangeSoonAfterASaveAsksForTheFrameThatSavesIt) {
    App& app = h.app();
    h.press(digit(3));
    h.idle();  // the key's frame leaves the save to the next one
    ASSERT_FALSE(vntest::records(app).state_dirty);
    h.press(digit(5));
    h.idle();
    ASSERT_TRUE(vntest::records(app).state_dirty) << "saved less than half a second after the last save";
    // As the window host does: sleep until the earliest frame asked for, draw it, and so on.
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    while (vntest::records(app).state_dirty && Clock::now() < deadline) {
        const std::chrono::milliseconds wait = h.last_repaint_request();
        ASSERT_GE(wait.count(), 0) << "no frame asked for: the change would wait for the next input";
        ASSERT_LE(wait.count(), 501);
        std::this_thread::sleep_for(wait);
        h.frame();
    }
    EXPECT_FALSE(vntest::records(app).state_dirty);
    wait_for_saves(*app.save_queue);
    EXPECT_EQ(load_folder_state(dir.str()).at(dir / "a.jpg").stars, 5);
}

// The periodic save of the next frames, written, and a frame that takes its outcome.
void save_through_the_driver(vntest::AppHarness& h) {
    h.app().last_flush = Clock::now() - std::chrono::seconds(1);
    h.frames(2);  // a frame answering a key leaves the save to the next one
    wait_for_saves(*h.app().save_queue);
    h.frame();
}

bool shows(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// A save that cannot write shows in the status bar, in either language, until a save succeeds.
TEST_F(LibraryUi, AFailedSaveIsShownInTheStatusBar) {
    App& app = h.app();
    h.press(digit(2));
    save_through_the_driver(h);
    ASSERT_TRUE(fs::exists(dir / ".vornetta.json"));
    EXPECT_FALSE(app.save_error);

    // Read-only, as the program sees files without write bits (these tests run as root).
    vntest::make_read_only(dir / ".vornetta.json");
    quor::set_lang(quor::Lang::En);
    h.press(digit(4));
    save_through_the_driver(h);
    EXPECT_EQ(app.save_error, std::optional<std::string>("Permission denied"));
    const std::string english = "Cannot save: " + dir.str() + ": Permission denied";
    EXPECT_TRUE(shows(h.texts_in("quor_status_bar"), english));
    quor::set_lang(quor::Lang::Fr);
    h.frame();
    const std::string french = "Enregistrement impossible : " + dir.str() + " : Permission denied";
    EXPECT_TRUE(shows(h.texts_in("quor_status_bar"), french));
    EXPECT_EQ(meta("a.jpg").stars, 4);

    ::chmod((dir / ".vornetta.json").c_str(), 0644);
    h.press(digit(5));
    save_through_the_driver(h);
    EXPECT_FALSE(app.save_error);
    EXPECT_FALSE(shows(h.texts_in("quor_status_bar"), french));
    EXPECT_EQ(load_folder_state(dir.str()).at(dir / "a.jpg").stars, 5);
}

// The status bar names the photo that the loupe shows and the keys act on: a member of the open burst that
// the displayed list holds only through another member.
TEST_F(LibraryUi, TheStatusBarNamesTheFocusedPhoto) {
    App& app = h.app();
    app.view = ViewMode::Loupe;
    app.open_burst = std::vector<std::string>{dir / "a.jpg", dir / "c.jpg"};
    app.burst_index = 1;
    app.current = 0;
    h.frame();
    const std::vector<std::string> texts = h.texts_in("quor_status_bar");
    EXPECT_TRUE(shows(texts, "c.jpg"));
    EXPECT_FALSE(shows(texts, "a.jpg"));
    EXPECT_TRUE(shows(texts, "1 / 3"));
}

// A save's error made below the interface shows in the interface's language, and follows a change of it.
TEST_F(LibraryUi, ASavesOwnErrorTextFollowsTheLanguage) {
    App& app = h.app();
    vntest::spit(dir / "a.xmp",
                 vntest::slurp(std::string(VN_SOURCE_DIR) + "/tests/library/fixtures/amp_namespace.xmp"));
    open_folder(app, dir.str());
    h.frames(2);
    h.press(digit(5));  // the sidecar holds 2 stars
    save_through_the_driver(h);
    ASSERT_TRUE(app.save_error);
    auto warning = [&]() -> std::string {
        for (const std::string& t : h.texts_in("quor_status_bar"))
            if (t.find("a.xmp") != std::string::npos) return t;
        return {};
    };
    const std::string french = "Enregistrement impossible : " + dir.str() + " : a.xmp : XML invalide, ligne ";
    const std::string english = "Cannot save: " + dir.str() + ": a.xmp: invalid XML, line ";
    h.frame();
    EXPECT_TRUE(warning().starts_with(french)) << warning();
    quor::set_lang(quor::Lang::En);
    h.frame();
    EXPECT_TRUE(warning().starts_with(english)) << warning();
    quor::set_lang(quor::Lang::Fr);
}

// A folder asked for whose reading finds no thread: the open folder stays, live, and the status bar says
// why until the next opening.
TEST_F(LibraryUi, AFolderWhoseReadingCannotStartLeavesTheOpenOneAndSaysWhy) {
    App& app = h.app();
    Scratch other;
    {
        vntest::NoThreads none;
        request_open_folder(app, other.str());
    }
    EXPECT_FALSE(app.folder_load);
    EXPECT_EQ(app.current_folder, dir.str());
    EXPECT_EQ(app.displayed.size(), 3u);
    const std::string warning = "Ouverture impossible : " + other.str() + " : " + vntest::NoThreads::system_text();
    h.frame();
    EXPECT_TRUE(shows(h.texts_in("quor_status_bar"), warning));

    request_open_folder(app, other.str());  // threads again
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (app.current_folder != other.str() && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        h.frame();
    }
    EXPECT_EQ(app.current_folder, other.str());
    EXPECT_FALSE(app.open_error);
}

// A disk that fills up: while `full`, a save writes nothing and fails as a full disk does.
struct FillableDisk {
    std::atomic<bool> full{false};
    std::atomic<int> writes{0};  // saves handed to it
    void install(SaveQueue& queue) {
        queue.write = [this](const SaveSnapshot& s) -> SaveError {
            ++writes;
            if (full) return std::string("No space left on device");
            return write_snapshot(s);
        };
    }
};

// The open folder's saves on a disk that fills up, and another folder (one photo, d.jpg) to leave it for.
struct LeavingOnAFillableDisk {
    FillableDisk disk;
    Scratch other;
    explicit LeavingOnAFillableDisk(App& app) {
        app.about.open = false;
        disk.install(*app.save_queue);
        fs::copy_file(vntest::sample_photo("right.jpg"), other / "d.jpg");
    }
};

// The texts of a window in the last frame, run together without white space (wrapped lines break anywhere).
std::string joined_texts(const vntest::AppHarness& h, std::string_view window) {
    std::string out;
    for (const std::string& t : h.texts_in(window))
        for (char c : t)
            if (c != ' ') out += c;
    return out;
}
std::string without_spaces(std::string text) {
    std::erase(text, ' ');
    return text;
}

// Clicks the text (a button's label) drawn in the window in the last frame.
void click_text(vntest::AppHarness& h, std::string_view window, std::string_view text) {
    for (const quor::DrawnText& t : h.drawn().texts) {
        if (t.window != window || t.text != text) continue;
        h.click(ImVec2((t.rect.min.x + t.rect.max.x) * 0.5f, (t.rect.min.y + t.rect.max.y) * 0.5f));
        h.frame();
        return;
    }
    ADD_FAILURE() << "no \"" << text << "\" in " << window;
}

const char* const UNSAVED = "vn_unsaved";

// The window closed while the folder's changes cannot be saved (the last periodic save failed, and a change
// came since): it stays open with the warning and the message; "Try again" while the disk is still full
// keeps them, once there is room it writes everything and closes the window. Later, "Quit anyway" closes it
// with nothing more written, at the close or at the shutdown.
TEST_F(LibraryUi, AWindowClosedWhileItsChangesCannotBeSavedStaysOpenAndSaysSo) {
    App& app = h.app();
    app.about.open = false;
    FillableDisk disk;
    disk.install(*app.save_queue);
    disk.full = true;
    h.press(digit(4));
    save_through_the_driver(h);
    ASSERT_EQ(app.save_error, std::optional<std::string>("No space left on device"));
    h.press(vntest::key(SDL_SCANCODE_RIGHT));
    h.press(letter('t'));

    EXPECT_FALSE(h.hooks().close_requested());
    h.idle();  // the frames the host draws as the message appears
    EXPECT_FALSE(quor::take_close_request());
    const std::string french = "Les derni\xC3\xA8res modifications de " + dir.str() +
                               " n'ont pas pu \xC3\xAAtre enregistr\xC3\xA9" "es : No space left on device";
    EXPECT_EQ(joined_texts(h, UNSAVED), without_spaces(french) + "R\xC3\xA9" "essayer" + "Quitterquandm\xC3\xAAme");
    EXPECT_TRUE(shows(h.texts_in("quor_status_bar"), "Enregistrement impossible : " + dir.str() + " : No space left on device"));
    quor::set_lang(quor::Lang::En);
    h.frame();
    const std::string english = "The last changes to " + dir.str() + " could not be saved: No space left on device";
    EXPECT_EQ(joined_texts(h, UNSAVED), without_spaces(english) + "Tryagain" + "Quitanyway");
    quor::set_lang(quor::Lang::Fr);
    h.frame();
    EXPECT_FALSE(fs::exists(dir / ".vornetta.json"));

    click_text(h, UNSAVED, "R\xC3\xA9" "essayer");
    EXPECT_FALSE(quor::take_close_request());
    EXPECT_TRUE(h.window_visible(UNSAVED));
    EXPECT_FALSE(fs::exists(dir / ".vornetta.json"));

    disk.full = false;
    click_text(h, UNSAVED, "R\xC3\xA9" "essayer");
    EXPECT_TRUE(quor::take_close_request());
    EXPECT_FALSE(app.unsaved_leave);
    auto stored = load_folder_state(dir.str());
    EXPECT_EQ(stored.at(dir / "a.jpg").stars, 4);
    EXPECT_TRUE(stored.at(dir / "b.jpg").tagged);
    EXPECT_EQ(read_xmp_values(vntest::slurp(dir / "a.xmp")).rating, 4);
    EXPECT_TRUE(read_xmp_values(vntest::slurp(dir / "b.xmp")).tagged);
    h.frame();
    EXPECT_FALSE(h.window_visible(UNSAVED));
    EXPECT_FALSE(shows(h.texts_in("quor_status_bar"), "Enregistrement impossible : " + dir.str() + " : No space left on device"));

    // The user did not quit after all; the disk fills again, and this time the changes are given up.
    disk.full = true;
    h.press(vntest::key(SDL_SCANCODE_RIGHT));
    h.press(digit(2));
    EXPECT_FALSE(h.hooks().close_requested());
    h.idle();
    click_text(h, UNSAVED, "Quitter quand m\xC3\xAAme");
    EXPECT_TRUE(quor::take_close_request());
    const int writes = disk.writes;
    disk.full = false;
    h.shut_down();
    EXPECT_EQ(disk.writes, writes);
    EXPECT_EQ(load_folder_state(dir.str()), stored);
}

// Another folder asked for while the open one's changes cannot be saved: the open folder stays, with the
// message; "Try again" once there is room saves them and opens the folder asked for. "Discard the changes"
// opens it at once and writes nothing of them. The open folder opened again does the same.
TEST_F(LibraryUi, AnotherFolderAskedForWhileTheChangesCannotBeSavedWaitsForTheUser) {
    App& app = h.app();
    LeavingOnAFillableDisk leaving(app);
    FillableDisk& disk = leaving.disk;
    const Scratch& other = leaving.other;
    auto ask_for = [&](const Scratch& folder) {
        request_open_folder(app, folder.str());
        h.wait_for_folder();
        h.idle();
    };

    disk.full = true;
    h.press(digit(3));
    ask_for(other);
    EXPECT_EQ(app.current_folder, dir.str());
    EXPECT_EQ(meta("a.jpg").stars, 3);
    EXPECT_EQ(joined_texts(h, UNSAVED),
              without_spaces("Les derni\xC3\xA8res modifications de " + dir.str() +
                             " n'ont pas pu \xC3\xAAtre enregistr\xC3\xA9" "es : No space left on device") +
                  "R\xC3\xA9" "essayer" + "Abandonnerlesmodifications");
    disk.full = false;
    click_text(h, UNSAVED, "R\xC3\xA9" "essayer");
    EXPECT_EQ(app.current_folder, other.str());
    EXPECT_FALSE(app.unsaved_leave);
    EXPECT_FALSE(quor::take_close_request());
    EXPECT_EQ(load_folder_state(dir.str()).at(dir / "a.jpg").stars, 3);
    EXPECT_EQ(read_xmp_values(vntest::slurp(dir / "a.xmp")).rating, 3);

    disk.full = true;
    h.press(digit(5));
    ask_for(dir);
    ASSERT_EQ(app.current_folder, other.str());
    click_text(h, UNSAVED, "Abandonner les modifications");
    EXPECT_EQ(app.current_folder, dir.str());
    EXPECT_FALSE(app.save_error);
    EXPECT_EQ(meta("a.jpg").stars, 3);
    EXPECT_FALSE(fs::exists(other / ".vornetta.json"));
    EXPECT_FALSE(fs::exists(other / "d.xmp"));

    // The open folder opened again is read at once: the same message first.
    h.press(digit(1));
    request_open_folder(app, dir.str());
    h.idle();
    EXPECT_TRUE(h.window_visible(UNSAVED));
    disk.full = false;
    click_text(h, UNSAVED, "R\xC3\xA9" "essayer");
    EXPECT_FALSE(app.unsaved_leave);
    EXPECT_EQ(meta("a.jpg").stars, 1);
    EXPECT_EQ(load_folder_state(dir.str()).at(dir / "a.jpg").stars, 1);
}

// While the message of a failed last save is shown, at the window's close or at another folder's opening, it
// owns the keyboard and the pointer: the culling keys and a click on the grid behind it change nothing, and
// Escape cancels the leaving: the window stays open, the folder stays, the warning stays in the status bar.
TEST_F(LibraryUi, TheMessageOfAFailedSaveOwnsTheKeysAndThePointerAndEscapeCancels) {
    App& app = h.app();
    LeavingOnAFillableDisk leaving(app);
    leaving.disk.full = true;
    for (const bool quitting : {true, false}) {
        SCOPED_TRACE(quitting ? "closing the window" : "opening another folder");
        h.press(digit(4));
        save_through_the_driver(h);
        ASSERT_TRUE(app.save_error);
        if (quitting) {
            EXPECT_FALSE(h.hooks().close_requested());
        } else {
            request_open_folder(app, leaving.other.str());
            h.wait_for_folder();
        }
        h.idle();
        ASSERT_TRUE(h.window_visible(UNSAVED));
        const ImageMeta before = meta("a.jpg");
        for (const quor::KeyPress k : {digit(1), digit(2, true), letter('x'), letter('t'), vntest::key(SDL_SCANCODE_RIGHT)})
            h.press(k);
        h.click({232 + 208 + 100, 76 + 100});  // the second photo's cell, beside the message
        h.frame();
        EXPECT_EQ(meta("a.jpg"), before);
        EXPECT_EQ(app.current, 0u);
        EXPECT_EQ(app.view, ViewMode::Grid);
        EXPECT_TRUE(h.window_visible(UNSAVED));

        h.press(vntest::escape_key());
        h.frame();
        EXPECT_FALSE(app.unsaved_leave);
        EXPECT_FALSE(h.window_visible(UNSAVED));
        EXPECT_FALSE(quor::take_close_request());
        EXPECT_EQ(app.current_folder, dir.str());
        EXPECT_TRUE(app.save_error);
        // The keys reach the photos again.
        h.press(letter('t'));
        EXPECT_TRUE(meta("a.jpg").tagged);
        h.press(letter('t'));
    }
    leaving.disk.full = false;
}

// A save that wrote the state file and failed only on a sidecar (another program's, which no reader makes
// sense of): the message says that the decisions are kept in the state file, names the sidecar and why, in
// either language, and offers to go on first; going on loses nothing.
TEST_F(LibraryUi, ASidecarAloneFailingSaysWhichAndThatTheStateFileKeepsTheDecisions) {
    App& app = h.app();
    app.about.open = false;
    const std::string foreign = "not an XMP packet\n";
    vntest::spit(dir / "a.xmp", foreign);
    open_folder(app, dir.str());
    h.frames(2);
    h.press(digit(4));
    save_through_the_driver(h);
    ASSERT_TRUE(app.save_error);
    ASSERT_TRUE(app.save_fault);
    EXPECT_TRUE(app.save_fault->state_written);
    EXPECT_EQ(app.save_fault->file, dir / "a.xmp");
    EXPECT_FALSE(h.hooks().close_requested());
    h.idle();
    const std::string french = "Les d\xC3\xA9" "cisions de " + dir.str() +
                               " sont conserv\xC3\xA9" "es dans son fichier d'\xC3\xA9tat, mais le sidecar a.xmp n'a pas pu "
                               "\xC3\xAAtre mis \xC3\xA0 jour : XMP illisible";
    EXPECT_EQ(joined_texts(h, UNSAVED), without_spaces(french) + "Quitter" + "R\xC3\xA9" "essayer");
    quor::set_lang(quor::Lang::En);
    h.frame();
    const std::string english = "The decisions of " + dir.str() +
                                " are kept in its state file, but the sidecar a.xmp could not be updated: unreadable XMP";
    EXPECT_EQ(joined_texts(h, UNSAVED), without_spaces(english) + "Quit" + "Tryagain");
    quor::set_lang(quor::Lang::Fr);
    h.frame();
    click_text(h, UNSAVED, "Quitter");
    EXPECT_TRUE(quor::take_close_request());
    EXPECT_EQ(load_folder_state(dir.str()).at(dir / "a.jpg").stars, 4);
    EXPECT_EQ(vntest::slurp(dir / "a.xmp"), foreign);
}

// A save that succeeds while the message waits (the disk has room again, and a change of the records came)
// takes the message away with the status bar's warning.
TEST_F(LibraryUi, ASaveThatSucceedsLaterTakesTheMessageAndTheWarningAway) {
    App& app = h.app();
    LeavingOnAFillableDisk leaving(app);
    leaving.disk.full = true;
    h.press(digit(3));
    save_through_the_driver(h);
    EXPECT_FALSE(h.hooks().close_requested());
    h.idle();
    ASSERT_TRUE(h.window_visible(UNSAVED));
    const std::string warning = "Enregistrement impossible : " + dir.str() + " : No space left on device";
    ASSERT_TRUE(shows(h.texts_in("quor_status_bar"), warning));
    leaving.disk.full = false;
    vntest::records(app).state_dirty = true;  // a change of the state file alone, such as an AI rating
    save_through_the_driver(h);
    h.frame();
    EXPECT_FALSE(app.save_error);
    EXPECT_FALSE(app.unsaved_leave);
    EXPECT_FALSE(h.window_visible(UNSAVED));
    EXPECT_FALSE(shows(h.texts_in("quor_status_bar"), warning));
    EXPECT_FALSE(quor::take_close_request());
    EXPECT_EQ(load_folder_state(dir.str()).at(dir / "a.jpg").stars, 3);
}

// An AI description that arrives while the message waits goes with the changes given up: the next folder's
// first save writes nothing of it into the sidecar of the folder left.
TEST_F(LibraryUi, DiscardedChangesTakeAnAiDescriptionThatCameMeanwhile) {
    App& app = h.app();
    LeavingOnAFillableDisk leaving(app);
    FillableDisk& disk = leaving.disk;
    const Scratch& other = leaving.other;
    h.press(digit(2));
    save_through_the_driver(h);
    ASSERT_TRUE(fs::exists(dir / "a.xmp"));
    const std::string sidecar = vntest::slurp(dir / "a.xmp");

    disk.full = true;
    h.press(digit(3));
    request_open_folder(app, other.str());
    h.wait_for_folder();
    h.idle();
    ASSERT_TRUE(h.window_visible(UNSAVED));
    set_ai_description(app, dir / "a.jpg", "A heron on the shore");
    click_text(h, UNSAVED, "Abandonner les modifications");
    ASSERT_EQ(app.current_folder, other.str());
    disk.full = false;
    h.press(digit(4));
    save_through_the_driver(h);
    EXPECT_EQ(load_folder_state(other.str()).at(other / "d.jpg").stars, 4);
    EXPECT_EQ(vntest::slurp(dir / "a.xmp"), sidecar);
}

// The first folder asked for while the system runs out of threads, at any point of the opening's starts (its
// reading, then the eight thumbnail workers and the EXIF worker): the program goes on with no folder open and
// the status bar says why; asked again, the folder opens and every thumbnail comes.
TEST(FolderThreads, AFirstFolderWhoseThreadsCannotAllStartIsNotOpenedAndSaysWhy) {
    const fs::path photo = vntest::sample_photo("right.jpg");
    if (!fs::exists(photo)) GTEST_SKIP() << "test photos missing (run scripts/setup.sh)";
    for (int allowed : {1, 2, 4, 9}) {
        SCOPED_TRACE(allowed);
        Scratch dir;
        for (const char* n : {"a.jpg", "b.jpg", "c.jpg"}) fs::copy_file(photo, dir / n);
        vntest::AppHarness h;
        App& app = h.app();
        {
            vntest::NoThreads running_out(allowed);
            request_open_folder(app, dir.str());
            h.wait_for_folder();
            h.frame();
        }
        EXPECT_FALSE(app.current_folder);
        EXPECT_TRUE(app.displayed.empty());
        ASSERT_TRUE(app.open_error);
        EXPECT_EQ(app.open_error->second, vntest::NoThreads::system_text());
        EXPECT_TRUE(shows(h.texts_in("quor_status_bar"),
                          "Ouverture impossible : " + dir.str() + " : " + vntest::NoThreads::system_text()));

        request_open_folder(app, dir.str());
        h.wait_for_folder();
        EXPECT_EQ(app.current_folder, dir.str());
        EXPECT_FALSE(app.open_error);
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (app.thumb_textures.size() < 3 && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            h.frame();
        }
        EXPECT_EQ(app.thumb_textures.size(), 3u);
    }
}

// The threads of the program, by their system ids.
std::set<std::string> live_threads() {
    std::set<std::string> ids;
    for (const auto& e : fs::directory_iterator("/proc/self/task")) ids.insert(e.path().filename().string());
    return ids;
}

// Folders opened in turn, each until its thumbnails are in, are decoded by the threads the first one started:
// an opening that started its own would leave nine new threads behind the old ones' ends.
TEST_F(LibraryUi, FoldersOpenedInTurnKeepTheirDecodingThreads) {
    App& app = h.app();
    Scratch other;
    fs::copy_file(dir / "a.jpg", other / "d.jpg");
    auto open_and_wait = [&](const std::string& folder) {
        request_open_folder(app, folder);
        h.wait_for_folder();
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while ((app.thumbs_missing != 0 || app.exif.size() < app.all_photos.size()) && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            h.frame();
        }
        ASSERT_EQ(app.current_folder, folder);
        ASSERT_EQ(app.thumbs_missing, 0u);
    };
    open_and_wait(other.str());
    const std::set<std::string> before = live_threads();
    for (int i = 0; i < 4; ++i) open_and_wait(i % 2 ? other.str() : dir.str());
    std::vector<std::string> born;
    for (const std::string& id : live_threads())
        if (!before.count(id)) born.push_back(id);
    EXPECT_LT(born.size(), std::size_t(DECODE_WORKER_COUNT)) << "threads that were not there after the first opening";
}

// In the smallest window, and at zoom 2 there, the warning stays in the bar, cut with an ellipsis when the room
// is short, and nothing overlaps or is cut.
TEST(SaveWarning, FitsTheSmallestWindow) {
    const fs::path photo = vntest::sample_photo("right.jpg");
    if (!fs::exists(photo)) GTEST_SKIP() << "test photos missing (run scripts/setup.sh)";
    Scratch root;
    const std::string folder = root / "Vacances d'\xC3\xA9t\xC3\xA9 au bord de la mer, troisi\xC3\xA8me jour";
    fs::create_directories(folder);
    fs::copy_file(photo, folder + "/a.jpg");
    for (const float scale : {1.0f, 2.0f}) {
        SCOPED_TRACE(scale);
        vntest::HarnessOptions o;
        o.window = {760, 480};
        o.settings.appearance.scale = scale;
        o.settings.hide_about_on_startup = true;
        o.settings.lang = Lang::Fr;
        vntest::AppHarness h(o);
        open_folder(h.app(), folder);
        h.app().thumbs_missing = 1;
        h.app().save_error = "No space left on device";
        h.frames(3);
        for (const std::string& fault : vntest::layout_faults(h.drawn(), {"quor_status_bar"})) ADD_FAILURE() << fault;
        const std::vector<std::string> texts = h.texts_in("quor_status_bar");
        const auto warning = std::find_if(texts.begin(), texts.end(),
                                          [](const std::string& t) { return t.starts_with("Enregistrement"); });
        ASSERT_NE(warning, texts.end());
        if (scale == 2.0f) {
            EXPECT_TRUE(warning->ends_with("\xE2\x80\xA6")) << *warning;
        }
    }
}

}  // namespace
}  // namespace vn
