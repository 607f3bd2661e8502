// The GPU queue's command-buffer budget and its fences, over a raw queue that the
// window implements with OpenGL sync objects and tests implement with a fake.
// [X] at most kMaxCommandBuffers recordings between their beginning and their commit or
//     drop; the next one is refused as device loss
// [X] fences completed by the raw buffers' completion handlers through a mutex and a
//     condition variable; waits block on it
// [X] a buffer that ended in error counts as finished
// [ ] shared events (GL has none)  [ ] present and idle waits (the window swaps itself)
// Thread rule: the outstanding count and the fences may be used from any thread; one
// encoder or command buffer is used by one thread at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv/error.hpp"

namespace qv_platform::gpu {

// Equal to the most command buffers the queue itself holds.
inline constexpr std::uint64_t kMaxCommandBuffers = 4096;

// Tag of every device-lost failure; callers find it with err.is<DeviceLost>().
struct DeviceLost {};

enum class BufferStatus : std::uint8_t { NotEnqueued, Enqueued, Committed, Scheduled, Completed, Error };

// One command buffer of the device queue. status() and the completion handlers may be
// reached from any thread.
class RawBuffer {
 public:
  virtual ~RawBuffer() = default;
  virtual BufferStatus status() const = 0;
  virtual void set_label(std::string_view label) = 0;
  // Runs once, on whichever thread learns that the buffer completed or failed.
  virtual void add_completed_handler(std::function<void()> handler) = 0;
  virtual void commit() = 0;
};

class RawQueue {
 public:
  virtual ~RawQueue() = default;
  // A new buffer, or nullptr when the device gives none. Retained references keep the
  // resources a buffer uses alive until it completed.
  virtual std::shared_ptr<RawBuffer> make_buffer(bool retained_references) = 0;
};

// Shared by the queue, its encoders and their command buffers.
struct QueueShared {
  explicit QueueShared(std::shared_ptr<RawQueue> q) : raw(std::move(q)) {}
  const std::shared_ptr<RawQueue> raw;
  std::atomic<std::uint64_t> outstanding{0};
};

class Queue;

// A finished recording. It carries its slot until it is submitted or dropped.
class CommandBuffer {
 public:
  CommandBuffer() = default;
  CommandBuffer(CommandBuffer&& other) noexcept = default;
  CommandBuffer& operator=(CommandBuffer&& other) noexcept;
  ~CommandBuffer();

  RawBuffer* raw() const { return raw_.get(); }

 private:
  friend class CommandEncoder;
  friend class Queue;
  CommandBuffer(std::shared_ptr<QueueShared> shared, std::shared_ptr<RawBuffer> raw)
      : shared_(std::move(shared)), raw_(std::move(raw)) {}
  void release();

  std::shared_ptr<QueueShared> shared_;
  std::shared_ptr<RawBuffer> raw_;
};

// One recording. Between begin_encoding and end_encoding or discard_encoding it holds
// one slot of the budget; dropping it discards.
class CommandEncoder {
 public:
  explicit CommandEncoder(std::shared_ptr<QueueShared> shared) : shared_(std::move(shared)) {}
  CommandEncoder(CommandEncoder&&) noexcept = default;
  CommandEncoder& operator=(CommandEncoder&& other) noexcept;
  ~CommandEncoder() { discard_encoding(); }

  // Takes a slot and a raw buffer. Past the budget: a DeviceLost error, no buffer, and
  // the refused slot stays counted.
  qv::Status begin_encoding(std::optional<std::string_view> label = std::nullopt);
  // The recording as a command buffer; the slot goes with it. Needs a begun recording.
  CommandBuffer end_encoding();
  // Drops what was recorded and gives the slot back, when a recording was begun.
  void discard_encoding();
  bool recording() const { return raw_ != nullptr; }

 private:
  std::shared_ptr<QueueShared> shared_;
  std::shared_ptr<RawBuffer> raw_;
};

// Fence values grow with each submission; the completed value is the latest whose
// submission finished.
class Fence {
 public:
  // The latest finished value: the completed value, or the last pending submission
  // whose buffer completed or ended in error.
  std::uint64_t get_latest() const;

 private:
  friend class Queue;
  struct Completion {
    std::mutex mu;
    std::uint64_t completed = 0;  // guarded by mu
    std::condition_variable cv;
  };
  // Handlers of buffers still in flight may outlive the fence.
  std::shared_ptr<Completion> completion_ = std::make_shared<Completion>();
  mutable std::shared_mutex pending_mu_;
  std::vector<std::pair<std::uint64_t, std::shared_ptr<RawBuffer>>> pending_;  // guarded by pending_mu_
};

class Queue {
 public:
  explicit Queue(std::shared_ptr<RawQueue> raw) : shared_(std::make_shared<QueueShared>(std::move(raw))) {}

  CommandEncoder create_command_encoder() const { return CommandEncoder(shared_); }
  std::unique_ptr<Fence> create_fence() const { return std::make_unique<Fence>(); }

  // Commits the buffers in order and makes the fence reach `value` once the last of
  // them finished; with no buffers, an extra one carries only the signal.
  qv::Status submit(std::vector<CommandBuffer> buffers, Fence& fence, std::uint64_t value);

  // True once the fence reached `value`; with a timeout, false when it passed first.
  // A value no submission carries is a DeviceLost error.
  qv::Result<bool> wait(const Fence& fence, std::uint64_t value,
                        std::optional<std::chrono::nanoseconds> timeout = std::nullopt) const;

  std::uint64_t outstanding() const { return shared_->outstanding.load(); }

 private:
  std::shared_ptr<QueueShared> shared_;
};

}  // namespace qv_platform::gpu
