// What the Security page says about the policy the running host enforces, beside the
// access defaults saved for the next host start: a pure reading of the host's status
// report and the host settings file, drawn by the page's card.
// Pure; thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "domain/settings_state.hpp"
#include "qv/clock.hpp"
#include "qv_stream/host_actions.hpp"

namespace qv_launcher::security_view {

enum class PolicyReport : std::uint8_t {
  NoReport,     // no fresh host status
  NotReported,  // the host's status carries no running policy
  Reported,
};

struct PolicyRow {
  std::string_view label;     // translated when drawn
  std::optional<bool> host;   // none: the host did not report this flag
  std::optional<bool> saved;  // none: the host settings file could not be read
  bool differs = false;       // only when both are known
  bool operator==(const PolicyRow&) const = default;
};

struct RuntimePolicyView {
  PolicyReport report = PolicyReport::NoReport;
  std::uint32_t pid = 0;
  std::uint64_t age_seconds = 0;
  std::array<PolicyRow, 4> rows{};  // with a report only
  bool operator==(const RuntimePolicyView&) const = default;
};

RuntimePolicyView runtime_policy_view(const std::optional<qv_stream::host_actions::Snapshot>& snapshot,
                                      const settings_view::SettingsState& settings,
                                      const qv::Clock& clock);

}  // namespace qv_launcher::security_view
