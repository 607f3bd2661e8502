// A self-hosted directory stand-in speaking QUIC on loopback, on ngtcp2 + GnuTLS as a
// server: one UDP socket and one thread serve any number of connections. It reads the
// client's 4-byte-length frames from the bidirectional stream and answers each with the
// steps a test scripts (bytes on the stream, end of stream, stream reset, connection
// close, or vanishing without a word).
//   [x] self-signed identity (generated, or the test's PEM); ALPN "quorvel/0" required,
//       another protocol required, or none selected
//   [x] captures: request bodies, handshakes, the client's CONNECTION_CLOSE
//   [ ] retry tokens, migration, 0-RTT, streams other than the client's first one
// Thread-safe: the handler runs on the stand-in's thread; captures are locked.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// One scripted action on a connection.
struct QuicStep {
  enum class Kind { Send, Fin, Reset, Close, Vanish };
  Kind kind = Kind::Send;
  std::string bytes;
  std::uint64_t code = 0;
  std::string reason;

  static QuicStep send(std::string bytes) { return {Kind::Send, std::move(bytes), 0, {}}; }
  // Raw bytes framed with the 4-byte big-endian length.
  static QuicStep frame(std::string_view body);
  static QuicStep fin() { return {Kind::Fin, {}, 0, {}}; }
  static QuicStep reset(std::uint64_t code) { return {Kind::Reset, {}, code, {}}; }
  static QuicStep close(std::uint64_t code, std::string reason) { return {Kind::Close, {}, code, std::move(reason)}; }
  // Forgets the connection: nothing more is sent or answered, as if the host went away.
  static QuicStep vanish() { return {Kind::Vanish, {}, 0, {}}; }
};

// 4-byte big-endian length, then the body.
std::string quic_frame(std::string_view body);

struct QuicDirectoryOptions {
  enum class Alpn { Quorvel, None, Other };
  Alpn alpn = Alpn::Quorvel;
  bool ipv6 = false;  // listen on [::1] instead of 127.0.0.1
  std::chrono::milliseconds idle_timeout{30'000};
  // Identity as PEM ("CERTIFICATE" then "PRIVATE KEY"); empty: a fresh self-signed one.
  std::string identity_pem;
  // Accept a key that does not belong to the certificate: the stand-in then presents
  // someone else's certificate and cannot sign for it.
  bool mismatched_key = false;
};

class QuicDirectory {
 public:
  // Called for each complete frame body the client sends; returns the steps to run.
  using Handler = std::function<std::vector<QuicStep>(const std::string& body)>;

  explicit QuicDirectory(Handler handler, QuicDirectoryOptions options = {});
  ~QuicDirectory();
  QuicDirectory(const QuicDirectory&) = delete;
  QuicDirectory& operator=(const QuicDirectory&) = delete;

  // Steps run on every connection once its handshake completes.
  void on_handshake(std::vector<QuicStep> steps);

  std::string address() const;  // "127.0.0.1:port" or "[::1]:port"
  std::uint16_t port() const;
  const std::array<std::uint8_t, 32>& fingerprint() const;
  std::string fingerprint_hex() const;

  struct PeerClose {
    bool application = false;
    std::uint64_t code = 0;
    std::string reason;
  };
  std::vector<std::string> requests() const;
  std::vector<PeerClose> closes() const;
  int handshakes() const;
  // Wait until `n` requests or client closes were seen; false on time-out.
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds limit) const;
  bool wait_for_closes(std::size_t n, std::chrono::milliseconds limit) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace testsupport
