// Icon lookup by name with the question-mark fallback, SVG rasterising through SDL_image, and the texture cache.
//
// Index:
//   [SECTION] Lookup
//   [SECTION] Rasterising
//   [SECTION] Textures and drawing
#include "icons/icons.h"

#include <SDL.h>
#include <SDL_image.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>

#include "imgui.h"
#include "theme/theme.h"

namespace quor {

namespace embedded {
// Generated at build time (see cmake/embed.cmake), in the order of ICON_NAMES.
extern const std::array<std::string_view, ICON_COUNT> ICON_SVGS;
}  // namespace embedded

// [SECTION] Lookup --------------------------------------------------------------------------------------------

namespace {
constexpr std::string_view FALLBACK_ICON = "circle-help";

std::optional<std::size_t> icon_index(std::string_view name) {
    // ICON_NAMES is in ascending byte order.
    const auto it = std::lower_bound(ICON_NAMES.begin(), ICON_NAMES.end(), name);
    if (it == ICON_NAMES.end() || *it != name) return std::nullopt;
    return static_cast<std::size_t>(it - ICON_NAMES.begin());
}
}  // namespace

std::optional<std::string_view> find_icon_svg(std::string_view name) {
    const auto i = icon_index(name);
    if (!i) return std::nullopt;
    return embedded::ICON_SVGS[*i];
}

std::optional<Icon> lookup_icon(std::string_view name) {
    if (!icon_index(name)) return std::nullopt;
    std::string uri = "bytes://lucide/";
    uri.append(name).append(".svg");
    const auto svg = find_icon_svg(name);
    if (!svg) return std::nullopt;
    return Icon{*svg, std::move(uri)};
}

Icon resolve_icon(std::string_view name) {
    if (auto icon = lookup_icon(name)) return std::move(*icon);
    if (auto icon = lookup_icon(FALLBACK_ICON)) return std::move(*icon);
    std::fputs("circle-help est embarquée\n", stderr);
    std::abort();
}

// [SECTION] Rasterising ---------------------------------------------------------------------------------------

bool rasterize_svg(std::string_view svg, int width, int height, std::vector<std::uint8_t>& rgba_out) {
    if (width <= 0 || height <= 0 || svg.empty()) return false;
    SDL_RWops* rw = SDL_RWFromConstMem(svg.data(), static_cast<int>(svg.size()));
    if (rw == nullptr) return false;
    SDL_Surface* loaded = IMG_LoadSizedSVG_RW(rw, width, height);
    SDL_RWclose(rw);
    if (loaded == nullptr) return false;
    // The SVG rasteriser gives straight alpha; RGBA32 is R, G, B, A in memory whatever the byte order.
    SDL_Surface* rgba = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGBA32, 0);
    SDL_FreeSurface(loaded);
    if (rgba == nullptr) return false;
    bool ok = rgba->w == width && rgba->h == height;
    if (ok) {
        rgba_out.resize(static_cast<std::size_t>(width) * height * 4);
        SDL_LockSurface(rgba);
        for (int y = 0; y < height; ++y)
            std::memcpy(rgba_out.data() + static_cast<std::size_t>(y) * width * 4,
                        static_cast<const std::uint8_t*>(rgba->pixels) + static_cast<std::size_t>(y) * rgba->pitch,
                        static_cast<std::size_t>(width) * 4);
        SDL_UnlockSurface(rgba);
    }
    SDL_FreeSurface(rgba);
    return ok;
}

// [SECTION] Textures and drawing ------------------------------------------------------------------------------

namespace {
// UI thread only. Keyed by address and pixel size; an icon that failed to rasterise is kept as an empty texture
// so that it is not tried again every frame.
std::map<std::pair<std::string, int>, Texture> g_icon_textures;
}  // namespace

Texture icon_texture(const Icon& icon, float size_points) {
    const float pixels = size_points * pixels_per_point();
    if (!std::isfinite(pixels) || pixels < 1.0f) return {};
    const int px = std::min(1024, static_cast<int>(std::lround(pixels)));
    auto key = std::make_pair(icon.uri, px);
    if (auto it = g_icon_textures.find(key); it != g_icon_textures.end()) return it->second;
    std::vector<std::uint8_t> rgba;
    if (!rasterize_svg(icon.svg, px, px, rgba)) {
        g_icon_textures.emplace(std::move(key), Texture{});
        return {};
    }
    const Texture texture = create_texture(rgba.data(), static_cast<std::uint32_t>(px), static_cast<std::uint32_t>(px));
    if (texture) g_icon_textures.emplace(std::move(key), texture);  // no factory yet: try again next time
    return texture;
}

void draw_icon(ImDrawList* draw_list, std::string_view name, ImVec2 min, float size_points, ImU32 tint) {
    if (draw_list == nullptr) return;
    const Texture texture = icon_texture(resolve_icon(name), size_points);
    if (!texture) return;
    draw_list->AddImage(imgui_texture_id(texture), min, ImVec2(min.x + size_points, min.y + size_points),
                        ImVec2(0, 0), ImVec2(1, 1), tint);
}

void add_icon(std::string_view name, float size_points, ImU32 tint) {
    const Texture texture = icon_texture(resolve_icon(name), size_points);
    if (!texture) {
        ImGui::Dummy(ImVec2(size_points, size_points));
        return;
    }
    ImGui::Image(imgui_texture_id(texture), ImVec2(size_points, size_points), ImVec2(0, 0), ImVec2(1, 1),
                 ImGui::ColorConvertU32ToFloat4(tint));
}

void clear_icon_textures() {
    for (auto& [key, texture] : g_icon_textures) release_texture(texture);
    g_icon_textures.clear();
}

}  // namespace quor
