// The shell's side of the Team refresh with fake services: which results apply, and what
// each failure class leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "domain/refresh_schedule.hpp"
#include "english_text.hpp"
#include "fakes.hpp"

namespace qv_launcher {
namespace {

using account_effects::TeamRefreshFailure;
using account_effects::TeamUpdate;
using testing::Harness;
using testing::Log;

void deliver(Harness& h, TeamUpdate u) {
  h->team_updates.tx.send(std::move(u));
  h->process_background(h.loop);
}

Log team_calls(Harness& h) { return h.take_pass_calls(); }

TeamUpdate workspaces(std::uint64_t generation, std::vector<std::string> ids,
                      std::optional<std::string> selected = std::nullopt) {
  TeamUpdate::WorkspaceList list;
  for (auto& id : ids) list.workspaces.push_back(Workspace{id, "Name " + id, std::nullopt, std::nullopt});
  list.default_workspace = "owner@acme.example";
  return {TeamUpdate::Workspaces{std::move(selected), std::move(list)}, generation};
}

// A list answers the enrollment that connected this viewer, and a sign-in still running
// ends before the first workspace is selected.
TEST(TeamUpdates, AListSelectsItsFirstWorkspaceWhenAsked) {
  Harness h;
  h->team.generation = 4;
  h->team.refreshing = true;
  h->team.select_first_workspace = true;
  h->team.enrollment.message = "Company access connected. Loading memberships…";
  h->team.enrollment.retry_offered = true;
  h->sign_in.pending = true;
  const auto sign_in = h->sign_in.generation;
  deliver(h, workspaces(3, {"ws-1"}));  // an older job's list
  EXPECT_TRUE(h->team.workspaces.empty());
  EXPECT_TRUE(h->team.enrollment.message);
  deliver(h, workspaces(4, {"ws-1", "ws-2"}));
  EXPECT_EQ(h->team.workspaces.size(), 2u);
  EXPECT_EQ(h->team.data, team::Data::Loaded);
  EXPECT_FALSE(h->team.select_first_workspace);
  EXPECT_EQ(team_calls(h), Log{"select_remote_scope ws-1"});
  EXPECT_FALSE(h->team.enrollment.message);
  EXPECT_FALSE(h->team.enrollment.retry_offered);
  EXPECT_FALSE(h->sign_in.pending);
  EXPECT_EQ(h->sign_in.generation, sign_in + 1);
}

// The failure count is the list's while no workspace is selected, its host list's after.
TEST(TeamUpdates, AListEndsTheFailureCountOnlyWithoutASelection) {
  const struct {
    const char* what;
    std::optional<std::string> selected;
    int failures;
  } rows[] = {{"personal space", std::nullopt, 0}, {"a workspace still listed", "ws-1", 2}};
  for (const auto& r : rows) {
    Harness h;
    h->team.selected_workspace = r.selected;
    h->team.failures = 2;
    deliver(h, workspaces(h->team.generation, {"ws-1"}, r.selected));
    EXPECT_EQ(h->team.data, team::Data::Loaded) << r.what;
    EXPECT_EQ(h->team.failures, r.failures) << r.what;
  }
}

TEST(TeamUpdates, HostsOfAnotherWorkspaceAreDropped) {
  Harness h;
  h->team.selected_workspace = "ws-2";
  h->team.refreshing = true;
  deliver(h, {TeamUpdate::Hosts{"ws-1", std::vector<TeamHost>(2)}, h->team.generation});
  EXPECT_TRUE(h->team.refreshing);
  EXPECT_FALSE(h->team.hosts_loaded);
  deliver(h, {TeamUpdate::Hosts{"ws-2", std::vector<TeamHost>(2)}, h->team.generation});
  EXPECT_FALSE(h->team.refreshing);
  EXPECT_EQ(h->team.hosts.size(), 2u);
  EXPECT_TRUE(h->team.hosts_loaded);
}

TEST(TeamUpdates, NoCompanySuppressesTheAccountLoginAndEndsTheSelection) {
  Harness h;
  h->team.select_first_workspace = true;
  h->team.data = team::Data::Loading;
  h->team.selected_workspace = "ws-1";
  h->team.failures = 2;
  deliver(h, {TeamUpdate::Workspaces{"ws-1", TeamUpdate::NoCompany{}}, h->team.generation});
  EXPECT_TRUE(h->team.login_found_nothing);
  EXPECT_FALSE(h->team.select_first_workspace);
  EXPECT_EQ(h->team.data, team::Data::None);
  EXPECT_FALSE(h->team.selected_workspace);
  EXPECT_EQ(h->team.failures, 0);
  EXPECT_EQ(h->team.notice, "No company space is linked to this Quorvel account.");
}

TEST(TeamFailures, EachClassLeavesItsState) {
  struct Row {
    std::string what;
    decltype(TeamUpdate::Hosts::result) failure;
    std::function<void(Harness&)> arrange;
    std::string notice;
    std::optional<team::Fault> fault;  // what the page reads of the notice
    team::Data data;
    bool blocked;
    Log team_calls;
  };
  const Row rows[] = {
      {"transient keeps the rows", TeamRefreshFailure::Transient, nullptr,
       "Could not refresh company computers. Showing the last list; current status and access are unavailable.",
       team::Fault::Unreachable, team::Data::Loaded, false, {}},
      {"link required", TeamRefreshFailure::LinkRequired, nullptr,
       "Company access could not be verified. Check your company membership with this Quorvel account on the "
       "website, then refresh.",
       std::nullopt, team::Data::None, false, {}},
      {"other", TeamRefreshFailure::Other, nullptr,
       "Company access could not be verified. Refresh both spaces or sign out and sign in again.", std::nullopt,
       team::Data::Loading, false, {}},
      {"the company record cannot be read", TeamUpdate::RecordUnreadable{"/p/config/managed-viewer.json"}, nullptr,
       "The company access saved on this computer cannot be read: /p/config/managed-viewer.json",
       team::Fault::Unreadable, team::Data::Loading, false, {}},
      {"rejected with a personal sign-in retries once", TeamRefreshFailure::Rejected,
       [](Harness& h) { h.services.stores.viewer_credential = true; },
       "The saved company sign-in expired. Checking company access for your Quorvel account…", std::nullopt,
       team::Data::None, false, {"stop_support_viewers team_authentication_rejected", "team_logout", "refresh_team_workspaces"}},
      {"rejected again after the retry", TeamRefreshFailure::Rejected,
       [](Harness& h) {
         h.services.stores.viewer_credential = true;
         h->team.login_fallback_tried = true;
       },
       "Company sign-in expired. Check your company membership with this Quorvel account on the website, then "
       "refresh.",
       std::nullopt, team::Data::None, true, {"stop_support_viewers team_authentication_rejected", "team_logout"}},
      {"rejected with a personal sign-in at a self-hosted directory", TeamRefreshFailure::Rejected,
       [](Harness& h) {
         h.services.stores.viewer_credential = true;
         h.services.stores.configured = "192.0.2.7:7000";
       },
       "Company sign-in expired. Check your company membership with this Quorvel account on the website, then "
       "refresh.",
       std::nullopt, team::Data::None, true, {"stop_support_viewers team_authentication_rejected", "team_logout"}},
      {"rejected and not removable", TeamRefreshFailure::Rejected,
       [](Harness& h) { h.services.stores.team_logout_result = std::unexpected(qv::Error("busy")); },
       "Company sign-in expired, but its saved credential could not be removed: busy", std::nullopt,
       team::Data::None, true,
       {"stop_support_viewers team_authentication_rejected", "team_logout"}},
  };
  for (const Row& r : rows) {
    Harness h;
    h->team.selected_workspace = "ws-1";
    h->team.hosts = std::vector<TeamHost>(1);
    h->team.hosts_loaded = true;
    h->team.data = team::Data::Loaded;
    if (r.arrange) r.arrange(h);
    h.take_log();
    deliver(h, {TeamUpdate::Hosts{"ws-1", r.failure}, h->team.generation});
    EXPECT_EQ(testing::english(h->team.notice), r.notice) << r.what;
    EXPECT_EQ(team::fault(h->team), r.fault) << r.what;
    EXPECT_EQ(h->team.data, r.data) << r.what;
    EXPECT_EQ(h->team.sign_in_required, r.blocked) << r.what;
    EXPECT_EQ(team_calls(h), r.team_calls) << r.what;
    const auto* failure = std::get_if<TeamRefreshFailure>(&r.failure);
    const bool kept = failure && *failure == TeamRefreshFailure::Transient;
    EXPECT_EQ(h->team.hosts.size(), kept ? 1u : 0u) << r.what;
    EXPECT_EQ(h->team.hosts_stale, kept) << r.what;
    EXPECT_EQ(h->team.selected_workspace.has_value(), kept) << r.what;
    EXPECT_EQ(h->team.refresh_started, h.clock.steady_now()) << r.what;
  }
}

// A list of the workspaces also follows the selected one: its hosts are listed again, or
// the selection ends when the workspace is gone.
TEST(TeamUpdates, TheSelectedWorkspaceFollowsANewList) {
  using qv_stream::team_directory::AccessKind;
  struct Row {
    std::string what;
    std::optional<AccessKind> access;
    std::vector<std::string> listed;
    std::optional<std::string> selected_after;
    std::optional<std::string> notice;
    Log team_calls;
  };
  const Row rows[] = {
      {"still listed", AccessKind::Member, {"ws-1", "ws-2"}, "ws-1", std::nullopt, {"refresh_team_hosts ws-1"}},
      {"a member's workspace gone", AccessKind::Member, {"ws-2"}, std::nullopt,
       "That company space is no longer available. Your space has changed to Personal.", {}},
      {"a guest's workspace gone", AccessKind::Guest, {"ws-2"}, std::nullopt,
       "Guest access expired or was revoked. Check the original invitation and refresh company access.", {}},
  };
  for (const Row& r : rows) {
    Harness h;
    h->team.workspaces = {Workspace{"ws-1", "Design", r.access, std::nullopt}};
    h->team.selected_workspace = "ws-1";
    h->team.hosts = std::vector<TeamHost>(1);
    h->team.hosts_loaded = true;
    h.take_log();
    TeamUpdate u = workspaces(h->team.generation, r.listed);
    std::get<TeamUpdate::Workspaces>(u.v).selected = "ws-1";
    deliver(h, std::move(u));
    EXPECT_EQ(h->team.selected_workspace, r.selected_after) << r.what;
    EXPECT_EQ(h->team.notice, r.notice) << r.what;
    EXPECT_EQ(team_calls(h), r.team_calls) << r.what;
    EXPECT_EQ(h->team.hosts.size(), r.selected_after ? 1u : 0u) << r.what;
  }
}

// The live sync's Team slot with its stream up, as a Team job's start leaves it: the
// stream's wish taken into the running refresh.
void started_slot(Harness& h, bool asked) {
  auto& slot = h->directory.sync.slots[1].refresh;
  slot.live = true;
  slot.refresh_wanted = asked;
  refresh_schedule::started(slot);
}

bool relisted(Harness& h) {
  h.take_log();
  h->process_background(h.loop);
  const Log log = team_calls(h);
  return std::find(log.begin(), log.end(), "refresh_team_workspaces") != log.end();
}

TEST(TeamRetries, OnlyATransientFailureOfARefreshTheStreamAskedForIsRetried) {
  struct Row {
    std::string what;
    TeamRefreshFailure failure;
    bool asked;
    bool retried;
  };
  const Row rows[] = {
      {"transient, asked by the stream", TeamRefreshFailure::Transient, true, true},
      {"transient, asked by hand", TeamRefreshFailure::Transient, false, false},
      {"other, asked by the stream", TeamRefreshFailure::Other, true, false},
      {"link required, asked by the stream", TeamRefreshFailure::LinkRequired, true, false},
  };
  for (const Row& r : rows) {
    Harness h;
    started_slot(h, r.asked);
    h->team.refreshing = true;
    deliver(h, {TeamUpdate::Workspaces{std::nullopt, r.failure}, h->team.generation});
    const auto& slot = h->directory.sync.slots[1].refresh;
    EXPECT_FALSE(slot.refreshing) << r.what;
    EXPECT_EQ(slot.retry_at.has_value(), r.retried) << r.what;
    EXPECT_FALSE(relisted(h)) << r.what << ": before the retry time";
    h.clock.advance(std::chrono::seconds(2));
    EXPECT_EQ(relisted(h), r.retried) << r.what;
  }
}

TEST(TeamRetries, TransientFailuresWait2_5And10SecondsThenGiveUpWithANotice) {
  Harness h;
  started_slot(h, true);
  for (int seconds : {2, 5, 10}) {
    deliver(h, {TeamUpdate::Workspaces{std::nullopt, TeamRefreshFailure::Transient}, h->team.generation});
    EXPECT_EQ(h->team.notice, "Could not reach company computers. Current status is unavailable.");
    h.clock.advance(std::chrono::seconds(seconds) - std::chrono::milliseconds(1));
    EXPECT_FALSE(relisted(h)) << seconds;
    h.clock.advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(relisted(h)) << seconds;
    refresh_schedule::started(h->directory.sync.slots[1].refresh);  // what the job's start does
  }
  deliver(h, {TeamUpdate::Workspaces{std::nullopt, TeamRefreshFailure::Transient}, h->team.generation});
  EXPECT_EQ(h->team.notice,
            "Company directory status is unavailable. Automatic retries are exhausted; refresh manually to retry.");
  h.clock.advance(std::chrono::minutes(1));
  EXPECT_FALSE(relisted(h));

  // A list answers a later wish of the stream: the count starts again and nothing more is listed.
  started_slot(h, true);
  deliver(h, workspaces(h->team.generation, {}));
  const auto& slot = h->directory.sync.slots[1].refresh;
  EXPECT_FALSE(slot.gave_up || slot.refreshing || slot.refresh_wanted);
  EXPECT_EQ(slot.failures, 0u);
  EXPECT_FALSE(relisted(h)) << "a list must not ask for itself again";
}

// A company is looked for only where one may be found: a saved company sign-in names its
// own service, and a personal sign-in finds one only through a directory with a Team API,
// which a self-hosted one lacks. Whatever asks for the list (the start, a refresh, the
// personal directory's stream), nothing is asked there; the hosted directory still is.
TEST(TeamReach, NoCompanyIsLookedForThroughADirectoryWithoutACompanyService) {
  const struct {
    const char* what;
    std::optional<std::string> directory;
    qv::Result<bool> company_saved;
    bool asked;
  } rows[] = {
      {"hosted", "wss://quorvel.example/v1/registry", false, true},
      {"a loopback directory of the hosted kind", "ws://127.0.0.1:8080", false, true},
      {"self-hosted", "192.0.2.7:7000", false, false},
      {"self-hosted, a company sign-in saved", "192.0.2.7:7000", true, true},
      {"self-hosted, the company sign-in unreadable", "192.0.2.7:7000", std::unexpected(qv::Error("busy")), true},
      {"no directory", std::nullopt, false, true},
  };
  const struct {
    const char* what;
    std::function<void(Harness&)> run;
  } triggers[] = {
      {"start", [](Harness& h) { h->start_initial_jobs(); }},
      {"Refresh all", [](Harness& h) { h->apply(actions::RefreshAll{}); }},
      {"Refresh account", [](Harness& h) { h->apply(actions::RefreshAccount{}); }},
      {"the personal stream",
       [](Harness& h) {
         h->directory.sync.team_refresh_requested = true;
         h->process_background(h.loop);
       }},
  };
  for (const auto& r : rows)
    for (const auto& t : triggers) {
      SCOPED_TRACE(std::string(r.what) + ", " + t.what);
      Harness h;
      h.services.stores.viewer_credential = true;
      h.services.stores.configured = r.directory;
      h.services.stores.company_credential = r.company_saved;
      h.take_log();
      t.run(h);
      const Log log = h.take_log();
      EXPECT_EQ(std::ranges::count(log, "refresh_team_workspaces"), r.asked ? 1 : 0) << ::testing::PrintToString(log);
    }
}

TEST(TeamFailures, TheFailureCountStopsAt255) {
  Harness h;
  h->team.failures = 254;
  for (int i = 0; i < 2; ++i) deliver(h, {TeamUpdate::Workspaces{std::nullopt, TeamRefreshFailure::Transient}, h->team.generation});
  EXPECT_EQ(h->team.failures, 255);
}

}  // namespace
}  // namespace qv_launcher
