// Layout helpers over the UI toolkit's internals: narrowing the available width and
// clickable areas placed at a fixed rectangle without moving the layout cursor.
// UI thread, during a frame.
#pragma once

#include <imgui.h>

#include "widgets/widgets.hpp"

struct ImGuiWindow;

namespace qv_launcher {

// Draws the current window's right content edge in by `right` points while alive.
class RightInset {
 public:
  explicit RightInset(float right);
  ~RightInset();
  RightInset(const RightInset&) = delete;
  RightInset& operator=(const RightInset&) = delete;

 private:
  ImGuiWindow* window_;
  float saved_work_;
  float saved_content_;
};

// The available width at most `width` while alive.
class MaxWidth {
 public:
  explicit MaxWidth(float width);

 private:
  RightInset inset_;
};

// A clickable, hoverable area at a fixed rectangle; `id` is fixed text, never data.
Response hit_area(const char* id, ImVec2 min, ImVec2 max);

}  // namespace qv_launcher
