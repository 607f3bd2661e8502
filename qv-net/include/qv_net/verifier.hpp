// Server-certificate verifiers that identify a peer by its certificate fingerprint instead
// of a certificate authority: FingerprintVerifier pins a known digest, LearnVerifier records
// the digest of whatever the peer presents. Both replace chain, name and date checks only:
// the TLS library still checks that the handshake was signed with the presented
// certificate's key, so a peer showing someone else's certificate fails either way.
// Verifiers are immutable after construction (LearnVerifier's slot is locked) and may be
// shared between threads; the OpenSSL binding lives as long as the SSL_CTX it is attached to.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "qv/error.hpp"
#include "qv_net/fingerprint.hpp"

struct ssl_ctx_st;
struct gnutls_session_int;

namespace qv_net {

inline constexpr std::string_view kFingerprintMismatch = "certificate fingerprint mismatch";

class ServerCertVerifier {
 public:
  virtual ~ServerCertVerifier() = default;
  // Decides on the end-entity certificate, DER exactly as presented. Intermediates, server
  // name, revocation data and the current time are not considered.
  virtual qv::Status verify_server_cert(std::span<const std::uint8_t> end_entity_der) const = 0;
  // "Name { field: value }" for diagnostics.
  virtual std::string debug() const = 0;
};

class FingerprintVerifier final : public ServerCertVerifier {
 public:
  explicit FingerprintVerifier(const Fingerprint& expected) : expected_(expected) {}
  // Accepts exactly the certificate whose digest is `expected`; otherwise
  // "certificate fingerprint mismatch".
  qv::Status verify_server_cert(std::span<const std::uint8_t> end_entity_der) const override;
  std::string debug() const override;
  const Fingerprint& expected() const { return expected_; }

 private:
  const Fingerprint expected_;
};

// The digest a LearnVerifier saw; the verifier and the component that made it share it.
class SeenSlot {
 public:
  void store(const Fingerprint& fp);
  // Takes the value, leaving the slot empty.
  std::optional<Fingerprint> take();
  std::optional<Fingerprint> peek() const;

 private:
  mutable std::mutex mu_;
  std::optional<Fingerprint> seen_;  // Guarded by mu_
};

class LearnVerifier final : public ServerCertVerifier {
 public:
  explicit LearnVerifier(std::shared_ptr<SeenSlot> seen) : seen_(std::move(seen)) {}
  // Records the digest (replacing an earlier one) and accepts.
  qv::Status verify_server_cert(std::span<const std::uint8_t> end_entity_der) const override;
  std::string debug() const override;
  const std::shared_ptr<SeenSlot>& seen() const { return seen_; }

 private:
  const std::shared_ptr<SeenSlot> seen_;
};

// What a verifier attached to an OpenSSL context decided; read after a failed handshake to
// report the verifier's own text instead of OpenSSL's "certificate verify failed".
class VerifyOutcome {
 public:
  std::optional<qv::Error> refusal() const;
  void set_refusal(qv::Error e);

 private:
  mutable std::mutex mu_;
  std::optional<qv::Error> refusal_;  // Guarded by mu_
};

// Makes `verifier` the context's once-per-handshake certificate check (it replaces chain
// verification) and sets SSL_VERIFY_PEER: with verify-none OpenSSL would ignore a refusal.
// The binding is freed with the context. Use one context per connection when reading the outcome.
std::shared_ptr<const VerifyOutcome> attach_verifier(ssl_ctx_st* ctx, std::shared_ptr<const ServerCertVerifier> verifier);

// For a GnuTLS verify function: runs `verifier` on the session's first peer certificate.
// A session that presented no certificate is refused ("no certificate was presented").
qv::Status verify_gnutls_peer(const ServerCertVerifier& verifier, gnutls_session_int* session);

}  // namespace qv_net
