// The reopen flag: set when the desktop asks the running launcher to come back
// (a left click on its status item), read and cleared by the main-thread pump,
// which then shows the window. Several requests between two pump runs count as one.
#pragma once

#include <atomic>

namespace qv_stream::app_reopen {

inline std::atomic<bool> REOPEN_PENDING{false};

}  // namespace qv_stream::app_reopen
