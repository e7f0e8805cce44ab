// The real window host: one SDL2 window with an OpenGL 3 context, Dear ImGui with its SDL2 and OpenGL3
// backends, the OpenGL texture factory, the interface zoom as one points-to-pixels factor, and a frame loop
// that waits for input or a requested repaint instead of drawing continuously.
#include <SDL.h>
#include <GL/gl.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

#include "host/host.h"
#include "textures/textures.h"
#include "theme/theme.h"

namespace quor {

namespace {

std::atomic<std::uint32_t> g_wake_event{0};
std::uint64_t g_textures_created = 0;  // made or refilled; UI thread only; written to the frame log

Texture gl_create_texture(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height) {
    if (rgba == nullptr || width == 0 || height == 0) return {};
    GLuint id = 0;
    glGenTextures(1, &id);
    if (id == 0) return {};
    glBindTexture(GL_TEXTURE_2D, id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, static_cast<GLsizei>(width), static_cast<GLsizei>(height), 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, rgba);
    ++g_textures_created;
    return Texture{id, width, height};
}

// A refill costs a copy; a new texture also costs the renderer new memory, which software rendering
// touches page by page.
bool gl_update_texture(Texture t, const std::uint8_t* rgba) {
    if (t.id == 0 || rgba == nullptr || t.width == 0 || t.height == 0) return false;
    glBindTexture(GL_TEXTURE_2D, t.id);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(t.width), static_cast<GLsizei>(t.height), GL_RGBA,
                    GL_UNSIGNED_BYTE, rgba);
    ++g_textures_created;
    return true;
}

void gl_destroy_texture(Texture t) {
    GLuint id = t.id;
    if (id != 0) glDeleteTextures(1, &id);
}

// Mesa's software rasterisers (llvmpipe, softpipe) and other drivers that draw on the processor.
bool renders_in_software() {
    const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    if (renderer == nullptr) return false;
    const std::string name(renderer);
    return name.find("llvmpipe") != std::string::npos || name.find("softpipe") != std::string::npos ||
           name.find("Software Rasterizer") != std::string::npos;
}

// Reads the window system's queue and looks for input that a frame must answer.
bool sdl_input_pending() {
    SDL_PumpEvents();
    return SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_KEYDOWN, SDL_KEYDOWN) > 0 ||
           SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_MOUSEBUTTONDOWN, SDL_MOUSEWHEEL) > 0 ||
           SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_QUIT, SDL_QUIT) > 0;
}

KeyPress key_press_from(const SDL_KeyboardEvent& e) {
    KeyPress k;
    k.scancode = e.keysym.scancode;
    k.keycode = e.keysym.sym;
    k.ctrl = (e.keysym.mod & KMOD_CTRL) != 0;
    k.shift = (e.keysym.mod & KMOD_SHIFT) != 0;
    k.alt = (e.keysym.mod & KMOD_ALT) != 0;
    k.repeat = e.repeat != 0;
    return k;
}

std::optional<PointerEvent> pointer_event_from(const SDL_Event& e) {
    auto button_index = [](Uint8 b) {
        switch (b) {
            case SDL_BUTTON_LEFT: return 0;
            case SDL_BUTTON_RIGHT: return 1;
            case SDL_BUTTON_MIDDLE: return 2;
            default: return -1;
        }
    };
    switch (e.type) {
        case SDL_MOUSEMOTION:
            return PointerEvent{PointerEventKind::motion, static_cast<float>(e.motion.x),
                                static_cast<float>(e.motion.y), 0};
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            return PointerEvent{e.type == SDL_MOUSEBUTTONDOWN ? PointerEventKind::button_down
                                                              : PointerEventKind::button_up,
                                static_cast<float>(e.button.x), static_cast<float>(e.button.y),
                                button_index(e.button.button)};
        case SDL_WINDOWEVENT:
            if (e.window.event == SDL_WINDOWEVENT_LEAVE) return PointerEvent{PointerEventKind::left_window, 0, 0, 0};
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

// The frame log, for benchmarks: with VORNETTA_FRAME_LOG set to a path, one line per drawn frame is
// appended to that file: the wall-clock time at which the frame was on screen (seconds since the epoch, so
// that a script can compare it with the time it sent input), the time spent building, rendering and
// swapping it (milliseconds), the key presses it handled, the number of textures made or refilled so far, then the
// frame's parts (milliseconds): the program's own frame code, the toolkit's rendering, the buffer swap, and last
// the program's own count (count_for_frame_log).
struct FrameLog {
    int fd = -1;
};

FrameLog open_frame_log() {
    FrameLog log;
    const char* path = std::getenv("VORNETTA_FRAME_LOG");
    if (path == nullptr || *path == '\0') return log;
    log.fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
    return log;
}

struct FrameParts {
    double draw_ms = 0;
    double render_ms = 0;
    double swap_ms = 0;
};

void write_frame_log(const FrameLog& log, double frame_ms, std::size_t keys, std::uint64_t count,
                     const FrameParts& parts, std::uint64_t items) {
    if (log.fd < 0) return;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    char line[224];
    const int n = std::snprintf(line, sizeof line, "%lld.%06ld %.3f %zu %llu %.3f %.3f %.3f %llu\n",
                                static_cast<long long>(now.tv_sec), now.tv_nsec / 1000, frame_ms, keys,
                                static_cast<unsigned long long>(count), parts.draw_ms, parts.render_ms, parts.swap_ms,
                                static_cast<unsigned long long>(items));
    if (n > 0 && ::write(log.fd, line, static_cast<std::size_t>(n)) < 0) {
        // A log that cannot be written is simply incomplete.
    }
}

// The window's first clear, watched: a software rasteriser missing one of its drawing threads (the system
// refused it) waits for ever on it, and nothing in this process can end that wait. When the clear has not
// finished within FIRST_CLEAR_LIMIT_SECONDS, a timer's signal starts the program again in this process's
// place (execve: no application exists yet, nothing is lost), the rasteriser told to draw without threads;
// or, when that was the environment's choice already, ends the program with a message. A clear takes
// milliseconds, even on a loaded machine.
constexpr unsigned FIRST_CLEAR_LIMIT_SECONDS = 5;
static_assert(FIRST_CLEAR_LIMIT_SECONDS == 5, "the messages below name the limit");

struct FirstClearRestart {
    std::vector<std::string> strings;  // the arguments, then the environment
    std::vector<char*> argv;
    std::vector<char*> envp;
};
FirstClearRestart* g_first_clear_restart = nullptr;  // read by the signal's handler alone while armed
volatile sig_atomic_t g_first_clear_done = 0;

void write_error(const char* text, std::size_t length) {
    if (::write(2, text, length) < 0) {
        // Nowhere else to say it.
    }
}

void on_first_clear_stuck(int) {
    if (g_first_clear_done) return;
    if (FirstClearRestart* restart = g_first_clear_restart) {
        constexpr char note[] =
            "Error: the window's first frame did not finish within 5 s (the software renderer lacks a thread): "
            "starting again, drawn without threads of its own\n";
        write_error(note, sizeof note - 1);
        // The window system's connection and the files of this run are not handed to the next.
        ::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
        ::execve("/proc/self/exe", restart->argv.data(), restart->envp.data());
    }
    constexpr char failure[] =
        "Error: the window's first frame did not finish within 5 s: the program cannot draw\n";
    write_error(failure, sizeof failure - 1);
    ::_exit(1);
}

// The restart's arguments (as this process was started) and environment, with LP_NUM_THREADS=0 added; none
// when LP_NUM_THREADS is set already or the arguments cannot be read.
std::unique_ptr<FirstClearRestart> make_first_clear_restart() {
    auto restart = std::make_unique<FirstClearRestart>();
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    if (all.empty()) return nullptr;
    std::size_t args = 0;
    for (std::size_t start = 0; start < all.size(); ++args) {
        const std::size_t end = std::min(all.find('\0', start), all.size());
        restart->strings.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        if (std::string_view(*e).rfind("LP_NUM_THREADS=", 0) == 0) return nullptr;
        restart->strings.emplace_back(*e);
    }
    restart->strings.emplace_back("LP_NUM_THREADS=0");
    for (std::size_t i = 0; i < restart->strings.size(); ++i)
        (i < args ? restart->argv : restart->envp).push_back(restart->strings[i].data());
    restart->argv.push_back(nullptr);
    restart->envp.push_back(nullptr);
    return restart;
}

void clear_first_frame_watched() {
    const std::unique_ptr<FirstClearRestart> restart = make_first_clear_restart();
    g_first_clear_restart = restart.get();
    g_first_clear_done = 0;
    struct sigaction watch {}, before {};
    watch.sa_handler = on_first_clear_stuck;
    sigemptyset(&watch.sa_mask);
    // Not blocked while it runs, so that the program started in its place does not inherit it blocked.
    watch.sa_flags = SA_NODEFER;
    ::sigaction(SIGALRM, &watch, &before);
    itimerval limit{};
    limit.it_value.tv_sec = FIRST_CLEAR_LIMIT_SECONDS;
    ::setitimer(ITIMER_REAL, &limit, nullptr);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glFinish();
    g_first_clear_done = 1;
    const itimerval off{};
    ::setitimer(ITIMER_REAL, &off, nullptr);
    ::sigaction(SIGALRM, &before, nullptr);
    g_first_clear_restart = nullptr;
}

}  // namespace

void apply_points_to_pixels(ImGuiIO& io, float ppp) {
    if (!(ppp > 0.0f)) ppp = 1.0f;
    io.DisplaySize.x /= ppp;
    io.DisplaySize.y /= ppp;
    io.DisplayFramebufferScale.x *= ppp;
    io.DisplayFramebufferScale.y *= ppp;
    if (io.MousePos.x != -FLT_MAX && io.MousePos.y != -FLT_MAX) {
        io.MousePos.x /= ppp;
        io.MousePos.y /= ppp;
    }
}

void wake_host() {
    std::uint32_t type = g_wake_event.load();
    if (type == 0) return;
    SDL_Event e{};
    e.type = type;
    SDL_PushEvent(&e);  // thread-safe
}

std::optional<std::string> run_native(const std::string& app_name, const NativeOptions& options,
                                      const CreateApp& create, const HostOptions& host_options) {
    // Our own SIGINT/SIGTERM handling turns them into a normal quit; SDL must not install its own.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    SDL_setenv("SDL_VIDEO_X11_WMCLASS", options.app_id.c_str(), 0);
    SDL_setenv("SDL_VIDEO_WAYLAND_WMCLASS", options.app_id.c_str(), 0);
    SDL_SetHint("SDL_APP_NAME", app_name.c_str());
    // No timer subsystem: its thread is not needed (waits take a time-out), and a system out of threads
    // would refuse the window over it.
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0)
        return std::string("cannot start the video system: ") + SDL_GetError();
    // Without a display SDL falls back to its invisible drivers: a window nobody sees is an error, unless
    // such a driver was asked for explicitly.
    const char* driver = SDL_GetCurrentVideoDriver();
    const char* asked = SDL_getenv("SDL_VIDEODRIVER");
    if (driver != nullptr && (asked == nullptr || *asked == '\0') &&
        (SDL_strcmp(driver, "offscreen") == 0 || SDL_strcmp(driver, "dummy") == 0)) {
        SDL_Quit();
        return std::string("no display to open the window on (DISPLAY and WAYLAND_DISPLAY are not usable)");
    }
    g_wake_event = SDL_RegisterEvents(1);

    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, SDL_GL_CONTEXT_FORWARD_COMPATIBLE_FLAG);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);

    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_ALLOW_HIGHDPI;
    if (options.resizable) flags |= SDL_WINDOW_RESIZABLE;
    if (!options.decorated) flags |= SDL_WINDOW_BORDERLESS;
    SDL_Window* window = SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                          static_cast<int>(options.inner_size.width),
                                          static_cast<int>(options.inner_size.height), flags);
    if (window == nullptr) {
        std::string error = std::string("cannot open the window: ") + SDL_GetError();
        SDL_Quit();
        return error;
    }
    if (options.min_inner_size.width > 0 || options.min_inner_size.height > 0)
        SDL_SetWindowMinimumSize(window, static_cast<int>(options.min_inner_size.width),
                                 static_cast<int>(options.min_inner_size.height));
    if (options.icon) {
        const IconImage& icon = *options.icon;
        SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(
            const_cast<std::uint8_t*>(icon.rgba.data()), static_cast<int>(icon.width), static_cast<int>(icon.height),
            32, static_cast<int>(icon.width * 4), SDL_PIXELFORMAT_RGBA32);
        if (surface != nullptr) {
            SDL_SetWindowIcon(window, surface);
            SDL_FreeSurface(surface);
        }
    }

    SDL_GLContext gl = SDL_GL_CreateContext(window);
    if (gl == nullptr) {
        std::string error = std::string("cannot create the OpenGL context: ") + SDL_GetError();
        SDL_DestroyWindow(window);
        SDL_Quit();
        return error;
    }
    SDL_GL_MakeCurrent(window, gl);
    SDL_GL_SetSwapInterval(1);
    clear_first_frame_watched();
    if (host_options.software_renderer && renders_in_software()) host_options.software_renderer();

    IMGUI_CHECKVERSION();
    ImGuiContext* ctx = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // the program writes no imgui.ini
    io.LogFilename = nullptr;
    ImGui_ImplSDL2_InitForOpenGL(window, gl);
    ImGui_ImplOpenGL3_Init("#version 150");
    set_texture_factory({gl_create_texture, gl_destroy_texture, gl_update_texture});
    set_input_probe(sdl_input_pending);

    // The first frames come sooner with the scripts' letters left out of the atlas; they are added when a
    // frame first needs them (frame_lacked_glyphs below).
    defer_script_glyphs(ctx);
    CreationContext creation{ctx};
    std::unique_ptr<AppHooks> app = create(creation);

    using SteadyClock = std::chrono::steady_clock;
    std::optional<SteadyClock::time_point> repaint_at = SteadyClock::now();
    int frames_owed = 2;  // the toolkit settles hover and layout one frame after the input that changed them
    bool device_ready = false;
    bool quit = false;
    HostFrame frame;
    PointerState pointer;
    std::vector<KeyPress>& presses = frame_key_presses();
    const FrameLog frame_log = open_frame_log();

    while (!quit) {
        // Wait for input, a requested repaint or a quit request; poll the quit flag a few times a second.
        presses.clear();
        bool draw = false;
        for (;;) {
            auto now = SteadyClock::now();
            if (frames_owed > 0 || (repaint_at && *repaint_at <= now)) draw = true;
            int timeout_ms = 250;
            if (draw) {
                timeout_ms = 0;
            } else if (repaint_at) {
                auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*repaint_at - now).count() + 1;
                timeout_ms = static_cast<int>(std::clamp<long long>(ms, 1, 250));
            }
            SDL_Event event;
            bool got = timeout_ms == 0 ? SDL_PollEvent(&event) != 0 : SDL_WaitEventTimeout(&event, timeout_ms) != 0;
            // One close of the window comes as two events (the window's close, then the quit of its last
            // window): the application is asked once.
            bool close_asked = false;
            while (got) {
                ImGui_ImplSDL2_ProcessEvent(&event);
                bool button_changed = false;
                if (auto pe = pointer_event_from(event)) button_changed = feed_pointer(pointer, *pe);
                if (event.type == SDL_QUIT) close_asked = true;
                if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE &&
                    event.window.windowID == SDL_GetWindowID(window))
                    close_asked = true;
                if (event.type == SDL_KEYDOWN) presses.push_back(key_press_from(event.key));
                draw = true;
                frames_owed = std::max(frames_owed, 2);
                if (button_changed) break;  // the rest of the queue waits for the next frame
                got = SDL_PollEvent(&event) != 0;
            }
            if (close_asked && app->close_requested()) quit = true;
            if (host_options.quit_requested && host_options.quit_requested()) quit = true;
            if (quit || draw) break;
        }
        if (quit) break;
        const SteadyClock::time_point frame_start = SteadyClock::now();
        if (frames_owed > 0) --frames_owed;
        repaint_at.reset();

        RawInput raw{&presses};
        app->filter_input(ctx, raw);

        // The font atlas cannot change inside a frame: rebuild it (appearance or zoom changed) between frames.
        if (update_fonts_before_frame(ctx) && device_ready) {
            ImGui_ImplOpenGL3_DestroyFontsTexture();
            ImGui_ImplOpenGL3_CreateFontsTexture();
        }
        ImGui_ImplOpenGL3_NewFrame();
        device_ready = true;
        ImGui_ImplSDL2_NewFrame();
        apply_pointer(io, pointer);
        apply_points_to_pixels(io, pixels_per_point(ctx));
        ImGui::NewFrame();

        const SteadyClock::time_point draw_start = SteadyClock::now();
        app->before_frame(ctx, frame);
        app->draw_frame(ctx, frame);

        const SteadyClock::time_point render_start = SteadyClock::now();
        ImGui::Render();
        // A frame that drew a letter the atlas left out is not shown: it is drawn again, at once, with every
        // script in the atlas, so that a name is never shown without its letters.
        if (frame_lacked_glyphs(ctx, ImGui::GetDrawData())) {
            frames_owed = std::max(frames_owed, 1);
            continue;
        }
        int fb_w = 0, fb_h = 0;
        SDL_GL_GetDrawableSize(window, &fb_w, &fb_h);
        glViewport(0, 0, fb_w, fb_h);
        auto bg = app->background_color(ImGui::GetStyle());
        glClearColor(bg[0], bg[1], bg[2], bg[3]);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        const SteadyClock::time_point swap_start = SteadyClock::now();
        SDL_GL_SwapWindow(window);
        flush_released_textures();
        ++frame.index;
        if (frame_log.fd >= 0) {
            using Ms = std::chrono::duration<double, std::milli>;
            const SteadyClock::time_point end = SteadyClock::now();
            const FrameParts parts{Ms(render_start - draw_start).count(), Ms(swap_start - render_start).count(),
                                   Ms(end - swap_start).count()};
            write_frame_log(frame_log, Ms(end - frame_start).count(), presses.size(), g_textures_created, parts,
                            frame_log_count());
        }

        // A close the application agreed to (its own message's answer) ends the loop now.
        if (take_close_request()) quit = true;
        // A focus request, a window sizing itself or fonts to rebuild: draw on until they have taken effect.
        if (ui_change_pending(ctx) || fonts_need_rebuild(ctx)) frames_owed = std::max(frames_owed, 1);
        auto delay = take_repaint_request();
        if (delay.count() >= 0) repaint_at = SteadyClock::now() + delay;
        // A text field blinks its cursor.
        if (io.WantTextInput) {
            auto blink = SteadyClock::now() + std::chrono::milliseconds(530);
            if (!repaint_at || blink < *repaint_at) repaint_at = blink;
        }
    }

    app->shutdown();
    app.reset();
    if (frame_log.fd >= 0) ::close(frame_log.fd);
    flush_released_textures();
    set_texture_factory({});
    set_input_probe(nullptr);
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    forget_context(ctx);
    ImGui::DestroyContext(ctx);
    SDL_GL_DeleteContext(gl);
    SDL_DestroyWindow(window);
    g_wake_event = 0;
    SDL_Quit();
    return std::nullopt;
}

}  // namespace quor
