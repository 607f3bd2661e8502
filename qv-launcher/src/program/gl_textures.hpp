// The OpenGL side of the interface's textures: straight-alpha RGBA uploads with
// linear filtering, clamped edges and no mipmaps. Needs the window's GL context
// current; main thread only.
#pragma once

#include "widgets/textures.hpp"

namespace qv_launcher {

class GlTextures final : public TextureBackend {
 public:
  GlTextures();
  ImTextureID create(std::string_view name, const material::Image& image) override;
  void destroy(ImTextureID texture) override;
  int max_texture_side() const override { return max_side_; }
  // Grows with every texture made or deleted: a reused texture name may hold new pixels.
  unsigned changes() const { return changes_; }

 private:
  int max_side_;
  unsigned changes_ = 0;
};

}  // namespace qv_launcher
