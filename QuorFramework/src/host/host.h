// The window host: window options, the hooks through which it drives the application, and the per-frame
// services it offers the interface code (this frame's key presses, delayed repaint requests).
// UI thread only, except wake_host. The real host (SDL2 + OpenGL3) and the headless test harness both fill
// the per-frame services.
//
// Index:
//   [SECTION] Per-frame services
//   [SECTION] Pointer
//   [SECTION] Window options
//   [SECTION] Application hooks
//   [SECTION] Running the host
//   [SECTION] Threads
//   [SECTION] Software rendering
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct ImGuiContext;
struct ImGuiIO;
struct ImGuiStyle;

namespace quor {

// [SECTION] Per-frame services ---------------------------------------------------------------------------

// One key-down event of this frame (auto-repeats included). Dear ImGui 1.86 keeps only a key-state array,
// so a press and release within one frame would be lost; the host records every press here instead.
struct KeyPress {
    int scancode = 0;  // SDL scancode (layout-independent: digits are matched by scancode)
    int keycode = 0;   // SDL keycode (layout-dependent symbol)
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
    bool repeat = false;
    bool consumed = false;  // set by whoever handled it
};

// The presses of the current frame; the host replaces the list before each frame.
std::vector<KeyPress>& frame_key_presses();

// Ask for another frame after `delay` (zero: at once). The host keeps the earliest request.
void request_repaint(std::chrono::milliseconds delay = std::chrono::milliseconds(0));
// The host reads and clears the earliest pending request (nothing pending: a negative duration).
std::chrono::milliseconds take_repaint_request();

// True while something asked for in the last frame takes effect only in a later one: a keyboard-focus or
// navigation request of the toolkit not yet applied, a window still sizing itself to its contents or hidden
// for its first frames. The host keeps drawing frames, without waiting for input, until it is false (and until
// fonts_need_rebuild is), so a key typed meanwhile reaches the item that was about to take it. UI thread only.
bool ui_change_pending(ImGuiContext* ctx = nullptr);

// Any thread: makes a waiting host draw a frame soon (used when the system theme changes).
void wake_host();

// Closes the window after this frame, as a close the application has already agreed to: the host calls
// shutdown without asking close_requested again. UI thread only.
void request_close();
// The host reads and clears it after each frame.
bool take_close_request();

// Benchmarks: a count of the program's own (results it has taken, say) that the frame log writes as its
// last column, so that a script can tell when all of them were through. UI thread only.
void count_for_frame_log(std::uint64_t n);
std::uint64_t frame_log_count();

// Whether the user has pressed a key, a button or turned the wheel since this frame began: long work done
// inside a frame (texture uploads) stops early so that the input is handled by the next frame. The real
// host installs the probe; without one (the headless harness) there is never input pending.
bool input_pending();
void set_input_probe(bool (*probe)());

// The interface zoom as one points-to-pixels factor: turns the platform backend's pixel frame (display size,
// framebuffer scale, pointer position) into points, so that no drawing code multiplies its sizes. A factor
// that is not positive counts as 1. Called by the host between the backend's NewFrame and ImGui's.
void apply_points_to_pixels(ImGuiIO& io, float pixels_per_point);

// [SECTION] Pointer --------------------------------------------------------------------------------------

// The pointer as the window's own events report it. The SDL backend of the toolkit reads the pointer from
// the system at each frame, which can lag behind the events (a drag then arrives whole on release); the host
// feeds this state from its events and puts it into the toolkit's input instead.
struct PointerState {
    bool known = false;          // over the window, or outside it with a button held
    float x = 0.0f, y = 0.0f;    // window pixels
    std::array<bool, 3> down{};  // left, right, middle
};

enum class PointerEventKind { motion, button_down, button_up, left_window };

struct PointerEvent {
    PointerEventKind kind = PointerEventKind::motion;
    float x = 0.0f, y = 0.0f;  // window pixels (motion and buttons)
    int button = 0;            // 0 left, 1 right, 2 middle; others are ignored
};

// True when the event pressed or released a button: the host then draws a frame before it takes the next
// event, so that a press, the moves of a drag and the release never fall within one frame.
bool feed_pointer(PointerState& state, const PointerEvent& event);
// Puts the state into the toolkit's pointer position and buttons (in pixels: before apply_points_to_pixels).
void apply_pointer(ImGuiIO& io, const PointerState& state);

// [SECTION] Window options -------------------------------------------------------------------------------

struct Size2 {
    float width = 0, height = 0;  // logical points
    bool operator==(const Size2&) const = default;
};

// What the application says about its single window.
struct WindowSpec {
    std::string name;
    std::string version;
    std::optional<std::vector<std::uint8_t>> icon_png;  // an image file (format recognised from the bytes)
    Size2 inner_size;
    Size2 min_inner_size;
};

struct IconImage {
    std::vector<std::uint8_t> rgba;  // 8-bit RGBA, rows top to bottom
    std::uint32_t width = 0, height = 0;
};

// The native window options the host opens its window with.
struct NativeOptions {
    std::string title;   // "{name} — v{version}"
    std::string app_id;  // the window class
    Size2 inner_size{1280, 720};
    Size2 min_inner_size{0, 0};
    bool resizable = true;
    bool decorated = true;
    std::optional<IconImage> icon;  // none: the window has no icon of its own
};

// Never fails: an icon that cannot be decoded is simply left out.
NativeOptions build_native_options(const WindowSpec& spec);

// [SECTION] Application hooks -----------------------------------------------------------------------------

struct HostFrame {
    std::uint64_t index = 0;  // frames drawn before this one
};
struct HostStorage;  // this host stores nothing between runs
struct RawInput {
    std::vector<KeyPress>* key_presses = nullptr;
};

// How the host drives the application, in the host's table order. The host calls filter_input with each
// frame's input before the toolkit frame starts, then before_frame and draw_frame, background_color when it
// clears the window, and shutdown once when the window closes. close_requested is asked when the user
// closes the window (its close button, the window system's quit); false keeps it open and drawing. A quit
// by signal (HostOptions::quit_requested) and request_close close it without asking.
class AppHooks {
public:
    virtual ~AppHooks() = default;
    virtual void before_frame(ImGuiContext* ctx, HostFrame& frame) = 0;
    virtual void draw_frame(ImGuiContext* ctx, HostFrame& frame) = 0;
    virtual void store_state(HostStorage* storage) = 0;
    virtual void shutdown() = 0;
    virtual std::chrono::seconds state_store_period() const = 0;
    virtual std::array<float, 4> background_color(const ImGuiStyle& style) const = 0;  // RGBA, 0..1
    virtual bool keeps_ui_memory() const = 0;
    virtual void filter_input(ImGuiContext* ctx, RawInput& input) = 0;
    virtual bool close_requested() { return true; }
};

// What the creation callback receives: the window and the toolkit context exist already.
struct CreationContext {
    ImGuiContext* imgui = nullptr;
};
using CreateApp = std::function<std::unique_ptr<AppHooks>(CreationContext&)>;

// [SECTION] Running the host -----------------------------------------------------------------------------

struct HostOptions {
    // Polled between frames; true ends the loop as a window close would (SIGTERM and SIGINT).
    bool (*quit_requested)() = nullptr;
    // Called once on the window's thread, before the application is created, when OpenGL draws in
    // software: textures then live in this process's own heap, allocated on this thread.
    std::function<void()> software_renderer;
};

// Opens the window, calls `create` once, runs the frame loop until the window closes, calls shutdown and
// destroys the application before the window. Nothing on success; the error's description otherwise.
// When the window's first clear does not finish within 5 s (a software rasteriser missing one of its
// threads never finishes it), the program is started again in this process's place, before `create`, with
// the same arguments and LP_NUM_THREADS=0 added to its environment; when LP_NUM_THREADS was set already,
// it ends with status 1 and a message on the error output.
std::optional<std::string> run_native(const std::string& app_name, const NativeOptions& options,
                                      const CreateApp& create, const HostOptions& host_options = {});

// [SECTION] Threads --------------------------------------------------------------------------------------

// The framework's one start of a thread, of the same form as the application's: `body` on a detached
// thread of its own, never joined; the body must catch everything. The system's error text when no thread
// can be started: the body is then dropped without running.
std::optional<std::string> start_detached(std::function<void()> body);

// [SECTION] Software rendering ---------------------------------------------------------------------------

// The software rasteriser that draws the window when no graphics driver does (Mesa's llvmpipe) starts
// threads of its own with the window's OpenGL context (two per processor and one for its shader cache), and
// when one of its drawing threads cannot start, its first frame never finishes. Called at start-up before
// any other thread is started: when the system does not let this process start `own_threads` threads and
// the rasteriser's at the same time, the rasteriser is asked to draw on the window's thread alone
// (LP_NUM_THREADS=0 in this process's environment), leaving the threads there are to the application.
// Nothing changes when LP_NUM_THREADS is set already (the user's choice). True when it was asked.
bool keep_software_renderer_within_threads(unsigned own_threads);

}  // namespace quor
