// An AI description reaches its photo's sidecar even when the save that was to write it there was cut short
// after the state file: the next opening's next save writes it.
#include <gtest/gtest.h>

#include <thread>

#include "app/decode_workers/decode_workers.h"
#include "app/library/library.h"
#include "test_util.h"
#include "xmp/save_writer.h"
#include "xmp/xmp.h"

namespace vn {
namespace {

using vntest::Scratch;
namespace fs = std::filesystem;

std::unique_ptr<App> make_app(const Scratch& data) {
    static std::optional<vntest::EnvGuard> env;
    if (!env) env.emplace("LOCALAPPDATA", data.str().c_str());
    return vntest::app_with_exif_channel();
}

void leave(App& app) {
    save_pending_changes(app);
    stop_decode_workers(app);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

void rate(App& app, const std::string& photo, std::uint8_t stars) {
    for (std::size_t i = 0; i < app.displayed.size(); ++i)
        if (app.displayed[i] == photo) app.current = i;
    set_stars(app, stars);
}

// The save of a description, stopped before each of its file operations in turn (as a kill would stop it);
// the folder opened again, another photo rated and saved: the described photo's sidecar holds the
// description, for our own sidecar and another program's.
TEST(AiDescriptionSave, ADescriptionWhoseSaveWasCutShortReachesTheSidecarAtTheNextSave) {
    static const Scratch data("data");
    struct Row {
        const char* name;
        const char* other_sidecar;  // another program's sidecar of the described photo, when set
    };
    const Row rows[] = {{"our own sidecar", nullptr}, {"another program's sidecar", "other_full.xmp"}};
    const std::string text = "Un phare sous la pluie";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto session = [&](const Scratch& dir, int stop) {
            for (const char* n : {"a.jpg", "b.jpg"}) vntest::spit(dir / n, "x");
            if (row.other_sidecar) vntest::spit(dir / "a.xmp", vntest::fixture(row.other_sidecar));
            auto app = make_app(data);
            open_folder(*app, dir.str());
            rate(*app, dir / "a.jpg", 3);
            save_pending_changes(*app);
            set_ai_description(*app, dir / "a.jpg", text);
            int operations = 0;
            app->save_queue->write = [&](const SaveSnapshot& s) {
                return write_snapshot(s, [&] { return operations++ == stop; });
            };
            save_pending_changes(*app);
            app->save_queue->write = [](const SaveSnapshot& s) { return write_snapshot(s); };
            stop_decode_workers(*app);
            return operations;
        };
        int operations = 0;
        {
            Scratch dir;
            operations = session(dir, -1);
            ASSERT_NE(vntest::slurp(dir / "a.xmp").find(text), std::string::npos);
        }
        ASSERT_GE(operations, 2);  // the state file, the sidecar
        for (int stop = 0; stop < operations; ++stop) {
            SCOPED_TRACE("stopped before file operation " + std::to_string(stop));
            Scratch dir;
            session(dir, stop);
            auto app = make_app(data);
            open_folder(*app, dir.str());
            rate(*app, dir / "b.jpg", 2);
            leave(*app);
            const auto state = load_folder_state(dir.str());
            ASSERT_EQ(state.count(dir / "a.jpg"), 1u);
            if (state.at(dir / "a.jpg").ai_description != text) continue;  // stopped before the state file
            EXPECT_NE(vntest::slurp(dir / "a.xmp").find(text), std::string::npos);
            PendingSidecars pending;
            load_folder_state(dir.str(), &pending);
            EXPECT_TRUE(pending.empty());
        }
    }
}

}  // namespace
}  // namespace vn
