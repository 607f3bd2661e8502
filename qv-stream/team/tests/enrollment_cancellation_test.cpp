/*
 * Checks the handle that settles whether an enrollment is cancelled or published. run() hands an
 * operation a stop token and discards its outcome if a cancel came in; publish() writes the result
 * file and closes the door to later cancels. Copies of a handle share one state, so a cancel may
 * come from another thread or through another copy. The tests cover both orders, a cancel in the
 * middle of the write, and a repeated race between the two.
 */
#include "qv_stream/enrollment_cancellation.hpp"

#include <atomic>
#include <barrier>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "qv/private_file_test_helper.hpp"
#include "qv_stream/team_enrollment.hpp"
#include "testsupport/temp_dir.hpp"

namespace te = qv_stream::team_enrollment;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::TempDir;

namespace {

TEST(EnrollmentCancellation, StatesAndAnswers) {
  TempDir t;
  te::EnrollmentCancellation handle;
  const te::EnrollmentCancellation clone = handle;
  EXPECT_FALSE(handle.check());
  // Cancelling through the copy is seen by the original, because both refer to the same state.
  EXPECT_TRUE(clone.cancel());
  EXPECT_TRUE(handle.cancel()) << "a second cancel still answers true";
  EXPECT_TRUE(handle.check());
  bool started = false;
  auto r = handle.run([&](std::stop_token) -> qv::Status {
    started = true;
    return {};
  });
  EXPECT_FALSE(started) << "a cancelled handle never starts the operation";
  ASSERT_FALSE(r);
  EXPECT_TRUE(te::is_enrollment_cancelled(r.error()));
  EXPECT_EQ(r.error().to_string(), "Team enrollment was cancelled");
  auto p = handle.publish(t.path(), t / "managed-viewer.json", "x");
  ASSERT_FALSE(p);
  EXPECT_TRUE(te::is_enrollment_cancelled(p.error()));
  EXPECT_FALSE(fs::exists(t / "managed-viewer.json"));

  te::EnrollmentCancellation publishing;
  ASSERT_TRUE(publishing.publish(t.path(), t / "a.json", "x"));
  EXPECT_FALSE(publishing.cancel()) << "publication is the point of no return";
  // The refused cancel leaves no trace: the handle does not count as cancelled afterwards.
  EXPECT_FALSE(publishing.check());
  auto second = publishing.publish(t.path(), t / "b.json", "y");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().to_string(), "Team enrollment publication was already started");
  EXPECT_FALSE(fs::exists(t / "b.json"));

  EXPECT_TRUE(te::is_enrollment_cancelled(te::enrollment_cancelled().context("Team viewer enrollment")));
  // Recognition does not go by the text: an ordinary error with the same words is not a
  // cancellation, while a real one keeps its identity under added context.
  EXPECT_FALSE(te::is_enrollment_cancelled(qv::Error("Team enrollment was cancelled")));
}

TEST(EnrollmentCancellation, CancelWinsOverAFinishedOperationAndEndsAWait) {
  te::EnrollmentCancellation handle;
  // The operation succeeds with 7, but the cancel arrived before it returned, so the value is
  // dropped.
  auto same_moment = handle.run([&](std::stop_token) -> qv::Result<int> {
    handle.cancel();
    return 7;
  });
  ASSERT_FALSE(same_moment);
  EXPECT_TRUE(te::is_enrollment_cancelled(same_moment.error()));

  te::EnrollmentCancellation waiting;
  // cancelled() blocks until someone cancels. If it missed the cancel, the join at the end would
  // hang.
  std::thread waiter([&] { waiting.cancelled(); });
  std::thread ui([&] {
    std::this_thread::sleep_for(20ms);
    waiting.cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  auto slept = waiting.run([](std::stop_token stop) -> qv::Status {
    te::wait_or_stop(60s, stop);
    return {};
  });
  // The wait asks for 60 seconds and the cancel comes after about 20 ms, so a limit of 10 seconds
  // separates a woken wait from a full one even on a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  ASSERT_FALSE(slept);
  EXPECT_TRUE(te::is_enrollment_cancelled(slept.error()));
  ui.join();
  waiter.join();

  te::EnrollmentCancellation untouched;
  auto own_error = untouched.run([](std::stop_token) -> qv::Status { return qv::fail("boom"); });
  ASSERT_FALSE(own_error);
  EXPECT_EQ(own_error.error().to_string(), "boom") << "the operation's own error is its output";
}

// The hook's lambda captures nothing, so handle and answer travel through globals. The answer
// starts as true, the wrong result, so the test also fails if the hook never runs.
te::EnrollmentCancellation* g_during_write = nullptr;
bool g_cancel_answer = true;

TEST(EnrollmentCancellation, PublishFirstRefusesACancelDuringTheWrite) {
  TempDir t;
  te::EnrollmentCancellation handle;
  g_during_write = &handle;
  qv::private_file::testing::after_link = [](const fs::path&) { g_cancel_answer = g_during_write->cancel(); };
  auto r = handle.publish(t.path(), t / "managed-host.json", "x");
  // The hook outlives this test, and g_during_write points to a local handle, so it is removed
  // before anything can return early.
  qv::private_file::testing::after_link = nullptr;
  ASSERT_TRUE(r);
  EXPECT_FALSE(g_cancel_answer);
  EXPECT_TRUE(fs::exists(t / "managed-host.json"));
}

TEST(EnrollmentCancellation, CancelFirstWritesNothing) {
  TempDir t;
  te::EnrollmentCancellation handle;
  ASSERT_TRUE(handle.cancel());
  EXPECT_TRUE(te::is_enrollment_cancelled(handle.publish(t.path(), t / "managed-host.json", "x").error()));
  EXPECT_FALSE(fs::exists(t / "managed-host.json"));
}

// Released together many times: exactly one of the two wins, and the file says which.
TEST(EnrollmentCancellation, RaceHasExactlyOneWinner) {
  TempDir t;
  int cancels_won = 0, publishes_won = 0;
  for (int i = 0; i < 200; ++i) {
    // Needs a new name and a new handle per round: a handle publishes once, and an existing file
    // is not replaced.
    const fs::path dest = t / ("r" + std::to_string(i));
    te::EnrollmentCancellation handle;
    std::barrier start(2);
    bool cancelled = false;
    qv::Status published;
    std::thread ui([&] {
      start.arrive_and_wait();
      cancelled = handle.cancel();
    });
    start.arrive_and_wait();
    published = handle.publish(t.path(), dest, "x");
    // Must precede the assertions: cancelled is written by the other thread, and leaving the loop
    // with an unjoined thread would terminate the program.
    ui.join();
    ASSERT_NE(cancelled, published.has_value()) << "iteration " << i;
    ASSERT_EQ(fs::exists(dest), published.has_value()) << "iteration " << i;
    if (!published) {
      EXPECT_TRUE(te::is_enrollment_cancelled(published.error()));
    }
    (cancelled ? cancels_won : publishes_won)++;
  }
  EXPECT_EQ(cancels_won + publishes_won, 200);
}

}  // namespace
