#include "qv_stream/signal_client.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <future>
#include <stop_token>
#include <thread>

#include "qv_stream/account.hpp"
#include "qv_stream/configdir.hpp"
#include "testsupport/eventually.hpp"
#include "testsupport/host_runtime.hpp"
#include "testsupport/net_fixtures.hpp"
#include "testsupport/standin_server.hpp"
#include "testsupport/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using testsupport::WsStep;

TEST(SignalClient, AsksWithTheSavedViewerCredentialUntilStopped) {
  testsupport::EmptyHostRuntime empty_profile;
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

  // The job's stop ends a list whose directory took the connection and never answered the
  // TLS hello, long before the 15 s limit.
  testsupport::MuteListener mute;
  std::stop_source stop;
  auto stuck = std::async(std::launch::async, [&] {
    return qv_stream::signal_client::list("wss://127.0.0.1:" + std::to_string(mute.port()), std::nullopt,
                                          {.stop = stop.get_token()});
  });
  ASSERT_TRUE(testsupport::eventually([&] { return mute.connections() > 0; }));
  ASSERT_EQ(mute.connections(), 1u);
  stop.request_stop();
  // Loading the system roots for the first TLS client is not interruptible and slow on a
  // loaded machine; the error's kind tells the stop from the 15 s limit.
  ASSERT_EQ(stuck.wait_for(testsupport::kEventualLimit), std::future_status::ready);
  EXPECT_EQ(stuck.get().error().kind(), qv::IoKind::Interrupted);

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
