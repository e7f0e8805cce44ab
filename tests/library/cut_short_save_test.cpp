// A save cut short (a kill) at any point leaves no sidecar behind the state file for good: the next opening's
// first save brings every sidecar to what the state file holds, another program's own fields kept.
#include <gtest/gtest.h>

#include <set>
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

std::unique_ptr<App> make_app() {
    static const Scratch data("data");
    static const vntest::EnvGuard env("LOCALAPPDATA", data.str().c_str());
    return vntest::app_with_exif_channel();
}

std::string headline_of(const std::optional<IptcData>& iptc) { return iptc ? iptc->headline : std::string(); }

// 50 photos whose sidecars are exiftool's (a rating, a city and two fields of its own) or our own (2 stars),
// a headline given to all, and that save stopped before its first state file, before any sidecar, after 1,
// 25 and 49 sidecars and before its second state file, as a kill would stop it. Between the opening and that
// save exiftool rated two photos 4, a newer value the save keeps (one sidecar it reaches early, one late).
// Then one opening and its first save: every sidecar says what the records say, the headline everywhere the
// state file got it, exiftool's own fields and newer ratings kept, and nothing left named for a later save.
TEST(SaveCutShort, EverySidecarReachesWhatTheStateFileHoldsAtTheNextOpeningsFirstSave) {
    if (vntest::run_program({"exiftool", "-ver"}) != 0) GTEST_SKIP() << "exiftool is not installed";
    const Scratch made("exiftool");
    const std::string theirs = made / "theirs.xmp";
    ASSERT_EQ(vntest::run_program({"exiftool", "-q", "-XMP-xmp:Rating=2", "-XMP-photoshop:City=Quimper",
                                   "-XMP-photoshop:Instructions=Garder l'original", "-XMP-dc:Source=Carte 1", theirs}),
              0);
    const std::string their_text = vntest::slurp(theirs);
    ASSERT_FALSE(their_text.empty());
    constexpr int COUNT = 50;
    const std::string headline = "Le phare";
    for (const bool others : {true, false}) {
        SCOPED_TRACE(others ? "another program's sidecars" : "our own sidecars");
        std::vector<std::string> photos;
        // The session up to the save, stopped before its file operation `stop` (-1: never); the number of its
        // file operations.
        auto session = [&](const Scratch& dir, int stop) {
            photos.clear();
            for (int i = 0; i < COUNT; ++i) {
                photos.push_back(dir / ("P" + std::to_string(100 + i) + ".jpg"));
                vntest::spit(photos.back(), "x");
                if (others) vntest::spit(sidecar_path(photos.back()), their_text);
            }
            auto app = make_app();
            open_folder(*app, dir.str());
            if (others) {
                EXPECT_EQ(vntest::run_program({"exiftool", "-q", "-overwrite_original", "-XMP-xmp:Rating=4",
                                               sidecar_path(photos[0]), sidecar_path(photos[40])}),
                          0);
            } else {
                edit_records(*app, photos, [](ImageMeta& m) { m.stars = 2; });
                save_pending_changes(*app);
            }
            edit_records(*app, photos, [&](ImageMeta& m) {
                if (!m.iptc) m.iptc.emplace();
                m.iptc->headline = headline;
            });
            int operations = 0;
            app->save_queue->write = [&](const SaveSnapshot& s) {
                return write_snapshot(s, [&] { return operations++ == stop; });
            };
            save_pending_changes(*app);
            app->save_queue->write = [](const SaveSnapshot& s) { return write_snapshot(s); };
            vntest::finish_workers(*app);
            return operations;
        };
        {
            Scratch dir;
            // The state file, each sidecar, the state file again.
            ASSERT_EQ(session(dir, -1), COUNT + 2);
        }
        for (const int stop : {0, 1, 2, 26, 50, 51}) {
            SCOPED_TRACE("stopped before file operation " + std::to_string(stop));
            Scratch dir;
            session(dir, stop);
            auto app = make_app();
            open_folder(*app, dir.str());
            save_pending_changes(*app);
            const FolderRecords shown = read_folder(dir.str()).records;
            const std::map<std::string, ImageMeta> state = load_folder_state(dir.str());
            for (int i = 0; i < COUNT; ++i) {
                const std::string& photo = photos[static_cast<std::size_t>(i)];
                SCOPED_TRACE(photo);
                const std::string text = vntest::slurp(sidecar_path(photo));
                const XmpValues file = read_xmp_values(text);
                ASSERT_EQ(shown.meta.count(photo), 1u);
                const ImageMeta& record = shown.meta.at(photo);
                EXPECT_EQ(headline_of(file.iptc), headline_of(record.iptc));
                EXPECT_EQ(file.rating, record.stars);
                if (stop > 0) {
                    // The state file has the headline: so does every sidecar.
                    ASSERT_EQ(state.count(photo), 1u);
                    EXPECT_EQ(headline_of(state.at(photo).iptc), headline);
                    EXPECT_EQ(headline_of(file.iptc), headline);
                    EXPECT_EQ(state.at(photo).stars, file.rating);
                }
                if (!others) continue;
                EXPECT_EQ(file.rating, i == 0 || i == 40 ? 4 : 2);
                EXPECT_EQ(file.iptc.value_or(IptcData{}).city, "Quimper");
                std::map<std::string, std::string> read = vntest::exiv2_reads(text);
                EXPECT_EQ(read["Xmp.photoshop.Instructions"], "Garder l'original");
                EXPECT_EQ(read["Xmp.dc.source"], "Carte 1");
            }
            PendingSidecars pending;
            std::optional<SidecarPassUnderWay> under_way;
            load_folder_state(dir.str(), &pending, nullptr, nullptr, &under_way);
            EXPECT_TRUE(pending.empty());
            EXPECT_FALSE(under_way);
            vntest::finish_workers(*app);
        }
    }
}

}  // namespace
}  // namespace vn
