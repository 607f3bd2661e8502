#include "qv_signal/wss.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <regex>
#include <stop_token>
#include <thread>

#include "qv/text.hpp"
#include "qv_net/test_routing.hpp"
#include "testsupport/eventually.hpp"
#include "testsupport/limit_check.hpp"
#include "testsupport/net_fixtures.hpp"
#include "testsupport/standin_server.hpp"
#include "ws_client.hpp"

namespace {

using namespace std::chrono_literals;
using qv_net::SocketAddress;
using qv_signal::transport::Deadline;
using Clock = std::chrono::steady_clock;

// Dereferences the parse result unchecked, so the text must be a valid address with its port.
SocketAddress addr(const std::string& text) { return *SocketAddress::parse(text); }

std::vector<SocketAddress> addrs(std::initializer_list<const char*> texts) {
  std::vector<SocketAddress> out;
  for (const char* t : texts) out.push_back(addr(t));
  return out;
}

// The routing table and the trace switch are process-wide: a case that sets them ends
// with neither, so the next case of the program reaches the system's own.
struct ProcessWide {
  // A destructor, so the clearing also happens when a failed ASSERT leaves the test early.
  ~ProcessWide() {
    qv_net::test_routing::clear();
    ::unsetenv("QV_STARTUP_TRACE");
  }
};

// Duplicates are removed, at most four addresses of each family are kept, and the families
// alternate, led by that of the first resolved address. When one family runs out, the rest of the
// other follows in its own order.
TEST(InterleavedTargets, OrderTable) {
  using qv_signal::wss::interleaved_targets;
  EXPECT_EQ(interleaved_targets(addrs({"1.1.1.1:1", "1.1.1.1:1", "1.1.1.1:2"})), addrs({"1.1.1.1:1", "1.1.1.1:2"}));
  // Six IPv6 and two IPv4 addresses: [::5] and [::6] fall to the limit of four, and [::3] and
  // [::4] close the list once IPv4 is used up.
  EXPECT_EQ(interleaved_targets(addrs({"[::1]:1", "[::2]:1", "[::3]:1", "[::4]:1", "[::5]:1", "[::6]:1", "1.0.0.1:1",
                                       "1.0.0.2:1"})),
            addrs({"[::1]:1", "1.0.0.1:1", "[::2]:1", "1.0.0.2:1", "[::3]:1", "[::4]:1"}));
  EXPECT_EQ(interleaved_targets(addrs({"1.0.0.1:1", "[::1]:1", "[::2]:1", "1.0.0.2:1", "[::3]:1"})),
            addrs({"1.0.0.1:1", "[::1]:1", "1.0.0.2:1", "[::2]:1", "[::3]:1"}));
  EXPECT_EQ(interleaved_targets(addrs({"1.0.0.1:1", "1.0.0.2:1", "1.0.0.3:1", "1.0.0.4:1", "1.0.0.5:1"})).size(), 4u);
  EXPECT_TRUE(interleaved_targets({}).empty());
}

// Start offsets of each candidate, measured from the race's start.
struct WssRecorder {
  // Guards attempts while the callback appends; the tests read the list unlocked, after the race
  // has returned.
  std::mutex mu;
  Clock::time_point start = Clock::now();
  std::vector<std::pair<std::size_t, std::chrono::milliseconds>> attempts;
  // The limit applies to each attempt from its own start, not to the whole race. The plan's
  // callback keeps a pointer to this recorder, which must therefore outlive the race.
  qv_signal::wss::RacePlan plan(std::chrono::milliseconds limit = qv_signal::wss::kConnectLimit) {
    qv_signal::wss::RacePlan p;
    p.connect_limit = limit;
    p.on_attempt = [this](std::size_t i, const SocketAddress&) {
      std::lock_guard lock(mu);
      attempts.emplace_back(i, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start));
    };
    return p;
  }
  std::chrono::milliseconds elapsed() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  }
};

// Timing bounds are generous on purpose (2-core CI): they tell "at its slot" from "at once".
void expect_near(std::chrono::milliseconds got, std::chrono::milliseconds want) {
  EXPECT_GE(got, want - 20ms);
  EXPECT_LT(got, want + 150ms);
}

// The IPv6 attempt stays open without an answer, so the race can end only once the second
// candidate starts in its slot at 200 ms and connects.
TEST(Race, BlackHoledIpv6LosesToIpv4AtItsSlot) {
  testsupport::BlackHole v6("::1");
  testsupport::StandInServer live({});
  WssRecorder rec;
  // The c_str pointers refer to temporary strings that live until this whole statement ends, and
  // addrs has turned them into addresses by then.
  auto won = qv_signal::wss::race_tcp(
      addrs({("[::1]:" + std::to_string(v6.port())).c_str(), ("127.0.0.1:" + std::to_string(live.port())).c_str()}),
      rec.plan(), Deadline());
  ASSERT_TRUE(won) << won.error().to_string();
  EXPECT_EQ(won->peer.port, live.port());
  expect_near(rec.elapsed(), 200ms);
  ASSERT_EQ(rec.attempts.size(), 2u);
  expect_near(rec.attempts[1].second, 200ms);
}

// The refusal comes back at once, yet the IPv4 attempt still waits for its slot: slots are fixed
// by position, and a failure frees no time.
TEST(Race, RefusedCandidateDoesNotPullTheNextForward) {
  testsupport::RefusedPort v6("::1");
  testsupport::StandInServer live({});
  WssRecorder rec;
  auto won = qv_signal::wss::race_tcp(
      addrs({("[::1]:" + std::to_string(v6.port())).c_str(), ("127.0.0.1:" + std::to_string(live.port())).c_str()}),
      rec.plan(), Deadline());
  ASSERT_TRUE(won);
  EXPECT_EQ(won->peer.ip.family, qv_net::IpFamily::V4);
  expect_near(rec.elapsed(), 200ms);
}

// Both servers would accept, but the first connects well inside 200 ms, so the second is never
// attempted.
TEST(Race, LiveFirstCandidateWinsAloneAndAtOnce) {
  testsupport::StandInServer v6({.bind = "::1"});
  testsupport::StandInServer v4({});
  WssRecorder rec;
  auto won = qv_signal::wss::race_tcp(
      addrs({("[::1]:" + std::to_string(v6.port())).c_str(), ("127.0.0.1:" + std::to_string(v4.port())).c_str()}),
      rec.plan(), Deadline());
  ASSERT_TRUE(won);
  EXPECT_EQ(won->peer.ip.family, qv_net::IpFamily::V6);
  EXPECT_LT(rec.elapsed(), 150ms);
  EXPECT_EQ(rec.attempts.size(), 1u);
}

// Slots grow with the index, giving starts at 0, 200, 400 and 600 ms. The earlier attempts are
// still pending while the later ones begin.
TEST(Race, FourIpv4TargetsStartTwoHundredMillisecondsApart) {
  testsupport::BlackHole a, b, c;
  testsupport::StandInServer live({});
  WssRecorder rec;
  std::vector<SocketAddress> targets;
  for (auto p : {a.port(), b.port(), c.port(), live.port()}) targets.push_back(addr("127.0.0.1:" + std::to_string(p)));
  auto won = qv_signal::wss::race_tcp(targets, rec.plan(), Deadline());
  ASSERT_TRUE(won);
  EXPECT_EQ(won->peer.port, live.port());
  ASSERT_EQ(rec.attempts.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) expect_near(rec.attempts[i].second, 200ms * static_cast<long>(i));
}

TEST(Race, NoCandidateConnects) {
  testsupport::BlackHole a("::1"), b;
  WssRecorder rec;
  // A shorter connect limit than the real 2 s keeps the test short; the rule is the same.
  auto lost = qv_signal::wss::race_tcp(
      addrs({("[::1]:" + std::to_string(a.port())).c_str(), ("127.0.0.1:" + std::to_string(b.port())).c_str()}),
      rec.plan(300ms), Deadline());
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().to_string(), "directory TCP candidates unavailable");
  // The last attempt starts at 200 ms and has 300 ms to connect, so the race is lost at 500 ms;
  // the first gave up at 300 ms.
  expect_near(rec.elapsed(), 500ms);

  // No targets is a loss too, with the same message and no waiting for a slot or limit.
  WssRecorder none;
  auto empty = qv_signal::wss::race_tcp({}, none.plan(), Deadline());
  EXPECT_EQ(empty.error().to_string(), "directory TCP candidates unavailable");
  EXPECT_LT(none.elapsed(), 50ms);
}

// Five IPv4 addresses refuse, but the fifth is never tried: the cap counts attempts of the wanted
// family.
TEST(Restricted, FourAttemptsOfTheWantedFamilyThenTheFamilyMessage) {
  std::vector<testsupport::RefusedPort> refused;
  std::vector<SocketAddress> resolved{addr("[::1]:1")};  // another family: passed over, not counted
  for (int i = 1; i <= 5; ++i) {
    const std::string ip = "127.0.0." + std::to_string(i);
    refused.emplace_back(ip);
    resolved.push_back(addr(ip + ":" + std::to_string(refused.back().port())));
  }
  WssRecorder rec;
  auto r = qv_signal::wss::restricted_tcp(resolved, {.family = qv_net::IpFamily::V4}, rec.plan(), Deadline());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "directory unavailable over the UDP candidate IP family");
  EXPECT_EQ(rec.attempts.size(), 4u);
}

// A source address alone is enough to choose the family: the IPv6 server is listed first and
// accepts, yet the connection goes to IPv4, the family of 127.0.0.1.
TEST(Restricted, SourceBindsAndIsReported) {
  testsupport::StandInServer v6({.bind = "::1"});
  testsupport::StandInServer v4({});
  WssRecorder rec;
  // The source line goes to standard output. Capture ends before the ASSERT below, as an early
  // return would otherwise leave it switched on.
  testing::internal::CaptureStdout();
  auto r = qv_signal::wss::restricted_tcp(
      addrs({("[::1]:" + std::to_string(v6.port())).c_str(), ("127.0.0.1:" + std::to_string(v4.port())).c_str()}),
      {.source = qv_net::IpAddress::parse("127.0.0.1")}, rec.plan(), Deadline());
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->peer.port, v4.port());
  EXPECT_EQ(out, "directory TCP source 127.0.0.1 -> 127.0.0.1:" + std::to_string(v4.port()) + "\n");
}

// A lookup has 3 s of its own inside the caller's 15 s, so the error comes at 3 s on the clock and
// names the lookup.
TEST(Lookup, LimitFollowsTheInjectedClock) {
  testsupport::ManualClock clock;
  std::promise<void> called;
  auto release = std::make_shared<std::promise<void>>();
  auto released = release->get_future().share();
  // The shared future is captured by value, because the abandoned resolver can still be waiting on
  // it after lookup has returned.
  qv_signal::wss::Resolver stuck = [&called, released](const std::string&, std::uint16_t) {
    called.set_value();
    released.wait();  // like a lookup that never returns; the caller abandons it
    return qv::Result<std::vector<SocketAddress>>(std::vector<SocketAddress>{});
  };
  auto result = std::async(std::launch::async, [&] {
    return qv_signal::wss::lookup("slow.test", 443, stuck, Deadline::in(15s, clock));
  });
  // By now the deadline has been taken from the clock. Advancing earlier could move its start and
  // shift the 3 s boundary.
  called.get_future().wait();
  ASSERT_TRUE(testsupport::ends_at_limit(result, clock, 3s));
  auto r = result.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "name lookup timed out");
  // Lets the abandoned resolver call finish instead of blocking for good.
  release->set_value();
}

TEST(Lookup, RoutedHostGoesToLoopback) {
  const ProcessWide restore;
  // The route supplies the port as well as the address: 443 is asked for, 4321 comes back.
  qv_net::test_routing::route("routed.test", 4321);
  auto r = qv_signal::wss::lookup("routed.test", 443, qv_signal::wss::system_resolve, Deadline::in(1s));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, addrs({"127.0.0.1:4321"}));
}

TEST(Lookup, AddressLiteralsSkipTheResolver) {
  bool asked = false;
  qv_signal::wss::Resolver failing = [&asked](const std::string&, std::uint16_t) {
    asked = true;
    return qv::Result<std::vector<SocketAddress>>(qv::fail("resolver asked"));
  };
  // An IPv6 literal arrives here without brackets, as the URL parser hands it over, and gains them
  // when written with its port.
  for (const auto& [host, want] : {std::pair{"127.0.0.1", "127.0.0.1:443"}, std::pair{"::1", "[::1]:443"}}) {
    auto r = qv_signal::wss::lookup(host, 443, failing, Deadline::in(1s));
    ASSERT_TRUE(r) << host << ": " << r.error().to_string();
    EXPECT_EQ(*r, addrs({want})) << host;
  }
  EXPECT_FALSE(asked);
  // A real name does reach the resolver, which shows that the flag would have caught the literals
  // too.
  EXPECT_FALSE(qv_signal::wss::lookup("dir.test.invalid", 443, failing, Deadline::in(1s)));
  EXPECT_TRUE(asked);
}

struct WssUrlCase {
  const char* url;
  bool tls;
  const char* host;
  std::uint16_t port;
  // What the Host line carries: an IPv6 literal keeps its brackets, and the port appears when it
  // isn't the scheme's default, so ws on port 80 shows none.
  const char* authority;
  // Path and query of the request line; the fragment is dropped, and a URL without a path gets a
  // slash, so ?x=1 is sent as /?x=1.
  const char* target;
};

class ParseUrl : public testing::TestWithParam<WssUrlCase> {};

TEST_P(ParseUrl, Parts) {
  auto u = qv_signal::ws::parse_url(GetParam().url);
  ASSERT_TRUE(u) << GetParam().url;
  EXPECT_EQ(u->tls, GetParam().tls);
  EXPECT_EQ(u->host, GetParam().host);
  EXPECT_EQ(u->port, GetParam().port);
  EXPECT_EQ(u->authority, GetParam().authority);
  EXPECT_EQ(u->target, GetParam().target);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ParseUrl,
    testing::Values(WssUrlCase{"ws://dir.test/v1/registry", false, "dir.test", 80, "dir.test", "/v1/registry"},
                    WssUrlCase{"wss://dir.test/v1/registry", true, "dir.test", 443, "dir.test", "/v1/registry"},
                    WssUrlCase{"wss://[::1]:8443/v1/registry", true, "::1", 8443, "[::1]:8443", "/v1/registry"},
                    WssUrlCase{"wss://u:p@dir.test:5/p?q=1#frag", true, "dir.test", 5, "dir.test:5", "/p?q=1"},
                    WssUrlCase{"wss://dir.test?x=1/v1/registry", true, "dir.test", 443, "dir.test", "/?x=1/v1/registry"},
                    // As the account requests read the same address.
                    WssUrlCase{"wss://Bücher.example:8443/v1", true, "xn--bcher-kva.example", 8443,
                            "xn--bcher-kva.example:8443", "/v1"},
                    WssUrlCase{"ws://127.0.0.%31:80/my dir/\"<é>\"?a b", false, "127.0.0.1", 80, "127.0.0.1",
                            "/my%20dir/%22%3C%C3%A9%3E%22?a%20b"},
                    WssUrlCase{"wss:///v1/registry", true, "v1", 443, "v1", "/registry"}));

// The host and path go into the upgrade's request and Host lines.
TEST(ParseUrl, Refusals) {
  using namespace std::string_literals;
  struct Case {
    std::string url;
    const char* error;
  } cases[] = {
      {"wss://dir.test/v1\r\nX-Injected: 1", "URL has characters that cannot go in a request"},
      {"wss://dir.test\0.evil/v1"s, "URL has characters that cannot go in a request"},
      {"ws://dir.test\n:80/", "URL has characters that cannot go in a request"},
      {"wss://dir.test/v1\x7F", "URL has characters that cannot go in a request"},
      {"wss://quorvel.example%00.evil.example/v1", "invalid host name in the URL"},
      {"wss://quorvel.example\\@evil.example/v1", "URL has a backslash before its query"},
      {"ws://127.0.0.1:0/v1", "URL has an invalid port"},
      {"wss://:8443/v1", "No host part in the URL"},
      {"https://dir.test/v1", "URL scheme not supported: https"},
  };
  for (const auto& c : cases) {
    auto u = qv_signal::ws::parse_url(c.url);
    ASSERT_FALSE(u) << qv::text::debug_quote(c.url);
    EXPECT_EQ(u.error().to_string(), c.error) << qv::text::debug_quote(c.url);
  }
}

// The directory connection sends the address as the account requests read it: the path
// escaped as a browser escapes it, the host in its one normal form.
TEST(DirectoryConnection, RequestLineAndHostAsTheOneReaderReadsThem) {
  testsupport::StandInServer server({});
  const std::string origin = "ws://127.0.0.1:" + std::to_string(server.port());
  struct Case {
    std::string directory;
    std::string target;
  } cases[] = {
      {origin + "/my dir", "/my%20dir/v1/registry"},
      {origin + "/déjà/\"<vu>\"", "/d%C3%A9j%C3%A0/%22%3Cvu%3E%22/v1/registry"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    // Registered under the escaped path, which the client has to produce for the upgrade to find
    // it.
    server.on_websocket(c.target, {});
    auto conn = qv_signal::transport::connect(c.directory, std::nullopt, nullptr, Deadline::in(testsupport::kEventualLimit));
    ASSERT_TRUE(conn) << c.directory << ": " << conn.error().to_string();
    ASSERT_TRUE(server.wait_requests(i + 1, testsupport::kEventualLimit));
    const auto req = server.requests().at(i);
    EXPECT_EQ(req.target, c.target);
    EXPECT_EQ(req.header("Host"), "127.0.0.1:" + std::to_string(server.port()));
  }
}

// The server name, the certificate check and Host: the name's ASCII form, the check
// without a final dot.
TEST(DirectoryConnection, InternationalAndFinalDotNames) {
  const ProcessWide restore;
  testsupport::TestCa ca;
  // The certificate names directory.test without its final dot, so the second case passes the name
  // check only if the dot is dropped for it; Host still keeps the dot.
  testsupport::StandInServer server(
      {.tls = true, .ca = &ca, .leaf = {.dns_names = {"xn--bcher-kva.example", "directory.test"}}});
  server.on_websocket("/v1/registry", {});
  qv_net::test_routing::trust_ca_pem(ca.ca_pem());
  // Both spellings are routed, so no spelling ever reaches a name server.
  for (const char* name : {"bücher.example", "xn--bcher-kva.example", "directory.test."})
    qv_net::test_routing::route(name, server.port());
  struct Case {
    const char* directory;
    const char* host;
  } cases[] = {
      {"wss://bücher.example/v1/registry", "xn--bcher-kva.example"},
      {"wss://directory.test./v1/registry", "directory.test."},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    auto conn = qv_signal::wss::connect_family_from(c.directory, nullptr, {}, Deadline::in(testsupport::kEventualLimit));
    ASSERT_TRUE(conn) << c.directory << ": " << conn.error().to_string();
    ASSERT_TRUE(server.wait_requests(i + 1, testsupport::kEventualLimit));
    EXPECT_EQ(server.requests().at(i).header("Host"), c.host);
  }
}

// A hosted directory stand-in reached under the hosted name through the test routing table.
struct HostedFixture {
  // Declared first and so destroyed last, after the server has gone.
  ProcessWide restore;
  // Must come before the server, which is given its address.
  testsupport::TestCa ca;
  testsupport::StandInServer server{{.tls = true, .ca = &ca, .leaf = {.dns_names = {"quorvel.example"}}}};
  HostedFixture() {
    qv_net::test_routing::route("quorvel.example", server.port());
    qv_net::test_routing::trust_ca_pem(ca.ca_pem());
  }
};

qv::Result<std::unique_ptr<qv_signal::transport::Connection>> connect_hosted(const qv::Secret* token) {
  return qv_signal::wss::connect_family_from("wss://quorvel.example/v1/registry", token, {}, Deadline::in(testsupport::kEventualLimit));
}

TEST(HostedConnection, TraceCredentialAndRoundTrip) {
  HostedFixture f;
  // The receive step comes first, so nothing arrives until the client has sent its request; the
  // final close ends the recv sequence.
  f.server.on_websocket("/v1/registry", {.steps = {testsupport::WsStep::receive(), testsupport::WsStep::ping(),
                                                   testsupport::WsStep::send(R"({"type":"inventory_ready"})"),
                                                   testsupport::WsStep::binary(R"({"type":"not_found","name":"x"})"),
                                                   testsupport::WsStep::close(1000)}});
  ::setenv("QV_STARTUP_TRACE", "1", 1);
  // A tab is legal inside a header value, so this token must pass unchanged, unlike the ones with
  // line breaks below.
  const qv::Secret token("tok\ten");
  testing::internal::CaptureStderr();
  auto conn = connect_hosted(&token);
  const std::string trace = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(conn) << conn.error().to_string();
  // regex_match covers the whole capture: the phases must appear in this order, with no other
  // output between or after them.
  EXPECT_TRUE(std::regex_match(trace, std::regex("startup trace: wss dns [0-9]+ms\nstartup trace: wss tcp-race [0-9]+ms\n"
                                                 "startup trace: wss tls-websocket [0-9]+ms\n"
                                                 "startup trace: wss connect-total [0-9]+ms\n")))
      << trace;

  ASSERT_TRUE((*conn)->send(qv_signal::Request{qv_signal::Request::List{}}, Deadline::in(testsupport::kEventualLimit)));
  auto first = (*conn)->recv(Deadline::in(testsupport::kEventualLimit));  // the ping before it is skipped
  ASSERT_TRUE(first && *first);
  EXPECT_TRUE((*first)->get<qv_signal::Response::InventoryReady>());
  auto second = (*conn)->recv(Deadline::in(testsupport::kEventualLimit));  // from a binary message
  ASSERT_TRUE(second && *second);
  EXPECT_TRUE((*second)->get<qv_signal::Response::NotFound>());
  auto closed = (*conn)->recv(Deadline::in(testsupport::kEventualLimit));
  // An orderly close is a successful read with no response in it, not an error; hence the two
  // checks.
  ASSERT_TRUE(closed);
  EXPECT_FALSE(*closed);

  ASSERT_TRUE(f.server.wait_requests(1, testsupport::kEventualLimit));
  const auto req = f.server.requests().at(0);
  EXPECT_EQ(req.target, "/v1/registry");
  EXPECT_EQ(req.header("Authorization"), "Bearer tok\ten");
  EXPECT_EQ(req.ws_received, std::vector<std::string>{R"({"type":"list"})"});
}

class TraceSwitch : public testing::TestWithParam<const char*> {};

// Tracing needs the exact value 1: a trailing space, an empty value or true leaves it off.
TEST_P(TraceSwitch, OnlyExactlyOneTraces) {
  const ProcessWide restore;
  ::setenv("QV_STARTUP_TRACE", GetParam(), 1);
  testing::internal::CaptureStderr();
  qv_signal::wss::startup_trace("dns", Clock::now());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

INSTANTIATE_TEST_SUITE_P(Values, TraceSwitch, testing::Values("true", "1 ", "", "0"));

TEST(HostedConnection, HeaderBreakingTokensAreRefusedBeforeAnyTraffic) {
  HostedFixture f;
  for (const char* bad : {"a\nb", "a\x7f", "\r"}) {
    const qv::Secret token(bad);
    auto r = connect_hosted(&token);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "the saved device token has characters that cannot go in a header");
  }
  // The token is checked ahead of the network work: three refusals and not one connection at the
  // server.
  EXPECT_EQ(f.server.connections(), 0u);
}

TEST(HostedConnection, RefusedUpgradeKeepsTheStatusInTheChain) {
  HostedFixture f;
  f.server.on_websocket("/v1/registry", {.refuse_status = 401});
  const qv::Secret token("expired");
  auto r = connect_hosted(&token);
  ASSERT_FALSE(r);
  // The outer errors wrap the refusal, so it is searched for in the chain; callers get the status
  // as a number and needn't parse the message.
  const auto* refused = r.error().find<qv_signal::wss::HandshakeRefused>();
  ASSERT_NE(refused, nullptr) << r.error().to_string();
  EXPECT_EQ(refused->status, 401u);
  EXPECT_NE(r.error().to_string().find("401"), std::string::npos);
}

TEST(HostedConnection, VerifiesTheServerAgainstTrustedRootsAndName) {
  HostedFixture f;
  qv_net::test_routing::trust_ca_pem("");  // the system roots alone do not know the test CA
  auto untrusted = connect_hosted(nullptr);
  ASSERT_FALSE(untrusted);
  EXPECT_NE(untrusted.error().to_string().find("certificate verify failed"), std::string::npos)
      << untrusted.error().to_string();

  qv_net::test_routing::trust_ca_pem(f.ca.ca_pem());
  // The CA is trusted by now, so the failure that follows can come only from the name: the
  // certificate is for quorvel.example.
  qv_net::test_routing::route("other.test", f.server.port());
  auto wrong_name =
      qv_signal::wss::connect_family_from("wss://other.test/v1/registry", nullptr, {}, Deadline::in(testsupport::kEventualLimit));
  ASSERT_FALSE(wrong_name);
  EXPECT_NE(wrong_name.error().to_string().find("certificate verify failed"), std::string::npos);
}

TEST(HostedConnection, BracketedIpv6LiteralWithPort) {
  const ProcessWide restore;
  testsupport::TestCa ca;
  testsupport::StandInServer server({.tls = true, .ca = &ca, .bind = "::1"});
  server.on_websocket("/v1/registry", {});
  qv_net::test_routing::trust_ca_pem(ca.ca_pem());
  auto conn = qv_signal::wss::connect_family_from("wss://[::1]:" + std::to_string(server.port()) + "/v1/registry",
                                                  nullptr, {}, Deadline::in(testsupport::kEventualLimit));
  ASSERT_TRUE(conn) << conn.error().to_string();
}

TEST(HostedConnection, DefaultPortsAndMissingHost) {
  std::vector<std::uint16_t> ports;
  qv_signal::wss::Options options;
  // Notes the port and returns no addresses, so the attempts end before a socket is opened.
  options.resolver = [&ports](const std::string&, std::uint16_t port) {
    ports.push_back(port);
    return qv::Result<std::vector<SocketAddress>>(std::vector<SocketAddress>{});
  };
  (void)qv_signal::wss::connect_family_from("ws://dir.test/v1/registry", nullptr, {}, Deadline::in(1s), options);
  (void)qv_signal::wss::connect_family_from("wss://dir.test/v1/registry", nullptr, {}, Deadline::in(1s), options);
  EXPECT_EQ(ports, (std::vector<std::uint16_t>{80, 443}));

  auto no_host = qv_signal::wss::connect_family_from("wss://:443/v1/registry", nullptr, {}, Deadline::in(1s), options);
  ASSERT_FALSE(no_host);
  EXPECT_EQ(no_host.error().to_string(), "No host part in the URL");
  // Still two entries: the missing host is found before the resolver is asked.
  EXPECT_EQ(ports.size(), 2u);
}

// An IPv6 source can't reach an IPv4 target, so the contradiction is reported as such and not as a
// failed connection.
TEST(HostedConnection, FamilyAndSourceMustAgree) {
  auto r = qv_signal::wss::connect_family_from(
      "ws://127.0.0.1:1/v1/registry", nullptr,
      {.family = qv_net::IpFamily::V4, .source = qv_net::IpAddress::parse("::1")}, Deadline::in(1s));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "directory source address does not match requested IP family");
}

TEST(PlainConnection, CredentialOnlyToLoopbackLiterals) {
  const ProcessWide restore;
  testsupport::StandInServer server({});
  server.on_websocket("/v1/registry", {});
  const qv::Secret token("tok");
  auto literal = qv_signal::wss::connect_family_from(server.ws_url("/v1/registry"), &token, {}, Deadline::in(testsupport::kEventualLimit));
  ASSERT_TRUE(literal) << literal.error().to_string();
  // The same server under a name: plain ws:// to a name gets no credential.
  qv_net::test_routing::route("dir.test", server.port());
  auto named = qv_signal::wss::connect_family_from("ws://dir.test/v1/registry", &token, {}, Deadline::in(testsupport::kEventualLimit));
  ASSERT_TRUE(named) << named.error().to_string();
  ASSERT_TRUE(server.wait_requests(2, testsupport::kEventualLimit));
  EXPECT_EQ(server.requests()[0].header("Authorization"), "Bearer tok");
  EXPECT_EQ(server.requests()[1].header("Authorization"), std::nullopt);
}

// How often the calling thread has given up the processor so far.
long voluntary_switches() {
  std::ifstream status("/proc/thread-self/status");
  std::string key;
  long value = 0;
  while (status >> key) {
    if (key == "voluntary_ctxt_switches:") {
      status >> value;
      return value;
    }
  }
  return -1;
}

// A read waiting on a quiet stream sleeps until its deadline or its stop instead of
// waking on a short beat: an open stream between two messages costs no processor time.
TEST(QuietStream, ReadSleepsUntilItsDeadlineOrStop) {
  struct Row {
    const char* what;
    std::chrono::milliseconds deadline;
    // Empty means no stop, 0 ms a stop made before the read, anything else a delay on a second
    // thread.
    std::optional<std::chrono::milliseconds> stop_after;
    const char* error;
  };
  const Row rows[] = {
      {"the deadline passes", 400ms, std::nullopt, "WebSocket read timed out"},
      {"a stop from another thread", 10s, 400ms, "cancelled"},
      {"a stop before the read", 10s, 0ms, "cancelled"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    testsupport::StandInServer server({});
    // The stand-in waits for a message the client never sends: nothing arrives.
    server.on_websocket("/v1/registry", {.steps = {testsupport::WsStep::receive()}});
    auto conn = qv_signal::wss::connect_family_from(server.ws_url("/v1/registry"), nullptr, {}, Deadline::in(testsupport::kEventualLimit));
    ASSERT_TRUE(conn) << conn.error().to_string();
    std::stop_source stop;
    // Declared after the stop source it refers to, so it is joined before that source is
    // destroyed.
    std::jthread stopper;
    if (row.stop_after == 0ms) stop.request_stop();
    else if (row.stop_after)
      stopper = std::jthread([&stop, after = *row.stop_after] {
        std::this_thread::sleep_for(after);
        stop.request_stop();
      });
    // Read just before the wait, so connection set-up isn't counted.
    const long before = voluntary_switches();
    const auto started = Clock::now();
    auto r = (*conn)->recv(Deadline::in(row.deadline, qv::system_clock(), stop.get_token()));
    const auto waited = Clock::now() - started;
    const long wakes = voluntary_switches() - before;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), row.error);
    // Well below the 10 s deadline, so a stop that was ignored would fail here.
    EXPECT_LT(waited, 5s);
    // A beat of 20 ms would be some twenty wakes here.
    EXPECT_LE(wakes, 4);
  }
}

}  // namespace
