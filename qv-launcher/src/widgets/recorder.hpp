// What one frame drew, for tests: every text and every control (label, rectangle,
// enabled, and for controls their id, value and checked state) the shared widgets and
// the frame put on screen, and the cards around them, in drawing order. Off
// (no recorder) in the program; a test or the test build of the program sets one.
// UI thread only.
#pragma once

#include <imgui.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv_launcher {

struct Recorded {
  // A Card opens where its content starts and a CardEnd closes it: what lies between
  // was drawn inside the card, whose rectangle is its painted outline.
  enum class Kind { Text, Control, Card, CardEnd };
  Kind kind = Kind::Text;
  std::string label;
  ImVec2 min;
  ImVec2 max;
  bool enabled = true;
  // Controls only.
  std::string id;               // what the widget was identified by in the toolkit
  std::string value;            // what a field or selector shows (a masked field: its mask)
  std::optional<bool> checked;  // switches, check boxes, and whether a choice or tab is the selected one
  bool focused = false;         // it shows the keyboard's focus ring
  // Texts and controls.
  // How many times larger than their pixels in the font atlas its characters were drawn
  // (fonts.hpp magnification): above 1 it reads blurred.
  float magnification = 1;
  ImGuiID window = 0;  // the toolkit window it was laid out in, for scrolling it into view
  // That window or one it lies in scrolls vertically, so the item may lie past the
  // window's edge and still be reached.
  bool scrolls = false;
  // What of the window could show it when it was drawn: outside this it is cut away.
  ImVec2 clip_min;
  ImVec2 clip_max;

  ImVec2 center() const { return ImVec2((min.x + max.x) / 2, (min.y + max.y) / 2); }
};

class Recorder {
 public:
  // Called by App::draw: the items of the frame before are dropped.
  void begin_frame() { items_.clear(); }
  // Called by App::draw after the frame.
  void end_frame() {
    if (on_frame) on_frame(items_);
  }
  // Called by the window once the frame built last is on screen; one built while the
  // toolkit still lays out a window is followed at once by the next instead.
  void frame_shown() {
    if (on_shown) on_shown();
  }
  void add(Recorded item) { items_.push_back(std::move(item)); }
  std::size_t size() const { return items_.size(); }
  void set_rect(std::size_t at, ImVec2 min, ImVec2 max) {
    items_.at(at).min = min;
    items_.at(at).max = max;
  }

  const std::vector<Recorded>& items() const { return items_; }
  // The first control (or text) whose label equals `label`; nullptr when none.
  const Recorded* control(std::string_view label) const;
  // The first control drawn under `id`; nullptr when none.
  const Recorded* control_id(std::string_view id) const;
  const Recorded* text(std::string_view label) const;
  bool has_text(std::string_view label) const { return text(label) != nullptr; }

  // Runs after each frame with that frame's items.
  std::function<void(const std::vector<Recorded>&)> on_frame;
  // Runs when the frame built last is shown.
  std::function<void()> on_shown;

 private:
  std::vector<Recorded> items_;
};

// The recorder of the UI thread, or nullptr.
Recorder* recorder();
void set_recorder(Recorder* r);

// What a control reports beyond its label and place.
struct ControlState {
  std::string_view id;
  std::string_view value;
  std::optional<bool> checked;
};

// What of a recorded text or control's label shows a stored text as it is stored rather
// than as the user reads it: a byte of the composed form (i18n::compose; also in what a
// field shows) or a placeholder left unfilled ("{path}", "{}"); none when it reads right.
// A test's harness fails the frame that draws one.
std::optional<std::string> drawn_as_stored(const Recorded& item);

struct FontRef;

// Records when a recorder is set; cheap otherwise. Called during the frame, in the
// window the item was laid out in. A text is taken as drawn in the toolkit's current
// font unless the font it was painted with is given; a control's label always is taken
// as drawn in it.
void record_text(std::string_view text, ImVec2 min, ImVec2 max);
void record_text(std::string_view text, ImVec2 min, ImVec2 max, const FontRef& painted_with);
void record_control(std::string_view label, ImVec2 min, ImVec2 max, bool enabled, const ControlState& state = {});

// Opens a card: what is recorded until record_card_end lies in it. Its outline is
// known only once its content is laid out, so the end gives it.
std::size_t record_card_begin();
void record_card_end(std::size_t opened, ImVec2 min, ImVec2 max);

}  // namespace qv_launcher
