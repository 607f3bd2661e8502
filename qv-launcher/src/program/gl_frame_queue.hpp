// The window's GPU queue over OpenGL, beneath the command-buffer budget: a command
// buffer is one frame's GL commands, committed by a fence sync placed after them.
// GL tells only a thread that asks whether a fence passed, so the GL thread collects
// finished frames at frame boundaries (their completion handlers run there) and, when
// it must not run further ahead, blocks in the driver on the oldest frame in flight.
// GL thread only, with the window's context current; destroy before the context.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "qv_platform/command_budget.hpp"

namespace qv_launcher {

class GlFrameQueue final : public qv_platform::gpu::RawQueue {
 public:
  GlFrameQueue();
  ~GlFrameQueue() override;
  GlFrameQueue(const GlFrameQueue&) = delete;
  GlFrameQueue& operator=(const GlFrameQueue&) = delete;

  std::shared_ptr<qv_platform::gpu::RawBuffer> make_buffer(bool retained_references) override;

  // Completes the committed frames whose fence passed, oldest first; never blocks.
  void collect();
  // Blocks up to `timeout` until the oldest frame in flight finished, then collects.
  void wait_oldest(std::chrono::nanoseconds timeout);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The window's frames through the budget: each frame is one command buffer, its slot
// taken before the frame is recorded and given back when it is submitted.
class GlFrames {
 public:
  GlFrames();

  // Completes what finished, waits while the GPU still holds kMaxFramesInFlight frames,
  // and begins the frame's recording. A DeviceLost error when the budget is spent.
  qv::Result<qv_platform::gpu::CommandEncoder> begin();
  // Submits the recorded frame; its fence sync follows the frame's commands.
  qv::Status submit(qv_platform::gpu::CommandEncoder& frame);

 private:
  std::shared_ptr<GlFrameQueue> gl_;
  qv_platform::gpu::Queue queue_;
  std::unique_ptr<qv_platform::gpu::Fence> fence_;
  std::uint64_t submitted_ = 0;
};

}  // namespace qv_launcher
