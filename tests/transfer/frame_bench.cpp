// Benchmark: CPU time of one interface frame (the real draw_frame in the headless harness) while a copy job
// runs, with the copy/move window and the status bar showing its progress.
//
//   file_ops_frame_bench SOURCE_DIR DEST_DIR
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "app/library/library.h"
#include "harness.h"

namespace {
double thread_cpu_ms() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s SOURCE_DIR DEST_DIR\n", argv[0]);
        return 2;
    }
    vntest::AppHarness h;
    vn::open_folder(h.app(), argv[1]);
    h.frames(5);
    h.app().show_transfer = true;
    h.app().transfer_dest = argv[2];
    auto targets = vn::collect_targets(h.app(), vn::ActionScope::DisplayedPhotos);
    h.app().job_total = targets.size();
    h.app().job = vn::start_transfer_job(vn::JobKind::Copy, std::move(targets), argv[2], true, 0, 85);
    std::vector<double> frames;
    while (h.app().job) {
        double t0 = thread_cpu_ms();
        h.frame();
        frames.push_back(thread_cpu_ms() - t0);
    }
    std::sort(frames.begin(), frames.end());
    if (frames.empty()) return 1;
    std::printf("frames while the job ran: %zu, CPU per frame: median %.3f ms, 95th %.3f ms, max %.3f ms\n",
                frames.size(), frames[frames.size() / 2], frames[frames.size() * 95 / 100], frames.back());
    return 0;
}
