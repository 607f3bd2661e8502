// Inventory notifications: a directory tells its clients that the set of hosts they may see
// changed, so they fetch a fresh list instead of polling. A hosted directory offers them on a
// WebSocket of their own ("/v1/inventory/events", "/v2/viewer/events"), a self-hosted one on
// its QUIC control connection after a `watch` request. This module reads and classifies what
// either kind of stream hears, tells the caller whether a failure is worth a retry, and opens
// both kinds of stream (the hosted one in ws_inventory.cpp, over the WebSocket client).
// Functions are pure unless noted; a Stream is driven by one thread (its job's).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "qv/error.hpp"
#include "qv/secret.hpp"
#include "qv_signal/messages.hpp"
#include "qv_signal/transport.hpp"

namespace qv_signal::inventory {

using namespace std::chrono_literals;

inline constexpr std::string_view kPersonalEventsPath = "/v1/inventory/events";
inline constexpr std::string_view kTeamEventsPath = "/v2/viewer/events";
// Largest hosted event message and frame; a longer text is refused by parse and a longer
// message is a protocol error of the WebSocket.
inline constexpr std::size_t kMaxEventBytes = 1024;
// Opening either kind of stream, handshake included.
inline constexpr auto kOpenLimit = 15s;

enum class InventoryEvent {
  Ready,    // the watch is in place: fetch the list
  Changed,  // the inventory changed: fetch the list
  Ping,     // the directory pinged: answer with a pong
  Pong,     // the directory is alive
  Closed,   // the directory ended the connection
};

enum class InventoryFailure {
  Transient,    // may be tried again later
  Unsupported,  // no notifications at this address, or the directory broke the protocol
  Rejected,     // the directory refused the credential
};

using Outcome = std::expected<InventoryEvent, InventoryFailure>;

// A hosted event as JSON: exactly "version" (0 to 255) and "type" (string), both required.
struct Envelope {
  std::uint8_t version = 0;
  std::string type;
};

// The notification URL: `directory` parsed as a URL, its path replaced by `path`, its scheme
// mapped to ws/wss. "invalid inventory authority" for user information, a query or a
// fragment; "inventory events require WebSocket transport" for other schemes.
qv::Result<std::string> endpoint(std::string_view directory, std::string_view path);

// One hosted event text: "ping", "pong", or an Envelope of version 1 and type "ready" or
// "changed". "inventory event exceeds limit" above kMaxEventBytes; "unsupported inventory
// event version" (checked before the type); "unsupported inventory event".
qv::Result<InventoryEvent> parse(std::string_view message);

// ---- classification (hosted streams) ----

// A hosted upgrade answered with `status` instead of 101.
InventoryFailure handshake_failure(unsigned status);

// What a hosted stream read; Error is a failure of the WebSocket connection itself
// (an oversized message included).
struct HostedRead {
  enum class Kind { Text, Binary, Ping, Pong, Raw, Close, End, Error };
  Kind kind = Kind::Text;
  std::string_view text;                    // Text only
  std::optional<std::uint16_t> close_code;  // Close only; none when the peer gave no code
};
// Nothing for what is skipped (a raw frame).
std::optional<Outcome> classify(const HostedRead& read);

// ---- classification (self-hosted streams) ----

// One receive of the QUIC transport: a response, nothing (the stream or connection ended),
// or an error.
Outcome classify(const qv::Result<std::optional<Response>>& read);

// False only when a cause in the chain is a hosted upgrade refused with 401 or 403: asking
// again with the same credential cannot succeed.
bool snapshot_retryable(const qv::Error& error);

// ---- streams ----

// Dropping a hosted stream sends a WebSocket close (1000) and waits at most 250 ms for the
// directory's answer; a self-hosted one closes its QUIC connection.
class Stream {
 public:
  virtual ~Stream() = default;
  // The next event or failure. The error side only says the wait ended (the deadline passed,
  // "<step> timed out", or a stop was requested); the stream stays usable and a read cut
  // short continues in the next call, so a caller can wait for events and a ping timer alike.
  virtual qv::Result<Outcome> recv(const transport::Deadline& deadline) = 0;
  // Keep-alive: the text messages "ping" and "pong" on a hosted stream; nothing on a
  // self-hosted one (its QUIC connection keeps itself alive).
  virtual qv::Status ping(const transport::Deadline& deadline) = 0;
  virtual qv::Status pong(const transport::Deadline& deadline) = 0;
};

using Opened = std::expected<std::unique_ptr<Stream>, InventoryFailure>;

// The hosted stream (ws_inventory.cpp): `endpoint(directory, path)` (failing: Unsupported),
// "Authorization: Bearer <token>" (a token that cannot go in a header: Rejected, before any
// traffic), the WebSocket client's plain connect within kOpenLimit; a refused upgrade is
// classified by handshake_failure, every other failure is Transient.
Opened hosted(std::string_view directory, std::string_view path, const qv::Secret& token,
              const transport::Deadline& deadline = {});

// The self-hosted stream: the pinned QUIC connection (at most kOpenLimit) and a complete
// `watch` request; any failure is Transient, and `why`, when given, receives its error (a
// certificate that is not the pinned one: qv_net::kFingerprintMismatch).
Opened quic(std::string_view directory, std::string_view fingerprint, const transport::Deadline& deadline = {},
            qv::Error* why = nullptr);

}  // namespace qv_signal::inventory
