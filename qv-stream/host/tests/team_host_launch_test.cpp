/*
 * Starts a scripted fake host through the launcher's own code and checks what is refused, what the
 * host receives and how it ends. The fake leaves its reports in files beside itself, and the tests
 * poll for those files before acting because a launch returns while the host is still coming up.
 * Two locks are at work: the capture lock names the process that is already hosting, and the run
 * lock keeps two startups apart. A started child owns the lifetime pipe and the attended
 * controller, so dropping it ends both. The last tests check the controller's line format without
 * a host.
 */
#include "qv_stream/team_host_launch.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "qv/json.hpp"
#include "qv_stream/team_host_verify.hpp"
#include "qv_stream/team_host_verify_test_helper.hpp"
#include "testsupport/error_text.hpp"
#include "testsupport/eventually.hpp"
#include "testsupport/fake_host.hpp"
#include "testsupport/host_runtime.hpp"
#include "testsupport/temp_dir.hpp"
#include "testsupport/threads.hpp"

namespace th = qv_stream::team_host;
namespace sr = qv_stream::support_runtime;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::eventually;
using testsupport::FakeHostScript;
using testsupport::TempDir;
using testsupport::error_of;
using testsupport::lines_of;

namespace {

const std::vector<std::string_view> kAllMarkers{th::BINARY_GATE, th::ATTENDED_CONTROL_GATE, th::MAC_LIFETIME_GATE};

// Gives each test a fresh runtime, a temporary directory and a fake host that passes verification.
// Only the path of launcher_ is used, to find the host: nothing is written there, and host_ must
// be named qv-host in the same directory because that is where the lookup goes.
class OwnedHost : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto& rt = testsupport::host_runtime();
    testsupport::reset_host_runtime();
    fs::create_directories(rt.session);
    fs::create_directories(rt.profile);
    launcher_ = t_ / "qv-launcher";
    host_ = t_ / "qv-host";
    install({});
  }
  // The capability answer is overwritten whatever the caller passed, so a script given here
  // describes only the other behaviour. A test that wants a wrong answer has to call
  // install_fake_host itself.
  void install(FakeHostScript script) {
    script.capability_answer = std::string(th::kCapabilityAnswer);
    testsupport::install_fake_host(host_, script, kAllMarkers);
  }
  // Joins the suffix to the file name instead of adding a path component: ".args" gives
  // <dir>/qv-host.args.
  fs::path report(const char* suffix) const { return host_.string() + suffix; }

  // Starting a host asks the sanitized stand-in for its capabilities, which a loaded
  // machine can answer slower than the product's limit.
  qv_stream::team_host::testing::VerifyChildLimit verify_limit_{testsupport::kEventualLimit};
  TempDir t_;
  fs::path launcher_, host_;
};

// Text that is not one positive process id is an error, not a clear lock. To kill(2), zero and
// negative numbers mean process groups, so "0" and "-5" are refused although they parse as
// integers. The 33 blanks fail on their size before any parsing, which is why their message
// differs from that of "abc".
TEST_F(OwnedHost, CaptureLockIsReadStrictly) {
  const fs::path lock = testsupport::host_runtime().capture_lock;
  EXPECT_TRUE(th::ensure_capture_lock_clear()) << "no lock file";
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"0\n", "capture lock contains an invalid process id"},
      {"-5", "capture lock contains an invalid process id"},
      {"abc", "capture lock contains an invalid process id: invalid digit found in string"},
      {std::string(33, ' '), lock.string() + " is too large"},
  };
  for (const auto& c : cases) {
    testsupport::write_file(lock, c.text);
    EXPECT_EQ(error_of(th::ensure_capture_lock_clear()), c.error) << c.text;
  }
  testsupport::IdleProcess running;
  testsupport::write_capture_lock(running.pid());
  EXPECT_EQ(error_of(th::ensure_capture_lock_clear()), "host process " + std::to_string(running.pid()) + " is already running");
  // The blank before the number and the line feed after it show that surrounding whitespace is
  // accepted.
  testsupport::write_file(lock, " 1\n");  // init: alive whether probed as root or refused (EPERM)
  EXPECT_EQ(error_of(th::ensure_capture_lock_clear()), "host process 1 is already running");

  // The inner scope has to close before the pid is used, since the next check needs an id that no
  // longer belongs to a process.
  pid_t gone;
  {
    testsupport::IdleProcess exited;
    gone = exited.pid();
  }
  testsupport::write_capture_lock(gone);
  EXPECT_TRUE(th::ensure_capture_lock_clear());
  EXPECT_TRUE(fs::exists(lock)) << "the strict reader never deletes the lock";

  // The plain file goes first because create_symlink throws when the name is already taken.
  fs::remove(lock);
  testsupport::write_file(t_ / "elsewhere", std::to_string(running.pid()));
  fs::create_symlink(t_ / "elsewhere", lock);
  EXPECT_FALSE(th::ensure_capture_lock_clear()) << "a link is never followed";
}

// The directory does not exist beforehand: acquire_at creates it, and the stat shows mode 0700.
// The lock then excludes a second acquire in the same process as well as one in another process.
TEST_F(OwnedHost, RunLockExcludesAcrossAcquiresAndProcesses) {
  const fs::path dir = t_ / "state";
  auto first = th::ManagedHostRunGuard::acquire_at(dir);
  ASSERT_TRUE(first) << first.error().to_string();
  struct stat st{};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  const std::string busy = "another managed host startup or enrollment is already in progress";
  EXPECT_EQ(error_of(th::ManagedHostRunGuard::acquire_at(dir)), busy);

  // The child reports through its exit status, 0 for the expected refusal. It leaves with _exit so
  // that it runs neither the test framework's shutdown nor the destructors of the guard and the
  // temporary directory it shares with the parent.
  const pid_t pid = ::fork();
  if (pid == 0) _exit(error_of(th::ManagedHostRunGuard::acquire_at(dir)) == busy ? 0 : 1);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a second process is refused too";

  { auto released = std::move(*first); }
  // The guard was moved into a local that died at its closing brace. The lock is free although
  // `first` still exists, so ownership travels with the move.
  EXPECT_TRUE(th::ManagedHostRunGuard::acquire_at(dir));
}

TEST_F(OwnedHost, RunLockDirectoryAndFileRules) {
  // The mode is set with chmod because the one given by create_directory depends on the umask. Of
  // 0775 only the group write bit offends: 0775 & 0022 is 0020.
  fs::create_directory(t_ / "open");
  ::chmod((t_ / "open").c_str(), 0775);
  EXPECT_EQ(error_of(th::ManagedHostRunGuard::acquire_at(t_ / "open")),
            "managed host state directory must be owned by this user and not writable by group or others");
  // The link leads to the directory that was just refused for its mode, yet the error is about the
  // link. The type of the path itself is therefore judged first, without following it.
  fs::create_directory_symlink(t_ / "open", t_ / "link");
  EXPECT_EQ(error_of(th::ManagedHostRunGuard::acquire_at(t_ / "link")), "managed host state directory must be a real directory");
  fs::create_directory(t_ / "loose");
  // The directory passes here and the lock file in it fails: 0644 & 0077 leaves 0044, read access
  // for group and others.
  testsupport::write_file(t_ / "loose" / ".managed-host-run.lock", "", 0644);
  EXPECT_EQ(error_of(th::ManagedHostRunGuard::acquire_at(t_ / "loose")),
            (t_ / "loose" / ".managed-host-run.lock").string() + " must be mode 0600 or stricter");
  // Only the last component is created on demand. Here "no" is missing too, so the acquire fails.
  EXPECT_FALSE(th::ManagedHostRunGuard::acquire_at(t_ / "no" / "parent"));
}

// acquire() locks the runtime and the session directory together, and one of them being held is
// enough to make it fail. The first block must close before the second half, or its guard would
// still hold the session lock that is taken next.
TEST_F(OwnedHost, RunLockUnderAProfileTakesBothDirectories) {
  const auto& rt = testsupport::host_runtime();
  {
    auto both = th::ManagedHostRunGuard::acquire();
    ASSERT_TRUE(both) << both.error().to_string();
    EXPECT_FALSE(th::ManagedHostRunGuard::acquire_at(rt.runtime));
    EXPECT_FALSE(th::ManagedHostRunGuard::acquire_at(rt.session));
  }
  // The physical one held elsewhere: the profile's is given back.
  auto physical = th::ManagedHostRunGuard::acquire_at(rt.session);
  ASSERT_TRUE(physical);
  EXPECT_FALSE(th::ManagedHostRunGuard::acquire());
  EXPECT_TRUE(th::ManagedHostRunGuard::acquire_at(rt.runtime));
}

TEST_F(OwnedHost, PersonalHostStartsWithItsCommandLineAndInheritsNothing) {
  // Descriptors that a careless start would hand to the host.
  auto guard = qv::private_file::FileLock::try_acquire(t_ / "held.lock");
  auto pipe = qv::make_pipe();
  ASSERT_TRUE(guard && pipe);

  auto child = th::launch_personal_host_from(launcher_, {"--name", "Mac"});
  ASSERT_TRUE(child) << child.error().to_string();
  // Both files are awaited because the checks below read the descriptor report, the argument
  // report and the process id in the capture lock. The caller's arguments come first in the
  // command line, and the launcher's own flags follow.
  ASSERT_TRUE(eventually([&] { return fs::exists(report(".fds")) && fs::exists(testsupport::host_runtime().capture_lock); }));
  EXPECT_EQ(lines_of(report(".args")),
            (std::vector<std::string>{"--name", "Mac", "--require-personal-host", "--capture", "--launcher-lifetime-pipe"}));
  // Only what this test program itself inherited without close-on-exec may pass on.
  const auto passed = lines_of(report(".fds"));
  // Inheritance keeps descriptor numbers, so a number reported by the host can be looked up in
  // this process's own table. If it is closed here or marked close-on-exec, the host did not get
  // it by plain inheritance.
  for (const std::string& fd : passed) {
    const int n = std::stoi(fd);
    EXPECT_NE(n, guard->fd()) << "a lock reached the host";
    EXPECT_NE(n, pipe->read.get()) << "another pipe reached the host";
    EXPECT_NE(n, pipe->write.get()) << "another pipe reached the host";
    const int flags = ::fcntl(n, F_GETFD);
    EXPECT_TRUE(flags >= 0 && !(flags & FD_CLOEXEC)) << "descriptor " << n << " is close-on-exec here";
  }
  // The lock names the child that was just started, so the same strict check that guards the first
  // launch also turns away a second one.
  EXPECT_EQ(error_of(th::ensure_capture_lock_clear()), "host process " + std::to_string(child->id()) + " is already running");
  EXPECT_EQ(error_of(th::launch_personal_host_from(launcher_, {})),
            "host process " + std::to_string(child->id()) + " is already running");

  // The result has two layers. The outer one says whether stopping worked at all, and the inner
  // one is empty if the host was still running when the limit passed. Both are checked before the
  // exit status is read.
  auto stopped = child->stop_owned(5s);
  ASSERT_TRUE(stopped) << stopped.error().to_string();
  ASSERT_TRUE(*stopped);
  EXPECT_TRUE((*stopped)->success());
  EXPECT_EQ(lines_of(report(".ended")), std::vector<std::string>{"sigterm"});
  EXPECT_FALSE(fs::exists(testsupport::host_runtime().capture_lock));
}

// The same policy file decides both ways: without it the company start is refused, with it the
// personal start is. The company command line carries --require-managed-host and takes no caller
// arguments. The child is not stopped explicitly; its destructor closes the lifetime pipe at the
// end of the test.
TEST_F(OwnedHost, CompanyHostNeedsThePolicyAndPersonalHostRefusesIt) {
  EXPECT_EQ(error_of(th::launch_managed_host_from(launcher_)), "this machine is not enrolled as a managed host");
  testsupport::write_company_host_policy();
  EXPECT_EQ(error_of(th::launch_personal_host_from(launcher_, {})),
            "this computer has a managed Host policy; remove it with the company controls first");
  auto child = th::launch_managed_host_from(launcher_);
  ASSERT_TRUE(child) << child.error().to_string();
  ASSERT_TRUE(eventually([&] { return fs::exists(report(".args")); }));
  EXPECT_EQ(lines_of(report(".args")),
            (std::vector<std::string>{"--require-managed-host", "--capture", "--launcher-lifetime-pipe"}));
}

TEST_F(OwnedHost, VerificationComesBeforeAnyStart) {
  FakeHostScript bad;
  testsupport::install_fake_host(host_, bad, kAllMarkers);  // no capability answer
  EXPECT_EQ(error_of(th::launch_personal_host_from(launcher_, {})),
            "the bundled host returned an invalid managed capability response");
  // The fake did run, to answer the capability query, but left no argument report. That report
  // comes from a real start, so its absence shows that the launch ended at verification.
  EXPECT_FALSE(fs::exists(report(".args")));
  // Beside this test program lies the unmarked fake: found through /proc/self/exe.
  EXPECT_EQ(error_of(th::launch_personal_host_with_args({})),
            "the bundled host does not support fail-closed managed startup; update Quorvel");
}

// Covers the gap between the first look at the capture lock and the start. The query takes time
// and another host can appear meanwhile, so the lock has to be read again after verification, for
// both kinds of host.
TEST_F(OwnedHost, AHostThatTookTheCaptureLockDuringVerificationIsNotJoinedByAnother) {
  struct Case {
    const char* name;
    bool policy;
    std::function<qv::Result<th::ManagedHostChild>(const fs::path&)> launch;
  } cases[] = {
      {"company host", true, [](const fs::path& l) { return th::launch_managed_host_from(l); }},
      {"Personal Host", false, [](const fs::path& l) { return th::launch_personal_host_from(l, {}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::reset_host_runtime();
    fs::create_directories(testsupport::host_runtime().session);
    if (c.policy) testsupport::write_company_host_policy();
    // Both files would survive from the previous round. An old .capability-started would let the
    // helper thread take the lock before the launch had looked at it, and an old .go would let the
    // query answer before the lock was taken.
    fs::remove(report(".capability-started"));
    fs::remove(report(".go"));
    install({.capability_wait_go = true});
    testsupport::IdleProcess other;
    // The lock is clear when the start begins and taken while the capability query runs.
    std::jthread other_host([&] {
      if (eventually([&] { return fs::exists(report(".capability-started")); }))
        testsupport::write_capture_lock(other.pid());
      // Written after the lock, so the query cannot finish while the lock is still clear. It is
      // written even when the wait above gave up, otherwise the fake would go on waiting for it.
      testsupport::write_file(report(".go"), "");
    });
    EXPECT_EQ(error_of(c.launch(launcher_)), "host process " + std::to_string(other.pid()) + " is already running");
    other_host.join();
    EXPECT_FALSE(fs::exists(report(".args"))) << "a second host was started";
  }
}

TEST_F(OwnedHost, StopOwnedWaitsAndKeepsAHostThatIgnoresSigterm) {
  install({.sigterm_delay_ms = 300, .sigterm_exit = 3});
  auto slow = th::launch_personal_host_from(launcher_, {});
  ASSERT_TRUE(slow);
  // The host must be up before it is told to stop: SIGTERM ends a program outright if its handler
  // is not yet installed.
  ASSERT_TRUE(eventually([&] { return fs::exists(report(".fds")); }));
  const auto start = std::chrono::steady_clock::now();
  auto status = slow->stop_owned(5s);
  ASSERT_TRUE(status && *status);
  EXPECT_EQ((*status)->code(), 3);
  // The clock was started before the signal, so at least the fake's 300 ms delay must have passed.
  // A shorter time would mean that stop_owned did not wait for the exit.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);

  // Reports of the first host would satisfy the waits below at once, before the second host had
  // written anything.
  fs::remove(report(".fds"));
  fs::remove(report(".ended"));
  install({.ignore_sigterm = true});
  auto stubborn = th::launch_personal_host_from(launcher_, {});
  ASSERT_TRUE(stubborn);
  ASSERT_TRUE(eventually([&] { return fs::exists(report(".fds")); }));
  // Running out of time is not an error: the result is good but holds no status. The handle stays
  // usable, as the try_wait and the signal 0 probe below show, and the host is left running.
  auto none = stubborn->stop_owned(500ms);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none) << "still running";
  EXPECT_FALSE(*stubborn->try_wait());
  EXPECT_EQ(::kill(stubborn->id(), 0), 0);
  // Dropping it closes the lifetime pipe, which this host does obey.
  { auto dropped = std::move(*stubborn); }
  ASSERT_TRUE(eventually([&] { return fs::exists(report(".ended")); }));
  EXPECT_EQ(lines_of(report(".ended")), std::vector<std::string>{"eof"});
}

TEST_F(OwnedHost, DroppingTheHandleEndsTheLifetimePipeWithoutASignal) {
  auto child = th::launch_personal_host_from(launcher_, {});
  ASSERT_TRUE(child);
  // Copied now because the handle is moved away below, while the last check still needs the
  // number.
  const pid_t pid = child->id();
  ASSERT_TRUE(eventually([&] { return fs::exists(report(".fds")); }));
  { auto dropped = std::move(*child); }
  ASSERT_TRUE(eventually([&] { return fs::exists(report(".ended")); }));
  EXPECT_EQ(lines_of(report(".ended")), std::vector<std::string>{"eof"});
  // The reaper thread collects it: the pid stops being our child.
  EXPECT_TRUE(eventually([&] { return ::waitpid(pid, nullptr, WNOHANG) < 0 && errno == ECHILD; }));
}

// A host that outlives its lifetime pipe and SIGTERM: the drop returns at once, its
// reaper and the controller's reader wait in the background, and the quit stops them.
TEST_F(OwnedHost, DroppingAHostThatNeverEndsLeavesNoThreadBehind) {
  install({.ignore_sigterm = true, .ignore_eof = true});
  const auto before = testsupport::thread_count();
  auto child = th::launch_personal_host_from(launcher_, {});
  ASSERT_TRUE(child) << error_of(child);
  const pid_t pid = child->id();
  ASSERT_TRUE(eventually([&] { return fs::exists(report(".fds")); }));

  // This host reacts neither to the closed pipe nor to SIGTERM, so a drop that waited for its end
  // would not return within the second.
  EXPECT_LT(testsupport::time_of([&] { auto dropped = std::move(*child); }), 1s);
  // The controller's reader stays too until the host's next line, unless that line
  // (its "host ready") was still unread.
  EXPECT_GE(qv_stream::background::size(), 1u) << "the reaper";
  EXPECT_EQ(::kill(pid, 0), 0) << "still running";
  EXPECT_FALSE(sr::launcher_controller()) << "nothing routes to it any more";

  // The host is still alive at this point, so the background threads must end because they were
  // told to. Killing it before this call would let the reaper finish by itself and prove nothing.
  EXPECT_LT(testsupport::time_of(qv_stream::background::stop_all), 1s);
  ::kill(pid, SIGKILL);  // the process handle's own reaper collects it
  EXPECT_TRUE(testsupport::threads_back_to(before));
  EXPECT_TRUE(eventually([&] { return ::waitpid(pid, nullptr, WNOHANG) < 0 && errno == ECHILD; }));
}

TEST_F(OwnedHost, AttendedEventsReachTheirWindow) {
  auto child = th::launch_personal_host_from(launcher_, {});
  ASSERT_TRUE(child);
  // The launch itself registered this controller; nothing in the test attaches it. The test keeps
  // its own reference, which is why the controller can still be questioned after the child is
  // gone.
  auto controller = sr::launcher_controller();
  ASSERT_TRUE(controller);
  ASSERT_TRUE(controller->alive());

  // The callback runs while the test polls the list, so both sides take this mutex.
  std::mutex mu;
  std::vector<std::string> seen;
  auto active = std::make_shared<std::atomic<bool>>(true);
  // The same number serves as window id and as the generation in the commands.
  const std::uint64_t id = sr::next_control_id();
  ASSERT_TRUE(controller->add_window(id, {[&](sr::AttendedEvent e) {
                                            std::lock_guard lock(mu);
                                            seen.push_back(e.type());
                                          },
                                          active}));
  // One window at a time. The id id + 1 is refused only while the first window is active; the same
  // id is accepted further down, once "stopped" has ended it.
  EXPECT_EQ(error_of(controller->add_window(id + 1, {})), "an attended window is already active");

  sr::AttendedCommand activate{.kind = sr::AttendedCommand::Kind::Activate, .generation = id};
  activate.config.assign(R"({"authority":"https://support.quorvel.example/"})");
  ASSERT_TRUE(controller->send(activate));
  // Waits for the answer to the activation before sending the stop, which fixes the order of the
  // two events compared below.
  ASSERT_TRUE(eventually([&] { std::lock_guard lock(mu); return seen.size() == 1; }));
  ASSERT_TRUE(controller->send({.kind = sr::AttendedCommand::Kind::Stop, .generation = id}));
  ASSERT_TRUE(eventually([&] { std::lock_guard lock(mu); return seen.size() == 2; }));
  EXPECT_EQ(seen, (std::vector<std::string>{"ready", "stopped"}));
  EXPECT_FALSE(active->load()) << "a terminal event ends the window";

  // A window still waiting when the host goes gets a final "stopped".
  auto second = std::make_shared<std::atomic<bool>>(true);
  ASSERT_TRUE(controller->add_window(id + 1, {[&](sr::AttendedEvent e) {
                                                std::lock_guard lock(mu);
                                                seen.push_back(e.type());
                                              },
                                              second}));
  { auto dropped = std::move(*child); }
  // These checks do not poll: by the time the drop returns, the controller must be dead and the
  // last event delivered.
  EXPECT_FALSE(controller->alive());
  EXPECT_FALSE(second->load());
  EXPECT_EQ(seen.back(), "stopped");
  EXPECT_EQ(error_of(controller->send({.kind = sr::AttendedCommand::Kind::Stop, .generation = id})), "owned Host has exited");
}

// Works on the text format alone. The blank after the closing brace in the first line is accepted,
// and of the two events checked runtime_failed is terminal while ready is not.
TEST(AttendedLines, EnvelopesAndCommands) {
  auto ok = sr::AttendedEvent::parse(R"({"generation":7,"event":{"type":"runtime_failed","phase":"control","code":"preparation"}} )");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->generation, 7u);
  EXPECT_TRUE(ok->terminal());
  EXPECT_FALSE(sr::AttendedEvent::parse(R"({"generation":7,"event":{"type":"ready","public_id":"1","expires_at":0}})")->terminal());
  // An extra key, a missing or negative generation, an unknown event type and a repeated key. The
  // generation ties an event to its window, so an envelope that is unclear about it is refused as
  // a whole.
  for (const char* bad : {R"({"generation":7,"event":{"type":"ready"},"x":1})", R"({"event":{"type":"ready"}})",
                          R"({"generation":-1,"event":{"type":"ready"}})", R"({"generation":1,"event":{"type":"shiny"}})",
                          R"({"generation":1,"generation":1,"event":{"type":"ready"}})"})
    EXPECT_FALSE(sr::AttendedEvent::parse(bad)) << bad;

  sr::AttendedCommand activate{.kind = sr::AttendedCommand::Kind::Activate, .generation = 3};
  activate.config.assign(R"({"password":"s3cret"})");
  // The configuration goes in as the JSON object it already is, not as a quoted string, and the
  // line feed ends the command. A detach has no configuration, so that key is left out.
  EXPECT_EQ(activate.to_line().view(), R"({"command":"activate","generation":3,"config":{"password":"s3cret"}})" "\n");
  const sr::AttendedCommand detach{.kind = sr::AttendedCommand::Kind::Detach, .generation = 4};
  EXPECT_EQ(detach.to_line().view(), R"({"command":"detach","generation":4})" "\n");

  auto pipe = qv::make_pipe();
  ASSERT_TRUE(pipe);
  sr::AttachedController c(std::move(pipe->write));
  sr::AttendedCommand huge{.kind = sr::AttendedCommand::Kind::Activate, .generation = 1};
  // With its two quotes the configuration alone is 4098 bytes, before the envelope is added. The
  // read end stays open in `pipe`, so the error comes from the size and not from a broken pipe.
  huge.config.assign("\"" + std::string(4096, 'x') + "\"");
  EXPECT_EQ(error_of(c.send(huge)), "attended command too large");
}

TEST(AttendedLines, ChildWithoutPipesIsRefused) {
  // Spawned without asking for any pipes, so there is no control channel to register, even though
  // the process itself started properly.
  auto child = qv::process::spawn({.program = "/bin/true"});
  ASSERT_TRUE(child);
  EXPECT_EQ(error_of(sr::register_attended_child(*child)), "owned Host control pipe unavailable");
}

}  // namespace
