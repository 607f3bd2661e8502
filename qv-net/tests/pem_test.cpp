#include "qv_net/pem.hpp"

#include <gtest/gtest.h>

#include "qv_net/identity.hpp"

namespace {

std::vector<std::uint8_t> seq(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 7);
  return v;
}

TEST(PemBlock, LinesOf64) {
  const std::string b48 = qv_net::pem_block("X", seq(48));
  EXPECT_EQ(b48, "-----BEGIN X-----\n" + b48.substr(18, 64) + "\n-----END X-----\n");
  const std::string b49 = qv_net::pem_block("X", seq(49));
  const std::size_t second = 18 + 65;
  EXPECT_EQ(b49.substr(second, 5), b49.substr(second, 2) + "==\n");
  EXPECT_EQ(qv_net::pem_block("X", {}), "-----BEGIN X-----\n-----END X-----\n");
}

TEST(PemExtract, RoundTripsEveryLength) {
  for (std::size_t n = 0; n < 70; ++n) {
    auto back = qv_net::pem_extract(qv_net::pem_block("DATA", seq(n)), "DATA");
    ASSERT_TRUE(back) << n;
    EXPECT_EQ(*back, seq(n)) << n;
  }
}

struct ExtractCase {
  const char* body;
  std::optional<std::vector<std::uint8_t>> bytes;
};

class Extract : public testing::TestWithParam<ExtractCase> {};

TEST_P(Extract, Body) {
  EXPECT_EQ(qv_net::pem_extract(std::string("-----BEGIN L-----") + GetParam().body + "-----END L-----", "L"),
            GetParam().bytes)
      << GetParam().body;
}

using B = std::vector<std::uint8_t>;
INSTANTIATE_TEST_SUITE_P(Table, Extract,
                         testing::Values(ExtractCase{"", B{}}, ExtractCase{"Zm9v", B{'f', 'o', 'o'}},
                                         ExtractCase{"Zg==", B{'f'}}, ExtractCase{"Zm8=", B{'f', 'o'}},
                                         ExtractCase{" Z m\n8\t= ", B{'f', 'o'}},
                                         // '=' counts wherever it stands and reads as zero bits.
                                         ExtractCase{"Z=8=", B{'d'}}, ExtractCase{"Zm9v====", B{'f', 'o', 'o', 0}},
                                         ExtractCase{"Zm9", std::nullopt}, ExtractCase{"Zm", std::nullopt},
                                         ExtractCase{"Z", std::nullopt}, ExtractCase{"Zm9v-A==", std::nullopt}));

TEST(PemExtract, FirstBlockWinsAndMissingEndIsAbsent) {
  const std::string two = qv_net::pem_block("L", B{1}) + qv_net::pem_block("L", B{2});
  EXPECT_EQ(qv_net::pem_extract(two, "L"), B{1});
  EXPECT_EQ(qv_net::pem_extract("-----BEGIN L-----AQ==", "L"), std::nullopt);
  EXPECT_EQ(qv_net::pem_extract(two, "M"), std::nullopt);
}

struct KeyCase {
  B der;
  std::optional<qv_net::KeyFormat> format;
};

class KeyFormats : public testing::TestWithParam<KeyCase> {};

TEST_P(KeyFormats, LeadingStructure) {
  auto r = qv_net::recognise_key_format(GetParam().der);
  if (GetParam().format) {
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, *GetParam().format);
  } else {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "unknown or invalid key format");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, KeyFormats,
    testing::Values(KeyCase{{0x30, 0x05, 0x02, 0x01, 0x00, 0x30, 0x00}, qv_net::KeyFormat::Pkcs8},
                    KeyCase{{0x30, 0x81, 0x05, 0x02, 0x01, 0x01, 0x30, 0x00}, qv_net::KeyFormat::Pkcs8},
                    KeyCase{{0x30, 0x05, 0x02, 0x01, 0x01, 0x04, 0x00}, qv_net::KeyFormat::Sec1},
                    KeyCase{{0x30, 0x82, 0x00, 0x05, 0x02, 0x01, 0x00, 0x02, 0x00}, qv_net::KeyFormat::Pkcs1},
                    KeyCase{{0x30, 0x05, 0x02, 0x01, 0x02, 0x30, 0x00}, std::nullopt},
                    KeyCase{{0x30, 0x05, 0x02, 0x01, 0x01, 0x02, 0x00}, std::nullopt},
                    KeyCase{{0x31, 0x05, 0x02, 0x01, 0x00, 0x30, 0x00}, std::nullopt},
                    KeyCase{{0x30, 0x7f, 0x02, 0x01, 0x00, 0x30}, std::nullopt},
                    KeyCase{{0x30, 0x03, 0x02, 0x01, 0x00}, std::nullopt}, KeyCase{{}, std::nullopt}));

}  // namespace
