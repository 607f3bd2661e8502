/*
 * Feeds literal inputs to the option checks, request body builders, reply checks and clock
 * arithmetic of Team enrollment, and compares the exact text that comes back. Two builders supply
 * one acceptable host request and one acceptable viewer request, and the option cases start from
 * these and change what they want to test. An empty expected text means acceptance in the options
 * table, while the reply and approval tables hold refusals only. The reply tests share a fixture
 * whose manual clock is set before each test, so lifetimes come out the same on every run and
 * nobody has to wait.
 */
#include "qv_stream/enrollment_options.hpp"

#include <string>

#include <gtest/gtest.h>

#include "testsupport/manual_clock.hpp"

namespace te = qv_stream::team_enrollment;
namespace lc = qv_stream::lease_clock;
using namespace std::chrono_literals;
using testsupport::ManualClock;

namespace {

// Well-formed on purpose: 64 characters, all lowercase hexadecimal, so a case that uses it is not
// refused for the form of its fingerprint.
const std::string kFp(64, 'c');

std::string options_message(const qv::Error& e) { return e.to_string(); }

// A host needs an identity path ending in host-identity.pem and no target at all; a target with
// just a fingerprint is already refused. The initialiser is positional, so its values must follow
// the field order of EnrollmentOptions.
te::EnrollmentOptions host_options() {
  return te::EnrollmentOptions{"https://company.example:8443", "Office PC", "/cfg",
                               std::filesystem::path("/run/q/host-identity.pem"), te::EnrollmentKind::Host, {}};
}

// The reverse of the host rules: the identity path stays empty because a viewer may not have one.
// The target is either absent or complete, so the default argument gives a valid request.
te::EnrollmentOptions viewer_options(std::optional<te::ViewerTargetOptions> target = {}) {
  return te::EnrollmentOptions{"https://company.example", "Laptop", "/cfg", {}, te::EnrollmentKind::Viewer,
                               std::move(target)};
}

TEST(EnrollmentOptions, ValidationTable) {
  auto ok = te::ValidatedOptions::from(host_options());
  ASSERT_TRUE(ok) << options_message(ok.error());
  // The authority is normalised, not kept as typed: a slash is added at the end and the explicit
  // port 8443 survives.
  EXPECT_EQ(ok->authority.text(), "https://company.example:8443/");

  // One emoji is a single code point but four bytes in UTF-8 and two units in UTF-16. The name
  // limit of 128 counts it as two: 64 of them make 128 and pass, 65 make 130 and fail, although 65
  // code points would be well under the limit. The ASCII cases fix the same edge at 128 and 129.
  const std::string emoji = "\xF0\x9F\x98\x80";
  std::string emoji64, emoji65;
  for (int i = 0; i < 64; ++i) emoji64 += emoji;
  emoji65 = emoji64 + emoji;
  const std::string name_msg = "--name must be 1..128 characters without surrounding whitespace or controls";
  const std::string target_msg =
      "viewer target options must provide all of --workspace, --host, and --fingerprint, or none of them";
  struct Case {
    // Printed on failure, since several cases share one message and the text alone would not tell
    // them apart.
    const char* what;
    te::EnrollmentOptions options;
    std::string expected;  // empty: accepted
  } cases[] = {
      {"path", [] { auto o = host_options(); o.authority = "https://company.example/team"; return o; }(),
       "--authority must contain only a trusted web origin"},
      {"query", [] { auto o = host_options(); o.authority = "https://company.example/?a"; return o; }(),
       "--authority must contain only a trusted web origin"},
      {"loopback http", [] { auto o = host_options(); o.authority = "http://127.0.0.2"; return o; }(), ""},
      {"localhost http", [] { auto o = host_options(); o.authority = "http://localhost"; return o; }(),
       "--authority must use HTTPS (HTTP is allowed only for explicit loopback hosts)"},
      {"unparsable", [] { auto o = host_options(); o.authority = "company"; return o; }(), "invalid --authority URL: "},
      {"128 ascii", [] { auto o = host_options(); o.name = std::string(128, 'n'); return o; }(), ""},
      {"129 ascii", [] { auto o = host_options(); o.name = std::string(129, 'n'); return o; }(), name_msg},
      {"64 emoji", [&] { auto o = host_options(); o.name = emoji64; return o; }(), ""},
      {"65 emoji", [&] { auto o = host_options(); o.name = emoji65; return o; }(), name_msg},
      {"trailing blank", [] { auto o = host_options(); o.name = "PC "; return o; }(), name_msg},
      {"tab inside", [] { auto o = host_options(); o.name = "P\tC"; return o; }(), name_msg},
      {"empty name", [] { auto o = host_options(); o.name = ""; return o; }(), name_msg},
      {"empty config", [] { auto o = host_options(); o.config_dir.clear(); return o; }(),
       "--config-dir must not be empty"},
      {"host without identity", [] { auto o = host_options(); o.identity_path.reset(); return o; }(),
       "--identity-path is required for host enrollment"},
      {"host bad identity", [] { auto o = host_options(); o.identity_path = "/run/id.pem"; return o; }(),
       "--identity-path must name host-identity.pem inside an explicit directory"},
      {"host with fingerprint",
       [] { auto o = host_options(); o.target = te::ViewerTargetOptions{{}, {}, std::string(64, 'c')}; return o; }(),
       "--workspace, --host, and --fingerprint are only valid for viewer enrollment"},
      {"viewer identity", [] { auto o = viewer_options(); o.identity_path = "/x/host-identity.pem"; return o; }(),
       "--identity-path is only valid for host enrollment"},
      {"viewer partial target", viewer_options(te::ViewerTargetOptions{"ws", "h", {}}), target_msg},
      {"viewer fingerprint only", viewer_options(te::ViewerTargetOptions{{}, {}, kFp}), target_msg},
      {"viewer bad workspace", viewer_options(te::ViewerTargetOptions{"w s", "h", kFp}), "--workspace is invalid"},
      {"viewer bad host", viewer_options(te::ViewerTargetOptions{"ws", "h.1", kFp}), "--host is invalid"},
      {"viewer upper fingerprint", viewer_options(te::ViewerTargetOptions{"ws", "h", std::string(64, 'C')}),
       "fingerprint must be 64 lowercase hexadecimal characters"},
      {"viewer full target", viewer_options(te::ViewerTargetOptions{"ws", "h", kFp}), ""},
  };
  // The loop variable is not const because the options are moved out of the case. After the call
  // only the label and the expected text of that case may be read.
  for (auto& c : cases) {
    auto r = te::ValidatedOptions::from(std::move(c.options));
    if (c.expected.empty()) {
      // The text after << is evaluated only when the expectation fails, so error() is not called
      // on an accepted result.
      EXPECT_TRUE(r) << c.what << ": " << options_message(r.error());
    } else {
      // An assertion rather than an expectation, because the next line reads error(), which needs
      // a refused result. A failure here ends the test and skips the remaining cases.
      ASSERT_FALSE(r) << c.what;
      // Compared as a prefix because the unparsable authority adds details after "invalid
      // --authority URL: ", and those are not fixed here.
      EXPECT_TRUE(options_message(r.error()).starts_with(c.expected)) << c.what << ": " << options_message(r.error());
    }
  }
}

TEST(EnrollmentOptions, Validators) {
  EXPECT_TRUE(te::validate_email("a@b"));
  // Blanks and line ends are refused, not trimmed. The last entry is 317 + 4 = 321 characters
  // long; the accepted address below has 316 + 4 = 320, so the two sit on either side of the
  // length limit.
  for (const std::string& bad : std::initializer_list<std::string>{"@b", "a@", "a@b@c", " a@b", "a@b\n", "ab", std::string(317, 'a') + "@b.c"})
    EXPECT_EQ(options_message(te::validate_email(bad).error()), "enter a valid email address") << bad;
  EXPECT_TRUE(te::validate_email(std::string(316, 'a') + "@b.c"));
  // The first argument is the label that opens the message, which lets one check serve
  // fingerprints, device codes and credentials.
  EXPECT_EQ(options_message(te::validate_lower_hex("fingerprint", std::string(64, 'A'), 64).error()),
            "fingerprint must be 64 lowercase hexadecimal characters");
  // Two dashes are put before whatever label is given, even one that is no command line option.
  // The approval table expects the same wording for ids returned by the server.
  EXPECT_EQ(options_message(te::validate_id("returned device id", "").error()), "--returned device id is invalid");
  EXPECT_TRUE(te::validate_id("workspace", std::string(128, 'w')));
  EXPECT_FALSE(te::validate_id("workspace", std::string(129, 'w')));
}

TEST(EnrollmentOptions, CredentialAndBodies) {
  auto credential = te::generate_credential();
  ASSERT_TRUE(credential);
  // The generated value is not known in advance, so only its form is checked. The digest below is
  // therefore tested on a fixed text.
  EXPECT_TRUE(te::validate_lower_hex("credential", credential->view(), 64));
  // SHA-256 of the 64 characters "000...0" as text.
  EXPECT_EQ(te::credential_digest(qv::Secret(std::string(64, '0'))),
            "60e05bd1b195af2f94112fa7197a5c88289058840ce7c6df9693756bc6250f55");
  // Bodies are compared byte for byte, so key order and the lack of spaces count too. The quotes
  // in the name must come out escaped, and the fingerprint is the last key.
  EXPECT_EQ(te::code_request_body(te::EnrollmentKind::Host, "PC \"1\"", "d", std::string("f")).view(),
            "{\"version\":1,\"kind\":\"host\",\"name\":\"PC \\\"1\\\"\",\"credential_sha256\":\"d\","
            "\"capability\":\"managed-session-auth-v1\",\"host_fingerprint\":\"f\"}");
  // Without a fingerprint the key is left out entirely; it is not sent as null or as an empty
  // string.
  EXPECT_EQ(te::code_request_body(te::EnrollmentKind::Viewer, "L", "d", std::nullopt).view(),
            "{\"version\":1,\"kind\":\"viewer\",\"name\":\"L\",\"credential_sha256\":\"d\","
            "\"capability\":\"managed-session-auth-v1\"}");
  EXPECT_EQ(te::email_login_body("a@b", "L", "d").view(),
            "{\"version\":1,\"email\":\"a@b\",\"name\":\"L\",\"credential_sha256\":\"d\","
            "\"capability\":\"managed-session-auth-v1\"}");
  const qv::Secret code("abc");
  // Of the three bodies built from the device code, only this one carries a version.
  EXPECT_EQ(te::token_request_body(code).view(), "{\"version\":1,\"device_code\":\"abc\"}");
  EXPECT_EQ(te::computer_request_body(code).view(), "{\"device_code\":\"abc\"}");
  EXPECT_EQ(te::registration_key_body(code, qv::Secret("k")).view(),
            "{\"device_code\":\"abc\",\"registration_key\":\"k\"}");
}

// GoogleTest builds a new fixture object for each test, so time advanced in one test does not leak
// into the next.
class CodeReply : public ::testing::Test {
 protected:
  // The same number is the base of expires_at in reply(). The two must change together, or the
  // offset passed there is no longer the lifetime the check sees.
  void SetUp() override { clock_.set_wall(std::chrono::system_clock::time_point(1'700'000'000'000ms)); }
  // Builds a reply that is acceptable apart from its expiry, which is the given offset from the
  // fixture's wall time: 604s gives 1'700'000'604'000. A refusal case then needs to alter just one
  // field.
  te::CodeResponse reply(std::chrono::milliseconds ahead) const {
    return te::CodeResponse{1, qv::Secret(std::string(64, 'd')), "ABCD-1234", "https://company.example/team/activate",
                            1'700'000'000'000 + ahead.count(), 3};
  }
  // The returned deadline goes on following clock_, as later advances show without the clock being
  // passed again, so clock_ has to outlive it.
  qv::Result<te::EnrollmentDeadline> check(const te::CodeResponse& r) const {
    return te::validate_code_response(r, authority_, clock_);
  }
  ManualClock clock_;
  te::Url authority_ = te::Url::parse("https://company.example").value();
};

TEST_F(CodeReply, LifetimeIsCappedAndMeasuredOnTheSleepClock) {
  auto shorter = check(reply(10s));
  ASSERT_TRUE(shorter);
  EXPECT_EQ(shorter->lifetime(), 10s);
  // 604 s is over the cap but still accepted and cut to 600 s. The refusal table has 606 s, which
  // is rejected outright, so the tolerance ends somewhere between them.
  auto deadline = check(reply(604s));
  ASSERT_TRUE(deadline) << options_message(deadline.error());
  EXPECT_EQ(deadline->lifetime(), 600s);
  EXPECT_EQ(deadline->remaining().value(), 600s);
  // Jumps 100'000'000 seconds ahead, far past expires_at. Wall time matters only when the reply is
  // checked; a deadline measured against it would now be over.
  clock_.set_wall(std::chrono::system_clock::time_point(1'800'000'000'000ms));
  EXPECT_EQ(deadline->remaining().value(), 600s) << "a wall clock change moves nothing";
  clock_.advance(599s);
  EXPECT_FALSE(deadline->expired().value());
  EXPECT_EQ(deadline->remaining().value(), 1s);
  // Brings the total to exactly 600 s. With nothing left the deadline counts as expired, and
  // remaining() gives an error instead of zero.
  clock_.advance(1s);
  EXPECT_TRUE(deadline->expired().value());
  EXPECT_EQ(options_message(deadline->remaining().error()), "the Team enrollment code expired before approval");
}

// Each case spoils one property of a passing reply. An expiry equal to the current time is already
// expired, while a negative one gets its own message. The verification address must match in both
// host and path. The lambdas capture because reply() is a member of the fixture.
TEST_F(CodeReply, RefusalTable) {
  struct Case {
    const char* what;
    te::CodeResponse reply;
    std::string expected;
  } cases[] = {
      {"606 s", reply(606s), "Team enrollment response contained an invalid expiration"},
      {"now", reply(0s), "Team enrollment code is already expired"},
      {"negative", [&] { auto r = reply(1s); r.expires_at = -1; return r; }(), "invalid Team enrollment expiration"},
      {"version", [&] { auto r = reply(1s); r.version = 2; return r; }(), "unsupported Team enrollment response version"},
      {"device code", [&] { auto r = reply(1s); r.device_code = qv::Secret(std::string(64, 'D')); return r; }(),
       "device_code must be 64 lowercase hexadecimal characters"},
      {"user code", [&] { auto r = reply(1s); r.user_code = "abcd-1234"; return r; }(),
       "Team enrollment response contained an invalid user code"},
      {"interval", [&] { auto r = reply(1s); r.interval = 5; return r; }(),
       "Team enrollment response contained an invalid polling interval"},
      {"other host", [&] { auto r = reply(1s); r.verification_uri = "https://evil.example/team/activate"; return r; }(),
       "Team enrollment response contained an untrusted verification URL"},
      {"other path", [&] { auto r = reply(1s); r.verification_uri = "https://company.example/activate"; return r; }(),
       "Team enrollment response contained an untrusted verification URL"},
      {"unparsable", [&] { auto r = reply(1s); r.verification_uri = "::"; return r; }(),
       "Team enrollment response contained an invalid verification URL: "},
  };
  for (const auto& c : cases) {
    auto r = check(c.reply);
    ASSERT_FALSE(r) << c.what;
    EXPECT_TRUE(options_message(r.error()).starts_with(c.expected)) << c.what << ": " << options_message(r.error());
  }
}

TEST(EnrollmentApproval, ValidationTable) {
  // Both results stay in named variables because the cases below hold references to them.
  const auto host = te::ValidatedOptions::from(host_options()).value();
  const auto viewer = te::ValidatedOptions::from(viewer_options()).value();
  const te::ApprovalResponse good{1, "approved", te::EnrollmentKind::Host, "dev-1", "ws-1", kFp};
  EXPECT_TRUE(te::validate_approval(good, host, kFp));
  // A viewer approval is valid without workspace and fingerprint, and there is no local
  // fingerprint to compare.
  EXPECT_TRUE(te::validate_approval({1, "approved", te::EnrollmentKind::Viewer, "dev", {}, {}}, viewer, {}));
  std::string other_fp = kFp;
  // Still 64 lowercase hexadecimal characters, differing in the last one only, so it passes the
  // form check and fails just the comparison with the local identity.
  other_fp.back() = 'd';
  struct Case {
    te::ApprovalResponse approval;
    const te::ValidatedOptions& options;
    std::string expected;
  } cases[] = {
      {{1, "Approved", te::EnrollmentKind::Host, "d", "w", kFp}, host,
       "Team enrollment approval metadata did not match this request"},
      {{1, "approved", te::EnrollmentKind::Viewer, "d", {}, {}}, host,
       "Team enrollment approval metadata did not match this request"},
      {{1, "approved", te::EnrollmentKind::Host, "d/1", "w", kFp}, host, "--returned device id is invalid"},
      {{1, "approved", te::EnrollmentKind::Viewer, "d", "w", {}}, viewer,
       "Team viewer approval contained unexpected host metadata"},
      {{1, "approved", te::EnrollmentKind::Host, "d", {}, kFp}, host, "Team host approval omitted its workspace"},
      {{1, "approved", te::EnrollmentKind::Host, "d", "w.1", kFp}, host, "--returned workspace id is invalid"},
      {{1, "approved", te::EnrollmentKind::Host, "d", "w", {}}, host, "Team host approval omitted its fingerprint"},
      {{1, "approved", te::EnrollmentKind::Host, "d", "w", std::string(64, 'C')}, host,
       "returned host fingerprint must be 64 lowercase hexadecimal characters"},
      {{1, "approved", te::EnrollmentKind::Host, "d", "w", other_fp}, host,
       "Team host approval fingerprint did not match the local identity"},
  };
  for (const auto& c : cases) {
    // The local fingerprint is passed for the viewer row too; that row is refused because of its
    // workspace.
    auto r = te::validate_approval(c.approval, c.options, kFp);
    ASSERT_FALSE(r) << c.expected;
    // The whole message must match here, unlike the prefix comparison in the other tables.
    EXPECT_EQ(options_message(r.error()), c.expected);
  }
}

TEST(LeaseClock, SamplesAndDifferences) {
  // One nanosecond below zero is enough to be refused, although it is far less than a whole
  // second.
  EXPECT_EQ(options_message(lc::ClockSample::from(-1ns).error()), "invalid continuous lease clock seconds");
  const auto a = lc::ClockSample::from(5s + 900ms).value();
  const auto b = lc::ClockSample::from(7s + 100ms).value();
  // The later sample comes first. Its fraction is the smaller one, 100 ms against 900 ms, so the
  // subtraction has to borrow a second: 7.1 s - 5.9 s = 1.2 s.
  EXPECT_EQ(lc::ClockSample::duration_since(b, a).value(), 1200ms);
  // Swapped samples give an error, not a negative duration.
  EXPECT_EQ(options_message(lc::ClockSample::duration_since(a, b).error()), "continuous lease clock moved backwards");
  EXPECT_TRUE(lc::ClockSample::now());
}

}  // namespace
