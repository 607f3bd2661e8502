// The Team refresh jobs: the workspace list (first turning a personal sign-in into a
// company viewer credential when none is saved) and the hosts of one workspace. Each is
// started for the request the company's check just made (team::on), whose generation its
// result carries. Main thread only; the jobs own copies of what they send for.
#pragma once

#include <optional>
#include <string>

#include "domain/team.hpp"
#include "jobs/job_env.hpp"
#include "qv/error.hpp"

namespace qv_launcher::jobs::team_refresh {

inline constexpr JobKind kJob{"Team refresh", JobPolicy::Many};
// The name the account Team login registers this viewer under.
inline constexpr std::string_view kViewerName = "Quorvel Viewer";

void workspaces(const JobEnv& env, team::State& team);
void hosts(const JobEnv& env, team::State& team, std::string workspace);

// The class of a failed Team refresh; every class but LinkRequired is written to stderr.
account_effects::TeamRefreshFailure classify(const qv::Error& error);

}  // namespace qv_launcher::jobs::team_refresh
