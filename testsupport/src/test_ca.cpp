// Implements: a P-256 CA and leaves (serverAuth, SANs, chosen validity), PEM out.
// Not implemented: revocation, intermediates, RSA.
#include "testsupport/test_ca.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace testsupport {

namespace {

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test CA: ") + what);
}

// `write` gets a memory BIO and must return 1 on success. The data pointer refers to the BIO's own
// buffer, so the bytes are copied out before the BIO is freed.
std::string pem_of(auto write) {
  BIO* bio = BIO_new(BIO_s_mem());
  check(write(bio) == 1, "write PEM");
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

// The context tells OpenSSL which certificates to derive values from: "hash" uses the subject's
// public key, "keyid" the issuer's key identifier. The public key must therefore be set on the
// certificate before this is called. X509_add_ext stores a copy, so the extension is freed here.
void add_ext(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// Makes a certificate for `key`, signed by `signer_key` with `issuer` as issuer (itself when null).
X509* make_cert(EVP_PKEY* key, EVP_PKEY* signer_key, X509* issuer, const char* cn, const LeafSpec* leaf) {
  X509* cert = X509_new();
  X509_set_version(cert, X509_VERSION_3);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // With the top bit clear, the serial fits in 16 encoded bytes; a first byte of 0x80 or more
  // would need a leading zero byte.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
  BN_free(bn);
  // Both values are offsets in seconds from now, and negative ones lie in the past, so a leaf can
  // be made already expired or not yet valid. The CA is valid from one hour ago until 365 days
  // ahead.
  const long before = leaf ? static_cast<long>(leaf->not_before.count()) : -3600;
  const long after = leaf ? static_cast<long>(leaf->not_after.count()) : 3600L * 24 * 365;
  X509_gmtime_adj(X509_getm_notBefore(cert), before);
  X509_gmtime_adj(X509_getm_notAfter(cert), after);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  // Copies the subject name, so for a self-signed certificate the CN entry has to be in place by
  // now.
  X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
  X509_set_pubkey(cert, key);
  X509* ext_issuer = issuer ? issuer : cert;
  if (!leaf) {
    add_ext(cert, ext_issuer, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(cert, ext_issuer, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_ext(cert, ext_issuer, NID_subject_key_identifier, "hash");
  } else {
    std::string san;
    for (const auto& d : leaf->dns_names) san += (san.empty() ? "DNS:" : ",DNS:") + d;
    for (const auto& ip : leaf->ip_addresses) san += (san.empty() ? "IP:" : ",IP:") + ip;
    if (!san.empty()) add_ext(cert, ext_issuer, NID_subject_alt_name, san);
    add_ext(cert, ext_issuer, NID_basic_constraints, "CA:FALSE");
    add_ext(cert, ext_issuer, NID_ext_key_usage, "serverAuth");
    // A self-signed leaf carries no subject key identifier, so there would be none to refer to.
    if (issuer) add_ext(cert, ext_issuer, NID_authority_key_identifier, "keyid");
  }
  // Signing comes last because the signature covers every field and extension set above.
  check(X509_sign(cert, signer_key, EVP_sha256()) > 0, "sign");
  return cert;
}

CertKey export_pair(X509* cert, EVP_PKEY* key) {
  CertKey out;
  out.cert_pem = pem_of([&](BIO* b) { return PEM_write_bio_X509(b, cert); });
  // The null cipher writes the private key unencrypted, so it loads without a passphrase.
  out.key_pem = pem_of([&](BIO* b) { return PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr); });
  unsigned char* der = nullptr;
  // Given a null pointer, i2d_X509 allocates the buffer itself and the caller has to free it.
  const int len = i2d_X509(cert, &der);
  check(len > 0, "der");
  out.cert_der.assign(der, der + len);
  OPENSSL_free(der);
  return out;
}

}  // namespace

TestCa::TestCa() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  check(key != nullptr, "CA key");
  X509* cert = make_cert(key, key, nullptr, "qv test CA", nullptr);
  ca_ = export_pair(cert, key);
  // The members take over both objects, which issue() needs for signing; the destructor releases
  // them.
  ca_key_ = key;
  ca_cert_ = cert;
}

TestCa::~TestCa() {
  EVP_PKEY_free(static_cast<EVP_PKEY*>(ca_key_));
  X509_free(static_cast<X509*>(ca_cert_));
}

// Each call makes a fresh key and has the CA sign the certificate. The result holds encoded
// copies, so the OpenSSL objects can be freed before returning.
CertKey TestCa::issue(const LeafSpec& spec) const {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  check(key != nullptr, "leaf key");
  const char* cn = spec.dns_names.empty() ? "qv test leaf" : spec.dns_names.front().c_str();
  X509* cert = make_cert(key, static_cast<EVP_PKEY*>(ca_key_), static_cast<X509*>(ca_cert_), cn, &spec);
  CertKey out = export_pair(cert, key);
  X509_free(cert);
  EVP_PKEY_free(key);
  return out;
}

// Follows the leaf rules of make_cert but signs with the leaf's own key and no issuer, so the
// certificate does not chain to a TestCa.
CertKey self_signed(const LeafSpec& spec) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  check(key != nullptr, "key");
  const char* cn = spec.dns_names.empty() ? "qv self-signed" : spec.dns_names.front().c_str();
  X509* cert = make_cert(key, key, nullptr, cn, &spec);
  CertKey out = export_pair(cert, key);
  X509_free(cert);
  EVP_PKEY_free(key);
  return out;
}

}  // namespace testsupport
