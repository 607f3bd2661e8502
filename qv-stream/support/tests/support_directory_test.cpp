#include "qv_stream/support_directory.hpp"

#include <openssl/sha.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <stop_token>
#include <thread>

#include "qv/random.hpp"
#include "qv_net/origins.hpp"
#include "qv_net/test_routing.hpp"
#include "qv_stream/support_event.hpp"
#include "testsupport/error_text.hpp"
#include "testsupport/host_runtime.hpp"
#include "testsupport/http_stand_in.hpp"
#include "testsupport/manual_clock.hpp"
#include "testsupport/net_fixtures.hpp"
#include "testsupport/support_service.hpp"
#include "testsupport/temp_dir.hpp"

namespace sr = qv_stream::support_runtime;
namespace fs = std::filesystem;
using qv::json::OrderedJson;
using testsupport::StandInReply;
using testsupport::error_of;

namespace {

// RFC 8032 section 7.1, test 1.
constexpr std::uint8_t kSeed[32] = {0x9d, 0x61, 0xb1, 0x9d, 0xef, 0xfd, 0x5a, 0x60, 0xba, 0x84, 0x4a,
                                    0xf4, 0x92, 0xec, 0x2c, 0xc4, 0x44, 0x49, 0xc5, 0x69, 0x7b, 0x32,
                                    0x69, 0x19, 0x70, 0x3b, 0xac, 0x03, 0x1c, 0xae, 0x7f, 0x60};
// The known answer for the seed above. Comparing with it shows that the file's numbers were read
// in the right order and not just that some key came out.
constexpr std::string_view kPublicKeyHex = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";

// Writes the seed as a compact JSON array of decimal numbers, starting [157,97,177 for the bytes
// 0x9d, 0x61 and 0xb1. A shorter span gives an array with too few numbers.
std::string seed_json(std::span<const std::uint8_t> seed = kSeed) {
  std::string out = "[";
  for (std::size_t i = 0; i < seed.size(); ++i) out += (i ? "," : "") + std::to_string(seed[i]);
  return out + "]";
}

// The service knows an installation by the 32 raw bytes of its public key, so they are returned as
// a string of bytes and not as hex.
std::string raw_public_key() {
  auto pair = sr::KeyPair::from_seed(std::span<const std::uint8_t, 32>(kSeed));
  return {reinterpret_cast<const char*>(pair->public_key().data()), 32};
}

sr::KeyPair key_pair() { return *sr::KeyPair::from_seed(std::span<const std::uint8_t, 32>(kSeed)); }

// The private identity directory a registered installation has; returns it.
fs::path make_identity_dir(const fs::path& runtime) {
  // The modes of new directories depend on the umask, so both levels are set to 0700 afterwards.
  fs::create_directories(runtime / "support-identity");
  ::chmod(runtime.c_str(), 0700);
  ::chmod((runtime / "support-identity").c_str(), 0700);
  return runtime / "support-identity";
}

// Gives nullopt when the error carries no startup failure code, which the reply table below
// expects for oversized replies.
std::optional<sr::SupportStartupFailure> code_of(const qv::Error& e) { return sr::startup_failure_of(e); }

TEST(SupportAuthority, AcceptsOriginsAndLoopbackHttpOnly) {
  // HTTPS is accepted for any of the hosts tried, with or without a port or a final slash, while
  // plain HTTP passes just for the three usual loopback names.
  for (const char* ok : {"https://quorvel.example", "https://quorvel.example/", "https://quorvel.example:8443",
                         "http://localhost:8080", "http://127.0.0.1:9/", "http://[::1]:9"}) {
    EXPECT_TRUE(sr::authority(ok)) << ok << ": " << error_of(sr::authority(ok));
  }
  // Another address of the loopback block is refused as well, so the check goes by those exact
  // hosts. A path, user, query or fragment spoils an otherwise good address.
  for (const char* bad : {"http://192.168.1.10", "http://quorvel.example", "ftp://quorvel.example",
                          "https://quorvel.example/support", "https://user@quorvel.example",
                          "https://user:pw@quorvel.example", "https://quorvel.example/?a=1",
                          "https://quorvel.example/#top", "http://127.0.0.2"}) {
    EXPECT_EQ(error_of(sr::authority(bad)), "invalid support authority") << bad;
  }
  // Text that does not parse as a URL keeps the parser's own error; the fixed text is for
  // addresses that parse but are not allowed.
  auto junk = sr::authority("not a url");
  ASSERT_FALSE(junk);
  EXPECT_NE(junk.error().to_string(), "invalid support authority");
}

TEST(SupportAuthority, KeyPathIsOnePerSerialisedAuthority) {
  const fs::path dir = "/ids";
  const auto with_slash = sr::installation_key_path(dir, *sr::authority("https://quorvel.example/"));
  EXPECT_EQ(sr::installation_key_path(dir, *sr::authority("https://quorvel.example")), with_slash);
  EXPECT_NE(sr::installation_key_path(dir, *sr::authority("https://other.example")), with_slash);
  // The hash covers the serialised form with its final slash, even if the caller wrote none. Its
  // first 12 bytes give the 24 hex digits in the file name, so both spellings lead to one key
  // file.
  const std::string text = "https://quorvel.example/";
  std::uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  EXPECT_EQ(with_slash, dir / ("installation-" + qv::hex(std::span<const std::uint8_t>(digest, 12)) + ".json"));
}

TEST(InstallationKey, ReadsTheSeedAndRefusesAnythingElse) {
  testsupport::TempDir tmp;
  const fs::path path = tmp / "installation.json";
  const std::string good = seed_json();
  // Exactly 512 bytes long. The table adds one more space, so the size limit refuses the file
  // before its contents matter.
  std::string padded_512 = good + std::string(512 - good.size(), ' ');
  // White space around the array is allowed, and the padding brings this file to exactly 512
  // bytes, the largest size that is still read.
  std::string spaced_512 = " \n\t" + good + "\r\n";
  spaced_512 += std::string(512 - spaced_512.size(), ' ');
  std::string nums31 = seed_json(std::span<const std::uint8_t>(kSeed, 31));
  // Swaps the closing bracket for one more number. The added value is a valid byte, so the count
  // alone is wrong.
  std::string nums33 = good.substr(0, good.size() - 1) + ",0]";
  // Replaces the first number and keeps the other 31, so the array still has 32 entries and the
  // value is the sole fault. The table builds several more cases the same way.
  std::string over255 = "[256" + good.substr(good.find(','));
  struct Case {
    const char* what;
    std::string contents;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"seed", good, nullptr},
      {"spaced, 512 bytes", spaced_512, nullptr},
      {"513 bytes", padded_512 + " ", "unsafe local action file"},
      {"31 numbers", nums31, "invalid installation key"},
      {"33 numbers", nums33, "invalid installation key"},
      {"256", over255, "invalid installation key"},
      {"negative", "[-1" + good.substr(good.find(',')), "invalid installation key"},
      {"leading zero", "[07" + good.substr(good.find(',')), "invalid installation key"},
      {"fraction", "[1.0" + good.substr(good.find(',')), "invalid installation key"},
      {"exponent", "[1e2" + good.substr(good.find(',')), "invalid installation key"},
      {"string", "[\"1\"" + good.substr(good.find(',')), "invalid installation key"},
      {"trailing text", good + "x", "invalid installation key"},
      {"trailing comma", good.substr(0, good.size() - 1) + ",]", "invalid installation key"},
      {"object", R"({"seed":[]})", "invalid installation key"},
      {"empty", "", "invalid installation key"},
  };
  // The numbers have to be plain integers: 1.0 and 1e2 are refused although their values would fit
  // in a byte.
  for (const auto& c : cases) {
    testsupport::write_file(path, c.contents);
    auto key = sr::read_installation_key(path);
    if (c.error) {
      EXPECT_EQ(error_of(key), c.error) << c.what;
      continue;
    }
    ASSERT_TRUE(key) << c.what << ": " << error_of(key);
    EXPECT_EQ(qv::hex(key->public_key()), kPublicKeyHex) << c.what;
  }

  fs::remove(path);
  auto missing = sr::read_installation_key(path);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), qv::IoKind::NotFound);
  // The same good seed, now readable by the group. The error must not look like a missing file,
  // because the lookup treats a missing key as no identity at all.
  testsupport::write_file(path, good, 0640);
  auto open = sr::read_installation_key(path);
  ASSERT_FALSE(open);
  EXPECT_NE(open.error().kind(), qv::IoKind::NotFound);
}

TEST(SupportApi, ViewerCredentialDecidesTheSignedInPaths) {
  const auto url = *sr::authority("https://quorvel.example");
  const std::string upper(64, 'F');
  // One character short, then the right length with a letter beyond f: the credential is checked
  // when the client is created and not at the first request.
  EXPECT_EQ(error_of(sr::Api::create(url, key_pair(), qv::Secret(std::string(63, 'a')))), "invalid viewer sign-in");
  EXPECT_EQ(error_of(sr::Api::create(url, key_pair(), qv::Secret(std::string(63, 'a') + "g"))), "invalid viewer sign-in");
  auto with = sr::Api::create(url, key_pair(), qv::Secret(upper));
  auto without = sr::Api::create(url, key_pair(), std::nullopt);
  ASSERT_TRUE(with && without);

  // Shows that even a client with a credential sends it just on the viewer's paths; enroll and
  // host/renew go without it.
  struct Case {
    const sr::Api* api;
    const char* path;
    bool bearer;
  } cases[] = {
      {&*with, "enroll", false},          {&*without, "enroll", false},        {&*with, "request", true},
      {&*with, "viewer/poll", true},      {&*with, "viewer/send", true},       {&*with, "transport/viewer", true},
      {&*with, "host/renew", false},
  };
  for (const auto& c : cases) {
    // request() builds the signed request without sending it, so no server is needed here.
    auto req = c.api->request(c.path, OrderedJson::object());
    ASSERT_TRUE(req) << c.path << ": " << error_of(req);
    EXPECT_EQ(req->url, std::string("https://quorvel.example/v3/support/") + c.path);
    EXPECT_EQ(req->method, qv_signal::http::Method::Post);
    EXPECT_EQ(req->bearer.has_value(), c.bearer) << c.path;
    if (c.bearer) {
      // The upper-case credential goes out as it was given, without being turned into lower case.
      EXPECT_EQ(req->bearer->view(), upper);
    }
  }
  // Without a credential the same viewer paths fail while the request is being built, so nothing
  // unsigned-in reaches the network.
  for (const char* path : {"request", "viewer/poll", "viewer/send", "transport/viewer"})
    EXPECT_EQ(error_of(without->request(path, OrderedJson::object())), "sign in to connect with an ID and password")
        << path;
}

TEST(SupportApi, RandomSourceAndClockReachTheBody) {
  testsupport::ManualClock clock;
  // Five seconds before the epoch would give a negative time. The body has to carry 0 instead, as
  // the last check shows, and not a huge number from unsigned wraparound.
  clock.set_wall(std::chrono::system_clock::time_point(-std::chrono::seconds(5)));
  // A random source that fails must stop the request. The caller gets a fixed text and not the
  // source's own error.
  sr::Api::Sources failing{.clock = &clock, .random = [](std::span<std::uint8_t>) { return qv::Status(qv::fail("eio")); }};
  auto broken = sr::Api::create(*sr::authority("https://quorvel.example"), key_pair(), std::nullopt, failing);
  EXPECT_EQ(error_of(broken->request("enroll", OrderedJson::object())), "secure random unavailable");

  auto api = sr::Api::create(*sr::authority("https://quorvel.example"), key_pair(), std::nullopt, {.clock = &clock});
  auto req = api->request("enroll", OrderedJson::object());
  ASSERT_TRUE(req);
  const std::string body(req->body.view());
  EXPECT_TRUE(body.ends_with(R"(,"timestamp":0})")) << body;
}

// The client against the support service stand-in on loopback.
class SupportDirectory : public ::testing::Test {
 protected:
  // The ID, installation name and generation enrolled here are the values the tests expect back.
  // The runtime directory is reset so that no key file from an earlier test is found.
  void SetUp() override {
    const auto& rt = testsupport::host_runtime();
    testsupport::reset_host_runtime();
    runtime_ = rt.runtime;
    service_.enroll(raw_public_key(), "123456789012", "install-1", 7);
  }
  std::string origin() const { return server_.origin(); }
  // Only the clock's address is passed on, so a clock given here has to outlive the returned
  // client.
  sr::Api api(const qv::Clock& clock = qv::system_clock()) const {
    return *sr::Api::create(*sr::authority(origin()), key_pair(), std::nullopt, {.clock = &clock});
  }
  // The identity directory and key file an installation registered with the service has.
  void install_key(std::string contents = seed_json(), unsigned mode = 0600) {
    testsupport::write_file(sr::installation_key_path(make_identity_dir(runtime_), *sr::authority(origin())), contents,
                            mode);
  }

  fs::path runtime_;
  // Must stay above server_: members are destroyed in reverse order, so the server, whose handler
  // calls into the service, goes first.
  testsupport::SupportService service_{std::string(sr::kSignatureLabel)};
  testsupport::HttpStandIn server_{[this](const testsupport::StandInRequest& r) { return service_.handle(r); }};
};

TEST_F(SupportDirectory, SignedBodiesVerifyForEveryPayloadLength) {
  testsupport::ManualClock clock;
  clock.set_wall(std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'000'123)));
  const auto client = api(clock);
  // Compact texts of 2, 7, 8 and 9 bytes end base64url on each of its three tails.
  const OrderedJson payloads[] = {OrderedJson::object(), {{"a", 1}}, {{"ab", 1}}, {{"abc", 1}},
                                  {{"id", "한글"}, {"n", 1}}};
  for (const auto& payload : payloads) {
    auto reply = client.post<sr::Enrollment>("enroll", payload);
    ASSERT_TRUE(reply) << error_of(reply);
    EXPECT_EQ(reply->public_id, "123456789012");
    EXPECT_EQ(reply->install_id, "install-1");
    EXPECT_EQ(reply->generation, 7u);
  }
  const auto checked = service_.checked();
  ASSERT_EQ(checked.size(), std::size(payloads));
  // An empty problem means that the service accepted the request. The payload it decoded must
  // equal the compact dump of what was sent, the timestamp is the manual clock in milliseconds,
  // and no authorization is expected because the client has no viewer credential.
  for (std::size_t i = 0; i < checked.size(); ++i) {
    EXPECT_EQ(checked[i].problem, "") << i;
    EXPECT_EQ(checked[i].path, "/v3/support/enroll");
    EXPECT_EQ(checked[i].payload, qv::json::dump_compact(payloads[i]));
    EXPECT_EQ(checked[i].timestamp, 1'700'000'000'123u);
    EXPECT_EQ(checked[i].authorization, "");
  }
}

TEST_F(SupportDirectory, AnotherLabelFailsTheSignature) {
  // This service expects a different label from the one the client signs with. The client just
  // sees a 401, so the problem the service noted is what ties the denial to the signature.
  testsupport::SupportService strict("quorvel-support-v2");
  testsupport::HttpStandIn server{[&](const testsupport::StandInRequest& r) { return strict.handle(r); }};
  auto client = *sr::Api::create(*sr::authority(server.origin()), key_pair(), std::nullopt);
  auto reply = client.post<sr::Enrollment>("enroll", OrderedJson::object());
  ASSERT_FALSE(reply);
  EXPECT_EQ(code_of(reply.error()), sr::SupportStartupFailure::directory_denied(401));
  EXPECT_EQ(strict.checked().at(0).problem, "signature does not verify");
}

TEST_F(SupportDirectory, RepliesMapToTheirFailureCodes) {
  using Code = sr::SupportStartupFailure::Code;
  const std::string enrollment_head = R"({"public_id":"123456789012","generation":1,"install_id":")";
  // A valid reply of exactly the byte limit.
  const std::string at_limit = enrollment_head + std::string(sr::kMaxReplyBytes - enrollment_head.size() - 2, 'x') + "\"}";
  // A case with neither code nor error is an accepted reply. A denial status wins over the size of
  // its body, so the oversized 409 is still a denial, while an oversized 200 gives a plain text
  // error without a code. The chunked variant announces no length up front, so the limit has to
  // hold for the bytes as they arrive.
  struct Case {
    const char* what;
    StandInReply reply;
    std::optional<sr::SupportStartupFailure> code;
    const char* error;  // exact text when no code is due; nullptr: accepted
  } cases[] = {
      {"at the limit", StandInReply::json(200, at_limit), std::nullopt, nullptr},
      {"extra keys", StandInReply::json(200, R"({"x":[1],"public_id":"1","install_id":"i","generation":0})"),
       std::nullopt, nullptr},
      {"409", StandInReply::json(409, "{}"), sr::SupportStartupFailure::directory_denied(409), nullptr},
      {"409 oversized", StandInReply{.status = 409, .oversize = 300000}, sr::SupportStartupFailure::directory_denied(409),
       nullptr},
      {"200 oversized", StandInReply{.status = 200, .oversize = sr::kMaxReplyBytes + 1}, std::nullopt,
       "support response too large"},
      {"200 oversized chunked", StandInReply{.status = 200, .oversize = sr::kMaxReplyBytes + 1, .chunked = true},
       std::nullopt, "support response too large"},
      {"204 empty", StandInReply{204, ""}, Code::DirectoryResponse, nullptr},
      {"not JSON", StandInReply::json(200, "<html>"), Code::DirectoryResponse, nullptr},
      {"no generation", StandInReply::json(200, R"({"public_id":"1","install_id":"i"})"), Code::DirectoryResponse, nullptr},
      {"negative generation", StandInReply::json(200, R"({"public_id":"1","install_id":"i","generation":-1})"),
       Code::DirectoryResponse, nullptr},
      {"duplicate key", StandInReply::json(200, R"({"public_id":"1","public_id":"2","install_id":"i","generation":1})"),
       Code::DirectoryResponse, nullptr},
      {"closed", StandInReply{.close_without_reply = true}, Code::DirectoryTransport, nullptr},
  };
  const auto client = api();
  for (auto& c : cases) {
    // Queues one reply for the next call to this path, so the order of the cases is the order of
    // the requests.
    service_.script("/v3/support/enroll", {c.reply});
    auto reply = client.post<sr::Enrollment>("enroll", OrderedJson::object());
    if (!c.code && !c.error) {
      EXPECT_TRUE(reply) << c.what << ": " << error_of(reply);
      continue;
    }
    ASSERT_FALSE(reply) << c.what;
    EXPECT_EQ(code_of(reply.error()), c.code) << c.what << ": " << reply.error().to_string();
    if (c.error) {
      EXPECT_EQ(reply.error().to_string(), c.error) << c.what;
    }
  }
  // Confirms that the failures above came from the replies and not from requests the service found
  // fault with.
  for (const auto& c : service_.checked()) EXPECT_EQ(c.problem, "");
}

TEST_F(SupportDirectory, UnreachableOrSlowServiceIsATransportFailure) {
  using Code = sr::SupportStartupFailure::Code;
  // Nothing accepts connections on this port, so the call fails at connecting and still gets the
  // same code as a timeout.
  testsupport::RefusedPort refused;
  auto nowhere = *sr::Api::create(*sr::authority("http://127.0.0.1:" + std::to_string(refused.port())), key_pair(),
                                  std::nullopt);
  auto r = nowhere.post<sr::Enrollment>("enroll", OrderedJson::object());
  ASSERT_FALSE(r);
  EXPECT_EQ(code_of(r.error()), sr::SupportStartupFailure(Code::DirectoryTransport));

  // The 5-second limit covers the whole call; the stand-in answers after 6.
  service_.script("/v3/support/enroll", {StandInReply{.status = 200, .body = "{}", .delay = std::chrono::seconds(6)}});
  const auto start = std::chrono::steady_clock::now();
  auto slow = api().post<sr::Enrollment>("enroll", OrderedJson::object());
  ASSERT_FALSE(slow);
  EXPECT_EQ(code_of(slow.error()), sr::SupportStartupFailure(Code::DirectoryTransport));
  // The bound lies between the 5-second limit and the 6-second answer, so passing it means that
  // the limit ended the call and not the reply.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5900));

  // The caller's stop ends the wait for such a reply at once.
  service_.script("/v3/support/enroll", {StandInReply{.status = 200, .body = "{}", .delay = std::chrono::seconds(6)}});
  std::stop_source stop;
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop.request_stop();
  });
  const auto stopped_at = std::chrono::steady_clock::now();
  auto stopped = api().post<sr::Enrollment>("enroll", OrderedJson::object(), stop.get_token());
  // Joined before the assertions: ASSERT returns from the test on failure, and destroying a thread
  // that is still joinable would end the whole program.
  canceller.join();
  ASSERT_FALSE(stopped);
  const auto* failure = qv_signal::http::transport_failure(stopped.error());
  ASSERT_NE(failure, nullptr) << stopped.error().to_string();
  // A cancelled call must be distinguishable from a timeout. With the stop after 100 ms, the
  // 2-second bound rules out that the 5-second limit ended it.
  EXPECT_EQ(failure->kind, qv_signal::http::FailureKind::Cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, std::chrono::seconds(2));
}

TEST_F(SupportDirectory, ExistingIdFromTheInstallationKey) {
  const std::string authority = origin();
  // Neither the identity directory nor a key exists yet. This and the next step, a directory
  // without a key file, both mean a missing identity and are settled locally, without a request.
  auto missing = sr::existing_host_public_id(authority);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is<sr::ExistingHostIdentityMissing>());
  EXPECT_EQ(missing.error().to_string(), "existing host identity missing");

  make_identity_dir(runtime_);
  auto no_key = sr::existing_host_public_id(authority);
  ASSERT_FALSE(no_key);
  EXPECT_TRUE(no_key.error().is<sr::ExistingHostIdentityMissing>());
  EXPECT_TRUE(service_.checked().empty());

  install_key();
  auto id = sr::existing_host_public_id(authority);
  ASSERT_TRUE(id) << error_of(id);
  EXPECT_EQ(*id, "123456789012");
  // The same authority written with its final slash finds the same key.
  EXPECT_EQ(error_of(sr::existing_host_public_id(authority + "/")), "(ok)");
  const auto checked = service_.checked();
  // Two lookups, two requests: the ID is asked of the service each time and not remembered between
  // calls.
  ASSERT_EQ(checked.size(), 2u);
  EXPECT_EQ(checked[0].problem, "");
  EXPECT_EQ(checked[0].payload, "{}");

  // The service's answer is checked too. Separators or a trailing space make it an invalid
  // directory ID, while plain digits of the wrong length get the Korean text saying that an ID has
  // 12 digits.
  struct Case {
    const char* public_id;
    const char* error;
  } cases[] = {
      {"123-456-789-012", "invalid support directory ID"},
      {"123456789012 ", "invalid support directory ID"},
      {"12345", "ID는 숫자 12자리입니다."},
  };
  for (const auto& c : cases) {
    // Enrolling the same key again changes the ID that the service returns for it, so the key file
    // can stay as it is.
    service_.enroll(raw_public_key(), c.public_id, "install-1", 7);
    EXPECT_EQ(error_of(sr::existing_host_public_id(authority)), c.error) << c.public_id;
  }
}

// A key file that exists but cannot be used is reported as its own error, not as a missing
// identity, and the service is not contacted.
TEST_F(SupportDirectory, KeyTroubleIsNoMissingIdentity) {
  struct Case {
    const char* what;
    std::string contents;
    unsigned mode;
  } cases[] = {
      {"not a seed", "[1,2,3]", 0600},
      {"readable by the group", seed_json(), 0640},
  };
  for (const auto& c : cases) {
    install_key(c.contents, c.mode);
    auto id = sr::existing_host_public_id(origin());
    ASSERT_FALSE(id) << c.what;
    EXPECT_FALSE(id.error().is<sr::ExistingHostIdentityMissing>()) << c.what << ": " << id.error().to_string();
  }
  EXPECT_TRUE(service_.checked().empty());
  // A private network address is not loopback, so plain HTTP to it is refused here just as in the
  // authority test.
  EXPECT_EQ(error_of(sr::existing_host_public_id("http://10.0.0.1")), "invalid support authority");
}

TEST(SupportDirectoryHosted, HostedOriginOverTls) {
  testsupport::host_runtime();
  testsupport::reset_host_runtime();
  testsupport::TestCa ca;
  testsupport::SupportService service{std::string(sr::kSignatureLabel)};
  service.enroll(raw_public_key(), "000000000001", "install-9", 1);
  // The certificate names the hosted domain, so the client's host check has to pass against the
  // real name although the server is local.
  testsupport::HttpStandIn server([&](const testsupport::StandInRequest& r) { return service.handle(r); },
                                  ca.issue({.dns_names = {"quorvel.example"}}));
  // Sends connections for the hosted name to the local port and makes the test authority trusted,
  // so the lookup can use the real origin unchanged.
  qv_net::test_routing::route("quorvel.example", server.port());
  qv_net::test_routing::trust_ca_pem(ca.ca_pem());
  const auto& rt = testsupport::host_runtime();
  testsupport::write_file(
      sr::installation_key_path(make_identity_dir(rt.runtime), *sr::authority(qv_net::kHostedWebOrigin)), seed_json());
  auto id = sr::existing_host_public_id(qv_net::kHostedWebOrigin);
  // Cleared before the assertions, since a failing ASSERT would return early and leave the routing
  // and the extra trust in place for later tests.
  qv_net::test_routing::clear();
  ASSERT_TRUE(id) << error_of(id);
  // The ID is text, so its leading zeros have to survive.
  EXPECT_EQ(*id, "000000000001");
}

}  // namespace
