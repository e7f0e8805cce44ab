// The ingest window and the card and scan drains, through the real per-frame driver in the headless harness,
// with fake cards under VORNETTA_CARD_ROOTS and the program's own card watcher.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdlib>
#include <thread>

#include "app/file_ops/file_ops.h"
#include "platform/platform.h"
#include "support/card_fixture.h"
#include "support/harness.h"

namespace vn {
namespace {

using namespace vntest;
using namespace std::chrono_literals;

// The card roots must be set before the harness starts the watcher thread.
struct CardRoots {
    Scratch roots{"card_roots"};
    EnvGuard env{"VORNETTA_CARD_ROOTS", roots.path.c_str()};
};

struct IngestUi : ::testing::Test {
    CardRoots cards;
    std::optional<CardFixture> first{std::in_place, cards.roots.path, "EOS_DIGITAL"};
    vntest::AppHarness h{options()};
    static vntest::HarnessOptions options() {
        vntest::HarnessOptions o;
        o.settings.hide_about_on_startup = true;  // the about box would lie over the ingest window
        return o;
    }
    App& app() { return h.app(); }

    bool frames_until(const std::function<bool()>& done) { return h.frames_until(done); }

    // The action button's place from the window's bottom-right corner: the lowest hoverable item near the
    // right edge.
    std::optional<ImVec2> find_action_button() {
        const ImRect r = h.window_rect("vn_ingest");
        for (float y = r.Max.y - 4; y > r.Max.y - 60; y -= 3) {
            const ImVec2 at(r.Max.x - 40, y);
            h.frame({.mouse = at});
            h.frame({.mouse = at});
            if (h.hovered_id() != 0) return ImVec2(at.x - r.Max.x, at.y - r.Max.y);
        }
        return std::nullopt;
    }
    void click_action_button(ImVec2 offset) {
        h.frames(2);  // the window takes its new height
        const ImRect r = h.window_rect("vn_ingest");
        h.click(ImVec2(r.Max.x + offset.x, r.Max.y + offset.y));
    }
};

TEST_F(IngestUi, InsertedCardOpensTheWindowOnItsScanAndTheButtonStartsTheIngest) {
    ASSERT_TRUE(frames_until([&] { return app().cards_seen; }));
    ASSERT_EQ(app().cards.size(), 1u);
    EXPECT_FALSE(app().show_ingest) << "the first list only marks the cards as seen";

    // A second card, sorting after the first: the watcher reports it within its 2 s period.
    CardFixture second(cards.roots.path, "NIKON_D850");
    ASSERT_TRUE(frames_until([&] { return app().cards.size() == 2; }));
    EXPECT_TRUE(app().show_ingest);
    ASSERT_TRUE(app().ingest_source);
    EXPECT_EQ(*app().ingest_source, second.dcim.string());
    ASSERT_TRUE(frames_until([&] { return !app().ingest_scanning; }));
    EXPECT_EQ(app().ingest_files, second.photos) << "supported files only, in path order";
    EXPECT_FALSE(app().ingest_scan_rx);
    h.frames(2);
    EXPECT_TRUE(h.window_visible("vn_ingest"));

    Scratch dest("ui_dest"), backup("ui_backup");
    app().ingest_dest = dest.path.string();
    app().backup_enabled = true;
    app().backup_dest = backup.path.string();
    app().ingest_subfolder_pattern = "  {year}/{month} ";  // trimmed when the job is built
    h.frames(2);
    const std::optional<ImVec2> button = find_action_button();
    ASSERT_TRUE(button);

    // The button is greyed and inert without a destination, and with the backup on but no backup folder.
    app().backup_dest.reset();
    click_action_button(*button);
    EXPECT_FALSE(app().job);
    app().backup_dest = backup.path.string();
    app().ingest_dest.reset();
    click_action_button(*button);
    EXPECT_FALSE(app().job);
    app().ingest_dest = dest.path.string();
    click_action_button(*button);
    ASSERT_TRUE(app().job);
    EXPECT_EQ(app().job->kind, JobKind::Ingest);
    EXPECT_EQ(app().job_total, 4u);

    // The worker's messages, read here straight from the handle.
    std::vector<JobMessage> messages;
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end && (messages.empty() || !messages.back().finished))
        if (std::optional<JobMessage> m = app().job->rx.recv_for(100ms)) messages.push_back(std::move(*m));
    ASSERT_FALSE(messages.empty());
    EXPECT_TRUE(messages.back().finished);
    EXPECT_EQ(messages.back().done, 4u);
    const std::vector<std::string> expected = {"2024/05/IMG_0001.JPG", "2024/05/IMG_0002.JPG", "2024/05/IMG_0003.CR2",
                                               "2024/06/IMG_0101.JPG"};
    EXPECT_EQ(files_under(dest.path), expected);
    EXPECT_EQ(files_under(backup.path), expected);
}

bool has_text(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// An ingest that ended says so in the window, and its button does not copy the same photos a second time
// until the destination, a pattern or the source changes, or the window is opened anew.
TEST_F(IngestUi, AFinishedIngestSaysSoAndIsNotRunTwice) {
    ASSERT_TRUE(frames_until([&] { return app().cards_seen; }));
    Scratch dest("ui_twice"), other("ui_twice_other");
    app().show_ingest = true;
    app().ingest_dest = dest.path.string();
    scan_ingest_source(app(), first->dcim.string());
    ASSERT_TRUE(frames_until([&] { return !app().ingest_scanning; }));
    h.frames(2);
    const std::optional<ImVec2> button = find_action_button();
    ASSERT_TRUE(button);
    auto ingest = [&] {
        click_action_button(*button);
        return app().job && frames_until([&] { return !app().job; });
    };
    ASSERT_TRUE(ingest());
    EXPECT_EQ(files_under(dest.path).size(), 4u);
    ASSERT_TRUE(app().ingest_outcome);
    EXPECT_EQ(app().ingest_outcome->copied, 4u);
    EXPECT_EQ(app().ingest_outcome->failed, 0u);
    h.frame();
    EXPECT_TRUE(has_text(h.texts_in("vn_ingest"), "Ingest termin\xC3\xA9 : 4 photo(s) copi\xC3\xA9" "e(s)"));
    EXPECT_TRUE(has_text(h.texts_in("vn_ingest"), "Dans " + dest.path.string()));
    quor::set_lang(quor::Lang::En);
    h.frame();
    EXPECT_TRUE(has_text(h.texts_in("vn_ingest"), "Ingest finished: 4 photo(s) copied"));
    quor::set_lang(quor::Lang::Fr);

    click_action_button(*button);
    EXPECT_FALSE(app().job) << "the same ingest again";
    EXPECT_EQ(files_under(dest.path).size(), 4u);

    const struct {
        const char* what;
        std::function<void()> change;
    } changes[] = {
        {"another destination", [&] { app().ingest_dest = other.path.string(); }},
        {"another name pattern", [&] { app().ingest_name_pattern = "{seq:3}_{filename}"; }},
        {"another subfolder pattern", [&] { app().ingest_subfolder_pattern = "{year}"; }},
        {"the source scanned anew", [&] {
             scan_ingest_source(app(), first->dcim.string());
             frames_until([&] { return !app().ingest_scanning; });
         }},
        {"the window closed and opened again", [&] {
             h.press(vntest::escape_key());
             EXPECT_FALSE(app().show_ingest);
             app().show_ingest = true;
             h.frames(2);
         }},
    };
    for (const auto& c : changes) {
        c.change();
        EXPECT_TRUE(ingest()) << c.what;
        click_action_button(*button);
        EXPECT_FALSE(app().job) << c.what << ": then not again";
    }
    EXPECT_EQ(files_under(dest.path).size() + files_under(other.path).size(), 4u * 6);
}

TEST_F(IngestUi, ChoosingACardOrAnotherFolderScansItAndANewScanForgetsTheOld) {
    ASSERT_TRUE(frames_until([&] { return app().cards_seen; }));
    scan_ingest_source(app(), (first->dcim / "100CANON").string());
    scan_ingest_source(app(), first->dcim.string());  // the first scan's answer is dropped
    ASSERT_TRUE(frames_until([&] { return !app().ingest_scanning; }));
    EXPECT_EQ(app().ingest_files, first->photos);
    h.frames(3);
    EXPECT_FALSE(app().ingest_scan_rx);
    EXPECT_EQ(app().ingest_files.size(), 4u);

    // A folder that cannot be walked ends with nothing found.
    scan_ingest_source(app(), (cards.roots.path / "missing").string());
    ASSERT_TRUE(frames_until([&] { return !app().ingest_scanning; }));
    EXPECT_TRUE(app().ingest_files.empty());
}

TEST_F(IngestUi, ScanThatEndsWithoutAnswerStopsScanning) {
    auto [tx, rx] = make_channel<std::vector<std::string>>();
    app().ingest_scan_rx = std::move(rx);
    app().ingest_scanning = true;
    app().ingest_files = {"stale"};
    { Sender<std::vector<std::string>> gone = std::move(tx); }
    h.frame();
    EXPECT_FALSE(app().ingest_scanning);
    EXPECT_FALSE(app().ingest_scan_rx);
    EXPECT_TRUE(app().ingest_files.empty());
}

// With no thread to be had, each of the ingest's background tasks ends failed where its result shows: the
// job's one message carries the error line, into the window's errors; the scan and the card watcher say
// why in the window.
TEST(NoThread, TheIngestsTasksEndFailedWithTheirErrorText) {
    CardRoots cards;
    CardFixture card(cards.roots.path);
    Scratch dest("no_thread_dest");
    const std::string not_started = std::string(THREAD_NOT_STARTED) + vntest::NoThreads::system_text();
    vntest::NoThreads none;

    IngestJob direct;
    direct.sources = card.photos;
    direct.destination = dest.path.string();
    direct.name_pattern = "{filename}";
    struct Case {
        const char* name;
        JobHandle handle;
        std::uint64_t total;
    };
    Case jobs[] = {
        {"ingest", start_ingest_job(std::move(direct)), card.photos.size()},
        {"copy", start_transfer_job(JobKind::Copy, {{card.photos[0], {}}}, dest.path.string(), true, 0, 85), 1},
    };
    for (Case& c : jobs) {
        std::optional<JobMessage> m = c.handle.rx.try_recv();
        ASSERT_TRUE(m) << c.name;
        EXPECT_TRUE(m->finished) << c.name;
        EXPECT_EQ(m->error, not_started) << c.name;
        EXPECT_EQ(m->done, 0u) << c.name;
        EXPECT_EQ(m->total, c.total) << c.name;
        EXPECT_FALSE(c.handle.rx.try_recv()) << c.name << ": one message";
        EXPECT_FALSE(c.handle.rx.senders_alive()) << c.name;
    }

    vntest::HarnessOptions o;
    o.settings.hide_about_on_startup = true;
    vntest::AppHarness h(o);
    App& app = h.app();
    // (The window's labels are plain texts, which the harness does not log: the fields it shows are read.)
    EXPECT_EQ(app.cards_error, vntest::NoThreads::system_text());
    app.show_ingest = true;
    h.frames(2);

    scan_ingest_source(app, card.dcim.string());
    h.frame();
    EXPECT_FALSE(app.ingest_scanning);
    EXPECT_TRUE(app.ingest_files.empty());
    EXPECT_EQ(app.ingest_scan_error, vntest::NoThreads::system_text());

    app.ingest_files = card.photos;
    app.ingest_dest = dest.path.string();
    start_ingest(app);
    h.frames(2);
    EXPECT_FALSE(app.job);
    EXPECT_EQ(app.job_errors, std::vector<std::string>{not_started});
    EXPECT_TRUE(fs::is_empty(dest.path));
}

}  // namespace
}  // namespace vn
