#include "qv_stream/owned_thread.hpp"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <vector>

namespace qv_stream {

namespace {

class Background {
 public:
  // At exit nothing of ours may still run: static destruction would pull the objects
  // the threads use from under them.
  ~Background() { stop_all(); }

  void adopt(OwnedThread thread) {
    std::vector<OwnedThread> finished;
    {
      std::lock_guard lock(mu_);
      take_finished(finished);
      threads_.push_back(std::move(thread));
    }
    // Joined outside the lock: a thread that ends by dropping a handle adopts in turn.
  }

  void stop_all() {
    for (;;) {
      std::vector<OwnedThread> taken;
      {
        std::lock_guard lock(mu_);
        taken.swap(threads_);
      }
      if (taken.empty()) return;
      // All are asked first, so one waiting for another's end is not joined before it.
      for (auto& t : taken) t.request_stop();
      for (auto& t : taken) t.stop_and_join();
    }
  }

  std::size_t size() {
    std::vector<OwnedThread> finished;
    std::lock_guard lock(mu_);
    take_finished(finished);
    return threads_.size();
  }

 private:
  void take_finished(std::vector<OwnedThread>& out) {
    std::erase_if(threads_, [&](OwnedThread& t) {
      if (!t.finished()) return false;
      out.push_back(std::move(t));
      return true;
    });
  }

  std::mutex mu_;
  std::vector<OwnedThread> threads_;  // Guarded by mu_
};

Background& the_background() {
  static Background b;
  return b;
}

}  // namespace

OwnedThread::OwnedThread(Body body) : done_(std::make_shared<std::atomic<bool>>(false)) {
  thread_ = std::jthread([done = done_, body = std::move(body)](std::stop_token stop) mutable {
    body(std::move(stop));
    body = nullptr;  // the body's copies go on its own thread, before it counts as finished
    done->store(true);
  });
}

OwnedThread& OwnedThread::operator=(OwnedThread&& o) noexcept {
  if (this != &o) {
    stop_and_join();
    done_ = std::move(o.done_);
    thread_ = std::move(o.thread_);
  }
  return *this;
}

OwnedThread::~OwnedThread() { stop_and_join(); }

void OwnedThread::stop_and_join() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
}

bool stopped_within(const std::stop_token& stop, std::chrono::milliseconds limit) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  cv.wait_for(lock, stop, limit, [] { return false; });
  return stop.stop_requested();
}

namespace background {

void adopt(OwnedThread thread) {
  if (thread.joinable()) the_background().adopt(std::move(thread));
}

bool start(OwnedThread::Body body) {
  try {
    adopt(OwnedThread(std::move(body)));
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

void stop_all() { the_background().stop_all(); }

std::size_t size() { return the_background().size(); }

}  // namespace background

}  // namespace qv_stream
