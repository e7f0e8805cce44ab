// Benchmark: CPU time of the interface's frames (the real draw_frame in the headless harness, on this
// thread) while a real copy or export job of many files runs, with the copy/move window and the status bar
// showing its progress. Frames are paced as a display would (one every 16.7 ms), so each frame drains the
// messages that arrived since the last one, as in the program.
//
//   file_ops_frame_bench SOURCE_DIR DEST_DIR [copy|export]
//
// The folder's thumbnails are made first (up to a minute), so the frames measured are the job's, not the
// thumbnail uploads'. Prints the frames' count and their CPU time: median, 99th percentile, maximum.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "app/library/library.h"
#include "support/harness.h"

namespace {
double thread_cpu_ms() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s SOURCE_DIR DEST_DIR [copy|export]\n", argv[0]);
        return 2;
    }
    const bool exporting = argc > 3 && std::strcmp(argv[3], "export") == 0;
    using Clock = std::chrono::steady_clock;
    const auto period = std::chrono::microseconds(16667);
    vntest::AppHarness h;
    vn::open_folder(h.app(), argv[1]);
    const auto thumbs_limit = Clock::now() + std::chrono::seconds(60);
    h.frames(5);
    while (h.app().thumbs_missing != 0 && Clock::now() < thumbs_limit) {
        h.frame();
        std::this_thread::sleep_for(period);
    }
    const bool thumbs_done = h.app().thumbs_missing == 0;
    h.app().show_transfer = !exporting;
    h.app().show_export = exporting;
    h.app().transfer_dest = argv[2];
    h.app().export_dest = argv[2];
    auto targets = vn::collect_targets(h.app(), vn::ActionScope::DisplayedPhotos);
    const std::size_t total = targets.size();
    h.app().job_done = 0;
    h.app().job_total = total;
    h.app().job_errors.clear();
    h.app().job = exporting ? vn::start_transfer_job(vn::JobKind::Export, std::move(targets), argv[2], false, 2048, 85)
                            : vn::start_transfer_job(vn::JobKind::Copy, std::move(targets), argv[2], true, 0, 85);
    std::vector<double> frames;
    auto next = Clock::now();
    while (h.app().job) {
        const double t0 = thread_cpu_ms();
        h.frame();
        frames.push_back(thread_cpu_ms() - t0);
        next += period;
        std::this_thread::sleep_until(next);
    }
    if (frames.empty()) return 1;
    std::sort(frames.begin(), frames.end());
    auto at = [&](double q) { return frames[std::min(frames.size() - 1, std::size_t(q * double(frames.size())))]; };
    std::printf("%s of %zu photos: %llu done, %zu errors; thumbnails %s before the job\n", exporting ? "export" : "copy",
                total, (unsigned long long)h.app().job_done, h.app().job_errors.size(),
                thumbs_done ? "all made" : "not all made");
    std::printf("frames while the job ran: %zu, CPU per frame: median %.3f ms, 99th %.3f ms, max %.3f ms\n",
                frames.size(), at(0.5), at(0.99), frames.back());
    return h.app().job_errors.empty() && h.app().job_done == total ? 0 : 1;
}
