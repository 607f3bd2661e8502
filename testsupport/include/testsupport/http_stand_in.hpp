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

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "testsupport/test_ca.hpp"

namespace testsupport {

struct StandInRequest {
  std::string method;
  std::string target;                          // path and query
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
};

struct StandInReply {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds delay{0};  // before the reply is written
  bool close_without_reply = false;
  std::size_t oversize = 0;  // when set, a body of this many bytes replaces `body`
  bool chunked = false;      // no Content-Length: the client learns the size only by reading

  static StandInReply json(int status, std::string body) {
    return {status, std::move(body), {{"Content-Type", "application/json"}}};
  }
  static StandInReply redirect(int status, std::string location) {
    return {status, {}, {{"Location", std::move(location)}}};
  }
};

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
