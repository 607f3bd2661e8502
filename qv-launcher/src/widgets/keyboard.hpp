// Keyboard use of the window's controls. Every control joins one order as it is drawn,
// across all regions of the window: Tab and Shift+Tab move along the order of the last
// frame (within the top dialog or list while one is open), Space or Return presses the
// control that shows the ring, Up and Down move within an open list, Left and Right step
// the slider the keyboard is on, Escape closes an open list and answers a dialog with its
// cancel, from a field of the dialog too. A control the user clicked holds the keyboard
// with its ring hidden: Tab moves on from it and the arrows step it.
// The toolkit's own Tab keeps to one region and skips everything but text fields, so it
// is taken from it.
// UI thread; begin_frame after the toolkit's NewFrame, the rest during a frame.
#pragma once

#include <imgui.h>

#include <cstdint>

namespace qv_launcher::keyboard {

enum class StopKind : std::uint8_t {
  Control,  // pressed with Space or Return
  Text,     // takes the keyboard for typing when reached
  Option,   // a choice of an open list: reached with the arrows, not with Tab
  None,     // reached by pointer only (a label that repeats the control beside it)
};

// Takes Tab from the toolkit for the context being set up; after its back end set the
// key map.
void enable(ImGuiIO& io);

// Acts on this frame's keys over the order the last frame drew.
void begin_frame();

// Makes the item just submitted a stop of the order; a disabled item is none.
void tab_stop(StopKind kind = StopKind::Control);

// The keyboard is on the item just submitted and shows it.
bool has_focus();

// Paints the focus ring around [min, max] when has_focus(); for items the toolkit does
// not ring itself.
void focus_ring(ImVec2 min, ImVec2 max, float rounding);

// A list just opened starts on the item just submitted (its current choice), with the
// ring when a key opened it.
void start_list_here();

// Left or Right on the item just submitted while the keyboard is on it: -1 or 1, else 0;
// for a control whose value the arrows step (a slider). A step shows the ring.
int arrow_step();

// A stop of the order the frame drew lies over `point` in the toolkit window `window`: for
// tests that hold every control to the order.
bool in_order(ImGuiID window, ImVec2 point);

// For the first field of a form: when `opened` (the form opened in this frame) the field
// submitted next asks for the keyboard, which it takes in the next frame with its text
// selected, so that what is typed first replaces a suggested or earlier value wherever an
// earlier edit left the caret. Called every frame before the field; the flags to give it.
ImGuiInputTextFlags take_keyboard_selected(bool opened);

// Escape was pressed for the dialog being drawn: it is the top one (a form drawn in the
// window itself: no dialog or list is open), and the key was pressed outside any field or
// in a field of this dialog, whose typing the toolkit drops.
bool dialog_cancelled();

}  // namespace qv_launcher::keyboard
