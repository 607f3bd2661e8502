#include "qv_stream/account_migration.hpp"

#include <sys/stat.h>

#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "testsupport/account_service.hpp"
#include "testsupport/temp_dir.hpp"
#include "testsupport/traced_child.hpp"

namespace account = qv_stream::account;
namespace fs = std::filesystem;
using account::CredentialKind;

namespace {

constexpr auto kMigrationViewer = CredentialKind::Viewer;
constexpr auto kHost = CredentialKind::Host;

// Members are public because the case lambdas in Refusals reach them through a LegacyMigration
// reference; protected access would not allow that from a derived test class.
class LegacyMigration : public ::testing::Test {
 public:
  // Also called by hand in Refusals, so it has to work a second time on the same fixture.
  void SetUp() override {
    fs::create_directories(dir);
    ::chmod(dir.c_str(), 0700);
    standin.service.add_token("legacy-host", "host", "me@example.com");
    standin.service.add_token("legacy-viewer", "viewer", "me@example.com");
  }
  std::string resolve(CredentialKind role) {
    auto r = account::resolve_token_in(dir, standin.plain_directory(), role);
    if (!r) return "error: " + r.error().to_string();
    return *r ? std::string((*r)->view()) : "none";
  }
  std::size_t identity_requests() const { return standin.service.requests_to("/v1/device/identity").size(); }
  void legacy(std::string_view content, unsigned mode = 0600) { testsupport::write_file(dir / "device-token", content, mode); }

  testsupport::AccountStandIn standin;
  testsupport::TempDir t;
  // Uses `t`, so it must stay declared after it: members are initialised in declaration order.
  fs::path dir = t / "config";
};

TEST_F(LegacyMigration, MovesIntoTheConfirmedRoleOnly) {
  legacy("legacy-host\n");
  // The service reports this credential as a host one, so the Viewer request yields nothing and
  // must leave the file for the Host role.
  EXPECT_EQ(resolve(kMigrationViewer), "none");
  EXPECT_TRUE(fs::exists(dir / "device-token"));
  EXPECT_FALSE(fs::exists(dir / "viewer-token"));
  EXPECT_EQ(resolve(kHost), "legacy-host");
  EXPECT_EQ(testsupport::read_file(dir / "host-token"), "legacy-host\n");
  EXPECT_FALSE(fs::exists(dir / "device-token"));
  EXPECT_EQ(identity_requests(), 2u);
  // From now on the role file answers, without asking the service.
  EXPECT_EQ(resolve(kHost), "legacy-host");
  EXPECT_EQ(identity_requests(), 2u);
}

TEST_F(LegacyMigration, Refusals) {
  struct Case {
    const char* name;
    std::function<void(LegacyMigration&)> arrange;
    CredentialKind role;
    std::string want;
    // True means exactly one identity request; false means the outcome was settled from the files
    // alone.
    bool asks_service;
    bool legacy_stays;
  } cases[] = {
      {"a role file of white space counts as none, then blocks the no-replace write",
       [](LegacyMigration& m) { testsupport::write_file(m.dir / "viewer-token", " \n", 0600); }, kMigrationViewer,
       "error: a newer role credential already exists", true, true},
      {"the Viewer role is signed out",
       [](LegacyMigration& m) { testsupport::write_file(m.dir / "viewer-token-logged-out", "logged out\n", 0600); },
       kMigrationViewer, "none", false, true},
      {"a saved role credential wins",
       [](LegacyMigration& m) { testsupport::write_file(m.dir / "viewer-token", "saved\n", 0600); }, kMigrationViewer, "saved",
       false, true},
      {"the service does not know the credential",
       [](LegacyMigration& m) { m.legacy("forgotten-by-the-service\n"); }, kMigrationViewer,
       "error: this device sign-in is no longer valid", true, true},
      {"a group-readable legacy file", [](LegacyMigration& m) { m.legacy("legacy-viewer\n", 0640); }, kMigrationViewer,
       "error: credential file permissions are not private", false, true},
      {"no legacy file", [](LegacyMigration& m) { fs::remove(m.dir / "device-token"); }, kMigrationViewer, "none", false, false},
      // It would go into the identity request's header as it is.
      {"a legacy credential with a line feed inside", [](LegacyMigration& m) { m.legacy("legacy-viewer\nX: 1\n"); },
       kMigrationViewer, "error: the stored credential is malformed", false, true},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir);
    SetUp();
    // Written before `arrange`, so a case may add files beside it, overwrite it or remove it.
    legacy("legacy-viewer\n");
    c.arrange(*this);
    const auto before = identity_requests();
    EXPECT_EQ(resolve(c.role), c.want) << c.name;
    EXPECT_EQ(identity_requests() - before, c.asks_service ? 1u : 0u) << c.name;
    EXPECT_EQ(fs::exists(dir / "device-token"), c.legacy_stays) << c.name;
  }
}

TEST_F(LegacyMigration, LegacyTokenExists) {
  EXPECT_FALSE(account::in::legacy_token_exists(dir));
  legacy("anything\n");
  EXPECT_TRUE(account::in::legacy_token_exists(dir));
  ::chmod((dir / "device-token").c_str(), 0640);
  EXPECT_FALSE(account::in::legacy_token_exists(dir));
  ::chmod((dir / "device-token").c_str(), 0600);
  testsupport::write_file(dir / "viewer-token-logged-out", "logged out\n", 0600);
  EXPECT_FALSE(account::in::legacy_token_exists(dir));
  EXPECT_FALSE(account::in::legacy_token_exists(std::nullopt));
  auto held = account::CredentialLock::acquire(dir);
  // With the marker gone and the mode private again, the held lock is the only reason left for the
  // answer no.
  fs::remove(dir / "viewer-token-logged-out");
  EXPECT_FALSE(account::in::legacy_token_exists(dir));  // busy counts as no
  auto busy = account::resolve_token_in(dir, standin.plain_directory(), kMigrationViewer);
  ASSERT_FALSE(busy);
  EXPECT_TRUE(account::credential_store_busy(busy.error()));
}

TEST_F(LegacyMigration, TheMoveChecksWhatItMoves) {
  legacy("legacy-viewer\n");
  auto lock = account::CredentialLock::acquire(dir);
  ASSERT_TRUE(lock);
  // The last argument is the credential that was verified. The file holds "legacy-viewer", so the
  // mismatch stops the move; the next call finds the file untouched.
  auto changed = account::migrate_verified_legacy_locked(dir, kMigrationViewer, "something-else");
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().to_string(), "the legacy credential changed while its role was being verified");
  auto moved = account::migrate_verified_legacy_locked(dir, kMigrationViewer, "legacy-viewer");
  ASSERT_TRUE(moved && *moved);
  EXPECT_EQ((*moved)->view(), "legacy-viewer");
  EXPECT_FALSE(fs::exists(dir / "device-token"));
  // A marker blocks the move into its role.
  legacy("legacy-host\n");
  testsupport::write_file(dir / "host-token-logged-out", "logged out\n", 0600);
  auto blocked = account::migrate_verified_legacy_locked(dir, kHost, "legacy-host");
  ASSERT_TRUE(blocked);
  // Success with an empty optional: a signed-out role is not an error, but nothing is moved.
  EXPECT_FALSE(*blocked);
  EXPECT_TRUE(fs::exists(dir / "device-token"));
}

// Another process changes the legacy file while the move writes the role file: the move
// reads it once more before removing it, and leaves what it finds. No stand-in here: the
// move runs in a forked child, which must not inherit a server's threads mid-call.
TEST(LegacyMove, ALegacyFileChangedDuringTheMoveStays) {
  struct Case {
    const char* what;
    std::optional<std::string> rewritten;  // none: removed
  } cases[] = {{"rewritten", "rewritten\n"}, {"removed", std::nullopt}};
  for (const auto& c : cases) {
    testsupport::TempDir t;
    const fs::path dir = t / "config";
    testsupport::write_file(dir / "device-token", "legacy-viewer\n", 0600);
    ::chmod(dir.c_str(), 0700);
    // The first function is the move, run in the child; the last one makes the change while the
    // child is stopped at its link to viewer-token. By then the move has already accepted the
    // original content, so only the later read can notice the difference.
    const auto run = testsupport::run_traced(
        [&] {
          auto lock = account::CredentialLock::acquire(dir);
          if (!lock) return lock.error().to_string();
          auto moved = account::migrate_verified_legacy_locked(dir, kMigrationViewer, "legacy-viewer");
          return moved ? std::string("moved") : moved.error().to_string();
        },
        testsupport::SyscallStop::link_to(dir / "viewer-token"),
        [&] {
          if (c.rewritten)
            testsupport::write_file(dir / "device-token", *c.rewritten, 0600);
          else
            fs::remove(dir / "device-token");
        });
    // Without the stop the change was not made at the intended moment, and the result below would
    // prove nothing.
    EXPECT_TRUE(run.stopped) << c.what;
    EXPECT_EQ(run.result, "the legacy credential changed before migration completed") << c.what;
    if (c.rewritten) {
      EXPECT_EQ(testsupport::read_file(dir / "device-token"), *c.rewritten) << c.what;
    }
  }
}

}  // namespace
