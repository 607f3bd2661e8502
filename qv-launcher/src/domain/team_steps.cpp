#include "domain/team_steps.hpp"

#include <algorithm>
#include <utility>
#include <variant>

#include "core/i18n.hpp"
#include "domain/file_failure.hpp"
#include "domain/refresh_schedule.hpp"
#include "domain/sign_in_steps.hpp"
#include "qv_stream/managed_session.hpp"

namespace qv_launcher::team {

namespace {
using account_effects::TeamRefreshFailure;
using account_effects::TeamUpdate;
constexpr std::uint8_t kMaxFailures = 255;

bool has_workspace(const std::vector<Workspace>& list, const std::string& id) {
  return std::ranges::any_of(list, [&](const Workspace& w) { return w.id == id; });
}

// After a Team result: unless another Team job now runs, the live sync's Team slot is done
// with its refresh; once its retries are used up the notice says so.
void conclude_refresh(State& team, directory::State& directory) {
  auto& slot = directory.sync.slots[1].refresh;
  if (team.refreshing || !slot.refreshing) {
    if (slot.gave_up && slot.failures != 0) say_fault(team, Fault::Unreachable, std::string(kRetriesExhausted));
    return;
  }
  refresh_schedule::succeeded(slot);
}

void refresh_failed(State& team, TeamRefreshFailure failure, const Around& around, Pass& pass) {
  Services& services = pass.services;
  team.refresh_started = pass.now;
  if (failure == TeamRefreshFailure::Transient) {
    team.hosts_stale = team.hosts_loaded;
    team.failures = static_cast<std::uint8_t>(std::min<int>(team.failures + 1, kMaxFailures));
    say_fault(team, Fault::Unreachable,
              team.hosts_loaded ? "Could not refresh company computers. Showing the last list; current status and "
                                  "access are unavailable."
                                : "Could not reach company computers. Current status is unavailable.");
    return;
  }
  if (failure == TeamRefreshFailure::Rejected)
    services.host.stop_support_viewers(around.support,
                                       qv_stream::support_runtime::ViewerStopReason::TeamAuthenticationRejected);
  if (failure != TeamRefreshFailure::Other) team.select_first_workspace = false;
  if (failure == TeamRefreshFailure::LinkRequired) team.login_found_nothing = true;
  clear_rows(team, around.account);
  team.refreshing = false;
  team.workspaces.clear();
  team.account_teams.clear();
  team.default_workspace.reset();
  team.selected_workspace.reset();
  switch (failure) {
    case TeamRefreshFailure::LinkRequired:
      team.data = Data::None;
      team.notice =
          "Company access could not be verified. Check your company membership with this Quorvel account on the "
          "website, then refresh.";
      return;
    case TeamRefreshFailure::Other:
      team.data = Data::Loading;
      team.notice = std::string(kAccessUnverified);
      return;
    default:
      break;
  }
  // Rejected: the saved company sign-in is removed; a personal sign-in gets one more try.
  team.data = Data::None;
  if (qv::Status removed = services.credentials.team_logout(); !removed) {
    team.sign_in_required = true;
    team.notice = i18n::compose(
        "Company sign-in expired, but its saved credential could not be removed: {error}",
        {{"error", file_failure::named_in_profile(removed.error(), qv_stream::managed_session::kViewerFileName)}});
    return;
  }
  if (team.login_fallback_tried || around.account.sign_out_incomplete ||
      !services.credentials.viewer_credential_present() || !company_in_reach(services)) {
    team.sign_in_required = true;
    team.notice =
        "Company sign-in expired. Check your company membership with this Quorvel account on the website, then "
        "refresh.";
    around.sign_in.notice = team.notice;
    return;
  }
  team.login_found_nothing = false;
  team.login_fallback_tried = true;
  team.sign_in_required = false;
  team.notice = "The saved company sign-in expired. Checking company access for your Quorvel account…";
  services.directory.refresh_team_workspaces(team);
}

// A failed Team job: a transient failure of a refresh the live sync wanted is retried by
// the schedule, then the class is applied.
void result_failed(State& team, TeamRefreshFailure failure, Instant at, const Around& around, Pass& pass) {
  refresh_schedule::failed(around.directory.sync.slots[1].refresh, failure == TeamRefreshFailure::Transient, at);
  refresh_failed(team, failure, around, pass);
  conclude_refresh(team, around.directory);
}

// A Team job that could not read the saved company record: nothing reached the directory,
// so the company data is not known; the notice names the record.
void record_unreadable(State& team, const TeamUpdate::RecordUnreadable& record, Instant at, const Around& around,
                       Pass& pass) {
  result_failed(team, TeamRefreshFailure::Other, at, around, pass);
  say_fault(team, Fault::Unreadable,
            i18n::compose("The company access saved on this computer cannot be read: {path}", {{"path", record.path}}));
}

}  // namespace

void clear_rows(State& s, account::State& account) {
  account.browser.invalidate();
  clear_rows(s);
}

void select_remote_scope(State& team, std::optional<std::string> workspace, account::State& account,
                         directory::State& directory, Services& services) {
  const std::uint64_t before = team.generation;
  services.directory.select_remote_scope(team, std::move(workspace));
  if (team.generation == before) return;  // the same selection: nothing changed
  account.browser.invalidate();
  // The stream moves to the workspace first: its reopen drops the results of the
  // selection's jobs, and the hosts asked for after it are the list its ready would ask for.
  services.directory.reconcile_directory_sync(directory, team, account);
  if (team.selected_workspace) services.directory.refresh_team_hosts(team, *team.selected_workspace);
}

void apply(State& team, TeamUpdate update, Around around, Pass& pass) {
  Services& services = pass.services;
  if (update.generation != team.generation) return;
  if (auto* listed = std::get_if<TeamUpdate::Workspaces>(&update.v)) {
    if (listed->selected != team.selected_workspace) return;
    team.refreshing = false;
    pass.redraw = true;
    if (auto* failure = std::get_if<TeamRefreshFailure>(&listed->result)) {
      result_failed(team, *failure, update.ended_at.value_or(pass.now), around, pass);
      return;
    }
    if (auto* record = std::get_if<TeamUpdate::RecordUnreadable>(&listed->result)) {
      record_unreadable(team, *record, update.ended_at.value_or(pass.now), around, pass);
      return;
    }
    if (std::holds_alternative<TeamUpdate::NoCompany>(listed->result)) {
      team.select_first_workspace = false;
      team.login_found_nothing = true;
      clear_rows(team, around.account);
      team.workspaces.clear();
      team.account_teams.clear();
      team.default_workspace.reset();
      team.selected_workspace.reset();
      team.data = Data::None;
      team.notice = std::string(kNoCompanyLinked);
      conclude_refresh(team, around.directory);
      return;
    }
    auto& list = std::get<TeamUpdate::WorkspaceList>(listed->result);
    const bool guest_ended =
        team.selected_workspace &&
        std::ranges::any_of(team.workspaces,
                            [&](const Workspace& w) {
                              return w.id == *team.selected_workspace &&
                                     w.access_kind == qv_stream::team_directory::AccessKind::Guest;
                            }) &&
        !has_workspace(list.workspaces, *team.selected_workspace);
    team.workspaces = std::move(list.workspaces);
    team.account_teams = std::move(list.account_teams);
    team.default_workspace = std::move(list.default_workspace);
    team.data = Data::Loaded;
    team.notice.reset();
    // The list answers the enrollment's "Loading memberships…" and its offer to reload.
    team.enrollment.message.reset();
    team.enrollment.retry_offered = false;
    // A selected workspace's failures are its host list's; they end with that list.
    if (!team.selected_workspace) team.failures = 0;
    hosting::arm_automatic_host(around.hosting, around.client, around.account.context, pass.now);
    if (std::exchange(team.select_first_workspace, false) && !team.workspaces.empty()) {
      // A sign-in still running would otherwise land on the personal space afterwards.
      sign_in::end(around.sign_in, around.account, around.runner);
      if (team.selected_workspace != team.workspaces.front().id) {
        select_remote_scope(team, team.workspaces.front().id, around.account, around.directory, services);
        return;
      }
    }
    // Already selected (the list came back after it was dropped, say), the first workspace
    // is not selected anew: its hosts are asked for as any listed selection's are.
    if (team.selected_workspace) {
      // The selected workspace's hosts follow its list; a workspace gone from it ends the
      // selection.
      if (has_workspace(team.workspaces, *team.selected_workspace)) {
        services.directory.refresh_team_hosts(team, *team.selected_workspace);
      } else {
        clear_rows(team, around.account);
        team.refreshing = false;
        team.failures = 0;
        team.selected_workspace.reset();
        team.notice = guest_ended ? "Guest access expired or was revoked. Check the original invitation and refresh "
                                    "company access."
                                  : "That company space is no longer available. Your space has changed to "
                                    "Personal.";
      }
    }
    conclude_refresh(team, around.directory);
    return;
  }
  auto& hosts = std::get<TeamUpdate::Hosts>(update.v);
  if (!team.selected_workspace || hosts.workspace != team.selected_workspace) return;
  team.refreshing = false;
  pass.redraw = true;
  if (auto* failure = std::get_if<TeamRefreshFailure>(&hosts.result)) {
    result_failed(team, *failure, update.ended_at.value_or(pass.now), around, pass);
    return;
  }
  if (auto* record = std::get_if<TeamUpdate::RecordUnreadable>(&hosts.result)) {
    record_unreadable(team, *record, update.ended_at.value_or(pass.now), around, pass);
    return;
  }
  team.hosts = std::get<std::vector<TeamHost>>(std::move(hosts.result));
  team.hosts_loaded = true;
  team.hosts_stale = false;
  team.failures = 0;
  team.notice.reset();
  team.data = Data::Loaded;
  refresh_schedule::succeeded(around.directory.sync.slots[1].refresh);
}

}  // namespace qv_launcher::team
