/*
 * Two stateless tests on which alternative an Action holds, in two cases also on its payload; a
 * command type not named in a test answers false there, and the compiler does not flag the
 * omission when the variant grows.
 */
#include "core/action.hpp"

namespace qv_launcher {

bool refused_while_signed_out_incomplete(const Action& action) {
  // Launch matches whatever its dial, so even one by plain address is refused here, though
  // acts_for_account answers false for it.
  return std::holds_alternative<actions::StartTeamEnrollment>(action) ||
         std::holds_alternative<actions::StartCompanyHostEnrollment>(action) ||
         std::holds_alternative<actions::StartManagedHost>(action) ||
         std::holds_alternative<actions::RegisterPersonalHost>(action) ||
         std::holds_alternative<actions::Launch>(action) || std::holds_alternative<actions::Probe>(action);
}

bool acts_for_account(const Action& action) {
  // A Launch without a dial yields false, as does one via Dial::Address; any other route counts as
  // the account's.
  if (const auto* launch = std::get_if<actions::Launch>(&action))
    return launch->dial && !std::holds_alternative<Dial::Address>(launch->dial->via);
  // Connecting by ID sends the account's token; the rest of the Remote page is this computer's.
  if (const auto* page = std::get_if<actions::SupportPage>(&action)) return page->clicks.connect || page->clicks.id_submitted;
  // These count by type alone, whatever they carry: SelectRemoteScope matches even with no
  // workspace.
  return std::holds_alternative<actions::SelectRemoteScope>(action) ||
         std::holds_alternative<actions::RefreshWorkspaces>(action) ||
         std::holds_alternative<actions::RemoveCompanyAccess>(action) ||
         std::holds_alternative<actions::StartTeamEnrollment>(action) ||
         std::holds_alternative<actions::StartCompanyHostEnrollment>(action) ||
         std::holds_alternative<actions::StartManagedHost>(action) ||
         std::holds_alternative<actions::RegisterPersonalHost>(action) ||
         std::holds_alternative<actions::RefreshAccount>(action) ||
         std::holds_alternative<actions::OpenAccountBrowser>(action);
}

}  // namespace qv_launcher
