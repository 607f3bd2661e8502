// The service-sharing worker: one exchange per start, one message per worker carrying
// its generation, the error's own words on failure, and no second worker while one runs.
#include "jobs/service_readback.hpp"

#include <gtest/gtest.h>

#include <future>

#include "receive.hpp"
#include "testsupport/eventually.hpp"

namespace qv_launcher::jobs::service_readback {
namespace {

namespace control = security::control;
using namespace std::chrono_literals;

// The stand-in service, as plain functions the worker calls.
std::shared_future<void> g_release;
control::Participant g_seen;

qv::Result<control::Snapshot> answering(const qv::Clock&) {
  return control::Snapshot{.generation = "g", .sampled_ms = 42};
}
qv::Result<control::Snapshot> held(const qv::Clock& clock) {
  g_release.wait();
  return answering(clock);
}
qv::Result<control::Snapshot> refusing(const qv::Clock&) {
  return std::unexpected(qv::Error("control socket owned by another user").context("read the service snapshot"));
}
qv::Result<std::string> closing(const control::Snapshot&, const control::Participant& p, const qv::Clock&) {
  g_seen = p;
  return std::string(control::kDisconnectConfirmation);
}

class ServiceReadbackJob : public ::testing::Test {
 protected:
  JobRunner runner;
  JobEnv env{.runner = &runner};
  Channel<security::Readback> ch = make_channel<security::Readback>(nullptr);

  // A worker sends its message before it returns, and a start while it has not
  // returned is dropped: the next start waits for this.
  bool worker_returned() { return testsupport::eventually([&] { return !runner.running(kJob); }); }
};

TEST_F(ServiceReadbackJob, EachWorkerSendsOneMessageUnderItsGeneration) {
  ASSERT_EQ(start(env, 3, std::nullopt, ch.tx, {.snapshot = &answering}), true);
  auto m = testing::next(ch.rx);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->generation, 3u);
  ASSERT_TRUE(m->snapshot);
  EXPECT_EQ(m->snapshot->sampled_ms, 42u);
  EXPECT_FALSE(m->failed);

  ASSERT_TRUE(worker_returned());
  ASSERT_EQ(start(env, 4, std::nullopt, ch.tx, {.snapshot = &refusing}), true);
  m = testing::next(ch.rx);
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->failed);
  EXPECT_EQ(m->text, "read the service snapshot") << "the error's own message, not its causes";

  ASSERT_TRUE(worker_returned());
  const control::Participant p{.target_id = "p-9", .epoch = 7};
  ASSERT_EQ(start(env, 5, security::ServiceDisconnect{control::Snapshot{.generation = "g"}, p}, ch.tx,
                  {.disconnect = &closing}),
            true);
  m = testing::next(ch.rx);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->text, control::kDisconnectConfirmation);
  EXPECT_EQ(g_seen, p);
  runner.stop_all();
  EXPECT_FALSE(ch.rx.try_recv()) << "exactly one message each";
}

TEST_F(ServiceReadbackJob, ASecondStartWhileOneRunsIsDropped) {
  std::promise<void> release;
  g_release = release.get_future().share();
  ASSERT_EQ(start(env, 1, std::nullopt, ch.tx, {.snapshot = &held}), true);
  EXPECT_EQ(start(env, 2, std::nullopt, ch.tx, {.snapshot = &answering}), false);
  release.set_value();
  auto m = testing::next(ch.rx);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->generation, 1u);
  runner.stop_all();
  EXPECT_EQ(start(env, 3, std::nullopt, ch.tx, {.snapshot = &answering}), true) << "free again once it ended";
}

}  // namespace
}  // namespace qv_launcher::jobs::service_readback
