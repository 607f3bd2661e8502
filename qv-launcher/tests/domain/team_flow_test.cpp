// The shell's side of the Team refresh with fake services: which results apply, and what
// each failure class leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "english_text.hpp"
#include "fakes.hpp"

namespace qv_launcher {
namespace {

using account_effects::TeamRefreshFailure;
using account_effects::TeamUpdate;
using testing::Harness;
using testing::Log;

// Sends the update through the shell's own channel and then runs one background pass. When it
// returns, the state has changed and the calls that the update caused are in the log. The update
// is taken by value because the channel takes ownership of it.
void deliver(Harness& h, TeamUpdate u) {
  h->team_updates.tx.send(std::move(u));
  h->process_background(h.loop);
}

// The tests compare the returned log as a whole, so an extra or misplaced call fails them just as
// a missing one does.
Log team_calls(Harness& h) { return h.take_pass_calls(); }

// Builds a successful list answer. An id such as "ws-1" becomes a workspace called "Name ws-1"
// with no access kind. The generation has to be that of the running request for the answer to
// apply, and `selected` is the selection the answer carries back.
TeamUpdate workspaces(std::uint64_t generation, std::vector<std::string> ids,
                      std::optional<std::string> selected = std::nullopt) {
  TeamUpdate::WorkspaceList list;
  for (auto& id : ids) list.workspaces.push_back(Workspace{id, "Name " + id, std::nullopt, std::nullopt});
  // This is not an id that the tests list, so a selection of "ws-1" shows that the first entry was
  // taken and not this field.
  list.default_workspace = "owner@acme.example";
  return {TeamUpdate::Workspaces{std::move(selected), std::move(list)}, generation};
}

// A list answers the enrollment that connected this viewer, and a sign-in still running
// ends before the first workspace is selected.
TEST(TeamUpdates, AListSelectsItsFirstWorkspaceWhenAsked) {
  Harness h;
  // The returned number ties an answer to this request; an answer with another number is dropped.
  const std::uint64_t asked = testing::company_request(h->team);
  h->team.select_first_workspace = true;
  h->team.enrollment.message = "Company access connected. Loading memberships…";
  h->team.enrollment.retry_offered = true;
  h->sign_in.pending = true;
  const auto sign_in = h->sign_in.generation;
  deliver(h, workspaces(asked - 1, {"ws-1"}));  // an older job's list
  EXPECT_TRUE(h->team.workspaces.empty());
  // The enrollment message is checked as well, to show that the older answer is dropped whole and
  // doesn't end the enrollment on its way out.
  EXPECT_TRUE(h->team.enrollment.message);
  deliver(h, workspaces(asked, {"ws-1", "ws-2"}));
  EXPECT_EQ(h->team.workspaces.size(), 2u);
  EXPECT_EQ(h->team.data, team::Data::Loaded);
  EXPECT_FALSE(h->team.select_first_workspace);
  EXPECT_EQ(h->team.selected_workspace, "ws-1");
  EXPECT_EQ(team_calls(h), Log{"refresh_team_hosts ws-1"});
  EXPECT_FALSE(h->team.enrollment.message);
  EXPECT_FALSE(h->team.enrollment.retry_offered);
  EXPECT_FALSE(h->sign_in.pending);
  // The sign-in is ended by moving its generation on by exactly one, and not just by clearing the
  // pending flag.
  EXPECT_EQ(h->sign_in.generation, sign_in + 1);
}

// A list that came ends the check's failure count, whatever follows it: with a listed
// workspace selected, the check goes on to its hosts.
TEST(TeamUpdates, AListEndsTheFailureCount) {
  // Both rows receive the same list of "ws-1". Without a selection the check ends there; with
  // "ws-1" selected it goes on to ask for hosts and so is still refreshing afterwards.
  const struct {
    const char* what;
    std::optional<std::string> selected;
    bool hosts_asked;
  } rows[] = {{"personal space", std::nullopt, false}, {"a workspace still listed", "ws-1", true}};
  for (const auto& r : rows) {
    Harness h;
    h->team.selected_workspace = r.selected;
    const std::uint64_t asked = testing::company_request(h->team);
    // Starts above zero so that the zero expected below can only come from the list.
    h->team.refresh.failures = 2;
    h.take_log();
    deliver(h, workspaces(asked, {"ws-1"}, r.selected));
    EXPECT_EQ(h->team.data, team::Data::Loaded) << r.what;
    EXPECT_EQ(h->team.refresh.failures, 0u) << r.what;
    EXPECT_EQ(team::refreshing(h->team), r.hosts_asked) << r.what;
    EXPECT_EQ(team_calls(h), r.hosts_asked ? Log{"refresh_team_hosts ws-1"} : Log{}) << r.what;
  }
}

// The generation alone is not enough for a hosts answer: the workspace it names must also be the
// selected one. Both answers here carry the same generation and differ only in the workspace.
TEST(TeamUpdates, HostsOfAnotherWorkspaceAreDropped) {
  Harness h;
  h->team.selected_workspace = "ws-2";
  const std::uint64_t asked = testing::company_request(h->team, company_refresh::Ask::Hosts);
  deliver(h, {TeamUpdate::Hosts{"ws-1", std::vector<TeamHost>(2)}, asked});
  // Dropping the answer must leave the request open, otherwise the right answer, delivered next
  // under the same number, would no longer apply.
  EXPECT_TRUE(team::refreshing(h->team));
  EXPECT_FALSE(h->team.hosts_loaded);
  deliver(h, {TeamUpdate::Hosts{"ws-2", std::vector<TeamHost>(2)}, asked});
  EXPECT_FALSE(team::refreshing(h->team));
  EXPECT_EQ(h->team.hosts.size(), 2u);
  EXPECT_TRUE(h->team.hosts_loaded);
}

// Having no company is an answer and not a failure: it ends the check, resets the failure count
// and clears the selection. The fields are first set to the opposite of what is expected, so that
// an update that did nothing would fail.
TEST(TeamUpdates, NoCompanySuppressesTheAccountLoginAndEndsTheSelection) {
  Harness h;
  h->team.select_first_workspace = true;
  h->team.data = team::Data::Loading;
  h->team.selected_workspace = "ws-1";
  const std::uint64_t asked = testing::company_request(h->team);
  h->team.refresh.failures = 2;
  deliver(h, {TeamUpdate::Workspaces{"ws-1", TeamUpdate::NoCompany{}}, asked});
  EXPECT_TRUE(h->team.login_found_nothing);
  EXPECT_FALSE(h->team.select_first_workspace);
  EXPECT_EQ(h->team.data, team::Data::None);
  EXPECT_FALSE(h->team.selected_workspace);
  EXPECT_EQ(h->team.refresh.failures, 0u);
  EXPECT_FALSE(team::refreshing(h->team));
  EXPECT_EQ(h->team.notice, "No company space is linked to this Quorvel account.");
}

TEST(TeamFailures, EachClassLeavesItsState) {
  // One failure of a hosts request and the state it must leave. The shared starting point is a
  // loaded "ws-1" with one host.
  struct Row {
    std::string what;
    // Takes the type from the update itself, since a row may hold either a TeamRefreshFailure or a
    // RecordUnreadable with its path.
    decltype(TeamUpdate::Hosts::result) failure;
    // Null when the shared starting point is enough.
    std::function<void(Harness&)> arrange;
    std::string notice;
    std::optional<team::Fault> fault;  // what the page reads of the notice
    team::Data data;
    // Compared with sign_in_required.
    bool blocked;
    Log team_calls;
  };
  // The rejected rows differ in one condition at a time. With a personal sign-in, no earlier
  // fallback and the default directory, the workspaces are asked for again and nothing is blocked.
  // A fallback already tried or a self-hosted directory ends in the blocked state instead. The
  // logout is attempted in all of them, also where it fails with "busy", and the support viewers
  // are stopped before it.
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
         // This mark limits the fallback to one attempt; without it, a rejection that keeps coming
         // back would start the list again each time.
         h->team.login_fallback_tried = true;
       },
       "Company sign-in expired. Check your company membership with this Quorvel account on the website, then "
       "refresh.",
       std::nullopt, team::Data::None, true, {"stop_support_viewers team_authentication_rejected", "team_logout"}},
      {"rejected with a personal sign-in at a self-hosted directory", TeamRefreshFailure::Rejected,
       [](Harness& h) {
         h.services.stores.viewer_credential = true;
         // The one difference from the row that retries: a self-hosted directory offers no company
         // to fall back to.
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
    // Comes after the arrange step, so that the log compared below holds only what the delivery
    // caused.
    h.take_log();
    // The answer names "ws-1" because that is the selected workspace; for another one it would be
    // dropped before its failure was looked at.
    deliver(h, {TeamUpdate::Hosts{"ws-1", r.failure}, testing::company_request(h->team, company_refresh::Ask::Hosts)});
    EXPECT_EQ(testing::english(team::notice(h->team)), r.notice) << r.what;
    EXPECT_EQ(team::fault(h->team), r.fault) << r.what;
    EXPECT_EQ(h->team.data, r.data) << r.what;
    EXPECT_EQ(h->team.sign_in_required, r.blocked) << r.what;
    EXPECT_EQ(team_calls(h), r.team_calls) << r.what;
    // Null for the unreadable record, which is a different alternative of the variant; that row
    // therefore counts as not kept.
    const auto* failure = std::get_if<TeamRefreshFailure>(&r.failure);
    const bool kept = failure && *failure == TeamRefreshFailure::Transient;
    // A transient failure keeps the one old host but marks it stale. The other failures remove the
    // hosts and the selection together, so no rows remain without a workspace they belong to.
    EXPECT_EQ(h->team.hosts.size(), kept ? 1u : 0u) << r.what;
    EXPECT_EQ(h->team.hosts_stale, kept) << r.what;
    EXPECT_EQ(h->team.selected_workspace.has_value(), kept) << r.what;
  }
}

// A list of the workspaces also follows the selected one: its hosts are listed again, or
// the selection ends when the workspace is gone.
TEST(TeamUpdates, TheSelectedWorkspaceFollowsANewList) {
  using qv_stream::team_directory::AccessKind;
  // Describes the list held before, the ids in the new one, and what becomes of the selected
  // "ws-1".
  struct Row {
    std::string what;
    // The access kind in the old list. A workspace that is gone has no entry in the new list, so
    // the choice between the member's and the guest's notice has to come from the old entry.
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
    TeamUpdate u = workspaces(testing::company_request(h->team), r.listed);
    // The answer must carry the selection it was asked with, which the helper leaves empty by
    // default.
    std::get<TeamUpdate::Workspaces>(u.v).selected = "ws-1";
    deliver(h, std::move(u));
    EXPECT_EQ(h->team.selected_workspace, r.selected_after) << r.what;
    EXPECT_EQ(h->team.notice, r.notice) << r.what;
    EXPECT_EQ(team_calls(h), r.team_calls) << r.what;
    // While the workspace is still listed, its old host stays on show until the new hosts arrive;
    // the refresh call above has only asked for them.
    EXPECT_EQ(h->team.hosts.size(), r.selected_after ? 1u : 0u) << r.what;
  }
}

// Runs one background pass and tells whether that pass asked for the workspaces. The log is
// emptied first, so earlier requests don't count. It is not a passive check: when it returns true,
// a new request is running, and the retry test answers that one next.
bool relisted(Harness& h) {
  h.take_log();
  h->process_background(h.loop);
  const Log log = team_calls(h);
  return std::find(log.begin(), log.end(), "refresh_team_workspaces") != log.end();
}

// Whatever asked for the list (the stream, the user, the start), a failure that may pass is
// retried; one that cannot is not.
TEST(TeamRetries, OnlyATransientFailureIsRetried) {
  struct Row {
    std::string what;
    TeamRefreshFailure failure;
    company_refresh::Cause cause;
    bool retried;
  };
  const Row rows[] = {
      {"transient, asked by the stream", TeamRefreshFailure::Transient, company_refresh::Cause::StreamChanged, true},
      {"transient, asked by hand", TeamRefreshFailure::Transient, company_refresh::Cause::Press, true},
      {"transient, asked at the start", TeamRefreshFailure::Transient, company_refresh::Cause::Start, true},
      {"other, asked by the stream", TeamRefreshFailure::Other, company_refresh::Cause::StreamChanged, false},
      {"link required, asked by the stream", TeamRefreshFailure::LinkRequired, company_refresh::Cause::StreamChanged,
       false},
  };
  for (const Row& r : rows) {
    Harness h;
    // Starts the request under the row's cause. The next line relies on this, as it dereferences
    // the running request to get its generation.
    team::want(h->team, r.cause, h.clock.steady_now(), h.services.directory);
    deliver(h, {TeamUpdate::Workspaces{std::nullopt, r.failure}, *testing::running_request(h->team)});
    EXPECT_FALSE(team::refreshing(h->team)) << r.what;
    // A due time exists only when a retry is planned, so a failure that can't pass must leave
    // none.
    EXPECT_EQ(company_refresh::due_at(h->team.refresh).has_value(), r.retried) << r.what;
    EXPECT_FALSE(relisted(h)) << r.what << ": before the retry time";
    // Two seconds is the first wait, so a planned retry is due exactly now.
    h.clock.advance(std::chrono::seconds(2));
    EXPECT_EQ(relisted(h), r.retried) << r.what;
  }
}

// The failure count picks the wait: 2, 5 and then 10 seconds. The fourth failure in a row plans
// nothing more and changes the notice.
TEST(TeamRetries, TransientFailuresWait2_5And10SecondsThenGiveUpWithANotice) {
  Harness h;
  team::want(h->team, company_refresh::Cause::StreamChanged, h.clock.steady_now(), h.services.directory);
  for (int seconds : {2, 5, 10}) {
    deliver(h, {TeamUpdate::Workspaces{std::nullopt, TeamRefreshFailure::Transient}, *testing::running_request(h->team)});
    EXPECT_EQ(team::notice(h->team), "Could not reach company computers. Current status is unavailable.");
    // Stops one millisecond short to pin the limit: in the first round nothing is asked at 1999 ms
    // and the list is asked for at 2000 ms.
    h.clock.advance(std::chrono::seconds(seconds) - std::chrono::milliseconds(1));
    EXPECT_FALSE(relisted(h)) << seconds;
    h.clock.advance(std::chrono::milliseconds(1));
    // This pass also starts the request that the next round, or the fourth failure after the loop,
    // answers.
    EXPECT_TRUE(relisted(h)) << seconds;
  }
  deliver(h, {TeamUpdate::Workspaces{std::nullopt, TeamRefreshFailure::Transient}, *testing::running_request(h->team)});
  EXPECT_EQ(team::notice(h->team),
            "Company directory status is unavailable. Automatic retries are exhausted; refresh manually to retry.");
  EXPECT_TRUE(team::company_check_ended(h->team));
  // Longer than the longest wait of 10 seconds, so a retry still planned would show up here.
  h.clock.advance(std::chrono::minutes(1));
  EXPECT_FALSE(relisted(h));

  // A later change of the stream asks again; its list starts the count again and nothing
  // more is listed.
  team::on(h->team, company_refresh::StreamChanged{}, h.clock.steady_now(), h.services.directory);
  // An empty list is a success too: it returns the check to idle and clears the count.
  deliver(h, workspaces(*testing::running_request(h->team), {}));
  EXPECT_TRUE(std::holds_alternative<company_refresh::Idle>(h->team.refresh.phase));
  EXPECT_EQ(h->team.refresh.failures, 0u);
  EXPECT_FALSE(relisted(h)) << "a list must not ask for itself again";
}

// A company is looked for only where one may be found: a saved company sign-in names its
// own service, and a personal sign-in finds one only through a directory with a Team API,
// which a self-hosted one lacks. Whatever asks for the list (the start, a refresh, the
// personal directory's stream), nothing is asked there; the hosted directory still is.
TEST(TeamReach, NoCompanyIsLookedForThroughADirectoryWithoutACompanyService) {
  // Each row is run with each trigger, so the outcome depends on the directory and the saved
  // company sign-in and not on who asked.
  const struct {
    const char* what;
    std::optional<std::string> directory;
    // Has three states: saved, not saved, and unreadable. At the self-hosted directory an
    // unreadable one counts like a saved one, so the list is still asked for; only a definite
    // false suppresses it.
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
         auto& sync = h->directory.sync;
         // The start function accepts the job without running it, so no stream thread exists and
         // the test publishes the event itself. A failed ASSERT_TRUE leaves only this lambda, and
         // the test body goes on.
         ASSERT_TRUE(sync.replace(0,
                                  directory_sync::Wanted{{"https://d.test"},
                                                         directory_sync::DirectorySource{"https://d.test", {}, {}}},
                                  [](std::move_only_function<void(std::stop_token)>) { return true; }));
         // Must follow the replace above, which sets up the slot; the pass on the next line then
         // picks the event up.
         sync.slots[0].mailbox->publish(directory_sync::StreamEvent::Ready, nullptr);
         h->process_background(h.loop);
       }},
  };
  for (const auto& r : rows)
    for (const auto& t : triggers) {
      // Adds the row and trigger to a failure message, since the expectation below is shared by
      // all the combinations.
      SCOPED_TRACE(std::string(r.what) + ", " + t.what);
      Harness h;
      // A personal sign-in is present in all rows, so where nothing is asked, the reason is the
      // directory and not a missing account.
      h.services.stores.viewer_credential = true;
      h.services.stores.configured = r.directory;
      h.services.stores.company_credential = r.company_saved;
      h.take_log();
      t.run(h);
      const Log log = h.take_log();
      // Counts the calls instead of looking for one, so a trigger that asks twice fails as well.
      EXPECT_EQ(std::ranges::count(log, "refresh_team_workspaces"), r.asked ? 1 : 0) << ::testing::PrintToString(log);
    }
}

}  // namespace
}  // namespace qv_launcher
