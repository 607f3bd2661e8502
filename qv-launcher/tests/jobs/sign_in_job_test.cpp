// The sign-in job's step machine against the account service stand-in over loopback
// (the hosted origins reach it through the test routing). The job runs on its own
// thread as in the launcher; the test plays the form: it sends commands and reads the
// steps the job reports.
#include "jobs/sign_in.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/i18n.hpp"
#include "qv_net/origins.hpp"
#include "qv_stream/account_team_login.hpp"
#include "testsupport/account_service.hpp"
#include "testsupport/manual_clock.hpp"

namespace qv_launcher {
namespace {

namespace js = jobs::sign_in;
using account_effects::EmailCommand;
using account_effects::EmailStep;
using testsupport::AccountService;
using testsupport::StandInReply;

// Each case runs js::run on a Flow's thread and talks to it through channels: commands go in,
// steps and page addresses come out, and outcome() joins the thread and hands over the result.
// step() takes one report at a time, so a case has to read them in the order the job sends them.
// Deadlines follow a manual clock that moves only when a case advances it, while the limit below
// is real time and bounds the wait for a step or page. A job still waiting for a command must be
// stopped, cut off or expired before outcome() is called.
constexpr auto kWait = std::chrono::seconds(20);
// Compared with EmailStep::kind() as plain numbers, so the order must match its kinds, from
// Preparing at 0 to Completing at 4.
enum StepKind : std::size_t { Preparing, EnterEmail, EnterCode, AcceptTerms, Completing };

struct Reported {
  std::size_t step;
  std::optional<std::string> error;
};

// One sign-in on its own thread, driven like the form drives it.
class Flow {
 public:
  // The clock is kept by reference and must outlive the Flow; the fixture's clock does, since each
  // Flow is local to a test body. The job's ends of the channels go into the thread's lambda,
  // which is mutable because the job reads from the captured receiver.
  Flow(js::Request request, const qv::Clock& clock) {
    auto commands = qv::make_channel<EmailCommand>();
    commands_ = commands.tx;
    auto steps = qv::make_channel<Reported>();
    steps_ = std::move(steps.rx);
    auto pages = qv::make_channel<std::string>();
    pages_ = std::move(pages.rx);
    thread_ = std::jthread([this, request = std::move(request), &clock, rx = std::move(commands.rx),
                            step_tx = steps.tx, page_tx = pages.tx](std::stop_token stop) mutable {
      js::Io io;
      io.stop = stop;
      io.clock = &clock;
      io.commands = &rx;
      io.step = [&](EmailStep s, std::optional<std::string> e) { step_tx.send({s.kind(), std::move(e)}); };
      io.page = [&](std::string url) { page_tx.send(std::move(url)); };
      // Returns at once instead of sleeping, so retries and polls cost no real time; false tells
      // the job that a stop was requested.
      io.sleep = [](std::chrono::seconds, std::stop_token s) { return !s.stop_requested(); };
      outcome_ = js::run(request, io);
      // Set after outcome_ is stored, so whoever sees true knows the result is in place.
      done_ = true;
    });
  }
  // A fatal assertion leaves only this function, not the test body that called it.
  void send(EmailCommand c) { ASSERT_TRUE(commands_.send(std::move(c))); }
  void address(std::string a) { send({EmailCommand::Address{std::move(a)}}); }
  void code(std::string c) { send({EmailCommand::Code{std::move(c)}}); }
  void complete(bool accepted) { send({EmailCommand::Complete{accepted}}); }
  // On a timeout the failure is recorded and a step of 99 returned, which equals no StepKind, so
  // the caller's comparisons fail as well instead of reading an empty optional.
  Reported step() {
    auto s = steps_.recv_for(std::chrono::duration_cast<std::chrono::milliseconds>(kWait));
    EXPECT_TRUE(s) << "no step reported";
    return s.value_or(Reported{99, "none"});
  }
  std::optional<std::string> page() { return pages_.recv_for(std::chrono::duration_cast<std::chrono::milliseconds>(kWait)); }
  // Joins with no time limit and moves the result out, so it can be called once per Flow; a second
  // join would throw.
  js::Outcome outcome() {
    thread_.join();
    return std::move(outcome_);
  }
  void stop() { thread_.request_stop(); }
  // Whether the job ended on its own within `limit`.
  bool ended_within(std::chrono::milliseconds limit) {
    // Real time, not the manual clock: this measures how long the thread takes to react after a
    // case has advanced the job's clock.
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done_ && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done_;
  }
  // The constructor's own copy of the sender is gone once it returns, so replacing this one drops
  // the last sender and closes the job's command channel.
  void drop_commands() { commands_ = qv::Sender<EmailCommand>(); }

 private:
  qv::Sender<EmailCommand> commands_;
  qv::Receiver<Reported> steps_;
  qv::Receiver<std::string> pages_;
  js::Outcome outcome_ = js::Cancelled{};
  std::atomic<bool> done_ = false;
  // Declared last so that it is destroyed first: the jthread requests a stop and joins while the
  // channels, outcome_ and done_ that the job uses still exist.
  std::jthread thread_;
};

class SignInJob : public ::testing::Test {
 protected:
  // The parameters come as guest, google, but the request's fields are filled as google, guest;
  // keep the swap when changing either.
  js::Request request(bool guest = false, bool google = false) {
    return {std::string(qv_net::kHostedDirectory), "desk", google, guest};
  }
  // An outcome that is not an error gives "no failure", so comparing it with an expected message
  // fails with readable text.
  std::string failure(js::Outcome o) {
    auto* e = std::get_if<qv::Error>(&o);
    return e ? i18n::english(js::failure_text(*e)) : "no failure";
  }
  testsupport::AccountStandIn standin_;
  testsupport::ManualClock clock_;
};

// Walks the whole path with two wrong turns. The early code only repeats the address step with an
// error, and the five-digit code is turned down by the job itself, which the empty list of verify
// requests proves. The credential at the end must be the first token the service issued.
TEST_F(SignInJob, NewAccountWalksEveryStepAndGetsItsCredential) {
  Flow f(request(), clock_);
  f.code("424242");  // the form lagging behind: a code before the address
  Reported r = f.step();
  EXPECT_EQ(r.step, EnterEmail);
  EXPECT_EQ(r.error, "Please try again.");
  f.address("new@example.com");
  EXPECT_EQ(f.step().step, EnterCode);
  f.code("12345");
  r = f.step();
  EXPECT_EQ(r.step, EnterCode);
  EXPECT_EQ(r.error, "Enter the six-digit code from your email.");
  EXPECT_TRUE(standin_.service.requests_to("/v1/auth/native/email/code/verify").empty());
  f.code(std::string(AccountService::kCode));
  EXPECT_EQ(f.step().step, AcceptTerms);
  f.complete(true);
  r = f.step();
  EXPECT_EQ(r.step, Completing);
  EXPECT_FALSE(r.error);
  js::Outcome o = f.outcome();
  ASSERT_TRUE(std::holds_alternative<qv::Secret>(o)) << failure(std::move(o));
  EXPECT_EQ(std::get<qv::Secret>(o).view(), standin_.service.issued_tokens().at(0));
}

// Declining the terms also drops the verified address, so a later acceptance gets "Please try
// again." instead of an account. The stop then ends the job as Cancelled, which is not an error.
TEST_F(SignInJob, UntickedTermsSendTheFormBackToTheAddress) {
  Flow f(request(), clock_);
  f.address("new@example.com");
  f.step();
  f.code(std::string(AccountService::kCode));
  EXPECT_EQ(f.step().step, AcceptTerms);
  f.complete(false);
  Reported r = f.step();
  EXPECT_EQ(r.step, EnterEmail);
  EXPECT_EQ(r.error, "Accept the terms and privacy policy to create an account.");
  f.complete(true);  // the verification was forgotten
  r = f.step();
  EXPECT_EQ(r.step, EnterEmail);
  EXPECT_EQ(r.error, "Please try again.");
  f.stop();
  EXPECT_TRUE(std::holds_alternative<js::Cancelled>(f.outcome()));
}

// The single scripted 503 is used up by the first login request and the retry succeeds. A company
// address skips the terms step and gives a viewer token for the company origin, with no personal
// token issued.
TEST_F(SignInJob, ACompanyAddressEndsWithCompanyAccessAfterOneRetriedServerError) {
  standin_.service.add_team_account("worker@acme.example");
  standin_.service.script(std::string(qv_stream::account_team_login::kEmailLoginPath),
                          {StandInReply::json(503, "{}")});
  Flow f(request(), clock_);
  f.address("worker@acme.example");
  f.step();
  f.code(std::string(AccountService::kCode));
  EXPECT_EQ(f.step().step, Completing);
  js::Outcome o = f.outcome();
  auto* company = std::get_if<qv_stream::account_team_login::TeamEmailCredential>(&o);
  ASSERT_TRUE(company) << failure(std::move(o));
  EXPECT_EQ(company->authority, qv_net::kHostedCompanyOrigin);
  EXPECT_EQ(company->viewer_token.view().size(), 64u);
  EXPECT_TRUE(standin_.service.issued_tokens().empty());
}

// With two scripted 503 replies the one retry fails too, and the form goes back to the address.
// The first report after the code is already EnterEmail: Completing is not reported for a login
// that failed.
TEST_F(SignInJob, TwoServerErrorsOnCompanyCompletionAskForANewCode) {
  standin_.service.add_team_account("worker@acme.example");
  standin_.service.script(std::string(qv_stream::account_team_login::kEmailLoginPath),
                          {StandInReply::json(503, "{}"), StandInReply::json(503, "{}")});
  Flow f(request(), clock_);
  f.address("worker@acme.example");
  f.step();
  f.code(std::string(AccountService::kCode));
  Reported r = f.step();
  EXPECT_EQ(r.step, EnterEmail);
  EXPECT_EQ(r.error, "Team sign-in could not be completed. Enter your email to request a new code.");
  // The job is waiting for a new address and the manual clock will not expire it, so without this
  // stop outcome() would block.
  f.stop();
  f.outcome();
}

TEST_F(SignInJob, AGuestVerifiedAsAPersonalAccountIsRefused) {
  Flow f(request(/*guest=*/true), clock_);
  f.address("friend@example.com");
  f.step();
  f.code(std::string(AccountService::kCode));
  Reported r = f.step();
  EXPECT_EQ(r.step, EnterCode);
  EXPECT_EQ(r.error, "Guest access is unavailable. Accept the original invitation in your browser, then try again.");
  // Closing the command channel ends the job with an error text, unlike a requested stop, which
  // gives Cancelled.
  f.drop_commands();  // the form went away
  EXPECT_EQ(failure(f.outcome()), "Sign in failed: Email sign-in cancelled");
}

TEST_F(SignInJob, TheEmailDeadlineEndsTheSignIn) {
  Flow f(request(), clock_);
  f.address("new@example.com");
  // Waiting for the step makes sure the code was requested before the clock jumps.
  f.step();
  clock_.advance(std::chrono::seconds(601));  // past the device code's 600 s
  EXPECT_EQ(failure(f.outcome()), "Sign in failed: Email sign-in expired. Start again.");
}

// The challenge lasts 60 s and the device code 600 s, and the shorter one must win: at 59 s the
// job still answers, at 59 + 2 = 61 s it must end.
TEST_F(SignInJob, AShorterChallengeShortensTheWholeSignIn) {
  standin_.service.script("/v1/auth/native/email/code/send",
                          {StandInReply::json(200, R"({"challenge_token":"ch-short","expires_in":60})")});
  Flow f(request(), clock_);
  f.address("new@example.com");
  EXPECT_EQ(f.step().step, EnterCode);
  clock_.advance(std::chrono::seconds(59));
  // A malformed code serves as a probe: the job answers it with an error and stays at the code
  // step.
  f.code("12345");
  EXPECT_EQ(f.step().error, "Enter the six-digit code from your email.") << "still running within the 60 s";
  clock_.advance(std::chrono::seconds(2));  // past the challenge, long before the device code's 600 s
  // Checked before outcome(), whose join has no limit: were the deadline still 600 s, the job
  // would wait on the manual clock for good.
  ASSERT_TRUE(f.ended_within(kWait)) << "the challenge's lifetime did not bound the sign-in";
  EXPECT_EQ(failure(f.outcome()), "Sign in failed: Email sign-in expired. Start again.");
}

TEST_F(SignInJob, CompletingWithUnderASecondLeftExpiresInsteadOfPolling) {
  Flow f(request(), clock_);
  f.address("new@example.com");
  EXPECT_EQ(f.step().step, EnterCode);
  f.code(std::string(AccountService::kCode));
  EXPECT_EQ(f.step().step, AcceptTerms);
  // 600 s less 599.5 s leaves 0.5 s, so the sign-in is not yet expired when the terms are
  // accepted, but the job must give up without asking for the token.
  clock_.advance(std::chrono::milliseconds(599'500));  // half a second of the device code's 600 s left
  f.complete(true);
  EXPECT_EQ(failure(f.outcome()), "Sign in failed: Email sign-in expired. Start again.");
  EXPECT_TRUE(standin_.service.requests_to("/v1/device/token").empty()) << "no poll";
}

// Lifetimes the clock cannot add: the sign-in goes on as if it had none.
TEST_F(SignInJob, ALifetimePastTheClocksRangeLeavesTheSignInOpen) {
  // Both values exceed a signed 64-bit count: 2^63 is one past its maximum, and UINT64_MAX
  // converts to -1. Taken as such, they would put the deadline in the past and end the sign-in at
  // once. Each row uses its own address because both expect the terms step of a new account.
  const struct {
    std::uint64_t lifetime;
    const char* email;
  } rows[] = {{std::uint64_t{1} << 63, "first@example.com"}, {UINT64_MAX, "second@example.com"}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.lifetime);
    standin_.service.set_code_lifetime(r.lifetime, 5);
    Flow f(request(), clock_);
    f.address(r.email);
    EXPECT_EQ(f.step().step, EnterCode);
    f.code(std::string(AccountService::kCode));
    EXPECT_EQ(f.step().step, AcceptTerms);
    f.complete(true);
    EXPECT_EQ(f.step().step, Completing);
    js::Outcome o = f.outcome();
    EXPECT_TRUE(std::holds_alternative<qv::Secret>(o)) << failure(std::move(o));
  }
}

TEST_F(SignInJob, GoogleHandsItsPageOverThenWaitsForTheBrowser) {
  Flow f(request(false, /*google=*/true), clock_);
  auto page = f.page();
  ASSERT_TRUE(page);
  EXPECT_TRUE(page->starts_with(std::string(qv_net::kHostedAccountOrigin) + "/v1/auth/native/google/launch?ticket="));
  const auto code_req = standin_.service.requests_to("/v1/device/code").at(0);
  // The device code is read from the start request the service recorded, which must have arrived
  // by now because its page was already handed over.
  const std::string device_code = nlohmann::json::parse(
      standin_.service.requests_to("/v1/auth/native/google/start").at(0).body)["device_code"];
  // Plays the person approving in the browser; until then the job has no credential to return.
  ASSERT_TRUE(standin_.service.approve_by_browser(device_code, "g@example.com"));
  js::Outcome o = f.outcome();
  ASSERT_TRUE(std::holds_alternative<qv::Secret>(o)) << failure(std::move(o));
}

TEST_F(SignInJob, ASelfHostedDirectoryIsRefusedBeforeAnyRequestNamingTheWayTried) {
  const std::pair<bool, std::string> rows[] = {
      {false, "Sign in failed: E-mail sign-in requires the production Quorvel directory"},
      {true, "Sign in failed: Google sign-in requires the production Quorvel directory"}};
  for (const auto& [google, text] : rows) {
    js::Request r = request(false, google);
    r.directory = standin_.plain_directory();
    Flow f(r, clock_);
    EXPECT_EQ(failure(f.outcome()), text);
  }
  EXPECT_TRUE(standin_.service.requests().empty());
}

}  // namespace
}  // namespace qv_launcher
