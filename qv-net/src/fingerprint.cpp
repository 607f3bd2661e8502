/*
 * Computes SHA-256 digests with OpenSSL's one-shot call and uses the digest of a certificate's DER
 * bytes, or its hex text, as the certificate's identity.
 */
#include "qv_net/fingerprint.hpp"

#include <openssl/evp.h>

#include <cassert>

#include "qv/random.hpp"

namespace qv_net {

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> bytes) {
  std::array<std::uint8_t, 32> digest{};
  unsigned int len = 0;
  const int ok = EVP_Digest(bytes.data(), bytes.size(), digest.data(), &len, EVP_sha256(), nullptr);
  assert(ok == 1 && len == digest.size() && "SHA-256 is always available in OpenSSL's default provider");
  (void)ok;
  return digest;
}

// Hashes the whole encoding, so a reissued certificate has another fingerprint even with the same
// key.
Fingerprint fingerprint_of(std::span<const std::uint8_t> cert_der) { return sha256(cert_der); }

std::string fingerprint_hex(const Fingerprint& fp) { return qv::hex(fp); }

}  // namespace qv_net
