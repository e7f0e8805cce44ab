// Headless ImGui for the widget and shell-piece tests (support/harness.h drives the whole application): a
// context with the real fonts and the framework's appearance, a fake texture factory, and input injected through
// support/input.h (a click is down for one frame, up the next).
#pragma once

#include <functional>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "host/host.h"
#include "widgets/layout.h"
#include "i18n/i18n.h"
#include "icons/icons.h"
#include "textures/textures.h"
#include "support/input.h"
#include "theme/theme.h"

namespace vntest {

class Ui {
public:
    explicit Ui(ImVec2 display = ImVec2(1400, 900), quor::ThemeChoice theme = quor::ThemeChoice::Night) {
        quor::set_texture_factory({[this](const std::uint8_t*, std::uint32_t w, std::uint32_t h) {
                                       return quor::Texture{++next_texture_, w, h};
                                   },
                                   [](quor::Texture) {}});
        ctx_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = display;
        io.DeltaTime = 1.0f / 60.0f;
        map_keys(io);
        quor::install_font_definitions(ctx_, quor::build_font_definitions());
        appearance.theme = theme;
        quor::apply_appearance(ctx_, appearance);
        quor::set_lang(quor::Lang::Fr);
        // Two warm-up frames: fonts built, windows created.
        frame([] {});
        frame([] {});
    }
    ~Ui() {
        quor::clear_icon_textures();
        quor::forget_context(ctx_);
        ImGui::DestroyContext(ctx_);
        quor::set_texture_factory({});
    }
    Ui(const Ui&) = delete;
    Ui& operator=(const Ui&) = delete;

    // One frame: fonts updated outside it, then `body`, then the frame is ended (no renderer).
    void frame(const std::function<void()>& body) {
        quor::apply_appearance_if_changed(ctx_, appearance);
        quor::update_fonts_before_frame(ctx_);
        unsigned char* px = nullptr;
        int w = 0, h = 0;
        ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&px, &w, &h);
        feed_input(next_);
        ImGui::NewFrame();
        body();
        ImGui::Render();
        end_input();
        // The pointer and the button stay as they are; presses, characters and wheel belong to one frame.
        next_.keys.clear();
        next_.text.clear();
        next_.wheel = 0;
    }

    // Runs `body` in a plain window at (0, 0) covering the display.
    void window_frame(const std::function<void()>& body) {
        frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
            ImGui::Begin("test", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
            body();
            ImGui::End();
        });
    }

    // The pointer's position and the primary button from the next frame on.
    void move(ImVec2 pos) { next_.mouse = pos; }
    void press(bool down) { next_.left_down = down; }
    // A click at `pos` over three frames of `body`: hover, down, up. The up frame's body sees the click.
    void click(ImVec2 pos, const std::function<void()>& body) {
        move(pos);
        window_frame(body);
        press(true);
        window_frame(body);
        press(false);
        window_frame(body);
    }
    void click_raw(ImVec2 pos, const std::function<void()>& frame_body) {
        move(pos);
        frame(frame_body);
        press(true);
        frame(frame_body);
        press(false);
        frame(frame_body);
    }
    // Characters typed in the next frame.
    void type(const std::string& utf8) { next_.text += utf8; }
    // An Escape press in the next frame (ImGui's key state and the frame's key presses).
    void escape() { next_.keys.push_back(escape_key()); }

    ImGuiContext* context() const { return ctx_; }
    quor::Appearance appearance;

private:
    ImGuiContext* ctx_ = nullptr;
    std::uint32_t next_texture_ = 0;
    Input next_;  // what the next frame gets
};

inline ImVec2 centre(const quor::Rect& r) { return ImVec2((r.min.x + r.max.x) * 0.5f, (r.min.y + r.max.y) * 0.5f); }

}  // namespace vntest
