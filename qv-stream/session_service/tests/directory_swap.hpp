// Swapping the service control directory under a launcher at a point the fake session
// service announces, for the tests of the sockets inside that directory.
#pragma once

#include <fcntl.h>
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
#include <string>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "qv/fd.hpp"
#include "testsupport/session_service.hpp"

namespace directory_swap {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Waits until the fake announces the hold `name`; false once `gone` is set (the
// launcher ended without reaching it) or, for a fake that failed, after a bound.
inline bool held(const testsupport::ServiceRoot& root, std::string_view name, const std::atomic<bool>* gone = nullptr) {
  const fs::path marker = root.work() / (std::string(name) + ".held");
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!fs::exists(marker)) {
    if ((gone && *gone) || std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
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

}  // namespace directory_swap
