// The company's check as a test sets it up: a request under way, as some cause made it,
// whose answer the test then sends with that request's generation.
#pragma once

#include <cstdint>
#include <optional>

#include "domain/team.hpp"

namespace qv_launcher::testing {

// A request of `ask` under way; its generation, which the answer carries.
inline std::uint64_t company_request(team::State& team,
                                     company_refresh::Ask ask = company_refresh::Ask::Workspaces) {
  ++team.refresh.generation;
  team.refresh.phase = company_refresh::Running{ask, company_refresh::Cause::Press, team.refresh.generation, std::nullopt};
  return team.refresh.generation;
}

// A request under way, or none.
inline void company_request_runs(team::State& team, bool runs) {
  if (runs) company_request(team);
  else team.refresh.phase = company_refresh::Idle{};
}

// The generation of the request under way, if one runs.
inline std::optional<std::uint64_t> running_request(const team::State& team) {
  const auto* r = std::get_if<company_refresh::Running>(&team.refresh.phase);
  if (!r) return std::nullopt;
  return r->generation;
}

}  // namespace qv_launcher::testing
