// Tests of the embedded icons: names, lookup and fallback, white stroke, rasterising and the texture cache.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "icons/icons.h"
#include "imgui.h"

namespace {

TEST(Icons, NamesAreSortedAndComplete) {
    EXPECT_EQ(quor::ICON_NAMES.size(), 126u);
    // The predicate matches a neighbouring pair that is not strictly increasing, so reaching the
    // end proves both the order and the absence of duplicates. Two equal names side by side would
    // be found, since neither is less than the other.
    EXPECT_TRUE(std::adjacent_find(quor::ICON_NAMES.begin(), quor::ICON_NAMES.end(),
                                   [](auto a, auto b) { return !(a < b); }) == quor::ICON_NAMES.end());
    EXPECT_EQ(quor::ICON_NAMES.front(), "app-window");
    EXPECT_EQ(quor::ICON_NAMES.back(), "zoom-out");
    for (const char* used : {"folder-open", "triangle-alert", "git-compare-arrows", "loader-circle", "unlock",
                             "circle-help", "corner-down-right", "rotate-cw", "trash-2", "grid-2x2"})
        EXPECT_TRUE(std::find(quor::ICON_NAMES.begin(), quor::ICON_NAMES.end(), used) != quor::ICON_NAMES.end())
            << used;
}

TEST(Icons, LookupIsExact) {
    const auto x = quor::lookup_icon("x");
    ASSERT_TRUE(x.has_value());
    EXPECT_EQ(x->uri, "bytes://lucide/x.svg");
    EXPECT_NE(x->svg.find("width=\"24\""), std::string_view::npos);
    EXPECT_NE(x->svg.find("viewBox=\"0 0 24 24\""), std::string_view::npos);
    // Near misses of real names: another case, nothing at all, a trailing space, a bare prefix of
    // zoom-out, a trailing dash and a trailing newline. Both lookup functions must reject them
    // without trimming or folding case.
    for (const char* miss : {"X", "", "x ", "zoom", "zoom-out-", "circle-help\n"}) {
        EXPECT_FALSE(quor::lookup_icon(miss).has_value()) << miss;
        EXPECT_FALSE(quor::find_icon_svg(miss).has_value()) << miss;
    }
}

TEST(Icons, ResolveFallsBackToTheQuestionMark) {
    const quor::Icon icon = quor::resolve_icon("no-such-icon");
    // The address is that of the fallback icon, not one built from the requested name.
    EXPECT_EQ(icon.uri, "bytes://lucide/circle-help.svg");
    EXPECT_EQ(icon.svg, *quor::find_icon_svg("circle-help"));
}

TEST(Icons, EveryNameResolvesToItselfWithAWhiteStroke) {
    for (std::string_view name : quor::ICON_NAMES) {
        const quor::Icon icon = quor::resolve_icon(name);
        EXPECT_EQ(icon.uri, "bytes://lucide/" + std::string(name) + ".svg");
        // Comparing the data pointers checks identity, where comparing the views would only check
        // equal text.
        EXPECT_EQ(icon.svg.data(), quor::find_icon_svg(name)->data());  // the static text, not a copy
        EXPECT_NE(icon.svg.find("stroke=\"#FFFFFF\""), std::string_view::npos) << name;
        EXPECT_EQ(icon.svg.find("currentColor"), std::string_view::npos) << name;
        EXPECT_NE(icon.svg.find("fill=\"none\""), std::string_view::npos) << name;
    }
}

TEST(Icons, UnlockIsTheOpenPadlock) {
    // VN_SOURCE_DIR has to be a string literal, because it is joined to the path by literal
    // concatenation.
    std::ifstream in(VN_SOURCE_DIR "/node_modules/lucide-static/icons/lock-open.svg", std::ios::binary);
    if (!in) GTEST_SKIP() << "icon set not installed";
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::string drawing((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Drops the opening svg tag, whose attributes may differ from the embedded text, and keeps
    // everything from the first rect to the end, which must then appear unchanged. Without a rect,
    // substr would throw and the test would fail.
    const std::string path_start = drawing.substr(drawing.find("<rect"));
    EXPECT_NE(quor::find_icon_svg("unlock")->find(path_start), std::string_view::npos);
}

class RasterTest : public ::testing::Test {
protected:
    // Runs once for the whole suite. The flags value 0 starts no SDL subsystem, so the tests need
    // no window or display.
    static void SetUpTestSuite() { ASSERT_EQ(SDL_Init(0), 0); }
    static void TearDownTestSuite() { SDL_Quit(); }
};

TEST_F(RasterTest, EveryIconRasterisesWhite) {
    for (int px : {13, 32}) {
        for (std::string_view name : quor::ICON_NAMES) {
            std::vector<std::uint8_t> rgba;
            ASSERT_TRUE(quor::rasterize_svg(*quor::find_icon_svg(name), px, px, rgba)) << name;
            ASSERT_EQ(rgba.size(), std::size_t(px) * px * 4);
            int covered = 0;
            bool white = true;
            for (std::size_t i = 0; i < rgba.size(); i += 4) {
                // Pixels less than about half covered, such as faint edges, are left out of the
                // colour check. The limit of 250 below leaves room for rounding in the rest.
                if (rgba[i + 3] < 128) continue;
                ++covered;
                white = white && rgba[i] >= 250 && rgba[i + 1] >= 250 && rgba[i + 2] >= 250;
            }
            // Needed beside the colour check: white starts as true, so a fully transparent result
            // would pass that one alone.
            EXPECT_GT(covered, 0) << name << " at " << px;
            EXPECT_TRUE(white) << name << " at " << px;
        }
    }
}

TEST_F(RasterTest, TexturesAreCachedPerAddressAndPixelSize) {
    int created = 0, destroyed = 0;
    std::uint32_t next_id = 1;
    // The factory counts its calls and gives each texture a new id, so equal ids below mean a
    // cache hit and different ids a new texture. The callbacks capture locals by reference, so the
    // factory must be replaced before this test returns.
    quor::set_texture_factory({[&](const std::uint8_t*, std::uint32_t w, std::uint32_t h) {
                                   ++created;
                                   return quor::Texture{next_id++, w, h};
                               },
                               [&](quor::Texture) { ++destroyed; },
                               {}});
    ImGuiContext* ctx = ImGui::CreateContext();  // pixels per point 1
    const quor::Icon star = quor::resolve_icon("star");
    const quor::Texture a = quor::icon_texture(star, 16.0f);
    EXPECT_EQ(a.width, 16u);
    EXPECT_EQ(quor::icon_texture(star, 16.0f).id, a.id);
    // At one pixel per point, 16.2 points come to the same 16 pixels. The icon is also resolved
    // anew, which shows that the cache goes by its address and not by the Icon object.
    EXPECT_EQ(quor::icon_texture(quor::resolve_icon("star"), 16.2f).id, a.id);  // same pixel size
    EXPECT_NE(quor::icon_texture(star, 22.0f).id, a.id);
    EXPECT_NE(quor::icon_texture(quor::resolve_icon("x"), 16.0f).id, a.id);
    // The three are star at 16, star at 22 and x at 16; the two repeated requests created nothing.
    EXPECT_EQ(created, 3);
    EXPECT_FALSE(quor::icon_texture(star, 0.0f));

    quor::clear_icon_textures();
    quor::flush_released_textures();
    // The count is read only after the clear and the flush, and matches the three textures created
    // so far.
    EXPECT_EQ(destroyed, 3);

    quor::set_texture_factory({});  // no factory yet: nothing is cached, the next call tries again
    EXPECT_FALSE(quor::icon_texture(star, 16.0f));
    quor::set_texture_factory({[&](const std::uint8_t*, std::uint32_t w, std::uint32_t h) {
                                   ++created;
                                   return quor::Texture{next_id++, w, h};
                               },
                               {},
                               {}});
    EXPECT_TRUE(quor::icon_texture(star, 16.0f));
    quor::clear_icon_textures();
    // Removes the callbacks while the counters they refer to still exist, after the cache has been
    // emptied so that no texture of this test reaches a later one.
    quor::set_texture_factory({});
    ImGui::DestroyContext(ctx);
}

}  // namespace
