/*
 * Checks a request against the account's facts, records those facts with the digests of the
 * proofs, and leaves the exchange to a job that answers through state.completion_tx. The recorded
 * context is later compared field by field with fresh facts, so a field added to it needs its
 * comparison in context_is_current too.
 */
#include "jobs/account_browser.hpp"

#include <algorithm>
#include <utility>

namespace qv_launcher::jobs::account_browser {

namespace {

namespace ab = qv_stream::account_browser;
using ab::BrowserFailure;
using ab::Destination;

constexpr const char* kVerifying = "Verifying your Quorvel account and selected company…";

// The account's role in the selected workspace, when the account's teams hold it.
std::optional<std::string> selected_role(const Facts& facts) {
  if (!facts.selected_workspace) return std::nullopt;
  auto team = std::ranges::find(facts.account_teams, *facts.selected_workspace, &AccountTeam::id);
  if (team == facts.account_teams.end()) return std::nullopt;
  return team->role;
}

// The checks made before any request; a code ends the request here.
ab::Outcome<ab::BrowserProofs> prepare(const Facts& facts, Destination destination,
                                       const std::optional<std::string>& workspace) {
  if (facts.sign_out_incomplete) return std::unexpected(BrowserFailure::MissingAccount);
  if (!facts.directory) return std::unexpected(BrowserFailure::UnsupportedDirectory);
  auto proofs = ab::BrowserProofs::load(*facts.directory);
  if (!proofs) return proofs;
  // A request without a workspace passes whatever is selected; a named one must equal the
  // selection, so "b" is refused while "a" or nothing is selected.
  if (workspace && workspace != facts.selected_workspace) return std::unexpected(BrowserFailure::InvalidDestination);
  if (destination == Destination::Members || destination == Destination::Computers) {
    // An empty role means no selection or a selection absent from account_teams; both are refused,
    // as is a role such as "member".
    const auto role = selected_role(facts);
    if (!role || (*role != "owner" && *role != "admin")) return std::unexpected(BrowserFailure::Rejected);
  }
  return proofs;
}

}  // namespace

void start(const JobEnv& env, account_browser_effects::State& state, const Facts& facts, Destination destination,
           std::optional<std::string> workspace) {
  // Advanced before the checks, so that even a refused request leaves earlier completions with an
  // older number.
  ++state.generation;
  state.pending = false;
  state.context.reset();

  auto proofs = prepare(facts, destination, workspace);
  if (!proofs) {
    state.message = account_browser_effects::failure_notice(proofs.error());
    return;
  }
  // prepare has already refused a missing directory, so it can be dereferenced. The digests must
  // be taken here, before the proofs move into the job.
  account_browser_effects::Context context{*facts.directory,         facts.selected_workspace, facts.login_generation,
                                           facts.profile_generation, selected_role(facts),     proofs->context(),
                                           facts.team_refresh_blocked};
  state.pending = true;
  state.context = context;
  state.message = kVerifying;
  auto made = env.runner->start(
      kJob, state.generation, state.completion_tx,
      [proofs = std::move(*proofs), context, destination,
       workspace = std::move(workspace)](JobContext<account_browser_effects::Completion> job) mutable {
        auto address = proofs.start(destination, workspace, job.stop);
        std::variant<std::string, BrowserFailure> result;
        if (address)
          result = std::move(*address);
        else
          result = address.error();
        job.tx.send({std::move(context), job.generation, std::move(result)});  // a closed channel drops it
      });
  // A job that did not start sends nothing, so the failure is sent from here under the same
  // generation; without it the request would stay pending unanswered.
  if (!made) {
    report_not_started(kJob, made.error());
    state.completion_tx.send(
        {std::move(context), state.generation, BrowserFailure::Transport});
  }
}

bool context_is_current(const Facts& facts, const account_browser_effects::Context& context) {
  // Equality with the context's directory, which start took from a present one, lets the load
  // below dereference facts.directory.
  if (facts.sign_out_incomplete || context.selected_workspace != facts.selected_workspace ||
      context.login_generation != facts.login_generation || context.profile_generation != facts.profile_generation ||
      context.company_role != selected_role(facts) || facts.directory != context.directory ||
      context.team_refresh_blocked != facts.team_refresh_blocked)
    return false;
  auto proofs = ab::BrowserProofs::load(*facts.directory);
  // Proofs that no longer load count as a changed context.
  return proofs && proofs->context() == context.proof_digests;
}

}  // namespace qv_launcher::jobs::account_browser
