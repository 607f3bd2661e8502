// The company host jobs as the shell runs them: the registration check and reset against
// the company directory's registration stand-in, and the company Host started and stopped
// as the fake host program beside a launcher directory of the test's own, with its result
// applied by the pump's step. Real files in a temporary HOME and profile, real children.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <mutex>

#include "domain/hosting.hpp"
#include "fakes.hpp"
#include "jobs/company_host.hpp"
#include "jobs/host_registration.hpp"
#include "qv/json.hpp"
#include "qv_platform/system_layout_test_helper.hpp"
#include "qv_stream/team_host_verify.hpp"
#include "qv_stream/team_host_verify_test_helper.hpp"
#include "testsupport/eventually.hpp"
#include "testsupport/fake_host.hpp"
#include "testsupport/host_runtime.hpp"
#include "testsupport/http_stand_in.hpp"
#include "testsupport/temp_dir.hpp"
#include "receive.hpp"

namespace qv_launcher {
namespace {

namespace fs = std::filesystem;
namespace th = qv_stream::team_host;
using namespace std::chrono_literals;
using host_effects::ManagedHostPhase;
using testsupport::StandInReply;
using Kind = startup::CompanyHostRegistrationState::Kind;

// Handed to each fake host on install, together with the capability answer.
const std::vector<std::string_view> kMarkers{th::BINARY_GATE, th::ATTENDED_CONTROL_GATE, th::MAC_LIFETIME_GATE};

using testing::next;

// Drives both halves of a job by hand: the job sends its result into a channel, and the test
// receives it and passes it to hosting::apply, as the pump would. Between the two steps a test can
// look at the state the job set at once, such as Starting or Stopping.
class HostJobs : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto& rt = testsupport::host_runtime();
    // The runtime directories are shared by all tests of the process, so a policy or capture lock
    // left by an earlier test has to go first.
    testsupport::reset_host_runtime();
    fs::create_directories(rt.config);
    fs::permissions(rt.config, fs::perms::owner_all);
    fs::create_directories(rt.session);
    install({});
    // The jobs find their senders in the state; the fixture keeps the receiving ends, and the
    // tests read results there.
    s_.registration_tx = registrations_.tx;
    s_.managed_host_tx = hosts_.tx;
  }
  // Runs before the members are destroyed, so the jobs are stopped while the channels, server and
  // state they use still exist.
  void TearDown() override { runner_.stop_all(); }

  // Overwrites the script's capability answer, so a test only names the behaviour it wants
  // changed. Calling it again replaces the host that SetUp installed.
  void install(testsupport::FakeHostScript script) {
    script.capability_answer = std::string(th::kCapabilityAnswer);
    testsupport::install_fake_host(dir_ / "qv-host", script, kMarkers);
  }
  void write_policy() {
    testsupport::write_file(testsupport::host_runtime().config / "managed-host.json",
                            qv::json::Json{{"version", 1},
                                           {"authority", server_.origin()},
                                           {"workspace_id", "ws-1"},
                                           {"host_id", "host-1"},
                                           {"host_token", std::string(64, 'a')},
                                           {"host_fingerprint", std::string(64, 'b')}}
                                .dump());
  }
  // Sets what the directory says from now on; null makes it fail with a 500. The server's handler
  // reads the reply under the same lock.
  void answer(const char* status) {
    std::lock_guard lock(mu_);
    reply_ = status ? StandInReply::json(200, qv::json::Json{{"workspace_id", "ws-1"},
                                                             {"host_id", "host-1"},
                                                             {"status", status}}
                                                  .dump())
                    : StandInReply{500, "{}"};
  }
  // Runs the check and applies its answer as the pump would.
  void check() {
    // The job only starts here; its answer arrives through the channel. A failed ASSERT leaves
    // this helper but not the calling test, which then sees the registration unchanged.
    jobs::host_registration::check(env_, s_);
    auto update = next(registrations_.rx);
    ASSERT_TRUE(update);
    hosting::apply(s_, std::move(*update), pass_);
  }
  void apply_host_result() {
    auto update = next(hosts_.rx);
    ASSERT_TRUE(update);
    hosting::apply(s_, std::move(*update), pass_);
  }
  // The fake host writes its reports next to itself, under its own name plus a suffix: .args once
  // started, .fds once set up, .ended with how it ended.
  fs::path report(const char* suffix) const { return dir_.path().string() + "/qv-host" + suffix; }

  // Declared before the server, and so destroyed after it, because the server's handler uses both
  // the lock and the reply.
  std::mutex mu_;
  StandInReply reply_;  // Guarded by mu_
  // A start asks the sanitized stand-in host for its capabilities, which a loaded
  // machine can answer slower than the product's limit.
  th::testing::VerifyChildLimit verify_limit_{testsupport::kEventualLimit};
  testsupport::HttpStandIn server_{[this](const testsupport::StandInRequest&) {
    std::lock_guard lock(mu_);
    return reply_;
  }};
  testsupport::TempDir dir_;
  JobRunner runner_;
  // The launcher's path lies in the same directory as the installed qv-host, which is where a
  // start looks for the host of an unpackaged launcher.
  jobs::JobEnv env_{&runner_, &qv::system_clock(), dir_ / "qv-launcher"};
  Channel<enrollment::CompanyHostRegistrationUpdate> registrations_ =
      make_channel<enrollment::CompanyHostRegistrationUpdate>(nullptr);
  Channel<host_effects::ManagedHostUpdate> hosts_ = make_channel<host_effects::ManagedHostUpdate>(nullptr);
  testing::Log log_;
  testing::FakeServices fakes_{log_};
  Services services_ = fakes_.bundle();
  std::string status_;
  Pass pass_{services_, status_, Instant{}};
  hosting::State s_;
};

TEST_F(HostJobs, RegistrationCheck) {
  struct Case {
    const char* name;
    bool policy;
    const char* answer;
    Kind kind;
  } cases[] = {
      {"no policy", false, "active", Kind::NotRegistered},
      {"active", true, "active", Kind::Active},
      {"revoked", true, "revoked", Kind::NeedsReregistration},
      {"the directory fails", true, nullptr, Kind::Unavailable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row starts without a policy. The first row keeps it that way while the directory would
    // answer active, so the missing file alone decides NotRegistered.
    fs::remove(testsupport::host_runtime().config / "managed-host.json");
    if (c.policy) write_policy();
    answer(c.answer);
    check();
    EXPECT_EQ(s_.registration.kind, c.kind);
    if (c.kind == Kind::Active) { EXPECT_EQ(s_.registration.fingerprint, std::string(64, 'b')); }
    // Only a revoked answer keeps the checked registration, the one state from which a reset is
    // allowed.
    EXPECT_EQ(s_.registration.checked.has_value(), c.kind == Kind::NeedsReregistration);
  }
  // Not while an enrollment runs: the state stays as it was.
  s_.company_host_enrollment.attempt.phase = enrollment::PhaseRequesting{};
  // An unchanged generation shows that no new check began. The kind is still Unavailable from the
  // last row, and the channel stays silent.
  const std::uint64_t generation = s_.registration_generation;
  jobs::host_registration::check(env_, s_);
  EXPECT_EQ(s_.registration_generation, generation);
  EXPECT_EQ(s_.registration.kind, Kind::Unavailable);
  EXPECT_FALSE(next(registrations_.rx, 200ms));
}

TEST_F(HostJobs, RegistrationResetOnlyOfARevokedRegistrationWithNothingRunning) {
  write_policy();
  answer("revoked");
  check();
  ASSERT_EQ(s_.registration.kind, Kind::NeedsReregistration);
  struct Refusal {
    const char* name;
    std::function<void(hosting::State&)> set;
  } refusals[] = {
      {"an enrollment runs", [](hosting::State& h) { h.company_host_enrollment.attempt.phase = enrollment::PhaseRequesting{}; }},
      {"the company Host runs", [](hosting::State& h) { h.managed_host.phase = ManagedHostPhase::Running; }},
      {"registration is active", [](hosting::State& h) { h.registration.kind = Kind::Active; }},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    // Each refusal gets a fresh state that takes over only the revoked registration, so the one
    // thing set below is the only reason to refuse.
    hosting::State h;
    h.registration = s_.registration;
    h.registration_tx = registrations_.tx;
    r.set(h);
    jobs::host_registration::reset(env_, h);
    // A refused reset does not even start a new generation, which stays at its initial 0, and no
    // result follows.
    EXPECT_EQ(h.registration_generation, 0u);
    EXPECT_FALSE(next(registrations_.rx, 100ms));
  }
  // Armed beforehand to show that the reset drops the automatic start rule at once, before the
  // job's result arrives.
  s_.auto_host = hosting::AutoHostRule{.armed = true};
  jobs::host_registration::reset(env_, s_);
  EXPECT_EQ(s_.registration.kind, Kind::Checking);
  EXPECT_FALSE(s_.auto_host);
  auto update = next(registrations_.rx);
  ASSERT_TRUE(update);
  hosting::apply(s_, std::move(*update), pass_);
  EXPECT_EQ(s_.registration.kind, Kind::NotRegistered);
  // Looked at only after the update was received, since the job deletes the policy in the
  // background.
  EXPECT_FALSE(fs::exists(testsupport::host_runtime().config / "managed-host.json"));
}

TEST_F(HostJobs, CompanyHostStartsAndStops) {
  write_policy();
  answer("active");
  check();
  ASSERT_EQ(s_.registration.kind, Kind::Active);
  jobs::company_host::start(env_, s_);
  // Set by start itself, before the job has reported; Running comes only when the result is
  // applied.
  EXPECT_EQ(s_.managed_host.phase, ManagedHostPhase::Starting);
  EXPECT_TRUE(s_.autostart_stopped);
  apply_host_result();
  ASSERT_EQ(s_.managed_host.phase, ManagedHostPhase::Running);
  ASSERT_TRUE(s_.managed_host_child);
  EXPECT_EQ(s_.managed_host.pid, s_.managed_host_child->id());
  // Running may be applied before the host has written its arguments, so the file is awaited
  // before its lines are read.
  ASSERT_TRUE(testsupport::eventually([&] { return fs::exists(report(".args")); }));
  EXPECT_EQ(testsupport::lines_of(report(".args")),
            (std::vector<std::string>{"--require-managed-host", "--capture", "--launcher-lifetime-pipe"}));

  // Taken before the stop is asked, so the 5 seconds cover the whole way from the request to the
  // applied result.
  const auto asked = std::chrono::steady_clock::now();
  jobs::company_host::stop(env_, s_);
  EXPECT_EQ(s_.managed_host.phase, ManagedHostPhase::Stopping);
  EXPECT_EQ(s_.managed_host.message, "Stopping the company Host safely…");
  apply_host_result();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
  EXPECT_EQ(s_.managed_host.phase, ManagedHostPhase::Idle);
  EXPECT_EQ(s_.managed_host.message, "Company Host stopped.");
  // The host's own record shows that it ended on SIGTERM and was not killed.
  EXPECT_EQ(testsupport::lines_of(report(".ended")), std::vector<std::string>{"sigterm"});
}

// A launcher inside the product's bundle starts only its bundle's host, once signed.
TEST_F(HostJobs, APackagedLauncherChecksTheSignatureOfItsBundlesHost) {
  // The X.app/Contents/MacOS layout is what makes this launcher count as packaged.
  const fs::path launcher = dir_ / "X.app" / "Contents" / "MacOS" / "Quorvel";
  testsupport::write_file(launcher, "", 0755);
  const fs::path bundled = th::resolve_host(launcher).value().path;
  const fs::path beside = launcher.parent_path() / "qv-host";
  // A working host is installed in both places, so neither can fail to start merely because the
  // program is missing.
  for (const fs::path& host : {bundled, beside})
    testsupport::install_fake_host(host, {.capability_answer = std::string(th::kCapabilityAnswer)}, kMarkers);
  const fs::path codesign = dir_ / "bin" / "codesign";
  // The fake codesign exits with 1, so the signature check of the bundled host fails and nothing
  // may start.
  testsupport::write_fake_codesign(codesign, {.verify_exit = 1});
  qv_platform::testing::set_system_layout(qv_platform::SystemLayout{.codesign = codesign});
  // Restores the system layout on every way out of the scope, because the override would otherwise
  // reach later tests.
  struct Layout {
    ~Layout() { qv_platform::testing::reset_system_layout(); }
  } restore;
  env_.launcher = launcher;
  write_policy();
  answer("active");
  check();
  jobs::company_host::start(env_, s_);
  apply_host_result();
  EXPECT_EQ(s_.managed_host.phase, ManagedHostPhase::Idle);
  EXPECT_FALSE(s_.managed_host_child);
  // The codesign log names the bundled host, so the start was refused after a check of that
  // program and not before one.
  EXPECT_NE(testsupport::read_file(codesign.string() + ".log").find(bundled.string()), std::string::npos);
  EXPECT_FALSE(fs::exists(beside.string() + ".args")) << "the program beside a packaged launcher started";
  EXPECT_FALSE(fs::exists(bundled.string() + ".args"));
}

TEST_F(HostJobs, AHostIgnoringSigtermIsKeptUntilItExits) {
  install({.ignore_sigterm = true});
  write_policy();
  answer("active");
  check();
  jobs::company_host::start(env_, s_);
  apply_host_result();
  ASSERT_TRUE(s_.managed_host_child);
  const pid_t pid = s_.managed_host_child->id();
  // SIGTERM would simply end a host that has not yet begun to ignore it, so the stop waits for the
  // sign that it is set up.
  ASSERT_TRUE(testsupport::eventually([&] { return fs::exists(report(".fds")); })) << "the host has not set up yet";
  jobs::company_host::stop(env_, s_);
  apply_host_result();
  // The stop job has reported, yet the phase stays Stopping: the child is handed back to the
  // state, and polling takes over the wait for its exit.
  EXPECT_EQ(s_.managed_host.phase, ManagedHostPhase::Stopping);
  EXPECT_EQ(s_.managed_host.message,
            "The company Host is still restoring the local display. Waiting for it to exit.");
  ASSERT_TRUE(s_.managed_host_child) << "a host that did not stop stays owned";
  EXPECT_EQ(s_.managed_host_child->id(), pid);

  ::kill(pid, SIGKILL);
  const auto killed = std::chrono::steady_clock::now();
  ASSERT_TRUE(testsupport::eventually([&] {
    // Each try polls once, as the pump does. The poll that notices the exit releases the child and
    // sets the phase to Idle.
    hosting::poll_managed_host(s_, pass_);
    return !s_.managed_host_child;
  }));
  EXPECT_LT(std::chrono::steady_clock::now() - killed, 1s);
  EXPECT_EQ(s_.managed_host.phase, ManagedHostPhase::Idle);
  EXPECT_EQ(s_.managed_host.message, "Company Host stopped.");
}

TEST_F(HostJobs, CompanyHostStartRefusals) {
  // Without an Active registration nothing starts.
  jobs::company_host::start(env_, s_);
  // The refusal is set by start directly, so there is no job result to apply first.
  EXPECT_EQ(s_.managed_host.phase, ManagedHostPhase::Idle);
  EXPECT_EQ(s_.managed_host.message, "A valid company Host registration is required before starting.");

  write_policy();
  answer("active");
  check();
  // A live capture-lock holder: shown as running elsewhere, no job started.
  {
    // A real process, alive until the end of this block, makes the lock's pid that of a running
    // holder.
    testsupport::IdleProcess other;
    testsupport::write_capture_lock(other.pid());
    jobs::company_host::start(env_, s_);
    EXPECT_EQ(s_.managed_host.phase, ManagedHostPhase::RunningElsewhere);
    EXPECT_EQ(s_.managed_host.pid, other.pid());
    EXPECT_EQ(runner_.size(), 0u);
  }
  // The lock file outlives the process that it named. Both it and the RunningElsewhere state are
  // cleared so that the next start gets as far as its job.
  fs::remove(testsupport::host_runtime().capture_lock);
  s_.managed_host = {};

  // The directory revoked the registration since it was checked.
  answer("revoked");
  // The state still says Active, so start lets the job run; the job asks the directory again and
  // is refused there.
  jobs::company_host::start(env_, s_);
  apply_host_result();
  EXPECT_EQ(s_.managed_host.phase, ManagedHostPhase::Idle);
  EXPECT_EQ(s_.managed_host.message,
            "Could not start the company Host. Check the registration and Host settings, then try again.");
  // No arguments file means that the host program was never run.
  EXPECT_FALSE(fs::exists(report(".args")));
}

TEST_F(HostJobs, StartErrorsAreClassifiedByTheirWholeText) {
  // The error is wrapped in a further context, so the words about a running process have to be
  // found in the whole text and not only in its outermost part.
  EXPECT_EQ(jobs::company_host::classify_start_error(qv::Error("host process 12 is already running").context("x")),
            host_effects::ManagedHostStartFailure::AlreadyRunning);
  EXPECT_EQ(jobs::company_host::classify_start_error(qv::Error("company registration missing")),
            host_effects::ManagedHostStartFailure::Other);
}

}  // namespace
}  // namespace qv_launcher
