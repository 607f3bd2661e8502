/*
 * Checks the framing of signaling messages: encode puts a four-byte big-endian length before the
 * JSON text, and FrameReader turns chunks of any size back into bodies, popped in order. Both
 * sides allow a body of up to 65536 bytes.
 */
#include "qv_signal/framing.hpp"

#include <gtest/gtest.h>

namespace {

using qv_signal::Request;

// A lookup whose JSON text is exactly `n` bytes.
Request lookup_of_size(std::size_t n) {
  // An empty name gives the size of the fixed JSON around it. Each 'x' needs no escaping and adds
  // one byte. n must be at least this overhead, or the unsigned subtraction below wraps.
  const std::size_t overhead = qv_signal::to_json(Request{Request::Lookup{.name = ""}}).size();
  return Request{Request::Lookup{.name = std::string(n - overhead, 'x')}};
}

TEST(Encode, PrefixAndLimit) {
  auto list = qv_signal::encode(Request{Request::List{}});
  ASSERT_TRUE(list);
  // 4 prefix bytes plus 15 bytes of JSON.
  ASSERT_EQ(list->size(), 19u);
  EXPECT_EQ((std::vector<std::uint8_t>(list->begin(), list->begin() + 4)), (std::vector<std::uint8_t>{0, 0, 0, 15}));
  EXPECT_EQ(std::string(list->begin() + 4, list->end()), R"({"type":"list"})");

  auto at_limit = qv_signal::encode(lookup_of_size(65536));
  ASSERT_TRUE(at_limit);
  EXPECT_EQ(at_limit->size(), 65540u);
  // 65536 is 0x00010000, so the prefix reads 0, 1, 0, 0.
  EXPECT_EQ((*at_limit)[1], 1);

  auto over = qv_signal::encode(lookup_of_size(65537));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().to_string(), "message too large: 65537 bytes");
}

std::vector<std::uint8_t> bytes(std::initializer_list<int> b) { return {b.begin(), b.end()}; }

TEST(FrameReader, LimitIsCheckedOnThePrefix) {
  qv_signal::FrameReader at_limit;
  ASSERT_TRUE(at_limit.push(bytes({0, 1, 0, 0})));
  EXPECT_TRUE(at_limit.in_body());
  // One byte short of the declared body, so pop must still return nothing.
  ASSERT_TRUE(at_limit.push(std::vector<std::uint8_t>(65535, 'x')));
  EXPECT_FALSE(at_limit.pop());
  ASSERT_TRUE(at_limit.push(bytes({'x'})));
  auto body = at_limit.pop();
  ASSERT_TRUE(body);
  EXPECT_EQ(body->size(), 65536u);
  EXPECT_FALSE(at_limit.mid_frame());

  qv_signal::FrameReader over;
  // 0x00010001 is 65537, refused from the prefix alone, before any body byte arrives.
  auto r = over.push(bytes({0, 1, 0, 1}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "declared length 65537 exceeds limit");
  // The error is lasting: later pushes fail too.
  EXPECT_FALSE(over.push(bytes({'{'})));
}

TEST(FrameReader, SplitsAndJoinsChunks) {
  auto a = *qv_signal::encode(Request{Request::List{}});
  auto b = *qv_signal::encode(Request{Request::Watch{}});
  std::vector<std::uint8_t> stream = a;
  stream.insert(stream.end(), {0, 0, 0, 0});  // empty body: framed, then fails to decode
  stream.insert(stream.end(), b.begin(), b.end());

  qv_signal::FrameReader reader;
  // One byte at a time crosses every boundary.
  for (std::size_t i = 0; i < stream.size(); ++i) {
    ASSERT_TRUE(reader.push(std::span(stream).subspan(i, 1)));
    // False just at the three frame ends, after 19, 23 and 43 bytes.
    EXPECT_EQ(reader.mid_frame(), i + 1 != a.size() && i + 1 != a.size() + 4 && i + 1 != stream.size()) << i;
  }
  auto text = [](const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); };
  EXPECT_EQ(text(*reader.pop()), R"({"type":"list"})");
  auto empty = reader.pop();
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  auto decoded = qv_signal::decode_response(*empty);
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().to_string(), "invalid JSON at byte 0: unexpected end of input");
  EXPECT_EQ(text(*reader.pop()), R"({"type":"watch"})");
  EXPECT_FALSE(reader.pop());
}

}  // namespace
