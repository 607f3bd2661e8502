// The account jobs' results (sign-in steps, the browser hand-offs, the profile, the
// sign-out cleanup, the Team refresh) and the account-management hand-off's state.
// Every result carries the generation current when its job started; the pump drops a
// superseded one. Plain values, moved across threads through the channels of
// core/channel.hpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/channel.hpp"
#include "core/library_types.hpp"
#include "core/startup_types.hpp"
#include "qv/channel.hpp"
#include "qv/error.hpp"
#include "qv/secret.hpp"
#include "qv_stream/account_browser.hpp"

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
  // A step just opened: its field takes the keyboard once it is drawn.
  bool focus_field = false;

  // A sign-in started without an address asks for one at once (a guest: the invited
  // one); the job waits for it.
  void await_address(bool guest) {
    step = EmailStep{EmailStep::EnterEmail{}};
    submitted = false;
    awaiting_guest_address = guest;
    focus_field = true;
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
  // The company record saved on this computer could not be read, so nothing was asked.
  struct RecordUnreadable {
    std::string path;
  };
  struct Workspaces {
    std::optional<std::string> selected;  // the workspace selected when it was requested
    std::variant<TeamRefreshFailure, NoCompany, WorkspaceList, RecordUnreadable> result;
  };
  struct Hosts {
    std::optional<std::string> workspace;  // the workspace listed
    std::variant<TeamRefreshFailure, std::vector<TeamHost>, RecordUnreadable> result;
  };
  std::variant<Workspaces, Hosts> v;
  std::uint64_t generation = 0;
  // When the job ended; a retry is counted from the failure, not from the pass that
  // takes it. None: the pass's own time.
  std::optional<std::chrono::steady_clock::time_point> ended_at;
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
  bool team_refresh_blocked = false;  // the company data could not be read again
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
  bool team_refresh_blocked = false;     // the company sign-in must be made again first
};

struct Completion {
  Context context;
  std::uint64_t generation = 0;
  std::variant<std::string, qv_stream::account_browser::BrowserFailure> result;  // the page address, or why not
};

// The notice of a failure; any other reads as Transport.
const char* failure_notice(qv_stream::account_browser::BrowserFailure failure);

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

}  // namespace qv_launcher
