// A one-shot host-list question over QUIC against its protocol floor on loopback: the
// handshake, one frame out, one frame back and the close, on the bare connection. Both talk
// to the same QUIC directory stand-in, pinned to its certificate.
#include <benchmark/benchmark.h>

#include <string>

#include "qv_net/quic.hpp"
#include "qv_signal/directory_query.hpp"
#include "testsupport/quic_directory.hpp"

namespace {

// One host only: the list benchmark takes any other count as a failure, and the floor compares its
// reply with these exact bytes.
const std::string kHosts =
    R"({"type":"hosts","hosts":[{"name":"pc","fingerprint":"ab","media_addr":"10.0.0.1:9","width":1,"height":1,"fps":30,"source":"s"}]})";

// Built on the first call and shared by both benchmarks, which call it before their loops so that
// its start-up is not timed. The handler ignores the request and answers with the same single
// frame.
testsupport::QuicDirectory& directory() {
  static testsupport::QuicDirectory d([](const std::string&) { return std::vector{testsupport::QuicStep::frame(kHosts)}; });
  return d;
}

bool floor_once(const qv_net::SocketAddress& server, const std::shared_ptr<const qv_net::QuicClientConfig>& config) {
  using namespace std::chrono_literals;
  // One deadline for the connect, the write and every read together, not five seconds for each.
  const auto until = qv_net::quic::Until::in(5s);
  auto conn = qv_net::quic::Connection::connect(qv_net::SocketAddress{}, server, "quorvel", config, until);
  if (!conn || !(*conn)->open_stream() || !(*conn)->write(testsupport::quic_frame(R"({"type":"list"})"), until))
    return false;
  // The expected reply is framed as well, so the comparison covers the framing and not just the
  // JSON.
  const std::string want = testsupport::quic_frame(kHosts);
  std::string got;
  // A frame may arrive in several chunks, so each read asks just for the bytes still lacking. An
  // end of stream counts as a failure here, even on the chunk that completes the frame.
  while (got.size() < want.size()) {
    auto chunk = (*conn)->read(want.size() - got.size(), until);
    if (!chunk || chunk->fin) return false;
    got += chunk->bytes;
  }
  (*conn)->close(0, "done");
  return got == want;
}

void BM_QuicProtocolFloor(benchmark::State& state) {
  auto& d = directory();
  const auto server = qv_net::SocketAddress::parse(d.address()).value();
  // Address and configuration are prepared once and reused; each iteration still opens a
  // connection of its own.
  auto config = qv_net::client_config(d.fingerprint(), qv_net::control_transport_config()).value();
  for (auto _ : state)
    if (!floor_once(server, config)) state.SkipWithError("floor exchange failed");
}
BENCHMARK(BM_QuicProtocolFloor)->Unit(benchmark::kMillisecond);

void BM_QuicDirectoryList(benchmark::State& state) {
  auto& d = directory();
  qv_signal::directory_query::NoCredential creds;
  for (auto _ : state) {
    auto hosts = qv_signal::directory_query::list(d.address(), d.fingerprint_hex(), creds);
    if (!hosts || hosts->size() != 1) state.SkipWithError("list failed");
  }
}
BENCHMARK(BM_QuicDirectoryList)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
