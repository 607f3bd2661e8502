// Where a frame draws differently from the one before, so the window repaints only that
// part of its kept picture: a text that ticks once a second costs its own few pixels, not
// the whole window, on a software renderer. A frame is the set of its triangles, each with
// its vertices, texture and clip rectangle; a triangle in one frame and not in the other
// damages its bounding box in the clip. Main thread.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <vector>

namespace qv_launcher {

// In the draw data's coordinates; empty when min is not below max on both axes.
struct DamageRect {
  ImVec2 min{0, 0};
  ImVec2 max{0, 0};
  bool empty() const { return !(min.x < max.x && min.y < max.y); }
};

class FrameDamage {
 public:
  // Where `data` draws differently from the frame last passed here, which `data` then
  // replaces; all of the display before any frame, after forget() and when a draw
  // callback makes the triangles no account of what is drawn.
  DamageRect update(const ImDrawData& data);
  // The next update is compared with nothing.
  void forget() { known_ = false; }

  struct Triangle {
    std::uint64_t key = 0;
    ImVec4 box;  // x0, y0, x1, y1
  };

 private:
  std::vector<Triangle> last_;  // sorted by key
  bool known_ = false;
};

// Narrows every command's clip rectangle to `r`, so the renderer draws inside it only; a
// command left with nothing to draw gets an empty rectangle, which the renderer skips.
void clip_draw_data(ImDrawData& data, DamageRect r);

// `r` widened to whole framebuffer pixels at `scale` from `origin`, inside `size` pixels:
// x, y (from the top), width, height.
struct PixelRect {
  int x = 0, y = 0, w = 0, h = 0;
};
PixelRect to_pixels(DamageRect r, ImVec2 origin, ImVec2 scale, int width, int height);

}  // namespace qv_launcher
