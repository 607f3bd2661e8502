/*
 * Runs small jobs on a JobRunner and checks how they start, stop, report and join. A Gate supplies
 * a job body that can end in two ways, and its atomic flags tell the test thread which one
 * happened. The tests wait for a job to end, or join it through stop_all() or the runner's
 * destructor, before they judge what it left behind. Job bodies borrow gates and locals by
 * reference, so a job has to be joined before those go out of scope.
 */
#include "core/job_runner.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "no_threads.hpp"

namespace qv_launcher {
namespace {

using namespace std::chrono_literals;

// A job that runs until it is released or asked to stop, and says which ended it.
struct Gate {
  std::promise<void> release;
  // Initialised from release, so it must stay declared after it: members are built in declaration
  // order.
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> stopped{false};
  std::atomic<bool> finished{false};

  JobRunner::Body body() {
    return [this](std::stop_token stop) {
      // The 1 ms wait is both the poll interval for the stop token and the wake-up on release, so
      // either signal ends the loop promptly.
      while (!stop.stop_requested() && released.wait_for(1ms) != std::future_status::ready) {
      }
      stopped = stop.stop_requested();
      // Set last, so a thread that sees finished as true can also rely on stopped.
      finished = true;
    };
  }
};

TEST(JobRunner, StopAllStopsEveryJobAndJoinsIt) {
  JobRunner runner;
  Gate a, b;
  constexpr JobKind kA{"a"}, kB{"b"};
  ASSERT_EQ(runner.start(kA, a.body()), true);
  ASSERT_EQ(runner.start(kB, b.body()), true);
  EXPECT_TRUE(runner.running(kA));
  // The gates are declared after the runner and so are destroyed before it; joining here keeps the
  // jobs from touching dead gates.
  runner.stop_all();
  EXPECT_TRUE(a.finished && a.stopped);
  EXPECT_TRUE(b.finished && b.stopped);
  EXPECT_EQ(runner.size(), 0u);
}

TEST(JobRunner, StopReachesOnlyItsKind) {
  JobRunner runner;
  Gate a, b;
  constexpr JobKind kA{"a"}, kB{"b"};
  ASSERT_EQ(runner.start(kA, a.body()), true);
  ASSERT_EQ(runner.start(kB, b.body()), true);
  runner.stop(kA);
  while (runner.running(kA)) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(a.stopped);
  EXPECT_TRUE(runner.running(kB));
  // Ends b by release rather than by a stop request, so its stopped flag stays false.
  b.release.set_value();
  while (runner.running(kB)) std::this_thread::sleep_for(1ms);
  EXPECT_FALSE(b.stopped);  // it ended on its own
  runner.stop_all();
}

TEST(JobRunner, AJobBlockedPastTheBoundIsReportedThenJoined) {
  std::vector<std::string> reports;
  // The bound is 50 ms and the job sleeps for 300 ms, so one report is due while stop_all() is
  // still waiting.
  JobRunner runner(50ms, [&](const std::string& line) { reports.push_back(line); });
  std::atomic<bool> finished{false};
  constexpr JobKind kStuck{"stuck call"};
  ASSERT_TRUE(runner.start(kStuck, [&](std::stop_token) {
    std::this_thread::sleep_for(300ms);  // a blocking call that does not look at the token
    finished = true;
  }));
  const auto began = std::chrono::steady_clock::now();
  runner.stop_all();
  EXPECT_TRUE(finished);  // never left running
  // 250 rather than 300 ms, because the job may already have slept a little before the clock was
  // read.
  EXPECT_GE(std::chrono::steady_clock::now() - began, 250ms);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0],
            "qv-launcher: job \"stuck call\" still running 50 ms after it was asked to stop; waiting for it");
}

TEST(JobRunner, NothingIsReportedWhenJobsStopInTime) {
  std::vector<std::string> reports;
  JobRunner runner(2s, [&](const std::string& line) { reports.push_back(line); });
  Gate g;
  ASSERT_TRUE(runner.start(JobKind{"quick"}, g.body()));
  runner.stop_all();
  EXPECT_TRUE(reports.empty());
}

TEST(JobRunner, ASecondStartFollowsTheKindsPolicy) {
  struct Row {
    JobPolicy policy;
    bool second_started;
    bool first_asked_to_stop;
  };
  const Row rows[] = {
      {JobPolicy::OneAtATime, false, false},
      {JobPolicy::Replace, true, true},
      {JobPolicy::Many, true, false},
  };
  for (const Row& row : rows) {
    JobRunner runner;
    const JobKind kind{"kind", row.policy};
    Gate first, second;
    ASSERT_EQ(runner.start(kind, first.body()), true);
    EXPECT_EQ(runner.start(kind, second.body()), row.second_started) << int(row.policy);
    // Only a replaced job ends by itself here. In the other rows the first gate is still closed,
    // and waiting for it would never return.
    if (row.first_asked_to_stop)
      while (!first.finished) std::this_thread::sleep_for(1ms);
    // Read before the release and stop_all() below, so a true value can only come from the second
    // start.
    EXPECT_EQ(first.stopped.load(), row.first_asked_to_stop) << int(row.policy);
    first.release.set_value();
    second.release.set_value();
    runner.stop_all();
    // A refused body never runs, so its finished flag stays false even after stop_all().
    EXPECT_EQ(second.finished.load(), row.second_started) << int(row.policy);
  }
}

TEST(JobRunner, AFinishedJobFreesItsKind) {
  JobRunner runner;
  constexpr JobKind kOnce{"once"};
  std::atomic<int> runs{0};
  ASSERT_EQ(runner.start(kOnce, [&](std::stop_token) { ++runs; }), true);
  while (runner.running(kOnce)) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(runner.start(kOnce, [&](std::stop_token) { ++runs; }), true);
  // The body ignores its token, so the second run is counted even if the stop request arrives
  // first; the join makes the count final.
  runner.stop_all();
  EXPECT_EQ(runs, 2);
}

TEST(JobRunner, TypedJobsGetTheirGenerationAndSender) {
  auto channel = make_channel<std::uint64_t>(nullptr);
  {
    JobRunner runner;
    // The generation passed in is 7 and the job sends 7 * 10, hence the 70 received below.
    ASSERT_EQ(runner.start(JobKind{"typed"}, 7, channel.tx,
                           [](JobContext<std::uint64_t> job) { job.tx.send(job.generation * 10); }),
              true);
  }  // the runner's end joins the job
  EXPECT_EQ(channel.rx.try_recv(), 70u);
}

TEST(JobRunner, TheJobsCopiesAreDroppedOnItsThreadBeforeItCountsAsDone) {
  // A child handle inside a job stops its child when dropped; that must not wait for the
  // next start or for App's end.
  struct Probe {
    std::atomic<bool>* dropped = nullptr;
    ~Probe() {
      if (dropped) *dropped = true;
    }
  };
  std::atomic<bool> dropped{false};
  JobRunner runner;
  constexpr JobKind kHolder{"holder"};
  auto probe = std::make_shared<Probe>();
  probe->dropped = &dropped;
  // Moving the pointer leaves the job's closure as the only owner, so the flag turns true only
  // once the runner has destroyed its copy of the body.
  ASSERT_EQ(runner.start(kHolder, [p = std::move(probe)](std::stop_token) {}), true);
  while (runner.running(kHolder)) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(dropped);
}

TEST(JobRunner, AJobWithoutAThreadIsAnErrorAndLeavesNothingRunning) {
  JobRunner runner;
  constexpr JobKind kOnce{"once"};
  std::atomic<bool> ran{false};
  {
    // Thread creation fails only while this object lives, so the inner scope must close before the
    // second start.
    testing::NoThreads no_threads;
    const auto started = runner.start(kOnce, [&](std::stop_token) { ran = true; });
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().to_string(), testing::NoThreads::reason());
  }
  EXPECT_EQ(runner.size(), 0u);
  EXPECT_FALSE(runner.running(kOnce));
  EXPECT_EQ(runner.start(kOnce, [&](std::stop_token) { ran = true; }), true) << "the kind is free again";
  runner.stop_all();
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace qv_launcher
