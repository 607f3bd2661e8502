// The shell's side of the Team refresh with fake services: which results apply, and what
// each failure class leaves behind.
#include <gtest/gtest.h>

#include "fakes.hpp"

namespace qv_launcher {
namespace {

using account_effects::TeamRefreshFailure;
using account_effects::TeamUpdate;
using testing::Harness;
using testing::Log;

// Queues one update and runs a background pass on the calling thread, so a test can check the
// state right after the call. The update takes the same queue as a real job's result, with its
// generation attached.
void deliver(Harness& h, TeamUpdate u) {
  h->team_updates.tx.send(std::move(u));
  h->process_background(h.loop);
}

// Removes two calls from the log and keeps the order of the rest, so an expected list names only
// the calls that a case is about.
Log calls(Harness& h) {
  Log out;
  for (auto& line : h.take_log())
    if (line != "sync_profile_context" && line != "reconcile_directory_sync") out.push_back(std::move(line));
  return out;
}

// Builds a successful list in the given order: "ws-1" becomes the workspace ws-1 named "Name
// ws-1". The default workspace is none of the ids the tests pass, so a selected "ws-1" comes from
// the list's order and not from the default.
TeamUpdate workspaces(std::uint64_t generation, std::vector<std::string> ids) {
  TeamUpdate::WorkspaceList list;
  for (auto& id : ids) list.workspaces.push_back(Workspace{id, "Name " + id, std::nullopt, std::nullopt});
  list.default_workspace = "owner@acme.example";
  return {TeamUpdate::Workspaces{std::nullopt, std::move(list)}, generation};
}

TEST(TeamUpdates, AListSelectsItsFirstWorkspaceWhenAsked) {
  Harness h;
  // With the shell at generation 4, the list stamped 3 must change nothing and the one stamped 4
  // must be applied.
  h->team.generation = 4;
  h->team.refreshing = true;
  h->team.select_first_workspace = true;
  deliver(h, workspaces(3, {"ws-1"}));  // an older job's list
  EXPECT_TRUE(h->team.workspaces.empty());
  deliver(h, workspaces(4, {"ws-1", "ws-2"}));
  EXPECT_EQ(h->team.workspaces.size(), 2u);
  EXPECT_EQ(h->team.data, team::Data::Loaded);
  // The request is used up by the list that answers it; left set, it would let a later refresh
  // move the user's selection.
  EXPECT_FALSE(h->team.select_first_workspace);
  // The log was not taken between the two deliveries, so a single call also shows that the older
  // list selected nothing.
  EXPECT_EQ(calls(h), Log{"select_remote_scope ws-1"});
}

TEST(TeamUpdates, HostsOfAnotherWorkspaceAreDropped) {
  Harness h;
  h->team.selected_workspace = "ws-2";
  h->team.refreshing = true;
  // The generation is the current one, so only the workspace id can cause this update to be
  // dropped.
  deliver(h, {TeamUpdate::Hosts{"ws-1", std::vector<TeamHost>(2)}, h->team.generation});
  // Still refreshing: the hosts of ws-2 have yet to arrive, and an answer for ws-1 must not end
  // that wait.
  EXPECT_TRUE(h->team.refreshing);
  EXPECT_FALSE(h->team.hosts_loaded);
  deliver(h, {TeamUpdate::Hosts{"ws-2", std::vector<TeamHost>(2)}, h->team.generation});
  EXPECT_FALSE(h->team.refreshing);
  EXPECT_EQ(h->team.hosts.size(), 2u);
  EXPECT_TRUE(h->team.hosts_loaded);
}

TEST(TeamUpdates, NoCompanySuppressesTheAccountLogin) {
  Harness h;
  h->team.select_first_workspace = true;
  h->team.data = team::Data::Loading;
  // Having no company is an answer and not a failure: loading ends with no data, and the wish to
  // select a first workspace is dropped with it.
  deliver(h, {TeamUpdate::Workspaces{std::nullopt, TeamUpdate::NoCompany{}}, h->team.generation});
  EXPECT_TRUE(h->team.login_found_nothing);
  EXPECT_FALSE(h->team.select_first_workspace);
  EXPECT_EQ(h->team.data, team::Data::None);
}

TEST(TeamFailures, EachClassLeavesItsState) {
  struct Row {
    std::string what;
    TeamRefreshFailure failure;
    // May be empty; then the row runs on the common starting state alone.
    std::function<void(Harness&)> arrange;
    std::string notice;
    team::Data data;
    // Compared with sign_in_required.
    bool blocked;
    Log calls;
  };
  // Every row starts from the same loaded workspace with one host. The three rejected rows differ
  // only in what they arrange: a personal credential gives one more attempt, a fallback already
  // tried rules that attempt out, and a failing logout puts its error text, "busy", into the
  // notice.
  const Row rows[] = {
      {"transient keeps the rows", TeamRefreshFailure::Transient, nullptr,
       "Could not refresh company computers. Showing the last list; current status and access are unavailable.",
       team::Data::Loaded, false, {}},
      {"link required", TeamRefreshFailure::LinkRequired, nullptr,
       "Company access could not be verified. Check your company membership with this Quorvel account on the "
       "website, then refresh.",
       team::Data::None, false, {}},
      {"other", TeamRefreshFailure::Other, nullptr,
       "Company access could not be verified. Refresh both spaces or sign out and log in again.",
       team::Data::Loading, false, {}},
      {"rejected with a personal sign-in retries once", TeamRefreshFailure::Rejected,
       [](Harness& h) { h.services.stores.viewer_credential = true; },
       "The saved company sign-in expired. Checking company access for your Quorvel account…", team::Data::None,
       false, {"stop_support_viewers team_authentication_rejected", "team_logout", "refresh_team_workspaces"}},
      {"rejected again after the retry", TeamRefreshFailure::Rejected,
       [](Harness& h) {
         // The credential alone would start another refresh, as in the row above; the flag turns
         // that into a required sign-in, so repeated rejections cannot loop.
         h.services.stores.viewer_credential = true;
         h->team.login_fallback_tried = true;
       },
       "Company sign-in expired. Check your company membership with this Quorvel account on the website, then "
       "refresh.",
       team::Data::None, true, {"stop_support_viewers team_authentication_rejected", "team_logout"}},
      {"rejected and not removable", TeamRefreshFailure::Rejected,
       [](Harness& h) { h.services.stores.team_logout_result = std::unexpected(qv::Error("busy")); },
       "Company sign-in expired, but its saved credential could not be removed: busy", team::Data::None, true,
       {"stop_support_viewers team_authentication_rejected", "team_logout"}},
  };
  for (const Row& r : rows) {
    Harness h;
    h->team.selected_workspace = "ws-1";
    h->team.hosts = std::vector<TeamHost>(1);
    h->team.hosts_loaded = true;
    h->team.data = team::Data::Loaded;
    if (r.arrange) r.arrange(h);
    // Discards what the setup logged, so the calls compared below come from the failure alone.
    h.take_log();
    // Sent for the selected workspace and the current generation; otherwise it would be dropped as
    // outdated and no failure handling would run.
    deliver(h, {TeamUpdate::Hosts{"ws-1", r.failure}, h->team.generation});
    EXPECT_EQ(h->team.notice, r.notice) << r.what;
    EXPECT_EQ(h->team.data, r.data) << r.what;
    EXPECT_EQ(h->team.sign_in_required, r.blocked) << r.what;
    EXPECT_EQ(calls(h), r.calls) << r.what;
    // Only a transient failure keeps the host and the selection, and it marks the host stale. The
    // other classes clear both, so nothing is left to be called stale.
    const bool kept = r.failure == TeamRefreshFailure::Transient;
    EXPECT_EQ(h->team.hosts.size(), kept ? 1u : 0u) << r.what;
    EXPECT_EQ(h->team.hosts_stale, kept) << r.what;
    EXPECT_EQ(h->team.selected_workspace.has_value(), kept) << r.what;
  }
}

TEST(TeamFailures, TheFailureCountStopsAt255) {
  Harness h;
  h->team.failures = 254;
  // The first failure takes the count from 254 to 255; the second must leave it there, neither
  // passing 255 nor wrapping round to 0.
  for (int i = 0; i < 2; ++i) deliver(h, {TeamUpdate::Workspaces{std::nullopt, TeamRefreshFailure::Transient}, h->team.generation});
  EXPECT_EQ(h->team.failures, 255);
}

}  // namespace
}  // namespace qv_launcher
