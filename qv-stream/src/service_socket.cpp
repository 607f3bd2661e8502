/*
 * Connects a stream socket to a Unix-domain path and bounds the time the connect may wait. connect
 * sets a send timeout through set_timeout, connects, and clears the timeout again, so the returned
 * descriptor has no send limit until the caller sets one.
 */
#include "service_socket.hpp"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qv_stream::mac_session_service::service_socket {

qv::Result<qv::Fd> connect(const std::filesystem::path& path, std::chrono::milliseconds limit) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& p = path.native();
  // Using >= keeps one zero byte after the path, as addr starts out zeroed: a 108-byte sun_path
  // takes at most 107 characters.
  if (p.size() >= sizeof addr.sun_path) return qv::fail_io(qv::IoKind::InvalidInput, "socket path too long: " + p);
  std::memcpy(addr.sun_path, p.data(), p.size());
  qv::Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return qv::fail_errno(errno, "create socket");
  // A Unix-domain connect waits for room in the backlog for at most the send timeout.
  if (auto st = set_timeout(fd.get(), SO_SNDTIMEO, std::max(limit, std::chrono::milliseconds(1))); !st)
    return std::unexpected(st.error());
  while (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno == EINTR) continue;
    // On a blocking Unix-domain socket this is how an expired send timeout shows up.
    if (errno == EAGAIN) return qv::fail_io(qv::IoKind::TimedOut, "connect " + p + ": timed out");
    return qv::fail_errno(errno, "connect " + p);
  }
  if (auto st = set_timeout(fd.get(), SO_SNDTIMEO, std::chrono::milliseconds(0)); !st) return std::unexpected(st.error());
  return fd;
}

qv::Status set_timeout(int fd, int option, std::chrono::milliseconds limit) {
  // 1500 ms becomes 1 s and 500000 us. A zero timeval means no limit at all, which is why connect
  // raises its limit to at least 1 ms and later passes 0 to clear it.
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>(limit.count() % 1000 * 1000);
  if (::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) != 0) return qv::fail_errno(errno, "set socket timeout");
  return {};
}

}  // namespace qv_stream::mac_session_service::service_socket
