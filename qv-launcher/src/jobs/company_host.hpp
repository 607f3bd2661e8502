// The company Host start and stop jobs. A start re-checks the registration with the
// company directory, then launches the verified host beside the launcher and hands the
// child back; a stop asks the owned host to end and waits up to 5 seconds, handing the
// child back when it did not. Only a current start result while starting makes the host
// Running; a late child is dropped, which stops it.
// Main thread only.
#pragma once

#include "domain/hosting.hpp"
#include "jobs/job_env.hpp"

namespace qv_launcher::jobs::company_host {

inline constexpr JobKind kJob{"company host", JobPolicy::Many};

void start(const JobEnv& env, hosting::State& s);
void stop(const JobEnv& env, hosting::State& s);

// AlreadyRunning when the error's whole text says a host already runs.
host_effects::ManagedHostStartFailure classify_start_error(const qv::Error& error);

// A stop of an owned host, as both host stop jobs report it.
host_effects::ManagedHostStopOutcome stop_owned(ManagedHostChild child);

}  // namespace qv_launcher::jobs::company_host
