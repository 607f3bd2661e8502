// Test-only: a hook that pause and resume call at their race windows, so a test can
// change the disk exactly where another process could. Only tests include this.
#pragma once

#include <functional>

#include "qv_stream/local_sharing.hpp"

namespace qv_stream::mac_session_service::testing {

enum class RacePoint {
  PauseAfterCheck,    // after the first revalidation and the marker check, before the second
  PauseBeforeWrite,   // after the second revalidation, before the marker is created
  ResumeAfterOpen,    // after the marker was opened and checked, before revalidating
};

// Replaces the hook (an empty function removes it).
void set_race_hook(std::function<void(RacePoint)> hook);

}  // namespace qv_stream::mac_session_service::testing
