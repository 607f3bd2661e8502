#include "qv/fd.hpp"

#include <signal.h>

#include <gtest/gtest.h>

namespace {

TEST(PipeWrites, AGoneReaderIsAnErrorNotADeadProcess) {
  auto pipe = qv::make_pipe();
  ASSERT_TRUE(pipe);
  pipe->read.reset();
  auto written = qv::write_all_to_pipe(pipe->write.get(), "line\n", "child input");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().find<qv::IoError>()->os_errno, EPIPE);
  // Nothing left pending that would end the process once unblocked, and the thread's
  // mask is as it was.
  sigset_t pending, mask;
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  EXPECT_FALSE(sigismember(&mask, SIGPIPE));
  // A live reader gets every byte.
  auto live = qv::make_pipe();
  ASSERT_TRUE(live);
  ASSERT_TRUE(qv::write_all_to_pipe(live->write.get(), "line\n", "child input"));
  live->write.reset();
  EXPECT_EQ(*qv::read_up_to(live->read.get(), 100, "pipe"), "line\n");
}

}  // namespace
