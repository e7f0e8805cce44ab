// The application object's creation, its hooks, the per-frame driver and shutdown.
//
// Index:
//   [SECTION] Creation
//   [SECTION] Per-frame driver
//   [SECTION] Tool windows and the about window
//   [SECTION] Shutdown and hooks
#include "app/app.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cstdio>

#include "app/ai/ai_ui.h"
#include "app/common/shared_widgets.h"
#include "app/common/tool_window.h"
#include "app/decode_workers/decode_workers.h"
#include "app/file_ops/file_ops.h"
#include "app/library/library.h"
#include "app/pipeline/pipeline_ui.h"
#include "app/shell/settings.h"
#include "app/shell/shell_panels.h"
#include "app/library_ui/shortcuts.h"
#include "app/views/views.h"
#include "host/host.h"
#include "i18n/i18n.h"
#include "icons/icons.h"
#include "info/unicode.h"
#include "platform/platform.h"
#include "shell/panels.h"
#include "theme/theme.h"
#include "widgets/layout.h"
#include "widgets/widgets.h"

namespace vn {

namespace {

// [SECTION] Creation ---------------------------------------------------------------------------------------

template <typename T>
void open_channel(Sender<T>& tx, Receiver<T>& rx) {
    auto [s, r] = make_channel<T>();
    tx = std::move(s);
    rx = std::move(r);
}

class AppRunner final : public quor::AppHooks {
public:
    explicit AppRunner(std::unique_ptr<App> app) : app_(std::move(app)) {}

    void before_frame(ImGuiContext*, quor::HostFrame&) override {}
    void draw_frame(ImGuiContext* ctx, quor::HostFrame&) override { vn::draw_frame(*app_, ctx); }
    void store_state(quor::HostStorage*) override {}
    void shutdown() override { vn::shutdown(*app_); }
    std::chrono::seconds state_store_period() const override { return std::chrono::seconds(30); }
    std::array<float, 4> background_color(const ImGuiStyle&) const override {
        return {8.0f / 255.0f, 8.0f / 255.0f, 8.0f / 255.0f, 180.0f / 255.0f};
    }
    bool keeps_ui_memory() const override { return true; }
    void filter_input(ImGuiContext*, quor::RawInput&) override {}
    bool close_requested() override { return vn::close_requested(*app_); }

    App& app() { return *app_; }

private:
    std::unique_ptr<App> app_;
};

// [SECTION] Per-frame driver ------------------------------------------------------------------------------

// The filter fields that the panels edit; a change rebuilds the displayed list after the central view.
struct FilterSnapshot {
    std::optional<std::uint8_t> min_stars;
    std::optional<ColorLabel> color_filter;
    RejectFilter reject_filter = RejectFilter::ShowAll;
    bool tagged_only = false;
    bool sort_by_rating_on = false;
    bool operator==(const FilterSnapshot&) const = default;
};

FilterSnapshot snapshot_filters(const App& app) {
    return {app.min_stars, app.color_filter, app.reject_filter, app.tagged_only, app.sort_by_rating_on};
}

void draw_shell_panels(App& app) {
    quor::RootRegion root = quor::root_region();
    quor::show_command_bar(root, [&] { draw_command_bar(app); });
    quor::show_status_bar(root, [&] { draw_status_bar(app); });
    // On a small or zoomed window the panels around the central view give way to it.
    const ImVec2 least = central_view_least_size(app);
    const ShellPanelFit fit = fit_shell_panels({root.free.width(), root.free.height()}, quor::sidebar_width(),
                                               quor::inspector_width(), {least.x, least.y + quor::BAND_HEIGHT});
    quor::PanelSpec filmstrip;
    filmstrip.id = "filmstrip";
    filmstrip.side = quor::Side::Bottom;
    filmstrip.size = fit.filmstrip;
    filmstrip.resizable = false;
    filmstrip.margin = {0, 0};
    filmstrip.fill = quor::color(quor::Role::panel_fill);
    filmstrip.content = quor::PanelContent::Plain;
    quor::show_panel(root, filmstrip, [&] { draw_filmstrip(app); });
    quor::show_sidebar(root, [&] { draw_sidebar(app); }, fit.sidebar);
    quor::show_inspector(root, [&] { draw_inspector(app); }, fit.inspector);
    quor::show_band(root, "filtres", [&] { draw_filter_bar(app); });
    quor::show_central_panel(root, [&] { draw_central_view(app); });
}

// [SECTION] Tool windows and the about window ---------------------------------------------------------------

using WindowBody = void (*)(App&, float, std::string_view, std::string_view, bool&);

struct ToolWindow {
    bool App::*open;
    const char* id;
    const char* title_fr;
    const char* title_en;
    const char* icon;
    float width;  // points
    WindowBody body;
    // A floating window (the AI console) opens at 700 x 400 points, centred the first time, and is then moved
    // and resized at will; the others fit their contents and open centred (see place_tool_window).
    bool floating = false;
};

constexpr ToolWindow TOOL_WINDOWS[] = {
    {&App::show_ai_console, "vn_ai_console", "Console IA", "AI console", "terminal", 320, draw_ai_console_window, true},
    {&App::show_transfer, "vn_transfer", "Copier / D\xC3\xA9placer", "Copy / Move", "copy", 420, draw_copy_move_window},
    {&App::show_export, "vn_export", "Exporter en JPEG", "Export as JPEG", "save", 420, draw_export_window},
    {&App::show_rename, "vn_rename", "Renommer par lot", "Batch rename", "pencil", 480, draw_rename_window},
    {&App::show_display, "vn_display", "Affichage", "Display", "settings", 420, draw_display_window},
    {&App::show_ingest, "vn_ingest", "Ingest", "Ingest", "hard-drive", 480, draw_ingest_window},
};

// A tool window that fits its contents opens centred in the program's window and then keeps its place while
// its height follows its contents, so that the button under the pointer stays there; it moves only to stay
// inside the program's window (which may have shrunk), measured by its size in the last frame. The floating
// one opens centred the first time and then keeps the place and size the user gives it, within the same
// bounds. Neither is ever larger than the program's window (tool_window_room): a body too large for it scrolls.
bool inside_work_area(const ImGuiWindow* w, const ImGuiViewport* vp) {
    if (w == nullptr || !w->Active) return true;
    const float right = vp->WorkPos.x + vp->WorkSize.x, bottom = vp->WorkPos.y + vp->WorkSize.y;
    const bool fits_x = w->SizeFull.x <= vp->WorkSize.x, fits_y = w->SizeFull.y <= vp->WorkSize.y;
    return w->Pos.x >= vp->WorkPos.x && w->Pos.y >= vp->WorkPos.y && (!fits_x || w->Pos.x + w->SizeFull.x <= right) &&
           (!fits_y || w->Pos.y + w->SizeFull.y <= bottom);
}

void place_tool_window(const ToolWindow& tool, const ImGuiViewport* vp) {
    const ImGuiWindow* last = ImGui::FindWindowByName(tool.id);
    const ImVec2 room = tool_window_room();
    if (last == nullptr || (!tool.floating && !last->WasActive)) {
        ImGui::SetNextWindowPos(ImVec2(vp->WorkPos.x + vp->WorkSize.x * 0.5f, vp->WorkPos.y + vp->WorkSize.y * 0.5f),
                                ImGuiCond_Always, ImVec2(0.5f, 0.5f));
        return;
    }
    const ImVec2 size(std::min(last->SizeFull.x, room.x), std::min(last->SizeFull.y, room.y));
    const ImVec2 pos(std::clamp(last->Pos.x, vp->WorkPos.x, vp->WorkPos.x + vp->WorkSize.x - size.x),
                     std::clamp(last->Pos.y, vp->WorkPos.y, vp->WorkPos.y + vp->WorkSize.y - size.y));
    if (pos.x != last->Pos.x || pos.y != last->Pos.y) ImGui::SetNextWindowPos(pos, ImGuiCond_Always);
}

void draw_tool_windows(App& app) {
    const bool escape = escape_pressed();
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    for (const ToolWindow& w : TOOL_WINDOWS) {
        if (!(app.*w.open)) continue;
        bool close = escape;
        const ImGuiStyle& style = ImGui::GetStyle();
        const ImVec2 room = tool_window_room();
        place_tool_window(w, vp);
        if (w.floating) ImGui::SetNextWindowSize(ImVec2(700, 400), ImGuiCond_FirstUseEver);
        ImGui::SetNextWindowSizeConstraints(ImVec2(std::min(w.width + 2 * style.WindowPadding.x, room.x), 0), room);
        // A window that fits its contents never scrolls as a whole: its body does (tool_window.h).
        const ImGuiWindowFlags flags =
            ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
            (w.floating ? ImGuiWindowFlags_None
                        : ImGuiWindowFlags_NoResize | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoScrollbar |
                              ImGuiWindowFlags_NoScrollWithMouse);
        if (ImGui::Begin(w.id, nullptr, flags)) {
            w.body(app, w.width, w.icon, quor::tr(w.title_fr, w.title_en), close);
            if (!w.floating) end_fitted_window();
        }
        ImGui::End();
        // Grown past the program's window in this frame: the next frame moves it back inside.
        if (!inside_work_area(ImGui::FindWindowByName(w.id), vp)) quor::request_repaint();
        if (close) app.*w.open = false;
    }
}

void show_about_window(App& app) {
    if (!app.about.open) return;
    bool open = true;
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    // The title is translated: the id after "###" keeps the window's memory whatever the language.
    std::string title = std::string(quor::tr("\xC3\x80 propos de", "About")) + " " + APP_NAME + "###quor_about";
    // Inside the main window at every frame, never larger than it: placed in the middle when it appears, then
    // moved back in when the window shrank or it was dragged out (from the size it had in the last frame).
    const ImGuiWindow* last = ImGui::FindWindowByName(title.c_str());
    if (last != nullptr && last->WasActive) {
        const ImVec2 size(std::min(last->SizeFull.x, vp->WorkSize.x), std::min(last->SizeFull.y, vp->WorkSize.y));
        const ImVec2 pos(std::clamp(last->Pos.x, vp->WorkPos.x, vp->WorkPos.x + vp->WorkSize.x - size.x),
                         std::clamp(last->Pos.y, vp->WorkPos.y, vp->WorkPos.y + vp->WorkSize.y - size.y));
        if (pos.x != last->Pos.x || pos.y != last->Pos.y) ImGui::SetNextWindowPos(pos, ImGuiCond_Always);
    } else {
        ImGui::SetNextWindowPos(ImVec2(vp->WorkPos.x + vp->WorkSize.x * 0.5f, vp->WorkPos.y + vp->WorkSize.y * 0.5f),
                                ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    }
    // Height 0 at every frame: the window follows its body, which is measured a frame late and changes with
    // the language and the zoom.
    ImGui::SetNextWindowSize(ImVec2(std::min(460.0f, vp->WorkSize.x), 0), ImGuiCond_Always);
    ImGui::SetNextWindowSizeConstraints(ImVec2(0, 0), vp->WorkSize);
    bool changed = false;
    if (ImGui::Begin(title.c_str(), &open, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings)) {
        changed = draw_about_body(app);
        // The height fitted this frame came from the previous frame's content: draw again until they agree.
        const ImGuiWindow* w = ImGui::GetCurrentWindow();
        if (w->DC.CursorMaxPos.y - w->DC.CursorStartPos.y != w->ContentSize.y) quor::request_repaint();
    }
    ImGui::End();
    app.about.open = open;
    if (changed) {
        app.settings.hide_about_on_startup = app.about.dont_show;
        save_settings(app.settings);
    }
}

const char* const UNSAVED_LEAVE_ID = "vn_unsaved";

// The failed save of a waiting leaving wrote the state file and failed only on a sidecar: the decisions are on
// disk, and trying again brings nothing while the sidecar stays as it is (another program's file that no reader
// makes sense of, a file that cannot be written).
bool only_a_sidecar_failed(const UnsavedLeave& leave) {
    return leave.fault && leave.fault->state_written && !leave.fault->file.empty() && leave.fault->text == leave.error;
}

std::string unsaved_leave_text(const UnsavedLeave& leave) {
    if (!only_a_sidecar_failed(leave)) return unsaved_changes_text(leave.folder, leave.error);
    const std::string name = std::string(path_file_name(leave.fault->file));
    std::string why = shown_text(leave.error);
    // The reader's text names the file already.
    if (const std::string named = shown_text(named_line(name, "")); why.starts_with(named)) why.erase(0, named.size());
    return std::string(quor::tr("Les d\xC3\xA9" "cisions de ", "The decisions of ")) + utf8_repair(leave.folder) +
           quor::tr(" sont conserv\xC3\xA9" "es dans son fichier d'\xC3\xA9tat, mais le sidecar ",
                    " are kept in its state file, but the sidecar ") +
           utf8_repair(name) + quor::tr(" n'a pas pu \xC3\xAAtre mis \xC3\xA0 jour : ", " could not be updated: ") +
           utf8_repair(why);
}

// While the message of a waiting leaving is shown it owns the keyboard: Escape cancels the leaving (the window
// stays open, the folder stays), and no key of the frame reaches anything behind it.
void take_keys_for_unsaved_leave(App& app) {
    if (!app.unsaved_leave) return;
    if (escape_pressed()) app.unsaved_leave.reset();
    quor::frame_key_presses().clear();
}

// Closes the message's modal window when it is open in the toolkit but no leaving waits any more.
void close_unsaved_leave_popup() {
    const ImGuiID id = ImGui::GetID(UNSAVED_LEAVE_ID);
    ImGuiContext& g = *GImGui;
    for (int n = 0; n < g.OpenPopupStack.Size; ++n)
        if (g.OpenPopupStack[n].PopupId == id) {
            ImGui::ClosePopupToLevel(n, false);
            return;
        }
}

// While a leaving of the folder waits (App.unsaved_leave): the message that its last changes could not be
// saved, with "Try again" and "Quit anyway" (the window closing) or "Discard the changes" (another folder
// opening); when only a sidecar failed, the state file holding the decisions, with "Quit" or "Continue" first.
// A modal window drawn last, over the others: nothing behind it takes the pointer while it is shown. A later
// save that succeeds takes the message away with the status bar's warning.
void draw_unsaved_leave_window(App& app) {
    if (app.unsaved_leave && !app.save_error) app.unsaved_leave.reset();
    if (!app.unsaved_leave) {
        close_unsaved_leave_popup();
        return;
    }
    constexpr float WIDTH = 420.0f;  // points
    constexpr float ICON = 16.0f;
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    if (!ImGui::IsPopupOpen(UNSAVED_LEAVE_ID)) ImGui::OpenPopup(UNSAVED_LEAVE_ID);
    ImGui::SetNextWindowPos(ImVec2(vp->WorkPos.x + vp->WorkSize.x * 0.5f, vp->WorkPos.y + vp->WorkSize.y * 0.5f),
                            ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    const float outer = std::min(WIDTH + 2 * ImGui::GetStyle().WindowPadding.x, tool_window_room().x);
    ImGui::SetNextWindowSizeConstraints(ImVec2(outer, 0), ImVec2(outer, FLT_MAX));
    const bool quitting = !app.unsaved_leave->next;
    const bool sidecar_only = only_a_sidecar_failed(*app.unsaved_leave);
    bool again = false, give_up = false;
    // The text scrolls when the program's window is too small for it, the buttons staying in view below it.
    if (ImGui::BeginPopupModal(UNSAVED_LEAVE_ID, nullptr,
                               ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoResize | ImGuiWindowFlags_AlwaysAutoResize |
                                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse)) {
        begin_fitted_body(outer - 2 * ImGui::GetStyle().WindowPadding.x);
        const ImVec2 at = ImGui::GetCursorScreenPos();
        quor::draw_icon(ImGui::GetWindowDrawList(), "triangle-alert", ImVec2(at.x, at.y + 1), ICON,
                        quor::color(quor::Role::warning));
        ImGui::Indent(ICON + 8);
        quor::add_wrapped(unsaved_leave_text(*app.unsaved_leave), quor::color(quor::Role::text));
        ImGui::Unindent(ICON + 8);
        end_fitted_body();
        quor::add_space(12);
        quor::begin_row(30.0f, 0.0f, true);
        const char* retry = quor::tr("R\xC3\xA9" "essayer", "Try again");
        if (sidecar_only) {
            // The decisions are safe: going on comes first.
            give_up = quor::add_primary_button(std::nullopt, quitting ? quor::tr("Quitter", "Quit")
                                                                      : quor::tr("Continuer", "Continue"))
                          .clicked;
            again = quor::add_icon_text_button(std::nullopt, retry).clicked;
        } else {
            again = quor::add_primary_button(std::nullopt, retry).clicked;
            give_up = quor::add_icon_text_button(std::nullopt, quitting ? quor::tr("Quitter quand m\xC3\xAAme", "Quit anyway")
                                                                        : quor::tr("Abandonner les modifications",
                                                                                   "Discard the changes"))
                          .clicked;
        }
        quor::end_layout();
        end_fitted_window();
        ImGui::EndPopup();
    }
    if ((again || give_up) && settle_unsaved_leave(app, again) && quitting) quor::request_close();
}

}  // namespace

std::unique_ptr<quor::AppHooks> create_app(quor::CreationContext& creation, const Appearance& appearance,
                                           const Settings& settings) {
    ImGuiContext* ctx = creation.imgui;
    quor::install_font_definitions(ctx, quor::build_font_definitions());
    quor::want_fonts(ctx, drawn_faces());
    // The icons' SVG loader needs no installation: icons are rasterised on first use (icons/icons.h).
    quor::apply_appearance(ctx, appearance);

    auto app = std::make_unique<App>();
    open_channel(app->full_image_tx, app->full_image_rx);
    open_channel(app->exif_tx, app->exif_rx);
    open_channel(app->auto_tx, app->auto_rx);
    open_channel(app->render_tx, app->render_rx);
    app->preview_textures = TextureCache{};
    app->preview_textures.capacity = 24;
    app->preview_textures.byte_budget = 160ull << 20;  // ten 2400 x 1600 previews
    const TimePoint now = Clock::now();
    app->last_flush = now;
    app->last_burst_pass = now;
    app->last_adjust_result = now;
    app->last_ai_probe = now - std::chrono::seconds(60);  // the first frame probes the AI server
    app->rename_pattern = "{date}_{seq:4}";
    app->caption_template = "{filename}";
    app->wake_window = quor::wake_host;
    app->release_folder_textures = release_folder_textures;
    app->release_texture = [](quor::Texture texture) {
        if (texture) quor::release_texture(texture);
    };
    app->save_queue->wake = quor::wake_host;

    // Without its thread no card is ever listed, and the ingest window says why.
    CardWatch cards = start_card_watcher(quor::wake_host);
    app->cards_rx = std::move(cards.rx);
    app->cards_error = std::move(cards.error);

    app->ingest_subfolder_pattern = "{date}";
    app->ingest_name_pattern = "{filename}";
    app->settings = settings;
    app->about.logo.reset();
    app->about.open = !settings.hide_about_on_startup;
    app->about.dont_show = settings.hide_about_on_startup;
    return std::make_unique<AppRunner>(std::move(app));
}

App& app_of(quor::AppHooks& hooks) { return static_cast<AppRunner&>(hooks).app(); }

void draw_frame(App& app, ImGuiContext* ctx) {
    // Zoom keys, then the appearance (which takes a new zoom in this same frame's call).
    if (quor::handle_zoom_keys(ctx, app.settings.appearance)) save_settings(app.settings);
    quor::apply_appearance_if_changed(ctx, app.settings.appearance);
    app.adjust_changed = false;

    drain_folder_load(app);
    drain_save_results(app);
    drain_thumbnails(app);
    drain_decode_results(app);
    drain_auto_results(app);
    drain_render_results(app);
    drain_exif_results(app);
    drain_job_messages(app);
    drain_card_lists(app);
    drain_ingest_scan(app);

    poll_ai(app);
    const bool answers_user = frame_has_input();
    regroup_bursts_if_due(app, answers_user);
    if (!answers_user) sync_search_index(app);  // ready for the first search key
    take_keys_for_unsaved_leave(app);
    if (!ImGui::GetIO().WantTextInput) handle_shortcuts(app);
    retry_changed_focus(app, focused_photo(app));
    if (app.view == ViewMode::Loupe) loupe_read_ahead(app);
    schedule_repaints(app);

    // Periodic save: strictly more than 0.5 s after the last one, written on the save writer thread. A
    // change made sooner asks for the frame that will save it: an idle window draws none, and the change
    // would wait in memory for the next input. A frame answering the user leaves the save to the next
    // frame, which it asks for, unless the save has been left for a second already (a key held down).
    // Values kept in the sidecars alone (development values) are saved as well once the oldest of them is
    // strictly more than 0.5 s old, so that a crash loses at most that much: a slider dragged writes about
    // twice a second, and each save writes only the sidecars whose values changed.
    const TimePoint now = Clock::now();
    if (!app.records().xmp_dirty) app.sidecars_dirty_since.reset();
    else if (!app.sidecars_dirty_since) app.sidecars_dirty_since = now;
    if (app.records().state_dirty || app.records().xmp_dirty) {
        const auto half_second = std::chrono::milliseconds(500);
        auto wait = half_second - (now - app.last_flush);
        if (!app.records().state_dirty) wait = std::max(wait, half_second - (now - *app.sidecars_dirty_since));
        if (wait >= decltype(wait)::zero()) {
            quor::request_repaint(std::chrono::duration_cast<std::chrono::milliseconds>(wait) +
                                  std::chrono::milliseconds(1));
        } else if (leave_for_later(app.save_put_off, answers_user, now)) {
            quor::request_repaint(std::chrono::milliseconds(0));
        } else {
            save_pending_changes_in_background(app);
        }
    }

    const FilterSnapshot before = snapshot_filters(app);
    draw_shell_panels(app);
    if (snapshot_filters(app) != before) refresh_displayed_list(app);
    // Counts kept for this frame (see folder_counts): the next one makes them.
    if (app.folder_counts_cache.deferred) quor::request_repaint(std::chrono::milliseconds(0));

    draw_tool_windows(app);
    show_about_window(app);
    draw_unsaved_leave_window(app);
}

// [SECTION] Shutdown and hooks ------------------------------------------------------------------------------

bool close_requested(App& app) {
    // A running job stops after the file in hand; what it reported (records carried into this folder,
    // photos moved away) is saved too.
    finish_job_at_exit(app);
    if (may_leave_folder(app, std::nullopt)) return true;
    quor::request_repaint();
    return false;
}

namespace {
std::atomic<bool> g_shutdown_left_changes_unsaved{false};
}  // namespace

void shutdown(App& app) {
    // The same stop as a folder change: the queue's flag under its lock, waiters woken, EXIF worker
    // cancelled; no thread is joined.
    stop_decode_workers(app);
    finish_job_at_exit(app);
    // The window's close has saved already (close_requested); a quit by signal saves here, with no window
    // left to say that it failed but the error output and the exit status.
    const bool saved = save_before_leaving(app);
    if (!saved && app.current_folder) {
        const std::string text = unsaved_changes_text(*app.current_folder, app.save_error.value_or(""));
        std::fprintf(stderr, "%s\n", text.c_str());
    }
    g_shutdown_left_changes_unsaved = !saved;
    // Nothing of this window writes the folder any more: another window may open it.
    app.folder_lock.reset();
    app.job_folder_locks.clear();
}

bool shutdown_left_changes_unsaved() { return g_shutdown_left_changes_unsaved; }

}  // namespace vn
