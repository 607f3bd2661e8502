// The Personal Host jobs as the shell runs them, against the account service stand-in,
// with the fake host program beside a launcher directory of the test's own, credentials in
// a temporary profile and the pump's step applying each result through the live services.
#include "jobs/personal_host.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>

#include "app/live_services.hpp"
#include "core/i18n.hpp"
#include "english_text.hpp"
#include "fakes.hpp"
#include "full_disk.hpp"
#include "no_threads.hpp"
#include "receive.hpp"
#include "qv_net/origins.hpp"
#include "qv_platform/system_layout_test_helper.hpp"
#include "qv_stream/account.hpp"
#include "qv_stream/personal_host.hpp"
#include "qv_stream/settings.hpp"
#include "qv_stream/team_host_verify.hpp"
#include "qv_stream/team_host_verify_test_helper.hpp"
#include "testsupport/account_service.hpp"
#include "testsupport/eventually.hpp"
#include "testsupport/fake_host.hpp"
#include "testsupport/host_runtime.hpp"
#include "testsupport/temp_dir.hpp"

namespace qv_launcher {
namespace {

namespace fs = std::filesystem;
namespace th = qv_stream::team_host;
using qv_signal::login::CredentialKind;

// SetUp writes this address into the client settings. A started host must receive it after
// --signal, and the saved host settings must show the same value.
const std::string kPersonalDirectory(qv_net::kHostedDirectory);
const startup::AccountContext kMe{kPersonalDirectory, 41};

// Each test calls a job, which marks the state as busy and later sends one result through
// updates_. apply_next feeds that result to the hosting state, so what a test checks before that
// call is what the start or stop set by itself.
class PersonalHostJobs : public ::testing::Test {
 public:
  void SetUp() override {
    const auto& rt = testsupport::host_runtime();
    testsupport::reset_host_runtime();
    fs::create_directories(rt.config);
    fs::permissions(rt.config, fs::perms::owner_all);
    fs::create_directories(rt.session);
    // The fake host goes into the directory that env_ names as the launcher's, since an unpackaged
    // launcher looks for its host beside itself. It carries the capability answer and the gate
    // markers that a start checks for.
    testsupport::install_fake_host(dir_ / "qv-host",
                                   {.capability_answer = std::string(th::kCapabilityAnswer)},
                                   {th::BINARY_GATE, th::ATTENDED_CONTROL_GATE, th::MAC_LIFETIME_GATE});
    testsupport::write_file(rt.config / "config", "signal = " + kPersonalDirectory + "\n");
    standin_.service.add_token("viewer-a", "viewer", "a@example.com");
    ASSERT_TRUE(qv_stream::account::save_token_for(CredentialKind::Viewer, "viewer-a"));
    s_.personal_host_tx = updates_.tx;
    page_ = settings_view::SettingsState::empty();
    // A row of the failure table installs a hook here. Clearing it keeps the hook from acting on a
    // later start.
    env_.after_host_settings_saved = nullptr;
  }
  // Jobs use the state, channel and directories of this fixture, so they are stopped before those
  // members are destroyed.
  void TearDown() override { runner_.stop_all(); }

  void save_host(const char* token, const char* email) {
    standin_.service.add_token(token, "host", email);
    ASSERT_TRUE(qv_stream::account::save_token_for(CredentialKind::Host, token));
    s_.personal_host_registered = true;
  }
  // Reads the sign-in at the moment of the call. A test that changes the credentials afterwards
  // thus hands the job an account that is out of date.
  std::optional<jobs::personal_host::Account> me() { return jobs::personal_host::signed_in(kMe); }
  // The next result, applied as the pump applies it.
  void apply_next() {
    // A fatal assertion in a helper leaves the helper and not the test, so after a missing result
    // the caller goes on with the old state.
    auto u = testing::next(updates_.rx);
    ASSERT_TRUE(u) << "no Personal Host result";
    hosting::apply(s_, kMe, page_, std::move(*u), pass_);
  }
  fs::path report(const char* suffix) const { return dir_.path().string() + "/qv-host" + suffix; }
  // The value after `flag` in the started host's arguments, published after its descriptors.
  std::optional<std::string> host_argument(std::string_view flag) const {
    // The host writes its report some time after the start has been reported, so the file is
    // waited for. Nothing is returned when the file does not appear, when the flag is absent, or
    // when the flag is the last argument and has no value.
    if (!testsupport::eventually([&] { return fs::exists(report(".args")); })) return std::nullopt;
    const auto args = testsupport::lines_of(report(".args"));
    const auto at = std::ranges::find(args, flag);
    if (at == args.end() || at + 1 == args.end()) return std::nullopt;
    return *(at + 1);
  }

  // The start asks the sanitized stand-in host for its capabilities, which a loaded
  // machine can answer slower than the product's limit.
  th::testing::VerifyChildLimit verify_limit_{testsupport::kEventualLimit};
  testsupport::AccountStandIn standin_;
  testsupport::TempDir dir_;
  JobRunner runner_;
  // The members from here to pass_ build on one another: env_ points at the runner, the live
  // services take env_, and the pass takes the services and the status. They are initialised in
  // the order of declaration, so that order has to stay.
  jobs::JobEnv env_{&runner_, &qv::system_clock(), dir_ / "qv-launcher"};
  LiveServices live_{env_};
  Services services_ = live_.services();
  Channel<host_effects::PersonalHostUpdate> updates_ = make_channel<host_effects::PersonalHostUpdate>(nullptr);
  std::string status_;
  Pass pass_{services_, status_, Instant{}};
  hosting::State s_;
  settings_view::SettingsState page_ = settings_view::SettingsState::empty({}, {});
};

TEST_F(PersonalHostJobs, StartsForTheSignedInAccountAndStops) {
  save_host("host-a", "a@example.com");
  jobs::personal_host::start(env_, s_, me());
  EXPECT_EQ(testing::english(s_.personal_host_message), "Starting Personal Host…");
  // Both flags are set by the start call itself, before any result has come.
  EXPECT_TRUE(s_.personal_host_busy && s_.autostart_stopped);
  apply_next();
  ASSERT_TRUE(s_.personal_host_child) << s_.personal_host_message.value_or("");
  EXPECT_EQ(testing::english(s_.personal_host_message),
            "Personal Host process is running locally. Online availability has not been confirmed.");
  EXPECT_EQ(host_argument("--signal"), kPersonalDirectory);
  const auto args = testsupport::lines_of(report(".args"));
  // The next check steps back three places from the end, which needs at least three arguments. It
  // fixes both the presence and the order of the closing flags.
  ASSERT_GE(args.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(args.end() - 3, args.end()),
            (std::vector<std::string>{"--require-personal-host", "--capture", "--launcher-lifetime-pipe"}));
  EXPECT_TRUE(jobs::personal_host::configured_host_is_hosted());
  EXPECT_EQ(page_.host.get("signal"), kPersonalDirectory) << "the Settings page shows what the start saved";

  jobs::personal_host::stop(env_, s_);
  EXPECT_EQ(testing::english(s_.personal_host_message), "Stopping Personal Host…");
  // The child leaves the state as soon as the stop is asked, while busy stays set until the job's
  // result is applied.
  EXPECT_FALSE(s_.personal_host_child);
  apply_next();
  EXPECT_EQ(testing::english(s_.personal_host_message), "Personal Host stopped.");
  EXPECT_FALSE(s_.personal_host_busy);
  // The fake host records how it was ended. This shows that it was asked to stop by SIGTERM and
  // had the chance to react.
  EXPECT_EQ(testsupport::lines_of(report(".ended")), std::vector<std::string>{"sigterm"});
}

// A launcher inside the product's bundle starts the bundle's host, and only once its
// signature holds; the program beside such a launcher is never taken for it.
TEST_F(PersonalHostJobs, APackagedLauncherStartsTheSignedHostOfItsBundle) {
  const fs::path launcher = dir_ / "X.app" / "Contents" / "MacOS" / "Quorvel";
  testsupport::write_file(launcher, "", 0755);
  const fs::path bundled = th::resolve_host(launcher).value().path;
  const fs::path beside = launcher.parent_path() / "qv-host";
  const std::vector<std::string_view> markers{th::BINARY_GATE, th::ATTENDED_CONTROL_GATE, th::MAC_LIFETIME_GATE};
  // Both programs are complete fake hosts, so the one beside the launcher would run if it were
  // picked. Its missing argument report at the end of each row is then real evidence.
  for (const fs::path& host : {bundled, beside})
    testsupport::install_fake_host(host, {.capability_answer = std::string(th::kCapabilityAnswer)}, markers);
  const fs::path codesign = dir_ / "bin" / "codesign";
  qv_platform::testing::set_system_layout(qv_platform::SystemLayout{.codesign = codesign});
  // The system layout is shared by the whole process, so this guard puts it back however the test
  // ends, including by a failed assertion in the loop.
  struct Layout {
    ~Layout() { qv_platform::testing::reset_system_layout(); }
  } restore;
  env_.launcher = launcher;
  save_host("host-a", "a@example.com");

  // Both rows report the right signer and differ in the exit code of the verification alone. The
  // refusal in the first row therefore comes from the signature check and not from the name.
  const std::string signed_report = "Authority=" + std::string(th::kSignerName) + "\n";
  struct Case {
    const char* name;
    testsupport::FakeCodesign codesign;
    std::optional<std::string> failure;  // none: the bundle's host runs
  } cases[] = {
      {"a signature that does not hold", {.verify_exit = 1, .report = signed_report},
       "Could not start Personal Host: packaged managed host signature or signing certificate is invalid"},
      {"signed by the product's signer", {.report = signed_report}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::write_fake_codesign(codesign, c.codesign);
    jobs::personal_host::start(env_, s_, me());
    apply_next();
    // The log of the fake codesign must mention the bundled host's path, which shows that the
    // check was made on the program that would be started.
    EXPECT_NE(testsupport::read_file(codesign.string() + ".log").find(bundled.string()), std::string::npos);
    if (c.failure) {
      EXPECT_FALSE(s_.personal_host_child);
      EXPECT_EQ(testing::english(s_.personal_host_message), *c.failure);
    } else {
      ASSERT_TRUE(s_.personal_host_child) << s_.personal_host_message.value_or("");
      EXPECT_TRUE(testsupport::eventually([&] { return fs::exists(bundled.string() + ".args"); }));
      jobs::personal_host::stop(env_, s_);
      apply_next();
    }
    EXPECT_FALSE(fs::exists(beside.string() + ".args")) << "the program beside a packaged launcher started";
  }
}

// A pinned directory certificate in the client settings reaches the host with the address.
TEST_F(PersonalHostJobs, TheConfiguredDirectoryPinGoesToTheHost) {
  // The pin is written to the client settings, not the host's, and must still arrive as the value
  // after --signal-fp.
  const std::string pin(64, 'b');
  testsupport::write_file(testsupport::host_runtime().config / "config",
                          "signal = " + kPersonalDirectory + "\nsignal-fp = " + pin + "\n");
  save_host("host-a", "a@example.com");
  jobs::personal_host::start(env_, s_, me());
  apply_next();
  ASSERT_TRUE(s_.personal_host_child) << s_.personal_host_message.value_or("");
  EXPECT_EQ(host_argument("--signal-fp"), pin);
  jobs::personal_host::stop(env_, s_);
  apply_next();
}

TEST_F(PersonalHostJobs, WithoutAThreadEachStepSaysWhyAndARunningHostStaysOwned) {
  const std::string why = testing::NoThreads::reason();
  save_host("host-a", "a@example.com");
  // The account is read before threads are denied, so that the start is the one call that runs
  // under the denial.
  auto account = me();
  {
    testing::NoThreads no_threads;
    jobs::personal_host::start(env_, s_, std::move(account));
  }
  // A start that gets no thread still reports through the channel, so its failure is applied like
  // any other result. The stop further down differs: it puts its message straight into the state
  // and sends nothing.
  apply_next();
  EXPECT_EQ(testing::english(s_.personal_host_message), "Could not start Personal Host: " + why);
  EXPECT_FALSE(s_.personal_host_busy);

  jobs::personal_host::start(env_, s_, me());
  apply_next();
  ASSERT_TRUE(s_.personal_host_child) << s_.personal_host_message.value_or("");
  {
    testing::NoThreads no_threads;
    jobs::personal_host::stop(env_, s_);
  }
  // Had the failed stop let go of the child, the host would go on running with nobody to end it.
  // Keeping it, with both flags cleared, is what allows the second stop to work.
  EXPECT_TRUE(s_.personal_host_child);
  EXPECT_FALSE(s_.personal_host_busy || s_.personal_host_stopping);
  EXPECT_EQ(testing::english(s_.personal_host_message), "Could not stop Personal Host: " + why);
  jobs::personal_host::stop(env_, s_);
  apply_next();
  EXPECT_EQ(testing::english(s_.personal_host_message), "Personal Host stopped.");
}

TEST_F(PersonalHostJobs, StartFailures) {
  struct Case {
    const char* name;
    std::function<void(PersonalHostJobs&)> arrange;
    const char* message;
  } cases[] = {
      {"a Personal Host of another organisation",
       [](PersonalHostJobs& t) { t.save_host("host-b", "b@example.com"); },
       "Could not start Personal Host: the saved Personal Host belongs to another account"},
      {"signed out after the start was asked",
       [](PersonalHostJobs& t) {
         t.save_host("host-a", "a@example.com");
         ASSERT_TRUE(qv_stream::account::forget_token_for(CredentialKind::Viewer));
       },
       "Could not start Personal Host: the signed-in account changed before Personal Host startup"},
      {"no Host credential saved", [](PersonalHostJobs& t) { t.s_.personal_host_registered = true; },
       "Could not start Personal Host: Personal Host is not registered"},
      {"host.conf replaced after the start saved it",
       [](PersonalHostJobs& t) {
         t.save_host("host-a", "a@example.com");
         // The hook runs between saving host.conf and launching the host. The start has to read
         // the file again after that point, or the changed directory would go unnoticed.
         t.env_.after_host_settings_saved = [] {
           testsupport::write_file(qv_stream::settings::host_path(), "signal = 192.0.2.1:7000\n");
         };
       },
       "Could not start Personal Host: the saved Host directory changed before startup"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The state is replaced before SetUp, because SetUp puts the sender of the update channel into
    // it. In the other order the job's result would have no way to reach the test.
    s_ = hosting::State{};
    SetUp();
    // Taken before the row makes its change, as if the user pressed the button first. The
    // signed-out row depends on this: the job holds an account whose credential has since been
    // forgotten.
    std::optional<jobs::personal_host::Account> account = me();
    c.arrange(*this);
    jobs::personal_host::start(env_, s_, std::move(account));
    apply_next();
    EXPECT_FALSE(s_.personal_host_child);
    EXPECT_EQ(testing::english(s_.personal_host_message), c.message);
    EXPECT_FALSE(fs::exists(report(".args"))) << "no host may start";
  }
}

TEST_F(PersonalHostJobs, StartRefusalsStartNoJob) {
  struct Case {
    const char* name;
    bool registered;
    bool signed_in;
    bool configured;
    bool policy;
    const char* message;
  } cases[] = {
      {"not registered", false, true, true, false,
       "Auto-start needs an existing Personal Host registration for this account."},
      {"not signed in", true, false, true, false, "Sign in again before starting Personal Host."},
      {"a company host policy", true, true, true, true,
       "A company Host policy is installed, so Personal hosting is unavailable."},
      {"no directory configured", true, true, false, false, "Configure the hosted directory before starting."},
  };
  // Each row uses a fresh state with no update channel. The refusal has to be complete when the
  // call returns, with the message set, nothing busy and the generation still 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hosting::State h;
    h.personal_host_registered = c.registered;
    // Nothing in the loop removes this policy, so the last row runs with it still in place. That
    // row expects the message about the directory, which means the directory is checked before the
    // policy.
    if (c.policy) testsupport::write_company_host_policy();
    auto account = c.signed_in ? me() : std::nullopt;
    // The account is read first, while the configuration is still there. The file is not written
    // again, so a row added after this one would find no directory either.
    if (!c.configured) fs::remove(testsupport::host_runtime().config / "config");
    jobs::personal_host::start(env_, h, std::move(account));
    EXPECT_EQ(h.personal_host_message, c.message);
    EXPECT_FALSE(h.personal_host_busy);
    EXPECT_EQ(h.personal_host_generation, 0u);
  }
}

TEST_F(PersonalHostJobs, RegistrationIsSavedAndStartsTheHost) {
  // Without an account the request ends in the call itself: no generation is taken and no result
  // needs to be applied.
  jobs::personal_host::register_host(env_, s_, jobs::personal_host::signed_in(std::nullopt));
  EXPECT_EQ(testing::english(s_.personal_host_message), "Sign in to register a Personal Host.");
  EXPECT_EQ(s_.personal_host_generation, 0u);

  jobs::personal_host::register_host(env_, s_, me());
  EXPECT_EQ(testing::english(s_.personal_host_message), "Registering this computer with your account…");
  apply_next();
  EXPECT_TRUE(s_.personal_host_registered) << s_.personal_host_message.value_or("");
  auto host = qv_stream::account::strict_token_for(CredentialKind::Host);
  ASSERT_TRUE(host && *host) << "the Host credential is saved";
  EXPECT_TRUE(s_.personal_host_busy) << "the start follows at once";
  // This is the second result, belonging to the start that applying the registration set off. The
  // first one saved the credential and marked the host as registered.
  apply_next();
  EXPECT_TRUE(s_.personal_host_child) << s_.personal_host_message.value_or("");
}

// A registration or start that failed over a file of the profile names the file and why in
// the page's language, never the temporary a save went through.
TEST_F(PersonalHostJobs, AFailureOverAProfileFileNamesItInThePagesLanguage) {
  const fs::path config = testsupport::host_runtime().config;
  const fs::path pending = config / qv_stream::personal_host::kPendingFileName;
  // The expected line is put together from a prefix, the file's path and a cause. The path stays
  // the same in all three languages, while the words around it change.
  struct Words {
    const char* en;
    const char* ko;
    const char* ja;
  };
  const Words kStart{"Could not start Personal Host: ", "개인 호스트를 시작할 수 없습니다: ",
                     "個人ホストを起動できませんでした: "};
  const Words kRegister{"Could not register Personal Host: ", "개인 호스트를 등록할 수 없습니다: ",
                        "個人ホストを登録できませんでした: "};
  const Words kNotRegular{": not a regular file", ": 일반 파일이 아닙니다", ": 通常のファイルではありません"};
  const Words kTooLarge{": file too large", ": 파일이 너무 큽니다", ": ファイルが大きすぎます"};
  struct Case {
    const char* name;
    std::function<void(PersonalHostJobs&)> arrange;
    bool full_disk;  // while the job runs
    bool registering;
    fs::path file;
    Words cause;
  } cases[] = {
      {"the Host credential a folder",
       [&](PersonalHostJobs& t) {
         // The flag lets the start pass its first check, so that it gets as far as reading the
         // credential. There it finds a folder where a regular file should be.
         t.s_.personal_host_registered = true;
         fs::create_directories(config / "host-token" / "inside");
       },
       false, false, config / "host-token", kNotRegular},
      {"the host settings a folder",
       [](PersonalHostJobs& t) {
         t.save_host("host-a", "a@example.com");
         fs::create_directories(qv_stream::settings::host_path() / "inside");
       },
       false, false, qv_stream::settings::host_path(), kNotRegular},
      {"the registration's retry record a folder",
       [&](PersonalHostJobs&) { fs::create_directories(pending / "inside"); }, false, true, pending, kNotRegular},
      {"the registration's retry record on a full disk", [](PersonalHostJobs&) {}, true, true, pending, kTooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s_ = hosting::State{};
    SetUp();
    c.arrange(*this);
    {
      // The full disk lasts until the job's result has been applied and ends with this block. The
      // failed write is expected to show up as "file too large", the cause named in that row.
      std::optional<testing::FullDisk> full;
      if (c.full_disk) full.emplace();
      if (c.registering)
        jobs::personal_host::register_host(env_, s_, me());
      else
        jobs::personal_host::start(env_, s_, me());
      apply_next();
    }
    ASSERT_TRUE(s_.personal_host_message);
    const Words& prefix = c.registering ? kRegister : kStart;
    const struct {
      i18n::Language language;
      std::string line;
    } rows[] = {
        {i18n::Language::English, prefix.en + c.file.string() + c.cause.en},
        {i18n::Language::Korean, prefix.ko + c.file.string() + c.cause.ko},
        {i18n::Language::Japanese, prefix.ja + c.file.string() + c.cause.ja},
    };
    for (const auto& row : rows) {
      // The stored message is translated when it is shown, so one failure must read correctly in
      // every language without running the job again. The language is a global setting and is put
      // back to English for the following rows.
      i18n::set_resolved(row.language);
      EXPECT_EQ(i18n::translate(*s_.personal_host_message), row.line);
    }
    i18n::set_resolved(i18n::Language::English);
    EXPECT_FALSE(s_.personal_host_child) << "no host may start";
    if (c.registering) {
      EXPECT_FALSE(s_.personal_host_registered);
    }
  }
}

TEST_F(PersonalHostJobs, WhetherTheConfiguredHostIsHosted) {
  struct Case {
    const char* conf;
    bool hosted;
  } cases[] = {
      {"signal = wss://quorvel.example\n", true},
      {"signal = 192.0.2.1:7000\n", false},
      {"name = desk\n", false},
      {"name = desk\nsignal =\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.conf);
    // Each row replaces the whole file, so the answer depends on that row's text alone. A missing
    // signal and an empty one both count as not hosted.
    testsupport::write_file(qv_stream::settings::host_path(), c.conf);
    EXPECT_EQ(jobs::personal_host::configured_host_is_hosted(), c.hosted);
  }
  // Under a profile override the sign-out never stops a legacy host.
  EXPECT_FALSE(jobs::personal_host::personal_logout_may_stop_legacy_host());
}

}  // namespace
}  // namespace qv_launcher
