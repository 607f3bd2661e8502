#include "domain/team_steps.hpp"

#include <algorithm>
#include <utility>
#include <variant>

#include "core/i18n.hpp"
#include "domain/file_failure.hpp"
#include "domain/sign_in_steps.hpp"
#include "qv_stream/managed_session.hpp"

namespace qv_launcher::team {

namespace {
using account_effects::TeamRefreshFailure;
using account_effects::TeamUpdate;
using company_refresh::Outcome;

bool has_workspace(const std::vector<Workspace>& list, const std::string& id) {
  return std::ranges::any_of(list, [&](const Workspace& w) { return w.id == id; });
}

// The company view a failure that no retry changes leaves: no rows, no workspaces, no
// selection.
void reset_view(State& team, account::State& account) {
  clear_rows(team, account);
  team.workspaces.clear();
  team.account_teams.clear();
  team.default_workspace.reset();
  team.selected_workspace.reset();
}

// A failed Team job, by its class, as the check's outcome: a failure that may pass keeps
// the rows, marked stale; the others reset the company view. A refused company sign-in is
// removed, and the account's own login tried once more where it can be.
Outcome failed(State& team, TeamRefreshFailure failure, const Around& around, Pass& pass, std::string& detail) {
  Services& services = pass.services;
  if (failure == TeamRefreshFailure::Transient) {
    team.hosts_stale = team.hosts_loaded;
    return Outcome::Transient;
  }
  if (failure == TeamRefreshFailure::Rejected)
    services.host.stop_support_viewers(around.support,
                                       qv_stream::support_runtime::ViewerStopReason::TeamAuthenticationRejected);
  if (failure != TeamRefreshFailure::Other) team.select_first_workspace = false;
  if (failure == TeamRefreshFailure::LinkRequired) team.login_found_nothing = true;
  reset_view(team, around.account);
  team.notice.reset();
  switch (failure) {
    case TeamRefreshFailure::LinkRequired:
      team.data = Data::None;
      return Outcome::LinkRequired;
    case TeamRefreshFailure::Other:
      team.data = Data::Loading;
      return Outcome::Unverified;
    default:
      break;
  }
  // Rejected: the saved company sign-in is removed; a personal sign-in gets one more try.
  team.data = Data::None;
  if (qv::Status removed = services.credentials.team_logout(); !removed) {
    team.sign_in_required = true;
    detail = file_failure::named_in_profile(removed.error(), qv_stream::managed_session::kViewerFileName);
    return Outcome::NotRemoved;
  }
  if (team.login_fallback_tried || around.account.sign_out_incomplete ||
      !services.credentials.viewer_credential_present() || !company_in_reach(services)) {
    team.sign_in_required = true;
    around.sign_in.notice = std::string(kCompanySignInExpired);
    return Outcome::Expired;
  }
  team.login_found_nothing = false;
  team.login_fallback_tried = true;
  team.sign_in_required = false;
  return Outcome::Retrying;
}

// A workspace list: it replaces what was listed. What the check does next (the
// selection's hosts, or nothing) is its outcome; where the check was made to choose the
// first workspace, `choose` is set to it.
Outcome listed(State& team, TeamUpdate::WorkspaceList list, const Around& around, Pass& pass,
               std::optional<std::string>& choose) {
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
  hosting::arm_automatic_host(around.hosting, around.client, around.account.context, pass.now);
  if (std::exchange(team.select_first_workspace, false) && !team.workspaces.empty()) {
    // A sign-in still running would otherwise land on the personal space afterwards.
    sign_in::end(around.sign_in, around.account, around.runner);
    // The check is done; the chosen workspace's hosts are asked for as any choice's are.
    if (team.selected_workspace != team.workspaces.front().id) {
      choose = team.workspaces.front().id;
      return Outcome::Listed;
    }
  }
  if (!team.selected_workspace) return Outcome::Listed;
  // The selected workspace's hosts follow its list; a workspace gone from it ends the
  // selection.
  if (has_workspace(team.workspaces, *team.selected_workspace)) return Outcome::ListedHosts;
  clear_rows(team, around.account);
  team.selected_workspace.reset();
  team.notice = guest_ended ? "Guest access expired or was revoked. Check the original invitation and refresh "
                              "company access."
                            : "That company space is no longer available. Your space has changed to Personal.";
  return Outcome::Listed;
}

}  // namespace

void clear_rows(State& s, account::State& account) {
  account.browser.invalidate();
  clear_rows(s);
}

void select_remote_scope(State& team, std::optional<std::string> workspace, account::State& account,
                         directory::State& directory, Services& services, Instant now) {
  if (workspace == team.selected_workspace) return;  // the same selection: nothing changed
  clear_rows(team, account);
  team.notice.reset();
  team.selected_workspace = std::move(workspace);
  // The stream moves to the workspace first, so the hosts asked for after it are the list
  // its ready would ask for.
  services.directory.reconcile_directory_sync(directory, team, account);
  want(team, company_refresh::Cause::Selected, now, services.directory);
}

void apply(State& team, TeamUpdate update, Around around, Pass& pass) {
  // Only the request that runs is answered: a newer one, a drop or a selection since
  // made this one stale.
  const auto* running = std::get_if<company_refresh::Running>(&team.refresh.phase);
  if (!running || running->generation != update.generation) return;
  const Instant at = update.ended_at.value_or(pass.now);
  std::string detail;
  std::optional<std::string> choose;
  Outcome outcome = Outcome::Listed;
  pass.redraw = true;
  if (auto* answer = std::get_if<TeamUpdate::Workspaces>(&update.v)) {
    if (auto* failure = std::get_if<TeamRefreshFailure>(&answer->result)) {
      outcome = failed(team, *failure, around, pass, detail);
    } else if (auto* record = std::get_if<TeamUpdate::RecordUnreadable>(&answer->result)) {
      failed(team, TeamRefreshFailure::Other, around, pass, detail);
      outcome = Outcome::Unreadable;
      detail = record->path;
    } else if (std::holds_alternative<TeamUpdate::NoCompany>(answer->result)) {
      team.select_first_workspace = false;
      team.login_found_nothing = true;
      reset_view(team, around.account);
      team.data = Data::None;
      team.notice = std::string(kNoCompanyLinked);
      outcome = Outcome::NoCompany;
    } else {
      outcome = listed(team, std::get<TeamUpdate::WorkspaceList>(std::move(answer->result)), around, pass, choose);
    }
  } else {
    auto& hosts = std::get<TeamUpdate::Hosts>(update.v);
    if (!team.selected_workspace || hosts.workspace != team.selected_workspace) return;
    if (auto* failure = std::get_if<TeamRefreshFailure>(&hosts.result)) {
      outcome = failed(team, *failure, around, pass, detail);
    } else if (auto* record = std::get_if<TeamUpdate::RecordUnreadable>(&hosts.result)) {
      failed(team, TeamRefreshFailure::Other, around, pass, detail);
      outcome = Outcome::Unreadable;
      detail = record->path;
    } else {
      team.hosts = std::get<std::vector<TeamHost>>(std::move(hosts.result));
      team.hosts_loaded = true;
      team.hosts_stale = false;
      team.notice.reset();
      team.data = Data::Loaded;
      outcome = Outcome::HostsListed;
    }
  }
  on(team, company_refresh::Answered{update.generation, outcome, at, std::move(detail)}, pass.now,
     pass.services.directory);
  if (choose) select_remote_scope(team, std::move(choose), around.account, around.directory, pass.services, pass.now);
}

}  // namespace qv_launcher::team
