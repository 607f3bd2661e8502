#include "qv_stream/support_auth.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <map>

#include "qv_stream/support_id.hpp"

namespace {

using qv_stream::support_auth::generate_password;
using qv_stream::support_auth::kPasswordAlphabet;

// Hands out scripted bytes; fails once the script runs dry.
struct RiggedSource {
  std::deque<std::uint8_t> bytes;
  int calls = 0;
  qv::Status operator()(std::span<std::uint8_t> out) {
    ++calls;
    if (bytes.size() < out.size()) return qv::fail("source dry");
    for (auto& b : out) {
      b = bytes.front();
      bytes.pop_front();
    }
    return {};
  }
};

TEST(SupportId, Normalizes) {
  for (const char* typed : {"123456789012", "123 456 789 012", "123-456-789-012", " 123 456-789 012\n",
                            "\t123\t456\r\n789\f012", "--1-2-3-4-5-6-7-8-9-0-1-2--"}) {
    auto id = qv_stream::support_runtime::normalize_id(typed);
    ASSERT_TRUE(id) << typed;
    EXPECT_EQ(*id, "123456789012") << typed;
  }
}

TEST(SupportId, RefusesAnythingButTwelveAsciiDigits) {
  for (const char* typed : {"12345678901", "1234567890123", "", " - ", "abcdefghijkl", "123\v456789012",
                            "123\u00a0456789012", "123_456_789_012", "１２３４５６７８９０１２",
                            "12345678901\xff", "12345678901x"}) {
    auto id = qv_stream::support_runtime::normalize_id(typed);
    ASSERT_FALSE(id) << typed;
    EXPECT_EQ(id.error().to_string(), "ID는 숫자 12자리입니다.") << typed;
  }
}

TEST(SupportPassword, OsSourceGivesTenAlphabetCharacters) {
  for (int i = 0; i < 200; ++i) {
    auto pw = generate_password();
    ASSERT_TRUE(pw);
    ASSERT_EQ(pw->size(), 10u);
    for (char c : pw->view()) EXPECT_NE(kPasswordAlphabet.find(c), std::string_view::npos) << c;
  }
}

TEST(SupportPassword, MapsBytesAndDrawsAgainAbove227) {
  RiggedSource src;
  // 57 wraps to 'A', 227 is the last accepted byte; 228 and above are skipped, so the
  // first batch yields nine characters and a second draw is needed.
  src.bytes = {228, 0, 255, 56, 57, 227, 240, 113, 24, 48, 1, 2, 250, 251, 252, 253,
               9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  auto pw = generate_password(std::ref(src));
  ASSERT_TRUE(pw);
  EXPECT_EQ(pw->view(), "A9A99azBCK");
  EXPECT_EQ(src.calls, 2);
}

TEST(SupportPassword, EveryCharacterEquallyLikely) {
  // Each byte value leads one draw, followed by 1s ('B'). Over all 256 values the
  // first character must be each alphabet character exactly 4 times, plus 'B' for the
  // 28 skipped values.
  std::map<char, int> first;
  for (int lead = 0; lead < 256; ++lead) {
    RiggedSource src;
    src.bytes.assign(32, 1);
    src.bytes.front() = static_cast<std::uint8_t>(lead);
    auto pw = generate_password(std::ref(src));
    ASSERT_TRUE(pw);
    ++first[pw->view().front()];
  }
  ASSERT_EQ(first.size(), kPasswordAlphabet.size());
  for (auto [c, n] : first) EXPECT_EQ(n, c == 'B' ? 4 + 28 : 4) << c;
}

TEST(SupportPassword, FailingSourceEndsTheAttempt) {
  // Dry at once, and dry after a batch of rejected bytes: never a short password.
  RiggedSource dry;
  RiggedSource rejected;
  rejected.bytes.assign(16, 230);
  for (RiggedSource* src : {&dry, &rejected}) {
    auto pw = generate_password(std::ref(*src));
    ASSERT_FALSE(pw);
    EXPECT_EQ(pw.error().to_string(), "secure random unavailable");
  }
}

}  // namespace
