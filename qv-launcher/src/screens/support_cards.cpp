/*
 * Derives what the two support cards show from the session state, rebuilt on each call with
 * nothing kept in between. host_card_view first decides whether a password may be shown; the
 * password display and its reveal and copy buttons follow from that one decision, and the
 * placeholder helpers supply the text when there is no ID or no password to show. viewer_card_view
 * and password_row cover the connecting side, and of these two only password_row reads the session
 * state.
 */
#include "screens/support_cards.hpp"

#include <algorithm>

namespace qv_launcher::support_view {

namespace {

constexpr std::string_view kIdUnverifiable = "이 컴퓨터의 ID를 확인할 수 없습니다";
constexpr std::string_view kIdWhenReady = "접속받기가 준비되면 ID가 발급됩니다";
constexpr std::string_view kIdChecking = "이 컴퓨터의 ID를 확인하는 중…";
constexpr std::string_view kIdWhenOn = "접속받기를 켜면 ID가 표시됩니다";
constexpr std::string_view kPartnerIdFirst = "Enter the 12-digit partner ID above first.";

// The ID row's text while no ID is known: the first that applies.
std::string_view id_placeholder(const support::State& s) {
  if (s.lookup_notice) return kIdUnverifiable;
  if (s.no_existing_id) return kIdWhenReady;
  // Work still running outranks the failure test below, so earlier failed attempts read as
  // checking while a lookup, a window or a start is under way.
  if (s.lookup_started && (s.identity_lookup || s.host_window || s.start_in_flight())) return kIdChecking;
  if (s.lookup_started && (!s.enabled || s.start_failed || s.attempts >= support::kStalledAttempts))
    return kIdUnverifiable;
  if (s.lookup_started || s.enabled) return kIdChecking;
  return kIdWhenOn;
}

std::string_view password_placeholder(const support::State& s) {
  // Used only when the password is hidden, so the order picks the reason given: a connection comes
  // first, and a policy block is tested before a failure, so a state with both reads as restricted
  // by policy.
  if (s.connected) return "연결 중";
  if (s.host_window && s.offer_set()) return "접속받기 준비 중…";
  if (!s.enabled) return "접속받기 꺼짐";
  if (!s.host_window && s.start_blocked && !s.start_in_flight()) return "회사 정책으로 제한됨";
  if (!s.host_window && !s.start_in_flight() && (s.start_failed || s.attempts >= support::kStalledAttempts))
    return "접속받기 실패";
  return "비밀번호 준비 중…";
}

}  // namespace

std::string grouped_id(std::string_view id) {
  if (id.size() != 12) return std::string(id);
  std::string out;
  // Takes slices at 0, 3, 6 and 9 with a space before each but the first, so 12 bytes become 15.
  // Nothing checks that they are digits.
  for (std::size_t i = 0; i < 12; i += 3) {
    if (i) out += ' ';
    out += id.substr(i, 3);
  }
  return out;
}

HostCardView host_card_view(const support::State& s, std::uint64_t now_ms) {
  HostCardView v;
  const bool has_password = !s.host_password.empty();
  const bool next_password =
      s.enabled && !s.start_failed && !s.start_blocked && s.connected && s.session_kept && has_password;
  // Cannot hold together with next_password: one needs a connection, the other needs none.
  // offer_set() is tested before the expiry is dereferenced, and the comparison is strict: with an
  // expiry of 5000 the password shows at 4999 and is hidden at 5000.
  const bool offered_now = !s.start_failed && !s.start_blocked && !s.session_kept && !s.connected && s.enabled &&
                           s.offer_set() && now_ms < *s.offer_expires_at && has_password;
  const bool hand_off = s.enrollment_handoff.has_value();

  if (s.known_id) {
    v.id_text = grouped_id(*s.known_id);
    v.id_known = true;
  } else {
    v.id_text = std::string(id_placeholder(s));
  }
  if (!s.start_blocked && !s.offer_set() && s.lookup_notice) v.lookup_notice = *s.lookup_notice;

  v.password_caption = next_password ? "다음 연결용 비밀번호" : "임시 비밀번호";
  v.password_shown = next_password || offered_now;
  if (v.password_shown) {
    // A revealed password is not copied into the view: kind Password carries empty text, and the
    // secret is drawn from the state.
    v.password = s.password_revealed ? PasswordDisplay{PasswordDisplay::Kind::Password, {}}
                                     : PasswordDisplay{PasswordDisplay::Kind::Bullets, kPasswordBullets};
  } else {
    v.password = {PasswordDisplay::Kind::Text, password_placeholder(s)};
  }
  v.reveal_enabled = v.password_shown;
  v.revealed = s.password_revealed;
  v.reveal_tooltip = s.password_revealed ? "비밀번호 숨기기" : "비밀번호 표시";
  v.copy_password_enabled = v.password_shown;
  v.new_password_enabled = s.host_window && !s.start_failed && !s.start_blocked && !s.start_in_flight();
  v.new_password_tooltip = s.connected ? "다음 비밀번호 만들기 · 현재 연결을 유지합니다"
                                       : "새 비밀번호 만들기 · 현재 대기 중인 요청이 취소됩니다";
  if (s.connected)
    v.connected_note = next_password ? "현재 연결 종료 후 적용됩니다. 현재 연결은 유지됩니다" : "현재 연결을 유지하고 있습니다";
  v.approval_enabled = !s.enrollment_active && !hand_off && !s.connected && !s.start_in_flight();

  // An existing window wins over a start in flight. stop_hint and primary_label are each filled
  // only in their own branch and stay empty otherwise.
  if (s.host_window) {
    v.controls = HostControls::Stop;
    v.stop_hint = s.connected ? "연결 중 새로 만들면 다음 연결용 비밀번호로 예약됩니다."
                              : "새로 만들면 현재 대기 중인 요청이 취소됩니다.";
  } else if (s.start_in_flight()) {
    v.controls = HostControls::SpinnerStop;
  } else {
    v.controls = HostControls::Primary;
    v.primary_label = s.enabled ? "다시 시도" : "접속받기 켜기";
  }
  if (s.preferences_notice) v.preferences_notice = *s.preferences_notice;
  if (!s.host_status.empty()) v.status = s.host_status;
  return v;
}

ViewerCardView viewer_card_view(bool signed_in,
                                const std::vector<qv_stream::support_runtime::RecentConnection>& recent,
                                bool checking_sign_in, const std::optional<support::Unserved>& unserved) {
  ViewerCardView v;
  v.connect_label = signed_in ? "연결하기" : checking_sign_in ? "Checking sign-in…" : "로그인하고 연결";
  // A sign-in that could not help is not offered: the press would only send the user to
  // the Account page, or say nothing.
  if (!signed_in && !checking_sign_in && unserved) {
    v.unserved = unserved->why;
    v.unserved_failure = unserved->failure;
  }
  v.connect_enabled = signed_in || (!checking_sign_in && v.unserved.empty());
  v.signed_in = signed_in;
  const std::size_t n = std::min(recent.size(), kMaxRecentRows);
  for (std::size_t i = 0; i < n; ++i) {
    const auto& r = recent[i];
    // A partner whose name is missing or merely repeats the ID is listed by the ID alone.
    // public_id is stored beside the label, so it need not be parsed back out.
    const bool named = !r.name.empty() && r.name != r.public_id;
    v.recent.push_back({named ? r.name + " · " + r.public_id : r.public_id, r.public_id});
  }
  return v;
}

PasswordRow password_row(bool signed_in, const support::State& s) {
  PasswordRow row;
  // Signed out nothing can be sent; without a usable target the password would be
  // wiped by the next change of ID anyway.
  row.enabled = signed_in && s.viewer_target.has_value();
  // Signed out, the card's introduction and its button already ask for the sign-in.
  if (signed_in && !row.enabled) row.waits = kPartnerIdFirst;
  // A focus request counts only while the field is enabled, and it is not cleared here.
  row.take_focus = row.enabled && s.focus_partner_password;
  return row;
}

}  // namespace qv_launcher::support_view
