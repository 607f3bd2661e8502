/*
 * Runs a D-Bus daemon for a test and stops it on destruction. start() spawns the daemon with its
 * output on a pipe and keeps the address from the first line it prints. make_session_bus() puts
 * that address into this process's environment, so it has to run before code that looks the
 * session bus up.
 */
#include "testsupport/private_bus.hpp"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

namespace testsupport {

namespace {

using namespace std::chrono_literals;

constexpr char kDaemon[] = "/usr/bin/dbus-daemon";
constexpr auto kStartLimit = 10s;
constexpr auto kStopLimit = 5s;
constexpr std::size_t kMaxAddressBytes = 4096;

// The first line the daemon prints, without its line feed.
qv::Result<std::string> read_address(int fd) {
  std::string line;
  // One deadline covers the whole read, so output that trickles in does not extend it.
  const auto end = std::chrono::steady_clock::now() + kStartLimit;
  for (;;) {
    // The line may arrive in pieces, so the search covers all bytes gathered so far; those after
    // the line feed are dropped.
    if (const auto nl = line.find('\n'); nl != std::string::npos) return line.substr(0, nl);
    if (line.size() > kMaxAddressBytes) return qv::fail("dbus-daemon printed no address line");
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left <= 0ms) return qv::fail("dbus-daemon printed no address in time");
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) < 0) {
      if (errno == EINTR) continue;
      return qv::fail_errno(errno, "wait for dbus-daemon's address");
    }
    char buf[512];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return qv::fail_errno(errno, "read dbus-daemon's address");
    if (n == 0) return qv::fail("dbus-daemon ended before it printed its address");
    line.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace

qv::Result<PrivateBus> PrivateBus::start() {
  qv::process::SpawnOptions opt;
  opt.program = kDaemon;
  // With --nofork the daemon stays the direct child, so the signals and waits in stop() reach it.
  opt.args = {"--session", "--nofork", "--print-address"};
  opt.in = qv::process::Stdio::Null;
  opt.out = qv::process::Stdio::Pipe;
  opt.err = qv::process::Stdio::Null;  // it warns that it cannot raise its descriptor limit
  auto child = qv::process::spawn(opt);
  if (!child) return qv::fail(std::move(child.error()).context("start dbus-daemon"));
  PrivateBus bus;
  bus.daemon_ = std::move(*child);
  auto address = read_address(bus.daemon_.stdout_pipe().get());
  if (!address) return qv::fail(std::move(address.error()));  // the drop ends the daemon
  bus.address_ = std::move(*address);
  return bus;
}

PrivateBus::~PrivateBus() { stop(); }

void PrivateBus::make_session_bus() const { ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1); }

void PrivateBus::stop() {
  // A daemon that has ended needs no signal, so an explicit stop() can be followed by the
  // destructor's.
  if (!daemon_.running()) return;
  (void)daemon_.kill(SIGTERM);
  // An error while waiting is treated like a timeout.
  if (auto ended = daemon_.wait_for(kStopLimit); !ended || !*ended) {
    (void)daemon_.kill(SIGKILL);
    (void)daemon_.wait();
  }
}

}  // namespace testsupport
