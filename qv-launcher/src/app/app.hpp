// qv_launcher::App: the single owner of all launcher state, on the main thread
// only. Background jobs run on the shared JobRunner with copies and a channel sender,
// never a reference to App; App's quit and end stop and join them.
// App::apply (dispatch.cpp) carries out the frame's Action, process_background
// (background.cpp) applies job results through the domain steps of domain/, App::draw
// (app/frame/frame.cpp) draws one frame. None of them touches SDL or GL: the window and the
// loop come in through event_loop.hpp, everything behind the shell through Services.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/frame/caches.hpp"
#include "app/status_item.hpp"
#include "core/action.hpp"
#include "core/channel.hpp"
#include "core/event_loop.hpp"
#include "core/job_runner.hpp"
#include "core/library_types.hpp"
#include "core/startup_types.hpp"
#include "core/tab.hpp"
#include "domain/account.hpp"
#include "domain/account_messages.hpp"
#include "domain/computers.hpp"
#include "domain/direct_connect.hpp"
#include "domain/directory.hpp"
#include "domain/directory_messages.hpp"
#include "domain/enrollment_messages.hpp"
#include "domain/first_run.hpp"
#include "domain/hosting.hpp"
#include "domain/hosting_messages.hpp"
#include "domain/host_poll.hpp"
#include "domain/security.hpp"
#include "domain/services.hpp"
#include "domain/settings.hpp"
#include "domain/settings_watch.hpp"
#include "domain/sign_in.hpp"
#include "domain/sign_in_steps.hpp"
#include "domain/support_session.hpp"
#include "domain/team.hpp"
#include "domain/team_steps.hpp"
#include "qv/clock.hpp"
#include "qv_stream/launcher_menu.hpp"
#include "screens/screen_states.hpp"

namespace qv_launcher {

using MenuAction = qv_stream::launcher_menu::Action;

// What start-up hands to the App it builds.
struct AppInit {
  std::optional<Services> services;
  JobRunner* runner = nullptr;  // outlives App; App stops and joins its jobs when it quits or ends
  const qv::Clock* clock = nullptr;
  std::shared_ptr<Waker> waker;  // the event-loop wake-up proxy
  Channel<MenuAction> menu;      // made before the single-instance guard
  bool start_hidden = false;
  SetupPurpose setup_purpose = SetupPurpose::NotAsked;
  bool viewer_token_present = false;
  first_run::State first_run;
  settings::State settings;
  support::State support;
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
  // One frame (app/frame/frame.cpp); none while there is no window. It returns one Action:
  // the oldest of those waiting, so that every input of a frame is carried out, in order,
  // one a frame.
  std::optional<Action> draw();
  // An Action draw returned that its frame could not carry out: it goes first in the next.
  void put_back(Action action);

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
  // What an account-management request is checked against now.
  account_browser_effects::Facts account_browser_facts();

  Services services;
  JobRunner& runner;
  const qv::Clock& clock;

  // ---- window and navigation ----
  std::shared_ptr<Window> window;
  std::unique_ptr<StatusItem> status_item;
  bool start_hidden = false;   // "--background" with the consent complete
  bool window_hidden = false;  // hidden behind the status item
  std::optional<Instant> repaint_at;
  // The frames' Actions not yet returned, oldest first. A sign-out drops those that act for
  // its account; while the window is hidden the pump carries them out.
  std::deque<Action> waiting_actions;
  ui::Caches ui_caches;  // after `window`: the textures go first
  Tab tab = Tab::Remote;
  std::optional<Tab> return_tab;  // where the company-host sign-in returns to
  SetupPurpose setup_purpose = SetupPurpose::NotAsked;
  first_run::State first_run;
  std::string status;  // the window's status line; empty when nothing is to be said
  // What the frame reads of the stores, read once per pump pass rather than in every
  // frame (the credential store is a file).
  struct StoreFacts {
    bool viewer_credential = false;
    credential_facts::Facts credential;  // what the read found, viewer_credential among it
    std::optional<std::string> directory;  // the configured directory address
    // A support connection by ID has a credential; read only while the Remote page shows.
    bool support_credential = false;
    // The directory setting as the file holds it, for the pages that judge it.
    directory_sync::SettingRead directory_setting;
    bool operator==(const StoreFacts&) const = default;
  };
  StoreFacts store_facts;

  // ---- state by domain ----
  account::State account;
  sign_in::State sign_in;
  team::State team;
  directory::State directory;
  hosting::State hosting;
  support::State support;  // does nothing until a loaded one replaces it
  // The registration card may start: the support page's hand-off state, read once per pass.
  bool registration_may_start = false;
  direct_connect::State direct_connect;  // the Remote tab's typed address and port
  security::State security;
  host_poll::State host_poll;  // the running host's approvals and status, read by the pump
  settings::State settings;
  settings_watch::State settings_watch;  // the settings files while their pages show
  computers::State computers;  // the Computers page's rows, rebuilt once per pass
  ScreenStates screens;         // what only the screens read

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

 private:
  // The shell's own pump steps (background.cpp); the rest are the domains'.
  bool pump_menu(EventLoop& loop, bool reopened, bool& redraw);
  void read_store_facts(Pass& pass);
  void pump_browser_open(Pass& pass);
  void pump_launcher_update(LauncherUpdate update, Pass& pass);
  bool support_idle_for_hosting() const;
  bool follow_account_context();
  void pump_redraw_and_deadline(EventLoop& loop, bool redraw, std::optional<Instant> look);
  void leave_account_flows(qv_stream::support_runtime::ViewerStopReason viewer_stop_reason);
  void sign_out();
  void remove_company_access();
  void choose_setup_purpose(SetupPurpose purpose);
  void begin_sign_in(bool google, bool guest);
  void take_return_tab();
  void email_sign_in(bool guest);
  void submit_email_step();
  void reopen_sign_in_page();
  bool send_email_command(account_effects::EmailCommand command);
};

}  // namespace qv_launcher
