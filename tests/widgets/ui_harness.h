// Headless ImGui for the widget and shell-piece tests (tests/harness drives the whole application): a context
// with the real fonts and the framework's appearance, a fake texture factory, and input injected through one
// helper (a click is down for one frame, up the next).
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
        io.KeyMap[ImGuiKey_Escape] = 41;     // SDL scancodes, as the window host maps them
        io.KeyMap[ImGuiKey_Backspace] = 42;
        io.KeyMap[ImGuiKey_Enter] = 40;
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
        ImGui::NewFrame();
        body();
        ImGui::Render();
        quor::frame_key_presses().clear();
        ImGuiIO& io = ImGui::GetIO();
        io.KeysDown[41] = false;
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

    void move(ImVec2 pos) { ImGui::GetIO().MousePos = pos; }
    void press(bool down) { ImGui::GetIO().MouseDown[0] = down; }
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
    void type(const std::string& utf8) { ImGui::GetIO().AddInputCharactersUTF8(utf8.c_str()); }
    // An Escape press in the next frame (ImGui's key state and the frame's key presses).
    void escape() {
        ImGui::GetIO().KeysDown[41] = true;
        quor::KeyPress k;
        k.scancode = 41;
        k.keycode = 27;
        quor::frame_key_presses().push_back(k);
    }

    ImGuiContext* context() const { return ctx_; }
    quor::Appearance appearance;

private:
    ImGuiContext* ctx_ = nullptr;
    std::uint32_t next_texture_ = 0;
};

inline ImVec2 centre(const quor::Rect& r) { return ImVec2((r.min.x + r.max.x) * 0.5f, (r.min.y + r.max.y) * 0.5f); }

}  // namespace vntest
