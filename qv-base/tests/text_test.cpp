#include "qv/text.hpp"

#include <gtest/gtest.h>

namespace text = qv::text;

namespace {

TEST(Text, TrimUnicodeWhitespace) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"  a b \t", "a b"}, {"\xE3\x80\x80x\xC2\xA0", "x"},  // ideographic space, no-break space
      {"\r\n", ""},        {"\xFF a \xFF", "\xFF a \xFF"},  // invalid bytes are not whitespace
      {"\xC3\xA9 ", "\xC3\xA9"},
  };
  for (const auto& c : cases) EXPECT_EQ(text::trim(c.in), c.want) << c.in;
}

TEST(Text, Utf8ValidityAndLossy) {
  EXPECT_TRUE(text::valid_utf8("h\xC3\xA9\xF0\x9F\x98\x80"));
  for (std::string_view bad : {"\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "\x80"})
    EXPECT_FALSE(text::valid_utf8(bad));
  // One replacement per maximal ill-formed subpart.
  EXPECT_EQ(text::lossy_utf8("a\xE2\x82z\xFF"), "a\xEF\xBF\xBDz\xEF\xBF\xBD");
  EXPECT_EQ(text::char_count("\xC3\xA9x"), 2u);
}

TEST(Text, AsciiControlBytes) {
  using namespace std::string_view_literals;
  for (std::string_view bad : {"a\rb"sv, "a\nb"sv, "a\0b"sv, "\t"sv, "\x1F"sv, "x\x7F"sv})
    EXPECT_TRUE(text::has_ascii_control(bad)) << text::debug_quote(bad);
  // Space, tilde and the bytes of a C1 character in UTF-8 are not ASCII controls.
  for (std::string_view fine : {""sv, " ~"sv, "\xC2\x85"sv, "\xFF"sv})
    EXPECT_FALSE(text::has_ascii_control(fine)) << text::debug_quote(fine);
}

TEST(Text, DebugQuote) {
  EXPECT_EQ(text::debug_quote(""), "\"\"");
  EXPECT_EQ(text::debug_quote("a\"b\\c\n\t\x1b"), "\"a\\\"b\\\\c\\n\\t\\u{1b}\"");
  EXPECT_EQ(text::debug_quote("\xC3\xA9\xFF"), "\"\xC3\xA9\\xFF\"");
}

// A value goes in as written: one that holds a placeholder of the template is not filled again.
TEST(Text, FillNamedPlaceholders) {
  EXPECT_EQ(text::fill("{label} is not available", {{"label", "Privacy Mode"}}), "Privacy Mode is not available");
  EXPECT_EQ(text::fill("value {value} for {label}", {{"label", "{value}"}, {"value", "\"{label}\""}}),
            "value \"{label}\" for {value}");
  EXPECT_EQ(text::fill("{a}{a} {missing} {", {{"a", "x"}}), "xx {missing} {");
}

TEST(Text, ParseUnsigned) {
  EXPECT_EQ(text::parse_unsigned("+2", 10), 2u);
  EXPECT_EQ(text::parse_unsigned("65535", 65535), 65535u);
  for (std::string_view bad : {"", "+", "-1", "1.5", " 1", "65536", "99999999999999999999999"})
    EXPECT_EQ(text::parse_unsigned(bad, 65535), std::nullopt) << bad;
}

}  // namespace
