// Set-up shared by the launcher's TLS clients: the once-only crypto initialisation every
// TLS or QUIC client calls first, and the configuration of QUIC control connections
// (pinned or learning verifier, ALPN "quorvel/0", idle time-out and keep-alive).
// OpenSSL 3 serves libcurl and the WebSocket client, GnuTLS the QUIC connections; neither
// has a provider to choose, so ensure_crypto_provider only initialises both once.
// Thread-safe; configurations are immutable once built and may be shared.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "qv/error.hpp"
#include "qv_net/fingerprint.hpp"
#include "qv_net/verifier.hpp"

namespace qv_net {

// Safe from any thread, any number of times; later calls cost one atomic read.
void ensure_crypto_provider();

// QUIC transport settings of a control connection; everything else stays at the QUIC
// library's defaults (the connection code sets its flow-control windows).
struct TransportConfig {
  std::chrono::milliseconds max_idle_timeout{0};
  std::chrono::milliseconds keep_alive_interval{0};
};

// Idle time-out 30 s, keep-alive 5 s, so an idle but healthy connection never times out.
TransportConfig control_transport_config();

inline constexpr std::string_view kControlAlpn = "quorvel/0";
inline constexpr std::string_view kControlServerName = "quorvel";

// What a QUIC client session of a control connection is built from. The QUIC code applies it
// to its GnuTLS session: gnutls_priority_set_direct(tls_priority), gnutls_alpn_set_protocols
// (alpn, mandatory, and checked after the handshake: GnuTLS accepts a server that selects
// none), and a verify function calling verify_gnutls_peer(*verifier, session).
struct QuicClientConfig {
  std::shared_ptr<const ServerCertVerifier> verifier;
  std::vector<std::string> alpn;  // exactly one entry, kControlAlpn
  std::string tls_priority;       // TLS 1.3 only (QUIC), no middlebox compatibility mode
  TransportConfig transport;
};

// The pinned configuration of the self-hosted directory connection. Any 32 bytes are
// accepted here; a wrong pin only fails the handshake later, with kFingerprintMismatch.
qv::Result<std::shared_ptr<const QuicClientConfig>> client_config(const Fingerprint& expected, TransportConfig transport);
// The same with any verifier (the fingerprint probe passes a LearnVerifier).
qv::Result<std::shared_ptr<const QuicClientConfig>> client_config_with(std::shared_ptr<const ServerCertVerifier> verifier,
                                                                         TransportConfig transport);

}  // namespace qv_net
