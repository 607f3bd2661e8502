// The threads of the qv-stream libraries. Each runs with a stop token and has one owner:
// the handle that started it (a child's reader, a window's forwarder) joins it when the
// handle goes, having first woken it (the child killed and reaped, the socket shut
// down); a thread whose work outlives its handle (a child left to end by itself is
// still read and reaped, a lookup past its limit still finishes) is handed to the
// process-wide `background` owner, which joins each as it finishes and, at
// stop_all() (the launcher's quit) or at exit, asks all of them to stop and joins them.
// An OwnedThread belongs to one thread at a time and may move between threads; the
// `background` functions are thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <stop_token>
#include <thread>
#include <utility>

namespace qv_stream {

class OwnedThread {
 public:
  using Body = std::move_only_function<void(std::stop_token)>;

  // Not running: finished, and dropping it does nothing.
  OwnedThread() = default;
  // Starts `body` on a new thread; throws std::system_error when no thread can be made
  // (`body` is then destroyed here).
  explicit OwnedThread(Body body);
  OwnedThread(OwnedThread&&) noexcept = default;
  OwnedThread& operator=(OwnedThread&& o) noexcept;
  OwnedThread(const OwnedThread&) = delete;
  // stop_and_join().
  ~OwnedThread();

  // The body has returned (or nothing was started).
  bool finished() const { return !done_ || done_->load(); }
  bool joinable() const { return thread_.joinable(); }
  void request_stop() { thread_.request_stop(); }
  // Asks the body to stop and waits for it; the body must honour its token (or its
  // owner must have woken it already).
  void stop_and_join();

 private:
  // Shared with the thread, which sets it once its body and the body's copies are gone.
  std::shared_ptr<std::atomic<bool>> done_;
  std::jthread thread_;
};

// Sleeps `limit` unless `stop` is requested first; true when it was.
bool stopped_within(const std::stop_token& stop, std::chrono::milliseconds limit);

namespace background {

// Owns `thread` until it finishes or stop_all() joins it. A thread adopted while
// stop_all() runs is asked to stop and joined by that same call.
void adopt(OwnedThread thread);
// Starts `body` on an owned thread of the background; false when no thread could be
// made (`body` is then destroyed here).
bool start(OwnedThread::Body body);
// Asks every background thread to stop and joins them all, including those adopted
// meanwhile by the threads being stopped. Later adoptions are allowed again.
void stop_all();
// Background threads not yet joined (finished ones are joined first).
std::size_t size();

}  // namespace background

}  // namespace qv_stream
