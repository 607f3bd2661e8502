// The directory setting, the account identity, the account context and the profile job,
// on real files in one temporary profile for the whole process (the profile directory
// is resolved once) and against the account service stand-in.
#include "domain/account_context.hpp"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "domain/support_credential.hpp"
#include "jobs/profile.hpp"
#include "live_app.hpp"
#include "qv_net/origins.hpp"
#include "qv_stream/account.hpp"
#include "testsupport/account_service.hpp"
#include "testsupport/host_runtime.hpp"
#include "testsupport/temp_dir.hpp"

namespace qv_launcher {
namespace {

namespace fs = std::filesystem;
namespace ae = account_effects;
const std::string kHosted = "wss://quorvel.example/v1/registry";

TEST(SignalConfig, LastValuesWinAndASelfHostedAddressNeedsAPin) {
  using V = std::vector<std::string>;
  struct Row {
    std::string what;
    V args;
    std::optional<ae::DirectorySetting> want;
  };
  const std::string fp(64, 'a');
  const Row rows[] = {
      {"nothing", {}, std::nullopt},
      {"hosted", {"--signal", kHosted}, ae::DirectorySetting{kHosted, std::nullopt}},
      {"the last one wins", {"--signal", "wss://a.example", "--signal", kHosted}, ae::DirectorySetting{kHosted, {}}},
      {"self-hosted without a pin", {"--signal", "10.0.0.1:4433"}, std::nullopt},
      {"self-hosted with a pin", {"--signal", "10.0.0.1:4433", "--signal-fp", fp},
       ae::DirectorySetting{"10.0.0.1:4433", fp}},
      {"a trailing flag clears", {"--signal", kHosted, "--signal"}, std::nullopt},
      {"a trailing pin flag clears the pin", {"--signal", "10.0.0.1:4433", "--signal-fp", fp, "--signal-fp"},
       std::nullopt},
      {"other flags pass", {"--fullscreen", "--signal", kHosted, "--fps", "60"}, ae::DirectorySetting{kHosted, {}}},
  };
  for (const Row& r : rows) EXPECT_EQ(ae::signal_config(r.args), r.want) << r.what;
}

// SipHash-1-3 with a zero key as OpenSSL computes it.
std::uint64_t openssl_siphash13(std::string_view bytes) {
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
  unsigned char key[16] = {};
  // OpenSSL's own defaults are SipHash-2-4 with a 16-byte result, so the size and both round
  // counts must be given. The parameters hold pointers to these three variables, which therefore
  // have to live until EVP_MAC_init has read them.
  unsigned int size = 8, c = 1, d = 3;
  OSSL_PARAM params[] = {OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_SIZE, &size),
                         OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c),
                         OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d), OSSL_PARAM_construct_end()};
  EXPECT_EQ(EVP_MAC_init(ctx, key, sizeof key, params), 1);
  EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  unsigned char out[8];
  size_t n = 0;
  EVP_MAC_final(ctx, out, &n, sizeof out);
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(mac);
  // SipHash gives its 64-bit result as bytes with the lowest first, so the loop begins at the last
  // byte and shifts it up. With out[0] = 1, out[1] = 2 and the rest zero, v becomes 2 and then
  // 0x201, on a host of either byte order.
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | out[i];
  return v;
}

TEST(SupportDirectory, OnlyTheServicesOwnOriginMatches) {
  struct Row {
    const char* directory;
    bool matches;
  };
  // The scheme must be wss or https and the port the default one, written out or not; the host's
  // letter case and a path make no difference. A user name, a query or a fragment is refused even
  // on the right host. A test of the host's beginning would accept quorvel.example.evil.example,
  // and a test of its ending company.quorvel.example.
  const Row rows[] = {
      {"wss://quorvel.example", true},
      {"https://quorvel.example/", true},
      {"wss://quorvel.example/v1/registry", true},
      {"wss://quorvel.example:443/v1/registry", true},
      {"wss://QUORVEL.example", true},
      {"wss://app.quorvel.example/v1/registry", true},
      {"http://quorvel.example", false},
      {"ws://quorvel.example", false},
      {"wss://me@quorvel.example", false},
      {"wss://me:pw@quorvel.example", false},
      {"wss://quorvel.example/?via=x", false},
      {"wss://quorvel.example/#x", false},
      {"wss://quorvel.example:8443", false},
      {"wss://company.quorvel.example", false},
      {"wss://quorvel.example.evil.example", false},
      {"wss://directory.example", false},
      {"quorvel.example", false},
      {"", false},
  };
  for (const auto& row : rows) EXPECT_EQ(support::personal_directory_matches(row.directory), row.matches) << row.directory;
}

TEST(AccountIdentity, IsSipHash13OfTheCredentialAndAnFFByte) {
  std::string credential;
  // The FF byte makes the hashed text one byte longer than the credential, so these lengths hash 1
  // to 25 bytes. SipHash works on blocks of 8: 7, 15 and 23 letters fill blocks exactly, and 24
  // letters leave the FF byte alone after three blocks.
  for (int len = 0; len <= 24; ++len) {  // every tail length, and whole blocks
    EXPECT_EQ(ae::account_identity(credential), openssl_siphash13(credential + '\xff')) << len;
    credential.push_back(static_cast<char>('a' + len));
  }
  EXPECT_NE(ae::account_identity("viewer-a"), ae::account_identity("viewer-b"));
}

// One profile for the process; each test starts from an empty configuration directory.
class Context : public ::testing::Test {
 protected:
  // googletest runs this before each test, and the support credential test calls it again between
  // its rows, so it has to clear what an earlier run left.
  void SetUp() override {
    testsupport::reset_host_runtime();
    fs::create_directories(config());
    fs::permissions(config(), fs::perms::owner_all);
  }
  static fs::path config() { return testsupport::host_runtime().config; }
  // Changes the files and not account_, so a test sees the sign-in at its next sync or refresh. A
  // failed ASSERT here returns from this helper and not from the test that called it.
  void sign_in_as(std::string_view token) {
    testsupport::write_file(config() / "config", "signal = " + kHosted + "\n");
    ASSERT_TRUE(qv_stream::account::save_token_for(qv_stream::account::CredentialKind::Viewer, token));
  }
  // Jobs answer from another thread and the channel has no waker, so this asks it every 5 ms for
  // up to 20 s. Empty means that no update came in time, which callers must check before they read
  // it.
  std::optional<ae::ProfileUpdate> update() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      if (auto u = profiles_.rx.try_recv()) return u;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
  }

  // Members are destroyed in reverse order, so the runner goes before the service that its jobs
  // ask. env_ keeps a pointer to runner_, which has to be declared ahead of it.
  testsupport::AccountStandIn standin_;
  JobRunner runner_;
  jobs::JobEnv env_{.runner = &runner_};
  Channel<ae::ProfileUpdate> profiles_ = make_channel<ae::ProfileUpdate>(nullptr);
  account::State account_;
};

TEST_F(Context, ChangesWithTheCredentialAndNotWhileTheStoreIsBusy) {
  account_.profile_tx = profiles_.tx;
  EXPECT_FALSE(jobs::profile::sync_context(account_));  // signed out and nothing known
  sign_in_as("viewer-a");
  ASSERT_TRUE(jobs::profile::sync_context(account_));
  ASSERT_TRUE(account_.context);
  EXPECT_EQ(account_.context->directory, kHosted);
  EXPECT_EQ(account_.context->identity, ae::account_identity("viewer-a"));
  EXPECT_EQ(account_.profile_generation, 1u);
  EXPECT_FALSE(jobs::profile::sync_context(account_));

  {
    auto held = qv_stream::account::CredentialLock::acquire(config());  // another holder
    ASSERT_TRUE(held);
    // The file goes while the lock is held, so the store has changed but can't be read. Taking
    // that for a sign-out would drop the context; it and generation 1 have to stay until the store
    // is free.
    fs::remove(config() / "viewer-token");
    EXPECT_FALSE(jobs::profile::sync_context(account_));
    EXPECT_TRUE(account_.context);
    EXPECT_EQ(account_.profile_generation, 1u);
  }
  EXPECT_TRUE(jobs::profile::sync_context(account_));  // the lock gone, the removal is seen
  EXPECT_FALSE(account_.context);

  // An unfinished sign-out holds the context back: viewer-b is saved and the store is free, yet no
  // change is reported while this text is set.
  account_.sign_out_incomplete = "Sign-out incomplete.";
  sign_in_as("viewer-b");
  EXPECT_FALSE(jobs::profile::sync_context(account_));
}

// A support connection by ID carries the personal credential only to the directory that
// issued it; a company sign-in of the hosted company directory may connect instead, while
// its company access holds.
TEST_F(Context, SupportCredentialByDirectoryAndSignIn) {
  const std::string company_token(64, 'c');
  const std::string company = R"({"version":2,"authority":")" + std::string(qv_net::kHostedCompanyOrigin) +
                              R"(","viewer_token":")" + company_token + "\"}";
  struct Row {
    const char* name;
    std::string config;
    std::optional<std::string> personal;
    bool company_saved;
    std::optional<std::string> credential;
    std::optional<std::string> without_company_access;
  };
  const std::string pin = "signal-fp = " + std::string(64, 'a') + "\n";
  // Both sign-ins are saved in the first three rows. The personal one decides there: with another
  // directory nothing is offered, and the company token does not step in. That token is offered
  // where no personal credential is saved, and then for as long as company access holds.
  const Row rows[] = {
      {"personal, the service's directory", "signal = " + kHosted + "\n", "viewer-a", true, "viewer-a", "viewer-a"},
      {"personal, another directory", "signal = wss://directory.example/v1/registry\n", "viewer-a", true,
       std::nullopt, std::nullopt},
      {"personal, a self-hosted directory", "signal = 10.0.0.1:4433\n" + pin, "viewer-a", true, std::nullopt,
       std::nullopt},
      {"company only", "signal = wss://directory.example/v1/registry\n", std::nullopt, true, company_token,
       std::nullopt},
      {"company only, no directory", "", std::nullopt, true, company_token, std::nullopt},
      {"signed out", "signal = " + kHosted + "\n", std::nullopt, false, std::nullopt, std::nullopt},
  };
  const auto text = [](const std::optional<qv::Secret>& token) {
    return token ? std::optional(std::string(token->view())) : std::nullopt;
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Clears the files of the row before; a managed-viewer.json left behind would give the
    // signed-out row a credential.
    SetUp();
    testsupport::write_file(config() / "config", row.config);
    if (row.personal) {
      ASSERT_TRUE(qv_stream::account::save_token_for(qv_stream::account::CredentialKind::Viewer, *row.personal));
    }
    if (row.company_saved) testsupport::write_file(config() / "managed-viewer.json", company);
    const auto read = support::read_support_credential();
    EXPECT_EQ(text(support::offered_token(read, true)), row.credential);
    EXPECT_EQ(text(support::offered_token(read, false)), row.without_company_access);
  }
  // Another process holds the credential store: nothing is offered, nothing is removed.
  sign_in_as("viewer-a");
  auto held = qv_stream::account::CredentialLock::acquire(config());
  ASSERT_TRUE(held);
  const auto read = support::read_support_credential();
  EXPECT_FALSE(read.token);
  // The flag tells a store that could not be read from a signed-out one. The credential was saved
  // before the lock was taken, so the empty token comes from the lock.
  EXPECT_TRUE(read.failed);
}

TEST_F(Context, ProfileJobFetchesForTheCurrentContext) {
  account_.profile_tx = profiles_.tx;
  standin_.service.add_token("viewer-a", "viewer", "a@example.com");
  sign_in_as("viewer-a");
  jobs::profile::refresh(env_, account_);
  EXPECT_TRUE(account_.profile_refreshing);
  auto u = update();
  ASSERT_TRUE(u);
  ASSERT_TRUE(std::holds_alternative<AccountProfile>(u->result));
  EXPECT_EQ(std::get<AccountProfile>(u->result).email, "a@example.com");
  // The update names the context, generation and credential it was fetched for, so that its
  // receiver can tell an answer for an earlier sign-in from a current one.
  EXPECT_EQ(u->context, *account_.context);
  EXPECT_EQ(u->generation, account_.profile_generation);
  EXPECT_EQ(u->credential.view(), "viewer-a");

  standin_.service.script("/v1/device/account", {testsupport::StandInReply::json(401, "{}")});
  // Nothing in this fixture takes the update into account_, so the flag is still set from the
  // first refresh and is cleared by hand before the second.
  account_.profile_refreshing = false;
  jobs::profile::refresh(env_, account_);
  u = update();
  ASSERT_TRUE(u);
  EXPECT_EQ(std::get<ae::ProfileRefreshFailure>(u->result), ae::ProfileRefreshFailure::AuthenticationRejected);
}

// The credential store is shared with the jobs' threads, so the UI thread may find it
// held for a moment: the profile and host-list refreshes asked for then (a press of
// Refresh, the refreshes after a sign-in) run once the store is free, and the profile
// says meanwhile that it is coming.
TEST_F(Context, RefreshesTheStoreHeldBackRunOnceItIsFree) {
  using namespace std::chrono_literals;
  standin_.service.add_token("viewer-a", "viewer", "a@example.com");
  sign_in_as("viewer-a");
  testing::LiveApp app(env_);
  const auto fetches = [&] { return standin_.service.requests_to("/v1/device/account").size(); };
  const auto settled_after = [&](std::size_t before) {
    const auto until = std::chrono::steady_clock::now() + 20s;
    // The first profile stays in place, so having one proves nothing the second time: the request
    // count must have passed the earlier one, and the list's time, reset below, must be set again.
    const auto done = [&] {
      return fetches() > before && app->account.profile && !app->account.profile_refreshing &&
             app->directory.hosts_refreshed_at;
    };
    while (!done() && std::chrono::steady_clock::now() < until) {
      app.pass();
      std::this_thread::sleep_for(5ms);
    }
    return done();
  };
  app->apply(actions::RefreshAll{});
  ASSERT_TRUE(settled_after(0));
  const std::size_t before = fetches();
  app->directory.hosts_refreshed_at.reset();
  {
    auto held = qv_stream::account::CredentialLock::acquire(config());  // a job reading the store
    ASSERT_TRUE(held);
    app->apply(actions::RefreshAll{});
    // One pass with the store held must leave both refreshes waiting, neither started nor
    // forgotten; the lock goes at the end of this block.
    app.pass();
    EXPECT_FALSE(app->account.profile_refreshing);
    EXPECT_TRUE(app->account.profile_refresh_waiting) << "the profile refresh was dropped";
    EXPECT_TRUE(app->directory.list_refresh_waiting) << "the list refresh was dropped";
  }
  EXPECT_TRUE(settled_after(before)) << "a refresh never ran";
  EXPECT_FALSE(app->account.profile_refresh_waiting);
  EXPECT_FALSE(app->directory.list_refresh_waiting);
  EXPECT_EQ(app->account.profile->email, "a@example.com");
}

TEST_F(Context, NoProfileJobWithoutHostedCredentials) {
  account_.profile_tx = profiles_.tx;
  testsupport::write_file(config() / "config", "signal = 10.0.0.1:4433\nsignal-fp = " + std::string(64, 'a') + "\n");
  ASSERT_TRUE(qv_stream::account::save_token_for(qv_stream::account::CredentialKind::Viewer, "viewer-a"));
  // A credential is saved, but the directory is self-hosted: no context forms and no job starts,
  // so the service sees no request that would carry viewer-a to it.
  jobs::profile::refresh(env_, account_);
  EXPECT_FALSE(account_.profile_refreshing);
  EXPECT_FALSE(account_.context);
  EXPECT_TRUE(standin_.service.requests().empty());
}

}  // namespace
}  // namespace qv_launcher
