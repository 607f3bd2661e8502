// The sign-in job's kind. A sign-in (browser, Google or e-mail) runs as one job: a new
// one replaces it, and cancelling the sign-in stops it through its stop token.
#pragma once

#include "job_runner.hpp"

namespace qv_launcher::jobs::sign_in {

inline constexpr JobKind kJob{"sign-in", JobPolicy::Replace};

}  // namespace qv_launcher::jobs::sign_in
