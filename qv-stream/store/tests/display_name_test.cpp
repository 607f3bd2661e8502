#include "qv_stream/display_name.hpp"

#include <gtest/gtest.h>

namespace dn = qv_stream::display_name;

namespace {

TEST(DisplayName, Sanitize) {
  std::string two_byte_31;
  for (int i = 0; i < 31; ++i) two_byte_31 += "\xc3\xa9";
  struct Case {
    std::string in;
    std::optional<std::string> want;
  } cases[] = {
      {"  Alice  ", "Alice"},
      {"Al ice", "Al ice"},
      {"Al\tic\ne", "Alice"},
      {"  Bob\r", "Bob"},
      {" \t\x7f\xc2\x85 ", std::nullopt},
      {"", std::nullopt},
      {std::string(64, 'x'), std::string(64, 'x')},
      {std::string(65, 'x'), std::string(64, 'x')},
      {std::string(63, 'x') + "\xc3\xa9", std::string(63, 'x')},  // never cut inside a character
      {"a" + std::string(62, ' ') + "\xc3\xa9", "a"},               // the cut leaves spaces: trimmed again
      // 62 bytes, then a three-byte character that does not fit: the cut is final,
      // so the letter after it, which would fit, is not taken either.
      {two_byte_31 + "\xe2\x82\xac" + "z", two_byte_31},
  };
  for (const auto& c : cases) EXPECT_EQ(dn::sanitize(c.in), c.want) << c.in;
}

}  // namespace
