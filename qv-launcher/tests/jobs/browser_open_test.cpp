// The browser hand-over job with a fake opener program: how the opener ended is what the
// update says, and a job asked to stop sends nothing and ends at once.
#include "jobs/browser_open.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <set>
#include <thread>

#include "no_threads.hpp"
#include "receive.hpp"
#include "testsupport/temp_dir.hpp"

namespace qv_launcher {
namespace {

using namespace std::chrono_literals;
using account_effects::BrowserOpenUpdate;
using account_effects::BrowserPage;

using testing::next;

// The job's runner and channel, with an opener program running `script`.
struct WithOpener {
  explicit WithOpener(const char* script) { testsupport::write_file(bin / "opener", script, 0755); }
  testsupport::TempDir bin;
  JobRunner runner;
  const jobs::JobEnv env{.runner = &runner, .opener = bin / "opener"};
  Channel<BrowserOpenUpdate> ch = make_channel<BrowserOpenUpdate>(nullptr);
};

TEST(BrowserOpen, TheUpdateSaysHowTheOpenerEnded) {
  struct Row {
    const char* script;
    bool failed;
  };
  const Row rows[] = {{"#!/bin/sh\nexit 0\n", false}, {"#!/bin/sh\nexit 4\n", true}, {"#!/bin/sh\nkill -9 $$\n", true}};
  for (const Row& row : rows) {
    WithOpener o(row.script);
    ASSERT_TRUE(
        jobs::browser_open::start(o.env, "https://quorvel.example/a", {BrowserPage::ApprovalPage{4}}, o.ch.tx));
    auto update = next(o.ch.rx);
    ASSERT_TRUE(update) << row.script;
    EXPECT_EQ(update->failed, row.failed) << row.script;
    ASSERT_TRUE(std::holds_alternative<BrowserPage::ApprovalPage>(update->page.v));
    EXPECT_EQ(std::get<BrowserPage::ApprovalPage>(update->page.v).generation, 4u);
  }
}

TEST(BrowserOpen, AnOpenerThatCannotStartIsAnErrorAtOnce) {
  testsupport::TempDir bin;
  JobRunner runner;
  const jobs::JobEnv env{.runner = &runner, .opener = bin / "missing"};
  auto ch = make_channel<BrowserOpenUpdate>(nullptr);
  EXPECT_FALSE(jobs::browser_open::start(env, "https://quorvel.example/a", {BrowserPage::Other{}}, ch.tx));
  EXPECT_EQ(runner.size(), 0u);
}

TEST(BrowserOpen, AStoppedWaitSendsNothing) {
  WithOpener o("#!/bin/sh\nexec sleep 30\n");
  ASSERT_TRUE(jobs::browser_open::start(o.env, "https://quorvel.example/a", {BrowserPage::Other{}}, o.ch.tx));
  const auto began = std::chrono::steady_clock::now();
  o.runner.stop_all();
  EXPECT_LT(std::chrono::steady_clock::now() - began, 1s);
  EXPECT_FALSE(o.ch.rx.try_recv());
}

// This process's children, running or ended and not yet reaped. An opener whose wait was
// stopped is left to finish, so earlier cases of the program may leave some behind, and
// they may end at any time.
std::set<pid_t> own_children() {
  std::set<pid_t> pids;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream in(task.path() / "children");
    for (pid_t pid; in >> pid;) pids.insert(pid);
  }
  return pids;
}

TEST(BrowserOpen, WithoutAThreadTheReasonIsReturnedAndTheOpenerEnded) {
  WithOpener o("#!/bin/sh\nexec sleep 30\n");
  const std::set<pid_t> before = own_children();
  qv::Status started;
  {
    testing::NoThreads no_threads;
    started = jobs::browser_open::start(o.env, "https://quorvel.example/a", {BrowserPage::Other{}}, o.ch.tx);
  }
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().to_string(), testing::NoThreads::reason());
  for (const pid_t child : own_children())
    EXPECT_TRUE(before.contains(child)) << "the opener " << child << " was neither killed nor reaped";
  EXPECT_EQ(o.runner.size(), 0u);
}

}  // namespace
}  // namespace qv_launcher
