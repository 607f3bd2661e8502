// Layout helpers over the UI toolkit's internals: narrowing the available width and
// clickable areas placed at a fixed rectangle without moving the layout cursor.
// UI thread, during a frame.
#pragma once

#include <imgui.h>

#include "widgets/keyboard.hpp"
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

// The margin inside a dialog's frame: the theme's windows have none, and a dialog's
// texts and buttons would touch its frame.
inline constexpr float kDialogPadding = 20;

// The width a dialog's content gets: `wanted`, or less so that the dialog keeps clear
// of the window's edges.
float dialog_content_width(float wanted);

// Begins the modal `id` centred in the window with `content_width` inside its margins;
// when true, ImGui::EndPopup ends it.
bool begin_dialog(const char* id, float content_width, ImGuiWindowFlags flags);

// A clickable, hoverable area at a fixed rectangle; `id` is fixed text, never data. It
// joins the keyboard order as `stop`.
Response hit_area(const char* id, ImVec2 min, ImVec2 max, keyboard::StopKind stop = keyboard::StopKind::Control);

}  // namespace qv_launcher
