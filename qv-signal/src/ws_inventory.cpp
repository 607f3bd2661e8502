#include "ws_inventory.hpp"

#include "qv_net/tls_config.hpp"
#include "qv_signal/inventory.hpp"

namespace qv_signal {

namespace {

using namespace std::chrono_literals;

// How long a dropped stream waits for the directory's answer to its close message.
constexpr auto kCloseBound = 250ms;

// What a hosted notification WebSocket hears, classified by the inventory rules.
class HostedStream final : public inventory::Stream {
 public:
  explicit HostedStream(std::unique_ptr<ws::Client> client) : client_(std::move(client)) {}
  // A stream is dropped when it is replaced, stopped or given up: a close message lets the
  // directory end its session now rather than when the lost TCP connection times out. The
  // bound is its own: the stop that ended the stream must not cut the goodbye short.
  ~HostedStream() override { client_->close(transport::Deadline::in(kCloseBound)); }

  qv::Result<inventory::Outcome> recv(const transport::Deadline& deadline) override {
    using Kind = inventory::HostedRead::Kind;
    for (;;) {
      auto msg = client_->read(deadline);
      if (!msg) {
        // The deadline or a stop ends only this wait; the read stays pending.
        if (deadline.expired() || deadline.stop_requested()) return std::unexpected(std::move(msg.error()));
        return *inventory::classify(inventory::HostedRead{.kind = Kind::Error});
      }
      inventory::HostedRead read;
      switch (msg->kind) {
        case ws::Message::Kind::Text: read = {.kind = Kind::Text, .text = msg->data}; break;
        case ws::Message::Kind::Binary: read = {.kind = Kind::Binary}; break;
        case ws::Message::Kind::Ping: read = {.kind = Kind::Ping}; break;
        case ws::Message::Kind::Pong: read = {.kind = Kind::Pong}; break;
        case ws::Message::Kind::Closed: read = {.kind = Kind::Close, .close_code = msg->close_code}; break;
      }
      if (auto outcome = inventory::classify(read)) return *outcome;  // nothing: skipped
    }
  }

  qv::Status ping(const transport::Deadline& deadline) override { return client_->send_text("ping", deadline); }
  qv::Status pong(const transport::Deadline& deadline) override { return client_->send_text("pong", deadline); }

 private:
  std::unique_ptr<ws::Client> client_;
};

}  // namespace

qv::Result<std::unique_ptr<ws::Client>> ws_inventory::open(std::string_view url, const qv::Secret& token,
                                                           const transport::Deadline& deadline, const wss::Options& tcp) {
  auto parsed = ws::parse_url(url);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  ws::ConnectOptions options;
  options.plan = ws::TcpPlan::Sequential;
  options.bearer = &token;
  options.read_message_max = inventory::kMaxEventBytes;
  options.tcp = tcp;
  return ws::Client::connect(*parsed, options, deadline);
}

inventory::Opened inventory::hosted(std::string_view directory, std::string_view path, const qv::Secret& token,
                                    const transport::Deadline& deadline) {
  qv_net::ensure_crypto_provider();
  auto url = endpoint(directory, path);
  if (!url) return std::unexpected(InventoryFailure::Unsupported);
  if (!ws::parse_url(*url)) return std::unexpected(InventoryFailure::Unsupported);
  if (!ws::check_bearer(token)) return std::unexpected(InventoryFailure::Rejected);
  auto client = ws_inventory::open(*url, token, deadline.sooner(kOpenLimit));
  if (!client) {
    if (const auto* refused = client.error().find<wss::HandshakeRefused>()) return std::unexpected(handshake_failure(refused->status));
    return std::unexpected(InventoryFailure::Transient);
  }
  return std::make_unique<HostedStream>(std::move(*client));
}

}  // namespace qv_signal
