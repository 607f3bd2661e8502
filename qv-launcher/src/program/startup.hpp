// Start-up: the program's entry as a function (single instance, profile, state,
// event loop, App, initial jobs, loop, shutdown). Its pure steps are in
// app/startup_steps.hpp. Main thread only.
#pragma once

#include <span>

#include "qv/error.hpp"

namespace qv_launcher {

// The whole program. Returns the exit status, or the error main prints.
qv::Result<int> main(std::span<const char* const> args);

}  // namespace qv_launcher
