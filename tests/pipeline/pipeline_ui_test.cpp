// The pipeline's UI-thread side: the drains, requests, read-ahead and repaints on a bare App, and one run
// from opening a folder to thumbnails on screen and cache files on disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <tuple>
#include <set>
#include <thread>

#include "app/app.h"
#include "app/library/library.h"
#include "app/pipeline/pipeline_ui.h"
#include "decoder/cache.h"
#include "decoder/decoder.h"
#include "host/host.h"
#include "support/cache_root.h"
#include "support/rawgen.h"
#include "support/view_harness.h"
#include "support/records.h"
#include "test_util.h"

namespace vn {
namespace {

namespace fs = std::filesystem;

// Counts the textures that the drains create and release.
struct FakeTextures {
    std::uint32_t next = 1;
    int created = 0, destroyed = 0;
    FakeTextures() {
        quor::set_texture_factory({[this](const std::uint8_t*, std::uint32_t w, std::uint32_t h) {
                                       ++created;
                                       return quor::Texture{next++, w, h};
                                   },
                                   [this](quor::Texture) { ++destroyed; }});
    }
    ~FakeTextures() {
        quor::flush_released_textures();
        quor::set_texture_factory({});
    }
};

// An App with its four result channels, as the program creates it, and an open folder "/f".
struct BareApp {
    std::unique_ptr<App> app = std::make_unique<App>();
    BareApp() {
        auto [ftx, frx] = make_channel<FullImageResult>();
        app->full_image_tx = ftx, app->full_image_rx = std::move(frx);
        auto [etx, erx] = make_channel<ExifResult>();
        app->exif_tx = etx, app->exif_rx = std::move(erx);
        auto [atx, arx] = make_channel<AutoAdjustResult>();
        app->auto_tx = atx, app->auto_rx = std::move(arx);
        auto [rtx, rrx] = make_channel<RenderResult>();
        app->render_tx = rtx, app->render_rx = std::move(rrx);
        app->current_folder = "/f";
    }
    App& operator*() { return *app; }
    App* operator->() { return app.get(); }
};

std::string photo(int i) { return "/f/IMG_" + std::to_string(1000 + i) + ".JPG"; }

RgbaImage image(std::uint32_t w, std::uint32_t h) { return RgbaImage{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4, 100)}; }

FullImageResult preview_result(const std::string& path, std::uint32_t w = 64, std::uint32_t h = 48) {
    FullPreview p;
    p.image = std::make_shared<const RgbaImage>(image(w, h));
    p.small = p.image;
    return {path, std::move(p)};
}

bool g_input_waiting = false;
bool input_waiting() { return g_input_waiting; }

TEST(DrainThumbnails, EverythingWaitingInOneFrameUnlessInputWaits) {
    FakeTextures textures;
    BareApp app;
    auto [tx, rx] = make_channel<ThumbnailResult>();
    app->thumb_rx = std::move(rx);
    for (int i = 0; i < 40; ++i) app->displayed.push_back(photo(i));
    app->thumbs_missing = 40;
    // Input waiting: the frame stops after its first upload, and the next one takes one more.
    quor::set_input_probe(input_waiting);
    g_input_waiting = true;
    for (int i = 0; i < 39; ++i) tx.send({photo(i), image(4, 3)});
    tx.send({photo(39), std::string("broken")});
    drain_thumbnails(*app);
    EXPECT_EQ(app->thumb_textures.size(), 1u);
    EXPECT_EQ(app->thumbs_missing, 39u);
    drain_thumbnails(*app);
    EXPECT_EQ(app->thumb_textures.size(), 2u);
    // No input: the rest in one frame (fake uploads are far within the time budget).
    g_input_waiting = false;
    drain_thumbnails(*app);
    quor::set_input_probe(nullptr);
    EXPECT_EQ(app->thumb_textures.size(), 39u);
    EXPECT_EQ(app->thumb_failures[photo(39)], "broken");
    EXPECT_EQ(app->thumbs_missing, 0u);
    // A second thumbnail of a photo replaces the first and releases it.
    tx.send({photo(0), image(4, 3)});
    drain_thumbnails(*app);
    quor::flush_released_textures();
    EXPECT_EQ(textures.destroyed, 1);
}

TEST(DrainThumbnails, AFrameAnsweringTheUserLeavesTheMissingCountToTheNextFrame) {
    FakeTextures textures;
    BareApp app;
    auto [tx, rx] = make_channel<ThumbnailResult>();
    app->thumb_rx = std::move(rx);
    for (int i = 0; i < 5; ++i) app->displayed.push_back(photo(i));
    app->thumbs_missing = 5;
    tx.send({photo(0), image(4, 3)});
    quor::frame_key_presses().push_back(quor::KeyPress{});
    drain_thumbnails(*app);
    quor::frame_key_presses().clear();
    EXPECT_EQ(app->thumb_textures.size(), 1u);
    EXPECT_EQ(app->thumbs_missing, 5u) << "not recounted in a frame with a key press";
    EXPECT_TRUE(app->thumbs_missing_stale);
    quor::take_repaint_request();
    schedule_repaints(*app);
    EXPECT_EQ(quor::take_repaint_request().count(), 100) << "a frame comes to count them";
    drain_thumbnails(*app);  // nothing to take: the count is made all the same
    EXPECT_EQ(app->thumbs_missing, 4u);
    EXPECT_FALSE(app->thumbs_missing_stale);
}

// n displayed photos, 0 to 29 in view, and a queue stopped so that its workers take nothing and its jobs can be
// read; the thumbnails come from the sender returned.
Sender<ThumbnailResult> displayed_with_stopped_queue(App& app, int n) {
    for (int i = 0; i < n; ++i) app.displayed.push_back(photo(i));
    start_decode_workers(app, {}, {});
    stop_decode_queue(*app.decode_queue);
    auto [tx, rx] = make_channel<ThumbnailResult>();
    app.thumb_rx = std::move(rx);
    set_visible_range(app, 0, 30);
    return tx;
}

// FakeTextures that can also be refilled, remembering the first pixel each texture holds.
struct RefillableTextures : FakeTextures {
    int refilled = 0;
    std::map<std::uint32_t, std::uint8_t> first_pixel;
    RefillableTextures() {
        quor::set_texture_factory({[this](const std::uint8_t* rgba, std::uint32_t w, std::uint32_t h) {
                                       ++created;
                                       first_pixel[next] = rgba[0];
                                       return quor::Texture{next++, w, h};
                                   },
                                   [this](quor::Texture) { ++destroyed; },
                                   [this](quor::Texture t, const std::uint8_t* rgba) {
                                       ++refilled;
                                       first_pixel[t.id] = rgba[0];
                                       return true;
                                   }});
    }
};

TEST(DrainThumbnails, TexturesBeyondTheBudgetAreRefilledByTheNextThumbnailsOfTheirSize) {
    RefillableTextures textures;
    BareApp app;
    const int n = 1000;
    Sender<ThumbnailResult> tx = displayed_with_stopped_queue(*app, n);
    auto thumb = [](std::uint32_t w, std::uint32_t h, std::uint8_t v) {
        return RgbaImage{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4, v)};
    };
    // One result per drain, as frames come, each photo nearer the view than the last: each one past the
    // budget takes the texture of the farthest.
    for (int i = n - 1; i >= 0; --i) {
        tx.send({photo(i), thumb(384, 256, static_cast<std::uint8_t>(i % 251))});
        drain_thumbnails(*app);
    }
    std::uint64_t bytes = 0;
    for (const auto& [p, t] : app->thumb_textures) bytes += std::uint64_t(t.width) * t.height * 4;
    EXPECT_LE(bytes, THUMBNAIL_TEXTURE_BUDGET);
    EXPECT_GT(textures.refilled, 250);
    EXPECT_LE(app->thumb_spares.size(), THUMBNAIL_SPARE_TEXTURES);
    EXPECT_EQ(textures.created, static_cast<int>(app->thumb_textures.size() + app->thumb_spares.size()));
    quor::flush_released_textures();
    EXPECT_EQ(textures.destroyed, 0);
    // Each photo shows its own pixels, and no texture is both in use and a spare or used twice.
    std::set<std::uint32_t> ids;
    for (const auto& [p, t] : app->thumb_textures) {
        EXPECT_TRUE(ids.insert(t.id).second);
        const int i = std::stoi(p.substr(p.size() - 8, 4)) - 1000;
        EXPECT_EQ(textures.first_pixel[t.id], i % 251) << p;
    }
    for (const quor::Texture& t : app->thumb_spares) EXPECT_TRUE(ids.insert(t.id).second);
    // A thumbnail of another size never takes a texture of this size.
    const int created = textures.created;
    tx.send({photo(0), thumb(256, 384, 7)});
    drain_thumbnails(*app);
    EXPECT_EQ(app->thumb_textures[photo(0)].width, 256u);
    EXPECT_EQ(textures.created, created + 1);
    stop_decode_workers(*app);
}

TEST(DrainThumbnails, AFrameTakingManyResultsPastTheBudgetRefillsFarTexturesInsteadOfMakingNewOnes) {
    RefillableTextures textures;
    BareApp app;
    const int n = 1000;
    Sender<ThumbnailResult> tx = displayed_with_stopped_queue(*app, n);
    // The budget filled with photos far below the view (0 to 29), then 60 nearer ones in one frame.
    const int full = static_cast<int>(THUMBNAIL_TEXTURE_BUDGET / (384 * 256 * 4));
    for (int i = 500; i < 500 + full; ++i) tx.send({photo(i), image(384, 256)});
    while (app->thumb_rx->size() > 0) drain_thumbnails(*app);
    const int created = textures.created;
    const int refilled = textures.refilled;
    for (int i = 30; i < 90; ++i) tx.send({photo(i), image(384, 256)});
    drain_thumbnails(*app);
    EXPECT_EQ(app->thumb_rx->size(), 0u);
    EXPECT_EQ(textures.created, created) << "no new texture past the budget";
    EXPECT_EQ(textures.refilled, refilled + 60);
    for (int i = 30; i < 90; ++i) EXPECT_TRUE(app->thumb_textures.count(photo(i)));
    for (int i = 500 + full - 60; i < 500 + full; ++i) {
        EXPECT_FALSE(app->thumb_textures.count(photo(i))) << "the farthest go " << i;
        EXPECT_TRUE(app->thumb_released.count(photo(i)));
    }
    EXPECT_LE(app->thumb_spares.size(), THUMBNAIL_SPARE_TEXTURES);
    // A photo farther than every texture is not uploaded: it is released as it comes.
    const std::size_t missing = app->thumbs_missing;
    tx.send({photo(n - 1), image(384, 256)});
    drain_thumbnails(*app);
    EXPECT_EQ(textures.created + textures.refilled, created + refilled + 60);
    EXPECT_FALSE(app->thumb_textures.count(photo(n - 1)));
    EXPECT_TRUE(app->thumb_released.count(photo(n - 1)));
    EXPECT_EQ(app->thumbs_missing, missing - 1) << "a released photo is not missing";
    stop_decode_workers(*app);
}

TEST(DrainThumbnails, TexturesStayWithinTheirBudgetFarthestFirst) {
    FakeTextures textures;
    BareApp app;
    const int n = 1000;
    Sender<ThumbnailResult> tx = displayed_with_stopped_queue(*app, n);
    app->filmstrip_visible = {500, 510};
    for (int i = 0; i < n; ++i) tx.send({photo(i), image(384, 256)});
    while (app->thumb_rx->size() > 0) drain_thumbnails(*app);
    std::uint64_t bytes = 0;
    for (const auto& [p, t] : app->thumb_textures) bytes += std::uint64_t(t.width) * t.height * 4;
    EXPECT_LE(bytes, THUMBNAIL_TEXTURE_BUDGET);
    EXPECT_GE(app->thumb_textures.size(), THUMBNAIL_TEXTURE_BUDGET / (384 * 256 * 4) - 1) << "the budget is used";
    EXPECT_TRUE(app->thumb_textures.count(photo(0)));
    for (int i = 500; i < 510; ++i) EXPECT_TRUE(app->thumb_textures.count(photo(i))) << "filmstrip cell " << i;
    EXPECT_FALSE(app->thumb_textures.count(photo(n - 1)));
    EXPECT_TRUE(app->thumb_released.count(photo(n - 1)));
    EXPECT_EQ(app->thumbs_missing, 0u) << "a released texture is not missing";

    // Scrolling to the end brings the released photos back into the queue, and only those in view.
    set_visible_range(*app, n - 10, n);
    EXPECT_FALSE(app->thumb_released.count(photo(n - 1)));
    EXPECT_EQ(app->thumbs_missing, 10u);
    {
        std::lock_guard lock(app->decode_queue->mutex);
        EXPECT_EQ(app->decode_queue->jobs.size(), 10u);
        EXPECT_EQ(app->decode_queue->jobs.count(photo(n - 1)), 1u);
    }
    // A range stored on the queue itself: the next drain brings the released photos in view back too.
    const int mid = n - 200;
    ASSERT_TRUE(app->thumb_released.count(photo(mid)));
    set_visible_range(*app->decode_queue, mid, mid + 5);
    drain_thumbnails(*app);
    EXPECT_FALSE(app->thumb_released.count(photo(mid)));
    EXPECT_EQ(app->thumbs_missing, 15u);
    // The library's refresh leaves released photos out of the queue.
    DecodeJobs jobs;
    for (int i = 0; i < n; ++i)
        if (!app->thumb_textures.count(photo(i))) jobs.emplace_back(photo(i), i);
    set_decode_jobs(*app, jobs);
    EXPECT_EQ(app->thumbs_missing, jobs.size() - app->thumb_released.size());
    stop_decode_workers(*app);
}

TEST(ThumbnailReach, TheBudgetSharedByBothSidesOfTheView) {
    struct Case {
        std::uint64_t start, end, count, fit, reach;
    };
    const std::uint64_t all = ~std::uint64_t(0);
    for (const Case& c : std::vector<Case>{
             {0, 0, 1000, 244, 244},     // nothing drawn yet: the first photos
             {0, 40, 1000, 244, 204},    // at the top: everything below
             {500, 540, 1000, 244, 102}, // in the middle: half on each side
             {960, 1000, 1000, 244, 204},
             {10, 50, 1000, 244, 194},   // near the top: the ten above, the rest below
             {0, 40, 200, 244, all},     // every photo fits
             {0, 300, 1000, 244, 0},     // more in view than fit
             {990, 1200, 1000, 244, 234},  // a range past the end, as after the list shrank
         }) {
        EXPECT_EQ(thumbnail_reach(c.start, c.end, c.count, c.fit), c.reach) << c.start << "-" << c.end << " of " << c.count;
    }
}

TEST(DrainThumbnails, PhotosOnlyCachedAreSetAsideAndComeBackInView) {
    FakeTextures textures;
    BareApp app;
    Sender<ThumbnailResult> tx = displayed_with_stopped_queue(*app, 1000);
    tx.send({photo(0), image(384, 256)});
    tx.send({photo(600), ThumbnailCached{}});
    tx.send({photo(0), ThumbnailCached{}});  // a late note for a photo that has its texture keeps it
    drain_thumbnails(*app);
    EXPECT_EQ(app->thumbs_last_taken, 3u);
    EXPECT_TRUE(app->thumb_textures.count(photo(0)));
    EXPECT_FALSE(app->thumb_released.count(photo(0)));
    EXPECT_FALSE(app->thumb_textures.count(photo(600)));
    EXPECT_TRUE(app->thumb_released.count(photo(600)));
    // The reach handed to the queue: 30 in view, the rest of the budget below.
    {
        std::lock_guard lock(app->decode_queue->mutex);
        EXPECT_EQ(app->decode_queue->reach, THUMBNAIL_TEXTURE_BUDGET / (384 * 256 * 4) - 30);
    }
    set_visible_range(*app, 595, 605);
    EXPECT_FALSE(app->thumb_released.count(photo(600)));
    std::lock_guard lock(app->decode_queue->mutex);
    EXPECT_EQ(app->decode_queue->jobs.count(photo(600)), 1u);
}

TEST(DrainDecodeResults, RecencyCacheAndFailures) {
    FakeTextures textures;
    BareApp app;
    app->view = ViewMode::Loupe;  // the loupe uploads each preview as it arrives
    for (int i = 0; i < 4; ++i) {
        app->pending_full.insert(photo(i));
        app->full_image_tx.send(preview_result(photo(i)));
    }
    app->full_image_tx.send({photo(9), std::string("no embedded JPEG preview found")});
    app->pending_full.insert(photo(9));
    app->full_image_tx.send(preview_result("/elsewhere/IMG_1.JPG"));  // a folder no longer open
    drain_decode_results(*app);
    EXPECT_TRUE(app->pending_full.empty());
    EXPECT_EQ(app->full_images.size(), 3u);
    EXPECT_FALSE(app->full_images.count(photo(0)));
    EXPECT_FALSE(app->thumb_images.count(photo(0)));
    EXPECT_TRUE(texture_cache_peek(app->preview_textures, photo(0)));
    EXPECT_TRUE(app->histograms.count(photo(0)));
    EXPECT_TRUE(app->focus_maps.count(photo(0)));
    EXPECT_FALSE(app->histograms.count(photo(9)));
    EXPECT_FALSE(texture_cache_peek(app->preview_textures, "/elsewhere/IMG_1.JPG"));
    EXPECT_EQ(app->full_image_order, (std::vector<std::string>{photo(1), photo(2), photo(3)}));

    for (int i = 4; i < 25; ++i) app->full_image_tx.send(preview_result(photo(i)));
    drain_decode_results(*app);
    EXPECT_FALSE(texture_cache_peek(app->preview_textures, photo(0)));
    request_full_image(*app, photo(0));
    request_full_image(*app, photo(0));
    EXPECT_EQ(app->pending_full.size(), 1u);
    request_full_image(*app, photo(5));  // cached: nothing
    EXPECT_EQ(app->pending_full.size(), 1u);
    // The job for a missing file comes back as an error and ends the pending state.
    for (int i = 0; i < 200 && !app->pending_full.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        drain_decode_results(*app);
    }
    EXPECT_TRUE(app->pending_full.empty());
}

TEST(DrainDecodeResults, TheGridKeepsThePreviewAndUploadsItOnlyWhenAViewDrawsIt) {
    FakeTextures textures;
    BareApp app;
    app->view = ViewMode::Grid;
    app->pending_full.insert(photo(1));
    app->full_image_tx.send(preview_result(photo(1)));
    drain_decode_results(*app);
    EXPECT_EQ(textures.created, 0);
    EXPECT_TRUE(app->full_images.count(photo(1)));
    EXPECT_TRUE(app->histograms.count(photo(1)));
    // Decoded already: not asked for again while it waits for a view.
    request_full_image(*app, photo(1));
    EXPECT_TRUE(app->pending_full.empty());
    EXPECT_FALSE(preview_texture(*app, photo(2)));
    const std::optional<quor::Texture> tex = preview_texture(*app, photo(1));
    ASSERT_TRUE(tex && *tex);
    EXPECT_EQ(textures.created, 1);
    EXPECT_TRUE(texture_cache_peek(app->preview_textures, photo(1)));
    // The second look uses the cached texture.
    EXPECT_EQ(preview_texture(*app, photo(1))->id, tex->id);
    EXPECT_EQ(textures.created, 1);
    // Leaving the grid for the loupe uploads what arrives at once, for the read-ahead.
    app->view = ViewMode::Loupe;
    app->pending_full.insert(photo(2));
    app->full_image_tx.send(preview_result(photo(2)));
    drain_decode_results(*app);
    EXPECT_EQ(textures.created, 2);
    EXPECT_TRUE(texture_cache_peek(app->preview_textures, photo(2)));
}

TEST(DrainDecodeResults, AFailedPreviewOrProposalIsNeverRequestedAgainInTheFolder) {
    FakeTextures textures;
    BareApp app;
    app->pending_full.insert(photo(1));
    app->full_image_tx.send({photo(1), std::string("Bogus DQT index 15")});
    app->pending_auto.insert(photo(2));
    app->auto_tx.send({photo(2), {}, {}, "Bogus DQT index 15"});
    drain_decode_results(*app);
    drain_auto_results(*app);
    EXPECT_TRUE(app->pending_full.empty());
    EXPECT_TRUE(app->pending_auto.empty());
    EXPECT_EQ(app->preview_failures, (std::set<std::string>{photo(1), photo(2)}));
    // The loupe and its read-ahead ask again every frame: nothing is queued, nothing keeps frames coming.
    for (int frame = 0; frame < 3; ++frame) request_full_image(*app, photo(1));
    EXPECT_TRUE(app->pending_full.empty());
}

// A failed load stands while its file keeps the size and time the load found; once they change, focusing
// the photo anew forgets the failure (the views then ask again, the thumbnail is queued again).
TEST(FailedLoads, FocusedAnewAfterItsFileChangedTheyAreTriedAgain) {
    vntest::Scratch dir("retry_focus");
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> change;  // done between the failed load and the new focus
        bool stamp_recorded;                          // the failure came with the file's stamp
        bool focus_leaves;                            // the focus moves away before it comes back
        bool forgotten;
    };
    auto grow = [](const fs::path& f) { rawgen::write_file(f, rawgen::Bytes(300, 0x11)); };
    const std::vector<Case> cases = {
        {"unchanged", [](const fs::path&) {}, true, true, false},
        {"completed (larger)", grow, true, true, true},
        {"rewritten at the same size, later", [](const fs::path& f) {
             fs::last_write_time(f, fs::last_write_time(f) + std::chrono::seconds(3));
         }, true, true, true},
        {"removed", [](const fs::path& f) { fs::remove(f); }, true, true, true},
        {"completed while it stayed focused", grow, true, false, false},
        {"no stamp: the file as first looked at again counts", grow, false, true, false},
    };
    for (const Case& c : cases) {
        BareApp app;
        app->current_folder = dir.path.string();
        const fs::path file = dir.path / "IMG_1.JPG";
        rawgen::write_file(file, rawgen::Bytes(100, 0x11));
        const std::string photo = file.string(), other = (dir.path / "IMG_2.JPG").string();
        app->displayed = {other, photo};
        app->current = 1;
        app->decode_queue = make_decode_queue({});
        stop_decode_queue(*app->decode_queue);  // only to read the jobs back
        auto [tx, rx] = make_channel<ThumbnailResult>();
        app->thumb_rx = std::move(rx);
        const LoadStamp stamp = c.stamp_recorded ? load_stamp(photo) : LoadStamp{};
        retry_changed_focus(*app, photo);
        app->pending_full.insert(photo);
        app->full_image_tx.send({photo, std::string("Premature end of JPEG file"), stamp});
        tx.send({photo, std::string("Premature end of JPEG file"), stamp});
        drain_decode_results(*app);
        drain_thumbnails(*app);
        if (!c.stamp_recorded) {
            app->preview_failure_stamps.clear();
            app->thumb_failure_stamps.clear();
        }
        c.change(file);
        auto look_again = [&] {
            if (c.focus_leaves) retry_changed_focus(*app, other);
            retry_changed_focus(*app, photo);
        };
        look_again();
        EXPECT_EQ(app->preview_failures.count(photo) == 0, c.forgotten) << c.what;
        EXPECT_EQ(app->thumb_failures.count(photo) == 0, c.forgotten) << c.what;
        {
            std::lock_guard lock(app->decode_queue->mutex);
            const auto job = app->decode_queue->jobs.find(photo);
            EXPECT_EQ(job != app->decode_queue->jobs.end(), c.forgotten) << c.what;
            if (job != app->decode_queue->jobs.end()) {
                EXPECT_EQ(job->second, 1u) << "queued at its place";
            }
        }
        if (!c.stamp_recorded) {
            // From then on a change is seen.
            rawgen::write_file(file, rawgen::Bytes(400, 0x11));
            look_again();
            EXPECT_FALSE(app->preview_failures.count(photo)) << c.what;
            EXPECT_FALSE(app->thumb_failures.count(photo)) << c.what;
        }
        fs::remove(file);
    }
}

TEST(DrainAutoAndRenders, OrderBudgetsAndBusyFlags) {
    FakeTextures textures;
    BareApp app;
    app->renders_lo[photo(0)] = {quor::Texture{900, 1, 1}, AdjustParams{}};
    for (int i = 0; i < 5; ++i) {
        AdjustParams a;
        a.contrast = float(i + 1);
        app->pending_auto.insert(photo(i));
        app->auto_tx.send({photo(i), a, image(8, 8), {}});
    }
    app->pending_auto.insert(photo(7));
    app->auto_tx.send({photo(7), {}, {}, "file not found"});
    drain_auto_results(*app);
    EXPECT_TRUE(app->pending_auto.empty());
    EXPECT_EQ(app->auto_preview_order, (std::vector<std::string>{photo(1), photo(2), photo(3), photo(4)}));
    EXPECT_FALSE(app->auto_previews.count(photo(0)));
    EXPECT_FALSE(app->auto_previews.count(photo(7)));
    EXPECT_EQ(vntest::records(*app).adjustments[photo(0)].contrast, 1.0f);
    EXPECT_FALSE(vntest::records(*app).adjustments.count(photo(7)));
    EXPECT_FALSE(app->renders_lo.count(photo(0)));
    EXPECT_TRUE(vntest::records(*app).xmp_dirty);
    EXPECT_FALSE(vntest::records(*app).state_dirty);
    // The first photo again: it moves to the end, nothing else leaves.
    app->auto_tx.send({photo(1), {}, image(8, 8), {}});
    drain_auto_results(*app);
    EXPECT_EQ(app->auto_preview_order, (std::vector<std::string>{photo(2), photo(3), photo(4), photo(1)}));

    app->render_hi_busy = app->render_lo_busy = true;
    AdjustParams p;
    p.clarity = 25;
    app->render_tx.send({photo(0), image(8, 8), p, false, {}});
    app->render_tx.send({photo(1), {}, p, true, "cannot read"});
    drain_render_results(*app);
    EXPECT_FALSE(app->render_hi_busy);
    EXPECT_FALSE(app->render_lo_busy);
    ASSERT_TRUE(app->renders_hi.count(photo(0)));
    EXPECT_EQ(app->renders_hi[photo(0)].second, p);
    EXPECT_FALSE(app->renders_lo.count(photo(1)));
}

TEST(DrainExif, AFrameAnsweringTheUserTakesAFewAndTheRestComeInBackgroundFrames) {
    BareApp app;
    for (int i = 0; i < 100; ++i) app->exif_tx.send({photo(i), ExifInfo{}});
    quor::take_repaint_request();
    schedule_repaints(*app);
    EXPECT_EQ(quor::take_repaint_request().count(), 400) << "waiting summaries call for a frame";
    quor::frame_key_presses().push_back(quor::KeyPress{});
    drain_exif_results(*app);
    quor::frame_key_presses().clear();
    EXPECT_EQ(app->exif.size(), EXIF_RESULTS_WITH_INPUT);
    drain_exif_results(*app);
    EXPECT_EQ(app->exif.size(), 100u);
    app->bursts_dirty = false;  // the regrouping's own frame aside
    schedule_repaints(*app);
    EXPECT_LT(quor::take_repaint_request().count(), 0) << "none left: no frame";
}

TEST(DrainExif, FirstSummariesFlagTheRegrouping) {
    BareApp app;
    app->pending_exif.insert(photo(0));
    app->exif_tx.send({photo(0), ExifInfo{}});
    drain_exif_results(*app);
    EXPECT_TRUE(app->bursts_dirty);
    EXPECT_TRUE(app->pending_exif.empty());
    app->bursts_dirty = false;
    ExifInfo e;
    e.iso = 100;
    app->exif_tx.send({photo(0), e});
    drain_exif_results(*app);
    EXPECT_FALSE(app->bursts_dirty) << "a new summary for a photo that had one";
    EXPECT_EQ(app->exif[photo(0)].iso, 100u);
}

TEST(ReadAhead, ShownPhotoFirstThenNeighbours) {
    FakeTextures textures;
    BareApp app;
    for (int i = 0; i < 6; ++i) app->displayed.push_back(photo(i));
    app->current = 0;
    app->view = ViewMode::Grid;
    loupe_read_ahead(*app);
    EXPECT_TRUE(app->pending_full.empty());

    app->view = ViewMode::Loupe;
    loupe_read_ahead(*app);
    EXPECT_EQ(app->pending_full, (std::set<std::string>{photo(0)}));
    EXPECT_EQ(app->pending_exif, (std::set<std::string>{photo(0)}));
    // Its preview arrives: +1 and +2 follow, -1 and -2 lie before the list.
    app->pending_full.clear();
    texture_cache_insert(app->preview_textures, photo(0), quor::Texture{1, 1, 1});
    loupe_read_ahead(*app);
    EXPECT_EQ(app->pending_full, (std::set<std::string>{photo(1), photo(2)}));

    app->pending_full.clear();
    app->open_burst = std::vector<std::string>{photo(4), photo(0)};
    app->burst_index = 1;
    loupe_read_ahead(*app);
    EXPECT_EQ(app->pending_full, (std::set<std::string>{photo(4)}));
    app->pending_full.clear();
    app->burst_index = 5;  // out of range: no read-ahead at all
    loupe_read_ahead(*app);
    EXPECT_TRUE(app->pending_full.empty());
}

TEST(OpenFolder, WhichResultsBelongToIt) {
    const std::vector<std::tuple<const char*, const char*, bool>> cases = {
        {"/f/shoot", "/f/shoot/a.jpg", true},
        {"/f/shoot", "/f/shoot/sub/a.jpg", false},
        {"/f/shoot", "/f/shooting/a.jpg", false},
        {"/f/shoot", "/f/shoo/a.jpg", false},
        {"/f/shoot", "/f/a.jpg", false},
        {"/f/shoot", "/f/shoot/./a.jpg", true},         // the same folder written differently
        {"/f/shoot", "/f/x/../shoot/a.jpg", true},
        {"/f/shoot/", "/f/shoot/a.jpg", true},
        {"/f/./shoot", "/f/shoot/a.jpg", true},
    };
    for (const auto& [folder, path, expected] : cases) {
        BareApp app;
        app->current_folder = std::string(folder);
        EXPECT_EQ(in_open_folder(*app, path), expected) << folder << " " << path;
    }
    BareApp none;
    EXPECT_FALSE(in_open_folder(*none, "/f/shoot/a.jpg"));
}

TEST(Repaints, ConditionsAndDelays) {
    BareApp app;
    quor::take_repaint_request();
    schedule_repaints(*app);
    EXPECT_LT(quor::take_repaint_request().count(), 0) << "idle: no repaint";
    struct Case {
        std::function<void(App&)> set;
        long ms;
    };
    const std::vector<Case> cases = {
        // Background work is shown in batches, at once only when a batch of thumbnails waits; thumbnails
        // of photos out of view in larger batches and less often.
        {[](App& a) { a.thumbs_missing = 3; }, 400},
        {[](App& a) {
             a.displayed = {photo(0), photo(1)};
             a.filmstrip_visible = {1, 2};
             a.thumbs_missing = 1;
         },
         100},
        {[](App& a) { a.bursts_dirty = true; }, 100},
        {[](App& a) { a.pending_exif.insert("/f/x.jpg"); }, 400},
        {[](App& a) {
             a.thumbs_missing = 100;
             a.displayed = {photo(0)};
             a.filmstrip_visible = {0, 1};
             auto [tx, rx] = make_channel<ThumbnailResult>();
             for (std::size_t i = 0; i < THUMBNAIL_BATCH; ++i) tx.send({photo(int(i)), image(4, 3)});
             a.thumb_rx = std::move(rx);
         },
         0},
        {[](App& a) {
             a.thumbs_missing = 100;
             auto [tx, rx] = make_channel<ThumbnailResult>();
             for (std::size_t i = 0; i < THUMBNAIL_BATCH; ++i) tx.send({photo(int(i)), image(4, 3)});
             a.thumb_rx = std::move(rx);
         },
         400},
        {[](App& a) {
             a.thumbs_missing = THUMBNAIL_BATCH;  // the last ones
             auto [tx, rx] = make_channel<ThumbnailResult>();
             for (std::size_t i = 0; i < THUMBNAIL_BATCH; ++i) tx.send({photo(int(i)), image(4, 3)});
             a.thumb_rx = std::move(rx);
         },
         0},
        {[](App& a) {
             a.thumbs_missing = 200;
             auto [tx, rx] = make_channel<ThumbnailResult>();
             for (std::size_t i = 0; i < THUMBNAIL_BATCH_OUT_OF_VIEW; ++i) tx.send({photo(int(i)), image(4, 3)});
             a.thumb_rx = std::move(rx);
         },
         0},
        {[](App& a) {  // the last frame took a full batch: the workers wait for room
             a.thumbs_missing = 500;
             a.thumbs_last_taken = THUMBNAIL_BATCH_OUT_OF_VIEW;
         },
         0},
        // A full preview wakes the window itself; the grid polls for it only as a fallback.
        {[](App& a) { a.pending_full.insert("/f/x.jpg"); }, 250},
        {[](App& a) {
             a.view = ViewMode::Loupe;
             a.pending_full.insert("/f/x.jpg");
         },
         30},
        {[](App& a) { a.render_hi_busy = true; }, 30},
        {[](App& a) { a.pending_auto.insert("/f/x.jpg"); }, 30},
        {[](App& a) {
             a.ai_worker.emplace();
             a.ai_worker->pending = std::make_shared<std::atomic<std::uint32_t>>(2);
         },
         30},
        {[](App& a) { a.ingest_scanning = true; }, 100},
        {[](App& a) { a.show_ingest = true; }, 500},
    };
    for (const Case& c : cases) {
        BareApp fresh;
        c.set(*fresh);
        schedule_repaints(*fresh);
        EXPECT_EQ(quor::take_repaint_request().count(), c.ms);
    }
}

// Between frames the workers wake the window for the next batch: its size is left in the queue.
TEST(Repaints, TheBatchTheWorkersWakeTheWindowFor) {
    struct Case {
        std::uint64_t missing;
        bool in_view;         // a photo in the filmstrip's view still waits
        std::size_t waiting;  // results in the channel
        std::size_t wake_at;
        long ms;
    };
    const std::vector<Case> cases = {
        {500, false, 0, THUMBNAIL_BATCH_OUT_OF_VIEW, 400},
        {500, true, 0, THUMBNAIL_BATCH, 100},
        {10, false, 0, 10, 400},                // the last ten: the tenth result makes the batch
        {500, true, THUMBNAIL_BATCH, 0, 0},     // a batch already waits: the frame comes at once
        {0, false, 0, 0, -1},
    };
    for (const Case& c : cases) {
        BareApp app;
        app->decode_queue = make_decode_queue({});
        app->decode_queue->wake_window_at.store(77);
        app->thumbs_missing = c.missing;
        if (c.in_view) {
            app->displayed = {photo(0)};
            app->filmstrip_visible = {0, 1};
        }
        auto [tx, rx] = make_channel<ThumbnailResult>();
        for (std::size_t i = 0; i < c.waiting; ++i) tx.send({photo(int(i) + 1), image(4, 3)});
        app->thumb_rx = std::move(rx);
        quor::take_repaint_request();
        schedule_repaints(*app);
        EXPECT_EQ(app->decode_queue->wake_window_at.load(), c.wake_at) << c.missing << " " << c.waiting;
        EXPECT_EQ(quor::take_repaint_request().count(), c.ms) << c.missing << " " << c.waiting;
    }
}

// Frames of the real driver, `after` run at the end of each, until `done` holds or 20 s have passed.
bool frames_until(vntest::ViewHarness& ui, App& app, const std::function<bool()>& done,
                  const std::function<void()>& after = [] {}) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        ui.frame([&] { draw_frame(app, ui.context()); });
        after();
        if (done()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// A folder opened through the real driver (disk cache in the scratch folder) whose photos are whole or cut
// in half, as a copy under way leaves them.
struct FolderWithCutPhotos {
    vntest::Scratch dir;
    fs::path folder = dir.path / "shoot";
    rawgen::Bytes whole = rawgen::make_jpeg(1600, 1067, 90, 3);
    FakeTextures textures;
    vntest::ViewHarness ui;
    BareApp app;
    FolderWithCutPhotos(const std::string& name, const std::vector<std::pair<std::string, bool>>& photos)
        : dir(name) {
        vntest::set_thumbnail_cache_root(std::optional<fs::path>(dir.path / "cache"));
        fs::create_directories(folder);
        std::uint32_t seed = 10;
        for (const auto& [file, cut] : photos)
            rawgen::write_file(folder / file, cut ? rawgen::Bytes(whole.begin(), whole.begin() + whole.size() / 2)
                                                  : rawgen::make_jpeg(1200, 800, 85, seed++));
        app->current_folder.reset();
        open_folder(*app, folder.string());
    }
    ~FolderWithCutPhotos() {
        stop_decode_workers(*app);
        vntest::set_thumbnail_cache_root(std::nullopt);
    }
    std::string path(const std::string& file) const { return (folder / file).string(); }
    void complete(const std::string& file) const { rawgen::write_file(folder / file, whole); }
};

// A photo opened in the loupe while its file was still being written: its preview and thumbnail fail;
// while it stays damaged it is decoded once, however often it is shown again; once complete, it comes back
// when it is shown again.
TEST(EndToEnd, ALoupePhotoThatFailedWhileBeingWrittenComesBackOnceComplete) {
    FolderWithCutPhotos f("loupe_retry", {{"A.JPG", false}, {"B.JPG", true}, {"C.JPG", false}});
    App& app = *f.app;
    ASSERT_EQ(app.displayed.size(), 3u);
    const std::string b = f.path("B.JPG");
    app.view = ViewMode::Loupe;
    app.current = 1;
    // Full-preview loads of B: a request stays pending at least until the next frame's drain.
    int requests = 0;
    bool was_pending = false;
    auto count = [&] {
        const bool pending = app.pending_full.count(b) > 0;
        if (pending && !was_pending) ++requests;
        was_pending = pending;
    };
    auto show = [&](std::size_t position, const std::function<bool()>& done) {
        app.current = position;
        return frames_until(f.ui, app, done, count);
    };
    ASSERT_TRUE(show(1, [&] { return app.preview_failures.count(b) && app.thumb_failures.count(b); }));
    EXPECT_EQ(requests, 1);
    // Away and back while the file stays as it was: nothing is decoded again.
    for (std::size_t position : {0, 2, 1}) {
        int frames = 0;
        ASSERT_TRUE(show(position, [&] { return ++frames == 20; }));
    }
    EXPECT_EQ(requests, 1);
    EXPECT_TRUE(app.preview_failures.count(b));
    // The copy ends; the loupe shows it once it comes back to it.
    f.complete("B.JPG");
    int frames = 0;
    ASSERT_TRUE(show(1, [&] { return ++frames == 20; }));
    EXPECT_EQ(requests, 1) << "not asked again before it is shown again";
    ASSERT_TRUE(show(2, [&] { return texture_cache_peek(app.preview_textures, f.path("C.JPG")); }));
    EXPECT_TRUE(show(1, [&] { return texture_cache_peek(app.preview_textures, b) && app.thumb_textures.count(b); }));
    EXPECT_EQ(requests, 2);
    EXPECT_FALSE(app.preview_failures.count(b));
    EXPECT_FALSE(app.thumb_failures.count(b));
}

// The grid's failed thumbnails: a file that was completed is decoded again once its cell is drawn after
// the look period; one that stays damaged is never decoded again.
TEST(EndToEnd, AFailedGridThumbnailComesBackOnceItsFileIsComplete) {
    FolderWithCutPhotos f("grid_retry", {{"A.JPG", false}, {"B.JPG", true}, {"D.JPG", true}});
    App& app = *f.app;
    ASSERT_EQ(app.displayed.size(), 3u);
    const std::string b = f.path("B.JPG"), d = f.path("D.JPG");
    app.current = 0;
    // D must stay failed at every frame's end: forgetting it would queue it again.
    bool d_asked_again = false;
    auto watch_d = [&] { d_asked_again |= app.thumb_failures.count(d) == 0; };
    ASSERT_TRUE(frames_until(f.ui, app, [&] { return app.thumb_failures.size() == 2 && app.thumbs_missing == 0; }));
    f.complete("B.JPG");
    // Looked at when the failure came in: not again within the period.
    int frames = 0;
    ASSERT_TRUE(frames_until(f.ui, app, [&] { return ++frames == 10; }, watch_d));
    EXPECT_TRUE(app.thumb_failures.count(b));
    app.failed_cell_looks.looked_at -= FAILED_THUMBNAIL_LOOK_PERIOD;
    EXPECT_TRUE(frames_until(f.ui, app, [&] { return app.thumb_textures.count(b) > 0; }, watch_d));
    EXPECT_FALSE(app.thumb_failures.count(b));
    frames = 0;
    ASSERT_TRUE(frames_until(f.ui, app, [&] { return ++frames == 10; }, watch_d));
    EXPECT_FALSE(d_asked_again);
    EXPECT_TRUE(app.thumb_failures.count(d));
    EXPECT_GT(app.failed_cell_looks.looked_at, Clock::now() - FAILED_THUMBNAIL_LOOK_PERIOD)
        << "looked at again once the period had passed";
}

// A failed photo that stays in view (a grid cell, the loupe's photo) asks for the frame of its next look, so
// that an idle window sees the file completed without any input; once the period has passed, that frame
// brings it back without a change of focus.
TEST(EndToEnd, AFailedPhotoInViewIsLookedAtAgainWithoutInput) {
    FolderWithCutPhotos f("idle_retry", {{"A.JPG", false}, {"B.JPG", true}});
    App& app = *f.app;
    const std::string b = f.path("B.JPG");
    app.current = 1;
    ASSERT_TRUE(frames_until(f.ui, app, [&] { return app.thumb_failures.count(b) && app.preview_failures.count(b); }));
    auto asks_for_next_look = [&](const char* where) {
        for (int frame = 0; frame < 3; ++frame) {
            quor::take_repaint_request();
            f.ui.frame([&] { draw_frame(app, f.ui.context()); });
            const auto ms = quor::take_repaint_request();
            EXPECT_GE(ms.count(), 0) << where << ": no frame asked for";
            EXPECT_LE(ms, FAILED_THUMBNAIL_LOOK_PERIOD + std::chrono::milliseconds(1)) << where;
        }
    };
    asks_for_next_look("grid");
    app.view = ViewMode::Loupe;
    asks_for_next_look("loupe");

    f.complete("B.JPG");
    app.failures_focus_looked_at -= FAILED_THUMBNAIL_LOOK_PERIOD;
    ASSERT_TRUE(frames_until(f.ui, app, [&] {
        return texture_cache_peek(app.preview_textures, b) && app.thumb_textures.count(b);
    }));
    EXPECT_EQ(focused_photo(app), b);
    EXPECT_FALSE(app.preview_failures.count(b));
}

// Failed cells in view whose failures came at different moments wake an idle window once a period, all
// looked at in that one frame, not once per cell.
TEST(EndToEnd, FailedCellsInViewWakeAnIdleWindowOnceAPeriod) {
    using std::chrono::milliseconds;
    FolderWithCutPhotos f("cells_retry", {{"A.JPG", false}, {"B.JPG", true}, {"D.JPG", true}});
    App& app = *f.app;
    app.current = 0;
    ASSERT_TRUE(frames_until(f.ui, app, [&] {
        return app.thumb_failures.size() == 2 && app.thumbs_missing == 0 && app.pending_exif.empty() &&
               app.exif_rx.size() == 0;
    }));
    // B's failure is taken again 300 ms after D's (its file as it is now).
    std::this_thread::sleep_for(milliseconds(300));
    app.thumb_failure_stamps.erase(f.path("B.JPG"));
    quor::take_repaint_request();
    f.ui.frame([&] { draw_frame(app, f.ui.context()); });
    // As the host of an idle window: a frame only when the last one asked for it, for a period and a bit, which
    // holds D's next look and, 300 ms later, the one B would have on its own.
    const auto end = Clock::now() + FAILED_THUMBNAIL_LOOK_PERIOD + milliseconds(300);
    int wakes = 0;
    for (;;) {
        const milliseconds delay = quor::take_repaint_request();
        ASSERT_GE(delay.count(), 0) << "no frame asked for the next look";
        if (Clock::now() + delay > end) break;
        std::this_thread::sleep_for(delay);
        f.ui.frame([&] { draw_frame(app, f.ui.context()); });
        ++wakes;
    }
    EXPECT_EQ(wakes, 1);
    EXPECT_EQ(app.thumb_failures.size(), 2u) << "both stay damaged";
}

// From open_folder to textures on screen and cache files on disk, through draw_frame.
TEST(EndToEnd, OpenFolderFillsTheGridAndTheCache) {
    vntest::Scratch dir("e2e");
    const fs::path cache_root = dir.path / "cache" / "vornetta" / "v3";
    vntest::set_thumbnail_cache_root(std::optional<fs::path>(cache_root));
    const fs::path folder = dir.path / "shoot";
    fs::create_directories(folder);
    rawgen::ExifFields e;
    e.make = "SONY";
    e.model = "ILCE-6000";
    for (int i = 0; i < 6; ++i) {
        e.date_time_original = "2024:06:01 14:03:2" + std::to_string(i);
        rawgen::write_file(folder / ("DSC0" + std::to_string(i) + ".JPG"), rawgen::make_jpeg(1200, 800, 85, i, e));
    }
    rawgen::TiffRawSpec spec;
    spec.exif = e;
    spec.sub_jpegs = {rawgen::make_jpeg(160, 120), rawgen::make_jpeg(1620, 1080)};
    rawgen::write_file(folder / "DSC10.ARW", rawgen::make_tiff_raw(spec));
    rawgen::write_file(folder / "broken.JPG", rawgen::Bytes{0xFF, 0xD8, 0xFF});

    FakeTextures textures;
    vntest::ViewHarness ui;
    BareApp app;
    app->current_folder.reset();
    open_folder(*app, folder.string());
    ASSERT_EQ(app->all_photos.size(), 8u);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do {
        ui.frame([&] { draw_frame(*app, ui.context()); });
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while ((app->thumbs_missing > 0 || app->exif.size() < 8) && std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(app->thumbs_missing, 0u);
    EXPECT_EQ(app->thumb_textures.size(), 7u);
    EXPECT_EQ(app->thumb_failures.size(), 1u);
    EXPECT_TRUE(app->thumb_failures.count((folder / "broken.JPG").string()));
    EXPECT_EQ(app->exif.size(), 8u);
    for (const auto& [path, tex] : app->thumb_textures) {
        EXPECT_LE(std::max(tex.width, tex.height), 384u) << path;
        const fs::path cache = thumbnail_cache_path_under(cache_root, path);
        ASSERT_TRUE(fs::exists(cache)) << cache;
    }
    EXPECT_FALSE(fs::exists(thumbnail_cache_path_under(cache_root, (folder / "broken.JPG").string())));

    // A second folder while nothing is pending: the first folder's results never reach its maps.
    const fs::path other = dir.path / "other";
    fs::create_directories(other);
    rawgen::write_file(other / "A.JPG", rawgen::make_jpeg(300, 200));
    open_folder(*app, other.string());
    for (int i = 0; i < 200 && app->thumbs_missing > 0; ++i) {
        ui.frame([&] { draw_frame(*app, ui.context()); });
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(app->thumb_textures.size(), 1u);
    for (const auto& [path, tex] : app->thumb_textures) EXPECT_EQ(fs::path(path).parent_path(), other);
    stop_decode_workers(*app);
    vntest::set_thumbnail_cache_root(std::nullopt);
}

}  // namespace
}  // namespace vn
