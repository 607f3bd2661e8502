// Result channels between background work and the main thread: unbounded,
// many senders, one receiver, messages kept in arrival order. Every send also
// wakes the event loop through the channel's Waker, so the pump sees the result
// at once instead of at the next one-second tick.
// Sender is copyable and thread-safe; Receiver belongs to the main thread.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace qv_launcher {

// Wakes the event loop from any thread. Must never block; a lost wake-up is
// harmless because the loop polls every channel at least once a second.
class Waker {
 public:
  virtual ~Waker() = default;
  virtual void wake() = 0;
};

namespace detail {
template <class T>
struct ChannelCore {
  std::shared_ptr<Waker> waker;  // constant after construction; may be null
  std::mutex mu;
  // Guarded by mu
  std::deque<T> queue;
  bool closed = false;  // the receiver is gone: further values are dropped at once
};
}  // namespace detail

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}

  // False when the receiver is gone (the value is then destroyed here).
  bool send(T value) const {
    if (!core_) return false;
    {
      std::lock_guard lock(core_->mu);
      if (core_->closed) return false;
      core_->queue.push_back(std::move(value));
    }
    if (core_->waker) core_->waker->wake();
    return true;
  }
  explicit operator bool() const { return core_ != nullptr; }

 private:
  std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      close();
      core_ = std::move(o.core_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // Non-blocking; none when empty.
  std::optional<T> try_recv() {
    if (!core_) return std::nullopt;
    std::lock_guard lock(core_->mu);
    if (core_->queue.empty()) return std::nullopt;
    std::optional<T> v(std::move(core_->queue.front()));
    core_->queue.pop_front();
    return v;
  }

 private:
  // Values still queued are destroyed outside the lock (a host child in one stops its host).
  void close() {
    if (!core_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(core_->mu);
      core_->closed = true;
      dropped.swap(core_->queue);
    }
    core_.reset();
  }
  std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
struct Channel {
  Sender<T> tx;
  Receiver<T> rx;
};

template <class T>
Channel<T> make_channel(std::shared_ptr<Waker> waker) {
  auto core = std::make_shared<detail::ChannelCore<T>>();
  core->waker = std::move(waker);
  return Channel<T>{Sender<T>(core), Receiver<T>(core)};
}

}  // namespace qv_launcher
