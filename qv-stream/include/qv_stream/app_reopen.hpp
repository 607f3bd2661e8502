// The reopen flag: set when the desktop asks the running launcher to come back
// (a click on its launcher icon), read and cleared by the main-thread pump,
// which then shows the window. Several requests between two pump runs count as one.
// Linux has no such desktop callback yet, so nothing sets the flag here.
#pragma once

#include <atomic>

namespace qv_stream::app_reopen {

inline std::atomic<bool> REOPEN_PENDING{false};

}  // namespace qv_stream::app_reopen
