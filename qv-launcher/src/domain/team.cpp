#include "domain/team.hpp"

#include <utility>

namespace qv_launcher::team {

void abandon_enrollment(State& s) {
  if (auto c = std::exchange(s.enrollment_cancel, std::nullopt)) c->cancel();
  ++s.enrollment.generation;
  s.enrollment.phase = 0;
  s.enrollment.retry_offered = false;
  s.enrollment.message.reset();
}

void clear_rows(State& s) {
  ++s.generation;
  s.hosts.clear();
  s.hosts_loaded = false;
  s.hosts_stale = false;
}

bool company_access(const State& s) {
  if (s.sign_in_required) return false;
  return s.default_workspace.has_value() || s.data == Data::Loaded;
}

void apply(State&, account_effects::TeamUpdate, Pass&) {}

bool apply(State&, enrollment::TeamEnrollmentUpdate, Pass&) { return false; }

}  // namespace qv_launcher::team
