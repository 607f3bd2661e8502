// A loopback HTTP/1.1 server for the HTTPS clients' tests: plain HTTP, or TLS with a
// certificate the test chooses (a TestCa leaf, or a self-signed one for pinning).
// Synchronous Beast, one thread per connection, one request per connection (the
// clients ask for "Connection: close" or open a fresh handle per call); TCP_NODELAY on
// every accepted socket. Each request goes to the handler, whose StandInReply may delay,
// close without a reply, or stand in an oversize body.
//   [x] http and https on 127.0.0.1, any status, headers and body
//   [ ] keep-alive, chunked uploads, WebSocket (see the directory stand-ins)
// Thread-safe: the handler runs on connection threads; it must lock its own state.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "testsupport/account_service.hpp"
#include "testsupport/test_ca.hpp"

namespace testsupport {

class HttpStandIn {
 public:
  using Handler = std::function<StandInReply(const StandInRequest&)>;

  // Plain HTTP.
  explicit HttpStandIn(Handler handler);
  // TLS with this certificate and key.
  HttpStandIn(Handler handler, const CertKey& identity);
  ~HttpStandIn();
  HttpStandIn(const HttpStandIn&) = delete;
  HttpStandIn& operator=(const HttpStandIn&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:port" or "https://127.0.0.1:port".
  std::string origin() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace testsupport
