// The road of a personal sign-in, end to end against the account service stand-in:
// the hosted-only gate, a Viewer device code, the e-mail code steps, the poll, the role
// check, the saved "viewer-token", the profile and the display e-mail cache, and the
// service's later rejection of the credential.
#include "qv_stream/account.hpp"

#include <gtest/gtest.h>

#include "qv_net/origins.hpp"
#include "qv_signal/login_account.hpp"
#include "qv_signal/login_native.hpp"
#include "testsupport/account_service.hpp"
#include "testsupport/manual_clock.hpp"
#include "testsupport/temp_dir.hpp"

namespace account = qv_stream::account;
namespace login = qv_signal::login;
using testsupport::AccountService;
using testsupport::StandInReply;

namespace {

TEST(AccountSignIn, EmailCodeFromDeviceCodeToSavedCredential) {
  testsupport::AccountStandIn standin;
  testsupport::TempDir profile;
  const std::optional<std::filesystem::path> dir = profile / "config";
  const std::string directory(qv_net::kHostedDirectory);
  constexpr std::string_view kEmail = "/v1/auth/native/email/code/";

  ASSERT_TRUE(login::validate_native_google_directory(directory));
  const std::string name = account::default_device_name("");
  auto code = login::request_code(directory, name, login::CredentialKind::Viewer);
  ASSERT_TRUE(code) << code.error().to_string();
  auto challenge = login::send_native_email_code(directory, code->device_code, "new@example.com");
  ASSERT_TRUE(challenge) << challenge.error().to_string();
  auto verified = login::verify_native_email_code(directory, challenge->challenge_token,
                                                  std::string(AccountService::kCode), /*guest=*/false);
  ASSERT_TRUE(verified) << verified.error().to_string();
  ASSERT_TRUE(verified->signup_required);  // a new account: the terms are accepted first
  ASSERT_TRUE(login::complete_native_email_code(directory, verified->verified_token.view(), /*accept_terms=*/true));

  testsupport::ManualClock clock;
  auto issued = login::wait_for_token(directory, *code, {}, clock);  // approved: the first poll issues it
  ASSERT_TRUE(issued) << issued.error().to_string();
  ASSERT_TRUE(login::validate_issued_kind(*issued, login::CredentialKind::Viewer));
  auto saved = account::in::save_token_for(dir, login::CredentialKind::Viewer, issued->token.view());
  ASSERT_TRUE(saved) << saved.error().to_string();
  EXPECT_EQ(testsupport::read_file(*dir / "viewer-token"), std::string(issued->token.view()) + "\n");
  auto stored = account::in::strict_token_for(dir, login::CredentialKind::Viewer);
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->view(), standin.service.issued_tokens().at(0));

  auto me = login::fetch_account_profile(directory, (*stored)->view());
  ASSERT_TRUE(me) << me.error().to_string();
  ASSERT_TRUE(account::in::save_verified_display_email(dir, directory, (*stored)->view(), me->email));
  EXPECT_EQ(account::in::verified_display_email(dir, directory, (*stored)->view()), "new@example.com");

  // What went over the wire, where the bodies and headers are fixed.
  const auto& svc = standin.service;
  const auto code_req = svc.requests_to("/v1/device/code").at(0);
  EXPECT_EQ(code_req.body, R"({"name":")" + name + R"(","kind":"viewer"})");
  EXPECT_EQ(code_req.headers.at("connection"), "close");
  EXPECT_EQ(code_req.headers.at("host"), "quorvel.example");
  EXPECT_EQ(svc.requests_to(std::string(kEmail) + "send").at(0).body,
            R"({"device_code":")" + code->device_code + R"(","email":"new@example.com","lang":"ko"})");
  const auto verify_req = svc.requests_to(std::string(kEmail) + "verify").at(0);
  EXPECT_EQ(verify_req.headers.at("host"), "account.quorvel.example");
  EXPECT_FALSE(verify_req.headers.contains("authorization"));
  EXPECT_TRUE(svc.requests_to(std::string(kEmail) + "complete").at(0).body.starts_with(R"({"accept_terms":true,)"));
  const auto profile_req = svc.requests_to("/v1/device/account").at(0);
  EXPECT_EQ(profile_req.headers.at("x-quorvel-capabilities"), "host-os-v1");
  EXPECT_EQ(profile_req.headers.at("authorization"), "Bearer " + std::string((*stored)->view()));

  // Later the service no longer accepts it: the shell forgets exactly that credential.
  standin.service.script("/v1/device/account", {StandInReply::json(401, "{}")});
  auto rejected = login::fetch_account_profile(directory, (*stored)->view());
  ASSERT_FALSE(rejected);
  ASSERT_TRUE(login::account_authentication_rejected(rejected.error()));
  EXPECT_TRUE(*account::in::compare_and_forget_token_for(dir, login::CredentialKind::Viewer, (*stored)->view()));
  EXPECT_FALSE(*account::in::strict_token_for(dir, login::CredentialKind::Viewer));
  EXPECT_FALSE(std::filesystem::exists(*dir / "verified-account.json"));
}

}  // namespace
