// The self-hosted directory's transport: QUIC to a literal socket address, trusted only by
// its pinned certificate fingerprint, one bidirectional stream carrying 4-byte-length frames
// (framing.hpp). transport::connect uses it for every address that is not a hosted URL.
// Thread rule: a QuicConnection is used by one thread at a time (the stream's frame state
// is not shared); the QUIC connection under it runs its own driver.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "qv/error.hpp"
#include "qv_net/fingerprint.hpp"
#include "qv_net/quic.hpp"
#include "qv_net/tls_config.hpp"
#include "qv_signal/framing.hpp"
#include "qv_signal/transport.hpp"

namespace qv_signal::quic {

// The pinned fingerprint as typed in `signal-fp`: exactly 64 hexadecimal characters of
// either case. "server fingerprint must be 64 hex chars, got {}" (length in bytes) or
// "invalid digit found in string".
qv::Result<qv_net::Fingerprint> parse_fingerprint(std::string_view text);

class QuicConnection final : public transport::Connection {
 public:
  explicit QuicConnection(std::shared_ptr<qv_net::quic::Connection> conn) : conn_(std::move(conn)) {}
  // Dropping it closes the QUIC connection with code 0 and no reason.
  ~QuicConnection() override = default;

  // Frames the request and writes all of it; the stream stays open for more answers.
  qv::Status send(const Request& request, const transport::Deadline& deadline) override;
  // The next frame's response. Nothing when the stream finished or the connection ended
  // before a frame began; an error when either happens inside a frame, when the stream is
  // reset, or for an oversized length or an undecodable body. Errors leave the connection
  // open; after a framing error the stream is out of step and every later call fails the same.
  qv::Result<std::optional<Response>> recv(const transport::Deadline& deadline) override;
  // Application close, code 0, reason "done".
  void close(const transport::Deadline& deadline) override;
  void close(std::uint64_t code, std::string_view reason) { conn_->close(code, reason); }

 private:
  // Constant after construction
  std::shared_ptr<qv_net::quic::Connection> conn_;
  // Stream bytes cut into frames; kept across calls, so a deadline inside a frame loses nothing.
  FrameReader frames_;
  bool fin_ = false;
  std::optional<qv::Error> out_of_step_;  // an oversized length, reported after earlier frames
};

// Connects to `directory` ("ip:port", "[v6]:port"; names are not resolved) from the
// unspecified address of the directory's family, port 0, pinned to `fingerprint`, with the
// control transport configuration, and opens the stream. The deadline bounds the handshake.
qv::Result<std::unique_ptr<QuicConnection>> connect(std::string_view directory, std::string_view fingerprint,
                                                    const transport::Deadline& deadline);
// The same with another transport configuration (tests shorten the idle time-out).
qv::Result<std::unique_ptr<QuicConnection>> connect(std::string_view directory, std::string_view fingerprint,
                                                    const qv_net::TransportConfig& transport,
                                                    const transport::Deadline& deadline);

// The core's wait limit for a transport deadline (its clock may be a test's).
qv_net::quic::Until until_of(const transport::Deadline& deadline);

}  // namespace qv_signal::quic
