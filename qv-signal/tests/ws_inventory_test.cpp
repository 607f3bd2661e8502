#include "ws_inventory.hpp"

#include "qv_signal/inventory.hpp"

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <stop_token>

#include "testsupport/eventually.hpp"
#include "testsupport/limit_check.hpp"
#include "testsupport/net_fixtures.hpp"
#include "testsupport/standin_server.hpp"
#include "testsupport/test_names.hpp"

namespace {

using namespace std::chrono_literals;
using qv_signal::transport::Deadline;
using qv_signal::ws::Message;
using testsupport::WsStep;

constexpr const char* kPath = "/v2/viewer/events";

// A message of 1024 bytes passes and one of 1025 fails the read, which pins the limit to the byte.
// Ping and binary frames reach the caller as messages instead of being swallowed, since the layer
// above classifies them.
TEST(InventoryStream, EventsControlFramesAndTheLimit) {
  testsupport::StandInServer server({});
  server.on_websocket(kPath, {.steps = {WsStep::send(R"({"version":1,"type":"ready"})"), WsStep::ping(),
                                        WsStep::send(std::string(1024, 'a')), WsStep::binary("b"),
                                        WsStep::send(std::string(1025, 'a'))}});
  const qv::Secret token("viewer");
  auto s = qv_signal::ws_inventory::open(server.ws_url(kPath), token, Deadline::in(testsupport::kEventualLimit));
  ASSERT_TRUE(s) << s.error().to_string();
  auto next = [&] { return (*s)->read(Deadline::in(testsupport::kEventualLimit)); };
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

TEST(InventoryStream, AReadCutShortByItsDeadlineStaysPending) {
  testsupport::StandInServer server({});
  // Nothing is sent until the client speaks, so the first read has nothing to find and must time
  // out.
  server.on_websocket(kPath, {.steps = {WsStep::receive(), WsStep::send("pong")}});
  const qv::Secret token("viewer");
  auto s = qv_signal::ws_inventory::open(server.ws_url(kPath), token, Deadline::in(testsupport::kEventualLimit));
  ASSERT_TRUE(s);
  auto idle = (*s)->read(Deadline::in(50ms));  // the watcher's ping timer fires first
  ASSERT_FALSE(idle);
  EXPECT_EQ(idle.error().kind(), qv::IoKind::TimedOut);
  // The stream must still work after the timeout: this releases the server's answer, which a new
  // read then gets.
  ASSERT_TRUE((*s)->send_text("ping", Deadline::in(testsupport::kEventualLimit)));
  EXPECT_EQ((*s)->read(Deadline::in(testsupport::kEventualLimit))->data, "pong");
}

TEST(InventoryStream, ConnectsToResolvedAddressesInOrder) {
  testsupport::RefusedPort refused;
  testsupport::StandInServer server({});
  server.on_websocket(kPath, {});
  std::vector<std::uint16_t> tried;
  qv_signal::wss::Options tcp;
  // The name and port asked for are ignored: events.test isn't looked up, and the two loopback
  // addresses come back with the dead one first.
  tcp.resolver = [&](const std::string&, std::uint16_t) {
    return qv::Result<std::vector<qv_net::SocketAddress>>(std::vector<qv_net::SocketAddress>{
        *qv_net::SocketAddress::parse("127.0.0.1:" + std::to_string(refused.port())),
        *qv_net::SocketAddress::parse("127.0.0.1:" + std::to_string(server.port()))});
  };
  // Records attempts as they start, so the refused port shows up even though it never connects.
  tcp.race.on_attempt = [&](std::size_t, const qv_net::SocketAddress& a) { tried.push_back(a.port); };
  const qv::Secret token("viewer");
  auto s = qv_signal::ws_inventory::open("ws://events.test/v2/viewer/events", token, Deadline::in(testsupport::kEventualLimit), tcp);
  ASSERT_TRUE(s) << s.error().to_string();
  EXPECT_EQ(tried, (std::vector<std::uint16_t>{refused.port(), server.port()}));
}

// ---- classified through inventory::hosted ----

using qv_signal::inventory::InventoryEvent;
using qv_signal::inventory::InventoryFailure;
using qv_signal::inventory::Outcome;

// Takes the token as text so that a test can pass one that can't go in a header.
qv_signal::inventory::Opened open_hosted(const testsupport::StandInServer& server, const char* token = "viewer") {
  return qv_signal::inventory::hosted(server.url(), kPath, qv::Secret(token), Deadline::in(testsupport::kEventualLimit));
}

TEST(HostedInventory, EventsAndTheirClasses) {
  testsupport::StandInServer server({});
  // An unsupported event doesn't end the stream: the version 2 message and the binary one both
  // fail, yet the pong and the close after them still go through. The order of JSON keys makes no
  // difference.
  server.on_websocket(kPath, {.steps = {WsStep::send(R"({"version":1,"type":"ready"})"),
                                        WsStep::send(R"({"type":"changed","version":1})"), WsStep::send("ping"),
                                        WsStep::ping(), WsStep::send(R"({"version":2,"type":"ready"})"),
                                        WsStep::binary("x"), WsStep::receive(), WsStep::close(1008)}});
  auto s = open_hosted(server);
  ASSERT_TRUE(s);
  // Strips the outer result, which carries a read that itself failed, such as a timeout; the inner
  // Outcome holds the event or its failure class.
  auto next = [&] { return *(*s)->recv(Deadline::in(testsupport::kEventualLimit)); };
  EXPECT_EQ(next(), Outcome(InventoryEvent::Ready));
  EXPECT_EQ(next(), Outcome(InventoryEvent::Changed));
  EXPECT_EQ(next(), Outcome(InventoryEvent::Ping));
  EXPECT_EQ(next(), Outcome(InventoryEvent::Pong));  // the protocol's own ping frame
  EXPECT_EQ(next(), Outcome(std::unexpected(InventoryFailure::Unsupported)));
  EXPECT_EQ(next(), Outcome(std::unexpected(InventoryFailure::Unsupported)));
  // Satisfies the script's receive step; without it the close would not come. It goes out as the
  // text message pong, not as a protocol frame.
  ASSERT_TRUE((*s)->pong(Deadline::in(testsupport::kEventualLimit)));
  EXPECT_EQ(next(), Outcome(std::unexpected(InventoryFailure::Rejected)));
  EXPECT_EQ(server.requests().at(0).ws_received, std::vector<std::string>{"pong"});
  EXPECT_EQ(server.requests().at(0).header("Authorization"), "Bearer viewer");
}

struct WsEndCase {
  const char* what;
  std::vector<WsStep> steps;
  Outcome outcome;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in place of its raw
// bytes.
void PrintTo(const WsEndCase& c, std::ostream* os) { *os << c.what; }

class HostedInventoryEnd : public testing::TestWithParam<WsEndCase> {};

TEST_P(HostedInventoryEnd, Class) {
  testsupport::StandInServer server({});
  server.on_websocket(kPath, {.steps = GetParam().steps});
  auto s = open_hosted(server);
  ASSERT_TRUE(s);
  // An ended connection is an Outcome and not a failed read, so the outer result must hold a value
  // even when the peer just drops.
  auto r = (*s)->recv(Deadline::in(testsupport::kEventualLimit));
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(*r, GetParam().outcome);
}

INSTANTIATE_TEST_SUITE_P(Table, HostedInventoryEnd,
                         testing::Values(WsEndCase{"normal close", {WsStep::close(1000)}, InventoryEvent::Closed},
                                         WsEndCase{"policy close", {WsStep::close(1008)},
                                                 std::unexpected(InventoryFailure::Rejected)},
                                         WsEndCase{"dropped without close", {WsStep::drop()},
                                                 std::unexpected(InventoryFailure::Transient)},
                                         WsEndCase{"oversized event", {WsStep::send(std::string(1025, 'a'))},
                                                 std::unexpected(InventoryFailure::Transient)}),
                         testsupport::NameFromWhat());

TEST(HostedInventory, OpenFailures) {
  testsupport::StandInServer server({});
  for (auto [status, failure] : {std::pair{403u, InventoryFailure::Rejected}, std::pair{401u, InventoryFailure::Rejected},
                                 std::pair{426u, InventoryFailure::Unsupported},
                                 std::pair{404u, InventoryFailure::Unsupported},
                                 std::pair{503u, InventoryFailure::Transient}}) {
    // Setting the path again replaces the previous refusal, so one server covers the whole table.
    server.on_websocket(kPath, {.refuse_status = status});
    auto s = open_hosted(server);
    ASSERT_FALSE(s) << status;
    EXPECT_EQ(s.error(), failure) << status;
  }
  // Compared after the bad token: an unchanged count shows it was refused before a connection was
  // made.
  const std::size_t before = server.connections();
  auto bad_token = open_hosted(server, "a\nb");
  ASSERT_FALSE(bad_token);
  EXPECT_EQ(bad_token.error(), InventoryFailure::Rejected);
  EXPECT_EQ(server.connections(), before);
  auto ftp = qv_signal::inventory::hosted("ftp://127.0.0.1:1", kPath, qv::Secret("viewer"), Deadline::in(5s));
  ASSERT_FALSE(ftp);
  EXPECT_EQ(ftp.error(), InventoryFailure::Unsupported);
}

// A watcher drops its stream when it is replaced or stopped, typically while a read waits:
// the directory gets a close message before the TCP connection goes, and one that never
// answers it holds the watcher only briefly.
TEST(HostedInventory, DroppingTheStreamSendsACloseMessage) {
  struct Case {
    const char* what;
    std::vector<WsStep> steps;
    // Empty where the server sleeps through the close, so no code is checked.
    std::optional<std::uint16_t> close_code;
  } cases[] = {
      {"the directory answers the close", {WsStep::send(R"({"version":1,"type":"ready"})")}, 1000},
      {"the directory is busy and answers nothing",
       {WsStep::send(R"({"version":1,"type":"ready"})"), WsStep::sleep(3s)},
       std::nullopt},
  };
  for (const auto& c : cases) {
    testsupport::StandInServer server({});
    server.on_websocket(kPath, {.steps = c.steps});
    auto s = open_hosted(server);
    ASSERT_TRUE(s) << c.what;
    ASSERT_EQ(*(*s)->recv(Deadline::in(testsupport::kEventualLimit)), Outcome(InventoryEvent::Ready)) << c.what;
    std::stop_source replaced;
    // Stopped before the read begins, so recv gives up at once despite its 30 s and leaves the
    // stream as a replaced watcher would.
    replaced.request_stop();
    ASSERT_FALSE((*s)->recv(Deadline::in(30s, qv::system_clock(), replaced.get_token()))) << c.what;
    const auto start = std::chrono::steady_clock::now();
    s->reset();
    // 2 s lies below the server's 3 s sleep, so waiting for the busy server's answer would fail
    // here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << c.what;
    if (c.close_code) {
      ASSERT_TRUE(server.wait_ws_done(0, testsupport::kEventualLimit)) << c.what;
      EXPECT_EQ(server.requests().at(0).client_close_code, c.close_code) << c.what;
    }
  }
}

TEST(HostedInventory, SilentDirectoryIsTransientAfterFifteenSeconds) {
  testsupport::BlackHole hole;
  testsupport::ManualClock clock;
  // The limit starts here, before the other thread runs, so the boundary is exact.
  const auto deadline = Deadline::in(qv_signal::inventory::kOpenLimit, clock);
  // The open blocks until its limit, so it runs on its own thread while this one moves the clock.
  auto result = std::async(std::launch::async, [&] {
    return qv_signal::inventory::hosted("http://127.0.0.1:" + std::to_string(hole.port()), kPath, qv::Secret("viewer"),
                                        deadline);
  });
  ASSERT_TRUE(testsupport::ends_at_limit(result, clock, qv_signal::inventory::kOpenLimit));
  auto s = result.get();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), InventoryFailure::Transient);
}

}  // namespace
