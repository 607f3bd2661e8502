/*
 * Connects to a Unix-domain stream socket and moves exact byte counts over it, with or without a
 * deadline. With one, `send_all` and `recv_exact` use non-blocking calls and leave the waiting to
 * `wait_for`; without one, they follow the descriptor's own blocking mode and timeouts.
 */
#include "service_socket.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qv_stream::mac_session_service::service_socket {

namespace {

// Recomputes the remaining time on every pass, so a signal that interrupts `poll` does not extend
// the wait. Errors and hang-ups also count as ready; the caller's next send or receive reports
// them.
qv::Status wait_for(int fd, short events, std::chrono::steady_clock::time_point deadline, std::string_view what) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return qv::fail_io(qv::IoKind::TimedOut, std::string(what) + ": timed out");
    pollfd p{fd, events, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r > 0) return {};
    if (r < 0 && errno != EINTR) return qv::fail_errno(errno, what);
  }
}

}  // namespace

qv::Result<qv::Fd> connect(const std::filesystem::path& path, std::chrono::milliseconds limit) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& p = path.native();
  // Leaves room for the terminating zero that the cleared `addr` provides: a 108-byte field takes
  // at most 107 characters.
  if (p.size() >= sizeof addr.sun_path) return qv::fail_io(qv::IoKind::InvalidInput, "socket path too long: " + p);
  std::memcpy(addr.sun_path, p.data(), p.size());
  qv::Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return qv::fail_errno(errno, "create socket");
  // A Unix-domain connect waits for room in the backlog for at most the send timeout.
  if (auto st = set_timeout(fd.get(), SO_SNDTIMEO, std::max(limit, std::chrono::milliseconds(1))); !st)
    return std::unexpected(st.error());
  while (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno == EINTR) continue;
    // This is how an expired send timeout shows up.
    if (errno == EAGAIN) return qv::fail_io(qv::IoKind::TimedOut, "connect " + p + ": timed out");
    return qv::fail_errno(errno, "connect " + p);
  }
  // Zero removes the timeout, so it does not cut short later sends.
  if (auto st = set_timeout(fd.get(), SO_SNDTIMEO, std::chrono::milliseconds(0)); !st) return std::unexpected(st.error());
  return fd;
}

qv::Status set_timeout(int fd, int option, std::chrono::milliseconds limit) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
  // The remainder becomes microseconds: 1500 ms gives 1 s and 500000 µs.
  tv.tv_usec = static_cast<suseconds_t>(limit.count() % 1000 * 1000);
  if (::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) != 0) return qv::fail_errno(errno, "set socket timeout");
  return {};
}

qv::Status send_all(int fd, std::string_view bytes, Deadline deadline, std::string_view what) {
  // `MSG_NOSIGNAL` turns a closed peer into an error return instead of a `SIGPIPE` that could end
  // the process.
  const int flags = MSG_NOSIGNAL | (deadline ? MSG_DONTWAIT : 0);
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), flags);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) return qv::fail_io(qv::IoKind::Other, "failed to write whole buffer");
    if (errno == EINTR) continue;
    if (!deadline || errno != EAGAIN) return qv::fail_errno(errno, what);
    if (auto st = wait_for(fd, POLLOUT, *deadline, what); !st) return st;
  }
  return {};
}

qv::Status recv_exact(int fd, char* out, std::size_t len, Deadline deadline, std::string_view what) {
  const int flags = deadline ? MSG_DONTWAIT : 0;
  while (len > 0) {
    const ssize_t n = ::recv(fd, out, len, flags);
    if (n > 0) {
      out += n;
      len -= static_cast<std::size_t>(n);
      continue;
    }
    // The peer closed before `len` bytes arrived; `out` may already be partly filled.
    if (n == 0) return qv::fail_io(qv::IoKind::UnexpectedEof, "unexpected end of file");
    if (errno == EINTR) continue;
    if (!deadline || errno != EAGAIN) return qv::fail_errno(errno, what);
    if (auto st = wait_for(fd, POLLIN, *deadline, what); !st) return st;
  }
  return {};
}

}  // namespace qv_stream::mac_session_service::service_socket
