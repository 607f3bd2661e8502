/*
 * Builds the immutable client configuration for QUIC connections: certificate verifier, ALPN, TLS
 * priority string and transport timings. The fingerprint variant wraps its pin in a verifier and
 * passes it to the general builder. That builder initialises the crypto libraries, checks that
 * GnuTLS accepts the priority string, and only then fills in the configuration.
 */
#include "qv_net/tls_config.hpp"

#include <gnutls/gnutls.h>
#include <openssl/ssl.h>

#include <mutex>

namespace qv_net {

namespace {

using namespace std::chrono_literals;

constexpr auto kControlIdleTimeout = 30s;
// Well below the idle timeout: at 5 s against 30 s, several keep-alives can be lost before a quiet
// connection expires.
constexpr auto kControlKeepAlive = 5s;

// QUIC needs TLS 1.3 without the middlebox compatibility mode; the ciphers include
// AES-128-GCM, which QUIC version 1 uses for its Initial packets.
constexpr std::string_view kQuicPriority =
    "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:+CHACHA20-POLY1305:+AES-128-CCM:"
    "-GROUP-ALL:+GROUP-X25519:+GROUP-SECP256R1:+GROUP-SECP384R1:+GROUP-SECP521R1:%DISABLE_TLS13_COMPAT_MODE";

// Parses the priority string once up front, so an unsupported setting shows up as an error here
// rather than during a handshake.
qv::Status check_priority(std::string_view priority) {
  const std::string text(priority);
  gnutls_priority_t cache = nullptr;
  const char* err_pos = nullptr;
  if (int rc = gnutls_priority_init(&cache, text.c_str(), &err_pos); rc < 0)
    return qv::fail(std::string("TLS versions refused: ") + gnutls_strerror(rc));
  const unsigned int* ciphers = nullptr;
  const int n = gnutls_priority_cipher_list(cache, &ciphers);
  bool initial = false;
  // The cipher list belongs to the priority cache, so it has to be scanned before the cache is
  // released.
  for (int i = 0; i < n; ++i) initial = initial || ciphers[i] == GNUTLS_CIPHER_AES_128_GCM;
  gnutls_priority_deinit(cache);
  if (!initial) return qv::fail("no initial cipher suite found");
  return {};
}

}  // namespace

void ensure_crypto_provider() {
  static std::once_flag once;
  // call_once makes concurrent first callers wait until both libraries are initialised, and later
  // calls do nothing.
  std::call_once(once, [] {
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    // Reference counted and never released: GnuTLS stays initialised for the process.
    gnutls_global_init();
  });
}

TransportConfig control_transport_config() {
  return TransportConfig{.max_idle_timeout = kControlIdleTimeout, .keep_alive_interval = kControlKeepAlive};
}

// The transport settings are used as given; control timings apply only if the caller passes
// control_transport_config().
qv::Result<std::shared_ptr<const QuicClientConfig>> client_config(const Fingerprint& expected, TransportConfig transport) {
  return client_config_with(std::make_shared<FingerprintVerifier>(expected), transport);
}

qv::Result<std::shared_ptr<const QuicClientConfig>> client_config_with(std::shared_ptr<const ServerCertVerifier> verifier,
                                                                         TransportConfig transport) {
  ensure_crypto_provider();
  if (auto st = check_priority(kQuicPriority); !st) return std::unexpected(std::move(st.error()));
  auto cfg = std::make_shared<QuicClientConfig>();
  cfg->verifier = std::move(verifier);
  cfg->alpn = {std::string(kControlAlpn)};
  cfg->tls_priority = std::string(kQuicPriority);
  cfg->transport = transport;
  // Filled in while mutable, then handed out as const so that connections can share it without
  // changing it.
  return std::shared_ptr<const QuicClientConfig>(std::move(cfg));
}

}  // namespace qv_net
