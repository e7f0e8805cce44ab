// GPU textures made from RGBA pixels, behind a factory so that headless tests can use a fake one.
// UI thread only. Deleting is deferred: a texture replaced during a frame stays valid until that frame is rendered.
#pragma once

#include <cstdint>
#include <functional>

namespace quor {

struct Texture {
    std::uint32_t id = 0;  // renderer handle (an OpenGL texture name in the real program); 0 = none
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    explicit operator bool() const { return id != 0; }
};

struct TextureFactory {
    std::function<Texture(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height)> create;
    std::function<void(Texture)> destroy;
    // Refills a texture with pixels of its own size; may be left empty (no refills: textures are made anew).
    std::function<bool(Texture, const std::uint8_t* rgba)> update;
};

// The handle as Dear ImGui's texture id (ImTextureID is void* in 1.86; the OpenGL backend casts it back).
inline void* imgui_texture_id(Texture texture) {
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(texture.id));
}

// The window host installs the OpenGL factory; tests install a fake.
void set_texture_factory(TextureFactory factory);
Texture create_texture(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height);
// Whether textures can be refilled, and a refill with pixels of the texture's own size (false: not done).
// A texture drawn in a frame already submitted may be refilled: the renderer keeps the order of the two.
bool texture_updates_supported();
bool update_texture(Texture texture, const std::uint8_t* rgba);
// Queued until flush_released_textures, which the host calls after the frame is rendered.
void release_texture(Texture texture);
void flush_released_textures();

}  // namespace quor
