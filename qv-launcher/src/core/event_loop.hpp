// What the shell's logic needs of the window toolkit, as two small interfaces, so
// App::apply, the pump and the quit order run headless in tests. The SDL
// implementation lives in program/window_sdl.cpp. Main thread only.
#pragma once

#include <algorithm>
#include <chrono>
#include <optional>

namespace qv_launcher {

// The one launcher window.
class Window {
 public:
  virtual ~Window() = default;
  // Visible, raised and focused.
  virtual void show() = 0;
  virtual void hide() = 0;
  // Draws one frame at the next loop turn (several requests make one frame).
  virtual void request_redraw() = 0;
};

// The event loop as the handler sees it.
class EventLoop {
 public:
  virtual ~EventLoop() = default;
  // Leaves the loop once the current handler returns; no frame is drawn after it.
  virtual void exit() = 0;
  // Sleep no later than `deadline` unless an event arrives earlier; time_point::max()
  // sleeps until an event.
  virtual void wait_until(std::chrono::steady_clock::time_point deadline) = 0;
};

// How long the loop sleeps at `now` for `deadline`: none waits for an event; a deadline
// already reached is a zero wait (the pump runs again at once and the step that set it
// moves it); never longer than `cap`.
inline std::optional<std::chrono::milliseconds> wait_timeout(std::chrono::steady_clock::time_point deadline,
                                                             std::chrono::steady_clock::time_point now,
                                                             std::chrono::milliseconds cap) {
  if (deadline == std::chrono::steady_clock::time_point::max()) return std::nullopt;
  if (deadline <= now) return std::chrono::milliseconds(0);
  return std::min(std::chrono::ceil<std::chrono::milliseconds>(deadline - now), cap);
}

}  // namespace qv_launcher
