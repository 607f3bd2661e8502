// The typed results the background jobs send to the shell, one channel each, and
// the job-side state the shell keeps for them in App. Every result carries the
// generation current when its job started; the pump drops a superseded one.
// Plain values, some move-only (a host child, a credential); moved across threads
// through the channels of channel.hpp. Dropping a message that holds a host child
// stops that host.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/channel.hpp"
#include "qv/channel.hpp"
#include "qv/error.hpp"
#include "qv/secret.hpp"
#include "qv_stream/account_browser.hpp"
#include "qv_stream/account_team_login.hpp"
#include "qv_stream/personal_host.hpp"
#include "core/library_types.hpp"
#include "core/startup_types.hpp"

namespace qv_launcher {

// ---- account_effects: sign-in, profile, sign-out and browser results ----
namespace account_effects {

// The steps of the e-mail sign-in, in declaration order.
struct EmailStep {
  struct Preparing {};
  struct EnterEmail {};
  struct EnterCode {};
  struct AcceptTerms { std::string terms; std::string privacy; };
  struct Completing {};
  std::variant<Preparing, EnterEmail, EnterCode, AcceptTerms, Completing> v;
  std::size_t kind() const { return v.index(); }
};

struct EmailCommand {
  struct Address { std::string email; };
  struct Code { std::string code; };
  struct Complete { bool accepted = false; };
  std::variant<Address, Code, Complete> v;
};

struct EmailStepMessage {
  std::uint64_t generation = 0;
  EmailStep step;
  std::optional<std::string> text;
};

// The running e-mail sign-in as the Account page and the shell see it.
struct EmailLogin {
  std::string email;  // the e-mail text field
  std::string code;   // the typed verification code
  EmailStep step;
  bool choice = false;     // the option sent with the continue command
  bool submitted = false;  // a command was handed over; waiting for the next step
  std::optional<qv::Sender<EmailCommand>> commands;  // tells the job when the form is gone
  std::optional<Receiver<EmailStepMessage>> steps;
  bool awaiting_guest_address = false;

  // The guest sign-in asks for the invited address.
  void await_guest_address() {
    step = EmailStep{EmailStep::EnterEmail{}};
    submitted = false;
    awaiting_guest_address = true;
  }
};

struct BrowserPage {
  struct AccountManagement { std::uint64_t generation = 0; };
  struct SignInPage { bool google = false; std::uint64_t generation = 0; };
  struct ApprovalPage { std::uint64_t generation = 0; };
  struct Other {};
  std::variant<AccountManagement, SignInPage, ApprovalPage, Other> v;
};

// Sent when the browser command ended.
struct BrowserOpenUpdate {
  BrowserPage page;
  bool failed = false;
};

enum class ProfileRefreshFailure : std::uint8_t { AuthenticationRejected = 0, Other = 1 };

struct ProfileUpdate {
  std::variant<AccountProfile, ProfileRefreshFailure> result;
  startup::AccountContext context;  // what the profile was computed for
  qv::Secret credential;            // the Viewer credential the job used
  std::uint64_t generation = 0;
};

struct SessionCleanup {
  std::vector<std::string> errors;  // empty: the cleanup succeeded
  std::uint64_t generation = 0;     // the login generation at sign-out
};

// The class of a failed Team refresh: 0 is the transient directory error (retried).
enum class TeamRefreshFailure : std::uint8_t { Transient = 0, LinkRequired = 1, Rejected = 2, Other = 3 };

struct TeamUpdate {
  // The account's company workspaces, as one refresh found them.
  struct WorkspaceList {
    std::vector<Workspace> workspaces;
    std::optional<std::string> default_workspace;
    std::vector<AccountTeam> account_teams;
  };
  struct NoCompany {};  // no company workspace is linked to this login
  struct Workspaces {
    std::optional<std::string> selected;  // the workspace selected when it was requested
    std::variant<TeamRefreshFailure, NoCompany, WorkspaceList> result;
  };
  struct Hosts {
    std::optional<std::string> workspace;  // the workspace listed
    std::variant<TeamRefreshFailure, std::vector<TeamHost>> result;
  };
  std::variant<Workspaces, Hosts> v;
  std::uint64_t generation = 0;
};

// What removing the saved company and personal access gave.
struct ForgetOutcome {
  qv::Status company;
  qv::Status personal;
};

// None when both removals succeeded, else the incomplete-sign-out notice.
std::optional<std::string> sign_out_removal_notice(const ForgetOutcome& outcome);

}  // namespace account_effects

// ---- account_browser_effects: the account-management hand-off ----
namespace account_browser_effects {

struct Context {
  std::string directory;
  std::optional<std::string> selected_workspace;
  std::uint64_t login_generation = 0;
  std::uint64_t profile_generation = 0;
  std::optional<std::string> company_role;  // the account's role in the selected workspace
  qv_stream::account_browser::BrowserProofDigests proof_digests;
  bool operator==(const Context&) const = default;
};

// What an account-management request is checked against, copied from the shell's state.
struct Facts {
  bool sign_out_incomplete = false;
  std::optional<std::string> selected_workspace;
  std::vector<AccountTeam> account_teams;
  std::uint64_t login_generation = 0;
  std::uint64_t profile_generation = 0;
  std::optional<std::string> directory;  // the configured directory address, if any
};

struct Completion {
  Context context;
  std::uint64_t generation = 0;
  std::variant<std::string, std::uint8_t> result;  // the page address, or a BrowserFailure code
};

// The notice of a BrowserFailure code; an unknown code reads as Transport.
const char* failure_notice(std::uint8_t code);

struct State {
  bool pending = false;
  std::uint64_t generation = 0;
  std::optional<Context> context;
  std::string message;
  Receiver<Completion> completions;
  Sender<Completion> completion_tx;

  // Forgets the request in flight; a late completion of it is dropped.
  void invalidate();
};

inline constexpr const char* kContextChangedMessage =
    "Your account or selected company changed. Open account management again.";

}  // namespace account_browser_effects

// ---- enrollment: Team enrollment, company host registration and enrollment ----
namespace enrollment {

struct TeamEnrollmentState {
  std::uint64_t generation = 0;
  // 0 idle, 1 running, 2 confirmation link sent, 3 cancelling, 4 finishing (a cancel came
  // while the credential was being saved)
  std::uint8_t phase = 0;
  std::optional<std::string> message;
  bool retry_offered = false;

  // A new attempt's generation; none while one runs.
  std::optional<std::uint64_t> begin() {
    if (phase != 0) return std::nullopt;
    phase = 1;
    message.reset();
    retry_offered = false;
    return ++generation;
  }
};

// Codes 0 to 9 classify a failure; 10 connected, 11 cancelled by the user.
inline constexpr std::uint8_t kTeamEnrollmentConnected = 10;
inline constexpr std::uint8_t kTeamEnrollmentCancelled = 11;

struct TeamEnrollmentUpdate {
  struct LinkSent {};
  struct Finished {
    std::uint8_t outcome = 0;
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

// Codes 0 to 17 classify a failure; 18 registered.
inline constexpr std::uint8_t kCompanyHostRegistered = 18;

struct CompanyHostEnrollmentUpdate {
  struct Instructions {
    CompanyHostInstructions instructions;
  };
  struct Finished {
    std::uint8_t outcome = 0;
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
  EnrollmentPhase<CompanyHostInstructions> current_phase() const { return attempt.phase; }
  // The outcome when it ends the current attempt; none for a stale update.
  std::optional<std::uint8_t> finish(std::uint64_t generation, std::uint8_t outcome);
  void invalidate();
  bool enrolling() const { return !attempt.idle(); }
};

}  // namespace enrollment

// ---- host_effects: company Host and Personal Host ----
namespace host_effects {

// Why a company host start failed: a host already holds the capture lock, or anything else.
enum class ManagedHostStartFailure : std::uint8_t { AlreadyRunning, Other };

enum class ManagedHostPhase : std::uint8_t { Idle, Starting, Running, RunningElsewhere, Stopping };

struct ManagedHostState {
  std::optional<std::string> message;
  ManagedHostPhase phase = ManagedHostPhase::Idle;
  int pid = 0;  // Running: the owned host; RunningElsewhere: the capture-lock holder
  std::uint64_t generation = 0;

  // A failed start of the current generation while starting; true when it changed anything.
  bool start_failed(std::uint64_t generation, ManagedHostStartFailure failure);
  // The owned host ended; `clean` when its exit status was success.
  void exited(bool clean);
};

// How a stop of an owned host ended; a host that did not end comes back with it.
struct ManagedHostStopOutcome {
  struct Exited {};
  struct StillRunning {
    ManagedHostChild child;
  };
  struct Unreadable {
    ManagedHostChild child;
  };
  std::variant<Exited, StillRunning, Unreadable> v;
};

struct ManagedHostUpdate {
  struct Started {
    std::variant<ManagedHostChild, ManagedHostStartFailure> result;
  };
  struct Stopped {
    ManagedHostStopOutcome outcome;
  };
  std::variant<Started, Stopped> v;
  std::uint64_t generation = 0;
};

struct PersonalHostUpdate {
  struct Registered {
    startup::AccountContext context;  // the account it was made for
    std::variant<qv_stream::personal_host::Registration, std::string> result;
  };
  struct Started {
    startup::AccountContext context;  // the account it was started for
    std::variant<ManagedHostChild, std::string> result;
  };
  struct Stopped {
    ManagedHostStopOutcome outcome;
  };
  std::variant<Registered, Started, Stopped> v;
  std::uint64_t generation = 0;
};

}  // namespace host_effects

// ---- qv_stream::launcher::Update (host lists, probes, company e-mail credential, login) ----
struct LauncherUpdate {
  struct HostList {
    std::vector<HostInfo> hosts;
  };
  struct ProbeFailed {
    std::string text;
  };
  struct Probed {
    Unapproved entry;
  };
  struct SignInPage {
    std::string code;
    std::string url;
  };
  struct TeamEmailCredential {
    qv_stream::account_team_login::TeamEmailCredential credential;
  };
  // The issued Viewer credential, or the failure text ("Sign in failed: …").
  struct LoginResult {
    std::variant<qv::Secret, std::string> result;
  };
  std::variant<HostList, ProbeFailed, Probed, SignInPage, TeamEmailCredential, LoginResult> v;
  std::uint64_t generation = 0;
};

}  // namespace qv_launcher
