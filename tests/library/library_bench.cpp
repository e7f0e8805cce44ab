// Benchmark (not a timed test): opening a folder of many photos with sidecars and a state file, and
// rebuilding the displayed list for one search keystroke. Usage: library_bench [photo count] [folder]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "app/decode_workers/decode_workers.h"
#include "app/library/library.h"
#include "support/files.h"
#include "support/records.h"
#include "xmp/xmp.h"

namespace fs = std::filesystem;
using namespace vn;

int main(int argc, char** argv) {
    int count = argc > 1 ? std::atoi(argv[1]) : 10000;
    // A folder given on the command line is kept; without one the benchmark works in a scratch folder.
    std::optional<vntest::Scratch> scratch;
    if (argc <= 2) scratch.emplace("library_bench");
    fs::path dir = scratch ? scratch->path : fs::path(argv[2]);
    fs::create_directories(dir);
    // Thumbnails of these fake photos fail at once; keep any cache the workers touch out of the user's.
    setenv("LOCALAPPDATA", dir.c_str(), 1);

    std::map<std::string, ImageMeta> records;
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "IMG_%05d.%s", i, i % 3 == 0 ? "CR2" : "JPG");
        fs::path photo = dir / name;
        std::ofstream(photo) << "x";
        ImageMeta m;
        m.stars = static_cast<std::uint8_t>(i % 6);
        m.tagged = i % 7 == 0;
        if (i % 11 == 0) m.iptc = IptcData{"Ann", "", "", "Harbour at dawn", {"sea", "boat"}, "Brest", "France"};
        if (i % 5 == 0) {  // every fifth photo has a sidecar: 2,000 for 10,000 photos
            std::ofstream(sidecar_path(photo.string())) << build_xmp_sidecar(name, m, {}, CropRect{0.1f, 0.1f, 0.9f, 0.9f});
        }
        if (m.stars || m.tagged) records[photo.string()] = m;
    }
    if (Result<void> saved = save_folder_state(dir.string(), records); !saved.ok()) {
        std::fprintf(stderr, "state file: %s\n", saved.error().c_str());
        return 1;
    }

    App app;
    auto [tx, rx] = make_channel<ExifResult>();
    app.exif_tx = tx;
    app.exif_rx = std::move(rx);

    auto t0 = std::chrono::steady_clock::now();
    open_folder(app, dir.string());
    auto t1 = std::chrono::steady_clock::now();

    using ms = std::chrono::duration<double, std::milli>;
    const int rounds = 20;
    // One keystroke in the search field ("img_01" after "img_0"), timed over `rounds` rebuilds.
    auto keystroke = [&] {
        app.search = "img_0";
        refresh_displayed_list(app);
        app.search = "img_01";
        auto a = std::chrono::steady_clock::now();
        for (int r = 0; r < rounds; ++r) refresh_displayed_list(app);
        return ms(std::chrono::steady_clock::now() - a).count() / rounds;
    };
    // While the eight thumbnail workers are still busy with the folder: these fake photos fail at once, so
    // the workers hold the queue's lock far more often than real decodes would.
    double busy = keystroke();
    // Once every thumbnail has arrived (here: failed), as the per-frame drain records them.
    app.search.clear();
    refresh_displayed_list(app);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (app.thumb_failures.size() < app.all_photos.size() && std::chrono::steady_clock::now() < deadline) {
        if (auto r = app.thumb_rx->try_recv())
            app.thumb_failures[r->path] = "failed";
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    double idle = keystroke();
    app.search = "harbour";  // matches only through the IPTC caption
    auto t4 = std::chrono::steady_clock::now();
    refresh_displayed_list(app);
    auto t5 = std::chrono::steady_clock::now();

    // One rating, then the periodic save: the state file and every sidecar brought up to date.
    app.search.clear();
    refresh_displayed_list(app);
    set_stars(app, 5);
    auto s0 = std::chrono::steady_clock::now();
    save_pending_changes_in_background(app);
    auto s0b = std::chrono::steady_clock::now();
    wait_for_saves(*app.save_queue);
    auto s1 = std::chrono::steady_clock::now();
    set_stars(app, 4);
    auto s2 = std::chrono::steady_clock::now();
    save_pending_changes(app);
    auto s3 = std::chrono::steady_clock::now();
    vntest::records(app).xmp_dirty = true;  // nothing changed: every sidecar is checked, none written
    save_pending_changes(app);
    auto s4 = std::chrono::steady_clock::now();
    // The window's thread's part of a save: the snapshot handed to the writer thread, without the wait.
    std::vector<double> handed;
    for (int r = 0; r < rounds; ++r) {
        set_stars(app, static_cast<std::uint8_t>(r % 5 + 1));
        auto a = std::chrono::steady_clock::now();
        save_pending_changes_in_background(app);
        handed.push_back(ms(std::chrono::steady_clock::now() - a).count());
        wait_for_saves(*app.save_queue);
    }
    std::sort(handed.begin(), handed.end());

    // A rating key in the grid, then in a compare of eight photos whose focus has moved since the last key:
    // there it makes the focused photo current, as a rebuild of the list does.
    auto rating_keys = [&] {
        double total = 0;
        for (int r = 0; r < rounds; ++r) {
            app.current = 6;
            auto a = std::chrono::steady_clock::now();
            set_stars(app, static_cast<std::uint8_t>(r % 5 + 1));
            total += ms(std::chrono::steady_clock::now() - a).count();
        }
        return total / rounds;
    };
    const double grid_key = rating_keys();
    app.view = ViewMode::Compare;
    app.compare_set.assign(app.displayed.begin(), app.displayed.begin() + std::min<std::size_t>(8, app.displayed.size()));
    app.compare_focus = std::min<std::size_t>(5, app.compare_set.size() - 1);
    const double compare_key = rating_keys();
    app.view = ViewMode::Grid;
    save_pending_changes(app);

    std::printf("photos %zu, sidecars %d, state records %zu, displayed %zu\n", app.all_photos.size(),
                (count + 4) / 5, records.size(), app.displayed.size());
    std::printf("open_folder to a built displayed list: %.1f ms\n", ms(t1 - t0).count());
    std::printf("refresh_displayed_list, search keystroke, workers busy: %.2f ms (mean of %d)\n", busy, rounds);
    std::printf("refresh_displayed_list, search keystroke, thumbnails loaded: %.2f ms (mean of %d)\n", idle, rounds);
    std::printf("refresh_displayed_list, caption search: %.2f ms\n", ms(t5 - t4).count());
    std::printf("first save_pending_changes (writes the sidecars the state file's records lacked): %.1f ms, "
                "of which the window's thread's part %.2f ms\n",
                ms(s1 - s0).count(), ms(s0b - s0).count());
    std::printf("save_pending_changes after one more rating: %.1f ms\n", ms(s3 - s2).count());
    std::printf("save_pending_changes with nothing changed: %.1f ms\n", ms(s4 - s3).count());
    std::printf("the window's thread's part of a save after a rating: median %.2f ms, max %.2f ms (of %d)\n",
                handed[handed.size() / 2], handed.back(), rounds);
    std::printf("a rating key in the grid: %.3f ms, in a compare: %.3f ms (means of %d)\n", grid_key, compare_key,
                rounds);

    stop_decode_workers(app);
    return 0;
}
