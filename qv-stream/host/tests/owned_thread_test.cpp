#include "qv_stream/owned_thread.hpp"

#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qv/fd.hpp"
#include "qv_stream/support_lines.hpp"
#include "testsupport/eventually.hpp"
#include "testsupport/threads.hpp"

namespace background = qv_stream::background;
using namespace std::chrono_literals;
using qv_stream::OwnedThread;
using testsupport::eventually;

namespace {

// The lines a reader thread has seen.
struct Seen {
  std::mutex mu;
  std::vector<std::string> lines;
  std::size_t size() {
    std::lock_guard lock(mu);
    return lines.size();
  }
};

// A reader of a pipe whose writer stays open, as the child readers wait: a stop wakes it
// at once, and what the pipe holds already is read before it ends.
TEST(OwnedThread, AStopWakesAReaderWhichFirstTakesWhatThePipeHolds) {
  struct Case {
    const char* what;
    std::string before_start;  // in the pipe before the reader runs
    std::string while_running;  // written and seen before the stop
    std::vector<std::string> lines;
  } cases[] = {
      {"waiting after a line", "", "one\n", {"one\n"}},
      {"lines still in the pipe", "one\ntwo\n", "", {"one\n", "two\n"}},
  };
  for (const auto& c : cases) {
    auto pipe = qv::make_pipe();
    ASSERT_TRUE(pipe);
    ASSERT_TRUE(qv::write_all(pipe->write.get(), c.before_start, "pipe"));
    const auto before = testsupport::thread_count();
    Seen seen;
    OwnedThread reader([fd = pipe->read.get(), &seen](std::stop_token stop) {
      qv_stream::support_runtime::read_lines(fd, std::move(stop), [&](std::string_view line) {
        std::lock_guard lock(seen.mu);
        seen.lines.emplace_back(line);
        return true;
      });
    });
    if (!c.while_running.empty()) {
      ASSERT_TRUE(qv::write_all(pipe->write.get(), c.while_running, "pipe"));
      ASSERT_TRUE(eventually([&] { return seen.size() == 1; })) << c.what;
    }
    EXPECT_LT(testsupport::time_of([&] { reader.stop_and_join(); }), 1s) << c.what;
    EXPECT_TRUE(reader.finished()) << c.what;
    EXPECT_EQ(seen.lines, c.lines) << c.what;
    EXPECT_TRUE(testsupport::threads_back_to(before)) << c.what;
  }
}

TEST(Background, StopAllJoinsEveryThreadAndThoseAdoptedMeanwhile) {
  // Threads earlier cases left to the background end first: the count below is this case's.
  background::stop_all();
  const auto before = testsupport::thread_count();
  const std::size_t background_before = background::size();
  std::atomic<int> ended{0};
  // Stopped, the first hands a second thread to the background, as a worker dropping a
  // child handle does.
  ASSERT_TRUE(background::start([&](std::stop_token stop) {
    EXPECT_TRUE(qv_stream::stopped_within(stop, 1h));
    background::adopt(OwnedThread([&](std::stop_token own) {
      EXPECT_TRUE(qv_stream::stopped_within(own, 1h));
      ++ended;
    }));
    ++ended;
  }));
  EXPECT_EQ(background::size(), background_before + 1);
  EXPECT_LT(testsupport::time_of(background::stop_all), 1s);
  EXPECT_EQ(ended.load(), 2);
  EXPECT_EQ(background::size(), 0u);
  EXPECT_TRUE(testsupport::threads_back_to(before));

  // Later starts run again, and one that finishes by itself is joined without a stop.
  ASSERT_TRUE(background::start([&](std::stop_token) { ++ended; }));
  EXPECT_TRUE(eventually([&] { return background::size() == 0; }));
  EXPECT_EQ(ended.load(), 3);
  EXPECT_TRUE(testsupport::threads_back_to(before));
}

}  // namespace
