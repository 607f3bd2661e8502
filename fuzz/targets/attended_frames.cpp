// Frames the installed session service sends on the attended socket (hello, accepted,
// events), read from a real socket: any bytes end in a message or an error, never in a
// read past the frame or a wait for bytes that cannot come.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

#include "check.hpp"
#include "qv/fd.hpp"
#include "qv_stream/attended_socket.hpp"

namespace attended = qv_stream::mac_session_service::attended;

namespace {

// More than one whole frame and its prefix, and well within a socket buffer, so the
// input is written whole before the reader starts and the end of stream follows it.
constexpr std::size_t kMaxSentBytes = 2 * (attended::kMaxFrameBytes + 4);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto [choice, bytes] = qv_fuzz::select(qv_fuzz::text_of(data, size), 3);
  bytes = bytes.substr(0, kMaxSentBytes);
  int fds[2];
  QV_FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0, "no socket pair");
  const qv::Fd ours(fds[0]);
  const qv::Fd peer(fds[1]);
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(peer.get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(peer.get(), SHUT_WR);
  switch (choice) {
    case 0: (void)attended::read_hello(ours.get()); break;
    case 1: (void)attended::read_accepted(ours.get()); break;
    default: (void)attended::read_event(ours.get()); break;
  }
  return 0;
}
