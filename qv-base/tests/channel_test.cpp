/*
 * Checks a channel from both ends: what a send or a receive reports once the other side has gone,
 * in what order values from several senders arrive, and when a wait ends. Shared pointers serve as
 * values in the first test because their use count shows whether the channel still holds a copy.
 */
#include "qv/channel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Value = std::shared_ptr<int>;

// Which end goes before the survivor acts; two values wait in the channel meanwhile.
struct EndCase {
  const char* name;
  bool drop_receiver;
  int senders_dropped;  // of two: a copy first, then the original
  bool send_ok;         // a send through a sender still held
  bool disconnected;    // the receiver's view once it took everything
};

class ChannelEnds : public testing::TestWithParam<EndCase> {};

TEST_P(ChannelEnds, EachEndSeesTheOtherGo) {
  const EndCase& c = GetParam();
  auto ch = qv::make_channel<Value>();
  std::optional<qv::Sender<Value>> copy(ch.tx);
  auto probe = std::make_shared<int>(7);
  ASSERT_TRUE(ch.tx.send(probe));
  ASSERT_TRUE(ch.tx.send(probe));
  if (c.drop_receiver) {
    ch.rx = qv::Receiver<Value>();
    // The two queued copies had raised the count to 3.
    EXPECT_EQ(probe.use_count(), 1) << "values still queued are destroyed with the receiver";
  }
  if (c.senders_dropped >= 1) copy.reset();
  if (c.senders_dropped >= 2) ch.tx = qv::Sender<Value>();
  if (ch.tx) {
    EXPECT_EQ(ch.tx.send(probe), c.send_ok);
    if (!c.send_ok) {
      EXPECT_EQ(probe.use_count(), 1) << "a refused value is not kept";
    }
  }
  if (!c.drop_receiver) {
    // Queued values outrank missing senders: the receiver counts as disconnected only after it
    // took them all.
    EXPECT_FALSE(ch.rx.disconnected()) << "values are still waiting";
    int taken = 0;
    while (ch.rx.try_recv()) ++taken;
    // Two were queued up front, and a third only where the later send was accepted.
    EXPECT_EQ(taken, c.send_ok ? 3 : 2);
  }
  EXPECT_EQ(ch.rx.disconnected(), c.disconnected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ChannelEnds,
                         testing::Values(EndCase{"both_there", false, 0, true, false},
                                         EndCase{"a_sender_copy_gone", false, 1, true, false},
                                         EndCase{"every_sender_gone", false, 2, false, true},
                                         EndCase{"receiver_gone", true, 0, false, true},
                                         EndCase{"receiver_and_senders_gone", true, 2, false, true}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(Channel, EachSendersValuesArriveInOrderAndEverySendWakes) {
  std::atomic<int> wakes = 0;
  auto ch = qv::make_channel<int>([&] { ++wakes; });
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t)
    senders.emplace_back([tx = ch.tx, t] {
      for (int i = 0; i < 100; ++i) tx.send(t * 1000 + i);
    });
  // Joined before draining, so an empty try_recv means the end and not a slow sender.
  for (auto& s : senders) s.join();
  std::vector<int> last(4, -1);
  int count = 0;
  while (auto v = ch.rx.try_recv()) {
    // 2057 is value 57 of sender 2; starting from -1 lets each sender's 0 pass.
    EXPECT_GT(*v % 1000, last[*v / 1000]);
    last[*v / 1000] = *v % 1000;
    ++count;
  }
  EXPECT_EQ(count, 400);
  EXPECT_EQ(wakes, 400);
}

TEST(Channel, AWaitEndsWithAValueOrWhenTheLastSenderGoes) {
  auto ch = qv::make_channel<int>();
  // The thread owns the only sender, which goes away with it.
  std::thread late([tx = std::move(ch.tx)] {
    std::this_thread::sleep_for(20ms);
    tx.send(5);
  });
  EXPECT_EQ(ch.rx.recv_for(10s), 5);
  late.join();
  // The sender is gone: waiting returns at once instead of after the limit.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ch.rx.recv_for(10s), std::nullopt);
  // Half the limit leaves room for a slow machine yet still tells an early return from a timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_TRUE(ch.rx.disconnected());

  // Ends made without a channel behave like ends whose other side is gone.
  qv::Receiver<int> empty;
  EXPECT_EQ(empty.recv_for(10s), std::nullopt);
  EXPECT_TRUE(empty.disconnected());
  EXPECT_FALSE(qv::Sender<int>().send(1));
}

}  // namespace
