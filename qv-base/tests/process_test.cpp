/*
 * Runs short shell scripts as real child processes and checks what comes back: captured output,
 * exit status, the limits that kill a child, what it inherits and how it is reaped. The first
 * three tests use run_capture, which hands back the finished result; the last two call spawn
 * directly. The scripts need /bin/sh and a mounted /proc.
 */
#include "qv/process.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <thread>

namespace qp = qv::process;
using namespace std::chrono_literals;

namespace {

qp::SpawnOptions sh(std::string script) {
  return {.program = "/bin/sh", .args = {"-c", std::move(script)}};
}

TEST(Process, CapturesOutputAndStatus) {
  auto r = qp::run_capture(sh("printf out; printf err >&2; exit 3"), 5s, 1024);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->out, "out");
  EXPECT_EQ(r->err, "err");
  EXPECT_TRUE(r->status.exited());
  EXPECT_EQ(r->status.code(), 3);
}

TEST(Process, TimeLimitAndOutputBoundKillTheChild) {
  auto slow = qp::run_capture(sh("sleep 10"), 200ms, 1024);
  ASSERT_TRUE(slow);
  EXPECT_TRUE(slow->timed_out);
  EXPECT_TRUE(slow->status.signaled());
  auto loud = qp::run_capture(sh("yes"), 5s, 4096);
  ASSERT_TRUE(loud);
  EXPECT_TRUE(loud->out_overflow);
  EXPECT_EQ(loud->out.size(), 4096u);
  // Each stream has its own bound; none at all for standard output here.
  auto noisy = qp::run_capture(sh("printf 12345678 >&2; sleep 10"), 5s, 0, 7);
  // Eight bytes break the bound of 7, and the sleep keeps the child alive, so a signaled status
  // shows that the overflow ended it.
  ASSERT_TRUE(noisy);
  EXPECT_TRUE(noisy->err_overflow);
  EXPECT_FALSE(noisy->out_overflow);
  EXPECT_TRUE(noisy->status.signaled());
  // Exactly seven bytes fill the bound without breaking it.
  auto quiet = qp::run_capture(sh("printf 1234567 >&2"), 5s, 0, 7);
  ASSERT_TRUE(quiet);
  EXPECT_FALSE(quiet->err_overflow);
  EXPECT_EQ(quiet->err, "1234567");
  // A discarded standard error has no bound to break.
  auto discarded = sh("head -c 100000 /dev/zero >&2; printf done");
  discarded.err = qp::Stdio::Null;
  auto loud_err = qp::run_capture(discarded, 5s, 16, 7);
  ASSERT_TRUE(loud_err);
  EXPECT_TRUE(loud_err->status.success());
  EXPECT_EQ(loud_err->out, "done");
}

TEST(Process, ChildInheritsNoDescriptorAndEnvironmentIsApplied) {
  // The pipe stays open in this process during the run, so its write end is a live descriptor that
  // the child could inherit.
  auto p = qv::make_pipe();
  ASSERT_TRUE(p);
  const std::string fd = std::to_string(p->write.get());
  auto opt = sh("[ -e /proc/self/fd/" + fd + " ] && echo leaked; echo \"$QV_X\"");
  opt.env = {{"QV_X", "set"}};
  auto r = qp::run_capture(opt, 5s, 1024);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "set\n");
}

TEST(Process, DroppedChildIsReaped) {
  pid_t pid;
  {
    auto c = qp::spawn(sh("exit 0"));
    ASSERT_TRUE(c);
    pid = c->pid();
  }
  // The reaper thread collects it; afterwards the pid is no longer our child.
  for (int i = 0; i < 200; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) < 0 && errno == ECHILD) break;
    std::this_thread::sleep_for(10ms);
  }
  // Signal 0 delivers nothing and only tests that the pid exists; a zombie still exists, so -1
  // means the child was collected.
  EXPECT_EQ(::kill(pid, 0), -1);
}

TEST(Process, MissingProgramFails) {
  // The failed start has to come back as spawn's own error, not as a child's exit status.
  auto c = qp::spawn({.program = "/nonexistent/qv-none"});
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().kind(), qv::IoKind::NotFound);
}

}  // namespace
