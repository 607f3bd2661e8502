// Where no profile is named, Team enrollment reads only the given directory's capture
// lock. A program of its own: the profile is resolved once per process, and every other
// program of these tests names one.
#include "qv_stream/enrollment_files.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "testsupport/host_runtime.hpp"
#include "testsupport/temp_dir.hpp"

namespace te = qv_stream::team_enrollment;
namespace fs = std::filesystem;
using testsupport::TempDir;

namespace {

std::string files_message(const qv::Error& e) { return e.to_string(); }

// A pid that is certainly gone: a child that exited and was reaped.
pid_t exited_pid() {
  const pid_t pid = ::fork();
  if (pid == 0) _exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

// Without a profile override only the given directory's capture lock is read.
TEST(RunningHost, CaptureLockTable) {
  ::unsetenv("QUORVEL_PROFILE_DIR");
  TempDir t;
  const fs::path lock = t / "capture.lock";
  const std::string p = lock.string();
  testsupport::IdleProcess host;
  const std::string running = "host process " + std::to_string(host.pid()) + " is running; stop it before Team enrollment";
  struct Case {
    std::string content;
    std::string expected;  // empty: success
  } cases[] = {
      {"  " + std::to_string(host.pid()) + " \n", running},
      {"+" + std::to_string(host.pid()), running},
      {"0", "capture lock contains an invalid process id"},
      {"-5", "capture lock contains an invalid process id"},
      {"abc", "capture lock contains an invalid process id"},
      {"", "capture lock contains an invalid process id"},
      {"99999999999", "capture lock contains an invalid process id"},
      {std::to_string(exited_pid()), ""},
      {std::string(33, '1'), p + " must be a bounded regular file"},
  };
  EXPECT_TRUE(te::ensure_host_is_stopped(t.path())) << "no lock: nothing runs";
  for (const auto& c : cases) {
    testsupport::write_file(lock, c.content, 0644);
    auto r = te::ensure_host_is_stopped(t.path());
    if (c.expected.empty()) {
      EXPECT_TRUE(r) << c.content << ": " << files_message(r.error());
    } else {
      ASSERT_FALSE(r) << c.content;
      EXPECT_EQ(files_message(r.error()), c.expected) << c.content;
    }
  }
  if (::geteuid() == 0) {
    testsupport::write_file(lock, "1", 0600);
    ASSERT_EQ(::chown(lock.c_str(), 65534, 65534), 0);
    auto foreign = te::ensure_host_is_stopped(t.path());
    ASSERT_FALSE(foreign);
    EXPECT_EQ(files_message(foreign.error()), p + " must be owned by this user");
  }
}

}  // namespace
