// Registers this computer as a company host: the start checks everything it can on the
// UI thread (directory, name, saved registration, folders, capture lock), then one job
// runs the enrollment by device code, employee sign-in or registration key. The job
// reports the approval instructions at most once and always ends with one Finished.
// Main thread only; the job shares only the cancellation handle and its sender.
#pragma once

#include <optional>
#include <string>

#include "core/action.hpp"
#include "domain/hosting.hpp"
#include "jobs/job_env.hpp"

namespace qv_launcher::jobs::company_host_enrollment {

// An abandoned attempt's job may still be ending when the next one starts.
inline constexpr JobKind kJob{"company host enrollment", JobPolicy::Many};

// `directory` is the configured directory address, read now.
void start(const JobEnv& env, hosting::State& s, actions::StartCompanyHostEnrollment request,
           const std::optional<std::string>& directory);
// The attempt still ends with its Finished; a cancel refused while the result is being
// saved leaves the attempt Finishing.
void cancel(hosting::State& s);
// Silent: a late result of the attempt is stale.
void abandon(hosting::State& s);

}  // namespace qv_launcher::jobs::company_host_enrollment
