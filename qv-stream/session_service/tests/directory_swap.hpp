// Swapping the service control directory under a launcher at a point the fake session
// service announces, for the tests of the sockets inside that directory.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "qv/fd.hpp"
#include "testsupport/inotify.hpp"
#include "testsupport/session_service.hpp"

namespace directory_swap {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Waits until the fake announces the hold `name`; false once `gone` is set (the
// launcher ended without reaching it) or, for a fake that failed, after a bound.
// `polling` turns true once the wait allocates nothing more: a test's fork must wait for it,
// since a child forked while this thread holds the allocator's lock is stuck on it.
inline bool held_at(const fs::path& marker, const std::atomic<bool>* gone = nullptr,
                    std::atomic<bool>* polling = nullptr) {
  const auto until = std::chrono::steady_clock::now() + 10s;
  if (polling) *polling = true;
  while (!fs::exists(marker)) {
    if ((gone && *gone) || std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}
inline bool held(const testsupport::ServiceRoot& root, std::string_view name, const std::atomic<bool>* gone = nullptr) {
  return held_at(root.work() / (std::string(name) + ".held"), gone);
}
inline void release(const testsupport::ServiceRoot& root, std::string_view name) {
  std::ofstream(root.work() / (std::string(name) + ".release")) << "go\n";
}

// A connection to `path`; none once the listener's backlog is full (or on any error).
inline qv::Fd connect_to(const fs::path& path, bool wait) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  qv::Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (wait ? 0 : SOCK_NONBLOCK), 0));
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return qv::Fd();
  return fd;
}

// Another control directory, as valid as the proved one and holding the service's own
// listening sockets (second links): only the directory's identity differs.
inline fs::path make_replacement(const testsupport::ServiceRoot& root) {
  const fs::path other = root.state_dir() / "service-control.other";
  fs::create_directory(other);
  EXPECT_EQ(::chown(other.c_str(), testsupport::kEnrolledUid, testsupport::kEnrolledGid), 0);
  EXPECT_EQ(::chmod(other.c_str(), 0700), 0);
  for (const char* name : {"service.sock", "attended.sock"})
    EXPECT_EQ(::link((root.control_dir() / name).c_str(), (other / name).c_str()), 0) << name << ": " << std::strerror(errno);
  return other;
}

// Trades the two directories in one step: the socket paths resolve at every moment.
inline void exchange(const fs::path& a, const fs::path& b) {
  ASSERT_EQ(::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE), 0) << std::strerror(errno);
}

// When the directory changes under the launcher: before its connection (swapped once it
// has proved the directory, put back while the service holds at the hold point), or
// after its connection was checked (swapped while the service holds).
enum class Swap { BeforeTheConnection, WhileHeld };

// Runs `launcher` (as the enrolled user) while the control directory is swapped `when`,
// and returns what it returned; nothing (the failure added) when the swap could not be
// set up. `hold` is the fake's hold point the launcher's request reaches; `queue_on` is
// the socket whose backlog the test fills so the launcher's connect waits (the fake's
// first case on the control socket must hold at "busy").
inline std::optional<std::string> run_swapped(const testsupport::ServiceRoot& root, const fs::path& other, Swap when,
                                              std::string_view hold, const fs::path& queue_on,
                                              const std::function<std::string()>& launcher) {
  const fs::path dir = root.control_dir();
  std::vector<qv::Fd> queued;
  qv::Fd opened;  // notified when the launcher opens the control directory to prove it
  if (when == Swap::BeforeTheConnection) {
    // Taken first: without it the swap would wait for an event that never comes.
    auto instance = testsupport::inotify_instance();
    if (!instance) {
      ADD_FAILURE() << instance.error().to_string();
      return std::nullopt;
    }
    opened = std::move(*instance);
    // The service busy with a first caller and the backlog full: the launcher's connect
    // cannot complete until the test lets the service go on.
    queued.push_back(connect_to(dir / "service.sock", true));
    if (!held(root, "busy")) {
      ADD_FAILURE() << "the service never held its first caller";
      return std::nullopt;
    }
    while (qv::Fd fd = connect_to(queue_on, false)) queued.push_back(std::move(fd));
    if (auto watched = testsupport::inotify_watch(opened, dir, IN_OPEN | IN_ONLYDIR); !watched) {
      ADD_FAILURE() << watched.error().to_string();
      return std::nullopt;
    }
  }
  std::atomic<bool> launcher_done{false}, polling{false};
  const fs::path held_marker = root.work() / (std::string(hold) + ".held");
  std::thread changer([&] {
    if (when == Swap::BeforeTheConnection) {
      pollfd p{opened.get(), POLLIN, 0};
      polling = true;
      EXPECT_EQ(::poll(&p, 1, 10'000), 1) << "the launcher never proved the directory";
      exchange(dir, other);
      release(root, "busy");
      // Shut down rather than closed: the launcher's forked child holds copies.
      for (const auto& fd : queued) ::shutdown(fd.get(), SHUT_RDWR);
      // A launcher that checks after connecting never reaches the hold; one that does
      // not is held until the directory is back.
      if (held(root, hold, &launcher_done)) exchange(dir, other);
    } else {
      EXPECT_TRUE(held_at(held_marker, nullptr, &polling));
      exchange(dir, other);
    }
    release(root, hold);
  });
  while (!polling) std::this_thread::yield();
  const std::string got = testsupport::run_as_enrolled(launcher);
  launcher_done = true;
  changer.join();
  return got;
}

}  // namespace directory_swap
