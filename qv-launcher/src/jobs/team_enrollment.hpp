// Connects this computer's viewer to a company by e-mail: the start checks the directory
// authority, the device name, the address and the configuration folder; one job asks the
// directory to mail a confirmation link, reports that the link was sent, and waits for
// the confirmation. It always ends with one Finished.
// Main thread only; the job shares only the cancellation handle and its sender.
#pragma once

#include <optional>
#include <string>

#include "domain/team.hpp"
#include "jobs/job_env.hpp"

namespace qv_launcher::jobs::team_enrollment {

// An abandoned attempt's job may still be ending when the next one starts.
inline constexpr JobKind kJob{"team enrollment", JobPolicy::Many};

// `directory` is the configured directory address, read now.
void start(const JobEnv& env, team::State& s, std::string authority, std::string email, std::string name,
           const std::optional<std::string>& directory);
// The attempt still ends with its Finished.
void cancel(team::State& s);

}  // namespace qv_launcher::jobs::team_enrollment
