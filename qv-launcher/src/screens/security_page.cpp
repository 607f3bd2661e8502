// Index: plain text · requested access · view · the cards · draw · the dialog.
#include "screens/security_page.hpp"

#include <imgui.h>

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "core/i18n.hpp"
#include "core/ui_text.hpp"
#include "qv/text.hpp"
#include "qv_stream/account_browser.hpp"
#include "screens/account_plan.hpp"
#include "widgets/keyboard.hpp"
#include "widgets/layout.hpp"
#include "widgets/recorder.hpp"
#include "widgets/text.hpp"
#include "widgets/widgets.hpp"

namespace qv_launcher::security_page {

namespace {

using namespace std::string_view_literals;

constexpr std::size_t kShortIdChars = 8;
constexpr Rgba kNoteGrey = rgb(0x555553);
// With no title bar there is no close button, so the dialog ends through its own buttons, the
// cancel key or the pending value going empty. NoSavedSettings keeps its position out of ImGui's
// settings file.
constexpr ImGuiWindowFlags kModalFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                         ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                                         ImGuiWindowFlags_NoScrollbar;

// True for code points that draw nothing or change how the text around them is laid out. A
// direction override inside a viewer's name could make the rest of the line read in another order,
// so plain_text replaces these one by one.
bool shown_unsafely(char32_t cp) {
  // Tab and newline fall under 0x20 too, so cleaned text stays on one line unless the label wraps
  // it. 0xA0, the no-break space, is the first value past the C1 range and passes.
  if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return true;  // C0, DEL, C1
  if (cp == 0x061C || cp == 0x200E || cp == 0x200F) return true;  // direction marks
  if (cp >= 0x2028 && cp <= 0x202E) return true;  // line and paragraph separators, embeddings
  if (cp >= 0x2066 && cp <= 0x2069) return true;  // isolates
  return false;
}

// Counts bytes, not characters: "a1b2c3d4e5f6" gives "a1b2c3d4", and a shorter id comes back
// whole. The cut can split a multi-byte character, so callers pass the result through plain_text
// afterwards, not before.
std::string first_chars(std::string_view id) { return std::string(id.substr(0, kShortIdChars)); }

// Three states: an unset value reads as "Not reported", so a host that said nothing is not shown
// as "Off".
std::string on_off(const std::optional<bool>& v) {
  return ui_text(!v ? "Not reported"sv : *v ? "On"sv : "Off"sv);
}

// Translates `text`, then fills its "{}" in order.
std::string fill(std::string_view text, std::initializer_list<std::string> values) {
  // One name per value, so a call may pass at most three; a fourth would read past the end of this
  // array.
  static constexpr std::string_view kNames[] = {"0", "1", "2"};
  std::vector<i18n::Arg> args;
  // args.size() is read before the push, so it is the index of the value being added: with a pid
  // and an age, the pid is named "0" and the age "1".
  for (const auto& value : values) args.push_back({kNames[args.size()], value});
  return i18n::format_text(text, args);
}

TextStyle small() { return TextStyle{FontFamily::Proportional, 11.5f, palette::kSecondary}; }
TextStyle body() { return TextStyle{FontFamily::Proportional, 13, palette::kText}; }

// A card of the page: the titled reference card in its default tone, no icon.
template <class Body>
void page_card(std::string_view title, Body&& content) {
  // Each card its own id scope: the cards repeat buttons ("취소", the round refresh).
  ImGui::PushID(title.data(), title.data() + title.size());
  support_view::support_reference_card(title, palette::kAccent, nullptr, [&] {
    // Pushed inside the card's body so the tighter line gap of 5 applies to the content only. A
    // `return` in a card's lambda leaves just that lambda, so the pop below and the PopID still
    // run.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 5));
    content();
    ImGui::PopStyleVar();
  });
  ImGui::PopID();
}

// ---- the cards ----

void account_card(const View& v, Result& out) {
  page_card("계정과 컴퓨터 접근", [&] {
    const float avail = ImGui::GetContentRegionAvail().x;
    const ImVec2 row = ImGui::GetCursorScreenPos();
    // Leaves room for the 38-wide button slot and a gap of 8. With avail at 400 the text gets 354
    // and the button starts at 362; a card narrower than 46 gives 0, not a negative width.
    const float left = std::max(avail - 46, 0.0f);
    const Elided shown = elide(v.signed_in, FontFamily::Proportional, 14, left);
    ImGui::SetCursorScreenPos(ImVec2(row.x, row.y + (38 - 14) / 2.0f));
    label(shown.text, TextStyle{FontFamily::Proportional, 14, palette::kText});
    ImGui::SetCursorScreenPos(ImVec2(row.x + avail - 38, row.y + 4));
    if (ui_icons::refresh_button("접근 상태 다시 확인").clicked) out.refresh_access = true;
    // The text and the button were placed by hand, so the cursor goes to the end of the 38-high
    // row. The empty Dummy is then the item that makes ImGui count that space in the card's size.
    ImGui::SetCursorScreenPos(ImVec2(row.x, row.y + 38));
    ImGui::Dummy(ImVec2(avail, 0));
    if (v.browser_notice) wrapped_label(*v.browser_notice, body());
    wrapped_label(ui_text("회사에서 멤버와 그룹의 접근 권한을 관리합니다. 로그인만으로 컴퓨터 접근 권한이 부여되지는 않습니다."),
            body());
    space(8);
    // Leaves before BeginDisabled, so the disabled scope is never left open.
    if (!v.manage_users && !v.sign_in_methods) return;
    ImGui::BeginDisabled(!v.account_rows_enabled);
    // The optional is tested first, so the row is neither drawn nor clickable without an action to
    // carry out, and the dereference below it always has a value.
    if (v.manage_users && ui_icons::action_row("사용자·권한 관리", "회사 멤버와 컴퓨터 접근 권한", ui_icons::ActionIcon::Users,
                                               ui_icons::kTrailingArrowUpRight)
                              .clicked)
      out.action = *v.manage_users;
    if (v.sign_in_methods && ui_icons::action_row("로그인 방법", "계정의 로그인·인증 수단", ui_icons::ActionIcon::KeyRound,
                                                  ui_icons::kTrailingArrowUpRight)
                                 .clicked)
      out.action = actions::OpenAccountBrowser{std::nullopt, qv_stream::account_browser::Destination::Security};
    ImGui::EndDisabled();
  });
}

void requests_card(const View& v, Result& out) {
  page_card("연결 요청", [&] {
    wrapped_label(ui_text("Requests below have already authenticated with the company. Approval permits only the existing "
                    "account grant and computer restrictions."),
            body());
    // Comes before the note's early return, so the outcome of a decision still shows once the list
    // has become empty.
    if (v.decision_notice) wrapped_label(*v.decision_notice, TextStyle{FontFamily::Proportional, 13, kNoteGrey});
    if (v.requests_note) {
      wrapped_label(*v.requests_note, body());
      return;
    }
    for (std::size_t i = 0; i < v.requests.size(); ++i) {
      const RequestRow& r = v.requests[i];
      // Rows repeat the same two button labels, so each needs its own ID scope. The scope is the
      // row's position, not the request's id.
      ImGui::PushID(static_cast<int>(i));
      spaced_separator();
      wrapped_label(r.account, body());
      wrapped_label(r.access, body());
      wrapped_label(r.expiry, small());
      ImGui::BeginDisabled(!r.enabled);
      const bool approve = ui_icons::ActionButton("연결 승인").ui().clicked;
      ImGui::SameLine();
      const bool deny = ui_icons::ActionButton("거절").ui().clicked;
      ImGui::EndDisabled();
      // One action serves both buttons: `approve` is false when the deny button was clicked. It
      // carries the approvals this row was built from along with the unmodified request id.
      if ((approve || deny) && v.approvals) out.action = actions::DecideApproval{*v.approvals, r.id, approve};
      ImGui::PopID();
    }
  });
}

void viewers_card(const View& v, Result& out) {
  page_card("접속 중인 뷰어", [&] {
    wrapped_label(ui_text("Names are supplied by viewers. Disconnect controls use a separate connection identifier."),
                  small());
    if (v.viewers_note) {
      wrapped_label(*v.viewers_note, body());
    } else {
      // Only this line changes for an empty list; the button for all viewers is still drawn below,
      // greyed because view enables it only when there is a row.
      if (v.viewers.empty()) wrapped_label(ui_text("No active viewers reported."), body());
      for (std::size_t i = 0; i < v.viewers.size(); ++i) {
        const ViewerRow& row = v.viewers[i];
        ImGui::PushID(static_cast<int>(i));
        wrapped_label(row.name, TextStyle{SEMIBOLD_FAMILY, 13, palette::kText});
        wrapped_label(row.account, body());
        wrapped_label(row.access, small());
        wrapped_label(row.connection, small());
        ImGui::BeginDisabled(!v.disconnect_enabled);
        ui_icons::ActionButton one("연결 해제");
        one.danger = true;
        // Hands over the full target id, not the shortened one in the row's label. Nothing is
        // disconnected here: the click only asks for the confirmation dialog.
        if (std::move(one).ui().clicked) out.confirm_disconnect = std::optional<std::string>(row.target_id);
        ImGui::EndDisabled();
        ImGui::PopID();
      }
      ImGui::BeginDisabled(!v.disconnect_all_enabled);
      ui_icons::ActionButton all("모든 접속자 연결 해제");
      all.danger = true;
      // An empty optional string stands for all viewers, where a row's button passes a filled one.
      // dialog_view picks its wording by the same distinction.
      if (std::move(all).ui().clicked) out.confirm_disconnect = std::optional<std::string>();
      ImGui::EndDisabled();
    }
    wrapped_label(ui_text("Disconnecting does not revoke account access. Use Manage users and access to prevent future "
                    "connections."),
            small());
  });
}

void policy_card(const security_view::RuntimePolicyView& p) {
  page_card("실행 중인 호스트 정책", [&] {
    label(ui_text("Running ordinary-host policy"), TextStyle{SEMIBOLD_FAMILY, 13, palette::kText});
    // This case and the next return early because the process id, age and rows below have meaning
    // only when a policy was reported.
    if (p.report == security_view::PolicyReport::NoReport) {
      wrapped_label(ui_text("No fresh local host report. Saved preferences cannot establish the running policy."), body());
      return;
    }
    if (p.report == security_view::PolicyReport::NotReported) {
      wrapped_label(ui_text("This host does not report its running policy. Update the host to enable readback."), body());
      return;
    }
    label(fill("Reported by host process {} · {} seconds ago", {std::to_string(p.pid), std::to_string(p.age_seconds)}),
          small());
    for (const auto& row : p.rows) {
      label(ui_text(row.label), body());
      label(fill("Host: {}", {on_off(row.host)}), TextStyle{SEMIBOLD_FAMILY, 13, palette::kText});
      // A missing saved value reads "Unavailable" instead of on_off's "Not reported", which is
      // kept for what the host itself left out.
      label(fill("Saved: {}", {row.saved ? on_off(row.saved) : ui_text("Unavailable")}), small());
      if (row.differs) label(ui_text("Values differ"), TextStyle{FontFamily::Proportional, 13, palette::kDanger});
    }
    wrapped_label(ui_text("The host reports its active policy limits. Individual account grants may restrict them further. "
                    "This does not verify audio/capture operation. Differences may come from startup arguments or "
                    "settings saved after startup."),
            small());
  });
}

void saved_settings_card(Result& out) {
  page_card("저장된 접근 설정", [&] {
    wrapped_label(ui_text("Change saved access defaults in Settings → This computer access (Host). Ordinary hosts load them "
                    "after restart; the unattended service has separate setup controls."),
            body());
    if (ui_icons::action_row("이 컴퓨터 접속 설정", "호스팅과 접근 옵션 관리", ui_icons::ActionIcon::Settings,
                             ui_icons::kTrailingChevron)
            .clicked)
      out.action = actions::OpenHostSettings{};
  });
}

void identity_section(const View& v) {
  // The open state is kept under the translated title: a new language starts it closed.
  const std::string title = ui_text("Advanced connection identity");
  const bool open = ImGui::CollapsingHeader(title.c_str());
  keyboard::tab_stop();
  // The rect getters describe the last submitted item, so no other widget may come between the
  // header and this call. It sits before the early return so that a closed header is recorded as
  // well.
  record_control(title, ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), true,
                 {.id = "advanced-connection-identity", .checked = open});
  if (!open) return;
  wrapped_label(ui_text("Certificate identity is separate from account permissions. Ask Before Trusting is in Settings → "
                  "Advanced."),
          body());
  host_view::draw_security(v.identities);
}

}  // namespace

// Makes text from outside fit for a label: each unwanted code point becomes one U+FFFD, so a
// reader sees that something was there. "A", U+202E, "B" comes out as "A", U+FFFD, "B". Used for
// display strings only; ids that go into actions stay as received.
std::string plain_text(std::string_view text) {
  // Broken sequences become U+FFFD first, so every step below decodes.
  const std::string valid = qv::text::lossy_utf8(text);
  // The reserve is a first estimate. A one-byte control character grows to the three bytes of
  // U+FFFD, so "a", tab, "b" goes from 3 bytes to 5 and the string may reallocate.
  std::string out;
  out.reserve(valid.size());
  for (std::size_t at = 0; at < valid.size();) {
    // decode moves `at` past the sequence it read, which is why the loop header has no increment.
    const char32_t c = qv::text::decode(valid, at).value_or(U'\uFFFD');
    qv::text::append_utf8(out, shown_unsafely(c) ? U'\uFFFD' : c);
  }
  return out;
}

// Matches the permission string exactly. Any other value, an empty one included, keeps the "not
// reported" wording, so an unfamiliar permission is never described as one of the two known ones.
std::string requested_access(const qv_stream::host_approval::PendingInfo& request) {
  std::string_view permission = "Permissions not reported by this host";
  if (request.permission == "control") permission = "Screen viewing and keyboard/mouse control";
  if (request.permission == "view") permission = "Screen viewing";
  const std::string_view clipboard = !request.clipboard ? "Clipboard permission not reported"sv
                                     : *request.clipboard ? "Clipboard allowed by account policy"sv
                                                          : "Clipboard not allowed by account policy"sv;
  return ui_text(permission) + " · " + ui_text(clipboard);
}

View view(const Inputs& in) {
  View v;
  v.signed_in = in.email ? i18n::format_text("로그인 계정: {email}", {{"email", plain_text(*in.email)}})
                         : ui_text("확인된 로그인 계정 없음");
  if (in.browser_notice) v.browser_notice = ui_text(*in.browser_notice);
  v.account_rows_enabled = !in.browser_pending;
  if (in.directory) {
    // The management row needs both a directory and a chosen company. The helper's result is a
    // variant, and only its OpenAccountBrowser form is kept; without the check std::get would
    // throw on another one.
    if (in.selected_company) {
      auto action = account_view::company_management_action(*in.directory, "resources?view=members",
                                                             *in.selected_company, in.companies);
      if (action && std::holds_alternative<actions::OpenAccountBrowser>(*action))
        v.manage_users = std::get<actions::OpenAccountBrowser>(std::move(*action));
    }
    // Needs no company, only a directory that passes validation.
    v.sign_in_methods = qv_stream::account_browser::validate_directory(*in.directory).has_value();
  }

  v.approvals = in.approvals;
  if (in.decision_notice) v.decision_notice = ui_text(*in.decision_notice);
  if (!in.approvals) {
    v.requests_note =
        ui_text("No live local approval channel reported. This does not verify the unattended service's approval policy.");
  } else if (in.approvals->pending.empty()) {
    v.requests_note = ui_text("No requests waiting for approval.");
  }
  // Fills the rows apart from the note above: with an empty pending list the loop adds nothing and
  // the note stands alone.
  if (in.approvals) {
    for (const auto& p : in.approvals->pending) {
      RequestRow r;
      r.id = p.id;
      r.account = fill("Authenticated account ID: {}", {plain_text(p.user_id)});
      r.access = requested_access(p);
      if (p.expires_at_ms) {
        // The times are unsigned, so a deadline already passed is clamped to 0 instead of wrapping
        // to a huge number.
        const std::uint64_t left_ms = *p.expires_at_ms > in.now_ms ? *p.expires_at_ms - in.now_ms : 0;
        // Rounds up: 1500 ms left gives (1500 + 999) / 1000 = 2, and 1 ms still gives 1. The label
        // therefore reads 0 only once the deadline is reached, the same moment the buttons below
        // go grey.
        r.expiry = fill("Expires in {} seconds", {std::to_string((left_ms + 999) / 1000)});
        r.enabled = in.now_ms < *p.expires_at_ms;
      } else {
        r.expiry = ui_text("This host expires unanswered requests automatically.");
      }
      v.requests.push_back(std::move(r));
    }
  }

  if (!in.host) {
    v.viewers_note = ui_text(
        "No compatible ordinary-host control channel reported. Use the unattended host's local sharing controls for "
        "service sessions.");
  } else if (!in.host->supports_viewer_list) {
    v.viewers_note = ui_text("This host does not report individual connections. Update the host to use these controls.");
  } else {
    v.viewers_listed = true;
    for (const auto& viewer : in.host->viewers) {
      ViewerRow row;
      row.target_id = viewer.target_id;
      row.name = viewer.display_name ? plain_text(*viewer.display_name) : ui_text("Unnamed viewer");
      row.account = fill("Authenticated account ID: {}", {viewer.access.account_id
                                                               ? plain_text(*viewer.access.account_id)
                                                               : ui_text("No managed account identity")});
      row.access = fill("Effective access — input: {}; clipboard: {}; files: {}",
                        {on_off(viewer.access.input), on_off(viewer.access.clipboard), on_off(viewer.access.files)});
      // Shortens first and cleans second, so a character split by the cut shows as U+FFFD instead
      // of as broken bytes.
      row.connection = fill("Connection {}", {plain_text(first_chars(viewer.target_id))});
      v.viewers.push_back(std::move(row));
    }
    // Both controls are blocked while an earlier disconnect is still waiting. The second also
    // reads v.viewers, so it must be set after the loop has filled the rows.
    v.disconnect_enabled = !in.disconnect_waiting;
    v.disconnect_all_enabled = !in.disconnect_waiting && !v.viewers.empty();
  }
  if (in.disconnect_notice) v.disconnect_notice = ui_text(*in.disconnect_notice);
  v.policy = in.policy;
  v.identities = host_view::identity_cards(in.computers);
  return v;
}

Result draw(const View& v, const diagnostics_page::View& diagnostics, diagnostics_view::State& diagnostics_state,
            const service_sharing::PanelView& sharing) {
  Result out;
  account_card(v, out);
  space(12);
  requests_card(v, out);
  space(12);
  viewers_card(v, out);
  if (v.disconnect_notice) {
    space(8);
    wrapped_label(*v.disconnect_notice, TextStyle{FontFamily::Proportional, 13, kNoteGrey});
  }
  space(12);
  policy_card(v.policy);
  space(12);
  page_card("권한 및 연결 진단", [&] { out.diagnostics = diagnostics_page::draw(diagnostics); });
  // Called outside page_card, so the dialog has neither the card's ID scope nor its item spacing.
  // The three fields must be copied after the card is drawn, since that assigns out.diagnostics as
  // a whole and would overwrite them.
  const auto dialog = diagnostics_page::draw_export(diagnostics, diagnostics_state);
  out.diagnostics.save = dialog.save;
  out.diagnostics.cancel = dialog.cancel;
  out.diagnostics.scrolled = dialog.scrolled;
  space(12);
  page_card("서비스 공유 상태", [&] { out.sharing = service_sharing::draw_panel(sharing); });
  space(12);
  saved_settings_card(out);
  space(12);
  identity_section(v);
  return out;
}

// For all viewers the count comes from the list stored with the confirmation, not from the current
// one, so the number stays put if viewers come or go while the dialog is open.
DialogView dialog_view(const security::DisconnectConfirmation& pending) {
  if (pending.target) return {fill("Only connection {} will be disconnected.", {plain_text(first_chars(*pending.target))})};
  return {fill("Disconnect the {} viewer(s) shown when you opened this dialog.",
               {std::to_string(pending.shown.viewers.size())})};
}

// `pending` decides whether the dialog is open, and the popup is made to follow it. Call it every
// frame, with an empty value too, since that call closes a popup left open, and from the same ID
// scope each time, because ImGui derives the popup's identity from it.
DialogResult draw_dialog(const std::optional<DialogView>& pending) {
  constexpr const char* kId = "confirm_local_disconnect";
  DialogResult out;
  if (!pending) {
    // CloseCurrentPopup works only between a popup's begin and end, so the popup is begun once
    // more just to be closed.
    if (ImGui::IsPopupOpen(kId) && ImGui::BeginPopupModal(kId, nullptr, kModalFlags)) {
      ImGui::CloseCurrentPopup();
      ImGui::EndPopup();
    }
    return out;
  }
  // Opens only when closed, since opening again each frame would restart the popup.
  if (!ImGui::IsPopupOpen(kId)) ImGui::OpenPopup(kId);
  // On false nothing was begun, so EndPopup must not be called.
  if (!begin_dialog(kId, dialog_content_width(430), kModalFlags)) return out;
  label(ui_text("Disconnect remote access?"), TextStyle{SEMIBOLD_FAMILY, 17, palette::kText});
  space(8);
  wrapped_label(pending->message, body());
  wrapped_label(ui_text("Remote work may be interrupted. Account permissions remain unchanged."), body());
  space(14);
  out.cancel = ui_icons::ActionButton("취소").ui().clicked;
  ImGui::SameLine();
  ui_icons::ActionButton disconnect("연결 해제");
  disconnect.danger = true;
  out.confirm = std::move(disconnect).ui().clicked;
  // A click on the confirm button wins over the cancel key in the same frame.
  if (!out.confirm && keyboard::dialog_cancelled()) out.cancel = true;
  // Closes only the popup. The caller must clear its pending value after either answer, or the
  // next call finds the popup closed and opens it again.
  if (out.confirm || out.cancel) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
  return out;
}

}  // namespace qv_launcher::security_page
