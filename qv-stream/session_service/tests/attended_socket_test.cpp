/*
 * Runs the launcher's attended ClientWindow against a scripted fake service and compares the
 * outcome as text. A test builds a JSON script, play() starts the fake with it and runs the
 * launcher function as the enrolled user, and the launcher's string and the lines the fake logged
 * come back for comparison. Most tests bend one step of the handshake (hello, Activate, accepted,
 * events) or the files, console and peer around it, and expect one exact error. The later tests
 * hold the fake at a named point so that a change lands between two steps. Cases that alter the
 * ServiceRoot each start from a new one.
 */
#include "qv_stream/attended_socket.hpp"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "directory_swap.hpp"
#include "testsupport/session_service.hpp"
#include "testsupport/temp_dir.hpp"
#include "testsupport/threads.hpp"

namespace fs = std::filesystem;
namespace attended = qv_stream::mac_session_service::attended;
using qv::json::Json;
using namespace std::chrono_literals;

namespace {

// Milliseconds since the epoch. It is both the launcher's wall clock and the base of issued_ms, so
// the offset given to hello() is exactly the age the launcher sees.
constexpr std::uint64_t kNow = 1'800'000'000'000;
// The Activate frame is compared with this text byte for byte, so its key order and lack of spaces
// matter.
constexpr std::string_view kLaunchConfig = R"({"authority":"https://quorvel.example","password":"Secret-123"})";
constexpr std::string_view kUnavailable = "installed service attended control unavailable; update or restart the service";

// The sum is unsigned, but a negative offset still comes out right through wraparound: -10 gives
// 1799999999990.
Json hello(std::int64_t offset_ms = 0) { return {{"challenge", "c-1"}, {"issued_ms", kNow + offset_ms}}; }
// Overrides replace a default field or add a new one. The default passes the launcher's challenge
// check while a literal "c-2" fails it, so "$hello" has to reach the launcher as the challenge of
// the hello.
Json accepted(Json overrides = Json::object()) {
  Json a = {{"challenge", "$hello"}, {"generation", 9}, {"detach_active_session", true}};
  a.update(overrides);
  return a;
}
// Fields follow the type: "ready" has an id and an expiry, the three types below only the id, and
// others such as "failed" nothing more. The "frame" key tells these entries from "raw" ones, which
// carry their text as written.
Json event(std::string type, Json generation = "$generation") {
  Json e = {{"type", type}};
  if (type == "ready") e.update({{"public_id", "123456789012"}, {"expires_at", 1}});
  if (type == "identity" || type == "connected" || type == "active_session") e["public_id"] = "123456789012";
  return {{"frame", {{"generation", generation}, {"event", e}}}};
}
// The script of a single connection: "attended" is an array with one object, which later tests
// reach as ["attended"][0] to add hold points or hello variants.
Json session(Json hello_frame, Json accepted_frame, Json events = Json::array()) {
  return {{"attended", {{{"hello", hello_frame}, {"accepted", accepted_frame}, {"events", events}}}}};
}

// The launcher's clock reads kNow throughout the handshake.
class FixedClock final : public qv::Clock {
 public:
  // Only the wall clock stands still. Steady and boot time keep running, so waits measured with
  // them can still end.
  std::chrono::steady_clock::time_point steady_now() const override { return std::chrono::steady_clock::now(); }
  qv::BootClock::time_point boot_now() const override { return qv::BootClock::now(); }
  std::chrono::system_clock::time_point wall_now() const override {
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(kNow));
  }
};

// The events a window delivers until its final "stopped" (or two quiet seconds).
std::string drain(attended::EventReceiver& events) {
  std::string out;
  while (auto e = events.recv_for(2s)) {
    out += (out.empty() ? "" : ",") + e->type();
    // Leaving here means that an event delivered after "stopped" would not show in the result.
    if (e->type() == "stopped") break;
  }
  return out;
}

// Connects, then hands the window to `use`; the text of a failed connect otherwise.
std::string with_window(const std::function<std::string(attended::ClientWindow&)>& use) {
  const FixedClock clock;
  auto window = attended::ClientWindow::connect(qv::Secret(kLaunchConfig), clock);
  if (!window) return window.error().to_string();
  return use(*window);
}

// Gives "generation 9" for the default script, so handshake tests compare one string for success
// and failure alike. The window is dropped without stop() as soon as the text is made.
std::string connect_text() {
  return with_window([](attended::ClientWindow& w) { return "generation " + std::to_string(w.generation()); });
}

class AttendedSocket : public ::testing::Test {
 protected:
  void SetUp() override {
    QV_SKIP_WITHOUT_SERVICE_ROOT();
    root.emplace();
  }
  // `settle`: how long the service may take to play the rest of its script.
  std::string play(const Json& s, const std::function<std::string()>& launcher, std::vector<std::string>* frames = nullptr,
                   const std::function<void()>& before = {}, std::chrono::milliseconds settle = 2s) {
    // The fake starts before `before` runs, so a change can act on a socket that already exists.
    testsupport::FakeSessionService fake(*root, s);
    if (before) before();
    // The launcher runs in a forked child. Only its returned string comes back; what it assigns to
    // captured variables is lost with the child.
    const std::string got = testsupport::run_as_enrolled(launcher);
    const auto lines = fake.finish(settle);
    if (frames) *frames = lines;
    return got;
  }
  // Optional so that SetUp can build it after the skip check, and a test with several cases can
  // replace it between them.
  std::optional<testsupport::ServiceRoot> root;
};

TEST_F(AttendedSocket, StopSendsOneStopAndEndsTheWindow) {
  std::vector<std::string> frames;
  const std::string got =
      play(session(hello(-10), accepted(), {event("ready")}),
           [] {
             return with_window([](attended::ClientWindow& w) {
               auto first = w.events().recv_for(2s);
               std::string out = first ? first->type() : "none";
               out += w.is_running() ? " running" : " ended";
               w.stop();
               out += " " + drain(w.events()) + (w.is_running() ? " running" : " ended");
               return out;
             });
           },
           &frames);
  EXPECT_EQ(got, "ready running stopped ended");
  // The window is also destroyed after stop(), so exactly three lines prove that the destructor
  // sends no second frame. The assertion guards the indexing below.
  ASSERT_EQ(frames.size(), 3u);
  // The hello was issued at kNow - 10, yet issued_ms is kNow here: the launcher sends its own time
  // and does not echo the service's.
  EXPECT_EQ(frames[0], R"(attended {"challenge":"c-1","issued_ms":)" + std::to_string(kNow) + R"(,"config":)" +
                           std::string(kLaunchConfig) + R"(,"detach_active_session":true})");
  EXPECT_EQ(frames[1], R"(attended {"challenge":"c-1","generation":9})") << "mode stop is the default";
  EXPECT_EQ(frames[2], "attended-eof");
}

TEST_F(AttendedSocket, DroppingAnUnstoppedWindowDetaches) {
  std::vector<std::string> frames;
  const std::string got = play(session(hello(), accepted(), {event("ready")}),
                               [] {
                                 const FixedClock clock;
                                 auto r = attended::ClientWindow::connect(qv::Secret(kLaunchConfig), clock);
                                 if (!r) return r.error().to_string();
                                 std::optional<attended::ClientWindow> w(std::move(*r));
                                 // The receiver and the active flag are taken out first, because
                                 // both are read after reset() has destroyed the window.
                                 attended::EventReceiver events = std::move(w->events());
                                 auto active = w->active();
                                 w.reset();
                                 return drain(events) + (active->load() ? " running" : " ended");
                               },
                               &frames);
  EXPECT_EQ(got, "ready,stopped ended");
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[1], R"(attended {"challenge":"c-1","generation":9,"mode":"detach"})");
  EXPECT_EQ(frames[2], "attended-eof");
}

// A service that accepts and then never sends: stopping or dropping the window returns
// at once with its reader joined; the reader's last event, "stopped", was sent before.
TEST_F(AttendedSocket, EndingAWindowWhoseServiceNeverAnswersJoinsItsReader) {
  for (const bool stop : {true, false}) {
    const std::string got = play(session(hello(), accepted()), [stop] {
      // Counted before connect() starts the reader, so that returning to this number means the
      // reader is gone.
      const auto before = testsupport::thread_count();
      const FixedClock clock;
      auto r = attended::ClientWindow::connect(qv::Secret(kLaunchConfig), clock);
      if (!r) return r.error().to_string();
      std::optional<attended::ClientWindow> w(std::move(*r));
      attended::EventReceiver events = std::move(w->events());
      // Times stop() and the destructor together, since either could be the one that waits for a
      // reader blocked on a silent service.
      const auto took = testsupport::time_of([&] {
        if (stop) w->stop();
        w.reset();
      });
      std::string out = took < 1s ? "prompt" : "slow";
      out += testsupport::threads_back_to(before, 1s) ? " joined" : " reader left";
      // try_recv() does not wait, so "stopped" must already be queued. The check after it shows
      // that no sender is left behind.
      auto last = events.try_recv();
      out += " " + (last ? last->type() : std::string("nothing"));
      return out + (events.disconnected() ? " closed" : " open");
    });
    EXPECT_EQ(got, "prompt joined stopped closed") << stop;
  }
}

TEST_F(AttendedSocket, EventsEndTheWindowOnATerminalKindOrAForeignGeneration) {
  const auto events_of = [&](Json events) {
    return play(session(hello(), accepted(), events), [] {
      return with_window([](attended::ClientWindow& w) { return drain(w.events()); });
    });
  };
  // The script holds no "stopped": the window adds it itself after the terminal "failed", and the
  // active_session that follows is never delivered.
  EXPECT_EQ(events_of({event("ready"), event("failed"), event("active_session")}), "ready,failed,stopped");
  // Generation 10 is not the accepted 9, so this event must not appear in the result.
  EXPECT_EQ(events_of({event("ready"), event("active_session", 10), event("stopped")}), "ready,stopped")
      << "the other generation's event is dropped";
  // Generation and type are valid here, so the extra field `x` alone makes the envelope fail to
  // decode. The second "ready" is not delivered.
  EXPECT_EQ(events_of({event("ready"), {{"raw", R"({"generation":9,"event":{"type":"ready"},"x":1})"}}}),
            "ready,stopped")
      << "an envelope that does not decode ends the window";
}

// Both ends of the range are inclusive: a hello may be 5000 ms old or issued this very
// millisecond. One millisecond older, or one in the future, is refused.
TEST_F(AttendedSocket, TheHelloMustBeFresh) {
  struct Case {
    std::int64_t offset;
    std::string_view expected;
  } cases[] = {{-5000, "generation 9"}, {0, "generation 9"}, {-5001, "stale attended service challenge"},
               {1, "stale attended service challenge"}};
  for (const auto& c : cases)
    EXPECT_EQ(play(session(hello(c.offset), accepted()), connect_text), c.expected) << c.offset;
}

TEST_F(AttendedSocket, TheAcceptedMustEchoAndConfirm) {
  Json no_detach = accepted();
  // accepted() always fills this field in, so leaving it out takes an erase. A missing
  // confirmation is refused with the same text as a false one.
  no_detach.erase("detach_active_session");
  struct Case {
    const char* what;
    Json frame;
  } cases[] = {
      {"no detach", no_detach},
      {"detach false", accepted({{"detach_active_session", false}})},
      {"generation 0", accepted({{"generation", 0}})},
      {"another challenge", accepted({{"challenge", "c-2"}})},
  };
  for (const auto& c : cases)
    EXPECT_EQ(play(session(hello(), c.frame), connect_text), "stale attended service response") << c.what;
  // Everything else in this frame is right, so the error can only come from strict decoding. The
  // hello below is held to the same rule.
  EXPECT_EQ(play(session(hello(), accepted({{"x", 1}})), connect_text), "unknown field `x`");
  Json extra_hello = hello();
  extra_hello["x"] = 1;
  EXPECT_EQ(play(session(extra_hello, accepted()), connect_text), "unknown field `x`");
}

TEST_F(AttendedSocket, FramesHoldOneTo4096Bytes) {
  // Takes the script by value, so `base` stays unchanged from one expectation to the next.
  const auto with = [](Json s, Json fields) {
    s["attended"][0].update(fields);
    return s;
  };
  std::string big = hello().dump();
  // The hello is 45 bytes long, so 4051 spaces bring it to exactly 4096. They go in after the
  // opening brace, where JSON allows blanks, and the frame still decodes.
  big.insert(1, std::string(attended::kMaxFrameBytes - big.size(), ' '));
  const Json base = session(hello(), accepted());
  EXPECT_EQ(play(with(base, {{"hello_raw", big}}), connect_text), "generation 9") << "4096 bytes";
  EXPECT_EQ(play(with(base, {{"hello_length", 4097}}), connect_text), "invalid attended frame size");
  EXPECT_EQ(play(with(base, {{"hello_length", 0}}), connect_text), "invalid attended frame size");
  EXPECT_EQ(play(with(base, {{"hello_cut", 2}}), connect_text), "unexpected end of file");
  // The config around this string comes to 4104 bytes, so the Activate frame is over the limit
  // whatever else it holds.
  std::string huge(attended::kMaxFrameBytes, 'x');
  EXPECT_EQ(play(base, [&] {
              const FixedClock clock;
              return testsupport::text_of(attended::ClientWindow::connect(qv::Secret(R"({"p":")" + huge + "\"}"), clock));
            }),
            "invalid attended frame size")
      << "the launcher's own frame too";
}

TEST_F(AttendedSocket, TheSocketAndTheConsoleAreProvedFirst) {
  // Works the path out at each call, because the cases are built once while root is replaced
  // before every one of them.
  const auto socket = [&] { return root->control_dir() / "attended.sock"; };
  struct Case {
    const char* what;
    std::function<void()> change;  // after the service listens
    // Owns its text, unlike the string_view in other tables: some entries are joined from two
    // parts, and a view of such a temporary would dangle.
    std::string expected;
  } cases[] = {
      {"the sticky bit is not examined", [&] { ::chmod(socket().c_str(), 01600); }, "generation 9"},
      {"socket 0640", [&] { ::chmod(socket().c_str(), 0640); },
       std::string(kUnavailable) + ": untrusted service control socket"},
      {"socket of another user", [&] { ::chown(socket().c_str(), testsupport::kOtherUid, 0); },
       std::string(kUnavailable) + ": untrusted service control socket"},
      {"control directory 0710", [&] { ::chmod(root->control_dir().c_str(), 0710); },
       std::string(kUnavailable) + ": service control directory must have mode 0700"},
      {"another user at the console", [&] { root->set_console_owner(testsupport::kOtherUid); },
       "enrolled console user required"},
      {"another process is the service", [&] { root->set_launchctl("pid = 4242\n"); },
       "attended peer is not active installed service"},
  };
  for (const auto& c : cases) {
    // Modes, owners, the console and the launchctl answer persist in the root, so a case must not
    // inherit them from the one before.
    root.reset();
    root.emplace();
    // Most of these never reach the service, which then waits for nobody.
    EXPECT_EQ(play(session(hello(), accepted()), connect_text, nullptr, c.change, 0ms), c.expected) << c.what;
  }
}

// What changes while the service holds the Activate frame is seen only by the checks
// after the Accepted one.
TEST_F(AttendedSocket, ThePeerAndTheConsoleAreProvedAgainAfterTheAccepted) {
  struct Case {
    const char* what;
    std::function<void()> change;
    std::string_view expected;
  } cases[] = {
      {"another process became the service", [&] { root->set_launchctl("pid = 4242\n"); }, "attended peer changed"},
      {"another user took the console", [&] { root->set_console_owner(testsupport::kOtherUid); },
       "enrolled console user required"},
  };
  for (const auto& c : cases) {
    root.reset();
    root.emplace();
    Json s = session(hello(), accepted());
    // The fake writes activate.held when it has read the Activate frame and sends no Accepted
    // until activate.release appears.
    s["attended"][0].update({{"hold_at", "activate"}, {"hold", "activate"}});
    testsupport::FakeSessionService fake(*root, s);
    std::atomic<bool> done{false}, polling{false};
    // Built before the thread starts, so that the changer has nothing left to allocate for it once
    // it reports that it is polling.
    const fs::path marker = root->work() / "activate.held";
    std::thread changer([&] {
      if (directory_swap::held_at(marker, &done, &polling)) c.change();
      directory_swap::release(*root, "activate");
    });
    while (!polling) std::this_thread::yield();
    EXPECT_EQ(testsupport::run_as_enrolled(connect_text), c.expected) << c.what;
    // Ends the changer's wait if the launcher returned without reaching the hold. Otherwise join()
    // could take the ten seconds held_at() allows.
    done = true;
    changer.join();
  }
}

// The window proves the control directory, connects to the socket inside it, and
// checks the directory again after the connection and after the Accepted frame. The
// fake service says when it holds (a control caller it serves, or the Activate frame
// it read), so the swaps land between those steps without timing.
TEST_F(AttendedSocket, AControlDirectorySwappedDuringTheHandshakeIsRefused) {
  using directory_swap::Swap;
  struct Case {
    const char* what;
    Swap when;
  } cases[] = {
      // Put back while Activate is held: only the check after the connection sees it.
      {"swapped before the connection, put back before the Accepted frame", Swap::BeforeTheConnection},
      // After the connection was checked: only the check after the Accepted frame sees it.
      {"swapped while Activate is held", Swap::WhileHeld},
  };
  for (const auto& c : cases) {
    root.reset();
    root.emplace();
    const fs::path dir = root->control_dir();
    Json script = Json::object();
    if (c.when == Swap::BeforeTheConnection)
      script["control"] = Json::array({{{"outcome", {{"Failed", "busy"}}}, {"hold_at", "accept"}, {"hold", "busy"}}});
    // One per connection the test may queue: those end before Activate, unheld.
    Json sessions = Json::array();
    for (int i = 0; i < 16; ++i)
      sessions.push_back({{"hello", hello()}, {"accepted", accepted()}, {"hold_at", "activate"}, {"hold", "activate"}});
    script["attended"] = sessions;
    testsupport::FakeSessionService fake(*root, script);
    // Must follow the start of the fake, since the replacement directory gets hard links to the
    // sockets the fake listens on.
    const fs::path other = directory_swap::make_replacement(*root);

    const std::optional<std::string> got =
        directory_swap::run_swapped(*root, other, c.when, "activate", dir / "attended.sock", connect_text);
    // Empty means the swap could not be set up, which run_swapped() has already reported, so there
    // is no launcher text to compare.
    ASSERT_TRUE(got) << c.what;
    EXPECT_EQ(*got, "service control directory replaced") << c.what;
  }
}

}  // namespace
