// The management-page hand-off: the rules on workspaces, destinations and replies, the
// proofs read from the program's one profile (QUORVEL_PROFILE_DIR is resolved once per
// process), and the exchange with the account service stand-in.
#include "qv_stream/account_browser.hpp"

#include <cstdlib>
#include <functional>

#include <gtest/gtest.h>

#include "qv_net/origins.hpp"
#include "qv_stream/account.hpp"
#include "testsupport/host_runtime.hpp"
#include "testsupport/account_service.hpp"
#include "testsupport/temp_dir.hpp"
#include "testsupport/test_names.hpp"

namespace ab = qv_stream::account_browser;
namespace account = qv_stream::account;
namespace fs = std::filesystem;
using ab::BrowserFailure;
using ab::Destination;
using testsupport::StandInReply;

namespace {

constexpr std::string_view kViewer = "viewer-a";
const std::string kTeamToken(64, 'c');
const std::string kDirectory(qv_net::kHostedDirectory);
// Everything before the ticket digits. Tests cut a returned URL at this length to get the ticket
// alone.
const std::string kPrefix = std::string(qv_net::kHostedAccountOrigin) + "/ko/launcher-browser?ticket=";

// Does not check the digits, so cases can build tickets of 63 or 65 characters or with a letter
// past f.
std::string ticket_url(std::string_view digits) { return kPrefix + std::string(digits); }

// Joins the text without JSON escaping. `extra` lands just before the closing brace, so it must
// bring its own comma: `,"x":1` after a lifetime of 60 gives `"expires_in":60,"x":1}`.
std::string reply_body(std::string_view url, int version = 1, std::uint64_t expires = 60, std::string_view extra = "") {
  return R"({"version":)" + std::to_string(version) + R"(,"authorization_url":")" + std::string(url) +
         R"(","expires_in":)" + std::to_string(expires) + std::string(extra) + "}";
}

// A managed-viewer.json body in which only the authority varies; the token is fixed to kTeamToken.
std::string viewer_file(std::string_view authority) {
  return R"({"version":2,"authority":")" + std::string(authority) + R"(","viewer_token":")" + kTeamToken + "\"}";
}

// ---- rules without a network ----

struct DestinationCase {
  std::string what;
  Destination destination;
  std::optional<std::string> workspace;
  bool fits;
};

class DestinationRule : public ::testing::TestWithParam<DestinationCase> {};

TEST_P(DestinationRule, NeedsAValidWorkspaceExactlyForCompanyPages) {
  const auto& c = GetParam();
  auto r = ab::validate_destination(c.destination, c.workspace);
  EXPECT_EQ(r.has_value(), c.fits);
  // On success both sides are the same constant, so error() is not called on a result that holds a
  // value; on failure the real code is compared.
  EXPECT_EQ(r.has_value() ? BrowserFailure::InvalidDestination : r.error(), BrowserFailure::InvalidDestination);
}

// The length cases sit on the border: 128 characters pass and 129 fail. A workspace is refused for
// Account even when it is well formed, as "ws1" is.
INSTANTIATE_TEST_SUITE_P(
    AccountBrowser, DestinationRule,
    ::testing::Values(
        DestinationCase{"members with letters digits underscore dash", Destination::Members, "Ws_1-a", true},
        DestinationCase{"computers with 128 characters", Destination::Computers, std::string(128, 'w'), true},
        DestinationCase{"company with one character", Destination::Company, "w", true},
        DestinationCase{"members without a workspace", Destination::Members, std::nullopt, false},
        DestinationCase{"members with 129 characters", Destination::Members, std::string(129, 'w'), false},
        DestinationCase{"members with a full stop", Destination::Members, "ws.1", false},
        DestinationCase{"members with a space", Destination::Members, "ws 1", false},
        DestinationCase{"members with an empty id", Destination::Members, "", false},
        DestinationCase{"account without a workspace", Destination::Account, std::nullopt, true},
        DestinationCase{"team start without a workspace", Destination::TeamStart, std::nullopt, true},
        DestinationCase{"account with a workspace", Destination::Account, "ws1", false},
        DestinationCase{"security with an invalid workspace", Destination::Security, "ws 1", false}),
    testsupport::NameFromWhat());

struct ReplyCase {
  std::string what;
  ab::StartResponse response;
  bool valid;
};

class ReplyRule : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyRule, AcceptsOnlyAFreshTicketOnTheAccountOrigin) {
  const auto& c = GetParam();
  auto r = ab::validate_response(c.response);
  ASSERT_EQ(r.has_value(), c.valid);
  if (r) {
    EXPECT_EQ(*r, c.response.authorization_url) << "returned unchanged";
  } else {
    EXPECT_EQ(r.error(), BrowserFailure::InvalidResponse);
  }
}

// Ticket length is fixed at 64 hexadecimal digits in either case: 32 F and 32 0 pass, 63 or 65
// digits fail. The lifetime range is closed: 1 and 120 pass, 0 and 121 fail. Each refused case
// departs from a valid reply in one point, so the refusal has a single cause.
INSTANTIATE_TEST_SUITE_P(
    AccountBrowser, ReplyRule,
    ::testing::Values(
        ReplyCase{"64 lower-case digits", {1, ticket_url(std::string(64, 'a')), 60}, true},
        ReplyCase{"upper-case digits", {1, ticket_url(std::string(32, 'F') + std::string(32, '0')), 60}, true},
        ReplyCase{"63 digits", {1, ticket_url(std::string(63, 'a')), 60}, false},
        ReplyCase{"65 digits", {1, ticket_url(std::string(65, 'a')), 60}, false},
        ReplyCase{"a letter past f", {1, ticket_url(std::string(63, 'a') + "g"), 60}, false},
        ReplyCase{"on the web origin",
                  {1, std::string(qv_net::kHostedWebOrigin) + "/ko/launcher-browser?ticket=" + std::string(64, 'a'), 60},
                  false},
        ReplyCase{"version 2", {2, ticket_url(std::string(64, 'a')), 60}, false},
        ReplyCase{"expires in 0", {1, ticket_url(std::string(64, 'a')), 0}, false},
        ReplyCase{"expires in 1", {1, ticket_url(std::string(64, 'a')), 1}, true},
        ReplyCase{"expires in 120", {1, ticket_url(std::string(64, 'a')), 120}, true},
        ReplyCase{"expires in 121", {1, ticket_url(std::string(64, 'a')), 121}, false}),
    testsupport::NameFromWhat());

TEST(AccountBrowser, DigestsTellTeamTokensApart) {
  const ab::BrowserProofs plain{qv::Secret(kViewer), std::nullopt};
  const ab::BrowserProofs plain_again{qv::Secret(kViewer), std::nullopt};
  const ab::BrowserProofs team{qv::Secret(kViewer), qv::Secret(kTeamToken)};
  const ab::BrowserProofs other_team{qv::Secret(kViewer), qv::Secret(std::string(64, 'd'))};
  EXPECT_EQ(plain.context(), plain_again.context());
  // The account part depends on the viewer credential alone, so adding a Team token leaves it
  // equal while the whole context differs.
  EXPECT_EQ(team.context().account, plain.context().account);
  EXPECT_NE(team.context(), plain.context()) << "a Team token added or removed voids a request";
  EXPECT_NE(team.context(), other_team.context());
  // Built from separate Secret objects: equality follows the contents, not the object.
  EXPECT_EQ(team.context(), ab::BrowserProofs(qv::Secret(kViewer), qv::Secret(kTeamToken)).context());
}

// ---- the exchange with the stand-in ----

class Exchange : public ::testing::Test {
 protected:
  // The viewer token gets an account and the Team token is registered for ws-1 alone, which is why
  // a start for ws-2 is refused later.
  void SetUp() override {
    service().add_token(std::string(kViewer), "viewer", "a@example.com");
    service().add_team_viewer_token(kTeamToken, "ws-1");
  }
  testsupport::AccountService& service() { return standin_.service; }
  std::vector<testsupport::StandInRequest> starts() const { return standin_.service.requests_to(ab::kStartPath); }

  testsupport::AccountStandIn standin_;
};

TEST_F(Exchange, TicketsForTheAccountAndTheCompanyPages) {
  const ab::BrowserProofs proofs{qv::Secret(kViewer), qv::Secret(kTeamToken)};
  auto account_page = proofs.start(Destination::Account, std::nullopt);
  ASSERT_TRUE(account_page) << static_cast<int>(account_page.error());
  auto members = proofs.start(Destination::Members, "ws-1");
  ASSERT_TRUE(members) << static_cast<int>(members.error());

  const auto sent = starts();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].headers.at("host"), "account.quorvel.example");
  EXPECT_EQ(sent[0].headers.at("authorization"), "Bearer viewer-a");
  EXPECT_EQ(sent[0].headers.at("content-type"), "application/json");
  // Compared as whole text, so member order counts, and workspace_id has to be absent rather than
  // null when no workspace was given.
  EXPECT_EQ(sent[0].body, R"({"version":1,"destination":"account","team_token":")" + kTeamToken + "\"}")
      << "the Team token goes with every destination";
  EXPECT_EQ(sent[1].body,
            R"({"version":1,"destination":"members","workspace_id":"ws-1","team_token":")" + kTeamToken + "\"}");

  auto ticket = service().browser_ticket(account_page->substr(kPrefix.size()));
  ASSERT_TRUE(ticket);
  EXPECT_EQ(ticket->email, "a@example.com");
  EXPECT_EQ(ticket->destination, "account");
  ticket = service().browser_ticket(members->substr(kPrefix.size()));
  ASSERT_TRUE(ticket);
  EXPECT_EQ(ticket->destination, "members");
  EXPECT_EQ(ticket->workspace_id, "ws-1");

  // A company refused by the service is Rejected.
  auto other = proofs.start(Destination::Computers, "ws-2");
  // The proofs hold a Team token and ws-2 is well formed, so nothing local rules the request out
  // and the refusal has to come from the service.
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), BrowserFailure::Rejected);
}

TEST_F(Exchange, RequestsThatCannotFitAreNeverSent) {
  const ab::BrowserProofs proofs{qv::Secret(kViewer), std::nullopt};
  auto no_team = proofs.start(Destination::Computers, "ws-1");
  ASSERT_FALSE(no_team);
  EXPECT_EQ(no_team.error(), BrowserFailure::MissingTeamCredential);
  // The Team token is absent here too, yet the code is InvalidDestination: the workspace is judged
  // before the credential.
  auto no_workspace = proofs.start(Destination::Members, std::nullopt);
  ASSERT_FALSE(no_workspace);
  EXPECT_EQ(no_workspace.error(), BrowserFailure::InvalidDestination);
  // Both failures were decided locally; a request that the service refused would also have
  // appeared in this list.
  EXPECT_TRUE(starts().empty());
}

struct StartCase {
  std::string what;
  StandInReply reply;
  std::optional<BrowserFailure> failure;  // none: the ticket is returned
};

class StartReply : public Exchange, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartReply, MapsToOneCode) {
  service().script(std::string(ab::kStartPath), {GetParam().reply});
  const ab::BrowserProofs proofs{qv::Secret(kViewer), std::nullopt};
  auto r = proofs.start(Destination::Account, std::nullopt);
  if (!GetParam().failure) {
    ASSERT_TRUE(r) << static_cast<int>(r.error());
    EXPECT_TRUE(r->starts_with(kPrefix));
    return;
  }
  ASSERT_FALSE(r) << *r;
  EXPECT_EQ(r.error(), *GetParam().failure);
}

// 8193 bytes of body, either announced in the headers or, with `chunked`, sent without a length up
// front. The second form can be caught only while reading.
StandInReply oversize(int status, bool chunked) {
  StandInReply r = StandInReply::json(status, "");
  r.oversize = 8193;
  r.chunked = chunked;
  return r;
}

// Depends on kPrefix, which is initialised first because it is defined earlier in the same file.
const std::string kGood = reply_body(ticket_url(std::string(64, 'b')));

// The status is judged before the body: 500 fails although its body is valid, and an oversized 401
// is Rejected, not InvalidResponse. Of the statuses here, only 200 and 201 lead to reading the
// reply as a ticket. The 302 carries a valid ticket URL as its target and still counts as
// Transport, so a redirect is no substitute for the JSON reply. Bodies have to match exactly: an
// extra member or a version of 256 makes the whole reply invalid.
INSTANTIATE_TEST_SUITE_P(
    AccountBrowser, StartReply,
    ::testing::Values(
        StartCase{"201 with a valid body", StandInReply::json(201, kGood), std::nullopt},
        StartCase{"200 with a valid body", StandInReply::json(200, kGood), std::nullopt},
        StartCase{"204", StandInReply::json(204, ""), BrowserFailure::Transport},
        StartCase{"302", StandInReply::redirect(302, ticket_url(std::string(64, 'b'))), BrowserFailure::Transport},
        StartCase{"401", StandInReply::json(401, "{}"), BrowserFailure::Rejected},
        StartCase{"403", StandInReply::json(403, "{}"), BrowserFailure::Rejected},
        StartCase{"409", StandInReply::json(409, "{}"), BrowserFailure::Rejected},
        StartCase{"401 with an oversized body", oversize(401, false), BrowserFailure::Rejected},
        StartCase{"500", StandInReply::json(500, kGood), BrowserFailure::Transport},
        StartCase{"no reply", {.close_without_reply = true}, BrowserFailure::Transport},
        StartCase{"declared 8193 bytes", oversize(201, false), BrowserFailure::InvalidResponse},
        StartCase{"streamed 8193 bytes", oversize(201, true), BrowserFailure::InvalidResponse},
        StartCase{"an extra member",
                  StandInReply::json(201, reply_body(ticket_url(std::string(64, 'b')), 1, 60, R"(,"x":1)")),
                  BrowserFailure::InvalidResponse},
        StartCase{"a version past 255", StandInReply::json(201, reply_body(ticket_url(std::string(64, 'b')), 256)),
                  BrowserFailure::InvalidResponse},
        StartCase{"not JSON", StandInReply::json(201, "ticket"), BrowserFailure::InvalidResponse},
        StartCase{"a ticket of 65 digits", StandInReply::json(201, reply_body(ticket_url(std::string(65, 'b')))),
                  BrowserFailure::InvalidResponse}),
    testsupport::NameFromWhat());

// ---- proofs read from the profile ----

class Proofs : public ::testing::Test {
 protected:
  fs::path config() const { return testsupport::host_runtime().config; }
  // Returns void because ASSERT_TRUE needs that; a failure leaves this helper but not the calling
  // test.
  void save_viewer(std::string_view credential) {
    ASSERT_TRUE(account::save_token_for(qv_signal::login::CredentialKind::Viewer, credential));
  }
  testsupport::EmptyHostRuntime empty_profile_;
};

TEST_F(Proofs, AViewerCredentialAloneOrWithTheHostedTeamToken) {
  save_viewer(kViewer);
  auto alone = ab::BrowserProofs::load(kDirectory);
  ASSERT_TRUE(alone) << static_cast<int>(alone.error());
  EXPECT_FALSE(alone->has_team_token());
  // Compares digests instead of credentials: an equal context means load found this viewer
  // credential and no Team token.
  EXPECT_EQ(alone->context(), ab::BrowserProofs(qv::Secret(kViewer), std::nullopt).context());

  // Either hosted origin is accepted as the authority of the Team file. The second pass overwrites
  // the first file, and the directory is now given as the account origin instead of kDirectory,
  // which load accepts as well.
  for (std::string_view origin : {qv_net::kHostedCompanyOrigin, qv_net::kHostedWebOrigin}) {
    testsupport::write_file(config() / "managed-viewer.json", viewer_file(origin));
    auto team = ab::BrowserProofs::load(std::string(qv_net::kHostedAccountOrigin));
    ASSERT_TRUE(team) << static_cast<int>(team.error());
    EXPECT_EQ(team->context(), ab::BrowserProofs(qv::Secret(kViewer), qv::Secret(kTeamToken)).context()) << origin;
  }
}

struct LoadCase {
  std::string what;
  std::function<void(const fs::path& config)> arrange;
  std::string directory;
  BrowserFailure failure;
  bool store_held = false;  // the credential lock is held while load runs
};

class ProofRefusal : public Proofs, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(ProofRefusal, GivesOneCode) {
  GetParam().arrange(config());
  // Declared outside the `if` so that the lock outlives it. `lock` ends with that block, and the
  // moved lock has to stay held until load has returned.
  std::optional<account::CredentialLock> held;
  if (GetParam().store_held) {
    auto lock = account::CredentialLock::acquire(config());
    ASSERT_TRUE(lock) << lock.error().to_string();
    held.emplace(std::move(*lock));
  }
  auto r = ab::BrowserProofs::load(GetParam().directory);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), GetParam().failure);
}

// Writes the file directly instead of going through save_token_for, so a case can store a
// credential of a forbidden form.
void viewer(const fs::path& config, std::string_view credential) {
  testsupport::write_file(config / "viewer-token", std::string(credential) + "\n");
}

// The busy store case holds a valid credential, so the lock alone makes it MissingAccount. U+0085
// is a control character outside ASCII, two bytes in UTF-8, so a check for ASCII controls alone
// would let it through.
INSTANTIATE_TEST_SUITE_P(
    AccountBrowser, ProofRefusal,
    ::testing::Values(
        LoadCase{"no credential", [](const fs::path&) {}, kDirectory, BrowserFailure::MissingAccount},
        LoadCase{"a credential of 8193 bytes", [](const fs::path& c) { viewer(c, std::string(8193, 'v')); },
                 kDirectory, BrowserFailure::MissingAccount},
        LoadCase{"a credential with a tab", [](const fs::path& c) { viewer(c, "ab\tcd"); }, kDirectory,
                 BrowserFailure::MissingAccount},
        LoadCase{"a credential with U 0085", [](const fs::path& c) { viewer(c, "ab\u0085cd"); }, kDirectory,
                 BrowserFailure::MissingAccount},
        LoadCase{"a busy credential store", [](const fs::path& c) { viewer(c, kViewer); }, kDirectory,
                 BrowserFailure::MissingAccount, /*store_held=*/true},
        LoadCase{"a self hosted directory", [](const fs::path& c) { viewer(c, kViewer); }, "wss://directory.example",
                 BrowserFailure::UnsupportedDirectory},
        LoadCase{"a Team credential of another company",
                 [](const fs::path& c) {
                   // A valid viewer credential leaves the foreign authority as the only reason to
                   // refuse.
                   viewer(c, kViewer);
                   testsupport::write_file(c / "managed-viewer.json", viewer_file("https://company.example"));
                 },
                 kDirectory, BrowserFailure::UnsupportedDirectory},
        LoadCase{"an unreadable Team credential",
                 [](const fs::path& c) {
                   viewer(c, kViewer);
                   // The content is valid and hosted; mode 0644, readable by other users, is what
                   // makes load refuse it.
                   testsupport::write_file(c / "managed-viewer.json", viewer_file(qv_net::kHostedCompanyOrigin), 0644);
                 },
                 kDirectory, BrowserFailure::MissingTeamCredential}),
    testsupport::NameFromWhat());

TEST_F(Proofs, ACredentialOf8192BytesIsAccepted) {
  // The largest accepted size; the 8193-byte case above is one byte past it.
  save_viewer(std::string(8192, 'v'));
  EXPECT_TRUE(ab::BrowserProofs::load(kDirectory));
}

}  // namespace
