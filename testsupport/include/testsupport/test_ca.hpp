// A certificate authority made at start with OpenSSL for the loopback TLS stand-ins, and
// leaf certificates it issues (or self-signs) with chosen names and validity, so tests
// reach the stand-ins through the hosted clients' normal chain and name checks.
// Not thread-safe; make it before starting servers and then only read it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct CertKey {
  std::string cert_pem;
  std::string key_pem;
  std::vector<std::uint8_t> cert_der;
};

struct LeafSpec {
  std::vector<std::string> dns_names = {"localhost"};
  std::vector<std::string> ip_addresses = {"127.0.0.1", "::1"};
  // Validity relative to now.
  std::chrono::seconds not_before = -std::chrono::hours(1);
  std::chrono::seconds not_after = std::chrono::hours(24);
};

class TestCa {
 public:
  TestCa();
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  const std::string& ca_pem() const { return ca_.cert_pem; }
  CertKey issue(const LeafSpec& spec) const;

 private:
  CertKey ca_;
  void* ca_key_ = nullptr;   // EVP_PKEY*
  void* ca_cert_ = nullptr;  // X509*
};

// A certificate signed by its own key (no CA), e.g. for pinning tests.
CertKey self_signed(const LeafSpec& spec);

}  // namespace testsupport
