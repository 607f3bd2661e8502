// The Team refresh jobs: the workspace list (first turning a personal sign-in into a
// company viewer credential when none is saved) and the hosts of one workspace. Each
// start moves the Team generation on, so only the newest job's result is applied.
// Main thread only; the jobs own copies of what they send for.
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

// Refused while Team refreshes are blocked.
void workspaces(const JobEnv& env, team::State& team);
void hosts(const JobEnv& env, team::State& team, std::string workspace);
// Switches between the personal space (none) and a workspace, dropping what the selection
// before had; the same selection again does nothing. The new workspace's hosts are asked
// for by the caller once the live sync has moved to it.
void select_scope(team::State& team, std::optional<std::string> workspace);

// The class of a failed Team refresh; every class but LinkRequired is written to stderr.
account_effects::TeamRefreshFailure classify(const qv::Error& error);

}  // namespace qv_launcher::jobs::team_refresh
