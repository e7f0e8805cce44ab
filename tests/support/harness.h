// Headless harness for interface tests: the real application (create_app and draw_frame) in an ImGui context
// with the real fonts built and no renderer, a fake texture factory, and input injected through support/input.h.
//
// Usage (link `vn_harness`, include "support/harness.h"):
//
//   vntest::AppHarness h;                      // LOCALAPPDATA is a fresh temporary folder for this harness;
//                                              // two warm-up frames have run
//   h.app().show_display = true;               // arrange App state directly
//   h.frame();                                 // one draw_frame with no input
//   h.frame({.keys = {vntest::ctrl_key(SDLK_PLUS)}});   // one frame with a key press (see Input)
//   h.click({700, 450});                       // hover frame, button down one frame, up the next
//   EXPECT_TRUE(h.window_visible("vn_display"));
//   EXPECT_TRUE(fs::exists(h.settings_file()));
//
// What a frame does, as the real window host: the frame's key presses go to quor::frame_key_presses() (and
// are held down in ImGui's key state for that frame only), fonts are rebuilt between frames when the theme
// asks, the display is given in points (window pixels divided by quor::pixels_per_point), then NewFrame,
// vn::draw_frame (or a body of the test's own) and Render; released textures are flushed after each frame.
// Positions are in points. Every App field may be read or set between frames. UI thread only; one harness at
// a time (the language, the palette and the key-press list are process-wide).
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "host/host.h"
#include "support/files.h"
#include "support/input.h"
#include "support/threads.h"
#include "widgets/layout.h"

namespace vntest {

// Input, key, ctrl_key and escape_key: support/input.h. NoThreads: support/threads.h.

struct HarnessOptions {
    vn::Settings settings;          // what load_settings would have returned
    ImVec2 window{1400.0f, 900.0f};  // window content size in pixels
    int warm_up_frames = 2;
    // The local AI server the App talks to. By default a loopback port that refuses every connection, so that
    // no test reaches a server that may run on the machine.
    std::optional<vn::AiServer> ai_server;
};

class AppHarness {
public:
    explicit AppHarness(HarnessOptions options = {});
    ~AppHarness();
    AppHarness(const AppHarness&) = delete;
    AppHarness& operator=(const AppHarness&) = delete;

    vn::App& app();
    quor::AppHooks& hooks();
    // The window's content size in pixels from the next frame on (the user resized it).
    void set_window(ImVec2 pixels) { window_px_ = pixels; }
    ImGuiContext* context() const { return ctx_; }

    // The LOCALAPPDATA of this harness and the settings file in it (written by save_settings).
    const std::filesystem::path& data_dir() const { return data_.path; }
    std::filesystem::path settings_file() const;
    std::optional<std::string> settings_text() const;  // the file's content, nothing when missing

    // One frame of the real driver, or of `body` instead (a framework test drawing its own widgets).
    void frame(const Input& input = {});
    void frame_with(const Input& input, const std::function<void()>& body);
    void frames(int n);
    // Frames without input, a few milliseconds apart, until `done` holds (a job or a scan on its thread has
    // ended) or `limit` has passed; whether it holds.
    bool frames_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Hover at `pos` for one frame, primary button down the next frame, up the frame after.
    void click(ImVec2 pos);
    // The frames the window host draws with no new input after an input frame: the one it always adds, then
    // more while the last frame asked for an immediate repaint, a UI change is pending (quor::ui_change_pending)
    // or the fonts need a rebuild. Returns how many were drawn, at most `limit`.
    int idle(int limit = 10);
    // Frames without input until a folder asked for by the folder picker is read and open (or `limit` passes).
    void wait_for_folder(std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Whether the last frame asked for another one at once.
    bool asked_for_repaint_now() const { return repaint_now_; }
    // The delay of the repaint the last frame asked for (negative: none).
    std::chrono::milliseconds last_repaint_request() const { return last_repaint_; }
    // One frame holding `k` in its key presses.
    void press(quor::KeyPress k);
    void type(const std::string& utf8);

    // What was drawn in the last frame: a window by its name or "###" id (nullptr when it was not shown).
    ImGuiWindow* window(std::string_view name) const;
    bool window_visible(std::string_view name) const;
    ImRect window_rect(std::string_view name) const;
    // The centre of the close button of a window with a title bar (the toolkit's own close control).
    ImVec2 close_button_centre(std::string_view name) const;
    ImGuiID hovered_id() const;
    // The id ImGui::GetID(label) gives inside the named window (at its root id scope): "Label###key" and
    // "###key" give the same id.
    ImGuiID id_in_window(std::string_view window_name, std::string_view label) const;
    // Finds a widget by hovering: moves the pointer down the column `x` (points) of the window's inner area
    // in steps of `step`, one frame per step, until the hovered id is `id`. Nothing when it never is.
    std::optional<ImVec2> find_in_column(std::string_view window_name, ImGuiID id, float x, float step = 3.0f);

    // The items placed and the texts drawn in the last frame (widgets/layout.h).
    const quor::DrawLog& drawn() const { return drawn_; }
    // The texts drawn in the last frame in the named window and its child windows, in drawing order.
    std::vector<std::string> texts_in(std::string_view window_name) const;

    // Textures created through quor::create_texture and not yet destroyed.
    const std::set<std::uint32_t>& live_textures() const { return live_textures_; }
    std::size_t textures_created() const { return next_texture_; }

    // Runs shutdown as the host does when the window closes (the harness does not call it by itself).
    void shut_down();

private:
    void run(const Input& input, const std::function<void()>& body);

    ImGuiContext* ctx_ = nullptr;
    std::unique_ptr<quor::AppHooks> hooks_;
    Scratch data_{"harness"};  // removed after the App is gone (members outlive the destructor's body)
    EnvGuard data_env_{"LOCALAPPDATA", data_.path.c_str()};  // settings and caches in data_ while the App lives
    LoopbackPort refusing_port_{false};  // the AI server's address unless the test gives one
    ImVec2 window_px_;
    std::set<std::uint32_t> live_textures_;
    std::uint32_t next_texture_ = 0;
    quor::DrawLog drawn_;
    bool repaint_now_ = false;  // the last frame asked for another one at once
    std::chrono::milliseconds last_repaint_{-1};
};

// What is wrong with the layout of the named windows and their child windows in `log`: two items of one layout
// or area that overlap, an item that reaches out of its row at the left or the right or out of its area on any
// side, a text cut by its clip rectangle (a text shortened with an ellipsis is drawn whole), two texts drawn over
// each other. One line per fault; none when all is well.
std::vector<std::string> layout_faults(const quor::DrawLog& log, const std::vector<std::string>& windows);

}  // namespace vntest
