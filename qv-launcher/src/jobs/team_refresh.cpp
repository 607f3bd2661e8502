#include "jobs/team_refresh.hpp"

#include <cassert>
#include <chrono>
#include <thread>
#include <utility>

#include "domain/account_context.hpp"
#include "qv/stderr_line.hpp"
#include "qv_stream/account.hpp"
#include "qv_stream/account_team_login.hpp"
#include "qv_stream/configdir.hpp"
#include "qv_stream/managed_session.hpp"
#include "qv_stream/team_directory.hpp"

namespace qv_launcher::jobs::team_refresh {

namespace {

namespace td = qv_stream::team_directory;
using account_effects::TeamRefreshFailure;
using account_effects::TeamUpdate;

// Where the account Team login may turn a personal sign-in into company access.
struct Personal {
  std::string directory;
};

// The personal Viewer credential, read on the job's thread when the login needs it. Another
// job's thread may hold the store for a moment: that is waited out, not taken for a
// launcher without a personal sign-in (whose list would end as "no company").
std::optional<qv::Secret> personal_credential(std::stop_token stop) {
  using namespace std::chrono_literals;
  const auto give_up = std::chrono::steady_clock::now() + 500ms;
  for (;;) {
    auto stored = qv_stream::account::strict_token_for(qv_stream::account::CredentialKind::Viewer);
    if (stored) return std::move(*stored);
    if (!qv_stream::account::credential_store_busy(stored.error()) || stop.stop_requested() ||
        std::chrono::steady_clock::now() >= give_up)
      return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
}

// The request the company's check made: its answer carries the request's generation.
std::uint64_t requested(const team::State& s) {
  const auto* running = std::get_if<company_refresh::Running>(&s.refresh.phase);
  assert(running && "a company job started with no request of the company's check");
  return running ? running->generation : s.refresh.generation;
}

// A job stopped (the window closing, a newer refresh) ends in its cancellation: no
// failure to report, and its result is dropped.
TeamRefreshFailure failed(const qv::Error& error, std::stop_token stop) {
  return stop.stop_requested() ? TeamRefreshFailure::Other : classify(error);
}

// The saved company record refused by its reader: the user is shown its path.
TeamUpdate::RecordUnreadable unreadable(const qv::Error& error) {
  qv::stderr_line("Team directory refresh failed: " + error.to_string());
  const auto path = qv_stream::configdir::file(qv_stream::managed_session::kViewerFileName);
  return {path ? path->string() : std::string(qv_stream::managed_session::kViewerFileName)};
}

std::variant<TeamRefreshFailure, TeamUpdate::NoCompany, TeamUpdate::WorkspaceList, TeamUpdate::RecordUnreadable>
list_workspaces(const std::optional<Personal>& personal, std::stop_token stop) {
  auto loaded = td::TeamDirectory::load();
  if (!loaded) return unreadable(loaded.error());
  std::optional<qv::Secret> credential;
  if (!*loaded && personal) credential = personal_credential(stop);
  if (credential) {
    auto login = qv_stream::account_team_login::login(personal->directory, credential->view(), kViewerName, stop);
    if (!login) return failed(login.error(), stop);
    loaded = td::TeamDirectory::load();
    if (!loaded) return unreadable(loaded.error());
  }
  if (!*loaded) return TeamUpdate::NoCompany{};
  auto listed = (*loaded)->workspaces_with_identity(stop);
  if (!listed) return failed(listed.error(), stop);
  return TeamUpdate::WorkspaceList{std::move(listed->workspaces), std::move(listed->email), std::move(listed->teams)};
}

std::variant<TeamRefreshFailure, std::vector<TeamHost>, TeamUpdate::RecordUnreadable> list_hosts(
    const std::string& workspace, std::stop_token stop) {
  auto loaded = td::TeamDirectory::load();
  if (!loaded) return unreadable(loaded.error());
  if (!*loaded) return failed(qv::Error("This device needs Team registration"), stop);
  auto hosts = (*loaded)->hosts(workspace, stop);
  if (!hosts) return failed(hosts.error(), stop);
  return std::move(*hosts);
}

}  // namespace

TeamRefreshFailure classify(const qv::Error& error) {
  if (qv_stream::account_team_login::account_link_required(error)) return TeamRefreshFailure::LinkRequired;
  qv::stderr_line("Team directory refresh failed: " + error.to_string());
  if (td::is_rejected_viewer_credential(error)) return TeamRefreshFailure::Rejected;
  if (td::is_transient_directory_error(error)) return TeamRefreshFailure::Transient;
  return TeamRefreshFailure::Other;
}

void workspaces(const JobEnv& env, team::State& s) {
  // The account Team login is tried only for a personal sign-in at a directory that offers it.
  std::optional<Personal> personal;
  if (!s.login_found_nothing)
    if (auto setting = account_effects::signal_config(); setting && team::offers_team_login(setting->directory))
      personal = Personal{setting->directory};
  const std::uint64_t generation = requested(s);
  auto made = env.runner->start(kJob, generation, s.updates_tx,
                                   [personal = std::move(personal), selected = s.selected_workspace,
                                    clock = env.clock](JobContext<TeamUpdate> job) mutable {
                                     TeamUpdate::Workspaces update{selected, list_workspaces(personal, job.stop)};
                                     if (job.stop.stop_requested()) return;
                                     job.tx.send({std::move(update), job.generation, clock->steady_now()});
                                   });
  if (!made)
    s.updates_tx.send(
        {TeamUpdate::Workspaces{s.selected_workspace, classify(made.error())}, generation, env.clock->steady_now()});
}

void hosts(const JobEnv& env, team::State& s, std::string workspace) {
  const std::uint64_t generation = requested(s);
  auto made = env.runner->start(kJob, generation, s.updates_tx,
                                   [workspace, clock = env.clock](JobContext<TeamUpdate> job) mutable {
                                     TeamUpdate::Hosts update{workspace, list_hosts(workspace, job.stop)};
                                     if (job.stop.stop_requested()) return;
                                     job.tx.send({std::move(update), job.generation, clock->steady_now()});
                                   });
  if (!made)
    s.updates_tx.send({TeamUpdate::Hosts{std::move(workspace), classify(made.error())}, generation, env.clock->steady_now()});
}

}  // namespace qv_launcher::jobs::team_refresh
