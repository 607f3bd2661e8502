/*
 * Makes support passwords by rejection sampling over random bytes, so each character of the
 * alphabet is equally likely. The byte batch is wiped on success and on failure.
 */
#include "qv_stream/support_auth.hpp"

#include <array>

#include "qv/random.hpp"

namespace qv_stream::support_auth {

namespace {
// 256 is not a multiple of 57, so a plain remainder would favour the first characters. Bytes 0 to
// 227 give each index four times: 227 maps to 56, while 228 and above are dropped.
constexpr unsigned kRejectFrom = 4 * kPasswordAlphabet.size();  // 228
static_assert(kPasswordAlphabet.size() == 57);
// About 11.2 bytes are needed on average; one batch usually suffices.
constexpr std::size_t kBatchBytes = 16;
}  // namespace

qv::Result<Secret> generate_password() { return generate_password(qv::random_bytes); }

qv::Result<Secret> generate_password(const RandomSource& random) {
  Secret password;
  password.reserve(kPasswordLength);
  std::array<std::uint8_t, kBatchBytes> batch{};
  while (password.size() < kPasswordLength) {
    if (!random(batch)) {
      qv::cleanse(batch.data(), batch.size());
      return qv::fail("secure random unavailable");
    }
    for (std::uint8_t b : batch) {
      if (password.size() == kPasswordLength) break;
      if (b >= kRejectFrom) continue;
      password.push_back(kPasswordAlphabet[b % kPasswordAlphabet.size()]);
    }
  }
  qv::cleanse(batch.data(), batch.size());
  return password;
}

}  // namespace qv_stream::support_auth
