// The English interface, run headless with the real driver, saying each failure in English and naming what
// failed: an ingest whose backup folder takes no copy, a copy refusing a photo whose name is not text, and a
// local AI answer with a line past its limit (the fake server on a loopback port).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/ai/ai_ui.h"
#include "app/common/shared_widgets.h"
#include "app/file_ops/file_ops.h"
#include "app/library/library.h"
#include "i18n/i18n.h"
#include "support/fake_ollama.h"
#include "support/harness.h"

namespace vn {
namespace {

using namespace std::chrono_literals;
using vntest::Scratch;
using vntest::spit;

// Whether a text drawn in the window in the last frame holds `text`.
bool window_shows(const vntest::AppHarness& h, std::string_view window, std::string_view text) {
    const std::vector<std::string> texts = h.texts_in(window);
    return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.find(text) != std::string::npos; });
}

// Clicks a tool window's action button: the lowest item that takes the hover in its right column.
bool click_action_button(vntest::AppHarness& h, const char* window) {
    h.frames(2);
    const ImRect r = h.window_rect(window);
    for (float y = r.Max.y - 4; y > r.Max.y - 80; y -= 3) {
        const ImVec2 at(r.Max.x - ImGui::GetStyle().WindowPadding.x - 24, y);
        h.frame({.mouse = at});
        if (h.hovered_id() != 0) {
            h.click(at);
            return true;
        }
    }
    return false;
}

struct English {
    English() { quor::set_lang(quor::Lang::En); }
    ~English() { quor::set_lang(quor::Lang::Fr); }
};

TEST(EnglishInterface, EachFailureReadsInEnglishAndNamesWhatFailed) {
    vntest::FakeOllama fake;
    fake.set_tags(200, R"({"models":[{"name":"llava:7b","size":4000000000}]})");
    // One answer line of 2 MiB: past the line limit (1 MiB), which the message names, not the answer's.
    fake.on_chat = [](const httplib::Request&) {
        return vntest::FakeReply{200, {vntest::chat_line(std::string(2 << 20, 'x'), false), vntest::chat_line("", true)}};
    };
    vntest::HarnessOptions options;
    options.settings.hide_about_on_startup = true;
    AiServer server;
    server.base_url = fake.url();
    server.chat_timeout = 5000ms;
    options.ai_server = server;
    vntest::AppHarness h(options);
    const English english;
    App& app = h.app();

    // An ingest whose backup folder cannot take its subfolder: a file holds that name.
    Scratch card("card"), dest("dest"), backup("backup");
    spit(card / "IMG_0001.JPG", "jpeg one");
    spit(card / "IMG_0002.JPG", "jpeg two");
    spit(backup / "day1", "a file where the backup's subfolder would go");
    app.ingest_files = {card / "IMG_0001.JPG", card / "IMG_0002.JPG"};
    app.ingest_dest = dest.str();
    app.backup_enabled = true;
    app.backup_dest = backup.str();
    app.ingest_subfolder_pattern = "day1";
    app.show_ingest = true;
    start_ingest(app);
    ASSERT_TRUE(h.frames_until([&] { return !app.job; }));
    h.frames(2);
    ASSERT_EQ(app.job_errors.size(), 2u);
    for (const char* name : {"IMG_0001.JPG", "IMG_0002.JPG"}) {
        SCOPED_TRACE(name);
        const std::string line = std::string(name) + ": main copy OK, backup failed: Not a directory";
        EXPECT_TRUE(window_shows(h, "vn_ingest", line));
        EXPECT_TRUE(std::any_of(app.job_errors.begin(), app.job_errors.end(),
                                [&](const std::string& e) { return shown_text(e) == line; }));
    }
    EXPECT_TRUE(window_shows(h, "vn_ingest", "2 error(s)"));
    EXPECT_TRUE(vntest::fs::exists(dest.path / "day1" / "IMG_0001.JPG")) << "the main copies stand";
    app.show_ingest = false;

    // A copy of a folder holding a photo whose name is not text: that photo is refused, named.
    Scratch src("src"), copies("copies");
    const std::string bad_name = "bad\xff.jpg";
    spit(src / bad_name, "jpeg");
    spit(src / "good.jpg", "jpeg");
    open_folder(app, src.str());
    ASSERT_EQ(app.all_photos.size(), 2u);
    app.show_transfer = true;
    app.transfer_dest = copies.str();
    ASSERT_TRUE(click_action_button(h, "vn_transfer"));
    ASSERT_TRUE(app.job);
    ASSERT_TRUE(h.frames_until([&] { return !app.job; }));
    h.frames(2);
    const std::string refused = "bad\xEF\xBF\xBD.jpg: invalid file name";
    ASSERT_EQ(app.job_errors.size(), 1u);
    EXPECT_EQ(shown_text(app.job_errors[0]), refused);
    EXPECT_TRUE(window_shows(h, "vn_transfer", refused));
    EXPECT_TRUE(window_shows(h, "vn_transfer", "1 error(s)"));
    EXPECT_TRUE(vntest::fs::exists(copies / "good.jpg"));
    app.show_transfer = false;

    // A description whose answer has a line past the line limit.
    ASSERT_TRUE(h.frames_until([&] { return app.ai_worker && app.ai_model == "llava:7b"; }));
    const std::string photo = src / "good.jpg";
    app.thumb_images[photo] = std::make_shared<RgbaImage>(RgbaImage{8, 6, std::vector<std::uint8_t>(8 * 6 * 4, 128)});
    start_ai_action(app, photo, AiTask::Describe);
    ASSERT_TRUE(h.frames_until([&] { return !app.ai_log.empty() && !app.ai_log.back().running; }));
    h.frames(2);
    ASSERT_EQ(app.ai_log.size(), 1u);
    EXPECT_TRUE(app.ai_log[0].failed);
    EXPECT_EQ(shown_text(app.ai_log[0].body), "Answer line too long (over 1 MiB)");
    EXPECT_TRUE(window_shows(h, "vn_ai_console", "good.jpg"));
    EXPECT_TRUE(window_shows(h, "vn_ai_console", "Answer line too long (over 1 MiB)"));
}

}  // namespace
}  // namespace vn
