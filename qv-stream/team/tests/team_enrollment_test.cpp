/*
 * Enrolls hosts and viewers against a company directory on loopback and checks what is sent, what
 * is saved and which error comes back. The fixture joins a scripted company service, an HTTP
 * server in front of it and a manual clock; a test sets up the approval or a reply, runs an
 * enrollment and then reads the request log and the profile directory. The usual path asks for a
 * code, shows instructions, pauses and polls until approval, and then publishes a credential file.
 * Employee sign-in and registration keys replace the polling with one direct request. Failure
 * tests also check that no credential file is left behind.
 */
#include "qv_stream/team_enrollment.hpp"

#include <sys/stat.h>

#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "qv/private_file_test_helper.hpp"
#include "qv_net/test_routing.hpp"
#include "testsupport/company_service.hpp"
#include "testsupport/host_runtime.hpp"
#include "testsupport/http_stand_in.hpp"
#include "testsupport/manual_clock.hpp"
#include "testsupport/temp_dir.hpp"

namespace te = qv_stream::team_enrollment;
namespace ms = qv_stream::managed_session;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::StandInReply;
using testsupport::StandInRequest;

namespace {

// The registration key of ws-1 in the company service. It has the accepted form of 64 lowercase
// hexadecimal characters.
const std::string kKey(64, 'b');

// Gives the whole error text. Where a lower cause follows the colon, as in "request Team
// enrollment code: ", the tests compare just the beginning.
std::string enrollment_message(const qv::Error& e) { return e.to_string(); }

// One company directory on loopback, a profile of our own, and a clock that the poll's
// pauses move instead of sleeping.
class Enroll : public ::testing::Test {
 protected:
  // The server's handler uses company_ and after_, and both are declared before server_, so they
  // exist before the first request can arrive.
  Enroll()
      : rt_(testsupport::host_runtime()),
        company_(clock_),
        server_([this](const StandInRequest& r) {
          StandInReply reply = company_.handle(r);
          // Runs after the company has decided and before the reply goes out. A test can use this
          // moment to move the clock or to start a host between approval and saving.
          if (after_) after_(r, reply);
          return reply;
        }) {
    // The entry points without a timing argument read the real clocks; the stand-in dates
    // its codes by this one, so it starts at the real wall time.
    clock_.set_wall(std::chrono::system_clock::now());
    // The origin is known once the server is listening, so it is passed on here; the company needs
    // it for the verification address it hands out.
    company_.set_origin(server_.origin());
    company_.add_workspace("ws-1", kKey);
    timing_.clock = &clock_;
    // Stands in for the poll's sleep. It records the requested pause, runs the test's hook and
    // then moves the clock by the same amount, so an interval of 3 s costs no real time. The hook
    // runs before the clock moves.
    timing_.pause = [this](std::chrono::nanoseconds d, std::stop_token) {
      pauses_.push_back(d);
      if (on_pause_) on_pause_();
      clock_.advance(d);
    };
  }

  // The identity key lies in the runtime directory, while the credential file is published in the
  // config directory.
  te::EnrollmentOptions host_options() const {
    return te::EnrollmentOptions{server_.origin(), "Office PC", rt_.config, rt_.runtime / "host-identity.pem",
                                 te::EnrollmentKind::Host, {}};
  }
  // A viewer has no identity file, so that path stays empty. A target, when given, pins the viewer
  // to one host.
  te::EnrollmentOptions viewer_options(std::optional<te::ViewerTargetOptions> target = {}) const {
    return te::EnrollmentOptions{server_.origin(), "Laptop", rt_.config, {}, te::EnrollmentKind::Viewer,
                                 std::move(target)};
  }
  // Runs an enrollment with the manual clock and without a poll delay of the caller's, so the
  // interval named by the directory applies. Instructions are stored before the hook runs, and
  // each call in a test shares the same cancellation handle.
  qv::Result<te::EnrollmentReceipt> enroll(te::EnrollmentOptions options,
                                           te::EnrollmentMethod method = {te::EnrollmentMethod::DeviceCode{}}) {
    return te::enroll_cancellable_with_request(std::move(options), std::move(method), cancel_, std::nullopt,
                                               [this](const te::EnrollmentInstructions& i) {
                                                 instructions_.push_back(i);
                                                 if (on_instructions_) on_instructions_();
                                               },
                                               timing_);
  }
  // Reads the same file that host_options() names and creates it when absent. The fingerprint is
  // thus the one an enrollment uses, whether this runs before or after it. A failure gives an
  // empty string.
  std::string identity_fingerprint() const {
    auto id = te::load_or_create_host_identity(rt_.runtime / "host-identity.pem");
    return id ? id->fingerprint_hex() : "";
  }
  // The index counts requests on this path from zero. at() throws when there were fewer, which
  // ends the test instead of reading past the end.
  nlohmann::json body_of(const std::string& path, std::size_t i = 0) const {
    return nlohmann::json::parse(company_.requests_to(path).at(i).body);
  }
  std::size_t count(const std::string& path) const { return company_.requests_to(path).size(); }
  // The config directory must exist, because the iterator throws on a missing one.
  bool any_temporary() const {
    for (const auto& e : fs::directory_iterator(rt_.config))
      if (e.path().filename().string().starts_with(te::kTempPrefix)) return true;
    return false;
  }
  // The credential of a published file, with the digest the directory was sent.
  void expect_digest_matches(const std::string& token, std::string_view code_path) const {
    // The digest is computed afresh from the saved token and compared with the first request on
    // the path, so this suits tests that enroll once.
    EXPECT_EQ(te::credential_digest(qv::Secret(token)), body_of(std::string(code_path))["credential_sha256"]);
  }

  testsupport::EmptyHostRuntime empty_profile_;
  const testsupport::HostRuntime& rt_;
  testsupport::ManualClock clock_;
  testsupport::CompanyService company_;
  std::function<void(const StandInRequest&, StandInReply&)> after_;
  // Declared after the clock, the company and after_, which its handler uses, and therefore
  // destroyed before them.
  testsupport::HttpStandIn server_;
  te::EnrollmentTiming timing_;
  te::EnrollmentCancellation cancel_;
  std::vector<std::chrono::nanoseconds> pauses_;
  std::vector<te::EnrollmentInstructions> instructions_;
  std::function<void()> on_pause_;
  std::function<void()> on_instructions_;
};

TEST_F(Enroll, HostByDeviceCode) {
  // Each poll follows a pause: pause 3 s, poll 1 is still pending, pause 3 s, poll 2 is approved.
  // That makes the two pauses checked below.
  company_.approve_at_poll(2);
  auto receipt = enroll(host_options());
  ASSERT_TRUE(receipt) << enrollment_message(receipt.error());
  EXPECT_EQ(receipt->path, rt_.config / "managed-host.json");
  EXPECT_EQ(pauses_, (std::vector<std::chrono::nanoseconds>{3s, 3s})) << "the first poll waits one interval";

  const std::string fp = identity_fingerprint();
  ASSERT_EQ(instructions_.size(), 1u);
  EXPECT_EQ(instructions_[0].verification_uri, server_.origin() + "/team/activate");
  // One fingerprint must appear in the instructions, the code request and the saved policy, tying
  // all three to the local identity key.
  EXPECT_EQ(instructions_[0].host_fingerprint, fp);
  const auto code = body_of("/v2/enrollment/code");
  EXPECT_EQ(code["kind"], "host");
  EXPECT_EQ(code["host_fingerprint"], fp);
  EXPECT_EQ(code["capability"], "managed-session-auth-v1");
  // Enrollment names its capability in the body and sends no capabilities header, unlike the
  // directory's list requests.
  EXPECT_FALSE(company_.requests_to("/v2/enrollment/code")[0].headers.contains("x-quorvel-capabilities"));

  auto policy = ms::load_host_policy();
  ASSERT_TRUE(policy && *policy) << enrollment_message(policy.error());
  // The parsed authority ends in a slash, while the file compared below keeps the origin as it was
  // given.
  EXPECT_EQ((*policy)->authority.text(), server_.origin() + "/");
  EXPECT_EQ((*policy)->workspace_id, "ws-1");
  EXPECT_EQ((*policy)->host_id, receipt->device_id);
  EXPECT_EQ((*policy)->fingerprint_hex(), fp);
  expect_digest_matches(std::string((*policy)->host_token.view()), "/v2/enrollment/code");
  const std::string file = testsupport::read_file(receipt->path);
  // Compares the file byte for byte, so key order, the indent of two blanks and the final newline
  // are all fixed.
  EXPECT_EQ(file, "{\n  \"version\": 1,\n  \"authority\": \"" + server_.origin() + "\",\n  \"workspace_id\": \"ws-1\",\n"
                  "  \"host_id\": \"" + receipt->device_id + "\",\n  \"host_token\": \"" +
                  std::string((*policy)->host_token.view()) + "\",\n  \"host_fingerprint\": \"" + fp + "\"\n}\n");
  // Publishing must leave no file with the temporary prefix behind.
  EXPECT_FALSE(any_temporary());

  // The directory knows the credential by its digest; revoking is seen at the next check.
  EXPECT_EQ((*policy)->registration_status().value(), ms::RegistrationStatus::Active);
  // The policy object stays the same across both checks, so the change from Active to Revoked has
  // to come from asking the directory again.
  company_.revoke(receipt->device_id);
  EXPECT_EQ((*policy)->registration_status().value(), ms::RegistrationStatus::Revoked);
}

// Enrolls a real host first, then scripts one reply per check. A 401 is an answer, Rejected,
// whereas a server failure, an unknown status, another host's id or an oversized body is an error.
// The status word is compared with its case: "Active" is unknown.
TEST_F(Enroll, RegistrationCheckReplies) {
  company_.approve_at_poll(1);
  ASSERT_TRUE(enroll(host_options()));
  auto policy = ms::load_host_policy().value();
  struct Case {
    StandInReply reply;
    std::string expected;  // empty: Rejected
  } cases[] = {
      {StandInReply::json(401, ""), ""},
      {StandInReply::json(500, ""), "registration status unavailable"},
      {StandInReply::json(200, R"({"status":"Active","workspace_id":"ws-1","host_id":")" + policy->host_id + "\"}"),
       "unknown registration status"},
      {StandInReply::json(200, R"({"status":"active","workspace_id":"ws-1","host_id":"other"})"),
       "registration response identity mismatch"},
      {StandInReply{.status = 200, .oversize = 8193}, "registration response too large"},
  };
  for (auto& c : cases) {
    // The reply is queued for the next request on this path, so every row must make exactly the
    // one check that uses it up.
    company_.script("/v2/host/registration", {c.reply});
    auto r = policy->registration_status();
    if (c.expected.empty()) {
      EXPECT_EQ(r.value(), ms::RegistrationStatus::Rejected);
    } else {
      ASSERT_FALSE(r) << c.expected;
      EXPECT_EQ(enrollment_message(r.error()), c.expected);
    }
  }
  // The check identifies the host with the token from the saved policy.
  EXPECT_EQ(company_.requests_to("/v2/host/registration").back().headers.at("authorization"),
            "Bearer " + std::string(policy->host_token.view()));
}

// Without a target the file has version 2 and holds just the authority and the token. There is no
// host to name, so neither the request nor the instructions carry a fingerprint.
TEST_F(Enroll, ViewerWithoutTargetWritesVersionTwo) {
  company_.approve_at_poll(1);
  auto receipt = enroll(viewer_options());
  ASSERT_TRUE(receipt) << enrollment_message(receipt.error());
  EXPECT_FALSE(body_of("/v2/enrollment/code").contains("host_fingerprint"));
  EXPECT_EQ(instructions_.at(0).host_fingerprint, std::nullopt);
  auto creds = ms::load_viewer_credentials().value();
  ASSERT_TRUE(creds);
  const std::string token(creds->viewer_token.view());
  EXPECT_EQ(testsupport::read_file(receipt->path), "{\n  \"version\": 2,\n  \"authority\": \"" + server_.origin() +
                                                       "\",\n  \"viewer_token\": \"" + token + "\"\n}\n");
  expect_digest_matches(token, "/v2/enrollment/code");
  // Answers from the sign-in that was just saved, again with the trailing slash of a parsed
  // authority.
  EXPECT_EQ(te::employee_authority().value(), server_.origin() + "/");
}

// The target comes from the caller's options: its fingerprint is shown in the instructions but is
// not sent to the directory, and the saved credentials carry the workspace and host ids back
// unchanged.
TEST_F(Enroll, PinnedViewerWritesVersionOne) {
  const std::string fp(64, 'e');
  company_.approve_at_poll(1);
  auto receipt = enroll(viewer_options(te::ViewerTargetOptions{"ws-9", "host-9", fp}));
  ASSERT_TRUE(receipt) << enrollment_message(receipt.error());
  EXPECT_EQ(instructions_.at(0).host_fingerprint, fp);
  EXPECT_FALSE(body_of("/v2/enrollment/code").contains("host_fingerprint"));
  auto creds = ms::load_viewer_credentials().value();
  ASSERT_TRUE(creds && creds->target);
  EXPECT_EQ(creds->target->workspace_id, "ws-9");
  EXPECT_EQ(creds->target->host_id, "host-9");
}

// Calls the entry point directly to pass a poll delay of 1 ms, which takes the place of the
// directory's interval. The link is clicked inside the callback, before the first poll, so one
// pause is enough.
TEST_F(Enroll, ViewerByEmailLink) {
  int sent = 0;
  auto receipt = te::enroll_cancellable_with_request(
      viewer_options(), {te::EnrollmentMethod::Email{"ann@company.example"}}, cancel_, 1ms,
      [&](const te::EnrollmentInstructions&) {
        ++sent;
        company_.click_email_link("ann@company.example");
      },
      timing_);
  ASSERT_TRUE(receipt) << enrollment_message(receipt.error());
  EXPECT_EQ(sent, 1);
  EXPECT_EQ(pauses_, (std::vector<std::chrono::nanoseconds>{1ms})) << "the caller's poll delay";
  const auto body = body_of("/v2/launcher/login/email");
  EXPECT_EQ(body["email"], "ann@company.example");
  EXPECT_EQ(body["name"], "Laptop");
  EXPECT_EQ(count("/v2/enrollment/code"), 0u);
}

// The method is checked after the local identity has been created but before any request, so the
// key file remains while the directory hears nothing.
TEST_F(Enroll, EmailLinkForAHostFailsAfterTheIdentityExists) {
  auto r = enroll(host_options(), {te::EnrollmentMethod::Email{"ann@company.example"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(enrollment_message(r.error()), "email login is only valid for viewer enrollment");
  EXPECT_TRUE(fs::exists(rt_.runtime / "host-identity.pem"));
  EXPECT_TRUE(company_.requests().empty());
}

// The saved viewer file supplies the credential, and the host is registered in the workspace named
// by the caller. The reply is already an approval, so the token path is not polled.
TEST_F(Enroll, HostByEmployeeSignIn) {
  const std::string token(64, 'f');
  company_.add_employee(token);
  testsupport::write_file(rt_.config / "managed-viewer.json",
                          R"({"version":2,"authority":")" + server_.origin() + R"(","viewer_token":")" + token + "\"}");
  auto receipt = te::request_host_enrollment(host_options(), "ws-7", cancel_, {});
  ASSERT_TRUE(receipt) << enrollment_message(receipt.error());
  const auto reg = company_.requests_to("/v2/workspaces/ws-7/host-enrollments");
  ASSERT_EQ(reg.size(), 1u);
  EXPECT_EQ(reg[0].headers.at("authorization"), "Bearer " + token);
  EXPECT_EQ(nlohmann::json::parse(reg[0].body).size(), 1u) << "the device code only";
  EXPECT_EQ(ms::load_host_policy().value()->workspace_id, "ws-7");
  EXPECT_EQ(count("/v2/enrollment/token"), 0u) << "approved at once";

  // The same name again: the directory keeps the existing registration.
  ::unlink(receipt->path.c_str());
  // The saved file was removed first, because an existing result ends an enrollment before any
  // request. What answers now is the directory, which already has a registration for this
  // computer.
  auto again = te::request_host_enrollment(host_options(), "ws-7", cancel_, {});
  ASSERT_FALSE(again);
  // The refusal has its own type, so callers can recognise it without comparing text.
  EXPECT_TRUE(again.error().is<te::ExistingCompanyRegistration>());
  EXPECT_EQ(enrollment_message(again.error()), te::kExistingCompanyRegistrationText);
}

// The sign-in's authority is compared with the requested directory before any local work. A
// mismatch therefore leaves no lock, no config directory and no identity file.
TEST_F(Enroll, EmployeeSignInOfAnotherDirectoryTouchesNothing) {
  auto creds = ms::ViewerCredentials{ms::validate_authority("https://other.example").value(), qv::Secret("t"), {}, {}};
  auto r = te::enroll_host_with_viewer_credentials(host_options(), std::move(creds), "ws-1", cancel_, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(enrollment_message(r.error()), "Team employee sign-in belongs to a different directory");
  EXPECT_FALSE(fs::exists(rt_.config)) << "no lock taken, no directory made";
  EXPECT_FALSE(fs::exists(rt_.runtime));

  // With no saved viewer file there is no employee to act for, which is reported as a missing
  // sign-in and not as a mismatch.
  auto none = te::request_host_enrollment(host_options(), "ws-1", cancel_, {});
  ASSERT_FALSE(none);
  EXPECT_EQ(enrollment_message(none.error()), "Team employee sign-in is required to request computer registration");
}

// A lost connection without a response is tried once more; once a response has begun, nothing is
// repeated. In the first part the closed connection uses up the script, the company answers the
// second request normally, and the path has been hit twice.
TEST_F(Enroll, ComputerRegistrationRetriesOnlyWithoutAResponse) {
  const std::string token(64, 'f');
  company_.add_employee(token);
  // Makes new credentials for each call, since a call takes ownership of the ones it is given.
  auto creds = [&] {
    return ms::ViewerCredentials{ms::validate_authority(server_.origin()).value(), qv::Secret(token), {}, {}};
  };
  const std::string path = "/v2/workspaces/ws-1/host-enrollments";
  company_.script(path, {StandInReply{.close_without_reply = true}});
  auto retried = te::enroll_host_with_viewer_credentials(host_options(), creds(), "ws-1", cancel_, {});
  ASSERT_TRUE(retried) << enrollment_message(retried.error());
  EXPECT_EQ(count(path), 2u);
  ::unlink(retried->path.c_str());

  // sends is the number of requests the row should cause. Two closed connections give 2 and then
  // the error, so there is no third attempt. A 409 whose body is empty, too large or holds an
  // unknown code gives the same text each time.
  struct Case {
    std::vector<StandInReply> replies;
    std::string expected;
    std::size_t sends;
  } cases[] = {
      {{StandInReply::json(500, "")}, "Team computer registration request failed (HTTP 500 Internal Server Error)", 1},
      {{StandInReply::json(409, R"({"code":"other"})")}, "Team computer registration request is unavailable", 1},
      {{StandInReply::json(409, "")}, "Team computer registration request is unavailable", 1},
      {{StandInReply{.status = 409, .oversize = 8193}}, "Team computer registration request is unavailable", 1},
      {{StandInReply::json(401, "")}, "Team employee sign-in is no longer authorized", 1},
      {{StandInReply::json(404, "")}, "Team computer registration requests are not supported by this server", 1},
      {{StandInReply{.close_without_reply = true}, StandInReply{.close_without_reply = true}},
       "request Team computer registration: ", 2},
      // A response came, so nothing is sent again.
      {{StandInReply{.status = 200, .body = std::string(400, ' '), .cut_short = true}}, "read Team enrollment response: ", 1},
  };
  for (auto& c : cases) {
    // The log grows over the whole test, so each row counts from where the last one ended: the
    // first starts at 2 and must end at 3.
    const std::size_t before = count(path);
    company_.script(path, c.replies);
    auto r = te::enroll_host_with_viewer_credentials(host_options(), creds(), "ws-1", cancel_, {});
    ASSERT_FALSE(r) << c.expected;
    EXPECT_TRUE(enrollment_message(r.error()).starts_with(c.expected)) << enrollment_message(r.error());
    EXPECT_EQ(count(path) - before, c.sends) << c.expected;
    EXPECT_FALSE(fs::exists(rt_.config / "managed-host.json"));
  }
}

// The request holds exactly the device code and the key, and its reply completes the enrollment
// without a person approving it.
TEST_F(Enroll, HostByRegistrationKey) {
  auto receipt = te::enroll_host_with_registration_key(host_options(), "ws-1", qv::Secret(kKey), cancel_);
  ASSERT_TRUE(receipt) << enrollment_message(receipt.error());
  EXPECT_EQ(nlohmann::json::parse(company_.requests_to("/v2/workspaces/ws-1/host-key-enrollments").at(0).body),
            (nlohmann::json{{"device_code", company_.device_codes().back()}, {"registration_key", kKey}}));
  EXPECT_TRUE(instructions_.empty());
  ::unlink(receipt->path.c_str());

  // This key has the right form but belongs to no workspace, so the refusal comes from the
  // directory.
  auto wrong = te::enroll_host_with_registration_key(host_options(), "ws-1", qv::Secret(std::string(64, 'c')), cancel_);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(enrollment_message(wrong.error()), "Team ID or registration key was rejected");

  // Length and digits are right and the case alone is wrong; the message is about the form of the
  // key, not about a refusal.
  auto upper = te::enroll_host_with_registration_key(host_options(), "ws-1", qv::Secret(std::string(64, 'B')), cancel_);
  ASSERT_FALSE(upper);
  EXPECT_EQ(enrollment_message(upper.error()), "registration key must be 64 lowercase hexadecimal characters");

}

// An approval is compared with what was asked for before anything is saved. Each row changes one
// value and leaves the other correct, so each check is seen on its own.
TEST_F(Enroll, KeyApprovalForAnotherWorkspaceOrHostWritesNothing) {
  // Creates the identity beforehand, so the first row can carry the true fingerprint and fail on
  // the workspace alone.
  const std::string fp = identity_fingerprint();
  struct Case {
    std::string workspace;
    std::string fingerprint;
    std::string expected;
  } cases[] = {
      {"ws-2", fp, "Team key registration returned a different workspace"},
      {"ws-1", std::string(64, '0'), "Team host approval fingerprint did not match the local identity"},
  };
  for (const auto& c : cases) {
    company_.script("/v2/workspaces/ws-1/host-key-enrollments",
                    {StandInReply::json(200, R"({"version":1,"status":"approved","kind":"host","device_id":"d1",)"
                                             R"("workspace_id":")" + c.workspace + R"(","host_fingerprint":")" +
                                                 c.fingerprint + "\"}")});
    auto r = te::enroll_host_with_registration_key(host_options(), "ws-1", qv::Secret(kKey), cancel_);
    ASSERT_FALSE(r) << c.expected;
    EXPECT_EQ(enrollment_message(r.error()), c.expected);
    EXPECT_FALSE(fs::exists(rt_.config / "managed-host.json"));
    EXPECT_FALSE(any_temporary());
  }
}

// The same status means different things at different steps: 403 is "not allowed" when asking for
// a code, names email login on the email path, and means the approver's denial while polling. A
// code request expects 201, so even 200 is a failure there.
TEST_F(Enroll, StatusTexts) {
  struct Case {
    std::string path;
    te::EnrollmentMethod method;
    int status;
    std::string expected;
  } cases[] = {
      {"/v2/enrollment/code", {te::EnrollmentMethod::DeviceCode{}}, 200, "Team enrollment code request failed (HTTP 200 OK)"},
      {"/v2/enrollment/code", {te::EnrollmentMethod::DeviceCode{}}, 403, "Team enrollment is not allowed"},
      {"/v2/enrollment/code", {te::EnrollmentMethod::DeviceCode{}}, 405, "Team enrollment is not enabled"},
      {"/v2/enrollment/code", {te::EnrollmentMethod::DeviceCode{}}, 410, "Team enrollment is unavailable"},
      {"/v2/enrollment/code", {te::EnrollmentMethod::DeviceCode{}}, 429,
       "Team enrollment is temporarily rate limited; try again later"},
      {"/v2/enrollment/code", {te::EnrollmentMethod::DeviceCode{}}, 599,
       "Team enrollment code request failed (HTTP 599 <unknown status code>)"},
      {"/v2/launcher/login/email", {te::EnrollmentMethod::Email{"a@b"}}, 501, "Email login is not supported by this server"},
      {"/v2/launcher/login/email", {te::EnrollmentMethod::Email{"a@b"}}, 403, "Email login is not allowed"},
      {"/v2/launcher/login/email", {te::EnrollmentMethod::Email{"a@b"}}, 410, "Email login is unavailable"},
      {"/v2/launcher/login/email", {te::EnrollmentMethod::Email{"a@b"}}, 502, "Email login request failed (HTTP 502 Bad Gateway)"},
      {"/v2/enrollment/token", {te::EnrollmentMethod::DeviceCode{}}, 403, "Team enrollment was denied"},
      {"/v2/enrollment/token", {te::EnrollmentMethod::DeviceCode{}}, 410, "the Team enrollment code expired before approval"},
      {"/v2/enrollment/token", {te::EnrollmentMethod::DeviceCode{}}, 404, "Team enrollment is not enabled"},
      {"/v2/enrollment/token", {te::EnrollmentMethod::DeviceCode{}}, 500,
       "Team enrollment approval failed (HTTP 500 Internal Server Error)"},
  };
  for (auto& c : cases) {
    // For the token rows the code request is not scripted, so the company issues a normal code and
    // the scripted status meets the first poll.
    company_.script(c.path, {StandInReply::json(c.status, "{}")});
    auto r = enroll(viewer_options(), std::move(c.method));
    ASSERT_FALSE(r) << c.expected;
    EXPECT_EQ(enrollment_message(r.error()), c.expected);
    EXPECT_FALSE(fs::exists(rt_.config / "managed-viewer.json"));
  }
  // These mappings are called directly, so no request is needed to check their texts.
  EXPECT_EQ(enrollment_message(te::registration_key_status_error(409)), "Team registration key is no longer available");
  EXPECT_EQ(enrollment_message(te::registration_key_status_error(410)), "Team registration key expired or was exhausted");
  EXPECT_EQ(enrollment_message(te::computer_request_status_error(429)),
            "Team computer registration requests are temporarily rate limited; try again later");
}

// The hook runs after the code has been issued and before the first poll, so the decision is
// waiting when the poll arrives. The denied attempt saves nothing, which lets the second one start
// in the same profile.
TEST_F(Enroll, ApproverDecisions) {
  on_instructions_ = [this] { company_.deny(); };
  auto denied = enroll(viewer_options());
  ASSERT_FALSE(denied);
  EXPECT_EQ(enrollment_message(denied.error()), "Team enrollment was denied");
  on_instructions_ = [this] { company_.expire(); };
  auto expired = enroll(viewer_options());
  ASSERT_FALSE(expired);
  EXPECT_EQ(enrollment_message(expired.error()), "the Team enrollment code expired before approval");
}

TEST_F(Enroll, ReplyBoundsAndShape) {
  // Pads a valid code reply with blanks, so 8192 and 8193 bytes differ in size and not in content.
  // The expiry is taken from the manual clock, the same one the enrollment reads.
  const auto code_reply = [&](std::size_t total) {
    std::string body = nlohmann::json{{"version", 1},
                                      {"device_code", std::string(64, 'd')},
                                      {"user_code", "ABCD-1234"},
                                      {"verification_uri", server_.origin() + "/team/activate"},
                                      {"expires_at", clock_.wall_ms() + 100'000},
                                      {"interval", 3}}
                           .dump();
    body.resize(total, ' ');
    return StandInReply::json(201, body);
  };
  company_.script("/v2/enrollment/code", {code_reply(8192)});
  // The scripted denial marks how far the flow got: it can be reported just when the code reply
  // was accepted and polling began.
  company_.script("/v2/enrollment/token", {StandInReply::json(403, "")});
  auto fits = enroll(viewer_options());
  ASSERT_FALSE(fits);
  EXPECT_EQ(enrollment_message(fits.error()), "Team enrollment was denied") << "8192 bytes are read and the poll runs";

  struct Case {
    StandInReply reply;
    std::string expected;
  } cases[] = {
      {code_reply(8193), "Team enrollment response was too large"},
      {StandInReply{.status = 201, .oversize = 8193}, "Team enrollment response was too large"},
      {StandInReply::json(201, R"({"version":1})"), "Team enrollment response was malformed"},
      {StandInReply::json(201, code_reply(200).body.substr(0, 180) + R"(,"extra":1})"),
       "Team enrollment response was malformed"},
      {StandInReply{.close_without_reply = true}, "request Team enrollment code: "},
      {StandInReply{.status = 201, .body = code_reply(200).body, .cut_short = true}, "read Team enrollment response: "},
  };
  // Compares beginnings, because connection errors add their own cause. A connection closed before
  // the reply fails as "request", one cut off inside the body as "read".
  for (auto& c : cases) {
    company_.script("/v2/enrollment/code", {c.reply});
    auto r = enroll(viewer_options());
    ASSERT_FALSE(r) << c.expected;
    EXPECT_TRUE(enrollment_message(r.error()).starts_with(c.expected)) << enrollment_message(r.error());
  }
}

TEST_F(Enroll, PollsUntilTheLifetimeIsSpent) {
  // Three full intervals use 9 s of the 10 s lifetime. The fourth pause is cut to the remaining 1
  // s, and the code then counts as expired without a fourth poll.
  company_.set_code_lifetime(10s);
  auto r = enroll(viewer_options());
  ASSERT_FALSE(r);
  EXPECT_EQ(enrollment_message(r.error()), "the Team enrollment code expired before approval");
  EXPECT_EQ(pauses_, (std::vector<std::chrono::nanoseconds>{3s, 3s, 3s, 1s})) << "the last pause is cut short";
  EXPECT_EQ(count("/v2/enrollment/token"), 3u);
}

TEST_F(Enroll, ApprovalAfterTheLocalLifetimeIsNotSaved) {
  company_.approve_at_poll(1);
  // Moves the clock 700 s while the approval is on its way, so the client receives a valid
  // approval for a code whose local lifetime is over.
  after_ = [this](const StandInRequest& r, StandInReply& reply) {
    if (r.target == "/v2/enrollment/token" && reply.status == 200) clock_.advance(700s);
  };
  auto r = enroll(viewer_options());
  ASSERT_FALSE(r);
  // By now the directory has an approved device with no local credential, so the message names the
  // device that has to be revoked.
  EXPECT_TRUE(enrollment_message(r.error()).starts_with("approved device dev-"));
  EXPECT_TRUE(enrollment_message(r.error()).ends_with(" expired locally before it could be saved; revoke that device before retrying"));
  EXPECT_FALSE(fs::exists(rt_.config / "managed-viewer.json"));
}

// The running host appears together with the approval, after the check at the start has passed.
// Refusing here shows that the check is repeated before saving. The lock file names a live
// process, and the approved device has to be revoked as in the expired case.
TEST_F(Enroll, AHostStartedDuringTheWaitPreventsSaving) {
  testsupport::IdleProcess host;
  company_.approve_at_poll(1);
  after_ = [&](const StandInRequest& r, StandInReply& reply) {
    if (r.target == "/v2/enrollment/token" && reply.status == 200)
      testsupport::write_file(rt_.runtime / "capture.lock", std::to_string(host.pid()));
  };
  auto r = enroll(host_options());
  ASSERT_FALSE(r);
  EXPECT_TRUE(enrollment_message(r.error()).ends_with(" could not be saved because the Host is running; revoke that device before retrying"))
      << enrollment_message(r.error());
  EXPECT_FALSE(fs::exists(rt_.config / "managed-host.json"));
}

TEST_F(Enroll, ARunningHostBlocksTheStart) {
  testsupport::IdleProcess host;
  // No enrollment has run yet, so the runtime directory is made by hand before the lock file can
  // be written into it.
  fs::create_directories(rt_.runtime);
  testsupport::write_file(rt_.runtime / "capture.lock", std::to_string(host.pid()));
  auto r = enroll(host_options());
  ASSERT_FALSE(r);
  EXPECT_EQ(enrollment_message(r.error()), "host process " + std::to_string(host.pid()) + " is running; stop it before Team enrollment");
  // The check comes before the code request, so no unused code is left at the directory.
  EXPECT_TRUE(company_.requests().empty());
}

TEST_F(Enroll, ExistingResultOrABusyLockFailsBeforeAnyRequest) {
  ASSERT_TRUE(te::prepare_private_directory(rt_.config));
  // The content is no usable credential, yet the file's presence is enough to refuse, and it must
  // stay as it is.
  testsupport::write_file(rt_.config / "managed-viewer.json", "{}");
  auto exists = enroll(viewer_options());
  ASSERT_FALSE(exists);
  EXPECT_EQ(enrollment_message(exists.error()),
            (rt_.config / "managed-viewer.json").string() + " already exists; refusing to overwrite or reassign it");
  EXPECT_EQ(testsupport::read_file(rt_.config / "managed-viewer.json"), "{}");

  // The lock stays held until the test ends. The enrollment below is for a host, whose result file
  // does not exist, so the lock is the one thing that stops it.
  auto held = te::EnrollmentLock::acquire(rt_.config);
  ASSERT_TRUE(held);
  auto busy = enroll(host_options());
  ASSERT_FALSE(busy);
  EXPECT_EQ(enrollment_message(busy.error()), "another Team enrollment is already using this configuration directory");
  // Covers both attempts above: neither the existing file nor the busy lock let a request out.
  EXPECT_TRUE(company_.requests().empty());
}

TEST_F(Enroll, CancelDuringThePollSleepEndsWithoutAnotherPoll) {
  // Cancels inside the first pause, before any poll. The pause itself still finishes, and the
  // cancellation must be noticed before the next request.
  on_pause_ = [this] { cancel_.cancel(); };
  auto r = enroll(viewer_options());
  ASSERT_FALSE(r);
  EXPECT_TRUE(te::is_enrollment_cancelled(r.error()));
  EXPECT_EQ(count("/v2/enrollment/token"), 0u);

  // Needs a handle of its own, because cancel_ has already been used. A handle cancelled in
  // advance ends the enrollment with the same kind of error.
  te::EnrollmentCancellation early;
  early.cancel();
  auto before = te::enroll_cancellable(viewer_options(), early, {});
  ASSERT_FALSE(before);
  EXPECT_TRUE(te::is_enrollment_cancelled(before.error()));
}

// The link hook below captures nothing, so it reaches the handle and reports its answer through
// these two globals.
te::EnrollmentCancellation* g_handle = nullptr;
// Starts as true, so the test also fails if the hook does not run.
std::atomic<bool> g_enrollment_cancel_answer{true};

TEST_F(Enroll, CancelAfterPublicationBeganIsRefused) {
  company_.approve_at_poll(1);
  g_handle = &cancel_;
  // Runs once the credential file has been linked into place. From then on cancel() must answer
  // false and the enrollment must finish, or a caller could believe it cancelled while a
  // credential exists.
  qv::private_file::testing::after_link = [](const fs::path&) { g_enrollment_cancel_answer = g_handle->cancel(); };
  auto r = enroll(viewer_options());
  // Cleared before the assertions, since a failed ASSERT leaves the test at once and would leave
  // the hook set for later tests.
  qv::private_file::testing::after_link = nullptr;
  ASSERT_TRUE(r) << enrollment_message(r.error());
  EXPECT_FALSE(g_enrollment_cancel_answer);
  EXPECT_TRUE(fs::exists(r->path));
}

TEST_F(Enroll, OverTls) {
  testsupport::TestCa ca;
  // The test authority has to be trusted before the first request, because the server's
  // certificate is issued by it.
  qv_net::test_routing::trust_ca_pem(ca.ca_pem());
  testsupport::HttpStandIn tls([this](const StandInRequest& r) { return company_.handle(r); }, ca.issue({}));
  // Both servers share one company, so its origin is moved to the TLS address, and the options
  // need the same change because viewer_options() names the plain one.
  company_.set_origin(tls.origin());
  company_.approve_at_poll(1);
  auto options = viewer_options();
  options.authority = tls.origin();
  auto receipt = enroll(std::move(options));
  ASSERT_TRUE(receipt) << enrollment_message(receipt.error());
  EXPECT_EQ(ms::load_viewer_credentials().value()->authority.text(), tls.origin() + "/");
}

}  // namespace
