#include "domain/hosting.hpp"

namespace qv_launcher::hosting {

namespace {

constexpr auto kAutoHostLifetime = std::chrono::seconds(120);
constexpr auto kAutoHostRetry = std::chrono::seconds(10);
constexpr std::uint8_t kAutoHostTries = 2;

}  // namespace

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

void check_registration_on_entry(State& s, bool host_section_shown, Pass& pass) {
  if (host_section_shown && !s.registration_refresh_armed && !s.registration.check_pending())
    pass.services.host.refresh_company_host_registration(s);
  s.registration_refresh_armed = host_section_shown;
}

void approval_page_opened(State& s, const account_effects::BrowserPage::ApprovalPage& page, bool failed, Pass& pass) {
  if (page.generation != s.company_host_enrollment.approval_page_generation) return;
  s.company_host_enrollment.message =
      failed ? "Could not open the approval page. Open it again to retry." : "Approval page opened in your browser.";
  pass.redraw = true;
}

void apply(State&, enrollment::CompanyHostRegistrationUpdate, Pass&) {}
void apply(State&, support::State&, enrollment::CompanyHostEnrollmentUpdate,
           const Sender<account_effects::BrowserOpenUpdate>&, Pass&) {}
void poll_personal_host(State&, Pass&) {}
void apply(State&, settings::State&, host_effects::PersonalHostUpdate, Pass&) {}
void apply(State&, host_effects::ManagedHostUpdate, Pass&) {}
void poll_managed_host(State&, Pass&) {}
void watch_outside_host(State&, const support::State&, const settings::State&, const account::State&, Pass&) {}
void run_auto_host_rule(State&, team::State&, account::State&, const settings::State&, Pass&) {}

}  // namespace qv_launcher::hosting
