/*
 * Carries requests and responses over one stream of a QUIC connection whose server is pinned by
 * certificate fingerprint. connect checks the pin and the address, dials, opens the stream and
 * only then wraps the connection in a QuicConnection. send encodes and writes one request; recv
 * feeds chunks into frames_ and hands out one decoded response per call. Surplus frames, a framing
 * error and the end of the stream stay in members for later calls.
 */
#include "qv_signal/quic.hpp"

namespace qv_signal::quic {

namespace {

using qv_net::quic::ConnectionEnded;

// Read size per call; the QUIC stream window, not this, bounds what waits unread.
constexpr std::size_t kReadChunkBytes = 16 * 1024;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

qv::Result<qv_net::Fingerprint> parse_fingerprint(std::string_view text) {
  // The length is checked first because the loop indexes text without bounds checks.
  if (text.size() != 64)
    return qv::fail_io(qv::IoKind::InvalidInput, "server fingerprint must be 64 hex chars, got " + std::to_string(text.size()));
  qv_net::Fingerprint fp{};
  for (std::size_t i = 0; i < fp.size(); ++i) {
    const int hi = hex_value(text[2 * i]);
    const int lo = hex_value(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return qv::fail_io(qv::IoKind::InvalidInput, "invalid digit found in string");
    // Two digits make one byte, high half first: "a3" gives 10 << 4 | 3 = 163.
    fp[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return fp;
}

qv_net::quic::Until until_of(const transport::Deadline& deadline) {
  qv_net::quic::Until u;
  u.stop = deadline.stop_token();
  const auto left = deadline.remaining();
  // remaining() returns max when there is no limit; adding that to now would overflow, so
  // u.deadline keeps its initial value.
  if (left != std::chrono::nanoseconds::max()) u.deadline = qv_net::quic::Clock::now() + left;
  return u;
}

qv::Status QuicConnection::send(const Request& request, const transport::Deadline& deadline) {
  auto frame = encode(request);
  // An encoding failure returns before anything reaches the stream.
  if (!frame) return std::unexpected(std::move(frame.error()));
  return conn_->write(std::string_view(reinterpret_cast<const char*>(frame->data()), frame->size()), until_of(deadline));
}

qv::Result<std::optional<Response>> QuicConnection::recv(const transport::Deadline& deadline) {
  const auto until = until_of(deadline);
  for (;;) {
    // One chunk can complete several frames, so queued ones go out first, ahead of a stored
    // framing error or the end of the stream.
    if (auto body = frames_.pop()) {
      auto response = decode_response(std::span<const std::uint8_t>(*body));
      if (!response) return std::unexpected(std::move(response.error()));
      return std::optional<Response>(std::move(*response));
    }
    // Copied, not moved: the error stays set, and later calls fail the same way without reading
    // again.
    if (out_of_step_) return std::unexpected(*out_of_step_);
    // An end inside the 4-byte prefix counts as an end between frames; one inside a body
    // cuts a message and is an error.
    if (fin_) {
      if (frames_.in_body()) return qv::fail_io(qv::IoKind::UnexpectedEof, "stream finished inside a frame");
      return std::optional<Response>{};
    }
    auto chunk = conn_->read(kReadChunkBytes, until);
    if (!chunk) {
      // A connection that ends without a stream end follows the same rule as fin_: between frames
      // it is an empty result, inside a body an error.
      if (chunk.error().find<ConnectionEnded>() && !frames_.in_body()) return std::optional<Response>{};
      return std::unexpected(std::move(chunk.error()));
    }
    // A framing error is stored rather than returned here, so the next turn can first pop any
    // frame that is already complete.
    if (auto st = frames_.push(std::span(reinterpret_cast<const std::uint8_t*>(chunk->bytes.data()), chunk->bytes.size()));
        !st)
      out_of_step_ = std::move(st.error());
    fin_ = chunk->fin;
  }
}

void QuicConnection::close(const transport::Deadline&) { conn_->close(0, "done"); }

qv::Result<std::unique_ptr<QuicConnection>> connect(std::string_view directory, std::string_view fingerprint,
                                                    const transport::Deadline& deadline) {
  return connect(directory, fingerprint, qv_net::control_transport_config(), deadline);
}

qv::Result<std::unique_ptr<QuicConnection>> connect(std::string_view directory, std::string_view fingerprint,
                                                    const qv_net::TransportConfig& transport,
                                                    const transport::Deadline& deadline) {
  auto pin = parse_fingerprint(fingerprint);
  if (!pin) return std::unexpected(std::move(pin.error()));
  auto server = qv_net::SocketAddress::parse(directory);
  if (!server) return std::unexpected(std::move(server.error()));
  auto config = qv_net::client_config(*pin, transport);
  if (!config) return std::unexpected(std::move(config.error()));
  // An IPv4 socket cannot reach an IPv6 directory: bind the unspecified address of its family.
  const qv_net::SocketAddress any{qv_net::IpAddress{server->ip.family, {}}, 0};
  auto conn = qv_net::quic::Connection::connect(any, *server, qv_net::kControlServerName, std::move(*config), until_of(deadline));
  if (!conn) return std::unexpected(std::move(conn.error()));
  // send and recv use this stream, so it must be open before a QuicConnection is handed out.
  if (auto st = (*conn)->open_stream(); !st) return std::unexpected(std::move(st.error()));
  return std::make_unique<QuicConnection>(std::move(*conn));
}

}  // namespace qv_signal::quic
