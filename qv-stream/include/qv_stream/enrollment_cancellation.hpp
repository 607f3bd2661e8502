// The handle through which the UI thread cancels a running Team enrollment, and the gate
// through which the enrollment publishes its result file. Publication is the point of no
// return: once it has begun a cancel request is refused, and the answer of `cancel` and
// the switch to publishing are decided under one lock, so exactly one of them wins.
// Clones share one state and may be used from any thread; the state lock is held only to
// read or change the state, never across a wait, a wake-up or the file write.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string_view>
#include <type_traits>

#include "qv/error.hpp"

namespace qv_stream::team_enrollment {

// A cancelled enrollment ends with this, without context phrases of its own.
struct EnrollmentCancelled {};
inline constexpr std::string_view kEnrollmentCancelledText = "Team enrollment was cancelled";
qv::Error enrollment_cancelled();
// True when `err`, through any context added to it, is an EnrollmentCancelled.
bool is_enrollment_cancelled(const qv::Error& err);

// Tags the refusal of a second publication on one handle.
struct PublicationAlreadyStarted {};

enum class EnrollmentCancellationState { Running, Cancelled, Publishing };

class EnrollmentCancellation {
 public:
  // A new handle, Running. Copies are clones sharing the state.
  EnrollmentCancellation();

  struct StateGuard {
    std::unique_lock<std::mutex> lock;
    EnrollmentCancellationState& state;
  };
  StateGuard lock_state() const;

  // True once cancelled (Publishing gives false).
  bool check() const;
  // True when the enrollment is now cancelled, false when it is already publishing.
  // Waiters are woken once, after the lock is released.
  bool cancel() const;
  // Blocks until the handle is cancelled.
  void cancelled() const;
  // Runs `op` with a stop token that fires on cancel (an HTTP request or a sleep in
  // flight is abandoned). Cancelled before or after it: EnrollmentCancelled, so when both
  // are ready the cancellation wins. Otherwise the operation's own result, errors included.
  template <class Op>
  std::invoke_result_t<Op&, std::stop_token> run(Op&& op) const {
    if (check()) return std::unexpected(enrollment_cancelled());
    auto out = op(inner_->stop.get_token());
    if (check()) return std::unexpected(enrollment_cancelled());
    return out;
  }
  // Switches Running to Publishing and writes the file with write_private_no_replace.
  // Cancelled: EnrollmentCancelled; already publishing: "Team enrollment publication was
  // already started"; nothing is written in either case. Never returns to Running.
  qv::Status publish(const std::filesystem::path& config_dir, const std::filesystem::path& destination,
                     std::string_view bytes) const;

 private:
  struct Inner {
    std::mutex mu;
    std::condition_variable wake;
    std::stop_source stop;
    // Guarded by mu
    EnrollmentCancellationState state = EnrollmentCancellationState::Running;
  };
  std::shared_ptr<Inner> inner_;
};

}  // namespace qv_stream::team_enrollment
