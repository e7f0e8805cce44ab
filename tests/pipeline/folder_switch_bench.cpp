// Resident memory across folder openings: two folders of copies of the camera photo opened in turn through
// the real per-frame driver (headless), each opening followed until every thumbnail of the folder is in and
// its EXIF summaries are read, then the resident size taken. Memory that each opening leaves behind (threads'
// allocator arenas, caches) shows as growth from one opening to the next.
//
//   folder_switch_bench [--photos N] [--openings N] [--dir FOLDER] [--software-renderer] [--max-growth MB]
//                       [--switch-after MS] [--malloc-stats]
//
// Prints the resident size after the first opening, after every tenth, and after the last, then the growth
// from the 10th opening (or the first, for fewer) to the last and the least and largest size in between. With --max-growth, exits 1 when that growth is
// larger. --software-renderer first makes the heap resident as the program does under software OpenGL.
// --switch-after opens the next folder that long after the folder is installed, whether its workers are done
// or not (a photographer looking for a folder). --malloc-stats ends with the allocator's figures for each of
// its arenas (the main one, then one per thread that allocated, up to its limit). By hand: folder_switch_bench --photos 300 --openings 60 --software-renderer
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/library/library.h"
#include "app/pipeline/pipeline_ui.h"
#include "platform/platform.h"
#include "support/files.h"
#include "support/harness.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double resident_mb() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// `count` hard links (copies where links cannot be made) of `source` in `folder`.
std::string make_folder(const fs::path& folder, const fs::path& source, int count) {
    fs::create_directories(folder);
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "DSC%05d.JPG", i);
        const fs::path p = folder / name;
        if (fs::exists(p)) continue;
        std::error_code ec;
        fs::create_hard_link(source, p, ec);
        if (ec) fs::copy_file(source, p);
    }
    return folder.string();
}

// Frames until the folder is installed and then, with no `linger`, until its thumbnails are all in and the
// EXIF summaries of all its photos are read; with one, for that long after it is installed. False when a
// minute passes first.
bool open_and_settle(vntest::AppHarness& h, const std::string& folder, std::chrono::milliseconds linger) {
    vn::App& app = h.app();
    vn::request_open_folder(app, folder);
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    std::optional<Clock::time_point> installed;
    while (Clock::now() < deadline) {
        h.frame();
        if (!installed && !app.folder_load && app.current_folder == folder) installed = Clock::now();
        if (installed && linger.count() > 0 && Clock::now() - *installed >= linger) return true;
        if (installed && linger.count() == 0 && app.thumbs_missing == 0 && app.exif.size() >= app.all_photos.size())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

bool take_int(int argc, char** argv, int& i, int& out) {
    if (i + 1 >= argc) return false;
    const char* s = argv[++i];
    return std::from_chars(s, s + std::strlen(s), out).ec == std::errc{};
}

}  // namespace

int main(int argc, char** argv) {
    int photos = 40, openings = 12, max_growth = -1, linger = 0;
    bool software = false, stats = false;
    fs::path dir;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--photos" && take_int(argc, argv, i, photos)) continue;
        if (a == "--openings" && take_int(argc, argv, i, openings)) continue;
        if (a == "--max-growth" && take_int(argc, argv, i, max_growth)) continue;
        if (a == "--switch-after" && take_int(argc, argv, i, linger)) continue;
        if (a == "--software-renderer") {
            software = true;
            continue;
        }
        if (a == "--malloc-stats") {
            stats = true;
            continue;
        }
        if (a == "--dir" && i + 1 < argc) {
            dir = argv[++i];
            continue;
        }
        std::fprintf(stderr,
                     "usage: folder_switch_bench [--photos N] [--openings N] [--dir FOLDER] [--software-renderer] "
                     "[--max-growth MB] [--switch-after MS] [--malloc-stats]\n");
        return 2;
    }
    const fs::path source = vntest::sample_photo("sony-alpha-6000.jpg");
    if (!fs::exists(source)) {
        std::printf("folder_switch_bench: no camera photo at %s (run scripts/setup.sh)\n", source.c_str());
        return 0;
    }
    std::optional<vntest::Scratch> scratch;
    if (dir.empty()) dir = scratch.emplace("folder_switch").path;
    const std::string a = make_folder(dir / "a", source, photos);
    const std::string b = make_folder(dir / "b", source, photos);

    // As the program's main() and its software renderer.
    vn::tune_allocator();
    vn::init_exif_reader();
    if (software)
        vn::keep_heap_resident(vn::THUMBNAIL_TEXTURE_BUDGET + vn::THUMBNAIL_SPARE_TEXTURES * (384u * 384u * 4u) +
                               (64u << 20));

    vntest::AppHarness h;
    std::vector<double> rss;
    const auto t0 = Clock::now();
    for (int n = 1; n <= openings; ++n) {
        if (!open_and_settle(h, n % 2 ? a : b, std::chrono::milliseconds(linger))) {
            std::printf("opening %d: not settled within a minute\n", n);
            return 1;
        }
        rss.push_back(resident_mb());
        if (n == 1 || n % 10 == 0 || n == openings) std::printf("opening %3d  resident %7.1f MB\n", n, rss.back());
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    const std::size_t from = rss.size() >= 10 ? 9 : 0;
    const double growth = rss.back() - rss[from];
    const auto [low, high] = std::minmax_element(rss.begin() + static_cast<std::ptrdiff_t>(from), rss.end());
    std::printf("%d openings of %d photos in %.1f s; growth from opening %zu to %d: %+.1f MB; resident from %.1f to "
                "%.1f MB over those openings\n",
                openings, photos, seconds, from + 1, openings, growth, *low, *high);
    if (stats) malloc_stats();
    h.shut_down();
    return max_growth >= 0 && growth > max_growth ? 1 : 0;
}
