/*
 * Checks the account page in two layers: what ap::view works out from a set of Inputs, and what
 * ap::draw then shows and returns. Small builders make two starting points, a personal sign-in and
 * company access alone, and the tests copy and alter them into tables of cases. The drawn tests
 * run frames in a headless window, find controls and texts through its recorder, and read the
 * outcome of a click as an Action. The interface language is set through a free function and
 * outlives a call to view, so a test that changes it puts English back before it ends.
 */
#include "screens/account_page.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/i18n.hpp"
#include "domain/enrollment.hpp"
#include "headless_ui.hpp"
#include "qv_net/origins.hpp"
#include "widgets/color.hpp"

namespace ap = qv_launcher::account_page;
namespace actions = qv_launcher::actions;
using qv_launcher::Action;
using qv_launcher::AccountProfile;
using qv_launcher::AccountTeam;
using qv_launcher::Workspace;
using qv_launcher::testing::HeadlessUi;
using qv_signal::login::AccountEntitlements;
using qv_signal::login::HostLimit;
using qv_stream::team_directory::AccessKind;
using Destination = qv_stream::account_browser::Destination;

namespace {

const std::string kHosted(qv_net::kHostedDirectory);

// Both arguments are optional so that a case names just what it is about. Without entitlements the
// plan card has nothing to show and falls back to "Plan details unavailable".
AccountProfile profile(std::vector<AccountTeam> teams = {}, std::optional<AccountEntitlements> e = std::nullopt) {
  AccountProfile p;
  p.signed_in = true;
  p.email = "ada@example.com";
  p.teams = std::move(teams);
  p.entitlements = std::move(e);
  return p;
}

// A workspace that is not a guest's carries no access kind at all, rather than some other kind.
// The expiry counts seconds from 1970 in UTC, so 0 is a real time, shown as 1970-01-01 00:00, and
// is different from the default of no expiry.
Workspace workspace(std::string id, std::string name, bool guest = false, std::optional<std::int64_t> expiry = {}) {
  return Workspace{std::move(id), std::move(name), guest ? std::optional(AccessKind::Guest) : std::nullopt, expiry};
}

// Signed in to the hosted service with a profile and nothing else.
ap::Inputs signed_in() {
  // With no company access and no selected workspace this lands on the personal space card. The
  // enrollment authority is filled in because the form refuses to send without one; tests of the
  // refusal replace it with an error.
  ap::Inputs in;
  in.signed_in = true;
  in.hosted = true;
  in.profile = profile();
  in.directory = kHosted;
  in.enrollment.authority = "https://quorvel.example/";
  return in;
}

// Company access without a personal sign-in, the given workspace selected.
ap::Inputs company(std::string selected, std::vector<Workspace> workspaces, std::vector<AccountTeam> memberships) {
  // The personal sign-in flag stays unset here, which is what leads to the verify card once no
  // workspace is selected. The first argument always makes a selection, so tests that want the
  // personal space reset selected_workspace afterwards.
  ap::Inputs in;
  in.hosted = true;
  in.company_access = true;
  in.team_email = "guest@corp.example";
  in.directory = kHosted;
  in.selected_workspace = std::move(selected);
  in.workspaces = std::move(workspaces);
  in.memberships = std::move(memberships);
  return in;
}

// Keeps the order of the rows, so a comparison with an expected list checks the order as well as
// which rows are there.
std::vector<std::string> labels(const std::vector<ap::Row>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.label);
  return out;
}

// The tests on this fixture look at the result of ap::view and draw nothing. They need a known
// language because view itself translates some texts, such as the status line and the guest
// expiry.
class AccountPage : public ::testing::Test {
 protected:
  // Runs before each test of the fixture, so a test that stopped early while another language was
  // set cannot change what the next one reads.
  void SetUp() override { qv_launcher::i18n::set_resolved(qv_launcher::i18n::Language::English); }
};

// The expected sentences are compared whole, so a change of wording on the page has to be made
// here too.
constexpr const char* kNoCompanyInvitation =
    "No companies available. Use the same Quorvel account on the web to check company invitations or how to create "
    "a company, then refresh.";
constexpr const char* kCompanyNotHereYet =
    "This account's company is not available here yet. Check company membership on the web with the same Quorvel "
    "account, then refresh.";
constexpr const char* kNoSignInServes =
    "No sign-in serves this directory. A personal sign-in needs the Quorvel service's own directory (Settings, "
    "Network).";
constexpr const char* kNoCompanyService =
    "This directory has no company service. Company spaces need the Quorvel service's own directory (Settings, "
    "Network).";
constexpr const char* kGuestMissing =
    "If guest access is missing, check that you accepted the invitation and that it has not expired, then refresh. "
    "Access may also have been revoked.";

// Each case is a full set of Inputs with what the account card must then hold. The variants are
// copied from one another after earlier changes, so the order of the statements matters: cached,
// for example, starts from not_fetched and therefore has no profile, which leaves the saved
// address as the e-mail to show.
TEST_F(AccountPage, AccountCardFollowsWhoIsSignedInAndWhatTheyOwn) {
  struct Case {
    const char* name;
    ap::Inputs in;
    std::optional<std::string> email;
    bool previously_verified;
    bool guest_sign_in;
    std::vector<std::string> no_company;
    std::vector<std::string> rows;
  };
  auto owner_in_profile = signed_in();
  // The same ownership is given once through the profile's teams and once through the company
  // memberships, as either source must be enough to drop the row for creating a company. The two
  // cases differ in the guest sign-in, which company access takes away.
  owner_in_profile.profile = profile({{"t1", "Acme", "owner"}});
  auto owner_in_memberships = signed_in();
  owner_in_memberships.company_access = true;
  owner_in_memberships.memberships = {{"t1", "Acme", "owner"}};
  auto capital_owner = signed_in();
  // Role names are matched by exact case. "Owner" still counts as a team, so the card says the
  // company is not here yet, but it does not count as ownership, so the row for creating a company
  // stays.
  capital_owner.profile = profile({{"t1", "Acme", "Owner"}});
  auto not_fetched = signed_in();
  not_fetched.profile.reset();
  auto cached = not_fetched;
  // An address from this field is shown with previously_verified set, since no fetched profile
  // stands behind it. It is the one case in the table where that flag is expected.
  cached.verified_email = "cached@example.com";
  auto team_only = company("w1", {}, {});
  team_only.selected_workspace.reset();
  auto team_without_email = team_only;
  team_without_email.team_email.reset();
  auto no_directory = signed_in();
  no_directory.directory.reset();
  auto other_directory = signed_in();
  // The hosted flag stays true while the directory is another one. The web rows go because they
  // depend on the directory itself, while the guest sign-in and the invitation text remain, as
  // they do when there is no directory.
  other_directory.directory = "wss://directory.invalid";
  auto self_hosted = signed_in();
  self_hosted.hosted = false;
  self_hosted.directory = "192.0.2.7:7000";
  auto self_hosted_company = team_only;
  // With company access already saved, a self-hosted directory gives the guest and invitation
  // hints instead of the sentence that there is no company service. Compare the self_hosted case,
  // which differs by having a personal sign-in and no company access.
  self_hosted_company.hosted = false;
  self_hosted_company.directory = "192.0.2.7:7000";
  auto with_workspace = signed_in();
  with_workspace.company_access = true;
  // One listed workspace is enough to clear the no_company texts, even though none is selected.
  with_workspace.workspaces = {workspace("w1", "Acme")};

  // The view holds row labels as Korean catalogue keys whatever the language is; drawing
  // translates them. That is why these lists are Korean under an English interface, while the
  // drawn tests look for "Security".
  const std::vector<std::string> all_rows = {"계정·프로필·초대", "보안", "새 회사 만들기"};
  const Case cases[] = {
      {"no memberships", signed_in(), "ada@example.com", false, true, {kNoCompanyInvitation}, all_rows},
      {"owner in the profile's teams", owner_in_profile, "ada@example.com", false, true, {kCompanyNotHereYet},
       {"계정·프로필·초대", "보안"}},
      {"owner among the company memberships", owner_in_memberships, "ada@example.com", false, false,
       {kCompanyNotHereYet}, {"계정·프로필·초대", "보안"}},
      {"\"Owner\" is no owner", capital_owner, "ada@example.com", false, true, {kCompanyNotHereYet}, all_rows},
      {"profile not fetched, nothing cached", not_fetched, std::nullopt, false, true, {kNoCompanyInvitation}, all_rows},
      {"cached e-mail", cached, "cached@example.com", true, true, {kNoCompanyInvitation}, all_rows},
      {"company access only", team_only, "guest@corp.example", false, false, {kGuestMissing, kNoCompanyInvitation},
       all_rows},
      {"company access, no company e-mail", team_without_email, std::nullopt, false, false,
       {kGuestMissing, kNoCompanyInvitation}, all_rows},
      {"no directory", no_directory, "ada@example.com", false, true, {kNoCompanyInvitation}, {}},
      {"not the hosted service's directory", other_directory, "ada@example.com", false, true,
       {kNoCompanyInvitation}, {}},
      {"a self-hosted directory", self_hosted, "ada@example.com", false, false, {kNoCompanyService}, {}},
      {"a self-hosted directory, company access saved", self_hosted_company, "guest@corp.example", false, false,
       {kGuestMissing, kNoCompanyInvitation}, {}},
      {"a workspace to choose", with_workspace, "ada@example.com", false, false, {}, all_rows},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto v = ap::view(c.in);
    // The lines below dereference the account card, so a missing one has to end the test here
    // instead of merely being noted.
    ASSERT_TRUE(v.account);
    EXPECT_EQ(v.account->email, c.email);
    EXPECT_EQ(v.account->previously_verified, c.previously_verified);
    EXPECT_EQ(v.account->guest_sign_in, c.guest_sign_in);
    EXPECT_EQ(v.account->no_company, c.no_company);
    EXPECT_EQ(labels(v.account->web_rows), c.rows);
  }
}

// Follows one set of Inputs from a finished hand-off to a pending one. The notice becomes the
// status line in both states; the pending flag is what adds the spinner and disables the rows.
TEST_F(AccountPage, WebRowsOpenTheirPagesAndWaitWhileARequestIsPending) {
  auto in = signed_in();
  in.browser_notice = "Review your account and selected company in the browser, then confirm to continue.";
  auto v = ap::view(in);
  EXPECT_EQ(v.status, in.browser_notice);
  EXPECT_FALSE(v.status_spinner);
  // The pump writes the hand-off's text in English; the page shows it in the interface language.
  qv_launcher::i18n::set_resolved(qv_launcher::i18n::Language::Korean);
  EXPECT_EQ(ap::view(in).status, "브라우저에서 계정과 선택한 회사를 확인한 뒤 확인을 눌러 계속하세요.");
  qv_launcher::i18n::set_resolved(qv_launcher::i18n::Language::English);
  // The loop below indexes three rows against three destinations, so the count is settled first.
  ASSERT_EQ(v.account->web_rows.size(), 3u);
  const Destination expected[] = {Destination::Account, Destination::Security, Destination::TeamStart};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& row = v.account->web_rows[i];
    EXPECT_TRUE(row.enabled);
    ASSERT_TRUE(row.action);
    // std::get throws if the row holds another kind of action, which fails the test. The rows of
    // the account card concern the account and not a company, so no workspace goes with them.
    const auto& open = std::get<actions::OpenAccountBrowser>(*row.action);
    EXPECT_EQ(open.destination, expected[i]);
    EXPECT_FALSE(open.workspace);
  }
  in.browser_pending = true;
  v = ap::view(in);
  EXPECT_TRUE(v.status_spinner);
  for (const auto& row : v.account->web_rows) EXPECT_FALSE(row.enabled) << row.label;
  // The job keeps its line in English; the page shows it in the interface language.
  in.browser_notice = "Verifying your Quorvel account and selected company…";
  qv_launcher::i18n::set_resolved(qv_launcher::i18n::Language::Korean);
  v = ap::view(in);
  qv_launcher::i18n::set_resolved(qv_launcher::i18n::Language::English);
  EXPECT_EQ(v.status, "Quorvel 계정과 선택한 회사를 확인하는 중…");
}

// The retry depends on the notice beginning with "Sign-out incomplete." including the full stop.
// The second case shows that text may follow it, and the third that the same words without the
// stop do not count. The notice itself is passed on unchanged in every case.
TEST_F(AccountPage, OnlyTheExactIncompleteSignOutTextOffersTheRetry) {
  const struct {
    std::optional<std::string> notice;
    bool retry;
  } cases[] = {
      {"Sign-out incomplete.", true},
      {"Sign-out incomplete. Saved access could not be removed; retry sign-out before starting a new session: x", true},
      {"Sign-out incomplete", false},
      {"Company access was removed.", false},
      {std::nullopt, false},
  };
  for (const auto& c : cases) {
    auto in = signed_in();
    in.company_notice = c.notice;
    const auto v = ap::view(in);
    EXPECT_EQ(v.company_notice, c.notice);
    EXPECT_EQ(v.retry_sign_out, c.retry) << c.notice.value_or("(none)");
  }
  // Without the account card the notice is not shown at all.
  ap::Inputs local;
  local.company_notice = "Sign-out incomplete.";
  const auto v = ap::view(local);
  EXPECT_FALSE(v.account);
  EXPECT_FALSE(v.company_notice);
  EXPECT_FALSE(v.retry_sign_out);
}

// Without an e-mail the card says it is checking only while a profile refresh runs;
// otherwise what is known of the account and, where no refresh could bring its details,
// why. An unreadable settings file is named once: in the card that would offer a sign-in,
// or on the account card when a company space stands there instead.
TEST_F(AccountPage, WithoutAnEmailTheAccountCardSaysWhatIsKnown) {
  constexpr const char* kUnverified = "Identity not verified";
  const std::string unreadable =
      "The client configuration file cannot be read, so no directory is in use: /p/client.conf";
  // The later cases are built by adding one change at a time, so each copy keeps what the earlier
  // ones removed. All of them lack a profile, and with it the e-mail that would otherwise fill the
  // line under test.
  auto bare = signed_in();
  bare.profile.reset();
  auto refreshing = bare;
  refreshing.profile_refreshing = true;
  auto failed = bare;
  failed.profile_notice = "Account refresh failed. Check your connection and try again.";
  auto self_hosted = bare;
  self_hosted.hosted = false;
  self_hosted.directory = "192.0.2.7:7000";
  auto no_directory = self_hosted;
  no_directory.directory.reset();
  auto spoiled = no_directory;
  // Without a directory the space card would be Local, as in the case before. The unreadable file
  // turns it into VerifyCompany, which then carries the explanation, so no_details stays empty on
  // the account card.
  spoiled.settings_unreadable = "/p/client.conf";
  auto spoiled_company = spoiled;
  spoiled_company.company_access = true;
  spoiled_company.workspaces = {workspace("w1", "Acme")};
  // With a company selected, its card takes the place where the sign-in would be offered, so the
  // unreadable file has to be named on the account card instead.
  spoiled_company.selected_workspace = "w1";
  auto company_only = company("w1", {}, {});
  company_only.selected_workspace.reset();
  company_only.team_email.reset();
  const struct {
    const char* name;
    ap::Inputs in;
    bool checking;
    std::optional<std::string> standing;
    std::optional<std::string> no_details;
    ap::SpaceCard space;
  } cases[] = {
      {"a profile refresh runs", refreshing, true, std::nullopt, std::nullopt, ap::SpaceCard::Personal},
      {"none runs", bare, false, kUnverified, std::nullopt, ap::SpaceCard::Personal},
      {"the refresh failed (the personal card says so)", failed, false, kUnverified, std::nullopt,
       ap::SpaceCard::Personal},
      {"a self-hosted directory", self_hosted, false, kUnverified,
       "This directory has no account service. Account details need the Quorvel service's own directory (Settings, "
       "Network).",
       ap::SpaceCard::Local},
      {"no directory", no_directory, false, kUnverified, "No directory configured (Settings, Network)",
       ap::SpaceCard::Local},
      {"settings unreadable, personal space", spoiled, false, kUnverified, std::nullopt,
       ap::SpaceCard::VerifyCompany},
      {"settings unreadable, a company space", spoiled_company, false, kUnverified, unreadable,
       ap::SpaceCard::Company},
      {"company access without its e-mail", company_only, false, "Company access", std::nullopt,
       ap::SpaceCard::VerifyCompany},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto v = ap::view(c.in);
    ASSERT_TRUE(v.account);
    EXPECT_FALSE(v.account->email);
    EXPECT_EQ(v.account->checking, c.checking);
    EXPECT_EQ(v.account->standing, c.standing);
    EXPECT_EQ(v.account->no_details, c.no_details);
    // The expectation is derived from the table: an absent text never equals the sentence, so just
    // the case with the unreadable file under a company space is marked as a failure. The other
    // explanations, such as a missing directory, are plain information.
    EXPECT_EQ(v.account->no_details_failure, c.no_details == unreadable);
    EXPECT_EQ(v.space, c.space);
  }
  // The card that would offer a sign-in names the unreadable file as a failure, with and
  // without company access, and offers no sign-in that could not use it.
  auto company_spoiled = company_only;
  company_spoiled.directory.reset();
  company_spoiled.settings_unreadable = "/p/client.conf";
  // One input has a personal sign-in and the other has company access alone. Both must reach the
  // same card with the same explanation.
  for (const auto* in : {&spoiled, &company_spoiled}) {
    const auto v = ap::view(*in);
    ASSERT_EQ(v.space, ap::SpaceCard::VerifyCompany);
    EXPECT_EQ(v.verify_unserved, unreadable);
    EXPECT_TRUE(v.verify_unserved_failure);
    EXPECT_FALSE(v.verify_sign_in);
  }
}

// A settings file that cannot be read leaves no directory to ask: the page says that, and
// neither that no company is linked nor how to find or join one, with or without company
// access, in the personal space or a company's. What the company's own directory answered
// still stands.
TEST_F(AccountPage, AnUnreadableSettingsFileOffersNothingThatCannotWork) {
  const std::string unreadable =
      "The client configuration file cannot be read, so no directory is in use: /p/client.conf";
  // Taken from the constant of the team code, since the page must recognise exactly this notice in
  // order to hold it back.
  const std::string no_company(qv_launcher::team::kNoCompanyLinked);
  const std::string gone = "That company space is no longer available. Your space has changed to Personal.";
  auto personal = signed_in();
  personal.hosted = false;
  personal.directory.reset();
  personal.profile.reset();
  // The enrollment gets an error in place of its authority, to match a state in which no directory
  // is known.
  personal.enrollment.authority = std::unexpected(std::string("no directory"));
  personal.settings_unreadable = "/p/client.conf";
  personal.company_notice = no_company;  // what the refresh that asked nobody left
  auto with_company = personal;
  with_company.company_access = true;
  with_company.workspaces = {workspace("w1", "Acme")};
  with_company.team_email = "ada@corp.example";
  auto in_company_space = with_company;
  in_company_space.selected_workspace = "w1";
  auto company_only = with_company;
  company_only.signed_in = false;
  auto company_gone = with_company;
  // This notice is an answer that a company directory gave earlier, so it must survive the
  // unreadable file. Only the "no company linked" notice is held back, because nobody was asked
  // when it was written.
  company_gone.company_notice = gone;
  const struct {
    const char* name;
    ap::Inputs in;
    ap::SpaceCard space;
    std::optional<std::string> company_notice;
  } cases[] = {
      {"signed in, personal only", personal, ap::SpaceCard::VerifyCompany, std::nullopt},
      {"signed in, company access, personal space", with_company, ap::SpaceCard::VerifyCompany, std::nullopt},
      {"signed in, a company space", in_company_space, ap::SpaceCard::Company, std::nullopt},
      {"company access only", company_only, ap::SpaceCard::VerifyCompany, std::nullopt},
      {"the company's directory ended the selection", company_gone, ap::SpaceCard::VerifyCompany, gone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto v = ap::view(c.in);
    ASSERT_TRUE(v.account);
    EXPECT_FALSE(v.account->guest_sign_in);
    EXPECT_EQ(v.account->no_company, std::vector<std::string>{});
    EXPECT_EQ(v.account->web_rows.size(), 0u);
    EXPECT_EQ(v.company_notice, c.company_notice);
    EXPECT_EQ(v.space, c.space);
    // Said once: in the card that would offer a sign-in, else under the account.
    if (v.space == ap::SpaceCard::VerifyCompany) {
      // The two branches together keep the explanation from being lost: each space card that the
      // table expects has one place where the sentence must appear.
      EXPECT_EQ(v.verify_unserved, unreadable);
      EXPECT_FALSE(v.verify_sign_in);
      EXPECT_FALSE(v.verify_advice);
    } else {
      EXPECT_EQ(v.account->no_details, unreadable);
    }
  }
  // A readable file's refresh asked the account: its answer is said.
  auto readable = personal;
  // Clearing this field alone, with the directory still missing, brings the held-back notice into
  // view. So it is the unreadable file that suppresses the notice, and not the lack of a
  // directory.
  readable.settings_unreadable.reset();
  EXPECT_EQ(ap::view(readable).company_notice, no_company);
}

// The order of precedence shows in the table: a selected company gives the company card, choosing
// the first space gives the check, and otherwise the kind of sign-in decides. Inputs left at their
// defaults have neither an account card nor an enrollment form.
TEST_F(AccountPage, TheSpaceCardFollowsTheDirectoryAndTheSelection) {
  ap::Inputs local;
  auto verify = company("w1", {}, {});
  verify.selected_workspace.reset();
  auto choosing = signed_in();
  choosing.choosing_first_space = true;
  auto company_choosing = verify;
  company_choosing.choosing_first_space = true;
  const struct {
    const char* name;
    ap::Inputs in;
    ap::SpaceCard card;
    bool account_card;
    bool form;
  } cases[] = {
      {"self-hosted, nobody", local, ap::SpaceCard::Local, false, false},
      {"signed in, personal space", signed_in(), ap::SpaceCard::Personal, true, true},
      {"company access, personal space", verify, ap::SpaceCard::VerifyCompany, true, true},
      {"a company selected", company("w1", {workspace("w1", "Acme")}, {}), ap::SpaceCard::Company, true, true},
      {"signed in, the first company space being chosen", choosing, ap::SpaceCard::CompanyCheck, true, true},
      {"company access, the first company space being chosen", company_choosing, ap::SpaceCard::CompanyCheck, true,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto v = ap::view(c.in);
    EXPECT_EQ(v.space, c.card);
    EXPECT_EQ(v.account.has_value(), c.account_card);
    EXPECT_EQ(v.enrollment.has_value(), c.form);
  }
}

// Company access without a personal sign-in: the card says why there is none and how the
// last sign-in ended, and offers the sign-in, unless the saved one is refused (a new one
// would meet the refusal again) or no sign-in serves the directory (it says so instead).
TEST_F(AccountPage, TheVerifyCardSaysWhyThereIsNoPersonalSignIn) {
  // The notices reach the verify card by two routes. A refused credential or an expired sign-in
  // competes for verify_notice, where the refusal wins, while the outcome of the last sign-in
  // attempt has its own field and is shown beside it.
  const std::string expired = "Your sign-in expired. Sign in again to view this account.";
  const std::string refused = "The credential folder cannot be used: /p/config";
  const std::string failed = "Sign in failed: Email sign-in expired. Start again.";
  const std::string corporate = "wss://directory.corp.example/v1/registry";
  const struct {
    const char* name;
    std::optional<std::string> profile_notice;
    std::optional<std::string> credential_refused;
    std::optional<std::string> sign_in_notice;
    std::string directory;
    std::optional<std::string> notice;
    bool sign_in;
    bool unserved;
  } cases[] = {
      {"never signed in", std::nullopt, std::nullopt, std::nullopt, kHosted, std::nullopt, true, false},
      {"sign-in expired", expired, std::nullopt, std::nullopt, kHosted, expired, true, false},
      {"saved sign-in refused", std::nullopt, refused, std::nullopt, kHosted, refused, false, false},
      {"refused, after an expiry", expired, refused, std::nullopt, kHosted, refused, false, false},
      {"a sign-in ended", expired, std::nullopt, failed, kHosted, expired, true, false},
      {"a directory no sign-in serves", std::nullopt, std::nullopt, std::nullopt, corporate, std::nullopt, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto in = company("w1", {}, {});
    in.selected_workspace.reset();
    in.profile_notice = c.profile_notice;
    in.credential_refused = c.credential_refused;
    in.sign_in_notice = c.sign_in_notice;
    // The hosted flag from company() stays true in all cases, so the last one shows that the
    // directory alone can take the sign-in away. An explanation in verify_unserved then stands in
    // its place.
    in.directory = c.directory;
    const auto v = ap::view(in);
    ASSERT_EQ(v.space, ap::SpaceCard::VerifyCompany);
    EXPECT_EQ(v.verify_notice, c.notice);
    EXPECT_EQ(v.verify_sign_in_notice, c.sign_in_notice);
    EXPECT_EQ(v.verify_sign_in, c.sign_in);
    EXPECT_EQ(v.verify_unserved.has_value(), c.unserved);
  }
}

// A saved sign-in the store refuses under company access: the account card names the
// refusal where the company's e-mail would stand, unless the verify card below already
// says it (the personal space).
TEST_F(AccountPage, ARefusedSignInUnderCompanyAccessIsNamedOnTheAccountCard) {
  // Both cases carry a company e-mail, so an empty e-mail on the card proves that the refusal
  // suppressed it and not that none was known. The selection decides which card names the refusal.
  const std::string refused = "The credential folder cannot be used: /p/config";
  const struct {
    const char* name;
    std::optional<std::string> selected;
    ap::SpaceCard space;
    std::optional<std::string> refusal;  // on the account card
  } cases[] = {
      {"company space", "w1", ap::SpaceCard::Company, refused},
      {"personal space", std::nullopt, ap::SpaceCard::VerifyCompany, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The workspace and the membership stay in place in both cases; the next line changes the
    // selection alone, so any difference in the result comes from the chosen space.
    auto in = company("w1", {workspace("w1", "Acme")}, {{"w1", "Acme", "member"}});
    in.selected_workspace = c.selected;
    in.credential_refused = refused;
    const auto v = ap::view(in);
    ASSERT_TRUE(v.account);
    EXPECT_EQ(v.space, c.space);
    EXPECT_TRUE(v.account->sign_in_unavailable);
    EXPECT_FALSE(v.account->email) << "the company's e-mail does not stand in for the personal sign-in";
    EXPECT_EQ(v.account->refusal, c.refusal);
  }
  // Without a refusal the company's e-mail is the account line, as before.
  const auto v = ap::view(company("w1", {workspace("w1", "Acme")}, {}));
  EXPECT_EQ(v.account->email, "guest@corp.example");
  EXPECT_FALSE(v.account->sign_in_unavailable);
}

// While the first company space is chosen the page keeps its account card; the company
// directory's check, its failure and the retry stand where the company space will be, the
// failure said there only, and no line claims there is no company to choose.
TEST_F(AccountPage, TheFirstSpaceCheckStandsWhereTheCompanyWillBe) {
  // The failure is given as an ordinary company notice. While the first space is being chosen the
  // view moves it from company_notice to company_check.notice, which keeps it from appearing
  // twice.
  const std::string failed = "Could not reach company computers. Current status is unavailable.";
  auto in = signed_in();
  in.choosing_first_space = true;
  in.company_notice = failed;
  const auto v = ap::view(in);
  ASSERT_EQ(v.space, ap::SpaceCard::CompanyCheck);
  ASSERT_TRUE(v.account);
  EXPECT_EQ(v.account->email, "ada@example.com");
  EXPECT_TRUE(v.account->no_company.empty());
  EXPECT_FALSE(v.company_notice);
  EXPECT_TRUE(v.choosing_first_space);
  EXPECT_EQ(v.company_check.notice, failed);
  EXPECT_TRUE(v.company_check.retry);
  // The failure notice is still set at this point, and a running request must show as a check all
  // the same.
  in.company_refreshing = true;
  EXPECT_TRUE(ap::view(in).company_check.checking);
  // A space chosen ends the check.
  in.selected_workspace = "w1";
  EXPECT_EQ(ap::view(in).space, ap::SpaceCard::Company);
  EXPECT_FALSE(ap::view(in).choosing_first_space);
}

// While the first company space is chosen the page says it is checking only while a
// request runs; otherwise it shows the failure, if any, and a retry.
TEST_F(AccountPage, TheSpacesCheckEndsWhenTheDirectoryFails) {
  // Checks spaces_check directly, without the rest of the page. A running request decides between
  // checking and retry, which are never expected together, and the notice is passed on either way.
  // A notice that itself speaks of checking therefore starts no check when nothing runs.
  const std::string exhausted =
      "Company directory status is unavailable. Automatic retries are exhausted; refresh manually to retry.";
  const std::string fallback = "The saved company sign-in expired. Checking company access for your Quorvel account…";
  const struct {
    const char* name;
    bool refreshing;
    std::optional<std::string> notice;
    bool checking;
    bool retry;
  } cases[] = {
      {"nothing asked", false, std::nullopt, false, true},
      {"a company job runs", true, std::nullopt, true, false},
      {"a job runs under a notice", true, fallback, true, false},
      {"retries exhausted", false, exhausted, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ap::SpacesCheck v = ap::spaces_check(c.refreshing, c.notice);
    EXPECT_EQ(v.checking.has_value(), c.checking);
    EXPECT_EQ(v.notice, c.notice);
    EXPECT_EQ(v.retry, c.retry);
  }
}

// The numbers are chosen to be told apart on the card: 2 of 3 hosts gives "2 / 3 registered
// hosts", and 1 of 1 members gives "1 / 1 named users · 0 pending". The plan named "plus" is shown
// to the user as "Personal".
AccountEntitlements plus_plan() {
  AccountEntitlements e;
  e.plan = "plus";
  e.access_mode = "standard";
  e.host_limit = HostLimit{HostLimit::State::Limited, 3};
  e.member_limit = 1;
  e.hosts_used = 2;
  e.members_used = 1;
  return e;
}

// Separates what is known from what is not: no case without entitlements may get a plan label. The
// fallback title differs by what is missing, namely the entitlements, the whole profile, or a
// profile whose refresh failed, and a running refresh shows a spinner with no title.
TEST_F(AccountPage, PlanCardShowsWhatIsKnownAndNeverAssumesAPlan) {
  auto plan = signed_in();
  plan.profile = profile({}, plus_plan());
  auto over = plan;
  // Being over the limit also brings up the line for named users, which a personal plan within its
  // limits leaves out. Beta access brings up the same line.
  over.profile->entitlements->over_limit = true;
  auto beta = plan;
  beta.profile->entitlements->access_mode = "beta";
  // One second before 1970 is 23:59:59 on the last day of 1969, shown to the minute as 23:59.
  // Dividing by 60 with truncation towards zero would give minute 0 and so the wrong day; the time
  // has to be rounded down.
  beta.profile->entitlements->expires_at = -1;
  auto no_entitlements = signed_in();
  auto cached = signed_in();
  cached.profile.reset();
  cached.verified_email = "ada@example.com";
  auto refreshing = signed_in();
  refreshing.profile.reset();
  refreshing.profile_refreshing = true;
  auto failed = refreshing;
  // The copy comes from the refreshing case, so the flag must be cleared again: with a refresh
  // still running the card would show its spinner instead of the failure title.
  failed.profile_refreshing = false;
  failed.profile_notice = "Account refresh failed. Check your connection and try again.";

  const struct {
    const char* name;
    ap::Inputs in;
    std::optional<std::string> fallback;
    bool spinner;
    std::optional<std::string> plan_label;
    std::optional<std::string> access;
    std::vector<std::string> figures;
    std::optional<std::string> beta;
    bool over_limit;
  } cases[] = {
      {"personal plan", plan, {}, false, "Personal", {}, {"2 / 3 registered hosts"}, {}, false},
      {"over its limit", over, {}, false, "Personal", {}, {"2 / 3 registered hosts", "1 / 1 named users · 0 pending"},
       {}, true},
      {"beta", beta, {}, false, "Personal", "Beta access · Personal",
       {"2 / 3 registered hosts", "1 / 1 named users · 0 pending"}, "Beta access expires 1969-12-31 23:59 UTC", false},
      {"no entitlements", no_entitlements, "Plan details unavailable", false, {}, {}, {}, {}, false},
      {"only the cached e-mail", cached, "Plan and access details unavailable", false, {}, {}, {}, {}, false},
      {"refreshing", refreshing, {}, true, {}, {}, {}, {}, false},
      {"refresh failed", failed, "Account details unavailable", false, {}, {}, {}, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto v = ap::view(c.in);
    ASSERT_EQ(v.space, ap::SpaceCard::Personal);
    EXPECT_EQ(v.plan.fallback_title, c.fallback);
    EXPECT_EQ(v.plan.spinner, c.spinner);
    EXPECT_EQ(v.plan.plan_label, c.plan_label);
    EXPECT_EQ(v.plan.access_line, c.access);
    EXPECT_EQ(v.plan.figure_lines, c.figures);
    EXPECT_EQ(v.plan.beta_line, c.beta);
    EXPECT_EQ(v.plan.over_limit, c.over_limit);
    EXPECT_EQ(v.plan.profile_notice, c.in.profile_notice);
  }
}

// The link is built from the directory's website and not from a fixed address. With no directory,
// or with a loopback one, there is no website to derive, and the link is left out instead of being
// drawn without a target.
TEST_F(AccountPage, PricingLinkNeedsAWebsiteForTheDirectory) {
  auto in = signed_in();
  auto v = ap::view(in);
  ASSERT_TRUE(v.plan.pricing);
  EXPECT_EQ(std::get<actions::OpenUrl>(*v.plan.pricing->action).url, "https://quorvel.example/pricing");
  in.directory.reset();
  EXPECT_FALSE(ap::view(in).plan.pricing);
  in.directory = "quic://127.0.0.1:4433";
  EXPECT_FALSE(ap::view(in).plan.pricing);
}

// The card joins two lists by the selected id: the label, guest mark and expiry come from the
// workspaces, the role from the memberships. Either can be missing, so the cases cover one without
// the other and neither. The card stays the company card throughout, because the selection alone
// decides that.
TEST_F(AccountPage, CompanyCardShowsStandingAndOffersManagementToExactOwnersAndAdmins) {
  const auto acme = workspace("w1", "Acme");
  // An expiry of 0 must be shown as the start of 1970 and not be taken for "no expiry".
  const auto guest_ws = workspace("w1", "Acme", true, 0);
  struct Case {
    const char* name;
    ap::Inputs in;
    std::optional<std::string> label;
    std::optional<std::string> expiry;
    bool guest;
    std::optional<std::string> role;
    bool verified;
    std::vector<std::string> rows;
  };
  const std::string verified = "Company access uses membership and assigned permissions verified by the server.";
  auto no_directory = company("w1", {acme}, {{"w1", "Acme", "admin"}});
  // Without a directory an administrator keeps the role line but loses the management rows, as
  // these lead to web pages. The assigned computers are shown inside the launcher and remain.
  no_directory.directory.reset();
  auto expired_guest = company("w1", {workspace("w1", "Acme", true, -1)}, {});
  auto unverified = company("w1", {acme}, {{"w1", "Acme", "member"}});
  // The workspace and role stay readable without company access, but the line that calls the
  // access verified by the server must not appear.
  unverified.company_access = false;
  const Case cases[] = {
      {"admin", company("w1", {acme}, {{"w1", "Acme", "admin"}}), "Company · Acme", {}, false,
       "Company role: Administrator", true, {"배정된 컴퓨터", "회사 접근 관리", "회사 컴퓨터 관리"}},
      {"\"Admin\"", company("w1", {acme}, {{"w1", "Acme", "Admin"}}), "Company · Acme", {}, false,
       "Company role: Role unavailable", true, {"배정된 컴퓨터", "회사 홈"}},
      {"\"administrator\"", company("w1", {acme}, {{"w1", "Acme", "administrator"}}), "Company · Acme", {}, false,
       "Company role: Role unavailable", true, {"배정된 컴퓨터", "회사 홈"}},
      {"owner", company("w1", {acme}, {{"w1", "Acme", "owner"}}), "Company · Acme", {}, false, "Company role: Owner",
       true, {"배정된 컴퓨터", "회사 접근 관리", "회사 컴퓨터 관리"}},
      {"guest without membership, expiry 0", company("w1", {guest_ws}, {}), "Company · Acme · Guest",
       "Guest access expires: 1970-01-01 00:00 UTC", true, {}, true, {"배정된 컴퓨터", "회사 홈"}},
      {"guest, expiry -1", expired_guest, "Company · Acme · Guest", "Guest access expires: 1969-12-31 23:59 UTC", true,
       {}, true, {"배정된 컴퓨터", "회사 홈"}},
      {"membership without workspace", company("w1", {}, {{"w1", "Acme", "member"}}), {}, {}, false,
       "Company role: Member", false, {"배정된 컴퓨터", "회사 홈"}},
      {"neither", company("w1", {}, {}), {}, {}, false, "Company role: verification required", false,
       {"배정된 컴퓨터", "회사 홈"}},
      {"company access not known", unverified, "Company · Acme", {}, false, "Company role: Member", false,
       {"배정된 컴퓨터", "회사 홈"}},
      {"no directory", no_directory, "Company · Acme", {}, false, "Company role: Administrator", true,
       {"배정된 컴퓨터"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto v = ap::view(c.in);
    ASSERT_EQ(v.space, ap::SpaceCard::Company);
    EXPECT_EQ(v.company.workspace_label, c.label);
    EXPECT_EQ(v.company.guest_expiry, c.expiry);
    EXPECT_EQ(v.company.guest, c.guest);
    EXPECT_EQ(v.company.role_line, c.role);
    // Compares two truths: whether the line is the verified sentence, and whether it should be. A
    // case that expects false accepts any other wording.
    EXPECT_EQ(v.company.access_line == verified, c.verified);
    EXPECT_EQ(labels(v.company.rows), c.rows);
  }
  // The time takes its place in the sentence of the interface language.
  qv_launcher::i18n::set_resolved(qv_launcher::i18n::Language::Japanese);
  EXPECT_EQ(ap::view(company("w1", {guest_ws}, {})).company.guest_expiry,
            "ゲストアクセスは 1970-01-01 00:00 UTC に期限切れになります");
  qv_launcher::i18n::set_resolved(qv_launcher::i18n::Language::English);
}

// Looks at the actions behind the rows, where the test before looks at their labels. The rows are
// addressed by position: the assigned computers come first and the web pages after them.
TEST_F(AccountPage, CompanyRowsHandOffOnlyWhatTheServiceWouldAccept) {
  auto admin = company("w1", {workspace("w1", "Acme")}, {{"w1", "Acme", "admin"}});
  auto v = ap::view(admin);
  ASSERT_EQ(v.company.rows.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<actions::ShowComputers>(*v.company.rows[0].action));
  // This reference points into v, so it must not be used once v is assigned a new view below.
  const auto& members = std::get<actions::OpenAccountBrowser>(*v.company.rows[1].action);
  EXPECT_EQ(members.destination, Destination::Members);
  EXPECT_EQ(members.workspace, "w1");
  EXPECT_EQ(std::get<actions::OpenAccountBrowser>(*v.company.rows[2].action).destination, Destination::Computers);

  // A dotted id draws the management rows, but a click on them yields nothing.
  auto dotted = company("w.1", {workspace("w.1", "Acme")}, {{"w.1", "Acme", "owner"}});
  v = ap::view(dotted);
  ASSERT_EQ(v.company.rows.size(), 3u);
  EXPECT_FALSE(v.company.rows[1].action);
  EXPECT_FALSE(v.company.rows[2].action);
  // As a plain member the management rows give way to the company home, which makes two rows. The
  // home carries the same workspace id and so has no action either.
  dotted.memberships[0].role = "member";
  v = ap::view(dotted);
  ASSERT_EQ(v.company.rows.size(), 2u);
  EXPECT_FALSE(v.company.rows[1].action);

  auto member = company("w1", {workspace("w1", "Acme")}, {{"w1", "Acme", "member"}});
  // A pending hand-off disables the web row but leaves its action in place, so a missing action
  // means that the page cannot be opened at all, while a disabled row means that it must wait.
  member.browser_pending = true;
  v = ap::view(member);
  const auto& home = v.company.rows[1];
  EXPECT_EQ(std::get<actions::OpenAccountBrowser>(*home.action).destination, Destination::Company);
  EXPECT_FALSE(home.enabled);
  EXPECT_TRUE(v.company.rows[0].enabled);  // the computers are never a web page

  // The self-hosted directory has no company home on the web.
  member.directory = "quic://127.0.0.1:4433";
  EXPECT_FALSE(ap::view(member).company.rows[1].action);
}

// Sending is possible in the idle phase alone, and the other phases turn the button into Cancel.
// Cancel works while requesting and after the link was sent, but not while cancelling or
// finishing, when the attempt can no longer be stopped from here.
TEST_F(AccountPage, EnrollmentFormFollowsTheAttempt) {
  using namespace qv_launcher::enrollment;
  struct Case {
    const char* name;
    TeamEnrollmentPhase phase;
    bool authority;
    bool sign_out_incomplete;
    bool offer_reload;
    ap::FormButton button;
    bool button_enabled;
    // Follows the phase and not the button: with no authority, or after an incomplete sign-out,
    // Send is disabled while the fields can still be filled in.
    bool fields_enabled;
    // The offer to reload counts in the idle phase. The finishing case has offer_reload set as
    // well and must still show no reload.
    bool reload;
  };
  const Case cases[] = {
      {"idle", kTeamIdle, true, false, false, ap::FormButton::Send, true, true, false},
      {"idle, no authority", kTeamIdle, false, false, false, ap::FormButton::Send, false, true, false},
      {"idle, sign-out incomplete", kTeamIdle, true, true, false, ap::FormButton::Send, false, true, false},
      {"already connected", kTeamIdle, true, false, true, ap::FormButton::Send, true, true, true},
      {"requesting", kTeamRequesting, true, false, false, ap::FormButton::Cancel, true, false, false},
      {"link sent", kTeamLinkSent, true, false, false, ap::FormButton::Cancel, true, false, false},
      {"cancelling", kTeamCancelling, true, false, false, ap::FormButton::Cancel, false, false, false},
      {"finishing", kTeamFinishing, true, false, true, ap::FormButton::Cancel, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto in = signed_in();
    in.enrollment.phase = c.phase;
    if (!c.authority) in.enrollment.authority = std::unexpected("Team enrollment requires a secure HTTPS hosted directory.");
    in.enrollment.sign_out_incomplete = c.sign_out_incomplete;
    in.enrollment.offer_reload = c.offer_reload;
    // Copied by value because the view is a temporary that is gone after this statement; a
    // reference into it would dangle. The form is known to be there since the input is signed in.
    const auto f = *ap::view(in).enrollment;
    EXPECT_EQ(f.button, c.button);
    EXPECT_EQ(f.button_enabled, c.button_enabled);
    EXPECT_EQ(f.fields_enabled, c.fields_enabled);
    EXPECT_EQ(f.reload, c.reload);
    // A refusal text belongs to a missing authority. An incomplete sign-out blocks the button too,
    // but gives no refusal here.
    EXPECT_EQ(f.refusal.has_value(), !c.authority);
  }
}

// ---- drawn ----

class AccountPageDrawn : public ::testing::Test {
 protected:
  // Computes the view anew and draws it once, as the program does per frame. The fixture's strings
  // go in as the form's fields, so what was typed in one frame is still there in the next.
  ap::Result frame(const ap::Inputs& in) {
    ap::Result out;
    ui.frame([&] { out = ap::draw(ap::view(in), {email, name}); });
    return out;
  }
  // The Action of a click on the control recorded under `label`.
  std::optional<Action> click(const ap::Inputs& in, std::string_view label) {
    // The first frame has no input and serves to record where the control stands; the click then
    // needs that position. Callers may also read the recorder after the click, for the state in
    // which it left the page.
    frame(in);
    const auto* c = ui.recorder.control(label);
    // ASSERT_TRUE cannot be used in a function that returns a value, so the failure is noted here
    // and the next line returns early.
    EXPECT_TRUE(c) << label;
    if (!c) return std::nullopt;
    ap::Result out;
    // The body overwrites the result at each call, so what is returned is the result of the last
    // frame drawn for the click.
    ui.click(c->center(), [&] { out = ap::draw(ap::view(in), {email, name}); });
    return std::move(out.action);
  }

  HeadlessUi ui{ImVec2(1160, 2000)};
  // GoogleTest makes a new fixture object for each test, so the two form fields start empty every
  // time.
  std::string email;
  std::string name;
};

TEST_F(AccountPageDrawn, ALongHandOffNoticeWrapsInsideThePage) {
  // Uses a window of its own, about half as wide as the fixture's, so that the notice does not fit
  // on one line. The right edge of the recorded text is then held against the window's width of
  // 560.
  HeadlessUi narrow(ImVec2(560, 1200));
  auto in = signed_in();
  in.browser_notice = "Your account or company access could not be verified. Refresh your account and try again.";
  narrow.frame([&] { (void)ap::draw(ap::view(in), {email, name}); });
  const auto* shown = narrow.recorder.text(*in.browser_notice);
  ASSERT_TRUE(shown);
  EXPECT_LE(shown->max.x, 560);
}

// Controls are found by their English labels, so these clicks also pass through the translation of
// the Korean row keys. Each std::get or holds_alternative names the kind of action that the click
// must yield.
TEST_F(AccountPageDrawn, ClicksBecomeTheirActions) {
  auto in = signed_in();
  in.company_notice = "Sign-out incomplete. Saved access could not be removed; retry sign-out before starting a "
                      "new session: Personal: denied";
  EXPECT_TRUE(std::holds_alternative<actions::SignOut>(*click(in, "Retry sign-out")));
  EXPECT_TRUE(std::holds_alternative<actions::GuestSignIn>(*click(in, "Guest sign-in")));
  EXPECT_TRUE(std::holds_alternative<actions::RefreshAccount>(*click(in, "Refresh account")));
  const auto open = click(in, "Security");
  ASSERT_TRUE(open);
  EXPECT_EQ(std::get<actions::OpenAccountBrowser>(*open).destination, Destination::Security);
  const auto pricing = click(in, "View plans");
  ASSERT_TRUE(pricing);
  EXPECT_EQ(std::get<actions::OpenUrl>(*pricing).url, "https://quorvel.example/pricing");

  in.browser_pending = true;
  in.browser_notice = "Verifying your Quorvel account and selected company…";
  // The disabled row is still drawn and recorded, so click finds it and sends the click, but no
  // action comes back. The two checks after it confirm that the row is disabled and not missing.
  EXPECT_FALSE(click(in, "Security"));
  const auto* row = ui.recorder.control("Security");
  ASSERT_TRUE(row);
  EXPECT_FALSE(row->enabled);
  EXPECT_TRUE(ui.recorder.has_text("Verifying your Quorvel account and selected company…"));
}

TEST_F(AccountPageDrawn, CompanyCardClicks) {
  auto in = company("w1", {workspace("w1", "Acme")}, {{"w1", "Acme", "owner"}});
  EXPECT_TRUE(std::holds_alternative<actions::ShowComputers>(*click(in, "Assigned computers")));
  EXPECT_EQ(std::get<actions::OpenAccountBrowser>(*click(in, "Manage company access")).destination,
            Destination::Members);
  EXPECT_TRUE(std::holds_alternative<actions::RefreshAccount>(*click(in, "Refresh account and company")));
  // Dropping the selection changes the card from the company's to the verify card, and the refresh
  // button has another label there. The action behind it is the same.
  in.selected_workspace.reset();
  EXPECT_TRUE(std::holds_alternative<actions::RefreshAccount>(*click(in, "Refresh company")));
  in.profile_notice = "Your sign-in expired. Sign in again to view this account.";
  EXPECT_TRUE(std::holds_alternative<actions::EmailSignIn>(*click(in, "Sign in")));
  EXPECT_TRUE(ui.recorder.has_text("Your sign-in expired. Sign in again to view this account."));
  // Where no sign-in serves the directory the card says so in place of the button.
  in.directory = "wss://directory.corp.example/v1/registry";
  // Draws without clicking, because click would report the missing button as a failure.
  frame(in);
  EXPECT_EQ(ui.recorder.control("Sign in"), nullptr);
  EXPECT_TRUE(ui.recorder.has_text(kNoSignInServes));
  in.directory = kHosted;
  // A management row of an id the service would refuse yields nothing.
  auto dotted = company("w.1", {workspace("w.1", "Acme")}, {{"w.1", "Acme", "owner"}});
  // The id "w.1" contains a dot. The row is drawn, so the click finds its target, and the empty
  // result comes from the view having given the row no action.
  EXPECT_FALSE(click(dotted, "Manage company computers"));
}

// The verify card's reasons (why there is no personal sign-in, how the last one ended)
// are notices: the alert colour, at least the size of the grey help line under them.
TEST_F(AccountPageDrawn, TheVerifyCardsReasonsAreNoticesNotHelpText) {
  auto in = company("w1", {}, {});
  in.selected_workspace.reset();
  in.profile_notice = "Your sign-in expired. Sign in again to view this account.";
  in.sign_in_notice = "Sign in failed: Email sign-in expired. Start again.";
  frame(in);
  const auto colours = qv_launcher::testing::glyph_colours;
  const auto* help = ui.recorder.text("Verify company membership and access, then refresh.");
  ASSERT_TRUE(help);
  // The help line is the yardstick for both checks below, so its own colour is confirmed first.
  // Comparing with a set of one element means that all of its glyphs have that colour.
  ASSERT_EQ(colours(*help), std::set{qv_launcher::packed(qv_launcher::palette::kSecondary)});
  for (const auto& notice : {*in.profile_notice, *in.sign_in_notice}) {
    SCOPED_TRACE(notice);
    const auto* shown = ui.recorder.text(notice);
    ASSERT_TRUE(shown);
    EXPECT_EQ(colours(*shown), std::set{qv_launcher::packed(qv_launcher::palette::kDanger)});
    // Compares the heights of the recorded boxes. A notice that wraps only grows taller, so
    // wrapping cannot make this fail.
    EXPECT_GE(shown->max.y - shown->min.y, help->max.y - help->min.y);
  }
}

TEST_F(AccountPageDrawn, TheSpaceSelectorSwitchesTheSpace) {
  auto in = signed_in();
  in.company_access = true;
  in.workspaces = {workspace("w1", "Acme"), workspace("w2", "Initech", true)};
  // The selector is labelled with the current space. Opening it must not yet switch anything,
  // hence the demand for no action.
  ASSERT_FALSE(click(in, "Personal space"));  // opens the choices
  // The choices are found in the frames that the click drew. The label is put together from the
  // company's name and the guest mark, while the action expected below carries the id "w2".
  const auto* choice = ui.recorder.control("Company · Initech · Guest");
  ASSERT_NE(choice, nullptr);
  ap::Result out;
  ui.click(choice->center(), [&] { out = ap::draw(ap::view(in), {email, name}); });
  ASSERT_TRUE(out.action);
  EXPECT_EQ(std::get<actions::SelectRemoteScope>(*out.action).workspace, "w2");
}

// The selector says the company is being checked only while a check is to come: a
// company job runs, or the directory that failed for now is asked again by itself. Once
// nothing will ask again (the retries used up, an answer no retry could change, a record
// that cannot be read, nothing asked at all) it says, as the card does, that the company
// is unavailable; while the first space is chosen and for a saved space the list does
// not hold.
TEST_F(AccountPageDrawn, TheSpaceSelectorSaysACompanyNoLongerCheckedIsUnavailable) {
  namespace cr = qv_launcher::company_refresh;
  // A fixed instant keeps the test free of the real clock. What counts for the selector is that a
  // next attempt is planned, not when.
  const auto at = cr::Instant{} + std::chrono::seconds(5);
  const cr::Running runs{cr::Ask::Workspaces, cr::Cause::Press, 1, std::nullopt};
  const struct {
    const char* name;
    cr::Phase phase;
    bool unavailable;
  } cases[] = {
      {"nothing asked", cr::Idle{}, true},
      {"a company job runs", runs, false},
      {"failing for now, asked again by itself", cr::Due{cr::Ask::Workspaces, at}, false},
      {"retries exhausted", cr::GaveUp{cr::Stop::Exhausted, {}}, true},
      {"the saved record cannot be read", cr::GaveUp{cr::Stop::Unreadable, "/p/config/managed-viewer.json"}, true},
      {"an answer that cannot pass, not retried", cr::GaveUp{cr::Stop::Unverified, {}}, true},
  };
  for (const bool choosing : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (choosing ? ", choosing the first space" : ", a saved space not listed"));
      qv_launcher::team::State team;
      // The phase is set on a real team state and passed through the team functions below, so the
      // test covers the way from the phase to the label and not just the page's handling of
      // finished flags.
      team.refresh.phase = c.phase;
      auto in = signed_in();
      in.choosing_first_space = choosing;
      // The list of workspaces stays empty, so this saved id has no name to show and the selector
      // must fall back to a status.
      if (!choosing) in.selected_workspace = "w1";
      in.company_refreshing = qv_launcher::team::refreshing(team);
      in.company_fault = qv_launcher::team::fault(team);
      in.company_notice = qv_launcher::team::notice(team);
      in.company_check_ended = qv_launcher::team::company_check_ended(team);
      frame(in);
      const std::string_view said = c.unavailable ? "Company · Status unavailable" : "Company · Checking";
      const std::string_view not_said = c.unavailable ? "Company · Checking" : "Company · Status unavailable";
      EXPECT_TRUE(ui.recorder.control(said));
      // Looking for both labels makes sure that the selector shows one of them and not the other.
      EXPECT_FALSE(ui.recorder.control(not_said));
    }
  }
}

// Walks one form through typing, sending, a sent link, and back to idle. The typed strings live in
// the fixture, so they survive the changes of phase made on the Inputs.
TEST_F(AccountPageDrawn, TheFormSendsWhatWasTypedWithTheAuthorityShown) {
  auto in = signed_in();
  auto body = [&] { ap::draw(ap::view(in), {email, name}); };
  ui.type("name@company.com", " ada@corp.example ", HeadlessUi::End::Enter, body);
  ui.type("Device name", "ada-laptop", HeadlessUi::End::Enter, body);
  EXPECT_EQ(email, " ada@corp.example ");  // trimmed by the start, which checks it
  EXPECT_EQ(name, "ada-laptop");
  const auto start = click(in, "Send confirmation link");
  ASSERT_TRUE(start);
  const auto& s = std::get<actions::StartTeamEnrollment>(*start);
  // The action carries the authority from the Inputs that were drawn, so the request goes to the
  // address the user saw. The e-mail keeps its surrounding spaces at this stage.
  EXPECT_EQ(s.authority, "https://quorvel.example/");
  EXPECT_EQ(s.email, " ada@corp.example ");
  EXPECT_EQ(s.name, "ada-laptop");

  in.enrollment.phase = qv_launcher::enrollment::kTeamLinkSent;
  in.enrollment.notice = "Confirmation link sent.";
  EXPECT_TRUE(std::holds_alternative<actions::CancelTeamEnrollment>(*click(in, "Cancel")));
  EXPECT_TRUE(ui.recorder.has_text("Confirmation link sent."));
  // The field is still drawn and found by the same label while the link is out, but it is
  // disabled, so the address in use cannot be edited during the attempt.
  ASSERT_TRUE(ui.recorder.control("name@company.com"));
  EXPECT_FALSE(ui.recorder.control("name@company.com")->enabled);

  in.enrollment.phase = qv_launcher::enrollment::kTeamIdle;
  in.enrollment.notice = "This device already has company access. Reload company access to view your spaces.";
  in.enrollment.offer_reload = true;
  EXPECT_TRUE(std::holds_alternative<actions::RefreshWorkspaces>(*click(in, "Reload company access")));

  in.enrollment.authority = std::unexpected("Team enrollment requires a secure HTTPS hosted directory.");
  // The button is drawn and clicked, but with an error in place of the authority no start may come
  // out of it. The error's text is shown on the form as the reason.
  EXPECT_FALSE(click(in, "Send confirmation link"));
  EXPECT_TRUE(ui.recorder.has_text("Team enrollment requires a secure HTTPS hosted directory."));
}

// Every fixed text the page can draw has Korean and Japanese rows: only names and
// addresses from data pass the catalogue unchanged.
std::set<std::string>* g_unchanged = nullptr;
// A plain function has no captures, so the set is reached through the global pointer, which must
// point to a living set for as long as the observer is installed. The text is copied because a
// string_view may not outlive the call.
void note_unchanged(std::string_view text) { g_unchanged->insert(std::string(text)); }

// Draws many states of the page in both languages and collects the texts that the catalogue
// returned unchanged. A text is checked only if some state draws it, so a new branch of the page
// needs an input here that reaches it.
TEST_F(AccountPageDrawn, EveryFixedTextIsInTheCatalogue) {
  auto plan = signed_in();
  auto unknown = plus_plan();
  unknown.plan = "pro";  // the fixed notice of an unknown plan, and the over-limit line
  unknown.over_limit = true;
  plan.profile = profile({}, unknown);
  plan.profile_notice = "Your sign-in expired. Sign in again to view this account.";
  plan.company_notice = "Sign-out incomplete.";
  plan.enrollment.notice = "Confirmation link sent.";
  plan.enrollment.offer_reload = true;
  auto cached = signed_in();
  cached.profile.reset();
  cached.verified_email = "ada@example.com";
  auto bare = signed_in();
  bare.profile->entitlements.reset();
  bare.enrollment.authority = std::unexpected("Team enrollment requires a secure HTTPS hosted directory.");
  auto guest = company("w1", {workspace("w1", "Acme", true, 0)}, {});
  guest.enrollment.phase = qv_launcher::enrollment::kTeamLinkSent;
  auto admin = company("w2", {}, {{"w2", "Acme", "admin"}});
  admin.company_access = false;
  admin.signed_in = true;
  auto verify = company("w1", {}, {});
  verify.selected_workspace.reset();
  verify.profile_notice = "Your sign-in expired. Sign in again to view this account.";
  verify.sign_in_notice = "Sign in failed: Email sign-in expired. Start again.";
  auto unserved = verify;
  unserved.directory = "wss://directory.corp.example/v1/registry";
  ap::Inputs local;
  auto refused = company("w1", {workspace("w1", "Acme")}, {});
  refused.credential_refused = "The credential folder cannot be used: /p/config";
  auto choosing = signed_in();
  choosing.choosing_first_space = true;
  auto self_hosted = signed_in();
  self_hosted.profile.reset();
  self_hosted.hosted = false;
  self_hosted.directory = "192.0.2.7:7000";
  auto spoiled = self_hosted;
  spoiled.directory.reset();
  spoiled.settings_unreadable = "/p/client.conf";

  std::set<std::string> unchanged;
  g_unchanged = &unchanged;
  // An entry here exempts a text in both languages, so a fixed sentence added to it would no
  // longer be checked for a translation.
  std::set<std::string> data = {"ada@example.com", "guest@corp.example", "Acme", "name@company.com",
                                      "Sign-out incomplete.", "https://quorvel.example/pricing",
                                      "The credential folder cannot be used: /p/config"};
  for (auto language : {qv_launcher::i18n::Language::Korean, qv_launcher::i18n::Language::Japanese}) {
    qv_launcher::i18n::set_resolved(language);
    // Installed after the language is set and removed again below before English returns, so that
    // texts looked up outside the two languages are not collected.
    qv_launcher::i18n::set_untranslated_observer(note_unchanged);
    for (const auto* in : {&plan, &cached, &bare, &guest, &admin, &verify, &unserved, &local, &refused, &choosing,
                           &self_hosted, &spoiled}) {
      frame(*in);
      // Hover texts show only under the pointer: read them through the catalogue too.
      for (const auto& r : ap::view(*in).account.value_or(ap::AccountCard{}).web_rows)
        qv_launcher::i18n::translate(r.hover);
      // The translated result is not used; the call is made so that the observer hears of a hover
      // text without a catalogue row.
      for (const auto& r : ap::view(*in).company.rows) qv_launcher::i18n::translate(r.hover);
      // A plan name with the key filled in was translated when it was made.
      if (auto label = ap::view(*in).plan.plan_label) data.insert(*label);
    }
    for (const auto& notice : {std::optional<std::string>(), std::optional<std::string>(
                                   "Company directory status is unavailable. Automatic retries are exhausted; "
                                   "refresh manually to retry.")})
      ui.frame([&] { ap::draw_spaces_check(ap::spaces_check(false, notice)); });
    // Must happen before g_unchanged is cleared, as the observer writes through that pointer
    // without checking it.
    qv_launcher::i18n::set_untranslated_observer(nullptr);
  }
  qv_launcher::i18n::set_resolved(qv_launcher::i18n::Language::English);
  g_unchanged = nullptr;
  // Both languages fill the same set, so a text missing in either is reported once and without
  // naming the language. ADD_FAILURE lets the loop go on, so a single run lists all the missing
  // texts.
  for (const auto& text : unchanged)
    if (!data.contains(text) && !text.empty()) ADD_FAILURE() << "not in the catalogue: " << text;
}

}  // namespace
