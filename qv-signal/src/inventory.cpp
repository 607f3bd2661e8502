/*
 * Builds the WebSocket address for inventory events and reduces whatever a stream delivers to one
 * Outcome, either an InventoryEvent or an InventoryFailure. For a hosted directory, endpoint maps
 * the address, handshake_failure grades a refused upgrade, and classify sends text frames through
 * parse. For a self-hosted one, quic connects, asks to watch and returns a Stream whose recv
 * passes responses to the other classify. The failure value separates a refusal, an unsupported
 * peer and a passing fault.
 */
#include "qv_signal/inventory.hpp"

#include "qv/json.hpp"
#include "qv_signal/quic.hpp"
#include "qv_signal/url.hpp"
#include "qv_signal/wss.hpp"

namespace qv_signal::inventory {

// ---- texts ----

qv::Result<std::string> endpoint(std::string_view directory, std::string_view path) {
  const auto scheme = url::scheme_of(directory);
  if (!scheme) return qv::fail("relative URL without a base");
  const bool secure = *scheme == "wss" || *scheme == "https";
  const bool web = secure || *scheme == "ws" || *scheme == "http";
  // The host read as the sign-in reads the same address.
  auto parsed = url::Url::parse(directory, {.browser_host = true});
  // A failed parse under another scheme falls through, so that the authority and transport checks
  // below choose its error.
  if (!parsed && web) {
    switch (url::fault_of(parsed.error())) {
      case url::Fault::NoHost:
        return qv::fail("empty host");
      case url::Fault::BadPort:
        return qv::fail("invalid port number");
      case url::Fault::BadHost:
      case url::Fault::Malformed:
        break;
    }
    // A bad host or malformed address keeps the parser's own error; the two faults above get fixed
    // texts.
    return std::unexpected(std::move(parsed.error()));
  }
  // The authority is judged before the scheme. Any "?" or "#" opens a query or fragment,
  // even an empty one.
  if ((parsed && ((parsed->user && !parsed->user->empty()) || (parsed->password && !parsed->password->empty()))) ||
      directory.find_first_of("?#") != std::string_view::npos)
    return qv::fail("invalid inventory authority");
  // Past this line parsed holds a value: a failed parse returned above for web schemes, and the
  // others return here.
  if (!web) return qv::fail("inventory events require WebSocket transport");
  const std::string mapped = secure ? "wss" : "ws";
  // ws and http share their default port, wss and https theirs, and the reader has dropped it.
  std::string out = mapped + "://" + parsed->host;
  if (parsed->port) out += ":" + std::to_string(*parsed->port);
  out += path;
  return out;
}

qv::Result<InventoryEvent> parse(std::string_view message) {
  // The size is checked first, so an oversized message never reaches the JSON parser.
  if (message.size() > kMaxEventBytes) return qv::fail("inventory event exceeds limit");
  if (message == "ping") return InventoryEvent::Ping;
  if (message == "pong") return InventoryEvent::Pong;
  auto json = qv::json::parse_strict(message);
  if (!json) return std::unexpected(std::move(json.error()));
  if (auto st = qv::json::only_members(*json, {"version", "type"}); !st) return std::unexpected(std::move(st.error()));
  auto version = qv::json::get_int<std::uint8_t>(*json, "version");
  if (!version) return std::unexpected(std::move(version.error()));
  auto type = qv::json::get_string(*json, "type");
  if (!type) return std::unexpected(std::move(type.error()));
  const Envelope envelope{*version, std::move(*type)};
  // The version is judged before the type's value: version 2 with type "ready" is refused, not
  // read as Ready.
  if (envelope.version != 1) return qv::fail("unsupported inventory event version");
  if (envelope.type == "ready") return InventoryEvent::Ready;
  if (envelope.type == "changed") return InventoryEvent::Changed;
  return qv::fail("unsupported inventory event");
}

// ---- classification ----

InventoryFailure handshake_failure(unsigned status) {
  switch (status) {
    case 401:
    case 403:
      return InventoryFailure::Rejected;
    case 404:
    case 405:
    case 426:
      return InventoryFailure::Unsupported;
    // Statuses not listed, such as 429 or 500, count as passing trouble.
    default:
      return InventoryFailure::Transient;
  }
}

// The result has three states: an event, a failure, or nullopt for a read with nothing to report.
std::optional<Outcome> classify(const HostedRead& read) {
  constexpr std::uint16_t kPolicyViolation = 1008;
  switch (read.kind) {
    case HostedRead::Kind::Text: {
      auto event = parse(read.text);
      if (!event) return std::unexpected(InventoryFailure::Unsupported);
      return Outcome(*event);
    }
    case HostedRead::Kind::Binary:
      return std::unexpected(InventoryFailure::Unsupported);
    // Both control frames come out as Pong, whereas the text message "ping" comes out as Ping.
    case HostedRead::Kind::Ping:
    case HostedRead::Kind::Pong:
      return Outcome(InventoryEvent::Pong);
    case HostedRead::Kind::Raw:
      return std::nullopt;
    case HostedRead::Kind::Close:
      // Close code 1008 is the peer refusing us; another code, such as 1000, is an ordinary end.
      if (read.close_code == kPolicyViolation) return std::unexpected(InventoryFailure::Rejected);
      return Outcome(InventoryEvent::Closed);
    case HostedRead::Kind::End:
      return Outcome(InventoryEvent::Closed);
    case HostedRead::Kind::Error:
      return std::unexpected(InventoryFailure::Transient);
  }
  return std::unexpected(InventoryFailure::Transient);
}

// Unwraps two layers: an error is Transient, an empty optional means the peer finished, and a
// response other than the two inventory ones is Unsupported.
Outcome classify(const qv::Result<std::optional<Response>>& read) {
  if (!read) return std::unexpected(InventoryFailure::Transient);
  if (!*read) return InventoryEvent::Closed;
  if ((*read)->get<Response::InventoryReady>()) return InventoryEvent::Ready;
  if ((*read)->get<Response::InventoryChanged>()) return InventoryEvent::Changed;
  return std::unexpected(InventoryFailure::Unsupported);
}

// Only a handshake refused with 401 or 403 rules out a retry. A 404, which handshake_failure calls
// Unsupported, is still retryable here, as is an error without a HandshakeRefused.
bool snapshot_retryable(const qv::Error& error) {
  const auto* refused = error.find<wss::HandshakeRefused>();
  return !(refused && (refused->status == 401 || refused->status == 403));
}

// ---- self-hosted stream ----

namespace {

// A read that gave up because its own deadline passed or a stop came ends only the wait;
// any other failure is the stream's.
bool wait_ended(const qv::Error& e, const transport::Deadline& deadline) {
  // Both halves are needed: a TimedOut while the deadline still has time left belongs to the
  // stream.
  return (e.kind() == qv::IoKind::TimedOut || e.kind() == qv::IoKind::Interrupted) &&
         (deadline.expired() || deadline.stop_requested());
}

class QuicStream final : public Stream {
 public:
  explicit QuicStream(std::unique_ptr<quic::QuicConnection> conn) : conn_(std::move(conn)) {}

  qv::Result<Outcome> recv(const transport::Deadline& deadline) override {
    auto read = conn_->recv(deadline);
    // The outer error means only that this wait ended, and recv may be called again; a stream
    // failure travels inside the Outcome.
    if (!read && wait_ended(read.error(), deadline)) return std::unexpected(std::move(read.error()));
    return classify(read);
  }
  qv::Status ping(const transport::Deadline&) override { return {}; }
  qv::Status pong(const transport::Deadline&) override { return {}; }

 private:
  std::unique_ptr<quic::QuicConnection> conn_;
};

}  // namespace

// One limit, the sooner of the caller's deadline and kOpenLimit, covers both connecting and
// sending. Failures here are Transient, with the detail moved into why unless it is null. Watch is
// sent before the stream is handed out, but its answer is not awaited, so a refusal shows up in
// the first recv.
Opened quic(std::string_view directory, std::string_view fingerprint, const transport::Deadline& deadline,
            qv::Error* why) {
  const auto limit = deadline.sooner(kOpenLimit);
  const auto failed = [&](qv::Error e) {
    if (why) *why = std::move(e);
    return std::unexpected(InventoryFailure::Transient);
  };
  auto conn = quic::connect(directory, fingerprint, limit);
  if (!conn) return failed(std::move(conn.error()));
  if (auto sent = (*conn)->send(Request{Request::Watch{}}, limit); !sent) return failed(std::move(sent.error()));
  return std::make_unique<QuicStream>(std::move(*conn));
}

}  // namespace qv_signal::inventory
