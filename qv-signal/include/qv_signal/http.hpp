// Blocking HTTP(S) requests, one libcurl easy handle per call: a total and a connect
// time limit, redirects only when the call allows them (then https only, bounded), a
// byte limit on the reply body, and server certificates checked against the system
// roots or, when the call pins, by the caller's check of the leaf certificate alone.
// A credential goes only over https or to a loopback IP literal and never reaches an
// error text. An address, credential or header holding a byte below 0x20 or DEL is
// refused before anything is sent. Stateless; any thread may call; a call blocks its caller.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "qv/error.hpp"
#include "qv/secret.hpp"

namespace qv_signal::http {

using namespace std::chrono_literals;

// The limit for replies the caller does not bound more tightly.
inline constexpr std::size_t kDefaultMaxReplyBytes = 1024 * 1024;

enum class Method { Get, Post };

struct Header {
  std::string name;
  std::string value;
};

// Checks the server's end-entity certificate (DER) in place of CA and name checks.
using LeafCheck = std::function<qv::Status(std::span<const std::uint8_t> leaf_der)>;

struct Options {
  std::chrono::milliseconds total_limit = 8s;
  std::chrono::milliseconds connect_limit = 5s;
  std::size_t max_reply_bytes = kDefaultMaxReplyBytes;
  // 0: a redirect reply is returned as it came. Otherwise at most this many are
  // followed, to https addresses only.
  int max_redirects = 0;
  LeafCheck pin;
  // When set, the body limit for a reply of the given status, tested against a declared
  // Content-Length before any of the body is taken and capped by max_reply_bytes; 0
  // takes none of it (the status still comes back, as a TooLarge failure when a body came).
  std::function<std::size_t(int status)> reply_limit_for_status;
};

struct Request {
  Method method = Method::Get;
  std::string url;
  std::vector<Header> headers;
  // Sent as "Authorization: Bearer ..."; wiped from curl's copy after the call.
  std::optional<qv::Secret> bearer;
  // POST body (bodies of several calls carry credentials, so it is a Secret).
  qv::Secret body;
};

struct Response {
  int status = 0;
  std::string body;
};

// Why no usable response came back. Tagged on every transport error.
enum class FailureKind {
  Refused,    // an unsafe request the client would not send (credential over plain http,
              // a control character in the address or a header)
  Connect,    // name lookup, connection, or an interrupted exchange
  Tls,        // handshake or certificate check
  TimedOut,
  TooLarge,   // the body passed max_reply_bytes; `status` says what the server answered
  Redirect,   // too many redirects, or one to a scheme other than https
  Cancelled,  // the caller's stop token fired
  Other,
};
struct TransportFailure {
  FailureKind kind = FailureKind::Other;
  int curl_code = 0;
  std::optional<int> status;  // known once the status line arrived
};

// Performs one request. Any status is a response; only transport failures are errors.
// A stop request aborts the call at once.
qv::Result<Response> perform(const Request& request, const Options& options = {}, std::stop_token stop = {});

// Convenience for a POST of a JSON body with "Content-Type: application/json".
Request json_post(std::string url, qv::Secret body);

// "502 Bad Gateway"; a code without a standard phrase gives "599 <unknown status code>".
std::string status_text(int status);

// A raw server body fit for a user message: at most `max_bytes`, cut on a UTF-8
// boundary, invalid bytes and control characters replaced, "…" when shortened.
std::string shorten_body(std::string_view body, std::size_t max_bytes = 300);

// The transport failure kind of an error, if it is one.
const TransportFailure* transport_failure(const qv::Error& err);

}  // namespace qv_signal::http
