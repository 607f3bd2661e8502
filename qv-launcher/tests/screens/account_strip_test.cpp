/*
 * Checks how the account strip turns what is known about the sign-in into a title, a subtitle, an
 * initial, tooltips and the effect of its button. view is a plain function of its Inputs and a
 * translation function, so the table and the translation test need no window. The drawn test
 * passes the same View to draw in a headless interface and rests the pointer on it to see when a
 * tooltip appears. The last test covers the upper-casing that full Unicode mappings need for the
 * initial.
 */
#include "screens/account_strip.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "headless_ui.hpp"
#include "widgets/fonts_test_helper.hpp"
#include "widgets/utf8.hpp"

namespace qv_launcher::account_strip {
namespace {

// Returns the text unchanged, so the table can hold the launcher's English source texts.
std::string as_written(std::string_view s) { return std::string(s); }
// A stand-in translation that shows which texts went through it.
std::string marked(std::string_view s) { return "<" + std::string(s) + ">"; }

// The plan text is filled in for each profile, yet the strip may show it only when entitlements is
// true: without them, and without a team, the subtitle reads "Plan unavailable".
ProfileFacts profile(std::string email, std::optional<AccountTeam> team = std::nullopt, bool entitlements = false) {
  return ProfileFacts{std::move(email), std::move(team), entitlements, "Personal · Full access"};
}

// One state of the sign-in and the whole View expected from it. The expected columns follow a few
// rules that hold across the table, noted at the fields.
struct StripCase {
  const char* name;
  Inputs in;
  const char* title;
  const char* subtitle;
  // Upper case of the first character of the title, which can be longer than one character: "ß"
  // gives "SS".
  const char* initial;
  // True where the title is an account's or company's own name, false where it is a fixed text
  // such as "Signed out" or "Company access".
  bool compact;
  // Follows from holding a viewer credential or company access, except while the store is still
  // being checked, when it stays false.
  bool online;
  // Title and subtitle on two lines when compact, otherwise the subtitle alone, since a fixed
  // title needs no repeating.
  const char* tooltip;
  const char* button_tooltip;
  // None while the store is checked or a sign-in runs; otherwise SignOut when online, SignIn when
  // hosted, and None in local mode. The tooltip can differ from this: with a credential and a
  // sign-in running it still reads "Sign out" although a click does nothing.
  Click button;
};

// Several rows set facts that compete, to fix which one wins. A store still being checked hides
// both a profile and company access; a refused credential comes next and also hides both, but
// leaves the company's sign-out in place. Inputs carries no version, so "v0.1.0" comes from view
// itself, as the subtitle when there is nothing more to say.
const StripCase kCases[] = {
    {"local mode", {}, "Local mode", "v0.1.0", "L", false, false, "v0.1.0",
     "Local connections do not need an account", Click::None},
    {"hosted, signed out", {.hosted = true}, "Signed out", "v0.1.0", "S", false, false, "v0.1.0", "Sign in",
     Click::SignIn},
    // The store is held by another process: nothing read yet, so no sign-in offered over it.
    {"hosted, store busy", {.checking_sign_in = true, .hosted = true}, "Checking sign-in…", "v0.1.0", "C", false,
     false, "v0.1.0", "Checking sign-in…", Click::None},
    // The same while company access is known or a profile was read before: the store may
    // hold a sign-in that comes first.
    {"store busy, company access",
     {.checking_sign_in = true, .company_access = true, .hosted = true, .company_name = "ada@initech.example",
      .workspace_selected = true, .first_account_team = AccountTeam{"w", "Initech", "owner"}},
     "Checking sign-in…", "v0.1.0", "C", false, false, "v0.1.0", "Checking sign-in…", Click::None},
    {"store busy, profile read before", {.profile = profile("dora@x.io"), .checking_sign_in = true, .hosted = true},
     "Checking sign-in…", "v0.1.0", "C", false, false, "v0.1.0", "Checking sign-in…", Click::None},
    // A saved sign-in that cannot be used says why, over a profile read before it was refused
    // and over the company's identity; company access keeps its sign-out.
    {"saved sign-in refused",
     {.profile = profile("dora@x.io"),
      .credential_refused = "The credential folder cannot be used: /p",
      .hosted = true},
     "Sign-in unavailable", "The credential folder cannot be used: /p", "S", false, false,
     "The credential folder cannot be used: /p", "Sign in", Click::SignIn},
    {"saved sign-in refused, company access",
     {.credential_refused = "The credential folder cannot be used: /p", .company_access = true, .hosted = true,
      .company_name = "Initech", .workspace_selected = true},
     "Sign-in unavailable", "The credential folder cannot be used: /p", "S", false, true,
     "The credential folder cannot be used: /p", "Sign out", Click::SignOut},
    {"saved sign-in refused, company access, personal space",
     {.credential_refused = "The credential folder cannot be used: /p", .company_access = true, .hosted = true,
      .company_name = "Initech", .first_account_team = AccountTeam{"w", "Initech", "owner"}},
     "Sign-in unavailable", "The credential folder cannot be used: /p", "S", false, true,
     "The credential folder cannot be used: /p", "Sign out", Click::SignOut},
    {"credential, refresh running", {.viewer_credential = true, .hosted = true, .refresh_in_progress = true},
     "Identity not verified", "Verifying account…", "I", false, true, "Verifying account…", "Sign out",
     Click::SignOut},
    {"credential, no details", {.viewer_credential = true, .hosted = true}, "Identity not verified",
     "Account details unavailable", "I", false, true, "Account details unavailable", "Sign out", Click::SignOut},
    {"profile, admin of a team",
     {.profile = profile("ada@example.com", AccountTeam{"t1", "Acme", "admin"}), .viewer_credential = true,
      .hosted = true},
     "ada@example.com", "Acme · Administrator", "A", true, true, "ada@example.com\nAcme · Administrator", "Sign out",
     Click::SignOut},
    {"profile, unknown role", {.profile = profile("b@x.io", AccountTeam{"t", "Lab", "guest"}), .hosted = true},
     "b@x.io", "Lab · Role unavailable", "B", true, false, "b@x.io\nLab · Role unavailable", "Sign in",
     Click::SignIn},
    {"profile without teams or entitlements", {.profile = profile("c@x.io"), .viewer_credential = true},
     "c@x.io", "Plan unavailable", "C", true, true, "c@x.io\nPlan unavailable", "Sign out", Click::SignOut},
    {"profile with entitlements", {.profile = profile("c@x.io", std::nullopt, true), .viewer_credential = true},
     "c@x.io", "Personal · Full access", "C", true, true, "c@x.io\nPersonal · Full access", "Sign out",
     Click::SignOut},
    {"stored name, refresh failed", {.account_name = "dora@x.io", .refresh_in_progress = true, .refresh_failed = true},
     "dora@x.io", "Account refresh failed", "D", true, false, "dora@x.io\nAccount refresh failed",
     "Local connections do not need an account", Click::None},
    {"stored name, checking", {.account_name = "dora@x.io", .hosted = true, .refresh_in_progress = true},
     "dora@x.io", "Checking account…", "D", true, false, "dora@x.io\nChecking account…", "Sign in", Click::SignIn},
    {"stored name only", {.account_name = "dora@x.io"}, "dora@x.io", "v0.1.0", "D", true, false, "dora@x.io\nv0.1.0",
     "Local connections do not need an account", Click::None},
    {"company access, no memberships",
     {.company_access = true, .hosted = true, .company_name = "Initech", .workspace_selected = true}, "Initech",
     "Company · Signed in", "I", true, true, "Initech\nCompany · Signed in", "Sign out", Click::SignOut},
    {"company access, a membership",
     {.company_access = true, .company_name = "Initech", .first_account_team = AccountTeam{"w", "Initech", "owner"}},
     "Initech", "Initech · Owner", "I", true, true, "Initech\nInitech · Owner", "Sign out", Click::SignOut},
    // A company name is not this account's while the personal space shows under a credential.
    {"credential, personal space, company known",
     {.viewer_credential = true, .company_access = true, .company_name = "Initech", .workspace_selected = false},
     "Identity not verified", "Company · No active memberships", "I", false, true, "Company · No active memberships",
     "Sign out", Click::SignOut},
    {"company access without a name", {.company_access = true}, "Company access", "Company · No active memberships",
     "C", false, true, "Company · No active memberships", "Sign out", Click::SignOut},
    {"sign-in running", {.hosted = true, .sign_in_in_progress = true}, "Signed out", "v0.1.0", "S", false, false,
     "v0.1.0", "Sign-in is in progress", Click::None},
    {"sign-in running with a credential", {.viewer_credential = true, .sign_in_in_progress = true},
     "Identity not verified", "Account details unavailable", "I", false, true, "Account details unavailable",
     "Sign out", Click::None},
    {"initial of a diaeresis", {.account_name = "äbc@x.io"}, "äbc@x.io", "v0.1.0", "Ä", true, false,
     "äbc@x.io\nv0.1.0", "Local connections do not need an account", Click::None},
    {"initial of a sharp s", {.account_name = "ßx@x.io"}, "ßx@x.io", "v0.1.0", "SS", true, false, "ßx@x.io\nv0.1.0",
     "Local connections do not need an account", Click::None},
};

TEST(AccountStrip, Table) {
  for (const StripCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // The name of the row is in the trace, so a failure in one of the checks below can be traced
    // to its state.
    const View s = view(c.in, as_written);
    EXPECT_EQ(s.title, c.title);
    EXPECT_EQ(s.subtitle, c.subtitle);
    EXPECT_EQ(s.initial, c.initial);
    EXPECT_EQ(s.compact, c.compact);
    EXPECT_EQ(s.online, c.online);
    EXPECT_EQ(s.text_tooltip, c.tooltip);
    EXPECT_EQ(s.button_tooltip, c.button_tooltip);
    EXPECT_EQ(s.button, c.button);
  }
}

// The company's name is kept as written; its role reads in the interface language, as
// the Account page shows it.
TEST(AccountStrip, FixedTextsAndRolesTranslatedNamesNot) {
  const View local = view(Inputs{}, marked);
  EXPECT_EQ(local.title, "<Local mode>");
  EXPECT_EQ(local.subtitle, "v0.1.0");
  EXPECT_EQ(local.initial, "<");  // the initial is of the title as shown
  EXPECT_EQ(local.button_tooltip, "<Local connections do not need an account>");

  // The account and team bear names that could pass for interface texts. If either went through
  // the translation it would come back in angle brackets.
  const View member =
      view(Inputs{.profile = profile("Settings", AccountTeam{"t", "Remote", "member"})}, marked);
  EXPECT_EQ(member.title, "Settings");
  EXPECT_EQ(member.subtitle, "Remote · <Member>");
  // The same word on both sides of the rule: a team called "Member" stays bare while the role
  // beside it is bracketed.
  const Inputs company{.company_access = true, .first_account_team = AccountTeam{"w", "Member", "admin"}};
  EXPECT_EQ(view(company, marked).subtitle, "Member · <Administrator>");
  EXPECT_EQ(view(Inputs{.profile = profile("e@x.io")}, marked).subtitle, "<Plan unavailable>");
}

// The strip as the navigation column draws it, the pointer resting on its lines: a tooltip
// only where a line is drawn shortened, and then the lines whole.
TEST(AccountStripDrawn, ATooltipOnlyWhereALineIsShortened) {
  // Two teams with the same role and different lengths, so the length of the name alone decides
  // whether the line fits.
  const AccountTeam acme{"t", "Acme", "member"}, holdings{"t", "Acme Industrial Holdings", "member"};
  const std::string refused = "The credential folder cannot be used: /home/viewer/.config/quorvel/credentials";
  const struct {
    const char* name;
    Inputs in;
    std::optional<std::string> tooltip;
  } cases[] = {
      {"an account drawn whole", {.profile = profile("viewer@example.test", acme)}, std::nullopt},
      {"an account name shortened", {.profile = profile("viewer.with.a.long.name@example.test", acme)},
       "viewer.with.a.long.name@example.test\nAcme · Member"},
      {"a team shortened", {.profile = profile("viewer@example.test", holdings)},
       "viewer@example.test\nAcme Industrial Holdings · Member"},
      {"a fixed title over a version", {.hosted = true}, std::nullopt},
      {"a subtitle alone shortened", {.credential_refused = refused, .hosted = true}, refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::HeadlessUi ui;
    // Each case starts from fresh fonts, and the reset at the end leaves none of this test's font
    // state to later tests.
    fonts::reset_fonts();
    const View v = view(c.in, as_written);
    // In the launcher's faces, with what the frames before asked of the atlas.
    auto frame = [&] {
      // A failed ASSERT leaves only this lambda, not the test: the failure is recorded, nothing is
      // drawn in that frame, and the loop goes on.
      ASSERT_TRUE(fonts::update_fonts_with_limit(1.0f, 16384));
      ui.frame([&] { draw(v, 0, 208, 672.5f, 760); });
    };
    // The first frame is needed to learn where the title is drawn. The pointer then goes to its
    // centre, and three more frames run with it at rest before the tooltip is looked for.
    frame();
    const Recorded* area = ui.recorder.control(v.title);
    ASSERT_TRUE(area);
    ui.pointer(area->center(), false);
    for (int i = 0; i < 3; ++i) frame();
    EXPECT_EQ(ui.tooltip() != nullptr, c.tooltip.has_value());
    if (c.tooltip) {
      EXPECT_TRUE(ui.tooltip_shows(*c.tooltip));
    }
  }
  fonts::reset_fonts();
}

// The second argument is returned when the text is empty. Otherwise the first character is mapped
// in full, so one character may become several, and a script without case, such as Hangul, gives
// the character itself.
TEST(Utf8Upper, FullMappings) {
  EXPECT_EQ(utf8::upper_initial("", "Z"), "Z");
  EXPECT_EQ(utf8::upper_initial("zed", "Z"), "Z");
  EXPECT_EQ(utf8::upper_initial("ǆ", "Z"), "Ǆ");
  EXPECT_EQ(utf8::upper_initial("ﬃx", "Z"), "FFI");  // three characters
  // One small letter with two marks has no single capital: it becomes a capital iota followed by
  // two combining marks.
  EXPECT_EQ(utf8::upper_initial("\u0390", "Z"), "\u0399\u0308\u0301");
  EXPECT_EQ(utf8::upper_initial("계정", "Z"), "계");
  EXPECT_EQ(utf8::upper_initial("\xff", "Z"), "\xEF\xBF\xBD");  // malformed: U+FFFD
  EXPECT_EQ(utf8::upper_initial("𐐨", "Z"), "𐐀");  // beyond the basic plane
}

}  // namespace
}  // namespace qv_launcher::account_strip
