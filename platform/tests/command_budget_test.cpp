/*
 * Tests the limit on outstanding command buffers and the fences that follow submissions, with a
 * fake device in place of the GPU. begin_encoding() takes a slot, end_encoding() passes it to the
 * CommandBuffer, and submitting or dropping gives it back. A fence learns of completion from a
 * handler run by finish() or from a buffer's status. Tests reach the raw buffers through
 * FakeQueue::made, in the order they were created.
 */
#include "qv_platform/command_budget.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qv_platform::gpu {
namespace {

using namespace std::chrono_literals;

// A buffer whose completion the test decides, from any thread.
class FakeBuffer final : public RawBuffer {
 public:
  BufferStatus status() const override { return status_.load(); }
  void set_label(std::string_view label) override {
    std::lock_guard lock(mu_);
    label_ = label;
  }
  void add_completed_handler(std::function<void()> handler) override {
    std::lock_guard lock(mu_);
    handlers_.push_back(std::move(handler));
  }
  void commit() override {
    ++commits;
    status_.store(BufferStatus::Committed);
  }
  // Like the device: the status first, then every handler.
  void finish(BufferStatus end = BufferStatus::Completed) {
    status_.store(end);
    // Handlers are taken out under the lock but called without it, so one that calls back into
    // this buffer cannot deadlock. The swap also empties the list, so a second finish() does not
    // run them again.
    std::vector<std::function<void()>> handlers;
    {
      std::lock_guard lock(mu_);
      handlers.swap(handlers_);
    }
    for (auto& h : handlers) h();
  }
  // Changes the status alone and runs no handler, so a test can tell which of the two a fence
  // relied on.
  void set_status(BufferStatus s) { status_.store(s); }
  std::string label() const {
    std::lock_guard lock(mu_);
    return label_;
  }

  std::atomic<int> commits{0};

 private:
  std::atomic<BufferStatus> status_{BufferStatus::NotEnqueued};
  mutable std::mutex mu_;
  std::string label_;
  std::vector<std::function<void()>> handlers_;
};

class FakeQueue final : public RawQueue {
 public:
  std::shared_ptr<RawBuffer> make_buffer(bool) override {
    // Null stands for a device that cannot supply a buffer.
    if (give_none) return nullptr;
    made.push_back(std::make_shared<FakeBuffer>());
    return made.back();
  }
  int commits() const {
    int n = 0;
    for (const auto& b : made) n += b->commits;
    return n;
  }

  bool give_none = false;
  // Shared ownership keeps each fake readable after the queue has let go of it.
  std::vector<std::shared_ptr<FakeBuffer>> made;
};

// A queue over the fake, with a helper that records one command buffer.
struct Harness {
  // Declared before queue, which is constructed from it.
  std::shared_ptr<FakeQueue> raw = std::make_shared<FakeQueue>();
  Queue queue{raw};

  CommandBuffer record(std::string_view label = "frame") {
    CommandEncoder enc = queue.create_command_encoder();
    const auto st = enc.begin_encoding(label);
    // A failing ASSERT returns without a value, so a function with a result has to use EXPECT.
    EXPECT_TRUE(st) << st.error().to_string();
    return enc.end_encoding();
  }
};

struct Budget : ::testing::Test, Harness {};

TEST_F(Budget, TheRecordingPastTheLimitIsRefusedAsDeviceLost) {
  std::vector<CommandEncoder> kept;
  kept.reserve(kMaxCommandBuffers);
  for (std::uint64_t i = 0; i < kMaxCommandBuffers; ++i) {
    kept.push_back(queue.create_command_encoder());
    ASSERT_TRUE(kept.back().begin_encoding()) << i;
  }
  CommandEncoder one_more = queue.create_command_encoder();
  // Attempt 4097 fails without a raw buffer being made, so made stays at 4096 while the count
  // reaches 4097.
  const auto st = one_more.begin_encoding("frame");
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().is<DeviceLost>());
  EXPECT_EQ(st.error().to_string(),
            "metal: refusing to create new command buffer; 4097 outstanding command buffers exceeds the limit of 4096. "
            "Treating this as device lost. Ensure command encoders are submitted or dropped rather than kept alive "
            "to avoid exhausting Metal's command buffer budget.");
  EXPECT_FALSE(one_more.recording());
  EXPECT_EQ(raw->made.size(), kMaxCommandBuffers);
  // The refused attempt stays counted; the kept encoders give theirs back.
  EXPECT_EQ(queue.outstanding(), kMaxCommandBuffers + 1);
  kept.clear();
  EXPECT_EQ(queue.outstanding(), 1u);
}

// Every slot taken comes back exactly once, whichever way the recording ends.
TEST_F(Budget, SlotsComeBackOnceAtSubmitOrDrop) {
  struct Case {
    const char* name;
    std::function<void(Harness&)> run;
    std::uint64_t outstanding;
    std::size_t buffers_made;
    int commits;
  };
  const Case cases[] = {
      {"encoders begun and dropped, past the limit",
       [](Harness& t) {
         // Runs 4106 recordings, but each is dropped before the next begins, so the count never
         // passes 1. The limit is on live recordings, not on the total.
         for (std::uint64_t i = 0; i < kMaxCommandBuffers + 10; ++i) {
           CommandEncoder enc = t.queue.create_command_encoder();
           ASSERT_TRUE(enc.begin_encoding());
         }
       },
       0, kMaxCommandBuffers + 10, 0},
      {"discarded, then dropped",
       [](Harness& t) {
         CommandEncoder enc = t.queue.create_command_encoder();
         ASSERT_TRUE(enc.begin_encoding());
         enc.discard_encoding();
         // Neither this second call nor the destructor may return the slot again, or the count
         // would fall below zero.
         enc.discard_encoding();
       },
       0, 1, 0},
      {"encoder dropped without beginning", [](Harness& t) { CommandEncoder enc = t.queue.create_command_encoder(); },
       0, 0, 0},
      {"an encoder moved over a recording one",
       [](Harness& t) {
         CommandEncoder a = t.queue.create_command_encoder();
         CommandEncoder b = t.queue.create_command_encoder();
         ASSERT_TRUE(a.begin_encoding());
         ASSERT_TRUE(b.begin_encoding());
         // The recording in a is dropped and gives its slot back, while b's slot moves over: 2
         // becomes 1. The moved-from b must return nothing, so the end of scope brings the count
         // to 0.
         a = std::move(b);
         EXPECT_EQ(t.queue.outstanding(), 1u);
       },
       0, 2, 0},
      {"command buffer dropped before submission", [](Harness& t) { CommandBuffer b = t.record(); }, 0, 1, 0},
      {"command buffer dropped while enqueued",
       [](Harness& t) {
         CommandBuffer b = t.record();
         t.raw->made.back()->set_status(BufferStatus::Enqueued);
       },
       0, 1, 0},
      {"three submitted, then dropped by the queue",
       [](Harness& t) {
         auto fence = t.queue.create_fence();
         std::vector<CommandBuffer> bufs;
         for (int i = 0; i < 3; ++i) bufs.push_back(t.record());
         EXPECT_EQ(t.queue.outstanding(), 3u);
         // No raw buffer has finished at this point, so the expected 0 shows that slots come back
         // at submission and not at completion.
         ASSERT_TRUE(t.queue.submit(std::move(bufs), *fence, 1));
       },
       0, 3, 3},
      {"none submitted: one extra buffer carries the signal",
       [](Harness& t) {
         CommandBuffer kept = t.record();
         auto fence = t.queue.create_fence();
         // The signal buffer is a second raw buffer that leaves the count alone: kept still holds
         // the one slot, and the single commit is the signal's.
         ASSERT_TRUE(t.queue.submit({}, *fence, 1));
         EXPECT_EQ(t.queue.outstanding(), 1u);
       },
       0, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness t;
    // An ASSERT that fails inside run returns from the lambda alone, so the checks below still
    // execute.
    c.run(t);
    EXPECT_EQ(t.queue.outstanding(), c.outstanding);
    EXPECT_EQ(t.raw->made.size(), c.buffers_made);
    EXPECT_EQ(t.raw->commits(), c.commits);
  }
}

TEST_F(Budget, TheSignalGoesOnTheLastBufferOrAnExtraOne) {
  auto fence = queue.create_fence();
  std::vector<CommandBuffer> bufs;
  bufs.push_back(record("first"));
  bufs.push_back(record("second"));
  ASSERT_TRUE(queue.submit(std::move(bufs), *fence, 1));
  EXPECT_EQ(raw->made[0]->label(), "first");
  // The buffer that carries the signal is relabelled, which replaces "second".
  EXPECT_EQ(raw->made[1]->label(), "qv internal signal buffer");
  raw->made[0]->finish();
  // Finishing an earlier buffer of the submission must not signal; the last one carries value 1.
  EXPECT_EQ(fence->get_latest(), 0u);
  raw->made[1]->finish();
  EXPECT_EQ(fence->get_latest(), 1u);

  // An empty submission needs a raw buffer for its signal, so failing to get one fails the submit.
  raw->give_none = true;
  const auto st = queue.submit({}, *fence, 2);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().is<DeviceLost>());
}

TEST_F(Budget, ABufferThatEndedInErrorCountsAsFinished) {
  auto fence = queue.create_fence();
  for (std::uint64_t v = 1; v <= 3; ++v) {
    std::vector<CommandBuffer> bufs;
    // One buffer per submission, so made[v - 1] carries value v.
    bufs.push_back(record());
    ASSERT_TRUE(queue.submit(std::move(bufs), *fence, v));
  }
  raw->made[0]->finish();
  EXPECT_EQ(fence->get_latest(), 1u);
  // No completion handler has run for it: only its status says it is over.
  raw->made[1]->set_status(BufferStatus::Error);
  EXPECT_EQ(fence->get_latest(), 2u);
  raw->made[2]->set_status(BufferStatus::Scheduled);
  EXPECT_EQ(fence->get_latest(), 2u);
}

TEST_F(Budget, WaitsBlockUntilTheFenceIsSignalled) {
  auto fence = queue.create_fence();
  std::vector<CommandBuffer> bufs;
  bufs.push_back(record());
  ASSERT_TRUE(queue.submit(std::move(bufs), *fence, 1));

  // A value no submission carries.
  const auto never = queue.wait(*fence, 2, 0ns);
  ASSERT_FALSE(never);
  EXPECT_TRUE(never.error().is<DeviceLost>());
  EXPECT_EQ(never.error().to_string(), "No active command buffers for fence value 2");

  // A timeout that passes first.
  const auto start = std::chrono::steady_clock::now();
  const auto late = queue.wait(*fence, 1, 50ms);
  // A timeout is a successful result that holds false, distinct from the error above.
  ASSERT_TRUE(late);
  EXPECT_FALSE(*late);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);

  // Without a timeout: returns only once the completion handler ran on another thread.
  std::atomic<bool> finished{false};
  std::jthread device([&] {
    std::this_thread::sleep_for(30ms);
    // Set before finish(), so a wait that returned early would find it false. The jthread joins
    // when the test ends, before finished is destroyed.
    finished.store(true);
    raw->made[0]->finish();
  });
  const auto done = queue.wait(*fence, 1);
  EXPECT_TRUE(finished.load());
  ASSERT_TRUE(done);
  EXPECT_TRUE(*done);

  // Already reached: at once, even for an older value.
  for (std::uint64_t v : {0, 1}) {
    const auto again = queue.wait(*fence, v, 0ns);
    ASSERT_TRUE(again);
    EXPECT_TRUE(*again);
  }
}

}  // namespace
}  // namespace qv_platform::gpu
