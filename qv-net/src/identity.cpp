/*
 * Creates, loads and writes a certificate together with its private key. One path generates a
 * P-256 key, signs a certificate with that same key and encodes the key as PKCS#8; the other takes
 * both blocks out of PEM text. Both paths pass the key through recognise_key_format before the
 * constructor runs, which derives the fingerprint from the certificate. The PEM writer produces
 * the labels that the PEM reader looks for.
 */
#include "qv_net/identity.hpp"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

#include "pem_codec.hpp"
#include "qv_net/pem.hpp"

namespace qv_net {

namespace {

constexpr std::string_view kCertLabel = "CERTIFICATE";
constexpr std::string_view kKeyLabel = "PRIVATE KEY";
constexpr const char* kSubjectAltName = "DNS:quorvel";
constexpr const char* kCommonName = "quorvel host";
constexpr const char* kNotBefore = "19750101000000Z";
constexpr const char* kNotAfter = "40960101000000Z";
constexpr int kSerialBytes = 16;

// The free function is a template argument, so the deleter has no state and each unique_ptr stays
// as small as a raw pointer.
template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BnPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;
using P8Ptr = std::unique_ptr<PKCS8_PRIV_KEY_INFO, Deleter<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>>;

// OpenSSL's error queue as text, emptied; `what` when the queue holds nothing.
qv::Error openssl_error(std::string_view what) {
  std::string text(what);
  // ERR_get_error returns the oldest entry, the first thing that went wrong. The rest is cleared
  // below so that a later failure on this thread does not report it.
  if (const unsigned long code = ERR_get_error(); code != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    text += ": ";
    text += buf;
  }
  ERR_clear_error();
  return qv::Error(std::move(text));
}

qv::Result<std::vector<std::uint8_t>> self_signed_cert(EVP_PKEY* key) {
  X509Ptr cert(X509_new());
  if (!cert || X509_set_version(cert.get(), X509_VERSION_3) != 1) return std::unexpected(openssl_error("certificate"));

  // A random positive serial.
  unsigned char serial[kSerialBytes];
  if (RAND_bytes(serial, sizeof serial) != 1) return std::unexpected(openssl_error("certificate serial"));
  // BN_bin2bn reads the bytes as unsigned, so this is about size: a first byte of 0xc3 becomes
  // 0x43, and the DER INTEGER needs no extra leading zero byte.
  serial[0] &= 0x7f;
  BnPtr bn(BN_bin2bn(serial, sizeof serial, nullptr));
  if (!bn || !BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert.get())))
    return std::unexpected(openssl_error("certificate serial"));

  // The _X509 setter picks UTCTime for 1975 and GeneralizedTime for 4096, as RFC 5280 asks.
  if (ASN1_TIME_set_string_X509(X509_getm_notBefore(cert.get()), kNotBefore) != 1 ||
      ASN1_TIME_set_string_X509(X509_getm_notAfter(cert.get()), kNotAfter) != 1)
    return std::unexpected(openssl_error("certificate validity"));

  // The name belongs to the certificate and must not be freed here. The CN is added before the
  // name is copied to the issuer, so that subject and issuer are equal, as in a self-signed
  // certificate.
  X509_NAME* name = X509_get_subject_name(cert.get());
  if (X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(kCommonName), -1, -1,
                                 0) != 1 ||
      X509_set_issuer_name(cert.get(), name) != 1 || X509_set_pubkey(cert.get(), key) != 1)
    return std::unexpected(openssl_error("certificate subject"));

  ExtPtr san(X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, kSubjectAltName));
  if (!san || X509_add_ext(cert.get(), san.get(), -1) != 1)
    return std::unexpected(openssl_error("certificate subject alternative name"));

  // Signing comes last because the signature covers every field set above. X509_sign returns the
  // signature's size, hence the test for <= 0.
  if (X509_sign(cert.get(), key, EVP_sha256()) <= 0) return std::unexpected(openssl_error("sign certificate"));

  // A null pointer makes i2d_X509 allocate the buffer, which is copied and then freed here.
  unsigned char* der = nullptr;
  const int len = i2d_X509(cert.get(), &der);
  if (len <= 0) return std::unexpected(openssl_error("certificate der"));
  std::vector<std::uint8_t> out(der, der + len);
  OPENSSL_free(der);
  return out;
}

qv::Result<qv::Secret> pkcs8_der(EVP_PKEY* key) {
  P8Ptr p8(EVP_PKEY2PKCS8(key));
  if (!p8) return std::unexpected(openssl_error("key der"));
  unsigned char* der = nullptr;
  const int len = i2d_PKCS8_PRIV_KEY_INFO(p8.get(), &der);
  if (len <= 0) return std::unexpected(openssl_error("key der"));
  qv::Secret out(std::string_view(reinterpret_cast<const char*>(der), static_cast<std::size_t>(len)));
  // The buffer holds the unencrypted private key, so it is wiped as it is freed.
  OPENSSL_clear_free(der, static_cast<std::size_t>(len));
  return out;
}

// One DER tag-length header at `pos`; false when truncated or not definite-length.
bool der_header(std::span<const std::uint8_t> der, std::size_t& pos, std::uint8_t& tag, std::size_t& len) {
  // A header needs at least a tag and one length byte. On success `pos` stands at the first
  // content byte; whether the content fits is left to the caller.
  if (pos + 2 > der.size()) return false;
  tag = der[pos++];
  const std::uint8_t first = der[pos++];
  if (first < 0x80) {
    len = first;
    return true;
  }
  // Long form: the low seven bits count the length bytes that follow. For 82 01 0a, n is 2 and len
  // becomes 0x010a, or 266. A count of 0 is the indefinite form, and more than 4 is refused.
  const std::size_t n = first & 0x7f;
  if (n == 0 || n > 4 || pos + n > der.size()) return false;
  len = 0;
  for (std::size_t i = 0; i < n; ++i) len = (len << 8) | der[pos++];
  return true;
}

}  // namespace

// Reads only the outer SEQUENCE header, the version and the tag after it; the key material itself
// is not parsed. A key starting 30 81 87 02 01 00 30 has version 0 followed by a SEQUENCE, and is
// reported as PKCS#8.
qv::Result<KeyFormat> recognise_key_format(std::span<const std::uint8_t> der) {
  const auto unknown = [] { return qv::fail("unknown or invalid key format"); };
  std::size_t pos = 0;
  std::uint8_t tag = 0;
  std::size_t len = 0;
  if (!der_header(der, pos, tag, len) || tag != 0x30 || len > der.size() - pos) return unknown();
  // The version must be an INTEGER of exactly one byte; the last test keeps the read below inside
  // the input.
  if (!der_header(der, pos, tag, len) || tag != 0x02 || len != 1 || pos + 1 > der.size()) return unknown();
  const std::uint8_t version = der[pos++];
  if (pos >= der.size()) return unknown();
  const std::uint8_t next = der[pos];
  // PKCS#8 (RFC 5958 versions 0 and 1): version, then the algorithm SEQUENCE.
  if ((version == 0 || version == 1) && next == 0x30) return KeyFormat::Pkcs8;
  // SEC1 (RFC 5915): version 1, then the key OCTET STRING.
  if (version == 1 && next == 0x04) return KeyFormat::Sec1;
  // PKCS#1 (RFC 8017): version 0, then the modulus INTEGER.
  if (version == 0 && next == 0x02) return KeyFormat::Pkcs1;
  return unknown();
}

// The fingerprint is taken from the member, since the parameter has been moved from by then.
// Members are initialised in declaration order, so the class must declare cert_der_ before
// fingerprint_.
Identity::Identity(std::vector<std::uint8_t> cert, qv::Secret key, KeyFormat format)
    : cert_der_(std::move(cert)), key_der_(std::move(key)), key_format_(format), fingerprint_(fingerprint_of(cert_der_)) {}

qv::Result<Identity> Identity::generate() {
  PkeyPtr key(EVP_EC_gen("P-256"));
  if (!key) return std::unexpected(openssl_error("generate P-256 key"));
  auto cert = self_signed_cert(key.get());
  if (!cert) return std::unexpected(std::move(cert.error()));
  auto der = pkcs8_der(key.get());
  if (!der) return std::unexpected(std::move(der.error()));
  auto format = recognise_key_format(der->bytes());
  if (!format) return qv::fail("key der: " + format.error().to_string());
  return Identity(std::move(*cert), std::move(*der), *format);
}

// Each search starts at the beginning of the text, so the two blocks may stand in either order.
// pem_extract gives the same empty result for a missing and a malformed block, so both cases
// report "no ... block".
qv::Result<Identity> Identity::from_pem(std::string_view text) {
  auto cert = pem_extract(text, kCertLabel);
  if (!cert) return qv::fail("no CERTIFICATE block");
  auto key = pem_extract(text, kKeyLabel);
  if (!key) return qv::fail("no PRIVATE KEY block");
  qv::Secret key_der(std::string_view(reinterpret_cast<const char*>(key->data()), key->size()));
  // The decoded copy is wiped before the format check, so the error return below leaves no key
  // bytes in it.
  qv::cleanse(key->data(), key->size());
  auto format = recognise_key_format(key_der.bytes());
  if (!format) return qv::fail("bad private key: " + format.error().to_string());
  return Identity(std::move(*cert), std::move(key_der), *format);
}

qv::Secret Identity::to_pem() const {
  std::string text;
  // Reserving the exact size keeps the appends from reallocating, which would leave key text
  // behind in a freed buffer.
  text.reserve(detail::pem_block_size(kCertLabel, cert_der_.size()) + detail::pem_block_size(kKeyLabel, key_der_.size()));
  detail::append_pem_block(text, kCertLabel, cert_der_);
  detail::append_pem_block(text, kKeyLabel, key_der_.bytes());
  return qv::Secret::take(text);
}

// The qualification is needed because the member's name hides the free function.
std::string Identity::fingerprint_hex() const { return qv_net::fingerprint_hex(fingerprint_); }

}  // namespace qv_net
