// The road of a personal sign-in into the company computers, end to end against the account
// service stand-in over TLS: the e-mail code sign-in saves the Viewer credential, the account
// Team login turns it into a Team viewer registration, and the Team directory built from that
// file lists the workspaces and the hosts that become the company lines of the computers list.
#include <gtest/gtest.h>

#include "qv_net/origins.hpp"
#include "qv_signal/login.hpp"
#include "qv_signal/login_native.hpp"
#include "qv_stream/account.hpp"
#include "qv_stream/account_team_login.hpp"
#include "qv_stream/launcher.hpp"
#include "qv_stream/team_directory.hpp"
#include "testsupport/account_service.hpp"
#include "testsupport/host_runtime.hpp"
#include "testsupport/manual_clock.hpp"

namespace account = qv_stream::account;
namespace atl = qv_stream::account_team_login;
namespace td = qv_stream::team_directory;
namespace launcher = qv_stream::launcher;
namespace login = qv_signal::login;
using nlohmann::json;

namespace {

constexpr std::string_view kSignInEmail = "ana@example.com";

TEST(TeamSignIn, FromEmailCodeToCompanyRows) {
  testsupport::EmptyHostRuntime empty_profile;
  testsupport::AccountStandIn standin;
  auto& service = standin.service;
  const std::string directory(qv_net::kHostedDirectory);
  service.add_team_member(std::string(kSignInEmail));
  service.team_directory.add_workspace(std::string(kSignInEmail), {{"id", "ws-1"}, {"name", "Design"}});
  service.team_directory.add_host("ws-1", {{"id", "h-1"}, {"name", "Studio Mac"}, {"permission", "control"},
                                           {"clipboard", true}, {"status", "online"}, {"can_join", true},
                                           {"operating_system", "macos"}});
  service.team_directory.add_host("ws-1", {{"id", "h-2"}, {"name", "Render box"}, {"permission", "view"},
                                           {"clipboard", false}, {"status", "offline"}});

  // The personal sign-in, as the e-mail sign-in job runs it.
  auto code = login::request_code(directory, account::default_device_name(""), login::CredentialKind::Viewer);
  ASSERT_TRUE(code) << code.error().to_string();
  auto challenge = login::send_native_email_code(directory, code->device_code, std::string(kSignInEmail));
  ASSERT_TRUE(challenge) << challenge.error().to_string();
  auto verified = login::verify_native_email_code(directory, challenge->challenge_token,
                                                  std::string(testsupport::AccountService::kCode), false);
  ASSERT_TRUE(verified) << verified.error().to_string();
  ASSERT_TRUE(login::complete_native_email_code(directory, verified->verified_token.view(), true));
  testsupport::ManualClock clock;
  auto issued = login::wait_for_token(directory, *code, {}, clock);
  ASSERT_TRUE(issued) << issued.error().to_string();
  ASSERT_TRUE(account::save_token_for(login::CredentialKind::Viewer, issued->token.view()));

  // The first Team refresh: no Team viewer registration yet, so the account Team login runs.
  ASSERT_FALSE(td::TeamDirectory::load().value());
  const auto viewer = account::token();
  ASSERT_TRUE(viewer);
  auto receipt = atl::login(directory, viewer->view(), "Quorvel Viewer");
  ASSERT_TRUE(receipt && *receipt) << (receipt ? "no Team" : receipt.error().to_string());

  auto team = td::TeamDirectory::load();
  ASSERT_TRUE(team && *team) << (team ? "none" : team.error().to_string());
  EXPECT_EQ((*team)->authority().text(), std::string(qv_net::kHostedCompanyOrigin) + "/");
  auto listed = (*team)->workspaces_with_identity();
  ASSERT_TRUE(listed) << listed.error().to_string();
  ASSERT_EQ(listed->workspaces.size(), 1u);
  EXPECT_EQ(listed->email, kSignInEmail);
  const std::string workspace = listed->workspaces[0].id;
  auto hosts = (*team)->hosts(workspace);
  ASSERT_TRUE(hosts) << hosts.error().to_string();

  const auto rows = launcher::team_rows(workspace, *hosts, clock);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].key, "team:ws-1:h-1");
  EXPECT_EQ(rows[0].label, "Studio Mac");
  EXPECT_TRUE(rows[0].online);
  EXPECT_EQ(rows[0].os, launcher::OsKind::MacOs);
  EXPECT_EQ(rows[0].dial, (launcher::Dial{launcher::Dial::Team{"ws-1", "h-1"}}));
  EXPECT_EQ(rows[1].key, "team:ws-1:h-2");
  EXPECT_FALSE(rows[1].online);
  EXPECT_EQ(rows[1].status.kind, launcher::RowStatus::Kind::Offline);

  // The directory saw the new Team viewer credential, never the personal one.
  const auto seen = service.requests_to("/v2/viewer/workspaces/ws-1/hosts").at(0);
  EXPECT_NE(seen.headers.at("authorization"), "Bearer " + std::string(viewer->view()));
}

}  // namespace
