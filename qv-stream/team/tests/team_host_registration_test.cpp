#include "qv_stream/team_host_registration.hpp"

#include <openssl/sha.h>
#include <sys/stat.h>

#include <atomic>
#include <mutex>

#include <gtest/gtest.h>

#include "qv/json.hpp"
#include "qv_stream/enrollment_files.hpp"
#include "qv_stream/team_host_launch.hpp"
#include "testsupport/error_text.hpp"
#include "testsupport/host_runtime.hpp"
#include "testsupport/http_stand_in.hpp"
#include "testsupport/temp_dir.hpp"

namespace th = qv_stream::team_host;
namespace ms = qv_stream::managed_session;
namespace te = qv_stream::team_enrollment;
namespace fs = std::filesystem;
using testsupport::StandInReply;
using testsupport::StandInRequest;
using Json = qv::json::Json;
using testsupport::error_of;

namespace {

// Hashes the raw file bytes, so formatting and the final newline count towards the digest too.
th::Digest sha256_of(const std::string& bytes) {
  th::Digest d{};
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d.data());
  return d;
}

// The Team directory's registration endpoint, answering as the test says.
class Registration : public ::testing::Test {
 protected:
  // The runtime directories are shared by the tests of this process, so each test resets them
  // before creating its own.
  void SetUp() override {
    const auto& rt = testsupport::host_runtime();
    testsupport::reset_host_runtime();
    fs::create_directories(rt.config);
    ::chmod(rt.config.c_str(), 0700);
    fs::create_directories(rt.session);
    policy_path_ = rt.config / "managed-host.json";
  }
  // A policy that passes validation. The fingerprint is upper case on purpose: results are
  // expected to carry it in lower case.
  Json policy(std::string token = std::string(64, 'a')) const {
    return Json{{"version", 1},          {"authority", server_.origin()},  {"workspace_id", "ws-1"},
                {"host_id", "host-1"}, {"host_token", std::move(token)}, {"host_fingerprint", std::string(64, 'B')}};
  }
  void write_policy(const Json& j) { testsupport::write_file(policy_path_, j.dump(2) + "\n"); }
  // Replaces reply and callback together; leaving out `during` clears the callback of an earlier
  // call.
  void answer(StandInReply reply, std::function<void()> during = {}) {
    std::lock_guard lock(mu_);
    reply_ = std::move(reply);
    during_ = std::move(during);
  }
  // The `extra` field shows that unknown fields in a reply are tolerated, whereas the policy file
  // refuses them.
  static StandInReply status(const char* s, const char* host = "host-1") {
    return StandInReply::json(200, Json{{"workspace_id", "ws-1"}, {"host_id", host}, {"status", s}, {"extra", 1}}.dump());
  }

  std::mutex mu_;
  StandInReply reply_ = status("active");  // Guarded by mu_
  std::function<void()> during_;         // Guarded by mu_
  std::vector<StandInRequest> seen_;     // Guarded by mu_
  // Declared after the lock and the state its handler uses, so those exist before a request can
  // arrive. The callback runs with mu_ held, between the request and its reply, so it must not
  // call answer(), which takes the same lock.
  testsupport::HttpStandIn server_{[this](const StandInRequest& r) {
    std::lock_guard lock(mu_);
    seen_.push_back(r);
    if (during_) during_();
    return reply_;
  }};
  fs::path policy_path_;
};

TEST_F(Registration, NoPolicyMeansNoRequest) {
  // A missing policy is a success holding an empty optional, not an error.
  auto r = th::check_host_registration();
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_FALSE(*r);
  EXPECT_TRUE(seen_.empty());
}

TEST_F(Registration, AnswersOfTheDirectory) {
  write_policy(policy());
  // Read back from disk, because the expected digest covers the exact bytes written.
  const th::Digest digest = sha256_of(testsupport::read_file(policy_path_));
  // A null `error` means a registration is expected with `status`. A 401 counts as Rejected
  // whatever its body, even 20000 bytes, while a 200 must be small enough, name the same host and
  // spell the status exactly.
  struct Case {
    const char* what;
    StandInReply reply;
    std::optional<th::RegistrationStatus> status;
    const char* error;
  } cases[] = {
      {"active", status("active"), th::RegistrationStatus::Active, nullptr},
      {"revoked", status("revoked"), th::RegistrationStatus::Revoked, nullptr},
      {"401 without JSON", StandInReply{401, "not json"}, th::RegistrationStatus::Rejected, nullptr},
      {"401 oversized", StandInReply{.status = 401, .oversize = 20000}, th::RegistrationStatus::Rejected, nullptr},
      {"500", StandInReply{500, "{}"}, std::nullopt, "registration status unavailable"},
      {"200 oversized", StandInReply{.status = 200, .oversize = 8193}, std::nullopt, "registration response too large"},
      {"another host", status("active", "host-2"), std::nullopt, "registration response identity mismatch"},
      {"Active", status("Active"), std::nullopt, "unknown registration status"},
  };
  for (auto& c : cases) {
    answer(c.reply);
    auto r = th::check_host_registration();
    if (c.error) {
      EXPECT_EQ(error_of(r), c.error) << c.what;
      continue;
    }
    ASSERT_TRUE(r && *r) << c.what << ": " << error_of(r);
    EXPECT_EQ((*r)->status, *c.status) << c.what;
    // The policy holds 64 times 'B'; the check returns the lower-case form.
    EXPECT_EQ((*r)->fingerprint, std::string(64, 'b'));
    EXPECT_EQ((*r)->digest, digest);
  }
  // The handler appends to seen_ under this lock.
  std::lock_guard lock(mu_);
  ASSERT_FALSE(seen_.empty());
  EXPECT_EQ(seen_.front().method, "GET");
  EXPECT_EQ(seen_.front().target, "/v2/host/registration");
  EXPECT_EQ(seen_.front().headers["authorization"], "Bearer " + std::string(64, 'a'));
}

TEST_F(Registration, AFileChangedDuringTheCheckIsNoAnswer) {
  write_policy(policy());
  const std::string bytes = testsupport::read_file(policy_path_);
  // Rewriting identical bytes in the middle of the request is accepted, so content decides and not
  // the act of writing.
  answer(status("revoked"), [&] { testsupport::write_file(policy_path_, bytes); });  // same bytes
  EXPECT_TRUE(th::check_host_registration());
  // The new token still has 64 characters, so the file stays valid and only the difference in
  // content can fail the check.
  answer(status("revoked"), [&] { write_policy(policy(std::string(63, 'a') + "c")); });
  EXPECT_EQ(error_of(th::check_host_registration()), "registration changed while checking");

  ::chmod(policy_path_.c_str(), 0644);
  // Also clears the callback above, which would otherwise rewrite the file during this check.
  answer(status("revoked"));
  const auto loose = th::check_host_registration();
  ASSERT_FALSE(loose);
  EXPECT_NE(loose.error().to_string().find("mode 0600 or stricter"), std::string::npos) << loose.error().to_string();
}

TEST_F(Registration, ResetRemovesOnlyWhatWasChecked) {
  write_policy(policy());
  answer(status("revoked"));
  const auto revoked = th::check_host_registration();
  ASSERT_TRUE(revoked && *revoked);

  // Fingerprint and digest are left empty here, yet the error is about the status: an active
  // registration is refused before any comparison.
  EXPECT_EQ(error_of(th::reset_rejected_host_registration(th::CheckedRegistration{.status = th::RegistrationStatus::Active})),
            "active registration cannot be reset");

  // The directory now yields Rejected where the caller saw Revoked. Both are refusals, but the
  // differing status alone stops the reset.
  answer(StandInReply{401, ""});
  EXPECT_EQ(error_of(th::reset_rejected_host_registration(**revoked)), "registration changed; check again before re-registering");
  EXPECT_TRUE(fs::exists(policy_path_));

  // Restores the matching answer, so the next two failures come only from the running host and the
  // held lock.
  answer(status("revoked"));
  {
    // A live process whose pid is in the capture lock stands for a running host.
    testsupport::IdleProcess host;
    testsupport::write_capture_lock(host.pid());
    EXPECT_EQ(error_of(th::reset_rejected_host_registration(**revoked)),
              "host process " + std::to_string(host.pid()) + " is already running");
    // Without this removal the next block could fail for the running host instead of the
    // enrollment lock.
    fs::remove(testsupport::host_runtime().capture_lock);
  }
  {
    auto held = te::EnrollmentLock::acquire(testsupport::host_runtime().config);
    ASSERT_TRUE(held);
    EXPECT_EQ(error_of(th::reset_rejected_host_registration(**revoked)),
              "another Team enrollment is already using this configuration directory");
    // Acquiring the run guard here shows that a reset failing on the enrollment lock gives back
    // the run lock.
    EXPECT_TRUE(th::ManagedHostRunGuard::acquire()) << "the failed reset left the run lock held";
  }
  EXPECT_TRUE(fs::exists(policy_path_));

  // Both obstacles are gone and the fresh answer matches, so the file is removed. Repeating the
  // reset finds no policy and reports a change.
  ASSERT_TRUE(th::reset_rejected_host_registration(**revoked));
  EXPECT_FALSE(fs::exists(policy_path_));
  EXPECT_EQ(error_of(th::reset_rejected_host_registration(**revoked)), "registration changed");
}

// Passes the fresh check in by hand, so each way it can disagree is tried without scripting the
// directory.
TEST_F(Registration, RemovalComparesTheFreshCheckAndTheFile) {
  write_policy(policy());
  answer(status("revoked"));
  const auto seen = th::check_host_registration();
  ASSERT_TRUE(seen && *seen);
  const th::CheckedRegistration expected = **seen;

  th::CheckedRegistration other_print = expected;
  // Turns "bbb..." into "cbb..." while status and digest still match, so the fingerprint alone
  // causes the refusal.
  other_print.fingerprint[0] = 'c';
  EXPECT_EQ(error_of(th::remove_checked_registration(policy_path_, expected, std::optional(other_print))),
            "registration changed; check again before re-registering");
  // An empty fresh check means the registration has gone, which has its own message.
  EXPECT_EQ(error_of(th::remove_checked_registration(policy_path_, expected, std::optional<th::CheckedRegistration>{})),
            "registration changed");
  // A failed fresh check passes its own error through, and the file stays.
  EXPECT_EQ(error_of(th::remove_checked_registration(policy_path_, expected, qv::Result<std::optional<th::CheckedRegistration>>(
                                                                                  std::unexpected(qv::Error("offline"))))),
            "offline");
  // The file changed after the fresh check.
  write_policy(policy(std::string(64, 'd')));
  // Both checks agree, but the file now holds a token of 'd's, so its digest no longer matches and
  // it is kept.
  EXPECT_EQ(error_of(th::remove_checked_registration(policy_path_, expected, seen)), "registration changed");
  EXPECT_TRUE(fs::exists(policy_path_));
}

TEST_F(Registration, PolicyFileRules) {
  struct Case {
    const char* what;
    std::function<void(Json&)> edit;
    const char* error;
  } cases[] = {
      {"extra key", [](Json& j) { j["x"] = 1; }, "invalid managed host configuration: unknown field `x`"},
      {"version 2", [](Json& j) { j["version"] = 2; }, "unsupported managed configuration version 2"},
      {"long workspace", [](Json& j) { j["workspace_id"] = std::string(129, 'w'); }, "invalid managed workspace_id"},
      {"dotted host", [](Json& j) { j["host_id"] = "a.b"; }, "invalid managed host_id"},
      {"short token", [](Json& j) { j["host_token"] = std::string(63, 'a'); }, "invalid managed host_token"},
      {"http name", [](Json& j) { j["authority"] = "http://localhost:1"; },
       "managed authority must use HTTPS (HTTP is only allowed for explicit localhost tests)"},
      {"path", [](Json& j) { j["authority"] = "https://team.quorvel.example/api"; }, "managed authority must not contain a path"},
      {"user", [](Json& j) { j["authority"] = "https://u@team.quorvel.example"; },
       "managed authority may not contain credentials, query, or fragment"},
      {"fingerprint", [](Json& j) { j["host_fingerprint"] = "zz"; },
       "host_fingerprint must be 64 hexadecimal characters: invalid hexadecimal value"},
  };
  // Each case edits a new valid policy, so exactly one rule is broken at a time.
  for (const auto& c : cases) {
    Json j = policy();
    c.edit(j);
    write_policy(j);
    EXPECT_EQ(error_of(ms::load_host_policy()), c.error) << c.what;
  }
  // Upper-case hexadecimal is accepted in the token, and the authority is normalised: host name in
  // lower case, port kept, slash added.
  Json upper = policy(std::string(64, 'A'));
  upper["authority"] = "https://Team.Quorvel.example:8443";
  write_policy(upper);
  auto ok = ms::load_host_policy();
  ASSERT_TRUE(ok && *ok) << error_of(ok);
  EXPECT_EQ((*ok)->authority.text(), "https://team.quorvel.example:8443/");
}

}  // namespace
