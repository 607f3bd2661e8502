// The company host registration jobs: the check asks the company directory whether it
// still accepts this computer's saved registration; the reset removes a revoked or
// rejected one so the computer can be registered again. Each sends one update, applied
// on the pump's next turn; a newer check or reset makes an older answer stale.
// Main thread only.
#pragma once

#include "domain/hosting.hpp"
#include "jobs/job_env.hpp"

namespace qv_launcher::jobs::host_registration {

inline constexpr JobKind kJob{"company host registration", JobPolicy::Replace};

// Skipped while a company-host enrollment is prepared or running.
void check(const JobEnv& env, hosting::State& s);
// Only for a registration that needs registering again, with no enrollment and the
// company Host stopped.
void reset(const JobEnv& env, hosting::State& s);

}  // namespace qv_launcher::jobs::host_registration
