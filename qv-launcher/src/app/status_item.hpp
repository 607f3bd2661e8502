// The launcher's status item on the desktop (the platform's item, wired to the shell):
// its menu entries send their command on the menu channel, a left click sets the reopen
// flag, and an item the desktop lost marks itself so the pump drops it; each wakes the
// loop. Made and dropped on the main thread; lost() may be read there at any time.
#pragma once

#include <atomic>
#include <memory>

#include "core/channel.hpp"
#include "qv_stream/launcher_menu.hpp"

namespace qv_launcher {

class StatusItem {
 public:
  // Removes the item from the desktop.
  virtual ~StatusItem() = default;
  // The desktop's watcher left or the session bus broke: the item shows nowhere.
  virtual bool lost() const { return false; }
};

// None when there is no item: no session bus, no watcher on it, or a refusal; one line
// on standard error says why.
std::unique_ptr<StatusItem> install_status_item(Sender<qv_stream::launcher_menu::Action> menu,
                                                std::shared_ptr<Waker> waker);

}  // namespace qv_launcher
