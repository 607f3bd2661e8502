// Personal Host registration against the account service stand-in, in a profile of its
// own (QUORVEL_PROFILE_DIR is resolved once: CTest runs each case in its own process).
#include "qv_stream/personal_host.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "qv_net/origins.hpp"
#include "qv_stream/account.hpp"
#include "testsupport/account_service.hpp"
#include "testsupport/manual_clock.hpp"
#include "testsupport/temp_dir.hpp"
#include "testsupport/test_names.hpp"

namespace ph = qv_stream::personal_host;
namespace account = qv_stream::account;
namespace login = qv_signal::login;
namespace fs = std::filesystem;
using testsupport::StandInReply;

namespace {

constexpr std::string_view kEmail = "a@example.com";
constexpr std::string_view kViewer = "viewer-a";
const std::string kDirectory(qv_net::kHostedDirectory);

// lstat does not follow a symbolic link, so a link reports its own mode. The mask drops the file
// type bits. A path that cannot be read gives 0, which fails a comparison with 0600 or 0700.
mode_t mode_of(const fs::path& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The members are public because the lambdas of PendingCase, which lie outside the class, call
// them.
class PersonalHost : public ::testing::Test {
 public:
  // The profile variable has to be set before any call that looks up the profile. The viewer token
  // must be known to the service before a binding or an approval is asked for with it.
  void SetUp() override {
    ASSERT_EQ(::setenv("QUORVEL_PROFILE_DIR", profile_.path().c_str(), 1), 0);
    service().add_token(std::string(kViewer), "viewer", std::string(kEmail));
  }

  testsupport::AccountService& service() { return standin_.service; }
  fs::path config() const { return profile_ / "config"; }
  fs::path pending() const { return config() / "personal-host-pending.json"; }

  // The arguments never change, so attempts differ only by what is on disk, what the service
  // answers and the clock.
  qv::Result<ph::Registration> attempt() { return ph::register_host(kDirectory, kViewer, "desk", {}, clock_); }
  // A failed lookup is recorded as a test failure and gives an empty binding, so the caller still
  // runs on. The error text is evaluated only when the expectation fails.
  ph::ViewerBinding binding() {
    auto b = ph::viewer_binding(kDirectory, kViewer);
    EXPECT_TRUE(b) << b.error().to_string();
    return b.value_or(ph::ViewerBinding{});
  }
  std::size_t codes_requested() const { return standin_.service.requests_to("/v1/device/code").size(); }
  // Empty both when the lookup fails and when no credential is saved; a caller cannot tell the two
  // apart.
  std::string saved_host() const {
    auto t = account::strict_token_for(login::CredentialKind::Host);
    return t && *t ? std::string((*t)->view()) : std::string();
  }
  // A pending record of the signed-in account, valid `ttl` seconds from now.
  void write_pending(std::int64_t ttl, std::uint8_t version = 1, unsigned mode = 0600) {
    // Taking the binding from the service makes the record match the signed-in account, so only
    // the expiry, version or mode can speak against it.
    const ph::ViewerBinding b = binding();
    // The sum is signed because `ttl` may be negative: -5 gives an expiry five seconds before the
    // clock's time. The code "dc-old" marks the record, so a test can tell whether it was
    // replaced.
    ph::Pending p{version, b.directory, b.viewer_device_id, b.viewer_org_id, "dc-old",
                  static_cast<std::uint64_t>(static_cast<std::int64_t>(ph::now(clock_)) + ttl)};
    testsupport::write_file(pending(), *p.to_json(), mode);
  }

  testsupport::AccountStandIn standin_;
  testsupport::TempDir profile_;
  testsupport::ManualClock clock_;
};

// Three attempts in one profile: refused at limit 0, granted at limit 1 with the code kept on
// disk, then answered from the saved credential once the grant is committed.
TEST_F(PersonalHost, AHostLimitRefusalKeepsTheCodeForTheNextAttempt) {
  service().set_host_limit(std::string(kEmail), 0);
  auto refused = attempt();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(ph::host_limit_reached(refused.error()));
  EXPECT_EQ(refused.error().to_string(), "This account has reached its Personal Host limit.");
  const ph::ViewerBinding b = binding();
  // The text stops inside the device code, whose rest the service chooses. With the ending checked
  // below, it pins the member order and the compact form of the record.
  const std::string record = R"({"version":1,"directory":"wss://quorvel.example","viewer_device_id":")" +
                             b.viewer_device_id + R"(","viewer_org_id":"org-a@example.com","device_code":"dc-)";
  EXPECT_TRUE(testsupport::read_file(pending()).starts_with(record)) << testsupport::read_file(pending());
  EXPECT_TRUE(testsupport::read_file(pending()).ends_with(R"(","expires_at":1800000600})"));
  EXPECT_EQ(mode_of(pending()), 0600u);
  EXPECT_EQ(mode_of(config()), 0700u);
  EXPECT_EQ(saved_host(), "") << "a refusal saves nothing";

  service().set_host_limit(std::string(kEmail), 1);
  auto granted = attempt();
  ASSERT_TRUE(granted) << granted.error().to_string();
  EXPECT_EQ(codes_requested(), 1u) << "the pending code is approved, no new one asked for";
  const auto approvals = service().requests_to("/v1/device/personal-host/approve");
  ASSERT_EQ(approvals.size(), 2u);
  // Equal bodies show that the second approval named the same device code as the refused one.
  EXPECT_EQ(approvals[0].body, approvals[1].body);
  EXPECT_EQ(approvals[1].headers.at("authorization"), "Bearer viewer-a");
  EXPECT_EQ(service().requests_to("/v1/device/code").at(0).body, R"({"name":"desk","kind":"host"})");
  // No credential was saved before this grant; the third attempt below does report one.
  EXPECT_FALSE(granted->previous);
  EXPECT_EQ(granted->binding, b);
  EXPECT_TRUE(fs::exists(pending())) << "register_host never removes the record";

  // Copied first, because the next line moves the registration away.
  const std::string token(granted->issued.token.view());
  ASSERT_TRUE(ph::commit_registration(std::move(*granted), b));
  EXPECT_EQ(saved_host(), token);
  EXPECT_FALSE(fs::exists(pending()));

  // Registered already: the saved credential comes back without a code or an approval.
  auto again = attempt();
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_EQ(again->issued.token.view(), token);
  ASSERT_TRUE(again->previous);
  EXPECT_EQ(again->previous->view(), token);
  EXPECT_EQ(again->issued.device->name, "desk");
  EXPECT_EQ(again->issued.device->kind, login::CredentialKind::Host);
  EXPECT_EQ(codes_requested(), 1u);
  EXPECT_EQ(service().requests_to("/v1/device/personal-host/approve").size(), 2u);
  ASSERT_TRUE(ph::commit_registration(std::move(*again), b)) << "saved again over itself";
  EXPECT_EQ(saved_host(), token);
}

// What a pending record already on disk does to the next registration.
struct PendingCase {
  std::string what;
  // Runs in the test body, after SetUp has set the profile, so it can already write into the
  // configuration directory.
  std::function<void(PersonalHost&)> arrange;
  std::string error;  // empty: a new code is requested and the record rewritten
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one of PersonalHost.
class PendingRecord : public PersonalHost, public ::testing::WithParamInterface<PendingCase> {};

TEST_P(PendingRecord, IsReusedIgnoredOrRefused) {
  GetParam().arrange(*this);
  // A link leaves this empty, which skips the unchanged check further down for that case.
  const std::string before = fs::is_symlink(pending()) ? std::string() : testsupport::read_file(pending());
  auto r = attempt();
  if (!GetParam().error.empty()) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), GetParam().error);
    // The refusal comes before the service is asked for a code or an approval.
    EXPECT_EQ(codes_requested(), 0u);
    EXPECT_TRUE(service().requests_to("/v1/device/personal-host/approve").empty());
    if (!before.empty()) {
      EXPECT_EQ(testsupport::read_file(pending()), before) << "refused, never repaired";
    }
    return;
  }
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(codes_requested(), 1u);
  // Nothing was committed, so the record of the new code must still be there to load.
  auto record = ph::load_pending();
  ASSERT_TRUE(record && *record);
  EXPECT_NE((*record)->device_code, "dc-old");
  EXPECT_EQ((*record)->expires_at, 1'800'000'600u);
}

// The first four records are passed over and replaced, the other five stop the registration. A ttl
// of 0 makes the expiry equal to the current time, which already counts as expired.
INSTANTIATE_TEST_SUITE_P(
    PersonalHost, PendingRecord,
    ::testing::Values(
        PendingCase{"expiring this very second", [](PersonalHost& f) { f.write_pending(0); }, ""},
        PendingCase{"already expired", [](PersonalHost& f) { f.write_pending(-5); }, ""},
        PendingCase{"of another version", [](PersonalHost& f) { f.write_pending(300, 2); }, ""},
        PendingCase{"of another account",
                    [](PersonalHost& f) {
                      // The expiry is the largest 64-bit unsigned value, so the record is ignored
                      // for its account and not for its age. Neither that number nor the unknown
                      // member "extra" may turn into a parse error.
                      testsupport::write_file(f.pending(),
                                              R"({"version":1,"directory":"wss://quorvel.example","viewer_device_id":"x",)"
                                              R"("viewer_org_id":"org-b@example.com","device_code":"dc-old","expires_at":)"
                                              R"(18446744073709551615,"extra":true})");
                    },
                    ""},
        PendingCase{"readable by the group", [](PersonalHost& f) { f.write_pending(300, 1, 0640); },
                    "Personal Host retry state is not private"},
        PendingCase{"a symbolic link",
                    [](PersonalHost& f) {
                      // The record is valid before it is moved, so the link is the only thing left
                      // to refuse.
                      f.write_pending(300);
                      fs::rename(f.pending(), f.pending().parent_path() / "elsewhere.json");
                      // The relative target resolves against the link's own folder, where the
                      // record was just moved.
                      fs::create_symlink("elsewhere.json", f.pending());
                    },
                    "Personal Host retry state is unsafe"},
        PendingCase{"larger than 8192 bytes",
                    [](PersonalHost& f) { testsupport::write_file(f.pending(), std::string(8193, ' ')); },
                    "Personal Host retry state is unsafe"},
        PendingCase{"missing its code",
                    [](PersonalHost& f) {
                      // The record is also long expired and names another directory, yet the
                      // missing member is what gets reported: parsing comes before any check that
                      // would ignore the record.
                      testsupport::write_file(f.pending(),
                                              R"({"version":1,"directory":"d","viewer_device_id":"x",)"
                                              R"("viewer_org_id":"o","expires_at":1})");
                    },
                    "missing field `device_code`"},
        PendingCase{"with a repeated member",
                    [](PersonalHost& f) {
                      // Both members hold the same value, so the repetition alone is refused.
                      testsupport::write_file(f.pending(),
                                              R"({"version":1,"version":1,"directory":"d","viewer_device_id":"x",)"
                                              R"("viewer_org_id":"o","device_code":"c","expires_at":1})");
                    },
                    "duplicate field `version`"}),
    testsupport::NameFromWhat());

}  // namespace
