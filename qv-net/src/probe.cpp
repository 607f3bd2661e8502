#include "qv_net/probe.hpp"

#include <memory>

#include "qv_net/quic.hpp"
#include "qv_net/tls_config.hpp"
#include "qv_net/verifier.hpp"

namespace qv_net {

namespace {

bool is_unspecified(const IpAddress& ip) {
  const std::size_t n = ip.family == IpFamily::V4 ? 4 : 16;
  for (std::size_t i = 0; i < n; ++i)
    if (ip.bytes[i] != 0) return false;
  return true;
}

}  // namespace

qv::Result<Fingerprint> probe_fingerprint(SocketAddress bind, const SocketAddress& server, std::stop_token stop,
                                          const ProbeLimits& limits) {
  ensure_crypto_provider();
  auto seen = std::make_shared<SeenSlot>();
  auto config = client_config_with(std::make_shared<LearnVerifier>(seen), control_transport_config());
  if (!config) return std::unexpected(std::move(config.error()));

  // An IPv4 socket cannot reach an IPv6 target at all.
  if (bind.ip.family != server.ip.family && is_unspecified(bind.ip) && bind.port == 0)
    bind = SocketAddress{IpAddress{server.ip.family, {}}, 0};

  auto conn = quic::Connection::connect(bind, server, kControlServerName, std::move(*config),
                                        quic::Until::in(limits.handshake, std::move(stop)));
  if (!conn) {
    const qv::Error& e = conn.error();
    if (e.kind() == qv::IoKind::TimedOut && !e.find<quic::ConnectionEnded>())
      return qv::fail_io(qv::IoKind::TimedOut, std::string(kProbeNoAnswer));
    return std::unexpected(std::move(conn.error()));
  }
  // The close goes out at once; the peer needs nothing more from this side. (It arrives
  // before the handshake is confirmed, so the peer sees a bare APPLICATION_ERROR.)
  (*conn)->close(0, "probe");
  conn->reset();
  auto fp = seen->take();
  if (!fp) return qv::fail("no certificate was presented");
  return *fp;
}

}  // namespace qv_net
