// The directory's pump steps and the live-sync reconciliation on their own state, with
// fakes behind them; workers here are never started (their bodies are dropped), so a
// test writes their mailboxes itself.
#include "domain/directory.hpp"

#include <gtest/gtest.h>

#include "core/i18n.hpp"
#include "domain/refresh_schedule.hpp"
#include "domain/team.hpp"
#include "fakes.hpp"

namespace qv_launcher::directory {
namespace {

using namespace std::chrono_literals;
using directory_sync::ListFailure;
using directory_sync::Reads;
using directory_sync::Wanted;

// Reports success without running the body it is given, so a slot holds a worker and a mailbox but
// nothing else writes to them.
const directory_sync::Spawn kNoThread = [](std::move_only_function<void(std::stop_token)>) { return true; };
const std::string kCouldNotRefresh =
    "Could not refresh the directory. The last status is unavailable; refresh manually to retry.";

// The one digest byte stands in for a different credential: two calls with the same arguments give
// equal keys, and changing the digest, the workspace or the account gives a key that reconcile
// treats as new.
Wanted wanted(std::string dir, std::uint8_t digest = 0, std::optional<std::string> workspace = {},
              std::optional<std::pair<std::string, std::uint64_t>> account = {}) {
  directory_sync::Key key{dir, std::nullopt, std::move(workspace), std::move(account)};
  key.credential_digest[0] = digest;
  return Wanted{std::move(key), directory_sync::DirectorySource{dir, std::nullopt, std::nullopt}};
}

struct DirectorySteps : ::testing::Test {
  // The order of these members matters, since they are initialised from top to bottom: the fakes
  // write to the log, the services come from the fakes, and the pass is built from the services,
  // the status and the time. Code under test changes status through the pass.
  testing::Log log;
  testing::FakeServices fakes{log};
  Services services = fakes.bundle();
  std::string status;
  Instant now = Instant{} + 1000s;
  Pass pass{services, status, now};
  State s{std::make_shared<testing::FakeWaker>()};
  team::State team;
  account::State account;

  // Slot 0 is the personal stream and slot 1 the company one throughout these tests.
  void start_worker(std::size_t slot, Wanted w) { ASSERT_TRUE(s.sync.replace(slot, std::move(w), kNoThread)); }
  directory_sync::RefreshState& personal() { return s.sync.slots[0].refresh; }
};

TEST_F(DirectorySteps, PersonalListFailuresRetryAfterTwoFiveAndTenSecondsThenGiveUp) {
  personal().refresh_wanted = true;
  // The fixture's time never moves, so each delay is measured from the same now. The first three
  // failures in a row schedule a retry after 2, 5 and 10 seconds; the fourth schedules none and
  // sets gave_up.
  const std::optional<Instant> expected[] = {now + 2s, now + 5s, now + 10s, std::nullopt};
  for (int i = 0; i < 4; ++i) {
    refresh_schedule::started(personal());
    // Puts a host back before each failure, so the empty list checked below is the work of this
    // round and not left from an earlier one.
    s.hosts.resize(1);
    s.sync.snapshots->publish(s.hosts_generation, ListFailure{"down", true});
    take_snapshot(s, pass);
    EXPECT_EQ(personal().retry_at, expected[i]) << i;
    EXPECT_FALSE(personal().refreshing);
    EXPECT_EQ(personal().gave_up, i == 3);
    EXPECT_TRUE(s.hosts.empty());
    EXPECT_EQ(status, kCouldNotRefresh);
  }
}

TEST_F(DirectorySteps, PersonalListResults) {
  // Giving up has two separate causes here: a failure that cannot be retried, even when a refresh
  // was wanted, and one that can be retried when nothing wanted it. A refused certificate also
  // swaps the general message for advice about the fingerprint. None of the rows leaves a retry
  // time.
  const struct {
    const char* what;
    directory_sync::ListResult result;
    bool wanted;
    bool gave_up;
    std::string status;
  } cases[] = {
      {"not retryable", ListFailure{"refused", false}, true, true, kCouldNotRefresh},
      {"retryable but nothing wanted", ListFailure{"down", true}, false, true, kCouldNotRefresh},
      {"a certificate that is not the pinned one",
       ListFailure{.text = "connect: certificate fingerprint mismatch", .retryable = true, .certificate_refused = true},
       false, true,
       "The directory's certificate does not match the fingerprint in Settings. Check the fingerprint in Settings, "
       "Network."},
      {"empty list", std::vector<HostInfo>{}, true, false, "No hosts registered in the directory"},
      {"hosts", std::vector<HostInfo>{HostInfo{.name = "desk"}}, true, false, ""},
  };
  for (const auto& c : cases) {
    State st{nullptr};
    st.sync.slots[0].refresh.wanted_before_refresh = c.wanted;
    st.sync.slots[0].refresh.refreshing = true;
    st.sync.snapshots->publish(0, c.result);
    // A known text beforehand shows whether the status was written: the row with hosts expects it
    // to be emptied, not left as it was.
    status = "before";
    take_snapshot(st, pass);
    EXPECT_EQ(st.sync.slots[0].refresh.gave_up, c.gave_up) << c.what;
    EXPECT_FALSE(st.sync.slots[0].refresh.retry_at) << c.what;
    EXPECT_EQ(status, c.status) << c.what;
  }
}

TEST_F(DirectorySteps, AStaleSnapshotIsDropped) {
  // The snapshot carries generation 7 and the state is at 8, so the list belongs to a request that
  // has since been overtaken. Its empty result must not wipe the two hosts or cause a redraw.
  s.hosts_generation = 8;
  s.hosts.resize(2);
  s.sync.snapshots->publish(7, std::vector<HostInfo>{});
  take_snapshot(s, pass);
  EXPECT_EQ(s.hosts.size(), 2u);
  EXPECT_FALSE(pass.redraw);
}

TEST_F(DirectorySteps, AListWithoutALiveStreamIsStale) {
  start_worker(0, wanted("https://d.test"));
  s.sync.snapshots->publish(s.hosts_generation, std::vector<HostInfo>{HostInfo{.name = "desk"}});
  take_snapshot(s, pass);
  EXPECT_TRUE(s.sync.personal_list_loaded);
  EXPECT_TRUE(s.sync.personal_list_stale);
  // The same list is published a second time with just this flag changed, so it is the live stream
  // that makes a loaded list count as current.
  personal().live = true;
  s.sync.snapshots->publish(s.hosts_generation, std::vector<HostInfo>{HostInfo{.name = "desk"}});
  take_snapshot(s, pass);
  EXPECT_FALSE(s.sync.personal_list_stale);
  EXPECT_EQ(s.hosts.size(), 1u);
}

TEST_F(DirectorySteps, PersonalStreamNews) {
  // Becoming live asks for a list even without the refresh flag, and the flag alone asks for one
  // without making the stream live. The four rows marked lost each write their own notice. Status
  // 6 leaves everything as status 0 does, so an unexpected number is ignored.
  const struct {
    std::uint8_t status;
    bool refresh;
    bool live, wanted, lost;
    std::string notice;
  } cases[] = {
      {0, false, false, false, false, "before"},
      {0, true, false, true, false, "before"},
      {1, false, true, true, false, "before"},
      {2, false, false, false, true, "Live directory sync is disconnected. Reconnecting…"},
      {3, false, false, false, true,
       "Live directory sync is unavailable on this server. Refresh manually to update the list."},
      {4, false, false, false, true,
       "Live directory sync authorization was rejected. Sign in again or refresh manually."},
      {5, false, false, false, true,
       "The directory's certificate does not match the fingerprint in Settings. Check the fingerprint in Settings, "
       "Network. Reconnecting…"},
      {6, false, false, false, false, "before"},
  };
  for (const auto& c : cases) {
    State st{nullptr};
    team = team::State{};
    log.clear();
    ASSERT_TRUE(st.sync.replace(0, wanted("https://d.test"), kNoThread));
    auto& box = *st.sync.slots[0].mailbox;
    // The mailbox packs the status and the refresh flag into one byte, and applying it must
    // consume both: the byte is back to 0 afterwards and wake_pending is cleared.
    box.news = static_cast<std::uint8_t>(c.status | (c.refresh ? directory_sync::StreamMailbox::kRefreshNeeded : 0));
    box.wake_pending = true;
    st.sync.slots[0].refresh.refreshing = true;
    st.hosts.resize(1);
    st.probing = true;
    st.probe_notice = "Connecting to 10.0.0.5:7000…";
    status = "before";
    apply_stream_status(st, team, pass);
    const int code = c.status;
    EXPECT_FALSE(box.wake_pending) << code;
    EXPECT_EQ(box.news.load(), 0) << code;
    EXPECT_EQ(st.sync.slots[0].refresh.live, c.live) << code;
    EXPECT_EQ(st.sync.slots[0].refresh.refresh_wanted, c.wanted) << code;
    EXPECT_EQ(std::ranges::count(log, "refresh_team_workspaces"), c.wanted ? 1 : 0)
        << "no company stream: the workspaces are listed too";
    // Losing the stream moves the generation on, so a list requested before the loss arrives with
    // an old number and is dropped. That is also why refreshing ends here: the answer it was
    // waiting for will not be taken.
    EXPECT_EQ(st.hosts_generation, c.lost ? 1u : 0u) << code;
    EXPECT_EQ(st.hosts.empty(), c.lost) << code;
    EXPECT_EQ(st.sync.slots[0].refresh.refreshing, !c.lost) << code;
    EXPECT_EQ(status, c.notice) << code;
    // A lost stream drops the probe under way, and the direct connect card's line with it.
    EXPECT_EQ(st.probing, !c.lost) << code;
    EXPECT_EQ(st.probe_notice.empty(), c.lost) << code;
  }
}

TEST_F(DirectorySteps, TeamStreamNews) {
  start_worker(0, wanted("https://d.test"));
  start_worker(1, wanted("https://team.test"));
  // The personal change alone would also list the workspaces, as the test before this shows. With
  // a company stream in slot 1 that is left to the company side, so one pass makes one request and
  // not two.
  s.sync.slots[0].mailbox->news = directory_sync::StreamMailbox::kRefreshNeeded;
  s.sync.slots[1].mailbox->news = 1;
  apply_stream_status(s, team, pass);
  EXPECT_EQ(team.refresh.stream, company_refresh::Stream::Live);
  EXPECT_EQ(std::ranges::count(log, "refresh_team_workspaces"), 1) << "the company stream lists its own, once";

  // A rejected stream ends; the list under way is still taken, and the computers shown
  // lose their status.
  const auto asked = testing::running_request(team);
  team.hosts_loaded = true;
  s.sync.slots[1].mailbox->news = 4;
  // The company stream's trouble belongs in the team's notice; the shared status line has to keep
  // this text.
  status = "unchanged";
  apply_stream_status(s, team, pass);
  EXPECT_EQ(testing::running_request(team), asked);
  EXPECT_TRUE(team.hosts_stale);
  EXPECT_EQ(team::notice(team), "Live directory sync authorization was rejected. Sign in again or refresh manually.");
  EXPECT_EQ(status, "unchanged");
}

// A company check made while the company stream's first attempt connects is the list that
// attempt's ready would ask for: the ready asks for nothing more, unless the list changed
// since. An attempt that failed takes nothing from the check (its job stays current, its
// failure's notice stays shown), but nothing announced what changed while the stream was
// down: the ready after it asks again once the check ends, whether the pump saw the
// failure in a pass of its own or only beside that ready.
TEST_F(DirectorySteps, ACompanyCheckMadeWhileItsStreamConnectsAnswersItsReady) {
  using directory_sync::StreamMailbox;
  const struct {
    const char* what;
    // In {1, 2, 1} the check under way answers the first ready, the loss follows, and the second
    // ready asks once more after the check ends. {2, 1} and the single byte with kAttemptFailed
    // tell the same story in two passes and in one, so they must count the same. {5, 2} never
    // becomes ready and asks for nothing.
    std::vector<std::uint8_t> news;  // one pass each
    int asked;                       // requests the news made once the check ended
    company_refresh::Stream stream;
  } rows[] = {
      {"ready", {1}, 0, company_refresh::Stream::Live},
      {"ready, then a change", {1 | StreamMailbox::kRefreshNeeded}, 1, company_refresh::Stream::Live},
      {"refused, then ready", {2, 1}, 1, company_refresh::Stream::Live},
      {"refused, then ready, before one pass", {1 | StreamMailbox::kAttemptFailed}, 1, company_refresh::Stream::Live},
      {"its certificate refused, and refused again", {5, 2}, 0, company_refresh::Stream::Reconnecting},
      {"live, lost, and live again", {1, 2, 1}, 1, company_refresh::Stream::Live},
      {"unsupported", {3}, 0, company_refresh::Stream::Unsupported},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // The state is shared by all rows, so the workers of the previous row are stopped and the team
    // is made new before the next one starts.
    s.sync.stop();
    team = team::State{};
    start_worker(1, wanted("https://team.test"));
    team::on(team, company_refresh::StreamStarted{true}, now, services.directory);
    team::want(team, company_refresh::Cause::Start, now, services.directory);
    const std::uint64_t generation = *testing::running_request(team);
    for (const std::uint8_t news : row.news) {
      s.sync.slots[1].mailbox->news = news;
      apply_stream_status(s, team, pass);
    }
    EXPECT_EQ(testing::running_request(team), generation) << "the check's answer is still taken";
    EXPECT_EQ(team.refresh.stream, row.stream);
    // Cleared after the news and before the answer, so the count below holds just the requests
    // that the end of the check sets off.
    log.clear();
    team::on(team, company_refresh::Answered{generation, company_refresh::Outcome::Listed, now}, now,
             services.directory);
    EXPECT_EQ(std::ranges::count(log, "refresh_team_workspaces"), row.asked);
  }
}

// The check's transient failure is retried 2 s after it whatever its stream does: up,
// connecting or refused.
TEST_F(DirectorySteps, ACompanyCheckIsRetriedWhateverItsStreamDoes) {
  for (const std::uint8_t news : {0, 1, 2}) {
    SCOPED_TRACE(static_cast<int>(news));
    s.sync.stop();
    team = team::State{};
    start_worker(1, wanted("https://team.test"));
    team::on(team, company_refresh::StreamStarted{true}, now, services.directory);
    team::want(team, company_refresh::Cause::Start, now, services.directory);
    s.sync.slots[1].mailbox->news = news;
    apply_stream_status(s, team, pass);
    // The answer must carry the generation of the request that is running. One transient failure
    // counts as one and sets the next check 2 s after it, the same for all three stream states.
    team::on(team, company_refresh::Answered{*testing::running_request(team), company_refresh::Outcome::Transient, now},
             now, services.directory);
    EXPECT_EQ(company_refresh::due_at(team.refresh), now + 2s);
    EXPECT_EQ(team.refresh.failures, 1u);
  }
}

// A company stream that appears while a company check runs (the account's Team login saved
// the credential it uses) keeps that check, as its ready's list; one that replaces the
// stream of another company sign-in drops the lists shown and has the new company checked
// at once; one for the same company sign-in (another account context) keeps them.
TEST_F(DirectorySteps, ANewCompanyStreamKeepsTheCheckUnderWayOrAsksForOne) {
  account.context = startup::AccountContext{"https://d.test", 5};
  // The account is read each time the lambda runs, so changing its identity below changes the key
  // even when the digest stays the same.
  auto reads = [&](std::uint8_t digest) {
    Reads r;
    r.team.wanted = wanted("https://team.test", digest, std::nullopt, sync_account(account));
    return r;
  };
  const std::uint64_t under_way = testing::company_request(team);
  team.data = team::Data::Loading;
  reconcile(s, team, account, reads(1), kNoThread, now, services.directory);
  ASSERT_TRUE(s.sync.slots[1].worker);
  EXPECT_EQ(testing::running_request(team), under_way) << "the check under way stays current";
  EXPECT_TRUE(team.refresh.checked);

  // Ends the request by hand and fills the list, so the next reconcile starts from a settled
  // company whose data can be seen to survive or vanish.
  team.refresh.phase = company_refresh::Idle{};
  team.data = team::Data::Loaded;
  team.workspaces.resize(1);
  // Another identity with the same digest makes a new key, so the stream is replaced, but the
  // company sign-in is the same and its workspaces stay. No request goes out yet, because the new
  // stream's ready will make it.
  account.context->identity = 6;
  log.clear();
  reconcile(s, team, account, reads(1), kNoThread, now, services.directory);
  EXPECT_EQ(team.workspaces.size(), 1u) << "the same company sign-in";
  EXPECT_EQ(log, testing::Log{});
  EXPECT_FALSE(team.refresh.checked) << "the new stream's ready asks";

  reconcile(s, team, account, reads(2), kNoThread, now, services.directory);
  EXPECT_TRUE(team.workspaces.empty());
  EXPECT_EQ(team.data, team::Data::Loading);
  EXPECT_EQ(log, testing::Log{"refresh_team_workspaces"}) << "the new sign-in's company is checked whatever its stream does";
}


// A stream's first change can come right behind its ready, before the pump looks: the
// stream is still live and its list is asked for, once.
TEST_F(DirectorySteps, AChangeRightAfterTheReadyStillMakesTheStreamLiveAndAsksForItsList) {
  const struct {
    const char* what;
    std::size_t slot;
    testing::Log asked;
  } cases[] = {
      {"personal", 0, {"refresh", "refresh_profile"}},
      {"company", 1, {"refresh_team_workspaces"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    State st{nullptr};
    ASSERT_TRUE(st.sync.replace(0, wanted("https://d.test"), kNoThread));
    // Both workers exist in both rows: without a company stream the personal change would list the
    // workspaces as well, and the expected log would differ.
    ASSERT_TRUE(st.sync.replace(1, wanted("https://team.test"), kNoThread));
    team = team::State{};
    st.sync.slots[c.slot].mailbox->publish(directory_sync::StreamEvent::Ready, nullptr);
    // Both events land in the mailbox before a single pass reads it, so the change has to be added
    // to the ready and not replace it. Two events still lead to one round of requests.
    st.sync.slots[c.slot].mailbox->publish(directory_sync::StreamEvent::Changed, nullptr);
    log.clear();
    apply_stream_status(st, team, pass);
    // Applying the news only marks a personal refresh as wanted; this step turns the mark into the
    // requests that the log is checked for.
    refresh_schedule::run(st, team, account, pass);
    EXPECT_TRUE(c.slot == 0 ? st.sync.slots[0].refresh.live : team.refresh.stream == company_refresh::Stream::Live);
    EXPECT_EQ(log, c.asked);
  }
}

TEST_F(DirectorySteps, ReconcileRestartsOnlyChangedWorkers) {
  account.context = startup::AccountContext{"https://d.test", 5};
  const auto acct = sync_account(account);
  auto reads = [&](std::uint8_t personal, std::optional<std::string> workspace, std::uint8_t team_digest) {
    Reads r;
    r.personal.wanted = wanted("https://d.test", personal);
    r.team.wanted = wanted("https://team.test", team_digest, std::move(workspace), acct);
    return r;
  };
  reconcile(s, team, account, reads(1, "w1", 1), kNoThread, now, services.directory);
  EXPECT_EQ(s.hosts_generation, 1u);
  EXPECT_EQ(team.refresh.stream, company_refresh::Stream::Connecting);

  // Fills the lists by hand, so each later reconcile shows what it keeps and what it clears.
  team.workspaces.resize(2);
  team.data = team::Data::Loaded;
  team.hosts.resize(1);
  s.hosts.resize(1);
  reconcile(s, team, account, reads(1, "w1", 1), kNoThread, now, services.directory);
  // The first reconcile started two workers, which makes 2. Equal keys leave it there, and the
  // change of workspace below restarts the company worker alone and makes it 3.
  EXPECT_EQ(s.sync.worker_generation, 2u) << "equal keys keep both workers";
  EXPECT_EQ(s.hosts.size(), 1u);

  reconcile(s, team, account, reads(1, "w2", 1), kNoThread, now, services.directory);
  EXPECT_EQ(s.sync.worker_generation, 3u);
  EXPECT_EQ(team.workspaces.size(), 2u) << "only the workspace changed";
  EXPECT_EQ(team.data, team::Data::Loaded);
  EXPECT_EQ(s.hosts.size(), 1u);

  log.clear();
  reconcile(s, team, account, reads(1, "w2", 2), kNoThread, now, services.directory);
  EXPECT_TRUE(team.workspaces.empty()) << "another Team credential";
  EXPECT_TRUE(team.hosts.empty());
  EXPECT_EQ(team.data, team::Data::Loading);
  EXPECT_EQ(log, testing::Log{"refresh_team_workspaces"});

  // Only the personal digest changes here, so the personal generation goes from 1 to 2 and its
  // hosts are dropped. Lists fetched with the old credential are then out of date.
  reconcile(s, team, account, reads(2, "w2", 2), kNoThread, now, services.directory);
  EXPECT_EQ(s.hosts_generation, 2u);
  EXPECT_TRUE(s.hosts.empty());
}

TEST_F(DirectorySteps, ABusyCredentialStoreKeepsTheWorkers) {
  account.context = startup::AccountContext{"https://d.test", 5};
  Reads first;
  first.personal.wanted = wanted("https://d.test", 1);
  first.team.wanted = wanted("https://team.test", 1, "w1", sync_account(account));
  reconcile(s, team, account, std::move(first), kNoThread, now, services.directory);
  Reads busy;
  // A busy read says nothing about which workers are wanted, so it must not be taken for a
  // sign-out: the running workers stay.
  busy.personal.busy = busy.team.busy = true;
  reconcile(s, team, account, std::move(busy), kNoThread, now, services.directory);
  EXPECT_TRUE(s.sync.slots[0].worker);
  EXPECT_TRUE(s.sync.slots[1].worker);

  // The company key includes the account and the personal key does not. After the identity
  // changes, a busy store can no longer vouch for the company worker, while the personal one still
  // fits.
  account.context->identity = 6;
  Reads busy_other;
  busy_other.personal.busy = busy_other.team.busy = true;
  reconcile(s, team, account, std::move(busy_other), kNoThread, now, services.directory);
  EXPECT_TRUE(s.sync.slots[0].worker);
  EXPECT_FALSE(s.sync.slots[1].worker) << "another account's Team worker goes";
}

TEST_F(DirectorySteps, NoTeamWorkerWhileBlockedAndNothingWhileSignOutIsIncomplete) {
  Reads r;
  r.personal.wanted = wanted("https://d.test", 1);
  r.team.wanted = wanted("https://team.test", 1);
  // A company sign-in that is required again blocks slot 1 even though the read offers a
  // credential for it; the personal worker is not affected.
  team.sign_in_required = true;
  reconcile(s, team, account, std::move(r), kNoThread, now, services.directory);
  EXPECT_TRUE(s.sync.slots[0].worker);
  EXPECT_FALSE(s.sync.slots[1].worker);

  account.sign_out_incomplete = "Sign-out incomplete.";
  // Set beforehand to show that an incomplete sign-out also withdraws a refresh already asked for,
  // as well as stopping the worker that the read still wants.
  s.sync.slots[0].refresh.refresh_wanted = true;
  Reads again;
  again.personal.wanted = wanted("https://d.test", 1);
  reconcile(s, team, account, std::move(again), kNoThread, now, services.directory);
  EXPECT_FALSE(s.sync.slots[0].worker);
  EXPECT_FALSE(s.sync.slots[0].refresh.refresh_wanted);
}

TEST_F(DirectorySteps, ProbeResultsOfTheCurrentGeneration) {
  settings::State settings;
  s.hosts_generation = 3;
  apply(s, 2, LauncherUpdate::ProbeFailed{"Could not reach x"}, pass);
  EXPECT_EQ(status, "");
  apply(s, 3, LauncherUpdate::ProbeFailed{"Could not reach x"}, pass);
  EXPECT_EQ(status, "Could not reach x");
  EXPECT_EQ(s.probe_notice, "Could not reach x") << "the direct connect card's own line";

  // The two halves of the fingerprint use different letters, so the message at the end, which
  // shows only the letter a, proves that it is shortened from the front.
  const Unapproved entry{"127.0.0.1:7000", std::string(32, 'a') + std::string(32, 'b'), true};
  apply(s, settings, 2, LauncherUpdate::Probed{entry}, pass);
  EXPECT_FALSE(s.unapproved) << "stale";
  // A result of the current generation also clears the status and the card's line, both of which
  // still hold the earlier failure.
  apply(s, settings, 3, LauncherUpdate::Probed{entry}, pass);
  ASSERT_TRUE(s.unapproved);
  EXPECT_EQ(status, "");
  EXPECT_EQ(s.probe_notice, "");

  s.unapproved.reset();
  // With this setting the host is approved at once and unapproved stays empty, so nothing waits
  // for an answer. The log fixes the order: the client settings are reloaded before the approval
  // is made.
  settings.client = qv_stream::settings::Conf::parse("no-trust-prompt = 1\n");
  log.clear();
  apply(s, settings, 3, LauncherUpdate::Probed{entry}, pass);
  EXPECT_FALSE(s.unapproved);
  EXPECT_EQ(log, (testing::Log{"reload_client_settings", "approve 127.0.0.1:7000"}));
  EXPECT_EQ(i18n::english(status), "Trusted 127.0.0.1:7000 without asking — aaaaaaaaaaaaaaaa…");
  EXPECT_EQ(s.probe_notice, status);
}

TEST_F(DirectorySteps, AHostListOfTheCurrentGenerationSettlesTheSlot) {
  personal().refreshing = true;
  personal().failures = 2;
  // The state is still at generation 0, so 1 does not match and the list is ignored. Even a higher
  // number counts as stale, because the comparison is for equality.
  apply(s, 1, LauncherUpdate::HostList{{HostInfo{.name = "desk"}}}, pass);
  EXPECT_TRUE(s.hosts.empty()) << "stale";
  // An empty list is still a success: it ends the refresh and sets the two earlier failures back
  // to 0, and the status says that the directory has no hosts.
  apply(s, 0, LauncherUpdate::HostList{}, pass);
  EXPECT_EQ(status, "No hosts registered in the directory");
  EXPECT_FALSE(personal().refreshing);
  EXPECT_EQ(personal().failures, 0u);
}

}  // namespace
}  // namespace qv_launcher::directory
