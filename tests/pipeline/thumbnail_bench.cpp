// Thumbnail benchmark: a folder of N 24-megapixel camera-like JPEGs and N RAW-like files through the real
// DecodeQueue with eight workers, cold (empty disk cache) and warm, beside TurboJPEG's 1/8-scale decode
// of the same files on eight threads and vipsthumbnail as eight parallel processes; then the full-preview
// decode of a 24-megapixel JPEG and the 400-pixel adjusted render.
//
//   thumbnail_bench [--count N] [--dir FOLDER] [--no-vips]
//   thumbnail_bench --photos FOLDER --cache FOLDER
//
// The second form measures the pipeline alone on an existing folder of photos, for scripts/bench_app.sh:
// one cold run (the cache folder emptied first) and one warm run, each until every photo has its result,
// printed as "pipeline cold SECONDS" and "pipeline warm SECONDS".
//
// The distinct files are few (the camera photos of node_modules/exif among them when present); the
// others are hard links to them, so a big folder costs little disk while every photo has its own path,
// cache entry and decode.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include <turbojpeg.h>

#include "decoder/adjust.h"
#include "decoder/cache.h"
#include "decoder/decoder.h"
#include "info/exif.h"
#include "support/cache_root.h"
#include "support/files.h"
#include "support/rawgen.h"
#include "work/decode_queue.h"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace vn;

namespace {

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

std::vector<std::uint8_t> read_all(const fs::path& p, std::size_t limit = SIZE_MAX) {
    std::ifstream in(p, std::ios::binary);
    std::vector<std::uint8_t> out;
    std::vector<char> buf(1 << 20);
    while (out.size() < limit) {
        in.read(buf.data(), static_cast<std::streamsize>(std::min<std::size_t>(buf.size(), limit - out.size())));
        if (in.gcount() <= 0) break;
        out.insert(out.end(), buf.begin(), buf.begin() + in.gcount());
    }
    return out;
}

// A smooth, camera-like picture (gradients and soft detail, little noise): files of a few megabytes.
rawgen::Bytes camera_like_jpeg(std::uint32_t w, std::uint32_t h, std::uint32_t seed, const rawgen::ExifFields& exif) {
    RgbaImage img{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
    std::uint32_t x = seed * 2654435761u + 7;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t c = 0; c < w; ++c) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            std::uint8_t* p = &img.pixels[(std::size_t(y) * w + c) * 4];
            const unsigned n = x & 7;
            const unsigned wave = ((c / 37 + y / 53 + seed) % 64);
            p[0] = std::uint8_t((c * 200 / w + wave + n) & 0xFF);
            p[1] = std::uint8_t((y * 180 / h + wave / 2 + n) & 0xFF);
            p[2] = std::uint8_t((128 + wave + seed * 30 + n) & 0xFF);
            p[3] = 255;
        }
    rawgen::Bytes jpeg = encode_jpeg(img, 92);
    // EXIF record in APP1 after SOI.
    rawgen::Bytes tiff = rawgen::make_exif_tiff(exif);
    rawgen::Bytes out(jpeg.begin(), jpeg.begin() + 2);
    const std::size_t len = 2 + 6 + tiff.size();
    out.insert(out.end(), {0xFF, 0xE1, std::uint8_t(len >> 8), std::uint8_t(len & 0xFF), 'E', 'x', 'i', 'f', 0, 0});
    out.insert(out.end(), tiff.begin(), tiff.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

void link_or_copy(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::create_hard_link(from, to, ec);
    if (ec) fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

struct Folder {
    std::vector<std::string> jpegs, raws;
};

Folder make_folder(const fs::path& dir, int count) {
    fs::create_directories(dir / "src");
    std::vector<fs::path> jpeg_sources, raw_sources;
    const fs::path sony = vntest::sample_photo("sony-alpha-6000.jpg");
    const int distinct = std::max(1, std::min(count, 4));
    for (int i = 0; i < distinct; ++i) {
        const fs::path j = dir / "src" / ("camera_" + std::to_string(i) + ".jpg");
        if (!fs::exists(j)) {
            if (i == 0 && fs::exists(sony)) {
                fs::copy_file(sony, j);
            } else {
                rawgen::ExifFields e;
                e.make = "SONY";
                e.model = "ILCE-6000";
                e.date_time_original = "2024:06:01 14:03:0" + std::to_string(i);
                rawgen::write_file(j, camera_like_jpeg(6000, 4000, i + 1, e));
            }
        }
        jpeg_sources.push_back(j);
        const fs::path r = dir / "src" / ("raw_" + std::to_string(i) + ".ARW");
        if (!fs::exists(r)) {
            rawgen::TiffRawSpec spec;
            spec.exif.make = "SONY";
            spec.exif.model = "ILCE-7M3";
            spec.exif.date_time_original = "2024:06:01 15:00:0" + std::to_string(i);
            spec.sub_jpegs = {camera_like_jpeg(1616, 1080, 40 + i, {}), camera_like_jpeg(6000, 4000, 50 + i, {})};
            spec.filler_between = 2 << 20;
            spec.filler_after = 12 << 20;  // sensor data
            rawgen::write_file(r, rawgen::make_tiff_raw(spec));
        }
        raw_sources.push_back(r);
    }
    Folder f;
    fs::create_directories(dir / "photos");
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "DSC%05d.JPG", i);
        const fs::path j = dir / "photos" / name;
        if (!fs::exists(j)) link_or_copy(jpeg_sources[i % jpeg_sources.size()], j);
        f.jpegs.push_back(j.string());
        std::snprintf(name, sizeof name, "RAW%05d.ARW", i);
        const fs::path r = dir / "photos" / name;
        if (!fs::exists(r)) link_or_copy(raw_sources[i % raw_sources.size()], r);
        f.raws.push_back(r.string());
    }
    return f;
}

// Thumbnails through the real queue and eight workers, until every photo has its result.
double run_queue(const std::vector<std::string>& photos, int& failures) {
    auto [exif_tx, exif_rx] = make_channel<ExifResult>();
    const auto t0 = Clock::now();
    // The EXIF worker is not part of the thumbnail figure: it gets no photos.
    DecodeThreads threads;
    if (Result<void> started = start_decode_threads(threads); !started.ok()) {
        std::fprintf(stderr, "no decoding threads: %s\n", started.error().c_str());
        return 0.0;
    }
    DecodeWorkers w = assign_decode_work(threads, photos, {}, exif_tx);
    std::size_t got = 0;
    failures = 0;
    while (got < photos.size()) {
        auto r = w.thumb_rx.recv_for(std::chrono::seconds(120));
        if (!r) break;
        ++got;
        if (std::holds_alternative<std::string>(r->result)) ++failures;
    }
    const double s = seconds_since(t0);
    stop_decode_queue(*w.queue);
    return s;
}

// TurboJPEG's own 1/8-scale decode of the same files on eight threads: whole JPEG files, and the embedded
// preview stream of the RAW files (found by the same scan), each read from disk as the workers read them.
double run_decoder_limit(const std::vector<std::string>& photos) {
    std::atomic<std::size_t> next{0};
    const auto t0 = Clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            tjhandle h = tjInitDecompress();
            std::vector<std::uint8_t> out;
            for (std::size_t i; (i = next++) < photos.size();) {
                const std::string& p = photos[i];
                std::vector<std::uint8_t> bytes;
                if (lower_extension(p) == "jpg") {
                    bytes = read_all(p);
                } else {
                    std::vector<std::uint8_t> window = read_all(p, 8 << 20);
                    auto found = find_embedded_jpegs(window, 0);
                    const EmbeddedJpeg* best = nullptr;
                    for (const auto& c : found)
                        if (c.long_side >= 768 && (!best || c.long_side < best->long_side)) best = &c;
                    if (!best) continue;
                    bytes.assign(window.begin() + best->start, window.begin() + best->end);
                }
                int w = 0, hh = 0, ss = 0, cs = 0;
                if (tjDecompressHeader3(h, bytes.data(), bytes.size(), &w, &hh, &ss, &cs) != 0) continue;
                const int sw = (w + 7) / 8, sh = (hh + 7) / 8;
                out.resize(std::size_t(sw) * sh * 4);
                tjDecompress2(h, bytes.data(), bytes.size(), out.data(), sw, 0, sh, TJPF_RGBA, 0);
            }
            tjDestroy(h);
        });
    for (auto& t : threads) t.join();
    return seconds_since(t0);
}

// vipsthumbnail as eight parallel processes, each given an eighth of the files (started with an
// argument vector). Returns a negative time when vipsthumbnail cannot be started.
double run_vips(const std::vector<std::string>& photos, const fs::path& out_dir) {
    fs::create_directories(out_dir);
    const std::string pattern = (out_dir / "%s.jpg").string();
    std::vector<std::vector<std::string>> groups(8);
    for (std::size_t i = 0; i < photos.size(); ++i) groups[i % 8].push_back(photos[i]);
    const auto t0 = Clock::now();
    std::vector<pid_t> pids;
    for (const auto& g : groups) {
        if (g.empty()) continue;
        std::vector<std::string> args{"vipsthumbnail", "-s", "384", "-o", pattern};
        args.insert(args.end(), g.begin(), g.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        if (posix_spawnp(&pid, "vipsthumbnail", nullptr, nullptr, argv.data(), environ) != 0) return -1;
        pids.push_back(pid);
    }
    bool ok = true;
    for (pid_t pid : pids) {
        int status = 0;
        waitpid(pid, &status, 0);
        ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    const double s = seconds_since(t0);
    return ok ? s : -s;
}

template <typename F>
double average_ms(int runs, F f) {
    const auto t0 = Clock::now();
    for (int i = 0; i < runs; ++i) f();
    return seconds_since(t0) * 1000.0 / runs;
}

}  // namespace

int main(int argc, char** argv) {
    int count = 16;
    fs::path dir = fs::temp_directory_path() / "vornetta_thumbnail_bench";
    bool vips = true;
    fs::path photos_dir, cache_dir;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--count" && i + 1 < argc) std::from_chars(argv[i + 1], argv[i + 1] + std::strlen(argv[i + 1]), count), ++i;
        else if (a == "--dir" && i + 1 < argc) dir = argv[++i];
        else if (a == "--no-vips") vips = false;
        else if (a == "--photos" && i + 1 < argc) photos_dir = argv[++i];
        else if (a == "--cache" && i + 1 < argc) cache_dir = argv[++i];
        else {
            std::fprintf(stderr, "usage: thumbnail_bench [--count N] [--dir FOLDER] [--no-vips]\n"
                                 "       thumbnail_bench --photos FOLDER --cache FOLDER\n");
            return 2;
        }
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // figures appear as they are measured
    init_exif_reader();
    if (!photos_dir.empty()) {
        if (cache_dir.empty()) {
            std::fprintf(stderr, "thumbnail_bench: --photos needs --cache\n");
            return 2;
        }
        std::vector<std::string> photos;
        for (const fs::directory_entry& e : fs::directory_iterator(photos_dir))
            if (e.is_regular_file() && (lower_extension(e.path().string()) == "jpg" || lower_extension(e.path().string()) == "jpeg"))
                photos.push_back(e.path().string());
        std::sort(photos.begin(), photos.end());
        fs::remove_all(cache_dir);
        vntest::set_thumbnail_cache_root(std::optional<fs::path>(cache_dir));
        int failures = 0, warm_failures = 0;
        const double cold = run_queue(photos, failures);
        const double warm = run_queue(photos, warm_failures);
        std::printf("pipeline photos %zu failures %d\npipeline cold %.3f\npipeline warm %.3f\n", photos.size(),
                    failures + warm_failures, cold, warm);
        fs::remove_all(cache_dir);
        return failures + warm_failures == 0 ? 0 : 1;
    }
    std::printf("preparing %d JPEG and %d RAW-like files in %s\n", count, count, dir.string().c_str());
    const Folder folder = make_folder(dir, count);
    std::vector<std::string> all = folder.jpegs;
    all.insert(all.end(), folder.raws.begin(), folder.raws.end());
    const double n = static_cast<double>(all.size());

    const fs::path cache = dir / "cache" / "v3";
    fs::remove_all(cache);
    vntest::set_thumbnail_cache_root(std::optional<fs::path>(cache));
    // Warm the page cache so that the three cold figures read the same bytes from memory.
    for (const auto& p : all) read_all(p, 8 << 20);

    // Cold runs and the decoder's limit alternate twice, so that both meet the same machine load; the
    // better run of each counts. The warm run follows the last cold one.
    int failures = 0, cold_failures = 0;
    double cold = 0, limit = 0, warm = 0;
    for (int round = 0; round < 2; ++round) {
        fs::remove_all(cache);
        const double c = run_queue(all, failures);
        cold_failures += failures;
        const double l = run_decoder_limit(all);
        cold = round == 0 ? c : std::min(cold, c);
        limit = round == 0 ? l : std::min(limit, l);
    }
    warm = run_queue(all, failures);
    std::printf("cold  (no disk cache), 8 workers: %8.1f thumbnails/s  (%.2f s, %d failures)\n", n / cold, cold, cold_failures);
    std::printf("warm  (disk cache),    8 workers: %8.1f thumbnails/s  (%.2f s, %d failures)\n", n / warm, warm, failures);
    std::printf("TurboJPEG 1/8 decode,  8 threads: %8.1f files/s       (%.2f s)\n", n / limit, limit);
    std::printf("cold / decoder limit: %.2f\n", limit / cold);
    failures += cold_failures;
    if (vips) {
        // The JPEGs alone, ours (cold) and vipsthumbnail's, alternated twice so that both meet the same
        // machine load; the better run of each counts.
        double best_vips = 0, best_ours = 0;
        bool vips_ok = true;
        for (int round = 0; round < 2 && vips_ok; ++round) {
            fs::remove_all(dir / "vips_out");
            const double v = run_vips(folder.jpegs, dir / "vips_out");
            if (v <= 0) {
                vips_ok = false;
                break;
            }
            fs::remove_all(cache);
            int jpeg_failures = 0;
            const double ours = run_queue(folder.jpegs, jpeg_failures);
            failures += jpeg_failures;
            best_vips = round == 0 ? v : std::min(best_vips, v);
            best_ours = round == 0 ? ours : std::min(best_ours, ours);
        }
        if (vips_ok) {
            const double jn = static_cast<double>(folder.jpegs.size());
            const double limit_jpeg = run_decoder_limit(folder.jpegs);
            std::printf("JPEGs alone: cold %.1f files/s, TurboJPEG 1/8 limit %.1f files/s, vipsthumbnail (8 processes) "
                        "%.1f files/s; %.2f x vipsthumbnail\n",
                        jn / best_ours, jn / limit_jpeg, jn / best_vips, best_vips / best_ours);
        } else {
            std::printf("vipsthumbnail: not available or failed\n");
        }
    }

    // Full preview of a 24-megapixel JPEG, and the 400-pixel adjusted render.
    const std::string big = folder.jpegs.front();
    // Timed only: the images are dropped.
    const double full_ms = average_ms(5, [&] { (void)load_full_image(big); });
    const double whole_ms = average_ms(3, [&] { (void)decode_full_size(big); });
    std::printf("full preview (<= 2400 px) of a 24 MP JPEG: %.1f ms; uncapped decode: %.1f ms\n", full_ms, whole_ms);
    RgbaImage lo{400, 266, std::vector<std::uint8_t>(400 * 266 * 4, 120)};
    AdjustParams every{0.3f, -20, 30, 10, -10, 25, 15, -5, 20, 10, 12, 18, 8};
    const double render_ms = average_ms(200, [&] { apply_adjustments_rgba(lo, every); });
    std::printf("400-pixel adjusted render (every adjustment set): %.3f ms\n", render_ms);
    vntest::set_thumbnail_cache_root(std::nullopt);
    return failures == 0 ? 0 : 1;
}
