// Headless harness: the real application in an ImGui context without a renderer.
#include "harness.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "i18n/i18n.h"
#include "platform/platform.h"
#include "icons/icons.h"
#include "textures/textures.h"
#include "theme/theme.h"

namespace fs = std::filesystem;

namespace vntest {

// The members are already built here, so LOCALAPPDATA points into the fresh data folder before
// create_app runs.
AppHarness::AppHarness(HarnessOptions options) : window_px_(options.window) {

    // A texture is only a number here. The counter is raised before use, so the first id is 1 and
    // 0 is not handed out at the start, and the set holds the ids not yet destroyed. Both
    // callbacks capture `this`, which is why the destructor takes the factory away again.
    quor::set_texture_factory({[this](const std::uint8_t*, std::uint32_t w, std::uint32_t h) {
                                   quor::Texture t{++next_texture_, w, h};
                                   live_textures_.insert(t.id);
                                   return t;
                               },
                               [this](quor::Texture t) { live_textures_.erase(t.id); }});
    ctx_ = ImGui::CreateContext();
    ImGui::SetCurrentContext(ctx_);
    ImGuiIO& io = ImGui::GetIO();
    // Without an ini file ImGui neither loads nor saves window positions, so one run cannot
    // influence the layout of the next.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.DisplaySize = window_px_;
    // A fixed step makes ImGui's own timing depend on the number of frames, not on how fast the
    // machine draws them.
    io.DeltaTime = 1.0f / 60.0f;
    map_keys(io);

    quor::set_lang(options.settings.lang);
    quor::CreationContext creation{ctx_};
    hooks_ = vn::create_app(creation, options.settings.appearance, options.settings);
    // The address is set before the warm-up frames, so even the first frame sees the server chosen
    // here.
    if (options.ai_server) {
        app().ai_server = *options.ai_server;
    } else {
        app().ai_server.base_url = refusing_port_.url();
    }
    frames(options.warm_up_frames);
}

AppHarness::~AppHarness() {
    // A test may have made another context current, and the teardown below needs this one. The app
    // goes first, while its context, the texture factory and the data folder still exist; then the
    // released textures are flushed through the factory, and only after that are the context and
    // the factory given up.
    ImGui::SetCurrentContext(ctx_);
    hooks_.reset();
    quor::clear_icon_textures();
    quor::flush_released_textures();
    quor::forget_context(ctx_);
    ImGui::DestroyContext(ctx_);
    quor::set_texture_factory({});
    // The key list and the repaint request outlive the harness, so both are emptied for the next
    // one in the same process.
    quor::frame_key_presses().clear();
    quor::take_repaint_request();
}

vn::App& AppHarness::app() { return vn::app_of(*hooks_); }
quor::AppHooks& AppHarness::hooks() { return *hooks_; }

fs::path AppHarness::settings_file() const { return data_.path / "Vornetta" / "settings.json"; }

std::optional<std::string> AppHarness::settings_text() const {
    std::ifstream in(settings_file(), std::ios::binary);
    // An existing but empty file gives an empty string, which a test can tell from a missing file.
    if (!in) return std::nullopt;
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The one path by which a frame is drawn: frame and frame_with differ only in the body they pass,
// which runs between NewFrame and Render. Input goes in before NewFrame, because ImGui works out
// hovering and clicks there.
void AppHarness::run(const Input& input, const std::function<void()>& body) {
    ImGui::SetCurrentContext(ctx_);
    ImGuiIO& io = ImGui::GetIO();

    feed_input(input);

    // As the window host: fonts between frames, the display in points.
    if (quor::update_fonts_before_frame(ctx_)) {
        // Fetching the pixels builds the atlas. Nobody draws them, so the texture id is just a
        // non-null placeholder.
        unsigned char* px = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
        io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(1)));
    }
    // NewFrame requires a built atlas, and this covers the case where no font update was reported
    // but the atlas has not been built yet.
    if (!io.Fonts->IsBuilt()) {
        unsigned char* px = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
    }
    // Read after the font step and applied before NewFrame. A window of 1400 x 900 pixels at 1.25
    // pixels per point gives a display of 1120 x 720 points.
    const float ppp = quor::pixels_per_point(ctx_);
    io.DisplaySize = ImVec2(window_px_.x / ppp, window_px_.y / ppp);
    io.DisplayFramebufferScale = ImVec2(ppp, ppp);
    io.DeltaTime = 1.0f / 60.0f;

    // Cleared at the start of a frame and not at its end, so that drawn() and texts_in can still
    // read the last frame between two frames.
    drawn_.items.clear();
    drawn_.texts.clear();
    quor::set_draw_log(&drawn_);
    ImGui::NewFrame();
    body();
    ImGui::Render();
    quor::set_draw_log(nullptr);
    // A text made below the interface in both languages is shown in one of them: its marks never reach the
    // screen.
    for (const quor::DrawnText& t : drawn_.texts)
        if (t.text.find_first_of("\x02\x1F\x03") != std::string::npos)
            ADD_FAILURE() << "a text drawn with both of its languages in " << t.window << ": " << t.text;
    quor::flush_released_textures();
    last_repaint_ = quor::take_repaint_request();
    // Only a delay of exactly zero counts as at once; a negative value means no request and a
    // positive one a later repaint.
    repaint_now_ = last_repaint_.count() == 0;
    end_input();
}

void AppHarness::frame(const Input& input) {
    run(input, [this] { vn::draw_frame(app(), ctx_); });
}

void AppHarness::frame_with(const Input& input, const std::function<void()>& body) { run(input, body); }

void AppHarness::frames(int n) {
    for (int i = 0; i < n; ++i) frame();
}

bool AppHarness::frames_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // `done` is tested before the time, so a condition that already holds draws no frame, and one
    // met by the last frame still counts even if the limit has passed meanwhile.
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void AppHarness::click(ImVec2 pos) {
    // The hover frame lets the item under the pointer become the hovered one before the button
    // goes down. ImGui's ordinary buttons act on release, so the third frame is the one in which
    // they report the click.
    frame({.mouse = pos});
    frame({.mouse = pos, .left_down = true});
    frame({.mouse = pos, .left_down = false});
}

int AppHarness::idle(int limit) {
    int n = 0;
    // The test comes after the frame, so one frame is drawn even when nothing is pending.
    do {
        frame();
        ++n;
    } while (n < limit && (repaint_now_ || quor::ui_change_pending(ctx_) || quor::fonts_need_rebuild(ctx_)));
    return n;
}

void AppHarness::press(quor::KeyPress k) { frame({.keys = {k}}); }

void AppHarness::wait_for_folder(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Returns silently in both cases; a test that must know whether the folder opened has to look
    // at the App afterwards.
    while (app().folder_load && std::chrono::steady_clock::now() < deadline) {
        frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void AppHarness::type(const std::string& utf8) { frame({.text = utf8}); }

ImGuiWindow* AppHarness::window(std::string_view name) const {
    ImGuiContext& g = *ctx_;
    std::string key(name);
    for (ImGuiWindow* w : g.Windows) {
        std::string_view wname(w->Name);
        bool match = wname == key;
        // A window titled "Display###vn_display" is found by its whole name or by "vn_display", so
        // a test does not depend on the translated title. An inactive match does not end the
        // search.
        std::size_t hash = wname.find("###");
        if (!match && hash != std::string_view::npos) match = wname.substr(hash + 3) == key;
        if (match && w->Active) return w;  // begun in the last frame
    }
    return nullptr;
}

bool AppHarness::window_visible(std::string_view name) const { return window(name) != nullptr; }

ImRect AppHarness::window_rect(std::string_view name) const {
    ImGuiWindow* w = window(name);
    if (w == nullptr) return ImRect();
    return w->Rect();
}

ImVec2 AppHarness::close_button_centre(std::string_view name) const {
    ImGuiWindow* w = window(name);
    // A point outside the display, so that a click there hits no window.
    if (w == nullptr) return ImVec2(-1, -1);
    const ImGuiStyle& style = ctx_->Style;
    ImRect bar = w->TitleBarRect();
    float button = ctx_->FontSize;
    // With the bar's right edge at 500 and top at 100, padding (4, 3) and font size 13, the centre
    // is (500 - 4 - 6.5, 100 + 3 + 6.5) = (489.5, 109.5).
    return ImVec2(bar.Max.x - style.FramePadding.x - button * 0.5f, bar.Min.y + style.FramePadding.y + button * 0.5f);
}

ImGuiID AppHarness::hovered_id() const { return ctx_->HoveredId; }

ImGuiID AppHarness::id_in_window(std::string_view window_name, std::string_view label) const {
    ImGuiWindow* w = window(window_name);
    if (w == nullptr) return 0;
    // The window's id is the seed, as it is for GetID at the window's root. The hash starts again
    // from the seed at "###", so the text before it does not count.
    return ImHashStr(label.data(), label.size(), w->ID);
}

std::optional<ImVec2> AppHarness::find_in_column(std::string_view window_name, ImGuiID id, float x, float step) {
    ImGuiWindow* w = window(window_name);
    // An id of 0 is ImGui's value for nothing hovered, and searching for it would match the first
    // empty spot.
    if (w == nullptr || id == 0) return std::nullopt;
    const ImRect inner = w->InnerRect;
    // The samples sit in the middle of each step: from a top of 100 with step 3 they are 101.5,
    // 104.5 and so on. An item lower than the step can fall between two samples. On success the
    // pointer stays on the item, since later frames without a mouse position keep it.
    for (float y = inner.Min.y + step * 0.5f; y < inner.Max.y; y += step) {
        ImVec2 pos(x, y);
        frame({.mouse = pos});
        if (hovered_id() == id) return pos;
    }
    return std::nullopt;
}

void AppHarness::shut_down() { hooks_->shutdown(); }

namespace {

// The named window or one of its child windows (a panel's scroll area), which are named "parent/child".
bool in_window(std::string_view name, std::string_view window_name) {
    // The slash is required so that "vn_display/list" belongs to "vn_display" but "vn_display2"
    // does not.
    return name == window_name ||
           (name.size() > window_name.size() && name.starts_with(window_name) && name[window_name.size()] == '/');
}

}  // namespace

std::vector<std::string> AppHarness::texts_in(std::string_view window_name) const {
    std::vector<std::string> out;
    // Child windows (a panel's scroll area) are named after their parent: "parent/child".
    for (const quor::DrawnText& t : drawn_.texts)
        if (in_window(t.window, window_name)) out.push_back(t.text);
    return out;
}

namespace {

// Rounding of item positions to whole points may move an item by less than one.
constexpr float SLACK = 1.0f;

// Both axes must share more than SLACK. Spans [0, 10] and [9, 20] share 1 and pass, while [0, 10]
// and [8, 20] share 2 and count if the other axis does too.
bool overlap(const quor::Rect& a, const quor::Rect& b) {
    return std::min(a.max.x, b.max.x) - std::max(a.min.x, b.min.x) > SLACK &&
           std::min(a.max.y, b.max.y) - std::max(a.min.y, b.min.y) > SLACK;
}

std::string describe(const quor::Rect& r) {
    std::ostringstream s;
    s << "[" << r.min.x << ", " << r.max.x << "] x [" << r.min.y << ", " << r.max.y << "]";
    return s.str();
}

}  // namespace

std::vector<std::string> layout_faults(const quor::DrawLog& log, const std::vector<std::string>& windows) {
    std::vector<std::string> faults;
    auto wanted = [&](const std::string& w) {
        return std::any_of(windows.begin(), windows.end(), [&](const std::string& name) { return in_window(w, name); });
    };
    std::vector<const quor::DrawnItem*> items;
    // Items with layout 0 or without width take no part in the checks. The pointers refer into
    // `log`, which must stay unchanged during the call.
    for (const quor::DrawnItem& i : log.items)
        if (wanted(i.window) && i.layout != 0 && i.rect.width() > 0) items.push_back(&i);
    for (std::size_t a = 0; a < items.size(); ++a) {
        const quor::DrawnItem& i = *items[a];
        // A row bounds its items only from left to right, while an area below bounds them on all
        // four sides.
        if (i.row && (i.rect.min.x < i.layout_rect.min.x - SLACK || i.rect.max.x > i.layout_rect.max.x + SLACK))
            faults.push_back(i.window + ": item " + describe(i.rect) + " out of its row " + describe(i.layout_rect));
        if (i.area && (i.rect.min.x < i.layout_rect.min.x - SLACK || i.rect.max.x > i.layout_rect.max.x + SLACK ||
                       i.rect.min.y < i.layout_rect.min.y - SLACK || i.rect.max.y > i.layout_rect.max.y + SLACK))
            faults.push_back(i.window + ": piece " + describe(i.rect) + " out of its area " + describe(i.layout_rect));
        // Starting after `a` reports each pair once. Items are compared only within the same
        // window and layout, so those of different layouts may overlap without a fault.
        for (std::size_t b = a + 1; b < items.size(); ++b)
            if (items[b]->window == i.window && items[b]->layout == i.layout && overlap(i.rect, items[b]->rect))
                faults.push_back(i.window + ": items " + describe(i.rect) + " and " + describe(items[b]->rect) +
                                 " overlap");
    }
    std::vector<const quor::DrawnText*> texts;
    for (const quor::DrawnText& t : log.texts)
        if (wanted(t.window)) texts.push_back(&t);
    for (std::size_t a = 0; a < texts.size(); ++a) {
        const quor::DrawnText& t = *texts[a];
        // Only the left and right edges are compared, so a text cut at the top or bottom, as in a
        // scrolled list, is no fault.
        if (t.rect.min.x < t.clip.min.x - SLACK || t.rect.max.x > t.clip.max.x + SLACK)
            faults.push_back(t.window + ": \"" + t.text + "\" " + describe(t.rect) + " cut by " + describe(t.clip));
        // The window names must be equal here, so a text of a child window is not compared with
        // one of its parent.
        for (std::size_t b = a + 1; b < texts.size(); ++b)
            if (texts[b]->window == t.window && overlap(t.rect, texts[b]->rect))
                faults.push_back(t.window + ": \"" + t.text + "\" and \"" + texts[b]->text + "\" drawn over each other");
    }
    return faults;
}

}  // namespace vntest
