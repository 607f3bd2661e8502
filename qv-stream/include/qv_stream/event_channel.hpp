// An unbounded channel from one reader thread to the owner of a child or a window:
// the sender pushes values, the receiver drains them without blocking or waits a
// bounded time, and each end learns when the other is gone. Both ends share one state
// behind its own mutex; each end belongs to one thread at a time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace qv_stream {

template <class T>
class EventReceiver {
 public:
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<T> queue;  // Guarded by mu
    bool receiver = true;  // Guarded by mu; false once this end is dropped
    bool sender = true;    // Guarded by mu; false once the sending end is dropped
  };
  EventReceiver() : shared_(std::make_shared<Shared>()) {}
  EventReceiver(EventReceiver&&) noexcept = default;
  EventReceiver& operator=(EventReceiver&&) = delete;
  EventReceiver(const EventReceiver&) = delete;
  // Values still queued are dropped with it; the sender sees it gone.
  ~EventReceiver() {
    if (!shared_) return;  // moved from
    std::lock_guard lock(shared_->mu);
    shared_->receiver = false;
    shared_->queue.clear();
  }

  std::optional<T> try_recv() {
    std::lock_guard lock(shared_->mu);
    return pop();
  }
  // Waits up to `limit`; none when nothing came (or nothing more can come).
  std::optional<T> recv_for(std::chrono::milliseconds limit) {
    std::unique_lock lock(shared_->mu);
    shared_->cv.wait_for(lock, limit, [&] { return !shared_->queue.empty() || !shared_->sender; });
    return pop();
  }
  // The sender is gone and every value was taken.
  bool disconnected() const {
    std::lock_guard lock(shared_->mu);
    return !shared_->sender && shared_->queue.empty();
  }
  const std::shared_ptr<Shared>& shared() const { return shared_; }
  void swap(EventReceiver& other) noexcept { shared_.swap(other.shared_); }

 private:
  std::optional<T> pop() {
    if (shared_->queue.empty()) return std::nullopt;
    T value = std::move(shared_->queue.front());
    shared_->queue.pop_front();
    return value;
  }
  std::shared_ptr<Shared> shared_;
};

// The sending end. Dropping it tells the receiver that nothing more comes (recv_for
// stops waiting).
template <class T>
class EventSender {
 public:
  explicit EventSender(std::shared_ptr<typename EventReceiver<T>::Shared> shared) : shared_(std::move(shared)) {}
  EventSender(EventSender&&) noexcept = default;
  EventSender& operator=(EventSender&&) = delete;
  EventSender(const EventSender&) = delete;
  ~EventSender() {
    if (!shared_) return;  // moved from
    std::lock_guard lock(shared_->mu);
    shared_->sender = false;
    shared_->cv.notify_all();
  }

  // False once the receiver is gone.
  bool send(T value) {
    std::lock_guard lock(shared_->mu);
    if (!shared_->receiver) return false;
    shared_->queue.push_back(std::move(value));
    shared_->cv.notify_all();
    return true;
  }

 private:
  std::shared_ptr<typename EventReceiver<T>::Shared> shared_;
};

}  // namespace qv_stream
