// Headless frames for the view tests: an ImGui context with the real fonts, a fake texture factory, input
// injected through support/input.h, and a host window in which a view draws. Assertions go on App, not pixels.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/app.h"
#include "i18n/i18n.h"
#include "icons/icons.h"
#include "support/input.h"
#include "textures/textures.h"
#include "theme/theme.h"

namespace vntest {

class ViewHarness {
public:
    explicit ViewHarness(ImVec2 window = {1000, 700}) : window_(window) {
        ctx_ = ImGui::CreateContext();
        ImGui::SetCurrentContext(ctx_);
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = {window.x + 100, window.y + 100};
        io.DeltaTime = 1.0f / 60.0f;
        map_keys(io);
        quor::set_texture_factory({[this](const std::uint8_t*, std::uint32_t w, std::uint32_t h) {
                                       ++created;
                                       return quor::Texture{next_id_++, w, h};
                                   },
                                   [this](quor::Texture) { ++destroyed; }});
        quor::install_font_definitions(ctx_, quor::build_font_definitions());
        quor::apply_appearance(ctx_, quor::Appearance{});
        quor::update_fonts_before_frame(ctx_);
        quor::set_lang(quor::Lang::Fr);
        // Two warm-up frames, as the toolkit settles its windows.
        frame([] {});
        frame([] {});
    }
    ~ViewHarness() {
        quor::clear_icon_textures();
        quor::flush_released_textures();
        quor::set_texture_factory({});
        quor::forget_context(ctx_);
        ImGui::DestroyContext(ctx_);
    }
    ViewHarness(const ViewHarness&) = delete;
    ViewHarness& operator=(const ViewHarness&) = delete;

    // One frame; `body` draws inside the host window, whose content starts at origin().
    void frame(const std::function<void()>& body) {
        ImGui::SetCurrentContext(ctx_);
        quor::update_fonts_before_frame(ctx_);
        feed_input({.mouse = mouse_, .left_down = down_, .wheel = wheel_});
        wheel_ = 0;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(window_);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::Begin("host", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                         ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoScrollbar);
        ImGui::PopStyleVar();
        body();
        ImGui::End();
        ImGui::Render();
        end_input();
        quor::flush_released_textures();
    }

    // Input: a pointer move, then frames. A click is down for one frame and up the next.
    void move(ImVec2 p) { mouse_ = p; }
    // Half a second without input, so that the next press is not taken for the second click of a double click.
    void pause(const std::function<void()>& body) {
        ImGui::GetIO().DeltaTime = 0.5f;
        frame(body);
        ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
    }
    void click(ImVec2 p, const std::function<void()>& body) {
        mouse_ = p;
        pause(body);
        down_ = true;
        frame(body);
        down_ = false;
        frame(body);
    }
    void double_click(ImVec2 p, const std::function<void()>& body) {
        click(p, body);
        down_ = true;
        frame(body);
        down_ = false;
        frame(body);
    }
    // Press at `from`, move in `steps` frames to `to`, release there.
    void drag(ImVec2 from, ImVec2 to, int steps, const std::function<void()>& body) {
        mouse_ = from;
        pause(body);
        down_ = true;
        frame(body);
        for (int i = 1; i <= steps; ++i) {
            mouse_ = {from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps};
            frame(body);
        }
        down_ = false;
        frame(body);
    }
    // Wheel lines (Dear ImGui's unit) for the next frame, with the pointer at p.
    void wheel(ImVec2 p, float lines, const std::function<void()>& body) {
        mouse_ = p;
        wheel_ = lines;
        frame(body);
    }

    ImGuiID hovered_id() const { return ctx_->HoveredId; }
    ImGuiContext* context() const { return ctx_; }

    int created = 0;
    int destroyed = 0;

private:
    ImGuiContext* ctx_ = nullptr;
    ImVec2 window_;
    ImVec2 mouse_{-1, -1};
    bool down_ = false;
    float wheel_ = 0;
    std::uint32_t next_id_ = 1;
};

// A fake thumbnail texture of a given pixel size.
inline quor::Texture fake_texture(std::uint32_t id, std::uint32_t w, std::uint32_t h) { return {id, w, h}; }

}  // namespace vntest
