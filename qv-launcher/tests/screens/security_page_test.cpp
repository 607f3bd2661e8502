// The Security page's view: what it says of the running host's requests and viewers,
// of the account's access, and what the disconnect dialog asks; texts from outside
// drawn as plain text.
#include "screens/security_page.hpp"

#include <gtest/gtest.h>

#include "core/i18n.hpp"
#include "core/i18n_test_helper.hpp"
#include "qv_net/origins.hpp"

namespace qv_launcher::security_page {
namespace {

using qv_stream::host_actions::Viewer;
using qv_stream::host_approval::PendingInfo;

// Each test starts in English, since some switch the language midway. The kept_ member is
// constructed before SetUp changes the language and destroyed after the test body has run.
class SecurityPageView : public ::testing::Test {
 protected:
  void SetUp() override { i18n::set_resolved(i18n::Language::English); }
  const i18n::testing::KeptLanguage kept_;
};

TEST_F(SecurityPageView, PlainTextKeepsNamesOnOneLineInTheirOwnOrder) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  // Each control character, direction mark, line separator or broken byte becomes exactly one
  // U+FFFD, while ordinary text passes unchanged. The bytes c2 85 encode a single character, so
  // they give one replacement, not two. Some literals are split because a following "b" or "c"
  // would otherwise be read as part of the hex escape. The format string case comes back as it
  // went in, so callers must draw the result as text, not as a format.
  const Case cases[] = {
      {"ordinary name", "Ana's laptop", "Ana's laptop"},
      {"Korean", "민수의 노트북", "민수의 노트북"},
      {"line feed and tab", "evil\nApproved\tname", "evil\uFFFDApproved\uFFFDname"},
      {"escape sequence", "\x1b[2Jname", "\uFFFD[2Jname"},
      {"DEL and C1", "a\x7f" "b\xc2\x85" "c", "a\uFFFDb\uFFFDc"},
      {"right-to-left override", "abc\u202Egpj.exe", "abc\uFFFDgpj.exe"},
      {"isolate and mark", "\u2067x\u2069\u200F", "\uFFFDx\uFFFD\uFFFD"},
      {"line separator", "a\u2028b", "a\uFFFDb"},
      {"broken UTF-8", "a\xff" "b", "a\uFFFDb"},
      {"format string", "%s%n{0}", "%s%n{0}"},
  };
  for (const Case& c : cases) EXPECT_EQ(plain_text(c.in), c.out) << c.name;
}

TEST_F(SecurityPageView, RequestedAccessMatchesOnlyTheExactWords) {
  struct Case {
    std::optional<std::string> permission;
    std::optional<bool> clipboard;
    const char* text;
  };
  // The two halves are decided separately. "view " with a trailing space and "Control" with a
  // capital both count as not reported, yet the clipboard half of "view " still says allowed. An
  // unknown word thus reads the same as a missing one.
  const Case cases[] = {
      {"control", true, "Screen viewing and keyboard/mouse control · Clipboard allowed by account policy"},
      {"view", false, "Screen viewing · Clipboard not allowed by account policy"},
      {"Control", std::nullopt, "Permissions not reported by this host · Clipboard permission not reported"},
      {std::nullopt, std::nullopt, "Permissions not reported by this host · Clipboard permission not reported"},
      {"view ", true, "Permissions not reported by this host · Clipboard allowed by account policy"},
  };
  for (const Case& c : cases) {
    PendingInfo p{.id = "r1", .user_id = "u1", .permission = c.permission, .clipboard = c.clipboard};
    EXPECT_EQ(requested_access(p), c.text) << c.permission.value_or("(none)");
  }
  // An empty request has both halves unreported, so it shows that the separator stays while the
  // English wording goes.
  i18n::set_resolved(i18n::Language::Korean);
  EXPECT_NE(requested_access(PendingInfo{}).find(" · "), std::string::npos);
  EXPECT_EQ(requested_access(PendingInfo{}).find("Permissions"), std::string::npos) << "each part translated";
}

TEST_F(SecurityPageView, RequestsCountDownToTheirExpiryAndCloseAtIt) {
  constexpr std::uint64_t kNow = 1'700'000'000'000;
  struct Case {
    const char* name;
    std::optional<std::uint64_t> expires_at;
    const char* expiry;
    bool enabled;
  };
  // Remaining time is rounded up to whole seconds: 1 ms gives 1 and 1001 ms gives 2, so a request
  // that can still be answered does not show 0. At the expiry instant itself the request is
  // already disabled, and later the count stays at 0 instead of wrapping below it. Without an
  // expiry the request stays enabled and a general note replaces the countdown.
  const Case cases[] = {
      {"1 ms before", kNow + 1, "Expires in 1 seconds", true},
      {"1001 ms before", kNow + 1001, "Expires in 2 seconds", true},
      {"at expiry", kNow, "Expires in 0 seconds", false},
      {"after expiry", kNow - 5000, "Expires in 0 seconds", false},
      {"no expiry", std::nullopt, "This host expires unanswered requests automatically.", true},
  };
  for (const Case& c : cases) {
    Inputs in;
    in.now_ms = kNow;
    in.approvals = ApprovalSnapshot{.pid = 7, .pending = {{.id = "req", .user_id = "acct", .expires_at_ms = c.expires_at}}};
    const View v = view(in);
    ASSERT_EQ(v.requests.size(), 1u) << c.name;
    EXPECT_EQ(v.requests[0].expiry, c.expiry) << c.name;
    EXPECT_EQ(v.requests[0].enabled, c.enabled) << c.name;
    EXPECT_EQ(v.requests[0].account, "Authenticated account ID: acct") << c.name;
  }

  // An absent snapshot and an empty one mean different things: no channel to ask, as against a
  // channel with nothing pending. Each has its own note.
  Inputs none;
  EXPECT_EQ(view(none).requests_note,
            "No live local approval channel reported. This does not verify the unattended service's approval policy.");
  none.approvals = ApprovalSnapshot{};
  EXPECT_EQ(view(none).requests_note, "No requests waiting for approval.");
}

TEST_F(SecurityPageView, ViewersAreListedWithWhatTheHostReports) {
  Inputs in;
  EXPECT_EQ(view(in).viewers_note,
            "No compatible ordinary-host control channel reported. Use the unattended host's local sharing controls "
            "for service sessions.");
  // A host that is running but cannot list its viewers gets a third state: a note in place of the
  // list, and no way to disconnect all.
  in.host = qv_stream::host_actions::Snapshot{.pid = 9, .supports_viewer_list = false};
  EXPECT_EQ(view(in).viewers_note,
            "This host does not report individual connections. Update the host to use these controls.");
  EXPECT_FALSE(view(in).disconnect_all_enabled);

  // Once listing is supported the note disappears even for an empty list, so a missing note does
  // not mean that there are viewers.
  in.host->supports_viewer_list = true;
  View empty = view(in);
  EXPECT_FALSE(empty.viewers_note);
  EXPECT_TRUE(empty.viewers.empty());
  EXPECT_FALSE(empty.disconnect_all_enabled) << "nothing to disconnect";

  // The carriage return and line feed are replaced one by one, giving two U+FFFD and keeping the
  // name on one line. Of the 32-character id only the first eight characters, 01234567, appear in
  // the label.
  Viewer named{.target_id = "0123456789abcdef0123456789abcdef", .display_name = "Bob\r\nHost: On"};
  // Access flags have three states: true shows On, false shows Off, and an empty optional shows
  // Not reported, never Off.
  named.access = {.account_id = "acct-1", .input = true, .clipboard = false, .files = std::nullopt};
  Viewer bare{.target_id = "abc"};
  in.host->viewers = {named, bare};
  const View v = view(in);
  ASSERT_EQ(v.viewers.size(), 2u);
  EXPECT_EQ(v.viewers[0].name, "Bob\uFFFD\uFFFDHost: On");
  EXPECT_EQ(v.viewers[0].account, "Authenticated account ID: acct-1");
  EXPECT_EQ(v.viewers[0].access, "Effective access — input: On; clipboard: Off; files: Not reported");
  EXPECT_EQ(v.viewers[0].connection, "Connection 01234567");
  EXPECT_EQ(v.viewers[1].name, "Unnamed viewer");
  EXPECT_EQ(v.viewers[1].account, "Authenticated account ID: No managed account identity");
  EXPECT_EQ(v.viewers[1].access, "Effective access — input: Not reported; clipboard: Not reported; files: Not reported");
  EXPECT_EQ(v.viewers[1].connection, "Connection abc") << "a short id is shown whole";
  EXPECT_TRUE(v.disconnect_enabled);
  EXPECT_TRUE(v.disconnect_all_enabled);

  // The viewers are still listed here, so the waiting flag alone turns off both the single and the
  // common disconnect.
  in.disconnect_waiting = true;
  EXPECT_FALSE(view(in).disconnect_enabled) << "while a disconnect waits for its receipt";
  EXPECT_FALSE(view(in).disconnect_all_enabled);
}

TEST_F(SecurityPageView, AccountRowsFollowTheDirectoryAndTheRole) {
  const std::string hosted(qv_net::kHostedDirectory);
  struct Case {
    const char* name;
    std::optional<std::string> directory;
    std::optional<std::string> company;
    std::string role;
    bool manage;
    bool sign_in_methods;
  };
  // Managing users needs all of these: an accepted directory, a selected company, an id without a
  // dot as in "ws.1", and a role spelled exactly "admin" or "owner". Sign-in methods depend on the
  // directory alone, so a plain member still gets them.
  const Case cases[] = {
      {"no directory", std::nullopt, "ws1", "admin", false, false},
      {"admin", hosted, "ws1", "admin", true, true},
      {"owner", hosted, "ws1", "owner", true, true},
      {"Admin is not admin", hosted, "ws1", "Admin", false, true},
      {"member", hosted, "ws1", "member", false, true},
      {"no company selected", hosted, std::nullopt, "admin", false, true},
      {"dotted workspace id", hosted, "ws.1", "admin", false, true},
      {"directory not accepted", "ws://192.0.2.1:9", "ws1", "admin", false, false},
  };
  for (const Case& c : cases) {
    Inputs in;
    in.directory = c.directory;
    in.selected_company = c.company;
    // The company is listed even when none is selected. In that case "ws1" with the admin role is
    // present, which shows that the missing selection by itself withholds user management.
    in.companies = {{.id = c.company.value_or("ws1"), .name = "One", .role = c.role}};
    const View v = view(in);
    EXPECT_EQ(v.manage_users.has_value(), c.manage) << c.name;
    EXPECT_EQ(v.sign_in_methods, c.sign_in_methods) << c.name;
  }
  Inputs signed_out;
  EXPECT_EQ(view(signed_out).signed_in, "No verified signed-in account");
  signed_out.email = "ana@example.com";
  // A pending browser hand-off disables the account rows even though an email is now known.
  signed_out.browser_pending = true;
  EXPECT_EQ(view(signed_out).signed_in, "Signed-in account: ana@example.com");
  EXPECT_FALSE(view(signed_out).account_rows_enabled);
  // The hand-off's text comes from the pump in English and is shown translated.
  signed_out.browser_notice = "Opening the account confirmation page…";
  // The notice was stored before the language changed, so the translation must happen when the
  // view is built.
  i18n::set_resolved(i18n::Language::Japanese);
  EXPECT_EQ(view(signed_out).browser_notice, "アカウント確認ページを開いています…");
}

TEST_F(SecurityPageView, TheDialogNamesOneConnectionOrCountsTheViewersShown) {
  security::DisconnectConfirmation c;
  // With no target set, the count comes from the viewers held in the confirmation itself, here
  // three. Once a target is set the message names that connection and the list no longer affects
  // it; its id is cut to eight characters, as on the page.
  c.shown.viewers = {Viewer{.target_id = "aaaaaaaa11"}, Viewer{.target_id = "b"}, Viewer{.target_id = "c"}};
  EXPECT_EQ(dialog_view(c).message, "Disconnect the 3 viewer(s) shown when you opened this dialog.");
  c.target = "0123456789abcdef";
  EXPECT_EQ(dialog_view(c).message, "Only connection 01234567 will be disconnected.");
  c.target = "abc";
  EXPECT_EQ(dialog_view(c).message, "Only connection abc will be disconnected.");
}

}  // namespace
}  // namespace qv_launcher::security_page
