// Ingest throughput against `cp --preserve=timestamps` followed by `sync`, on the same files in the same run.
//
//   ingest_bench --count 310 --dir /var/tmp/vn_ingest_bench   (about 2 GB of 24-megapixel JPEGs)
//   ingest_bench --count 310 --dir DIR --keep-card            (makes the card DIR/card and stops)
//   ingest_bench --count 310 --dir DIR --only ingest|cp DEST  (one run of one side into DEST, on the
//                                                              card made before; for a timing tool)
//
// The card is made of copies of the 6000 x 4000 camera JPEG of the test photos, each with a different last
// byte so that no file system can share their blocks. Backup off. Prints MB/s of both and their ratio.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "info/exif.h"
#include "ingest/ingest.h"
#include "support/files.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using vntest::run_program;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

}  // namespace

int main(int argc, char** argv) {
    int count = 310;
    fs::path dir = "/var/tmp/vn_ingest_bench";
    bool keep_card = false;
    std::string only, only_dest;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--keep-card") == 0) keep_card = true;
        if (i + 1 >= argc) break;
        if (std::strcmp(argv[i], "--count") == 0) count = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--dir") == 0) dir = argv[i + 1];
        if (std::strcmp(argv[i], "--only") == 0 && i + 2 < argc) only = argv[i + 1], only_dest = argv[i + 2];
    }
    const fs::path photo = vntest::sample_photo("sony-alpha-6000.jpg");
    std::ifstream in(photo, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty()) {
        std::fprintf(stderr, "missing %s\n", photo.c_str());
        return 1;
    }
    vn::init_exif_reader();
    if (only.empty()) fs::remove_all(dir);
    const fs::path card = dir / "card" / "DCIM" / "100MSDCF";
    fs::create_directories(card);
    std::vector<std::string> sources;
    std::uint64_t total_bytes = 0;
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "DSC%05d.JPG", i);
        bytes.back() = static_cast<char>(i);
        if (only.empty()) std::ofstream(card / name, std::ios::binary) << bytes;
        sources.push_back((card / name).string());
        total_bytes += bytes.size();
    }
    if (only.empty()) run_program({"sync"});
    if (keep_card) return 0;
    const double mb = static_cast<double>(total_bytes) / 1e6;

    auto time_cp = [&](const fs::path& dest) {
        fs::create_directories(dest);
        std::vector<std::string> args{"cp", "--preserve=timestamps"};
        args.insert(args.end(), sources.begin(), sources.end());
        args.push_back(dest.string());
        const auto t = Clock::now();
        run_program(args);
        run_program({"sync"});
        return seconds_since(t);
    };
    auto time_ingest = [&](const fs::path& dest) {
        fs::create_directories(dest);
        auto [tx, rx] = vn::make_channel<vn::JobMessage>();
        vn::IngestJob job;
        job.sender = std::move(tx);
        job.sources = sources;
        job.destination = dest.string();
        job.subfolder_pattern = "{date}";
        job.name_pattern = "{filename}";
        job.cancel = std::make_shared<std::atomic<bool>>(false);
        const auto t = Clock::now();
        vn::run_ingest_job(std::move(job));
        const double s = seconds_since(t);
        std::size_t errors = 0;
        while (auto m = rx.try_recv())
            if (m->error) ++errors, std::fprintf(stderr, "%s\n", m->error->c_str());
        if (errors) std::fprintf(stderr, "%zu errors\n", errors);
        return s;
    };

    if (!only.empty()) {
        const double s = only == "cp" ? time_cp(only_dest) : time_ingest(only_dest);
        std::printf("%s: %.2f s, %.0f MB/s\n", only.c_str(), s, mb / s);
        return 0;
    }

    // cp, ingest, cp, ingest: the best of two each, so that neither gains from going second.
    double cp_s = 1e9, ingest_s = 1e9;
    for (int round = 0; round < 2; ++round) {
        cp_s = std::min(cp_s, time_cp(dir / ("cp" + std::to_string(round))));
        ingest_s = std::min(ingest_s, time_ingest(dir / ("ingest" + std::to_string(round))));
        fs::remove_all(dir / ("cp" + std::to_string(round)));
        fs::remove_all(dir / ("ingest" + std::to_string(round)));
        run_program({"sync"});
    }
    std::printf("%d files, %.0f MB\n", count, mb);
    std::printf("cp --preserve=timestamps + sync: %.2f s, %.0f MB/s\n", cp_s, mb / cp_s);
    std::printf("ingest (backup off):             %.2f s, %.0f MB/s\n", ingest_s, mb / ingest_s);
    std::printf("ingest / cp throughput: %.2f\n", cp_s / ingest_s);
    fs::remove_all(dir);
    return 0;
}
