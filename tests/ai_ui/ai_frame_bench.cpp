// Benchmark of the frame while an AI job streams: the CPU time of draw_frame on the UI thread (the real
// application in the headless harness, the AI console open, the inspector on the photo) while a describe job
// streams slowly from a fake server on a loopback port. Figures (p50, p99, max), not pass/fail.
//   ai_frame_bench [pieces]   (default 200: each scenario streams that many pieces, 10 ms apart)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/ai/ai_ui.h"
#include "support/fake_ollama.h"
#include "support/harness.h"

namespace {

using namespace std::chrono_literals;

double cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

struct Figures {
    std::size_t frames = 0;
    double p50 = 0, p99 = 0, max = 0;
};

Figures figures(std::vector<double> v) {
    Figures f;
    if (v.empty()) return f;
    std::sort(v.begin(), v.end());
    f.frames = v.size();
    f.p50 = v[v.size() / 2];
    f.p99 = v[std::min(v.size() - 1, v.size() * 99 / 100)];
    f.max = v.back();
    return f;
}

struct Frames {
    std::vector<double> cpu, wall;
};

// One frame of the real driver, draw_frame timed alone (not the harness's NewFrame and Render).
void timed_frame(vntest::AppHarness& h, Frames& out) {
    h.frame_with({}, [&] {
        const double c0 = cpu_ms();
        const auto t0 = std::chrono::steady_clock::now();
        vn::draw_frame(h.app(), h.context());
        out.cpu.push_back(cpu_ms() - c0);
        out.wall.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    });
}

void print(const char* what, const Frames& f) {
    const Figures c = figures(f.cpu), w = figures(f.wall);
    std::printf("%-44s %4zu frames  CPU p50 %.3f  p99 %.3f  max %.3f ms   (wall p50 %.3f  max %.3f ms)%s\n", what,
                c.frames, c.p50, c.p99, c.max, w.p50, w.max, c.p99 > 2.0 ? "  OVER 2 ms" : "");
}

}  // namespace

int main(int argc, char** argv) {
    const int pieces = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    vntest::FakeOllama fake;
    fake.tags_body = R"({"models":[{"name":"llava:7b","model":"llava:7b","size":4000000000}]})";
    std::size_t piece_bytes = 6;
    fake.on_chat = [&](const httplib::Request&) {
        vntest::FakeReply r;
        for (int i = 0; i < pieces; ++i) r.pieces.push_back(vntest::chat_line(std::string(piece_bytes, 'a') + " ", false));
        r.pieces.push_back(vntest::chat_line("", true));
        r.piece_delay = 10ms;
        return r;
    };

    vntest::HarnessOptions options;
    vn::AiServer server;
    server.base_url = fake.url();
    server.probe_timeout = 1000ms;
    server.list_timeout = 2000ms;
    server.chat_timeout = 60000ms;
    options.ai_server = server;
    vntest::AppHarness h(options);
    vn::App& app = h.app();
    app.about.open = false;
    app.current_folder = "/bench";
    for (int i = 0; i < 200; ++i) {
        const std::string p = "/bench/IMG_" + std::to_string(1000 + i) + ".jpg";
        app.all_photos.edit().push_back(p);
        app.thumb_textures[p] = quor::Texture{static_cast<std::uint32_t>(i + 1), 384, 256};
    }
    const std::string photo = app.all_photos[0];
    auto image = std::make_shared<vn::RgbaImage>();
    image->width = 384;
    image->height = 256;
    image->pixels.assign(std::size_t(384) * 256 * 4, 128);
    app.thumb_images[photo] = image;
    app.displayed = app.all_photos;
    app.current = 0;
    const auto ready_by = std::chrono::steady_clock::now() + 10s;
    while (!(app.models_loaded && app.ai_worker && !app.ai_model.empty())) {
        if (std::chrono::steady_clock::now() > ready_by) {
            std::fprintf(stderr, "ai_frame_bench: the fake server was not found\n");
            return 1;
        }
        h.frame();
        std::this_thread::sleep_for(5ms);
    }
    app.show_ai_console = true;
    h.frames(5);

    Frames idle;
    for (int i = 0; i < 200; ++i) timed_frame(h, idle);

    // A describe job streams; frames come about as often as the host repaints while a job is pending.
    auto stream_job = [&](const char* what) {
        Frames queued, streaming;
        h.frame_with({}, [&] {
            const double c0 = cpu_ms();
            const auto t0 = std::chrono::steady_clock::now();
            vn::start_ai_action(app, photo, vn::AiTask::Describe);
            vn::draw_frame(app, h.context());
            queued.cpu.push_back(cpu_ms() - c0);
            queued.wall.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        });
        const auto limit = std::chrono::steady_clock::now() + 120s;
        while (app.ai_worker->pending->load() != 0 && std::chrono::steady_clock::now() < limit) {
            timed_frame(h, streaming);
            std::this_thread::sleep_for(5ms);
        }
        Frames applied;
        timed_frame(h, applied);  // the frame that applies the result
        std::printf("%s\n", what);
        print("  frame that queues the job (encode 384 px)", queued);
        print("  frames while it streams", streaming);
        print("  frame that applies the result", applied);
        std::vector<double> worst = streaming.cpu;
        std::sort(worst.rbegin(), worst.rend());
        worst.resize(std::min<std::size_t>(worst.size(), 5));
        std::printf("  slowest streaming frames:");
        for (double v : worst) std::printf(" %.3f", v);
        std::printf(" ms\n");
        const vn::AiLogEntry& line = app.ai_log.back();
        std::printf("  console line: %s, %zu bytes, %llu ms\n", line.failed ? "failed" : "done", line.body.size(),
                    static_cast<unsigned long long>(line.duration_ms.value_or(0)));
    };

    std::printf("AI console open, inspector on the photo, %d pieces 10 ms apart per job\n", pieces);
    print("idle (server up, no job)", idle);
    stream_job("describe, short answer, one console line");

    // The console full of earlier exchanges.
    while (app.ai_log.size() < vn::AI_LOG_LIMIT - 1) {
        vn::AiLogEntry e = app.ai_log.front();
        e.job = 1000000 + app.ai_log.size();
        app.ai_log.insert(app.ai_log.begin(), e);
    }
    h.frames(3);  // the lines are laid out once when they first show
    stream_job("describe, short answer, 299 earlier console lines");

    app.ai_log.clear();
    piece_bytes = 300;
    stream_job("describe, long answer (~60 KB), one console line");
    return 0;
}
