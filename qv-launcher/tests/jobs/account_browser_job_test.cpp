// The account-management hand-off as the shell runs it, against the account service
// stand-in, in a profile of its own (QUORVEL_PROFILE_DIR is resolved once: CTest runs each
// case in its own process). The address goes to a fake opener that records its arguments.
#include "jobs/account_browser.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "domain/browser_address.hpp"
#include "fakes.hpp"
#include "qv_net/origins.hpp"
#include "qv_platform/opener.hpp"
#include "qv_stream/account.hpp"
#include "testsupport/account_service.hpp"
#include "testsupport/host_runtime.hpp"
#include "testsupport/temp_dir.hpp"
#include "testsupport/test_names.hpp"

namespace qv_launcher {
namespace {

namespace ab = qv_stream::account_browser;
namespace fs = std::filesystem;
using ab::Destination;
using jobs::account_browser::Facts;
using testing::Harness;

constexpr std::string_view kViewer = "viewer-a";
// Parentheses are needed: with braces this would be a two-character string instead of 64 times
// 'c'.
const std::string kTeamToken(64, 'c');
const std::optional<std::string> kDirectory = std::string(qv_net::kHostedDirectory);

class HandOff : public ::testing::Test {
 protected:
  void SetUp() override {
    standin_.service.add_token(std::string(kViewer), "viewer", "a@example.com");
    standin_.service.add_team_viewer_token(kTeamToken, "ws-1");
    testsupport::write_file(config() / "viewer-token", std::string(kViewer) + "\n");
    // The pieces join to {"version":2,"authority":"<origin>","viewer_token":"ccc…"}; the last
    // literal closes both the string and the object.
    testsupport::write_file(config() / "managed-viewer.json",
                            R"({"version":2,"authority":")" + std::string(qv_net::kHostedCompanyOrigin) +
                                R"(","viewer_token":")" + kTeamToken + "\"}");
    facts_.selected_workspace = "ws-1";
    facts_.account_teams = {AccountTeam{"ws-1", "Acme", "admin"}};
    // The contexts built by hand further down repeat these two generations, 3 and 7, so a change
    // here has to be made there as well.
    facts_.login_generation = 3;
    facts_.profile_generation = 7;
    facts_.directory = kDirectory;
  }

  // Uses facts_ as it stands at the call, so a test must alter it first. The workspace is passed
  // separately from facts_.selected_workspace, which lets a test ask for a company other than the
  // selected one.
  void start(Destination destination, std::optional<std::string> workspace) {
    jobs::account_browser::start(env_, h_->account.browser, facts_, destination, std::move(workspace));
  }

  fs::path config() const { return testsupport::host_runtime().config; }
  std::size_t starts() const { return standin_.service.requests_to(ab::kStartPath).size(); }

  // The completion of the request in flight; the hand-off thread answers within its limits.
  std::optional<account_browser_effects::Completion> completion() {
    // Polls every 5 ms for up to 20 seconds and gives nullopt after that. A completion returned
    // here has left the queue, so process_background will not see it unless the test sends it
    // back.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto done = h_->account.browser.completions.try_recv()) return done;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
  }

  // Set before the shell is built: it resolves the profile directory when constructed.
  testsupport::EmptyHostRuntime empty_profile_;
  // Declared before h_, so the service is up before the shell is built and is torn down after it.
  testsupport::AccountStandIn standin_;
  Harness h_;
  // Holds a pointer into h_, so it has to stay below it in the declaration order.
  jobs::JobEnv env_{.runner = &h_.jobs};
  Facts facts_;
};

TEST_F(HandOff, OpensTheTicketOfTheSelectedCompanyThroughTheOpener) {
  start(Destination::Members, "ws-1");
  // These hold as soon as start returns, before any reply is read: the request is marked pending
  // and its context has copied the role from facts_.
  EXPECT_TRUE(h_->account.browser.pending);
  EXPECT_EQ(h_->account.browser.message, "Verifying your Quorvel account and selected company…");
  ASSERT_TRUE(h_->account.browser.context);
  EXPECT_EQ(h_->account.browser.context->company_role, "admin");

  auto done = completion();
  ASSERT_TRUE(done);
  EXPECT_EQ(done->generation, h_->account.browser.generation);
  // The streamed std::get runs only when the assertion fails, that is, when the result holds the
  // failure and not the address.
  ASSERT_TRUE(std::holds_alternative<std::string>(done->result)) << int(std::get<ab::BrowserFailure>(done->result));
  const std::string address = std::get<std::string>(done->result);
  EXPECT_TRUE(jobs::account_browser::context_is_current(facts_, done->context));

  // What the pump does with a current completion: check the address, hand it over.
  ASSERT_TRUE(check_browser_address(address));
  testsupport::TempDir bin;
  testsupport::write_file(bin / "xdg-open", "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > \"$(dirname \"$0\")/seen\"\n", 0755);
  auto opener = qv_platform::opener::start(address, bin / "xdg-open");
  ASSERT_TRUE(opener) << opener.error().to_string();
  // The script has to finish before its output file is read.
  auto status = opener->wait();
  ASSERT_TRUE(status && status->success());
  EXPECT_EQ(testsupport::read_file(bin / "seen"), "1|" + address + "|");

  const std::string prefix = std::string(qv_net::kHostedAccountOrigin) + "/ko/launcher-browser?ticket=";
  ASSERT_TRUE(address.starts_with(prefix));
  auto ticket = standin_.service.browser_ticket(address.substr(prefix.size()));
  ASSERT_TRUE(ticket);
  EXPECT_EQ(ticket->email, "a@example.com");
  EXPECT_EQ(ticket->destination, "members");
  EXPECT_EQ(ticket->workspace_id, "ws-1");
}

TEST_F(HandOff, AnOutdatedRequestIsSupersededAndTheServiceRefusalIsANotice) {
  start(Destination::Company, "ws-1");
  const std::uint64_t first = h_->account.browser.generation;
  // Registering the same token for ws-2 makes the second request fail at the service, although
  // facts_ and the files on disk still say ws-1.
  standin_.service.add_team_viewer_token(kTeamToken, "ws-2");  // the service no longer knows ws-1
  start(Destination::Company, "ws-1");
  EXPECT_EQ(h_->account.browser.generation, first + 1);

  std::optional<account_browser_effects::Completion> refused;
  // Two requests were started and their completions may come in either order, so at most two are
  // read and the one with the first generation is thrown away.
  for (int i = 0; i < 2 && !refused; ++i) {
    auto done = completion();
    ASSERT_TRUE(done);
    if (done->generation != first) refused = std::move(done);
  }
  ASSERT_TRUE(refused);
  EXPECT_EQ(std::get<ab::BrowserFailure>(refused->result), ab::BrowserFailure::Rejected);
  // The completion was taken off the queue above, so it is put back for process_background to
  // handle as it would in the running shell.
  h_->account.browser.completion_tx.send(std::move(*refused));
  h_->process_background(h_.loop);
  EXPECT_FALSE(h_->account.browser.pending);
  EXPECT_EQ(h_->account.browser.message,
            "Your account or company access could not be verified. Refresh your account and try again.");
}

// Unlike the refusals below, this one is not decided inside start: it arrives as a completion, yet
// still without a request to the service.
TEST_F(HandOff, ACompanyPageWithoutATeamCredentialIsNeverRequested) {
  fs::remove(config() / "managed-viewer.json");
  start(Destination::Company, "ws-1");
  auto done = completion();
  ASSERT_TRUE(done);
  EXPECT_EQ(std::get<ab::BrowserFailure>(done->result), ab::BrowserFailure::MissingTeamCredential);
  EXPECT_EQ(starts(), 0u);
}

// Requests refused before any network exchange, each with its notice.
struct Refusal {
  std::string what;
  // Runs before start and may change the facts, the credential files or both.
  std::function<void(Facts&, const fs::path& config)> arrange;
  Destination destination;
  std::optional<std::string> workspace;
  std::string notice;
};

// Inherits the valid account of HandOff, so each case only has to spell out what makes its request
// unacceptable.
class RefusedHandOff : public HandOff, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusedHandOff, StartsNothing) {
  GetParam().arrange(facts_, config());
  start(GetParam().destination, GetParam().workspace);
  EXPECT_FALSE(h_->account.browser.pending);
  EXPECT_FALSE(h_->account.browser.context);
  EXPECT_EQ(h_->account.browser.message, GetParam().notice);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(h_->account.browser.completions.try_recv());
  EXPECT_EQ(starts(), 0u);
}

// For cases that need no change: the ws-2 request is refused for its workspace argument alone, and
// the first ContextCheck case must stay current.
void nothing(Facts&, const fs::path&) {}

// The members case differs from the successful hand-off above only in the role, "member" instead
// of "admin", with ws-1 still selected. A missing viewer-token is caught here within start, while
// a missing managed-viewer.json shows up only in the completion.
INSTANTIATE_TEST_SUITE_P(
    AccountBrowserJob, RefusedHandOff,
    ::testing::Values(
        Refusal{"sign out incomplete", [](Facts& f, const fs::path&) { f.sign_out_incomplete = true; },
                Destination::Account, std::nullopt,
                "Sign in to your Quorvel account again before opening account management."},
        Refusal{"no directory", [](Facts& f, const fs::path&) { f.directory.reset(); }, Destination::Account,
                std::nullopt,
                "Account management is available only with the official Quorvel service."},
        Refusal{"no credential", [](Facts&, const fs::path& c) { fs::remove(c / "viewer-token"); },
                Destination::Account, std::nullopt,
                "Sign in to your Quorvel account again before opening account management."},
        Refusal{"another workspace than the selected one", nothing, Destination::Company, "ws-2",
                "Select a verified company before opening company management."},
        Refusal{"members page for a plain member",
                [](Facts& f, const fs::path&) { f.account_teams = {AccountTeam{"ws-1", "Acme", "member"}}; },
                Destination::Members, "ws-1",
                "Your account or company access could not be verified. Refresh your account and try again."},
        Refusal{"computers page with no selection", [](Facts& f, const fs::path&) { f.selected_workspace.reset(); },
                Destination::Computers, std::nullopt,
                "Your account or company access could not be verified. Refresh your account and try again."}),
    testsupport::NameFromWhat());

// A context stays current only while nothing it was made for has changed.
struct Change {
  std::string what;
  std::function<void(Facts&, const fs::path& config)> change;
  // The expected answer after the change has been applied to a context that was current before it.
  bool current;
};

class ContextCheck : public HandOff, public ::testing::WithParamInterface<Change> {};

TEST_P(ContextCheck, FollowsAccountCompanyAndProofs) {
  // The proofs are loaded before the change, so the context describes the untouched credentials
  // and any later difference comes from the case itself.
  auto proofs = ab::BrowserProofs::load(*kDirectory);
  ASSERT_TRUE(proofs);
  // Filled by position to mirror SetUp: directory, workspace, login generation 3, profile
  // generation 7, role and proofs. If it did not match facts_ exactly, the false cases would pass
  // for the wrong reason; the "nothing" case guards against that.
  const account_browser_effects::Context context{*kDirectory, "ws-1", 3, 7, "admin", proofs->context()};
  GetParam().change(facts_, config());
  EXPECT_EQ(jobs::account_browser::context_is_current(facts_, context), GetParam().current);
}

// The last two cases touch only files, neither facts_ nor the context, so they pass only if
// context_is_current looks at the stored credentials again on each call.
INSTANTIATE_TEST_SUITE_P(
    AccountBrowserJob, ContextCheck,
    ::testing::Values(
        Change{"nothing", nothing, true},
        Change{"sign out incomplete", [](Facts& f, const fs::path&) { f.sign_out_incomplete = true; }, false},
        Change{"another selection", [](Facts& f, const fs::path&) { f.selected_workspace = "ws-2"; }, false},
        Change{"a new sign in", [](Facts& f, const fs::path&) { ++f.login_generation; }, false},
        Change{"a new profile", [](Facts& f, const fs::path&) { ++f.profile_generation; }, false},
        Change{"company data blocked", [](Facts& f, const fs::path&) { f.team_refresh_blocked = true; }, false},
        Change{"another role", [](Facts& f, const fs::path&) { f.account_teams[0].role = "member"; }, false},
        Change{"the Team credential removed",
               [](Facts&, const fs::path& c) { fs::remove(c / "managed-viewer.json"); }, false},
        Change{"another Viewer credential",
               [](Facts&, const fs::path& c) { testsupport::write_file(c / "viewer-token", "viewer-b\n"); }, false}),
    testsupport::NameFromWhat());

// Covers both ways to differ, no directory at all and another origin in its place, while the
// workspace, generations, role and proofs still match.
TEST_F(HandOff, AContextOfAnotherDirectoryIsNotCurrent) {
  auto proofs = ab::BrowserProofs::load(*kDirectory);
  ASSERT_TRUE(proofs);
  const account_browser_effects::Context context{*kDirectory, "ws-1", 3, 7, "admin", proofs->context()};
  facts_.directory.reset();
  EXPECT_FALSE(jobs::account_browser::context_is_current(facts_, context));
  facts_.directory = std::string(qv_net::kHostedAccountOrigin);
  EXPECT_FALSE(jobs::account_browser::context_is_current(facts_, context));
}

}  // namespace
}  // namespace qv_launcher
