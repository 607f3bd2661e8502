// A loopback stand-in of the hosted services: one synchronous Beast server speaking HTTP or
// HTTPS and, on the same port, WS or WSS. Routes are scripted per method and path (HTTP:
// status, headers, body, delay, close without reply, oversize body; WebSocket: refusal
// status and a list of steps), and every request is captured (headers, body, WebSocket
// messages, the client's close code). TCP_NODELAY on every accepted socket (TLS 1.3 plus
// Nagle adds ~40 ms per request otherwise).
// Implements: HTTP/1.1 keep-alive, TLS from the TestCa (or self-signed), IPv4 or IPv6.
// Not implemented: HTTP/2, chunked request bodies beyond Beast's own parser, compression.
// Thread-safe: scripts may be changed and captures read while it serves; one thread per
// connection. Everything stops when it is dropped.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "testsupport/test_ca.hpp"

namespace testsupport {

struct HttpReply {
  unsigned status = 200;
  std::string body;
  // "Content-Type: application/json" is added unless a Content-Type is given.
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds delay{0};
  bool close_without_reply = false;
  // When non-zero, a body of this many 'x' bytes replaces `body`.
  std::size_t oversize = 0;
  // Sent chunked, without Content-Length: the client learns the size only by reading.
  bool chunked = false;
  // Announces the whole body's length, sends its first half, then closes the connection.
  bool cut_short = false;
};

struct WsStep {
  enum class Kind { Send, SendBinary, Receive, Close, Drop, Sleep, Ping, Gate };
  Kind kind = Kind::Send;
  std::string data;
  std::uint16_t code = 1000;
  std::chrono::milliseconds delay{0};
  std::shared_future<void> gate;

  static WsStep send(std::string text) { return {Kind::Send, std::move(text)}; }
  static WsStep binary(std::string bytes) { return {Kind::SendBinary, std::move(bytes)}; }
  // Waits for one message from the client (recorded in the capture).
  static WsStep receive() { return {Kind::Receive}; }
  // A close message with `code`; the server then waits for the client's reply.
  static WsStep close(std::uint16_t code = 1000) { return {Kind::Close, {}, code}; }
  // Ends the TCP connection without a close message.
  static WsStep drop() { return {Kind::Drop}; }
  static WsStep sleep(std::chrono::milliseconds d) { return {Kind::Sleep, {}, 1000, d}; }
  static WsStep ping() { return {Kind::Ping}; }
  // Waits until the test makes `gate` ready (at most `limit`), so a push can follow what
  // the test has seen rather than a guessed delay.
  static WsStep wait_for(std::shared_future<void> gate, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return {Kind::Gate, {}, 1000, limit, std::move(gate)};
  }
};

struct WsScript {
  // Non-zero: the upgrade is answered with this HTTP status instead of 101.
  unsigned refuse_status = 0;
  std::vector<WsStep> steps;
  // After the steps the server keeps reading (recording) until the client closes.
};

struct Captured {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool websocket = false;
  std::vector<std::string> ws_received;
  std::optional<std::uint16_t> client_close_code;  // set when the client sent a close message
  // When its head was read: a WebSocket route's first step follows it at once.
  std::chrono::steady_clock::time_point at{};

  // First value of the header (case-insensitive name), nullopt when absent.
  std::optional<std::string> header(std::string_view name) const;
};

class StandInServer {
 public:
  using Handler = std::function<HttpReply(const Captured&)>;

  struct Options {
    bool tls = false;
    const TestCa* ca = nullptr;  // with tls: the leaf is issued by it, else self-signed
    LeafSpec leaf;
    // With tls: serve exactly this certificate and key instead.
    std::optional<CertKey> identity;
    std::string bind = "127.0.0.1";
  };

  explicit StandInServer(Options options);
  ~StandInServer();
  StandInServer(const StandInServer&) = delete;
  StandInServer& operator=(const StandInServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:P", "https://...", "ws://...", "wss://..." for this server.
  std::string url(std::string_view path = "") const;
  std::string ws_url(std::string_view path = "") const;
  // The served certificate (TLS only), for pinning tests.
  const CertKey& certificate() const { return cert_; }

  // Replies in turn to requests for `method` and the path (query ignored); the last repeats.
  void on_http(std::string method, std::string path, std::vector<HttpReply> replies);
  void on_http(std::string method, std::string path, Handler handler);
  // Answers every HTTP request that no route matches (404 without one).
  void on_any_http(Handler handler);
  void on_websocket(std::string path, WsScript script);
  // Plays the scripts in turn, one per connection; the last repeats.
  void on_websocket_in_turn(std::string path, std::vector<WsScript> scripts);

  std::vector<Captured> requests() const;
  std::size_t connections() const;
  // Waits until `n` requests (or upgrades) were captured; false on time-out.
  bool wait_requests(std::size_t n, std::chrono::milliseconds limit) const;
  // Waits until the n-th capture's WebSocket session ended (the client closed or left).
  bool wait_ws_done(std::size_t index, std::chrono::milliseconds limit) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  std::uint16_t port_ = 0;
  bool tls_ = false;
  std::string host_;
  CertKey cert_;
};

}  // namespace testsupport
