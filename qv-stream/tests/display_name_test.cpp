/*
 * Checks that display names lose control characters and outer spaces, are cut to 64 bytes, and
 * become nullopt when nothing is left.
 */
#include "qv_stream/display_name.hpp"

#include <gtest/gtest.h>

namespace dn = qv_stream::display_name;

namespace {

// With 63 'x', the two-byte character would end at byte 65, so it is dropped whole.
TEST(DisplayName, Sanitize) {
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
  };
  for (const auto& c : cases) EXPECT_EQ(dn::sanitize(c.in), c.want) << c.in;
}

}  // namespace
