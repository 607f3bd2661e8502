/*
 * Moves the launcher's company and personal hosts through registration, start, stop and exit, and
 * decides when one starts by itself. Results of requests arrive through the apply overloads and
 * carry a generation or an account context, so an answer to an abandoned request leaves the newer
 * state alone. The poll functions notice when an owned child process ends, while
 * watch_outside_host follows a host that holds the capture lock without being owned here. The
 * automatic rule is armed at start-up or when an outside host goes away, and run_auto_host_rule
 * then waits, enrolls, starts a host or drops it. The functions share one State, and set
 * pass.redraw when what the window shows has changed.
 */
#include "domain/hosting.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "core/i18n.hpp"
#include "domain/account.hpp"
#include "domain/enrollment.hpp"
#include "domain/file_failure.hpp"
#include "domain/input_rules.hpp"
#include "domain/support_session.hpp"
#include "qv_platform/system_layout.hpp"
#include "qv_stream/account.hpp"
#include "qv_stream/enrollment_files.hpp"
#include "qv_stream/hostlock.hpp"

namespace qv_launcher::hosting {

namespace {

using host_effects::ManagedHostPhase;
using RegistrationKind = startup::CompanyHostRegistrationState::Kind;

// These count from the moment of arming. A rule armed at 0 s may ask for the profile again at 10 s
// and 20 s at the earliest; with both tries spent it just waits, and it ends at 120 s.
constexpr auto kAutoHostLifetime = std::chrono::seconds(120);
constexpr auto kAutoHostRetry = std::chrono::seconds(10);
constexpr std::uint8_t kAutoHostTries = 2;

constexpr const char* kRunningElsewhere =
    "Host already running. Started by macOS or another Quorvel window. Manage it from the Host menu in the menu bar.";

// Joins several lambdas into one visitor, so std::visit picks the body by the alternative's type.
// A lambda taking auto& catches the alternatives that no exact lambda names. C++20 deduces the
// template arguments of this aggregate, so it needs no deduction guide.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// A child of an owned host taken back in: one already held is dropped (stopped) first.
void keep(std::optional<ManagedHostChild>& slot, ManagedHostChild child) {
  slot.reset();
  slot.emplace(std::move(child));
}

// The installed session service's configuration exists; an error of the test counts as
// existing, so a service that cannot be ruled out is never competed with.
bool session_service_installed() {
  std::error_code ec;
  // symlink_status does not follow a final link, so a link whose target is gone still counts as an
  // installed configuration.
  const auto st = std::filesystem::symlink_status(
      qv_platform::system_layout().session_service_dir / "session-service.json", ec);
  // An absent file can show up as an error code or as the not_found type, and both mean not
  // installed. Any other error, such as denied access to the folder, yields true.
  if (ec) return ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory;
  return st.type() != std::filesystem::file_type::not_found;
}

// The capture-lock holder, when one is live.
std::optional<std::int32_t> outside_host() {
  auto pid = qv_stream::hostlock::live_pid();
  // A negative pid is reported as no holder, so callers can store and compare the value as a real
  // process id.
  if (pid && *pid < 0) return std::nullopt;
  return pid;
}

// Phase, pid and message are set together: host_running and host_busy read the phase, and
// watch_outside_host later compares the pid to notice that another process has taken the lock.
void record_elsewhere(host_effects::ManagedHostState& m, std::int32_t pid, Pass& pass) {
  m.phase = ManagedHostPhase::RunningElsewhere;
  m.pid = pid;
  m.message = kRunningElsewhere;
  pass.redraw = true;
}

// The account context is kept as it was at arming. run_auto_host_rule compares it with the current
// one, so a rule armed for one account does not start a personal host for another.
AutoHostRule armed_rule(AutoHostMode mode, const std::optional<startup::AccountContext>& context, Instant now) {
  return AutoHostRule{
      .context = context,
      .deadline = now + kAutoHostLifetime,
      .next_try = now + kAutoHostRetry,
      .armed = true,
      .enrollment_started = false,
      .mode = mode,
      .tries_left = kAutoHostTries,
  };
}

}  // namespace

// The disabling key wins over both others, and "auto-host" wins over "auto-personal-host". The
// order must match current_mode: if the two read the same settings differently, run_auto_host_rule
// would take the rule's mode as changed and end it at once.
std::optional<AutoHostRule> startup_rule(const qv_stream::settings::Conf& client,
                                         const std::optional<startup::AccountContext>& context, Instant now) {
  AutoHostMode mode = AutoHostMode::Default;
  if (client.has("automatic-team-host-disabled")) {
    mode = AutoHostMode::Off;
  } else if (client.has("auto-host")) {
    mode = AutoHostMode::CompanyOrPersonalHost;
  } else if (client.has("auto-personal-host")) {
    mode = AutoHostMode::PersonalHostOnly;
  }
  if (mode == AutoHostMode::Off) return std::nullopt;
  return armed_rule(mode, context, now);
}

// Read afresh on each run of the rule, so a changed setting takes effect while a rule is armed.
// Off matches no armed mode, because neither arming path creates a rule with it; switching
// automatic hosting off therefore ends a waiting rule.
AutoHostMode current_mode(const qv_stream::settings::Conf& client) {
  if (client.has("automatic-team-host-disabled")) return AutoHostMode::Off;
  if (client.has("auto-host")) return AutoHostMode::CompanyOrPersonalHost;
  if (client.has("auto-personal-host")) return AutoHostMode::PersonalHostOnly;
  return AutoHostMode::Default;
}

// Does nothing after autostart was stopped, while it is disabled in the settings, or while a
// personal host is held or being worked on. The caller that wants a fresh start must clear
// autostart_stopped first.
void arm_automatic_host(State& s, const qv_stream::settings::Conf& client,
                        const std::optional<startup::AccountContext>& context, Instant now) {
  if (s.autostart_stopped || client.has("automatic-team-host-disabled") || s.personal_host_busy ||
      s.personal_host_child)
    return;
  // A rule that may already start a company host keeps its deadline and its tries. A personal-only
  // rule is replaced by a wider one with a new deadline.
  if (s.auto_host && s.auto_host->mode != AutoHostMode::PersonalHostOnly) return;
  const bool asks_host = client.has("auto-host") || client.has("auto-personal-host");
  // Either key gives the company-or-personal mode here. With just "auto-personal-host" set,
  // current_mode says PersonalHostOnly while the armed mode is CompanyOrPersonalHost, and this is
  // the pair that the unchanged test in run_auto_host_rule accepts.
  s.auto_host = armed_rule(asks_host ? AutoHostMode::CompanyOrPersonalHost : AutoHostMode::Default, context, now);
}

// True while a child is held, even one that is stopping. A start that has not yet delivered its
// child counts in host_busy but not here.
bool host_running(const State& s) {
  return s.personal_host_child || s.managed_host_child || s.managed_host.phase == ManagedHostPhase::Running ||
         s.managed_host.phase == ManagedHostPhase::RunningElsewhere;
}

// Wider than host_running: it also covers personal host work in progress and the company phases
// Starting and Stopping. The automatic rule uses it so as not to start a second host beside one
// that is on its way up or down.
bool host_busy(const State& s) {
  return s.personal_host_busy || s.personal_host_child || s.managed_host_child ||
         s.managed_host.phase != ManagedHostPhase::Idle;
}

// Returns true once for each change of the account generation, after dropping what belonged to the
// previous account. Calls with an unchanged generation do nothing.
bool follow_account(State& s, support::State& support, Services& services, std::uint64_t account_generation) {
  if (s.account_generation == account_generation) return false;
  s.account_generation = account_generation;
  services.host.stop_support_viewers(support, qv_stream::support_runtime::ViewerStopReason::AccountContextChanged);
  s.personal_host_registered = qv_stream::account::token_for(qv_stream::account::CredentialKind::Host).has_value();
  // Results still on their way for the previous account now carry an old generation and are
  // dropped by apply. Since no such result will clear the busy and pending flags any more, they
  // are cleared here.
  ++s.personal_host_generation;
  s.personal_host_busy = false;
  s.personal_registration_pending = false;
  s.personal_registration.reset();
  if (s.personal_host_child) {
    s.personal_host_child.reset();  // stops the host it owns
    s.personal_host_message = "Personal Host stopped because the signed-in account changed.";
  }
  return true;
}

// Asks for a registration check on the pass where the host section comes into view, not on the
// passes after it. The flag holds whether the section was shown last time, so leaving and
// returning asks again. A check already pending at entry is not doubled.
void check_registration_on_entry(State& s, bool host_section_shown, Pass& pass) {
  if (host_section_shown && !s.registration_refresh_armed && !s.registration.check_pending())
    pass.services.host.refresh_company_host_registration(s);
  s.registration_refresh_armed = host_section_shown;
}

// The answer about the browser can come after a newer enrollment has begun; the generation keeps
// it from overwriting that enrollment's notice.
void approval_page_opened(State& s, const account_effects::BrowserPage::ApprovalPage& page, bool failed, Pass& pass) {
  if (page.generation != s.company_host_enrollment.attempt.generation) return;
  s.company_host_enrollment.notice =
      failed ? "Could not open the approval page. Open it again to retry." : "Approval page opened in your browser.";
  pass.redraw = true;
}

void apply(State& s, enrollment::CompanyHostRegistrationUpdate update, Pass& pass) {
  if (update.generation != s.registration_generation) return;
  // An update without a state becomes Unavailable, not the previous value, and Unavailable makes
  // run_auto_host_rule drop its rule.
  s.registration = update.state ? std::move(*update.state)
                                : startup::CompanyHostRegistrationState{.kind = RegistrationKind::Unavailable};
  pass.redraw = true;
}

// Handles both stages of an enrollment: the instructions to show, and the final outcome. Returns
// true just when the accepted outcome is kHostEmployeeSignIn; stale updates, shown instructions
// and the other outcomes return false.
bool apply(State& s, support::State& support, enrollment::CompanyHostEnrollmentUpdate update,
           const Sender<account_effects::BrowserOpenUpdate>& open_tx, Pass& pass) {
  namespace n = enrollment::notice;
  auto& e = s.company_host_enrollment;
  // Takes the first entry of the error's chain for the notice, or the cause when the chain is
  // empty, since front() on an empty chain is undefined.
  const auto outermost = [](const qv::Error& err) {
    auto chain = err.chain();
    return chain.empty() ? err.cause() : chain.front();
  };
  if (auto* shown = std::get_if<enrollment::CompanyHostEnrollmentUpdate::Instructions>(&update.v)) {
    auto& i = shown->instructions;
    // An employee request is approved by the directory itself: no page to open.
    std::optional<qv::Result<std::string>> page;
    if (!i.workspace_name) {
      const auto directory = pass.services.settings.configured_directory();
      // The address must be built before show_instructions, which is handed the page and code by
      // move. A failure is held in the result and reported after the code is on show, so the user
      // still sees the instructions.
      page = directory ? enrollment::approval_url(*directory, i.page, i.code)
                       : qv::Result<std::string>(qv::fail(n::kNoHostedDirectory));
    }
    // Instructions that the enrollment does not accept end here, before a browser page could be
    // opened for them.
    if (!e.show_instructions(update.generation, std::move(i.code), std::move(i.page), std::move(i.fingerprint),
                             i.expires_at_ms, std::move(i.workspace_name)))
      return false;
    pass.redraw = true;
    if (!page) return false;
    if (!*page) {
      e.notice = i18n::compose(n::kApprovalFailed, {{"error", outermost(page->error())}});
      return false;
    }
    auto opened = pass.services.account.open_browser(
        std::move(**page), {account_effects::BrowserPage::ApprovalPage{update.generation}}, open_tx);
    e.notice = opened ? std::string(n::kOpeningApproval)
                     : i18n::compose(n::kApprovalFailed, {{"error", outermost(opened.error())}});
    return false;
  }
  const auto code = std::get<enrollment::CompanyHostEnrollmentUpdate::Finished>(update.v).outcome;
  // An empty result means the outcome was not taken up, so the cancel handle, the handoff and the
  // automatic rule stay as they are.
  const auto outcome = e.finish(update.generation, code);
  if (!outcome) return false;
  pass.redraw = true;
  s.company_host_enrollment_cancel.reset();
  support.end_enrollment_handoff();
  if (*outcome == enrollment::kHostRegistered) {
    // With a rule still armed, the refresh below can report the registration as Active, and
    // run_auto_host_rule then starts the company host; the notice differs for that reason.
    e.notice = s.auto_host && s.auto_host->armed ? n::kRegisteredArmed : n::kRegistered;
    pass.services.host.refresh_company_host_registration(s);
    return false;
  }
  // An outcome other than a new registration ends the rule. This includes kHostAlreadyRegistered:
  // its refresh updates the registration shown, but this rule is gone and will not start a host
  // from it.
  s.auto_host.reset();
  e.notice = enrollment::company_host_enrollment_notice(*outcome);
  if (*outcome == enrollment::kHostAlreadyRegistered) pass.services.host.refresh_company_host_registration(s);
  return *outcome == enrollment::kHostEmployeeSignIn;
}

// Continues an enrollment that was parked until the support session gave way. While the handoff is
// pending the request stays parked; a status other than Pending or Released leaves it parked too,
// with a notice.
void resume_parked_enrollment(State& s, support::State& support, Pass& pass) {
  auto& e = s.company_host_enrollment;
  if (!e.prepared) return;
  const auto status = support.enrollment_handoff_status();
  if (status == support::HandoffStatus::Pending) return;
  if (status != support::HandoffStatus::Released) {
    // Comparing first means the notice asks for one frame, not one on each pass while the status
    // stays the same.
    if (e.notice != enrollment::notice::kNotReleased) {
      e.notice = enrollment::notice::kNotReleased;
      pass.redraw = true;
    }
    return;
  }
  // The parked request is taken out and the old attempt invalidated before the start, so a later
  // pass cannot submit it a second time.
  auto parked = std::move(*e.prepared);
  e.prepared.reset();
  e.attempt.invalidate();
  actions::StartCompanyHostEnrollment request{.authority = std::move(parked.authority),
                                              .name = std::move(parked.name),
                                              .employee = std::move(parked.employee),
                                              .registration = std::nullopt};
  if (parked.registration) {
    // The parked copy is wiped here; the start owns an exact-length copy.
    qv::Secret key(parked.registration->second.view());
    parked.registration->second.clear();
    request.registration.emplace(std::move(parked.registration->first), std::move(key));
  }
  pass.services.host.start_company_host_enrollment(s, std::move(request));
  // An idle attempt means the start did not get under way, so no final outcome will come to end
  // the handoff in apply; it is ended here instead.
  if (e.attempt.idle()) support.end_enrollment_handoff();
  pass.redraw = true;
}

// try_wait has three answers: an error, an empty value while the process runs, or its exit status.
// Both the error and the exit release the child, and releasing it on an error stops the host it
// owns. poll_managed_host differs: it keeps its child when the status cannot be read.
void poll_personal_host(State& s, Pass& pass) {
  if (!s.personal_host_child) return;
  auto polled = s.personal_host_child->try_wait();
  if (polled && !*polled) return;
  s.personal_host_child.reset();
  if (!polled)
    s.personal_host_message =
        i18n::compose("Could not read Personal Host status: {error}", {{"error", polled.error().to_string()}});
  else
    s.personal_host_message = (*polled)->success() ? "Personal Host stopped." : "Personal Host exited unexpectedly.";
  pass.redraw = true;
}

void apply(State& s, const std::optional<startup::AccountContext>& account, settings_view::SettingsState& settings_page,
           host_effects::PersonalHostUpdate update, Pass& pass) {
  using U = host_effects::PersonalHostUpdate;
  if (update.generation != s.personal_host_generation) return;  // a child inside stops as it is dropped
  std::visit(
      Overloaded{
          [&](U::Registered& r) {
            // The generation alone is not enough here: the registration must belong to the account
            // signed in now and still be awaited, or it is neither saved nor used.
            if (!account || *account != r.context || !s.personal_registration_pending) return;
            s.personal_host_busy = false;
            s.personal_registration_pending = false;
            pass.redraw = true;
            if (auto* text = std::get_if<std::string>(&r.result)) {
              s.personal_host_message = std::move(*text);
              return;
            }
            auto& registration = std::get<qv_stream::personal_host::Registration>(r.result);
            // The device name is copied out first because the commit below takes the registration
            // by move.
            std::optional<std::string> name;
            if (registration.issued.device) name = registration.issued.device->name;
            if (auto saved = pass.services.host.commit_personal_registration(std::move(registration)); !saved) {
              s.personal_host_message = i18n::compose(
                  "Could not save Personal Host registration: {error}",
                  {{"error", file_failure::named_in_profile(saved.error(), qv_stream::account::kHostTokenFile)}});
              return;
            }
            s.personal_host_registered = true;
            s.personal_registration = std::move(name);
            // The host is started after the registration has been saved; a failed save returned
            // above with personal_host_registered untouched.
            pass.services.host.start_personal_host(s, account);
          },
          [&](U::Started& r) {
            if (!account || *account != r.context) return;
            s.personal_host_busy = false;
            settings_page.reload_target(settings_view::SettingsTarget::Host);
            pass.redraw = true;
            if (auto* text = std::get_if<std::string>(&r.result)) {
              s.personal_host_message = i18n::compose("Could not start Personal Host: {error}", {{"error", *text}});
              return;
            }
            s.personal_host_message = "Personal Host process is running locally. Online availability has not been confirmed.";
            keep(s.personal_host_child, std::move(std::get<ManagedHostChild>(r.result)));
          },
          [&](U::Stopped& r) {
            s.personal_host_busy = false;
            s.personal_host_stopping = false;
            pass.redraw = true;
            s.personal_host_message = "Personal Host stopped.";
            // StillRunning and Unreadable both hand the child back, and the generic lambda treats
            // them alike. Taking it back keeps ownership, so poll_personal_host can notice the
            // later exit and correct the message.
            std::visit(Overloaded{
                           [](host_effects::ManagedHostStopOutcome::Exited&) {},
                           [&](auto& back) {
                             keep(s.personal_host_child, std::move(back.child));
                             s.personal_host_message = "The owned Personal Host is still stopping.";
                           },
                       },
                       r.outcome.v);
          },
      },
      update.v);
}

// Accepts a stop or a start result when its generation is current and the phase is the one that
// asked for it. The exception is an AlreadyRunning failure, which leads to a look at the capture
// lock even when it is stale.
void apply(State& s, host_effects::ManagedHostUpdate update, Pass& pass) {
  using U = host_effects::ManagedHostUpdate;
  using Outcome = host_effects::ManagedHostStopOutcome;
  auto& m = s.managed_host;
  const bool current = update.generation == m.generation;
  std::visit(
      Overloaded{
          [&](U::Stopped& r) {
            if (!current || m.phase != ManagedHostPhase::Stopping) return;  // a child in it stops as it goes
            pass.redraw = true;
            std::visit(Overloaded{
                           [&](Outcome::Exited&) {
                             m.phase = ManagedHostPhase::Idle;
                             m.pid = 0;
                             m.message = "Company Host stopped.";
                           },
                           [&](Outcome::StillRunning& back) {
                             // The phase stays Stopping while the child is held again, so the host
                             // still counts as busy until poll_managed_host sees it exit.
                             keep(s.managed_host_child, std::move(back.child));
                             m.message = "The company Host is still restoring the local display. Waiting for it to exit.";
                           },
                           [&](Outcome::Unreadable& back) {
                             keep(s.managed_host_child, std::move(back.child));
                             m.message =
                                 "The stop request was sent, but Quorvel could not read the process status. Waiting "
                                 "for the owned Host to exit.";
                           },
                       },
                       r.outcome.v);
          },
          [&](U::Started& r) {
            if (auto* child = std::get_if<ManagedHostChild>(&r.result)) {
              pass.redraw = true;
              if (!current || m.phase != ManagedHostPhase::Starting) return;  // dropped: the late host stops
              m.phase = ManagedHostPhase::Running;
              m.pid = child->id();
              m.message = "The company Host process is running locally. Online availability has not been confirmed.";
              keep(s.managed_host_child, std::move(*child));
              return;
            }
            const auto failure = std::get<host_effects::ManagedHostStartFailure>(r.result);
            if (m.start_failed(update.generation, failure)) pass.redraw = true;
            if (failure != host_effects::ManagedHostStartFailure::AlreadyRunning) return;
            const auto pid = outside_host();
            if (!pid) return;
            // Records the outside host when the phase is Idle, or when a different pid was
            // recorded. A newer attempt that is Starting, Running or Stopping keeps its own phase
            // and message.
            if (m.phase == ManagedHostPhase::Idle || (m.phase == ManagedHostPhase::RunningElsewhere && m.pid != *pid))
              record_elsewhere(m, *pid, pass);
          },
      },
      update.v);
}

// An unreadable status keeps the child, so the host stays owned and can still be stopped. Once an
// exit status arrives the child is released and managed_host works out its phase from whether the
// exit was a success.
void poll_managed_host(State& s, Pass& pass) {
  if (!s.managed_host_child) return;
  auto polled = s.managed_host_child->try_wait();
  if (!polled) {
    s.managed_host.message = "Could not read the company Host process status. Use Stop before starting another Host.";
    pass.redraw = true;
    return;
  }
  if (!*polled) return;
  s.managed_host_child.reset();
  s.managed_host.exited((*polled)->success());
  pass.redraw = true;
}

void watch_outside_host(State& s, bool support_idle_for_hosting, const qv_stream::settings::Conf& client,
                        const std::optional<startup::AccountContext>& account, Pass& pass) {
  // While a child is held or personal host work is under way, the lock's holder may be the
  // launcher's own host, which must not be recorded as an outside one.
  if (s.personal_host_busy || s.personal_host_child || s.managed_host_child) return;
  const auto running = outside_host();
  auto& m = s.managed_host;
  // Kept because the phase is set to Idle below, while the last test needs to know that an outside
  // host was recorded when this pass began.
  const ManagedHostPhase before = m.phase;
  if (before == ManagedHostPhase::RunningElsewhere) {
    if (!running) {
      m.phase = ManagedHostPhase::Idle;
      m.pid = 0;
      m.message.reset();
      pass.redraw = true;
    } else if (*running != m.pid) {
      record_elsewhere(m, *running, pass);
    }
  } else if (before == ManagedHostPhase::Idle && running) {
    record_elsewhere(m, *running, pass);
  }
  // Arms on the transition, not on plain idleness: an outside host recorded as pid 410 whose lock
  // is now free qualifies once, and the next pass starts from Idle. The file test comes last, so
  // the disk is consulted just when the other conditions hold.
  if (before == ManagedHostPhase::RunningElsewhere && !running && support_idle_for_hosting &&
      s.registration.registered() && !session_service_installed()) {
    // arm_automatic_host refuses while this flag is set, and an earlier expiry or automatic
    // enrollment sets it.
    s.autostart_stopped = false;
    arm_automatic_host(s, client, account, pass.now);
  }
}

namespace {

// The saved Computer Name, or this computer's default one; none when the host settings
// cannot be read or the name is not valid.
std::optional<std::string> auto_enrollment_name() {
  auto host = qv_stream::settings::Conf::try_load(qv_stream::settings::host_path());
  if (!host) return std::nullopt;
  return settings_view::resolved_company_computer_name(*host, qv_stream::account::default_device_name(""));
}

}  // namespace

// One pass over the armed rule, in order: end it if expired or its mode changed, wait for Team
// data, perhaps enroll this computer, then act on the registration. Returning without a drop keeps
// the rule for a later pass; a drop ends it.
void run_auto_host_rule(State& s, const team::State& team, account::State& account,
                        const qv_stream::settings::Conf& client, Pass& pass) {
  const AutoHostMode now_mode = current_mode(client);
  const auto unchanged = [&](AutoHostMode armed) {
    return now_mode == armed ||
           (now_mode == AutoHostMode::PersonalHostOnly && armed == AutoHostMode::CompanyOrPersonalHost);
  };
  const auto drop = [&] { s.auto_host.reset(); };
  const bool registered = s.registration.registered();
  const bool enrolling = s.company_host_enrollment.enrolling();
  const team::Data data = team.data;

  // Expiry.
  if (s.auto_host && (!unchanged(s.auto_host->mode) || pass.now >= s.auto_host->deadline)) {
    // An enrollment that this rule began ends with it; one the user started is left alone. Setting
    // autostart_stopped then keeps arm_automatic_host from arming again until an outside host's
    // departure clears it.
    if (s.auto_host->enrollment_started) pass.services.host.abandon_company_host_enrollment(s);
    s.autostart_stopped = true;
    drop();
    return;
  }
  // The default mode waits for the Team data; without any, it ends once the registration
  // check has answered (a company host found registered starts without Team data).
  if (s.auto_host && s.auto_host->mode == AutoHostMode::Default && !registered &&
      (data != team::Data::Loaded || team::refreshing(team))) {
    if (data == team::Data::None && !team::refreshing(team) && !s.registration.check_pending()) {
      drop();
      s.autostart_stopped = true;
    }
    return;
  }
  // Waiting for the Team data or a running enrollment keeps the rule as it is.
  const auto may_evaluate = [&] { return !enrolling && data != team::Data::Loading && !team::refreshing(team); };
  if (s.auto_host && s.auto_host->armed && !s.auto_host->enrollment_started && data != team::Data::Loading &&
      (s.auto_host->mode == AutoHostMode::Default || s.auto_host->mode == AutoHostMode::CompanyOrPersonalHost) &&
      !registered && !enrolling) {
    if (data == team::Data::Loaded && !team.sign_in_required && !host_busy(s)) {
      const std::vector<Workspace> eligible = team::registration_workspaces(team);
      // Several companies wait for the user's choice on the card.
      if (eligible.size() > 1) return;
      if (eligible.empty()) return drop();
      auto name = auto_enrollment_name();
      auto authority = qv_stream::team_enrollment::employee_authority();
      if (!name || !authority || !*authority) return drop();
      // Marked before the request so that later passes skip this branch and do not enroll twice.
      // The rule stays armed meanwhile: once the registration turns Active, the evaluation below
      // starts the company host.
      s.auto_host->enrollment_started = true;
      s.autostart_stopped = true;
      pass.services.host.start_company_host_enrollment(
          s, {.authority = std::move(**authority),
              .name = std::move(*name),
              .employee = std::pair(eligible.front().id, eligible.front().name),
              .registration = std::nullopt});
      // If the request did not lead to a running enrollment, no outcome will follow to settle the
      // rule, so it is dropped now.
      if (!s.company_host_enrollment.enrolling()) drop();
      pass.redraw = true;
      return;
    }
    if (!may_evaluate()) return;
  } else {
    if (!s.auto_host) return;
    // A registered computer goes on without Team data; otherwise loading, refreshing or a running
    // enrollment postpones the evaluation.
    if (!registered && !may_evaluate()) return;
  }

  // Evaluation.
  AutoHostRule& rule = *s.auto_host;
  if (!unchanged(rule.mode)) return drop();
  // Personal host readiness: 0 when the account differs from the rule's or has no registered
  // personal host, 1 while the profile is being refreshed, 2 when a profile is there, 3 when it is
  // not. It matters just when no company host is registered.
  int readiness = 0;
  if (account.context && rule.context && *rule.context == *account.context && s.personal_host_registered)
    readiness = account::profile_refresh_pending(account) ? 1 : (!account.profile ? 3 : 2);
  if (!rule.armed) return drop();
  if (host_busy(s) || pass.now >= rule.deadline) return drop();
  switch (s.registration.kind) {
    case RegistrationKind::Unavailable:
    case RegistrationKind::NeedsReregistration:
      return drop();
    // The answer is still to come, so the rule waits, within its deadline.
    case RegistrationKind::Checking:
      return;
    case RegistrationKind::Active: {
      // The mode is copied because drop() destroys the rule that the reference points to. Dropping
      // before the start makes the rule work once. In PersonalHostOnly mode an active company
      // registration ends the rule without starting anything.
      const AutoHostMode mode = rule.mode;
      drop();
      if (mode == AutoHostMode::Default || mode == AutoHostMode::CompanyOrPersonalHost) {
        pass.services.host.start_managed_host(s);
        pass.redraw = true;
      }
      return;
    }
    case RegistrationKind::NotRegistered:
      // The default mode does not fall back to a personal host; it keeps waiting for a company
      // registration until the deadline.
      if (rule.mode == AutoHostMode::Default) return;
      switch (readiness) {
        case 2:
          drop();
          pass.services.host.start_personal_host(s, account.context);
          pass.redraw = true;
          return;
        case 3:
          // Asks for the profile again, at least 10 s apart. If the first request goes out at 12
          // s, tries_left falls from 2 to 1 and the next is possible from 22 s. A profile that
          // arrives gives readiness 2 on a later pass.
          if (rule.tries_left > 0 && pass.now >= rule.next_try) {
            --rule.tries_left;
            rule.next_try = pass.now + kAutoHostRetry;
            pass.services.account.refresh_profile(account);
            pass.redraw = true;
          }
          return;
        case 0:
          return drop();
        default:
          return;
      }
  }
}

}  // namespace qv_launcher::hosting
