// The live-sync worker against the WebSocket and QUIC directory stand-ins on loopback,
// with its timers shortened; the mailboxes and the slots on their own.
#include "domain/directory_sync.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "core/job_runner.hpp"
#include "qv_net/fingerprint.hpp"
#include "qv_net/origins.hpp"
#include "qv_net/test_routing.hpp"
#include "qv_signal/inventory.hpp"
#include "qv_stream/account.hpp"
#include "qv_stream/configdir.hpp"
#include "qv_stream/managed_session.hpp"
#include "qv_stream/settings.hpp"
#include "testsupport/eventually.hpp"
#include "testsupport/host_runtime.hpp"
#include "testsupport/quic_directory.hpp"
#include "testsupport/standin_server.hpp"
#include "testsupport/temp_dir.hpp"
#include "testsupport/test_ca.hpp"

namespace qv_launcher::directory_sync {
namespace {

using namespace std::chrono_literals;
using testsupport::QuicDirectory;
using testsupport::QuicStep;
using testsupport::StandInServer;
using testsupport::WsScript;
using testsupport::WsStep;
using E = StreamEvent;
using Steady = std::chrono::steady_clock;

// The values keep an order the tests rely on: several pings (60 ms) fit into one silence limit
// (200 ms), which is shorter than the wait for the first event (300 ms). Waits between attempts
// start at 40 ms and double. The reset stays at 30 s, so a stream in these tests is not up long
// enough to clear the failure count.
const Timing kFast{.open = 2000ms,
                   .first_event = 300ms,
                   .ping_every = 60ms,
                   .silence = 200ms,
                   .backoff_unit = 40ms,
                   .reset_after = 30'000ms};

// The counter is atomic because a worker thread may wake while the test thread reads it.
class CountingWaker final : public Waker {
 public:
  void wake() override { ++wakes; }
  std::atomic<int> wakes{0};
};

// What a worker published, with the time of each event.
class Events {
 public:
  // The returned function keeps a pointer to this object, so an Events must outlive the worker
  // that publishes to it; the tests declare it before the Running for that reason. Event and time
  // are stored under one lock, so index i means the same event in both lists.
  Publisher publisher() {
    return [this](E e) {
      std::lock_guard lock(mu_);
      events_.push_back(e);
      times_.push_back(Steady::now());
      cv_.notify_all();
    };
  }
  // True means at least n events have arrived, not exactly n: a worker that reconnects may have
  // added more by the time the caller reads. False means the limit passed first.
  bool wait(std::size_t n, std::chrono::milliseconds limit = testsupport::kEventualLimit) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return events_.size() >= n; });
  }
  // Returns a copy, so the caller can compare it at leisure while the worker goes on publishing.
  std::vector<E> events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::vector<Steady::time_point> times() {
    std::lock_guard lock(mu_);
    return times_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<E> events_;
  std::vector<Steady::time_point> times_;
};

// Runs a worker on its own thread; stops it when dropped.
struct Running {
  // The jthread passes its own stop token to the lambda, so destroying a Running asks run to stop
  // and then joins. The source is moved into the thread, while the Events object is reached by
  // pointer and must still be alive at that join.
  Running(Source source, Events& events, Timing timing = kFast)
      : thread([this, source = std::move(source), publish = events.publisher(), timing](std::stop_token stop) mutable {
          run(std::move(source), publish, timing, stop);
          // Set once run has returned, so seeing it true while the Running still exists means that
          // the worker gave up without being asked to stop.
          ended = true;
        }) {}
  std::atomic<bool> ended{false};
  // Declared after the flag on purpose: members are built in order and destroyed in reverse, so
  // the flag exists before the thread starts and is still there when the destructor joins it.
  std::jthread thread;
};

// The missing fingerprint and the present token are what make this a hosted source; the
// self-hosted tests pass a fingerprint and no token.
Source hosted(const StandInServer& server, std::string token = "viewer-credential") {
  return DirectorySource{server.url(), std::nullopt, qv::Secret(token)};
}

// Builds the hosted wire form: event("ready", 2) gives {"version":2,"type":"ready"}, which the
// outcome table uses as an unsupported version.
std::string event(const char* type, int version = 1) {
  return R"({"version":)" + std::to_string(version) + R"(,"type":")" + type + R"("})";
}

// The wait is one unit times two to the power of the failures, with the exponent capped at 5: 3
// failures give 8000 ms, 5 and 6 both give 32000 ms. The largest count is included because an
// uncapped shift or product would overflow there.
TEST(SyncBackoff, DoublesUpToThirtyTwoUnits) {
  const Timing t{.backoff_unit = 1000ms};
  const std::pair<std::uint64_t, long> cases[] = {{0, 1000}, {1, 2000}, {2, 4000},  {3, 8000},
                                                  {4, 16000}, {5, 32000}, {6, 32000}, {UINT64_MAX, 32000}};
  for (auto [failures, ms] : cases) EXPECT_EQ(backoff(failures, t).count(), ms) << failures;
}

// Starting from 4 failures, the count is kept at 29,999 ms and cleared at exactly 30,000 ms, so
// the limit is inclusive. An attempt with no up time at all keeps the count like one of 0 ms.
TEST(SyncBackoff, AStreamUpThirtySecondsStartsTheCountAgain) {
  const Timing t;
  const struct {
    std::optional<milliseconds> up_for;
    std::uint64_t after;
  } cases[] = {{std::nullopt, 4}, {0ms, 4}, {29'999ms, 4}, {30'000ms, 0}, {600'000ms, 0}};
  // The result is the count as it stands after the up time is judged; adding the new failure is
  // not part of this function, since 4 stays 4.
  for (const auto& c : cases)
    EXPECT_EQ(failures_after(4, c.up_for, t), c.after) << (c.up_for ? c.up_for->count() : -1);
}

TEST(SyncMailbox, EventsSetStatusAndRefreshAndWakeOncePerBurst) {
  const struct {
    E event;
    std::uint8_t status;
    bool refresh;
  } cases[] = {{E::Disconnected, 2, false}, {E::Unavailable, 3, false}, {E::Rejected, 4, false},
               {E::Ready, 1, false},        {E::Changed, 0, true},      {E::CertificateRefused, 5, false}};
  for (const auto& c : cases) {
    StreamMailbox box;
    // The refresh bit starts as the opposite of what is expected, so the publish has to change it:
    // a change must set it, and a status must clear one left from before.
    box.news = c.refresh ? std::uint8_t{0} : StreamMailbox::kRefreshNeeded;
    CountingWaker waker;
    box.publish(c.event, &waker);
    // Publishing the same event twice must leave the same news and, because the first wake is
    // still pending, no second wake.
    box.publish(c.event, &waker);
    const auto news = box.take();
    EXPECT_EQ(news.status, c.status) << static_cast<int>(c.event);
    EXPECT_EQ(news.refresh_needed, c.refresh) << static_cast<int>(c.event);
    EXPECT_EQ(box.news.load(), 0) << "taken whole";
    EXPECT_EQ(waker.wakes.load(), 1) << "the second publish finds a wake pending";
    // Clearing the flag by hand plays the part of the receiver that has handled its wake; the next
    // publish then raises the count from 1 to 2.
    box.wake_pending = false;
    box.publish(c.event, &waker);
    EXPECT_EQ(waker.wakes.load(), 2);
  }
}

// A worker may publish several times before the pump takes the news once. A change keeps
// whatever state the stream is in, a ready's "live" above all: taken without it, the pump
// would never ask for that stream's list again. A loss outweighs what came before it, and
// so does a ready, whose own wish for the list the pump judges: only a change after the
// latest status is carried as a change. A failed attempt is carried past the ready that
// follows it: that ready ends an outage whose changes nothing announced.
TEST(SyncMailbox, NewsPublishedBeforeOneTakeKeepsTheStreamsStateAndItsListWish) {
  // The failed-attempt mark comes from Disconnected and CertificateRefused, after which the worker
  // tries again, and not from Rejected, which ends it. Traced for the stream back within the pass:
  // ready gives 1, the loss gives 2 and the mark, the second ready gives 1 and keeps the mark, the
  // change adds the refresh, so 1, true, true.
  const struct {
    const char* what;
    std::vector<E> published;
    int status;
    bool refresh;
    bool attempt_failed;
  } cases[] = {
      {"a change just after the ready", {E::Ready, E::Changed}, 1, true, false},
      {"a change, then the ready of a new connection", {E::Changed, E::Ready}, 1, false, false},
      {"changes, nothing else", {E::Changed, E::Changed}, 0, true, false},
      {"a change after the loss", {E::Disconnected, E::Changed}, 2, true, true},
      {"a loss after the ready and a change", {E::Ready, E::Changed, E::Disconnected}, 2, false, true},
      {"a lost stream back within the pass", {E::Ready, E::Disconnected, E::Ready, E::Changed}, 1, true, true},
      {"a refused attempt, then the ready", {E::Disconnected, E::Ready}, 1, false, true},
      {"a refused certificate, then the ready", {E::CertificateRefused, E::Ready}, 1, false, true},
      {"refused after the ready", {E::Ready, E::Changed, E::Rejected}, 4, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StreamMailbox box;
    // A null waker is allowed: the news is stored and nobody is woken.
    for (const E e : c.published) box.publish(e, nullptr);
    const auto news = box.take();
    EXPECT_EQ(int{news.status}, c.status);
    EXPECT_EQ(news.refresh_needed, c.refresh);
    EXPECT_EQ(news.attempt_failed, c.attempt_failed);
    // One take must empty all three parts, or an old loss or refresh would be acted on again at
    // the next pass.
    const auto again = box.take();
    EXPECT_EQ(int{again.status}, 0);
    EXPECT_FALSE(again.refresh_needed);
    EXPECT_FALSE(again.attempt_failed);
  }
}

TEST(SyncMailbox, AnOlderSnapshotNeverReplacesANewerOne) {
  SnapshotMailbox box;
  box.publish(8, ListFailure{"eight", true});
  // Generation 7 arrives after 8 and is dropped, even though it is a successful list and 8 is a
  // failure: the number decides, not the content.
  box.publish(7, std::vector<HostInfo>{});
  auto taken = box.take();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->first, 8u);
  // The box is empty now, yet 7 is still refused, so the newest number seen must survive a take.
  // An equal number is accepted: the second 8 gets in and brings the list.
  box.publish(7, ListFailure{"seven", true});
  box.publish(8, std::vector<HostInfo>{});
  taken = box.take();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->first, 8u);
  EXPECT_TRUE(std::holds_alternative<std::vector<HostInfo>>(taken->second));
  // Nothing is left after the take, which also shows that the refused 7 was not kept aside for
  // later.
  EXPECT_FALSE(box.take());
}

TEST(SyncMailbox, TheSnapshotSenderWakesOnceUntilTaken) {
  auto waker = std::make_shared<CountingWaker>();
  State state(waker);
  // The sender joins the snapshot box and the waker: it stores each list under its number and
  // wakes only if no earlier wake is waiting for a take.
  auto send = state.personal_snapshot_sender();
  send(1, std::vector<HostInfo>{});
  send(2, std::vector<HostInfo>{});
  EXPECT_EQ(waker->wakes.load(), 1);
  // The take returns the later of the two lists and also arms the wake again, so the third send
  // brings the count to 2.
  EXPECT_EQ(state.snapshots->take()->first, 2u);
  send(3, std::vector<HostInfo>{});
  EXPECT_EQ(waker->wakes.load(), 2);
}

// How a hosted stream's server behaves decides what the worker reports and whether it
// keeps trying.
TEST(SyncWorker, HostedStreamOutcomes) {
  // The padding is trailing white space, which JSON permits, so the size alone is wrong: 30 bytes
  // of event and 1024 spaces make 1054.
  const std::string long_event = R"({"version":1,"type":"changed"})" + std::string(1024, ' ');
  // Three families of outcome. A 401, a 403 or a close with 1008 is Rejected and final. A 404, a
  // 426 or a message that breaks the event protocol is Unavailable and final. A 503, a normal
  // close, a drop, an oversized message or silence is Disconnected and tried again.
  const struct {
    const char* what;
    // The first value is the HTTP status that refuses the upgrade, or 0 to accept it and play the
    // steps. The script is played anew for each connection, which is why a retried stream reports
    // Ready a second time.
    WsScript script;
    std::vector<E> events;  // the first ones published
    bool ends;              // the worker gives up by itself
  } cases[] = {
      {"ready then changed", {0, {WsStep::send(event("ready")), WsStep::send(event("changed"))}}, {E::Ready, E::Changed}, false},
      {"refused 401", {401, {}}, {E::Rejected}, true},
      {"refused 403", {403, {}}, {E::Rejected}, true},
      {"refused 404", {404, {}}, {E::Unavailable}, true},
      {"refused 426", {426, {}}, {E::Unavailable}, true},
      {"refused 503", {503, {}}, {E::Disconnected, E::Disconnected}, false},
      {"closed with 1008", {0, {WsStep::send(event("ready")), WsStep::close(1008)}}, {E::Ready, E::Rejected}, true},
      {"closed normally", {0, {WsStep::send(event("ready")), WsStep::close(1000)}}, {E::Ready, E::Disconnected, E::Ready}, false},
      {"dropped", {0, {WsStep::send(event("ready")), WsStep::drop()}}, {E::Ready, E::Disconnected, E::Ready}, false},
      {"binary frame", {0, {WsStep::send(event("ready")), WsStep::binary("x")}}, {E::Ready, E::Unavailable}, true},
      {"version 2", {0, {WsStep::send(event("ready", 2))}}, {E::Unavailable}, true},
      {"unknown type", {0, {WsStep::send(event("ready")), WsStep::send(event("moved"))}}, {E::Ready, E::Unavailable}, true},
      // The WebSocket itself refuses a message over its 1024-byte limit: a broken connection.
      {"event over 1024 bytes", {0, {WsStep::send(event("ready")), WsStep::send(long_event)}}, {E::Ready, E::Disconnected, E::Ready}, false},
      {"changed before ready", {0, {WsStep::send(event("changed"))}}, {E::Unavailable}, true},
      {"a second ready", {0, {WsStep::send(event("ready")), WsStep::send(event("ready"))}}, {E::Ready, E::Unavailable}, true},
      {"nothing after connecting", {0, {WsStep::sleep(2s)}}, {E::Disconnected}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StandInServer server({});
    server.on_websocket(std::string(qv_signal::inventory::kPersonalEventsPath), c.script);
    Events events;
    // Declared last so that it is destroyed first: the worker is stopped and joined before the
    // server and the event list it uses go away.
    Running worker(hosted(server), events);
    ASSERT_TRUE(events.wait(c.events.size()));
    auto got = events.events();
    // A worker that keeps trying may have published more since the wait, so only the expected
    // beginning is compared. The wait ensures that there are enough events, so this can only
    // shorten the list.
    got.resize(c.events.size());
    EXPECT_EQ(got, c.events);
    if (c.ends) {
      // A worker that did not give up would have reconnected within one unit.
      EXPECT_TRUE(testsupport::eventually([&] { return worker.ended.load(); }));
      EXPECT_EQ(events.events().size(), c.events.size()) << "nothing after the end";
    }
  }
}

TEST(SyncWorker, CarriesTheCredentialAndAnswersPings) {
  StandInServer server({});
  std::vector<WsStep> steps{WsStep::send(event("ready"))};
  // A directory that only pings, more often than the silence limit, keeps the stream. The
  // limit is well above the pings' spacing: a loaded machine may hold the directory's
  // thread for a while between two of them.
  Timing timing = kFast;
  timing.silence = 2000ms;
  // Eight rounds of 500 ms last 4 s against a limit of 2 s, with each gap a quarter of the limit.
  // If pings did not count as traffic, the worker would drop the stream halfway through.
  for (int i = 0; i < 8; ++i) {
    steps.push_back(WsStep::sleep(500ms));
    steps.push_back(WsStep::send("ping"));
  }
  server.on_websocket(std::string(qv_signal::inventory::kPersonalEventsPath), {0, steps});
  Events events;
  // Held by pointer so that the test can stop the worker in the middle, before it reads what the
  // server finally recorded.
  auto worker = std::make_unique<Running>(hosted(server, "tok-1"), events, timing);
  ASSERT_TRUE(events.wait(1));
  // Every ping answered: the stream lasted the whole script, two silence limits long.
  const auto pongs = [&] {
    const auto requests = server.requests();
    // The empty check protects the index below it, as this is polled and must not assume that a
    // request is already recorded.
    return requests.empty() ? 0 : std::ranges::count(requests[0].ws_received, "pong");
  };
  ASSERT_TRUE(testsupport::eventually([&] { return pongs() == 8; })) << pongs();
  // A Disconnected here would mean that the silence limit fired although the directory was
  // pinging.
  EXPECT_EQ(events.events(), std::vector<E>{E::Ready});
  worker.reset();
  ASSERT_TRUE(server.wait_ws_done(0, testsupport::kEventualLimit));  // the server reads what it was sent once its script ends
  auto requests = server.requests();
  // One request in all: the stream lasted on its first connection and was not quietly replaced by
  // another.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok-1");
  // The worker sends pings of its own too, at the spacing set by ping_every. How many get through
  // depends on the machine's load, so only their presence is checked.
  EXPECT_NE(std::ranges::count(requests[0].ws_received, "ping"), 0) << "keep-alive pings on each tick";
}

// A plain ws:// address that is not a loopback literal gets no credential, even when its
// name resolves to loopback.
TEST(SyncWorker, NoCredentialOverPlainTextToANamedHost) {
  StandInServer server({});
  server.on_websocket(std::string(qv_signal::inventory::kPersonalEventsPath), {0, {WsStep::send(event("ready"))}});
  Events events;
  // The address is written out by hand to use the name localhost in place of a loopback literal;
  // the token is supplied, so its absence from the request is the worker's decision.
  Running worker(DirectorySource{"ws://localhost:" + std::to_string(server.port()), std::nullopt, qv::Secret("tok")},
                 events);
  ASSERT_TRUE(events.wait(1));
  // The connection is still made and becomes ready; only the header is left out. The comparison is
  // with no header at all, not with an empty one.
  EXPECT_EQ(server.requests().at(0).header("Authorization"), std::nullopt);
}

// The Team slot's worker reaches the company origin's own events path over TLS with the
// Team viewer credential, and ends on a refusal as the personal one does.
TEST(SyncWorker, TeamStreamAtTheCompanyOrigin) {
  namespace ms = qv_stream::managed_session;
  const std::string company(qv_net::kHostedCompanyOrigin);
  const std::string company_host = company.substr(company.find("://") + 3);
  const std::string token(64, 'c');
  testsupport::TestCa ca;
  testsupport::LeafSpec leaf;
  leaf.dns_names = {company_host};
  // The TLS handshake under the sanitizers takes longer than the plain stand-in's limits.
  Timing timing = kFast;
  timing.open = 10s;
  timing.first_event = 5s;
  const struct {
    const char* what;
    WsScript script;
    std::vector<E> events;
    bool ends;
  } cases[] = {
      {"ready then changed", {0, {WsStep::send(event("ready")), WsStep::send(event("changed"))}}, {E::Ready, E::Changed}, false},
      {"credential no longer known", {401, {}}, {E::Rejected}, true},
      {"no live stream on this server", {404, {}}, {E::Unavailable}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StandInServer server({.tls = true, .ca = &ca, .leaf = leaf});
    // Each case starts a new server on its own port, so the company host has to be routed again
    // every time. The worker still connects by the real name, and the certificate is checked
    // against that name with the test CA trusted.
    qv_net::test_routing::route(company_host, server.port());
    qv_net::test_routing::trust_ca_pem(ca.ca_pem());
    server.on_websocket(std::string(qv_signal::inventory::kTeamEventsPath), c.script);
    TeamSource team{qv_stream::team_directory::TeamDirectory(ms::ViewerCredentials{
        ms::validate_authority(company).value(), qv::Secret(token), std::nullopt, ms::http_client()})};
    Events events;
    Running worker(std::move(team), events, timing);
    ASSERT_TRUE(events.wait(c.events.size()));
    auto got = events.events();
    got.resize(c.events.size());
    EXPECT_EQ(got, c.events);
    const auto seen = server.requests().at(0);
    // The path and the credential are checked in every case, the refused ones included, so a
    // refusal cannot come from asking the wrong path or sending the wrong token.
    EXPECT_EQ(seen.target, qv_signal::inventory::kTeamEventsPath);
    EXPECT_EQ(seen.header("Authorization"), "Bearer " + token);
    if (c.ends) {
      EXPECT_TRUE(testsupport::eventually([&] { return worker.ended.load(); }));
      EXPECT_EQ(server.requests().size(), 1u) << "no reconnection after the end";
    }
  }
  // The route and the trusted CA do not belong to any object of this test, so they have to be
  // cleared by hand or later tests in the same process would use them.
  qv_net::test_routing::clear();
}

TEST(SyncWorker, ASilentStreamIsDroppedAndReconnected) {
  StandInServer server({});
  // After its ready the server sleeps for 3 s and sends nothing, not even answers to the worker's
  // pings, so the 200 ms limit passes long before the script ends.
  server.on_websocket(std::string(qv_signal::inventory::kPersonalEventsPath),
                      {0, {WsStep::send(event("ready")), WsStep::sleep(3s)}});
  Events events;
  const auto start = Steady::now();
  Running worker(hosted(server), events);
  ASSERT_TRUE(events.wait(3));
  EXPECT_EQ(events.events(), (std::vector<E>{E::Ready, E::Disconnected, E::Ready}));
  const auto times = events.times();
  // The start was taken before the worker existed, so this can only overstate the silence. Only
  // lower bounds are checked, because a loaded machine may be late by any amount.
  EXPECT_GE(times[1] - start, kFast.silence) << "not before the silence limit";
  EXPECT_GE(times[2] - times[1], kFast.backoff_unit) << "the first wait is one unit";
}

TEST(SyncWorker, RepeatedFailuresWaitTwiceAsLongEachTime) {
  StandInServer server({});
  server.on_websocket(std::string(qv_signal::inventory::kPersonalEventsPath), {500, {}});
  Events events;
  Running worker(hosted(server), events);
  ASSERT_TRUE(events.wait(5));
  const auto times = events.times();
  // The first failure is followed by backoff(0), so the four gaps are at least 40, 80, 160 and 320
  // ms, and the fifth event comes no sooner than 600 ms after the first.
  for (std::size_t i = 1; i < 5; ++i)
    EXPECT_GE(times[i] - times[i - 1], backoff(i - 1, kFast)) << "wait " << i;
}

TEST(SyncWorker, SelfHostedWatch) {
  // The self-hosted protocol has its own event names and no version field, yet it must lead to the
  // same Ready and Changed as the hosted one.
  QuicDirectory dir([](const std::string&) {
    return std::vector{QuicStep::frame(R"({"type":"inventory_ready"})"),
                       QuicStep::frame(R"({"type":"inventory_changed"})")};
  });
  Events events;
  Running worker(DirectorySource{dir.address(), dir.fingerprint_hex(), std::nullopt}, events);
  ASSERT_TRUE(events.wait(2));
  EXPECT_EQ(events.events(), (std::vector<E>{E::Ready, E::Changed}));
  ASSERT_TRUE(dir.wait_for_requests(1, testsupport::kEventualLimit));
  // Looks for the quoted word anywhere in the request, so the test does not depend on the order or
  // spacing of the other fields.
  EXPECT_NE(dir.requests()[0].find(R"("watch")"), std::string::npos);
}

// The pin is the directory's identity: a certificate that is not the pinned one is named,
// and tried again as any connection that failed, after its wait. The worker goes on
// trying while the test reads: every attempt so far is named the same.
TEST(SyncWorker, ACertificateThatIsNotThePinnedOneIsNamedAndTriedAgain) {
  // The directory would answer with a proper ready if it were asked, so a worker that went past
  // the pin check would show up here as a Ready.
  QuicDirectory dir([](const std::string&) { return std::vector{QuicStep::frame(R"({"type":"inventory_ready"})")}; });
  Events events;
  Running worker(DirectorySource{dir.address(), std::string(64, '0'), std::nullopt}, events);
  ASSERT_TRUE(events.wait(2));
  // The times are copied before the events: the worker may publish between the two calls, and the
  // later copy can only be the longer one.
  const auto times = events.times();
  const auto published = events.events();
  ASSERT_GE(published.size(), 2u);
  EXPECT_EQ(std::ranges::count(published, E::CertificateRefused), std::ssize(published))
      << ::testing::PrintToString(published);
  EXPECT_GE(times[1] - times[0], backoff(0, kFast)) << "tried again only after the first wait";
  EXPECT_TRUE(dir.requests().empty()) << "nothing is asked of it";
}

TEST(SyncWorker, ANonReadyFirstAnswerOnTheWatchIsUnsupported) {
  // The frame is a valid event, but it comes where the ready belongs; the order is wrong, not the
  // content.
  QuicDirectory dir([](const std::string&) { return std::vector{QuicStep::frame(R"({"type":"inventory_changed"})")}; });
  Events events;
  Running worker(DirectorySource{dir.address(), dir.fingerprint_hex(), std::nullopt}, events);
  ASSERT_TRUE(events.wait(1));
  EXPECT_EQ(events.events(), std::vector<E>{E::Unavailable});
}

// Slots: equal keys keep the worker, anything else replaces it; a source with neither
// credential nor fingerprint says "unsupported" once and makes no connection.
TEST(SyncSlots, ReplaceKeepsEqualKeysAndRestartsOthers) {
  auto waker = std::make_shared<CountingWaker>();
  State state(waker, kFast);
  JobRunner runner;
  int spawned = 0;
  // Counts each attempt to start a worker, so the test can tell a kept worker from one replaced by
  // its equal. The result tells the slot whether the runner took the job.
  Spawn spawn = [&](std::move_only_function<void(std::stop_token)> body) {
    ++spawned;
    return runner.start(JobKind{"sync test", JobPolicy::Many}, std::move(body)) == true;
  };
  // The digest changes only its first byte, which makes two keys with the same address but
  // different credentials. The source has neither token nor fingerprint, so the worker has nothing
  // to connect with.
  auto wanted = [](std::string dir, std::uint8_t digest) {
    Key key{dir};
    key.credential_digest[0] = digest;
    return std::optional<Wanted>(Wanted{key, DirectorySource{dir, std::nullopt, std::nullopt}});
  };
  // Asking for nothing in an empty slot is no change, so it returns false and spawns nothing.
  EXPECT_FALSE(state.replace(0, std::nullopt, spawn));
  EXPECT_TRUE(state.replace(0, wanted("https://127.0.0.1:9", 1), spawn));
  EXPECT_EQ(state.worker_generation, 1u);
  // An equal key returns false and leaves the running worker alone; the new source is not
  // compared, only the key.
  EXPECT_FALSE(state.replace(0, wanted("https://127.0.0.1:9", 1), spawn));
  EXPECT_EQ(spawned, 1);

  // The worker's refused connection is reported late on a loaded machine.
  EXPECT_TRUE(testsupport::eventually([&] { return state.slots[0].mailbox->status() != 0; }));
  // 3 is the status of Unavailable, and the single wake below belongs to that one report.
  EXPECT_EQ(state.slots[0].mailbox->status(), 3);
  EXPECT_EQ(waker->wakes.load(), 1);

  // These two are set by hand to leave traces of the old worker, so that the replacement can be
  // seen to clear them. A stale loaded mark would pass off the old credential's list as the new
  // one's.
  state.slots[0].refresh.refresh_wanted = true;
  state.personal_list_loaded = true;
  // The address is the same and only the digest differs, which is enough to replace the worker, as
  // when another account signs in at the same directory.
  EXPECT_TRUE(state.replace(0, wanted("https://127.0.0.1:9", 2), spawn));
  EXPECT_EQ(state.worker_generation, 2u);
  EXPECT_FALSE(state.slots[0].refresh.refresh_wanted) << "a new worker starts with a clean refresh state";
  EXPECT_FALSE(state.personal_list_loaded);
  EXPECT_TRUE(state.replace(1, wanted("https://127.0.0.1:9", 2), spawn));
  // The generation counter is shared by both slots: slot 0 used 1 and 2, so the first worker of
  // slot 1 gets 3. A number therefore names one worker across the whole state.
  EXPECT_EQ(state.slots[1].worker->generation, 3u);
  // Wanting nothing removes the worker and counts as a change, though no new worker is started.
  EXPECT_TRUE(state.replace(0, std::nullopt, spawn));
  EXPECT_FALSE(state.slots[0].worker);
  state.stop();
  EXPECT_FALSE(state.slots[1].worker);
}

TEST(SyncSlots, DroppingAWorkerClosesItsStream) {
  StandInServer server({});
  server.on_websocket(std::string(qv_signal::inventory::kPersonalEventsPath), {0, {WsStep::send(event("ready"))}});
  State state(std::make_shared<CountingWaker>(), kFast);
  JobRunner runner;
  Spawn spawn = [&](std::move_only_function<void(std::stop_token)> body) {
    return runner.start(JobKind{"sync test", JobPolicy::Many}, std::move(body)) == true;
  };
  // The key carries no credential digest although the source has a token; that is enough here,
  // since the slot is empty and there is no other key to compare.
  ASSERT_TRUE(state.replace(0, Wanted{Key{server.url()}, hosted(server)}, spawn));
  // Waits for status 1, the ready, so that the stop below meets an open stream and not an attempt
  // still under way.
  ASSERT_TRUE(testsupport::eventually([&] { return state.slots[0].mailbox->status() == 1; }));
  // The stop has to reach a worker that is waiting on its socket. Both ends are then checked: the
  // server sees the connection finish, and the runner has no job left.
  state.stop();
  EXPECT_TRUE(server.wait_ws_done(0, testsupport::kEventualLimit));
  EXPECT_TRUE(testsupport::eventually([&] { return runner.size() == 0; })) << "the worker's job ended";
}

// An address no connection can ever be made to is told apart, with why, from one that
// may answer; names and paths are the directory's to judge.
TEST(DirectoryAddress, OnlyAnAddressThatCanNeverAnswerIsRefused) {
  const std::string port = "The port must be a number from 1 to 65535.";
  const std::string host = "The host name is not valid.";
  const std::string url = "The address is not a valid URL.";
  const std::string self_hosted = "A self-hosted directory address is host:port, with a port from 1 to 65535.";
  const std::string user = "The address must not contain a user name or password.";
  const std::string query = "The address must not contain “?” or “#”.";
  // An address with a scheme gets a message about the part at fault, while one without a scheme is
  // read as host:port and has one message for every fault: port 0, no port, a signed port or no
  // host. Port 65536 is one past the range, and a bare ? is refused even with nothing after it.
  const struct {
    std::string address;
    std::string why;  // empty: may answer
  } cases[] = {
      {"", ""},
      {std::string(qv_net::kHostedDirectory) + "/v1/registry", ""},
      {"https://Dir.example:8443/base", ""},
      {"wss://bücher.example", ""},
      {"10.0.0.1:7500", ""},
      {"[::1]:7500", ""},
      {"dir.example:7500", ""},
      {"wss://quorvel.example%00.evil.example", host},
      {"wss://a%zz.example/v1/registry", host},
      {"wss://good.example\\@evil.example/", url},
      {"https://dir.example:0", port},
      {"wss://dir.example:65536/v1/registry", port},
      {"10.0.0.1:0", self_hosted},
      {"[::1]:0", self_hosted},
      {"10.0.0.1", self_hosted},
      {"10.0.0.1:+7500", self_hosted},
      {":7500", self_hosted},
      {"wss://me@dir.example", user},
      {"https://:secret@dir.example/v1/registry", user},
      {"wss://dir.example/v1/registry?", query},
      {"http://dir.example:8080?x", query},
      {"wss://dir.example#", query},
  };
  // No refusal is folded into an empty text, so one comparison covers both kinds of row, and each
  // message is compared whole.
  for (const auto& c : cases)
    EXPECT_EQ(address_refusal(c.address).value_or(""), c.why) << c.address;
}

// What reconciliation asks for, read from the program's profile, emptied first.
TEST(SyncReads, WhatTheStoresAskFor) {
  // The reads below go through the program's own settings and credential files, so anything left
  // by an earlier test would change the answers. The steps also build on each other: each one
  // keeps the files written before it.
  testsupport::reset_host_runtime();
  const auto config = *qv_stream::configdir::dir();
  const auto client = qv_stream::settings::client_path();
  const std::pair<std::string, std::uint64_t> account{"https://d.test", 9};

  EXPECT_FALSE(read_wanted(std::nullopt, std::nullopt, true).personal.wanted) << "no directory configured";

  const std::string fp(64, 'e');
  testsupport::write_file(client, "signal = 10.0.0.1:7500\nsignal-fp = " + fp + "\n");
  auto reads = read_wanted(std::nullopt, std::nullopt, true);
  ASSERT_TRUE(reads.personal.wanted);
  EXPECT_EQ(reads.personal.wanted->key, (Key{"10.0.0.1:7500", fp}));
  // This refers into reads, so it is valid only until reads is assigned again further down.
  const auto& self_hosted = std::get<DirectorySource>(reads.personal.wanted->source);
  EXPECT_EQ(self_hosted.fingerprint, fp);
  EXPECT_FALSE(self_hosted.token);
  EXPECT_FALSE(reads.team.wanted) << "no company credential";

  const std::string hosted(qv_net::kHostedDirectory);
  // The write replaces the whole file, so the fingerprint is gone as well. A hosted directory
  // needs a token instead, and without one there is nothing to connect with.
  testsupport::write_file(client, "signal = " + hosted + "\n");
  EXPECT_FALSE(read_wanted(std::nullopt, std::nullopt, true).personal.wanted) << "signed out";
  testsupport::write_file(config / "viewer-token", "tok-1\n");
  reads = read_wanted(std::nullopt, std::nullopt, true);
  ASSERT_TRUE(reads.personal.wanted);
  Key expected{hosted};
  // The digest covers the 5 bytes of tok-1 and not the newline that ends the file, so the token
  // must be trimmed before it is hashed. The key holds only this digest, and the token itself
  // stays in the source.
  expected.credential_digest = qv_net::sha256(std::span(reinterpret_cast<const std::uint8_t*>("tok-1"), 5));
  EXPECT_EQ(reads.personal.wanted->key, expected);
  EXPECT_EQ(std::get<DirectorySource>(reads.personal.wanted->source).token->view(), "tok-1");

  testsupport::write_file(config / "managed-viewer.json",
                          R"({"version":2,"authority":")" + std::string(qv_net::kHostedCompanyOrigin) +
                              R"(","viewer_token":")" + std::string(64, 'c') + "\"}");
  // The first two arguments end up in the Team key, so a change of either one replaces the Team
  // worker even when the credential stays the same.
  reads = read_wanted("w1", account, true);
  ASSERT_TRUE(reads.team.wanted);
  const auto source = std::get<TeamSource>(reads.team.wanted->source).directory.inventory_source();
  EXPECT_EQ(reads.team.wanted->key, (Key{source.authority, std::nullopt, "w1", account, source.token_sha256}));
  // The credential file is still in place, so the last argument alone withholds the Team source.
  EXPECT_FALSE(read_wanted("w1", account, false).team.wanted) << "Team reads not allowed";

  // The fingerprint is valid, so the port of 0 is the only reason left to want nothing; a worker
  // for it would retry for ever.
  testsupport::write_file(client, "signal = 10.0.0.1:0\nsignal-fp = " + fp + "\n");
  EXPECT_FALSE(read_wanted(std::nullopt, std::nullopt, true).personal.wanted) << "an address that can never answer";
  // A missing fingerprint and one of 4 characters are treated alike: no worker is started, and the
  // bad pin is not passed on to the connection.
  for (const char* setting : {"signal = 10.0.0.1:7500\n", "signal = 10.0.0.1:7500\nsignal-fp = 12ab\n"}) {
    testsupport::write_file(client, setting);
    EXPECT_FALSE(read_wanted(std::nullopt, std::nullopt, true).personal.wanted)
        << "a self-hosted directory with nothing to check it by: " << setting;
  }
  // Restores a setting that gives a wanted source, as the token file is still there. The empty
  // answer below can then come only from the lock.
  testsupport::write_file(client, "signal = " + hosted + "\n");

  auto lock = qv_stream::account::CredentialLock::acquire(config);
  ASSERT_TRUE(lock);
  reads = read_wanted("w1", account, true);
  // While the credential lock is held elsewhere, the read reports busy and not merely nothing
  // wanted, so a caller can tell credentials in the middle of a change from a signed-out user.
  EXPECT_TRUE(reads.personal.busy);
  EXPECT_FALSE(reads.personal.wanted);
}

}  // namespace
}  // namespace qv_launcher::directory_sync
