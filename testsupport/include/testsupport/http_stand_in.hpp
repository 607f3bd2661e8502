// The request and reply of the service stand-ins' logic (account, company), and
// HttpStandIn, which serves such a handler on the loopback StandInServer: every HTTP
// request goes to the handler, plain or over TLS with a certificate the test chooses.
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

#include "testsupport/standin_server.hpp"
#include "testsupport/test_ca.hpp"

namespace testsupport {

struct StandInRequest {
  std::string method;
  std::string target;                          // path and query
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
  std::vector<std::string> header_order;  // lower-cased names as they arrived on the wire
};

struct StandInReply {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds delay{0};  // before the reply is written
  bool close_without_reply = false;
  std::size_t oversize = 0;  // when set, a body of this many bytes replaces `body`
  bool chunked = false;      // no Content-Length: the client learns the size only by reading
  bool cut_short = false;    // announces the whole body, sends its first half, then closes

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
  std::unique_ptr<StandInServer> server_;
};

}  // namespace testsupport
