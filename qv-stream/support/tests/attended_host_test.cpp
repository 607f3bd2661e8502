/*
 * Drives an attended support window through its three backends: an owned host that is already
 * running, a standalone host child started beside the launcher, and the installed session service.
 * Tests install scripted fake programs, open a window with start(), read its events through
 * types(), then stop it or let it go out of scope. They compare that with what the fake recorded:
 * commands, configuration, arguments, or how it ended. Stopping a window and dropping it are
 * different operations throughout, so the scope in which a window lives is part of each such test.
 * The host runtime is shared by the whole process and is reset before each test.
 */
#include "qv_stream/attended_host.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "qv/json.hpp"
#include "qv_stream/team_host_verify.hpp"
#include "qv_stream/team_host_verify_test_helper.hpp"
#include "testsupport/error_text.hpp"
#include "testsupport/eventually.hpp"
#include "testsupport/fake_host.hpp"
#include "testsupport/fake_support_child.hpp"
#include "testsupport/host_runtime.hpp"
#include "testsupport/session_service.hpp"
#include "testsupport/temp_dir.hpp"
#include "testsupport/threads.hpp"

namespace sr = qv_stream::support_runtime;
namespace attended = qv_stream::mac_session_service::attended;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qv::json::Json;
using testsupport::eventually;
using testsupport::FakeHostScript;
using testsupport::FakeSupportScript;
using testsupport::error_of;
using testsupport::lines_of;

namespace {

// The exact text that host_config() with its default password must serialize to. The standalone
// and service tests compare it byte for byte, so a change to either one needs the same change in
// the other.
constexpr std::string_view kActivation =
    R"({"authority":"https://support.quorvel.example/","public_id":null,"password":"Pass-23456","require_approval":false})";
// Precedes the JSON on each event line that a scripted standalone child prints.
const std::string kEvent(sr::kSupportEventPrefix);

sr::LaunchConfig host_config(std::string_view password = "Pass-23456") {
  sr::LaunchConfig c{.authority = "https://support.quorvel.example/"};
  c.password.assign(password);
  return c;
}

// The types a window delivers, up to `count` of them or until it goes quiet.
std::string types(sr::HostWindowHandle& w, std::size_t count, std::chrono::milliseconds quiet = 2s) {
  // Asking for one more event than expected also checks that nothing follows: a count of 3 that
  // yields "ready,failed" means the third wait came back empty.
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    auto e = w.recv_for(quiet);
    if (!e) break;
    out += (out.empty() ? "" : ",") + std::string(e->type());
  }
  return out;
}


// An owned host: the fake host program started with both pipes and registered as
// the launcher's controller, as a company or Personal Host start leaves it.
struct OwnedHost {
  OwnedHost(fs::path at, FakeHostScript script) : path(std::move(at)) {
    // Overrides whatever the caller's script says, so the setting holds for every owned host here.
    script.capture_lock = false;
    testsupport::install_fake_host(path, script, {});
    auto spawned = qv::process::spawn(
        {.program = path, .args = {"--require-personal-host"}, .in = qv::process::Stdio::Pipe, .out = qv::process::Stdio::Pipe});
    EXPECT_TRUE(spawned) << error_of(spawned);
    child = std::move(*spawned);
    // Registration is what makes this child the owned host that a later start() finds, so it must
    // come before any window is opened.
    auto r = sr::register_attended_child(child);
    EXPECT_TRUE(r) << error_of(r);
    registration.emplace(std::move(*r));
  }
  std::vector<std::string> commands() const { return lines_of(path.string() + ".commands"); }
  // Waits until the host recorded `n` commands.
  std::vector<std::string> commands(std::size_t n) const {
    // A timeout is recorded but does not end the test, and the list may also be longer than `n`. A
    // caller that indexes into the result must check its size first.
    EXPECT_TRUE(eventually([&] { return commands().size() >= n; }));
    return commands();
  }

  fs::path path;
  qv::process::Child child;
  // Optional, so that a test can drop the registration while the child still runs. Declared after
  // `child`, so it is also destroyed before it.
  std::optional<sr::AttachedHostRegistration> registration;
};

class AttendedWindow : public ::testing::Test {
 public:
  qv::Result<sr::HostWindowHandle> start(sr::LaunchConfig config = host_config()) {
    // The fixture never creates qv-launcher itself; standalone_host() puts qv-host in the same
    // directory, which is where the start finds it.
    return sr::start_attended_window_from(t_ / "qv-launcher", std::move(config));
  }
  // The host program beside the launcher, as a standalone support child runs it.
  fs::path standalone_host(FakeSupportScript script) {
    const fs::path host = t_ / "qv-host";
    testsupport::install_fake_host(host, {.capability_answer = std::string(qv_stream::team_host::kCapabilityAnswer)},
                                   {qv_stream::team_host::BINARY_GATE, qv_stream::team_host::ATTENDED_CONTROL_GATE,
                                    qv_stream::team_host::MAC_LIFETIME_GATE, sr::kSupportCapabilityMarker});
    testsupport::write_fake_support_script(host, script);
    return host;
  }
  std::unique_ptr<OwnedHost> owned(FakeHostScript script = {}) {
    // A copy per host: a running one's file cannot be rewritten.
    return std::make_unique<OwnedHost>(t_ / ("qv-host-" + std::to_string(++hosts_)), std::move(script));
  }

 protected:
  void SetUp() override {
    // Policies and locks live in this shared runtime, so each test starts by clearing what an
    // earlier one may have written.
    testsupport::host_runtime();
    testsupport::reset_host_runtime();
  }
  // Starting a host asks the sanitized stand-in for its capabilities, which a loaded
  // machine can answer slower than the product's limit.
  qv_stream::team_host::testing::VerifyChildLimit verify_limit_{testsupport::kEventualLimit};
  testsupport::TempDir t_;
  int hosts_ = 0;
};

// Once an owned host is registered or a policy demands one, a start that cannot use it must fail
// with an error instead of turning to another backend. A control id is the mark of an owned
// window.
TEST_F(AttendedWindow, TheOwnedHostIsUsedWhileItsControllerLives) {
  struct Case {
    const char* what;
    std::function<std::unique_ptr<OwnedHost>(AttendedWindow&)> prepare;
    std::string expected;  // "owned" or the error
  } cases[] = {
      {"a running owned host", [](AttendedWindow& t) { return t.owned(); }, "owned"},
      {"an owned host whose controller closed",
       [](AttendedWindow& t) {
         auto host = t.owned();
         host->registration->controller()->close();
         return host;
       },
       "owned Host is starting or unavailable"},
      {"a company host policy without an owned host",
       [](AttendedWindow&) {
         testsupport::write_company_host_policy();
         return std::unique_ptr<OwnedHost>();
       },
       "owned Host is starting or unavailable"},
      {"an owned host whose registration was dropped, under a policy",
       [](AttendedWindow& t) {
         // The policy still demands an owned host after the registration is gone, so the result is
         // the same error as with no host at all.
         testsupport::write_company_host_policy();
         auto host = t.owned();
         host->registration.reset();
         return host;
       },
       "owned Host is starting or unavailable"},
  };
  for (const auto& c : cases) {
    // Two of the cases write a company policy, which would otherwise decide the outcome of the
    // cases after them.
    testsupport::reset_host_runtime();
    // Declared before the window, so the window is destroyed first, while its host still exists.
    // It is null in the case that has no owned host.
    auto host = c.prepare(*this);
    auto w = start();
    EXPECT_EQ(w ? (w->control_id() ? "owned" : "other") : w.error().to_string(), c.expected) << c.what;
  }
}

TEST_F(AttendedWindow, EventsAreRoutedByGeneration) {
  // The stale event carries another generation than the window's own. If it were let through,
  // "failed" would show up in the list and end the window.
  auto host = owned({.activate_events = "ready,connected", .stale_event = true});
  auto w = start();
  ASSERT_TRUE(w) << error_of(w);
  // The control id doubles as the generation in the commands sent to the host, as the recorded
  // "activate" line below shows.
  const std::uint64_t id = *w->control_id();
  EXPECT_EQ(types(*w, 2), "ready,connected") << "the previous generation's \"failed\" is dropped";
  EXPECT_TRUE(w->is_running()) << "\"connected\" ends nothing";
  EXPECT_EQ(host->commands(1), std::vector<std::string>{"activate " + std::to_string(id)});

  // The first window is still running here, and one owned host serves one window at a time.
  EXPECT_EQ(error_of(start()), "an attended window is already active");
  // The owned host's end reaches the waiting window as "stopped".
  ASSERT_EQ(::kill(host->child.pid(), SIGTERM), 0);
  EXPECT_EQ(types(*w, 1), "stopped");
  EXPECT_FALSE(w->is_running());
  EXPECT_FALSE(host->registration->controller()->alive());
  EXPECT_EQ(error_of(host->registration->controller()->send({.kind = sr::AttendedCommand::Kind::Stop, .generation = id})),
            "owned Host has exited");
  EXPECT_TRUE(host->child.wait());
}

TEST_F(AttendedWindow, ATerminalEventFreesTheHostForTheNextWindow) {
  auto host = owned({.activate_events = "ready,failed"});
  // Starting from 0 also requires the first id to be at least 1.
  std::uint64_t previous = 0;
  for (int round = 0; round < 2; ++round) {
    // The same host process serves both rounds. Neither window is stopped explicitly, so it must
    // be the "failed" event that makes the second start possible.
    auto w = start();
    ASSERT_TRUE(w) << error_of(w);
    EXPECT_GT(*w->control_id(), previous) << "control ids never repeat";
    previous = *w->control_id();
    EXPECT_EQ(types(*w, 3), "ready,failed") << "nothing follows the terminal event";
    EXPECT_FALSE(w->is_running());
  }
}

TEST_F(AttendedWindow, StopEndsTheOwnedSessionAndDropDetachesIt) {
  auto host = owned();
  struct Case {
    bool stop;
    std::string command;
  } cases[] = {{true, "stop"}, {false, "detach"}};
  std::size_t seen = 0;
  for (const auto& c : cases) {
    std::uint64_t id = 0;
    {
      auto w = start();
      ASSERT_TRUE(w) << error_of(w);
      id = *w->control_id();
      EXPECT_EQ(types(*w, 1), "ready");
      // In the other case nothing is sent yet: the window is still running at the check below, and
      // "detach" goes out when the scope closes.
      if (c.stop) w->stop();
      EXPECT_EQ(w->is_running(), !c.stop);
    }
    // Each round adds two commands to the same record: the first is checked at indexes 0 and 1,
    // the second at 2 and 3. The exact size also shows that dropping a stopped window does not
    // send a "detach" after its "stop".
    seen += 2;
    const auto commands = host->commands(seen);
    ASSERT_EQ(commands.size(), seen);
    EXPECT_EQ(commands[seen - 2], "activate " + std::to_string(id));
    EXPECT_EQ(commands[seen - 1], c.command + " " + std::to_string(id));
  }
}

TEST_F(AttendedWindow, StandaloneOperationsLeaveAnOwnedWindowAlone) {
  auto host = owned();
  std::uint64_t id = 0;
  {
    auto w = start();
    ASSERT_TRUE(w) << error_of(w);
    id = *w->control_id();
    constexpr std::string_view kNotStandalone = "support host is not an owned standalone child";
    EXPECT_EQ(error_of(w->standalone_exited()), kNotStandalone);
    EXPECT_EQ(error_of(w->release_standalone_for_enrollment()), kNotStandalone);
    auto pid = w->standalone_child_id();
    // The call succeeds and holds an empty optional: having no standalone child is an answer here,
    // while the two operations above are errors.
    ASSERT_TRUE(pid);
    EXPECT_FALSE(*pid);
    std::stop_source cancel;
    // The stop is requested before the token is handed over, so the condition for retaining is
    // already met when the window receives it.
    cancel.request_stop();
    w->retain_for_enrollment_when(cancel.get_token());
    EXPECT_TRUE(w->is_running());
  }
  EXPECT_EQ(host->commands(2), (std::vector<std::string>{"activate " + std::to_string(id), "detach " + std::to_string(id)}))
      << "a retained owned window still detaches when dropped";
}

TEST_F(AttendedWindow, CommandsAreBoundedAt4096BytesWithTheLineFeed) {
  auto host = owned();
  std::uint64_t id = 0;
  {
    // Opened just to learn the current id. Ids go up by one per start, so the next ones can be
    // predicted, which matters because their digits count towards the limit.
    auto first = start();
    ASSERT_TRUE(first) << error_of(first);
    id = *first->control_id();
    first->stop();
  }
  // A configuration whose command line, line feed included, is `bytes` long for `id`.
  const auto config_of = [](std::uint64_t for_id, std::size_t bytes) {
    // The literal is 46 bytes; the 1 is for the line feed and the rest for the digits of the id. A
    // one-digit id gives a frame of 48.
    const std::size_t frame = std::string(R"({"command":"activate","generation":,"config":})").size() + 1 +
                              std::to_string(for_id).size();
    // Measured with an empty password, so the remaining length can be filled by the password
    // alone. An 'x' needs no JSON escape and adds exactly one byte: for a one-digit id and 4096
    // bytes, 4096 - 48 - 104 leaves 3944 of them.
    const std::size_t bare = host_config("").to_json()->view().size();
    return host_config(std::string(bytes - frame - bare, 'x'));
  };
  auto exact = start(config_of(id + 1, 4096));
  ASSERT_TRUE(exact) << error_of(exact);
  EXPECT_EQ(types(*exact, 1), "ready");
  exact->stop();
  // One byte over the limit. The start is refused, yet it has already taken id + 2.
  EXPECT_EQ(error_of(start(config_of(id + 2, 4097))), "attended command too large");
  auto after = start();
  ASSERT_TRUE(after) << "a refused command leaves nothing registered";
  EXPECT_EQ(*after->control_id(), id + 3) << "the refused start used its id";
}

TEST_F(AttendedWindow, OtherHostOutputGoesToStandardErrorAsRead) {
  testing::internal::CaptureStderr();
  {
    // The trailing space and tab matter: they would be lost if the forwarded line were trimmed.
    auto host = owned({.stdout_line = "capture: 2 displays \t"});
    auto w = start();
    ASSERT_TRUE(w);
    EXPECT_EQ(types(*w, 1), "ready");
  }
  // Read after the scope has closed, so the window and its host are gone before the captured text
  // is compared.
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("capture: 2 displays \t\nhost ready\n"), std::string::npos) << err;
  // Event lines are consumed by the window and must not be echoed with the other output.
  EXPECT_EQ(err.find("QUORVEL_ATTENDED_EVENT"), std::string::npos) << err;
}

TEST_F(AttendedWindow, EnrollmentMayTakeOverOnlyWithoutPolicyOrService) {
  // The result has three outcomes: true, false or an error. Comparing with a value checks that it
  // holds one.
  EXPECT_EQ(sr::standalone_enrollment_allowed(), true);
  testsupport::write_company_host_policy();
  EXPECT_EQ(sr::standalone_enrollment_allowed(), false);
  testsupport::write_file(testsupport::host_runtime().config / "managed-host.json", "{");
  // This tests the result itself and not the value in it, so a plain "false" as in the line before
  // would not pass.
  EXPECT_FALSE(sr::standalone_enrollment_allowed()) << "an unreadable policy is an error";
}

TEST_F(AttendedWindow, OnlyAHostConfigurationOpensAWindow) {
  auto host = owned();
  struct Case {
    const char* what;
    std::function<void(sr::LaunchConfig&)> change;
    std::string expected;
  } cases[] = {
      {"relay-only", [](sr::LaunchConfig& c) { c.relay_only = true; }, "relay-only support is viewer-only"},
      {"a viewer credential", [](sr::LaunchConfig& c) { c.viewer_token.emplace(std::string(64, 'a')); },
       "host cannot carry viewer sign-in"},
      {"a partner ID", [](sr::LaunchConfig& c) { c.public_id = "123456789012"; }, "invalid host support configuration"},
  };
  for (const auto& c : cases) {
    // A fresh configuration for each case, so that each is refused for its one change alone.
    auto config = host_config();
    c.change(config);
    EXPECT_EQ(error_of(start(std::move(config))), c.expected) << c.what;
  }
  EXPECT_TRUE(host->commands().empty()) << "the owned host was not asked";
}

// ---- a standalone host child ----

TEST_F(AttendedWindow, AStandaloneChildForwardsEventsUntilTheTerminalOne) {
  // The child exits right after "failed". Its exit must not add a "stopped" event, which is why
  // three events are asked for below and two expected.
  const fs::path host = standalone_host(
      {.lines = kEvent + R"({"type":"ready","public_id":"123456789012","expires_at":9})" "\n" + kEvent +
                R"({"type":"failed","message":"relay refused"})" "\n",
       .end = FakeSupportScript::End::Exit});
  auto w = start();
  ASSERT_TRUE(w) << error_of(w);
  EXPECT_FALSE(w->control_id());
  EXPECT_EQ(types(*w, 3), "ready,failed");
  EXPECT_FALSE(w->is_running()) << "the terminal event ended the window";
  // The configuration, password included, goes to the child as one line on its standard input. The
  // arguments hold nothing but fixed switches, so the password does not show up in a process
  // listing.
  EXPECT_EQ(testsupport::read_file(host.string() + ".config"), std::string(kActivation) + "\n");
  EXPECT_EQ(testsupport::read_file(host.string() + ".args"), "--support-host-stdin\n--capture\n--no-clipboard\n");
}

TEST_F(AttendedWindow, StopKillsAStandaloneChildAndDropLetsItEnd) {
  struct Case {
    bool stop;
    FakeSupportScript::End end;
    std::string ended;  // what the child recorded
  } cases[] = {{true, FakeSupportScript::End::Hang, "(killed)"}, {false, FakeSupportScript::End::AtEof, "eof\n"}};
  for (const auto& c : cases) {
    const fs::path host = standalone_host({.lines = kEvent + R"({"type":"identity","public_id":"123456789012"})" "\n",
                                           .end = c.end});
    // Both cases use the same host path, so a record left by an earlier run would be taken for
    // this child's.
    fs::remove(host.string() + ".ended");
    pid_t pid = 0;
    {
      auto w = start();
      ASSERT_TRUE(w) << error_of(w);
      EXPECT_EQ(types(*w, 1), "identity");
      auto id = w->standalone_child_id();
      ASSERT_TRUE(id && *id) << c.stop;
      // Kept outside the scope because the window is gone by the time the process is checked.
      pid = **id;
      EXPECT_EQ(w->standalone_exited(), false);
      if (c.stop) {
        w->stop();
        EXPECT_FALSE(w->is_running());
        // A stop gives the child up entirely, so the question turns from "false" into an error
        // instead of "true".
        EXPECT_EQ(error_of(w->standalone_exited()), "support host is not an owned standalone child")
            << "nothing is left after a stop";
      }
    }
    // waitpid gives 0 while the child still runs and fails with ECHILD once it has been collected.
    // Waiting for that first also means the record read below is final.
    EXPECT_TRUE(eventually([&] { return ::waitpid(pid, nullptr, WNOHANG) < 0 && errno == ECHILD; }))
        << "reaped, stop=" << c.stop;
    const fs::path ended = host.string() + ".ended";
    // A killed child has no chance to write its record, so a missing file stands for "(killed)".
    EXPECT_EQ(fs::exists(ended) ? testsupport::read_file(ended) : "(killed)", c.ended);
  }
}

// A standalone child that never writes and never ends by itself: stopping its window
// joins the child's reader and the forwarder at once; dropping it leaves the child
// running, with its reader, reaper and forwarder in the background until the quit.
TEST_F(AttendedWindow, EndingAStandaloneWindowLeavesNoThreadBehind) {
  struct Case {
    bool stop;
    std::size_t background;  // threads left to the background owner
  } cases[] = {{true, 0}, {false, 3}};
  for (const auto& c : cases) {
    const fs::path host = standalone_host({.end = FakeSupportScript::End::Hang});
    // The wait below uses this file as the sign that the child has read its configuration; one
    // left by the first case would end that wait too early.
    fs::remove(host.string() + ".config");
    // Threads earlier cases left to the background end first: the count below is this case's.
    qv_stream::background::stop_all();
    const auto before = testsupport::thread_count();
    const std::size_t background_before = qv_stream::background::size();
    auto started = start();
    ASSERT_TRUE(started) << error_of(started);
    // Held in an optional so that reset() can destroy the window inside the timed section.
    std::optional<sr::HostWindowHandle> w(std::move(*started));
    auto id = w->standalone_child_id();
    ASSERT_TRUE(id && *id);
    const pid_t pid = **id;
    ASSERT_TRUE(eventually([&] { return fs::exists(host.string() + ".config"); })) << "it waits, silent";

    EXPECT_LT(testsupport::time_of([&] {
                if (c.stop) w->stop();
                w.reset();
              }),
              1s)
        << c.stop;
    EXPECT_EQ(qv_stream::background::size(), background_before + c.background) << c.stop;
    // Signal 0 only probes for the process. It also succeeds for a zombie, so a failure after a
    // stop shows that the child was reaped as well as killed.
    EXPECT_EQ(::kill(pid, 0) == 0, !c.stop) << "a dropped window leaves its child running";

    EXPECT_LT(testsupport::time_of(qv_stream::background::stop_all), 1s) << c.stop;
    // A hanging child never ends by itself, so the test has to end it.
    if (!c.stop) ::kill(pid, SIGKILL);
    EXPECT_TRUE(testsupport::threads_back_to(before)) << c.stop;
  }
}

TEST_F(AttendedWindow, AStandaloneChildIsHandedToTheEnrollment) {
  const fs::path host = standalone_host({.lines = kEvent + R"({"type":"identity","public_id":"123456789012"})" "\n"});
  auto w = start();
  ASSERT_TRUE(w) << error_of(w);
  std::stop_source cancel;
  cancel.request_stop();
  w->retain_for_enrollment_when(cancel.get_token());
  // The release lets the child's input reach its end, which the scripted child records as "eof"
  // before exiting. Unlike a stop, it leaves the window able to report on the child, as the checks
  // below use.
  ASSERT_TRUE(w->release_standalone_for_enrollment());
  ASSERT_TRUE(eventually([&] { return fs::exists(host.string() + ".ended"); }));
  EXPECT_EQ(testsupport::read_file(host.string() + ".ended"), "eof\n") << "ended by itself, not killed";
  EXPECT_TRUE(eventually([&] { return w->standalone_exited() == true; }));
  auto id = w->standalone_child_id();
  ASSERT_TRUE(id);
  EXPECT_FALSE(*id) << "no process id once it exited";
}

TEST_F(AttendedWindow, SignOutLeavesOurPasswordHostAndStopsOnlyTheLockHolder) {
  standalone_host({});
  auto w = start();
  ASSERT_TRUE(w) << error_of(w);
  const pid_t ours = **w->standalone_child_id();
  // The child holds the capture lock as a real host does; it is written before the
  // lock below names another process.
  const auto lock = testsupport::host_runtime().capture_lock;
  ASSERT_TRUE(eventually([&] {
    return std::filesystem::exists(lock) && testsupport::read_file(lock) == std::to_string(ours) + "\n";
  }));
  // Success here means there was nothing to stop: the lock names the child of our own window,
  // which is exempt.
  EXPECT_TRUE(sr::stop_account_host(ours, 5s));
  EXPECT_EQ(w->standalone_exited(), false) << "our own password host is never signalled";

  // Someone else's host named by the capture lock is asked to stop; this one is our
  // child and stays a zombie, so the lock keeps naming it until the timeout.
  testsupport::IdleProcess other;
  testsupport::write_capture_lock(other.pid());
  EXPECT_FALSE(sr::stop_account_host(other.pid(), 100ms));
  // The signal was sent; the process ends when it is delivered.
  siginfo_t info{};
  ASSERT_TRUE(eventually([&] {
    // With WNOHANG, waitid also returns 0 when nothing has ended yet. Clearing the structure and
    // checking si_pid tells that apart from a real result. WNOWAIT leaves the process to be
    // collected by its owner.
    info = {};
    return ::waitid(P_PID, static_cast<id_t>(other.pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == other.pid();
  }));
  EXPECT_EQ(info.si_code, CLD_KILLED);
  // SIGTERM and not SIGKILL: the other host is asked to end, even when the wait for it times out.
  EXPECT_EQ(info.si_status, SIGTERM);
}

// ---- the installed service ----

constexpr std::uint64_t kServiceGeneration = 9;

// Builds the fake service's script for one attended session. The challenge "c-1" and generation 9
// set here come back in the client's stop frame, which the test below compares literally.
Json service_session(Json events) {
  return {{"attended",
           {{{"hello", {{"challenge", "c-1"}, {"issued_ms", "$now"}}},
             {"accepted", {{"challenge", "$hello"}, {"generation", kServiceGeneration}, {"detach_active_session", true}}},
             {"events", events}}}}};
}

class ServiceWindow : public AttendedWindow {
 protected:
  void SetUp() override {
    // Comes first, so that a skipped test sets up neither the runtime nor the service root.
    QV_SKIP_WITHOUT_SERVICE_ROOT();
    AttendedWindow::SetUp();
    root.emplace();
  }
  std::optional<testsupport::ServiceRoot> root;
};

TEST_F(ServiceWindow, AConfiguredServiceIsTheOnlyBackend) {
  // Unreachable service, running owned host: the service's error, no fallback.
  auto host = owned();
  // Connecting directly yields the expected error, so the test does not depend on its wording. The
  // check for "(ok)" below keeps two successful connections from passing as equal.
  const std::string direct = error_of(attended::ClientWindow::connect(qv::Secret(kActivation)));
  ASSERT_NE(direct, "(ok)");
  EXPECT_EQ(error_of(start()), direct);
  // No policy is written here; the configured service alone is enough to rule out a standalone
  // enrollment.
  EXPECT_EQ(sr::standalone_enrollment_allowed(), false);
  EXPECT_TRUE(host->commands().empty()) << "the owned host was not asked";
}

TEST_F(ServiceWindow, StopEndsTheServiceSessionAndDropDetachesIt) {
  struct Case {
    bool stop;
    std::string stop_frame;
  } cases[] = {{true, R"(attended {"challenge":"c-1","generation":9})"},
               {false, R"(attended {"challenge":"c-1","generation":9,"mode":"detach"})"}};
  for (const auto& c : cases) {
    testsupport::FakeSessionService fake(*root, service_session(Json::array({{{"frame", {{"generation", "$generation"}, {"event", {{"type", "ready"}, {"public_id", "123456789012"}, {"expires_at", 1}}}}}}})));
    // The outcome is returned as one string and checked outside. The window is destroyed when the
    // lambda returns, after "running" was noted, and that is when the detach frame is sent.
    const std::string got = testsupport::run_as_enrolled([&] {
      auto w = start();
      if (!w) return w.error().to_string();
      std::string out = w->is_service() ? "service " : "other ";
      out += types(*w, 1);
      if (c.stop) w->stop();
      return out + (w->is_running() ? " running" : " ended");
    });
    EXPECT_EQ(got, c.stop ? "service ready ended" : "service ready running");
    const auto frames = fake.finish();
    // The three frames are the activation, the stop or detach, and the end of the connection. A
    // stopped window that also detached when dropped would add a fourth.
    ASSERT_EQ(frames.size(), 3u) << c.stop;
    EXPECT_NE(frames[0].find(R"("config":)" + std::string(kActivation)), std::string::npos)
        << "only the host's part of the configuration: " << frames[0];
    EXPECT_EQ(frames[1], c.stop_frame);
    EXPECT_EQ(frames[2], "attended-eof");
  }
}

}  // namespace
