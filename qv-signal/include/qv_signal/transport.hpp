// Signalling connections to a directory. The address alone decides the transport: a
// ws/wss/http/https address names a hosted directory (WebSocket, TLS against public roots,
// bearer credential), anything else a self-hosted one (QUIC at a literal socket address,
// pinned by fingerprint). Both transports implement Connection.
// The QUIC side is qv_signal::quic::connect(directory, fingerprint, deadline) returning a
// std::unique_ptr<Connection> (quic.hpp); connect_family_from calls it for a self-hosted address.
// Thread rule: a Connection is driven by one thread (its job's), which runs the connection's
// own event loop inside each call; only a Deadline's stop token is triggered from elsewhere.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "qv/clock.hpp"
#include "qv/error.hpp"
#include "qv/secret.hpp"
#include "qv_net/socket_address.hpp"
#include "qv_signal/messages.hpp"

namespace qv_signal::transport {

// The directory's WebSocket URL, or nothing for a self-hosted address. Schemes are compared
// byte for byte; trailing "/" are dropped; a path without "/v1/" gets "/v1/registry"; the
// hosted service's former "/v1/signal" maps to "/v1/registry".
std::optional<std::string> hosted_url(std::string_view directory);
bool is_hosted(std::string_view directory);

// When a blocking network step gives up: a time point on an injectable clock, and a stop
// token another thread may trigger. Steps fail with IoKind::TimedOut ("<step> timed out") or
// IoKind::Interrupted ("cancelled"). Copyable; the clock must outlive every copy.
class Deadline {
 public:
  Deadline() = default;  // never expires
  static Deadline in(std::chrono::nanoseconds d, const qv::Clock& clock = qv::system_clock(), std::stop_token stop = {});
  // The same clock and token, no later than `d` from now.
  Deadline sooner(std::chrono::nanoseconds d) const;

  bool expired() const { return clock_->steady_now() >= at_; }
  bool stop_requested() const { return stop_.stop_requested(); }
  std::chrono::nanoseconds remaining() const;
  // Ok while neither expired nor stopped; otherwise the error for `step`.
  qv::Status check(std::string_view step) const;

  const qv::Clock& clock() const { return *clock_; }
  const std::stop_token& stop_token() const { return stop_; }
  std::chrono::steady_clock::time_point at() const { return at_; }

 private:
  const qv::Clock* clock_ = &qv::system_clock();
  std::chrono::steady_clock::time_point at_ = std::chrono::steady_clock::time_point::max();
  std::stop_token stop_;
};

qv::Error timed_out(std::string_view step);
qv::Error cancelled();

// One open signalling connection. Dropping it ends the connection without a close message.
class Connection {
 public:
  virtual ~Connection() = default;
  // Sends one request (a WebSocket text message, or one frame on the QUIC stream) and waits
  // until it is handed to the connection.
  virtual qv::Status send(const Request& request, const Deadline& deadline) = 0;
  // The next response; nothing when the directory ended the connection. A deadline that
  // passes here leaves the connection usable (the read stays pending for the next call).
  virtual qv::Result<std::optional<Response>> recv(const Deadline& deadline) = 0;
  // Ends the connection after an answer: a WebSocket close message, or a QUIC application
  // close with code 0 and reason "done". The outcome is ignored.
  virtual void close(const Deadline& deadline) = 0;
};

struct Restriction {
  std::optional<qv_net::IpFamily> family;
  // The local address the TCP connection is bound to (port chosen by the system).
  std::optional<qv_net::IpAddress> source;
  bool any() const { return family || source; }
};

// Opens a connection to `directory`. `fingerprint` pins a self-hosted directory; `token`
// (may be null) is the bearer credential of a hosted one. A restriction applies to hosted
// directories only.
qv::Result<std::unique_ptr<Connection>> connect(std::string_view directory, const std::optional<std::string>& fingerprint,
                                                const qv::Secret* token, const Deadline& deadline);
qv::Result<std::unique_ptr<Connection>> connect_family_from(std::string_view directory,
                                                            const std::optional<std::string>& fingerprint,
                                                            const qv::Secret* token, const Restriction& restriction,
                                                            const Deadline& deadline);

}  // namespace qv_signal::transport
