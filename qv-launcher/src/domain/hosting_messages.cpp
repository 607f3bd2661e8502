/*
 * Returns the company Host's state to idle after a failed start or the end of the owned host,
 * clearing the pid and leaving a message that tells which it was.
 */
#include "domain/hosting_messages.hpp"

namespace qv_launcher {

namespace host_effects {

namespace {

constexpr const char* kAlreadyRunning =
    "Host already running. Started by macOS or another Quorvel window. Manage it from the Host menu in the menu bar.";

}  // namespace

bool ManagedHostState::start_failed(std::uint64_t for_generation, ManagedHostStartFailure failure) {
  // A failure from generation 4 while the state is at 5 changes nothing, not even the message.
  if (for_generation != generation || phase != ManagedHostPhase::Starting) return false;
  phase = ManagedHostPhase::Idle;
  pid = 0;
  message = failure == ManagedHostStartFailure::AlreadyRunning
                ? kAlreadyRunning
                : "Could not start the company Host. Check the registration and Host settings, then try again.";
  return true;
}

void ManagedHostState::exited(bool clean) {
  // Must run before the phase is reset: a failing exit status during Stopping still counts as a
  // requested stop.
  message = clean || phase == ManagedHostPhase::Stopping
                ? "Company Host stopped."
                : "The company Host process exited unexpectedly. Check Host settings before starting it again.";
  phase = ManagedHostPhase::Idle;
  pid = 0;
}

}  // namespace host_effects

}  // namespace qv_launcher
