/*
 * Requests a one-time address for an account-management page and later tells whether the answer
 * still applies. start() checks the request, records a snapshot of the account state and leaves
 * the exchange to a detached thread, which answers through completion_tx with an address or a
 * failure code. context_is_current() compares such a snapshot with the present state. The
 * generation ties each answer to the request that caused it.
 */
#include "account_browser_job.hpp"

#include <algorithm>
#include <thread>
#include <utility>

#include "app.hpp"

namespace qv_launcher::account_browser_job {

namespace {

namespace ab = qv_stream::account_browser;
using ab::BrowserFailure;
using ab::Destination;

constexpr const char* kVerifying = "Verifying your Quorvel account and selected company…";

// The account's role in the selected workspace, when the account's teams hold it.
std::optional<std::string> selected_role(const App& app) {
  if (!app.selected_workspace) return std::nullopt;
  auto team = std::ranges::find(app.account_teams, *app.selected_workspace, &AccountTeam::id);
  if (team == app.account_teams.end()) return std::nullopt;
  return team->role;
}

// The checks made before any request; a code ends the request here.
ab::Outcome<ab::BrowserProofs> prepare(const App& app, Destination destination,
                                       const std::optional<std::string>& workspace,
                                       const std::optional<std::string>& directory) {
  if (app.sign_out_incomplete) return std::unexpected(BrowserFailure::MissingAccount);
  if (!directory) return std::unexpected(BrowserFailure::UnsupportedDirectory);
  // The proofs are loaded before the workspace and role checks, so a load failure is the one
  // reported when several checks would fail.
  auto proofs = ab::BrowserProofs::load(*directory);
  if (!proofs) return proofs;
  // No workspace passes; a named one must equal the selection, and with nothing selected it is
  // refused.
  if (workspace && workspace != app.selected_workspace) return std::unexpected(BrowserFailure::InvalidDestination);
  if (destination == Destination::Members || destination == Destination::Computers) {
    const auto role = selected_role(app);
    // An unknown role is refused like an insufficient one.
    if (!role || (*role != "owner" && *role != "admin")) return std::unexpected(BrowserFailure::Rejected);
  }
  return proofs;
}

}  // namespace

void start(App& app, Destination destination, std::optional<std::string> workspace,
           const std::optional<std::string>& directory) {
  auto& state = app.account_browser;
  // Raised before the checks, so even a refused request leaves earlier answers with an outdated
  // number.
  ++state.generation;
  state.pending = false;
  state.context.reset();

  auto proofs = prepare(app, destination, workspace, directory);
  if (!proofs) {
    state.message = account_browser_effects::failure_notice(static_cast<std::uint8_t>(proofs.error()));
    return;
  }
  // prepare() has refused an absent directory, so there is a value here. The snapshot is taken
  // before the proofs are moved into the thread.
  account_browser_effects::Context context{*directory,         app.selected_workspace, app.login_generation,
                                           app.profile_generation, selected_role(app), proofs->context()};
  state.pending = true;
  state.context = context;
  state.message = kVerifying;
  // The thread owns its values and never touches App; the generation is copied because a later
  // start() changes it.
  std::thread([tx = state.completion_tx, proofs = std::move(*proofs), context = std::move(context), destination,
               workspace = std::move(workspace), generation = state.generation]() mutable {
    auto address = proofs.start(destination, workspace);
    std::variant<std::string, std::uint8_t> result;
    if (address) result = std::move(*address);
    else result = static_cast<std::uint8_t>(address.error());
    tx.send({std::move(context), generation, std::move(result)});  // a closed channel drops it
  }).detach();
}

bool context_is_current(const App& app, const account_browser_effects::Context& context,
                        const std::optional<std::string>& directory) {
  // An absent directory never equals the context's string, so the dereference below is reached
  // only with a value. The role is compared too, since it can change while the workspace stays the
  // same.
  if (app.sign_out_incomplete || context.selected_workspace != app.selected_workspace ||
      context.login_generation != app.login_generation || context.profile_generation != app.profile_generation ||
      context.company_role != selected_role(app) || directory != context.directory)
    return false;
  auto proofs = ab::BrowserProofs::load(*directory);
  // Proofs that can no longer be loaded count as a changed context.
  return proofs && proofs->context() == context.proof_digests;
}

}  // namespace qv_launcher::account_browser_job
