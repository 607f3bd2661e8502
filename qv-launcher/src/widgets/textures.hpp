// Textures of the interface: the GPU side behind a small interface (OpenGL in the
// program, a recording fake in tests), and the store of the shape caches and named
// textures (one per App, in its ui::Caches). A texture released during a frame is deleted only once
// that frame has rendered, since its draw list may still name it.
// Main thread only; the store lives as long as its UI context and must be dropped
// while the GPU context is still current.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "widgets/raster.hpp"
#include "widgets/texture_cache.hpp"

namespace qv_launcher {

class TextureBackend {
 public:
  virtual ~TextureBackend() = default;
  // A texture of the straight-alpha image: linear filtering, clamped edges, no mipmaps.
  virtual ImTextureID create(std::string_view name, const material::Image& image) = 0;
  virtual void destroy(ImTextureID texture) = 0;
  // The largest texture side the renderer allows.
  virtual int max_texture_side() const = 0;
};

namespace material {
using FlatCache = TextureCache<FlatKey, ImTextureID>;
using BandCache = TextureCache<BandKey, ImTextureID>;
}  // namespace material

class UiTextures {
 public:
  explicit UiTextures(TextureBackend& backend);
  // Deletes every texture it still holds.
  ~UiTextures();
  UiTextures(const UiTextures&) = delete;
  UiTextures& operator=(const UiTextures&) = delete;

  ImTextureID upload(std::string_view name, const material::Image& image) { return backend_.create(name, image); }
  // Deleted after the current frame has rendered.
  void release_after_frame(ImTextureID texture) { released_.push_back(texture); }
  // The frame drawn since the last call has rendered: its released textures go.
  void frame_rendered();

  // Textures kept for the context's lifetime under an identifier (switches, corner
  // tiles, artwork, logo renditions); nullptr when absent.
  ImTextureID named(const std::string& id) const;
  void keep(std::string id, ImTextureID texture) { named_[std::move(id)] = texture; }

  int max_texture_side() const { return backend_.max_texture_side(); }

  material::FlatCache flat{material::kFlatCacheEntries, material::kFlatCacheTexels};
  material::BandCache band{material::kBandCacheEntries, material::kBandCacheTexels};

 private:
  TextureBackend& backend_;
  std::unordered_map<std::string, ImTextureID> named_;
  std::vector<ImTextureID> released_;
};

// The store the widgets draw with: the App's during its frame (ui::UseCaches), or
// the one a test of the widgets sets.
UiTextures& ui_textures();
// The current store, or nullptr.
UiTextures* current_ui_textures();
void set_ui_textures(UiTextures* textures);

}  // namespace qv_launcher
