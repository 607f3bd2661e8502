#include "qv_net/probe.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "qv_net/identity.hpp"
#include "qv_net/pem.hpp"
#include "testsupport/eventually.hpp"
#include "testsupport/quic_directory.hpp"

namespace {

using namespace std::chrono_literals;
using qv_net::SocketAddress;
using testsupport::QuicDirectory;
using testsupport::QuicDirectoryOptions;

const SocketAddress kAnyV4 = SocketAddress::parse("0.0.0.0:0").value();

qv::Result<qv_net::Fingerprint> probe(const QuicDirectory& dir, qv_net::ProbeLimits limits = {}) {
  return qv_net::probe_fingerprint(kAnyV4, SocketAddress::parse(dir.address()).value(), {}, limits);
}

TEST(Probe, LearnsASelfSignedPeersFingerprint) {
  QuicDirectory dir(nullptr);
  auto fp = probe(dir);
  ASSERT_TRUE(fp) << fp.error().to_string();
  EXPECT_EQ(*fp, dir.fingerprint());
  // The peer sees the close (its reason is not visible before the handshake is confirmed).
  EXPECT_TRUE(dir.wait_for_closes(1, testsupport::kEventualLimit));
}

// The caller's IPv4 "any" bind would make an IPv6 target unreachable.
TEST(Probe, IPv6TargetGetsAnIPv6Socket) {
  QuicDirectoryOptions o;
  o.ipv6 = true;
  QuicDirectory dir(nullptr, o);
  auto fp = probe(dir);
  ASSERT_TRUE(fp) << fp.error().to_string();
  EXPECT_EQ(*fp, dir.fingerprint());
}

TEST(Probe, SilentPeerGetsTheNoAnswerText) {
  const int silent = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ::getsockname(silent, reinterpret_cast<sockaddr*>(&a), &len);
  const auto server = SocketAddress::parse("127.0.0.1:" + std::to_string(ntohs(a.sin_port))).value();

  const auto start = std::chrono::steady_clock::now();
  auto fp = qv_net::probe_fingerprint(kAnyV4, server, {}, qv_net::ProbeLimits{300ms});
  ASSERT_FALSE(fp);
  EXPECT_EQ(fp.error().to_string(), "5초 안에 응답이 없습니다");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);

  std::stop_source stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(50ms);
    stop.request_stop();
  });
  auto abandoned = qv_net::probe_fingerprint(kAnyV4, server, stop.get_token());
  stopper.join();
  ASSERT_FALSE(abandoned);
  EXPECT_EQ(abandoned.error().kind(), qv::IoKind::Interrupted);
  ::close(silent);
}

// A certificate seen during a handshake that then fails is never returned.
TEST(Probe, FailedHandshakeGivesTheConnectionError) {
  struct Case {
    QuicDirectoryOptions options;
    const char* error;
  };
  auto other = qv_net::Identity::generate().value();
  auto mine = qv_net::Identity::generate().value();
  QuicDirectoryOptions copied;
  copied.identity_pem = qv_net::pem_block("CERTIFICATE", other.cert_der()) + qv_net::pem_block("PRIVATE KEY", mine.key_der().bytes());
  copied.mismatched_key = true;
  QuicDirectoryOptions no_alpn;
  no_alpn.alpn = QuicDirectoryOptions::Alpn::None;
  QuicDirectoryOptions other_alpn;
  other_alpn.alpn = QuicDirectoryOptions::Alpn::Other;

  // The learning verifier accepted the copied certificate; the signature check still fails.
  for (const Case& c : {Case{copied, "TLS handshake failed: TLS alert 51 (Decrypt error)"},
                        Case{no_alpn, "peer selected no application protocol \"quorvel/0\""},
                        Case{other_alpn, "connection closed by peer: transport error 0x178, TLS alert 120 (No supported "
                                         "application protocol could be negotiated)"}}) {
    QuicDirectory dir(nullptr, c.options);
    auto fp = probe(dir);
    ASSERT_FALSE(fp) << c.error;
    EXPECT_EQ(fp.error().to_string(), c.error);
  }
}

}  // namespace
