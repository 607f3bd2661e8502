// The host steps of the pump on the hosting state alone: registration answers, the owned
// company Host and Personal Host with their job results, a host started elsewhere, and
// the automatic host rule. A result of a superseded job is dropped, and a host child in
// it is stopped with it, never kept or leaked.
#include "domain/hosting.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "domain/account.hpp"
#include "english_text.hpp"
#include "fakes.hpp"
#include "qv_platform/system_layout_test_helper.hpp"
#include "qv_stream/account.hpp"
#include "qv_stream/settings.hpp"
#include "testsupport/eventually.hpp"
#include "testsupport/host_runtime.hpp"
#include "testsupport/temp_dir.hpp"

namespace qv_launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using host_effects::ManagedHostPhase;
using host_effects::ManagedHostStartFailure;
using host_effects::ManagedHostStopOutcome;
using host_effects::ManagedHostUpdate;
using host_effects::PersonalHostUpdate;
using hosting::AutoHostMode;
using Kind = startup::CompanyHostRegistrationState::Kind;

// Expected whichever way the outside host is found: through a start refused as already running, or
// through the watch on the capture lock.
constexpr const char* kElsewhere =
    "Host already running. Started by macOS or another Quorvel window. Manage it from the Host menu in the menu bar.";

// A host child that exits by itself with `code` (or runs on with none).
ManagedHostChild exiting_child(int code) {
  // The child is a real process, because the poll steps must see a real exit code. Its streams go
  // to null so that it neither reads from nor writes to the test's own. A failed spawn throws,
  // since a helper that returns a value can't use a gtest ASSERT.
  qv::process::SpawnOptions opt;
  opt.program = "/bin/sh";
  opt.args = {"-c", "exit " + std::to_string(code)};
  opt.in = opt.out = opt.err = qv::process::Stdio::Null;
  auto child = qv::process::spawn(opt);
  if (!child) throw std::runtime_error(child.error().to_string());
  return ManagedHostChild(std::move(*child), std::nullopt);
}

// Takes a pid rather than the child object, because by the time of the check the object has been
// moved into an update and dropped.
bool gone(pid_t pid) { return testing::process_ended(pid); }

// Shared ground for the tests below. Members are initialised in the order they are declared, and
// the later ones use the earlier: the fakes take the log, the bundle comes from the fakes, the
// pass takes services, status and t0, and the page needs the directory. Keep that order when
// adding a member. SetUp resets the host runtime and creates its session directory again, so a
// lock or credential written by one test doesn't reach the next.
struct HostSteps : ::testing::Test {
  void SetUp() override {
    testsupport::host_runtime();
    testsupport::reset_host_runtime();
    fs::create_directories(testsupport::host_runtime().session);
  }
  testing::Log log;
  testing::FakeServices fakes{log};
  Services services = fakes.bundle();
  std::string status;
  // A made-up instant, so deadlines can be compared exactly and no test waits for minutes to pass.
  Instant t0 = Instant{} + 1000s;
  Pass pass{services, status, t0};
  hosting::State s;
  testsupport::TempDir dir;
  // The Settings page's copy of the host settings, read from `dir`.
  settings_view::SettingsState page =
      settings_view::SettingsState::empty({dir.path() / "client.conf", dir.path() / "host.conf"}, {});
};

// An answer counts only if its generation equals the one in the state, here 4. A current answer
// without a state means the job failed and gives Unavailable, while an answer of generation 3
// changes nothing, even if it says Active.
TEST_F(HostSteps, RegistrationAnswersOnlyOfTheCurrentCheck) {
  struct Case {
    const char* name;
    std::uint64_t generation;
    std::optional<startup::CompanyHostRegistrationState> state;
    Kind expected;
  } cases[] = {
      {"current Active", 4, startup::CompanyHostRegistrationState{.kind = Kind::Active, .fingerprint = "ab"},
       Kind::Active},
      {"the job itself failed", 4, std::nullopt, Kind::Unavailable},
      {"an older check, even Active", 3, startup::CompanyHostRegistrationState{.kind = Kind::Active}, Kind::Checking},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The reset puts the kind back to Checking, which is why the ignored answer is expected to
    // leave Checking behind.
    s.registration = {};
    s.registration_generation = 4;
    pass.redraw = false;
    hosting::apply(s, enrollment::CompanyHostRegistrationUpdate{c.state, c.generation}, pass);
    EXPECT_EQ(s.registration.kind, c.expected);
    // A dropped answer must not ask for a frame either, as nothing visible changed.
    EXPECT_EQ(pass.redraw, c.generation == 4);
  }
}

// Applies each kind of company Host result in a given phase. A result takes effect only if its
// generation is current and the phase still expects it: a start that arrives when the phase is
// already Idle is refused like a superseded one. In both cases the child it carries is stopped.
TEST_F(HostSteps, CompanyHostResults) {
  // None: the result carries no child. Kept: the state now owns the very process that was handed
  // over. Stopped: the state holds no child and the process has ended.
  enum class Child { None, Kept, Stopped };
  struct Case {
    const char* name;
    ManagedHostPhase phase;
    bool current;
    // Takes the child by value, so a case either moves it into the update or lets it end with the
    // parameter. The generation of 0 written in these results is a filler; the loop sets the real
    // one.
    std::function<ManagedHostUpdate(ManagedHostChild)> result;
    ManagedHostPhase expected;
    const char* message;
    Child child;
  } cases[] = {
      {"started", ManagedHostPhase::Starting, true,
       [](ManagedHostChild c) { return ManagedHostUpdate{ManagedHostUpdate::Started{std::move(c)}, 0}; },
       ManagedHostPhase::Running,
       "The company Host process is running locally. Online availability has not been confirmed.", Child::Kept},
      {"started by a superseded job", ManagedHostPhase::Starting, false,
       [](ManagedHostChild c) { return ManagedHostUpdate{ManagedHostUpdate::Started{std::move(c)}, 0}; },
       ManagedHostPhase::Starting, nullptr, Child::Stopped},
      {"started after the start was given up", ManagedHostPhase::Idle, true,
       [](ManagedHostChild c) { return ManagedHostUpdate{ManagedHostUpdate::Started{std::move(c)}, 0}; },
       ManagedHostPhase::Idle, nullptr, Child::Stopped},
      {"start failed", ManagedHostPhase::Starting, true,
       [](ManagedHostChild) {
         return ManagedHostUpdate{ManagedHostUpdate::Started{ManagedHostStartFailure::Other}, 0};
       },
       ManagedHostPhase::Idle,
       "Could not start the company Host. Check the registration and Host settings, then try again.", Child::None},
      {"a stale failure", ManagedHostPhase::Starting, false,
       [](ManagedHostChild) {
         return ManagedHostUpdate{ManagedHostUpdate::Started{ManagedHostStartFailure::Other}, 0};
       },
       ManagedHostPhase::Starting, nullptr, Child::None},
      {"stopped", ManagedHostPhase::Stopping, true,
       [](ManagedHostChild) {
         return ManagedHostUpdate{ManagedHostUpdate::Stopped{ManagedHostStopOutcome{ManagedHostStopOutcome::Exited{}}},
                                  0};
       },
       ManagedHostPhase::Idle, "Company Host stopped.", Child::None},
      {"still restoring", ManagedHostPhase::Stopping, true,
       [](ManagedHostChild c) {
         // A stop that did not finish gives the child back. The state must take it again and
         // remain in Stopping, or nothing would own the process and notice its exit.
         return ManagedHostUpdate{
             ManagedHostUpdate::Stopped{ManagedHostStopOutcome{ManagedHostStopOutcome::StillRunning{std::move(c)}}}, 0};
       },
       ManagedHostPhase::Stopping,
       "The company Host is still restoring the local display. Waiting for it to exit.", Child::Kept},
      {"status unreadable", ManagedHostPhase::Stopping, true,
       [](ManagedHostChild c) {
         return ManagedHostUpdate{
             ManagedHostUpdate::Stopped{ManagedHostStopOutcome{ManagedHostStopOutcome::Unreadable{std::move(c)}}}, 0};
       },
       ManagedHostPhase::Stopping,
       "The stop request was sent, but Quorvel could not read the process status. Waiting for the owned Host to "
       "exit.",
       Child::Kept},
      {"a stale stop hands back its child", ManagedHostPhase::Stopping, false,
       [](ManagedHostChild c) {
         return ManagedHostUpdate{
             ManagedHostUpdate::Stopped{ManagedHostStopOutcome{ManagedHostStopOutcome::StillRunning{std::move(c)}}}, 0};
       },
       ManagedHostPhase::Stopping, nullptr, Child::Stopped},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    hosting::State h;
    h.managed_host.phase = c.phase;
    h.managed_host.generation = 9;
    ManagedHostChild child = testing::host_child();
    // Read the pid before the move below; afterwards the local child no longer stands for the
    // process.
    const pid_t pid = child.id();
    ManagedHostUpdate update = c.result(std::move(child));
    // The state is at generation 9, so 9 is the current job and 8 a superseded one.
    update.generation = c.current ? 9 : 8;
    hosting::apply(h, std::move(update), pass);
    EXPECT_EQ(h.managed_host.phase, c.expected);
    if (c.message)
      EXPECT_EQ(h.managed_host.message, c.message);
    else
      EXPECT_FALSE(h.managed_host.message);
    EXPECT_EQ(h.managed_host_child.has_value(), c.child == Child::Kept);
    // Comparing pids shows that the child kept is the one from the result and not some other
    // process.
    if (c.child == Child::Kept) { EXPECT_EQ(h.managed_host_child->id(), pid); }
    if (c.expected == ManagedHostPhase::Running) { EXPECT_EQ(h.managed_host.pid, pid); }
    if (c.child == Child::Stopped) { EXPECT_TRUE(gone(pid)) << "a dropped host child must stop its host"; }
  }
}

// A start refused because a host already runs is not shown as a failure. The phase becomes
// RunningElsewhere and the pid is taken from the capture lock, so the lock must name a live
// process; the idle process provides one.
TEST_F(HostSteps, AlreadyRunningNamesTheLiveCaptureLockHolder) {
  testsupport::IdleProcess other;
  testsupport::write_capture_lock(other.pid());
  s.managed_host.phase = ManagedHostPhase::Starting;
  s.managed_host.generation = 2;
  hosting::apply(s, ManagedHostUpdate{ManagedHostUpdate::Started{ManagedHostStartFailure::AlreadyRunning}, 2}, pass);
  EXPECT_EQ(s.managed_host.phase, ManagedHostPhase::RunningElsewhere);
  EXPECT_EQ(s.managed_host.pid, other.pid());
  EXPECT_EQ(s.managed_host.message, kElsewhere);
}

// Both owned children exit by themselves and the poll steps must notice. For the company Host the
// phase decides the wording: exit code 1 while Running is unexpected, but the same code while
// Stopping is an ordinary stop. The Personal Host was not asked to stop in any row, so its code 1
// is reported as unexpected each time.
TEST_F(HostSteps, OwnedHostsThatEndAreSeen) {
  struct Case {
    const char* name;
    int code;
    ManagedHostPhase phase;
    const char* company;
    const char* personal;
  } cases[] = {
      {"clean exit", 0, ManagedHostPhase::Running, "Company Host stopped.", "Personal Host stopped."},
      {"failure", 1, ManagedHostPhase::Running,
       "The company Host process exited unexpectedly. Check Host settings before starting it again.",
       "Personal Host exited unexpectedly."},
      {"failure while stopping", 1, ManagedHostPhase::Stopping, "Company Host stopped.",
       "Personal Host exited unexpectedly."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hosting::State h;
    h.managed_host.phase = c.phase;
    h.managed_host_child.emplace(exiting_child(c.code));
    h.personal_host_child.emplace(exiting_child(c.code));
    // The exit happens at a time the test can't control, so both polls are repeated until each has
    // let go of its child. The messages are checked only after that.
    ASSERT_TRUE(testsupport::eventually([&] {
      hosting::poll_managed_host(h, pass);
      hosting::poll_personal_host(h, pass);
      return !h.managed_host_child && !h.personal_host_child;
    }));
    EXPECT_EQ(h.managed_host.phase, ManagedHostPhase::Idle);
    EXPECT_EQ(h.managed_host.message, c.company);
    EXPECT_EQ(h.personal_host_message, c.personal);
  }
  // A running host is left alone.
  s.managed_host_child.emplace(testing::host_child());
  // The child is alive, so one poll must leave both the child and the phase as they are.
  s.managed_host.phase = ManagedHostPhase::Running;
  hosting::poll_managed_host(s, pass);
  EXPECT_TRUE(s.managed_host_child);
  EXPECT_EQ(s.managed_host.phase, ManagedHostPhase::Running);
}

// A started Personal Host is accepted only if the generation still matches and the account signed
// in now is the one the job was started for. The first pass changes nothing and is accepted; the
// other three each break one condition and must lose the child.
TEST_F(HostSteps, PersonalHostResultsByGenerationAndAccount) {
  const startup::AccountContext me{"https://quorvel.example", 41};
  const startup::AccountContext other{"https://quorvel.example", 42};
  enum class Change { Nothing, Generation, Account, SignedOut };
  for (Change moved : {Change::Nothing, Change::Generation, Change::Account, Change::SignedOut}) {
    SCOPED_TRACE(static_cast<int>(moved));
    hosting::State h;
    h.personal_host_generation = 5;
    h.personal_host_busy = true;
    // This is the account at the moment the result arrives; the update itself carries `me`, the
    // account the job was started for.
    std::optional<startup::AccountContext> now = me;
    if (moved == Change::Generation) h.personal_host_generation = 6;
    if (moved == Change::Account) now = other;
    if (moved == Change::SignedOut) now.reset();
    ManagedHostChild child = testing::host_child();
    const pid_t pid = child.id();
    // What the start job saved; the page reads it only for a result it applies.
    page.replace_saved(settings_view::SettingsTarget::Host, {});
    // The file gets its name after the page's copy was emptied, so finding Studio on the page
    // proves that the result made it read the file again.
    testsupport::write_file(dir.path() / "host.conf", "name = Studio\n");
    hosting::apply(h, now, page, PersonalHostUpdate{PersonalHostUpdate::Started{me, std::move(child)}, 5}, pass);
    if (moved == Change::Nothing) {
      ASSERT_TRUE(h.personal_host_child);
      EXPECT_EQ(h.personal_host_child->id(), pid);
      EXPECT_FALSE(h.personal_host_busy);
      EXPECT_EQ(h.personal_host_message,
                "Personal Host process is running locally. Online availability has not been confirmed.");
      EXPECT_EQ(page.host.get("name"), "Studio");
    } else {
      EXPECT_FALSE(h.personal_host_child);
      // A dropped result doesn't clear the busy flag, because that flag belongs to the newer job
      // or account state and not to the job that was superseded.
      EXPECT_TRUE(h.personal_host_busy);
      EXPECT_TRUE(gone(pid)) << "the host started for another account must stop";
      EXPECT_FALSE(page.host.has("name"));
    }
  }
  // A failed start may have written the host settings before it failed.
  page.replace_saved(settings_view::SettingsTarget::Host, {});
  // The settings file written in the loop is still on disk while the page's copy is empty again.
  // The failed start below must therefore reload it as well, or the page would go on showing old
  // settings.
  s.personal_host_generation = 1;
  s.personal_host_busy = true;
  hosting::apply(s, me, page, PersonalHostUpdate{PersonalHostUpdate::Started{me, std::string("no host")}, 1}, pass);
  EXPECT_EQ(testing::english(s.personal_host_message), "Could not start Personal Host: no host");
  EXPECT_FALSE(s.personal_host_busy);
  EXPECT_EQ(page.host.get("name"), "Studio");
}

// Follows a registration through its two steps, saving it and then starting the host. The order
// matters: the start is asked for only after the commit has succeeded, so a host is not started on
// a registration that was not saved.
TEST_F(HostSteps, PersonalHostRegistrationIsCommittedThenStarted) {
  const startup::AccountContext me{"https://quorvel.example", 41};
  auto registered = [&](std::uint64_t generation) {
    qv_stream::personal_host::Registration r;
    // The third value, Mac, is the one that must turn up below as the registration shown to the
    // user.
    r.issued.device = qv_signal::login::DeviceInfo{"host-1", "org-1", "Mac", qv_signal::login::CredentialKind::Host};
    return PersonalHostUpdate{PersonalHostUpdate::Registered{me, std::move(r)}, generation};
  };
  s.personal_host_generation = 3;
  s.personal_host_busy = s.personal_registration_pending = true;
  // Generation 2 against a current 3: neither the commit nor the start may be reached, so the log
  // stays empty.
  hosting::apply(s, me, page, registered(2), pass);
  EXPECT_TRUE(log.empty()) << "a superseded registration is never saved";
  hosting::apply(s, me, page, registered(3), pass);
  EXPECT_EQ(log, (testing::Log{"commit_personal_registration", "start_personal_host"}));
  EXPECT_TRUE(s.personal_host_registered);
  EXPECT_EQ(s.personal_registration, "Mac");
  EXPECT_FALSE(s.personal_host_busy || s.personal_registration_pending);

  log.clear();
  s.personal_host_registered = false;
  s.personal_registration_pending = true;
  // With the commit failing, the log must end after the commit call. The error goes into the
  // message and the host remains unregistered.
  fakes.host.commit_result = qv::fail("the account changed");
  hosting::apply(s, me, page, registered(3), pass);
  EXPECT_EQ(log, (testing::Log{"commit_personal_registration"}));
  EXPECT_EQ(testing::english(s.personal_host_message), "Could not save Personal Host registration: the account changed");
  EXPECT_FALSE(s.personal_host_registered);
}

// Stop results are applied here with no account signed in, unlike start results, so signing out
// doesn't keep a stop from being completed. A host that is still running is handed back and owned
// again, and the busy and stopping flags are cleared.
TEST_F(HostSteps, PersonalHostStopHandsBackAHostStillStopping) {
  s.personal_host_generation = 7;
  s.personal_host_busy = s.personal_host_stopping = true;
  ManagedHostChild child = testing::host_child();
  const pid_t pid = child.id();
  hosting::apply(s, std::nullopt, page,
                 PersonalHostUpdate{PersonalHostUpdate::Stopped{
                                        ManagedHostStopOutcome{ManagedHostStopOutcome::StillRunning{std::move(child)}}},
                                    7},
                 pass);
  ASSERT_TRUE(s.personal_host_child);
  EXPECT_EQ(s.personal_host_child->id(), pid);
  EXPECT_EQ(s.personal_host_message, "The owned Personal Host is still stopping.");
  EXPECT_FALSE(s.personal_host_busy || s.personal_host_stopping);
  // The same generation 7 is accepted a second time, so taking the host back did not supersede the
  // stop. The real end can still be reported.
  hosting::apply(s, std::nullopt, page,
                 PersonalHostUpdate{PersonalHostUpdate::Stopped{ManagedHostStopOutcome{ManagedHostStopOutcome::Exited{}}}, 7},
                 pass);
  EXPECT_EQ(s.personal_host_message, "Personal Host stopped.");
}

// What the capture lock may hold that names no live host.
TEST_F(HostSteps, ACaptureLockNamingNoLiveHostIsNoHost) {
  // Each content below must be read as no host at all: the phase stays Idle and no message
  // appears. Zero and negative numbers need care because kill() takes them as process groups, not
  // as one process.
  const fs::path lock = testsupport::host_runtime().capture_lock;
  struct Case {
    const char* name;
    std::function<void()> write;
  } cases[] = {
      {"zero", [&] { testsupport::write_file(lock, "0\n"); }},
      {"negative", [&] { testsupport::write_file(lock, "-1\n"); }},
      {"5 KB of digits", [&] { testsupport::write_file(lock, std::string(5000, '7')); }},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The path must be free before each case, since mkfifo fails if something already exists
    // there.
    fs::remove(lock);
    c.write();
    hosting::State h;
    hosting::watch_outside_host(h, true, {}, std::nullopt, pass);
    EXPECT_EQ(h.managed_host.phase, ManagedHostPhase::Idle);
    EXPECT_FALSE(h.managed_host.message);
  }
  // A FIFO left behind would make a later plain write to this path wait for a reader.
  fs::remove(lock);
}

// Takes an outside host through its life: seen through the lock, ignored while the launcher owns a
// host, then gone. Its end returns the phase to Idle and arms the automatic rule anew.
TEST_F(HostSteps, AHostStartedElsewhereIsShownWhileItLivesAndReArmsTheRuleWhenItEnds) {
  s.registration.kind = Kind::Active;
  // Marked as already handled, which would normally keep the rule from being armed. The end of the
  // outside host must clear the mark first.
  s.autostart_stopped = true;
  // Held by pointer so that the process can be ended in the middle of the test. The lock still
  // names its pid afterwards, as after a crash.
  auto other = std::make_unique<testsupport::IdleProcess>();
  const pid_t pid = other->pid();
  testsupport::write_capture_lock(pid);
  hosting::watch_outside_host(s, true, {}, std::nullopt, pass);
  EXPECT_EQ(s.managed_host.phase, ManagedHostPhase::RunningElsewhere);
  EXPECT_EQ(s.managed_host.pid, pid);
  EXPECT_EQ(s.managed_host.message, kElsewhere);
  EXPECT_FALSE(s.auto_host);

  // While a host of this launcher is owned, the lock is its own business.
  s.personal_host_child.emplace(testing::host_child());
  other.reset();
  // The outside host is already gone, yet the phase doesn't change, because an owned Personal Host
  // makes the step leave the lock alone.
  hosting::watch_outside_host(s, true, {}, std::nullopt, pass);
  EXPECT_EQ(s.managed_host.phase, ManagedHostPhase::RunningElsewhere);
  s.personal_host_child.reset();

  hosting::watch_outside_host(s, true, {}, std::nullopt, pass);
  EXPECT_EQ(s.managed_host.phase, ManagedHostPhase::Idle);
  EXPECT_FALSE(s.managed_host.message);
  ASSERT_TRUE(s.auto_host) << "a registered company host may start again by itself";
  EXPECT_FALSE(s.autostart_stopped);
  // The new rule gets a full 120 s counted from this pass, not what was left of an earlier one.
  EXPECT_EQ(s.auto_host->deadline, t0 + 120s);
}

// The phase returns to Idle in each row, but the rule is armed only if three things hold together:
// the support page is idle, the company Host is registered and the session service is not
// installed. Each of the last three rows breaks just one of them.
TEST_F(HostSteps, AnOutsideHostThatEndsReArmsOnlyARegisteredHostNobodyElseRuns) {
  struct Case {
    const char* what;
    bool support_idle;
    Kind registration;
    bool service_installed;  // the session service would bring the host back itself
    bool armed;
  } cases[] = {
      {"registered, nothing else hosts", true, Kind::Active, false, true},
      {"the support page hosts", false, Kind::Active, false, false},
      {"nothing registered", true, Kind::NotRegistered, false, false},
      {"the session service is installed", true, Kind::Active, true, false},
  };
  testsupport::TempDir root;
  auto layout = qv_platform::SystemLayout::under(root.path());
  // Points the system paths at a temporary directory, so the answer doesn't depend on whether the
  // computer running the test has the service installed. The setting is shared by the process and
  // is undone at the end.
  qv_platform::testing::set_system_layout(layout);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(layout.session_service_dir);
    if (c.service_installed) testsupport::write_file(layout.session_service_dir / "session-service.json", "{}");
    hosting::State h;
    h.registration.kind = c.registration;
    // Starts as if an outside host had been seen before. This test writes no capture lock, so the
    // step finds that host gone.
    h.managed_host.phase = ManagedHostPhase::RunningElsewhere;
    h.managed_host.pid = 12345;
    hosting::watch_outside_host(h, c.support_idle, {}, std::nullopt, pass);
    EXPECT_EQ(h.managed_host.phase, ManagedHostPhase::Idle);
    EXPECT_EQ(h.auto_host.has_value(), c.armed);
  }
  qv_platform::testing::reset_system_layout();
}

qv_stream::settings::Conf conf(const char* text) { return qv_stream::settings::Conf::parse(text); }

// The settings choose the mode of a new rule, and an armed rule is widened but not narrowed:
// PersonalHostOnly becomes CompanyOrPersonalHost under auto-host, while Default stays as it is.
// The disabling key counts by its presence, so even the value false prevents arming.
TEST_F(HostSteps, ArmingFollowsTheSettingsAndKeepsARuleForBothHosts) {
  struct Case {
    const char* name;
    const char* settings;
    std::optional<AutoHostMode> already;
    std::optional<AutoHostMode> armed;
  } cases[] = {
      {"none", "", std::nullopt, AutoHostMode::Default},
      {"auto-host", "auto-host = true\n", std::nullopt, AutoHostMode::CompanyOrPersonalHost},
      {"auto-personal-host", "auto-personal-host = true\n", std::nullopt, AutoHostMode::CompanyOrPersonalHost},
      {"disabled with any value", "automatic-team-host-disabled = false\n", std::nullopt, std::nullopt},
      {"a Personal Host only rule widens", "auto-host = true\n", AutoHostMode::PersonalHostOnly,
       AutoHostMode::CompanyOrPersonalHost},
      {"a default rule stays", "auto-host = true\n", AutoHostMode::Default, AutoHostMode::Default},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hosting::State h;
    if (c.already) h.auto_host = hosting::AutoHostRule{.armed = true, .mode = *c.already};
    hosting::arm_automatic_host(h, conf(c.settings), std::nullopt, t0);
    ASSERT_EQ(h.auto_host.has_value(), c.armed.has_value());
    if (c.armed) { EXPECT_EQ(h.auto_host->mode, *c.armed); }
  }
  hosting::State stopped;
  // With the same empty settings the first row above arms a Default rule, so the mark alone is
  // what prevents it here.
  stopped.autostart_stopped = true;
  hosting::arm_automatic_host(stopped, {}, std::nullopt, t0);
  EXPECT_FALSE(stopped.auto_host) << "a handled automatic host is not armed again";
}

// The defaults describe a registered company Host with a profile, at time zero, under a rule for
// both hosts. A row names only what differs from that. Designated initialisers must follow the
// order of declaration, so a new field has to be placed where the rows can name it in turn.
struct RuleCase {
  const char* name;
  const char* settings = "auto-host = 1\n";
  AutoHostMode mode = AutoHostMode::CompanyOrPersonalHost;
  Kind registration = Kind::Active;
  team::Data team = team::Data::None;
  std::chrono::seconds elapsed{0};
  bool busy = false;
  bool registered_personal = false;
  bool profile = true;
  bool enrollment_started = false;
  bool stays;
  const char* call = nullptr;  // what the rule asked of the services
  bool stopped = false;        // the automatic host was marked handled
};

// Runs the rule once for each situation and checks three separate results: whether it stays armed,
// which service it called and whether the automatic host is marked handled. The last matters
// because a rule can end in two ways. Without the mark it may be armed again later; with it,
// arming is refused.
TEST_F(HostSteps, TheAutomaticHostRule) {
  const startup::AccountContext me{"https://quorvel.example", 41};
  const RuleCase cases[] = {
      {.name = "registered: the company Host starts", .stays = false, .call = "start_managed_host"},
      {.name = "registration still checking waits", .registration = Kind::Checking, .stays = true},
      {.name = "registration unavailable disarms", .registration = Kind::Unavailable, .stays = false},
      {.name = "needs registering again disarms", .registration = Kind::NeedsReregistration, .stays = false},
      {.name = "a busy host disarms", .busy = true, .stays = false},
      {.name = "120 s later it expires", .elapsed = 120s, .stays = false, .stopped = true},
      {.name = "119 s later it still waits", .registration = Kind::Checking, .elapsed = 119s, .stays = true},
      {.name = "disabled meanwhile", .settings = "automatic-team-host-disabled = 1\n", .stays = false,
       .stopped = true},
      {.name = "disabled meanwhile abandons the auto-enrollment", .settings = "automatic-team-host-disabled = 1\n",
       .enrollment_started = true, .stays = false, .call = "abandon_company_host_enrollment", .stopped = true},
      {.name = "Personal Host only rule ends when auto-host is set", .mode = AutoHostMode::PersonalHostOnly,
       .registration = Kind::Checking, .stays = false, .stopped = true},
      {.name = "a rule for both stays under auto-personal-host", .settings = "auto-personal-host = 1\n",
       .registration = Kind::Checking, .stays = true},
      {.name = "default mode without Team data ends", .settings = "", .mode = AutoHostMode::Default,
       .registration = Kind::NotRegistered, .stays = false, .stopped = true},
      {.name = "default mode without Team data waits for the registration check", .settings = "",
       .mode = AutoHostMode::Default, .registration = Kind::Checking, .stays = true},
      {.name = "default mode waits while Team data loads", .settings = "", .mode = AutoHostMode::Default,
       .registration = Kind::NotRegistered, .team = team::Data::Loading, .stays = true},
      {.name = "default mode starts a registered company Host", .settings = "", .mode = AutoHostMode::Default,
       .team = team::Data::Loading, .stays = false, .call = "start_managed_host"},
      {.name = "not registered, Personal Host ready", .registration = Kind::NotRegistered,
       .registered_personal = true, .stays = false, .call = "start_personal_host"},
      {.name = "not registered, no Personal Host registration", .settings = "auto-personal-host = 1\n",
       .mode = AutoHostMode::PersonalHostOnly, .registration = Kind::NotRegistered, .stays = false},
      {.name = "Personal Host only never starts the company Host", .settings = "auto-personal-host = 1\n",
       .mode = AutoHostMode::PersonalHostOnly, .stays = false},
      {.name = "not registered, no profile yet: refreshed after 10 s", .settings = "auto-personal-host = 1\n",
       .mode = AutoHostMode::PersonalHostOnly, .registration = Kind::NotRegistered, .elapsed = 10s,
       .registered_personal = true, .profile = false, .stays = true, .call = "refresh_profile"},
      {.name = "not registered, no profile, too early", .settings = "auto-personal-host = 1\n",
       .mode = AutoHostMode::PersonalHostOnly, .registration = Kind::NotRegistered, .elapsed = 9s,
       .registered_personal = true, .profile = false, .stays = true},
  };
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    hosting::State h;
    // These times explain the edge rows. The deadline is t0 + 120 s, so 119 s still waits and 120
    // s expires. The next profile refresh is due at t0 + 10 s, so 9 s calls nothing and 10 s calls
    // refresh_profile.
    h.auto_host = hosting::AutoHostRule{.context = me,
                                        .deadline = t0 + 120s,
                                        .next_try = t0 + 10s,
                                        .armed = true,
                                        .enrollment_started = c.enrollment_started,
                                        .mode = c.mode,
                                        .tries_left = 2};
    h.registration.kind = c.registration;
    h.personal_host_busy = c.busy;
    h.personal_host_registered = c.registered_personal;
    team::State t;
    t.data = c.team;
    account::State a;
    a.context = me;
    // Without a profile the Personal Host can't be started yet; the rule asks for a refresh and
    // waits instead of ending.
    if (c.profile) a.profile = AccountProfile{};
    // Each row needs a pass of its own, because the fixture's pass stays at t0.
    Pass at{services, status, t0 + c.elapsed};
    hosting::run_auto_host_rule(h, t, a, conf(c.settings), at);
    EXPECT_EQ(h.auto_host.has_value(), c.stays);
    EXPECT_EQ(log, c.call ? testing::Log{c.call} : testing::Log{});
    // Starting a host ends the rule without the mark, whereas expiry and disabling set it.
    EXPECT_EQ(h.autostart_stopped, c.stopped);
  }
}

// The account has a Personal Host registration but its profile does not arrive, so the rule would
// like to refresh again and again. The number of tries limits it.
TEST_F(HostSteps, TheRuleRefreshesAMissingProfileTwiceTenSecondsApart) {
  const startup::AccountContext me{"https://quorvel.example", 41};
  s.auto_host = hosting::startup_rule(conf("auto-personal-host = 1\n"), me, t0);
  s.registration.kind = Kind::NotRegistered;
  s.personal_host_registered = true;
  team::State t;
  account::State a;
  a.context = me;
  int refreshes = 0;
  // Makes 61 passes, one for each second from t0 to t0 + 60 s. The log is cleared before each, so
  // a refresh is counted in the pass that asked for it.
  for (auto at = t0; at <= t0 + 60s; at += 1s) {
    log.clear();
    Pass p{services, status, at};
    hosting::run_auto_host_rule(s, t, a, conf("auto-personal-host = 1\n"), p);
    refreshes += log == testing::Log{"refresh_profile"};
  }
  EXPECT_EQ(refreshes, 2);
  // Using up the tries doesn't end the rule; it goes on waiting for a profile that may still
  // arrive.
  EXPECT_TRUE(s.auto_host);
}

// With nothing registered, the rule may enroll this computer by itself, but only if there is no
// doubt about the company, the employee sign-in and the device name. Several companies keep it
// waiting for a choice; a missing or invalid piece ends it without a call.
TEST_F(HostSteps, AutoEnrollmentWithExactlyOneEligibleCompany) {
  const std::string authority = "https://company.quorvel.example/";
  // The saved credential names the same authority that the enrollment call must carry, which ties
  // the request to the sign-in found on disk.
  const std::string viewer = R"({"version":2,"authority":")" + authority + R"(","viewer_token":")" +
                             std::string(64, 'f') + "\"}";
  struct Case {
    const char* name;
    int companies;
    std::optional<std::string> host_file;  // none: no host settings file
    bool employee;                          // a saved employee viewer credential
    bool stays;
    std::optional<std::string> call;
  };
  const Case cases[] = {
      {"one company registers under it", 1, "name = Office PC\n", true, false,
       "start_company_host_enrollment " + authority + " Office PC"},
      {"no saved name takes this computer's default", 1, "", true, false,
       "start_company_host_enrollment " + authority + " " + qv_stream::account::default_device_name("")},
      {"several companies wait for a choice", 2, "name = Office PC\n", true, true, std::nullopt},
      {"no company ends the rule", 0, "name = Office PC\n", true, false, std::nullopt},
      {"no employee sign-in ends the rule", 1, "name = Office PC\n", false, false, std::nullopt},
      {"an invalid saved name ends the rule", 1, "name = Office\tPC\n", true, false, std::nullopt},
      {"unreadable host settings end the rule", 1, std::nullopt, true, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // gtest runs SetUp once for the whole test, so it is called again for each row. Otherwise the
    // credential saved by an earlier row would still be there in the row that expects none.
    SetUp();
    log.clear();
    // Cleared so that the request examined at the end can only come from this row.
    fakes.host.company_host_request.reset();
    const fs::path host_path = qv_stream::settings::host_path();
    // Removes a file or a directory alike, since the rows leave either one at this path.
    fs::remove_all(host_path);
    if (c.host_file) {
      fs::create_directories(host_path.parent_path());
      testsupport::write_file(host_path, *c.host_file);
    } else {
      fs::create_directories(host_path);  // a folder where the file should be
    }
    if (c.employee) testsupport::write_file(testsupport::host_runtime().config / "managed-viewer.json", viewer);
    hosting::State h;
    h.auto_host = hosting::startup_rule({}, std::nullopt, t0);
    h.registration.kind = Kind::NotRegistered;
    team::State t;
    t.data = team::Data::Loaded;
    // Each company appears both as a workspace and as a team of the account, joined by its id.
    // Only such a pair makes it eligible.
    for (int i = 0; i < c.companies; ++i) {
      t.workspaces.push_back({.id = "ws-" + std::to_string(i), .name = "W" + std::to_string(i)});
      t.account_teams.push_back({.id = "ws-" + std::to_string(i), .name = "W", .role = "member"});
    }
    // In the row with one company there are thus two workspaces, and the rule must still find
    // exactly one eligible company.
    t.workspaces.push_back({.id = "guest", .name = "G"});  // not one of the account's companies
    account::State a;
    hosting::run_auto_host_rule(h, t, a, {}, pass);
    // The fake starts nothing, so a rule that asked for an enrollment ends with it.
    EXPECT_EQ(h.auto_host.has_value(), c.stays);
    EXPECT_EQ(log, c.call ? testing::Log{*c.call} : testing::Log{});
    EXPECT_EQ(h.autostart_stopped, c.call.has_value());
    if (c.call) {
      // The name is W0 from the workspace and not W from the account's team entry, so the two
      // lists can't be swapped unnoticed.
      EXPECT_EQ(fakes.host.company_host_request->employee, std::pair(std::string("ws-0"), std::string("W0")));
      EXPECT_FALSE(fakes.host.company_host_request->registration);
    }
  }
}

// A result counts only if its generation is the current 3 and an attempt is still under way; with
// the phase already Idle even a matching generation is ignored. A repeated link notice changes
// nothing and adds no message.
TEST_F(HostSteps, TeamEnrollmentResultsOfTheCurrentAttempt) {
  using U = enrollment::TeamEnrollmentUpdate;
  using Outcome = enrollment::TeamEnrollmentOutcome;
  constexpr auto kIdle = enrollment::kTeamIdle;
  constexpr auto kRequesting = enrollment::kTeamRequesting;
  constexpr auto kLinkSent = enrollment::kTeamLinkSent;
  struct Case {
    const char* name;
    enrollment::TeamEnrollmentPhase phase;
    std::uint64_t generation;
    U::Finished finished;
    // When set, the loop sends a LinkSent update and the `finished` value of the row is not used.
    bool link_sent;
    enrollment::TeamEnrollmentPhase expected_phase;
    std::optional<std::string> message;
    bool connected;
    bool cancel_released;
  } cases[] = {
      {"link sent", kRequesting, 3, {}, true, kLinkSent, "Confirmation link sent.", false, false},
      {"link sent twice", kLinkSent, 3, {}, true, kLinkSent, std::nullopt, false, false},
      {"an older attempt", kRequesting, 2, {Outcome::Connected}, false, kRequesting, std::nullopt, false, false},
      {"connected", kLinkSent, 3, {Outcome::Connected}, false, kIdle, "Company access connected. Loading memberships…",
       true, true},
      {"cancelled", kLinkSent, 3, {Outcome::Cancelled}, false, kIdle,
       "Company enrollment was cancelled on this device. If you already approved it, remove the device from company "
       "settings before retrying.",
       false, true},
      {"already enrolled offers a reload", kRequesting, 3, {Outcome::AlreadyEnrolled}, false, kIdle,
       "This device already has company access. Reload company access to view your spaces.", false, true},
      {"after the attempt ended", kIdle, 3, {Outcome::Unreachable}, false, kIdle, std::nullopt, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    team::State t;
    t.enrollment.generation = 3;
    t.enrollment.phase = c.phase;
    // Set beforehand so that the check below can show that a successful connection clears it.
    t.sign_in_required = true;
    // The cancellation handle must outlive a sent link, since the user may still cancel then. It
    // is released once the current attempt finishes, whatever the outcome.
    t.enrollment_cancel = EnrollmentCancellation{};
    const bool connected =
        team::apply(t, c.link_sent ? U{U::LinkSent{}, c.generation} : U{c.finished, c.generation}, pass);
    // The return value is true for Connected alone. Being already enrolled doesn't count as a new
    // connection; it offers a retry instead.
    EXPECT_EQ(connected, c.connected);
    EXPECT_EQ(t.enrollment.phase, c.expected_phase);
    EXPECT_EQ(t.enrollment.message, c.message);
    EXPECT_EQ(!t.enrollment_cancel, c.cancel_released);
    EXPECT_EQ(t.enrollment.retry_offered, c.finished.outcome == Outcome::AlreadyEnrolled);
    if (c.connected) {
      // A connection starts loading the memberships and asks for the first workspace to be
      // selected once they are there.
      EXPECT_EQ(t.data, team::Data::Loading);
      EXPECT_TRUE(t.select_first_workspace);
      EXPECT_FALSE(t.sign_in_required);
    }
  }
}

}  // namespace
}  // namespace qv_launcher
