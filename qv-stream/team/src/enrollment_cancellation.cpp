/*
 * Settles the race between cancelling an enrollment and publishing its result, so at most one of
 * them takes effect. Both go through one state behind the mutex in inner_: cancel() moves it to
 * Cancelled, publish() to Publishing, and whichever comes second is refused. Nothing here moves
 * the state back, so one object allows a single publication attempt, even when the write fails.
 */
#include "qv_stream/enrollment_cancellation.hpp"

#include <string>

#include "qv_stream/enrollment_files.hpp"

namespace qv_stream::team_enrollment {

using State = EnrollmentCancellationState;

qv::Error enrollment_cancelled() { return qv::Error(std::string(kEnrollmentCancelledText), EnrollmentCancelled{}); }

bool is_enrollment_cancelled(const qv::Error& err) { return err.is<EnrollmentCancelled>(); }

EnrollmentCancellation::EnrollmentCancellation() : inner_(std::make_shared<Inner>()) {}

EnrollmentCancellation::StateGuard EnrollmentCancellation::lock_state() const {
  return StateGuard{std::unique_lock(inner_->mu), inner_->state};
}

bool EnrollmentCancellation::check() const { return lock_state().state == State::Cancelled; }

bool EnrollmentCancellation::cancel() const {
  {
    auto guard = lock_state();
    if (guard.state == State::Publishing) return false;
    if (guard.state == State::Cancelled) return true;
    guard.state = State::Cancelled;
  }
  // The lock is already released, so woken threads can take it at once; a waiter cannot miss the
  // change, which was made under the same mutex.
  inner_->stop.request_stop();
  inner_->wake.notify_all();
  return true;
}

void EnrollmentCancellation::cancelled() const {
  std::unique_lock lock(inner_->mu);
  inner_->wake.wait(lock, [&] { return inner_->state == State::Cancelled; });
}

qv::Status EnrollmentCancellation::publish(const std::filesystem::path& config_dir,
                                           const std::filesystem::path& destination, std::string_view bytes) const {
  {
    auto guard = lock_state();
    if (guard.state == State::Cancelled) return std::unexpected(enrollment_cancelled());
    if (guard.state == State::Publishing) 
      return std::unexpected(qv::Error("Team enrollment publication was already started", PublicationAlreadyStarted{}));
    // Claimed before the file is written, so a cancel() arriving during the write returns false.
    guard.state = State::Publishing;
  }
  return write_private_no_replace(config_dir, destination, bytes);
}

}  // namespace qv_stream::team_enrollment
