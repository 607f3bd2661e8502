/*
 * Checks what a caller is told when an attended host start or an identity lookup succeeds, fails,
 * runs late or is stopped. The error tests are tables: a coded or plain error goes in, a class and
 * a text come out. The lookup and worker tests run real threads, and the worker tests start a fake
 * host program in a temporary directory and read the files it leaves. Background threads are
 * registered process-wide, so tests that count them take the count first and compare afterwards.
 * Promises serve as gates that hold a call at the moment a test needs.
 */
#include "qv_stream/support_start.hpp"

#include <future>

#include <gtest/gtest.h>

#include "qv_stream/support_directory.hpp"
#include "qv_stream/team_host_verify.hpp"
#include "qv_stream/team_host_verify_test_helper.hpp"
#include "testsupport/error_text.hpp"
#include "testsupport/eventually.hpp"
#include "testsupport/fake_host.hpp"
#include "testsupport/fake_support_child.hpp"
#include "testsupport/host_runtime.hpp"
#include "testsupport/temp_dir.hpp"
#include "testsupport/threads.hpp"

namespace sr = qv_stream::support_runtime;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Code = sr::SupportStartupFailure::Code;
using sr::HostStartClass;
using sr::SupportStartupFailure;
using testsupport::error_of;
using testsupport::eventually;

namespace {

// Attaches a startup code around an error. Wrapping one that already has a code keeps both, with
// the newer outside, which is how the tables build errors with several codes.
qv::Error coded(qv::Error e, SupportStartupFailure code) { return sr::with_startup_failure(std::move(e), code); }
qv::Error coded(SupportStartupFailure code) { return coded(qv::Error("request failed"), code); }

// Order decides when several rules could match: the policy text wins over an attached 429, and a
// screen capture code wins over the directory code beneath it. Reordering the rules would show up
// in these mixed cases, not in the single-code ones.
TEST(HostStartError, ClassifiedByTheFirstRuleThatMatches) {
  // Plain messages are matched unevenly, and the table pins that: the bare word
  // OrganizationCredentials counts as the credentials failure, while the bare word
  // DirectoryTransport gets the generic text.
  struct Case {
    const char* what;
    qv::Error error;
    HostStartClass kind;
    std::string_view message;
  } cases[] = {
      {"policy text under a directory code",
       coded(qv::Error("팀 장비의 외부 지원은 아직 허용되지 않았습니다."), SupportStartupFailure::directory_denied(429)),
       HostStartClass::Blocked, sr::kPolicyText},
      {"English policy text as context",
       qv::Error("denied").context("Team external support is not enabled by organization policy").context("start"),
       HostStartClass::Blocked, sr::kPolicyText},
      {"credentials code", coded(SupportStartupFailure(Code::OrganizationCredentials)).context("start"),
       HostStartClass::Blocked, sr::kCredentialsText},
      {"credentials as a plain message", qv::Error("OrganizationCredentials"), HostStartClass::Blocked,
       sr::kCredentialsText},
      {"screen capture before a directory code",
       coded(coded(SupportStartupFailure(Code::DirectoryTransport)), Code::ScreenCapturePermission),
       HostStartClass::Retryable, sr::kScreenRecordingText},
      {"console", coded(Code::ProtectedConsoleUnavailable), HostStartClass::Retryable, sr::kConsoleText},
      {"service", coded(Code::ProtectedServiceUnavailable), HostStartClass::Retryable, sr::kServiceText},
      {"local approval", coded(Code::ProtectedLocalApprovalUnavailable), HostStartClass::Retryable,
       sr::kLocalApprovalText},
      {"429", coded(SupportStartupFailure::directory_denied(429)), HostStartClass::Retryable, sr::kRateLimitedText},
      {"503", coded(SupportStartupFailure::directory_denied(503)), HostStartClass::Retryable,
       sr::kServerUnavailableText},
      {"a 500 is skipped for the transport code under it",
       coded(coded(SupportStartupFailure(Code::DirectoryTransport)), SupportStartupFailure::directory_denied(500)),
       HostStartClass::Retryable, sr::kServerUnreachableText},
      {"owned host starting", qv::Error("owned Host is starting or unavailable").context("open support window"),
       HostStartClass::Busy, sr::kBusyText},
      {"another host holds the capture lock", qv::Error("host process 4242 is already running").context("spawn"),
       HostStartClass::Busy, sr::kBusyText},
      {"the busy text must be the whole phrase", qv::Error("host process 4242 is already running, maybe"),
       HostStartClass::Retryable, sr::kGenericStartText},
      {"a message that reads like a code is no code", qv::Error("DirectoryTransport"), HostStartClass::Retryable,
       sr::kGenericStartText},
      {"a code without a text of its own", coded(Code::HostIdentity), HostStartClass::Retryable,
       sr::kGenericStartText},
      {"anything else", qv::Error::io(qv::IoKind::NotFound, "no such file"), HostStartClass::Retryable,
       sr::kGenericStartText},
  };
  // Class and text are compared together as one value, and a mismatch prints the label and the
  // error's own text.
  for (const auto& c : cases) {
    EXPECT_EQ(sr::classify_host_start_error(c.error), (sr::HostStartError{c.kind, c.message}))
        << c.what << ": " << c.error.to_string();
  }
}

// The list runs from the last code attached to the first, so a caller that takes the first usable
// one prefers the outermost.
TEST(HostStartError, StartupCodesComeOutermostFirst) {
  // Built from the inside out: 403, then the context x, then the transport code, then 65535. The
  // context between two codes must not cut the walk short, and the status 65535 must come back
  // unchanged.
  const auto e = coded(coded(coded(qv::Error("inner"), SupportStartupFailure::organization_denied(403)).context("x"),
                             Code::DirectoryTransport),
                       SupportStartupFailure::directory_denied(65535));
  EXPECT_EQ(sr::startup_codes(e),
            (std::vector<SupportStartupFailure>{SupportStartupFailure::directory_denied(65535),
                                                SupportStartupFailure(Code::DirectoryTransport),
                                                SupportStartupFailure::organization_denied(403)}));
  // A message spelled like a printed code yields nothing: codes are attached values and are not
  // parsed out of text.
  EXPECT_TRUE(sr::startup_codes(qv::Error("DirectoryDenied { status: 429 }")).empty());
}

// A code with a text of its own gives that text; the others give the prefix and the code's printed
// form, so a 500 becomes the prefix followed by DirectoryDenied { status: 500 }. The flags do not
// follow from the text: 429 and 503 both have one, yet of the two just 429 stalls.
TEST(SupportEventText, StartupFailedCodesAndRuntimeFailures) {
  const std::string prefix(sr::kStartupCodePrefix);
  struct Case {
    SupportStartupFailure code;
    std::string message;
    // In this table blocks comes together with stalls, for the credentials code; the screen
    // capture code and 429 stall without blocking.
    bool blocks, stalls;
  } cases[] = {
      {Code::OrganizationCredentials, std::string(sr::kCredentialsText), true, true},
      {Code::ProtectedServiceUnavailable, std::string(sr::kServiceText), false, false},
      {Code::ProtectedConsoleUnavailable, std::string(sr::kConsoleText), false, false},
      {Code::ProtectedLocalApprovalUnavailable, std::string(sr::kLocalApprovalText), false, false},
      {Code::ScreenCapturePermission, std::string(sr::kScreenRecordingText), false, true},
      {Code::DirectoryTransport, std::string(sr::kServerUnreachableText), false, false},
      {SupportStartupFailure::directory_denied(429), std::string(sr::kRateLimitedText), false, true},
      {SupportStartupFailure::directory_denied(503), std::string(sr::kServerUnavailableText), false, false},
      {SupportStartupFailure::directory_denied(500), prefix + "DirectoryDenied { status: 500 }", false, false},
      {SupportStartupFailure::organization_denied(403), prefix + "OrganizationDenied { status: 403 }", false, false},
      {Code::Configuration, prefix + "Configuration", false, false},
      {Code::DirectoryResponse, prefix + "DirectoryResponse", false, false},
  };
  for (const auto& c : cases) {
    const auto effect = sr::startup_failed_effect(c.code);
    EXPECT_EQ(effect.message, c.message) << c.code.text();
    EXPECT_EQ(effect.blocks, c.blocks) << c.code.text();
    EXPECT_EQ(effect.stalls, c.stalls) << c.code.text();
  }
  // A runtime failure prints its phase and code even for a 429, which has a readable text when it
  // comes at startup.
  EXPECT_EQ(sr::runtime_failed_message(sr::SupportFailurePhase::LeaseMonitor, SupportStartupFailure::directory_denied(429)),
            std::string(sr::kRuntimeCodePrefix) + "LeaseMonitor/DirectoryDenied { status: 429 }");
}

// ---- identity lookup ----

TEST(IdentityLookup, AnswersByOutcome) {
  // Outcomes fall into an ID, a definite lack of one, or a message. A missing installation key is
  // an answer, NoId, while an unreadable key is a failed lookup; a 500 or an uncoded error gets
  // the general failure text.
  struct Case {
    const char* what;
    qv::Result<std::string> result;
    sr::LookupAnswer answer;
  } cases[] = {
      {"an ID", std::string("123456789012"), {sr::LookupAnswer::KnownId{"123456789012"}}},
      {"no installation key", qv::fail(qv::Error("existing host identity missing", sr::ExistingHostIdentityMissing{})),
       {sr::LookupAnswer::NoId{}}},
      {"429", std::unexpected(coded(SupportStartupFailure::directory_denied(429))),
       {sr::LookupAnswer::Message{sr::kRateLimitedText}}},
      {"503", std::unexpected(coded(SupportStartupFailure::directory_denied(503))),
       {sr::LookupAnswer::Message{sr::kServerUnavailableText}}},
      {"unreachable", std::unexpected(coded(Code::DirectoryTransport)),
       {sr::LookupAnswer::Message{sr::kServerUnreachableText}}},
      {"500", std::unexpected(coded(SupportStartupFailure::directory_denied(500))),
       {sr::LookupAnswer::Message{sr::kLookupFailedText}}},
      {"an unreadable key", qv::fail("invalid installation key"), {sr::LookupAnswer::Message{sr::kLookupFailedText}}},
  };
  for (auto& c : cases) {
    // The lambda owns its copy of the result, so a call that ran on past the wait would not refer
    // to the table.
    auto result = c.result;
    EXPECT_EQ(sr::bounded_identity_lookup([result] { return result; }, 5s), c.answer) << c.what;
  }
}

// The wait has a limit but the call is not cut off by it: after 100ms the caller gets the failure
// text, and the call stays in the background until the gate opens.
TEST(IdentityLookup, ALateAnswerIsDropped) {
  // Threads earlier cases left to the background end first: the count below is this case's.
  qv_stream::background::stop_all();
  const std::size_t background_before = qv_stream::background::size();
  std::promise<void> release;
  // A shared future can be copied into the lambda, and the flag sits behind a shared pointer, so
  // the late call does not refer to variables of this frame.
  auto released = release.get_future().share();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  const auto begin = std::chrono::steady_clock::now();
  const auto answer = sr::bounded_identity_lookup(
      [released, finished]() -> qv::Result<std::string> {
        // Holds the call until the test sets the promise, which it does after the limit has
        // passed.
        released.wait();
        finished->store(true);
        return "123456789012";
      },
      100ms);
  // A timeout reads the same as a failed lookup; the ID that the call returns later goes nowhere.
  EXPECT_EQ(answer, (sr::LookupAnswer{sr::LookupAnswer::Message{sr::kLookupFailedText}}));
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 100ms);
  EXPECT_EQ(qv_stream::background::size(), background_before + 1) << "the call goes on in the background";
  release.set_value();
  EXPECT_TRUE(eventually([&] { return finished->load(); })) << "the call still completes, unheard";
  EXPECT_TRUE(eventually([&] { return qv_stream::background::size() <= background_before; }));
}

// The quit during a lookup: the wait ends at once, and a call that heeds the same stop
// ends with it instead of running on in the background.
TEST(IdentityLookup, AStopEndsTheWaitAndTheCallThatHeedsIt) {
  std::stop_source quit;
  // Taken before the async thread exists, so the last check covers that thread as well as the
  // lookup's.
  const auto before = testsupport::thread_count();
  const std::size_t background_before = qv_stream::background::size();
  // The lookup blocks its caller, so it runs on a second thread. The same token goes to the call
  // and to the wait, and both limits are an hour, so a prompt end has to come from the stop.
  auto answer = std::async(std::launch::async, [token = quit.get_token()] {
    return sr::bounded_identity_lookup(
        [token]() -> qv::Result<std::string> {
          qv_stream::stopped_within(token, 1h);
          return qv::fail("aborted");
        },
        1h, token);
  });
  // Still waiting after 100ms. Without this check, the ready check below could pass for a lookup
  // that had not waited at all.
  EXPECT_EQ(answer.wait_for(100ms), std::future_status::timeout);
  quit.request_stop();
  ASSERT_EQ(answer.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(answer.get(), (sr::LookupAnswer{sr::LookupAnswer::Message{sr::kLookupFailedText}}));
  answer = {};  // its thread joined
  // At most the earlier count, not equal to it: a thread counted at the start may also have ended
  // by now.
  EXPECT_TRUE(eventually([&] { return qv_stream::background::size() <= background_before; }));
  EXPECT_TRUE(testsupport::threads_back_to(before));
}

// The receiver can tell an answer from the end of the worker: one value arrives, then the channel
// reports that its sender is gone.
TEST(IdentityLookup, TheWorkerSendsOneAnswer) {
  testsupport::host_runtime();
  testsupport::reset_host_runtime();
  // No identity directory: no ID, and nothing is asked of the service.
  auto rx = sr::start_identity_lookup("http://127.0.0.1:9");
  auto answer = rx.recv_for(10s);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, (sr::LookupAnswer{sr::LookupAnswer::NoId{}}));
  EXPECT_TRUE(eventually([&] { return rx.disconnected(); }));
}

// ---- the host-start worker ----

const std::string kStartEvent(sr::kSupportEventPrefix);

// Tests move the configuration into a start, so each start gets a new one. The authority, with its
// final slash, and the password reappear in the JSON that AWindowNobodyWaitsForEndsGently
// compares.
sr::LaunchConfig start_host_config() {
  sr::LaunchConfig c{.authority = "https://support.quorvel.example/"};
  c.password.assign("Pass-23456");
  return c;
}

// Sets up the shared runtime, a temporary directory and a starter that looks for the host there.
// Tests install the fake host themselves, because its absence is one of the cases.
class HostStartWorker : public ::testing::Test {
 public:
  void SetUp() override {
    testsupport::host_runtime();
    testsupport::reset_host_runtime();
  }
  // The host program beside the launcher, as a standalone support child runs it.
  fs::path standalone_host(testsupport::FakeSupportScript script) {
    // The returned path is also the stem of the files read back later: .config holds what the
    // child received, .ended how its input ended.
    const fs::path host = t_ / "qv-host";
    testsupport::install_fake_host(host, {.capability_answer = std::string(qv_stream::team_host::kCapabilityAnswer)},
                                   {qv_stream::team_host::BINARY_GATE, qv_stream::team_host::ATTENDED_CONTROL_GATE,
                                    qv_stream::team_host::MAC_LIFETIME_GATE, sr::kSupportCapabilityMarker});
    testsupport::write_fake_support_script(host, script);
    return host;
  }
  // The lambda carries its own copy of the launcher path and no pointer to the fixture, so copies
  // of it can run on a worker thread.
  sr::WindowStarter starter() {
    return [launcher = t_ / "qv-launcher"](sr::LaunchConfig c) {
      return sr::start_attended_window_from(launcher, std::move(c));
    };
  }
  // Starting a host asks the sanitized stand-in for its capabilities, which a loaded
  // machine can answer slower than the product's limit.
  qv_stream::team_host::testing::VerifyChildLimit verify_limit_{testsupport::kEventualLimit};
  // GoogleTest builds a new fixture for each test, so files are shared between the cases of one
  // test but not between tests.
  testsupport::TempDir t_;
};

TEST_F(HostStartWorker, DeliversTheWindowAndEnds) {
  standalone_host({.lines = kStartEvent + R"({"type":"identity","public_id":"123456789012"})" "\n"});
  std::stop_source cancel;
  const std::size_t background_before = qv_stream::background::size();
  auto rx = sr::start_host_worker(start_host_config(), cancel.get_token(), starter());
  auto outcome = rx.recv_for(10s);
  // Three layers are opened in turn: a value arrived in time, that value is a success, and inside
  // it is the window.
  ASSERT_TRUE(outcome);
  ASSERT_TRUE(*outcome) << "class " << static_cast<int>(outcome->error().kind);
  auto& window = **outcome;
  // The event comes from the fake child's script, so receiving it shows that the window is
  // connected to the process that was started.
  auto event = window.recv_for(5s);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->type(), "identity");
  EXPECT_TRUE(eventually([&] { return qv_stream::background::size() <= background_before; })) << "the worker gone";
  EXPECT_TRUE(eventually([&] { return rx.disconnected(); })) << "one value, then the channel closes";
  // Once delivered, the window belongs to the receiver, and the worker is already gone, so the
  // test ends the child itself.
  window.stop();
}

// The policy case has no host program either, yet expects Busy: the policy is decided before the
// missing program is noticed. The viewer credential case does have a host, so its failure comes
// from the configuration.
TEST_F(HostStartWorker, FailuresArriveClassified) {
  struct Case {
    const char* what;
    // This one changes the disk and the next edits the configuration; a case that needs neither
    // passes empty functions.
    std::function<void(HostStartWorker&)> prepare;
    std::function<void(sr::LaunchConfig&)> change;
    sr::HostStartError expected;
  } cases[] = {
      {"a company host policy without an owned host", [](HostStartWorker&) { testsupport::write_company_host_policy(); },
       [](sr::LaunchConfig&) {}, {HostStartClass::Busy, sr::kBusyText}},
      {"no host program beside the launcher", [](HostStartWorker&) {}, [](sr::LaunchConfig&) {},
       {HostStartClass::Retryable, sr::kGenericStartText}},
      {"a viewer credential", [](HostStartWorker& t) { t.standalone_host({}); },
       [](sr::LaunchConfig& c) { c.viewer_token.emplace(std::string(64, 'a')); },
       {HostStartClass::Retryable, sr::kGenericStartText}},
  };
  for (const auto& c : cases) {
    // The cases share one directory and one runtime, so the policy and the host program of an
    // earlier case have to go before the next is prepared.
    testsupport::reset_host_runtime();
    fs::remove(t_ / "qv-host");
    c.prepare(*this);
    auto config = start_host_config();
    c.change(config);
    // A default stop token can never be stopped, so the outcome is decided by the start alone.
    auto rx = sr::start_host_worker(std::move(config), {}, starter());
    auto outcome = rx.recv_for(10s);
    ASSERT_TRUE(outcome) << c.what;
    ASSERT_FALSE(*outcome) << c.what;
    EXPECT_EQ(outcome->error(), c.expected) << c.what;
  }
}

TEST_F(HostStartWorker, AWindowNobodyWaitsForEndsGently) {
  const fs::path host = standalone_host({});
  std::promise<void> go;
  auto gate = go.get_future().share();
  auto start = starter();
  {
    // The receiver ends with this block, before the gate opens. The start then succeeds with
    // nobody to take its window, so the worker side has to end the child.
    auto rx = sr::start_host_worker(start_host_config(), {}, [gate, start](sr::LaunchConfig c) {
      gate.wait();
      return start(std::move(c));
    });
  }
  go.set_value();
  ASSERT_TRUE(eventually([&] { return fs::exists(host.string() + ".ended"); }));
  EXPECT_EQ(testsupport::read_file(host.string() + ".ended"), "eof\n") << "its input closed, not killed";
  // The exact record, line feed included, as the child got it. A host start without a public ID
  // sends null rather than leaving the member out.
  EXPECT_EQ(testsupport::read_file(host.string() + ".config"),
            R"({"authority":"https://support.quorvel.example/","public_id":null,"password":"Pass-23456","require_approval":false})"
            "\n");
}

// The worker's stop, asked for before the start or while it runs: nothing is delivered,
// and no child is left (none started, or the one started has its input closed).
TEST_F(HostStartWorker, AStopBeforeOrDuringTheStartLeavesNoWindow) {
  struct Case {
    const char* what;
    bool before;
  } cases[] = {{"before the start", true}, {"during the start", false}};
  for (const auto& c : cases) {
    testsupport::reset_host_runtime();
    const fs::path host = standalone_host({});
    // Both cases use the same host path. A .ended or .config file left by the first would satisfy,
    // or spoil, the checks of the second at once.
    fs::remove(host.string() + ".ended");
    fs::remove(host.string() + ".config");
    const auto before = testsupport::thread_count();
    const std::size_t background_before = qv_stream::background::size();
    std::stop_source stop;
    if (c.before) stop.request_stop();
    int started = 0;
    int delivered = 0;
    auto start = starter();
    // Runs the start directly rather than through a spawned worker, so the two counts can be read
    // as soon as it returns.
    sr::run_host_start(
        start_host_config(), {}, stop.get_token(),
        [&](sr::LaunchConfig config) {
          ++started;
          auto window = start(std::move(config));
          // The stop lands after the child has been started and before its window is handed back,
          // the moment at which a child could be left over.
          stop.request_stop();
          return window;
        },
        [&](sr::HostStartOutcome) {
          ++delivered;
          return true;
        });
    EXPECT_EQ(delivered, 0) << c.what;
    // No call of the starter and no .config file: together they show that the stop was seen before
    // the start.
    if (c.before) {
      EXPECT_EQ(started, 0) << c.what;
      EXPECT_FALSE(fs::exists(host.string() + ".config")) << c.what << ": no child ran";
    } else {
      ASSERT_TRUE(eventually([&] { return fs::exists(host.string() + ".ended"); })) << c.what;
      EXPECT_EQ(testsupport::read_file(host.string() + ".ended"), "eof\n") << c.what << ": its input closed, not killed";
    }
    EXPECT_TRUE(eventually([&] { return qv_stream::background::size() <= background_before; })) << c.what;
    EXPECT_TRUE(testsupport::threads_back_to(before)) << c.what;
  }
}

// The quit while a host start is under way: the start cannot be interrupted, so the
// quit waits for it; the stopped worker then delivers nothing and drops its window,
// which ends the child gently.
TEST_F(HostStartWorker, AWorkerStoppedAtTheQuitDeliversNothing) {
  const fs::path host = standalone_host({});
  std::promise<void> go;
  auto gate = go.get_future().share();
  // Tells the test that the starter has been entered. The shared pointer keeps the lambda
  // copyable, which a promise held directly would not.
  auto entered = std::make_shared<std::promise<void>>();
  auto under_way = entered->get_future();
  auto start = starter();
  const auto before = testsupport::thread_count();
  auto delivered = std::make_shared<std::atomic<bool>>(false);
  sr::spawn_host_start(
      start_host_config(), {},
      [gate, start, entered](sr::LaunchConfig c) {
        entered->set_value();
        gate.wait();
        return start(std::move(c));
      },
      [delivered](sr::HostStartOutcome) {
        delivered->store(true);
        return true;
      });
  // A stop that comes before the start begins starts nothing: this one comes during it.
  ASSERT_EQ(under_way.wait_for(10s), std::future_status::ready);
  // The call blocks until the worker is done, so it runs on its own thread while this one checks
  // the wait and then opens the gate.
  auto quit = std::async(std::launch::async, [] { qv_stream::background::stop_all(); });
  EXPECT_EQ(quit.wait_for(100ms), std::future_status::timeout) << "the start is waited for";
  go.set_value();
  ASSERT_EQ(quit.wait_for(10s), std::future_status::ready);
  // Releasing a std::async future waits for its thread, which the thread count below could
  // otherwise still include.
  quit = {};  // its thread joined
  // Read after stop_all has returned, when the worker has ended and a late delivery can no longer
  // change it.
  EXPECT_FALSE(delivered->load());
  ASSERT_TRUE(eventually([&] { return fs::exists(host.string() + ".ended"); }));
  EXPECT_EQ(testsupport::read_file(host.string() + ".ended"), "eof\n") << "its input closed, not killed";
  EXPECT_TRUE(testsupport::threads_back_to(before));
}

}  // namespace
