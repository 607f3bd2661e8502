/*
 * Registers, starts and stops the Personal Host of the signed-in account. signed_in() builds the
 * account that registering and starting need; each operation checks the hosting state, raises the
 * generation, sets the busy flag and leaves the network and process work to a job that answers on
 * personal_host_tx. Registration and start results carry the account context, so the receiver can
 * tell which account they were made for. The running child sits in the state, moves into the stop
 * job, and comes back when the stop does not succeed. Two queries at the end read the saved
 * configuration without changing it.
 */
#include "jobs/personal_host.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/i18n.hpp"
#include "domain/account_context.hpp"
#include "domain/file_failure.hpp"
#include "jobs/company_host.hpp"
#include "qv_signal/login_account.hpp"
#include "qv_signal/transport.hpp"
#include "qv_stream/account.hpp"
#include "qv_stream/configdir.hpp"
#include "qv_stream/hostconf.hpp"
#include "qv_stream/managed_session.hpp"
#include "qv_stream/personal_host.hpp"
#include "qv_stream/settings.hpp"
#include "qv_stream/team_host_launch.hpp"

namespace qv_launcher::jobs::personal_host {

namespace {

namespace ph = qv_stream::personal_host;
using qv_signal::login::CredentialKind;
using Update = host_effects::PersonalHostUpdate;

std::string device_name() { return qv_stream::account::default_device_name(""); }

// What a registration or start failure says: where it concerns a file of the profile, the
// file and the cause in the interface language; otherwise the failure's own words.
std::optional<std::string> file_failure_text(const qv::Error& error) {
  // An error that carries no FileFailure gives no text, and the caller falls back to the error's
  // own words. A refused file is described by the refusal, other file failures by their cause.
  const auto* file = error.find<ph::FileFailure>();
  if (!file) return std::nullopt;
  if (file->refused) return file_failure::refused(*file->refused, file->path);
  return file_failure::named_if_file(error, file->path);
}

std::string failure_text(const qv::Error& error) { return file_failure_text(error).value_or(error.to_string()); }

// The Host credential, read strictly; none saved is an error here.
qv::Result<qv::Secret> host_credential() {
  auto saved = qv_stream::account::strict_token_for(CredentialKind::Host);
  // The file name is attached to the error so that failure_text() can say which file could not be
  // read.
  if (!saved) return std::unexpected(ph::in_profile_file(std::move(saved.error()), qv_stream::account::kHostTokenFile));
  if (!*saved) return qv::fail("Personal Host is not registered");
  return std::move(**saved);
}

// Runs on the job's thread. It proves that the viewer and Host credentials belong together,
// confirms that neither changed meanwhile, saves the settings, reads them back and only then
// launches. A failure at any step returns before a process exists.
qv::Result<ManagedHostChild> launch(const std::filesystem::path& launcher, const Account& account,
                                    const std::optional<std::string>& fingerprint, const std::string& name,
                                    const std::function<void()>& after_save, std::stop_token stop) {
  const std::string& directory = account.context.directory;
  auto binding = ph::viewer_binding(directory, account.viewer_credential.view(), stop);
  if (!binding) return std::unexpected(std::move(binding.error()));
  auto host = host_credential();
  if (!host) return std::unexpected(std::move(host.error()));
  auto identity = qv_signal::login::fetch_device_identity(directory, host->view(), stop);
  if (!identity) return std::unexpected(std::move(identity.error()));
  // Both must hold: the saved credential is of the Host kind, and its organisation is the one the
  // viewer is bound to. A Host credential left from another account fails here.
  if (identity->kind != CredentialKind::Host || identity->org_id != binding->viewer_org_id)
    return qv::fail("the saved Personal Host belongs to another account");
  // Read again: the requests above take long enough for a sign-out or a new registration.
  auto viewer = qv_stream::account::strict_token_for(CredentialKind::Viewer);
  // A read error, a missing credential and a different one all count as a change, so the launch
  // goes on only with the very credential the checks were made with.
  if (!viewer || !*viewer || !(**viewer == account.viewer_credential))
    return qv::fail("the signed-in account changed before Personal Host startup");
  auto host_again = qv_stream::account::strict_token_for(CredentialKind::Host);
  if (!host_again || !*host_again || !(**host_again == *host))
    return qv::fail("the Host registration changed before Personal Host startup");
  if (auto saved = qv_stream::hostconf::save_personal_start(name, directory, fingerprint); !saved)
    return std::unexpected(
        std::move(saved.error()).with(ph::FileFailure{qv_stream::settings::host_path().string(), {}}));
  if (after_save) after_save();
  // The arguments come from the saved settings, not from the values above, so the host runs with
  // what is really on disk.
  std::vector<std::string> args = qv_stream::hostconf::as_args();
  // Looks for the flag directly followed by this directory. If another program saved a different
  // directory in between, the pair is not found and the start fails instead of reaching the wrong
  // place.
  const auto signal = std::ranges::adjacent_find(
      args, [&](const std::string& a, const std::string& b) { return a == "--signal" && b == directory; });
  if (signal == args.end()) return qv::fail("the saved Host directory changed before startup");
  return qv_stream::team_host::launch_personal_host_from(launcher, std::move(args));
}

void suppress_automatic_host(hosting::State& s) {
  s.auto_host.reset();
  s.autostart_stopped = true;
}

}  // namespace

// A credential that cannot be read gives the same result as none saved: no account, which the
// operations below answer with a request to sign in.
std::optional<Account> signed_in(const std::optional<startup::AccountContext>& context) {
  if (!context) return std::nullopt;
  auto viewer = qv_stream::account::strict_token_for(CredentialKind::Viewer);
  if (!viewer || !*viewer) return std::nullopt;
  return Account{*context, std::move(**viewer)};
}

// Unlike start() and stop(), this drops only the pending automatic start and leaves
// autostart_stopped alone. It does nothing more while another operation is busy or a child is
// held.
void register_host(const JobEnv& env, hosting::State& s, std::optional<Account> account) {
  s.auto_host.reset();
  if (s.personal_host_busy || s.personal_host_child) return;
  if (!account) {
    s.personal_host_message = "Sign in to register a Personal Host.";
    return;
  }
  ++s.personal_host_generation;
  s.personal_host_busy = true;
  s.personal_registration_pending = true;
  s.personal_host_message = "Registering this computer with your account…";
  // Copied before the job takes the account by move, since the update for a job that did not start
  // needs it too.
  const startup::AccountContext context = account->context;
  auto made = env.runner->start(
      kJob, s.personal_host_generation, s.personal_host_tx,
      [account = std::move(*account), name = device_name()](JobContext<Update> job) {
                      auto registration = ph::register_host(account.context.directory,
                                                            account.viewer_credential.view(), name, job.stop);
                      // Holds either the registration or a text. A failure about a profile file is
                      // put into a translated sentence, while other failures keep their own words.
                      Update::Registered r{account.context, std::string()};
                      if (registration)
                        r.result = std::move(*registration);
                      else if (auto file = file_failure_text(registration.error()))
                        r.result = i18n::compose("Could not register Personal Host: {error}", {{"error", *file}});
                      else
                        r.result = registration.error().to_string();
                      job.tx.send({std::move(r), job.generation});
                    });
  if (!made)
    s.personal_host_tx.send({Update::Registered{context, made.error().to_string()}, s.personal_host_generation});
}

// The checks run from cheap to costly: flags in memory first, then the directory setting, then the
// company policy file. Each refusal leaves a message and returns before the generation or the busy
// flag changes.
void start(const JobEnv& env, hosting::State& s, std::optional<Account> account) {
  suppress_automatic_host(s);
  if (s.personal_host_busy || s.personal_host_child) return;
  if (!s.personal_host_registered) {
    s.personal_host_message = "Auto-start needs an existing Personal Host registration for this account.";
    return;
  }
  if (!account) {
    s.personal_host_message = "Sign in again before starting Personal Host.";
    return;
  }
  auto setting = account_effects::signal_config();
  if (!setting) {
    s.personal_host_message = "Configure the hosted directory before starting.";
    return;
  }
  // There are three answers: a policy that cannot be read refuses, an installed one refuses, and
  // only a clear "none" goes on. An unreadable file must not pass for a missing one.
  auto policy = qv_stream::managed_session::load_host_policy();
  if (!policy) {
    const qv::Error why = ph::in_profile_file(std::move(policy.error()), qv_stream::managed_session::kHostFileName);
    s.personal_host_message = i18n::compose("Could not verify whether a company Host policy is installed: {error}",
                                            {{"error", failure_text(why)}});
    return;
  }
  if (*policy) {
    s.personal_host_message = "A company Host policy is installed, so Personal hosting is unavailable.";
    return;
  }
  ++s.personal_host_generation;
  s.personal_host_busy = true;
  s.personal_host_message = "Starting Personal Host…";
  const startup::AccountContext context = account->context;
  auto made = env.runner->start(
      kJob, s.personal_host_generation, s.personal_host_tx,
      [launcher = env.launcher, account = std::move(*account),
                     fingerprint = std::move(setting->fingerprint), name = device_name(),
                     after_save = env.after_host_settings_saved](JobContext<Update> job) {
                      auto child = launch(launcher, account, fingerprint, name, after_save, job.stop);
                      Update::Started started{account.context, std::string()};
                      if (child)
                        started.result = std::move(*child);
                      else
                        started.result = failure_text(child.error());
                      job.tx.send({std::move(started), job.generation});  // a closed channel drops the host
                    });
  // The busy flag is not cleared here; the failure travels as a Started update, as it would from
  // the job.
  if (!made)
    s.personal_host_tx.send({Update::Started{context, made.error().to_string()}, s.personal_host_generation});
}

void stop(const JobEnv& env, hosting::State& s) {
  suppress_automatic_host(s);
  // Taking the child out first means a second press finds none and returns, with only automatic
  // hosting switched off. The busy flag keeps start() and register_host() out meanwhile.
  auto child = std::exchange(s.personal_host_child, std::nullopt);
  if (!child) return;
  ++s.personal_host_generation;
  s.personal_host_busy = true;
  s.personal_host_stopping = true;
  s.personal_host_message = "Stopping Personal Host…";
  Handover<ManagedHostChild> handed(std::move(*child));
  auto made =
      env.runner->start(kJob, s.personal_host_generation, s.personal_host_tx, [handed](JobContext<Update> job) mutable {
        job.tx.send({Update::Stopped{company_host::stop_owned(handed.take())}, job.generation});
      });
  if (!made) {
    // The job never took the child, so it goes back into the state and both flags are undone; the
    // host still runs and can be stopped later.
    s.personal_host_child = handed.take();
    s.personal_host_busy = false;
    s.personal_host_stopping = false;
    s.personal_host_message = i18n::compose("Could not stop Personal Host: {error}", {{"error", made.error().to_string()}});
  }
}

bool configured_host_is_hosted() {
  const std::vector<std::string> args = qv_stream::hostconf::as_args();
  const auto signal = std::ranges::find(args, "--signal");
  // A flag at the very end has no value to read: for a list ending in "--signal", signal + 1 is
  // the end, and the answer is false.
  if (signal == args.end() || signal + 1 == args.end()) return false;
  return qv_signal::transport::is_hosted(*(signal + 1));
}

bool personal_logout_may_stop_legacy_host() {
  auto root = qv_stream::configdir::profile_root();
  // Goes on only when the lookup succeeds and yields no profile root; a failed lookup answers
  // false, like a root that is set.
  if (!root || *root) return false;
  auto policy = qv_stream::configdir::file("managed-host.json");
  if (!policy) return false;
  struct stat st{};
  // True only when the policy file is known to be absent. lstat does not follow links, so a
  // dangling link counts as present, and an error other than ENOENT, such as a denied folder, also
  // gives false.
  return ::lstat(policy->c_str(), &st) != 0 && errno == ENOENT;
}

}  // namespace qv_launcher::jobs::personal_host
