// Benchmarks of the views (figures, not pass/fail):
//   grid   N...      CPU time of draw_frame for the grid of N displayed photos (headless, fake textures)
//   loupe  DIR [n]   stepping through DIR's photos in the loupe at two photos a second: share of steps whose
//                    preview was already cached, median wait of the others
//   search N         the search's refresh alone over a large folder as it is once its thumbnails are in
//   adjust           the 400-pixel adjusted render on the calling thread
//   library PHOTO N [DIR] [--idle] [--rounds R]   (VN_BENCH_EVICT_MB: see evict_caches)
//                    a folder of N hard links to PHOTO with sidecars for 88.58 % of them, opened through the
//                    empty state's button: the opening frames, then search keystrokes ("dsc001") typed while
//                    the workers decode and, with --idle, once every thumbnail is in (CPU and wall time of
//                    each draw_frame; R rounds of the six keys)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <fstream>
#include <unistd.h>
#include <string>
#include <thread>
#include <vector>

#include "app/library/library.h"
#include "app/views/views.h"
#include "decoder/adjust.h"
#include "support/harness.h"
#include "support/records.h"
#include "work/previews.h"

namespace {

using Ms = std::chrono::duration<double, std::milli>;

double cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void bench_grid(std::size_t n) {
    vntest::AppHarness h;
    vn::App& app = h.app();
    app.current_folder = "/bench";
    for (std::size_t i = 0; i < n; ++i) {
        const std::string p = "/bench/IMG_" + std::to_string(100000 + i) + ".jpg";
        app.all_photos.edit().push_back(p);
        app.thumb_textures[p] = quor::Texture{static_cast<std::uint32_t>(i + 1), 384, 256};
        vntest::records(app).meta[p].stars = static_cast<std::uint8_t>(i % 6);
    }
    app.displayed = app.all_photos;
    app.current = n / 2;
    h.frames(10);
    std::vector<double> per_frame;
    for (int i = 0; i < 200; ++i) {
        // Scroll every frame so that rows come and go.
        const double t0 = cpu_ms();
        h.frame({.mouse = ImVec2{700, 450}, .wheel = (i / 50) % 2 ? 1.0f : -1.0f});
        per_frame.push_back(cpu_ms() - t0);
    }
    std::printf("grid %6zu photos: draw_frame median %.3f ms CPU, max %.3f ms\n", n, median(per_frame),
                *std::max_element(per_frame.begin(), per_frame.end()));
    // The views alone (central view, filmstrip, inspector), without the rest of the shell.
    std::vector<double> views;
    auto body = [&] {
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({1080, 770});
        ImGui::Begin("grid_only", nullptr, ImGuiWindowFlags_NoDecoration);
        vn::draw_central_view(app);
        ImGui::End();
        ImGui::SetNextWindowPos({0, 776});
        ImGui::SetNextWindowSize({1080, 124});
        ImGui::Begin("film_only", nullptr, ImGuiWindowFlags_NoDecoration);
        vn::draw_filmstrip(app);
        ImGui::End();
        ImGui::SetNextWindowPos({1080, 0});
        ImGui::SetNextWindowSize({320, 900});
        ImGui::Begin("inspector_only", nullptr, ImGuiWindowFlags_NoDecoration);
        vn::draw_inspector(app);
        ImGui::End();
    };
    for (int i = 0; i < 200; ++i) {
        const double t0 = cpu_ms();
        h.frame_with({.mouse = ImVec2{500, 450}, .wheel = (i / 50) % 2 ? 1.0f : -1.0f}, body);
        views.push_back(cpu_ms() - t0);
    }
    std::printf("grid %6zu photos: the views alone median %.3f ms CPU\n", n, median(views));
    // A frame that changes a record (the tag key): the displayed list is rebuilt and the folder counted again.
    std::vector<double> changed;
    for (int i = 0; i < 50; ++i) {
        const double t0 = cpu_ms();
        h.press(vntest::key(SDL_SCANCODE_T, SDLK_t));
        changed.push_back(cpu_ms() - t0);
    }
    std::vector<double> counting;
    for (int i = 0; i < 50; ++i) {
        const double t0 = cpu_ms();
        const vn::FolderCounts c = vn::count_folder(app);
        counting.push_back(cpu_ms() - t0);
        if (c.unrated > n) std::printf("impossible count\n");
    }
    std::printf("grid %6zu photos: a frame with the tag key median %.3f ms CPU, of which counting the folder %.3f ms\n",
                n, median(changed), median(counting));
}

void bench_loupe(const std::string& folder, int steps) {
    vntest::AppHarness h;
    vn::App& app = h.app();
    vn::open_folder(app, folder);
    if (app.displayed.size() < 2) {
        std::printf("loupe: fewer than two photos in %s\n", folder.c_str());
        return;
    }
    app.current = 0;
    app.view = vn::ViewMode::Loupe;
    // Let the first preview arrive.
    for (int i = 0; i < 2000 && !vn::texture_cache_peek(app.preview_textures, app.displayed[0]); ++i) {
        h.frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    int cached = 0;
    std::vector<double> waits;
    for (int s = 0; s < steps; ++s) {
        const auto step_start = std::chrono::steady_clock::now();
        h.press(vntest::key(SDL_SCANCODE_RIGHT, SDLK_RIGHT));
        const std::string photo = app.displayed[*app.current];
        if (vn::texture_cache_peek(app.preview_textures, photo)) {
            ++cached;
        } else {
            while (!vn::texture_cache_peek(app.preview_textures, photo) &&
                   std::chrono::steady_clock::now() - step_start < std::chrono::seconds(10)) {
                h.frame();
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            waits.push_back(Ms(std::chrono::steady_clock::now() - step_start).count());
        }
        // Two photos a second: the rest of the half second passes with frames, as the real window draws.
        while (std::chrono::steady_clock::now() - step_start < std::chrono::milliseconds(500)) {
            h.frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(8));
        }
    }
    std::printf("loupe %d steps over %zu photos: %d cached at the step (%.0f %%), median wait of the others %.1f ms\n",
                steps, app.displayed.size(), cached, 100.0 * cached / steps, median(waits));
}

void bench_adjust() {
    vn::RgbaImage img;
    img.width = 400;
    img.height = 267;
    img.pixels.resize(std::size_t(img.width) * img.height * 4);
    for (std::size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = static_cast<std::uint8_t>((i * 37) % 251);
    vn::AdjustParams a;
    a.brightness = 0.4f;
    a.contrast = 20;
    a.highlights = -30;
    a.shadows = 25;
    a.vibrance = 15;
    a.clarity = 10;
    std::vector<double> t;
    for (int i = 0; i < 50; ++i) {
        a.contrast = 20.0f + static_cast<float>(i % 5);
        const auto t0 = std::chrono::steady_clock::now();
        const vn::RgbaImage out = vn::apply_adjustments_rgba(img, a);
        t.push_back(Ms(std::chrono::steady_clock::now() - t0).count());
        if (out.pixels.empty()) std::printf("empty render\n");
    }
    std::printf("adjust 400 x 267 on the calling thread: median %.3f ms\n", median(t));
}

double wall_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Sidecars as the program writes them for the first `count` photos: stars, some labels and tags.
void write_bench_sidecars(const std::vector<std::filesystem::path>& photos, std::size_t count) {
    const char* labels[] = {"Red", "Yellow", "Green", "Blue", "Purple"};
    for (std::size_t i = 0; i < count && i < photos.size(); ++i) {
        std::string lines = "   xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
                            "   xmlns:photomechanic=\"http://ns.camerabits.com/photomechanic/1.0/\"\n"
                            "   xmp:Rating=\"" + std::to_string(i % 6) + "\"";
        if (i % 4 == 0) lines += std::string("\n   xmp:Label=\"") + labels[i % 5] + "\"";
        if (i % 7 == 0) lines += "\n   photomechanic:Tagged=\"True\"";
        std::filesystem::path side = photos[i];
        side.replace_extension(".xmp");
        std::ofstream(side) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" "
                               "x:xmptk=\"vornetta\">\n <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
                               "  <rdf:Description rdf:about=\""
                            << photos[i].filename().string() << "\"\n" << lines
                            << "\n    >\n  </rdf:Description>\n </rdf:RDF>\n</x:xmpmeta>\n";
    }
}

// Between two keys the real window renders its frame and the display server shows it, which leaves
// little of the walk's data in the processor's caches: with VN_BENCH_EVICT_MB set, that many megabytes
// are read and written before each key.
void evict_caches() {
    static const std::size_t mb = [] {
        const char* v = std::getenv("VN_BENCH_EVICT_MB");
        return v ? static_cast<std::size_t>(std::atoi(v)) : 0;
    }();
    if (mb == 0) return;
    static std::vector<std::uint8_t> junk(mb << 20, 1);
    for (std::size_t i = 0; i < junk.size(); i += 64) junk[i] = static_cast<std::uint8_t>(junk[i] + 1);
}

struct FrameCost {
    double cpu = 0, wall = 0;
};

// The search's refresh alone over an App as a large folder leaves it once every thumbnail is in: records for
// 88.58 % of the photos, an EXIF summary for each, textures for 280 and the rest released; the six keys of
// "dsc001" and back, caches evicted before each (VN_BENCH_EVICT_MB, 64 by default here).
void bench_search(std::size_t n) {
    if (!std::getenv("VN_BENCH_EVICT_MB")) ::setenv("VN_BENCH_EVICT_MB", "64", 1);
    vntest::AppHarness h;
    vn::App& app = h.app();
    app.current_folder = "/tmp/vornetta_bench_app/photos";
    for (std::size_t i = 0; i < n; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "/tmp/vornetta_bench_app/photos/DSC%05zu.JPG", i);
        app.all_photos.edit().push_back(name);
    }
    for (std::size_t i = 0; i < n; ++i) {
        const std::string& p = app.all_photos[i];
        if (i < n * 8858 / 10000) vntest::records(app).meta[p].stars = static_cast<std::uint8_t>(i % 6);
        vn::ExifInfo e;
        e.camera = "SONY ILCE-6000";
        e.lens = "E 16-50mm F3.5-5.6 PZ OSS";
        app.exif[p] = e;
        if (i < 280)
            app.thumb_textures[p] = quor::Texture{static_cast<std::uint32_t>(i + 1), 384, 256};
        else
            app.thumb_released.insert(p);
    }
    vn::refresh_displayed_list(app);
    vn::sync_search_index(app);  // as the background frames before the first key do
    std::vector<double> cpu;
    for (int round = 0; round < 5; ++round) {
        std::string text;
        for (char ch : std::string("dsc001")) {
            text.push_back(ch);
            app.search = text;
            evict_caches();
            const double t0 = cpu_ms();
            vn::refresh_displayed_view(app);
            cpu.push_back(cpu_ms() - t0);
        }
        app.search.clear();
        vn::refresh_displayed_view(app);
    }
    std::vector<double> sorted = cpu;
    std::sort(sorted.begin(), sorted.end());
    std::printf("search %zu photos: refresh median %.2f ms, longest %.2f ms over %zu; by key", n, sorted[sorted.size() / 2],
                sorted.back(), sorted.size());
    for (std::size_t k = 0; k < 6; ++k) {
        std::vector<double> one;
        for (std::size_t r = k; r < cpu.size(); r += 6) one.push_back(cpu[r]);
        std::printf(" %.2f", median(one));
    }
    std::printf(" ms\n");
}


void bench_library(const std::string& photo, std::size_t n, std::string dir, bool idle, int rounds) {
    namespace fs = std::filesystem;

    // A folder given on the command line is kept; without one the benchmark works in a scratch folder, removed
    // after the harness below is gone.
    std::optional<vntest::Scratch> scratch;
    if (dir.empty()) {
        scratch.emplace("views_bench");
        dir = scratch->str();
    }
    fs::create_directories(dir);
    std::vector<fs::path> photos;
    for (std::size_t i = 0; i < n; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "DSC%05zu.JPG", i);
        fs::path p = fs::path(dir) / name;
        std::error_code ec;
        if (!fs::exists(p)) fs::create_hard_link(photo, p, ec);
        if (ec) fs::copy_file(photo, p, ec);
        photos.push_back(p);
    }
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() != ".JPG") fs::remove(e.path());
    write_bench_sidecars(photos, static_cast<std::size_t>(n * 0.8858 + 0.5));
    ::setenv("VORNETTA_PICK_FOLDER", dir.c_str(), 1);

    vntest::AppHarness h;
    vn::App& app = h.app();
    app.about.open = false;  // as after the first session: the about window covers the button
    h.frames(3);
    auto timed = [&](const vntest::Input& in) {
        FrameCost c;
        const double c0 = cpu_ms(), w0 = wall_ms();
        h.frame(in);
        c.cpu = cpu_ms() - c0;
        c.wall = wall_ms() - w0;
        return c;
    };
    // The empty state's "Open a folder" button: hover, down, up (the folder opens on the release).
    const ImVec2 button{652, 432};
    h.frame({.mouse = button});
    h.frame({.mouse = button, .left_down = true});
    // The folder is read on a thread of its own: frames until it is open, then four more.
    std::vector<FrameCost> opening;
    opening.push_back(timed({.mouse = button}));
    const double read_start = wall_ms();
    while (app.folder_load && wall_ms() - read_start < 60000) {
        opening.push_back(timed({.mouse = button}));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const double read_ms = wall_ms() - read_start;
    for (int i = 0; i < 4; ++i) opening.push_back(timed({.mouse = button}));
    if (app.all_photos.size() != n) std::printf("library: %zu photos listed, not %zu\n", app.all_photos.size(), n);
    std::printf("library %zu photos: opening frames", n);
    const FrameCost longest = *std::max_element(opening.begin(), opening.end(),
                                                [](const FrameCost& a, const FrameCost& b) { return a.wall < b.wall; });
    if (opening.size() > 8) {  // the frames while the folder is read, in short
        std::printf(" %.1f/%.1f, %zu frames while read (%.0f ms), longest %.1f/%.1f, then", opening[0].cpu, opening[0].wall,
                    opening.size() - 5, read_ms, longest.cpu, longest.wall);
        opening.erase(opening.begin(), opening.end() - 4);
    }
    for (const FrameCost& c : opening) std::printf(" %.1f/%.1f", c.cpu, c.wall);
    std::printf(" ms (CPU/wall)\n");

    auto keystrokes = [&](const char* when) {
        const ImVec2 field{340, 52};
        h.click(field);
        h.frames(2);
        app.search.clear();
        h.frames(2);
        std::vector<double> cpu, wall;
        for (int round = 0; round < rounds; ++round) {
            if (round > 0) {  // back to the empty search, one key at a time as a user would
                while (!app.search.empty()) {
                    h.frame({.mouse = field, .keys = {vntest::key(SDL_SCANCODE_BACKSPACE)}});
                    h.frame({.mouse = field});
                }
                h.frames(2);
            }
            for (char ch : std::string("dsc001")) {
            evict_caches();
            const FrameCost c = timed({.mouse = field, .text = std::string(1, ch)});
            cpu.push_back(c.cpu);
            wall.push_back(c.wall);
            for (int i = 0; i < 3; ++i) h.frame({.mouse = field});
            }
        }
        std::vector<double> sorted = cpu, sorted_wall = wall;
        std::sort(sorted.begin(), sorted.end());
        std::sort(sorted_wall.begin(), sorted_wall.end());
        std::printf("library %zu photos: keystrokes %s, median CPU %.2f ms, longest %.2f ms; wall median %.2f ms, "
                    "p90 %.2f ms, longest %.2f ms over %zu\n", n, when, sorted[sorted.size() / 2], sorted.back(),
                    sorted_wall[sorted_wall.size() / 2], sorted_wall[sorted_wall.size() * 9 / 10], sorted_wall.back(),
                    sorted.size());
        cpu.resize(std::min<std::size_t>(cpu.size(), 6));
        wall.resize(std::min<std::size_t>(wall.size(), 6));
        std::printf("library %zu photos: keystrokes %s, CPU", n, when);
        for (double v : cpu) std::printf(" %.2f", v);
        std::printf(" ms, wall");
        for (double v : wall) std::printf(" %.2f", v);
        std::printf(" ms; %zu displayed after \"%s\"\n", app.displayed.size(), app.search.c_str());
        // Taken back a key at a time (the field, still active, keeps its own copy of the text).
        while (!app.search.empty()) {
            h.frame({.mouse = field, .keys = {vntest::key(SDL_SCANCODE_BACKSPACE)}});
            h.frame({.mouse = field});
        }
        h.frames(2);
    };
    keystrokes(app.thumbs_missing > 0 ? "while the workers decode" : "with every thumbnail in");
    if (idle) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
        while (app.thumbs_missing > 0 && std::chrono::steady_clock::now() < deadline) {
            h.frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        h.frames(5);
        keystrokes("with every thumbnail in");
        // Two ratings in the grid a second apart: each key's frame and the next three (the save, due more
        // than half a second after the last, is left by the key's frame to the next).
        h.click({652, 432});  // the search field let go: the keys reach the grid
        h.frames(3);
        if (!app.current) std::printf("library: no current photo for the rating\n");
        const vntest::Input still{.mouse = ImVec2{652, 432}};
        for (int stars : {3, 4}) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            std::printf("library %zu photos: a rating (%d) and the next frames, CPU", n, stars);
            std::printf(" %.2f", timed({.mouse = ImVec2{652, 432}, .keys = {vntest::key(SDL_SCANCODE_1 + stars - 1)}}).cpu);
            for (int i = 0; i < 3; ++i) std::printf(" %.2f", timed(still).cpu);
            std::printf(" ms%s\n", vntest::records(app).state_dirty ? " (not saved)" : "");
        }
        // The same folder opened again from the empty list's button, every thumbnail in the disk cache.
        const ImVec2 field{340, 52};
        h.click(field);
        h.frame({.mouse = field, .text = "zzzz"});
        h.frames(3);
        h.frame({.mouse = button});
        h.frame({.mouse = button, .left_down = true});
        app.search.clear();  // the field let go at the click: the folder opens with every photo shown
        std::vector<FrameCost> again;
        for (int i = 0; i < 5; ++i) again.push_back(timed({.mouse = button}));
        std::printf("library %zu photos: opened again with its thumbnails cached, frames", n);
        for (const FrameCost& c : again) std::printf(" %.1f/%.1f", c.cpu, c.wall);
        std::printf(" ms (CPU/wall); %zu displayed\n", app.displayed.size());
    }
    h.shut_down();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::printf("usage: views_bench grid N... | loupe DIR [steps] | library PHOTO N [DIR] [--idle] [--rounds R] | search N | adjust\n");
        return 2;
    }
    const std::string what = argv[1];
    if (what == "grid") {
        for (int i = 2; i < argc; ++i) bench_grid(std::stoul(argv[i]));
    } else if (what == "loupe" && argc >= 3) {
        bench_loupe(argv[2], argc >= 4 ? std::stoi(argv[3]) : 20);
    } else if (what == "library" && argc >= 4) {
        bool idle = false;
        int rounds = 1;
        std::vector<std::string> rest;
        for (int i = 2; i < argc; ++i) {
            if (std::strcmp(argv[i], "--idle") == 0)
                idle = true;
            else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
                rounds = std::max(1, std::atoi(argv[++i]));
            else
                rest.push_back(argv[i]);
        }
        if (rest.size() < 2) return 2;
        bench_library(rest[0], std::stoul(rest[1]), rest.size() > 2 ? rest[2] : "", idle, rounds);
    } else if (what == "search" && argc >= 3) {
        bench_search(std::stoul(argv[2]));
    } else if (what == "adjust") {
        bench_adjust();
    } else {
        return 2;
    }
    return 0;
}
