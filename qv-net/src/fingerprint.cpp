#include "qv_net/fingerprint.hpp"

#include <openssl/evp.h>

#include <cassert>

#include "qv/random.hpp"

namespace qv_net {

Fingerprint fingerprint_of(std::span<const std::uint8_t> cert_der) {
  Fingerprint fp{};
  unsigned int len = 0;
  const int ok = EVP_Digest(cert_der.data(), cert_der.size(), fp.data(), &len, EVP_sha256(), nullptr);
  assert(ok == 1 && len == fp.size() && "SHA-256 is always available in OpenSSL's default provider");
  (void)ok;
  return fp;
}

std::string fingerprint_hex(const Fingerprint& fp) { return qv::hex(fp); }

}  // namespace qv_net
