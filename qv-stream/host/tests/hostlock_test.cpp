/*
 * Reads pids out of lock files and stops the processes they name, using real files in a temporary
 * directory and real forked children. A test forks a FakeHost first, because the lock's content is
 * that child's pid, and then calls live_pid_at or stop_expected_pid_at on the lock. The outcome is
 * judged by the returned value, by whether the lock file survived, and by the child itself: still
 * running, or holding a pending SIGTERM. The OnTerm mode picks how the child answers SIGTERM,
 * which decides whether a stop succeeds or runs into its time limit.
 */
#include "qv_stream/hostlock.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "testsupport/temp_dir.hpp"

namespace hostlock = qv_stream::hostlock;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::TempDir;

namespace {

// A stand-in for a host process: a forked child that reports ready on a pipe, then
// either waits forever, ignores SIGTERM, keeps it blocked (so a SIGTERM sent stays
// pending where the test can see it), or removes `lock` 120 ms after SIGTERM.
enum class OnTerm { Die, Ignore, Block, RemoveLockLate };

class FakeHost {
 public:
  // Returns only after the child has written its ready byte, so the signal setup for the mode is
  // in place before a test can send SIGTERM.
  explicit FakeHost(OnTerm mode, fs::path lock = {}) {
    int p[2];
    if (::pipe(p) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(p[0]);
      sigset_t set;
      sigemptyset(&set);
      sigaddset(&set, SIGTERM);
      if (mode == OnTerm::Ignore) ::signal(SIGTERM, SIG_IGN);
      // sigwait needs the signal blocked beforehand; unblocked, a SIGTERM would kill the child
      // before it could remove the lock.
      if (mode == OnTerm::RemoveLockLate || mode == OnTerm::Block) ::sigprocmask(SIG_BLOCK, &set, nullptr);
      (void)!::write(p[1], "r", 1);
      if (mode == OnTerm::RemoveLockLate) {
        int sig = 0;
        ::sigwait(&set, &sig);
        ::usleep(120'000);
        ::unlink(lock.c_str());
        // _exit skips the exit handlers and static destructors the child inherited from the test
        // process.
        _exit(0);
      }
      for (;;) ::pause();
    }
    ::close(p[1]);
    // The parent has closed its own write end, so this read also ends, with end of file, if the
    // child dies before reporting.
    char c;
    (void)!::read(p[0], &c, 1);
    ::close(p[0]);
  }
  ~FakeHost() { stop(); }
  pid_t pid() const { return pid_; }
  // Signal 0 also reaches a zombie, so the waitpid result is what tells a running child (0) from
  // one that has exited.
  bool alive() const { return pid_ > 0 && ::kill(pid_, 0) == 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }
  // A SIGTERM sent to a Block host waits in its process-wide pending set.
  bool sigterm_pending() const {
    const std::string status = testsupport::read_file(fs::path("/proc") / std::to_string(pid_) / "status");
    const auto at = status.find("ShdPnd:");
    if (at == std::string::npos) return false;
    // The mask is hexadecimal with signal n at bit n - 1: SIGTERM is 15, so a pending one shows as
    // 0x4000. The 7 skips the label itself, and stoull skips the white space after it.
    return (std::stoull(status.substr(at + 7), nullptr, 16) >> (SIGTERM - 1)) & 1;
  }
  // SIGKILL can be neither blocked nor ignored, so this ends a child in any mode. Reaping it makes
  // the pid vanish, and the -1 turns the destructor's later call into a no-op.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

TEST(HostLock, LivePidReadsOnlyWellFormedLocksOfLiveProcesses) {
  TempDir t;
  FakeHost host(OnTerm::Die);
  const std::string pid = std::to_string(host.pid());
  const fs::path lock = t / "capture.lock";
  struct Case {
    std::string text;
    bool live;
  } cases[] = {
      {" " + pid + "\n", true}, {"+" + pid, true}, {pid + "x", false}, {"", false}, {"+", false},
      {"+-" + pid, false}, {"99999999999", false}, {std::to_string(::getpid()), false},
      {"0", false}, {"-" + pid, false},  // 0 and negatives would probe process groups
  };
  for (const auto& c : cases) {
    testsupport::write_file(lock, c.text);
    EXPECT_EQ(hostlock::live_pid_at(lock), c.live ? std::optional<std::int32_t>(host.pid()) : std::nullopt) << c.text;
    EXPECT_TRUE(fs::exists(lock)) << "only a lock of a vanished process is deleted: " << c.text;
  }
  // Init exists for every user: alive, whether probed as root or refused with EPERM.
  testsupport::write_file(lock, "1\n");
  EXPECT_EQ(hostlock::live_pid_at(lock), 1);
  EXPECT_FALSE(hostlock::live_pid_at(t / "absent"));
}

TEST(HostLock, LivePidDeletesTheLockOfAVanishedHost) {
  TempDir t;
  FakeHost host(OnTerm::Die);
  // Copied first, since stop() resets the stored pid to -1.
  const pid_t gone = host.pid();
  host.stop();
  testsupport::write_file(t / "capture.lock", std::to_string(gone) + "\n");
  EXPECT_FALSE(hostlock::live_pid_at(t / "capture.lock"));
  EXPECT_FALSE(fs::exists(t / "capture.lock"));
}

TEST(HostLock, LivePidNeitherFollowsLinksNorBlocksNorReadsUnbounded) {
  TempDir t;
  FakeHost host(OnTerm::Die);
  testsupport::write_file(t / "real", std::to_string(host.pid()));
  ASSERT_EQ(::symlink((t / "real").c_str(), (t / "link").c_str()), 0);
  ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0600), 0);  // no writer: a blocking open would hang
  // Leading white space alone is accepted in a lock, so it is the length before the pid that gets
  // this file refused.
  testsupport::write_file(t / "big", std::string(8192, ' ') + std::to_string(host.pid()));
  EXPECT_EQ(hostlock::live_pid_at(t / "real"), host.pid());
  for (const char* name : {"link", "fifo", "big"}) {
    EXPECT_FALSE(hostlock::live_pid_at(t / name)) << name;
    // symlink_status looks at the link itself, not at its target.
    EXPECT_TRUE(fs::exists(fs::symlink_status(t / name))) << name;
  }
}

TEST(HostLock, StopExpectedPidSignalsOnlyTheHolderNamed) {
  TempDir t;
  const fs::path lock = t / "capture.lock";
  FakeHost other(OnTerm::Die);
  testsupport::write_file(lock, std::to_string(other.pid()));
  EXPECT_FALSE(hostlock::stop_expected_pid_at(lock, 0, 1s));
  EXPECT_FALSE(hostlock::stop_expected_pid_at(lock, -1, 1s));
  // True here means the expected pid does not hold the lock, so there is nothing to stop.
  EXPECT_TRUE(hostlock::stop_expected_pid_at(lock, other.pid() + 100000, 1s));
  EXPECT_TRUE(other.alive()) << "a different holder is never signalled";
  // Nor is the expected process once the lock no longer names it, whatever else the lock holds.
  FakeHost expected(OnTerm::Block);
  // Another live pid, malformed text, and no lock at all, for which the empty string stands.
  for (const std::string& content : {std::to_string(other.pid()), std::string("42x"), std::string()}) {
    if (content.empty())
      fs::remove(lock);
    else
      testsupport::write_file(lock, content);
    EXPECT_TRUE(hostlock::stop_expected_pid_at(lock, expected.pid(), 1s)) << content;
    EXPECT_FALSE(expected.sigterm_pending()) << "signalled while the lock held '" << content << "'";
  }
  EXPECT_TRUE(other.alive());
  // The same process is signalled once the lock names it.
  testsupport::write_file(lock, std::to_string(expected.pid()));
  // The blocked SIGTERM leaves both process and lock in place, so the 100 ms run out and the
  // result is false.
  EXPECT_FALSE(hostlock::stop_expected_pid_at(lock, expected.pid(), 100ms));
  EXPECT_TRUE(expected.sigterm_pending());
}

TEST(HostLock, StopExpectedPidWaitsForTheLockToGo) {
  TempDir t;
  const fs::path lock = t / "capture.lock";
  FakeHost host(OnTerm::RemoveLockLate, lock);
  testsupport::write_file(lock, std::to_string(host.pid()) + "\n");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(hostlock::stop_expected_pid_at(lock, host.pid(), 5s));
  const auto took = std::chrono::steady_clock::now() - start;
  // The lock goes no sooner than 120 ms after the signal; ending well under the 5 s limit shows
  // that the wait follows the lock, not the deadline.
  EXPECT_GE(took, 120ms);
  EXPECT_LT(took, 2s);
}

TEST(HostLock, StopExpectedPidGivesUpOnAHostIgnoringSigterm) {
  TempDir t;
  const fs::path lock = t / "capture.lock";
  FakeHost host(OnTerm::Ignore);
  testsupport::write_file(lock, std::to_string(host.pid()));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(hostlock::stop_expected_pid_at(lock, host.pid(), 300ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  // Running out of time does not escalate to a signal the host cannot ignore.
  EXPECT_TRUE(host.alive());
}

}  // namespace
