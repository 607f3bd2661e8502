// The runtime directory, the capture lock and the configuration directory as the
// environment names them. A program of its own: they are resolved once per process, so
// its children must start from a process that never looked them up.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include <gtest/gtest.h>

#include "qv_stream/hostlock.hpp"
#include "qv_stream/managed_session.hpp"

namespace hostlock = qv_stream::hostlock;
namespace ms = qv_stream::managed_session;
namespace fs = std::filesystem;

namespace {

// Each case in a child of its own, whose first look fixes the caches.
void in_child(const char* profile, const char* home, const std::function<bool()>& body) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (profile) ::setenv("QUORVEL_PROFILE_DIR", profile, 1); else ::unsetenv("QUORVEL_PROFILE_DIR");
    if (home) ::setenv("HOME", home, 1); else ::unsetenv("HOME");
    _exit(body() ? 0 : 1);
  }
  int st = 0;
  ::waitpid(pid, &st, 0);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << (profile ? profile : "(unset)") << " / "
                                                     << (home ? home : "(unset)");
}

TEST(HostLock, SessionDirFollowsTheProfileButTheCaptureLockDoesNot) {
  const fs::path ordinary = "/h/Library/Application Support/Quorvel";
  in_child("/p", "/h", [&] {
    return hostlock::session_dir() == fs::path("/p/runtime") && hostlock::lock_path() == ordinary / "capture.lock" &&
           hostlock::ordinary_session_dir() == ordinary;
  });
  in_child("rel/p", "/h", [&] { return !hostlock::session_dir() && hostlock::lock_path() == ordinary / "capture.lock"; });
  in_child("", "/h", [&] { return !hostlock::session_dir() && hostlock::lock_path() == ordinary / "capture.lock"; });
  in_child(nullptr, "/h", [&] { return hostlock::session_dir() == ordinary; });
  in_child(nullptr, nullptr, [&] { return !hostlock::session_dir() && !hostlock::lock_path() && !hostlock::live_pid(); });
  // Fixed on first use: a later change of HOME is not seen.
  in_child(nullptr, "/h", [&] {
    const auto first = hostlock::session_dir();
    ::setenv("HOME", "/other", 1);
    return hostlock::session_dir() == first && hostlock::lock_path() == ordinary / "capture.lock";
  });
}

TEST(ManagedSession, LoadersWithoutAConfigurationDirectory) {
  in_child("relative", "/h", [] {
    auto policy = ms::load_host_policy();
    auto viewer = ms::load_viewer_credentials();
    return policy && !*policy && viewer && !*viewer;
  });
}

}  // namespace
