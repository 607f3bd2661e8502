// Connecting to a computer, with the fake viewer program copied into a launcher directory
// of the test's own. The profile and home are resolved once per process, so the cases of
// one program share them and each starts with both empty. Probes and host lists go to the
// QUIC directory stand-in on loopback.
#include "jobs/viewer_launch.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <thread>

#include "core/i18n.hpp"
#include "domain/directory.hpp"
#include "fakes.hpp"
#include "no_threads.hpp"
#include "receive.hpp"
#include "qv_net/origins.hpp"
#include "qv_stream/configdir.hpp"
#include "qv_stream/connections.hpp"
#include "qv_stream/hostlock.hpp"
#include "qv_stream/settings.hpp"
#include "testsupport/eventually.hpp"
#include "testsupport/host_runtime.hpp"
#include "testsupport/net_fixtures.hpp"
#include "testsupport/quic_directory.hpp"
#include "testsupport/temp_dir.hpp"

namespace qv_launcher::jobs::viewer_launch {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qv_stream::team_directory::PermissionResponse;
using qv_stream::team_directory::StatusResponse;
using testsupport::QuicDirectory;
using testsupport::QuicStep;
using testsupport::read_file;
using testsupport::write_file;

const std::string kFailed = "Could not connect. Check that the computer is running and screen recording is allowed.";

// Each factory yields the complete argument list. The rows show the pin's --signal-fp is appended
// after the host, and only when a pin is given. Team plans carry a team target and leave the saved
// connections untouched, and the other kinds do the reverse. target_name stays unset, so whoever
// launches the plan has to fill it in.
TEST(ViewerPlans, CommandLines) {
  const struct {
    ViewerLaunchPlan plan;
    std::vector<std::string> args;
    bool team, touch;
  } cases[] = {
      {ViewerLaunchPlan::team("w1", "h1"), {"--team-workspace", "w1", "--team-host", "h1"}, true, false},
      {ViewerLaunchPlan::named("desk", "https://d.test", std::nullopt), {"--signal", "https://d.test", "--host", "desk"}, false, true},
      {ViewerLaunchPlan::named("desk", "10.0.0.1:7500", std::string(64, 'a')),
       {"--signal", "10.0.0.1:7500", "--host", "desk", "--signal-fp", std::string(64, 'a')}, false, true},
      {ViewerLaunchPlan::address("10.0.0.2:7000", "ff"), {"--connect", "10.0.0.2:7000", "--fp", "ff"}, false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.plan.args, c.args);
    EXPECT_EQ(c.plan.team_target.has_value(), c.team);
    EXPECT_EQ(c.plan.touch_saved_connection, c.touch);
    EXPECT_FALSE(c.plan.target_name);
  }
}

// Builds a host that meets the non-count conditions for a further viewer: online, control
// permission and joinable. A table row can then spoil one property and know that this property
// alone caused the refusal. The two counts are parameters because the room calculation depends on
// them.
TeamHost joinable(std::uint32_t active, std::uint32_t max) {
  TeamHost h;
  h.id = "h1";
  h.status = StatusResponse::Online;
  h.permission = PermissionResponse::Control;
  h.can_join = true;
  h.active_count = active;
  h.max_clients = max;
  return h;
}

TEST(ViewerPlans, FurtherTeamViewerNeedsRoomOnAFreshList) {
  const std::pair<std::string, std::string> target{"w1", "h1"};
  // The baseline for the list flags: shown, with the others left at their defaults. The rows that
  // set stale, refreshing or blocked differ from it by that one flag, so each of those flags has
  // to refuse by itself.
  const TeamListFlags fresh{.shown = true};
  // Applies the change to a new host and returns it as a one-element list, so rows cannot affect
  // one another. The last row takes element [0] to place a changed host among others.
  auto with = [](auto change) {
    TeamHost h = joinable(1, 2);
    change(h);
    return std::vector{h};
  };
  const struct {
    const char* what;
    // The launcher's own viewers and the host's active count are not added up: the larger one is
    // held against the maximum. With own 1, active 1 and max 2 the larger is 1, so one more fits,
    // whereas a sum of 2 would refuse. With own 2 and active 0 the larger is 2, which already
    // fills max 2, even though the host reports nobody.
    std::uint64_t own;
    std::optional<std::string> selected;
    TeamListFlags flags;
    // Order matters here. In the last row the busy h1 is skipped, the next h1 is online but full
    // at 2 of 2, and the answer is no. The third h1, with 0 of 5, would have had room but is not
    // consulted.
    std::vector<TeamHost> hosts;
    bool allowed;
  } cases[] = {
      {"max 2, active 1, one own", 1, "w1", fresh, {joinable(1, 2)}, true},
      {"max 2, active 2", 1, "w1", fresh, {joinable(2, 2)}, false},
      {"two own viewers reach max 2", 2, "w1", fresh, {joinable(0, 2)}, false},
      {"max 20", 1, "w1", fresh, {joinable(1, 20)}, true},
      {"max 21", 1, "w1", fresh, {joinable(1, 21)}, false},
      {"max 0", 1, "w1", fresh, {joinable(0, 0)}, false},
      {"no own viewer", 0, "w1", fresh, {joinable(0, 2)}, false},
      {"another workspace selected", 1, "w2", fresh, {joinable(1, 2)}, false},
      {"no workspace selected", 1, std::nullopt, fresh, {joinable(1, 2)}, false},
      {"list not shown", 1, "w1", {}, {joinable(1, 2)}, false},
      {"stale list", 1, "w1", {.shown = true, .stale = true}, {joinable(1, 2)}, false},
      {"list refreshing", 1, "w1", {.shown = true, .refreshing = true}, {joinable(1, 2)}, false},
      {"Team jobs blocked", 1, "w1", {.shown = true, .blocked = true}, {joinable(1, 2)}, false},
      {"offline", 1, "w1", fresh, with([](TeamHost& h) { h.status = StatusResponse::Offline; }), false},
      {"view only", 1, "w1", fresh, with([](TeamHost& h) { h.permission = PermissionResponse::View; }), false},
      {"not joinable", 1, "w1", fresh, with([](TeamHost& h) { h.can_join = false; }), false},
      {"joinability unknown", 1, "w1", fresh, with([](TeamHost& h) { h.can_join.reset(); }), false},
      {"active count unknown", 1, "w1", fresh, with([](TeamHost& h) { h.active_count.reset(); }), false},
      {"other host only", 1, "w1", fresh, with([](TeamHost& h) { h.id = "h2"; }), false},
      {"first passing host decides", 1, "w1", fresh,
       {with([](TeamHost& h) { h.status = StatusResponse::Busy; })[0], joinable(2, 2), joinable(0, 5)}, false},
  };
  // A refusal here covers further viewers only. The "no own viewer" row is false as well, so a
  // caller must let a first viewer through without asking this function.
  for (const auto& c : cases)
    EXPECT_EQ(may_launch_additional_team_viewer(target, c.own, c.selected, c.flags, c.hosts), c.allowed) << c.what;
}

class Launch : public ::testing::Test {
 protected:
  // The profile check comes first because the cases write settings, saved connections and a host
  // lock. If the directory resolved elsewhere, those writes would land in a profile that is not
  // the test's, so a mismatch stops the case before it writes anything.
  void SetUp() override {
    ASSERT_EQ(qv_stream::configdir::dir(), testsupport::host_runtime().config) << "the profile is the program's";
    const char* bin = std::getenv("QV_TEST_BIN_DIR");
    ASSERT_TRUE(bin) << "QV_TEST_BIN_DIR names the fake programs";
    fs::create_directories(tmp_ / "bin");
    fs::copy_file(fs::path(bin) / "qv-client", viewer_program());
    // Only the path is set and no launcher is copied there. The viewer is looked up beside this
    // path, which is why the fake program goes into the same directory under the name qv-client.
    env_.launcher = tmp_ / "bin" / "qv-launcher";
  }
  // Viewers scripted to stay would outlive the case, so whatever is still listed is killed and
  // then waited for, which leaves no zombie behind. The results are discarded because a viewer may
  // already have ended by itself.
  void TearDown() override {
    for (auto& v : h_->directory.viewers) (void)v.child.kill(SIGKILL), (void)v.child.wait();
  }

  fs::path viewer_program() const { return tmp_ / "bin" / "qv-client"; }
  void script_viewer(std::string mode) { write_file(fs::path(viewer_program().string() + ".viewer"), mode + "\n"); }
  void configure(std::string directory) {
    write_file(qv_stream::settings::client_path(), "signal = " + directory + "\n");
  }

  // Presses connect; returns how many viewers the press started. A launch first reaps
  // the viewers that ended, so the length of the list alone does not tell.
  std::size_t launch(std::string label, std::optional<Dial> dial) {
    // Removes the record of an earlier launch. Otherwise recorded() would find the old file at
    // once and return the previous viewer's arguments as if they were the new one's.
    fs::remove(viewer_program().string() + ".viewer-args");
    std::set<pid_t> before;
    for (const auto& v : h_->directory.viewers) before.insert(v.child.pid());
    // The namespace is spelled out because the fixture's own launch() hides the function under
    // test inside this class.
    viewer_launch::launch(env_, h_->directory, h_->team, h_.services.directory, status_, std::move(label),
                          std::move(dial));
    return std::ranges::count_if(h_->directory.viewers,
                                 [&](const ViewerChild& v) { return !before.contains(v.child.pid()); });
  }
  // The recorded launch: arguments and target name, once the fake wrote them.
  std::pair<std::vector<std::string>, std::string> recorded() {
    // Starting a process returns before the child has done anything, so the record has to be
    // waited for. This relies on launch() having deleted the previous one.
    const fs::path args(viewer_program().string() + ".viewer-args");
    EXPECT_TRUE(testsupport::eventually([&] { return fs::exists(args); })) << "the viewer never started";
    return {testsupport::lines_of(args),
            read_file(fs::path(viewer_program().string() + ".viewer-target"))};
  }
  // Reaps until every viewer ended (they end by themselves here).
  ReapedViewers reap_all() {
    // Viewers may end in different passes, so the failure flags are joined and the targets
    // appended. A target reported by two passes therefore appears twice here, since repeats are
    // merged only within a single pass.
    ReapedViewers all;
    EXPECT_TRUE(testsupport::eventually([&] {
      auto r = reap_viewer_children(h_->directory.viewers);
      all.any_failed |= r.any_failed;
      all.team_targets.insert(all.team_targets.end(), r.team_targets.begin(), r.team_targets.end());
      return h_->directory.viewers.empty();
    })) << "a viewer never ended";
    return all;
  }

  testsupport::TempDir tmp_;
  testsupport::EmptyHostRuntime empty_profile_;
  testing::Harness h_;
  // Points into h_, so h_ has to stay declared above it: members are initialised in declaration
  // order and destroyed in reverse.
  JobEnv env_{.runner = &h_.jobs};
  std::string status_;
};

TEST_F(Launch, AnAddressStartsTheViewerWithItsTargetNameAndMarksTheConnectionUsed) {
  script_viewer("exit=0");
  launch("office", Dial{Dial::Address{"10.1.2.3:7000", std::string(64, 'b')}});
  EXPECT_EQ(i18n::english(status_), "Opening office…");
  // This holds even if the viewer has already exited, because an ended viewer stays in the list
  // until a reaping pass or the next launch removes it.
  ASSERT_EQ(h_->directory.viewers.size(), 1u);
  auto [args, target] = recorded();
  EXPECT_EQ(args, (std::vector<std::string>{"--connect", "10.1.2.3:7000", "--fp", std::string(64, 'b')}));
  EXPECT_EQ(target, "office");
  // Nothing was saved beforehand and the profile started empty, so the entry found here was
  // created by the launch itself, under the label rather than the address.
  const auto saved = qv_stream::connections::find("office");
  ASSERT_TRUE(saved);
  EXPECT_TRUE(saved->last);
  const auto reaped = reap_all();
  EXPECT_FALSE(reaped.any_failed) << "a clean exit is removed silently";
  EXPECT_TRUE(h_->directory.viewers.empty());
}

// Failure is judged by how the process ended. Exit code 0 is quiet, while exit code 1 and death by
// a signal both count as failed. Each round reaps its viewer before the next starts, which keeps
// the size check at exactly one.
TEST_F(Launch, ViewersThatFailAreReported) {
  const struct {
    const char* mode;
    bool failed;
  } cases[] = {{"exit=0", false}, {"exit=1", true}, {"stay", true}};
  for (const auto& c : cases) {
    script_viewer(c.mode);
    launch("office", Dial{Dial::Address{"10.1.2.3:7000", "ff"}});
    ASSERT_EQ(h_->directory.viewers.size(), 1u) << c.mode;
    if (std::string(c.mode) == "stay") {
      // A pass over a viewer that is still running must return without waiting for it and must
      // leave it listed. If the pass blocked, the test would hang here, because this viewer ends
      // only when it is killed below.
      EXPECT_TRUE(reap_viewer_children(h_->directory.viewers).team_targets.empty());
      ASSERT_EQ(h_->directory.viewers.size(), 1u) << "a running viewer stays";
      ASSERT_TRUE(h_->directory.viewers[0].child.kill(SIGKILL));
    }
    EXPECT_EQ(reap_all().any_failed, c.failed) << c.mode;
  }
}

TEST_F(Launch, TwoEndedViewersOfOneTeamHostRefreshItsListOnce) {
  // The viewers run until both are launched: the second launch reaps one that ended.
  script_viewer("stay");
  // The second launch is a further viewer of the same host, so it needs the workspace selected,
  // the list loaded and room on the host. With own 1, active 0 and max 5 it passes, and without
  // these three lines it would be refused.
  h_->team.selected_workspace = "w1";
  h_->team.hosts_loaded = true;
  h_->team.hosts = {joinable(0, 5)};
  launch("desk", Dial{Dial::Team{"w1", "h1"}});
  launch("desk", Dial{Dial::Team{"w1", "h1"}});
  ASSERT_EQ(h_->directory.viewers.size(), 2u);
  // Both must have ended before the one reaping pass.
  for (auto& v : h_->directory.viewers) {
    ASSERT_TRUE(v.child.kill(SIGTERM));
    // Waits until the process has ended but leaves it for the reaper to collect. Without this wait
    // the single pass below could find one viewer still running, and the merging of the two equal
    // targets would not be exercised.
    ASSERT_TRUE(testing::ended_unreaped(v.child.pid()));
  }
  std::string status;
  const ReapedViewers reaped = reap_viewer_children(h_->directory.viewers);
  EXPECT_EQ(reaped.team_targets, (std::vector<std::pair<std::string, std::string>>{{"w1", "h1"}}));
  // The launches above may have logged calls of their own, so the log is emptied to count only
  // what applying the reaped viewers asks for.
  h_.log.clear();
  directory::apply_reaped(h_->team, reaped, h_.services.directory, status, h_.clock.steady_now());
  EXPECT_TRUE(h_->team.hosts_stale);
  EXPECT_EQ(std::ranges::count(h_.log, std::string("refresh_team_hosts w1")), 1);
}

TEST_F(Launch, AFurtherTeamViewerFollowsTheHostsRoom) {
  script_viewer("stay");
  h_->team.selected_workspace = "w1";
  h_->team.hosts_loaded = true;
  // The host is full at 2 of 2, yet the first launch goes through because the room check applies
  // only once the launcher has a viewer of its own there. The second press has one and is refused.
  h_->team.hosts = {joinable(2, 2)};
  launch("desk", Dial{Dial::Team{"w1", "h1"}});
  EXPECT_EQ(i18n::english(status_), "Opening desk…") << "a first viewer is never refused";
  auto [args, target] = recorded();
  EXPECT_EQ(args, (std::vector<std::string>{"--team-workspace", "w1", "--team-host", "h1"}));
  EXPECT_EQ(launch("desk", Dial{Dial::Team{"w1", "h1"}}), 0u);
  EXPECT_EQ(i18n::english(status_), "A session for desk is already opening");
  // One participant fewer is enough: own 1 and active 1 give 1, which is below the maximum of 2.
  // The first viewer still runs, so the result of 1 counts the new one alone.
  h_->team.hosts = {joinable(1, 2)};
  EXPECT_EQ(launch("desk", Dial{Dial::Team{"w1", "h1"}}), 1u);
  EXPECT_EQ(i18n::english(status_), "Opening desk…");
}

// The steps build on one another, each changing the settings file or the saved connections that
// the next press reads. A refusal has to leave both marks: no new viewer, and a status that gives
// the reason.
TEST_F(Launch, Refusals) {
  script_viewer("exit=0");
  EXPECT_EQ(launch("nowhere", std::nullopt), 0u);
  EXPECT_EQ(i18n::english(status_), "No address known for nowhere");
  EXPECT_EQ(launch("desk", Dial{Dial::Named{"desk"}}), 0u);
  EXPECT_EQ(i18n::english(status_), "No directory configured — cannot dial by name");

  // Signed out of the hosted service: names, and addresses saved with a directory host.
  configure(std::string(qv_net::kHostedDirectory));
  EXPECT_EQ(launch("desk", Dial{Dial::Named{"desk"}}), 0u);
  EXPECT_EQ(i18n::english(status_), "Sign in to connect to your account's devices");
  // The label decides, not the address. This saved entry names a directory host, so pressing
  // "laptop" needs a sign-in even though an address and fingerprint are supplied. The same address
  // pressed under a label with no saved entry opens directly.
  ASSERT_TRUE(qv_stream::connections::upsert({.name = "laptop", .host = "laptop"}));
  EXPECT_EQ(launch("laptop", Dial{Dial::Address{"10.0.0.9:7000", "ff"}}), 0u);
  EXPECT_EQ(i18n::english(status_), "Sign in to connect to your account's devices");
  EXPECT_EQ(launch("10.0.0.9:7000", Dial{Dial::Address{"10.0.0.9:7000", "ff"}}), 1u);
  EXPECT_EQ(i18n::english(status_), "Opening 10.0.0.9:7000…");
  recorded();  // that viewer has written its record

  // A self-hosted directory is never signed out; a name goes through it once it can be
  // reached and trusted, and until then the press says what the setting lacks.
  configure("10.0.0.1:0");
  EXPECT_EQ(launch("desk", Dial{Dial::Named{"desk"}}), 0u);
  EXPECT_EQ(i18n::english(status_),
            "The directory address in Settings is not valid: A self-hosted directory address is host:port, with a "
            "port from 1 to 65535. Change it in Settings, Network.");
  configure("10.0.0.1:7500");
  EXPECT_EQ(launch("desk", Dial{Dial::Named{"desk"}}), 0u) << "no viewer started for a directory it cannot use";
  EXPECT_EQ(i18n::english(status_),
            "The self-hosted directory in Settings has no valid certificate fingerprint. Enter its fingerprint (64 "
            "hexadecimal characters) in Settings, Network.");
  const std::string pin(64, 'a');
  // Written in full here because the pin is a second setting. With a valid port and 64 hexadecimal
  // characters both earlier objections are gone, and the pin reaches the viewer as --signal-fp.
  write_file(qv_stream::settings::client_path(), "signal = 10.0.0.1:7500\nsignal-fp = " + pin + "\n");
  EXPECT_EQ(launch("desk", Dial{Dial::Named{"desk"}}), 1u);
  EXPECT_EQ(i18n::english(status_), "Opening desk…");
  EXPECT_EQ(recorded().first,
            (std::vector<std::string>{"--signal", "10.0.0.1:7500", "--host", "desk", "--signal-fp", pin}));
}

TEST_F(Launch, DaisyChainingIsBlockedOnlyByTheExactWordWhileAHostRuns) {
  script_viewer("exit=0");
  const Dial dial{Dial::Address{"10.1.2.3:7000", "ff"}};
  const fs::path host_conf = qv_stream::settings::host_path();
  write_file(host_conf, "block-daisy-chain = never\n");
  launch("office", dial);
  EXPECT_EQ(i18n::english(status_), "Opening office…") << "no live host";

  // Any live process serves as the host, since the lock file written below holds just its process
  // id. It has to outlast the four presses; if it ended sooner, the "never" row would no longer be
  // blocked.
  auto host = qv::process::spawn({.program = "/bin/sleep", .args = {"30"}});
  ASSERT_TRUE(host);
  const auto lock = qv_stream::hostlock::lock_path();
  ASSERT_TRUE(lock);
  write_file(*lock, std::to_string(host->pid()));
  const struct {
    const char* value;
    bool blocked;
  } cases[] = {{"never", true}, {"Never", false}, {"NEVER", false}, {"always", false}};
  for (const auto& c : cases) {
    // The file is rewritten between presses and the outcome follows it, so the setting is read
    // anew at each launch. The comparison is case-sensitive: "never" blocks, while "Never" and
    // "NEVER" let the viewer start.
    write_file(host_conf, std::string("block-daisy-chain = ") + c.value + "\n");
    EXPECT_EQ(launch("office", dial), c.blocked ? 0u : 1u) << c.value;
    EXPECT_EQ(status_ == "Daisy-chaining is blocked while this machine is hosting", c.blocked) << c.value;
  }
  (void)host->kill(SIGKILL);
  (void)host->wait();
}

// The failed start is known before launch() returns: the status already holds the system's reason,
// and no entry is added to the viewer list for a child that never existed.
TEST_F(Launch, AMissingViewerProgramIsNamed) {
  fs::remove(viewer_program());
  launch("office", Dial{Dial::Address{"10.1.2.3:7000", "ff"}});
  EXPECT_EQ(i18n::english(status_), "Could not start " + viewer_program().string() + ": No such file or directory");
  EXPECT_TRUE(h_->directory.viewers.empty());
}

// The probe's outcomes as delivered.
class Probes : public Launch {
 protected:
  std::optional<std::pair<std::uint64_t, ProbeOutcome>> probe(const std::string& text, std::uint64_t generation = 4) {
    // The callback does nothing but send, so it can run on the job's thread while the checks stay
    // on the test's thread. It holds its own copy of the sender, and the pair keeps the generation
    // together with the outcome.
    auto box = std::make_shared<Channel<std::pair<std::uint64_t, ProbeOutcome>>>(
        make_channel<std::pair<std::uint64_t, ProbeOutcome>>(nullptr));
    viewer_launch::probe(env_, generation, status_, text,
                         [tx = box->tx](std::uint64_t g, ProbeOutcome o) { tx.send({g, std::move(o)}); });
    return testing::next(box->rx);
  }
};

TEST_F(Probes, TextThatIsNotASocketAddressIsRefused) {
  // These fail for different reasons: a host name instead of an address, a missing port, a
  // bracketed IPv6 address without a port, and an IPv6 address without brackets, where the port
  // cannot be told from the last group. The refusal is immediate, so the callback must not run at
  // all.
  for (const char* text : {"desk.local:7000", "10.0.0.1", "[::1]", "::1:7000"}) {
    std::string status;
    viewer_launch::probe(env_, 1, status, text, [](std::uint64_t, ProbeOutcome) { FAIL(); });
    EXPECT_EQ(i18n::english(status), std::string("'") + text + "' is not ip:port");
  }
}

TEST_F(Probes, LearnTheFingerprintOverIpv4AndIpv6) {
  for (bool ipv6 : {false, true}) {
    // The directory is scripted to answer nothing. The fingerprint comes from the certificate
    // shown in the handshake, so a probe succeeds without any reply to a request.
    QuicDirectory dir([](const std::string&) { return std::vector<QuicStep>{}; }, {.ipv6 = ipv6});
    auto got = probe(dir.address(), 9);
    EXPECT_EQ(i18n::english(status_), "Connecting to " + dir.address() + "…");
    ASSERT_TRUE(got) << dir.address();
    // The generation comes back unchanged, which lets a receiver tell the answer to its latest
    // probe from that of an earlier one.
    EXPECT_EQ(got->first, 9u);
    const auto* entry = std::get_if<Unapproved>(&got->second);
    ASSERT_TRUE(entry) << std::get<std::string>(got->second);
    EXPECT_EQ(entry->address, dir.address());
    EXPECT_EQ(entry->fingerprint, dir.fingerprint_hex());
    EXPECT_TRUE(entry->first);
  }
}

TEST_F(Probes, AFingerprintSavedBeforeMakesItAChange) {
  QuicDirectory dir([](const std::string&) { return std::vector<QuicStep>{}; });
  // The entry is named after its address, the form that approving a probe also leaves behind.
  ASSERT_TRUE(qv_stream::connections::upsert(
      {.name = dir.address(), .address = dir.address(), .fingerprint = std::string(64, '0')}));
  auto got = probe(dir.address());
  ASSERT_TRUE(got);
  ASSERT_TRUE(std::holds_alternative<Unapproved>(got->second));
  EXPECT_FALSE(std::get<Unapproved>(got->second).first);
}

TEST_F(Probes, ASilentAddressIsReportedUnreachable) {
  auto gone = std::make_unique<QuicDirectory>([](const std::string&) { return std::vector<QuicStep>{}; });
  const std::string address = gone->address();
  // Creating a directory and destroying it again yields a loopback port that was just free and now
  // has no listener, which is more dependable than a fixed number.
  gone.reset();
  auto got = probe(address);
  ASSERT_TRUE(got);
  const auto* text = std::get_if<std::string>(&got->second);
  ASSERT_TRUE(text);
  // Only the start is compared, because the text after the blank line is the transport's own
  // reason and may vary.
  EXPECT_TRUE(i18n::english(*text).starts_with("Could not reach " + address + ".\n\n")) << *text;
}

TEST_F(Launch, ApprovingRenamesASavedEntryAndKeepsItsSettings) {
  ASSERT_TRUE(qv_stream::connections::upsert({.name = "office",
                                              .address = "10.0.0.5:7000",
                                              .scale = qv_stream::connections::Scale::Actual,
                                              .display = 2}));
  // The saved entry is matched by its address, as its name "office" differs. Approving replaces
  // the name and the fingerprint in place. A list of one afterwards shows that no second entry was
  // added, and display and scale show that the user's choices survived.
  approve(status_, Unapproved{"10.0.0.5:7000", std::string(64, 'c'), false});
  EXPECT_EQ(i18n::english(status_), "Added 10.0.0.5:7000");
  const auto all = qv_stream::connections::try_load();
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ((*all)[0].name, "10.0.0.5:7000");
  EXPECT_EQ((*all)[0].fingerprint, std::string(64, 'c'));
  EXPECT_EQ((*all)[0].display, 2u);
  EXPECT_EQ((*all)[0].scale, qv_stream::connections::Scale::Actual);
}

TEST_F(Launch, RefreshListsTheSelfHostedDirectoryOneJobAtATime) {
  status_ = "x";
  refresh(env_, h_->directory, status_);
  EXPECT_EQ(i18n::english(status_), "No directory configured — saved addresses only");

  configure(std::string(qv_net::kHostedDirectory));
  // A placeholder row stands for computers listed earlier. Finding the list empty afterwards shows
  // that the refresh cleared it and that it was not simply empty all along.
  h_->directory.hosts.resize(1);
  refresh(env_, h_->directory, status_);
  EXPECT_EQ(i18n::english(status_), "Signed out — sign in to browse hosted devices");
  EXPECT_TRUE(h_->directory.hosts.empty());

  // An address that can never answer lists nothing: the Computers page names the address.
  configure("wss://dir.example:0");
  h_->directory.hosts.resize(1);
  // A known status is set so the check can show that this refresh leaves it alone.
  status_ = "Signed in";
  refresh(env_, h_->directory, status_);
  EXPECT_EQ(i18n::english(status_), "Signed in");
  EXPECT_TRUE(h_->directory.hosts.empty());
  EXPECT_FALSE(h_->directory.sync.slots[0].refresh.refreshing) << "no list job";

  QuicDirectory dir([](const std::string&) { return std::vector{QuicStep::frame(R"({"type":"hosts","hosts":[]})")}; });
  write_file(qv_stream::settings::client_path(),
             "signal = " + dir.address() + "\nsignal-fp = " + dir.fingerprint_hex() + "\n");
  h_->directory.hosts_generation = 5;
  auto& slot = h_->directory.sync.slots[0].refresh;
  // Starting a job consumes the pending request: the flag moves to wanted_before_refresh and is
  // cleared. A flag found set while the job runs therefore means that a newer request arrived
  // meanwhile.
  slot.refresh_wanted = true;
  refresh(env_, h_->directory, status_);
  EXPECT_TRUE(slot.refreshing);
  EXPECT_TRUE(slot.wanted_before_refresh);
  EXPECT_FALSE(slot.refresh_wanted);
  // Set by hand to show that a new request also withdraws an earlier giving up, even when it
  // cannot start a job because one is still running.
  slot.gave_up = true;
  refresh(env_, h_->directory, status_);
  EXPECT_TRUE(slot.refresh_wanted) << "a request while one runs waits";
  EXPECT_FALSE(slot.gave_up);

  std::optional<std::pair<std::uint64_t, directory_sync::ListResult>> got;
  ASSERT_TRUE(testsupport::eventually([&] { return (got = h_->directory.sync.snapshots->take()).has_value(); }));
  // The result carries the generation set before the job started, so a list requested under older
  // settings can be recognised when it arrives.
  EXPECT_EQ(got->first, 5u);
  EXPECT_TRUE(std::holds_alternative<std::vector<HostInfo>>(got->second));
}

// A directory that never answers its handshake holds the list job far longer than the
// runner's join bound; quitting must not wait for it.
TEST_F(Launch, QuitEndsAListStuckOnASilentDirectory) {
  testsupport::MuteUdp silent;
  configure("127.0.0.1:" + std::to_string(silent.port()) + "\nsignal-fp = " + std::string(64, 'a'));
  std::vector<std::string> reported;
  // Declared after the socket and the list of reports, so it is destroyed before them and no job
  // or report can outlive what it uses. env_ points at this local runner from here on, so nothing
  // after the test body may start a job through env_.
  JobRunner runner(JobRunner::kJoinBound, [&](const std::string& line) { reported.push_back(line); });
  env_.runner = &runner;
  refresh(env_, h_->directory, status_);
  // Stopping is only meaningful once the job is inside its handshake. The first datagram proves
  // that; an earlier stop might merely catch a job that had not begun to wait.
  ASSERT_TRUE(testsupport::eventually([&] { return silent.datagrams() > 0; })) << "the list never reached the directory";
  const auto asked = std::chrono::steady_clock::now();
  runner.stop_all();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, JobRunner::kJoinBound);
  EXPECT_EQ(reported, std::vector<std::string>{});
}

// The pump counts a retry from when the list failed, not from when it took the result.
TEST_F(Launch, AFailedListSaysWhenItFailed) {
  QuicDirectory dir([](const std::string&) { return std::vector{QuicStep::reset(1)}; });
  write_file(qv_stream::settings::client_path(),
             "signal = " + dir.address() + "\nsignal-fp = " + dir.fingerprint_hex() + "\n");
  env_.clock = &h_.clock;
  // Moves the test clock off its starting value and then leaves it there, so the failure time can
  // be compared exactly. A time taken from the real clock, or a field left at its default, would
  // not match.
  h_.clock.advance(std::chrono::seconds(42));
  refresh(env_, h_->directory, status_);
  std::optional<std::pair<std::uint64_t, directory_sync::ListResult>> got;
  ASSERT_TRUE(testsupport::eventually([&] { return (got = h_->directory.sync.snapshots->take()).has_value(); }));
  const auto* failure = std::get_if<directory_sync::ListFailure>(&got->second);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->at, h_.clock.steady_now());
}

TEST_F(Launch, WithoutAThreadTheProbeAndTheListDeliverWhy) {
  const std::string address = "127.0.0.1:9";
  configure(address + "\nsignal-fp = " + std::string(64, 'a'));
  // Differs from the probe's generation of 3, so mixing up the two results would be noticed.
  h_->directory.hosts_generation = 4;
  env_.clock = &h_.clock;
  std::optional<std::pair<std::uint64_t, ProbeOutcome>> probed;
  {
    // Threads cannot be started inside this block only. Both calls have to report the failure
    // through their usual delivery instead of throwing or staying silent, since a caller would
    // otherwise wait for a result that never comes.
    testing::NoThreads no_threads;
    probe(env_, 3, status_, address, [&](std::uint64_t g, ProbeOutcome o) { probed.emplace(g, std::move(o)); });
    refresh(env_, h_->directory, status_);
  }
  const std::string why = testing::NoThreads::reason();
  ASSERT_TRUE(probed);
  EXPECT_EQ(probed->first, 3u);
  EXPECT_EQ(i18n::english(std::get<std::string>(probed->second)), "Could not reach " + address + ".\n\n" + why);
  // Taken without polling: with no thread to run on, the failure was delivered before refresh()
  // returned.
  auto listed = h_->directory.sync.snapshots->take();
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->first, 4u);
  const auto* failure = std::get_if<directory_sync::ListFailure>(&listed->second);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->text, why);
  // A lack of threads may pass, so the failure is marked for a retry and stamped with the clock's
  // time, just as a failure from the network is.
  EXPECT_TRUE(failure->retryable);
  EXPECT_EQ(failure->at, h_.clock.steady_now());
}

TEST(ViewerListFailures, OnlyRefusedCredentialsAreFinal) {
  // The reply is a well-formed frame of an unknown type. list_hosts is called directly, with no
  // runner or channel, so the classification of the failure is tested by itself: such an answer
  // may be different next time and stays retryable.
  QuicDirectory dir([](const std::string&) { return std::vector{QuicStep::frame(R"({"type":"bogus"})")}; });
  auto r = list_hosts({dir.address(), dir.fingerprint_hex()});
  ASSERT_TRUE(std::holds_alternative<directory_sync::ListFailure>(r));
  EXPECT_TRUE(std::get<directory_sync::ListFailure>(r).retryable);
}

}  // namespace
}  // namespace qv_launcher::jobs::viewer_launch
