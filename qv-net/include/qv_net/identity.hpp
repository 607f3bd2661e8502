// The self-signed host identity (ECDSA P-256 certificate and key) a company host proves
// itself with; peers pin its fingerprint. Generated once, kept as PEM in a private file.
// Identity is a value owned by one holder; its key bytes are wiped when dropped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qv/error.hpp"
#include "qv/secret.hpp"
#include "qv_net/fingerprint.hpp"

namespace qv_net {

enum class KeyFormat { Pkcs8, Sec1, Pkcs1 };

class Identity {
 public:
  // New P-256 key, certificate for the DNS name "quorvel", valid 1975-01-01 to 4096-01-01,
  // signed with ECDSA-SHA256 by its own key; the key as PKCS#8.
  static qv::Result<Identity> generate();
  // "no CERTIFICATE block", "no PRIVATE KEY block" (also for an undecodable block),
  // "bad private key: unknown or invalid key format". The certificate bytes are taken as
  // they are; only the key's leading DER structure is examined.
  static qv::Result<Identity> from_pem(std::string_view text);

  // The "CERTIFICATE" block, then the "PRIVATE KEY" block. Holds the private key, hence a Secret.
  qv::Secret to_pem() const;
  std::string fingerprint_hex() const;

  Identity clone() const { return Identity(cert_der_, key_der_.clone(), key_format_); }

  const std::vector<std::uint8_t>& cert_der() const { return cert_der_; }
  const qv::Secret& key_der() const { return key_der_; }
  KeyFormat key_format() const { return key_format_; }
  const Fingerprint& fingerprint() const { return fingerprint_; }

 private:
  Identity(std::vector<std::uint8_t> cert, qv::Secret key, KeyFormat format);
  std::vector<std::uint8_t> cert_der_;
  qv::Secret key_der_;
  KeyFormat key_format_ = KeyFormat::Pkcs8;
  Fingerprint fingerprint_{};
};

// The format of a private key from its leading DER structure (the outer SEQUENCE, the
// version INTEGER and the tag after it); "unknown or invalid key format" otherwise.
qv::Result<KeyFormat> recognise_key_format(std::span<const std::uint8_t> der);

}  // namespace qv_net
