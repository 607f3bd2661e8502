#include "domain/directory.hpp"

namespace qv_launcher::directory {

void pump_viewers(State& s, team::State& team, Pass& pass) {
  const ReapedViewers reaped = pass.services.directory.reap_viewer_children(s.viewers);
  if (team.selected_workspace) {
    for (const auto& [workspace, host] : reaped.team_targets) {
      if (workspace != *team.selected_workspace) continue;
      team.hosts_stale = true;
      if (!team.refreshing && !team.sign_in_required)
        pass.services.directory.refresh_team_hosts(team, *team.selected_workspace);
      break;
    }
  }
  if (reaped.any_failed) {
    pass.status = "Could not connect. Check that the computer is running and screen recording is allowed.";
    pass.redraw = true;
  }
}

void apply(State&, std::uint64_t, LauncherUpdate::HostList, Pass&) {}
void apply(State&, std::uint64_t, LauncherUpdate::ProbeFailed, Pass&) {}
void apply(State&, std::uint64_t, LauncherUpdate::Probed, Pass&) {}

void take_snapshot(State&, Pass&) {}

void apply_stream_status(State&, team::State&, Pass&) {}

}  // namespace qv_launcher::directory
