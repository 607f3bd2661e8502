// What the pump reads of the profile on every pass, through the program's own stores: the
// files are opened again only after one of them changed, or while another holder keeps the
// credential store. The profile is resolved once per process, so the cases share the
// program's profile and each starts from an empty configuration folder.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app/live_services.hpp"
#include "core/i18n.hpp"
#include "domain/account.hpp"
#include "qv/fd.hpp"
#include "qv_net/origins.hpp"
#include "qv_stream/account.hpp"
#include "qv_stream/configdir.hpp"
#include "qv_stream/settings.hpp"
#include "testsupport/host_runtime.hpp"
#include "testsupport/inotify.hpp"
#include "testsupport/mounts.hpp"
#include "testsupport/temp_dir.hpp"

namespace qv_launcher {
namespace {

using credential_facts::Found;

// Counts the files opened in one folder.
class Opens {
 public:
  static qv::Result<Opens> of(const std::filesystem::path& folder) {
    auto fd = testsupport::inotify_instance();
    if (!fd) return std::unexpected(std::move(fd.error()));
    if (auto watched = testsupport::inotify_watch(*fd, folder, IN_OPEN); !watched)
      return std::unexpected(std::move(watched.error()));
    return Opens(std::move(*fd));
  }
  int take() {
    int n = 0;
    alignas(inotify_event) std::array<char, 4096> buf;
    for (ssize_t got; (got = ::read(fd_.get(), buf.data(), buf.size())) > 0;)
      for (ssize_t at = 0; at < got; at += static_cast<ssize_t>(sizeof(inotify_event) + reinterpret_cast<const inotify_event*>(buf.data() + at)->len))
        ++n;
    return n;
  }

 private:
  explicit Opens(qv::Fd fd) : fd_(std::move(fd)) {}
  qv::Fd fd_;
};

class ProfileReads : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::reset_host_runtime();
    ASSERT_EQ(qv_stream::configdir::dir(), config) << "the profile is the program's";
    std::filesystem::create_directories(config);
    std::filesystem::permissions(config, std::filesystem::perms::owner_all);  // as the program makes it
  }
  // A case that opened the folder to others closes it again: the program's later cases
  // share it.
  void TearDown() override {
    std::error_code ec;
    std::filesystem::permissions(config, std::filesystem::perms::owner_all, ec);
  }

  const std::filesystem::path config = testsupport::host_runtime().config;
};

TEST_F(ProfileReads, TheStoresAreReadAgainOnlyAfterAChangeOrWhileHeld) {
  testsupport::write_file(qv_stream::settings::client_path(), "signal = wss://directory-a.test\n");
  testsupport::write_file(config / "viewer-token", "viewer-a\n");

  JobRunner runner;
  LiveServices live(jobs::JobEnv{.runner = &runner});
  auto watched = Opens::of(config);
  ASSERT_TRUE(watched) << watched.error().to_string();
  Opens& opens = *watched;
  const auto facts = [&] { return live.viewer_credential_facts().found; };

  EXPECT_EQ(facts(), Found::Present);
  EXPECT_EQ(live.configured_directory(), "wss://directory-a.test");
  EXPECT_GT(opens.take(), 0);
  // The first read made the store's lock file: a change, once.
  EXPECT_EQ(facts(), Found::Present);
  opens.take();
  for (int pass = 0; pass < 5; ++pass) {
    EXPECT_EQ(facts(), Found::Present);
    EXPECT_EQ(live.configured_directory(), "wss://directory-a.test");
  }
  EXPECT_EQ(opens.take(), 0) << "nothing changed: nothing read";

  // Written in place, as an editor may: seen at the next look.
  testsupport::write_file(qv_stream::settings::client_path(), "signal = wss://directory-b.test\n");
  EXPECT_EQ(live.configured_directory(), "wss://directory-b.test");
  ASSERT_TRUE(qv_stream::account::forget_token_for(qv_stream::account::CredentialKind::Viewer));
  EXPECT_EQ(facts(), Found::Absent);

  // Another holder keeps the store while it brings the credential back: asked on every
  // look until it lets go, though no file changes meanwhile.
  {
    auto held = qv_stream::account::CredentialLock::acquire(config);
    ASSERT_TRUE(held);
    std::filesystem::remove(config / "viewer-token-logged-out");
    testsupport::write_file(config / "viewer-token", "viewer-b\n");
    EXPECT_EQ(facts(), Found::Busy);
    opens.take();
    EXPECT_EQ(facts(), Found::Busy);
    EXPECT_GT(opens.take(), 0) << "a held store is asked again";
  }
  EXPECT_EQ(facts(), Found::Present) << "let go: read again with no file changed";
}

// The store's own refusal of its folder names no path: the facts name the folder.
TEST_F(ProfileReads, ACredentialFolderOpenToOthersIsNamed) {
  testsupport::write_file(config / "viewer-token", "viewer-a\n");
  std::filesystem::permissions(config, std::filesystem::perms::all);

  JobRunner runner;
  LiveServices live(jobs::JobEnv{.runner = &runner});
  const credential_facts::Facts facts = live.viewer_credential_facts();
  EXPECT_EQ(facts.found, Found::Refused);
  EXPECT_EQ(facts.reason, "The credential folder is open to other users: {path}");
  EXPECT_EQ(facts.path, config.string());
}

// A profile remounted read-only under the running program changes none of its files. Of
// a company deployment's profile, the personal sign-in is refused with why and the account
// it named is gone, while the company's sign-in and the configured directory still read
// (so the company stays in reach, and the pages must say why the personal sign-in is not
// there); once the profile is writable again the personal sign-in and its account are
// back, with no file changed either way.
TEST_F(ProfileReads, AProfileRemountedReadOnlyIsSeenThoughNoFileChanged) {
  // A mount namespace of its own keeps the remount inside this test's process.
  if (const auto why = testsupport::own_mount_namespace())
    GTEST_SKIP() << "no mount namespace of its own here (needs CAP_SYS_ADMIN): " << *why;
  const std::string hosted(qv_net::kHostedDirectory);
  testsupport::write_file(qv_stream::settings::client_path(), "signal = " + hosted + "\n");
  testsupport::write_file(config / "viewer-token", "viewer-a\n");
  testsupport::write_file(config / "managed-viewer.json",
                          R"({"version":2,"authority":")" + std::string(qv_net::kHostedCompanyOrigin) +
                              R"(","viewer_token":")" + std::string(64, 'c') + R"("})");
  const testsupport::SelfBind bind(testsupport::host_runtime().profile);
  ASSERT_FALSE(bind.error()) << *bind.error();
  const auto remount = [&](bool read_only) {
    const auto why = bind.remount(read_only);
    ASSERT_FALSE(why) << *why;
  };

  JobRunner runner;
  LiveServices live(jobs::JobEnv{.runner = &runner});
  account::State account;
  const auto company_saved = [&] {
    const qv::Result<bool> saved = live.company_credential_saved();
    return saved ? *saved : (ADD_FAILURE() << saved.error().to_string(), false);
  };
  EXPECT_EQ(live.viewer_credential_facts().found, Found::Present);
  EXPECT_EQ(live.viewer_credential_facts().found, Found::Present);  // after the lock file's creation
  EXPECT_TRUE(live.sync_profile_context(account));
  ASSERT_TRUE(account.context);
  const startup::AccountContext signed_in = *account.context;
  EXPECT_TRUE(company_saved());

  remount(true);
  const credential_facts::Facts refused = live.viewer_credential_facts();
  EXPECT_EQ(refused.found, Found::Refused);
  EXPECT_EQ(refused.reason, "The credential folder cannot be used: {path}");
  EXPECT_EQ(i18n::english(refused.path), config.string() + ": Read-only file system");
  EXPECT_EQ(live.viewer_credential_facts(), refused);
  EXPECT_TRUE(live.sync_profile_context(account));
  EXPECT_FALSE(account.context) << "no account without its sign-in";
  EXPECT_TRUE(company_saved()) << "the company's sign-in still reads";
  EXPECT_EQ(live.configured_directory(), hosted);

  remount(false);
  EXPECT_EQ(live.viewer_credential_facts().found, Found::Present);
  EXPECT_TRUE(live.sync_profile_context(account));
  EXPECT_EQ(account.context, signed_in);
  EXPECT_TRUE(company_saved());
}

}  // namespace
}  // namespace qv_launcher
