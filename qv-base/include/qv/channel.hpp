// Channels between threads: unbounded, many senders, one receiver, each sender's
// values kept in the order sent. A send runs the channel's wake callback (outside the
// lock), so an event loop sees the value at once; the receiver can also wait a bounded
// time. Each end learns when the other is gone: a send to a dropped receiver fails and
// destroys the value, and the receiver sees "disconnected" once the last sender is gone
// and every value was taken.
// Sender is copyable and thread-safe; a Receiver belongs to one thread at a time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace qv {

namespace detail {
template <class T>
struct ChannelState {
  explicit ChannelState(std::function<void()> w) : wake(std::move(w)) {}
  // Constant after construction; may be empty. Must never block.
  const std::function<void()> wake;
  std::mutex mu;
  std::condition_variable cv;
  // Guarded by mu
  std::deque<T> queue;
  std::size_t senders = 0;
  bool receiver = true;  // false once the receiver is gone: later values are dropped at once
};
}  // namespace detail

template <class T>
class Sender {
 public:
  // The empty sender: every send fails.
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) { attach(); }
  Sender(const Sender& o) : state_(o.state_) { attach(); }
  Sender(Sender&& o) noexcept : state_(std::move(o.state_)) {}
  Sender& operator=(const Sender& o) {
    if (this != &o) *this = Sender(o);
    return *this;
  }
  Sender& operator=(Sender&& o) noexcept {
    if (this != &o) {
      detach();
      state_ = std::move(o.state_);
    }
    return *this;
  }
  ~Sender() { detach(); }

  // False when the receiver is gone (the value is then destroyed here, outside the lock).
  bool send(T value) const {
    if (!state_) return false;
    {
      std::lock_guard lock(state_->mu);
      if (!state_->receiver) return false;
      state_->queue.push_back(std::move(value));
    }
    state_->cv.notify_all();
    if (state_->wake) state_->wake();
    return true;
  }
  explicit operator bool() const { return state_ != nullptr; }

 private:
  void attach() {
    if (!state_) return;
    std::lock_guard lock(state_->mu);
    ++state_->senders;
  }
  // The last sender going ends a receiver's wait: nothing more can come.
  void detach() {
    if (!state_) return;
    bool last;
    {
      std::lock_guard lock(state_->mu);
      last = --state_->senders == 0;
    }
    if (last) state_->cv.notify_all();
    state_.reset();
  }
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
 public:
  // The empty receiver: nothing comes, and it counts as disconnected.
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      close();
      state_ = std::move(o.state_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // Non-blocking; none when empty.
  std::optional<T> try_recv() {
    if (!state_) return std::nullopt;
    std::lock_guard lock(state_->mu);
    return pop();
  }
  // Waits up to `limit`; none when nothing came, or at once when nothing more can come.
  std::optional<T> recv_for(std::chrono::milliseconds limit) {
    if (!state_) return std::nullopt;
    std::unique_lock lock(state_->mu);
    state_->cv.wait_for(lock, limit, [&] { return !state_->queue.empty() || state_->senders == 0; });
    return pop();
  }
  // Every sender is gone and every value was taken.
  bool disconnected() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mu);
    return state_->senders == 0 && state_->queue.empty();
  }

 private:
  std::optional<T> pop() {
    if (state_->queue.empty()) return std::nullopt;
    std::optional<T> v(std::move(state_->queue.front()));
    state_->queue.pop_front();
    return v;
  }
  // Values still queued are destroyed outside the lock (a child handle in one stops
  // its child, which may take a while).
  void close() {
    if (!state_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(state_->mu);
      state_->receiver = false;
      dropped.swap(state_->queue);
    }
    state_.reset();
  }
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
struct Channel {
  Sender<T> tx;
  Receiver<T> rx;
};

// `wake` runs after every successful send, on the sending thread.
template <class T>
Channel<T> make_channel(std::function<void()> wake = {}) {
  auto state = std::make_shared<detail::ChannelState<T>>(std::move(wake));
  return Channel<T>{Sender<T>(state), Receiver<T>(state)};
}

}  // namespace qv
