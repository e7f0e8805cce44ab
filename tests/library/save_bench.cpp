// Benchmark (not a timed test): the saves of a folder of photos whose sidecars are the program's own or
// another program's: a headline given to every photo (every sidecar rewritten), then one rating (one sidecar
// rewritten). Medians of several rounds. Usage: save_bench [photo count] [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/decode_workers/decode_workers.h"
#include "app/library/library.h"
#include "support/files.h"
#include "support/records.h"
#include "xmp/xmp.h"

namespace fs = std::filesystem;
using namespace vn;

namespace {

// Another program's sidecar of a photo rated 2 in Quimper, with a field of its own.
std::string other_programs_sidecar() {
    return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Other Editor 3.0\">\n"
           " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
           "  <rdf:Description rdf:about=\"\"\n"
           "    xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
           "    xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\"\n"
           "    xmlns:other=\"http://example.com/other/1.0/\"\n"
           "   xmp:Rating=\"2\"\n"
           "   photoshop:City=\"Quimper\"\n"
           "   other:Album=\"Bretagne 2024\"/>\n"
           " </rdf:RDF>\n"
           "</x:xmpmeta>\n"
           "<?xpacket end=\"w\"?>\n";
}

// Takes its own copy, so the sort leaves the caller's list in round order. Seven rounds give index
// 3, the true middle; an even number gives the upper of the two middle values, index 2 of four.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
    using ms = std::chrono::duration<double, std::milli>;
    // One pass per kind of sidecar, each with a new folder and a new App, so the second pass
    // inherits no records or files from the first.
    for (const bool others : {false, true}) {
        vntest::Scratch dir("save_bench");
        // The last argument replaces a value already set; without it the second pass would keep
        // the path of the first pass's folder.
        setenv("LOCALAPPDATA", dir.path.c_str(), 1);
        const fs::path photos = dir.path / "photos";
        fs::create_directories(photos);
        std::vector<std::string> paths;
        for (int i = 0; i < count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "IMG_%05d.JPG", i);
            paths.push_back((photos / name).string());
            vntest::spit(paths.back(), "x");
            // Written before open_folder, so that the opening reads these values into the records.
            if (others) vntest::spit(sidecar_path(paths.back()), other_programs_sidecar());
        }
        App app;
        auto [tx, rx] = make_channel<ExifResult>();
        app.exif_tx = tx;
        app.exif_rx = std::move(rx);
        open_folder(app, photos.string());
        // An untimed save puts our sidecars on disk, so round 0 rewrites files as the later rounds
        // do, instead of creating them.
        if (!others) {  // our own sidecars first
            edit_records(app, paths, [](ImageMeta& m) { m.stars = 2; });
            save_pending_changes(app);
        }
        std::vector<double> batch, one;
        for (int r = 0; r < rounds; ++r) {
            // The text differs in each round ("Titre 0", "Titre 1"); with the same one again, the
            // save would find the sidecars unchanged and write nothing.
            const std::string headline = "Titre " + std::to_string(r);
            edit_records(app, paths, [&](ImageMeta& m) {
                // Created only where absent, so IPTC fields read from the other program's sidecar,
                // such as the city, stay beside the headline.
                if (!m.iptc) m.iptc.emplace();
                m.iptc->headline = headline;
            });
            // The clock starts after the edits, so only the save is measured.
            auto a = std::chrono::steady_clock::now();
            save_pending_changes(app);
            batch.push_back(ms(std::chrono::steady_clock::now() - a).count());
            // Round r picks photo r * 7, wrapped to the count: 0, 7, 14 with 2000 photos, and
            // photo 4 for round 2 with ten.
            edit_record(app, paths[static_cast<std::size_t>(r) * 7 % paths.size()],
                        [&](ImageMeta& m) { m.stars = static_cast<std::uint8_t>(r % 5 + 1); });
            a = std::chrono::steady_clock::now();
            save_pending_changes(app);
            one.push_back(ms(std::chrono::steady_clock::now() - a).count());
        }
        std::printf("%d photos, %s sidecars: headline to all %.1f ms, one rating %.1f ms (medians of %d)\n", count,
                    others ? "another program's" : "our own", median(batch), median(one), rounds);
        stop_decode_workers(app);
    }
    return 0;
}
