// The account Team login and the company e-mail login against the account service stand-in,
// with a real profile: what is sent, which replies are accepted, the texts of the refusals,
// and that nothing is written unless the whole exchange succeeded.
#include "qv_stream/account_team_login.hpp"

#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "qv_net/origins.hpp"
#include "qv_signal/login.hpp"
#include "qv_signal/login_native.hpp"
#include "qv_stream/account.hpp"
#include "qv_stream/enrollment_files.hpp"
#include "qv_stream/enrollment_options.hpp"
#include "qv_stream/managed_session.hpp"
#include "testsupport/account_service.hpp"
#include "testsupport/host_runtime.hpp"
#include "testsupport/http_stand_in.hpp"
#include "testsupport/temp_dir.hpp"

namespace atl = qv_stream::account_team_login;
namespace account = qv_stream::account;
namespace te = qv_stream::team_enrollment;
namespace ms = qv_stream::managed_session;
namespace login = qv_signal::login;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::StandInReply;
using testsupport::StandInRequest;

namespace {

// The fixture gives this one token to the service and also saves it in the profile, because a
// login succeeds only while the saved sign-in is still the one it was started with.
constexpr std::string_view kLoginViewer = "tok-viewer-member";
constexpr std::string_view kMember = "member@example.com";
constexpr std::string_view kDevice = "Quorvel Viewer";
const std::string kHosted(qv_net::kHostedDirectory);
const std::string kLoginPath(atl::kLoginPath);
const std::string kEmailPath(atl::kEmailLoginPath);
// The text for a company e-mail login that ends in an error status with no wording of its own:
// 404, a last 502 or 503, or a 403 without guest intent.
constexpr std::string_view kEmailFailed =
    "Team sign-in could not be completed. Enter your email to request a new code.";

std::string message(const qv::Error& e) { return e.to_string(); }

// A body of exactly `size` bytes: the JSON text padded with blanks.
std::string padded(std::string text, std::size_t size) {
  // JSON allows whitespace after the value, so padding changes the length and not the meaning. A
  // size below the text's own length would cut the JSON instead.
  text.resize(size, ' ');
  return text;
}

// The pure rules: device names, origins, hexadecimal text, the fixed texts of statuses.
TEST(TeamLoginRules, DeviceNames) {
  // U+1F600 is one code point, two UTF-16 units and four UTF-8 bytes. Sixty-four of them make 128
  // units and pass although they are 256 bytes; one more makes 130 units and is refused although
  // it is only 65 code points. The limit of 128 therefore counts UTF-16 units.
  std::string astral;
  for (int i = 0; i < 64; ++i) astral += "\U0001F600";
  const struct {
    std::string name;
    bool ok;
  } cases[] = {
      {"Quorvel Viewer", true},       {"a\u00A0b", true},          {std::string(128, 'x'), true},
      {astral, true},                 {"", false},                 {" a", false},
      {"a ", false},                  {"\ta", false},              {"a\u00A0", false},
      {"a\u0085b", false},            {"a\u009Fb", false},         {std::string(129, 'x'), false},
      {astral + "\U0001F600", false},
  };
  for (const auto& c : cases) {
    auto s = atl::validate_name(c.name);
    EXPECT_EQ(s.has_value(), c.ok) << c.name;
    // The text is compared only for a refusal, since a result that holds a value has no error to
    // read. A name wrongly accepted is already reported by the check above.
    if (!s) {
      EXPECT_EQ(message(s.error()), "device name must be 1..128 characters without surrounding whitespace or controls");
    }
  }
}

TEST(TeamLoginRules, TeamApiOrigin) {
  const std::string web(qv_net::kHostedWebOrigin), acc(qv_net::kHostedAccountOrigin);
  const std::string company(qv_net::kHostedCompanyOrigin);
  // Trailing slashes are dropped first, then the rest must equal the hosted web or account origin
  // character for character to become the company origin. A capital letter, an explicit :443 or a
  // path is enough to miss the match, and the text is then returned as it stands. Slashes alone
  // leave an empty string.
  const struct {
    std::string in, out;
  } cases[] = {
      {web, company},
      {web + "/", company},
      {web + "///", company},
      {acc + "/", company},
      {"https://Quorvel.example", "https://Quorvel.example"},
      {web + ":443", web + ":443"},
      {web + "/x", web + "/x"},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
      {"///", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(atl::team_api_origin(c.in), c.out) << c.in;
}

TEST(TeamLoginRules, HexAndCredentials) {
  // The bytes 0x00 and 0x0f show that each byte gives two digits with its leading zero kept;
  // without the padding the result would be shorter and ambiguous.
  const std::array<std::uint8_t, 3> bytes{0x00, 0x0f, 0xab};
  EXPECT_EQ(atl::hex(bytes), "000fab");
  EXPECT_EQ(atl::hex(std::span<const std::uint8_t>{}), "");
  auto a = atl::generate_credential(), b = atl::generate_credential();
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->view(), b->view());
  // Sixty-four lower-case digits stand for 32 random bytes. The value is used as this text from
  // here on, also when it is hashed.
  EXPECT_TRUE(te::validate_lower_hex("credential", a->view(), 64));
}

TEST(TeamLoginRules, StatusAndConflictTexts) {
  // 401, 403, 404, 405, 429 and 501 have texts of their own. The others show the number with its
  // standard reason phrase, and 599, which has none, shows the placeholder.
  const struct {
    std::uint16_t status;
    std::string text;
  } statuses[] = {
      {401, "Personal viewer sign-in is no longer authorized"},
      {403, "this account is not allowed to use Team access"},
      {404, "account Team login is not supported by this server"},
      {405, "account Team login is not supported by this server"},
      {501, "account Team login is not supported by this server"},
      {429, "account Team login is temporarily rate limited; try again later"},
      {302, "account Team login failed (HTTP 302 Found)"},
      {503, "account Team login failed (HTTP 503 Service Unavailable)"},
      {599, "account Team login failed (HTTP 599 <unknown status code>)"},
  };
  for (const auto& c : statuses) EXPECT_EQ(message(atl::status_error(c.status)), c.text);

  const auto link = atl::conflict_error(nlohmann::json{{"code", "account_link_required"}});
  EXPECT_TRUE(atl::account_link_required(link));
  EXPECT_EQ(message(link), "Team access requires an explicit account link");
  // Only an object whose code is exactly the expected string asks for an account link. Another
  // string, a number, null or an array holding the right word all fall back to the general text,
  // without an exception for the wrong type. The null is built with parentheses because braces can
  // make it an array holding null.
  for (const auto& body : {nlohmann::json{{"code", "other"}}, nlohmann::json{{"code", 1}}, nlohmann::json(nullptr),
                           nlohmann::json::array({"account_link_required"})}) {
    const auto e = atl::conflict_error(body);
    EXPECT_FALSE(atl::account_link_required(e)) << body;
    EXPECT_EQ(message(e), "this device is already registered for Team access") << body;
  }
}

// A profile whose personal account (a Team member) is signed in, the account service on
// loopback for the hosted origins, and a second, self-hosted entrance to the same service
// that lets a test act while a request is under way.
class TeamLogin : public ::testing::Test {
 protected:
  TeamLogin()
      : rt_(testsupport::host_runtime()),
        self_hosted_([this](const StandInRequest& r) {
          // The hook runs before the service handles the request, so whatever it changes is in
          // place before the login can see a reply. The test for an empty function is needed
          // because calling one throws.
          if (during_request_) during_request_(r);
          return standin_.service.handle(r);
        }) {
    // The runtime is shared between tests, so it is reset before this test's sign-in is saved. The
    // token and the Team membership meet through the e-mail: the token names the member, and the
    // member belongs to the Team.
    testsupport::reset_host_runtime();
    standin_.service.add_token(std::string(kLoginViewer), "viewer", std::string(kMember));
    standin_.service.add_team_member(std::string(kMember));
    // EXPECT is used because a fatal ASSERT expands to a return statement that a constructor does
    // not allow.
    EXPECT_TRUE(account::save_token_for(login::CredentialKind::Viewer, kLoginViewer));
  }

  std::string self_hosted() const { return "ws://127.0.0.1:" + std::to_string(self_hosted_.port()); }
  qv::Result<std::optional<atl::AccountTeamLoginReceipt>> run_login(const std::string& directory) {
    return atl::login(directory, kLoginViewer, kDevice);
  }
  fs::path registration() const { return rt_.config / "managed-viewer.json"; }
  // symlink_status does not follow links, so a dangling link at this path also counts as a
  // registration. A plain exists on the path would report it as absent.
  bool registered() const { return fs::exists(fs::symlink_status(registration())); }
  bool any_temporary() const {
    // The directory must exist, since the iterator throws otherwise. A leftover temporary file
    // would mean that a write was begun and not cleaned up.
    for (const auto& e : fs::directory_iterator(rt_.config))
      if (e.path().filename().string().starts_with(te::kTempPrefix)) return true;
    return false;
  }
  // The count runs from the start of the test and is not reset by scripting a reply, so a test
  // with several exchanges has to compare two readings.
  std::size_t sent(const std::string& path) const { return standin_.service.requests_to(path).size(); }
  std::string registered_token() const {
    // The first check is for a failed load, the second for a missing registration. Both give an
    // empty string, so a caller that expects a token must compare it with something that is not
    // empty.
    auto creds = ms::load_viewer_credentials();
    return creds && *creds ? std::string((*creds)->viewer_token.view()) : std::string();
  }
  // The verified token of a company e-mail sign-in, as the verify step hands it over.
  std::string verified_team_token() {
    // The address must be known as a Team account before the code is verified, because that is
    // what makes the verify step answer with TeamEmailRequired instead of a personal sign-in.
    standin_.service.add_team_account("staff@company.example");
    auto code = login::request_code(kHosted, "Laptop", login::CredentialKind::Viewer);
    EXPECT_TRUE(code);
    auto challenge = login::send_native_email_code(kHosted, code->device_code, "staff@company.example");
    EXPECT_TRUE(challenge);
    auto verified = login::verify_native_email_code(kHosted, challenge->challenge_token,
                                                    std::string(testsupport::AccountService::kCode), false);
    EXPECT_FALSE(verified);
    // The token travels inside the error, so a refused verification is the expected outcome here.
    // A success is tested first because it has no error to search; the empty string then returned
    // makes the caller's own check fail.
    const auto* team = verified ? nullptr : verified.error().find<login::TeamEmailRequired>();
    return team ? team->verified_token : std::string();
  }

  const testsupport::HostRuntime& rt_;
  testsupport::AccountStandIn standin_;
  std::function<void(const StandInRequest&)> during_request_;
  testsupport::HttpStandIn self_hosted_;
};

TEST_F(TeamLogin, HostedAccountRegistersViewer) {
  auto receipt = run_login(kHosted);
  ASSERT_TRUE(receipt && *receipt) << (receipt ? "no Team" : message(receipt.error()));
  EXPECT_EQ((*receipt)->registration_path, registration());
  EXPECT_FALSE(any_temporary());

  const StandInRequest sent = standin_.service.requests_to(kLoginPath).at(0);
  EXPECT_EQ(sent.headers.at("host"), "company.quorvel.example");
  EXPECT_EQ(sent.headers.at("authorization"), "Bearer " + std::string(kLoginViewer));
  EXPECT_EQ(sent.headers.at("content-type"), "application/json");
  // The token is read back from the saved file, since the receipt and the request do not carry it.
  // Its digest then links three places: the file, the request body and the viewer the service
  // recorded.
  const std::string token = registered_token();
  const std::string digest = account::credential_sha256(token);  // of the 64 characters, not the 32 bytes
  // The body is compared as text, which fixes the order of the members as well as their values.
  EXPECT_EQ(sent.body, R"({"version":1,"name":"Quorvel Viewer","credential_sha256":")" + digest +
                           R"(","capability":"managed-session-auth-v1"})");
  const auto viewer = standin_.service.team_viewer(digest);
  ASSERT_TRUE(viewer);
  EXPECT_EQ(viewer->viewer_id, (*receipt)->viewer_id);
  EXPECT_EQ(viewer->email, kMember);

  // The same values saved from an e-mail login give the same file, byte for byte.
  const std::string file = testsupport::read_file(registration());
  EXPECT_EQ(file, "{\n  \"version\": 2,\n  \"authority\": \"" + std::string(qv_net::kHostedCompanyOrigin) +
                      "\",\n  \"viewer_token\": \"" + token + "\"\n}\n");
  // The first registration has to go, because save refuses to replace an existing file.
  ASSERT_TRUE(te::remove_viewer_registration().value());
  ASSERT_TRUE(atl::TeamEmailCredential::save({std::string(qv_net::kHostedCompanyOrigin), qv::Secret(token)}));
  EXPECT_EQ(testsupport::read_file(registration()), file);
}

TEST_F(TeamLogin, SelfHostedKeepsItsOriginAndHoldsTheLockAcrossTheExchange) {
  // The optional tells three outcomes apart: no request came, the lock was free, or it was held.
  // Only the last equals false, so the check below also fails if the hook never ran.
  std::optional<bool> lock_free;
  // If the lock could be taken, the temporary result would release it again at the end of this
  // statement, so the probe does not disturb the login.
  during_request_ = [&](const StandInRequest&) { lock_free = te::EnrollmentLock::acquire(rt_.config).has_value(); };
  auto receipt = run_login(self_hosted());
  ASSERT_TRUE(receipt && *receipt) << (receipt ? "no Team" : message(receipt.error()));
  EXPECT_EQ(lock_free, false);
  auto creds = ms::load_viewer_credentials();
  ASSERT_TRUE(creds && *creds);
  // The ws directory is stored as an http authority with the same port and a closing slash. It is
  // not turned into the company origin, which applies to the hosted origins only.
  EXPECT_EQ((*creds)->authority.text(), "http://127.0.0.1:" + std::to_string(self_hosted_.port()) + "/");
}

TEST_F(TeamLogin, AccountOfNoTeam) {
  // This account has a valid token but is not added as a Team member. The login then succeeds with
  // an empty optional, which a caller must tell apart from an error.
  standin_.service.add_token("tok-loner", "viewer", "loner@example.com");
  ASSERT_TRUE(account::save_token_for(login::CredentialKind::Viewer, "tok-loner"));
  auto r = atl::login(kHosted, "tok-loner", kDevice);
  ASSERT_TRUE(r) << message(r.error());
  EXPECT_FALSE(*r);
  EXPECT_FALSE(registered());
}

TEST_F(TeamLogin, RefusedBeforeAnyRequest) {
  ASSERT_TRUE(te::prepare_private_directory(rt_.config));
  // The cases run in order, and the last one leaves its registration file behind. A case added
  // after it would start with that file present.
  const struct {
    std::string what;
    std::string credential;
    std::string directory;
    std::function<void()> arrange;
    std::string error;
  } cases[] = {
      {"empty credential", "", kHosted, {}, "Personal viewer sign-in is required"},
      {"line feed in credential", "tok\nx", kHosted, {}, "Personal viewer sign-in is required"},
      {"directory without origin", std::string(kLoginViewer), "ftp://x.example", {},
       "the configured directory does not have a trusted API origin: the directory URL does not use HTTP or WebSocket "
       "transport"},
      {"registration present", std::string(kLoginViewer), kHosted,
       [&] { testsupport::write_file(registration(), "{}"); },
       registration().string() + " already exists; refusing to overwrite or reassign it"},
  };
  for (const auto& c : cases) {
    if (c.arrange) c.arrange();
    auto r = atl::login(c.directory, c.credential, kDevice);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(message(r.error()), c.error) << c.what;
  }
  // The file is removed so that the held lock is the only reason left for the next refusal.
  fs::remove(registration());
  auto held = te::EnrollmentLock::acquire(rt_.config);
  ASSERT_TRUE(held);
  auto r = run_login(kHosted);
  ASSERT_FALSE(r);
  EXPECT_EQ(message(r.error()), "another Team enrollment is already using this configuration directory");
  // One count at the end covers the table and the lock case together: a request sent by any of
  // them would still be on record.
  EXPECT_EQ(sent(kLoginPath), 0u);
  EXPECT_FALSE(registered());
}

TEST_F(TeamLogin, RefusedReplies) {
  const std::string ok = R"({"version":1,"viewer_id":"tv-9"})";
  const std::string link = "Team access requires an explicit account link";
  const std::string taken = "this device is already registered for Team access";
  // The bodies must match exactly: extra or repeated members and trailing text are malformed,
  // while a readable body with a wrong value has invalid metadata. A viewer id of 129 characters,
  // an empty one or one with a dot is refused. The size limit holds with a declared length and
  // with a chunked body. A conflict keeps its own text even if its body is unreadable or too
  // large.
  const struct {
    std::string what;
    StandInReply reply;
    std::string error;
  } cases[] = {
      {"no-Team flag false", StandInReply::json(200, R"({"version":1,"no_team":false})"),
       "account Team login returned invalid no-Team metadata"},
      {"no-Team extra member", StandInReply::json(200, R"({"version":1,"no_team":true,"extra":0})"),
       "account Team login response was malformed"},
      {"no-Team version 300", StandInReply::json(200, R"({"version":300,"no_team":true})"),
       "account Team login response was malformed"},
      {"viewer extra member", StandInReply::json(201, R"({"version":1,"viewer_id":"tv-9","extra":0})"),
       "account Team login response was malformed"},
      {"viewer repeated member", StandInReply::json(201, R"({"version":1,"viewer_id":"a","viewer_id":"b"})"),
       "account Team login response was malformed"},
      {"viewer trailing text", StandInReply::json(201, ok + "x"), "account Team login response was malformed"},
      {"viewer version 2", StandInReply::json(201, R"({"version":2,"viewer_id":"tv-9"})"),
       "account Team login returned invalid viewer metadata"},
      {"viewer id 129", StandInReply::json(201, R"({"version":1,"viewer_id":")" + std::string(129, 'v') + "\"}"),
       "account Team login returned invalid viewer metadata"},
      {"viewer id empty", StandInReply::json(201, R"({"version":1,"viewer_id":""})"),
       "account Team login returned invalid viewer metadata"},
      {"viewer id dot", StandInReply::json(201, R"({"version":1,"viewer_id":"tv.9"})"),
       "account Team login returned invalid viewer metadata"},
      {"declared 8193", StandInReply{.status = 201, .oversize = 8193}, "account Team login response was too large"},
      {"streamed 8193", StandInReply{.status = 201, .oversize = 8193, .chunked = true},
       "account Team login response was too large"},
      {"link required", StandInReply::json(409, R"({"code":"account_link_required"})"), link},
      {"other conflict", StandInReply::json(409, R"({"code":"other"})"), taken},
      {"empty conflict", StandInReply::json(409, ""), taken},
      {"conflict not JSON", StandInReply::json(409, "<html>"), taken},
      {"conflict over the limit", StandInReply{.status = 409, .oversize = 8193}, taken},
      {"redirect not followed", StandInReply::redirect(302, "https://company.quorvel.example/elsewhere"),
       "account Team login failed (HTTP 302 Found)"},
      {"unavailable", StandInReply::json(503, ""), "account Team login failed (HTTP 503 Service Unavailable)"},
      {"rejected credential", StandInReply::json(401, ""), "Personal viewer sign-in is no longer authorized"},
  };
  for (const auto& c : cases) {
    // The scripted reply takes the place of the service's own answer, so each refusal is caused by
    // the reply and not by the account, which is a valid member throughout.
    standin_.service.script(kLoginPath, {c.reply});
    auto r = run_login(kHosted);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(message(r.error()), c.error) << c.what;
    // The link flag must be set for exactly the one case that expects the link text, so the caller
    // can rely on the flag and need not compare messages.
    EXPECT_EQ(atl::account_link_required(r.error()), c.error == link) << c.what;
    EXPECT_FALSE(registered()) << c.what;
    EXPECT_FALSE(any_temporary()) << c.what;
  }

  standin_.service.script(kLoginPath, {StandInReply{.close_without_reply = true}});
  auto r = run_login(kHosted);
  ASSERT_FALSE(r);
  // Only the prefix is fixed, because the rest describes the transport failure and can differ
  // between systems.
  EXPECT_TRUE(message(r.error()).starts_with("request account Team login: ")) << message(r.error());

  // A body of exactly the limit is read.
  standin_.service.script(kLoginPath, {StandInReply::json(201, padded(ok, atl::kMaxReplyBytes))});
  // This also shows that the refusals above left no lock or file behind that would block a later
  // login.
  auto at_limit = run_login(kHosted);
  ASSERT_TRUE(at_limit && *at_limit) << (at_limit ? "no Team" : message(at_limit.error()));
  EXPECT_EQ((*at_limit)->viewer_id, "tv-9");
}

// The service registers the viewer before this computer writes anything: whatever happens
// to the personal sign-in or the file meanwhile, the user is told to revoke it.
TEST_F(TeamLogin, AfterAcceptance) {
  // This text is for a sign-in that is gone or replaced when the reply arrives. The other one is
  // for a store that stays locked or a file that cannot be written.
  const std::string changed =
      " could not be saved because the Personal viewer sign-in changed; revoke it before retrying";
  const std::string not_saved = " could not be saved; revoke it before retrying";
  // The lock lives outside the hook so that it stays held after the reply, while the login tries
  // to save. Inside the hook it would be released too early.
  std::optional<account::CredentialLock> held;
  const struct {
    std::string what;
    std::function<void()> during;
    std::string error_after_id;  // the text after "registered viewer <id>"
  } cases[] = {
      {"signed out meanwhile",
       [] { EXPECT_TRUE(account::forget_token_for(login::CredentialKind::Viewer)); }, changed},
      {"another account signed in meanwhile",
       [] { EXPECT_TRUE(account::save_token_for(login::CredentialKind::Viewer, "tok-someone-else")); }, changed},
      {"store busy throughout", [&] { held.emplace(account::CredentialLock::acquire(rt_.config).value()); },
       not_saved + ": credential store is busy"},
      {"file appeared meanwhile", [&] { testsupport::write_file(registration(), "theirs"); }, not_saved},
  };
  for (const auto& c : cases) {
    // Earlier cases sign out or switch the account, so the original sign-in is restored before
    // each run.
    ASSERT_TRUE(account::save_token_for(login::CredentialKind::Viewer, kLoginViewer)) << c.what;
    during_request_ = [&](const StandInRequest&) { c.during(); };
    auto r = run_login(self_hosted());
    // Released before the next round, whose save needs the same store.
    held.reset();
    ASSERT_FALSE(r) << c.what;
    // back() picks the request of this round, as earlier ones stay on record. The digest in its
    // body leads to the id the service assigned, which the message must name so that the user
    // knows which viewer to revoke.
    const auto body = nlohmann::json::parse(standin_.service.requests_to(kLoginPath).back().body);
    const std::string id = standin_.service.team_viewer(body["credential_sha256"].get<std::string>())->viewer_id;
    const std::string text = message(r.error());
    EXPECT_TRUE(text.starts_with("registered viewer " + id + c.error_after_id)) << c.what << ": " << text;
    EXPECT_FALSE(any_temporary()) << c.what;
    // Only the last case creates this file. Its content must still be the other writer's, so the
    // login neither replaced it nor deleted it while cleaning up.
    if (fs::exists(registration())) {
      EXPECT_EQ(testsupport::read_file(registration()), "theirs") << c.what;
      fs::remove(registration());
    }
  }
}

// A lock that passes (a sign-in saving, a profile read) is waited out, not taken for a sign-out.
TEST_F(TeamLogin, PassingStoreLockIsWaitedOut) {
  std::thread releaser;
  during_request_ = [&](const StandInRequest&) {
    auto lock = account::CredentialLock::acquire(rt_.config);
    ASSERT_TRUE(lock);
    // The lock moves into the thread, so it is still held when the hook returns and the reply goes
    // out. The login meets a busy store and gets through once the 100 ms have passed.
    releaser = std::thread([lock = std::move(*lock)]() mutable {
      std::this_thread::sleep_for(100ms);
      // Moving the lock into a local releases it when the thread's function ends. The lambda has
      // to be mutable for this, since captures are otherwise const.
      auto drop = std::move(lock);
    });
  };
  auto r = run_login(self_hosted());
  // Joined before any ASSERT can return from the test, because destroying a thread that is still
  // joinable ends the whole program.
  releaser.join();
  ASSERT_TRUE(r && *r) << (r ? "no Team" : message(r.error()));
  EXPECT_TRUE(registered());
}

TEST_F(TeamLogin, CompanyEmailSignIn) {
  const std::string verified = verified_team_token();
  ASSERT_FALSE(verified.empty());
  auto credential = atl::complete_email_code(kHosted, verified, /*guest=*/false);
  ASSERT_TRUE(credential) << message(credential.error());
  EXPECT_EQ(credential->authority, qv_net::kHostedCompanyOrigin);
  EXPECT_FALSE(registered()) << "nothing is written before the shell saves it";

  const StandInRequest sent = standin_.service.requests_to(kEmailPath).at(0);
  EXPECT_EQ(sent.headers.at("host"), "company.quorvel.example");
  // The verified token in the body is the proof of identity here; there is no personal sign-in
  // whose bearer token could be sent.
  EXPECT_FALSE(sent.headers.contains("authorization"));
  // A copy, because the credential is moved into save further down and must not be read after
  // that.
  const std::string token(credential->viewer_token.view());
  const std::string digest = account::credential_sha256(token);
  // The members are in alphabetical order here, unlike in the account login, whose body starts
  // with the version.
  EXPECT_EQ(sent.body, R"({"capability":"managed-session-auth-v1","credential_sha256":")" + digest + R"(","name":")" +
                           account::default_device_name("") + R"(","verified_token":")" + verified +
                           R"(","version":1})");
  EXPECT_EQ(standin_.service.team_viewer(digest)->email, "staff@company.example");

  ASSERT_TRUE(atl::TeamEmailCredential::save(std::move(*credential)));
  EXPECT_EQ(registered_token(), token);
  // The authority comes back with a closing slash, although the credential was saved without one.
  EXPECT_EQ(te::employee_authority().value(), std::string(qv_net::kHostedCompanyOrigin) + "/");

  // Saved once; a second save neither replaces it nor runs beside a held lock.
  auto again = atl::TeamEmailCredential::save({std::string(qv_net::kHostedCompanyOrigin), qv::Secret("x")});
  ASSERT_FALSE(again);
  EXPECT_EQ(message(again.error()), registration().string() + " already exists; refusing to overwrite or reassign it");
  // With the file still present the next refusal could come from it; without it, only the held
  // lock can be the cause.
  fs::remove(registration());
  auto held = te::EnrollmentLock::acquire(rt_.config);
  auto busy = atl::TeamEmailCredential::save({std::string(qv_net::kHostedCompanyOrigin), qv::Secret("x")});
  ASSERT_FALSE(busy);
  EXPECT_EQ(message(busy.error()), "another Team enrollment is already using this configuration directory");
  EXPECT_FALSE(registered());
}

TEST_F(TeamLogin, CompanyEmailGuestIntent) {
  const std::string verified = verified_team_token();
  auto credential = atl::complete_email_code(kHosted, verified, /*guest=*/true);
  ASSERT_TRUE(credential) << message(credential.error());
  // ordered_json keeps the members in the order they were sent. The plain json type sorts its
  // keys, so the comparison below would pass for any order.
  const auto body = nlohmann::ordered_json::parse(standin_.service.requests_to(kEmailPath).at(0).body);
  std::vector<std::string> keys;
  for (const auto& [k, v] : body.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"capability", "credential_sha256", "intent", "name", "verified_token",
                                            "version"}));
  EXPECT_EQ(body["intent"], "guest");
}

TEST_F(TeamLogin, CompanyEmailReplies) {
  const std::string ok = R"({"version":1,"viewer_id":"tv-9"})";
  const StandInReply gone{.close_without_reply = true};
  const std::string interrupted = "Team sign-in was interrupted. Request a new code.: ";
  // A lost reply or a 5xx status is tried once more; a 4xx status or an unacceptable success body
  // is final after one attempt. The second attempt decides the text: no reply and then 502 gives
  // the general failure, while no reply twice gives the interruption. A 403 has guest wording only
  // when guest intent was sent.
  const struct {
    std::string what;
    bool guest;
    std::vector<StandInReply> replies;
    std::size_t attempts;
    std::string error;  // empty: a credential; ending in ": " a prefix
  } cases[] = {
      {"server error then created", false, {StandInReply::json(500, "{}"), StandInReply::json(201, ok)}, 2, ""},
      {"ok at once", false, {StandInReply::json(200, ok)}, 1, ""},
      {"no reply then server error", false, {gone, StandInReply::json(502, "")}, 2, std::string(kEmailFailed)},
      {"server error twice", false, {StandInReply::json(502, ""), StandInReply::json(503, "")}, 2,
       std::string(kEmailFailed)},
      {"no reply twice", false, {gone, gone}, 2, interrupted},
      {"not found", false, {StandInReply::json(404, "")}, 1, std::string(kEmailFailed)},
      {"guest expired", true, {StandInReply::json(403, R"({"error":"guest_access_unavailable"})")}, 1,
       "Guest access expired or was revoked. Check the original invitation and try again."},
      {"guest refused otherwise", true, {StandInReply::json(403, R"({"error":"other"})")}, 1,
       "Guest access is unavailable. Check the original invitation and try again."},
      {"guest refused unreadably", true, {StandInReply::json(403, "<html>")}, 1,
       "Guest access is unavailable. Check the original invitation and try again."},
      {"403 without guest", false, {StandInReply::json(403, R"({"error":"guest_access_unavailable"})")}, 1,
       std::string(kEmailFailed)},
      {"extra member", false, {StandInReply::json(201, R"({"version":1,"viewer_id":"a","extra":0})")}, 1,
       "account Team login response was malformed"},
      {"bad viewer id", false, {StandInReply::json(201, R"({"version":1,"viewer_id":"a.b"})")}, 1,
       "account Team login returned invalid viewer metadata"},
      {"over the limit", false, {StandInReply{.status = 201, .oversize = 8193}}, 1,
       "account Team login response was too large"},
  };
  for (const auto& c : cases) {
    // Requests of earlier cases are still counted, so the attempts are the difference between two
    // readings.
    const std::size_t before = sent(kEmailPath);
    standin_.service.script(kEmailPath, c.replies);
    auto r = atl::complete_email_code(kHosted, "verified-token", c.guest);
    EXPECT_EQ(sent(kEmailPath) - before, c.attempts) << c.what;
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.what << ": " << message(r.error());
      // The credential is dropped without being saved, which is why no registration may exist
      // after the loop even though some cases succeed.
      continue;
    }
    ASSERT_FALSE(r) << c.what;
    // A trailing colon and blank in the table marks a prefix, as the transport's own words follow
    // it.
    if (c.error.ends_with(": ")) {
      EXPECT_TRUE(message(r.error()).starts_with(c.error)) << c.what << ": " << message(r.error());
    } else {
      EXPECT_EQ(message(r.error()), c.error) << c.what;
    }
  }
  EXPECT_FALSE(registered());

  // Only the hosted service takes a company e-mail sign-in.
  const std::size_t before = standin_.service.requests().size();
  auto r = atl::complete_email_code(self_hosted(), "verified-token", false);
  ASSERT_FALSE(r);
  EXPECT_EQ(message(r.error()), "Google sign-in requires the production Quorvel directory");
  // Requests on all paths are counted, so the refusal must come before any contact with the
  // service and not just before the login request.
  EXPECT_EQ(standin_.service.requests().size(), before);
}

}  // namespace
