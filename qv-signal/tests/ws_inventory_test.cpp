#include "ws_inventory.hpp"

#include <gtest/gtest.h>

#include <future>

#include "qv_net/test_routing.hpp"
#include "testsupport/manual_clock.hpp"
#include "testsupport/net_fixtures.hpp"
#include "testsupport/standin_server.hpp"

namespace {

using namespace std::chrono_literals;
using qv_signal::transport::Deadline;
using qv_signal::ws::Message;
using testsupport::WsStep;

constexpr const char* kPath = "/v2/viewer/events";

TEST(InventoryStream, EventsControlFramesAndTheLimit) {
  testsupport::StandInServer server({});
  server.on_websocket(kPath, {.steps = {WsStep::send(R"({"version":1,"type":"ready"})"), WsStep::ping(),
                                        WsStep::send(std::string(1024, 'a')), WsStep::binary("b"),
                                        WsStep::send(std::string(1025, 'a'))}});
  const qv::Secret token("viewer");
  auto s = qv_signal::ws_inventory::open(server.ws_url(kPath), token, Deadline::in(5s));
  ASSERT_TRUE(s) << s.error().to_string();
  auto next = [&] { return (*s)->read(Deadline::in(5s)); };
  auto m = next();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->kind, Message::Kind::Text);
  EXPECT_EQ(m->data, R"({"version":1,"type":"ready"})");
  EXPECT_EQ(next()->kind, Message::Kind::Ping);
  m = next();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->data.size(), 1024u);
  EXPECT_EQ(next()->kind, Message::Kind::Binary);
  EXPECT_FALSE(next());  // 1025 bytes: over the limit
  EXPECT_EQ(server.requests().at(0).header("Authorization"), "Bearer viewer");
}

TEST(InventoryStream, KeepAliveTextsAndCloseCodes) {
  testsupport::StandInServer server({});
  server.on_websocket(kPath, {.steps = {WsStep::receive(), WsStep::send("pong"), WsStep::close(1008)}});
  const qv::Secret token("viewer");
  auto s = qv_signal::ws_inventory::open(server.ws_url(kPath), token, Deadline::in(5s));
  ASSERT_TRUE(s);
  ASSERT_TRUE((*s)->send_text("ping", Deadline::in(5s)));
  EXPECT_EQ((*s)->read(Deadline::in(5s))->data, "pong");
  auto closed = (*s)->read(Deadline::in(5s));
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->kind, Message::Kind::Closed);
  EXPECT_EQ(closed->close_code, 1008);
  EXPECT_EQ(server.requests().at(0).ws_received, std::vector<std::string>{"ping"});
}

TEST(InventoryStream, AReadCutShortByItsDeadlineStaysPending) {
  testsupport::StandInServer server({});
  server.on_websocket(kPath, {.steps = {WsStep::receive(), WsStep::send("pong")}});
  const qv::Secret token("viewer");
  auto s = qv_signal::ws_inventory::open(server.ws_url(kPath), token, Deadline::in(5s));
  ASSERT_TRUE(s);
  auto idle = (*s)->read(Deadline::in(50ms));  // the watcher's ping timer fires first
  ASSERT_FALSE(idle);
  EXPECT_EQ(idle.error().kind(), qv::IoKind::TimedOut);
  ASSERT_TRUE((*s)->send_text("ping", Deadline::in(5s)));
  EXPECT_EQ((*s)->read(Deadline::in(5s))->data, "pong");
}

TEST(InventoryStream, RefusedUpgradeCarriesItsStatus) {
  testsupport::StandInServer server({});
  for (unsigned status : {401u, 403u, 404u, 426u, 503u}) {
    server.on_websocket(kPath, {.refuse_status = status});
    const qv::Secret token("viewer");
    auto s = qv_signal::ws_inventory::open(server.ws_url(kPath), token, Deadline::in(5s));
    ASSERT_FALSE(s);
    const auto* refused = s.error().find<qv_signal::wss::HandshakeRefused>();
    ASSERT_NE(refused, nullptr) << status;
    EXPECT_EQ(refused->status, status);
  }
}

TEST(InventoryStream, SilentDirectoryHitsTheOpenLimit) {
  // Accepts TCP, never answers the upgrade.
  testsupport::BlackHole hole;
  qv_net::test_routing::route("events.test", hole.port());
  testsupport::ManualClock clock;
  const qv::Secret token("viewer");
  auto result = std::async(std::launch::async, [&] {
    return qv_signal::ws_inventory::open("ws://events.test/v2/viewer/events", token,
                                         Deadline::in(qv_signal::ws_inventory::kOpenLimit, clock));
  });
  EXPECT_EQ(result.wait_for(100ms), std::future_status::timeout);
  clock.advance(15s);
  ASSERT_EQ(result.wait_for(2s), std::future_status::ready);
  auto s = result.get();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind(), qv::IoKind::TimedOut);
}

TEST(InventoryStream, ConnectsToResolvedAddressesInOrder) {
  testsupport::RefusedPort refused;
  testsupport::StandInServer server({});
  server.on_websocket(kPath, {});
  std::vector<std::uint16_t> tried;
  qv_signal::wss::Options tcp;
  tcp.resolver = [&](const std::string&, std::uint16_t) {
    return qv::Result<std::vector<qv_net::SocketAddress>>(std::vector<qv_net::SocketAddress>{
        *qv_net::SocketAddress::parse("127.0.0.1:" + std::to_string(refused.port())),
        *qv_net::SocketAddress::parse("127.0.0.1:" + std::to_string(server.port()))});
  };
  tcp.race.on_attempt = [&](std::size_t, const qv_net::SocketAddress& a) { tried.push_back(a.port); };
  const qv::Secret token("viewer");
  auto s = qv_signal::ws_inventory::open("ws://events.test/v2/viewer/events", token, Deadline::in(5s), tcp);
  ASSERT_TRUE(s) << s.error().to_string();
  EXPECT_EQ(tried, (std::vector<std::uint16_t>{refused.port(), server.port()}));
}

}  // namespace
