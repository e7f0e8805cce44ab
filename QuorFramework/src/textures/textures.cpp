// Texture creation through the installed factory, with deletion deferred to the end of the frame.
#include "textures/textures.h"

#include <utility>
#include <vector>

namespace quor {

namespace {
// UI thread only.
TextureFactory g_factory;
std::vector<Texture> g_released;
}  // namespace

void set_texture_factory(TextureFactory factory) { g_factory = std::move(factory); }

Texture create_texture(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height) {
    if (!g_factory.create) return {};
    return g_factory.create(rgba, width, height);
}

bool texture_updates_supported() { return static_cast<bool>(g_factory.update); }

bool update_texture(Texture texture, const std::uint8_t* rgba) {
    if (!g_factory.update || texture.id == 0 || rgba == nullptr) return false;
    return g_factory.update(texture, rgba);
}

void release_texture(Texture texture) {
    if (texture.id != 0) g_released.push_back(texture);
}

void flush_released_textures() {
    std::vector<Texture> released;
    released.swap(g_released);
    if (!g_factory.destroy) return;
    for (const Texture& t : released) g_factory.destroy(t);
}

}  // namespace quor
