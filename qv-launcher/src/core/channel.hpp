// Result channels between background work and the main thread (qv::Channel): every
// send also wakes the event loop through the channel's Waker, so the pump sees the
// result at once instead of at the next one-second tick.
// Sender is copyable and thread-safe; Receiver belongs to the main thread.
#pragma once

#include <memory>
#include <utility>

#include "qv/channel.hpp"

namespace qv_launcher {

// Wakes the event loop from any thread. Must never block; a lost wake-up is
// harmless because the loop polls every channel at least once a second.
class Waker {
 public:
  virtual ~Waker() = default;
  virtual void wake() = 0;
};

using qv::Channel;
using qv::Receiver;
using qv::Sender;

// A channel whose every send wakes `waker` (none: a channel nobody needs to wake for).
template <class T>
Channel<T> make_channel(std::shared_ptr<Waker> waker) {
  if (!waker) return qv::make_channel<T>();
  return qv::make_channel<T>([waker = std::move(waker)] { waker->wake(); });
}

}  // namespace qv_launcher
