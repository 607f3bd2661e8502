// Shared by the control and attended sockets of the installed session service: the
// connection to a socket path and the 4-byte big-endian frame length. Private to
// qv_stream; stateless.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "qv/error.hpp"
#include "qv/fd.hpp"

namespace qv_stream::mac_session_service::service_socket {

// A connected stream socket (close-on-exec, blocking). A connection the listener's
// backlog holds up waits at most `limit`, then fails with IoKind::TimedOut.
qv::Result<qv::Fd> connect(const std::filesystem::path& path, std::chrono::milliseconds limit);

inline std::array<char, 4> encode_length(std::uint32_t n) {
  return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
}
inline std::uint32_t decode_length(const std::array<unsigned char, 4>& b) {
  return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | std::uint32_t{b[3]};
}

// Sets SO_RCVTIMEO or SO_SNDTIMEO; zero removes the limit.
qv::Status set_timeout(int fd, int option, std::chrono::milliseconds limit);

// Without a deadline the calls block (as long as the socket's own timeouts allow);
// with one they never wait past it, failing with IoKind::TimedOut.
using Deadline = std::optional<std::chrono::steady_clock::time_point>;
// Every byte, retrying interrupted and partial writes; never raises SIGPIPE.
qv::Status send_all(int fd, std::string_view bytes, Deadline deadline, std::string_view what);
// Exactly `len` bytes; the end of the stream first is IoKind::UnexpectedEof.
qv::Status recv_exact(int fd, char* out, std::size_t len, Deadline deadline, std::string_view what);

}  // namespace qv_stream::mac_session_service::service_socket
