// The application object's creation and the per-frame driver's own behaviour, through the headless harness.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/library/library.h"
#include "app/shell/settings.h"
#include "support/harness.h"
#include "support/records.h"
#include "theme/theme.h"
#include "xmp/save_writer.h"
#include "xmp/xmp.h"

namespace fs = std::filesystem;
using vntest::AppHarness;
using vntest::HarnessOptions;

TEST(CreateApp, InitialValues) {
    HarnessOptions o;
    o.settings.appearance.scale = 1.25f;
    o.settings.lang = vn::Lang::En;
    const auto before = vn::Clock::now();
    AppHarness h(o);
    vn::App& app = h.app();

    EXPECT_EQ(app.settings, o.settings);
    EXPECT_TRUE(app.about.open);
    EXPECT_FALSE(app.about.dont_show);
    EXPECT_EQ(app.view, vn::ViewMode::Grid);
    EXPECT_EQ(app.thumb_size, 200.0f);
    EXPECT_EQ(app.rename_pattern, "{date}_{seq:4}");
    EXPECT_EQ(app.caption_template, "{filename}");
    EXPECT_EQ(app.ingest_subfolder_pattern, "{date}");
    EXPECT_EQ(app.ingest_name_pattern, "{filename}");
    EXPECT_EQ(app.preview_textures.capacity, 24u);
    EXPECT_EQ(app.export_long_edge, 2048u);
    EXPECT_EQ(app.jpeg_quality, 85);
    EXPECT_TRUE(app.include_xmp);
    EXPECT_TRUE(app.open_after_ingest);
    EXPECT_EQ(app.compare_columns, 2u);
    EXPECT_EQ(app.crop_drag, 255);
    EXPECT_FALSE(app.current.has_value());
    // The first frame probes the AI server (the last probe lay a minute back): by the end of the warm-up
    // frames a probe is under way or has answered.
    EXPECT_TRUE(app.ai_probe_rx.has_value() || app.ai_state != vn::AiAvailability::Unknown);
    EXPECT_GE(app.last_flush, before);
    // Both ends of the four result channels and the card channel's receiving end exist.
    EXPECT_TRUE(app.full_image_tx.receiver_alive());
    EXPECT_TRUE(app.exif_tx.receiver_alive());
    EXPECT_TRUE(app.auto_tx.receiver_alive());
    EXPECT_TRUE(app.render_tx.receiver_alive());
    EXPECT_TRUE(static_cast<bool>(app.cards_rx));
    // Fonts installed and the stored appearance applied before the first frame.
    auto applied = quor::applied_appearance(h.context());
    ASSERT_TRUE(applied.has_value());
    EXPECT_EQ(applied->scale, 1.25f);
    EXPECT_GT(ImGui::GetIO().Fonts->Fonts.Size, 0);
    // The about box is open from the first frame.
    EXPECT_TRUE(h.window_visible("quor_about"));
}

TEST(CreateApp, HiddenAboutBoxStaysClosedAndShowsItsBoxTicked) {
    HarnessOptions o;
    o.settings.hide_about_on_startup = true;
    AppHarness h(o);
    EXPECT_FALSE(h.app().about.open);
    EXPECT_TRUE(h.app().about.dont_show);
    EXPECT_FALSE(h.window_visible("quor_about"));
}

TEST(Driver, ZoomKeySavesTheSettingsInTheSameFrame) {
    AppHarness h;
    h.press(vntest::ctrl_key(SDLK_PLUS));
    EXPECT_EQ(h.app().settings.appearance.scale, 1.1f);
    auto text = h.settings_text();
    ASSERT_TRUE(text.has_value());
    EXPECT_NE(text->find("\"scale\": 1.1\n"), std::string::npos) << *text;
    EXPECT_NE(text->find("\"font_size\": 13.0,"), std::string::npos) << *text;
    // The new zoom reaches the toolkit in that frame's appearance step.
    EXPECT_EQ(quor::applied_appearance(h.context())->scale, 1.1f);

    h.press(vntest::ctrl_key(SDLK_MINUS));
    EXPECT_EQ(h.app().settings.appearance.scale, 1.0f);
    EXPECT_EQ(vn::parse_settings_json(*h.settings_text())->appearance.scale, 1.0f);
}

TEST(Driver, ZoomKeyThatChangesNothingWritesNothing) {
    AppHarness h;
    h.press(vntest::ctrl_key(SDLK_0));
    EXPECT_EQ(h.app().settings.appearance.scale, 1.0f);
    EXPECT_FALSE(fs::exists(h.settings_file()));
}

TEST(Driver, EscapeClosesEveryOpenToolWindowButNotTheAboutBox) {
    AppHarness h;
    vn::App& app = h.app();
    app.show_display = true;
    app.show_export = true;
    app.show_rename = true;
    h.frame();
    EXPECT_TRUE(h.window_visible("vn_display"));
    EXPECT_TRUE(app.show_export);

    h.press(vntest::escape_key());
    EXPECT_FALSE(app.show_display);
    EXPECT_FALSE(app.show_export);
    EXPECT_FALSE(app.show_rename);
    EXPECT_TRUE(app.about.open);
    h.frame();
    EXPECT_FALSE(h.window_visible("vn_display"));
    EXPECT_TRUE(h.window_visible("quor_about"));
}

TEST(Driver, EscapeInTheLoupeAlsoClosesToolWindowsInTheSameFrame) {
    AppHarness h;
    vn::App& app = h.app();
    app.view = vn::ViewMode::Loupe;
    app.show_display = true;
    h.frame();
    h.press(vntest::escape_key());
    EXPECT_FALSE(app.show_display);
}

TEST(Driver, AboutCloseControlClosesWithoutWritingTheSettings) {
    AppHarness h;
    ASSERT_TRUE(h.window_visible("quor_about"));
    h.click(h.close_button_centre("quor_about"));
    EXPECT_FALSE(h.app().about.open);
    EXPECT_FALSE(fs::exists(h.settings_file()));
    h.frame();
    EXPECT_FALSE(h.window_visible("quor_about"));
}

TEST(Driver, AboutCheckBoxSavesTheSettingsInTheSameFrame) {
    AppHarness h;
    h.frames(3);  // the about box settles its height
    ImGuiWindow* about = h.window("quor_about");
    ASSERT_NE(about, nullptr);
    const float x = about->InnerRect.Min.x + ImGui::GetStyle().WindowPadding.x + ImGui::GetFrameHeight() * 0.5f;
    auto found = h.find_in_column("quor_about", h.id_in_window("quor_about", "###vn_about_dont_show"), x);
    ASSERT_TRUE(found.has_value()) << "no check box in the about box";
    const ImVec2 box = *found;
    h.frame({.mouse = box, .left_down = true});
    EXPECT_FALSE(fs::exists(h.settings_file()));
    h.frame({.mouse = box});
    EXPECT_TRUE(h.app().about.dont_show);
    EXPECT_TRUE(h.app().settings.hide_about_on_startup);
    EXPECT_TRUE(h.app().about.open);  // ticking the box does not close the window
    auto saved = vn::parse_settings_json(h.settings_text().value_or(""));
    ASSERT_TRUE(saved.has_value());
    EXPECT_TRUE(saved->hide_about_on_startup);
}

TEST(Driver, SmallWindowAndLargestZoomGivePanelsNoNegativeSize) {
    HarnessOptions o;
    o.window = ImVec2(760, 480);
    o.settings.appearance.scale = 2.0f;
    AppHarness h(o);
    h.frames(3);
    ImGuiContext& g = *h.context();
    int panels = 0;
    for (ImGuiWindow* w : g.Windows) {
        if (!w->WasActive) continue;
        ++panels;
        EXPECT_GE(w->Size.x, 0.0f) << w->Name;
        EXPECT_GE(w->Size.y, 0.0f) << w->Name;
    }
    EXPECT_GT(panels, 5);
}

TEST(Driver, ShutdownStopsTheWorkersAndLeavesNothingToJoin) {
    AppHarness h;
    vn::App& app = h.app();
    auto queue = std::make_shared<vn::DecodeQueue>();
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    app.decode_queue = queue;
    app.exif_cancel = cancel;
    h.shut_down();
    EXPECT_FALSE(app.decode_queue);
    EXPECT_FALSE(app.exif_cancel);
    {
        std::lock_guard lock(queue->mutex);
        EXPECT_TRUE(queue->stop);
    }
    EXPECT_TRUE(cancel->load());
}

namespace {

// A photo folder of one (empty) JPEG whose record has three stars, with nothing saved yet.
struct RatedFolder {
    vntest::Scratch scratch{"driver"};
    fs::path dir = scratch.path;
    std::string photo;
    explicit RatedFolder(vn::App& app) {
        photo = (dir / "a.jpg").string();
        std::ofstream(photo) << "";
        app.current_folder = dir.string();
        app.all_photos = {photo};
        app.displayed = {photo};
        app.current = 0;
        vntest::records(app).meta[photo].stars = 3;
    }
    bool state_written() const { return fs::exists(dir / ".vornetta.json"); }
    bool sidecar_written() const { return fs::exists(dir / "a.xmp"); }
};

}  // namespace

TEST(Driver, PeriodicSaveRunsOnlyStrictlyAfterHalfASecond) {
    AppHarness h;
    vn::App& app = h.app();
    RatedFolder folder(app);
    vntest::records(app).state_dirty = true;
    app.last_flush = vn::Clock::now();
    h.frame();
    EXPECT_FALSE(folder.state_written());
    EXPECT_TRUE(vntest::records(app).state_dirty);

    app.last_flush = vn::Clock::now() - std::chrono::milliseconds(600);
    h.frame();
    wait_for_saves(*app.save_queue);  // written on the save writer thread
    EXPECT_TRUE(folder.state_written());
    EXPECT_FALSE(vntest::records(app).state_dirty);
    EXPECT_FALSE(folder.sidecar_written());  // the sidecar flag was not set
}

// Development values live in the sidecars alone: the periodic save writes them once half a second old, so
// that a crash soon after a slider moved keeps the value, and a slider dragged writes only now and then.
TEST(Driver, SidecarChangeAloneIsSavedOnceHalfASecondOld) {
    AppHarness h;
    vn::App& app = h.app();
    RatedFolder folder(app);
    std::atomic<int> sidecar_saves{0};
    app.save_queue->write = [&sidecar_saves](const vn::SaveSnapshot& s) {
        if (s.sidecars) ++sidecar_saves;
        return vn::write_snapshot(s);
    };
    auto saved_brightness = [&] {
        wait_for_saves(*app.save_queue);
        return folder.sidecar_written() ? vn::read_xmp_values(vntest::slurp(folder.dir / "a.xmp")).adjust.brightness
                                        : -99.0f;
    };
    // Frames for `span`, each first applying `step` (its index) when given, the pointer moving when asked.
    auto frames_for = [&](std::chrono::milliseconds span, bool pointer_moves,
                          const std::function<void(int)>& step = {}) {
        const auto end = std::chrono::steady_clock::now() + span;
        for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
            if (step) step(i);
            vntest::Input input;
            if (pointer_moves) input.mouse = ImVec2(300.0f + static_cast<float>(i % 50), 300.0f);
            h.frame(input);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    };

    // One slider change, nothing else: no save at once, the value on disk within the second.
    app.last_flush = vn::Clock::now() - std::chrono::seconds(5);
    vn::AdjustParams params;
    params.brightness = 0.8f;
    vn::set_adjustments(app, folder.photo, params);
    h.frame();
    EXPECT_FALSE(folder.sidecar_written()) << "a change younger than half a second waits";
    frames_for(std::chrono::milliseconds(1000), false);
    EXPECT_FLOAT_EQ(saved_brightness(), 0.8f);
    EXPECT_FALSE(vntest::records(app).xmp_dirty);

    // A drag of 100 steps over a second: a few saves, the last value on disk once the drag has ended.
    sidecar_saves = 0;
    frames_for(std::chrono::milliseconds(1000), true, [&](int i) {
        params.brightness = 0.01f * static_cast<float>(std::min(i, 99) + 1);
        vn::set_adjustments(app, folder.photo, params);
    });
    const int during = sidecar_saves;
    EXPECT_LE(during, 3) << "a drag writes the sidecars about twice a second at most";
    frames_for(std::chrono::milliseconds(1000), false);
    EXPECT_FLOAT_EQ(saved_brightness(), params.brightness);
    EXPECT_LE(sidecar_saves - during, 1);
}

TEST(Driver, ToolWindowsWithoutContentsStillCloseFromTheirHeader) {
    struct Case {
        const char* id;
        bool vn::App::*flag;
    };
    const Case cases[] = {{"vn_transfer", &vn::App::show_transfer}, {"vn_export", &vn::App::show_export},
                          {"vn_rename", &vn::App::show_rename}, {"vn_ingest", &vn::App::show_ingest},
                          {"vn_ai_console", &vn::App::show_ai_console}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        HarnessOptions o;
        o.settings.hide_about_on_startup = true;
        AppHarness h(o);
        h.app().*c.flag = true;
        h.frames(3);
        ASSERT_TRUE(h.window_visible(c.id));
        const ImRect r = h.window_rect(c.id);
        const ImVec2 pad = ImGui::GetStyle().WindowPadding;
        h.click(ImVec2(r.Max.x - pad.x - 10.0f, r.Min.y + pad.y + 12.0f));
        EXPECT_FALSE(h.app().*c.flag);
    }
}
