// Personal Host registration against the account service stand-in, in the program's one
// profile (QUORVEL_PROFILE_DIR is resolved once per process), emptied for each case.
#include "qv_stream/personal_host.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "qv_net/origins.hpp"
#include "qv_stream/account.hpp"
#include "testsupport/host_runtime.hpp"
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
constexpr std::string_view kPersonalViewer = "viewer-a";
const std::string kPersonalDirectory(qv_net::kHostedDirectory);

// lstat describes a symbolic link itself, not its target. The mask drops the file type but keeps
// the set-id and sticky bits. A missing path gives 0, so a comparison with 0600 or 0700 fails
// plainly for it.
mode_t personal_mode_of(const fs::path& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The members are public because the arrange functions of PendingCase are lambdas outside the
// class that call pending() and write_pending() on the fixture.
class PersonalHost : public ::testing::Test {
 public:
  void SetUp() override {
    service().add_token(std::string(kPersonalViewer), "viewer", std::string(kEmail));
  }

  testsupport::AccountService& service() { return standin_.service; }
  fs::path config() const { return testsupport::host_runtime().config; }
  fs::path pending() const { return config() / "personal-host-pending.json"; }

  // Registers without committing. After a success the credential exists only in the returned
  // Registration, and the pending record stays on disk until commit_registration takes the result.
  qv::Result<ph::Registration> attempt() { return ph::register_host(kPersonalDirectory, kPersonalViewer, "desk", {}, clock_); }
  // Uses EXPECT because ASSERT can only be used in a function returning void. After a failure the
  // case goes on with an empty binding, already marked as failed.
  ph::ViewerBinding binding() {
    auto b = ph::viewer_binding(kPersonalDirectory, kPersonalViewer);
    EXPECT_TRUE(b) << b.error().to_string();
    return b.value_or(ph::ViewerBinding{});
  }
  // Tells a reused code from a new one: reusing a pending record leaves this count unchanged.
  std::size_t codes_requested() const { return standin_.service.requests_to("/v1/device/code").size(); }
  // A failed read and an absent credential both come back as an empty string, so an expected ""
  // means that no Host credential could be obtained.
  std::string saved_host() const {
    auto t = account::strict_token_for(login::CredentialKind::Host);
    return t && *t ? std::string((*t)->view()) : std::string();
  }
  // A pending record of the signed-in account, valid `ttl` seconds from now.
  void write_pending(std::int64_t ttl, std::uint8_t version = 1, unsigned mode = 0600) {
    // The binding is that of the signed-in Viewer, so the record fits the next attempt unless the
    // caller spoils it through the lifetime, the version or the file mode.
    const ph::ViewerBinding b = binding();
    // The code dc-old marks the record as the arranged one. The sum is done in signed arithmetic
    // so that a negative lifetime works: -5 gives an expiry five seconds before the clock's
    // present time.
    ph::Pending p{version, b.directory, b.viewer_device_id, b.viewer_org_id, "dc-old",
                  static_cast<std::uint64_t>(static_cast<std::int64_t>(ph::now(clock_)) + ttl)};
    testsupport::write_file(pending(), *p.to_json(), mode);
  }

  testsupport::EmptyHostRuntime empty_profile_;
  testsupport::AccountStandIn standin_;
  // Time comes from here, and no case moves it, which is why an expiry such as 1800000600 can be
  // compared exactly.
  testsupport::ManualClock clock_;
};

TEST_F(PersonalHost, AHostLimitRefusalKeepsTheCodeForTheNextAttempt) {
  // With a limit of 0 the refusal comes at the approval, after the code was requested and
  // recorded. That is the moment at which the record has to survive.
  service().set_host_limit(std::string(kEmail), 0);
  auto refused = attempt();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(ph::host_limit_reached(refused.error()));
  EXPECT_EQ(refused.error().to_string(), "This account has reached its Personal Host limit.");
  const ph::ViewerBinding b = binding();
  // The rest of the device code is chosen by the service, so the record is compared in two pieces:
  // everything up to dc- here, and everything from the code's closing quote on below.
  const std::string record = R"({"version":1,"directory":"wss://quorvel.example","viewer_device_id":")" +
                             b.viewer_device_id + R"(","viewer_org_id":"org-a@example.com","device_code":"dc-)";
  EXPECT_TRUE(testsupport::read_file(pending()).starts_with(record)) << testsupport::read_file(pending());
  EXPECT_TRUE(testsupport::read_file(pending()).ends_with(R"(","expires_at":1800000600})"));
  EXPECT_EQ(personal_mode_of(pending()), 0600u);
  EXPECT_EQ(personal_mode_of(config()), 0700u);
  EXPECT_EQ(saved_host(), "") << "a refusal saves nothing";

  service().set_host_limit(std::string(kEmail), 1);
  auto granted = attempt();
  ASSERT_TRUE(granted) << granted.error().to_string();
  EXPECT_EQ(codes_requested(), 1u) << "the pending code is approved, no new one asked for";
  const auto approvals = service().requests_to("/v1/device/personal-host/approve");
  // One approval is the refused one, the other the granted one. Equal bodies show that the second
  // attempt sent the same device code again.
  ASSERT_EQ(approvals.size(), 2u);
  EXPECT_EQ(approvals[0].body, approvals[1].body);
  EXPECT_EQ(approvals[1].headers.at("authorization"), "Bearer viewer-a");
  EXPECT_EQ(service().requests_to("/v1/device/code").at(0).body, R"({"name":"desk","kind":"host"})");
  EXPECT_FALSE(granted->previous);
  EXPECT_EQ(granted->binding, b);
  EXPECT_TRUE(fs::exists(pending())) << "register_host never removes the record";

  // Copied before the registration is moved into commit_registration, because the view refers to
  // storage that belongs to the registration.
  const std::string token(granted->issued.token.view());
  ASSERT_TRUE(ph::commit_registration(std::move(*granted), b));
  EXPECT_EQ(saved_host(), token);
  EXPECT_FALSE(fs::exists(pending()));

  // Registered already: the saved credential comes back without a code or an approval.
  auto again = attempt();
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_EQ(again->issued.token.view(), token);
  // The saved credential is returned both as the issued one and as the previous one. With it the
  // commit may write over the existing Host, whereas a Host that appeared after the registration
  // is refused in AHostSavedMeanwhileIsNotReplaced.
  ASSERT_TRUE(again->previous);
  EXPECT_EQ(again->previous->view(), token);
  EXPECT_EQ(again->issued.device->name, "desk");
  EXPECT_EQ(again->issued.device->kind, login::CredentialKind::Host);
  EXPECT_EQ(codes_requested(), 1u);
  EXPECT_EQ(service().requests_to("/v1/device/personal-host/approve").size(), 2u);
  ASSERT_TRUE(ph::commit_registration(std::move(*again), b)) << "saved again over itself";
  EXPECT_EQ(saved_host(), token);
}

TEST_F(PersonalHost, AManagedHostPolicyStopsItBeforeAnyRequest) {
  // A record with 300 seconds left would let a registration go straight to the approval, so the
  // refusal is tested where the least work remains to be done.
  write_pending(300);
  const std::string before = testsupport::read_file(pending());
  // Counted after write_pending, whose call to binding() may send requests of its own. Only what
  // attempt() sends must be absent.
  const std::size_t requests = service().requests().size();
  testsupport::write_file(config() / "managed-host.json",
                          R"({"version":1,"authority":"https://company.example","workspace_id":"ws","host_id":"h",)"
                          R"("host_token":")" + std::string(64, 'a') + R"(","host_fingerprint":")" +
                              std::string(64, '0') + "\"}");
  auto r = attempt();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Personal hosting is unavailable while a managed Host policy is installed");
  EXPECT_EQ(service().requests().size(), requests);
  EXPECT_EQ(testsupport::read_file(pending()), before);
}

// Credentials that stop a registration until the user removes them.
struct CredentialCase {
  // The case's name is made from this text. GoogleTest wants distinct names within one suite, so
  // two cases must not share a description.
  std::string what;
  std::string signed_in_kind;  // of the credential passed as the Viewer
  std::string saved_kind;      // of the saved "host-token" (empty: none), of another account when `other`
  bool other_account;
  std::string error;
};

// Joins the parameter to PersonalHost instead of using TestWithParam, so the cases keep the
// fixture's profile, service and SetUp.
class CredentialRefusal : public PersonalHost, public ::testing::WithParamInterface<CredentialCase> {};

// Each of these refusals comes before a code is requested, so there is nothing to retry and no
// record may appear.
TEST_P(CredentialRefusal, NamesTheCredential) {
  const auto& c = GetParam();
  service().add_token("signed-in", c.signed_in_kind, std::string(kEmail));
  if (!c.saved_kind.empty()) {
    service().add_token("saved", c.saved_kind, c.other_account ? "b@example.com" : std::string(kEmail));
    // The credential goes into the Host slot whatever its kind. In the second case the service
    // knows it as a Viewer, so the slot it was saved in does not decide what it is.
    ASSERT_TRUE(account::save_token_for(login::CredentialKind::Host, "saved"));
  }
  // Called directly because attempt() passes the ordinary Viewer credential, while here the
  // signed-in one is itself part of the case.
  auto r = ph::register_host(kPersonalDirectory, "signed-in", "desk", {}, clock_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), c.error);
  EXPECT_EQ(codes_requested(), 0u);
  EXPECT_FALSE(fs::exists(pending()));
}

INSTANTIATE_TEST_SUITE_P(
    PersonalHost, CredentialRefusal,
    ::testing::Values(CredentialCase{"signed in with a Host credential", "host", "", false,
                                     "the signed-in credential is not a Viewer"},
                      CredentialCase{"a Viewer saved as the Host", "viewer", "viewer", false,
                                     "the saved credential is not a Host"},
                      CredentialCase{"a Host of another account saved", "viewer", "host", true,
                                     "a Host credential for another account already exists"}),
    testsupport::NameFromWhat());

// An approval whose issued Host does not hold up.
struct IssuedCase {
  std::string what;
  std::string device;  // the "device" member of the approval, for a credential of the account
  std::string error;
};

class IssuedRefusal : public PersonalHost, public ::testing::WithParamInterface<IssuedCase> {};

TEST_P(IssuedRefusal, KeepsTheCodeForARetry) {
  // The issued credential is a real Host of the right account. Only the device description beside
  // it in the scripted approval is wrong, so the refusal has to come from checking that
  // description.
  service().add_token("issued", "host", std::string(kEmail));
  service().script("/v1/device/personal-host/approve",
                   {StandInReply::json(201, R"({"token":"issued","device":)" + GetParam().device + "}")});
  auto r = attempt();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), GetParam().error);
  EXPECT_EQ(saved_host(), "");
  auto record = ph::load_pending();
  // Two levels are tested: the load must succeed, and it must have found a record.
  ASSERT_TRUE(record && *record) << "the record survives a failed check";
}

// The second case keeps the right organisation and changes only the id, so a check of the
// organisation alone would let it through.
INSTANTIATE_TEST_SUITE_P(
    PersonalHost, IssuedRefusal,
    ::testing::Values(
        IssuedCase{"another organisation", R"({"id":"dev-2","org_id":"org-b@example.com","name":"desk","kind":"host"})",
                   "the issued Host belongs to another account"},
        IssuedCase{"another device id", R"({"id":"dev-9","org_id":"org-a@example.com","name":"desk","kind":"host"})",
                   "the issued Host credential does not match its device description"}),
    testsupport::NameFromWhat());

// What commit_registration refuses, saving nothing.
struct CommitCase {
  std::string what;
  // Runs on a registration that succeeded and a binding that matches it, so the one thing it
  // changes is the reason for the refusal.
  std::function<void(ph::Registration&, ph::ViewerBinding&)> change;
  std::string error;
};

class CommitRefusal : public PersonalHost, public ::testing::WithParamInterface<CommitCase> {};

TEST_P(CommitRefusal, SavesNothing) {
  auto r = attempt();
  ASSERT_TRUE(r) << r.error().to_string();
  // Stands for the account signed in at the time of the commit, which is compared with the one the
  // registration was made for.
  ph::ViewerBinding current = binding();
  GetParam().change(*r, current);
  auto st = ph::commit_registration(std::move(*r), current);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().to_string(), GetParam().error);
  EXPECT_EQ(saved_host(), "");
  // A refused commit leaves the record, so the code is still there for another attempt.
  EXPECT_TRUE(fs::exists(pending()));
}

// The first case changes only the Viewer's device id. The organisation still matches, which shows
// that the same organisation is not enough to count as the same account.
INSTANTIATE_TEST_SUITE_P(
    PersonalHost, CommitRefusal,
    ::testing::Values(
        CommitCase{"another account signed in", [](ph::Registration&, ph::ViewerBinding& b) { b.viewer_device_id = "x"; },
                   "the signed-in account changed during Host registration"},
        CommitCase{"no device description", [](ph::Registration& r, ph::ViewerBinding&) { r.issued.device.reset(); },
                   "the Personal Host response has no device"},
        CommitCase{"a Viewer description",
                   [](ph::Registration& r, ph::ViewerBinding&) { r.issued.device->kind = login::CredentialKind::Viewer; },
                   "the issued credential is not a Host"},
        CommitCase{"a description of another organisation",
                   [](ph::Registration& r, ph::ViewerBinding&) { r.issued.device->org_id = "org-b"; },
                   "the issued Host belongs to another account"}),
    testsupport::NameFromWhat());

TEST_F(PersonalHost, AHostSavedMeanwhileIsNotReplaced) {
  auto r = attempt();
  ASSERT_TRUE(r) << r.error().to_string();
  // Saved between the registration and its commit. The registration began with no Host saved, so
  // the commit must notice the new one and keep it instead of overwriting it.
  ASSERT_TRUE(account::save_token_for(login::CredentialKind::Host, "meanwhile"));
  EXPECT_FALSE(ph::commit_registration(std::move(*r), binding()));
  EXPECT_EQ(saved_host(), "meanwhile");
  EXPECT_TRUE(fs::exists(pending()));
}

TEST_F(PersonalHost, TheRecordDirectoryMustBePrivate) {
  const login::DeviceCode code{"dc-1", "U", "https://quorvel.example/activate", 600, 1};
  // The profile the folder goes in exists only once an earlier case of the program used it.
  fs::create_directories(config().parent_path());
  // Requiring success also proves that the directory did not exist before, since mkdir fails on an
  // existing one.
  ASSERT_EQ(::mkdir(config().c_str(), 0770), 0);
  // mkdir's mode is reduced by the umask: with 022, 0770 would become 0750. chmod sets the exact
  // bits that are compared below.
  ASSERT_EQ(::chmod(config().c_str(), 0770), 0);
  auto loose = ph::persist_pending(binding(), code, clock_);
  ASSERT_FALSE(loose);
  EXPECT_EQ(loose.error().to_string(), "Personal Host retry directory is not private");
  EXPECT_FALSE(fs::exists(pending()));
  EXPECT_EQ(personal_mode_of(config()), 0770u) << "refused, never repaired";

  // Removes only an empty directory, which it still is because the refused call wrote nothing. The
  // name is then free for the link.
  fs::remove(config());
  testsupport::TempDir elsewhere;
  fs::create_symlink(elsewhere.path(), config());
  auto linked = ph::persist_pending(binding(), code, clock_);
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().to_string(), "Personal Host retry directory is unsafe");
}

TEST_F(PersonalHost, ARecordsExpirySaturates) {
  // Added to the present time in 64 bits, this lifetime would wrap round to one second before now,
  // and the new record would count as expired at once.
  login::DeviceCode code{"dc-1", "U", "https://quorvel.example/activate", std::numeric_limits<std::uint64_t>::max(), 1};
  // A made-up binding with one-letter values makes the whole file predictable, so it can be
  // compared byte for byte below.
  ASSERT_TRUE(ph::persist_pending({"d", "v", "o"}, code, clock_));
  auto record = ph::load_pending();
  ASSERT_TRUE(record && *record);
  EXPECT_EQ((*record)->expires_at, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(testsupport::read_file(pending()),
            R"({"version":1,"directory":"d","viewer_device_id":"v","viewer_org_id":"o","device_code":"dc-1",)"
            R"("expires_at":18446744073709551615})");
  // The record's temporary file must be gone after a successful write, leaving only the finished
  // record under its own name.
  for (const auto& e : fs::directory_iterator(config()))
    EXPECT_FALSE(e.path().filename().string().starts_with(".personal-host-pending.json.tmp-")) << e.path();
}

// What a pending record already on disk does to the next registration.
struct PendingCase {
  std::string what;
  // Takes the fixture as an argument because the table is built before the fixture of any case
  // exists.
  std::function<void(PersonalHost&)> arrange;
  std::string error;  // empty: a new code is requested and the record rewritten
};

class PendingRecord : public PersonalHost, public ::testing::WithParamInterface<PendingCase> {};

TEST_P(PendingRecord, IsReusedIgnoredOrRefused) {
  GetParam().arrange(*this);
  // For the symbolic link the text stays empty, which also skips the byte comparison after the
  // refusal.
  const std::string before = fs::is_symlink(pending()) ? std::string() : testsupport::read_file(pending());
  auto r = attempt();
  if (!GetParam().error.empty()) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), GetParam().error);
    // A record that cannot be accepted ends the attempt. It is not treated as absent, which would
    // have led to a new code.
    EXPECT_EQ(codes_requested(), 0u);
    EXPECT_TRUE(service().requests_to("/v1/device/personal-host/approve").empty());
    if (!before.empty()) {
      EXPECT_EQ(testsupport::read_file(pending()), before) << "refused, never repaired";
    }
    return;
  }
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(codes_requested(), 1u);
  auto record = ph::load_pending();
  ASSERT_TRUE(record && *record);
  // The arranged code would still be here if the record had been reused. The expiry below likewise
  // belongs to the newly requested code.
  EXPECT_NE((*record)->device_code, "dc-old");
  EXPECT_EQ((*record)->expires_at, 1'800'000'600u);
}

// A record that does not apply is replaced: expired, of another version or of another account. One
// whose file or format is wrong stops the registration. An expiry equal to the present second
// already counts as expired.
INSTANTIATE_TEST_SUITE_P(
    PersonalHost, PendingRecord,
    ::testing::Values(
        PendingCase{"expiring this very second", [](PersonalHost& f) { f.write_pending(0); }, ""},
        PendingCase{"already expired", [](PersonalHost& f) { f.write_pending(-5); }, ""},
        PendingCase{"of another version", [](PersonalHost& f) { f.write_pending(300, 2); }, ""},
        PendingCase{"of another account",
                    [](PersonalHost& f) {
                      // The largest possible expiry rules out age as the reason for ignoring this
                      // record, and the extra member shows that unknown members do not make it an
                      // error.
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
                      f.write_pending(300);
                      // The valid private record moves aside within the same directory, where the
                      // relative link finds it. The content is therefore good, and the link itself
                      // is what gets refused.
                      fs::rename(f.pending(), f.pending().parent_path() / "elsewhere.json");
                      fs::create_symlink("elsewhere.json", f.pending());
                    },
                    "Personal Host retry state is unsafe"},
        PendingCase{"larger than 8192 bytes",
                    [](PersonalHost& f) { testsupport::write_file(f.pending(), std::string(8193, ' ')); },
                    "Personal Host retry state is unsafe"},
        PendingCase{"missing its code",
                    [](PersonalHost& f) {
                      // This record is also expired and of another directory, which alone would
                      // have it ignored. The error shows that the format is judged first.
                      testsupport::write_file(f.pending(),
                                              R"({"version":1,"directory":"d","viewer_device_id":"x",)"
                                              R"("viewer_org_id":"o","expires_at":1})");
                    },
                    "missing field `device_code`"},
        PendingCase{"with a repeated member",
                    [](PersonalHost& f) {
                      // Both versions are the same valid number, so the repetition alone causes
                      // the refusal.
                      testsupport::write_file(f.pending(),
                                              R"({"version":1,"version":1,"directory":"d","viewer_device_id":"x",)"
                                              R"("viewer_org_id":"o","device_code":"c","expires_at":1})");
                    },
                    "duplicate field `version`"}),
    testsupport::NameFromWhat());

}  // namespace
