// The launcher's status item on Linux desktops: a StatusNotifierItem on the session bus,
// registered with the desktop's org.kde.StatusNotifierWatcher, with its menu exported as
// com.canonical.dbusmenu at /MenuBar.
// [x] fixed icon, title, tooltip and menu; Activate (a left click) and the menu's clicks
// [ ] waiting for a watcher that appears later, re-registering with a new one, attention
//     and overlay icons, scrolling, a menu that changes: none of it is needed
// The item serves the bus on a thread of its own, which it owns and joins when dropped;
// every handler runs on that thread. install() may run on any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "qv/error.hpp"

namespace qv_platform::status_item {

// The menu's commands, in menu order.
enum class Command : std::uint8_t { ShowLauncher, OpenHostSettings, Quit };

// One rendition of the icon: width × height pixels, each four bytes A, R, G, B with
// straight (not premultiplied) alpha, rows top to bottom, as the protocol carries them.
struct Pixmap {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> argb;
};

// Called on the bus thread; they must not block for long (a tray waits for each reply)
// and must not drop the item (its thread would join itself).
struct Handlers {
  std::function<void(Command)> command;  // a menu entry was clicked
  std::function<void()> reopen;          // the item was activated (a left click)
  // The watcher left the bus, or the bus connection broke: the item is gone from the
  // desktop and serves nothing more. Called at most once; it may still be running while
  // the item's drop waits for the thread, never after the drop.
  std::function<void()> lost;
};

// The fixed texts, which the item and its menu show untranslated.
inline constexpr std::string_view kId = "quorvel";
inline constexpr std::string_view kTitle = "Quorvel";
inline constexpr std::string_view kMenuShowLauncher = "Quorvel 열기";
inline constexpr std::string_view kMenuHostSettings = "이 컴퓨터 접속 설정";
inline constexpr std::string_view kMenuQuit = "Quorvel 종료";

class StatusItem {
 public:
  StatusItem(StatusItem&&) noexcept;
  StatusItem& operator=(StatusItem&&) noexcept;
  // Stops and joins the bus thread, then leaves the bus, which takes the item off the
  // desktop (the watcher sees its name go).
  ~StatusItem();

  // The bus name the item is registered under.
  const std::string& bus_name() const;

  struct Impl;

 private:
  friend qv::Result<StatusItem> install(const std::function<std::vector<Pixmap>()>& icon, Handlers handlers);
  explicit StatusItem(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Connects to the session bus, takes the name org.kde.StatusNotifierItem-<pid>-1, exports
// the item and its menu and registers with the watcher, waiting for its answer. `icon` is
// called once, here, on the calling thread. Errors: no session bus, no watcher on it (one
// that appears later is not waited for), the name taken, or the watcher's refusal or
// silence; the error says which.
qv::Result<StatusItem> install(const std::function<std::vector<Pixmap>()>& icon, Handlers handlers);

}  // namespace qv_platform::status_item
