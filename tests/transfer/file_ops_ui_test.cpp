// The file-job side of the interface through the real per-frame driver: the drain of job messages, the export
// and copy/move windows, the progress section and the status bar.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "app/file_ops/file_ops.h"
#include "app/library/library.h"
#include "app/views/inspector_sections.h"
#include "support/files.h"
#include "support/harness.h"
#include "support/records.h"
#include "xmp/xmp.h"

namespace vn {
namespace {

using vntest::names_in;
using vntest::spit;
using vntest::Scratch;

// A handle fed by the test instead of a worker.
struct FakeJob {
    Sender<JobMessage> tx;
    void install(App& app, JobKind kind, std::map<std::string, ImageMeta> photos = {}) {
        auto [s, r] = make_channel<JobMessage>();
        tx = std::move(s);
        app.job = JobHandle{std::move(r), std::make_shared<std::atomic<bool>>(false), kind, std::move(photos)};
    }
};

JobMessage file_msg(std::string file, std::uint64_t done, std::uint64_t total, std::optional<std::string> path,
                    std::optional<std::string> error = std::nullopt) {
    JobMessage m;
    m.file = std::move(file);
    m.done = done;
    m.total = total;
    m.path = std::move(path);
    m.error = std::move(error);
    return m;
}

JobMessage final_msg(std::uint64_t done, std::uint64_t total) {
    JobMessage m;
    m.done = done;
    m.total = total;
    m.finished = true;
    return m;
}

// Waits, frame after frame, until the job is gone.
bool run_until_idle(vntest::AppHarness& h, int max_frames = 400) {
    for (int i = 0; i < max_frames && h.app().job; ++i) {
        h.frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return !h.app().job;
}

// Finds the start button at the bottom right of a tool window by moving the pointer up its right column.
std::optional<ImVec2> find_action_button(vntest::AppHarness& h, const char* window) {
    ImRect r = h.window_rect(window);
    for (float y = r.Max.y - 4; y > r.Max.y - 80; y -= 3) {
        ImVec2 p(r.Max.x - ImGui::GetStyle().WindowPadding.x - 24, y);
        h.frame({.mouse = p});
        if (h.hovered_id() != 0) return p;
    }
    return std::nullopt;
}

TEST(JobDrain, WorkerGoneWithoutItsLastMessageClearsTheJob) {
    vntest::AppHarness h;
    FakeJob fake;
    fake.install(h.app(), JobKind::Copy);
    fake.tx.send(file_msg("a.jpg", 1, 3, "/x/a.jpg"));
    fake.tx = Sender<JobMessage>();  // the worker died: no final message
    h.frame();
    EXPECT_FALSE(h.app().job);
    EXPECT_EQ(h.app().job_done, 1u);
    EXPECT_EQ(h.app().job_total, 3u);
    EXPECT_EQ(h.app().job_file, "a.jpg");
    ASSERT_EQ(h.app().job_errors.size(), 1u);
    EXPECT_EQ(h.app().job_errors[0], JOB_LOST_ERROR);
}

TEST(JobDrain, MovedPhotosLeaveTheFolderAndCarriedRecordsJoinIt) {
    Scratch dir;
    for (const char* n : {"a.jpg", "b.jpg", "c.jpg"}) spit(dir / n, "x");
    vntest::AppHarness h;
    open_folder(h.app(), dir.str());
    ASSERT_EQ(h.app().all_photos.size(), 3u);
    vntest::records(h.app()).meta[dir / "a.jpg"].stars = 2;
    FakeJob fake;
    fake.install(h.app(), JobKind::Move);
    fake.tx.send(file_msg("a.jpg", 1, 3, dir / "a.jpg"));
    fake.tx.send(file_msg("b.jpg", 2, 3, std::nullopt, "b.jpg : refused"));
    JobMessage with_record = file_msg("c.jpg", 3, 3, dir / "c.jpg");
    with_record.record = CarriedRecord{dir / "c (1).jpg", {}};
    with_record.record->meta.stars = 4;
    fake.tx.send(std::move(with_record));
    fake.tx.send(final_msg(3, 3));
    h.app().last_flush = Clock::now();  // no periodic save in this frame: the flag shows what the drain did
    h.frame();
    EXPECT_FALSE(h.app().job);
    EXPECT_EQ(h.app().all_photos, std::vector<std::string>{dir / "b.jpg"});
    EXPECT_EQ(h.app().displayed.size(), 1u);
    EXPECT_FALSE(vntest::records(h.app()).meta.count(dir / "a.jpg"));
    EXPECT_EQ(vntest::records(h.app()).meta[dir / "c (1).jpg"].stars, 4);
    EXPECT_TRUE(vntest::records(h.app()).state_dirty);
    EXPECT_EQ(h.app().job_errors, std::vector<std::string>{"b.jpg : refused"});
    EXPECT_EQ(h.app().job_file, "c.jpg");
}

TEST(ExportWindow, StartsOnlyWithAFolderAndPhotosThenExports) {
    Scratch src, dst;
    // a tiny real JPEG: 2 x 1 pixels made by the export encoder itself
    {
        RgbImage img{2, 1, {10, 20, 30, 200, 100, 50}};
        int fd = ::open((src / "p.jpg").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_TRUE(write_jpeg(fd, img, 90).ok());
        ::close(fd);
    }
    vntest::AppHarness h;
    open_folder(h.app(), src.str());
    h.app().show_export = true;
    h.frames(3);
    ASSERT_TRUE(h.window_visible("vn_export"));
    auto button = find_action_button(h, "vn_export");
    ASSERT_TRUE(button);
    h.click(*button);  // no folder chosen: disabled
    EXPECT_FALSE(h.app().job);
    h.app().export_dest = dst.str();
    h.frames(2);
    h.click(*button);
    ASSERT_TRUE(run_until_idle(h));
    EXPECT_EQ(h.app().job_total, 1u);
    EXPECT_EQ(h.app().job_done, 1u);
    EXPECT_TRUE(h.app().job_errors.empty());
    EXPECT_EQ(names_in(dst.str()), std::set<std::string>{"p.jpg"});
}

// The copy button first writes the pending changes, so the copied state reaches the destination.
TEST(CopyMoveWindow, FlushesPendingChangesAndMovesWithRecords) {
    Scratch src, dst;
    spit(src / "a.jpg", "jpeg a");
    spit(src / "b.jpg", "jpeg b");
    vntest::AppHarness h;
    open_folder(h.app(), src.str());
    h.app().show_transfer = true;
    h.app().transfer_dest = dst.str();
    h.app().move_files = true;
    vntest::records(h.app()).meta[src / "a.jpg"].stars = 5;
    vntest::records(h.app()).state_dirty = true;
    vntest::records(h.app()).xmp_dirty = true;
    h.app().last_flush = Clock::now();  // no periodic save in the next frames
    h.frames(3);
    auto button = find_action_button(h, "vn_transfer");
    ASSERT_TRUE(button);
    h.click(*button);
    ASSERT_TRUE(run_until_idle(h));
    EXPECT_TRUE(h.app().job_errors.empty()) << h.app().job_errors.front();
    EXPECT_EQ(names_in(dst.str()), (std::set<std::string>{"a.jpg", "a.xmp", "b.jpg", ".vornetta.json"}));
    EXPECT_EQ(load_folder_state(dst.str())[dst / "a.jpg"].stars, 5);
    EXPECT_TRUE(h.app().all_photos.empty());
}

// Whether the texts drawn in the window in the last frame, run together without white space (wrapped lines
// break anywhere), hold `text`.
bool window_says(const vntest::AppHarness& h, std::string_view window, std::string text) {
    std::string all;
    for (const std::string& t : h.texts_in(window)) all += t;
    std::erase(all, ' ');
    std::erase(text, ' ');
    return all.find(text) != std::string::npos;
}

// An export or a copy says in its window when it is done, with the count and the destination, in either
// language, green or (with failures, or cancelled) in the warning colour; until the window closes or another
// job starts. The other window says nothing of it.
TEST(JobOutcome, TheExportAndTheCopySayWhenTheyAreDone) {
    struct Case {
        const char* what;
        JobKind kind;
        bool App::*open;
        const char* window;
        const char* other;
        const char* french;
        const char* english;
    };
    const Case cases[] = {
        {"export", JobKind::Export, &App::show_export, "vn_export", "vn_transfer",
         "Export termin\xC3\xA9 : 2 photo(s) dans {}, 1 en \xC3\xA9" "chec", "Export finished: 2 photo(s) in {}, 1 failed"},
        {"copy", JobKind::Copy, &App::show_transfer, "vn_transfer", "vn_export",
         "Copie termin\xC3\xA9" "e : 3 photo(s) dans {}", "Copy finished: 3 photo(s) in {}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scratch src, dst;
        for (const char* n : {"a.jpg", "b.jpg"}) {
            RgbImage img{2, 1, {10, 20, 30, 200, 100, 50}};
            int fd = ::open((src / n).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ASSERT_TRUE(write_jpeg(fd, img, 90).ok());
            ::close(fd);
        }
        spit(src / "c.jpg", "not a JPEG");  // copied as any file, not exported
        vntest::AppHarness h;
        App& app = h.app();
        app.about.open = false;
        open_folder(app, src.str());
        app.export_dest = app.transfer_dest = dst.str();
        app.*c.open = true;  // alone: the two windows lie over each other
        h.frames(3);
        auto button = find_action_button(h, c.window);
        ASSERT_TRUE(button);
        h.click(*button);
        ASSERT_TRUE(run_until_idle(h));
        h.frames(2);
        auto filled = [&](std::string text) { return text.replace(text.find("{}"), 2, dst.str()); };
        EXPECT_TRUE(window_says(h, c.window, filled(c.french))) << filled(c.french);
        app.show_export = app.show_transfer = true;
        h.frame();
        EXPECT_FALSE(window_says(h, c.other, "photo(s) dans"));
        quor::set_lang(quor::Lang::En);
        h.frame();
        EXPECT_TRUE(window_says(h, c.window, filled(c.english))) << filled(c.english);
        quor::set_lang(quor::Lang::Fr);
        // Closed and opened again: said no more.
        h.press(vntest::escape_key());
        app.*c.open = true;
        h.frames(2);
        EXPECT_FALSE(window_says(h, c.window, "photo(s) dans"));
    }
}

// A cancelled export says that it stopped and how many photos it did not reach.
TEST(JobOutcome, ACancelledJobSaysItStopped) {
    TransferOutcome o{JobKind::Export, "/out"};
    o.handled = 3;
    o.not_done = 7;
    o.finished = true;
    EXPECT_EQ(transfer_outcome_line(o), "Export interrompu : 3 photo(s) dans /out, 7 non trait\xC3\xA9" "e(s)");
    quor::set_lang(quor::Lang::En);
    EXPECT_EQ(transfer_outcome_line(o), "Export stopped: 3 photo(s) in /out, 7 not handled");
    o.kind = JobKind::Move;
    o.not_done = 0;
    EXPECT_EQ(transfer_outcome_line(o), "Move finished: 3 photo(s) in /out");
    quor::set_lang(quor::Lang::Fr);
}

// The inspector's IPTC apply says to how many photos it went, while its inputs and scope stay as they were.
TEST(JobOutcome, TheIptcApplySaysToHowManyPhotos) {
    Scratch src;
    for (const char* n : {"a.jpg", "b.jpg", "c.jpg"}) spit(src / n, "x");
    vntest::AppHarness h;
    App& app = h.app();
    app.about.open = false;
    open_folder(app, src.str());
    // The IPTC section in view: the others closed.
    for (const char* id : {"histogramme", "ia_locale", "ajustements", "evaluation", "metadonnees"}) app.open_sections[id] = true;
    app.iptc_creator = "Anne";
    h.frame();
    apply_iptc_batch(app);
    h.frame();
    EXPECT_TRUE(window_says(h, "quor_inspector", "IPTC appliqu\xC3\xA9 \xC3\xA0 3 photo(s)"));
    quor::set_lang(quor::Lang::En);
    h.frame();
    EXPECT_TRUE(window_says(h, "quor_inspector", "IPTC applied to 3 photo(s)"));
    quor::set_lang(quor::Lang::Fr);
    EXPECT_EQ(vntest::records(app).meta.at(src / "b.jpg").iptc->creator, "Anne");
    app.iptc_creator = "Anne B.";
    h.frame();
    EXPECT_FALSE(window_says(h, "quor_inspector", "IPTC appliqu"));
}

TEST(ToolWindows, EscapeClosesBoth) {
    vntest::AppHarness h;
    h.app().show_export = true;
    h.app().show_transfer = true;
    h.frame();
    EXPECT_TRUE(h.window_visible("vn_export"));
    EXPECT_TRUE(h.window_visible("vn_transfer"));
    h.press(vntest::escape_key());
    EXPECT_FALSE(h.app().show_export);
    EXPECT_FALSE(h.app().show_transfer);
}

// A window opens centred, then keeps its place while its height follows its contents (the button under the
// pointer stays there); it moves only to stay inside the program's window, also when it grows past its bottom
// without any input.
TEST(ToolWindows, KeepTheirPlaceWhileTheirHeightChangesAndStayInside) {
    vntest::AppHarness h;
    FakeJob fake;
    fake.install(h.app(), JobKind::Copy);
    h.app().show_transfer = true;
    h.app().job_total = 10;
    h.frames(3);
    const ImRect opened = h.window_rect("vn_transfer");
    EXPECT_NEAR(opened.GetCenter().x, 700.0f, 1.0f);
    EXPECT_NEAR(opened.GetCenter().y, 450.0f, 1.0f);
    for (int i = 1; i <= 2; ++i) fake.tx.send(file_msg("f.jpg", i, 10, std::nullopt, "f.jpg : e" + std::to_string(i)));
    h.frames(3);
    const ImRect grown = h.window_rect("vn_transfer");
    ASSERT_GT(grown.GetHeight(), opened.GetHeight() + 20);
    EXPECT_EQ(grown.Min.x, opened.Min.x);
    EXPECT_EQ(grown.Min.y, opened.Min.y);

    // The program's window shrinks below the tool window's bottom: it moves up, inside.
    const float low = grown.Max.y - 30;
    h.set_window({1400, low});
    h.frame();
    const ImRect inside = h.window_rect("vn_transfer");
    EXPECT_LE(inside.Max.y, low + 0.5f);
    EXPECT_GE(inside.Min.y, 0.0f);
    EXPECT_EQ(inside.Min.x, opened.Min.x);

    // At the bottom, more lines grow it past the edge: the frames the host draws on their own bring it back.
    for (int i = 3; i <= 5; ++i) fake.tx.send(file_msg("f.jpg", i, 10, std::nullopt, "f.jpg : e" + std::to_string(i)));
    h.frame();
    h.idle();
    const ImRect after = h.window_rect("vn_transfer");
    EXPECT_GT(after.GetHeight(), inside.GetHeight());
    EXPECT_LE(after.Max.y, low + 0.5f);

    // Closed and opened again: centred anew.
    h.set_window({1400, 900});
    h.app().show_transfer = false;
    h.frames(2);
    h.app().show_transfer = true;
    h.frames(3);
    EXPECT_NEAR(h.window_rect("vn_transfer").GetCenter().y, 450.0f, 1.0f);
}

// A click that grows a window past the bottom of the program's window: the frames the host draws after it
// on their own bring it back inside, under no further input.
TEST(ToolWindows, AWindowGrownPastTheBottomByAClickComesBackInside) {
    vntest::HarnessOptions o;
    o.settings.hide_about_on_startup = true;
    o.window = {1400, 560};
    vntest::AppHarness h(o);
    h.app().show_rename = true;
    h.frames(3);
    const ImGuiID header = h.id_in_window("vn_rename", "Variables disponibles");
    const ImRect before = h.window_rect("vn_rename");
    const std::optional<ImVec2> at = h.find_in_column("vn_rename", header, before.Min.x + 60.0f);
    ASSERT_TRUE(at);
    h.click(*at);
    h.idle();
    const ImRect after = h.window_rect("vn_rename");
    ASSERT_GT(after.GetHeight(), before.GetHeight() + 200) << "the list of variables is open";
    EXPECT_LE(after.Max.y, 560.5f);
    EXPECT_GE(after.Min.y, 0.0f);
}

TEST(JobProgress, ErrorLinesGrowTheWindowAndStayAfterTheEnd) {
    vntest::AppHarness h;
    FakeJob fake;
    fake.install(h.app(), JobKind::Copy);
    h.app().show_transfer = true;
    h.app().job_total = 10;
    h.frames(2);
    const float without = h.window_rect("vn_transfer").GetHeight();
    for (int i = 1; i <= 5; ++i) fake.tx.send(file_msg("f.jpg", i, 10, std::nullopt, "f.jpg : e" + std::to_string(i)));
    h.frames(3);
    EXPECT_EQ(h.app().job_errors.size(), 5u);
    // count line and three error lines: four more rows, the window follows its contents
    EXPECT_GT(h.window_rect("vn_transfer").GetHeight(), without + 40);
    fake.tx.send(final_msg(5, 10));
    h.frame();
    EXPECT_FALSE(h.app().job);
    EXPECT_EQ(h.app().job_errors.size(), 5u);  // kept after the end
}

// A file name of 255 bytes in the progress section, as the current file and in error lines: the window keeps
// the width it has with short names; the name is cut, the error lines wrapped, nothing drawn past the window.
TEST(JobProgress, TheWindowKeepsItsWidthWithTheLongestNames) {
    std::string accents;
    for (int i = 0; i < 125; ++i) accents += "\xC3\xA9";
    const std::vector<std::string> long_names = {std::string(251, 'W') + ".CR3", "x" + accents + ".JPG"};
    for (const char* window : {"vn_transfer", "vn_export", "vn_ingest"}) {
        SCOPED_TRACE(window);
        vntest::AppHarness h;
        FakeJob fake;
        fake.install(h.app(), JobKind::Copy);
        h.app().show_transfer = std::string_view(window) == "vn_transfer";
        h.app().show_export = std::string_view(window) == "vn_export";
        h.app().show_ingest = std::string_view(window) == "vn_ingest";
        h.app().job_total = 10;
        fake.tx.send(file_msg("f.jpg", 1, 10, std::nullopt, "f.jpg : refused"));
        h.frames(3);
        const ImRect with_short = h.window_rect(window);
        std::uint64_t done = 1;
        for (const std::string& name : long_names) {
            fake.tx.send(file_msg(name, ++done, 10, std::nullopt, name + " : File name too long"));
            fake.tx.send(file_msg(name, ++done, 10, std::nullopt));
        }
        h.frames(3);
        ASSERT_EQ(h.app().job_file, long_names.back());
        const ImRect with_long = h.window_rect(window);
        EXPECT_EQ(with_long.GetWidth(), with_short.GetWidth());
        EXPECT_EQ(with_long.Min.x, with_short.Min.x);
        EXPECT_GT(with_long.GetHeight(), with_short.GetHeight()) << "the error lines wrap onto more lines";
        for (const std::string& fault : vntest::layout_faults(h.drawn(), {window})) ADD_FAILURE() << fault;
    }
}

// A rating given while the photo waited for its move reaches it under its new name: the worker carried the
// record it was given at the start.
TEST(JobDrain, ARecordChangedWhileItsPhotoWaitedFollowsTheMove) {
    for (const bool into_open_folder : {false, true}) {
        SCOPED_TRACE(into_open_folder ? "into the open folder" : "into another folder");
        Scratch src, other;
        spit(src / "a.jpg", "a");
        spit(src / "b.jpg", "b");
        const std::string a_to = into_open_folder ? src / "a (1).jpg" : other / "a.jpg";
        const std::string b_to = into_open_folder ? src / "b (1).jpg" : other / "b.jpg";
        vntest::AppHarness h;
        App& app = h.app();
        open_folder(app, src.str());
        vntest::records(app).meta[src / "a.jpg"].stars = 1;
        FakeJob fake;
        fake.install(app, JobKind::Move, {{src / "a.jpg", vntest::records(app).meta[src / "a.jpg"]}, {src / "b.jpg", ImageMeta{}}});
        ImageMeta start;
        start.stars = 1;
        if (!into_open_folder) {
            ASSERT_TRUE(save_folder_state(other.str(), {{a_to, start}}).ok());  // the worker's own merge
        }
        vntest::records(app).meta[src / "a.jpg"].stars = 4;  // while the job runs
        JobMessage a = file_msg("a.jpg", 1, 2, src / "a.jpg");
        a.target = a_to;
        if (into_open_folder) a.record = CarriedRecord{a_to, start};
        JobMessage b = file_msg("b.jpg", 2, 2, src / "b.jpg");
        b.target = b_to;
        fake.tx.send(std::move(a));
        fake.tx.send(std::move(b));
        fake.tx.send(final_msg(2, 2));
        h.frame();
        ASSERT_FALSE(app.job);
        EXPECT_TRUE(app.job_errors.empty());
        if (into_open_folder) {
            EXPECT_EQ(vntest::records(app).meta[a_to].stars, 4);
            EXPECT_FALSE(vntest::records(app).meta.count(b_to));
            save_pending_changes(app);
            EXPECT_EQ(load_folder_state(src.str())[a_to].stars, 4);
        } else {
            auto state = load_folder_state(other.str());
            EXPECT_EQ(state[a_to].stars, 4);
            EXPECT_FALSE(state.count(b_to));
        }
        EXPECT_TRUE(app.job_late_records.empty());
    }
}

// Records a copy carried into the folder that was open reach that folder's state file when another folder was
// opened meanwhile, and stay out of the new folder's records.
TEST(JobDrain, RecordsCarriedIntoAFolderClosedMeanwhileReachItsStateFile) {
    Scratch first, second;
    spit(first / "a.jpg", "a");
    spit(second / "z.jpg", "z");
    vntest::AppHarness h;
    App& app = h.app();
    open_folder(app, first.str());
    vntest::records(app).meta[first / "a.jpg"].stars = 2;
    vntest::records(app).state_dirty = true;
    save_pending_changes(app);
    FakeJob fake;
    fake.install(app, JobKind::Copy, {{first / "a.jpg", vntest::records(app).meta[first / "a.jpg"]}});
    open_folder(app, second.str());
    JobMessage a = file_msg("a.jpg", 1, 1, first / "a.jpg");
    a.target = first / "a (1).jpg";
    a.record = CarriedRecord{first / "a (1).jpg", vntest::records(app).meta[first / "a.jpg"]};
    a.record->meta.stars = 2;
    fake.tx.send(std::move(a));
    fake.tx.send(final_msg(1, 1));
    h.frame();
    ASSERT_FALSE(app.job);
    EXPECT_FALSE(vntest::records(app).meta.count(first / "a (1).jpg"));
    auto state = load_folder_state(first.str());
    EXPECT_EQ(state[first / "a (1).jpg"].stars, 2);
    EXPECT_EQ(state[first / "a.jpg"].stars, 2);
}

// A photo the job copied into the folder open now, listed by its opening before its record came, shows under
// the filters by the record the job carried: the list is rebuilt, whether the record comes with the job's
// message or, for a folder opened after the message, at the job's end.
TEST(JobDrain, ARecordCarriedIntoTheOpenFolderShowsUnderTheFilters) {
    for (const bool opened_before_the_message : {true, false}) {
        SCOPED_TRACE(opened_before_the_message ? "carried into the open folder" : "kept for the job's end");
        Scratch src, dst;
        spit(src / "a.jpg", "a");
        spit(dst / "a.jpg", "a");  // the copy, on disk before the job says so
        spit(dst / "z.jpg", "z");
        vntest::AppHarness h;
        App& app = h.app();
        open_folder(app, (opened_before_the_message ? dst : src).str());
        FakeJob fake;
        fake.install(app, JobKind::Copy, {{src / "a.jpg", ImageMeta{}}});
        JobMessage a = file_msg("a.jpg", 1, 1, src / "a.jpg");
        a.target = dst / "a.jpg";
        a.record = CarriedRecord{dst / "a.jpg", {}};
        a.record->meta.tagged = true;
        fake.tx.send(std::move(a));
        if (!opened_before_the_message) {
            h.frame();
            ASSERT_EQ(app.job_late_records.size(), 1u);
            open_folder(app, dst.str());
        }
        app.tagged_only = true;
        refresh_displayed_list(app);
        ASSERT_TRUE(app.displayed.empty());
        fake.tx.send(final_msg(1, 1));
        h.frame();
        ASSERT_FALSE(app.job);
        EXPECT_TRUE(vntest::records(app).meta.at(dst / "a.jpg").tagged);
        EXPECT_EQ(app.displayed, std::vector<std::string>{dst / "a.jpg"});
    }
}

// A folder whose state file keeps the record of a photo that is gone (stars and a label for IMG_0001.JPG, its
// photo deleted by another program): a new IMG_0001.JPG copied or ingested into it, the folder open or not,
// shows none of those decisions once the folder is open, and a save gives it no sidecar holding them. The gone
// photo's record stays, as it may come back.
TEST(NewPhotos, ANewPhotoUnderAGonePhotosNameTakesNoneOfItsDecisions) {
    enum class Way { Copy, IngestIntoTheOpenFolder, IngestIntoAnotherFolder };
    for (const Way way : {Way::Copy, Way::IngestIntoTheOpenFolder, Way::IngestIntoAnotherFolder}) {
        SCOPED_TRACE(way == Way::Copy ? "copy" : way == Way::IngestIntoTheOpenFolder ? "ingest into the open folder"
                                                                                     : "ingest into another folder");
        Scratch card, dst;
        spit(card / "IMG_0001.JPG", "the new photo");
        spit(dst / "IMG_0007.JPG", "a photo of the folder");
        ImageMeta gone;
        gone.stars = 4;
        gone.color = 2;
        ASSERT_TRUE(save_folder_state(dst.str(), {{dst / "IMG_0001.JPG", gone}}).ok());
        vntest::AppHarness h;
        App& app = h.app();
        if (way == Way::Copy) {
            open_folder(app, card.str());
            app.show_transfer = true;
            app.transfer_dest = dst.str();
            h.frames(3);
            auto button = find_action_button(h, "vn_transfer");
            ASSERT_TRUE(button);
            h.click(*button);
            ASSERT_TRUE(run_until_idle(h));
            open_folder(app, dst.str());
        } else {
            open_folder(app, (way == Way::IngestIntoTheOpenFolder ? dst : card).str());
            app.ingest_files = {card / "IMG_0001.JPG"};
            app.ingest_dest = dst.str();
            app.ingest_subfolder_pattern = "";
            app.ingest_name_pattern = "{filename}";
            app.open_after_ingest = true;
            start_ingest(app);
            ASSERT_TRUE(run_until_idle(h));
            ASSERT_EQ(app.current_folder, dst.str()) << "the ingest opens the folder of its copies";
        }
        EXPECT_TRUE(app.job_errors.empty()) << app.job_errors.front();
        std::string fresh;
        for (const std::string& p : app.all_photos)
            if (vntest::slurp(p) == "the new photo") fresh = p;
        ASSERT_FALSE(fresh.empty());
        auto record = app.records().meta.find(fresh);
        EXPECT_TRUE(record == app.records().meta.end() || has_nothing_to_store(record->second))
            << fresh << " shows " << int(record->second.stars) << " stars";
        vntest::records(app).state_dirty = vntest::records(app).xmp_dirty = true;
        save_pending_changes(app);
        if (vntest::fs::exists(sidecar_path(fresh))) {
            const XmpValues values = read_xmp_values(vntest::slurp(sidecar_path(fresh)));
            EXPECT_EQ(values.rating, 0) << sidecar_path(fresh);
            EXPECT_FALSE(values.label) << sidecar_path(fresh);
        }
        EXPECT_EQ(load_folder_state(dst.str()), (std::map<std::string, ImageMeta>{{dst / "IMG_0001.JPG", gone}}));
    }
}

// A save while a move runs writes the other photos' sidecars and leaves the moving photo's alone; the job's end
// brings the held one up to date.
TEST(JobSave, SidecarsOfTheJobsPhotosWaitForItsEnd) {
    Scratch dir;
    spit(dir / "a.jpg", "jpeg a");
    spit(dir / "b.jpg", "jpeg b");
    vntest::AppHarness h;
    App& app = h.app();
    open_folder(app, dir.str());
    vntest::records(app).meta[dir / "a.jpg"].stars = 1;
    vntest::records(app).state_dirty = vntest::records(app).xmp_dirty = true;
    save_pending_changes(app);
    const std::string a_before = vntest::slurp(dir / "a.xmp");
    ASSERT_NE(a_before.find("xmp:Rating=\"1\""), std::string::npos);

    FakeJob fake;
    fake.install(app, JobKind::Move, {{dir / "a.jpg", vntest::records(app).meta[dir / "a.jpg"]}});
    vntest::records(app).meta[dir / "a.jpg"].stars = 3;
    vntest::records(app).meta[dir / "b.jpg"].stars = 2;
    vntest::records(app).state_dirty = vntest::records(app).xmp_dirty = true;
    save_pending_changes(app);
    EXPECT_EQ(vntest::slurp(dir / "a.xmp"), a_before);
    EXPECT_NE(vntest::slurp(dir / "b.xmp").find("xmp:Rating=\"2\""), std::string::npos);
    EXPECT_EQ(load_folder_state(dir.str())[dir / "a.jpg"].stars, 3);  // the state file is not held

    // The move of a.jpg failed: it stays, and its sidecar gets the change once the job is over.
    fake.tx.send(file_msg("a.jpg", 1, 1, std::nullopt, "a.jpg : refused"));
    fake.tx.send(final_msg(1, 1));
    app.last_flush = Clock::now();
    h.frame();
    ASSERT_FALSE(app.job);
    EXPECT_TRUE(vntest::records(app).xmp_dirty);
    save_pending_changes(app);
    EXPECT_NE(vntest::slurp(dir / "a.xmp").find("xmp:Rating=\"3\""), std::string::npos);
}

// Quitting while a copy or move runs: the job stops after the photo in hand, and every photo's record ends up
// under the name the photo has on disk, in the state file of the folder that holds it; no temporary file stays.
TEST(JobShutdown, QuittingDuringAJobLosesNoRecord) {
    struct Case {
        const char* label;
        JobKind kind;
        bool into_open_folder;
    };
    const std::vector<Case> cases = {
        {"move across file systems", JobKind::Move, false},
        {"move into the open folder", JobKind::Move, true},
        {"copy across file systems", JobKind::Copy, false},
    };
    const int n = 24;
    const std::string body(1 << 20, 'x');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Scratch src;
        Scratch other("other", "/dev/shm");
        const std::string dest = c.into_open_folder ? src.str() : other.str();
        std::map<std::string, std::uint8_t> stars;  // file name -> rating
        for (int i = 0; i < n; ++i) {
            std::string name = "p" + std::to_string(100 + i) + ".jpg";
            spit(src / name, body + name);
            stars[name] = static_cast<std::uint8_t>(1 + i % 5);
        }
        std::uint64_t done = 0;
        {
            vntest::AppHarness h;
            App& app = h.app();
            open_folder(app, src.str());
            for (const auto& [name, s] : stars) vntest::records(app).meta[src / name].stars = s;
            vntest::records(app).state_dirty = vntest::records(app).xmp_dirty = true;
            save_pending_changes(app);
            app.job = start_transfer_job(c.kind, collect_targets(app, ActionScope::DisplayedPhotos), dest, true, 0, 85,
                                         app.current_folder);
            // quit once the job is under way
            while (app.job->rx.size() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            h.shut_down();
            EXPECT_FALSE(app.job);
            done = app.job_done;
        }
        EXPECT_GE(done, 1u);
        auto in_src = load_folder_state(src.str());
        auto in_dest = load_folder_state(dest);
        std::uint64_t moved = 0;
        for (const auto& [name, s] : stars) {
            const std::string numbered = name.substr(0, 4) + " (1).jpg";
            std::string where;
            if (c.into_open_folder && vntest::fs::exists(src / numbered)) where = src / numbered;
            else if (!c.into_open_folder && vntest::fs::exists(other / name)) where = other / name;
            const bool stayed = vntest::fs::exists(src / name);
            if (!where.empty()) {
                ++moved;
                EXPECT_EQ((c.into_open_folder ? in_src : in_dest)[where].stars, s) << where;
                EXPECT_EQ(vntest::fs::exists(sidecar_path(where)), true) << where;
                EXPECT_EQ(stayed, c.kind == JobKind::Copy) << name;
            } else {
                EXPECT_TRUE(stayed) << name;
            }
            if (stayed) {
                EXPECT_EQ(in_src[src / name].stars, s) << name;
            }
        }
        EXPECT_EQ(moved, done);
        for (const std::string& folder : {src.str(), other.str()})
            for (const std::string& entry : names_in(folder)) {
                EXPECT_EQ(entry.find(".vn_"), std::string::npos) << entry;
            }
    }
}

TEST(StatusBar, KindLabels) {
    quor::set_lang(quor::Lang::En);
    EXPECT_STREQ(job_kind_label(JobKind::Move), "Move");
    EXPECT_STREQ(job_kind_label(JobKind::Export), "Export");
    quor::set_lang(quor::Lang::Fr);
    EXPECT_STREQ(job_kind_label(JobKind::Move), "D\xC3\xA9placement");
    EXPECT_STREQ(job_kind_label(JobKind::Copy), "Copie");
    EXPECT_STREQ(job_kind_label(JobKind::Ingest), "Ingest");
}

}  // namespace
}  // namespace vn
