// qv_launcher::App: the single owner of all launcher state, on the main thread
// only. Background jobs get copies and a channel sender, never a reference to App.
// App::apply (dispatch.cpp) carries out the frame's Action, process_background
// (background.cpp) applies job results, App::draw (ui/frame.cpp) draws one frame.
// None of them touches SDL or GL: the window and the loop come in through
// event_loop.hpp, everything behind the shell through Services.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "action.hpp"
#include "channel.hpp"
#include "directory_sync.hpp"
#include "event_loop.hpp"
#include "job_messages.hpp"
#include "qv/clock.hpp"
#include "qv_stream/launcher_menu.hpp"
#include "screens/states.hpp"
#include "services.hpp"
#include "stand_ins.hpp"
#include "startup_types.hpp"
#include "status_item.hpp"
#include "tab.hpp"

namespace qv_launcher {

using Instant = std::chrono::steady_clock::time_point;
using MenuAction = qv_stream::launcher_menu::Action;

// Setup purposes.
inline constexpr std::uint8_t kSetupConnect = 0;
inline constexpr std::uint8_t kSetupShare = 1;
inline constexpr std::uint8_t kSetupNotAsked = 2;
inline constexpr std::uint8_t kSetupAsk = 3;

// The automatic host rule (armed at start-up and by later job results).
struct AutoHostRule {
  std::optional<startup::AccountContext> context;  // the account it was armed for, if any
  Instant deadline{};
  Instant next_try{};
  bool armed = false;
  bool enrollment_started = false;
  std::uint8_t mode = 0;  // 0 off, 1 Personal Host only, 2 default, 3 company or Personal Host
  std::uint8_t tries_left = 0;
};

// The browser sign-in page, kept so it can be opened again.
struct SignInPage {
  std::string address;
};

struct ConnectionEditor {
  std::string name;
  std::string address;
};

// What start-up hands to the App it builds.
struct AppInit {
  Services* services = nullptr;
  const qv::Clock* clock = nullptr;
  std::shared_ptr<Waker> waker;  // the event-loop wake-up proxy
  Channel<MenuAction> menu;      // made before the single-instance guard
  bool start_hidden = false;
  std::uint8_t setup_purpose = kSetupNotAsked;
  bool viewer_token_present = false;
  first_run::State first_run;
  settings_view::SettingsState settings;
  support_view::State support;
  std::string default_viewer_name = "Quorvel Viewer";
  std::string default_host_name;
};

class App {
 public:
  explicit App(AppInit init);
  // Stops what still runs, in the order that keeps results and hosts from outliving App.
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Carries out one Action (dispatch.cpp).
  void apply(Action action);
  // Applies every background result (background.cpp). Never blocks.
  void process_background(EventLoop& loop);
  // The one orderly way out of the loop.
  void quit(EventLoop& loop);
  // One frame (ui/frame.cpp); none while there is no window.
  std::optional<Action> draw();

  // Makes the window visible, focused and redrawn; always clears window_hidden.
  void show_window();
  // The window's close button: hide while a status item exists, else quit.
  void close_requested(EventLoop& loop);

  // Operations on App state alone.
  void cancel_login();
  void abandon_team_enrollment();
  void clear_team_rows();
  // Arms the automatic host rule from the client settings (start-up).
  void arm_automatic_host_at_startup();
  // The initial jobs, when the first-run consent is complete.
  void start_initial_jobs();

  Services& services;
  const qv::Clock& clock;

  // ---- window and drawing ----
  std::shared_ptr<Window> window;
  std::unique_ptr<StatusItem> status_item;
  bool start_hidden = false;   // "--background" with the consent complete
  bool window_hidden = false;  // hidden behind the status item
  std::optional<Instant> repaint_at;

  // ---- navigation and pages ----
  Tab tab = Tab::Remote;
  std::uint8_t return_tab = kNoReturnTab;
  std::uint8_t setup_purpose = kSetupNotAsked;
  std::optional<ConnectionEditor> connection_editor;
  bool registration_refresh_armed = false;
  support_view::State support;
  security_view::State security;
  settings_view::SettingsState settings;
  first_run::State first_run;
  computers_view::State computers;
  std::string computers_filter;
  std::string port_text = "7000";
  std::array<std::string, 2> team_form;
  std::array<std::string, 3> company_form;

  // ---- result channels (declaration order of their message types) ----
  Channel<LauncherUpdate> updates;
  Channel<account_effects::BrowserOpenUpdate> browser_open;
  Channel<account_effects::SessionCleanup> session_cleanup;
  Channel<account_effects::ProfileUpdate> profile_updates;
  Channel<account_effects::TeamUpdate> team_updates;
  Channel<enrollment::TeamEnrollmentUpdate> team_enrollment_updates;
  Channel<enrollment::CompanyHostRegistrationUpdate> registration_updates;
  Channel<enrollment::CompanyHostEnrollmentUpdate> company_host_enrollment_updates;
  Channel<host_effects::ManagedHostUpdate> managed_host_updates;
  Channel<host_effects::PersonalHostUpdate> personal_host_updates;
  Channel<MenuAction> menu;
  Sender<account_effects::EmailStepMessage> email_step_tx;  // its receiver sits in email_login

  // ---- directory and viewers ----
  directory_sync::State directory_sync;
  std::vector<HostInfo> hosts;
  std::uint64_t hosts_generation = 0;
  std::optional<Instant> hosts_refreshed_at;
  std::optional<Unapproved> unapproved;
  std::optional<std::pair<std::string, std::string>> pending_probe;
  std::vector<ViewerChild> viewers;

  // ---- sign-in and account ----
  bool login_pending = false;
  bool login_google = false;
  bool login_company = false;
  std::uint64_t login_generation = 0;
  std::optional<std::string> login_directory;
  std::shared_ptr<std::atomic<bool>> login_cancel;  // the sign-in job's cancel signal
  account_effects::EmailLogin email_login;
  std::optional<std::string> login_notice;
  std::optional<SignInPage> sign_in_page;
  std::optional<startup::AccountContext> account_context;
  std::optional<AccountProfile> profile;
  std::uint64_t profile_generation = 0;
  bool profile_refreshing = false;
  std::optional<std::string> profile_notice;
  std::optional<std::string> verified_email;
  std::optional<Instant> profile_retry_at;
  std::optional<std::string> sign_out_incomplete;
  account_browser_effects::State account_browser;
  bool viewer_token_present = false;
  std::string default_viewer_name;
  std::string default_host_name;

  // ---- company (Team) data ----
  std::vector<Workspace> workspaces;
  std::vector<AccountTeam> account_teams;
  std::optional<std::string> team_default_workspace;
  std::optional<std::string> selected_workspace;
  std::vector<TeamHost> team_hosts;
  bool team_hosts_loaded = false;
  bool team_hosts_stale = false;
  std::uint64_t team_generation = 0;
  bool team_refreshing = false;
  bool team_sign_in_required = false;
  std::uint8_t team_state = 0;  // 0 no Team data, 1 loaded, 2 loading
  std::uint8_t team_failures = 0;
  bool select_first_workspace = false;
  bool team_login_found_nothing = false;
  bool team_login_fallback_tried = false;
  std::optional<std::string> team_notice;
  enrollment::TeamEnrollmentState team_enrollment;
  std::shared_ptr<EnrollmentCancellation> team_enrollment_cancel;

  // ---- hosting ----
  startup::CompanyHostRegistrationState registration;
  std::uint64_t registration_generation = 0;
  enrollment::CompanyHostEnrollmentState company_host_enrollment;
  std::shared_ptr<EnrollmentCancellation> company_host_enrollment_cancel;
  host_effects::ManagedHostState managed_host;
  std::optional<ManagedHostChild> managed_host_child;
  std::optional<ManagedHostChild> personal_host_child;
  std::uint64_t personal_host_generation = 0;
  bool personal_host_busy = false;
  bool personal_registration_pending = false;
  bool personal_host_registered = false;
  std::optional<std::string> personal_host_message;
  std::optional<std::string> personal_registration;
  bool host_autostart_stopped = false;
  std::optional<AutoHostRule> auto_host;

  // ---- notices ----
  std::string status;  // the window's status line; empty when nothing is to be said

 private:
  // Pump steps (background.cpp).
  bool pump_menu(EventLoop& loop, bool reopened, bool& redraw);
  void pump_account_context(bool& redraw);
  void pump_sign_in_directory(bool& redraw);
  void pump_account_browser(bool& redraw);
  void pump_browser_open(bool& redraw);
  void pump_email_steps(bool& redraw);
  void pump_viewers(bool& redraw);
  void pump_session_cleanup(bool& redraw);
  void pump_profile(bool& redraw);
  void pump_company_and_host_results(bool& redraw);
  void pump_schedule(bool& redraw);
  void pump_redraw_and_deadline(EventLoop& loop, bool redraw);
  void leave_account_flows(qv_stream::support_runtime::ViewerStopReason viewer_stop_reason);
  void sign_out();
  void remove_company_access();
  void choose_setup_purpose(std::uint8_t purpose);
  void email_sign_in(bool guest);
  void submit_email_step();
  void reopen_sign_in_page();
  bool send_email_command(account_effects::EmailCommand command);
};

}  // namespace qv_launcher
