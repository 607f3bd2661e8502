/*
 * Turns row statuses, workspaces and guest expiry into translated text, and runs the space
 * selector in three steps. scope_switch_view builds the choices and the current value with its
 * label, remote_scope_switch paints them, and scope_pick turns a picked value back into an Action
 * or into nothing. The values are plain strings passed from the first step to the last, so both
 * must agree on the prefix and get the same workspaces and choosing_company. Nothing is kept here
 * between frames.
 */
#include "screens/computers_status.hpp"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include "core/i18n.hpp"
#include "core/ui_text.hpp"
#include "core/utc_text.hpp"
#include "widgets/text.hpp"

namespace qv_launcher::remote_view {

namespace {

using Kind = RowStatus::Kind;

// Workspace values carry the prefix below, so even a workspace whose id is "personal" becomes
// "team:personal" and cannot be taken for this one.
constexpr std::string_view kPersonalValue = "personal";
constexpr std::string_view kTeamPrefix = "team:";
constexpr float kSelectorWidth = 240;
constexpr float kSelectorHeight = 38;

// Indexed by the numeric value of Kind, so the order must follow the enum.
constexpr std::array<std::string_view, 12> kStatusLabels = {
    "온라인",           "온라인 · {count}명 연결됨", "오프라인",     "데스크톱 사용 불가",
    "사용 중",          "접속 가득 참",              "업데이트 필요", "보기 전용",
    "상태 확인 불가",   "요금제 제한",               "게스트 접근 만료", "저장한 주소",
};
// Catches a missing or extra label as long as SavedAddress is the last kind; two swapped labels
// still pass.
static_assert(kStatusLabels.size() == static_cast<std::size_t>(Kind::SavedAddress) + 1, "label for each row status");

std::string team_value(std::string_view id) { return std::string(kTeamPrefix) + std::string(id); }

}  // namespace

std::string connection_status_label(const RowStatus& status) {
  if (status.kind == Kind::Full) {
    // Without both counts the plain wording stands; with 3 active of 5 the text ends in "3/5".
    if (!status.active || !status.max) return ui_text("접속 가득 참");
    return i18n::format_text("접속 가득 참 · {count}/{max}",
                             {{"count", std::to_string(*status.active)}, {"max", std::to_string(*status.max)}});
  }
  const std::string_view label = kStatusLabels[static_cast<std::size_t>(status.kind)];
  if (status.kind == Kind::OnlineWithViewers) return i18n::format_text(label, {{"count", std::to_string(status.viewers)}});
  return ui_text(label);
}

std::string workspace_label(const Workspace& workspace) {
  std::string text = i18n::format_text("회사 · {name}", {{"name", workspace.name}});
  if (workspace.access_kind == qv_stream::team_directory::AccessKind::Guest) text += " · " + ui_text("게스트");
  return text;
}

// A negative now_ms gets the expired line too. With expiry at 60000, 59999 gives the dated line
// and 60000 the expired one.
std::string guest_access_detail(std::int64_t expires_at_ms, std::int64_t now_ms) {
  // Expiring at exactly this millisecond is already expired.
  if (now_ms >= 0 && now_ms < expires_at_ms) {
    const std::string date = utc_minute_text(expires_at_ms);
    return i18n::format_text("게스트 접근 만료: {date} · 제어만 가능 · 클립보드 사용 안 함", {{"date", date}});
  }
  return ui_text("게스트 접근 만료 · 제어만 가능 · 클립보드 사용 안 함");
}

ScopeSwitchView scope_switch_view(const std::optional<std::string>& selected, std::span<const Workspace> workspaces,
                                  bool choosing_company, bool check_ended) {
  ScopeSwitchView v;
  // Stands in for the name of a company that is not in the list.
  const std::string_view unlisted = check_ended ? "회사 · 상태 확인 불가" : "회사 · 확인 중";
  v.choices.push_back({std::string(kPersonalValue), ui_text("내 공간")});
  for (const Workspace& w : workspaces) v.choices.push_back({team_value(w.id), workspace_label(w)});
  v.membership_help = workspaces.empty() && !choosing_company;
  if (!selected && choosing_company) {
    v.current_value = kTeamPrefix;  // no choice's value: none is ticked
    v.current_label = ui_text(unlisted);
    return v;
  }
  if (!selected) {
    v.current_value = kPersonalValue;
    v.current_label = ui_text("내 공간");
    return v;
  }
  // Set even when the id is not listed: then no choice matches it, and the label falls back to the
  // unlisted text.
  v.current_value = team_value(*selected);
  const auto found = std::ranges::find(workspaces, *selected, &Workspace::id);
  v.current_label = found != workspaces.end() ? workspace_label(*found) : ui_text(unlisted);
  return v;
}

std::optional<Action> scope_pick(std::string_view picked, const std::optional<std::string>& selected,
                                 std::span<const Workspace> workspaces, bool choosing_company) {
  if (picked == kPersonalValue) {
    // While a company is being chosen nothing is selected either, yet picking the personal space
    // is then a real change and must yield an Action.
    if (!selected && !choosing_company) return std::nullopt;
    return actions::SelectRemoteScope{};
  }
  if (!picked.starts_with(kTeamPrefix)) return std::nullopt;
  const std::string_view id = picked.substr(kTeamPrefix.size());
  if (selected == id) return std::nullopt;
  // Only an id in the current list becomes an Action: "team:a1" needs a workspace whose id is
  // "a1".
  if (std::ranges::find(workspaces, id, &Workspace::id) == workspaces.end()) return std::nullopt;
  return actions::SelectRemoteScope{std::string(id)};
}

std::optional<Action> remote_scope_switch(const std::optional<std::string>& selected,
                                          std::span<const Workspace> workspaces, bool choosing_company,
                                          bool check_ended) {
  const ScopeSwitchView v = scope_switch_view(selected, workspaces, choosing_company, check_ended);
  label(ui_text("공간 선택"), TextStyle{FontFamily::Proportional, 10.5f, palette::kSecondary});
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const ImVec2 max(min.x + std::min(ImGui::GetContentRegionAvail().x, kSelectorWidth), min.y + kSelectorHeight);
  const ImGuiID id = ImGui::GetID("quorvel-space-select");
  const auto picked = settings_view::select(id, min, max, v.current_value, v.choices, v.current_label);
  // Sensed over the selector's own area: a second item there would take the selector's clicks.
  if (v.membership_help && !settings_view::select_listing(id) &&
      ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByPopup) && ImGui::IsMouseHoveringRect(min, max))
    hover_text(ui_text("같은 계정으로 회사를 만들거나 초대를 수락한 뒤 새로고침하세요."));
  // Claims the selector's area in the layout with an item that has no ID and so cannot take
  // clicks.
  ImGui::Dummy(ImVec2(max.x - min.x, kSelectorHeight));
  if (!picked) return std::nullopt;
  return scope_pick(*picked, selected, workspaces, choosing_company);
}

}  // namespace qv_launcher::remote_view
