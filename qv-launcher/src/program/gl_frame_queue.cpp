#include "program/gl_frame_queue.hpp"

// The sync functions are core since GL 3.2, the context the window asks for.
#define GL_GLEXT_PROTOTYPES 1
#include <SDL_opengl.h>

#include <atomic>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace qv_launcher {

namespace gpu = qv_platform::gpu;

namespace {

// The window asks the surface for a frame latency of 2: the CPU records at most one
// frame ahead of the one the GPU draws.
constexpr std::uint64_t kMaxFramesInFlight = 2;
// A GPU that has not finished a frame in this long is stuck; drawing on keeps the
// window responsive, and the budget still bounds what piles up.
constexpr auto kFrameWaitLimit = std::chrono::seconds(1);

class GlBuffer;

}  // namespace

struct GlFrameQueue::State {
  std::deque<std::shared_ptr<GlBuffer>> in_flight;  // committed, oldest first
};

namespace {

class GlBuffer final : public gpu::RawBuffer, public std::enable_shared_from_this<GlBuffer> {
 public:
  explicit GlBuffer(std::weak_ptr<GlFrameQueue::State> queue) : queue_(std::move(queue)) {}

  gpu::BufferStatus status() const override { return status_.load(); }
  void set_label(std::string_view label) override { label_ = label; }
  void add_completed_handler(std::function<void()> handler) override { handlers_.push_back(std::move(handler)); }

  void commit() override {
    sync_ = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    // The fence must reach the GPU, or a wait for it could never end.
    glFlush();
    auto queue = queue_.lock();
    if (!sync_ || !queue) {
      finish(gpu::BufferStatus::Error);
      return;
    }
    status_.store(gpu::BufferStatus::Committed);
    queue->in_flight.push_back(shared_from_this());
  }

  GLsync sync() const { return sync_; }

  // The sync goes first: the handlers may drop the last reference to this buffer.
  void finish(gpu::BufferStatus end) {
    if (sync_) glDeleteSync(std::exchange(sync_, nullptr));
    status_.store(end);
    for (auto& h : std::exchange(handlers_, {})) h();
  }

 private:
  std::weak_ptr<GlFrameQueue::State> queue_;
  std::atomic<gpu::BufferStatus> status_{gpu::BufferStatus::NotEnqueued};
  std::string label_;
  std::vector<std::function<void()>> handlers_;
  GLsync sync_ = nullptr;
};

}  // namespace

GlFrameQueue::GlFrameQueue() : state_(std::make_shared<State>()) {}

GlFrameQueue::~GlFrameQueue() {
  // The syncs belong to the context, which goes next; waiters learn the frames are over.
  while (!state_->in_flight.empty()) {
    auto b = std::move(state_->in_flight.front());
    state_->in_flight.pop_front();
    b->finish(gpu::BufferStatus::Error);
  }
}

std::shared_ptr<gpu::RawBuffer> GlFrameQueue::make_buffer(bool) { return std::make_shared<GlBuffer>(state_); }

void GlFrameQueue::collect() {
  auto& q = state_->in_flight;
  while (!q.empty()) {
    const GLenum r = glClientWaitSync(q.front()->sync(), 0, 0);
    if (r == GL_TIMEOUT_EXPIRED) break;  // frames finish in order
    auto b = std::move(q.front());
    q.pop_front();
    b->finish(r == GL_WAIT_FAILED ? gpu::BufferStatus::Error : gpu::BufferStatus::Completed);
  }
}

void GlFrameQueue::wait_oldest(std::chrono::nanoseconds timeout) {
  if (state_->in_flight.empty()) return;
  glClientWaitSync(state_->in_flight.front()->sync(), GL_SYNC_FLUSH_COMMANDS_BIT,
                   static_cast<GLuint64>(timeout.count()));
  collect();
}

GlFrames::GlFrames() : gl_(std::make_shared<GlFrameQueue>()), queue_(gl_), fence_(queue_.create_fence()) {}

qv::Result<gpu::CommandEncoder> GlFrames::begin() {
  gl_->collect();
  if (submitted_ - fence_->get_latest() >= kMaxFramesInFlight) gl_->wait_oldest(kFrameWaitLimit);
  gpu::CommandEncoder frame = queue_.create_command_encoder();
  if (auto st = frame.begin_encoding("frame"); !st) return std::unexpected(std::move(st.error()));
  return frame;
}

qv::Status GlFrames::submit(gpu::CommandEncoder& frame) {
  std::vector<gpu::CommandBuffer> buffers;
  buffers.push_back(frame.end_encoding());
  return queue_.submit(std::move(buffers), *fence_, ++submitted_);
}

}  // namespace qv_launcher
