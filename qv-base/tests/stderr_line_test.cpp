/*
 * Captures standard error around calls of stderr_line and compares the exact bytes: the closing
 * line feed, the conversion of marked texts, and whole lines under concurrent writers. The
 * converter is shared by the whole program, so the test that installs one removes it again before
 * it ends.
 */
#include "qv/stderr_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "qv/json.hpp"
#include "qv/outgoing.hpp"

namespace {

TEST(StderrLine, EndsEachTextWithExactlyOneLineFeed) {
  struct Case {
    const char* text;
    const char* written;
  } cases[] = {{"fonts: missing", "fonts: missing\n"}, {"forwarded\n", "forwarded\n"}, {"", "\n"}, {"a\nb", "a\nb\n"}};
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    qv::stderr_line(c.text);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.written) << c.text;
  }
}

// A program's marked text leaves through its converter, so standard error and JSON get
// text; other text, invalid UTF-8 among it, never reaches the converter.
TEST(StderrLine, MarkedTextsLeaveThroughTheProgramsConverter) {
  // Drops the first and last byte, the marks, so "\xF5key\xF8" becomes "converted key"; on plain
  // text the added prefix would give a wrong call away.
  qv::set_outgoing_converter([](std::string_view t) { return "converted " + std::string(t.substr(1, t.size() - 2)); });
  const struct {
    const char* text;
    const char* written;
  } cases[] = {{"plain 회의실", "plain 회의실"}, {"\xF5key\xF8", "converted key"}};
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    qv::stderr_line(c.text);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(c.written) + "\n") << c.written;
    std::string dumped;
    // The marks are not valid UTF-8, so the dump succeeds only if the text is converted before it
    // is serialized.
    EXPECT_NO_THROW(dumped = qv::json::dump_compact(qv::json::Json::array({c.text}))) << c.written;
    EXPECT_EQ(dumped, qv::json::dump_compact(qv::json::Json::array({c.written})));
  }
  EXPECT_ANY_THROW(qv::json::dump_compact(qv::json::Json::array({"a\xE2\x82z"}))) << "invalid UTF-8 still fails";
  qv::set_outgoing_converter(nullptr);
  testing::internal::CaptureStderr();
  qv::stderr_line("\xF5key\xF8");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "\xF5key\xF8\n") << "a program without a converter";
}

TEST(StderrLine, LinesFromManyThreadsNeverInterleave) {
  constexpr int kThreads = 8, kLines = 100;
  testing::internal::CaptureStderr();
  std::vector<std::thread> writers;
  // Lengths start at 1, 38, 75, reach 2998 at i = 81 and wrap to 35 at i = 82; none is zero, so an
  // empty line is an error below.
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([t] {
      // Each thread's lines are one repeated letter, of lengths up to a few kilobytes.
      for (int i = 0; i < kLines; ++i) qv::stderr_line(std::string(1 + (i * 37) % 3000, static_cast<char>('a' + t)));
    });
  for (auto& w : writers) w.join();
  const std::string out = testing::internal::GetCapturedStderr();
  int lines = 0;
  for (std::size_t start = 0; start < out.size();) {
    const std::size_t end = out.find('\n', start);
    // Has to stop the test: with npos, end + 1 would wrap to 0 and the loop would start over.
    ASSERT_NE(end, std::string::npos);
    const std::string_view line(out.data() + start, end - start);
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(line.find_first_not_of(line.front()), std::string_view::npos) << "a line holds another's bytes";
    ++lines;
    start = end + 1;
  }
  // The total of 800 also catches lines that were lost.
  EXPECT_EQ(lines, kThreads * kLines);
}

}  // namespace
