// Hosting as the shell holds it: the company host registration and enrollment, the
// company Host and the Personal Host this launcher owns, and the automatic host rule;
// and the pump step for the enrollment's approval page. Dropping an owned host child
// stops its host.
// UI thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/library_types.hpp"
#include "core/startup_types.hpp"
#include "domain/account_messages.hpp"
#include "domain/enrollment_messages.hpp"
#include "domain/hosting_messages.hpp"
#include "domain/pass.hpp"
#include "domain/settings.hpp"
#include "domain/team.hpp"
#include "qv_stream/settings.hpp"

namespace qv_launcher::support {
class State;
}
namespace qv_launcher::account {
struct State;
}

namespace qv_launcher::hosting {

// Which host the automatic rule may start.
enum class AutoHostMode : std::uint8_t { Off, PersonalHostOnly, Default, CompanyOrPersonalHost };
inline constexpr std::array<std::string_view, 4> kAutoHostModeLabels = {"off", "Personal Host only", "default",
                                                                        "company or Personal Host"};
static_assert(kAutoHostModeLabels.size() == static_cast<std::size_t>(AutoHostMode::CompanyOrPersonalHost) + 1,
              "label for each automatic host mode");
inline std::string_view label(AutoHostMode m) { return kAutoHostModeLabels[static_cast<std::size_t>(m)]; }

// The automatic host rule (armed at start-up and by later job results).
struct AutoHostRule {
  std::optional<startup::AccountContext> context;  // the account it was armed for, if any
  Instant deadline{};
  Instant next_try{};
  bool armed = false;
  bool enrollment_started = false;
  AutoHostMode mode = AutoHostMode::Off;
  std::uint8_t tries_left = 0;
};

// The rule the client settings arm at start-up; none when they turn it off.
std::optional<AutoHostRule> startup_rule(const qv_stream::settings::Conf& client,
                                         const std::optional<startup::AccountContext>& context, Instant now);
// The mode the settings ask for now, as the rule is checked against it.
AutoHostMode current_mode(const qv_stream::settings::Conf& client);

struct State {
  // Senders the host jobs take a copy of; their receivers are App's.
  Sender<enrollment::CompanyHostRegistrationUpdate> registration_tx;
  Sender<enrollment::CompanyHostEnrollmentUpdate> enrollment_tx;
  Sender<host_effects::ManagedHostUpdate> managed_host_tx;
  Sender<host_effects::PersonalHostUpdate> personal_host_tx;
  startup::CompanyHostRegistrationState registration;
  std::uint64_t registration_generation = 0;
  // Set while the Settings page shows its Host section, so the check runs once per visit.
  bool registration_refresh_armed = false;
  enrollment::CompanyHostEnrollmentState company_host_enrollment;
  std::optional<EnrollmentCancellation> company_host_enrollment_cancel;
  // The support page that hands this computer over to an enrollment; none: nothing to
  // hand over.
  support::State* support = nullptr;
  // The Settings page the registration card reads the Computer Name from; none: no page.
  settings_view::SettingsState* settings_page = nullptr;
  host_effects::ManagedHostState managed_host;
  std::optional<ManagedHostChild> managed_host_child;
  std::optional<ManagedHostChild> personal_host_child;
  std::uint64_t personal_host_generation = 0;
  bool personal_host_busy = false;
  bool personal_host_stopping = false;
  bool personal_registration_pending = false;
  bool personal_host_registered = false;  // a Host credential is saved for this account
  // The account context this state belongs to, named by the account's profile generation.
  std::uint64_t account_generation = 0;
  std::optional<std::string> personal_host_message;
  std::optional<std::string> personal_registration;
  bool autostart_stopped = false;
  std::optional<AutoHostRule> auto_host;
};

// What belonged to the previous account stops: its support viewers and its Personal
// Host. The saved Host credential is this account's Personal Host registration, also the
// one a previous run made. Does nothing while the state already follows
// `account_generation`; true when it did something.
bool follow_account(State& s, support::State& support, Services& services, std::uint64_t account_generation);

// The registration is checked once each time the Settings page's Host section comes
// into view, unless a check is already due or running.
void check_registration_on_entry(State& s, bool host_section_shown, Pass& pass);

// Step 6: how handing the enrollment's approval page to the browser ended.
void approval_page_opened(State& s, const account_effects::BrowserPage::ApprovalPage& page, bool failed, Pass& pass);

// Arms the rule again (after a Team workspace list, or when an outside company Host
// ended), unless the automatic host was handled, is turned off, or a Personal Host job or
// child exists; a rule already armed is kept unless it is for the Personal Host only.
void arm_automatic_host(State& s, const qv_stream::settings::Conf& client,
                        const std::optional<startup::AccountContext>& context, Instant now);
// A Personal Host job or child, or a company Host in any phase but idle.
bool host_busy(const State& s);
// A host runs on this computer, owned or seen through the capture lock.
bool host_running(const State& s);

// Step 13: a registration check or reset of the current generation.
void apply(State& s, enrollment::CompanyHostRegistrationUpdate update, Pass& pass);
// Step 14: the company-host enrollment's instructions or end. True when the attempt
// ended because the employee sign-in is no longer authorized, so the Team data must be
// read again.
bool apply(State& s, support::State& support, enrollment::CompanyHostEnrollmentUpdate update,
           const Sender<account_effects::BrowserOpenUpdate>& open_tx, Pass& pass);
// After the support step: a request parked behind the support host's hand-off starts
// once the computer is released, or says why it still waits.
void resume_parked_enrollment(State& s, support::State& support, Pass& pass);
// Step 15: the owned Personal Host, polled without blocking.
void poll_personal_host(State& s, Pass& pass);
// Step 16: a Personal Host registration, start or stop result; `account` is the account
// context this pass read. A start rewrote the host settings, so the Settings page reads
// them again.
void apply(State& s, const std::optional<startup::AccountContext>& account, settings_view::SettingsState& settings_page,
           host_effects::PersonalHostUpdate update, Pass& pass);
// Step 17: a company Host start or stop result.
void apply(State& s, host_effects::ManagedHostUpdate update, Pass& pass);
// Step 18: the owned company Host, polled without blocking.
void poll_managed_host(State& s, Pass& pass);
// Step 19: a company Host this launcher does not own, seen through the capture lock.
void watch_outside_host(State& s, bool support_idle_for_hosting, const qv_stream::settings::Conf& client,
                        const std::optional<startup::AccountContext>& account, Pass& pass);
// Step 21: the automatic host rule and the company-host auto-enrollment.
void run_auto_host_rule(State& s, const team::State& team, account::State& account,
                        const qv_stream::settings::Conf& client, Pass& pass);

}  // namespace qv_launcher::hosting
