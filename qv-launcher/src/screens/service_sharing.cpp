/*
 * Turns the service-sharing state into finished texts, draws them and hands back what was clicked.
 * panel_view makes the decisions: whether a runtime report is still fresh, which admission text
 * and button apply, and which questions are open. draw_panel only draws that view and carries out
 * nothing itself; its caller acts on the returned clicks. Freshness is judged while the view is
 * built, so the view must be rebuilt with the current time for an ageing report to disappear.
 */
#include "screens/service_sharing.hpp"

#include <imgui.h>

#include <string_view>
#include <utility>

#include "core/i18n.hpp"
#include "core/ui_text.hpp"
#include "widgets/keyboard.hpp"
#include "widgets/text.hpp"
#include "widgets/widgets.hpp"

namespace qv_launcher::service_sharing {

namespace {

using namespace std::string_view_literals;
using qv_stream::mac_session_service::LocalSharingKind;
using security::control::WorkerState;

// A flag without a value reads "unknown", so a missing report is not mistaken for a block.
std::string allowed(const std::optional<bool>& v) { return ui_text(!v ? "unknown"sv : *v ? "allowed"sv : "blocked"sv); }

// The return after the switch covers a value outside the named states, which reads as unavailable.
std::string_view worker_text(WorkerState w) {
  switch (w) {
    case WorkerState::Pending:
      return "pending readiness";
    case WorkerState::Ready:
      return "ready acknowledged";
    case WorkerState::Unavailable:
      return "unavailable";
    case WorkerState::Stopped:
      return "stopped or revoked";
  }
  return "unavailable";
}

// An error of the service layer: the launcher's own sentences translated, anything else
// (a path, a system reason) inside a translated sentence, with the system's words for a
// file the catalogue knows.
std::string reason_line(std::string_view error) {
  if (i18n::catalogue().find(error)) return ui_text(error);
  return i18n::format_text("Cause reported by the system: {}", {{"0", ui_text(error)}});
}

std::string account_of(const security::control::Participant& p) {
  return p.access.account_id ? *p.access.account_id : ui_text("Unavailable");
}

TextStyle body() { return TextStyle{FontFamily::Proportional, 13, palette::kText}; }
TextStyle small() { return TextStyle{FontFamily::Proportional, 11.5f, palette::kSecondary}; }

// ui() is called on the moved button, so each ActionButton is built, drawn once and dropped within
// the frame.
bool danger_button(std::string_view text) {
  ui_icons::ActionButton b(text);
  b.danger = true;
  return std::move(b).ui().clicked;
}

}  // namespace

// Both tests are needed: a report that has just arrived may carry an old sample, and one with a
// recent sample may have been held here too long. The receipt limit is strict, so 4.9 s after
// arrival passes and exactly 5 s does not.
bool report_shown(std::chrono::steady_clock::time_point received, std::chrono::steady_clock::time_point now,
                  std::uint64_t sampled_ms, std::uint64_t now_ms) {
  return now - received < kShownFor && sample_fresh(sampled_ms, now_ms);
}

// Runtime and admission are separate readings, so one can be unavailable while the other is shown.
// When there is no result, no receipt time or a report past its freshness, the runtime keeps its
// default, NoReceipt.
PanelView panel_view(const security::ServiceSharing& s, std::chrono::steady_clock::time_point now,
                     std::uint64_t now_ms) {
  PanelView v;
  v.waiting = s.worker.has_value();
  // A result without a snapshot is a failed request. Its reason is shown whatever its age, since
  // the freshness test applies only to reports.
  if (s.result && !s.result->snapshot) {
    v.runtime = Runtime::Unavailable;
    v.runtime_error = reason_line(s.result->error);
  } else if (s.result && s.result_at && report_shown(*s.result_at, now, s.result->snapshot->sampled_ms, now_ms)) {
    v.runtime = Runtime::Report;
    // Rows keep the snapshot's order and none is skipped, because draw_panel reports a disconnect
    // click as the row's index. Filtering or sorting here would make that index point at another
    // participant.
    for (const auto& p : s.result->snapshot->participants) {
      v.participants.push_back(ParticipantRow{
          i18n::format_text("Authenticated account ID: {}", {{"0", account_of(p)}}),
          i18n::format_text("Worker: {} · capture epoch {}",
                            {{"0", ui_text(worker_text(p.worker))}, {"1", std::to_string(p.epoch)}}),
          i18n::format_text("Account and host access limits — input: {}; clipboard: {}; files: {}",
                            {{"0", allowed(p.access.input)}, {"1", allowed(p.access.clipboard)},
                             {"2", allowed(p.access.files)}}),
      });
    }
  }
  // The question is built from the stored participant, not from the rows above, so it keeps naming
  // the chosen account even after the report has expired and its rows are gone.
  if (s.pending_disconnect)
    v.pending_disconnect = i18n::format_text("Disconnect authenticated account {} from this service connection?",
                                             {{"0", account_of(s.pending_disconnect->participant)}});
  if (s.admission_read_at) {
    // The cast drops fractions, so 2.9 s shows as 2. A read stamped later than `now` would give a
    // negative age and shows as 0.
    const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - *s.admission_read_at).count();
    v.last_checked = i18n::format_text("Last checked {} seconds ago", {{"0", std::to_string(age < 0 ? 0 : age)}});
  }
  // Without an admission reading the kind falls back to Unavailable. The other cases can therefore
  // read s.admission without a check of their own, as the UID case does.
  const auto kind = s.admission ? s.admission->state.kind : LocalSharingKind::Unavailable;
  switch (kind) {
    // Only the enabled and user-paused states set a button label. In the remaining states it stays
    // empty and draw_panel offers no pause or resume button.
    case LocalSharingKind::Enabled:
      v.admission = ui_text("Admission enabled under the installed service policy.");
      v.admission_button = ui_text("서비스 공유 일시 중지");
      break;
    case LocalSharingKind::PausedByUser:
      v.admission = ui_text("Sharing paused by the enrolled user.");
      v.admission_button = ui_text("서비스 공유 재개");
      break;
    case LocalSharingKind::PausedByAdministrator:
      v.admission = ui_text("Sharing paused by an administrator. Administrator action is required to resume it.");
      break;
    case LocalSharingKind::NotEnrolledUser: {
      const auto uid = s.admission->enrolled_uid;
      v.admission = i18n::format_text(
          "This service belongs to another local user (UID {}). Sign into that enrolled account to manage sharing.",
          {{"0", uid ? std::to_string(*uid) : std::string("unknown")}});
      break;
    }
    case LocalSharingKind::NotConsoleUser:
      v.admission = ui_text("The enrolled user must be the current console user to change service sharing.");
      break;
    // This case is also reached with no admission reading, when there is no reason to show, hence
    // the test of s.admission below. Runtime::Unavailable is set only when s.result holds a value,
    // so testing it first guards the read of s.result->error.
    case LocalSharingKind::Unavailable:
      v.admission = ui_text(
          "Service sharing status unavailable. The service may be absent, or its local settings could not be "
          "verified.");
      // Both reads usually fail on the same missing file: its reason is shown once.
      if (s.admission && !(v.runtime == Runtime::Unavailable && s.result->error == s.admission->state.reason))
        v.admission_detail = reason_line(s.admission->state.reason);
      break;
  }
  // The question and its confirm label are set together. draw_panel dereferences the label
  // whenever the question is present, so one must not be set without the other.
  if (s.pending_admission) {
    const bool resume = s.pending_admission->resume;
    v.pending_admission = ui_text(resume ? "Resume admission under the existing service policy? This does not start "
                                           "the service or change account permissions."sv
                                         : "Pause admission for the installed service? Sharing stays paused until "
                                           "explicitly resumed."sv);
    v.confirm_admission = ui_text(resume ? "공유 재개"sv : "공유 일시 중지"sv);
  }
  if (s.notice) v.notice = ui_text(*s.notice);
  return v;
}

// Clicks are collected afresh in each call and start from their defaults, so a click is reported
// only in the frame in which it happens.
Clicks draw_panel(const PanelView& v) {
  Clicks out;
  label(ui_text("Unattended service sharing"), TextStyle{SEMIBOLD_FAMILY, 13, palette::kText});
  if (v.waiting) label(ui_text("Waiting for authenticated service response…"), body());
  switch (v.runtime) {
    case Runtime::Unavailable:
      wrapped_label(ui_text("Service runtime unavailable; running or stopped state cannot be confirmed."), body());
      wrapped_label(v.runtime_error, small());
      break;
    case Runtime::Report:
      wrapped_label(ui_text("Installed service broker responding (authenticated local receipt)."), body());
      if (v.participants.empty())
        wrapped_label(ui_text("No active authenticated participants reported. Worker capture readiness has no active "
                        "participant report."),
                body());
      for (std::size_t i = 0; i < v.participants.size(); ++i) {
        const ParticipantRow& p = v.participants[i];
        // The disconnect button has the same label in each row; the row index keeps their ImGui
        // ids apart.
        ImGui::PushID(static_cast<int>(i));
        spaced_separator();
        wrapped_label(p.account, body());
        wrapped_label(p.worker, body());
        wrapped_label(p.access, small());
        wrapped_label(ui_text("Worker readiness does not itself confirm input or clipboard activation."), small());
        // While a worker runs the button is drawn but takes no click, so a second disconnect
        // cannot be started from here before the first is answered.
        ImGui::BeginDisabled(v.waiting);
        if (danger_button("접속자 연결 해제")) out.disconnect = i;
        ImGui::EndDisabled();
        ImGui::PopID();
      }
      break;
    case Runtime::NoReceipt:
      wrapped_label(ui_text("No fresh service runtime receipt. Refresh to verify connections."), body());
      break;
  }
  // This block stands outside the runtime switch, so an open question can still be answered when
  // the report it came from is no longer shown.
  if (v.pending_disconnect) {
    spaced_separator();
    wrapped_label(*v.pending_disconnect, body());
    wrapped_label(ui_text("The service checks the exact participant generation and capture epoch. If this report expires, "
                    "refresh and select the connection again. Account access is not revoked."),
            small());
    ImGui::BeginDisabled(v.waiting);
    out.confirm_disconnect = danger_button("연결 해제 확인");
    ImGui::EndDisabled();
    ImGui::SameLine();
    // One Escape answers the question as Cancel does.
    out.cancel_disconnect = ui_icons::ActionButton("취소").ui().clicked || keyboard::dialog_cancelled();
  }
  spaced_separator();
  label(ui_text("Service admission setting"), body());
  ImGui::SameLine();
  out.refresh = ui_icons::refresh_button("Refresh service sharing status").clicked;
  if (v.last_checked) label(*v.last_checked, small());
  wrapped_label(v.admission, body());
  if (v.admission_detail) wrapped_label(*v.admission_detail, small());
  if (v.admission_button) out.admission = ui_icons::ActionButton(*v.admission_button).ui().clicked;
  wrapped_label(ui_text("Pausing blocks admission. This panel does not confirm that existing connections have "
                  "disconnected; use connection controls or the local screen-sharing Stop control when needed."),
          small());
  if (v.pending_admission) {
    spaced_separator();
    wrapped_label(*v.pending_admission, body());
    // The disconnect question above has a cancel button with the same label and both questions can
    // be open in one frame, so this scope gives these buttons ids of their own.
    ImGui::PushID("admission");
    out.confirm_admission = ui_icons::ActionButton(*v.confirm_admission).ui().clicked;
    ImGui::SameLine();
    // The button stands left of the || so that it is drawn in every frame; with the key test
    // first, pressing Escape would skip drawing it.
    out.cancel_admission = ui_icons::ActionButton("취소").ui().clicked || keyboard::dialog_cancelled();
    ImGui::PopID();
  }
  if (v.notice) {
    spaced_separator();
    wrapped_label(*v.notice, body());
  }
  return out;
}

}  // namespace qv_launcher::service_sharing
