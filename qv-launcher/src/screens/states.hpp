// The first-run consent as the shell holds it. Plain values; main thread only.
#pragma once

namespace qv_launcher::first_run {

struct State {
  bool complete = false;  // a valid consent receipt exists
};

}  // namespace qv_launcher::first_run
