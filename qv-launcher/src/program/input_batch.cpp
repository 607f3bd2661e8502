#include "program/input_batch.hpp"

#include <backends/imgui_impl_sdl.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cfloat>
#include <limits>
#include <utility>

namespace qv_launcher {

namespace {

// The modifiers the toolkit tells apart (not the lock keys).
constexpr Uint16 kToolkitModifiers = KMOD_SHIFT | KMOD_CTRL | KMOD_ALT | KMOD_GUI;
// The modifiers that make a key a command rather than typing.
constexpr Uint16 kChordModifiers = KMOD_CTRL | KMOD_ALT | KMOD_GUI;

// Each auto-repeat the system sends is a press of its own, so the toolkit repeats nothing.
constexpr float kNoRepeat = std::numeric_limits<float>::max();

// The navigation inputs the toolkit reads from keys when keyboard navigation is on; they
// keep their own time held down.
constexpr std::pair<ImGuiKey, ImGuiNavInput> kNavKeys[] = {
    {ImGuiKey_Space, ImGuiNavInput_Activate},      {ImGuiKey_Enter, ImGuiNavInput_Input},
    {ImGuiKey_Escape, ImGuiNavInput_Cancel},       {ImGuiKey_LeftArrow, ImGuiNavInput_KeyLeft_},
    {ImGuiKey_RightArrow, ImGuiNavInput_KeyRight_}, {ImGuiKey_UpArrow, ImGuiNavInput_KeyUp_},
    {ImGuiKey_DownArrow, ImGuiNavInput_KeyDown_},
};

// Where the pointer is once it left the window.
constexpr int kNowhere = std::numeric_limits<int>::min();

// A request renewed in every frame would hold the input for ever: after this many frames in
// a row it holds nothing.
constexpr int kMaxFocusFrames = 2;

// The toolkit moves the keyboard, or activates an item, as its next frame begins: a field
// that asked for the keyboard (SetKeyboardFocusHere), Tab, an arrow, ActivateItem.
bool keyboard_move_pending(const ImGuiContext& g) {
  return g.NavMoveSubmitted || g.NavMoveForwardToNextFrame || g.NavNextActivateId != 0;
}

bool is_modifier_key(SDL_Scancode key) { return key >= SDL_SCANCODE_LCTRL && key <= SDL_SCANCODE_RGUI; }

// A key a text field acts on rather than reads as text: a chord, or one of the keys that
// edit, move or end the edit.
bool is_command(const SDL_Keysym& k) {
  if (is_modifier_key(k.scancode)) return false;
  if ((k.mod & kChordModifiers) != 0) return true;
  switch (k.scancode) {
    case SDL_SCANCODE_TAB: case SDL_SCANCODE_LEFT: case SDL_SCANCODE_RIGHT: case SDL_SCANCODE_UP:
    case SDL_SCANCODE_DOWN: case SDL_SCANCODE_PAGEUP: case SDL_SCANCODE_PAGEDOWN: case SDL_SCANCODE_HOME:
    case SDL_SCANCODE_END: case SDL_SCANCODE_INSERT: case SDL_SCANCODE_DELETE: case SDL_SCANCODE_BACKSPACE:
    case SDL_SCANCODE_RETURN: case SDL_SCANCODE_ESCAPE: case SDL_SCANCODE_KP_ENTER:
      return true;
    default:
      return false;
  }
}

// A key that presses the control with the ring. What the press opens (a list, or through
// its Action a dialog or a form) takes keys a frame later at the earliest: the keys after
// it wait as they do after Tab.
bool presses_control(SDL_Scancode key) {
  return key == SDL_SCANCODE_SPACE || key == SDL_SCANCODE_RETURN || key == SDL_SCANCODE_KP_ENTER;
}

}  // namespace

void InputBatch::route(const SDL_Event& e) {
  const bool button = e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP;
  const bool key = e.type == SDL_KEYDOWN || e.type == SDL_KEYUP;
  // A click after keys typed since the last frame waits for the frame those keys make,
  // so it meets the page the user saw them make (a field the last digit enabled).
  if (!held_.empty() || focus_moving_ || released_ || (button && (button_ || pressed_))) return hold(e);
  const SDL_Scancode code = key ? e.key.keysym.scancode : SDL_SCANCODE_UNKNOWN;
  // A key that goes down and up between two frames would be lost: its release waits
  // until after the next frame.
  if (e.type == SDL_KEYUP && keys_down_.contains(code)) {
    held_key_ups_.push_back(e);
    return;
  }
  // A key whose modifiers differ from those a press of this frame is read with (the
  // letter typed after Ctrl+A and Ctrl's release) waits for the next frame.
  if (key && pressed_ && (e.key.keysym.mod & kToolkitModifiers) != modifiers_) return hold(e);
  // An auto-repeat is one more press: the key repeats as the desktop says, and stops at
  // its release, and presses a tool sends at once (which SDL reads as repeats) each act.
  const bool press = e.type == SDL_KEYDOWN;
  // A key pressed again, or released and pressed, since the last frame: the toolkit
  // would see it down all along.
  if (press && (keys_down_.contains(code) || keys_up_.contains(code))) return hold(e);
  const bool typed = (e.type == SDL_KEYDOWN && !is_modifier_key(code)) || e.type == SDL_TEXTINPUT;
  if (typed && command_) return hold(e);

  if (press) keys_down_.insert(code);
  if (e.type == SDL_KEYUP) keys_up_.insert(code);
  if (typed) pressed_ = true;
  if (press && (is_command(e.key.keysym) || presses_control(code))) command_ = true;
  if (press && (code == SDL_SCANCODE_TAB || presses_control(code))) tabbed_ = true;
  // A click's release presses the control under it: what the click opens (a form whose
  // field takes the keyboard) takes keys a frame later at the earliest, so what follows
  // the release waits for the frame after it, as after a key that presses a control.
  if (e.type == SDL_MOUSEBUTTONUP) released_ = true;
  if (button) button_ = e.button;
  hand_on(e);
}

void InputBatch::begin_frame(ImGuiIO& io) const {
  io.KeyRepeatDelay = kNoRepeat;
  // A key down since an earlier frame and pressed again (an auto-repeat) is pressed in this
  // one: the toolkit sees a press where the key was not down in the frame before.
  for (const SDL_Scancode code : keys_down_) {
    if (code < 0 || code >= IM_ARRAYSIZE(io.KeysDownDuration)) continue;
    io.KeysDownDuration[code] = -1.0f;
    for (const auto& [key, nav] : kNavKeys)
      if (io.KeyMap[key] == code) io.NavInputsDownDuration[nav] = -1.0f;
  }
  if (pointer_) io.MousePos = pointer_->x == kNowhere ? ImVec2(-FLT_MAX, -FLT_MAX) : ImVec2(pointer_->x, pointer_->y);
  for (std::size_t i = 0; i < buttons_down_.size(); ++i) io.MouseDown[i] = buttons_down_[i];
  if (button_) io.MousePos = ImVec2(static_cast<float>(button_->x), static_cast<float>(button_->y));
}

bool InputBatch::end_frame() {
  keys_down_.clear();
  keys_up_.clear();
  pressed_ = false;
  command_ = false;
  button_.reset();
  const bool moving = keyboard_move_pending(*ImGui::GetCurrentContext());
  focus_frames_ = moving ? focus_frames_ + 1 : 0;
  const bool pressed = std::exchange(tabbed_, false) | std::exchange(released_, false);
  focus_moving_ = pressed || (moving && focus_frames_ <= kMaxFocusFrames);
  const bool going_on = !held_key_ups_.empty() || !held_.empty() || focus_moving_;
  for (const SDL_Event& up : std::exchange(held_key_ups_, {})) {
    keys_up_.insert(up.key.keysym.scancode);
    hand_on(up);
  }
  // What waited goes on, up to the next event that must wait for a frame of its own.
  if (!focus_moving_)
    for (const SDL_Event& e : std::exchange(held_, {})) route(e);
  return going_on;
}

// Its back end takes the modifiers from SDL's state when called, which by then may be a
// later event's (SDL read the Ctrl release of a chord in the same batch, or the event
// waited a frame): a key event carries its own.
void InputBatch::hand_on(const SDL_Event& e) {
  ImGui_ImplSDL2_ProcessEvent(&e);
  if (e.type == SDL_MOUSEMOTION) pointer_ = SDL_Point{e.motion.x, e.motion.y};
  if (e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP) {
    pointer_ = SDL_Point{e.button.x, e.button.y};
    // The toolkit's buttons 0, 1 and 2 are SDL's left, right and middle.
    const Uint8 b = e.button.button;
    const int index = b == SDL_BUTTON_LEFT ? 0 : b == SDL_BUTTON_RIGHT ? 1 : b == SDL_BUTTON_MIDDLE ? 2 : -1;
    if (index >= 0) buttons_down_[static_cast<std::size_t>(index)] = e.type == SDL_MOUSEBUTTONDOWN;
  }
  if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_LEAVE) pointer_ = SDL_Point{kNowhere, kNowhere};
  if (e.type != SDL_KEYDOWN && e.type != SDL_KEYUP) return;
  const Uint16 mod = e.key.keysym.mod;
  ImGuiIO& io = ImGui::GetIO();
  io.KeyShift = (mod & KMOD_SHIFT) != 0;
  io.KeyCtrl = (mod & KMOD_CTRL) != 0;
  io.KeyAlt = (mod & KMOD_ALT) != 0;
  io.KeySuper = (mod & KMOD_GUI) != 0;
  modifiers_ = mod & kToolkitModifiers;
}

}  // namespace qv_launcher
