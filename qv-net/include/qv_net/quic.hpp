// QUIC client connections on ngtcp2 0.12 + GnuTLS, carrying at most one bidirectional
// stream, configured by tls_config.hpp's QuicClientConfig. ngtcp2 0.12's API is pre-1.0,
// so all of it stays in quic.cpp behind this header.
// Thread contract: a Connection runs its own driver thread (packets, timers, keep-alive,
// retransmission); its methods may be called from any thread, and the blocking ones give
// up at their Until. Connection is shared (std::shared_ptr) by the halves that use it; the
// last owner's drop closes it with application code 0 and no reason.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "qv/error.hpp"
#include "qv_net/socket_address.hpp"
#include "qv_net/tls_config.hpp"

namespace qv_net::quic {

using Clock = std::chrono::steady_clock;

// Where a blocking call gives up: at the deadline (IoKind::TimedOut) or when a stop is
// requested (IoKind::Interrupted).
struct Until {
  Clock::time_point deadline = Clock::time_point::max();
  std::stop_token stop;

  static Until in(Clock::duration d, std::stop_token stop = {}) { return Until{Clock::now() + d, std::move(stop)}; }
};

// Found with Error::find<ConnectionEnded>() on every error of a connection that is over:
// closed by either side, timed out, or failed in the handshake or later.
struct ConnectionEnded {
  enum class Why { ClosedByPeer, ClosedLocally, TimedOut, Failed };
  Why why = Why::Failed;
  // The peer's CONNECTION_CLOSE, for ClosedByPeer.
  bool application = false;
  std::uint64_t code = 0;
  std::string reason;
};

// The peer reset the stream's receiving side; the connection itself may go on.
struct StreamReset {
  std::uint64_t code = 0;
};

class Connection {
 public:
  // Binds a UDP socket to `bind`, completes a handshake with `server`, sending
  // `server_name`, and returns once the handshake is complete and the peer selected the
  // configured protocol. The verifier sees the end-entity certificate after TLS checked the
  // handshake signature against its key; its refusal is the connect error. The socket's
  // family is the bind address's. Nothing stays open on failure.
  static qv::Result<std::shared_ptr<Connection>> connect(const SocketAddress& bind, const SocketAddress& server,
                                                         std::string_view server_name,
                                                         std::shared_ptr<const QuicClientConfig> config,
                                                         const Until& until);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Opens the connection's one bidirectional stream.
  qv::Status open_stream();

  // Hands every byte to the stream, waiting while flow control holds it back. Returns once
  // all of it has gone into packets (the driver retransmits what is lost).
  qv::Status write(std::string_view bytes, const Until& until = {});

  // Up to `max` bytes from the stream, waiting until at least one is there. `fin` marks
  // the peer's clean end of the stream once every byte before it was read. The stream's
  // flow-control window reopens as bytes are read here.
  struct Chunk {
    std::string bytes;
    bool fin = false;
  };
  qv::Result<Chunk> read(std::size_t max, const Until& until = {});

  // Sends CONNECTION_CLOSE with an application code and reason; later calls fail with
  // ConnectionEnded{ClosedLocally}. Does nothing on a connection that is already over.
  void close(std::uint64_t app_code, std::string_view reason);

  SocketAddress local_address() const;

  struct Impl;

 private:
  explicit Connection(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv_net::quic
