// The status item that would keep the launcher reachable while its window is
// hidden. Linux has no status item here, so install() always answers none: the
// shell then shows the window on a background start and quits when it is closed.
#pragma once

#include <memory>

#include "core/channel.hpp"
#include "qv_stream/launcher_menu.hpp"

namespace qv_launcher {

class StatusItem {
 public:
  // Removes the item.
  virtual ~StatusItem() = default;
};

// None: no status item exists on this platform.
std::unique_ptr<StatusItem> install_status_item(Sender<qv_stream::launcher_menu::Action> menu);

}  // namespace qv_launcher
