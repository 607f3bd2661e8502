#include "qv_net/identity.hpp"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <regex>

#include "qv_net/pem.hpp"
#include "testsupport/test_names.hpp"

namespace {

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  for (std::size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
  return s;
}

std::string time_text(const ASN1_TIME* t) {
  BIO* bio = BIO_new(BIO_s_mem());
  ASN1_TIME_print(bio, t);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

TEST(Identity, GeneratedCertificateAndKeyAreStandard) {
  auto id = qv_net::Identity::generate();
  ASSERT_TRUE(id) << id.error().to_string();
  EXPECT_EQ(id->key_format(), qv_net::KeyFormat::Pkcs8);
  EXPECT_TRUE(std::regex_match(id->fingerprint_hex(), std::regex("[0-9a-f]{64}")));
  EXPECT_EQ(id->fingerprint(), qv_net::fingerprint_of(id->cert_der()));

  // OpenSSL's own PEM reader agrees with our writer, and the key belongs to the certificate.
  const qv::Secret pem = id->to_pem();
  BIO* bio = BIO_new_mem_buf(pem.view().data(), static_cast<int>(pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  ASSERT_TRUE(cert && key);
  EXPECT_EQ(X509_check_private_key(cert, key), 1);
  EXPECT_EQ(X509_verify(cert, key), 1);  // self-signed
  EXPECT_EQ(EVP_PKEY_get_id(key), EVP_PKEY_EC);
  char group[32] = {};
  EVP_PKEY_get_group_name(key, group, sizeof group, nullptr);
  EXPECT_STREQ(group, "prime256v1");
  EXPECT_EQ(time_text(X509_get0_notBefore(cert)), "Jan  1 00:00:00 1975 GMT");
  EXPECT_EQ(time_text(X509_get0_notAfter(cert)), "Jan  1 00:00:00 4096 GMT");
  EXPECT_EQ(X509_check_host(cert, "quorvel", 0, 0, nullptr), 1);

  auto* sans = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  ASSERT_NE(sans, nullptr);
  EXPECT_EQ(sk_GENERAL_NAME_num(sans), 1);
  GENERAL_NAMES_free(sans);
  X509_free(cert);
  EVP_PKEY_free(key);
  BIO_free(bio);
}

TEST(Identity, PemRoundTrip) {
  auto id = qv_net::Identity::generate();
  ASSERT_TRUE(id);
  const qv::Secret pem = id->to_pem();
  EXPECT_TRUE(pem.view().starts_with("-----BEGIN CERTIFICATE-----\n"));
  EXPECT_TRUE(pem.view().ends_with("-----END PRIVATE KEY-----\n"));
  auto back = qv_net::Identity::from_pem(pem.view());
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(back->cert_der(), id->cert_der());
  EXPECT_EQ(back->key_der(), id->key_der());
  EXPECT_EQ(back->fingerprint(), id->fingerprint());
  EXPECT_EQ(back->key_format(), qv_net::KeyFormat::Pkcs8);
}

struct PemCase {
  const char* what;
  std::string (*mutate)(const std::string& pem, const std::string& other);
  const char* error;  // nullptr: reads as the original identity
  bool other_cert = false;  // the other identity's certificate wins
};

void PrintTo(const PemCase& c, std::ostream* os) { *os << c.what; }

class PemEdges : public testing::TestWithParam<PemCase> {};

TEST_P(PemEdges, ReadsOrRefuses) {
  auto id = qv_net::Identity::generate();
  auto other = qv_net::Identity::generate();
  ASSERT_TRUE(id && other);
  const std::string pem(id->to_pem().view());
  const std::string text = GetParam().mutate(pem, std::string(other->to_pem().view()));
  auto r = qv_net::Identity::from_pem(text);
  if (!GetParam().error) {
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->cert_der(), GetParam().other_cert ? other->cert_der() : id->cert_der());
    EXPECT_EQ(r->fingerprint(), qv_net::fingerprint_of(r->cert_der()));
    EXPECT_EQ(r->key_der(), id->key_der());
  } else {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), GetParam().error);
  }
}

std::string one_line(const std::string& pem) {
  // Base64 lines joined; the marker lines stay on their own.
  std::string out;
  std::size_t pos = 0;
  while (pos < pem.size()) {
    const std::size_t nl = pem.find('\n', pos);
    std::string line = pem.substr(pos, nl - pos);
    pos = nl + 1;
    const bool marker = line.starts_with("-----");
    out += line;
    if (marker) out += '\n';
  }
  return out;
}

std::string key_block(const std::string& pem) { return pem.substr(pem.find("-----BEGIN PRIVATE KEY")); }
std::string cert_block(const std::string& pem) { return pem.substr(0, pem.find("-----BEGIN PRIVATE KEY")); }

INSTANTIATE_TEST_SUITE_P(
    Table, PemEdges,
    testing::Values(
        PemCase{"crlf", [](const std::string& p, const std::string&) { return replace_all(p, "\n", "\r\n"); }, nullptr},
        PemCase{"indented", [](const std::string& p, const std::string&) { return "  " + replace_all(p, "\n", "\n\t  "); }, nullptr},
        PemCase{"one long line", [](const std::string& p, const std::string&) { return one_line(p); }, nullptr},
        PemCase{"unicode spaces", [](const std::string& p, const std::string&) {
                  std::string s = p;
                  s.insert(s.find('\n', 30) + 5, "\xc2\xa0\xe3\x80\x80");  // NBSP, ideographic space
                  return s;
                }, nullptr},
        PemCase{"markers mid-line and text around", [](const std::string& p, const std::string&) {
                  return "junk before " + replace_all(p, "-----\n-----BEGIN", "----- between -----BEGIN") + "after";
                }, nullptr},
        PemCase{"key block first", [](const std::string& p, const std::string&) { return key_block(p) + cert_block(p); }, nullptr},
        PemCase{"other certificate first", [](const std::string& p, const std::string& o) { return cert_block(o) + p; }, nullptr, true},
        PemCase{"no certificate", [](const std::string& p, const std::string&) { return key_block(p); }, "no CERTIFICATE block"},
        PemCase{"no key", [](const std::string& p, const std::string&) { return cert_block(p); }, "no PRIVATE KEY block"},
        PemCase{"bad character in certificate", [](const std::string& p, const std::string&) {
                  std::string s = p;
                  s[40] = '*';
                  return s;
                }, "no CERTIFICATE block"},
        PemCase{"bad character in key", [](const std::string& p, const std::string&) {
                  std::string s = p;
                  s[s.find("PRIVATE KEY-----\n") + 20] = '.';
                  return s;
                }, "no PRIVATE KEY block"},
        PemCase{"lower-case label", [](const std::string& p, const std::string&) { return replace_all(p, "CERTIFICATE", "Certificate"); }, "no CERTIFICATE block"},
        PemCase{"unrecognised key", [](const std::string& p, const std::string&) {
                  const std::vector<std::uint8_t> junk = {0x30, 0x03, 0x02, 0x01, 0x05};
                  return cert_block(p) + qv_net::pem_block("PRIVATE KEY", junk);
                }, "bad private key: unknown or invalid key format"}),
    testsupport::NameFromWhat());

}  // namespace
