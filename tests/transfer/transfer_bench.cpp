// Benchmark of the file jobs: runs one copy, move or export job over every photo of a folder, as the
// interface starts it, and prints the wall time and the throughput. scripts/bench_transfer.sh compares it
// with cp, mv and vipsthumbnail on the same files.
//
//   transfer_bench copy|move|export SOURCE_DIR DEST_DIR [long_edge quality]
//   transfer_bench export-threads      (prints how many photos an export renders at once)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "transfer/transfer.h"

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "export-threads") {
        std::printf("%zu\n", vn::export_thread_count());
        return 0;
    }
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s copy|move|export SOURCE_DIR DEST_DIR [long_edge quality]\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    vn::JobKind kind = mode == "move" ? vn::JobKind::Move : mode == "export" ? vn::JobKind::Export : vn::JobKind::Copy;
    std::vector<vn::TargetPhoto> targets;
    std::uintmax_t bytes = 0;
    for (const auto& e : std::filesystem::directory_iterator(argv[2])) {
        if (!e.is_regular_file()) continue;
        targets.push_back({e.path().string(), {}});
        bytes += e.file_size();
    }
    std::sort(targets.begin(), targets.end(), [](auto& a, auto& b) { return a.path < b.path; });
    const std::uint32_t edge = argc > 4 ? std::uint32_t(std::atoi(argv[4])) : 2048;
    const int quality = argc > 5 ? std::atoi(argv[5]) : 85;
    const auto start = std::chrono::steady_clock::now();
    vn::JobHandle h = vn::start_transfer_job(kind, std::move(targets), argv[3], true, kind == vn::JobKind::Export ? edge : 0,
                                             std::uint8_t(quality));
    std::uint64_t done = 0, errors = 0;
    while (auto m = h.rx.recv()) {
        if (m->error) {
            ++errors;
            if (errors < 5) std::fprintf(stderr, "%s\n", m->error->c_str());
        }
        done = m->done;
        if (m->finished) break;
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s: %llu files, %llu errors, %.2f s, %.1f MB/s, %.2f files/s\n", mode.c_str(),
                (unsigned long long)done, (unsigned long long)errors, s, double(bytes) / 1e6 / s, double(done) / s);
    return errors == 0 ? 0 : 1;
}
