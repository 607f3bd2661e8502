/*
 * Draws go to a texture-backed framebuffer that outlives the frame, and a blit then copies them to
 * the window. bind() comes before the drawing and present() after it; fbo_ being 0 is what both
 * read as drawing straight into the window.
 */
#include "program/kept_picture.hpp"

// Framebuffer objects are core since GL 3.0; the window asks for 3.2.
#define GL_GLEXT_PROTOTYPES 1
#include <SDL_opengl.h>

namespace qv_launcher {

KeptPicture::~KeptPicture() { release(); }

void KeptPicture::release() {
  if (fbo_) glDeleteFramebuffers(1, &fbo_);
  if (colour_) glDeleteTextures(1, &colour_);
  // Zeroed names let bind() and present() see that nothing is held, and make a second release
  // harmless.
  fbo_ = colour_ = 0;
}

bool KeptPicture::bind(int width, int height) {
  const bool same_size = width == width_ && height == height_;
  if (same_size && fbo_) {
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    return true;
  }
  // A size that failed is not tried again until the size changes: after a failure at 800×600,
  // further 800×600 calls go straight to binding 0.
  if (!same_size || !failed_) {
    release();
    width_ = width;
    height_ = height;
    failed_ = width <= 0 || height <= 0;
    if (!failed_) {
      GLint previous = 0;
      // The caller's texture binding is put back once the storage is allocated.
      glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
      glGenTextures(1, &colour_);
      glBindTexture(GL_TEXTURE_2D, colour_);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
      glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
      glGenFramebuffers(1, &fbo_);
      glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour_, 0);
      failed_ = glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE;
      if (failed_) release();
    }
  }
  glBindFramebuffer(GL_FRAMEBUFFER, fbo_);  // 0 (the window) when none could be made
  // New storage has undefined pixels, so the caller must repaint everything.
  return false;
}

void KeptPicture::present() {
  if (!fbo_) return;  // drawn straight into the window
  glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo_);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  glBlitFramebuffer(0, 0, width_, height_, 0, 0, width_, height_, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

}  // namespace qv_launcher
