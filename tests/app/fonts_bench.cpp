// Benchmark of a zoom step to 2: the time to rebuild the font atlas with every font the real interface asked for
// (rasterising, packing and the RGBA copy the OpenGL backend uploads), and the atlas's size. Figures, not
// pass/fail.
//   fonts_bench [rounds]   (default 10)
#include <SDL_keycode.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "support/harness.h"
#include "theme/theme.h"

namespace {

using Ms = std::chrono::duration<double, std::milli>;

struct Atlas {
    int fonts = 0, glyphs = 0, width = 0, height = 0;
};

double cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

Atlas atlas_now() {
    ImFontAtlas* a = ImGui::GetIO().Fonts;
    Atlas out{a->Fonts.Size, 0, a->TexWidth, a->TexHeight};
    for (ImFont* f : a->Fonts) out.glyphs += f->Glyphs.Size;
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    vntest::HarnessOptions options;
    options.settings.appearance.scale = quor::zoom_step_down(2.0f);
    vntest::AppHarness h(options);
    vn::App& app = h.app();
    // A folder shown in the grid, so that its cells, the filmstrip and the inspector ask for their fonts.
    app.current_folder = "/bench";
    for (int i = 0; i < 200; ++i) {
        const std::string p = "/bench/IMG_" + std::to_string(1000 + i) + ".jpg";
        app.all_photos.edit().push_back(p);
        app.thumb_textures[p] = quor::Texture{static_cast<std::uint32_t>(i + 1), 384, 256};
    }
    app.displayed = app.all_photos;
    for (int i = 0; i < 20 && (i < 5 || quor::fonts_need_rebuild(h.context())); ++i) h.frame();

    std::vector<double> times, cpu;
    for (int r = 0; r < rounds; ++r) {
        h.press(vntest::ctrl_key(SDLK_PLUS));  // asks for zoom 2 from the next frame on
        const auto t0 = std::chrono::steady_clock::now();
        const double c0 = cpu_ms();
        if (!quor::update_fonts_before_frame(h.context())) {
            std::fprintf(stderr, "fonts_bench: Ctrl+Plus did not ask for a rebuild\n");
            return 1;
        }
        unsigned char* px = nullptr;
        int w = 0, hh = 0;
        ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&px, &w, &hh);
        times.push_back(Ms(std::chrono::steady_clock::now() - t0).count());
        cpu.push_back(cpu_ms() - c0);
        h.frame();
        if (r + 1 < rounds) {
            h.press(vntest::ctrl_key(SDLK_MINUS));
            h.frame();
        }
    }
    const Atlas a = atlas_now();
    std::sort(times.begin(), times.end());
    std::sort(cpu.begin(), cpu.end());
    std::printf("zoom %.2f -> 2, %d rounds: atlas rebuild median %.1f ms CPU (min %.1f, max %.1f), %.1f ms wall "
                "(min %.1f, max %.1f); %d fonts, %d glyphs, %d x %d pixels (%.1f MB as RGBA)\n",
                static_cast<double>(quor::zoom_step_down(2.0f)), rounds, cpu[cpu.size() / 2], cpu.front(),
                cpu.back(), times[times.size() / 2], times.front(), times.back(), a.fonts, a.glyphs, a.width,
                a.height, a.width * 4.0 * a.height / 1e6);
    for (ImFont* f : ImGui::GetIO().Fonts->Fonts)
        std::printf("  %s: %d glyphs\n", f->ConfigData != nullptr ? f->ConfigData->Name : "?", f->Glyphs.Size);
    return 0;
}
