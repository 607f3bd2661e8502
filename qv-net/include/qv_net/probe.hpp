// The fingerprint probe: one QUIC handshake with a learning verifier tells which certificate
// a computer reached by address presents now. The answer proves nothing about who the peer
// is; the user decides whether to keep it. Blocking; any thread; probes share nothing.
#pragma once

#include <chrono>
#include <stop_token>

#include "qv/error.hpp"
#include "qv_net/fingerprint.hpp"
#include "qv_net/socket_address.hpp"

namespace qv_net {

struct ProbeLimits {
  std::chrono::milliseconds handshake{5'000};
};

// The text of a probe whose peer never completed the handshake in time.
inline constexpr std::string_view kProbeNoAnswer = "5초 안에 응답이 없습니다";

// Completes one handshake with `server` from a UDP socket bound to `bind` (the caller passes
// 0.0.0.0:0), closes at once with application code 0 and reason "probe", and returns the
// fingerprint the peer presented. An unspecified bind of the other family than `server`
// is replaced by the unspecified address of the server's family, so an IPv6 target gets an
// IPv6 socket. A peer that presents a certificate and then fails the handshake yields the
// connection's error, never a fingerprint. A stop request abandons the probe ("cancelled").
qv::Result<Fingerprint> probe_fingerprint(SocketAddress bind, const SocketAddress& server, std::stop_token stop = {},
                                          const ProbeLimits& limits = {});

}  // namespace qv_net
