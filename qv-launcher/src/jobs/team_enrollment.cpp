/*
 * Connects this computer to a company as a Viewer by e-mail. start checks the input on the main
 * thread, opens a new enrollment generation and runs the blocking enrollment on a job, which
 * reports LinkSent and then Finished on the state's enrollment channel. The cancellation object is
 * shared between the state and the job, so cancel can reach an enrollment that is already under
 * way.
 */
#include "jobs/team_enrollment.hpp"

#include <filesystem>
#include <stop_token>
#include <utility>

#include "domain/enrollment.hpp"
#include "domain/input_rules.hpp"
#include "qv_stream/configdir.hpp"
#include "qv_stream/team_enrollment.hpp"

namespace qv_launcher::jobs::team_enrollment {

namespace {

namespace fs = std::filesystem;
namespace te = qv_stream::team_enrollment;
using Update = enrollment::TeamEnrollmentUpdate;

std::string trimmed(std::string_view text) {
  constexpr std::string_view ws = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(ws);
  // Text of nothing but whitespace has no first character to keep, and the length below would be
  // meaningless. For two spaces, "ab" and a space, first is 2 and last is 3, giving length 2.
  if (first == text.npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(ws) - first + 1));
}

}  // namespace

void start(const JobEnv& env, team::State& s, std::string authority, std::string email, std::string name,
           const std::optional<std::string>& directory) {
  auto& e = s.enrollment;
  const auto refuse = [&](const char* text) { e.message = text; };
  auto team_authority = enrollment::team_enrollment_authority(directory);
  // The caller's authority must still match the one derived from the directory now, so a directory
  // changed in between cannot enroll the device elsewhere.
  if (!team_authority || *team_authority != authority)
    return refuse("The hosted directory changed. Review it before connecting to a company.");
  if (!enrollment::device_name_valid(name))
    return refuse("Enter a device name without extra spaces or control characters.");
  std::string address = trimmed(email);
  if (!account_view::email_input_valid(address)) return refuse("Enter a valid email address.");
  auto config_dir = qv_stream::configdir::dir();
  std::error_code ec;
  if (!config_dir || !fs::is_directory(*config_dir, ec))
    return refuse("The Quorvel configuration folder is unavailable on this device.");
  // Comes after all the checks, so a refusal only sets the message and opens no generation.
  // Without a generation nothing is started.
  const auto generation = e.begin();
  if (!generation) return;
  te::EnrollmentCancellation cancel;
  s.enrollment_cancel = cancel;
  te::EnrollmentOptions options{.authority = std::move(authority),
                                .name = std::move(name),
                                .config_dir = *config_dir,
                                .identity_path = std::nullopt,
                                .kind = te::EnrollmentKind::Viewer,
                                .target = std::nullopt};
  auto made = env.runner->start(kJob, *generation, s.enrollment_tx,
                    [options = std::move(options), address = std::move(address), cancel](JobContext<Update> job) mutable {
                      // Lives as long as the enrollment call and turns a stop of the job into a
                      // cancellation. If the stop was requested earlier, the callback runs at
                      // once, before the call begins.
                      std::stop_callback on_stop(job.stop, [cancel] { cancel.cancel(); });
                      const auto link_sent = [tx = job.tx, generation = job.generation] {
                        tx.send({Update::LinkSent{}, generation});
                      };
                      auto result = te::enroll_viewer_with_email(std::move(options), address, cancel, link_sent);
                      const auto outcome = result ? enrollment::TeamEnrollmentOutcome::Connected
                                                  : enrollment::classify_team_enrollment_error(result.error());
                      job.tx.send({Update::Finished{outcome}, job.generation});
                    });
  if (!made) {
    report_not_started(kJob, made.error());
    // Finishes the generation begun above; otherwise the panel would wait for a job that does not
    // exist.
    s.enrollment_tx.send({Update::Finished{enrollment::classify_team_enrollment_error(made.error())}, *generation});
  }
}

void cancel(team::State& s) {
  if (!s.enrollment_cancel) return;
  // False means the cancellation came too late, so the phase becomes finishing instead of
  // cancelling. Phases other than requesting and link-sent are left as they are.
  const bool accepted = s.enrollment_cancel->cancel();
  auto& phase = s.enrollment.phase;
  if (phase == enrollment::kTeamRequesting || phase == enrollment::kTeamLinkSent)
    phase = accepted ? enrollment::kTeamCancelling : enrollment::kTeamFinishing;
}

}  // namespace qv_launcher::jobs::team_enrollment
