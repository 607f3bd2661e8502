// The company computer registration card of the Settings page's Host tab: the saved
// registration and its re-check or reset, the company Host's start and stop, the
// Computer Name row and the request section that registers this computer (with a
// listed company, a company ID and registration key, or the manual approval page) and
// follows the request while the enrollment job runs it.
// view is pure; draw paints it and edits only the card's buffers. UI thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/action.hpp"
#include "core/library_types.hpp"
#include "core/startup_types.hpp"
#include "domain/enrollment_messages.hpp"
#include "domain/hosting_messages.hpp"
#include "domain/input_rules.hpp"
#include "domain/settings_state.hpp"
#include "qv/secret.hpp"
#include "qv_stream/settings.hpp"
#include "qv_stream/settings_schema.hpp"

namespace qv_launcher::settings_view {

// With exactly one company it is the selection; a selection no company has is cleared.
void reconcile_company_workspace(std::optional<std::string>& selected, std::span<const Workspace> workspaces);
// The translated line telling how long the request stays valid.
std::string company_request_expiry_label(std::int64_t expires_at_ms, std::int64_t now_ms);

}  // namespace qv_launcher::settings_view

namespace qv_launcher::registration_card {

enum class Registration : std::uint8_t { Checking, NotRegistered, Registered, Unverified, Rejected };
enum class HostState : std::uint8_t { Stopped, Starting, Running, AlreadyRunning, Stopping };
enum class Phase : std::uint8_t { Idle, Requesting, Instructions, Cancelling, Finishing };

Registration registration_of(const startup::CompanyHostRegistrationState& r);
HostState host_state_of(host_effects::ManagedHostPhase phase);

struct Inputs {
  startup::CompanyHostRegistrationState registration;
  HostState host = HostState::Stopped;
  std::optional<std::string> host_status;
  enrollment::EnrollmentPhase<enrollment::CompanyHostInstructions> phase;
  // The enrollment authority, or why company enrollment is unavailable.
  std::expected<std::string, std::string> availability = std::unexpected(std::string());
  std::vector<Workspace> workspaces;
  bool company_sign_in = false;
  bool loading = false;
  std::optional<std::string> selected_workspace;  // already reconciled
  bool company_id_ok = false;
  bool key_ok = false;
  // From company_host_registration_name.
  std::expected<std::string, std::string_view> name = std::unexpected(std::string_view());
  std::string request_name;  // the name the running request was started with
  bool may_start = false;
  std::vector<std::string> notices;  // as the shell keeps them (English)
  std::int64_t now_ms = 0;
};

enum class CompanyArea : std::uint8_t { Loading, NoMembership, One, Several, SignInPrompt };

struct Request {
  Phase phase = Phase::Idle;
  // Idle.
  std::optional<std::string> unavailable;  // shown alone
  CompanyArea company = CompanyArea::SignInPrompt;
  std::string company_caption;  // the one company's name, or the drop-down's caption
  std::vector<std::string> company_choices;
  bool register_enabled = false;
  bool key_enabled = false;
  bool manual_enabled = false;
  std::optional<std::string> reason;  // why requesting is not possible now
  // Instructions.
  bool employee = false;  // registration under a listed company
  std::string intro;
  std::string expiry;
  std::string code;
  std::string page;
  std::string fingerprint;
  bool cancel_shown = false;
  std::optional<std::string> progress;  // Requesting, Cancelling, Finishing
};

struct View {
  Registration registration = Registration::Checking;
  HostState host = HostState::Stopped;
  std::optional<std::string> warning;
  bool refresh_shown = false;
  bool reregister_shown = false;
  bool reregister_enabled = false;
  bool stop_before_reregister = false;
  std::string fingerprint;
  bool start_shown = false;
  bool saved_name_note = false;
  bool quitting_note = false;
  bool request_shown = false;
  bool gap_before_request = false;
  bool name_row = false;  // the Computer Name row editor; else `computer_line`
  std::string computer_line;
  Request request;
  std::vector<std::string> notices;  // translated
  std::optional<std::string> host_status;  // translated
};

View view(const Inputs& in);

// What draw edits between frames.
struct Buffers {
  settings_view::SettingsState& settings;
  std::string& company_id;
  qv::Secret& registration_key;
  std::optional<std::string>& selected_workspace;
};

// What the employee authority is when "Register with company" is pressed; empty when
// it cannot be read.
using AuthorityReader = std::string (*)();
std::string saved_employee_authority();

// Paints the card; a press writes its Action into `action`, replacing an earlier one.
// The key is moved out of its buffer into the Action.
void draw(const View& v, const Inputs& in, Buffers buffers, std::optional<Action>& action,
          AuthorityReader employee_authority = saved_employee_authority);

}  // namespace qv_launcher::registration_card
