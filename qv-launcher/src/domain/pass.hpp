// One pass of the result pump as the domain steps see it: the services, the window's
// status line, the time of the pass and whether the window must be drawn again. Each
// step reads and writes its own domain's state and reports through the pass.
// UI thread; lives for one App::process_background call.
#pragma once

#include <chrono>
#include <string>

#include "domain/services.hpp"

namespace qv_launcher {

using Instant = std::chrono::steady_clock::time_point;

struct Pass {
  Services& services;
  std::string& status;  // the window's status line
  Instant now;
  bool redraw = false;
};

}  // namespace qv_launcher
