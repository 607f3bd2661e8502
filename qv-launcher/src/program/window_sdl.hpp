// The window toolkit side of the shell: SDL2 video and events, the one window
// with its OpenGL 3.2 context, and the UI toolkit's SDL and OpenGL back ends.
// SdlEventLoop implements EventLoop and drives App: it creates the window on the
// first turn, routes window events, draws a frame per redraw request, runs the
// pump on every Wake and before every sleep, and sleeps until the pump's
// deadline. Everything here runs on the main thread except SdlWaker::wake.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/channel.hpp"
#include "core/event_loop.hpp"
#include "qv/error.hpp"

namespace qv_launcher {

class App;
class SdlWindow;

// Posts the Wake user event. Usable before the loop exists: wakes made before
// attach() are dropped (the first loop turn polls every channel anyway).
// Coalesced: one Wake is queued at a time.
class SdlWaker final : public Waker {
 public:
  void wake() override;
  // 0 detaches: later wakes are dropped, so SDL can shut down under running jobs.
  void attach(std::uint32_t event_type);
  // The loop took the queued Wake; the next wake() queues a new one.
  void taken() { pending_.store(false); }

 private:
  std::mutex mu_;
  std::uint32_t event_type_ = 0;  // guarded by mu_: pushes happen under it
  std::atomic<bool> pending_{false};
};

class SdlEventLoop final : public EventLoop {
 public:
  // SDL video and events and the Wake event; the window comes with run(). Before the
  // process's first thread: SDL's start may fork (for the session bus the desktop
  // names) and changes the environment for a moment.
  static qv::Result<std::unique_ptr<SdlEventLoop>> create(std::shared_ptr<SdlWaker> waker);
  ~SdlEventLoop() override;

  // Runs until App::quit (or a window failure) asks the loop to exit.
  qv::Status run(App& app);
  // The window, its GL context or the UI renderer could not be made.
  bool window_failed() const { return window_failed_; }

  void exit() override { exit_ = true; }
  void wait_until(std::chrono::steady_clock::time_point deadline) override { deadline_ = deadline; }

 private:
  SdlEventLoop(std::shared_ptr<SdlWaker> waker, std::uint32_t wake_type, std::string no_display_why);
  void resumed(App& app);
  void handle(App& app, const void* sdl_event);
  void draw_frame(App& app, bool resizing);
  void fail_window(const char* prefix, const std::string& why);

  std::shared_ptr<SdlWaker> waker_;
  std::uint32_t wake_type_;
  // Why SDL opened no display, in its own words; empty when it was not asked.
  std::string no_display_why_;
  std::shared_ptr<SdlWindow> window_;
  bool exit_ = false;
  bool window_failed_ = false;
  // No deadline until the pump sets one: the first wait blocks instead of spinning.
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
};

}  // namespace qv_launcher
