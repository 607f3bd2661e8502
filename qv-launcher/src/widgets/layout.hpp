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

// The margin every page keeps from the window's right edge; a page's scroll bar lies in it.
inline constexpr float kPageMargin = 32;

// While alive, the current region's content ends kPageMargin before the window's right
// edge, whether or not the region shows its scroll bar: the content's right edge stays
// where every page has it when a tab changes or a page grows long enough to scroll.
class PageMargin {
 public:
  PageMargin();

 private:
  RightInset inset_;
};

// The width from the cursor to the window's right edge, past the page's margin: a scroll
// area inside a page spans it, so that its bar lies in the margin as the page's does.
float width_to_window_edge();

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
