// The sign-in job: a device code for the Viewer role, approved by the e-mail code steps
// (personal or guest) or by Google in the browser, then the issued credential. One
// sign-in runs at a time: a new one replaces it, and cancelling it stops it through its
// stop token (its late results carry an old generation and are dropped by the pump).
// The job writes nothing to disk: the shell stores what it sends.
// start() on the main thread; run() on the job's thread with copies only.
#pragma once

#include <functional>
#include <stop_token>
#include <string>
#include <variant>

#include "core/job_runner.hpp"
#include "domain/account_messages.hpp"
#include "domain/sign_in.hpp"
#include "jobs/job_env.hpp"
#include "qv/channel.hpp"
#include "qv/clock.hpp"
#include "qv/error.hpp"
#include "qv/secret.hpp"
#include "qv_signal/login.hpp"
#include "qv_stream/account_team_login.hpp"

namespace qv_launcher::jobs::sign_in {

using qv_launcher::sign_in::kJob;

struct Request {
  std::string directory;
  std::string device_name;
  bool google = false;
  bool guest = false;
};

// What the job ends with: the Viewer credential, company access, a failure ("Sign in
// failed: " and the error), or nothing when it was stopped.
struct Cancelled {};
using Outcome = std::variant<qv::Secret, qv_stream::account_team_login::TeamEmailCredential, qv::Error, Cancelled>;

// What the job reaches while it runs.
struct Io {
  std::stop_token stop;
  const qv::Clock* clock = &qv::system_clock();
  qv::Receiver<account_effects::EmailCommand>* commands = nullptr;  // e-mail sign-in only
  std::function<void(account_effects::EmailStep, std::optional<std::string> error)> step;
  std::function<void(std::string url)> page;  // the Google authorization page
  qv_signal::login::Sleep sleep = qv_signal::login::sleep_unless_stopped;
};

Outcome run(const Request& request, Io& io);

// Starts the sign-in the state names (its directory and generation): an e-mail sign-in
// gets its command channel in the state; steps go out on the state's step sender, the
// page and the result on its update sender.
void start(const JobEnv& env, qv_launcher::sign_in::State& state, bool google, bool guest);

// "Sign in failed: " and the error with its causes.
std::string failure_text(const qv::Error& err);

}  // namespace qv_launcher::jobs::sign_in
