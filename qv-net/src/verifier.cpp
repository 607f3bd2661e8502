#include "qv_net/verifier.hpp"

#include <gnutls/gnutls.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace qv_net {

namespace {

struct Binding {
  std::shared_ptr<const ServerCertVerifier> verifier;
  std::shared_ptr<VerifyOutcome> outcome;
};

void free_binding(void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) { delete static_cast<Binding*>(ptr); }

int binding_index() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, free_binding);
  return index;
}

// OpenSSL's certificate-verify callback: runs once per handshake instead of the chain check.
int verify_with_binding(X509_STORE_CTX* store, void* arg) {
  auto* binding = static_cast<Binding*>(arg);
  auto refuse = [&](qv::Error e) {
    X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
    binding->outcome->set_refusal(std::move(e));
    return 0;
  };
  X509* cert = X509_STORE_CTX_get0_cert(store);
  if (!cert) return refuse(qv::Error("no certificate was presented"));
  unsigned char* der = nullptr;
  const int len = i2d_X509(cert, &der);
  if (len <= 0) return refuse(qv::Error("unreadable peer certificate"));
  auto st = binding->verifier->verify_server_cert({der, static_cast<std::size_t>(len)});
  OPENSSL_free(der);
  if (!st) return refuse(std::move(st.error()));
  return 1;
}

std::string debug_fingerprint(const Fingerprint& fp) {
  std::string out = "[";
  for (std::size_t i = 0; i < fp.size(); ++i) {
    if (i) out += ", ";
    out += std::to_string(fp[i]);
  }
  return out + "]";
}

}  // namespace

qv::Status FingerprintVerifier::verify_server_cert(std::span<const std::uint8_t> end_entity_der) const {
  const Fingerprint got = fingerprint_of(end_entity_der);
  if (CRYPTO_memcmp(got.data(), expected_.data(), got.size()) != 0) return qv::fail(std::string(kFingerprintMismatch));
  return {};
}

std::string FingerprintVerifier::debug() const {
  return "FingerprintVerifier { expected: " + debug_fingerprint(expected_) + " }";
}

void SeenSlot::store(const Fingerprint& fp) {
  std::lock_guard lock(mu_);
  seen_ = fp;
}

std::optional<Fingerprint> SeenSlot::take() {
  std::lock_guard lock(mu_);
  return std::exchange(seen_, std::nullopt);
}

std::optional<Fingerprint> SeenSlot::peek() const {
  std::lock_guard lock(mu_);
  return seen_;
}

qv::Status LearnVerifier::verify_server_cert(std::span<const std::uint8_t> end_entity_der) const {
  // Hash before taking the lock: the lock only guards the store.
  const Fingerprint got = fingerprint_of(end_entity_der);
  seen_->store(got);
  return {};
}

std::string LearnVerifier::debug() const {
  const auto seen = seen_->peek();
  return "LearnVerifier { seen: " + (seen ? "Some(" + debug_fingerprint(*seen) + ")" : std::string("None")) + " }";
}

std::optional<qv::Error> VerifyOutcome::refusal() const {
  std::lock_guard lock(mu_);
  return refusal_;
}

void VerifyOutcome::set_refusal(qv::Error e) {
  std::lock_guard lock(mu_);
  refusal_ = std::move(e);
}

std::shared_ptr<const VerifyOutcome> attach_verifier(ssl_ctx_st* ctx, std::shared_ptr<const ServerCertVerifier> verifier) {
  auto outcome = std::make_shared<VerifyOutcome>();
  auto* binding = new Binding{std::move(verifier), outcome};
  delete static_cast<Binding*>(SSL_CTX_get_ex_data(ctx, binding_index()));
  SSL_CTX_set_ex_data(ctx, binding_index(), binding);
  // verify-peer must stay on: with SSL_VERIFY_NONE OpenSSL ignores the callback's refusal.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_cert_verify_callback(ctx, verify_with_binding, binding);
  return outcome;
}

qv::Status verify_gnutls_peer(const ServerCertVerifier& verifier, gnutls_session_int* session) {
  unsigned int count = 0;
  const gnutls_datum_t* peers = gnutls_certificate_get_peers(session, &count);
  if (!peers || count == 0) return qv::fail("no certificate was presented");
  return verifier.verify_server_cert({peers[0].data, peers[0].size});
}

}  // namespace qv_net
