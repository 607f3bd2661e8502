// Internal to qv_signal: the one WebSocket client (ws and wss) every hosted stream uses: the
// directory connection and the inventory notification streams. All Beast code lives in
// ws_client.cpp behind this non-template interface (Beast costs about a minute of compile
// time per file). A Client owns its event loop and is driven by one thread; each call runs
// the loop until done or its Deadline. A read cut short by its deadline stays pending and
// the next read continues it, so a caller can wait for messages and a ping timer alike.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "qv/error.hpp"
#include "qv/secret.hpp"
#include "qv_signal/transport.hpp"
#include "qv_signal/wss.hpp"

namespace qv_signal::ws {

struct Url {
  bool tls = false;
  std::string host;       // ASCII; brackets of an IPv6 literal removed
  std::uint16_t port = 0; // explicit, else 443 for wss and 80 for ws
  std::string authority;  // host[:port] for the Host header; the port only when not the default
  std::string target;     // path (at least "/") and query, escaped
};

// ws:// and wss:// URLs only, read by url::Url::parse as a browser reads hosts, so the
// connection goes where the account requests for the same address go; user information is
// dropped, a fragment ignored.
qv::Result<Url> parse_url(std::string_view url);

// "the saved device token has characters that cannot go in a header" when "Bearer <token>"
// would hold a byte below 32 other than tab, or 127.
qv::Status check_bearer(const qv::Secret& token);

enum class TcpPlan { Race, Sequential };

struct ConnectOptions {
  TcpPlan plan = TcpPlan::Race;
  // When any(): the restricted attempts of one family instead of the plan.
  transport::Restriction restriction;
  // Sent as "Authorization: Bearer ..." only over wss or to a loopback IP literal.
  const qv::Secret* bearer = nullptr;
  // Largest message and frame accepted; 0 keeps the client's default.
  std::size_t read_message_max = 0;
  wss::Options tcp;
  // Writes the directory connection's start-up trace labels.
  bool trace = false;
};

struct Message {
  enum class Kind { Text, Binary, Ping, Pong, Closed };
  Kind kind = Kind::Text;
  std::string data;
  std::optional<std::uint16_t> close_code;  // Closed only; none when the peer gave no code
};

class Client {
 public:
  // Lookup, TCP (race, sequential or restricted), TLS against the system roots (plus the test
  // CA of the routing table) with the URL host's name check, then the upgrade. An upgrade
  // answered with another status fails with a wss::HandshakeRefused cause.
  static qv::Result<std::unique_ptr<Client>> connect(const Url& url, const ConnectOptions& options,
                                                     const transport::Deadline& deadline);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // One text message, flushed. While a send cut short by its deadline is still pending, a
  // further send fails.
  qv::Status send_text(std::string_view text, const transport::Deadline& deadline);
  // The next message; Ping and Pong report the protocol's own control frames (already
  // answered by the client). A close from the peer gives Closed.
  qv::Result<Message> read(const transport::Deadline& deadline);
  // Sends a close message and waits briefly for the peer's; the outcome is ignored.
  void close(const transport::Deadline& deadline);

  struct Impl;

 private:
  explicit Client(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv_signal::ws
