#include "qv/json.hpp"

#include <gtest/gtest.h>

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

TEST(JsonIntegers, FloatsAndRangesAreRefused) {
  auto j = qv::json::parse_strict(R"({"f":1.0,"big":4294967296,"neg":-1,"ok":4294967295,"huge":18446744073709551616})");
  ASSERT_TRUE(j);
  EXPECT_FALSE(qv::json::get_int<std::uint64_t>(*j, "f"));
  EXPECT_FALSE(qv::json::get_int<std::uint32_t>(*j, "big"));
  EXPECT_FALSE(qv::json::get_int<std::uint32_t>(*j, "neg"));
  EXPECT_EQ(*qv::json::get_int<std::uint32_t>(*j, "ok"), 4294967295u);
  EXPECT_FALSE(qv::json::get_int<std::uint64_t>(*j, "huge"));
  EXPECT_EQ(qv::json::get_int<int>(*j, "missing").error().to_string(), "missing field `missing`");
}

TEST(JsonMembers, AbsentAndNullStayDistinct) {
  auto j = qv::json::parse_strict(R"({"n":null,"s":"x"})");
  ASSERT_TRUE(j);
  ASSERT_NE(qv::json::member(*j, "n"), nullptr);
  EXPECT_TRUE(qv::json::member(*j, "n")->is_null());
  EXPECT_EQ(qv::json::member(*j, "gone"), nullptr);
  EXPECT_FALSE(qv::json::only_members(*j, {"s"}));
  EXPECT_TRUE(qv::json::only_members(*j, {"s", "n"}));
}

}  // namespace
