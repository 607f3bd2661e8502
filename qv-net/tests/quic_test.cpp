#include "qv_net/quic.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "testsupport/eventually.hpp"
#include "testsupport/quic_directory.hpp"

namespace {

using namespace std::chrono_literals;
using qv_net::quic::Connection;
using qv_net::quic::ConnectionEnded;
using qv_net::SocketAddress;
using qv_net::quic::Until;
using testsupport::QuicDirectory;
using testsupport::QuicDirectoryOptions;
using testsupport::QuicStep;

std::shared_ptr<const qv_net::QuicClientConfig> pinned(const qv_net::Fingerprint& expected,
                                                      std::chrono::milliseconds idle = 30s,
                                                      std::chrono::milliseconds keep_alive = 5s) {
  return qv_net::client_config(expected, qv_net::TransportConfig{idle, keep_alive}).value();
}

SocketAddress addr(const std::string& text) { return SocketAddress::parse(text).value(); }

SocketAddress any(bool v6) { return SocketAddress{qv_net::IpAddress{v6 ? qv_net::IpFamily::V6 : qv_net::IpFamily::V4, {}}, 0}; }

qv::Result<std::shared_ptr<Connection>> dial(const QuicDirectory& dir, std::shared_ptr<const qv_net::QuicClientConfig> c,
                                             bool v6 = false) {
  return Connection::connect(any(v6), addr(dir.address()), "quorvel", std::move(c), Until::in(5s));
}

// Reads until `n` bytes arrived or the stream ended.
std::string read_n(Connection& c, std::size_t n) {
  std::string out;
  while (out.size() < n) {
    auto chunk = c.read(n - out.size(), Until::in(5s));
    if (!chunk) {
      ADD_FAILURE() << chunk.error().to_string();
      break;
    }
    out += chunk->bytes;
    if (chunk->fin) break;
  }
  return out;
}

QuicDirectory::Handler echo() {
  return [](const std::string& body) { return std::vector{QuicStep::frame(body)}; };
}

TEST(QuicConnection, CarriesFramesBothWays) {
  QuicDirectory dir(echo());
  auto conn = dial(dir, pinned(dir.fingerprint()));
  ASSERT_TRUE(conn) << conn.error().to_string();
  ASSERT_TRUE((*conn)->open_stream());
  const std::string frame = testsupport::quic_frame(R"({"type":"list"})");
  ASSERT_TRUE((*conn)->write(frame));
  EXPECT_EQ(read_n(**conn, frame.size()), frame);
  EXPECT_EQ(dir.requests(), std::vector<std::string>{R"({"type":"list"})"});
}

// Frames far beyond the stream window go through only if the reader's consumption reopens it.
TEST(QuicConnection, FlowControlKeepsLargeFramesMoving) {
  QuicDirectory dir(echo());
  auto conn = dial(dir, pinned(dir.fingerprint()));
  ASSERT_TRUE(conn) << conn.error().to_string();
  ASSERT_TRUE((*conn)->open_stream());
  const std::string frame = testsupport::quic_frame(std::string(65536, 'x'));
  constexpr int kFrames = 12;  // 786 KB through a 256 KiB stream window
  std::thread writer([&] {
    for (int i = 0; i < kFrames; ++i) ASSERT_TRUE((*conn)->write(frame, Until::in(10s)));
  });
  for (int i = 0; i < kFrames; ++i) ASSERT_EQ(read_n(**conn, frame.size()), frame) << "frame " << i;
  writer.join();
}

TEST(QuicConnection, WrongPinFailsTheHandshake) {
  QuicDirectory dir(echo());
  auto conn = dial(dir, pinned(qv_net::Fingerprint{}));
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().to_string(), "certificate fingerprint mismatch");
  EXPECT_EQ(dir.handshakes(), 0);
}

TEST(QuicConnection, ApplicationProtocolIsRequired) {
  struct Case {
    QuicDirectoryOptions::Alpn server;
    const char* error;
  };
  for (const Case& c : {Case{QuicDirectoryOptions::Alpn::None, "peer selected no application protocol \"quorvel/0\""},
                        Case{QuicDirectoryOptions::Alpn::Other,
                             "connection closed by peer: transport error 0x178, TLS alert 120 (No supported "
                             "application protocol could be negotiated)"}}) {
    QuicDirectoryOptions o;
    o.alpn = c.server;
    QuicDirectory dir(echo(), o);
    auto conn = dial(dir, pinned(dir.fingerprint()));
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error().to_string(), c.error);
    EXPECT_NE(conn.error().find<ConnectionEnded>(), nullptr);
  }
}

TEST(QuicConnection, SilentPeerMeetsTheCallersLimit) {
  const int silent = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ::getsockname(silent, reinterpret_cast<sockaddr*>(&a), &len);
  const auto server = addr("127.0.0.1:" + std::to_string(ntohs(a.sin_port)));

  const auto start = std::chrono::steady_clock::now();
  auto conn = Connection::connect(any(false), server, "quorvel", pinned({}), Until::in(300ms));
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().kind(), qv::IoKind::TimedOut);
  EXPECT_EQ(conn.error().find<ConnectionEnded>(), nullptr);
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 2s);
  ::close(silent);
}

TEST(QuicConnection, StopRequestEndsAWait) {
  QuicDirectory dir(nullptr);
  auto conn = dial(dir, pinned(dir.fingerprint()));
  ASSERT_TRUE(conn);
  ASSERT_TRUE((*conn)->open_stream());
  std::stop_source stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(50ms);
    stop.request_stop();
  });
  auto r = (*conn)->read(4, Until{qv_net::quic::Clock::time_point::max(), stop.get_token()});
  stopper.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), qv::IoKind::Interrupted);
}

TEST(QuicConnection, PeerCloseDeliversWhatCameBefore) {
  QuicDirectory dir([](const std::string&) { return std::vector{QuicStep::frame("{}"), QuicStep::close(7, "bye")}; });
  auto conn = dial(dir, pinned(dir.fingerprint()));
  ASSERT_TRUE(conn);
  ASSERT_TRUE((*conn)->open_stream());
  ASSERT_TRUE((*conn)->write(testsupport::quic_frame("{}")));
  EXPECT_EQ(read_n(**conn, 6), testsupport::quic_frame("{}"));
  auto r = (*conn)->read(4, Until::in(5s));
  ASSERT_FALSE(r);
  const auto* ended = r.error().find<ConnectionEnded>();
  ASSERT_NE(ended, nullptr);
  EXPECT_EQ(ended->why, ConnectionEnded::Why::ClosedByPeer);
  EXPECT_TRUE(ended->application);
  EXPECT_EQ(ended->code, 7u);
  EXPECT_EQ(ended->reason, "bye");
  EXPECT_EQ(r.error().to_string(), "connection closed by peer: application error 7: bye");
}

TEST(QuicConnection, StreamResetAndFinAreToldApart) {
  {
    QuicDirectory dir([](const std::string&) { return std::vector{QuicStep::reset(5)}; });
    auto conn = dial(dir, pinned(dir.fingerprint()));
    ASSERT_TRUE(conn);
    ASSERT_TRUE((*conn)->open_stream());
    ASSERT_TRUE((*conn)->write(testsupport::quic_frame("{}")));
    auto r = (*conn)->read(4, Until::in(5s));
    ASSERT_FALSE(r);
    ASSERT_NE(r.error().find<qv_net::quic::StreamReset>(), nullptr);
    EXPECT_EQ(r.error().find<qv_net::quic::StreamReset>()->code, 5u);
  }
  {
    QuicDirectory dir([](const std::string&) { return std::vector{QuicStep::send("ab"), QuicStep::fin()}; });
    auto conn = dial(dir, pinned(dir.fingerprint()));
    ASSERT_TRUE(conn);
    ASSERT_TRUE((*conn)->open_stream());
    ASSERT_TRUE((*conn)->write(testsupport::quic_frame("{}")));
    std::string got;
    bool fin = false;
    while (!fin) {
      auto r = (*conn)->read(1, Until::in(5s));
      ASSERT_TRUE(r) << r.error().to_string();
      got += r->bytes;
      fin = r->fin;
    }
    EXPECT_EQ(got, "ab");
    auto again = (*conn)->read(1, Until::in(5s));
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->fin);
    EXPECT_TRUE(again->bytes.empty());
  }
}

// After a round trip the handshake is confirmed, so the application close arrives intact.
TEST(QuicConnection, CloseReachesThePeerWithCodeAndReason) {
  QuicDirectory dir(echo());
  auto conn = dial(dir, pinned(dir.fingerprint()));
  ASSERT_TRUE(conn);
  ASSERT_TRUE((*conn)->open_stream());
  ASSERT_TRUE((*conn)->write(testsupport::quic_frame("{}")));
  read_n(**conn, 6);
  (*conn)->close(0, "done");
  ASSERT_TRUE(dir.wait_for_closes(1, testsupport::kEventualLimit));
  const auto close = dir.closes().at(0);
  EXPECT_TRUE(close.application);
  EXPECT_EQ(close.code, 0u);
  EXPECT_EQ(close.reason, "done");
  auto r = (*conn)->write("x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().find<ConnectionEnded>()->why, ConnectionEnded::Why::ClosedLocally);
}

// Idle time-out shortened so the test takes about a second: keep-alives hold the idle
// connection open past it, and without them the same connection times out.
TEST(QuicConnection, KeepAliveHoldsAnIdleConnection) {
  QuicDirectory dir(echo());
  auto kept = dial(dir, pinned(dir.fingerprint(), 400ms, 100ms));
  auto lapsed = dial(dir, pinned(dir.fingerprint(), 400ms, 0ms));
  ASSERT_TRUE(kept && lapsed);
  ASSERT_TRUE((*kept)->open_stream());
  ASSERT_TRUE((*lapsed)->open_stream());

  auto idle = (*kept)->read(4, Until::in(1200ms));
  ASSERT_FALSE(idle);
  EXPECT_EQ(idle.error().kind(), qv::IoKind::TimedOut);
  ASSERT_TRUE((*kept)->write(testsupport::quic_frame("{}")));
  EXPECT_EQ(read_n(**kept, 6), testsupport::quic_frame("{}"));

  auto gone = (*lapsed)->read(4, Until::in(5s));
  ASSERT_FALSE(gone);
  ASSERT_NE(gone.error().find<ConnectionEnded>(), nullptr);
  EXPECT_EQ(gone.error().find<ConnectionEnded>()->why, ConnectionEnded::Why::TimedOut);
}

TEST(QuicConnection, VanishedPeerIsNoticedByTheIdleRule) {
  QuicDirectory dir([](const std::string&) { return std::vector{QuicStep::vanish()}; });
  auto conn = dial(dir, pinned(dir.fingerprint(), 400ms, 100ms));
  ASSERT_TRUE(conn);
  ASSERT_TRUE((*conn)->open_stream());
  ASSERT_TRUE((*conn)->write(testsupport::quic_frame("{}")));
  auto r = (*conn)->read(4, Until::in(5s));
  ASSERT_FALSE(r);
  ASSERT_NE(r.error().find<ConnectionEnded>(), nullptr);
  EXPECT_EQ(r.error().find<ConnectionEnded>()->why, ConnectionEnded::Why::TimedOut);
}

TEST(QuicConnection, SocketFamilyFollowsTheBindAddress) {
  QuicDirectoryOptions o;
  o.ipv6 = true;
  QuicDirectory dir(echo(), o);
  auto v4 = dial(dir, pinned(dir.fingerprint()), /*v6=*/false);
  ASSERT_FALSE(v4);
  EXPECT_EQ(v4.error().to_string(), "connect [::1]:" + std::to_string(dir.port()) + ": Address family not supported by protocol");
  auto v6 = dial(dir, pinned(dir.fingerprint()), /*v6=*/true);
  ASSERT_TRUE(v6) << v6.error().to_string();
  EXPECT_EQ((*v6)->local_address().ip.family, qv_net::IpFamily::V6);
}

}  // namespace
