#include "qv_stream/signal_client.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "qv_stream/account.hpp"
#include "qv_stream/configdir.hpp"
#include "testsupport/standin_server.hpp"
#include "testsupport/temp_dir.hpp"

namespace {

using testsupport::WsStep;

// The profile is resolved once per process: CTest runs this case in its own.
TEST(SignalClient, AsksWithTheSavedViewerCredential) {
  testsupport::TempDir profile;
  ASSERT_EQ(::setenv("QUORVEL_PROFILE_DIR", profile.path().c_str(), 1), 0);
  ASSERT_TRUE(qv_stream::account::save_token_for(qv_stream::account::CredentialKind::Viewer, "viewer-tok"));
  ASSERT_TRUE(qv_stream::account::save_token_for(qv_stream::account::CredentialKind::Host, "host-tok"));

  testsupport::StandInServer directory({});
  directory.on_websocket("/v1/registry", {.steps = {WsStep::receive(), WsStep::send(R"({"type":"hosts","hosts":[]})")}});
  auto hosts = qv_stream::signal_client::list(directory.ws_url(), std::nullopt);
  ASSERT_TRUE(hosts) << hosts.error().to_string();
  EXPECT_TRUE(hosts->empty());
  EXPECT_EQ(directory.requests().at(0).header("Authorization"), "Bearer viewer-tok");

  auto self_hosted = qv_stream::signal_client::connection_token("127.0.0.1:7000");
  ASSERT_TRUE(self_hosted);
  EXPECT_FALSE(*self_hosted);

  // A saved credential that would bend its header line is never sent, and stays as it was.
  const auto token_file = *qv_stream::configdir::dir() / "viewer-token";
  testsupport::write_file(token_file, "viewer\nX-Injected: 1\n", 0600);
  const std::size_t before = directory.connections();
  auto refused = qv_stream::signal_client::list(directory.ws_url(), std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "the stored credential is malformed");
  EXPECT_EQ(directory.connections(), before);
  EXPECT_EQ(testsupport::read_file(token_file), "viewer\nX-Injected: 1\n");
}

}  // namespace
