#include "qv/stderr_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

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

TEST(StderrLine, LinesFromManyThreadsNeverInterleave) {
  constexpr int kThreads = 8, kLines = 100;
  testing::internal::CaptureStderr();
  std::vector<std::thread> writers;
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
    ASSERT_NE(end, std::string::npos);
    const std::string_view line(out.data() + start, end - start);
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(line.find_first_not_of(line.front()), std::string_view::npos) << "a line holds another's bytes";
    ++lines;
    start = end + 1;
  }
  EXPECT_EQ(lines, kThreads * kLines);
}

}  // namespace
