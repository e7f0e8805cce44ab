// The 126 embedded line icons (white-stroked SVG text), their lookup by name and their rasterised textures.
// UI thread only for the textures; the lookups are pure.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "textures/textures.h"

struct ImDrawList;
struct ImVec2;
typedef unsigned int ImU32;  // as in imgui.h

namespace quor {

inline constexpr std::size_t ICON_COUNT = 126;
// In ascending byte order. "unlock" carries the open-padlock drawing.
extern const std::array<std::string_view, ICON_COUNT> ICON_NAMES;

struct Icon {
    std::string_view svg;  // the static SVG text, 24 x 24, stroke "#FFFFFF"
    std::string uri;       // "bytes://lucide/{name}.svg"; also the key of the texture cache
};

std::optional<std::string_view> find_icon_svg(std::string_view name);
// Exact, case-sensitive name; none for a name that is not embedded.
std::optional<Icon> lookup_icon(std::string_view name);
// lookup_icon, else the "circle-help" icon: a misspelt name shows a question mark instead of failing.
Icon resolve_icon(std::string_view name);

// The icon's texture, rasterised white on transparent (straight alpha) at size_points * pixels_per_point pixels
// and cached per (address, pixel size). An empty texture when rasterising failed or no factory is installed.
Texture icon_texture(const Icon& icon, float size_points);
// Draws a resolved icon into a square at `min` (points), tinted with `tint`.
void draw_icon(ImDrawList* draw_list, std::string_view name, ImVec2 min, float size_points, ImU32 tint);
// Adds the icon as a non-interactive item at the cursor.
void add_icon(std::string_view name, float size_points, ImU32 tint);
// Releases every cached icon texture (at shutdown, or in tests between texture factories).
void clear_icon_textures();

// Rasterises SVG text to straight-alpha RGBA at exactly width x height pixels; false when it cannot be read.
bool rasterize_svg(std::string_view svg, int width, int height, std::vector<std::uint8_t>& rgba_out);

}  // namespace quor
