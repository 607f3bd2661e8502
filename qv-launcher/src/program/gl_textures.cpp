/*
 * Uploads images as OpenGL textures and deletes them, handing out the GL texture name itself as
 * the ImTextureID. Both operations advance one counter, from which a caller can tell that a known
 * name may now show other pixels.
 */
#include "program/gl_textures.hpp"

#include <SDL_opengl.h>

#include <cstdint>

namespace qv_launcher {

namespace {

// Undoes the cast at the end of create(); the ID is a number, never a pointer to follow.
GLuint name_of(ImTextureID t) { return static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(t)); }

}  // namespace

GlTextures::GlTextures() {
  GLint side = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &side);
  // Falls back to 2048 if the query yields nothing usable.
  max_side_ = side > 0 ? side : 2048;
}

ImTextureID GlTextures::create(std::string_view, const material::Image& image) {
  // Saved and rebound below, so an upload leaves the caller's 2D texture binding unchanged.
  GLint previous = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
  GLuint tex = 0;
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);  // rows are whole 4-byte pixels
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, image.width, image.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
               image.rgba.data());
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
  ++changes_;
  return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(tex));
}

void GlTextures::destroy(ImTextureID texture) {
  const GLuint tex = name_of(texture);
  glDeleteTextures(1, &tex);
  ++changes_;
}

}  // namespace qv_launcher
