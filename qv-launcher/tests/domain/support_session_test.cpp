/*
 * Drives the support page's state through a fake backend and a clock moved by hand, so no real
 * host, network or waiting is involved. A test loads a state, polls it, answers the recorded
 * start, lookup or viewer through the backend, then polls again so that the state takes the answer
 * in. The fixture's backend is shared by each page a test loads, so recorded calls, numbered
 * passwords and the clock carry over from one page to the next. Window and viewer handles are
 * shared with the test too, which queues events on them and reads back whether they were stopped,
 * released or dropped. The order runs from saved preferences over lookup, starts, window events
 * and the enrollment hand-off to the connect side and the stored partners.
 */
#include "domain/support_session.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "core/i18n.hpp"
#include "qv/private_file.hpp"
#include "qv_net/origins.hpp"
#include "qv_stream/host_runtime_files.hpp"
#include "support_fakes.hpp"
#include "testsupport/temp_dir.hpp"

namespace sp = qv_launcher::support;
namespace sr = qv_stream::support_runtime;
namespace fs = std::filesystem;
namespace text = qv_launcher::support::text;
using namespace std::chrono_literals;
using sp::EnrollmentHostState;
using sp::HandoffOutcome;
using sp::SupportEvent;

using namespace support_fakes;

namespace {

// Both IDs are well formed, twelve digits each, so a test that swaps one for the other fails on
// whose ID it is and not on its format.
constexpr std::string_view kId = "123456789012";
constexpr std::string_view kOtherId = "210987654321";

// The builders pass the ID on unchecked, which lets a test send dashes or eleven digits as a host
// might report them.
SupportEvent identity(std::string_view id) { return {SupportEvent::Identity{std::string(id)}}; }
SupportEvent ready(std::string_view id, std::uint64_t expires_at) { return {SupportEvent::Ready{std::string(id), expires_at}}; }
SupportEvent connected(std::string_view id, bool controls = true) { return {SupportEvent::Connected{std::string(id), controls}}; }
SupportEvent active_session(std::string_view id) { return {SupportEvent::ActiveSession{std::string(id)}}; }
SupportEvent stopped() { return {SupportEvent::Stopped{}}; }
SupportEvent failed() { return {SupportEvent::Failed{}}; }
SupportEvent startup_failed(sr::SupportStartupFailure code) { return {SupportEvent::StartupFailed{code}}; }
SupportEvent runtime_failed(sr::SupportFailurePhase phase, sr::SupportStartupFailure code) {
  return {SupportEvent::RuntimeFailed{phase, code}};
}

class SupportSession : public ::testing::Test {
 protected:
  // A page loaded from launcher.conf holding `conf` (none: no file).
  sp::State load(std::optional<std::string> conf = std::nullopt) {
    // Without `conf` an existing file is left as it is, so a test that loads twice must clear the
    // folder itself if the second page is to find none.
    if (conf) testsupport::write_file(backend->conf_path, *conf);
    return sp::State::load(backend);
  }
  // A page whose first poll started a host and received its window.
  std::pair<sp::State, std::shared_ptr<WindowCtl>> with_window() {
    auto s = load();
    s.poll();
    // The count covers the whole backend, not this page alone: a test that calls with_window()
    // again must clear `starts` first, or this finds two.
    EXPECT_EQ(backend->starts.size(), 1u);
    // The answer only waits in the channel here; the poll that follows moves the window into the
    // state.
    auto ctl = backend->deliver_window();
    s.poll();
    EXPECT_TRUE(s.host_window);
    return {std::move(s), ctl};
  }
  // `s` offered with kId until `expires_at`.
  std::shared_ptr<WindowCtl> offered(sp::State& s, std::uint64_t expires_at) {
    // Needs a start already in flight, so the caller polls once before. The event is queued before
    // the poll, and that single poll both takes the window in and handles its ready event.
    auto ctl = backend->deliver_window();
    ctl->events.push_back(ready(kId, expires_at));
    s.poll();
    return ctl;
  }
  // Offers expire at absolute wall times, while retries and deadlines are pauses; advance() moves
  // both, so one call can run out either kind.
  std::uint64_t wall_ms() const { return backend->clock().wall_ms(); }
  void advance(std::chrono::milliseconds d) { backend->clock_.advance(d); }

  // Must stay declared before `backend`, whose path is built from it: members are initialized in
  // declaration order.
  testsupport::TempDir dir;
  std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>(dir / "config" / "launcher.conf");
};

// ---- loading and preferences ----

TEST_F(SupportSession, LoadsTheTwoPreferences) {
  // The defaults differ by cause. With no file, receiving is on and approval is off; with a value
  // that cannot be parsed, receiving is off and approval is required, so a damaged file does not
  // open the computer to partners.
  struct Case {
    const char* what;
    std::optional<std::string> conf;
    bool enabled, require_approval, notice;
  } cases[] = {
      {"no file", std::nullopt, true, false, false},
      {"both saved", "attended-enabled = false\nattended-require-approval = true\n", false, true, false},
      {"an invalid value", "attended-enabled = maybe\n", false, true, true},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir / "config");
    auto s = load(c.conf);
    EXPECT_EQ(s.enabled, c.enabled) << c.what;
    EXPECT_EQ(s.require_approval, c.require_approval) << c.what;
    EXPECT_EQ(s.preferences_notice.has_value(), c.notice) << c.what;
    // The parsed preferences are held only when the file could be read; beside a notice the state
    // has none.
    EXPECT_EQ(s.preferences.has_value(), !c.notice) << c.what;
  }
}

// Both turn_on() and restart_host() read the file again before they change anything, and give up
// while it is still invalid. Once it parses, turn_on() saves the new value and starts the host
// within the same call, without a poll.
TEST_F(SupportSession, AnUnreadableFileKeepsReceivingOffUntilASaveSucceeds) {
  auto s = load("attended-enabled = maybe\n");
  s.poll();
  EXPECT_TRUE(backend->starts.empty()) << "nothing starts by itself";
  EXPECT_EQ(s.preferences_notice, std::string(text::kPreferencesUnreadable));

  s.turn_on();
  EXPECT_FALSE(s.enabled) << "still unreadable: nothing changes";
  EXPECT_TRUE(backend->starts.empty());
  s.restart_host();
  EXPECT_FALSE(s.enabled);

  testsupport::write_file(backend->conf_path, "attended-enabled = false\n");
  s.turn_on();
  EXPECT_TRUE(s.enabled);
  EXPECT_FALSE(s.preferences_notice);
  ASSERT_EQ(backend->starts.size(), 1u);
  // The repaired file says nothing about approval, whose default is off, yet the start demands it:
  // the strict value taken while the file was unreadable outlives the repair.
  EXPECT_TRUE(backend->starts[0].require_approval) << "approval stays required";
  EXPECT_NE(testsupport::read_file(backend->conf_path).find("attended-enabled = true"), std::string::npos);
}

// Receiving counts as on only once that is saved. restart_host() and turn_on() both hit the
// failing save, so `enabled` stays false and the later poll has nothing to start.
TEST_F(SupportSession, AFailedSaveLeavesReceivingOffWithTheSaveNotice) {
  auto s = load("attended-enabled = false\n");
  // The directory turns into a file: the store can no longer write beside it.
  fs::remove_all(dir / "config");
  testsupport::write_file(dir / "config", "");
  s.restart_host();
  EXPECT_FALSE(s.enabled);
  EXPECT_EQ(s.preferences_notice, std::string(text::kPreferencesUnsaved));
  s.turn_on();
  EXPECT_FALSE(s.enabled);
  s.poll();
  EXPECT_TRUE(backend->starts.empty());
}

// The change is saved first; then the old window is dropped and the new start made inside the
// call, with no poll between. The password is kept, so one already passed to a partner stays
// valid.
TEST_F(SupportSession, TheApprovalBoxSavesAndRestartsTheWindowWithTheSamePassword) {
  auto [s, ctl] = with_window();
  const std::string password = backend->starts[0].password;
  s.set_require_approval(true);
  EXPECT_TRUE(ctl->dropped) << "the old window went";
  ASSERT_EQ(backend->starts.size(), 2u);
  EXPECT_TRUE(backend->starts[1].require_approval);
  EXPECT_EQ(backend->starts[1].password, password);
  EXPECT_NE(testsupport::read_file(backend->conf_path).find("attended-require-approval = true"), std::string::npos);

  fs::remove_all(dir / "config");
  testsupport::write_file(dir / "config", "");
  // The save comes before the restart, so when it fails the running window is left alone and the
  // count of starts stays at 2.
  s.set_require_approval(false);
  EXPECT_TRUE(s.require_approval) << "a failed save undoes the click";
  EXPECT_EQ(backend->starts.size(), 2u);
}

// ---- identity lookup ----

TEST_F(SupportSession, LookupAnswersMeetTheKnownId) {
  // `known_before` stands for an ID learned from elsewhere while the lookup runs. An ID already
  // known wins over whatever the lookup answers, be it another ID or none.
  struct Case {
    const char* what;
    std::optional<sp::LookupAnswer> answer;  // none: the worker ended silently
    std::optional<std::string> known_before;
    std::optional<std::string> known_after;
    bool no_existing_id;
    std::optional<std::string_view> notice;
  } cases[] = {
      {"an ID", sp::LookupAnswer{sp::LookupAnswer::KnownId{std::string(kId)}}, std::nullopt, std::string(kId), false,
       std::nullopt},
      {"a different ID than a window reported", sp::LookupAnswer{sp::LookupAnswer::KnownId{std::string(kOtherId)}},
       std::string(kId), std::string(kId), false, std::nullopt},
      {"no ID", sp::LookupAnswer{sp::LookupAnswer::NoId{}}, std::nullopt, std::nullopt, true, std::nullopt},
      {"no ID, one known", sp::LookupAnswer{sp::LookupAnswer::NoId{}}, std::string(kId), std::string(kId), false,
       std::nullopt},
      {"a message", sp::LookupAnswer{sp::LookupAnswer::Message{sr::kRateLimitedText}}, std::nullopt, std::nullopt,
       false, sr::kRateLimitedText},
      {"the worker ended without an answer", std::nullopt, std::nullopt, std::nullopt, false, sr::kLookupFailedText},
  };
  for (const auto& c : cases) {
    backend->lookups.clear();
    // Receiving is off, so the poll sends the lookup but starts no host that could report an ID of
    // its own.
    auto s = load("attended-enabled = false\n");
    s.poll();
    ASSERT_EQ(backend->lookups.size(), 1u);
    EXPECT_TRUE(s.lookup_started);
    // Set after the lookup went out and before its answer, the moment at which a window's report
    // and the answer can cross.
    s.known_id = c.known_before;
    s.poll();
    EXPECT_TRUE(s.identity_lookup) << "no answer yet: still waiting";
    if (c.answer) {
      backend->lookups[0]->send(*c.answer);
    } else {
      // Destroying the sending side closes the channel with nothing in it. The state must tell
      // this from the open but empty channel of the poll before: one is a failure, the other means
      // wait.
      backend->lookups[0].reset();
    }
    s.poll();
    EXPECT_FALSE(s.identity_lookup) << c.what;
    EXPECT_EQ(s.known_id, c.known_after) << c.what;
    EXPECT_EQ(s.no_existing_id, c.no_existing_id) << c.what;
    EXPECT_EQ(s.lookup_notice, c.notice ? std::optional<std::string>(*c.notice) : std::nullopt) << c.what;
  }
  // Each case clears the list, so this counts the last case alone: even a worker that ended
  // without an answer is not asked again by polling.
  EXPECT_EQ(backend->lookups.size(), 1u) << "one lookup per run";
}

// Retry (the card's main button) and a new password start the host again; while no ID is
// known, each asks the directory for it again.
TEST_F(SupportSession, StartingAgainLooksTheIdUpAgainUntilOneIsKnown) {
  // `lookups` is the total with the first one included: 2 means that starting again asked once
  // more, 1 that the known ID made it needless.
  struct Case {
    const char* what;
    void (sp::State::*again)();
    std::optional<std::string> known;
    std::size_t lookups;
  } cases[] = {
      {"Retry, no ID", &sp::State::turn_on, std::nullopt, 2},
      {"Retry, an ID known", &sp::State::turn_on, std::string(kId), 1},
      {"new password, no ID", &sp::State::refresh_host, std::nullopt, 2},
      {"new password, an ID known", &sp::State::refresh_host, std::string(kId), 1},
  };
  for (const auto& c : cases) {
    backend->lookups.clear();
    auto s = load("attended-enabled = false\n");
    s.poll();
    ASSERT_EQ(backend->lookups.size(), 1u);
    backend->lookups[0]->send(sp::LookupAnswer{sp::LookupAnswer::NoId{}});
    s.poll();
    // Overrides the "no ID" answer just received, as a window's report would, so the rows differ
    // in nothing but what is known when the host starts again.
    s.known_id = c.known;
    (s.*c.again)();
    s.poll();
    EXPECT_EQ(backend->lookups.size(), c.lookups) << c.what;
  }
}

// ---- starts and their results ----

TEST_F(SupportSession, AStartCarriesTheHostConfigurationAndOnePassword) {
  auto s = load();
  s.poll();
  ASSERT_EQ(backend->starts.size(), 1u);
  const auto& start = backend->starts[0];
  EXPECT_EQ(start.authority, qv_net::kHostedWebOrigin);
  // The fake numbers the passwords it makes, so a test can tell a reused password from a new one
  // by its number.
  EXPECT_EQ(start.password, "Pass-1");
  EXPECT_FALSE(start.require_approval);
  EXPECT_EQ(s.host_status, text::kPreparingServer);
  // The attempt is counted when the start is made, before its result is known.
  EXPECT_EQ(s.attempts, 1);
  s.poll();
  EXPECT_EQ(backend->starts.size(), 1u) << "one start at a time";
  backend->deliver_error(sp::HostStartClass::Retryable, sr::kGenericStartText);
  // This poll takes the error in and begins the 3 s pause; without it the advance below would pass
  // before the pause had begun.
  s.poll();
  advance(3s);
  s.poll();
  ASSERT_EQ(backend->starts.size(), 2u);
  EXPECT_EQ(backend->starts[1].password, "Pass-1") << "the password is reused by later starts";
}

// Each round polls once to start, once to take the error, and once 1 ms before the pause ends to
// show that nothing starts early. The last millisecond is then added, so the first poll of the
// next round makes the next start.
TEST_F(SupportSession, FailedStartsRetryAfterThreeSecondsAndStallAtTen) {
  auto s = load();
  for (int i = 1; i <= 10; ++i) {
    s.poll();
    ASSERT_EQ(backend->starts.size(), static_cast<std::size_t>(i));
    backend->deliver_error(sp::HostStartClass::Retryable, sr::kServerUnreachableText);
    s.poll();
    EXPECT_EQ(s.host_status, sr::kServerUnreachableText);
    EXPECT_TRUE(s.start_failed);
    advance(2999ms);
    s.poll();
    EXPECT_EQ(backend->starts.size(), static_cast<std::size_t>(i)) << "3 s pause";
    advance(1ms);
  }
  // The pause after the tenth failure is over by now, so only the limit of ten attempts holds back
  // an eleventh start.
  s.poll();
  EXPECT_EQ(s.attempts, 10);
  advance(1h);
  s.poll();
  EXPECT_EQ(backend->starts.size(), 10u) << "stalled";

  // Sets the count back to 0 and starts within the call, which counts 1 at once; the backend has
  // then seen 10 + 1 = 11 starts.
  s.restart_host();
  EXPECT_EQ(s.attempts, 1) << "reset, then counted once";
  EXPECT_EQ(backend->starts.size(), 11u);
}

// A busy answer takes back the attempt its start had counted, so the count returns to 0 each
// round. Fifteen rounds go past the limit of ten to show that waiting for a busy host does not
// stall.
TEST_F(SupportSession, ABusyHostIsWaitedForWithoutCounting) {
  auto s = load();
  for (int i = 1; i <= 15; ++i) {
    s.poll();
    ASSERT_EQ(backend->starts.size(), static_cast<std::size_t>(i));
    backend->deliver_error(sp::HostStartClass::Busy, sr::kBusyText);
    s.poll();
    EXPECT_EQ(s.attempts, 0);
    EXPECT_FALSE(s.start_failed);
    EXPECT_EQ(s.host_status, sr::kBusyText);
    advance(3s);
  }
  EXPECT_EQ(backend->starts.back().password, "Pass-1");
}

// A blocked start raises the count from 1 straight to 10, which ends automatic starts as ten
// failures would. turn_on(), the user's own act, clears the block and starts at once. A worker
// that ends without a result is an ordinary failure and blocks nothing.
TEST_F(SupportSession, BlockedAndInterruptedStarts) {
  auto s = load();
  s.poll();
  backend->deliver_error(sp::HostStartClass::Blocked, sr::kPolicyText);
  s.poll();
  EXPECT_TRUE(s.start_blocked);
  EXPECT_EQ(s.attempts, 10);
  EXPECT_EQ(s.host_status, sr::kPolicyText);
  advance(1h);
  s.poll();
  EXPECT_EQ(backend->starts.size(), 1u);

  s.turn_on();
  ASSERT_EQ(backend->starts.size(), 2u);
  EXPECT_FALSE(s.start_blocked);
  backend->starts.back().tx.reset();  // the worker ended without a result
  s.poll();
  EXPECT_FALSE(s.host_start);
  EXPECT_EQ(s.host_status, text::kStartInterrupted);
  EXPECT_TRUE(s.start_failed);
  EXPECT_FALSE(s.start_blocked);
}

// The fake counts a stop request apart from the loss of its handle. Turning off must ask the host
// to stop, whereas a window given up after a bad event is only dropped, with no stop counted.
TEST_F(SupportSession, TurningOffStopsTheRunningWindow) {
  auto [s, ctl] = with_window();
  s.stop_host();
  EXPECT_EQ(ctl->stops, 1) << "stopped, not only dropped";
  EXPECT_FALSE(s.host_window);
  EXPECT_EQ(s.host_status, text::kReceivingOff);
}

// The start already under way is not called back: `host_start` stays set so that its window can
// still be received. That window is then stopped and dropped in the poll that receives it, instead
// of becoming `host_window`.
TEST_F(SupportSession, TurningOffWhileStartingStopsTheWindowWhenItArrives) {
  auto s = load();
  s.poll();
  s.stop_host();
  EXPECT_EQ(s.host_status, text::kReceivingOff);
  EXPECT_TRUE(s.host_start) << "the start goes on";
  auto ctl = backend->deliver_window();
  s.poll();
  EXPECT_FALSE(s.host_window);
  EXPECT_EQ(ctl->stops, 1);
  EXPECT_TRUE(ctl->dropped);
  // An hour is far beyond the 3 s pause, so a retry left pending by the stop would show up here.
  advance(1h);
  s.poll();
  EXPECT_EQ(backend->starts.size(), 1u);
}

// ---- window events ----

TEST_F(SupportSession, WindowEventsByTheTable) {
  using Failure = sr::SupportStartupFailure;
  struct Case {
    const char* what;
    std::function<void(sp::State&)> before;  // on a page waiting for `ready` with kId known
    SupportEvent event;
    std::string_view status;
    bool stop;
    std::chrono::seconds pause;  // until the next start, when stopped
    // A bad or foreign ID does not replace a known one; only when none was known does the reported
    // ID become it.
    std::optional<std::string> known_after;
    // Counted from the 1 that with_window() leaves. A kept session sets it to 0, a stopped host
    // makes it 2 because the same poll starts again, and a 429 puts it at 10, so no automatic
    // start follows.
    std::uint8_t attempts_after;
  } cases[] = {
      {"identity with dashes", {}, identity("123-456-789-012"), text::kHostIdUnverified, true, 3s, std::string(kId), 1},
      {"identity of the known ID", {}, identity(kId), text::kPreparingThisComputer, false, 0s, std::string(kId), 1},
      {"identity first reported", [](sp::State& s) { s.known_id.reset(); }, identity(kOtherId),
       text::kPreparingThisComputer, false, 0s, std::string(kOtherId), 1},
      {"identity of another ID", {}, identity(kOtherId), text::kIdChanged, true, 3s, std::string(kId), 1},
      {"ready with 11 digits", {}, ready("12345678901", 1), text::kHostIdUnverified, true, 3s, std::string(kId), 1},
      {"ready with 13 digits", {}, ready("1234567890123", 1), text::kHostIdUnverified, true, 3s, std::string(kId), 1},
      {"ready carrying another ID", {}, ready(kOtherId, 1), text::kStateChanged, true, 3s, std::string(kId), 1},
      {"ready while connected", [](sp::State& s) { s.connected = true; }, ready(kId, 1), text::kStateChanged, true, 3s,
       std::string(kId), 1},
      {"ready with an offer over on arrival", {}, ready(kId, wall_ms()), text::kOfferExpired, true, 3s,
       std::string(kId), 1},
      {"ready with no expiry", {}, ready(kId, 0), text::kOfferExpired, true, 3s, std::string(kId), 1},
      {"connected without an offer", {}, connected(kId), text::kSessionIdUnverified, true, 3s, std::string(kId), 1},
      {"active session of another ID", {}, active_session(kOtherId), text::kKeptIdUnverified, true, 3s,
       std::string(kId), 1},
      {"active session", {}, active_session(kId), text::kSessionKept, false, 0s, std::string(kId), 0},
      {"stopped: prepared again at once", {}, stopped(), text::kPreparingServer, true, 0s, std::string(kId), 2},
      {"failed", {}, failed(), text::kFailedEvent, true, 3s, std::string(kId), 1},
      {"startup failed, 429", {}, startup_failed(Failure::directory_denied(429)), sr::kRateLimitedText, true, 3s,
       std::string(kId), 10},
      {"startup failed, 503", {}, startup_failed(Failure::directory_denied(503)), sr::kServerUnavailableText, true, 3s,
       std::string(kId), 1},
      {"startup failed, another code", {}, startup_failed(Failure(Failure::Code::Enrollment)),
       "접속받기를 시작할 수 없습니다. 진단 코드: Enrollment", true, 3s, std::string(kId), 1},
      {"runtime failed", {},
       runtime_failed(sr::SupportFailurePhase::Mailbox, Failure::organization_denied(403)),
       "접속받기가 중단되었습니다. 진단 코드: Mailbox/OrganizationDenied { status: 403 }", true, 3s, std::string(kId), 1},
  };
  for (const auto& c : cases) {
    // with_window() expects exactly one recorded start, and the backend still holds those of the
    // row before.
    backend->starts.clear();
    auto [s, ctl] = with_window();
    // Set by hand because no event has reported an ID yet; `before` runs afterwards, so a row can
    // clear it again.
    s.known_id = std::string(kId);
    if (c.before) c.before(s);
    ctl->events.push_back(c.event);
    s.poll();
    // The rows with an expiry of 1 are long expired as well, yet must report the ID or the state:
    // those checks come before the one for expiry.
    EXPECT_EQ(s.host_status, c.status) << c.what;
    EXPECT_EQ(ctl->dropped, c.stop) << c.what;
    EXPECT_EQ(s.known_id, c.known_after) << c.what;
    EXPECT_EQ(s.attempts, c.attempts_after) << c.what;
    if (!c.stop) continue;
    EXPECT_EQ(ctl->stops, 0) << "dropped, not stopped: " << c.what;
    // A zero pause means that the poll which took the event has already made the second start; the
    // poll below must then add no further one.
    if (c.pause > 0s) {
      advance(c.pause - 1ms);
      s.poll();
      EXPECT_EQ(backend->starts.size(), 1u) << c.what;
      advance(1ms);
    }
    s.poll();
    // At ten attempts the pause runs out as usual but no start follows, so the count stays at 1.
    EXPECT_EQ(backend->starts.size(), c.attempts_after >= 10 ? 1u : 2u) << c.what;
  }
}

// A credentials failure reported by a window already received ends automatic starts as a blocked
// start result does: the block is set and the count goes from 1 to 10.
TEST_F(SupportSession, StartupCodesThatBlock) {
  auto [s, ctl] = with_window();
  ctl->events.push_back(startup_failed(sr::SupportStartupFailure(sr::SupportStartupFailure::Code::OrganizationCredentials)));
  s.poll();
  EXPECT_TRUE(s.start_blocked);
  EXPECT_TRUE(s.start_failed);
  EXPECT_EQ(s.attempts, 10);
  EXPECT_EQ(s.host_status, sr::kCredentialsText);
}

// The first offer lasts 60 s and the connection comes within it. Two minutes later the offer is
// long over, but the window must stay, since dropping it would cut off a partner at work.
TEST_F(SupportSession, AnOfferRunsFromReadyToExpiryButNeverExpiresWhileConnected) {
  auto s = load();
  s.poll();
  auto ctl = offered(s, wall_ms() + 60'000);
  EXPECT_EQ(s.host_status, text::kReady);
  EXPECT_TRUE(s.password_revealed);
  // Being ready sets the count from 1 back to 0, so earlier failures do not add up with later
  // ones, and the line below shows that the wait for readiness is over.
  EXPECT_EQ(s.attempts, 0);
  EXPECT_FALSE(s.ready_deadline);

  ctl->events.push_back(connected(kId, true));
  s.poll();
  EXPECT_TRUE(s.connected);
  EXPECT_TRUE(s.host_controls_ready);
  EXPECT_FALSE(s.password_revealed);
  EXPECT_EQ(s.host_status, text::kSessionConnected);
  advance(2min);
  s.poll();
  EXPECT_FALSE(ctl->dropped) << "an expiry while connected";

  // A fresh offer, unused until it expires: restarted at once, no pause.
  s.connected = false;
  // The connected flag is cleared by hand above because a ready event that arrives while connected
  // is refused as a changed state.
  ctl->events.push_back(ready(kId, wall_ms() + 1000));
  s.poll();
  advance(999ms);
  s.poll();
  EXPECT_FALSE(ctl->dropped);
  // An offer is over at its expiry time itself, 999 + 1 = 1000 ms, unlike the deadlines of 45 s
  // and 15 s, which still hold at their exact limit.
  advance(1ms);
  s.poll();
  EXPECT_TRUE(ctl->dropped);
  EXPECT_EQ(s.host_status, text::kPreparingServer) << "already starting again";
  EXPECT_EQ(backend->starts.size(), 2u);
}

// The limit itself still passes: at 45,000 ms the window is kept, at 45,001 ms it is dropped.
// Being late counts as a failure, so the next start waits the usual 3 s.
TEST_F(SupportSession, AWindowMustBeReadyWithin45Seconds) {
  auto [s, ctl] = with_window();
  advance(45s);
  s.poll();
  EXPECT_FALSE(ctl->dropped);
  advance(1ms);
  s.poll();
  EXPECT_TRUE(ctl->dropped);
  EXPECT_EQ(s.host_status, text::kReadyDelayed);
  EXPECT_TRUE(s.start_failed);
  advance(3s);
  s.poll();
  EXPECT_EQ(backend->starts.size(), 2u);
}

// The host ends here without sending any event. It is treated like a stopped event, not like a
// failure: the same poll that notices it starts the next host, with no pause.
TEST_F(SupportSession, AWindowThatEndsIsPreparedAgain) {
  auto s = load();
  s.poll();
  auto ctl = offered(s, wall_ms() + 60'000);
  ctl->running = false;
  s.poll();
  EXPECT_TRUE(ctl->dropped);
  EXPECT_EQ(s.host_status, text::kPreparingServer) << "restarted in the same poll";
  EXPECT_EQ(backend->starts.size(), 2u);
}

TEST_F(SupportSession, ANewPasswordDuringAConnectionWaitsForItsEnd) {
  auto s = load();
  s.poll();
  auto ctl = offered(s, wall_ms() + 60'000);
  ctl->events.push_back(connected(kId));
  s.poll();
  // The new password replaces the old one in the state at once, but the connected window is not
  // touched; the password on show is the one for the next start.
  s.refresh_host();
  EXPECT_EQ(std::string(s.host_password.view()), "Pass-2");
  EXPECT_TRUE(s.session_kept);
  EXPECT_TRUE(s.password_revealed);
  EXPECT_EQ(s.host_status, text::kNextPassword);
  EXPECT_FALSE(ctl->dropped);

  // Not connected: the window is replaced and started with the new password.
  backend->starts.clear();
  auto [s2, ctl2] = with_window();
  s2.refresh_host();
  EXPECT_TRUE(ctl2->dropped);
  // The numbering runs on across pages: the first page used Pass-1 and Pass-2, the second started
  // with Pass-3, and its refresh made Pass-4.
  EXPECT_EQ(backend->starts.back().password, "Pass-4");
}

// Without a password no start reaches the backend, but the attempt is still counted and shown as a
// failure.
TEST_F(SupportSession, NoPasswordNoStart) {
  backend->password_fails = true;
  auto s = load();
  s.poll();
  EXPECT_TRUE(backend->starts.empty());
  EXPECT_TRUE(s.start_failed);
  EXPECT_EQ(s.attempts, 1);
  EXPECT_EQ(s.host_status, sr::kGenericStartText);
}

// ---- enrollment hand-off ----

TEST_F(SupportSession, HandoffWithNothingRunningIsReadyAtOnce) {
  // With receiving off and no capture owner there is no host to release, so the hand-off is ready
  // within the call.
  auto s = load("attended-enabled = false\n");
  EXPECT_EQ(s.enrollment_host_state(), EnrollmentHostState::Idle);
  EXPECT_EQ(s.prepare_enrollment(), HandoffOutcome::Ready);
  EXPECT_TRUE(s.enrollment_active);
  // A minute is well past the 15 s limit of a pending hand-off; one that is already ready has no
  // such limit.
  advance(1min);
  s.poll();
  ASSERT_TRUE(s.enrollment_handoff);
  EXPECT_EQ(s.enrollment_handoff->outcome, HandoffOutcome::Ready) << "until the enrollment finishes";
  s.enrollment_active = false;
  // The hand-off ends only when the enrollment marks it finished; the next check then removes it.
  // Here that check is called directly, elsewhere it runs as part of poll().
  s.enrollment_handoff->finished = true;
  s.poll_enrollment_handoff();
  EXPECT_FALSE(s.enrollment_handoff);
}

TEST_F(SupportSession, HandoffIsRefusedWithoutChangesWhenTheHostCannotBeBorrowed) {
  // Each row adds one obstacle to a page with a running window. A lock that cannot be read gives
  // Unknown instead of Blocked, since it does not tell who holds the capture, but it is refused
  // all the same.
  struct Case {
    const char* what;
    std::function<void(FakeBackend&, sp::State&, WindowCtl&)> set;
    EnrollmentHostState state;
  } cases[] = {
      {"a support session is connected",
       [](FakeBackend&, sp::State& s, WindowCtl& w) {
         w.child = 4242;
         s.connected = true;
       },
       EnrollmentHostState::StandaloneConnected},
      {"standalone handing not allowed", [](FakeBackend& b, sp::State&, WindowCtl&) { b.allowed = false; },
       EnrollmentHostState::Blocked},
      {"the window is no standalone child", [](FakeBackend&, sp::State&, WindowCtl&) {}, EnrollmentHostState::Blocked},
      {"another host owns the capture",
       [](FakeBackend& b, sp::State&, WindowCtl& w) {
         w.child = 4242;
         b.owner = std::optional<std::uint32_t>(77);
       },
       EnrollmentHostState::Blocked},
      {"the capture lock cannot be read",
       [](FakeBackend& b, sp::State&, WindowCtl&) { b.owner = qv::fail("read capture lock"); },
       EnrollmentHostState::Unknown},
  };
  for (const auto& c : cases) {
    backend->starts.clear();
    // The backend outlives the row, so the settings of the row before must be put back before the
    // next page is built.
    backend->allowed = true;
    backend->owner = std::optional<std::uint32_t>();
    auto [s, ctl] = with_window();
    c.set(*backend, s, *ctl);
    // No poll lies between the change and this call: the state is worked out from the window and
    // the backend at the moment of asking.
    EXPECT_EQ(s.enrollment_host_state(), c.state) << c.what;
    EXPECT_EQ(s.prepare_enrollment(), HandoffOutcome::Refused) << c.what;
    EXPECT_FALSE(s.enrollment_active) << c.what;
    // A refusal up front leaves no hand-off behind, so the page goes on as before. One that fails
    // after it has begun is kept with the outcome Refused.
    EXPECT_FALSE(s.enrollment_handoff) << c.what;
    EXPECT_EQ(ctl->releases, 0) << c.what;
  }
  // Not allowed even with no host at all.
  backend->owner = std::optional<std::uint32_t>();
  backend->allowed = false;
  auto idle = load("attended-enabled = false\n");
  EXPECT_EQ(idle.enrollment_host_state(), EnrollmentHostState::Blocked);
  EXPECT_EQ(idle.prepare_enrollment(), HandoffOutcome::Refused);
}

TEST_F(SupportSession, AStandaloneHostIsReleasedAndReadyOnceItExits) {
  auto [s, ctl] = with_window();
  ctl->child = 4242;
  // The capture owner has the same process number as the window's child; that match makes the host
  // the page's own. A different number, such as 77 in the table above, blocks the hand-off.
  backend->owner = std::optional<std::uint32_t>(4242);
  EXPECT_EQ(s.enrollment_host_state(), EnrollmentHostState::Standalone);
  // The release is sent inside this call, and the flag on the hand-off keeps later polls from
  // sending it again.
  EXPECT_EQ(s.prepare_enrollment(), HandoffOutcome::Pending);
  EXPECT_EQ(ctl->releases, 1);
  EXPECT_TRUE(s.enrollment_handoff->released);
  s.poll();
  EXPECT_EQ(s.enrollment_handoff->outcome, HandoffOutcome::Pending);
  EXPECT_EQ(ctl->releases, 1) << "released once";

  // An exit shows in three places, the wait result, the child's number and the capture owner, and
  // the fake changes none of them by itself, so the test moves them together.
  ctl->exited = true;
  ctl->child.reset();
  backend->owner = std::optional<std::uint32_t>();
  s.poll();
  EXPECT_TRUE(ctl->dropped);
  EXPECT_EQ(s.enrollment_handoff->outcome, HandoffOutcome::Ready);
  s.stop_host();
  EXPECT_TRUE(s.enabled) << "the page leaves the host alone during a hand-off";
  advance(1h);
  s.poll();
  EXPECT_EQ(backend->starts.size(), 1u) << "no automatic start during a hand-off";

  s.enrollment_active = false;
  s.enrollment_handoff->finished = true;
  s.poll();
  EXPECT_FALSE(s.enrollment_handoff);
  // The poll that removes the hand-off also makes the next start. It can do so because the
  // stop_host() call above was ignored and `enabled` stayed true.
  EXPECT_EQ(backend->starts.size(), 2u) << "receiving resumes";
}

// As with the ready deadline, the limit itself still counts as in time: pending at 15,000 ms,
// refused at 15,001 ms.
TEST_F(SupportSession, AReleasedHostThatDoesNotExitIsRefusedAt15Seconds) {
  auto [s, ctl] = with_window();
  ctl->child = 4242;
  ASSERT_EQ(s.prepare_enrollment(), HandoffOutcome::Pending);
  advance(15s);
  s.poll();
  EXPECT_EQ(s.enrollment_handoff->outcome, HandoffOutcome::Pending);
  advance(1ms);
  s.poll();
  EXPECT_EQ(s.enrollment_handoff->outcome, HandoffOutcome::Refused);

  s.enrollment_handoff->finished = true;
  s.enrollment_active = false;
  s.poll();
  // Finished and refused is not enough to let it go. Automatic starts are held back while a
  // hand-off exists, so removing it now would allow a new host to start beside the child that is
  // still running.
  ASSERT_TRUE(s.enrollment_handoff) << "kept until the released child exits";
  ctl->exited = true;
  ctl->child.reset();
  s.poll();
  EXPECT_FALSE(s.enrollment_handoff);
  EXPECT_TRUE(ctl->dropped);
}

// There is no window to release yet, so the hand-off waits for the start's result. The cancel
// token given to that start is how the worker learns that its window is wanted for the enrollment.
TEST_F(SupportSession, AStartInFlightIsWaitedForAndItsWindowReleased) {
  auto s = load();
  s.poll();
  ASSERT_EQ(backend->starts.size(), 1u);
  EXPECT_EQ(s.enrollment_host_state(), EnrollmentHostState::StartPending);
  EXPECT_EQ(s.prepare_enrollment(), HandoffOutcome::Pending);
  EXPECT_TRUE(backend->starts[0].cancel.stop_requested()) << "the window is marked for the enrollment";
  s.poll();
  EXPECT_EQ(s.enrollment_handoff->outcome, HandoffOutcome::Pending);

  s.stop_host();  // ignored during the hand-off; the window is kept when it comes
  auto ctl = backend->deliver_window();
  ctl->child = 4242;
  // Outside a hand-off, a window that arrives after stop_host() is stopped. Here it is taken in,
  // and the same poll goes on to release it.
  s.poll();
  EXPECT_EQ(ctl->stops, 0);
  EXPECT_FALSE(ctl->dropped);
  EXPECT_EQ(ctl->releases, 1) << "released on the same poll";
  EXPECT_EQ(s.enrollment_handoff->outcome, HandoffOutcome::Pending);
}

TEST_F(SupportSession, PreparingAgainGivesANewDeadline) {
  auto [s, ctl] = with_window();
  ctl->child = 4242;
  ASSERT_EQ(s.prepare_enrollment(), HandoffOutcome::Pending);
  advance(10s);
  // The child is still ours and running: a second preparation begins over.
  EXPECT_EQ(s.prepare_enrollment(), HandoffOutcome::Pending);
  EXPECT_EQ(ctl->releases, 2) << "released cleared, so released again";
  // The second preparation at 10 s moves the deadline from 15 s to 25 s. At 10 + 10 = 20 s the
  // first deadline would be over but the hand-off is still pending; at 25.001 s it is refused.
  advance(10s);
  s.poll();
  EXPECT_EQ(s.enrollment_handoff->outcome, HandoffOutcome::Pending);
  advance(5001ms);
  s.poll();
  EXPECT_EQ(s.enrollment_handoff->outcome, HandoffOutcome::Refused);
}

TEST_F(SupportSession, AFailedReleaseOrCheckRefuses) {
  struct Case {
    const char* what;
    std::function<void(WindowCtl&)> set;
  } cases[] = {
      {"the release fails", [](WindowCtl& w) { w.release = qv::fail("support child unavailable"); }},
      {"the exit check fails", [](WindowCtl& w) { w.exited = qv::fail("waitpid"); }},
  };
  for (const auto& c : cases) {
    backend->starts.clear();
    auto [s, ctl] = with_window();
    ctl->child = 4242;
    c.set(*ctl);
    // The result is left unread because the test judges only the state after the poll, by which
    // time either failure must have turned the hand-off to Refused without waiting for the 15 s
    // limit.
    s.prepare_enrollment();
    s.poll();
    ASSERT_TRUE(s.enrollment_handoff) << c.what;
    EXPECT_EQ(s.enrollment_handoff->outcome, HandoffOutcome::Refused) << c.what;
  }
}

// ---- the connect side ----

TEST_F(SupportSession, PartnerIdsBecomeTargets) {
  // Spaces and dashes are dropped before the digits are counted; too few, too many or a letter
  // leave no target at all.
  struct Case {
    const char* typed;
    std::optional<std::string> target;
  } cases[] = {
      {"123456789012", std::string(kId)},     {"123 456 789 012", std::string(kId)},
      {"123-456-789-012", std::string(kId)},  {"12345678901", std::nullopt},
      {"1234567890123", std::nullopt},        {"12345678901a", std::nullopt},
  };
  auto s = load("attended-enabled = false\n");
  // A token is given so that the connect attempts below fail for the partner ID and not for a
  // missing sign-in.
  const qv::Secret token(std::string(64, 'a'));
  for (const auto& c : cases) {
    s.partner_id_input = c.typed;
    s.sync_viewer_target();
    EXPECT_EQ(s.viewer_target, c.target) << c.typed;
    if (!c.target) {
      // The result tells whether sign-in is needed, not whether a viewer was started: it is false
      // here and also for a connection that succeeds.
      EXPECT_FALSE(s.connect(&token));
      EXPECT_EQ(s.viewer_status, text::kCheckPartnerId) << c.typed;
    }
  }
}

TEST_F(SupportSession, ANewTargetWipesThePasswordAndEnterAsksForIt) {
  auto s = load("attended-enabled = false\n");
  s.partner_id_input = std::string(kId);
  s.begin_viewer(true);
  EXPECT_TRUE(s.focus_partner_password) << "Enter with an empty password moves on to it";
  s.partner_password.assign("secret-1");
  s.show_partner_password = true;
  s.viewer_status = "x";
  // Typed differently but the same twelve digits: targets are compared after the spaces are gone,
  // so reformatting the ID does not cost the user the password.
  s.partner_id_input = "123 456 789 012";
  s.sync_viewer_target();
  EXPECT_EQ(std::string(s.partner_password.view()), "secret-1") << "the same partner";
  // A real change of partner clears the password, its visibility, the focus request and the old
  // status together, so that a password typed for one partner is not sent to another.
  s.partner_id_input = std::string(kOtherId);
  s.sync_viewer_target();
  EXPECT_TRUE(s.partner_password.empty());
  EXPECT_FALSE(s.show_partner_password);
  EXPECT_FALSE(s.focus_partner_password);
  EXPECT_TRUE(s.viewer_status.empty());

  const qv::Secret token(std::string(64, 'a'));
  // Token and target are both in order here, so the empty password alone stops the attempt, and
  // the focus moves to its field.
  EXPECT_FALSE(s.connect(&token));
  EXPECT_EQ(s.viewer_status, text::kEnterPartnerPassword);
  EXPECT_TRUE(s.focus_partner_password);
}

TEST_F(SupportSession, ConnectingStartsAViewerChildAndWatchesIt) {
  auto s = load("attended-enabled = false\n");
  const qv::Secret token(std::string(64, 'b'));
  // `exit` is empty while the child runs, true for status zero and false for any other. A stopped
  // event changes the status but keeps the viewer listed until its child exits; a failure event
  // stops the child with a reason and removes it at once.
  struct Case {
    const char* what;
    std::vector<SupportEvent> events;
    std::optional<bool> exit;
    std::string_view status;
    bool removed;
    std::vector<sr::ViewerStopReason> stops;
  } cases[] = {
      {"connected, running", {connected(kOtherId)}, std::nullopt, text::kViewerConnected, false, {}},
      {"ended with status zero", {connected(kOtherId)}, true, text::kViewerEnded, true, {}},
      {"non-zero after connected", {connected(kOtherId)}, false, text::kViewerCannotConnect, true, {}},
      {"stopped event, still running", {stopped()}, std::nullopt, text::kViewerEnded, false, {}},
      {"a failure event", {connected(kOtherId), failed()}, std::nullopt, text::kViewerCannotConnect, true,
       {sr::ViewerStopReason::RuntimeFailure}},
  };
  for (const auto& c : cases) {
    // Viewers from the row before would still be polled, could overwrite the status and would keep
    // the list from being empty.
    s.viewers.clear();
    s.partner_id_input = std::string(kOtherId);
    s.sync_viewer_target();  // as the card does each frame, before the password is typed
    s.partner_password.assign("partner-pw");
    s.show_partner_password = true;
    EXPECT_FALSE(s.connect(&token)) << c.what;
    EXPECT_EQ(s.viewer_status, text::kConnectingToPartner);
    EXPECT_TRUE(s.partner_password.empty()) << "wiped once handed over";
    EXPECT_FALSE(s.show_partner_password);
    auto ctl = backend->viewers.back();
    EXPECT_EQ(ctl->password, "partner-pw");
    EXPECT_EQ(ctl->token, std::string(64, 'b'));
    EXPECT_EQ(ctl->target, kOtherId);
    ctl->events.assign(c.events.begin(), c.events.end());
    ctl->exit = c.exit;
    s.poll();
    EXPECT_EQ(s.viewer_status, c.status) << c.what;
    EXPECT_EQ(s.viewers.empty(), c.removed) << c.what;
    EXPECT_EQ(ctl->stops, c.stops) << c.what;
  }
  backend->spawn_fails = true;
  s.partner_password.assign("partner-pw");
  s.connect(&token);
  EXPECT_EQ(s.viewer_status, text::kCannotStartConnection);
  // The password is wiped even when no viewer could be started, so the user has to type it again.
  EXPECT_TRUE(s.partner_password.empty());
}

TEST_F(SupportSession, SignedOutConnectStopsAccountBoundViewersAndAsksForSignIn) {
  auto s = load("attended-enabled = false\n");
  const qv::Secret token(std::string(64, 'a'));
  s.partner_id_input = std::string(kOtherId);
  s.sync_viewer_target();
  s.partner_password.assign("pw");
  s.connect(&token);
  auto bound = backend->viewers.back();
  auto other = std::make_shared<ViewerCtl>();
  // Added by hand with the flag false, which marks a viewer that is not bound to the account, as a
  // contrast to the one connect() made with a token.
  s.viewers.push_back({std::make_unique<FakeViewer>(other), false});
  s.partner_password.assign("typed");
  // A null token means signed out. The call returns true to ask for sign-in and also wipes the
  // password just typed and the target, although no connection was tried.
  EXPECT_TRUE(s.connect(nullptr));
  EXPECT_EQ(bound->stops, std::vector{sr::ViewerStopReason::Unspecified});
  EXPECT_TRUE(other->stops.empty());
  ASSERT_EQ(s.viewers.size(), 1u) << "only account-bound children go";
  EXPECT_TRUE(s.partner_password.empty());
  EXPECT_FALSE(s.viewer_target);
  EXPECT_EQ(s.viewer_status, text::kSignInToConnect);
}

TEST_F(SupportSession, PartnerNames) {
  // White space at the ends is trimmed first, so a tab there is harmless while one inside the name
  // refuses it, as other control characters do. Sixty-four letters pass and 65 do not; the last
  // row holds 21 + 3 + 40 = 64 bytes in 62 characters and is accepted whole.
  struct Case {
    std::string typed;
    std::optional<std::string> accepted;
  } cases[] = {
      {std::string(64, 'n'), std::string(64, 'n')},
      {std::string(65, 'n'), std::nullopt},
      {"  Office PC \t", "Office PC"},
      {" \t ", std::nullopt},
      {"", std::nullopt},
      {"Office\tPC", std::nullopt},
      {"Office\x7fPC", std::nullopt},
      {"Office\xc2\x85PC", std::nullopt},  // U+0085
      {"\xe3\x80\x80사무실\xe3\x80\x80", "사무실"},  // ideographic spaces trimmed
      {std::string(21, 'a') + "\xea\xb0\x80" + std::string(40, 'a'), std::string(21, 'a') + "\xea\xb0\x80" + std::string(40, 'a')},
  };
  for (const auto& c : cases) EXPECT_EQ(sp::accepted_partner_name(c.typed), c.accepted) << c.typed;
}

TEST_F(SupportSession, RenameAndRemoveThroughTheStore) {
  auto s = load("attended-enabled = false\n");
  s.open_rename({.public_id = std::string(kId), .name = std::string(kId)});
  EXPECT_EQ(s.rename_target, std::string(kId));
  EXPECT_EQ(s.rename_name_input, "") << "a name equal to the ID starts empty";
  // One character over the limit: the name is refused before the store is asked, which is why no
  // call is recorded.
  s.rename_name_input = std::string(65, 'x');
  EXPECT_FALSE(s.save_rename());
  EXPECT_EQ(s.rename_refused, text::kNameInvalid) << "said by the editor";
  EXPECT_TRUE(s.viewer_status.empty()) << "not under the other card's button";
  EXPECT_TRUE(s.rename_target) << "the editor stays open";
  EXPECT_TRUE(backend->recent_calls.empty());

  // From here the fake store fails each call but still records it, so the refused changes appear
  // in the list checked at the end.
  backend->recent_result = qv::fail("write recent.json");
  s.rename_name_input = " Desk ";
  EXPECT_FALSE(s.save_rename());
  EXPECT_EQ(s.rename_refused, text::kNameNotSaved);
  EXPECT_TRUE(s.viewer_status.empty());
  EXPECT_TRUE(s.rename_target);
  EXPECT_FALSE(s.remove_recent_partner(kId));
  EXPECT_EQ(s.removal_refused, text::kRecentNotDeleted) << "said by the list";
  EXPECT_TRUE(s.viewer_status.empty()) << "not under the other card's button";

  // An empty value is the success result. Success closes the editor and clears both its text and
  // its refusal; a removal that works clears the list's refusal in the same way.
  backend->recent_result = {};
  EXPECT_TRUE(s.save_rename());
  EXPECT_FALSE(s.rename_target);
  EXPECT_TRUE(s.rename_name_input.empty());
  EXPECT_FALSE(s.rename_refused);
  EXPECT_TRUE(s.remove_recent_partner(kId));
  EXPECT_FALSE(s.removal_refused) << "the list acted again";
  // Two refused and two accepted calls, in order. The overlong name is missing because it did not
  // reach the store, and " Desk " arrives trimmed.
  EXPECT_EQ(backend->recent_calls, (std::vector<std::string>{"rename 123456789012 Desk", "remove 123456789012",
                                                             "rename 123456789012 Desk", "remove 123456789012"}));
}

// A rename or a removal the store refused says why where it was asked, the rename by its
// form and the removal by the list: where the failure is the file's (or its folder's),
// the sentence names it and the cause; otherwise the sentence alone. The form opens
// again clear of its refusal, asking for the keyboard.
TEST_F(SupportSession, ARefusedChangeOfARecentPartnerNamesTheFileAndWhy) {
  const std::string file = "/p/runtime/support-identity/recent.json";
  const std::string folder = "/p/runtime/support-identity";
  const std::string rename = "Cannot save the recent connection name: ";
  const std::string removal = "Cannot delete the recent ID: ";
  const struct {
    const char* what;
    // The path travels as an attachment on the error, and the cause comes from the errno or the
    // kind of violation. The last row carries no attachment, so its own text is not shown and only
    // the plain sentence remains.
    qv::Error error;
    std::string why;  // after each sentence; empty: the sentence alone
  } cases[] = {
      {"a read-only disk", qv::Error::from_errno(EROFS, "write").with(sr::UnsavedFile{file}),
       file + ": Read-only file system"},
      {"a full disk", qv::Error::from_errno(ENOSPC, "write").with(sr::UnsavedFile{file}),
       file + ": No space left on device"},
      {"a file it may not read", qv::Error::from_errno(EACCES, "open").with(sr::UnreadableFile{file}),
       file + ": Permission denied"},
      {"a folder open to others",
       qv::Error("unsafe folder")
           .with(qv_stream::host_actions::UnusableFolder{folder, qv::private_file::Violation::ModeBits}),
       folder + ": permissions too open"},
      {"a partner gone from the file", qv::Error(std::string(sr::kRecentNotFound)), ""},
  };
  auto s = load("attended-enabled = false\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // From the second row on, the refusal of the row before is still set at this point, so the
    // check below shows that opening the form is what clears it.
    s.open_rename({.public_id = std::string(kId), .name = "Desk"});
    EXPECT_FALSE(s.rename_refused) << "opened clear";
    EXPECT_EQ(s.rename_opening, sp::State::RenameOpening::TakeKeyboard);
    // The one result answers both the rename and the removal, which must name the same file and
    // cause behind different opening sentences.
    backend->recent_result = std::unexpected(c.error);
    EXPECT_FALSE(s.save_rename());
    ASSERT_TRUE(s.rename_refused);
    EXPECT_EQ(qv_launcher::i18n::english(*s.rename_refused),
              c.why.empty() ? std::string(text::kNameNotSaved) : rename + c.why);
    EXPECT_TRUE(s.rename_target) << "the editor stays open";

    EXPECT_FALSE(s.remove_recent_partner(kId));
    ASSERT_TRUE(s.removal_refused);
    EXPECT_EQ(qv_launcher::i18n::english(*s.removal_refused),
              c.why.empty() ? std::string(text::kRecentNotDeleted) : removal + c.why);
    EXPECT_TRUE(s.viewer_status.empty());
  }
}

// A partner the file keeps under an ID that is not twelve digits alone is listed, but no
// name or removal can reach it through the store: each is refused saying so, naming the
// ID as saved, before the store is asked; whatever name was typed.
TEST_F(SupportSession, APartnerSavedUnderAnIdThatIsNotTwelveDigitsSaysWhyItCannotChange) {
  auto s = load("attended-enabled = false\n");
  // "123 456 789 012" is accepted when typed as a partner to connect to, but a saved ID gets no
  // such clean-up: the spaces alone make it unreachable for a change.
  for (const std::string id : {"12345", "1234-5678-9012", "123 456 789 012", "12345678901a", ""}) {
    SCOPED_TRACE("saved as \"" + id + "\"");
    // The empty name would be refused for itself under a proper ID. Here the message is about the
    // ID in both rounds, so the ID is checked before the name.
    for (const std::string typed : {"Desk", ""}) {
      s.open_rename({.public_id = id, .name = "Desk"});
      s.rename_name_input = typed;
      EXPECT_FALSE(s.save_rename());
      ASSERT_TRUE(s.rename_refused);
      EXPECT_EQ(qv_launcher::i18n::english(*s.rename_refused),
                "Cannot save the recent connection name: its saved partner ID " + id + " is not 12 digits");
      EXPECT_TRUE(s.rename_target) << "the editor stays open";
    }
    EXPECT_FALSE(s.remove_recent_partner(id));
    ASSERT_TRUE(s.removal_refused);
    EXPECT_EQ(qv_launcher::i18n::english(*s.removal_refused),
              "Cannot delete the recent ID: its saved partner ID " + id + " is not 12 digits");
  }
  EXPECT_TRUE(backend->recent_calls.empty()) << "the store was never asked";
}

}  // namespace
