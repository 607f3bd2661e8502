// A one-shot host-list question over wss against its protocol floor on loopback: TCP,
// TLS, the WebSocket upgrade, one request and its answer, and the close, written by hand
// on OpenSSL. Both talk to the same stand-in directory under the hosted name.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <csignal>
#include <string>

#include "qv_net/test_routing.hpp"
#include "qv_signal/directory_query.hpp"
#include "testsupport/standin_server.hpp"

namespace {

// At 128 bytes this answer is past the 125 that a short WebSocket length can hold, so read_frame
// takes its two-byte length path for it.
constexpr const char* kHosts =
    R"({"type":"hosts","hosts":[{"name":"pc","fingerprint":"ab","media_addr":"10.0.0.1:9","width":1,"height":1,"fps":30,"source":"s"}]})";

// The server is configured with a pointer to `ca`, so `ca` must stay declared first: it is then
// built before the server and destroyed after it.
struct Directory {
  testsupport::TestCa ca;
  testsupport::StandInServer server{{.tls = true, .ca = &ca, .leaf = {.dns_names = {"quorvel.example"}}}};
  Directory() {
    // Without this, writing to a connection the peer has closed would kill the process instead of
    // returning an error.
    std::signal(SIGPIPE, SIG_IGN);
    server.on_websocket("/v1/registry", {.steps = {testsupport::WsStep::receive(), testsupport::WsStep::send(kHosts)}});
    qv_net::test_routing::route("quorvel.example", server.port());
    qv_net::test_routing::trust_ca_pem(ca.ca_pem());
  }
};

// Built on the first call and shared by both benchmarks. Each calls it before its timing loop, so
// start-up is not measured.
Directory& directory() {
  static Directory d;
  return d;
}

bool write_all(SSL* ssl, const std::string& bytes) { return SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size())) > 0; }

// SSL_read may return fewer bytes than asked for, hence the loop. A close or an error before `n`
// bytes gives false.
bool read_exact(SSL* ssl, std::string& out, std::size_t n) {
  out.resize(n);
  std::size_t got = 0;
  while (got < n) {
    const int r = SSL_read(ssl, out.data() + got, static_cast<int>(n - got));
    if (r <= 0) return false;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

// Builds a final, unfragmented client frame. The protocol requires clients to mask, and the key
// travels in the frame, so a fixed one works. The 15-byte list request with opcode 1 starts 0x81
// 0x8f.
std::string masked_frame(unsigned char opcode, const std::string& payload) {
  std::string f;
  f += static_cast<char>(0x80 | opcode);
  f += static_cast<char>(0x80 | payload.size());  // payloads here stay below 126 bytes
  const unsigned char mask[4] = {1, 2, 3, 4};
  f.append(reinterpret_cast<const char*>(mask), 4);
  for (std::size_t i = 0; i < payload.size(); ++i) f += static_cast<char>(payload[i] ^ mask[i % 4]);
  return f;
}

// One server frame; its payload.
bool read_frame(SSL* ssl, std::string& payload) {
  std::string h;
  if (!read_exact(ssl, h, 2)) return false;
  std::size_t len = static_cast<unsigned char>(h[1]) & 0x7f;
  if (len == 126) {
    std::string ext;
    if (!read_exact(ssl, ext, 2)) return false;
    // Big-endian: kHosts arrives with 0x00 0x80, giving 128.
    len = (static_cast<unsigned char>(ext[0]) << 8) | static_cast<unsigned char>(ext[1]);
  }
  return read_exact(ssl, payload, len);
}

// Runs one whole exchange on a new connection. After a failure `ok` skips the remaining steps, yet
// control still reaches the cleanup at the end.
bool floor_once(SSL_CTX* ctx, std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Turns off Nagle's algorithm, which could hold back a small write until earlier data is
  // acknowledged and so inflate the floor.
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  // This sends the name to the server (SNI); the next call makes verification check the
  // certificate against it.
  SSL_set_tlsext_host_name(ssl, "quorvel.example");
  SSL_set1_host(ssl, "quorvel.example");
  ok = ok && SSL_connect(ssl) == 1;
  ok = ok && write_all(ssl,
                       "GET /v1/registry HTTP/1.1\r\nHost: quorvel.example\r\nUpgrade: websocket\r\n"
                       "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                       "Sec-WebSocket-Version: 13\r\n\r\n");
  std::string head;
  char c = 0;
  // Read byte by byte so that nothing after the blank line is consumed; frame bytes may follow
  // directly.
  while (ok && !head.ends_with("\r\n\r\n")) {
    ok = SSL_read(ssl, &c, 1) == 1;
    head += c;
  }
  ok = ok && head.starts_with("HTTP/1.1 101");
  std::string answer;
  ok = ok && write_all(ssl, masked_frame(0x1, R"({"type":"list"})")) && read_frame(ssl, answer);
  ok = ok && answer == kHosts;
  std::string closing;
  // 0x03e8 is status 1000, normal closure. Waiting for the server's frame puts the closing
  // handshake into the measured time.
  ok = ok && write_all(ssl, masked_frame(0x8, std::string("\x03\xe8", 2))) && read_frame(ssl, closing);
  SSL_free(ssl);
  ::close(fd);
  return ok;
}

void BM_ProtocolFloor(benchmark::State& state) {
  Directory& d = directory();
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  BIO* bio = BIO_new_mem_buf(d.ca.ca_pem().data(), static_cast<int>(d.ca.ca_pem().size()));
  X509* ca = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  // The store takes its own reference, so `ca` can be freed separately below.
  X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx), ca);
  // The context is shared, but no session is handed from one connection to the next, so each
  // iteration pays for a full handshake.
  for (auto _ : state)
    if (!floor_once(ctx, d.server.port())) state.SkipWithError("floor exchange failed");
  X509_free(ca);
  BIO_free(bio);
  SSL_CTX_free(ctx);
}
BENCHMARK(BM_ProtocolFloor)->Unit(benchmark::kMillisecond);

void BM_DirectoryList(benchmark::State& state) {
  // Called for its side effects: the route and the trusted CA must be in place before the first
  // query.
  directory();
  qv_signal::directory_query::NoCredential creds;
  for (auto _ : state) {
    auto hosts = qv_signal::directory_query::list("wss://quorvel.example", std::nullopt, creds);
    if (!hosts || hosts->size() != 1) state.SkipWithError("list failed");
  }
}
BENCHMARK(BM_DirectoryList)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
