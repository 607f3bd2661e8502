/*
 * Turns a request to register this computer into one background enrollment, once the request is
 * shown to match what is saved now. A request passes the checks in start(), may be parked until
 * the support session gives up hosting, and then runs in a job by one of three routes. The attempt
 * hands out the generation that the job's updates carry, and the cancellation handle kept in the
 * hosting state ties cancel() and abandon() to the running flow. A hand-off obtained from the
 * support session is given back when a later check refuses, and on abandon.
 */
#include "jobs/company_host_enrollment.hpp"

#include <filesystem>
#include <stop_token>
#include <utility>

#include "domain/enrollment.hpp"
#include "domain/input_rules.hpp"
#include "domain/support_session.hpp"
#include "qv/private_file.hpp"
#include "qv_stream/account.hpp"
#include "qv_stream/attended_host.hpp"
#include "qv_stream/configdir.hpp"
#include "qv_stream/enrollment_files.hpp"
#include "qv_stream/hostlock.hpp"
#include "qv_stream/managed_session.hpp"
#include "qv_stream/settings.hpp"
#include "qv_stream/team_enrollment.hpp"
#include "qv_stream/team_host_launch.hpp"

namespace qv_launcher::jobs::company_host_enrollment {

namespace {

namespace fs = std::filesystem;
namespace te = qv_stream::team_enrollment;
namespace n = enrollment::notice;
using Update = enrollment::CompanyHostEnrollmentUpdate;
using Kind = startup::CompanyHostRegistrationState::Kind;

// A profile that has never hosted has no host runtime folder yet. The enrollment's run
// lock would create it a moment later, so it is made here (0700, its parent must exist)
// rather than refusing; only a folder that cannot be had refuses.
bool identity_folder_ready(const fs::path& dir) {
  // symlink_status looks at the path itself, so a dangling link counts as existing and no folder
  // is made in its place.
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(dir, ec)) && fs::is_directory(dir.parent_path(), ec))
    (void)qv::private_file::create_dirs(dir, 0700);
  // This check decides, which is why the result of create_dirs is ignored. A link to a folder is
  // refused as well, since the link is not followed.
  return fs::is_directory(fs::symlink_status(dir, ec));
}

// The authority this request must have been drawn with; none when it cannot be known.
std::optional<std::string> expected_authority(const actions::StartCompanyHostEnrollment& r,
                                              const std::optional<std::string>& directory) {
  // Each route has its own authority: a registration key uses one derived from the team address,
  // an employee sign-in uses the saved one, and a device code uses the team address itself. A
  // registration key wins when both it and an employee are set, the same order as in run().
  auto team = enrollment::team_enrollment_authority(directory);
  if (r.registration) return team ? std::optional(enrollment::key_registration_authority(*team)) : std::nullopt;
  if (r.employee) {
    auto saved = te::employee_authority();
    return saved ? *saved : std::nullopt;
  }
  return team ? std::optional(*team) : std::nullopt;
}

// The Computer Name the host settings hold (or the default), as the card resolves it.
std::optional<std::string> saved_name(const std::string& fallback) {
  // Settings that cannot be loaded give no name. An empty optional differs from any requested
  // name, so start() then refuses with the saved-name notice.
  auto conf = qv_stream::settings::Conf::try_load(qv_stream::settings::host_path());
  if (!conf) return std::nullopt;
  return settings_view::resolved_company_computer_name(*conf, fallback);
}

// Picks the route by what the request carries: registration key first, then employee sign-in, then
// device code. The key route gets no report callback, so it sends no approval instructions.
qv::Result<te::EnrollmentReceipt> run(te::EnrollmentOptions options,
                                      std::optional<std::pair<std::string, std::string>> employee,
                                      std::optional<std::pair<std::string, qv::Secret>> registration,
                                      const te::EnrollmentCancellation& cancel, const te::InstructionsCallback& report) {
  if (registration)
    return te::enroll_host_with_registration_key(std::move(options), registration->first,
                                                 std::move(registration->second), cancel);
  if (employee) {
    // The workspace id is checked before the saved credentials are loaded, so a malformed id fails
    // without touching them.
    if (auto valid = te::validate_id("workspace", employee->first); !valid) return std::unexpected(valid.error());
    auto credentials = qv_stream::managed_session::load_viewer_credentials();
    if (!credentials) return std::unexpected(std::move(credentials.error()));
    if (!*credentials) return qv::fail("Team employee sign-in is required to request computer registration");
    return te::enroll_host_with_viewer_credentials(std::move(options), std::move(**credentials), employee->first,
                                                   cancel, report);
  }
  return te::enroll_cancellable(std::move(options), cancel, report);
}

void end_handoff(hosting::State& s) {
  if (s.support) s.support->end_enrollment_handoff();
}

}  // namespace

// The order matters: checks that only read come first, then the identity folder may be created,
// then the support session is asked to step aside, and the capture lock is looked at last. A
// refusal leaves its reason in the notice and starts no job.
void start(const JobEnv& env, hosting::State& s, actions::StartCompanyHostEnrollment r,
           const std::optional<std::string>& directory) {
  auto& e = s.company_host_enrollment;
  const auto refuse = [&](const char* text) { e.notice = text; };
  // Cleared before the first check, so the key does not stay in the state after a refusal. The
  // request carries the key it needs.
  e.registration_key.clear();
  auto expected = expected_authority(r, directory);
  if (!expected || *expected != r.authority) return refuse(n::kHostDirectoryChanged);
  if (!enrollment::device_name_valid(r.name)) return refuse(n::kComputerName);
  const std::string fallback = qv_stream::account::default_device_name("");
  if (saved_name(fallback) != r.name) {
    // The card shows the name saved now, so the next press can succeed.
    e.fallback_name = fallback;
    if (s.settings_page) s.settings_page->reload_target(settings_view::SettingsTarget::Host);
    return refuse(n::kSavedNameChanged);
  }
  if (s.registration.kind != Kind::NotRegistered) return refuse(n::kWillNotReplace);
  auto config_dir = qv_stream::configdir::dir();
  std::error_code ec;
  if (!config_dir || !fs::is_directory(*config_dir, ec)) return refuse(n::kConfigFolder);
  auto session_dir = qv_stream::hostlock::session_dir();
  if (!session_dir || !identity_folder_ready(*session_dir)) return refuse(n::kIdentityFolder);
  // An attempt already under way is left as it is, without a notice.
  if (!e.attempt.idle()) return;
  // A hand-off that is already Released skips this block, so a start that comes back after waiting
  // is not parked a second time.
  if (s.support && s.support->enrollment_handoff_status() != support::HandoffStatus::Released) {
    switch (s.support->prepare_enrollment()) {
      case support::HandoffOutcome::Pending:
        // Parked: the shell starts it again once the support host has left.
        if (e.begin()) {
          // The request is moved out here, so nothing after this switch case may use it; the
          // return below ensures that.
          e.prepared = enrollment::PreparedCompanyHostEnrollment{std::move(r.authority), std::move(r.name),
                                                                 std::move(r.employee), std::move(r.registration)};
          e.notice = n::kWaitingForSupportHost;
        }
        return;
      case support::HandoffOutcome::Ready:
        break;
      case support::HandoffOutcome::Refused:
        s.support->end_enrollment_handoff();
        return refuse(n::kHostingActive);
    }
  }
  // Looked at only after the hand-off, because the support host may hold the lock until then. An
  // answer that cannot be read counts as not allowed.
  auto allowed = qv_stream::support_runtime::standalone_enrollment_allowed();
  if (!qv_stream::team_host::ensure_capture_lock_clear() || !allowed || !*allowed) {
    end_handoff(s);
    return refuse(n::kAnotherHost);
  }

  const auto generation = e.begin();
  if (!generation) return;
  // Copied before the options below take the name by move.
  e.name = r.name;
  te::EnrollmentCancellation cancel;
  // The state and the job hold copies of one handle, so cancel() and abandon() reach the flow
  // while it runs on the job's thread.
  s.company_host_enrollment_cancel = cancel;
  te::EnrollmentOptions options{.authority = std::move(r.authority),
                                .name = std::move(r.name),
                                .config_dir = *config_dir,
                                .identity_path = *session_dir / "host-identity.pem",
                                .kind = te::EnrollmentKind::Host,
                                .target = std::nullopt};
  auto made = env.runner->start(kJob, *generation, s.enrollment_tx,
                    [options = std::move(options), employee = std::move(r.employee),
                     registration = std::move(r.registration), cancel](JobContext<Update> job) mutable {
                      // Stopping the launcher cancels the flow rather than waiting out the code.
                      std::stop_callback on_stop(job.stop, [cancel] { cancel.cancel(); });
                      std::optional<std::string> workspace_name;
                      // Taken now because run() receives the employee pair by move. The pair holds
                      // the workspace id first and the name to show second.
                      if (employee) workspace_name = employee->second;
                      // The callback has its own sender and generation, so instructions sent
                      // midway belong to the same attempt as the final result. A missing
                      // fingerprint is sent as empty text.
                      const auto report = [tx = job.tx, generation = job.generation,
                                           workspace_name](const te::EnrollmentInstructions& i) {
                        tx.send({Update::Instructions{{i.user_code, i.verification_uri,
                                                       i.host_fingerprint.value_or(""), workspace_name,
                                                       static_cast<std::uint64_t>(i.expires_at)}},
                                 generation});
                      };
                      auto result =
                          run(std::move(options), std::move(employee), std::move(registration), cancel, report);
                      const auto outcome = result ? enrollment::kHostRegistered
                                                  : enrollment::classify_company_host_enrollment_error(result.error());
                      job.tx.send({Update::Finished{outcome}, job.generation});
                    });
  if (!made) {
    report_not_started(kJob, made.error());
    // Without a job there is nobody else to send Finished, and the attempt begun above would stay
    // open.
    s.enrollment_tx.send({Update::Finished{enrollment::classify_company_host_enrollment_error(made.error())}, *generation});
  }
}

void cancel(hosting::State& s) {
  auto& e = s.company_host_enrollment;
  // A parked request has no job and so no Finished to wait for; it is ended on the spot, together
  // with the hand-off it was waiting for.
  if (e.prepared) {
    e.invalidate();
    end_handoff(s);
    e.notice = n::kParkedCancelled;
    return;
  }
  e.registration_key.clear();
  // The handle's answer is passed on to the attempt, since the flow may refuse to be cancelled.
  if (s.company_host_enrollment_cancel) e.mark_cancel_requested(s.company_host_enrollment_cancel->cancel());
}

void abandon(hosting::State& s) {
  auto& e = s.company_host_enrollment;
  end_handoff(s);
  e.registration_key.clear();
  // The exchange empties the slot first, so a later cancel() cannot act on the abandoned flow.
  if (auto c = std::exchange(s.company_host_enrollment_cancel, std::nullopt)) c->cancel();
  e.invalidate();
}

}  // namespace qv_launcher::jobs::company_host_enrollment
