// What one frame drew, for tests: every text and every control (label, rectangle,
// enabled) the shared widgets and the frame put on screen, in drawing order. Off
// (no recorder) in the program; a test or the test build of the program sets one.
// UI thread only.
#pragma once

#include <imgui.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qv_launcher {

struct Recorded {
  enum class Kind { Text, Control };
  Kind kind = Kind::Text;
  std::string label;
  ImVec2 min;
  ImVec2 max;
  bool enabled = true;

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
  void add(Recorded item) { items_.push_back(std::move(item)); }

  const std::vector<Recorded>& items() const { return items_; }
  // The first control (or text) whose label equals `label`; nullptr when none.
  const Recorded* control(std::string_view label) const;
  const Recorded* text(std::string_view label) const;
  bool has_text(std::string_view label) const { return text(label) != nullptr; }

  // Runs after each frame with that frame's items.
  std::function<void(const std::vector<Recorded>&)> on_frame;

 private:
  std::vector<Recorded> items_;
};

// The recorder of the UI thread, or nullptr.
Recorder* recorder();
void set_recorder(Recorder* r);

// Records when a recorder is set; cheap otherwise.
void record_text(std::string_view text, ImVec2 min, ImVec2 max);
void record_control(std::string_view label, ImVec2 min, ImVec2 max, bool enabled);

}  // namespace qv_launcher
