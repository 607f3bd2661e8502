// What the shell's logic needs of the window toolkit, as two small interfaces, so
// App::apply, the pump and the quit order run headless in tests. The SDL
// implementation lives in program/window_sdl.cpp. Main thread only.
#pragma once

#include <chrono>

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
  // Sleep no later than `deadline` unless an event arrives earlier.
  virtual void wait_until(std::chrono::steady_clock::time_point deadline) = 0;
};

}  // namespace qv_launcher
