// The channel itself is qv::Channel (tested in qv-base); what is the launcher's own is
// that every send wakes the event loop through its Waker.
#include "core/channel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace qv_launcher {
namespace {

// Senders wake from their own threads.
class CountingWaker final : public Waker {
 public:
  void wake() override { ++wakes; }
  std::atomic<int> wakes = 0;
};

TEST(Channel, EverySendWakesTheLoopOnceAndARefusedSendNever) {
  auto waker = std::make_shared<CountingWaker>();
  auto ch = make_channel<int>(waker);
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t)
    senders.emplace_back([tx = ch.tx] {
      for (int i = 0; i < 100; ++i) tx.send(i);
    });
  for (auto& s : senders) s.join();
  int count = 0;
  while (ch.rx.try_recv()) ++count;
  EXPECT_EQ(count, 400);
  EXPECT_EQ(waker->wakes.load(), 400);

  ch.rx = Receiver<int>();
  EXPECT_FALSE(ch.tx.send(1));
  EXPECT_EQ(waker->wakes.load(), 400);

  // A channel nobody wakes for still carries its values.
  auto quiet = make_channel<int>(nullptr);
  EXPECT_TRUE(quiet.tx.send(2));
  EXPECT_EQ(quiet.rx.try_recv(), 2);
}

}  // namespace
}  // namespace qv_launcher
