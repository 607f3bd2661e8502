// The window's picture kept between frames in an offscreen colour buffer: each frame is
// drawn into it and copied to the window, so a frame may repaint only the part that
// changed (program/frame_damage.hpp). GL thread only, with the window's context current;
// destroy before the context.
#pragma once

namespace qv_launcher {

class KeptPicture {
 public:
  KeptPicture() = default;
  ~KeptPicture();
  KeptPicture(const KeptPicture&) = delete;
  KeptPicture& operator=(const KeptPicture&) = delete;

  // Binds the picture for drawing at `width`×`height` pixels, making it anew at another
  // size; true when it still holds the last frame's pixels. When no offscreen buffer can
  // be made the window itself is bound and nothing is ever kept.
  bool bind(int width, int height);
  // Copies the picture to the window and binds the window again.
  void present();

 private:
  void release();

  unsigned fbo_ = 0;
  unsigned colour_ = 0;
  int width_ = 0;
  int height_ = 0;
  bool failed_ = false;  // no offscreen buffer at this size
};

}  // namespace qv_launcher
