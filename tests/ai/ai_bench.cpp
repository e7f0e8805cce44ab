// Benchmark of one describe job against a fake server that answers at once: the encode the UI thread makes,
// then the client's part (request, stream, the answer turned into an outcome, on the worker) and the result
// taken into the console and applied to the photo's record and its sidecar (on the UI thread), each timed per
// job. Prints medians in milliseconds.
//   ai_bench [--jobs N] [--size WxH] [--resolution R]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ai/ai.h"
#include "app/ai/ai_ui.h"
#include "support/fake_ollama.h"
#include "support/files.h"
#include "support/records.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// A photo-like image: smooth gradients with some texture, so the JPEG has the size of a real one.
vn::RgbaImage test_image(std::uint32_t w, std::uint32_t h) {
    vn::RgbaImage image{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
    std::uint32_t noise = 12345;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            noise = noise * 1664525u + 1013904223u;
            std::uint8_t* p = &image.pixels[(std::size_t(y) * w + x) * 4];
            p[0] = std::uint8_t(x * 255 / w);
            p[1] = std::uint8_t(y * 255 / h);
            p[2] = std::uint8_t((noise >> 24) & 63);
            p[3] = 255;
        }
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    int jobs = 40;
    std::uint32_t w = 2400, h = 1600, resolution = 768;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--jobs")) jobs = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--size")) std::sscanf(argv[i + 1], "%ux%u", &w, &h);
        else if (!std::strcmp(argv[i], "--resolution")) resolution = std::uint32_t(std::atoi(argv[i + 1]));
    }
    vn::ai_global_init();
    vntest::FakeOllama fake;
    fake.on_chat = [](const httplib::Request&) {
        return vntest::FakeReply{200, {vntest::chat_line("Un paysage de collines au coucher du soleil.", false),
                                         vntest::chat_line("", true)}};
    };
    auto client = vn::make_ollama_client(fake.url(), std::chrono::seconds(30));
    if (!client) return 1;
    const vn::RgbaImage image = test_image(w, h);
    auto [log_tx, log_rx] = vn::make_channel<vn::AiLogEntry>();

    // The open folder: one photo with a sidecar the description goes into.
    const vntest::Scratch scratch("ai_bench");
    const std::filesystem::path& folder = scratch.path;
    const std::string photo = (folder / "IMG_0001.jpg").string();
    std::ofstream(photo) << "x";
    std::ofstream(folder / "IMG_0001.xmp") << "<x:xmpmeta>\n <rdf:RDF>\n  <rdf:Description rdf:about=\"\">\n"
                                              "  </rdf:Description>\n </rdf:RDF>\n</x:xmpmeta>\n";
    vn::App app;
    app.current_folder = folder.string();
    app.all_photos = {photo};
    app.displayed = app.all_photos;

    std::vector<double> encode_ms, client_ms, apply_ms, overhead_ms, b64_sizes;
    int failures = 0;
    for (int i = 0; i < jobs; ++i) {
        auto start = Clock::now();
        vn::AiPhotoJob job;
        job.id = std::uint64_t(i + 1);
        job.generation = app.folder_generation;
        job.path = photo;
        job.image_b64 = vn::encode_jpeg_base64(image, resolution);
        job.task = vn::AiTask::Describe;
        job.model = "llava:7b";
        encode_ms.push_back(ms_since(start));
        b64_sizes.push_back(double(job.image_b64.size()));

        start = Clock::now();
        vn::AiResult result = vn::run_photo_job(&*client, job, log_tx);
        client_ms.push_back(ms_since(start));
        if (!std::holds_alternative<vn::AiDescription>(result.outcome)) ++failures;

        start = Clock::now();
        while (auto e = log_rx.try_recv()) vn::take_ai_log_entry(app.ai_log, std::move(*e));
        vn::apply_ai_result(app, std::move(result));
        apply_ms.push_back(ms_since(start));
        overhead_ms.push_back(client_ms.back() + apply_ms.back());
        vntest::records(app).meta.clear();  // the next description is written again, not compared with an equal one
    }
    const double enc = median(encode_ms), over = median(overhead_ms);
    std::printf("image %ux%u at %u px, %d jobs, Base64 %.0f bytes\n", w, h, resolution, jobs, median(b64_sizes));
    std::printf("encode alone (UI thread)                 median %.2f ms\n", enc);
    std::printf("request, stream, outcome (worker)        median %.2f ms\n", median(client_ms));
    std::printf("console and apply with sidecar (UI)      median %.2f ms\n", median(apply_ms));
    std::printf("client overhead per job                  median %.2f ms (%.0f%% of the encode)\n", over,
                enc > 0 ? 100 * over / enc : 0);
    if (failures) std::printf("%d jobs failed\n", failures);
    return failures == 0 ? 0 : 1;
}
