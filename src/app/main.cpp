// Entry point: crash log, locale, settings, language, window options, then the window host's frame loop.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "app/app.h"
#include "app/pipeline/pipeline_ui.h"
#include "app/shell/settings.h"
#include "host/host.h"
#include "i18n/i18n.h"
#include "info/exif.h"
#include "platform/platform.h"
#include "theme/theme.h"
#include "work/decode_queue.h"
#include "work/previews.h"

namespace {

// The desktop's colour scheme, refreshed by a background thread so that the per-frame theme resolution
// only reads a byte. The thread wakes the host when it changes, so a System theme follows it at once.
std::atomic<quor::SystemTheme> g_system_theme{quor::SystemTheme::Unknown};

quor::SystemTheme to_system_theme(std::optional<bool> dark) {
    if (!dark) return quor::SystemTheme::Unknown;
    return *dark ? quor::SystemTheme::Dark : quor::SystemTheme::Light;
}

quor::SystemTheme cached_system_theme() { return g_system_theme.load(); }

// On the watch's thread: a new preference wakes the host.
void take_system_theme(std::optional<bool> dark) {
    const quor::SystemTheme now = to_system_theme(dark);
    if (g_system_theme.exchange(now) != now) quor::wake_host();
}

}  // namespace

int main() {
    vn::tune_allocator();
    vn::ai_global_init();  // libcurl's global set-up, before any thread
    vn::init_exif_reader();  // exiv2's XMP toolkit, with its lock, before any thread reads a photo
    vn::install_crash_hooks(vn::crash_log_path());
    vn::init_locale();
    vn::install_quit_signals();
    // Before the program's first thread: when the system has no room for the software renderer's threads
    // besides the program's own at their most (the pool's workers, the thumbnail decoders and the EXIF
    // reader, and eight more: the watchers, the save writer, the folder read, the AI worker, a copy or an
    // ingest), the renderer draws on the window's thread.
    if (quor::keep_software_renderer_within_threads(vn::default_pool_workers() + vn::DECODE_WORKER_COUNT + 1 + 8))
        std::fputs("Note: the system has few threads to spare: the window is drawn without threads of its own\n",
                   stderr);
    // The shared pool's workers, before the first folder needs them; without any, its jobs run on the
    // thread that asks.
    if (vn::Result<unsigned> workers = vn::start_pool_threads(); !workers) {
        std::fputs("Error: the thread pool has no thread of its own: ", stderr);
        std::fputs(workers.error().c_str(), stderr);
        std::fputs("\n", stderr);
    }

    const vn::Settings settings = vn::load_settings();
    quor::set_lang(settings.lang);

    g_system_theme = to_system_theme(vn::system_prefers_dark());
    quor::set_system_theme_query(cached_system_theme);
    // Without its thread a System theme keeps the preference found now.
    if (vn::Result<void> watch = vn::start_dark_preference_watch(take_system_theme); !watch) {
        std::fputs("Error: the system theme is not followed: ", stderr);
        std::fputs(watch.error().c_str(), stderr);
        std::fputs("\n", stderr);
    }

    quor::WindowSpec spec;
    spec.name = vn::APP_NAME;
    spec.version = vn::APP_VERSION;
    spec.inner_size = {1400, 900};
    spec.min_inner_size = {760, 480};
    const quor::NativeOptions options = quor::build_native_options(spec);

    const quor::Appearance applied = settings.appearance;
    quor::HostOptions host;
    host.quit_requested = vn::quit_requested;
    // With software rendering every thumbnail texture is a few hundred kilobytes of this thread's heap:
    // made resident at start-up, the first folder's textures cost a copy instead of fresh memory (room
    // for the texture budget, its spares and the rest of the window's memory: fonts, a large folder's
    // records).
    host.software_renderer = [] {
        vn::keep_heap_resident(vn::THUMBNAIL_TEXTURE_BUDGET + vn::THUMBNAIL_SPARE_TEXTURES * (384u * 384u * 4u) +
                               (64u << 20));
    };
    auto error = quor::run_native(
        vn::APP_NAME, options,
        [applied, settings](quor::CreationContext& creation) { return vn::create_app(creation, applied, settings); },
        host);

    int status = 0;
    if (error) {
        std::fputs("Error: ", stderr);
        std::fputs(error->c_str(), stderr);
        std::fputs("\n", stderr);
        status = 1;
    }
    // The last changes could not be saved (a quit by signal, the message on the error output).
    if (vn::shutdown_left_changes_unsaved()) status = 1;
    // Background threads are never joined: end without running static destructors under them.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}
