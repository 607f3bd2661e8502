#include "core/action.hpp"

namespace qv_launcher {

bool refused_while_signed_out_incomplete(const Action& action) {
  return std::holds_alternative<actions::StartTeamEnrollment>(action) ||
         std::holds_alternative<actions::StartCompanyHostEnrollment>(action) ||
         std::holds_alternative<actions::StartManagedHost>(action) ||
         std::holds_alternative<actions::RegisterPersonalHost>(action) ||
         std::holds_alternative<actions::Launch>(action) || std::holds_alternative<actions::Probe>(action);
}

}  // namespace qv_launcher
