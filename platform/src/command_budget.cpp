/*
 * Keeps the number of uncommitted Metal command buffers within a limit and tells when submitted
 * work is done. begin_encoding takes a slot in the shared count, end_encoding hands it on to a
 * CommandBuffer, and it goes back once, on commit or when the encoder or buffer is dropped.
 * Queue::submit puts a completion handler on the last buffer, and that handler advances the fence
 * that Queue::wait sleeps on.
 */
#include "qv_platform/command_budget.hpp"

#include <cassert>
#include <string>

namespace qv_platform::gpu {

namespace {

constexpr std::string_view kSignalLabel = "qv internal signal buffer";

qv::Error device_lost(std::string text) { return qv::Error(std::move(text), DeviceLost{}); }

void give_back(QueueShared& shared) { shared.outstanding.fetch_sub(1); }

}  // namespace

// ---- CommandBuffer ----

CommandBuffer& CommandBuffer::operator=(CommandBuffer&& other) noexcept {
  if (this != &other) {
    release();
    shared_ = std::move(other.shared_);
    raw_ = std::move(other.raw_);
  }
  return *this;
}

CommandBuffer::~CommandBuffer() { release(); }

void CommandBuffer::release() {
  if (!raw_) return;
  // A buffer that reached the queue gave its slot back when it was committed.
  const BufferStatus s = raw_->status();
  if (s == BufferStatus::NotEnqueued || s == BufferStatus::Enqueued) give_back(*shared_);
  raw_.reset();
  shared_.reset();
}

// ---- CommandEncoder ----

CommandEncoder& CommandEncoder::operator=(CommandEncoder&& other) noexcept {
  if (this != &other) {
    // The old recording returns its slot before its buffer is replaced, or the count would stay
    // too high.
    discard_encoding();
    shared_ = std::move(other.shared_);
    raw_ = std::move(other.raw_);
  }
  return *this;
}

qv::Status CommandEncoder::begin_encoding(std::optional<std::string_view> label) {
  assert(!raw_ && "begin_encoding on an encoder that is already recording");
  // fetch_add yields the old count, so n includes this buffer: with the limit already reached, n
  // is one above it. Counting before comparing keeps two threads from both taking the last slot.
  const std::uint64_t n = shared_->outstanding.fetch_add(1) + 1;
  if (n > kMaxCommandBuffers) {
    // The refused slot stays counted: the queue is lost for good, and a count that
    // came back down would hide the encoders that were never given back.
    return qv::fail(device_lost(
        "metal: refusing to create new command buffer; " + std::to_string(n) +
        " outstanding command buffers exceeds the limit of " + std::to_string(kMaxCommandBuffers) +
        ". Treating this as device lost. Ensure command encoders are submitted or dropped rather than kept alive "
        "to avoid exhausting Metal's command buffer budget."));
  }
  raw_ = shared_->raw->make_buffer(true);
  if (!raw_) {
    // Unlike the refusal above, this slot goes back, as no buffer exists to hold it.
    give_back(*shared_);
    return qv::fail(device_lost("create a command buffer: the queue gave none"));
  }
  if (label) raw_->set_label(*label);
  return {};
}

// The slot moves with raw_, so the count stays as it is; the encoder is left empty and can begin
// again.
CommandBuffer CommandEncoder::end_encoding() {
  assert(raw_ && "end_encoding without begin_encoding");
  return CommandBuffer(shared_, std::move(raw_));
}

void CommandEncoder::discard_encoding() {
  if (!raw_) return;
  raw_.reset();
  give_back(*shared_);
}

// ---- Fence ----

std::uint64_t Fence::get_latest() const {
  std::uint64_t latest = 0;
  {
    std::lock_guard lock(completion_->mu);
    latest = completion_->completed;
  }
  std::shared_lock lock(pending_mu_);
  // Pending buffers are in submission order and the last finished one wins, so fence values are
  // expected to rise from one submit to the next.
  for (const auto& [value, raw] : pending_) {
    const BufferStatus s = raw->status();
    // An errored buffer will never complete; waiting for it would hang the frame loop.
    if (s == BufferStatus::Completed || s == BufferStatus::Error) latest = value;
  }
  return latest;
}

// ---- Queue ----

qv::Status Queue::submit(std::vector<CommandBuffer> buffers, Fence& fence, std::uint64_t value) {
  std::shared_ptr<RawBuffer> signal;
  if (!buffers.empty()) {
    // The last buffer carries the fence value: of three buffers, the third gets the label and the
    // handler.
    signal = buffers.back().raw_;
  } else {
    signal = shared_->raw->make_buffer(false);
    if (!signal) return qv::fail(device_lost("create the signal buffer: the queue gave none"));
  }
  signal->set_label(kSignalLabel);
  // Metal takes completion handlers only before the commit, so this comes ahead of the commits
  // below.
  signal->add_completed_handler([completion = fence.completion_, value] {
    {
      std::lock_guard lock(completion->mu);
      // Written under the mutex that wait holds while it tests the value, so no wake-up is lost
      // between its test and its sleep.
      completion->completed = value;
    }
    completion->cv.notify_all();
  });

  // Read before the exclusive lock: get_latest takes the shared one.
  const std::uint64_t latest = fence.get_latest();
  {
    std::unique_lock lock(fence.pending_mu_);
    std::erase_if(fence.pending_, [&](const auto& entry) { return entry.first <= latest; });
    fence.pending_.emplace_back(value, signal);
  }

  if (buffers.empty()) {
    signal->commit();  // took no slot
    return {};
  }
  for (CommandBuffer& b : buffers) {
    b.raw_->commit();
    give_back(*shared_);
    // Given back once: the drop below must not see a slot to return.
    b.raw_.reset();
    b.shared_.reset();
  }
  return {};
}

// Gives true once the value is reached, false on a timeout, and an error when no pending buffer
// could reach it. A pending value of 5 is enough for a wait on 4.
qv::Result<bool> Queue::wait(const Fence& fence, std::uint64_t value,
                             std::optional<std::chrono::nanoseconds> timeout) const {
  Fence::Completion& c = *fence.completion_;
  std::unique_lock lock(c.mu);
  if (c.completed >= value) return true;
  {
    std::shared_lock pending(fence.pending_mu_);
    bool carried = false;
    for (const auto& entry : fence.pending_) carried = carried || entry.first >= value;
    if (!carried) return qv::fail(device_lost("No active command buffers for fence value " + std::to_string(value)));
  }
  const auto reached = [&] { return c.completed >= value; };
  if (!timeout) {
    c.cv.wait(lock, reached);
    return true;
  }
  // Fixed once, so spurious wake-ups do not lengthen the wait.
  const auto deadline = std::chrono::steady_clock::now() + *timeout;
  return c.cv.wait_until(lock, deadline, reached);
}

}  // namespace qv_platform::gpu
