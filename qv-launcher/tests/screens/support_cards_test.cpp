/*
 * Checks the values the support page's cards are drawn from, without drawing anything. The table
 * tests load a fresh page state from the fake backend for each row, set the few fields that make
 * up a situation, ask a view function or repaint_pending for its answer, and compare it with the
 * row. The viewer card takes its inputs as arguments, so its tests vary those instead. Time is an
 * argument too, which makes an offer's expiry exact and lets no test wait. The last test covers
 * notices and sets the language itself before each group of expectations.
 */
#include "screens/support_cards.hpp"

#include <gtest/gtest.h>

#include "core/i18n.hpp"
#include "domain/support_page_apply.hpp"
#include "screens/support_page.hpp"
#include "support_fakes.hpp"
#include "testsupport/temp_dir.hpp"

namespace svw = qv_launcher::support_view;
namespace i18n = qv_launcher::i18n;
using namespace support_fakes;
using DisplayKind = svw::PasswordDisplay::Kind;

namespace {

// Passed as the current time in place of a clock. An offer is live while its expiry is later than
// this: kCardsNow + 1 gives the bullets in the table below, while kCardsNow itself already counts
// as expired.
constexpr std::uint64_t kCardsNow = 1'800'000'000'000;

// Loads page states over a temporary configuration file and puts them into the host situations the
// tests share. The helpers write the state's fields directly, so no start or poll has to run
// first.
class SupportCards : public ::testing::Test {
 protected:
  // Each call loads anew, so a case cannot inherit what an earlier one set. Receiving is on in the
  // loaded state: the rows that need it off turn it off themselves.
  sp::State page() { return sp::State::load(backend); }
  // The WindowCtl is made in place and not kept, as these tests need a window to exist but do not
  // steer it.
  static void with_window(sp::State& s) { s.host_window = std::make_unique<FakeWindow>(std::make_shared<WindowCtl>()); }
  // A receiver that was given no answer stands for a start still in flight.
  static void starting(sp::State& s) { s.host_start = std::make_unique<qv::Receiver<sp::HostStartResult>>(); }
  // Sets window, expiry and password together, since a window alone still reads as preparing. The
  // default expiry is the nearest one that counts as live; pass kCardsNow for an offer that has
  // just run out.
  static void offered(sp::State& s, std::uint64_t expires_at = kCardsNow + 1) {
    with_window(s);
    s.offer_expires_at = expires_at;
    s.host_password.assign("Pass-23456");
  }

  testsupport::TempDir dir;
  // Must stay below dir: members are initialised in declaration order and this path is built from
  // dir. Destruction runs in reverse, so the fixture lets go of the backend first.
  std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>(dir / "launcher.conf");
};

TEST_F(SupportCards, ReceiveCardByState) {
  // One situation and what the card shows for it. The rows also fix which condition wins: a
  // connection hides a live offer unless session_kept is set as well, and a blocked start is
  // reported as such even after ten attempts.
  struct Case {
    const char* what;
    std::function<void(sp::State&)> set;
    DisplayKind kind;
    std::string_view password;  // the text, for DisplayKind::Text
    bool actions;               // reveal and copy
    bool renew;
    svw::HostControls controls;
    std::string_view label;  // stop hint or primary label
    bool approval;
  } cases[] = {
      {"off", [](sp::State& s) { s.enabled = false; }, DisplayKind::Text, "접속받기 꺼짐", false, false,
       svw::HostControls::Primary, "접속받기 켜기", true},
      {"starting", [](sp::State& s) { starting(s); }, DisplayKind::Text, "비밀번호 준비 중…", false, false,
       svw::HostControls::SpinnerStop, "", false},
      {"waiting for ready", [](sp::State& s) { with_window(s); }, DisplayKind::Text, "비밀번호 준비 중…", false, true,
       svw::HostControls::Stop, "새로 만들면 현재 대기 중인 요청이 취소됩니다.", true},
      {"offered", [](sp::State& s) { offered(s); }, DisplayKind::Bullets, svw::kPasswordBullets, true, true,
       svw::HostControls::Stop, "새로 만들면 현재 대기 중인 요청이 취소됩니다.", true},
      {"offered, revealed",
       [](sp::State& s) {
         offered(s);
         // The only difference from the plain offered row, so this flag alone turns Bullets into
         // Password.
         s.password_revealed = true;
       },
       DisplayKind::Password, "", true, true, svw::HostControls::Stop, "새로 만들면 현재 대기 중인 요청이 취소됩니다.", true},
      {"the offer expired between two polls", [](sp::State& s) { offered(s, kCardsNow); }, DisplayKind::Text, "접속받기 준비 중…",
       false, true, svw::HostControls::Stop, "새로 만들면 현재 대기 중인 요청이 취소됩니다.", true},
      {"connected",
       [](sp::State& s) {
         offered(s);
         s.connected = true;
       },
       DisplayKind::Text, "연결 중", false, true, svw::HostControls::Stop, "연결 중 새로 만들면 다음 연결용 비밀번호로 예약됩니다.",
       false},
      {"connected, next password made",
       [](sp::State& s) {
         offered(s);
         // The connected row plus session_kept, which brings back the bullets, reveal and copy
         // while the connection runs. Approval stays disabled either way.
         s.connected = s.session_kept = true;
       },
       DisplayKind::Bullets, svw::kPasswordBullets, true, true, svw::HostControls::Stop,
       "연결 중 새로 만들면 다음 연결용 비밀번호로 예약됩니다.", false},
      {"blocked",
       [](sp::State& s) {
         s.start_blocked = s.start_failed = true;
         s.attempts = 10;
       },
       DisplayKind::Text, "회사 정책으로 제한됨", false, false, svw::HostControls::Primary, "다시 시도", true},
      {"stalled", [](sp::State& s) { s.attempts = 10; }, DisplayKind::Text, "접속받기 실패", false, false,
       svw::HostControls::Primary, "다시 시도", true},
      {"a hand-off runs",
       [](sp::State& s) {
         with_window(s);
         // An engaged optional is enough to disable approval; the waiting row has the same window
         // without it and leaves approval enabled.
         s.enrollment_handoff.emplace();
       },
       DisplayKind::Text, "비밀번호 준비 중…", false, true, svw::HostControls::Stop, "새로 만들면 현재 대기 중인 요청이 취소됩니다.",
       false},
  };
  for (const auto& c : cases) {
    auto s = page();
    c.set(s);
    const auto v = svw::host_card_view(s, kCardsNow);
    EXPECT_EQ(v.password.kind, c.kind) << c.what;
    // The Password row is checked by kind alone, so its text column carries no expectation.
    if (c.kind != DisplayKind::Password) {
      EXPECT_EQ(v.password.text, c.password) << c.what;
    }
    EXPECT_EQ(v.reveal_enabled, c.actions) << c.what;
    EXPECT_EQ(v.copy_password_enabled, c.actions) << c.what;
    EXPECT_EQ(v.new_password_enabled, c.renew) << c.what;
    EXPECT_EQ(v.controls, c.controls) << c.what;
    // One column serves two fields, chosen by the controls the card returned: with Primary it is
    // the button's label, such as "다시 시도" after ten attempts, and otherwise the stop hint.
    EXPECT_EQ(v.controls == svw::HostControls::Primary ? v.primary_label : v.stop_hint, c.label) << c.what;
    EXPECT_EQ(v.approval_enabled, c.approval) << c.what;
  }
}

TEST_F(SupportCards, CaptionsAndNotesOfAConnection) {
  auto s = page();
  offered(s);
  s.connected = true;
  auto v = svw::host_card_view(s, kCardsNow);
  EXPECT_EQ(v.password_caption, "임시 비밀번호");
  EXPECT_EQ(v.connected_note, "현재 연결을 유지하고 있습니다");
  EXPECT_EQ(v.new_password_tooltip, "다음 비밀번호 만들기 · 현재 연결을 유지합니다");
  // Changing this one flag moves the caption to the next connection's password. The view is
  // computed at the call, so it has to be asked for again.
  s.session_kept = true;
  v = svw::host_card_view(s, kCardsNow);
  EXPECT_EQ(v.password_caption, "다음 연결용 비밀번호");
  EXPECT_EQ(v.connected_note, "현재 연결 종료 후 적용됩니다. 현재 연결은 유지됩니다");
}

TEST_F(SupportCards, TheIdRow) {
  // Only known_id makes the ID known; the other rows tell apart the reasons for having none. Once
  // a lookup is over, receiving that is off or stalled at ten attempts gives "cannot be checked",
  // while receiving that is on still reads as checking.
  struct Case {
    const char* what;
    std::function<void(sp::State&)> set;
    std::string text;
    bool known;
  } cases[] = {
      {"known", [](sp::State& s) { s.known_id = "123456789012"; }, "123 456 789 012", true},
      {"lookup notice", [](sp::State& s) { s.lookup_notice = "x"; }, "이 컴퓨터의 ID를 확인할 수 없습니다", false},
      {"no existing ID", [](sp::State& s) { s.no_existing_id = true; }, "접속받기가 준비되면 ID가 발급됩니다", false},
      {"looking up",
       [](sp::State& s) {
         s.lookup_started = true;
         // With the receiver set the lookup is still running; the later rows that set
         // lookup_started leave it empty, as after a lookup that has ended.
         s.identity_lookup = std::make_unique<qv::Receiver<sp::LookupAnswer>>();
       },
       "이 컴퓨터의 ID를 확인하는 중…", false},
      {"looked up, receiving off",
       [](sp::State& s) {
         s.lookup_started = true;
         s.enabled = false;
       },
       "이 컴퓨터의 ID를 확인할 수 없습니다", false},
      {"looked up, stalled",
       [](sp::State& s) {
         s.lookup_started = true;
         s.attempts = 10;
       },
       "이 컴퓨터의 ID를 확인할 수 없습니다", false},
      {"looked up, receiving on", [](sp::State& s) { s.lookup_started = true; }, "이 컴퓨터의 ID를 확인하는 중…", false},
      {"not looked up, on", [](sp::State&) {}, "이 컴퓨터의 ID를 확인하는 중…", false},
      {"not looked up, off", [](sp::State& s) { s.enabled = false; }, "접속받기를 켜면 ID가 표시됩니다", false},
  };
  for (const auto& c : cases) {
    auto s = page();
    c.set(s);
    const auto v = svw::host_card_view(s, kCardsNow);
    EXPECT_EQ(v.id_text, c.text) << c.what;
    EXPECT_EQ(v.id_known, c.known) << c.what;
  }
}

TEST_F(SupportCards, RecentPartnersAtMostTenNamedOrNot) {
  std::vector<sr::RecentConnection> recent;
  // Eleven entries, one above the limit. i = 9 gives 000000000009 and i = 10 wraps round to the
  // first ID again, so the checks on entries 0 and 9 show that the tail is dropped and the order
  // kept.
  for (int i = 0; i < 11; ++i) recent.push_back({.public_id = "00000000000" + std::to_string(i % 10)});
  recent[0].name = "Office";
  recent[1].name = recent[1].public_id;
  auto s = page();
  const auto v = svw::viewer_card_view(true, recent);
  ASSERT_EQ(v.recent.size(), 10u);
  EXPECT_EQ(v.recent[0].label, "Office · 000000000000");
  EXPECT_EQ(v.recent[1].label, "000000000001") << "a name equal to the ID";
  EXPECT_EQ(v.recent[2].label, "000000000002") << "no name";
  EXPECT_EQ(v.recent[9].public_id, "000000000009");
}

TEST_F(SupportCards, ThePasswordFieldNeedsASignedInUserAndAUsableId) {
  auto s = page();
  // Focus stays requested throughout, so the two take_focus checks differ only in the signed-in
  // argument: a disabled field does not take it.
  s.focus_partner_password = true;
  EXPECT_FALSE(svw::password_row(true, s).enabled) << "no target";
  s.viewer_target = "123456789012";
  auto v = svw::viewer_card_view(false, {});
  EXPECT_FALSE(svw::password_row(false, s).enabled);
  EXPECT_FALSE(svw::password_row(false, s).take_focus);
  EXPECT_EQ(v.connect_label, "로그인하고 연결");
  EXPECT_TRUE(v.connect_enabled);
  v = svw::viewer_card_view(true, {});
  EXPECT_TRUE(svw::password_row(true, s).take_focus);
  EXPECT_EQ(v.connect_label, "연결하기");
  // Another process holds the credential store: no sign-in is offered over what it holds.
  v = svw::viewer_card_view(false, {}, true);
  EXPECT_EQ(v.connect_label, "Checking sign-in…");
  EXPECT_FALSE(v.connect_enabled);
  EXPECT_FALSE(svw::password_row(false, s).enabled);
  EXPECT_TRUE(v.unserved.empty());
  // No sign-in could give a credential for connecting by ID (signed in to a directory
  // that is not the service's own, or a settings file that cannot be read): the button
  // waits, disabled, and the card says why, a failure as one.
  for (const qv_launcher::support::Unserved& why :
       {qv_launcher::support::Unserved{std::string(qv_launcher::support::text::kNoSignInServesDirectory)},
        qv_launcher::support::Unserved{"The client configuration file cannot be read, so no directory is in use: /p/config",
                                       true}}) {
    // Both reasons go through the same three calls. The reason shows when the user is signed out
    // and nothing is being checked; a signed-in user or a running check leaves it empty.
    SCOPED_TRACE(why.why);
    v = svw::viewer_card_view(false, {}, false, why);
    EXPECT_EQ(v.connect_label, "로그인하고 연결");
    EXPECT_FALSE(v.connect_enabled);
    EXPECT_EQ(v.unserved, why.why);
    EXPECT_EQ(v.unserved_failure, why.failure);
    // A sign-in that serves (a company's) connects; one still being read says nothing yet.
    v = svw::viewer_card_view(true, {}, false, why);
    EXPECT_TRUE(v.unserved.empty());
    EXPECT_TRUE(v.connect_enabled);
    EXPECT_TRUE(svw::viewer_card_view(false, {}, true, why).unserved.empty());
  }
}

TEST_F(SupportCards, PageLayoutAndRepaint) {
  // The boundary is inclusive: 740.0 is wide enough, 739.9 is not.
  EXPECT_TRUE(svw::cards_side_by_side(740.0f));
  EXPECT_FALSE(svw::cards_side_by_side(739.9f));

  // With receiving on, nine attempts leave a retry due and ten do not. The three rows after those
  // turn receiving off, so the one thing each adds must be what keeps the page repainting.
  struct Case {
    const char* what;
    std::function<void(sp::State&)> set;
    bool pending;
  } cases[] = {
      {"receiving off, ten failures behind, no viewers",
       [](sp::State& s) {
         s.enabled = false;
         s.attempts = 10;
       },
       false},
      {"receiving on, stalled", [](sp::State& s) { s.attempts = 10; }, false},
      {"receiving on, retries due", [](sp::State& s) { s.attempts = 9; }, true},
      {"a start in flight",
       [](sp::State& s) {
         s.enabled = false;
         starting(s);
       },
       true},
      {"a window",
       [](sp::State& s) {
         s.enabled = false;
         with_window(s);
       },
       true},
      {"a viewer child",
       [](sp::State& s) {
         s.enabled = false;
         s.viewers.push_back({std::make_unique<FakeViewer>(std::make_shared<ViewerCtl>()), true});
       },
       true},
  };
  for (const auto& c : cases) {
    auto s = page();
    c.set(s);
    EXPECT_EQ(qv_launcher::support::repaint_pending(s), c.pending) << c.what;
  }
}

TEST(SupportNotice, TranslatesAroundTheDiagnosticCode) {
  i18n::set_resolved(i18n::Language::Japanese);
  // Only the wording before the code is translated; what follows the prefix must come through
  // unchanged, braces and all.
  EXPECT_EQ(svw::support_notice(std::string(sr::kStartupCodePrefix) + "DirectoryDenied { status: 500 }"),
            "接続受付を開始できません。診断コード: DirectoryDenied { status: 500 }");
  EXPECT_EQ(svw::support_notice(std::string(sr::kRuntimeCodePrefix) + "Mailbox/Preparation"),
            "接続受付が停止しました。診断コード: Mailbox/Preparation");
  i18n::set_resolved(i18n::Language::English);
  EXPECT_EQ(svw::support_notice("접속받기가 꺼졌습니다"), "Receiving connections is off");
  // Text with no catalogue entry comes back as given, so an unknown notice can still be shown.
  EXPECT_EQ(svw::support_notice("not in the catalogue"), "not in the catalogue");
}

}  // namespace
