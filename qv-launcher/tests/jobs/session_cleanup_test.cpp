// Signing out: the saved credentials of the program's profile, real viewer processes and
// the fake host holding the capture lock. The profile and home are resolved once per
// process, so the cases share them and each starts with them empty.
#include "jobs/session_cleanup.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <thread>

#include "domain/hosting.hpp"
#include "english_text.hpp"
#include "fakes.hpp"
#include "no_threads.hpp"
#include "receive.hpp"
#include "qv_net/origins.hpp"
#include "qv_stream/configdir.hpp"
#include "qv_stream/hostlock.hpp"
#include "qv_stream/settings.hpp"
#include "testsupport/eventually.hpp"
#include "testsupport/fake_host.hpp"
#include "testsupport/host_runtime.hpp"
#include "testsupport/temp_dir.hpp"

namespace qv_launcher::jobs::session_cleanup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::write_file;

// Sign-out is checked here in two halves. Removing the saved credentials runs through
// forget_local_credentials, whose outcome becomes the notice the user reads; ending sessions runs
// through end_sessions, first called directly and then as the job that start puts on the runner.
// Viewers are real sleep processes, so a case that leaves one alive has to kill it and wait for it
// itself. The credential text below carries the hosted company origin as its authority and a
// 64-character token.
const std::string kManagedViewer =
    R"({"version":2,"authority":")" + std::string(qv_net::kHostedCompanyOrigin) + R"(","viewer_token":")" +
    std::string(64, 'c') + "\"}";

// The arguments are the sleep time: "0" ends at once, "30" outlasts the case unless something
// kills it. A failed spawn throws because gtest's fatal assertions need a function returning void;
// gtest reports the exception as a failure of the case.
ViewerChild viewer(std::vector<std::string> args) {
  auto child = qv::process::spawn({.program = "/bin/sleep", .args = std::move(args)});
  if (!child) throw std::runtime_error(child.error().to_string());
  return ViewerChild{std::nullopt, std::move(*child)};
}

class Profile : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no case removes credentials from
  // a directory other than the test's own.
  void SetUp() override { ASSERT_EQ(qv_stream::configdir::dir(), config()) << "the profile is the program's"; }
  fs::path config() const { return testsupport::host_runtime().config; }

  // gtest builds a new fixture object for each case, so this member is constructed again before
  // every SetUp.
  testsupport::EmptyHostRuntime empty_profile_;
  testsupport::TempDir tmp_;
};

TEST_F(Profile, BothCredentialsAreRemoved) {
  write_file(config() / "managed-viewer.json", kManagedViewer);
  write_file(config() / "viewer-token", "viewer-a\n");
  const auto outcome = forget_local_credentials();
  // The streamed text is evaluated only when the expectation fails, so error() is not called on a
  // successful result.
  EXPECT_TRUE(outcome.company) << outcome.company.error().to_string();
  EXPECT_TRUE(outcome.personal) << outcome.personal.error().to_string();
  EXPECT_FALSE(fs::exists(config() / "managed-viewer.json"));
  EXPECT_FALSE(fs::exists(config() / "viewer-token"));
  EXPECT_EQ(account_effects::sign_out_removal_notice(outcome), std::nullopt);
}

// A credential path that cannot be removed (a directory stands where the file should be:
// the tests run as root, for whom permission bits prove nothing) fails its removal
// without keeping the other from being tried, and the notice names each file and why.
TEST_F(Profile, AFailedRemovalIsNamedAndTheOtherStillTried) {
  const std::string prefix =
      "Sign-out incomplete. Saved access could not be removed; retry sign-out before starting a new session: ";
  // The inner "x" makes the directory non-empty, so even a plain remove of the path would fail,
  // whoever runs it.
  fs::create_directories(config() / "managed-viewer.json" / "x");
  write_file(config() / "viewer-token", "viewer-a\n");
  auto outcome = forget_local_credentials();
  ASSERT_FALSE(outcome.company);
  EXPECT_TRUE(outcome.personal);
  EXPECT_FALSE(fs::exists(config() / "viewer-token"));
  EXPECT_EQ(testing::english(account_effects::sign_out_removal_notice(outcome)),
            prefix + "Company: " + (config() / "managed-viewer.json").string() + ": not a regular file");

  // The company directory is still in place from the first round, so now both removals fail and
  // the notice has to list both, company first, joined by "; ".
  fs::create_directories(config() / "viewer-token" / "x");
  outcome = forget_local_credentials();
  ASSERT_FALSE(outcome.company);
  ASSERT_FALSE(outcome.personal);
  EXPECT_EQ(testing::english(account_effects::sign_out_removal_notice(outcome)),
            prefix + "Company: " + (config() / "managed-viewer.json").string() + ": not a regular file" +
                "; Personal: " + (config() / "viewer-token").string() + ": not a regular file");
}

TEST_F(Profile, RunningViewersAreKilledAndReapedEndedOnesLeftAlone) {
  std::vector<ViewerChild> viewers;
  viewers.push_back(viewer({"0"}));
  viewers.push_back(viewer({"30"}));
  // Read now because the vector is moved into end_sessions below and viewers[1] cannot be used
  // after that.
  const pid_t running = viewers[1].child.pid();
  // The first viewer must have exited without being reaped before end_sessions sees it; otherwise
  // it would be just a second running viewer and the ended case would go untested.
  ASSERT_TRUE(testing::ended_unreaped(viewers[0].child.pid()));
  EXPECT_EQ(end_sessions(std::move(viewers), std::nullopt), std::vector<std::string>{});
  EXPECT_TRUE(testing::process_ended(running));
}

TEST_F(Profile, AHostThatIgnoresTheStopIsReported) {
  const fs::path host = testsupport::install_fake_host(tmp_ / "qv-host", {.ignore_sigterm = true}, {});
  // Made before the spawn so that the directory exists when the host comes to write its lock.
  fs::create_directories(qv_stream::hostlock::lock_path()->parent_path());
  auto child = qv::process::spawn({.program = host, .args = {"--require-personal-host", "--capture"},
                                   .in = qv::process::Stdio::Pipe});
  ASSERT_TRUE(child);
  // The lock is written once the host blocks SIGTERM.
  std::optional<std::int32_t> holder;
  // Waiting for the lock matters: a SIGTERM sent before the host blocks it would end the host, and
  // no error would be reported. The lambda also stores the pid it found in holder.
  ASSERT_TRUE(testsupport::eventually([&] { return (holder = qv_stream::hostlock::live_pid()).has_value(); }));
  // Ensures that the pid handed to end_sessions is the process spawned here, not one from a
  // leftover lock.
  ASSERT_EQ(holder, child->pid());
  // The 300 ms limit only keeps the case short; the message still speaks of 5 seconds.
  EXPECT_EQ(end_sessions({}, holder, 300ms), std::vector<std::string>{"host did not stop within 5 seconds"});
  (void)child->kill(SIGKILL);
  (void)child->wait();
}

TEST_F(Profile, NothingToEndStartsNothing) {
  testing::Harness h;
  // A non-empty start value, so that a write to the status by start would show even if it wrote an
  // empty text.
  std::string status = "before";
  std::vector<ViewerChild> none;
  EXPECT_FALSE(start(JobEnv{.runner = &h.jobs}, none, std::nullopt, 1, h->session_cleanup.tx, status));
  EXPECT_EQ(status, "before");
  EXPECT_EQ(h.jobs.size(), 0u);
}

// start moves the viewers out and sets the status before it returns, so both can be checked
// without waiting; only the completion message comes from the worker. The 7 passed in must come
// back in that message, which is how a receiver can tell one sign-out from another.
TEST_F(Profile, TheJobTakesTheViewersAndReportsWithItsGeneration) {
  testing::Harness h;
  std::string status;
  std::vector<ViewerChild> viewers;
  viewers.push_back(viewer({"30"}));
  ASSERT_TRUE(start(JobEnv{.runner = &h.jobs}, viewers, std::nullopt, 7, h->session_cleanup.tx, status));
  EXPECT_TRUE(viewers.empty());
  EXPECT_EQ(status, "Signed out — closing active Quorvel sessions…");
  auto done = testing::next(h->session_cleanup.rx);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->generation, 7u);
  EXPECT_TRUE(done->errors.empty());
}

// start returns true here as well: the failure arrives as an ordinary completion message with
// generation 7, not through the return value. The viewers must still belong to the caller, because
// no worker exists to end them.
TEST_F(Profile, WithoutAThreadTheViewersStayAndTheFailureIsReported) {
  testing::Harness h;
  std::string status;
  std::vector<ViewerChild> viewers;
  viewers.push_back(viewer({"30"}));
  const pid_t pid = viewers[0].child.pid();
  {
    // The inner block limits the thread shortage to this one start.
    testing::NoThreads no_threads;
    EXPECT_TRUE(start(JobEnv{.runner = &h.jobs}, viewers, std::nullopt, 7, h->session_cleanup.tx, status));
  }
  ASSERT_EQ(viewers.size(), 1u);
  // The same pid, still running, shows that the process was neither replaced nor killed on the
  // failed path.
  EXPECT_EQ(viewers[0].child.pid(), pid);
  EXPECT_TRUE(viewers[0].child.running());
  // No wait is needed: with no worker, the message has to be in the channel already when start
  // returns.
  const auto done = h->session_cleanup.rx.try_recv();
  ASSERT_TRUE(done);
  EXPECT_EQ(done->generation, 7u);
  ASSERT_EQ(done->errors.size(), 1u);
  EXPECT_EQ(i18n::english(done->errors[0]), "sessions were not closed: " + testing::NoThreads::reason());
  (void)viewers[0].child.kill(SIGKILL), (void)viewers[0].child.wait();
}

// A sleep process stands in as the lock holder, since the lock file needs only the pid of a live
// process. live_pid is asserted first so that the empty answer from personal_host_to_stop comes
// from the settings written above and not from a missing host.
TEST_F(Profile, WithAProfileOverrideTheHostIsLeftRunning) {
  write_file(qv_stream::settings::host_path(), "signal = " + std::string(qv_net::kHostedDirectory) + "\n");
  auto holder = qv::process::spawn({.program = "/bin/sleep", .args = {"30"}});
  ASSERT_TRUE(holder);
  write_file(*qv_stream::hostlock::lock_path(), std::to_string(holder->pid()));
  ASSERT_TRUE(qv_stream::hostlock::live_pid());
  EXPECT_EQ(personal_host_to_stop(hosting::State{}), std::nullopt);
  (void)holder->kill(SIGKILL);
  (void)holder->wait();
}

}  // namespace
}  // namespace qv_launcher::jobs::session_cleanup
