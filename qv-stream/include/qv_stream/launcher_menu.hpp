// The one-byte command to a running launcher: sent by the activation socket's
// listener (a second start) and by the status item's menu, and carried out on the
// main thread by the pump.
#pragma once

#include <cstdint>

namespace qv_stream::launcher_menu {

enum class Action : std::uint8_t {
  ShowLauncher = 0,
  OpenHostSettings = 1,
  Quit = 2,
};

}  // namespace qv_stream::launcher_menu
