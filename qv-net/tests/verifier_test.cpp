/*
 * Runs certificate verifiers through real TLS handshakes over a Unix socket pair. An OpenSSL
 * server runs on its own thread, while the client, OpenSSL or GnuTLS, runs on the test thread with
 * the verifier attached. Each handshake helper returns a status that the tests compare with the
 * pinned or learned fingerprint. The GnuTLS path also passes its config and verdict through two
 * globals, so its handshakes must not overlap.
 */
#include "qv_net/verifier.hpp"

#include <gnutls/gnutls.h>
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include "qv_net/identity.hpp"
#include "qv_net/tls_config.hpp"
#include "testsupport/test_ca.hpp"

namespace {

using qv_net::Fingerprint;

struct Server {
  std::string cert_pem;
  std::string key_pem;
  Fingerprint fingerprint;
};

// The same PEM text fills both fields: OpenSSL's PEM readers skip blocks of other types, so
// serve_once can pull the certificate and the key out of one string.
Server from_identity(const qv_net::Identity& id) {
  const qv::Secret pem = id.to_pem();
  return {std::string(pem.view()), std::string(pem.view()), id.fingerprint()};
}

Server from_pair(const testsupport::CertKey& ck) {
  return {ck.cert_pem, ck.key_pem, qv_net::fingerprint_of(ck.cert_der)};
}

// A peer closing mid-write must not kill the test binary.
const bool kIgnoreSigpipe = [] {
  std::signal(SIGPIPE, SIG_IGN);
  return true;
}();

// Serves one TLS handshake (OpenSSL) on `fd` with the given certificate, on its own thread.
std::thread serve_once(int fd, const Server& s, int max_version) {
  // Captures `s` by value because the memory BIOs below read its strings without copying them; the
  // thread also takes over `fd` and closes it.
  return std::thread([fd, s, max_version] {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    // Only the upper bound is set, so the handshake settles on the highest version both sides
    // allow: a cap of TLS1_2_VERSION forces 1.2 on a client that also offers 1.3.
    SSL_CTX_set_max_proto_version(ctx, max_version);
    BIO* cb = BIO_new_mem_buf(s.cert_pem.data(), static_cast<int>(s.cert_pem.size()));
    X509* cert = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
    BIO* kb = BIO_new_mem_buf(s.key_pem.data(), static_cast<int>(s.key_pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
    SSL_CTX_use_certificate(ctx, cert);
    SSL_CTX_use_PrivateKey(ctx, key);
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
      char byte = 0;
      SSL_read(ssl, &byte, 1);  // until the client closes
    }
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    X509_free(cert);
    EVP_PKEY_free(key);
    BIO_free(cb);
    BIO_free(kb);
    ::close(fd);
  });
}

// One OpenSSL client handshake against `server`; the client context is prepared by `setup`.
qv::Status openssl_handshake(const Server& server, int max_version, auto setup) {
  int fds[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  std::thread t = serve_once(fds[1], server, max_version);
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  // Must come before SSL_new, which copies the verify settings from the context; a later change to
  // the context would not reach this session.
  setup(ctx);
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fds[0]);
  SSL_set_tlsext_host_name(ssl, "some.other.name");
  qv::Status st;
  if (SSL_connect(ssl) != 1) {
    char buf[256];
    ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
    st = qv::fail(buf);
  }
  // OpenSSL's error queue is per thread and ERR_get_error takes the oldest entry, so leftovers
  // would be reported as the cause of the next failed handshake.
  ERR_clear_error();
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  ::close(fds[0]);
  // The join has to follow the close of fds[0]: after a successful handshake the server sits in
  // SSL_read until this end goes away, and joining first would hang.
  t.join();
  return st;
}

// The parameter is the highest TLS version the server accepts.
class OpensslPin : public testing::TestWithParam<int> {};

TEST_P(OpensslPin, AcceptsOnlyThePinnedCertificate) {
  const auto a = from_identity(*qv_net::Identity::generate());
  const auto b = from_identity(*qv_net::Identity::generate());
  // Replaced by each setup call, so it describes the latest handshake, and it is still readable
  // after the client context has been freed.
  std::shared_ptr<const qv_net::VerifyOutcome> outcome;
  auto pin = [&](const Fingerprint& fp) {
    return [&, fp](SSL_CTX* ctx) {
      // Even a context left at verify-none gets verify-peer: otherwise the refusal is ignored.
      SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
      outcome = qv_net::attach_verifier(ctx, std::make_shared<qv_net::FingerprintVerifier>(fp));
    };
  };
  EXPECT_TRUE(openssl_handshake(a, GetParam(), pin(a.fingerprint)));
  EXPECT_FALSE(outcome->refusal());

  EXPECT_FALSE(openssl_handshake(a, GetParam(), pin(b.fingerprint)));
  ASSERT_TRUE(outcome->refusal());
  EXPECT_EQ(outcome->refusal()->to_string(), "certificate fingerprint mismatch");

  Fingerprint one_off = a.fingerprint;
  // Flips one bit of byte 31, for example 0xa4 to 0xa5, so a comparison that covered only the
  // leading bytes would wrongly accept it.
  one_off[31] ^= 1;
  EXPECT_FALSE(openssl_handshake(a, GetParam(), pin(one_off)));
}

INSTANTIATE_TEST_SUITE_P(Versions, OpensslPin, testing::Values(TLS1_2_VERSION, TLS1_3_VERSION));

TEST(OpensslPin, IgnoresNameDatesAndIssuer) {
  // Expired, for another name, issued by an unknown CA: only the digest counts.
  testsupport::TestCa ca;
  const auto leaf = from_pair(ca.issue({.dns_names = {"elsewhere.test"},
                                        .ip_addresses = {},
                                        .not_before = -std::chrono::hours(48),
                                        .not_after = -std::chrono::hours(24)}));
  EXPECT_TRUE(openssl_handshake(leaf, TLS1_3_VERSION, [&](SSL_CTX* ctx) {
    qv_net::attach_verifier(ctx, std::make_shared<qv_net::FingerprintVerifier>(leaf.fingerprint));
  }));
}

TEST(OpensslLearn, RecordsTheLastCertificateSeen) {
  const auto a = from_identity(*qv_net::Identity::generate());
  const auto b = from_pair(testsupport::self_signed({}));
  auto seen = std::make_shared<qv_net::SeenSlot>();
  auto learner = std::make_shared<qv_net::LearnVerifier>(seen);
  // Both handshakes share one learner and one slot, so the second certificate has to replace the
  // first.
  auto setup = [&](SSL_CTX* ctx) { qv_net::attach_verifier(ctx, learner); };
  EXPECT_TRUE(openssl_handshake(a, TLS1_3_VERSION, setup));
  EXPECT_EQ(seen->peek(), a.fingerprint);
  EXPECT_TRUE(openssl_handshake(b, TLS1_2_VERSION, setup));
  // take() empties the slot, unlike peek() above, which is why the next lines expect nothing
  // there.
  EXPECT_EQ(seen->take(), b.fingerprint);
  EXPECT_FALSE(seen->peek());
  EXPECT_EQ(learner->debug(), "LearnVerifier { seen: None }");
}

// GnuTLS verify functions get no user pointer; the QUIC code finds its config through the
// session's own pointer. Here one handshake runs at a time.
const qv_net::QuicClientConfig* g_config = nullptr;
qv::Status g_verdict;

// GnuTLS only learns zero or non-zero from this callback, so the full status is kept in g_verdict
// for gnutls_handshake_with to return.
int gnutls_verify(gnutls_session_t session) {
  g_verdict = qv_net::verify_gnutls_peer(*g_config->verifier, session);
  return g_verdict ? 0 : -1;
}

qv::Status gnutls_handshake_with(const qv_net::QuicClientConfig& cfg, const Server& server) {
  int fds[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  std::thread t = serve_once(fds[1], server, TLS1_3_VERSION);
  gnutls_certificate_credentials_t cred = nullptr;
  gnutls_certificate_allocate_credentials(&cred);
  gnutls_session_t s = nullptr;
  gnutls_init(&s, GNUTLS_CLIENT);
  EXPECT_EQ(gnutls_priority_set_direct(s, cfg.tls_priority.c_str(), nullptr), 0);
  gnutls_credentials_set(s, GNUTLS_CRD_CERTIFICATE, cred);
  gnutls_session_set_verify_function(s, gnutls_verify);
  gnutls_transport_set_int(s, fds[0]);
  g_config = &cfg;
  // Starts as a failure so that a handshake completing without the callback cannot count as a
  // pass.
  g_verdict = qv::fail("verify function not called");
  int rc = 0;
  // Non-fatal codes, such as an interrupted read or a warning alert, mean the handshake can simply
  // be called again.
  do rc = gnutls_handshake(s);
  while (rc < 0 && !gnutls_error_is_fatal(rc));
  gnutls_deinit(s);
  gnutls_certificate_free_credentials(cred);
  ::close(fds[0]);
  t.join();
  // A failed handshake whose verdict is good broke somewhere else, so GnuTLS's own text is
  // returned; otherwise the verifier's message wins, which lets the tests match its wording.
  if (rc < 0) return g_verdict ? qv::fail(gnutls_strerror(rc)) : g_verdict;
  return g_verdict;
}

TEST(QuicClientConfig, PinsThroughGnutls) {
  const auto a = from_identity(*qv_net::Identity::generate());
  auto right = qv_net::client_config(a.fingerprint, qv_net::control_transport_config());
  ASSERT_TRUE(right);
  EXPECT_TRUE(gnutls_handshake_with(**right, a));

  Fingerprint zeros{};
  auto wrong = qv_net::client_config(zeros, qv_net::control_transport_config());
  ASSERT_TRUE(wrong);
  auto st = gnutls_handshake_with(**wrong, a);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().to_string(), "certificate fingerprint mismatch");
}

TEST(QuicClientConfig, ControlSettings) {
  auto cfg = qv_net::client_config(Fingerprint{}, qv_net::control_transport_config());
  ASSERT_TRUE(cfg);
  EXPECT_EQ((*cfg)->alpn, std::vector<std::string>{"quorvel/0"});
  EXPECT_EQ((*cfg)->transport.max_idle_timeout, std::chrono::seconds(30));
  // At 5 s, six keep-alive intervals fit into the 30 s idle limit, so losing a few does not end a
  // quiet connection.
  EXPECT_EQ((*cfg)->transport.keep_alive_interval, std::chrono::seconds(5));
  EXPECT_TRUE((*cfg)->verifier->debug().starts_with("FingerprintVerifier { expected: [0, 0, "));
}

TEST(CryptoProvider, ConcurrentFirstCallsBothReturnReady) {
  std::thread a([] { qv_net::ensure_crypto_provider(); });
  std::thread b([] { qv_net::ensure_crypto_provider(); });
  a.join();
  b.join();
  // A repeat call after both threads have finished must return too; the handshake below then shows
  // that the crypto setup works.
  qv_net::ensure_crypto_provider();
  const auto id = from_identity(*qv_net::Identity::generate());
  auto cfg = qv_net::client_config(id.fingerprint, qv_net::control_transport_config());
  ASSERT_TRUE(cfg);
  EXPECT_TRUE(gnutls_handshake_with(**cfg, id));
}

}  // namespace
