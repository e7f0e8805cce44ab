// Window options built from the application's window description.
#include <gtest/gtest.h>

#include <imgui.h>

#include <cfloat>
#include <string>
#include <vector>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>
#pragma GCC diagnostic pop

#include "app/version.h"
#include "host/host.h"

namespace {

// The title the window takes: the program's name, an em dash and its version.
const std::string kTitle = std::string("Vornetta \xE2\x80\x94 v") + vn::APP_VERSION;

// Leaves icon_png untouched, so the title test sees a description with no icon and the icon test
// can set that one field on a fresh copy per case.
quor::WindowSpec vornetta_spec() {
    quor::WindowSpec spec;
    spec.name = "Vornetta";
    spec.version = vn::APP_VERSION;
    spec.inner_size = {1400, 900};
    spec.min_inner_size = {760, 480};
    return spec;
}

// Fills a w by h image with one RGBA colour and returns it encoded as a PNG in memory, so no image
// file is needed on disk.
std::vector<std::uint8_t> png_of(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    std::vector<std::uint8_t> px(static_cast<std::size_t>(w * h * 4));
    for (std::size_t i = 0; i < px.size(); i += 4) px[i] = r, px[i + 1] = g, px[i + 2] = b, px[i + 3] = a;
    std::vector<std::uint8_t> out;
    // The encoder hands its output to the callback, with the address of out as the context
    // pointer. The stride is w * 4 because the rows in px are packed without padding.
    stbi_write_png_to_func(
        [](void* ctx, void* data, int size) {
            auto* v = static_cast<std::vector<std::uint8_t>*>(ctx);
            // Appending rather than assigning keeps the result right however many pieces the
            // output arrives in.
            v->insert(v->end(), static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + size);
        },
        &out, w, h, 4, px.data(), w * 4);
    return out;
}

}  // namespace

TEST(WindowOptions, TitleSizesAndDecorations) {
    quor::NativeOptions o = quor::build_native_options(vornetta_spec());
    EXPECT_EQ(o.title, kTitle);
    EXPECT_EQ(o.app_id, "Vornetta");
    EXPECT_EQ(o.inner_size, (quor::Size2{1400, 900}));
    EXPECT_EQ(o.min_inner_size, (quor::Size2{760, 480}));
    EXPECT_TRUE(o.resizable);
    EXPECT_TRUE(o.decorated);
    EXPECT_FALSE(o.icon.has_value());
}

TEST(WindowOptions, Icons) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        bool has_icon;
    };
    // Width and height differ so that swapped dimensions would show. The truncated case keeps 20
    // bytes: the 8-byte PNG signature, the 8-byte header of the first chunk and the 4-byte width.
    // The data therefore still begins like a PNG but ends before the height.
    const Case cases[] = {
        {"a PNG", png_of(3, 2, 10, 20, 30, 255), true},
        {"empty bytes", {}, false},
        {"not an image", {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'}, false},
        {"a truncated PNG", [] { auto p = png_of(3, 2, 1, 2, 3, 4); p.resize(20); return p; }(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        quor::WindowSpec spec = vornetta_spec();
        spec.icon_png = c.bytes;
        quor::NativeOptions o = quor::build_native_options(spec);
        EXPECT_EQ(o.title, kTitle);  // the options are built either way
        // Fatal on purpose: the checks below dereference o.icon, which must not happen when it is
        // empty.
        ASSERT_EQ(o.icon.has_value(), c.has_icon);
        if (c.has_icon) {
            EXPECT_EQ(o.icon->width, 3u);
            EXPECT_EQ(o.icon->height, 2u);
            ASSERT_EQ(o.icon->rgba.size(), 3u * 2u * 4u);
            // Red is 10 and blue is 30, so a swapped channel order would fail here. Byte 3 is the
            // alpha of the first pixel.
            EXPECT_EQ(o.icon->rgba[0], 10);
            EXPECT_EQ(o.icon->rgba[3], 255);
        }
    }
}

TEST(PointsToPixels, DisplayFramebufferAndPointer) {
    struct Case {
        float ppp;
        ImVec2 mouse;  // pixels
        ImVec2 display, framebuffer, mouse_points;
    };
    // Sizes and pointer are divided by the factor, and the factor becomes the framebuffer scale.
    // At 2, 1400x900 pixels give 700x450 points and the pointer (700, 450) moves to (350, 225). A
    // factor of 0 acts as 1, and the -FLT_MAX pointer passes through undivided.
    const Case cases[] = {
        {1.0f, {700, 450}, {1400, 900}, {1, 1}, {700, 450}},
        {2.0f, {700, 450}, {700, 450}, {2, 2}, {350, 225}},
        {0.5f, {100, 50}, {2800, 1800}, {0.5f, 0.5f}, {200, 100}},
        {0.0f, {10, 20}, {1400, 900}, {1, 1}, {10, 20}},                           // no factor yet
        {2.0f, {-FLT_MAX, -FLT_MAX}, {700, 450}, {2, 2}, {-FLT_MAX, -FLT_MAX}},  // pointer outside
    };
    ImGuiContext* ctx = ImGui::CreateContext();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ppp);
        ImGuiIO& io = ImGui::GetIO();
        // The call under test changes io in place and all cases share one context, so each case
        // has to start from the pixel values again.
        io.DisplaySize = ImVec2(1400, 900);
        io.DisplayFramebufferScale = ImVec2(1, 1);
        io.MousePos = c.mouse;
        quor::apply_points_to_pixels(io, c.ppp);
        // Exact comparison works because the factors are powers of two, which divide these floats
        // without rounding.
        EXPECT_EQ(io.DisplaySize.x, c.display.x);
        EXPECT_EQ(io.DisplaySize.y, c.display.y);
        EXPECT_EQ(io.DisplayFramebufferScale.x, c.framebuffer.x);
        EXPECT_EQ(io.MousePos.x, c.mouse_points.x);
        EXPECT_EQ(io.MousePos.y, c.mouse_points.y);
    }
    ImGui::DestroyContext(ctx);
}
