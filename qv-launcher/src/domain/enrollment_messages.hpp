// The Team enrollment and company host registration and enrollment results, and the
// state of an enrollment attempt the shell keeps for them. Every result carries the
// generation current when its job started; the pump drops a superseded one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "core/startup_types.hpp"
#include "qv/secret.hpp"

namespace qv_launcher {

namespace enrollment {

// Where the Team enrollment stands; Finishing: a cancel came while the credential was
// being saved.
enum TeamEnrollmentPhase : std::uint8_t {
  kTeamIdle = 0,
  kTeamRequesting = 1,
  kTeamLinkSent = 2,
  kTeamCancelling = 3,
  kTeamFinishing = 4,
};

struct TeamEnrollmentState {
  std::uint64_t generation = 0;
  TeamEnrollmentPhase phase = kTeamIdle;
  std::optional<std::string> message;
  bool retry_offered = false;

  // A new attempt's generation; none while one runs.
  std::optional<std::uint64_t> begin() {
    if (phase != kTeamIdle) return std::nullopt;
    phase = kTeamRequesting;
    message.reset();
    retry_offered = false;
    return ++generation;
  }
};

// How a Team enrollment ended: connected, or one failure, each with its notice in the
// Team step. The user's cancel ends it as Cancelled.
enum class TeamEnrollmentOutcome : std::uint8_t {
  Cancelled,
  InvalidTime,
  Expired,
  Denied,
  Unsupported,
  AlreadyEnrolled,
  Busy,
  RateLimited,
  NotSaved,
  Unreachable,
  Connected,
};

struct TeamEnrollmentUpdate {
  struct LinkSent {};
  struct Finished {
    TeamEnrollmentOutcome outcome = TeamEnrollmentOutcome::Cancelled;
  };
  std::variant<LinkSent, Finished> v;
  std::uint64_t generation = 0;
};

// Absent state: the check or reset job itself failed (shown as Unavailable).
struct CompanyHostRegistrationUpdate {
  std::optional<startup::CompanyHostRegistrationState> state;
  std::uint64_t generation = 0;
};

// What a person needs to approve this computer as a company host.
struct CompanyHostInstructions {
  std::string code;
  std::string page;
  std::string fingerprint;  // this computer's host identity; empty when the flow gave none
  std::optional<std::string> workspace_name;
  std::uint64_t expires_at_ms = 0;
};

// How a company host enrollment ended: registered, or one failure, each with its fixed
// notice (company_host_enrollment_notice).
enum CompanyHostEnrollmentOutcome : std::uint8_t {
  kHostCancelled = 0,
  kHostInvalidTime = 1,
  kHostExpired = 2,
  kHostDenied = 3,
  kHostUnsupported = 4,
  kHostAlreadyRegistered = 5,
  kHostNameTaken = 6,
  kHostRunning = 7,
  kHostBusy = 8,
  kHostRateLimited = 9,
  kHostLocalIdentity = 10,
  kHostNotSaved = 11,
  kHostEmployeeSignIn = 12,
  kHostCompanyRefused = 13,
  kHostEmployeeRequestsUnsupported = 14,
  kHostKeyRejected = 15,
  kHostKeyRegistrationUnsupported = 16,
  kHostUnreachable = 17,
  kHostRegistered = 18,
};

struct CompanyHostEnrollmentUpdate {
  struct Instructions {
    CompanyHostInstructions instructions;
  };
  struct Finished {
    CompanyHostEnrollmentOutcome outcome = kHostCancelled;
  };
  std::variant<Instructions, Finished> v;
  std::uint64_t generation = 0;
};

// Where an enrollment attempt stands; `W` is what the flow reported for approval.
struct PhaseIdle {};
struct PhaseRequesting {};  // running without instructions yet, or parked
struct PhaseCancelling {};  // the flow accepted the cancel; its Finished still comes
struct PhaseFinishing {};   // the cancel came too late: the flow was already saving
template <class W>
using EnrollmentPhase = std::variant<PhaseIdle, PhaseRequesting, W, PhaseCancelling, PhaseFinishing>;

template <class W>
struct EnrollmentAttempt {
  EnrollmentPhase<W> phase;
  std::uint64_t generation = 0;

  bool idle() const { return std::holds_alternative<PhaseIdle>(phase); }
  void invalidate() {
    ++generation;
    phase = PhaseIdle{};
  }
};

// A validated request waiting for the support host to hand this computer over.
struct PreparedCompanyHostEnrollment {
  std::string authority;
  std::string name;
  std::optional<std::pair<std::string, std::string>> employee;    // (workspace id, workspace name)
  std::optional<std::pair<std::string, qv::Secret>> registration;  // (company id, registration key)
};

struct CompanyHostEnrollmentState {
  std::string fallback_name;
  std::string name;  // of the current or last attempt
  std::string company_id;
  qv::Secret registration_key;  // emptied by every start, cancel and abandon
  std::optional<PreparedCompanyHostEnrollment> prepared;
  std::optional<std::string> selected_workspace;
  std::optional<std::string> notice;
  EnrollmentAttempt<CompanyHostInstructions> attempt;

  // A new attempt's generation; none while one runs or is parked.
  std::optional<std::uint64_t> begin();
  // True when the instructions belong to the running attempt and are its first.
  bool show_instructions(std::uint64_t generation, std::string code, std::string page, std::string fingerprint,
                         std::uint64_t expires_at_ms, std::optional<std::string> workspace_name);
  bool mark_cancel_requested(bool accepted);
  // The outcome when it ends the current attempt; none for a stale update.
  std::optional<CompanyHostEnrollmentOutcome> finish(std::uint64_t generation, CompanyHostEnrollmentOutcome outcome);
  void invalidate();
  bool enrolling() const { return !attempt.idle(); }
};

}  // namespace enrollment

}  // namespace qv_launcher
