// The account client against the account service stand-in: hosted origins over HTTPS
// through the routing hook, a directory-derived origin over plain HTTP on loopback.
#include "qv_signal/login.hpp"

#include <gtest/gtest.h>

#include "qv_net/origins.hpp"
#include "qv_signal/login_account.hpp"
#include "qv_signal/login_native.hpp"
#include "testsupport/account_service.hpp"
#include "testsupport/manual_clock.hpp"

namespace login = qv_signal::login;
using testsupport::AccountService;
using testsupport::StandInReply;
using namespace std::chrono_literals;

namespace {

const std::string kHosted(qv_net::kHostedDirectory);
// The step name, send, verify or complete, is appended directly, so the trailing slash has to
// stay.
constexpr std::string_view kEmailPath = "/v1/auth/native/email/code/";

// Folds a result into one string so that a table can hold a single expected text for success and
// failure alike. The value is dropped, so tests that need it look at it separately.
template <class T>
std::string outcome(const qv::Result<T>& r) {
  return r ? "ok" : r.error().to_string();
}

// Shared setup for the account tests. GoogleTest builds a new instance for each test, so scripted
// replies, recorded requests and the clock do not carry over between tests, though they do carry
// over between the rows of one table.
class AccountClient : public ::testing::Test {
 protected:
  testsupport::AccountStandIn standin;
  AccountService& service = standin.service;

  // Sleeps only on the manual clock, and keeps what it was asked to wait.
  testsupport::ManualClock clock;
  std::vector<std::chrono::seconds> waits;
  login::Sleep fake_sleep = [this](std::chrono::seconds d, std::stop_token) {
    waits.push_back(d);
    // Moving the clock is what lets a pending code expire. Without it, a wait on a code that
    // nobody approves would keep polling.
    clock.advance(d);
    // True reports that the wait ran its full length; false would report a stop request.
    return true;
  };

  login::DeviceCode code(login::CredentialKind kind = login::CredentialKind::Viewer) {
    auto c = login::request_code(kHosted, "studio", kind);
    EXPECT_TRUE(c) << outcome(c);
    return c ? *c : login::DeviceCode{};
  }
};

TEST_F(AccountClient, GoogleStartThenPollUntilTheBrowserApproves) {
  login::DeviceCode dc = code();
  auto start = login::start_native_google(kHosted, dc.device_code);
  ASSERT_TRUE(start) << outcome(start);
  EXPECT_TRUE(start->authorization_url.starts_with(qv_net::kHostedAccountOrigin));
  // Two polls find the code pending; the browser approves before the third.
  service.script_polls(dc.device_code, {StandInReply::json(428, "{}"), StandInReply::json(428, "{}")});
  // Approval is recorded before polling starts, but the two scripted replies are served first, so
  // it only becomes visible on the third poll.
  ASSERT_TRUE(service.approve_by_browser(dc.device_code, "g@example.com"));
  auto issued = login::wait_for_token(kHosted, dc, {}, clock, fake_sleep);
  ASSERT_TRUE(issued) << outcome(issued);
  // Three polls with two waits: the first poll goes out at once, and nothing is waited for after
  // the token arrives.
  EXPECT_EQ(waits, (std::vector<std::chrono::seconds>{1s, 1s}));
  EXPECT_EQ(service.requests_to("/v1/device/token").size(), 3u);
  // The call takes only the directory and the device code; the language is filled in by the
  // client.
  EXPECT_EQ(service.requests_to("/v1/auth/native/google/start").at(0).body,
            R"({"device_code":")" + dc.device_code + R"(","lang":"ko"})");
}

// A reply that announces its whole body and sends half of it.
StandInReply cut_short(int status, std::string body) {
  StandInReply r = StandInReply::json(status, std::move(body));
  r.cut_short = true;
  return r;
}

// Covers which token replies keep the wait going and which end it. A 428 is pending whatever its
// body says, even one cut short that names expired_token. For other refusals the error code
// decides, not the status: a 500 carrying "denied" reads the same way a 400 would.
TEST_F(AccountClient, PollingTable) {
  struct Case {
    const char* name;
    // In seconds. With a lifetime of 3 and an interval of 1, polls go out at 0, 1 and 2 seconds
    // and none at 3, which makes three. A lifetime of 0 still gets one poll, and an interval of 0
    // is raised to one second.
    std::uint64_t expires_in, interval;
    std::vector<StandInReply> polls;  // then the code's own state answers (never approved: 428)
    // The two expiry texts differ: the client's own deadline adds "run this again", while an
    // expired_token reply from the service does not.
    std::string want;
    std::size_t polls_made;
  } cases[] = {
      {"428 with any body keeps waiting", 3, 1, {StandInReply{428, "not json"}},
       "the code expired before anyone entered it; run this again", 3},
      {"428 whose body is cut short keeps waiting", 3, 1, {cut_short(428, R"({"error":"expired_token"})")},
       "the code expired before anyone entered it; run this again", 3},
      {"a cut-short refusal reads as an empty body", 600, 5, {cut_short(400, R"({"error":"denied"})")},
       "the directory gave HTTP 400 without an error we know: ", 1},
      {"authorization_pending keeps waiting", 2, 1, {StandInReply::json(400, R"({"error":"authorization_pending"})")},
       "the code expired before anyone entered it; run this again", 2},
      {"slow_down ends the sign-in", 600, 5, {StandInReply::json(400, R"({"error":"slow_down"})")},
       "sign-in failed: slow_down", 1},
      {"expired_token", 600, 5, {StandInReply::json(400, R"({"error":"expired_token"})")},
       "the code expired before anyone entered it", 1},
      {"another code with any status", 600, 5, {StandInReply::json(500, R"({"error":"denied"})")},
       "sign-in failed: denied", 1},
      {"400 without JSON", 600, 5, {StandInReply{400, "Bad things"}},
       "the directory gave HTTP 400 without an error we know: Bad things", 1},
      {"empty error code", 600, 5, {StandInReply::json(403, R"({"error":""})")},
       R"(the directory gave HTTP 403 without an error we know: {"error":""})", 1},
      {"issued reply that is no record", 600, 5, {StandInReply::json(200, R"({"device":null})")},
       "missing field `token`", 1},
      {"lifetime 0 makes exactly one poll", 0, 5, {}, "the code expired before anyone entered it; run this again", 1},
      {"interval 0 polls every second", 3, 0, {}, "the code expired before anyone entered it; run this again", 3},
  };
  for (const auto& c : cases) {
    login::DeviceCode dc = code();
    dc.expires_in = c.expires_in;
    dc.interval = c.interval;
    service.script_polls(dc.device_code, c.polls);
    const auto before = service.requests_to("/v1/device/token").size();
    waits.clear();
    // The clock is not reset between rows either. The first row has already moved it on, so the
    // lifetime must be counted from the start of each call and not from a fixed time.
    auto r = login::wait_for_token(kHosted, dc, {}, clock, fake_sleep);
    EXPECT_EQ(outcome(r), c.want) << c.name;
    EXPECT_EQ(service.requests_to("/v1/device/token").size() - before, c.polls_made) << c.name;
    // The smallest wait is one second. The explicit template argument is needed because the
    // literal 1 is an int and would not match the 64-bit interval.
    for (auto w : waits) EXPECT_EQ(w, std::chrono::seconds(std::max<std::uint64_t>(c.interval, 1))) << c.name;
  }
}

TEST_F(AccountClient, DeviceCodeRequestsFollowRedirectsOnHttpsOnly) {
  service.script("/v1/device/code", {StandInReply::redirect(307, std::string(qv_net::kHostedAccountOrigin) + "/v1/device/code")});
  EXPECT_EQ(code().device_code.empty(), false);
  // The target is loopback, where plain HTTP is otherwise accepted, yet a redirect from HTTPS down
  // to it is still refused.
  service.script("/v1/device/code", {StandInReply::redirect(307, "http://127.0.0.1:1/v1/device/code")});
  EXPECT_FALSE(login::request_code(kHosted, "studio", login::CredentialKind::Viewer));
  // 2000 bytes of body, of which the message keeps 300 followed by an ellipsis.
  service.script("/v1/device/code", {StandInReply::json(503, std::string(2000, 'e'))});
  auto refused = login::request_code(kHosted, "studio", login::CredentialKind::Viewer);
  // The raw body is shortened before it reaches a message.
  EXPECT_EQ(outcome(refused), "directory refused the request: " + std::string(300, 'e') + "…");
  // A directory-derived origin over plain HTTP on loopback.
  auto plain = login::request_code(standin.plain_directory() + "/v1/registry", "box", login::CredentialKind::Host);
  // The directory address carried a path of its own, /v1/registry, and the request still reached
  // the code endpoint.
  ASSERT_TRUE(plain) << outcome(plain);
}

// Maps replies of the three email steps to the text shown to the user. The same reply can read
// differently by step: guest_access_unavailable has its own message on verify, but on send it
// falls back to the general 403 text. A redirect is not followed, an empty challenge or a zero
// lifetime counts as expired, a missing field makes the reply invalid, and an unknown extra field
// is ignored.
TEST_F(AccountClient, EmailStepReplies) {
  // A well-formed token has exactly 64 hex digits. The rows also try 63 and 65 digits, a "g" in
  // the last place, a number instead of a string and a different error code; each of these falls
  // back to the general message.
  const std::string hex64(64, 'A');
  struct Case {
    const char* step;
    StandInReply reply;
    std::string want;
  } cases[] = {
      {"verify", StandInReply::json(403, R"({"error":"guest_access_unavailable"})"),
       "Guest access is unavailable. Accept the original invitation in your browser, then try again."},
      {"send", StandInReply::json(403, R"({"error":"guest_access_unavailable"})"),
       "The email or code could not be verified. Check it and try again."},
      {"verify", StandInReply{403, "no json"}, "The email or code could not be verified. Check it and try again."},
      {"verify", StandInReply::json(401, "{}"), "The email or code could not be verified. Check it and try again."},
      {"verify", StandInReply::json(409, R"({"error":"team_account_required","verified_token":")" + hex64 + "\"}"),
       "Team email sign-in required"},
      {"verify", StandInReply::json(409, R"({"error":"team_account_required","verified_token":")" + hex64.substr(1) + "\"}"),
       "Email sign-in is unavailable. Please try again."},
      {"verify", StandInReply::json(409, R"({"error":"team_account_required","verified_token":")" + hex64 + "0\"}"),
       "Email sign-in is unavailable. Please try again."},
      {"verify", StandInReply::json(409, R"({"error":"team_account_required","verified_token":")" + hex64.substr(1) + "g\"}"),
       "Email sign-in is unavailable. Please try again."},
      {"verify", StandInReply::json(409, R"({"error":"team_account_required","verified_token":7})"),
       "Email sign-in is unavailable. Please try again."},
      {"verify", StandInReply::json(409, R"({"error":"other","verified_token":")" + hex64 + "\"}"),
       "Email sign-in is unavailable. Please try again."},
      {"send", StandInReply::json(410, "{}"), "This sign-in expired. Cancel and start again."},
      {"send", StandInReply::json(429, "{}"), "Too many attempts. Wait a moment and try again."},
      {"send", StandInReply::json(404, "{}"), "Email sign-in is unavailable. Please try again."},
      {"send", StandInReply::json(500, "{}"), "Email sign-in is unavailable. Please try again."},
      {"send", StandInReply::redirect(302, std::string(qv_net::kHostedAccountOrigin) + "/x"),
       "Email sign-in is unavailable. Please try again."},
      {"send", StandInReply{.close_without_reply = true}, "Unable to connect. Please try again."},
      {"send", StandInReply{.status = 200, .oversize = 2 * 1024 * 1024}, "Invalid sign-in response. Cancel and try again."},
      {"send", StandInReply::json(200, R"({"challenge_token":"","expires_in":600})"),
       "This sign-in expired. Cancel and start again."},
      {"send", StandInReply::json(200, R"({"challenge_token":"c","expires_in":0})"),
       "This sign-in expired. Cancel and start again."},
      {"send", StandInReply::json(200, R"({"challenge_token":"c"})"), "Invalid sign-in response. Cancel and try again."},
      {"verify", StandInReply::json(200, R"({"verified_token":"v","signup_required":false,"privacy_version":"p"})"),
       "Invalid sign-in response. Cancel and try again."},
      {"verify",
       StandInReply::json(200, R"({"verified_token":"","signup_required":false,"terms_version":"t","privacy_version":"p"})"),
       "Invalid sign-in response. Cancel and try again."},
      {"verify",
       StandInReply::json(200, R"({"verified_token":"v","signup_required":false,"terms_version":"t","privacy_version":"p","x":1})"),
       "ok"},
      {"complete", StandInReply::json(200, R"({"approved":false})"), "Sign-in was not approved. Please try again."},
  };
  for (const auto& c : cases) {
    // Exactly one reply is scripted per row, matching the one request each step makes.
    service.script(std::string(kEmailPath) + c.step, {c.reply});
    const std::string step = c.step;
    qv::Status st;
    if (step == "send") {
      auto r = login::send_native_email_code(kHosted, "dc", "a@b");
      // The steps return different value types. Reducing them to a Status lets one set of checks
      // below serve all three.
      st = r ? qv::Status{} : qv::Status(std::unexpected(r.error()));
    } else if (step == "verify") {
      // The guest flag selects the guest wording in the first row and the intent in the request
      // body checked at the end.
      auto r = login::verify_native_email_code(kHosted, "ch", "123456", /*guest=*/true);
      st = r ? qv::Status{} : qv::Status(std::unexpected(r.error()));
    } else {
      st = login::complete_native_email_code(kHosted, "vt", false);
    }
    EXPECT_EQ(outcome(st), c.want) << c.step << " " << c.reply.status << " " << c.reply.body;
    if (!st && c.want == "Team email sign-in required") {
      // The token is carried as a typed payload of the error, so the caller can continue with the
      // team sign-in.
      const auto* team = st.error().find<login::TeamEmailRequired>();
      ASSERT_NE(team, nullptr);
      EXPECT_EQ(team->verified_token, hex64);  // unchanged, upper case kept
      // Error text may be displayed or logged, so the token must not appear in it; the debug form
      // is redacted for the same reason.
      EXPECT_EQ(st.error().to_string().find(hex64), std::string::npos);
      EXPECT_EQ(login::TeamEmailRequired::debug(), "TeamEmailRequired([redacted])");
    }
  }
  EXPECT_EQ(service.requests_to(std::string(kEmailPath) + "verify").back().body,
            R"({"challenge_token":"ch","code":"123456","intent":"guest"})");
}

// Both checks happen before any request. The code format comes first: a bad code sent to a
// directory that is not the hosted one still reports the code. "12 345" has six characters but
// only five digits, so length alone is not enough.
TEST_F(AccountClient, NothingIsSentForABadCodeOrAnotherDirectory) {
  struct Case {
    std::string directory;
    const char* code;
    std::string want;
  } cases[] = {
      {kHosted, "12345", "Enter the six-digit code from your email."},
      {"127.0.0.1:4433", "12 345", "Enter the six-digit code from your email."},
      {standin.plain_directory(), "123456", "Google sign-in requires the production Quorvel directory"},
      {"wss://quorvel.example:8443", "123456", "Google sign-in requires the production Quorvel directory"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(outcome(login::verify_native_email_code(c.directory, "ch", c.code, false)), c.want) << c.directory;
  EXPECT_EQ(outcome(login::send_native_email_code(standin.plain_directory(), "dc", "a@b")),
            "Google sign-in requires the production Quorvel directory");
  EXPECT_EQ(outcome(login::start_native_google("wss://directory.corp.example", "dc")),
            "Google sign-in requires the production Quorvel directory");
  // This test never calls the code helper, so the whole log can be required to be empty, not just
  // unchanged.
  EXPECT_TRUE(service.requests().empty());
}

// The launch URL must begin with the account origin and path, and carry a ticket of the right
// length; one character beyond 64 is refused. The ticket is judged before the lifetime, so a bad
// ticket with a lifetime of 0 reports the ticket.
TEST_F(AccountClient, GoogleStartReplies) {
  const std::string prefix = std::string(qv_net::kHostedAccountOrigin) + "/v1/auth/native/google/launch?ticket=";
  const std::string ticket(64, 'b');
  // Builds a successful reply around a given URL and lifetime, so the rows differ only in the part
  // under test.
  auto reply = [](const std::string& url, int expires) {
    return StandInReply::json(200, R"({"authorization_url":")" + url + R"(","expires_in":)" + std::to_string(expires) + "}");
  };
  struct Case {
    StandInReply reply;
    std::string want;
  } cases[] = {
      {StandInReply::json(401, "{}"), "Google sign-in could not be started"},
      {reply(prefix + ticket + "c", 300), "invalid Google sign-in launch ticket"},
      {reply("https://elsewhere.example/v1/auth/native/google/launch?ticket=" + ticket, 300),
       "invalid Google sign-in launch URL"},
      {reply(prefix + ticket, 0), "Google sign-in has expired"},
      {reply(prefix + "x", 0), "invalid Google sign-in launch ticket"},
      {reply(prefix + ticket, 300), "ok"},
  };
  for (const auto& c : cases) {
    service.script("/v1/auth/native/google/start", {c.reply});
    EXPECT_EQ(outcome(login::start_native_google(kHosted, "dc")), c.want) << c.reply.body;
  }
}

TEST_F(AccountClient, ProfileAndIdentityReplies) {
  service.add_token("viewer-1", "viewer", "me@example.com");
  const std::string profile_ok = R"({"signed_in":true,"email":"me@example.com","role":"user"})";
  // For the profile, a 401 and signed_in false both mean the sign-in is over, but a signed_in
  // false reply without an email is only a malformed answer. For the identity, the id is checked
  // before the organisation, so a row with both blank reports the id.
  struct Case {
    const char* path;
    StandInReply reply;
    std::string want;
    // Expected answer of account_authentication_rejected. The 401 on the identity path has the
    // same text as the one on the profile path but expects false, so the decision cannot rest on
    // the message.
    bool rejected;
  } cases[] = {
      {"/v1/device/account", StandInReply::json(401, "{}"), "this device sign-in is no longer valid", true},
      {"/v1/device/account", StandInReply::json(200, R"({"signed_in":false,"email":"","role":""})"),
       "this device sign-in is no longer valid", true},
      {"/v1/device/account", StandInReply::json(200, R"({"signed_in":false})"), "missing field `email`", false},
      {"/v1/device/account", StandInReply::json(200, R"({"signed_in":true,"email":" ","role":"user"})"),
       "the account response has no email", false},
      {"/v1/device/account", StandInReply::json(404, "{}"), "account profile request returned HTTP 404 Not Found", false},
      {"/v1/device/account", StandInReply::redirect(302, "https://quorvel.example/x"),
       "account profile request returned HTTP 302 Found", false},
      {"/v1/device/account", StandInReply::json(200, profile_ok), "ok", false},
      {"/v1/device/identity", StandInReply::json(401, "{}"), "this device sign-in is no longer valid", false},
      {"/v1/device/identity", StandInReply::json(503, "{}"),
       "device identity request returned HTTP 503 Service Unavailable", false},
      {"/v1/device/identity", StandInReply::json(200, R"({"id":"d","org_id":" ","kind":"host"})"),
       "the device identity has no organisation", false},
      {"/v1/device/identity", StandInReply::json(200, R"({"id":"","org_id":" ","kind":"host"})"),
       "the device identity has no id", false},
      {"/v1/device/identity", StandInReply::json(200, R"({"id":"d","org_id":"o","kind":"viewer"})"), "ok", false},
  };
  for (const auto& c : cases) {
    service.script(c.path, {c.reply});
    qv::Status st;
    if (std::string_view(c.path) == "/v1/device/account") {
      auto r = login::fetch_account_profile(kHosted, "viewer-1");
      st = r ? qv::Status{} : qv::Status(std::unexpected(r.error()));
    } else {
      auto r = login::fetch_device_identity(kHosted, "viewer-1");
      st = r ? qv::Status{} : qv::Status(std::unexpected(r.error()));
    }
    EXPECT_EQ(outcome(st), c.want) << c.path << " " << c.reply.body;
    if (!st) {
      // The added context stands for what a caller would wrap around the error; the rejection must
      // still be found beneath it.
      EXPECT_EQ(login::account_authentication_rejected(st.error().context("refresh")), c.rejected) << c.want;
    }
  }
  const auto before = service.requests().size();
  // Blank counts as empty: a space and a tab are turned down here without a request, as the
  // unchanged count below confirms.
  EXPECT_EQ(outcome(login::fetch_account_profile(kHosted, " \t")), "the device credential is empty");
  EXPECT_EQ(outcome(login::fetch_device_identity(kHosted, "")), "the device credential is empty");
  // A credential never goes over plain HTTP to a host that is not a loopback literal.
  auto plain = login::fetch_device_identity("ws://quorvel.example:1", "viewer-1");
  ASSERT_FALSE(plain);
  // The typed failure kind is compared rather than the text, which separates a refusal by the
  // client from a connection that could not be made.
  EXPECT_EQ(qv_signal::http::transport_failure(plain.error())->kind, qv_signal::http::FailureKind::Refused);
  // Covers the two empty credentials and the refused plain HTTP call together.
  EXPECT_EQ(service.requests().size(), before);
  // Over plain HTTP to loopback it goes.
  auto identity = login::fetch_device_identity(standin.plain_directory(), "viewer-1");
  ASSERT_TRUE(identity) << outcome(identity);
  EXPECT_EQ(identity->org_id, "org-me@example.com");
}

// A signed-in viewer approves a device code requested for a host and gets the host's credential
// back. With a limit of one, the first approval uses it up and the second must be reported as the
// limit, not as a general conflict.
TEST_F(AccountClient, PersonalHostApproval) {
  service.add_token("viewer-1", "viewer", "me@example.com");
  service.set_host_limit("me@example.com", 1);
  auto approve = [&](const login::DeviceCode& dc) { return login::approve_personal_host(kHosted, "viewer-1", dc.device_code); };
  auto first = approve(code(login::CredentialKind::Host));
  ASSERT_TRUE(first) << outcome(first);
  EXPECT_EQ(first->device->kind, login::CredentialKind::Host);
  const auto req = service.requests_to("/v1/device/personal-host/approve").at(0);
  // The hosted web origin's approvals go to the account origin.
  EXPECT_EQ(req.headers.at("host"), "account.quorvel.example");
  // The credential sent is the viewer's, while the host is identified only by its device code.
  EXPECT_EQ(req.headers.at("authorization"), "Bearer viewer-1");
  auto limited = approve(code(login::CredentialKind::Host));
  ASSERT_FALSE(limited);
  EXPECT_TRUE(login::host_limit_reached(limited.error()));
  EXPECT_EQ(limited.error().to_string(), "this account has reached its Host limit");

  // A well-formed reply except for its kind. A viewer credential must not be accepted for a host
  // sign-in, even with a success status.
  const std::string viewer_issued = R"({"token":"t","device":{"id":"d","org_id":"o","name":"n","kind":"viewer"}})";
  // A 409 means the limit only when its body says so: another code or an empty body stays a plain
  // HTTP error. An empty body with status 200 fails as JSON, and a redirect is reported and not
  // followed.
  struct Case {
    StandInReply reply;
    std::string want;
  } cases[] = {
      {StandInReply::json(409, R"({"code":"other"})"), "Personal Host approval returned HTTP 409 Conflict"},
      {StandInReply{409, ""}, "Personal Host approval returned HTTP 409 Conflict"},
      {StandInReply::json(201, viewer_issued), "the directory issued a viewer credential for a host sign-in"},
      {StandInReply{200, ""}, "invalid JSON at byte 0: unexpected end of input"},
      {StandInReply::redirect(302, "https://quorvel.example/"), "Personal Host approval returned HTTP 302 Found"},
  };
  for (const auto& c : cases) {
    service.script("/v1/device/personal-host/approve", {c.reply});
    auto r = login::approve_personal_host(kHosted, "viewer-1", "dc-x");
    ASSERT_FALSE(r);
    // Only the beginning is compared, which leaves room for further detail after the expected
    // text.
    EXPECT_TRUE(r.error().to_string().starts_with(c.want)) << r.error().to_string();
    EXPECT_FALSE(login::host_limit_reached(r.error()));
  }
  EXPECT_EQ(outcome(login::approve_personal_host(kHosted, " ", "dc")), "the Viewer credential is empty");
  EXPECT_EQ(outcome(login::approve_personal_host(kHosted, "viewer-1", "\n")), "the Host device code is empty");
}

TEST_F(AccountClient, AStopRequestEndsTheWait) {
  login::DeviceCode dc = code();
  std::stop_source stop;
  // Asks for the stop in the middle of the wait, then answers from the token it was handed. It
  // returns false only if wait_for_token passed on the caller's token; a different one would read
  // as not stopped.
  login::Sleep stop_while_waiting = [&](std::chrono::seconds, std::stop_token token) {
    stop.request_stop();
    return !token.stop_requested();
  };
  auto r = login::wait_for_token(kHosted, dc, stop.get_token(), clock, stop_while_waiting);
  ASSERT_FALSE(r);
  // A stopped wait must be reported as Cancelled, which keeps it apart from an expired code.
  EXPECT_EQ(qv_signal::http::transport_failure(r.error())->kind, qv_signal::http::FailureKind::Cancelled);
  // The real wait returns at once on a stop request.
  std::stop_source stopped;
  stopped.request_stop();
  // The stop was requested before the call, so an hour's sleep has to end immediately; if the
  // token were ignored, the test would hang here. False means the wait was cut short.
  EXPECT_FALSE(login::sleep_unless_stopped(3600s, stopped.get_token()));
}

}  // namespace
