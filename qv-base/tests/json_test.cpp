/*
 * Checks the JSON parsers and the member readers used on their results. Tables of texts run
 * through the strict parser, through the ordered one and through both policies for repeated keys,
 * and compare results down to the exact error wording. The last tests read integers and members
 * out of parsed objects. Both strict tables use a depth limit of 3, so a fourth bracket level is
 * the one refused.
 */
#include "qv/json_document.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct ParseCase {
  const char* text;
  bool ok;
};

class ParseStrict : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseStrict, AcceptsOrRefuses) {
  auto r = qv::json::parse_strict(GetParam().text, {.max_depth = 3});
  EXPECT_EQ(r.has_value(), GetParam().ok) << GetParam().text;
}

// Repeats are judged per object: "a" may appear under both x and y but not twice inside x. Spaces
// after the value pass, other text does not.
INSTANTIATE_TEST_SUITE_P(Cases, ParseStrict,
                         testing::Values(ParseCase{R"({"a":1})", true},
                                         ParseCase{R"({"a":1,"a":2})", false},
                                         ParseCase{R"({"x":{"a":1},"y":{"a":2}})", true},
                                         ParseCase{R"({"x":{"a":1,"a":1}})", false},
                                         ParseCase{R"([{"a":1},{"a":1}])", true},
                                         ParseCase{R"({"a":1} x)", false},
                                         ParseCase{R"({"a":1}  )", true},
                                         ParseCase{"[[[1]]]", true},
                                         ParseCase{"[[[[1]]]]", false},
                                         ParseCase{"\"\xff\"", false},
                                         ParseCase{"", false}));

// Every repeat a text holds: refusing fails on any of them, reporting lists them all.
struct RepeatCase {
  const char* text;
  // One entry per extra occurrence, in text order: the JSON Pointer of the object that holds the
  // repeat, then the key itself. Three times "a" in one object gives two entries.
  std::vector<qv::json::RepeatedKey> repeated;
};

class DuplicatePolicy : public testing::TestWithParam<RepeatCase> {};

TEST_P(DuplicatePolicy, RefusesOrReportsWhereTheKeyRepeats) {
  const RepeatCase& c = GetParam();
  auto refused = qv::json::parse_document(c.text, qv::json::DuplicateKeys::Refuse);
  EXPECT_EQ(refused.has_value(), c.repeated.empty()) << c.text;
  if (!refused) {
    // Refusing names the first repeat that reporting would list.
    EXPECT_EQ(refused.error().to_string(), "duplicate field `" + c.repeated.front().key + "`");
  }
  auto reported = qv::json::parse_document(c.text, qv::json::DuplicateKeys::Report);
  ASSERT_TRUE(reported) << reported.error().to_string();
  EXPECT_EQ(reported->repeated, c.repeated) << c.text;
}

// The pointer escapes '/' as ~1, so key "a/b" shows as /a~1b, while the key field keeps a bare
// "~". In the last text the repeated d is listed before the e inside its second value, as its key
// is met first.
INSTANTIATE_TEST_SUITE_P(
    Cases, DuplicatePolicy,
    testing::Values(RepeatCase{R"({"a":1,"b":2})", {}},
                    RepeatCase{R"({"x":{"a":1},"y":{"a":2},"z":[{"a":1},{"a":1}]})", {}},
                    RepeatCase{R"({"a":1,"a":2})", {{"", "a"}}},
                    RepeatCase{R"({"h":[{"n":1},{"n":1,"n":{"n":2}}]})", {{"/h/1", "n"}}},
                    RepeatCase{R"([{"a":1,"a":1,"a":1}])", {{"/0", "a"}, {"/0", "a"}}},
                    RepeatCase{R"({"a/b":{"~":[],"~":{}},"c":{"d":0,"d":[{"e":1,"e":1}]}})",
                               {{"/a~1b", "~"}, {"/c", "d"}, {"/c/d/0", "e"}}}));

TEST(JsonDuplicates, AReportedRepeatKeepsTheLastValue) {
  auto doc = qv::json::parse_document(R"({"a":{"x":1},"a":[2]})", qv::json::DuplicateKeys::Report);
  ASSERT_TRUE(doc);
  // The second "a" replaces the object as a whole; x is not merged in.
  EXPECT_EQ(doc->value, qv::json::Json::parse(R"({"a":[2]})"));
}

struct ErrorCase {
  // A view with its own length, since some texts hold a zero byte that would end a C string.
  std::string_view text;
  const char* error;
};

class ParseErrors : public testing::TestWithParam<ErrorCase> {};

TEST_P(ParseErrors, SayWhereAndWhatInOurWords) {
  auto r = qv::json::parse_strict(GetParam().text, {.max_depth = 3});
  ASSERT_FALSE(r) << GetParam().text;
  EXPECT_EQ(r.error().to_string(), GetParam().error);
  EXPECT_EQ(r.error().kind(), qv::IoKind::InvalidData);
  // Both parsers, plain and ordered, have to give the same words.
  auto ordered = qv::json::parse_strict_ordered(GetParam().text, {.max_depth = 3});
  ASSERT_FALSE(ordered);
  EXPECT_EQ(ordered.error().to_string(), GetParam().error);
}

// At the end of input the offset equals the text's length: "[1," gives 3. A token that is whole
// but misplaced is reported at its last byte, so in "[true null]" it is 9, the final l, not 6. A
// lone surrogate shows at the closing quote, the first place where its missing partner is certain.
// Repeated keys and excess depth carry no offset.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseErrors,
    testing::Values(ErrorCase{"", "invalid JSON at byte 0: unexpected end of input"},
                    ErrorCase{" \n ", "invalid JSON at byte 3: unexpected end of input"},
                    ErrorCase{"[1,", "invalid JSON at byte 3: unexpected end of input"},
                    ErrorCase{"\"abc", "invalid JSON at byte 4: unexpected end of input"},
                    ErrorCase{"[1,]", "invalid JSON at byte 3: unexpected character ']'"},
                    ErrorCase{"{\"a\":1,}", "invalid JSON at byte 7: unexpected character '}'"},
                    ErrorCase{"{\"a\":1} x", "invalid JSON at byte 8: unexpected text after the value"},
                    ErrorCase{"{} {}", "invalid JSON at byte 3: unexpected text after the value"},
                    ErrorCase{"{\"a\" \"b\"}", "invalid JSON at byte 7: unexpected string"},
                    ErrorCase{"[1 2]", "invalid JSON at byte 3: unexpected number"},
                    ErrorCase{"[true null]", "invalid JSON at byte 9: unexpected literal"},
                    ErrorCase{"\"\\x\"", "invalid JSON at byte 2: invalid escape in a string"},
                    ErrorCase{"\"a\xff\"", "invalid JSON at byte 2: invalid UTF-8 in a string"},
                    ErrorCase{"\"a\x01\"", "invalid JSON at byte 2: unescaped control character in a string"},
                    ErrorCase{"\"\\uD800\"", "invalid JSON at byte 7: unpaired surrogate in a string"},
                    ErrorCase{"-a", "invalid JSON at byte 1: invalid number"},
                    ErrorCase{"tru", "invalid JSON at byte 3: unexpected end of input"},
                    ErrorCase{"trux", "invalid JSON at byte 3: unexpected character 'x'"},
                    ErrorCase{"[\xc3\xa9]", "invalid JSON at byte 1: unexpected byte 0xc3"},
                    ErrorCase{"\x01", "invalid JSON at byte 0: unexpected byte 0x01"},
                    ErrorCase{std::string_view("{}\0\xfe", 4), "invalid JSON at byte 2: unexpected byte 0x00"},
                    ErrorCase{std::string_view("\"a\0\"", 4), "invalid JSON at byte 2: unexpected byte 0x00"},
                    ErrorCase{"{\"a\":1,\"a\":2}", "duplicate field `a`"},
                    ErrorCase{"[[[[1]]]]", "JSON nesting too deep"}));

TEST(JsonIntegers, FloatsAndRangesAreRefused) {
  auto j = qv::json::parse_strict(R"({"f":1.0,"big":4294967296,"neg":-1,"ok":4294967295,"huge":18446744073709551616})");
  ASSERT_TRUE(j);
  // 1.0 is refused for its form although its value is whole.
  EXPECT_FALSE(qv::json::get_int<std::uint64_t>(*j, "f"));
  // 4294967296 is 2^32, one more than uint32_t holds; the largest value that fits passes below.
  EXPECT_FALSE(qv::json::get_int<std::uint32_t>(*j, "big"));
  EXPECT_FALSE(qv::json::get_int<std::uint32_t>(*j, "neg"));
  EXPECT_EQ(*qv::json::get_int<std::uint32_t>(*j, "ok"), 4294967295u);
  // 2^64 is beyond even uint64_t.
  EXPECT_FALSE(qv::json::get_int<std::uint64_t>(*j, "huge"));
  EXPECT_EQ(qv::json::get_int<int>(*j, "missing").error().to_string(), "missing field `missing`");
}

TEST(JsonMembers, AbsentAndNullStayDistinct) {
  auto j = qv::json::parse_strict(R"({"n":null,"s":"x"})");
  ASSERT_TRUE(j);
  ASSERT_NE(qv::json::member(*j, "n"), nullptr);
  EXPECT_TRUE(qv::json::member(*j, "n")->is_null());
  EXPECT_EQ(qv::json::member(*j, "gone"), nullptr);
  // A null member still counts as present, so leaving n out of the list fails.
  EXPECT_FALSE(qv::json::only_members(*j, {"s"}));
  EXPECT_TRUE(qv::json::only_members(*j, {"s", "n"}));
}

}  // namespace
