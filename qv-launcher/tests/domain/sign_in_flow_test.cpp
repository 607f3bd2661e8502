// The shell's side of a sign-in: the checks before a job starts, and the results the
// pump applies (the sign-in page, company access, the Viewer credential or a failure),
// with fake services that record every call.
#include <gtest/gtest.h>

#include <cerrno>

#include "english_text.hpp"
#include "fakes.hpp"
#include "qv_stream/account.hpp"
#include "qv_stream/configdir.hpp"
#include "qv_stream/managed_session.hpp"

namespace qv_launcher {
namespace {

using testing::Harness;
using testing::Log;
namespace a = actions;

const std::string kSignInDirectory = "wss://quorvel.example/v1/registry";

// A sign-in the fake started: pending under a new generation, the automatic host no
// longer suppressed.
void start(Harness& h, bool google = false) {
  h.services.stores.configured = kSignInDirectory;
  h->hosting.autostart_stopped = true;
  h->apply(google ? Action(a::GoogleSignIn{}) : Action(a::EmailSignIn{}));
  ASSERT_TRUE(h->sign_in.pending);
  ASSERT_FALSE(h->hosting.autostart_stopped);
  h.take_log();
}

void deliver(Harness& h, LauncherUpdate u) {
  h->updates.tx.send(std::move(u));
  h->process_background(h.loop);
}

Log calls(Harness& h) { return h.take_pass_calls(); }

// The automatic host start stays suppressed when a check refuses before the saved
// credentials are known to allow a sign-in; from there on the suppression is lifted.
TEST(SignInStart, RefusalsStartNothing) {
  struct Row {
    std::string what;
    std::function<void(Harness&)> arrange;
    bool guest;
    std::string status, notice, team_notice;
    bool autostart_stopped;
  };
  const Row rows[] = {
      {"sign-out incomplete", [](Harness& h) { h->account.sign_out_incomplete = "Sign-out incomplete. x"; }, false,
       "", "Sign-out incomplete. x", "", true},
      {"a Viewer credential is saved", [](Harness& h) { h.services.stores.viewer_credential = true; }, false, "", "",
       "", true},
      {"company access saved", [](Harness& h) { h.services.stores.company_credential = true; }, true, "", "",
       "Company access is already saved. Sign out before using another company sign-in.", true},
      {"company access unreadable",
       [](Harness& h) { h.services.stores.company_credential = std::unexpected(qv::Error("bad file")); }, true, "",
       "The company access saved on this computer cannot be read: " +
           qv_stream::configdir::file(qv_stream::managed_session::kViewerFileName).value_or("").string(),
       "", true},
      {"no directory", [](Harness& h) { h.services.stores.configured.reset(); }, false,
       "No hosted directory configured", "", "", false},
      {"self-hosted directory", [](Harness& h) { h.services.stores.configured = "10.0.0.1:4433"; }, false,
       "Sign in is available for the hosted directory only", "", "", false},
  };
  for (const Row& r : rows) {
    Harness h;
    h.services.stores.configured = kSignInDirectory;
    h->hosting.autostart_stopped = true;
    r.arrange(h);
    h->apply(r.guest ? Action(a::GuestSignIn{}) : Action(a::EmailSignIn{}));
    EXPECT_EQ(h->hosting.autostart_stopped, r.autostart_stopped) << r.what;
    EXPECT_FALSE(h->sign_in.pending) << r.what;
    for (const auto& line : h.take_log()) EXPECT_FALSE(line.starts_with("sign_in")) << r.what;
    EXPECT_EQ(i18n::english(h->status), r.status) << r.what;
    EXPECT_EQ(i18n::english(h->sign_in.notice.value_or("")), r.notice) << r.what;
    EXPECT_EQ(i18n::english(team::notice(h->team).value_or("")), r.team_notice) << r.what;
  }
}

TEST(SignInStart, ASecondRequestWhilePendingDoesNothing) {
  Harness h;
  start(h, true);
  const auto generation = h->sign_in.generation;
  h->apply(a::EmailSignIn{});
  EXPECT_EQ(h->sign_in.generation, generation);
  EXPECT_TRUE(h->sign_in.google);
  EXPECT_EQ(h->status, "Preparing secure sign-in…");
}

TEST(SignInResult, TheCredentialIsSavedAndEverythingRefreshed) {
  Harness h;
  h->tab = Tab::Account;
  h->return_tab = Tab::Computers;
  start(h);
  const auto generation = h->sign_in.generation;
  deliver(h, {LauncherUpdate::LoginResult{qv::Secret("viewer-a")}, generation});
  const Log log = h.take_log();
  auto has = [&](std::string_view s) { return std::find(log.begin(), log.end(), s) != log.end(); };
  EXPECT_TRUE(has("save_viewer_credential viewer-a"));
  EXPECT_TRUE(has("refresh_team_workspaces"));
  EXPECT_TRUE(has("refresh_profile"));
  EXPECT_EQ(h->status, "Signed in");
  EXPECT_FALSE(h->sign_in.pending);
  EXPECT_GT(h->sign_in.generation, generation);
  EXPECT_EQ(h->tab, Tab::Computers);
  EXPECT_TRUE(h->team.select_first_workspace);
}

TEST(SignInResult, FailuresAndStaleResults) {
  // A failure stays on the sign-in card over the address typed before the attempt; on the
  // notice line of the other pages the attempt's progress ends and anything else stays.
  struct Row {
    std::string what;
    std::variant<qv::Secret, std::string> result;
    bool stale;
    qv::Status save;
    std::optional<std::string> notice;
    std::optional<std::string> status_before;  // else what the attempt left
    std::string status;
  };
  const std::string token_file = qv_stream::configdir::file("viewer-token").value().string();
  const Row rows[] = {
      {"a bare failure gets the prefix", std::string("boom"), false, {}, "Sign in failed: boom", std::nullopt, ""},
      {"a failure is shown once with its prefix",
       std::string("Sign in failed: E-mail sign-in requires the production Quorvel directory"), false, {},
       "Sign in failed: E-mail sign-in requires the production Quorvel directory", std::nullopt, ""},
      {"the browser page's progress ends", std::string("boom"), false, {}, "Sign in failed: boom",
       "Sign-in page opened. Complete sign-in in your browser…", ""},
      {"another page's notice stays", std::string("boom"), false, {}, "Sign in failed: boom", "Removed office",
       "Removed office"},
      {"a blank credential", qv::Secret(" \t\n"), false, {}, "Sign in failed: The server returned an empty credential",
       std::nullopt, ""},
      {"a credential that cannot be saved", qv::Secret("viewer-a"), false, std::unexpected(qv::Error("disk full")),
       "Sign in failed: Could not save sign in: disk full", std::nullopt, ""},
      {"a read-only disk names the sign-in's file, not its temporary", qv::Secret("viewer-a"), false,
       qv::fail_errno(EROFS, "create " + token_file + ".tmp-7-00ff"),
       "Sign in failed: Could not save sign in: " + token_file + ": Read-only file system", std::nullopt, ""},
      {"a late result after cancel", qv::Secret("viewer-a"), true, {}, std::nullopt, std::nullopt,
       "Sign in cancelled"},
  };
  for (const Row& r : rows) {
    Harness h;
    h->sign_in.email_login.email = " ada@example.com";
    start(h);
    const auto generation = h->sign_in.generation;
    h.services.stores.save_credential_result = r.save;
    if (r.stale) h->apply(a::CancelSignIn{});
    if (r.status_before) h->status = *r.status_before;
    h.take_log();
    LauncherUpdate::LoginResult result;
    if (auto* s = std::get_if<qv::Secret>(&r.result))
      result.result = s->clone();
    else
      result.result = std::get<std::string>(r.result);
    deliver(h, {std::move(result), generation});
    EXPECT_EQ(testing::english(h->sign_in.notice), r.notice) << r.what;
    EXPECT_EQ(i18n::english(h->status), r.status) << r.what;
    EXPECT_EQ(h->sign_in.email_login.email, r.stale ? "" : " ada@example.com") << r.what;
    EXPECT_FALSE(h->sign_in.pending) << r.what;
    for (const auto& line : h.take_log()) {
      EXPECT_NE(line, "refresh_profile") << r.what;
      if (r.stale || r.what == "a blank credential") { EXPECT_FALSE(line.starts_with("save_viewer")) << r.what; }
    }
  }
}

// The credential store is shared with the jobs' threads: a credential the service issued
// while one of them held it is saved on a later pass, not lost to a failed sign-in; a
// cancel in between drops it.
TEST(SignInResult, ACredentialTheBusyStoreRefusedIsSavedOnALaterPass) {
  for (const bool cancelled : {false, true}) {
    SCOPED_TRACE(cancelled ? "cancelled meanwhile" : "kept");
    Harness h;
    start(h, true);
    h.services.stores.save_credential_result =
        std::unexpected(qv::Error("credential store is busy", qv_stream::account::CredentialStoreBusy{}));
    deliver(h, {LauncherUpdate::LoginResult{qv::Secret("viewer-a")}, h->sign_in.generation});
    EXPECT_TRUE(h->sign_in.pending);
    EXPECT_FALSE(h->sign_in.notice);
    EXPECT_EQ(h->status, "Preparing secure sign-in…");
    h.take_log();

    if (cancelled) h->apply(a::CancelSignIn{});
    h.services.stores.save_credential_result = {};
    h->process_background(h.loop);
    const Log log = h.take_log();
    const auto saved = std::ranges::count(log, std::string("save_viewer_credential viewer-a"));
    EXPECT_EQ(saved, cancelled ? 0 : 1);
    EXPECT_EQ(h->status, cancelled ? "Sign in cancelled" : "Signed in");
    EXPECT_FALSE(h->sign_in.pending);
    EXPECT_FALSE(h->sign_in.unsaved);
  }
}

TEST(SignInResult, CompanyAccessIsSavedThenTheWorkspacesListed) {
  Harness h;
  start(h);
  const auto generation = h->sign_in.generation;
  deliver(h, {LauncherUpdate::TeamEmailCredential{{"https://company.quorvel.example", qv::Secret("t")}}, generation});
  EXPECT_EQ(calls(h), (Log{"save_company_credential https://company.quorvel.example", "refresh_team_workspaces"}));
  EXPECT_EQ(h->status, "Signed in");
  EXPECT_EQ(h->team.data, team::Data::Loading);

  start(h);
  h.services.stores.save_credential_result = std::unexpected(qv::Error("exists"));
  deliver(h, {LauncherUpdate::TeamEmailCredential{{"https://company.quorvel.example", qv::Secret("t")}},
              h->sign_in.generation});
  EXPECT_EQ(testing::english(h->sign_in.notice), "Could not save company sign-in: exists");
  EXPECT_FALSE(h->sign_in.pending);
}

// The check made while signed out found no company; a sign-in's spaces load afresh, so
// the Account page shows them loading instead of that old answer.
TEST(SignInResult, ASignInForgetsTheCompanyCheckMadeBefore) {
  const std::pair<std::string, std::function<LauncherUpdate(std::uint64_t)>> results[] = {
      {"personal", [](std::uint64_t g) { return LauncherUpdate{LauncherUpdate::LoginResult{qv::Secret("v")}, g}; }},
      {"company",
       [](std::uint64_t g) {
         return LauncherUpdate{
             LauncherUpdate::TeamEmailCredential{{"https://company.quorvel.example", qv::Secret("t")}}, g};
       }},
  };
  for (const auto& [what, result] : results) {
    Harness h;
    h->team.notice = "No company space is linked to this Quorvel account.";
    start(h);
    deliver(h, result(h->sign_in.generation));
    EXPECT_EQ(h->status, "Signed in") << what;
    EXPECT_FALSE(team::notice(h->team)) << what;
    EXPECT_TRUE(h->team.select_first_workspace) << what;
  }
}

TEST(SignInResult, TheGooglePageOpensOnlyWhenHttps) {
  Harness h;
  start(h, /*google=*/true);
  deliver(h, {LauncherUpdate::SignInPage{"", "https://account.quorvel.example/launch?ticket=1"},
              h->sign_in.generation});
  EXPECT_EQ(calls(h), Log{"open_browser https://account.quorvel.example/launch?ticket=1"});
  EXPECT_EQ(h->status, "Opening Google sign-in in your browser…");
  ASSERT_TRUE(h->sign_in.page);

  deliver(h, {LauncherUpdate::SignInPage{"", "-x https://evil.example"}, h->sign_in.generation});
  EXPECT_TRUE(calls(h).empty());
  EXPECT_EQ(h->status, "Could not start Google sign-in. Use Open sign-in page again to retry.");
}

}  // namespace
}  // namespace qv_launcher
