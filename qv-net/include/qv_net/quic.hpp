// QUIC client connections on ngtcp2 0.12 + GnuTLS, carrying at most one bidirectional
// stream. ngtcp2 0.12's API is pre-1.0, so all of it stays in quic.cpp behind this header.
// Thread contract: a Connection runs its own driver thread (packets, timers, keep-alive,
// retransmission); its methods may be called from any thread, and the blocking ones give
// up at their Until. Connection is shared (std::shared_ptr) by the halves that use it; the
// last owner's drop closes it with application code 0 and no reason.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "qv/error.hpp"

namespace qv_net::quic {

using Clock = std::chrono::steady_clock;

// The TLS and transport side of a client connection. TLS 1.3 only; no client certificate;
// no certificate authority is consulted.
struct Options {
  // Sees the end-entity certificate's DER during the handshake; an error refuses the peer
  // and becomes the connection's error. TLS has already checked the handshake signature
  // against that certificate's key.
  std::function<qv::Status(std::span<const std::uint8_t> der)> verify_certificate;
  // The one application protocol offered; a server that selects another, or none, fails
  // the handshake.
  std::string alpn;
  std::string tls_priority;  // GnuTLS priority string; TLS 1.3 without compatibility mode
  // A connection without packets from the peer for this long is gone.
  std::chrono::milliseconds max_idle_timeout{0};
  // A keep-alive goes out when nothing else was sent for this long; zero sends none.
  std::chrono::milliseconds keep_alive_interval{0};
};

// Where a blocking call gives up: at the deadline (IoKind::TimedOut) or when a stop is
// requested (IoKind::Interrupted).
struct Until {
  Clock::time_point deadline = Clock::time_point::max();
  std::stop_token stop;

  static Until in(Clock::duration d, std::stop_token stop = {}) { return Until{Clock::now() + d, std::move(stop)}; }
};

// A literal IP socket address ("192.0.2.1:443", "[2001:db8::1]:443"); names are never
// resolved here.
class SocketAddress {
 public:
  SocketAddress();  // 0.0.0.0:0
  static qv::Result<SocketAddress> parse(std::string_view text);
  static SocketAddress from(const sockaddr* sa, socklen_t len);
  // The unspecified address of a family with port 0 ("0.0.0.0:0", "[::]:0").
  static SocketAddress any(bool v6);

  bool is_v6() const { return storage_.ss_family == AF_INET6; }
  bool is_unspecified() const;
  std::uint16_t port() const;
  std::string to_string() const;
  const sockaddr* data() const { return reinterpret_cast<const sockaddr*>(&storage_); }
  socklen_t size() const { return len_; }

 private:
  sockaddr_storage storage_{};
  socklen_t len_ = 0;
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
  // configured protocol. Nothing stays open on failure.
  static qv::Result<std::shared_ptr<Connection>> connect(const SocketAddress& bind, const SocketAddress& server,
                                                         std::string_view server_name, Options options,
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
