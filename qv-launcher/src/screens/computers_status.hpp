// The small pieces the Computers page shares with other pages: the word for a row's
// status, the name a company workspace is offered under, the guest-access line, the
// company rows as the page shows them, and the space selector (personal space or one
// company workspace). Plain functions; the selector draws during a frame on the UI
// thread, the rest is pure.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/action.hpp"
#include "qv/clock.hpp"
#include "qv_stream/launcher.hpp"
#include "qv_stream/team_directory_records.hpp"
#include "screens/settings_row.hpp"

namespace qv_launcher::remote_view {

using qv_stream::launcher::Row;
using qv_stream::launcher::RowStatus;
using qv_stream::team_directory::Workspace;

// Translated; the counts are put into the translated text.
std::string connection_status_label(const RowStatus& status);
// "Company · {name}", and " · Guest" for guest access; translated.
std::string workspace_label(const Workspace& workspace);
// The dated line while `expires_at_ms` lies after `now_ms` (UTC, to the minute), the
// expired line otherwise; translated.
std::string guest_access_detail(std::int64_t expires_at_ms, std::int64_t now_ms);

// What the space selector shows: its label, value and choices ("personal", then
// "team:" + id per workspace in list order).
struct ScopeSwitchView {
  std::string current_label;
  std::string current_value;
  std::vector<settings_view::Choice> choices;
  bool membership_help = false;  // no workspaces: hovering explains how to get one
};
// `choosing_company`: nothing is selected yet while the first company space is being
// chosen; the selector shows the company being checked, and the personal space is a
// choice like any other. `check_ended`: the company check is over without an answer
// (team::company_check_ended), so a company not listed is said to be unavailable.
ScopeSwitchView scope_switch_view(const std::optional<std::string>& selected, std::span<const Workspace> workspaces,
                                  bool choosing_company = false, bool check_ended = false);
// The Action for a value picked in the selector: none for the current value, a workspace
// that is not listed, or anything unknown.
std::optional<Action> scope_pick(std::string_view picked, const std::optional<std::string>& selected,
                                 std::span<const Workspace> workspaces, bool choosing_company = false);

// Draws the caption and the selector at the cursor (min(available, 240) × 38).
std::optional<Action> remote_scope_switch(const std::optional<std::string>& selected,
                                          std::span<const Workspace> workspaces, bool choosing_company = false,
                                          bool check_ended = false);

}  // namespace qv_launcher::remote_view
