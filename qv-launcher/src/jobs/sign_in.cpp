/*
 * Signs in by getting a device code, having it approved and then waiting for the credential issued
 * for it. start builds the request and the channels and runs the job; run calls sign_in, which
 * either reports a Google page to open or goes through email_steps, where each command from the
 * launcher is passed to handle and moves an EmailFlow forward. A company account leaves this path
 * early with its own credential. One deadline covers the whole e-mail exchange, and the stop token
 * is tested before a result is accepted.
 */
#include "jobs/sign_in.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include "core/i18n.hpp"
#include "qv_signal/login_native.hpp"
#include "qv_stream/account.hpp"

namespace qv_launcher::jobs::sign_in {

namespace {

namespace login = qv_signal::login;
namespace atl = qv_stream::account_team_login;
using account_effects::EmailCommand;
using account_effects::EmailStep;
using Clock = std::chrono::steady_clock;

// The longest wait for a command before the loop looks again at the stop token, the channel and
// the deadline.
constexpr auto kCommandSlice = std::chrono::milliseconds(50);
constexpr const char* kExpired = "Email sign-in expired. Start again.";
constexpr const char* kTryAgain = "Please try again.";

// Both sign-ins need the service's own directory; the refusal names the one tried.
qv::Status hosted_directory(const Request& r) {
  if (auto ok = login::validate_native_google_directory(r.directory); !ok) {
    if (r.google) return ok;
    return qv::fail("E-mail sign-in requires the production Quorvel directory");
  }
  return {};
}

// The failed operation's own message, without its causes.
std::string outermost(const qv::Error& err) {
  auto chain = err.chain();
  return chain.empty() ? err.cause() : chain.front();
}

// Whole seconds, rounded down: 45.7 s left gives 45, and 0.9 s gives 0, which email_steps treats
// as expired.
std::uint64_t seconds_left(Clock::time_point deadline, Clock::time_point now) {
  if (now >= deadline) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(deadline - now).count());
}

// `now` plus the service's lifetime; a lifetime past the clock's range leaves no deadline
// that can be reached, instead of wrapping to one long past.
Clock::time_point after_seconds(Clock::time_point now, std::uint64_t seconds) {
  const auto room = std::chrono::duration_cast<std::chrono::seconds>(Clock::time_point::max() - now);
  // Compared as unsigned, so a huge lifetime is not first turned into a negative number. With 10 s
  // of room, a lifetime of 9 is added normally, while 10 or more gives the maximum.
  if (seconds >= static_cast<std::uint64_t>(room.count())) return Clock::time_point::max();
  return now + std::chrono::seconds(seconds);
}

// The e-mail loop's memory between commands.
struct EmailFlow {
  // Only ever moves earlier once set; going back to the address step does not extend it.
  Clock::time_point deadline;
  EmailStep step{EmailStep::EnterEmail{}};
  // Set when a code has been mailed, and needed to check the code typed for it.
  std::optional<std::string> challenge;
  // Set by an accepted code and required by `complete`; it outlives the command so that the terms
  // can be accepted in a later one.
  std::optional<login::NativeEmailVerified> verified;
  std::optional<atl::TeamEmailCredential> company;
};

// One command; true when it completed the sign-in.
qv::Result<bool> handle(const Request& r, EmailFlow& f, EmailCommand command, const login::DeviceCode& code,
                        Io& io) {
  auto complete_company = [&](const std::string& token) -> qv::Result<bool> {
    if (auto ok = hosted_directory(r); !ok) return std::unexpected(ok.error());
    auto company = atl::complete_email_code(r.directory, token, r.guest, io.stop);
    if (!company) return std::unexpected(std::move(company.error()));
    f.company = std::move(*company);
    return true;
  };
  // Needs the verification left by an earlier Code command, so a Complete that comes too soon, or
  // after a failure cleared the flow, is refused. New accounts also need the terms accepted;
  // existing ones pass with false.
  auto complete = [&](bool accept_terms) -> qv::Result<bool> {
    if (!f.verified) return qv::fail(kTryAgain);
    if (f.verified->signup_required && !accept_terms)
      return qv::fail("Accept the terms and privacy policy to create an account.");
    auto done = login::complete_native_email_code(r.directory, f.verified->verified_token.view(), accept_terms,
                                                  io.stop);
    if (!done) return std::unexpected(std::move(done.error()));
    return true;
  };

  if (auto* address = std::get_if<EmailCommand::Address>(&command.v)) {
    // An address counts only in its own step, so a repeated command does not mail a second code
    // over the first challenge.
    if (f.step.kind() != 1) return qv::fail(kTryAgain);
    if (auto ok = hosted_directory(r); !ok) return std::unexpected(ok.error());
    auto challenge = login::send_native_email_code(r.directory, code.device_code, address->email, io.stop);
    if (!challenge) return std::unexpected(std::move(challenge.error()));
    if (challenge->challenge_token.empty() || challenge->expires_in == 0)
      return qv::fail("This sign-in expired. Cancel and start again.");
    // The shorter lifetime wins: with 500 s left on the device code and a challenge of 300 s the
    // deadline is 300 s away, and a challenge of 900 s leaves it at 500 s.
    f.deadline = std::min(f.deadline, after_seconds(io.clock->steady_now(), challenge->expires_in));
    f.challenge = std::move(challenge->challenge_token);
    f.step = EmailStep{EmailStep::EnterCode{}};
    return false;
  }
  if (auto* typed = std::get_if<EmailCommand::Code>(&command.v)) {
    if (f.step.kind() != 2 || !f.challenge) return qv::fail(kTryAgain);
    // Checked locally first, so a mistyped code costs no request and the user stays on this step.
    if (!login::native_email_code_valid(typed->code)) return qv::fail("Enter the six-digit code from your email.");
    if (auto ok = hosted_directory(r); !ok) return std::unexpected(ok.error());
    auto verified = login::verify_native_email_code(r.directory, *f.challenge, typed->code, r.guest, io.stop);
    if (!verified) {
      // This error is a branch, not a failure: the code was right but belongs to a company
      // sign-in, and the error carries the token to finish it. The step changes before the
      // exchange, so a failure there is judged as Completing and not as a wrong code.
      if (const auto* team = verified.error().find<login::TeamEmailRequired>()) {
        f.step = EmailStep{EmailStep::Completing{}};
        return complete_company(team->verified_token);
      }
      return std::unexpected(std::move(verified.error()));
    }
    if (verified->verified_token.empty()) return qv::fail("Invalid sign-in response. Cancel and try again.");
    // A personal verification means the invitation was not accepted first.
    if (r.guest)
      return qv::fail("Guest access is unavailable. Accept the original invitation in your browser, then try again.");
    const bool signup = verified->signup_required;
    if (signup) {
      // The two versions have to be read before the next line moves `*verified` away.
      f.step = EmailStep{EmailStep::AcceptTerms{verified->terms_version, verified->privacy_version}};
      f.verified = std::move(*verified);
      return false;
    }
    f.verified = std::move(*verified);
    f.step = EmailStep{EmailStep::Completing{}};
    // False is enough here, because this point is reached only when no signup is required.
    return complete(false);
  }
  return complete(std::get<EmailCommand::Complete>(command.v).accepted);
}

// The e-mail steps, until the code is approved (the device code's remaining lifetime
// returned) or company access is obtained.
qv::Result<std::variant<std::uint64_t, atl::TeamEmailCredential>> email_steps(const Request& r,
                                                                              const login::DeviceCode& code, Io& io) {
  EmailFlow f;
  f.deadline = after_seconds(io.clock->steady_now(), code.expires_in);
  for (;;) {
    if (io.clock->steady_now() >= f.deadline) return qv::fail(kExpired);
    std::optional<EmailCommand> command;
    while (!command) {
      if (io.stop.stop_requested()) return qv::fail(login::cancelled_error());
      if (io.commands->disconnected()) return qv::fail("Email sign-in cancelled");
      if (io.clock->steady_now() >= f.deadline) return qv::fail(kExpired);
      command = io.commands->recv_for(kCommandSlice);
    }
    // The command may have come in at the end of a slice, so the time is tested again before it
    // can cause a network request.
    if (io.clock->steady_now() >= f.deadline) return qv::fail(kExpired);
    auto handled = handle(r, f, std::move(*command), code, io);
    // handle can block on the network. Testing the stop first makes a stopped request end as
    // cancelled, not as whatever error the interruption produced, and a success that comes after
    // the deadline is not used.
    if (io.stop.stop_requested()) return qv::fail(login::cancelled_error());
    if (io.clock->steady_now() >= f.deadline) return qv::fail(kExpired);
    if (!handled) {
      // From kind 3 on, a failure sends the user back to the address with the verification and
      // challenge dropped. Below that the step stays, so after a wrong code another can be typed
      // against the same challenge.
      if (f.step.kind() >= 3) {
        f.step = EmailStep{EmailStep::EnterEmail{}};
        f.verified.reset();
        f.challenge.reset();
      }
      io.step(f.step, outermost(handled.error()));
      continue;
    }
    if (!*handled) {
      io.step(f.step, std::nullopt);
      continue;
    }
    const std::uint64_t remaining = seconds_left(f.deadline, io.clock->steady_now());
    if (remaining == 0) return qv::fail(kExpired);
    io.step(EmailStep{EmailStep::Completing{}}, std::nullopt);
    // `f.company` is set only by a finished company exchange; otherwise the caller gets the time
    // left for collecting the token.
    if (f.company) return std::move(*f.company);
    return remaining;
  }
}

qv::Result<std::variant<qv::Secret, atl::TeamEmailCredential>> sign_in(const Request& r, Io& io) {
  if (auto ok = hosted_directory(r); !ok) return std::unexpected(ok.error());
  auto code = login::request_code(r.directory, r.device_name, login::CredentialKind::Viewer, io.stop);
  if (!code) return std::unexpected(std::move(code.error()));
  if (r.google) {
    if (auto ok = hosted_directory(r); !ok) return std::unexpected(ok.error());
    auto google = login::start_native_google(r.directory, code->device_code, io.stop);
    if (!google) return std::unexpected(std::move(google.error()));
    // Waiting past either lifetime is useless, so the smaller is kept: a code of 900 s and a page
    // of 600 s give 600.
    code->expires_in = std::min(code->expires_in, google->expires_in);
    io.page(std::move(google->authorization_url));
  } else {
    auto steps = email_steps(r, *code, io);
    if (!steps) return std::unexpected(std::move(steps.error()));
    if (auto* company = std::get_if<atl::TeamEmailCredential>(&*steps)) return std::move(*company);
    // The e-mail steps used up part of the lifetime, so the wait below gets only what is left of
    // it.
    code->expires_in = std::get<std::uint64_t>(*steps);
  }
  // Both ways meet here. After e-mail the code is already approved, while with Google this waits
  // for the user to finish in the browser.
  auto issued = login::wait_for_token(r.directory, *code, io.stop, *io.clock, io.sleep);
  if (!issued) return std::unexpected(std::move(issued.error()));
  if (auto ok = login::validate_issued_kind(*issued, login::CredentialKind::Viewer); !ok)
    return std::unexpected(std::move(ok.error()));
  return std::move(issued->token);
}

}  // namespace

std::string failure_text(const qv::Error& err) {
  return i18n::compose("Sign in failed: {reason}", {{"reason", err.to_string()}});
}

Outcome run(const Request& request, Io& io) {
  auto result = sign_in(request, io);
  // Tested before the result, so a credential that arrives just as the user cancels is dropped,
  // and start sends nothing for Cancelled.
  if (io.stop.stop_requested()) return Cancelled{};
  if (!result) return std::move(result.error());
  if (auto* credential = std::get_if<qv::Secret>(&*result)) return std::move(*credential);
  return std::get<atl::TeamEmailCredential>(std::move(*result));
}

void start(const JobEnv& env, qv_launcher::sign_in::State& state, bool google, bool guest) {
  Request request{state.directory.value_or(""), qv_stream::account::default_device_name(""), google, guest};
  qv::Receiver<EmailCommand> commands;
  // A Google sign-in never enters email_steps, so its receiver stays unconnected and is not read.
  if (!google) {
    auto channel = qv::make_channel<EmailCommand>();
    state.email_login.commands = std::move(channel.tx);
    commands = std::move(channel.rx);
  }
  auto made = env.runner->start(
      kJob, state.generation, state.updates_tx,
      [request = std::move(request), commands = std::move(commands), steps = state.email_step_tx,
                     clock = env.clock](JobContext<LauncherUpdate> job) mutable {
                      Io io;
                      io.stop = job.stop;
                      io.clock = clock;
                      io.commands = &commands;
                      // Both callbacks refer to objects of this job body, so they are valid only
                      // while it runs; run calls them before it returns.
                      io.step = [&](EmailStep step, std::optional<std::string> error) {
                        steps.send({job.generation, std::move(step), std::move(error)});
                      };
                      io.page = [&](std::string url) {
                        job.tx.send({LauncherUpdate::SignInPage{"", std::move(url)}, job.generation});
                      };
                      Outcome outcome = run(request, io);
                      // A failed send is ignored: the shell is gone or moved on.
                      if (auto* credential = std::get_if<qv::Secret>(&outcome))
                        job.tx.send({LauncherUpdate::LoginResult{std::move(*credential)}, job.generation});
                      else if (auto* company = std::get_if<atl::TeamEmailCredential>(&outcome))
                        job.tx.send({LauncherUpdate::TeamEmailCredential{std::move(*company)}, job.generation});
                      else if (auto* error = std::get_if<qv::Error>(&outcome))
                        job.tx.send({LauncherUpdate::LoginResult{failure_text(*error)}, job.generation});
                    });
  // Without a job nothing else would answer, so the error goes out as a LoginResult under the
  // current generation, like a failure of the job itself.
  if (!made) state.updates_tx.send({LauncherUpdate::LoginResult{failure_text(made.error())}, state.generation});
}

}  // namespace qv_launcher::jobs::sign_in
