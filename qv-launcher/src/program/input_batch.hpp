// The window's input between two frames, handed to the UI toolkit so that each event acts
// as it would alone. The toolkit reads one state a frame: each key up or down, one set of
// modifiers, the pointer and its buttons; and a text field acts on the frame's text before
// its one command key. What a frame cannot tell apart waits for a later one, with every
// event after it, so nothing is lost or reordered. Each auto-repeat of a held key is one
// more press: keys repeat at the desktop's delay and rate, never on the toolkit's own
// timer. Main thread, with the window's UI context current.
#pragma once

#include <SDL_events.h>
#include <SDL_rect.h>

#include <array>
#include <deque>
#include <optional>
#include <unordered_set>
#include <vector>

struct ImGuiIO;

namespace qv_launcher {

class InputBatch {
 public:
  // Hands `e` to the toolkit now, or keeps it for a later frame.
  void route(const SDL_Event& e);
  // After the toolkit's back end began a frame: the buttons as the events handed on left
  // them and the position of this frame's button event, not where the pointer and buttons
  // are now, else where the last pointer event put the pointer (nowhere once it left the
  // window); and this frame's presses of keys the toolkit saw down already.
  void begin_frame(ImGuiIO& io) const;
  // After the frame: what waited goes on, as far as the next frame can tell apart. True
  // when anything went on or still waits, or the toolkit moves the keyboard in the next
  // frame: frames must follow until nothing does.
  bool end_frame();

 private:
  void hand_on(const SDL_Event& e);
  void hold(const SDL_Event& e) { held_.push_back(e); }

  // Keys pressed, and keys released, since the last frame: the toolkit sees a press only
  // in a frame after one that saw the key up.
  std::unordered_set<SDL_Scancode> keys_down_;
  std::unordered_set<SDL_Scancode> keys_up_;
  // Releases of keys pressed since the last frame, given after the next one.
  std::vector<SDL_Event> held_key_ups_;
  // The toolkit reads one set of modifiers a frame: the modifiers it was last given, and
  // whether a key press or text since the last frame was given with them. A click after
  // such a press waits for the next frame.
  Uint16 modifiers_ = 0;
  bool pressed_ = false;
  // A text field acts on one command key a frame (an arrow, BackSpace, Return, a chord...)
  // and reads the frame's text before it: after a command, other presses and text wait.
  bool command_ = false;
  // The keyboard moves in the frame after Tab's press, or after one in which a field asked
  // for it (a step that opened on a background answer, a form a click or key opened), and
  // a list a press opened takes the arrows from the frame after that press: what follows
  // a press or a click's release waits for that frame, so it reaches the field or list
  // that takes the keyboard.
  bool tabbed_ = false;
  bool released_ = false;  // a click's release was handed on since the last frame
  bool focus_moving_ = false;
  // Frames in a row after which the toolkit still had a keyboard move to make.
  int focus_frames_ = 0;
  // One button event a frame, each where it happened: a second press or release before
  // the next frame would land at the last position or merge with the first. A button that
  // must wait holds every input event after it, so keys typed after a click reach the
  // field that click chose.
  std::optional<SDL_MouseButtonEvent> button_;
  std::deque<SDL_Event> held_;
  // The pointer as the events handed on place it; none before the first. The back end
  // reads the desktop's pointer through SDL instead, which under X kept an old place while
  // the pointer moved by motion alone, and which it reads on after the pointer left a
  // window that holds the keyboard.
  std::optional<SDL_Point> pointer_;
  // The left, right and middle buttons as the events handed on left them. The back end
  // reads the desktop's buttons, which SDL set as it took in events the batch still holds:
  // a press waiting for its frame would click early, where the pointer was before it.
  std::array<bool, 3> buttons_down_{};
};

}  // namespace qv_launcher
