// The domain steps of the pump on their own state, without App: a result is applied only
// while the generation (and, where the step checks it, the context) it was made under is
// still current.
#include "domain/account.hpp"

#include <gtest/gtest.h>

#include <string>

#include "domain/hosting.hpp"
#include "domain/sign_in.hpp"
#include "fakes.hpp"

namespace qv_launcher {
namespace {

using account_effects::BrowserPage;

// What a row changes before its result arrives.
enum class Moved { Nothing, Generation, Context };

// Members initialize in declaration order, so log comes before the fakes that record into it, and
// services and status before the pass built from them.
struct Steps : ::testing::Test {
  testing::Log log;
  testing::FakeServices fakes{log};
  Services services = fakes.bundle();
  std::string status;
  Pass pass{services, status, Instant{}};
};

TEST_F(Steps, AccountProfileByGenerationAndContext) {
  // The result is made for identity 77 and generation 6 in every row. The row moves the state
  // instead, to generation 7 or to identity 78, so just one of the two guards can refuse it.
  const startup::AccountContext made_for{"wss://quorvel.example/v1/registry", 77};
  for (Moved moved : {Moved::Nothing, Moved::Generation, Moved::Context}) {
    account::State s;
    team::State team;
    s.context = made_for;
    s.profile_generation = 6;
    s.profile_refreshing = true;
    if (moved == Moved::Generation) ++s.profile_generation;
    if (moved == Moved::Context) s.context->identity = 78;
    account::apply(s, team, {AccountProfile{.signed_in = true, .email = "me@example.com"}, made_for, qv::Secret("t"), 6},
                   pass);
    EXPECT_EQ(s.profile.has_value(), moved == Moved::Nothing) << int(moved);
    // A dropped result leaves the refreshing flag set as well; only the accepted one clears it.
    EXPECT_EQ(s.profile_refreshing, moved != Moved::Nothing) << int(moved);
  }
}

TEST_F(Steps, AccountBrowserCompletionByGenerationAndContext) {
  for (Moved moved : {Moved::Nothing, Moved::Generation, Moved::Context}) {
    account::State s;
    auto completions = make_channel<account_browser_effects::Completion>(nullptr);
    s.browser.completions = std::move(completions.rx);
    s.browser.pending = true;
    s.browser.generation = 5;
    fakes.account.browser_context_current = moved != Moved::Context;
    // The Generation row sends 4 against the state's 5. The Context row sends the current 5, so
    // only the fake's answer about the context can refuse it.
    completions.tx.send({{}, moved == Moved::Generation ? 4u : 5u, std::string("https://quorvel.example/m")});
    // All rows share the fixture's log, so it is cleared to keep an earlier row's open_browser
    // from counting for this one.
    log.clear();
    account::pump_browser(s, {}, {}, pass);
    const bool opened = !log.empty() && log.back() == "open_browser https://quorvel.example/m";
    EXPECT_EQ(opened, moved == Moved::Nothing) << int(moved);
    // Pending stays true even after the page was opened; only a changed context ends it.
    EXPECT_EQ(s.browser.pending, moved != Moved::Context) << int(moved);  // a stale one changes nothing
  }
}

TEST_F(Steps, SignInStepsByGenerationAndPendingSignIn) {
  for (Moved moved : {Moved::Nothing, Moved::Generation, Moved::Context}) {
    sign_in::State s;
    s.pending = moved != Moved::Context;  // the sign-in it belonged to has ended
    s.generation = moved == Moved::Generation ? 4 : 3;
    sign_in::apply(s, {3, {account_effects::EmailStep::EnterCode{}}, "Check your inbox"}, pass);
    EXPECT_EQ(s.notice.has_value(), moved == Moved::Nothing) << int(moved);
    // An applied step moves the email login to kind 2, the EnterCode sent above; a dropped one
    // leaves it at the initial kind 0.
    EXPECT_EQ(s.email_login.step.kind(), moved == Moved::Nothing ? 2u : 0u) << int(moved);
  }
}

TEST_F(Steps, ApprovalPageByGeneration) {
  for (Moved moved : {Moved::Nothing, Moved::Generation}) {
    hosting::State s;
    s.company_host_enrollment.attempt.generation = moved == Moved::Generation ? 10 : 9;
    hosting::approval_page_opened(s, BrowserPage::ApprovalPage{9}, false, pass);
    // The false passed above leaves a notice while the attempt is still at generation 9. At 10 the
    // answer belongs to an earlier attempt and no notice appears.
    EXPECT_EQ(!s.company_host_enrollment.notice, moved != Moved::Nothing) << int(moved);
  }
}

}  // namespace
}  // namespace qv_launcher
