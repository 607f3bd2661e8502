/*
 * Sends through a channel from several threads at once and after its receiver is gone, checking
 * order, the count of wakes and who still owns a value.
 */
#include "channel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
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

TEST(Channel, KeepsArrivalOrderAcrossSendersAndWakesOnEachSend) {
  auto waker = std::make_shared<CountingWaker>();
  auto ch = make_channel<int>(waker);
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t)
    senders.emplace_back([tx = ch.tx, t] {
      // Packs sender and position into one value, so the reader can split 2037 into sender 2 and
      // its value 37.
      for (int i = 0; i < 100; ++i) tx.send(t * 1000 + i);
    });
  for (auto& s : senders) s.join();
  // Starts at -1 so that a sender's first value, 0, already counts as later.
  std::vector<int> last(4, -1);
  int count = 0;
  while (auto v = ch.rx.try_recv()) {
    const int sender = *v / 1000, n = *v % 1000;
    EXPECT_GT(n, last[sender]);  // each sender's values in the order sent
    last[sender] = n;
    ++count;
  }
  EXPECT_EQ(count, 400);
  EXPECT_EQ(waker->wakes.load(), 400);
}

TEST(Channel, ASendAfterTheReceiverIsGoneFailsAndDropsTheValue) {
  auto ch = make_channel<std::shared_ptr<int>>(nullptr);
  auto value = std::make_shared<int>(1);
  // The queued copy is a second owner, so use_count falls back to 1 only once it is destroyed.
  ch.tx.send(value);
  ch.rx = Receiver<std::shared_ptr<int>>();  // dropping the receiver discards what waits
  EXPECT_EQ(value.use_count(), 1);
  EXPECT_FALSE(ch.tx.send(value));
  EXPECT_EQ(value.use_count(), 1);
}

}  // namespace
}  // namespace qv_launcher
