/*
 * Adapts the WebSocket client to transport::Connection, so callers exchange Request and Response
 * values without seeing frames. connect_family_from parses the URL, connects and wraps the
 * resulting client in a WsConnection, which then owns it. Each call forwards to that client along
 * with the caller's deadline, so its one-thread rule applies here too.
 */
#include "qv_signal/wss.hpp"

#include "ws_client.hpp"

namespace qv_signal::wss {

namespace {

// The directory's messages over the WebSocket client: requests as text messages, responses
// decoded from text or binary messages, protocol pings and pongs skipped.
class WsConnection final : public transport::Connection {
 public:
  explicit WsConnection(std::unique_ptr<ws::Client> client) : client_(std::move(client)) {}

  qv::Status send(const Request& request, const transport::Deadline& deadline) override {
    return client_->send_text(to_json(request), deadline);
  }

  // An empty optional means the peer closed the connection; failed reads and undecodable messages
  // are errors.
  qv::Result<std::optional<Response>> recv(const transport::Deadline& deadline) override {
    for (;;) {
      auto msg = client_->read(deadline);
      if (!msg) return std::unexpected(std::move(msg.error()));
      switch (msg->kind) {
        case ws::Message::Kind::Ping:
        case ws::Message::Kind::Pong:
          // Continues the outer loop, not the switch; the next read gets the same deadline.
          continue;
        case ws::Message::Kind::Closed:
          return std::optional<Response>{};
        case ws::Message::Kind::Text:
        case ws::Message::Kind::Binary: {
          auto r = decode_response(msg->data);
          if (!r) return std::unexpected(std::move(r.error()));
          return std::optional<Response>(std::move(*r));
        }
      }
    }
  }

  void close(const transport::Deadline& deadline) override { client_->close(deadline); }

 private:
  std::unique_ptr<ws::Client> client_;
};

}  // namespace

qv::Result<std::unique_ptr<transport::Connection>> connect_family_from(std::string_view url, const qv::Secret* token,
                                                                       const transport::Restriction& restriction,
                                                                       const transport::Deadline& deadline,
                                                                       const Options& options) {
  auto parsed = ws::parse_url(url);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  ws::ConnectOptions opts;
  opts.plan = ws::TcpPlan::Race;
  // A restriction whose any() holds overrides the Race plan inside connect.
  opts.restriction = restriction;
  // May be null, which sends no Authorization header; connect copies the bytes, so the pointer is
  // not kept.
  opts.bearer = token;
  opts.tcp = options;
  opts.trace = true;
  auto client = ws::Client::connect(*parsed, opts, deadline);
  if (!client) return std::unexpected(std::move(client.error()));
  return std::unique_ptr<transport::Connection>(std::make_unique<WsConnection>(std::move(*client)));
}

}  // namespace qv_signal::wss
