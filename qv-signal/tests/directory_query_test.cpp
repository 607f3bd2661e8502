/*
 * Asks one-shot directory questions through dq::list, dq::ask and dq::ask_family and checks the
 * answer or the exact error text, along with what a scripted WebSocket server recorded. A test
 * installs the server's steps first, then asks, then reads the record of connection 0. Questions
 * that have to block run on a second thread through std::async, while the test thread ends them
 * with a manual clock or a stop token. The close code is read after wait_ws_done, because the
 * client's return alone does not show that the server has seen the close.
 */
#include "qv_signal/directory_query.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>

#include "qv_signal/wss.hpp"
#include "testsupport/eventually.hpp"
#include "testsupport/limit_check.hpp"
#include "testsupport/net_fixtures.hpp"
#include "testsupport/standin_server.hpp"
#include "testsupport/test_names.hpp"

namespace {

using namespace std::chrono_literals;
using qv_signal::Request;
using qv_signal::Response;
using testsupport::WsStep;
namespace dq = qv_signal::directory_query;

// One complete host entry. The list tests depend on there being a single host and on its name
// being "pc".
constexpr const char* kHosts =
    R"({"type":"hosts","hosts":[{"name":"pc","fingerprint":"ab","media_addr":"10.0.0.1:9","width":1,"height":1,"fps":30,"source":"s"}]})";

// Counts lookups and hands out a fixed credential (or a failure).
class FixedCredential final : public dq::CredentialResolver {
 public:
  // A nullopt token stands for a store that holds nothing. With fail set the token does not
  // matter, since viewer_token tests fail_ first.
  explicit FixedCredential(std::optional<std::string> token, bool fail = false) : token_(std::move(token)), fail_(fail) {}
  // Three outcomes: an error, a success holding an empty optional, and a success holding a token.
  // The empty success lets the question go on without an Authorization header, while the error
  // ends it before a connection is made. The count goes up first, so a failed lookup is counted as
  // well.
  qv::Result<std::optional<qv::Secret>> viewer_token(std::string_view) override {
    ++calls;
    if (fail_) return qv::fail("credential store is busy");
    if (!token_) return std::optional<qv::Secret>{};
    return std::optional<qv::Secret>(qv::Secret(*token_));
  }
  int calls = 0;

 private:
  std::optional<std::string> token_;
  bool fail_;
};

// Each test builds its own, so index 0 in requests() is that test's first connection. Call script
// before asking.
struct Directory {
  testsupport::StandInServer server{{}};
  std::string address() const { return server.ws_url(); }  // hosted_url appends /v1/registry
  // The path has to match what the client appends to address(), otherwise the steps would not
  // apply to its connection.
  void script(std::vector<WsStep> steps) { server.on_websocket("/v1/registry", {.steps = std::move(steps)}); }
};

// Four directives come before the host list, which is under the eight that end a question, so list
// passes over them and returns the fifth message. Repeating the same directive three times makes
// no difference.
TEST(List, SkipsDirectivesAndClosesPolitely) {
  Directory d;
  d.script({WsStep::receive(), WsStep::send(R"({"type":"telemetry_every","seconds":5})"),
            WsStep::send(R"({"type":"telemetry_every","seconds":5})"),
            WsStep::send(R"({"type":"telemetry_every","seconds":5})"),
            WsStep::send(R"({"type":"maintenance_notice","at":5})"), WsStep::send(kHosts)});
  FixedCredential creds("viewer-tok");
  auto hosts = dq::list(d.address(), std::nullopt, creds);
  ASSERT_TRUE(hosts) << hosts.error().to_string();
  ASSERT_EQ(hosts->size(), 1u);
  EXPECT_EQ((*hosts)[0].name, "pc");
  ASSERT_TRUE(d.server.wait_ws_done(0, testsupport::kEventualLimit));
  const auto req = d.server.requests().at(0);
  EXPECT_EQ(req.header("Authorization"), "Bearer viewer-tok");
  // The whole list of received messages is compared, so this also shows that the client sent
  // nothing back in reply to the directives.
  EXPECT_EQ(req.ws_received, std::vector<std::string>{R"({"type":"list"})"});
  // 1000 is WebSocket's normal closure: the client ends with a close frame instead of just
  // dropping the connection.
  EXPECT_EQ(req.client_close_code, 1000);
}

// Pins the bound on skipped directives. The host list sits ninth in the script, so a client that
// read one message more would succeed and fail this test.
TEST(List, EightDirectivesEndTheQuestion) {
  Directory d;
  std::vector<WsStep> steps{WsStep::receive()};
  for (int i = 0; i < 8; ++i) steps.push_back(WsStep::send(R"({"type":"incoming","viewer_ip":"10.0.0.2"})"));
  steps.push_back(WsStep::send(kHosts));  // a ninth response is never read
  d.script(steps);
  dq::NoCredential creds;
  auto r = dq::list(d.address(), std::nullopt, creds);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "directory sent only directives, never an answer to the question asked");
  ASSERT_TRUE(d.server.wait_ws_done(0, testsupport::kEventualLimit));
  // Giving up on the answer still closes the connection normally.
  EXPECT_EQ(d.server.requests().at(0).client_close_code, 1000);
}

// One row of the failure table: the label used for the test name, the server's script, and the
// full error text expected from list.
struct AnswerCase {
  const char* what;
  std::vector<WsStep> steps;
  const char* error;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// AnswerCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.what; }

class ListFailures : public testing::TestWithParam<AnswerCase> {};

TEST_P(ListFailures, Message) {
  Directory d;
  d.script(GetParam().steps);
  dq::NoCredential creds;
  auto r = dq::list(d.address(), std::nullopt, creds);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), GetParam().error);
}

// The first two rows are well-formed answers of a kind that list does not accept, the third has no
// answer at all, and the last has the right type but lacks its required field. Each row gives its
// own message, so none of them can be mistaken for an empty host list.
INSTANTIATE_TEST_SUITE_P(
    Table, ListFailures,
    testing::Values(
        AnswerCase{"not found", {WsStep::receive(), WsStep::send(R"({"type":"not_found","name":"x"})")},
                   R"(unexpected signaling response: NotFound { name: "x" })"},
        AnswerCase{"error answer", {WsStep::receive(), WsStep::send(R"({"type":"error","message":"busy"})")},
                   R"(unexpected signaling response: Error { message: "busy" })"},
        AnswerCase{"closed after the request", {WsStep::receive(), WsStep::close(1000)},
                   "directory closed the connection without answering"},
        AnswerCase{"undecodable answer", {WsStep::receive(), WsStep::send(R"({"type":"hosts"})")}, "missing field `hosts`"}),
    testsupport::NameFromWhat());

TEST(Ask, RefusedCredentialKeeps401InTheChain) {
  Directory d;
  d.server.on_websocket("/v1/registry", {.refuse_status = 401});
  FixedCredential creds("stale");
  auto r = dq::list(d.address(), std::nullopt, creds);
  ASSERT_FALSE(r);
  // The refusal is looked up by type in the error chain, so callers can act on the status without
  // parsing the message.
  const auto* refused = r.error().find<qv_signal::wss::HandshakeRefused>();
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(refused->status, 401u);
}

TEST(Ask, NoCredentialMeansNoAuthorizationHeader) {
  Directory d;
  d.script({WsStep::receive(), WsStep::send(kHosts)});
  // The resolver succeeds with an empty optional here, which is not the same as failing.
  FixedCredential creds(std::nullopt);
  ASSERT_TRUE(dq::list(d.address(), std::nullopt, creds));
  EXPECT_EQ(d.server.requests().at(0).header("Authorization"), std::nullopt);
}

TEST(Ask, CredentialFailureEndsTheQuestionBeforeConnecting) {
  Directory d;
  // The token is present, but the failure takes precedence. With zero connections at the end, the
  // credential must have been resolved before any connection was opened.
  FixedCredential creds("x", /*fail=*/true);
  auto r = dq::list(d.address(), std::nullopt, creds);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "credential store is busy");
  EXPECT_EQ(d.server.connections(), 0u);
}

// An address without a scheme is treated as self-hosted. The missing fingerprint is reported
// before the resolver is asked, so calls stays 0.
TEST(Ask, SelfHostedNeedsAPinAndReadsNoCredential) {
  FixedCredential creds("x");
  auto r = dq::list("127.0.0.1:7000", std::nullopt, creds);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "a self-hosted directory needs its certificate fingerprint (signal-fp)");
  EXPECT_EQ(creds.calls, 0);
}

// Nothing listens on port 0: the question ends at once, not at its 15 s limit.
TEST(Ask, PortZeroIsRefusedAtOnce) {
  struct Case {
    const char* directory;
    std::optional<std::string> fingerprint;
  } cases[] = {{"ws://127.0.0.1:0", std::nullopt}, {"127.0.0.1:0", std::string(64, 'a')}};
  for (const auto& c : cases) {
    dq::NoCredential creds;
    // The lambda refers to creds and c by reference. The future is declared after creds, so it is
    // destroyed first, and the destructor of a std::async future waits for the thread to finish.
    // Keep that order.
    auto result = std::async(std::launch::async, [&] { return dq::list(c.directory, c.fingerprint, creds); });
    ASSERT_EQ(result.wait_for(2s), std::future_status::ready) << c.directory;
    EXPECT_FALSE(result.get()) << c.directory;
  }
}

TEST(Ask, SilentDirectoryTimesOutAtFifteenSecondsOnTheInjectedClock) {
  Directory d;
  d.script({WsStep::receive()});  // then reads on, never answering
  // The limit is measured on this clock, so fifteen seconds pass without the test really waiting
  // for them.
  testsupport::ManualClock clock;
  dq::NoCredential creds;
  auto result = std::async(std::launch::async, [&] { return dq::list(d.address(), std::nullopt, creds, {.clock = &clock}); });
  // Both waits come before the clock moves: first the connection must be recorded, then the
  // request message must have arrived. The limit then expires while the client waits for an
  // answer, not while it connects.
  ASSERT_TRUE(d.server.wait_requests(1, testsupport::kEventualLimit));
  ASSERT_TRUE(testsupport::eventually([&] { return !d.server.requests().at(0).ws_received.empty(); }));
  ASSERT_TRUE(testsupport::ends_at_limit(result, clock, 15s));
  auto r = result.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "directory lookup timed out; retry when the network is reachable");
}

TEST(Ask, StopTokenCancels) {
  Directory d;
  d.script({WsStep::receive()});
  std::stop_source stop;
  dq::NoCredential creds;
  auto result = std::async(std::launch::async, [&] {
    return dq::list(d.address(), std::nullopt, creds, {.stop = stop.get_token()});
  });
  // Stopping after the server has recorded the request makes the stop hit a question already under
  // way, not one that has yet to start.
  ASSERT_TRUE(d.server.wait_requests(1, testsupport::kEventualLimit));
  stop.request_stop();
  // Two real seconds is well under the 15 s limit, so a question that ends in time was ended by
  // the stop. The Interrupted kind confirms it.
  ASSERT_EQ(result.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(result.get().error().kind(), qv::IoKind::Interrupted);
}

// Quitting must not wait for a directory that took the connection and then said nothing:
// the job's stop ends a question stuck in its handshake, long before the 15 s limit.
TEST(Ask, StopEndsAQuestionStuckInItsHandshake) {
  testsupport::MuteListener tls;  // takes the TCP connection, never answers the TLS hello
  testsupport::MuteUdp quic;      // never answers the QUIC Initial
  struct Case {
    const char* what;
    std::string directory;
    std::optional<std::string> fingerprint;
    Request request;
    // Tells when the client has reached the silent peer. TCP offers a connection to count, but UDP
    // has none, so the QUIC row counts datagrams instead.
    std::function<bool()> handshake_started;
  } cases[] = {
      {"hosted list", "wss://127.0.0.1:" + std::to_string(tls.port()), std::nullopt, Request{Request::List{}},
       [&] { return tls.connections() > 0; }},
      {"self-hosted lookup", "127.0.0.1:" + std::to_string(quic.port()), std::string(64, 'a'),
       Request{Request::Lookup{.name = "pc"}}, [&] { return quic.datagrams() > 0; }},
  };
  for (const auto& c : cases) {
    // A stop_source cannot be reset once stop has been requested, so each case needs a new one.
    std::stop_source stop;
    FixedCredential creds("viewer-tok");
    auto result = std::async(std::launch::async, [&] {
      return dq::ask(c.directory, c.fingerprint, c.request, creds, {.stop = stop.get_token()});
    });
    ASSERT_TRUE(testsupport::eventually(c.handshake_started)) << c.what;
    // The question must still be running after 100 ms. Otherwise it could have failed by itself,
    // and the stop below would prove nothing.
    ASSERT_EQ(result.wait_for(100ms), std::future_status::timeout) << c.what;
    stop.request_stop();
    // A first TLS client loads the system roots, which no stop interrupts, slow on a loaded
    // machine; the error's kind tells the stop from the 15 s limit.
    ASSERT_EQ(result.wait_for(testsupport::kEventualLimit), std::future_status::ready) << c.what;
    auto r = result.get();
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().kind(), qv::IoKind::Interrupted) << c.what << ": " << r.error().to_string();
  }
}

// With just the family restricted, even a list may be asked again over default routing. The
// source-bound test below shows the case where a list may not.
TEST(AskFamily, FailedSameFamilyConnectionFallsBackToDefaultRouting) {
  Directory d;
  d.script({WsStep::receive(), WsStep::send(kHosts)});
  dq::NoCredential creds;
  // Capture covers just the one call, and the text is compared whole: exactly one notice and
  // nothing else may reach stderr.
  testing::internal::CaptureStderr();
  // The address is IPv4 only, so an IPv6-restricted connection has nothing to try.
  auto r = dq::ask_family(d.address(), std::nullopt, Request{Request::List{}}, {.family = qv_net::IpFamily::V6}, creds);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_TRUE(r->get<Response::Hosts>());
  EXPECT_EQ(err,
            "same-family directory unavailable (directory unavailable over the UDP candidate IP family); "
            "direct lookup with default routing\n");
}

TEST(AskFamily, SourceBoundFailure) {
  Directory d;
  d.script({WsStep::receive(), WsStep::send(R"({"type":"not_found","name":"pc"})")});
  dq::NoCredential creds;
  // An IPv6 source address cannot reach the server's IPv4 address, so the restricted attempt fails
  // before the server sees a connection.
  const qv_signal::transport::Restriction from_v6{.source = qv_net::IpAddress::parse("::1")};

  // A list has no stripped form: the first failure stands, no second attempt.
  auto list = dq::ask_family(d.address(), std::nullopt, Request{Request::List{}}, from_v6, creds);
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().to_string(), "directory unavailable over the UDP candidate IP family");
  EXPECT_EQ(d.server.connections(), 0u);

  // A lookup is asked again over default routing, without the asker's addresses and grant.
  testing::internal::CaptureStderr();
  // The request carries addresses and a punch token so that the check on the received message
  // below can show that they were dropped.
  auto lookup = dq::ask_family(
      d.address(), std::nullopt,
      Request{Request::Lookup{.name = "pc", .peer_ips = {"10.0.0.5"}, .peer_addrs = {"10.0.0.5:1"}, .punch_token = "t"}},
      from_v6, creds);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(lookup) << lookup.error().to_string();
  EXPECT_TRUE(lookup->get<Response::NotFound>());
  EXPECT_EQ(err,
            "source-bound directory unavailable (directory unavailable over the UDP candidate IP family); "
            "looking up advertised addresses without a punch grant\n");
  // The list above opened no connection, so index 0 is the lookup's second attempt.
  ASSERT_TRUE(d.server.wait_ws_done(0, testsupport::kEventualLimit));
  // The JSON holds the name alone: peer_ips, peer_addrs and punch_token are all absent from what
  // was sent.
  EXPECT_EQ(d.server.requests().at(0).ws_received, std::vector<std::string>{R"({"type":"lookup","name":"pc"})"});
}

}  // namespace
