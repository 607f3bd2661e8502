#include "qv_signal/http.hpp"

#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <openssl/sha.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "qv/fd.hpp"
#include "qv_net/test_routing.hpp"
#include "testsupport/eventually.hpp"
#include "testsupport/http_stand_in.hpp"
#include "testsupport/net_fixtures.hpp"
#include "testsupport/temp_dir.hpp"
#include "testsupport/test_ca.hpp"

namespace http = qv_signal::http;
using testsupport::HttpStandIn;
using testsupport::StandInReply;
using testsupport::StandInRequest;
using namespace std::chrono_literals;

namespace {

// A stand-in that answers every request with `reply` and keeps what it saw.
struct Recorder {
  // Held while a request is stored and the reply is copied, so handler calls that overlap cannot
  // corrupt seen.
  std::mutex mu;
  std::vector<StandInRequest> seen;
  StandInReply reply = StandInReply::json(200, R"({"ok":true})");
  // The handler keeps a pointer to this Recorder, so the Recorder has to outlive its server; the
  // tests declare it first for that reason. The reply is read at request time, so a test may
  // change it between requests without building a new server.
  HttpStandIn::Handler handler() {
    return [this](const StandInRequest& r) {
      std::lock_guard lock(mu);
      seen.push_back(r);
      return reply;
    };
  }
};

class HttpClient : public ::testing::Test {
 protected:
  // Runs after a failed ASSERT as well, so a route or trusted CA does not leak into the next test.
  void TearDown() override { qv_net::test_routing::clear(); }
  testsupport::TestCa ca;
};

// Limits past the product's, for cases that test something else: a first TLS client loads the
// system roots, slow on a loaded machine.
http::Options patient(http::Options o = {}) {
  // Overwrites just the two time limits. Other options the caller set, such as max_redirects or
  // pin, are kept.
  o.total_limit = testsupport::kEventualLimit;
  o.connect_limit = testsupport::kEventualLimit;
  return o;
}

// A success and an error that holds no transport failure both come out as Other, so comparing with
// a specific kind also fails when the request unexpectedly succeeded.
http::FailureKind kind_of(const qv::Result<http::Response>& r) {
  const auto* f = r ? nullptr : http::transport_failure(r.error());
  return f ? f->kind : http::FailureKind::Other;
}

TEST_F(HttpClient, PostsAndReadsAnyStatus) {
  Recorder rec;
  // An error status is still a completed exchange: perform returns a value holding 502 and the
  // body, not a failure.
  rec.reply = StandInReply::json(502, "upstream down");
  HttpStandIn server(rec.handler());
  http::Request req = http::json_post(server.origin() + "/v1/x?y=1", qv::Secret(R"({"a":1})"));
  req.headers.push_back({"Connection", "close"});
  req.bearer = qv::Secret("sekrit");
  auto r = http::perform(req);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->status, 502);
  EXPECT_EQ(r->body, "upstream down");
  ASSERT_EQ(rec.seen.size(), 1u);
  const StandInRequest& seen = rec.seen[0];
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.target, "/v1/x?y=1");
  EXPECT_EQ(seen.body, R"({"a":1})");
  EXPECT_EQ(seen.headers.at("content-type"), "application/json");
  EXPECT_EQ(seen.headers.at("authorization"), "Bearer sekrit");
  EXPECT_EQ(seen.headers.at("connection"), "close");
  // libcurl can add "Expect: 100-continue" to a POST by itself, which makes the client wait for an
  // interim reply. The request has to go out without it.
  EXPECT_FALSE(seen.headers.contains("expect"));
}

TEST_F(HttpClient, CredentialsOnlyOverHttpsOrToLoopbackLiterals) {
  Recorder rec;
  HttpStandIn server(rec.handler());
  const std::string port = std::to_string(server.port());
  struct Case {
    std::string url;
    bool refused;
  } cases[] = {{"http://127.0.0.1:" + port + "/", false},
               {"http://127.1.2.3:" + port + "/", false},  // allowed; nothing listens there
               {"http://[::1]:" + port + "/", false},
               {"http://localhost:" + port + "/", true},
               {"http://quorvel.example:" + port + "/", true},
               {"ftp://127.0.0.1:" + port + "/", true}};
  for (const auto& c : cases) {
    http::Request req;
    req.url = c.url;
    req.bearer = qv::Secret("sekrit");
    // Short limits, because some of the allowed addresses have nothing listening.
    auto r = http::perform(req, {.total_limit = 2s, .connect_limit = 1s});
    // Compares two booleans: an allowed request may still fail to connect, as long as its kind is
    // not Refused.
    EXPECT_EQ(kind_of(r) == http::FailureKind::Refused, c.refused) << c.url;
    if (!r) {
      EXPECT_EQ(r.error().to_string().find("sekrit"), std::string::npos);
    }
  }
  ASSERT_EQ(rec.seen.size(), 1u);
  EXPECT_EQ(rec.seen[0].headers.at("authorization"), "Bearer sekrit");
}

// Header lines and the address go to curl as they are: a CR or LF would start a line of
// the sender's choosing, a NUL would cut the text short. Nothing of such a request is sent.
TEST_F(HttpClient, ControlCharactersInAHeaderOrTheAddressSendNothing) {
  using namespace std::string_literals;
  testsupport::MuteListener listener;
  const std::string origin = "http://127.0.0.1:" + std::to_string(listener.port());
  struct Case {
    const char* name;
    // A std::string, filled from s-literals, because the NUL row would become an empty string if
    // it passed through a plain C string.
    std::string bad;
  } kinds[] = {{"CR", "\r"s}, {"LF", "\n"s}, {"CR LF", "\r\nX-Injected: 1"s}, {"NUL", "\0"s}, {"TAB", "\t"s},
               {"DEL", "\x7F"s}};
  for (const auto& k : kinds) {
    // The bad character sits in the middle, so the search for "sek" below also catches an error
    // message that echoes just the part before it.
    const std::string secret = "sek" + k.bad + "rit";
    // The table is rebuilt for each character because its lambdas refer to this round's secret and
    // k. Six characters in four places make 24 requests.
    struct Place {
      const char* name;
      std::function<void(http::Request&)> put;
      const char* error;
    } places[] = {
        {"credential", [&](http::Request& r) { r.bearer = qv::Secret(secret); },
         "the credential has characters that cannot go in a header"},
        {"header value", [&](http::Request& r) { r.headers.push_back({"X-Device", secret}); },
         "a request header has characters that cannot go in a header"},
        {"header name", [&](http::Request& r) { r.headers.push_back({"X" + k.bad + "Y", "v"}); },
         "a request header has characters that cannot go in a header"},
        {"address", [&](http::Request& r) { r.url = origin + "/a" + k.bad + "b"; },
         "the address has characters that cannot go in a request"},
    };
    for (const auto& place : places) {
      http::Request req = http::json_post(origin + "/v1/x", qv::Secret("{}"));
      place.put(req);
      auto r = http::perform(req, {.total_limit = 2s, .connect_limit = 1s});
      ASSERT_EQ(kind_of(r), http::FailureKind::Refused) << k.name << " in the " << place.name;
      const std::string text = r.error().to_string();
      EXPECT_TRUE(text.ends_with(place.error)) << text;
      EXPECT_EQ(text.find("sek"), std::string::npos) << text;
    }
  }
  // The listener would have counted any connection, so zero shows that the checks run before
  // connecting, not just before sending.
  EXPECT_EQ(listener.connections(), 0u);
}

// The limit of 64 is inclusive: 64 bytes pass and 65 fail. A chunked reply announces no total
// length, so its limit has to be enforced by counting bytes as they arrive.
TEST_F(HttpClient, ByteLimitWithAndWithoutLength) {
  Recorder rec;
  HttpStandIn server(rec.handler());
  struct Case {
    std::size_t bytes;
    bool chunked;
    bool fits;
  } cases[] = {{64, false, true}, {65, false, false}, {64, true, true}, {65, true, false}, {5000, true, false}};
  for (const auto& c : cases) {
    rec.reply = StandInReply{.status = 201, .oversize = c.bytes, .chunked = c.chunked};
    http::Request req;
    req.url = server.origin() + "/big";
    auto r = http::perform(req, {.max_reply_bytes = 64});
    EXPECT_EQ(r.has_value(), c.fits) << c.bytes << (c.chunked ? " chunked" : "");
    if (r) {
      EXPECT_EQ(r->body.size(), c.bytes);
    } else {
      const auto* f = http::transport_failure(r.error());
      ASSERT_NE(f, nullptr);
      EXPECT_EQ(f->kind, http::FailureKind::TooLarge) << r.error().to_string();
      // The failure still carries the status, so a caller can tell what the server answered even
      // though the body was given up.
      EXPECT_EQ(f->status, 201);
    }
  }
}

TEST_F(HttpClient, TimeLimitsAndLostConnections) {
  Recorder rec;
  HttpStandIn server(rec.handler());
  http::Request req;
  req.url = server.origin() + "/";
  // The reply comes ten times later than the 300 ms limit allows.
  rec.reply = StandInReply{.status = 200, .delay = 3s};
  auto slow = http::perform(req, {.total_limit = 300ms});
  EXPECT_EQ(kind_of(slow), http::FailureKind::TimedOut) << slow.error().to_string();
  // Here the server takes the request and then closes. The failure is Connect, the same kind as
  // for a port where nothing listens, so Connect does not prove that the request never arrived.
  rec.reply = StandInReply{.close_without_reply = true};
  EXPECT_EQ(kind_of(http::perform(req)), http::FailureKind::Connect);
  req.url = "http://127.0.0.1:1/";
  EXPECT_EQ(kind_of(http::perform(req)), http::FailureKind::Connect);
}

TEST_F(HttpClient, StopRequestAbortsAtOnce) {
  Recorder rec;
  // Longer than the 10 s bound checked below, so the call cannot end in time just because the
  // reply came.
  rec.reply = StandInReply{.status = 200, .delay = 20s};
  HttpStandIn late(rec.handler());
  testsupport::MuteListener mute;  // takes the connection, never answers the TLS hello
  struct Case {
    const char* what;
    std::string url;
  } cases[] = {{"the reply is late", late.origin() + "/"},
               {"the TLS handshake never ends", "https://127.0.0.1:" + std::to_string(mute.port()) + "/"}};
  for (const auto& c : cases) {
    std::stop_source stop;
    // perform blocks this thread, so the stop has to come from another one.
    std::thread canceller([&] {
      std::this_thread::sleep_for(100ms);
      stop.request_stop();
    });
    http::Request req;
    req.url = c.url;
    const auto start = std::chrono::steady_clock::now();
    auto r = http::perform(req, {.total_limit = 30s}, stop.get_token());
    // Joined before the next round: destroying a std::thread that is still joinable terminates the
    // process.
    canceller.join();
    EXPECT_EQ(kind_of(r), http::FailureKind::Cancelled) << c.what;
    // Far below the limits: the wait was interrupted, not run out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << c.what;
  }
  // Shows that the TLS case really reached the listener, and that the stopped call did not connect
  // a second time.
  EXPECT_EQ(mute.connections(), 1u);
}

// A name lookup stuck on the network: in a child with its own network and mount namespaces,
// /etc/resolv.conf names 127.0.0.1, where a socket takes each query and never answers (the
// system resolver then gives up only after 10 s). The child reports how the stopped call ended.
std::string stop_during_a_lookup_that_never_ends(const std::filesystem::path& resolv_conf) {
  // Changes the calling process for good, so this function must run in a forked child, not in the
  // test process.
  if (::unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) return "skip: no namespaces";
  // Making the mounts private first keeps the bind over /etc/resolv.conf from spreading back to
  // the host's mount namespace.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount(resolv_conf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0)
    return "skip: cannot bind /etc/resolv.conf";
  // Needed just as a handle for the ioctl. A new network namespace starts with its loopback
  // interface down, and until it is up nothing can reach 127.0.0.1.
  qv::Fd ctl(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  ifreq lo{};
  std::strcpy(lo.ifr_name, "lo");
  lo.ifr_flags = IFF_UP | IFF_LOOPBACK | IFF_RUNNING;
  if (!ctl || ::ioctl(ctl.get(), SIOCSIFFLAGS, &lo) != 0) return "skip: cannot bring up loopback";
  qv::Fd mute(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in dns{};
  dns.sin_family = AF_INET;
  dns.sin_port = htons(53);
  dns.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Once bound, the socket takes in the resolver's queries and nobody reads them. With no socket
  // there, the kernel could report the port unreachable and the lookup would end early.
  if (::bind(mute.get(), reinterpret_cast<sockaddr*>(&dns), sizeof dns) != 0) return "skip: cannot bind port 53";

  std::stop_source stop;
  std::thread canceller([&] {
    std::this_thread::sleep_for(100ms);
    stop.request_stop();
  });
  http::Request req;
  req.url = "https://dir.example/";
  const auto start = std::chrono::steady_clock::now();
  auto r = http::perform(req, {.total_limit = 30s}, stop.get_token());
  const auto took = std::chrono::steady_clock::now() - start;
  canceller.join();
  // Any other ending is returned as text, so the parent's failure message shows what happened
  // instead of the cancellation.
  if (kind_of(r) != http::FailureKind::Cancelled) return r ? "answered" : r.error().to_string();
  // Far below the resolver's own 10 s: the wait was interrupted, not run out.
  return took < 2s ? "cancelled" : "cancelled late";
}

TEST_F(HttpClient, StopDuringANameLookupThatNeverEnds) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for its own network and mount namespaces";
  testsupport::TempDir dir;
  const auto resolv_conf = dir / "resolv.conf";
  // Two attempts of five seconds each make up the ten seconds the resolver would wait by itself.
  testsupport::write_file(resolv_conf, "nameserver 127.0.0.1\noptions timeout:5 attempts:2\n", 0644);
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit, so it does not carry on with the remaining tests or flush
  // output buffers copied from the parent.
  if (child == 0) {
    const std::string verdict = stop_during_a_lookup_that_never_ends(resolv_conf);
    (void)!::write(out[1], verdict.data(), verdict.size());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string verdict;
  char buf[256];
  // Reads until end of file, which comes when the last write end is closed. The parent closed its
  // own copy above; had it kept it, this loop would not end.
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) verdict.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  // The status is collected but not checked. A child that dies early leaves the verdict empty, and
  // the comparison below fails.
  int status = 0;
  ::waitpid(child, &status, 0);
  if (verdict.starts_with("skip: ")) GTEST_SKIP() << verdict;
  EXPECT_EQ(verdict, "cancelled");
}

TEST_F(HttpClient, RedirectsOnlyWhenAllowedHttpsOnlyAndBounded) {
  // Both TLS servers use leaves from this CA, so following a redirect to them does not fail on
  // trust.
  qv_net::test_routing::trust_ca_pem(ca.ca_pem());
  Recorder target;
  HttpStandIn tls_target(target.handler(), ca.issue({}));
  Recorder plain_target;
  HttpStandIn plain(plain_target.handler());
  Recorder hop;
  HttpStandIn hops(hop.handler());
  Recorder loop;
  HttpStandIn tls_loop(loop.handler(), ca.issue({}));
  // Set after the server is built, since the address it points back to contains the server's port.
  loop.reply = StandInReply::redirect(302, tls_loop.origin() + "/again");
  struct Case {
    std::string location;
    int max_redirects;
    std::optional<int> status;  // none: a Redirect failure
  } cases[] = {
      {tls_target.origin() + "/landed", 0, 302},
      {tls_target.origin() + "/landed", 10, 200},
      {plain.origin() + "/landed", 10, std::nullopt},
      {tls_loop.origin() + "/again", 3, std::nullopt},  // redirects to itself without end
  };
  // With no redirects allowed, the 302 itself is the result. With ten, the TLS target is followed
  // to its 200, while the plain HTTP target fails despite the allowance.
  for (const auto& c : cases) {
    hop.reply = StandInReply::redirect(302, c.location);
    http::Request req;
    req.url = hops.origin() + "/start";
    auto r = http::perform(req, patient({.max_redirects = c.max_redirects}));
    if (c.status) {
      ASSERT_TRUE(r) << c.location << ": " << r.error().to_string();
      EXPECT_EQ(r->status, *c.status) << c.location;
    } else {
      EXPECT_EQ(kind_of(r), http::FailureKind::Redirect) << c.location << ": " << (r ? "ok" : r.error().to_string());
    }
  }
  EXPECT_TRUE(plain_target.seen.empty());
  // With a limit of three, the hops go from /start to /again and then twice more to /again. The
  // next redirect exceeds the limit, so this server saw three requests.
  EXPECT_EQ(loop.seen.size(), 3u);
  // One request, from the case that allowed ten redirects; the case that allowed none did not
  // contact the target.
  ASSERT_EQ(target.seen.size(), 1u);
  EXPECT_EQ(target.seen[0].target, "/landed");
}

TEST_F(HttpClient, SystemRootsRoutingAndPins) {
  Recorder rec;
  testsupport::LeafSpec hosted_name;
  // The leaf has to name the host in the URL, because routing changes where the connection goes
  // while the certificate is still checked against that name.
  hosted_name.dns_names = {"account.quorvel.example"};
  HttpStandIn server(rec.handler(), ca.issue(hosted_name));
  http::Request req;
  req.url = "https://account.quorvel.example/v1/device/account";
  qv_net::test_routing::route("account.quorvel.example", server.port());
  // Routed, but the test CA is not trusted: the system roots refuse the leaf.
  EXPECT_EQ(kind_of(http::perform(req, patient())), http::FailureKind::Tls);
  qv_net::test_routing::trust_ca_pem(ca.ca_pem());
  auto ok = http::perform(req, patient());
  ASSERT_TRUE(ok) << ok.error().to_string();
  EXPECT_EQ(ok->status, 200);

  // Pinning replaces CA and name checks with the caller's check of the leaf alone.
  const auto self = testsupport::self_signed({});
  HttpStandIn pinned(rec.handler(), self);
  // The pin is the SHA-256 digest of the whole certificate in DER form, the same bytes the
  // callback receives.
  std::array<unsigned char, SHA256_DIGEST_LENGTH> want{};
  SHA256(self.cert_der.data(), self.cert_der.size(), want.data());
  // The returned callback holds its own copy of the digest, so it does not depend on the array
  // passed in. An error from it fails the request with kind Tls, and its message stays in the
  // error text.
  auto pin_to = [](std::array<unsigned char, SHA256_DIGEST_LENGTH> expected) {
    return [expected](std::span<const std::uint8_t> der) -> qv::Status {
      std::array<unsigned char, SHA256_DIGEST_LENGTH> got{};
      SHA256(der.data(), der.size(), got.data());
      if (got != expected) return qv::fail("certificate fingerprint mismatch");
      return {};
    };
  };
  req.url = pinned.origin() + "/";
  auto right = http::perform(req, patient({.pin = pin_to(want)}));
  ASSERT_TRUE(right) << right.error().to_string();
  auto wrong_want = want;
  // Flips a single bit, so even the smallest difference in the digest has to be refused.
  wrong_want[0] ^= 1;
  auto wrong = http::perform(req, patient({.pin = pin_to(wrong_want)}));
  EXPECT_EQ(kind_of(wrong), http::FailureKind::Tls);
  EXPECT_NE(wrong.error().to_string().find("certificate fingerprint mismatch"), std::string::npos);
  // Without a pin the self-signed certificate is refused.
  EXPECT_EQ(kind_of(http::perform(req, patient())), http::FailureKind::Tls);
}

}  // namespace
