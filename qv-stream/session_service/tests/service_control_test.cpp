/*
 * Tests the client side of the control exchange against a fake service that plays scripted answers
 * inside a relocated service root. Each test starts the fake, runs the client as the enrolled user
 * and compares one string, either the formatted result or the error text. Some tests look at the
 * reply: its length, id, age and shape. Others spoil the path, the peer, the enrollment or the
 * directory, before the request or while the answer is held back, and expect a refusal. The fake
 * must be up before the client runs, and its record of received frames shows what was written.
 */
#include "qv_stream/service_control.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include <atomic>
#include <functional>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "directory_swap.hpp"
#include "testsupport/session_service.hpp"
#include "testsupport/temp_dir.hpp"

namespace fs = std::filesystem;
namespace control = qv_stream::mac_session_service::control;
using qv::json::Json;
using namespace std::chrono_literals;
using testsupport::text_of;

namespace {

// Wall time that moves by `step` each time it is read: the request is stamped with the
// first reading and the answer checked against the second.
class SteppingClock final : public qv::Clock {
 public:
  // The step is also the age the answer appears to have, and a negative step imitates a clock that
  // was set back.
  explicit SteppingClock(std::chrono::milliseconds step) : step_(step) {}
  // The steady and boot clocks stay real, so time limits run normally and only the apparent age of
  // the answer is controlled.
  std::chrono::steady_clock::time_point steady_now() const override { return std::chrono::steady_clock::now(); }
  qv::BootClock::time_point boot_now() const override { return qv::BootClock::now(); }
  std::chrono::system_clock::time_point wall_now() const override {
    // The counter is read before it is raised, so the first reading is the base time itself. With
    // a step of 5000 ms the second reading is 5000 ms later and a third would be 10000 ms later.
    return std::chrono::system_clock::time_point(1'800'000'000'000ms + step_ * reads_++);
  }

 private:
  std::chrono::milliseconds step_;
  // Mutable because the clock interface declares wall_now() const, although each reading here has
  // to move the time on.
  mutable std::atomic<int> reads_{0};
};

// The "extra" keys, here and in the two outcomes below, check that unknown keys in a reply are
// ignored, in contrast to the configuration, where one is an error. The scope needs exactly three
// numbers to be readable.
Json participant(std::string target, std::uint64_t epoch) {
  return {{"target_id", target}, {"scope", {1, 2, 3}}, {"epoch", epoch}, {"worker", "Ready"},
          {"access", {{"account_id", "acct-9"}, {"input", true}, {"extra", "ignored"}}}, {"extra", 1}};
}
// Without an argument the reply holds one participant, v1 at epoch 4, which is what the disconnect
// tests select. The generation and sample time return in the disconnect request, so the expected
// text there depends on these values.
Json status_outcome(Json participants = Json::array({participant("v1", 4)})) {
  return {{"Status", {{"generation", "g7"}, {"sampled_ms", 1000}, {"participants", participants}, {"extra", true}}}};
}
// A disconnect succeeds only when both values match the participant that was selected, so the
// tests vary one of them at a time.
Json closed_outcome(std::string target, std::uint64_t epoch) {
  return {{"Closed", {{"target_id", target}, {"scope", {1, 2, 3}}, {"epoch", epoch}, {"extra", "x"}}}};
}
// Cases are played in order, one for each connection. Each is an object rather than a name and
// value pair, so the JSON library turns the list into an array and not into an object.
Json script(std::initializer_list<Json> cases) { return {{"control", Json(cases)}}; }

// Flattens the result into one string so that it can be handed back from the child process and
// compared in one step. The default reply gives "g7 1000 v1/4/3/acct-9": generation, sample time,
// then target, epoch, last scope number and account, with "-" where there is no account.
std::string snapshot_text(const qv::Clock& clock = qv::system_clock()) {
  auto s = control::snapshot(clock);
  if (!s) return s.error().to_string();
  std::string out = s->generation + " " + std::to_string(s->sampled_ms);
  for (const auto& p : s->participants)
    out += " " + p.target_id + "/" + std::to_string(p.epoch) + "/" + std::to_string(p.scope[2]) + "/" +
           p.access.account_id.value_or("-");
  return out;
}

// Takes a snapshot of its own first, so a script for it needs two answers, and the first must hold
// a participant because at(0) throws on an empty list. The prefix on a snapshot error keeps it
// apart from a failed disconnect.
std::string disconnect_text() {
  auto s = control::snapshot();
  if (!s) return "snapshot: " + s.error().to_string();
  auto d = control::disconnect(*s, s->participants.at(0));
  return d ? *d : d.error().to_string();
}

class ServiceControl : public ::testing::Test {
 protected:
  // The skip check comes before the tree is built, and a skipped test leaves root empty.
  void SetUp() override {
    QV_SKIP_WITHOUT_SERVICE_ROOT();
    root.emplace();
  }
  // Plays `cases` and returns what the launcher side gave, as the enrolled user.
  std::string play(const Json& s, const std::function<std::string()>& launcher,
                   std::vector<std::string>* frames = nullptr) {
    // The fake has to exist before the client starts, as the client expects the socket to be there
    // already.
    testsupport::FakeSessionService fake(*root, s);
    // The client runs in a forked child, so only the returned string comes back. Anything the
    // callback writes to captured variables is lost to this process.
    const std::string got = testsupport::run_as_enrolled(launcher);
    const auto lines = fake.finish(1s);
    if (frames) *frames = lines;
    return got;
  }
  // Held as an optional so that a test can discard the tree and build an untouched one for each
  // case.
  std::optional<testsupport::ServiceRoot> root;
};

TEST_F(ServiceControl, SnapshotAndDisconnectWriteTheRequestsTheServiceExpects) {
  std::vector<std::string> frames;
  const std::string got = play(script({{{"outcome", status_outcome()}, {"extra", {{"note", 1}}}},
                                       {{"outcome", status_outcome()}},
                                       {{"outcome", closed_outcome("v1", 4)}}}),
                               [] {
                                 // The snapshot must finish in its own statement. The operands of
                                 // + may be evaluated in either order, and the scripted answers
                                 // fit only this one.
                                 std::string first = snapshot_text();
                                 return first + " | " + disconnect_text();
                               },
                               &frames);
  EXPECT_EQ(got, "g7 1000 v1/4/3/acct-9 | " + std::string(control::kDisconnectConfirmation));
  // One frame for the plain snapshot, one for the snapshot inside disconnect_text, and one for the
  // disconnect itself.
  ASSERT_EQ(frames.size(), 3u);
  ASSERT_TRUE(frames[0].starts_with("control "));
  // Skips the eight characters of "control ". The ordered parser keeps the keys as they were sent,
  // while the plain one would sort them and hide a change of order.
  const auto status = nlohmann::ordered_json::parse(frames[0].substr(8));
  EXPECT_EQ(status.dump(), frames[0].substr(8)) << "compact";
  std::vector<std::string> keys;
  for (auto& [k, v] : status.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "issued_ms", "action"}));
  const std::string id = status["id"];
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(status["action"], "Status");
  // The third frame, because the second belongs to the snapshot that disconnect_text takes.
  const auto disconnect = nlohmann::ordered_json::parse(frames[2].substr(8));
  // Comparing text rather than values also fixes the order of the keys. The values are those of
  // the scripted snapshot, which shows that the request names exactly the state the user was
  // shown.
  EXPECT_EQ(disconnect["action"].dump(),
            R"({"Disconnect":{"target_id":"v1","generation":"g7","sampled_ms":1000,"scope":[1,2,3],"epoch":4}})");
  EXPECT_NE(disconnect["id"], status["id"]) << "a fresh id per request";
}

// The largest body allowed is 32768 bytes: that size is read, and 32769 is refused. A length of 0
// gets the same message, although it is not too large.
TEST_F(ServiceControl, TheLengthIsCheckedBeforeAnythingIsAllocatedOrRead) {
  // A compact response padded to exactly `size` bytes (the id is 32 characters).
  const auto padded = [](std::size_t size) {
    Json r = {{"outcome", status_outcome(Json::array())}};
    // Measures the reply with an empty pad. The remaining size - base characters are spaces, which
    // take one byte each and need no escaping, so the whole comes to exactly the wanted size.
    const std::size_t base = nlohmann::ordered_json({{"id", std::string(32, 'a')}, {"outcome", r["outcome"]},
                                                     {"pad", ""}})
                                 .dump()
                                 .size();
    return Json{{"outcome", r["outcome"]}, {"extra", {{"pad", std::string(size - base, ' ')}}}};
  };
  struct Case {
    const char* what;
    Json c;
    std::string_view expected;
  } cases[] = {
      {"0 bytes", {{"outcome", status_outcome()}, {"length", 0}}, "control response too large"},
      {"32769 bytes", {{"outcome", status_outcome()}, {"length", 32769}}, "control response too large"},
      {"32768 bytes", padded(32768), "g7 1000"},
      {"2 of the 4 length bytes", {{"outcome", status_outcome()}, {"cut", 2}}, "unexpected end of file"},
      {"a body cut short", {{"outcome", status_outcome()}, {"cut", 20}}, "unexpected end of file"},
  };
  // The padded reply has no participants, so its expected text ends after the sample time.
  for (const auto& c : cases) EXPECT_EQ(play(script({c.c}), [] { return snapshot_text(); }), c.expected) << c.what;
}

TEST_F(ServiceControl, TheAnswerMustBelongToThisRequestAndBeRecent) {
  const std::string other_id(32, 'f');
  struct Case {
    const char* what;
    Json c;
    // How far the wall clock moves between the request and the check of the answer. A step of 5000
    // ms is still accepted, 5001 is not, and -1 is refused because an answer cannot be older than
    // its request.
    std::chrono::milliseconds step;
    std::string_view expected;
  } cases[] = {
      {"another id", {{"outcome", status_outcome()}, {"id", other_id}}, 0ms, "stale service response"},
      {"Failed with another id", {{"outcome", {{"Failed", "gone"}}}, {"id", other_id}}, 0ms, "stale service response"},
      {"Failed", {{"outcome", {{"Failed", "participant already gone: try again"}}}}, 0ms,
       "participant already gone: try again"},
      {"5000 ms later", {{"outcome", status_outcome()}}, 5000ms, "g7 1000 v1/4/3/acct-9"},
      {"5001 ms later", {{"outcome", status_outcome()}}, 5001ms, "stale service response"},
      {"a clock set back", {{"outcome", status_outcome()}}, -1ms, "stale service response"},
  };
  // The id is judged before the outcome: a Failed answer with another id is reported as stale, and
  // its own text is passed on only when the id matches.
  for (const auto& c : cases) {
    // Each case needs a new clock, since a used one would no longer start from its first reading.
    const std::string got = play(script({c.c}), [&] { return snapshot_text(SteppingClock(c.step)); });
    EXPECT_EQ(got, c.expected) << c.what;
  }
}

// A reply in an unexpected shape has to end in an error naming the field, not in a partly filled
// snapshot. The outcome must be an object with exactly one key, so a bare string and an object
// with two keys fail alike.
TEST_F(ServiceControl, OnlyTheListedShapesAreRead) {
  Json no_access = participant("v1", 4);
  no_access.erase("access");
  Json two_scopes = participant("v1", 4);
  // Two and four numbers are both tried, so that neither a missing value is filled in nor a
  // surplus one dropped without notice.
  two_scopes["scope"] = {1, 2};
  Json four_scopes = participant("v1", 4);
  four_scopes["scope"] = {1, 2, 3, 4};
  Json busy = participant("v1", 4);
  busy["worker"] = "Busy";
  struct Case {
    const char* what;
    Json outcome;
    std::function<std::string()> launcher;
    std::string_view expected;
  } cases[] = {
      {"no access", status_outcome(Json::array({no_access})), [] { return snapshot_text(); }, "missing field `access`"},
      {"two scopes", status_outcome(Json::array({two_scopes})), [] { return snapshot_text(); },
       "invalid length 2 for `scope`, expected 3"},
      {"four scopes", status_outcome(Json::array({four_scopes})), [] { return snapshot_text(); },
       "invalid length 4 for `scope`, expected 3"},
      {"unknown worker", status_outcome(Json::array({busy})), [] { return snapshot_text(); }, "unknown variant `Busy` for `worker`"},
      {"bare variant", "Status", [] { return snapshot_text(); },
       "invalid type for `outcome`, expected an object with one key"},
      {"two variants", {{"Failed", "x"}, {"Closed", 1}}, [] { return snapshot_text(); },
       "invalid type for `outcome`, expected an object with one key"},
      {"snapshot answered Closed", closed_outcome("v1", 4), [] { return snapshot_text(); },
       "invalid service status response"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(play(script({{{"outcome", c.outcome}}}), c.launcher), c.expected) << c.what;

  // The first answer is a good snapshot, so the failure can only come from the second. Here and in
  // the next two checks the disconnect gets a wrong kind of outcome, epoch 5 where 4 was selected,
  // and v2 in place of v1, all with the same message.
  EXPECT_EQ(play(script({{{"outcome", status_outcome()}}, {{"outcome", status_outcome()}}}), disconnect_text),
            "disconnect result did not match the selected participant")
      << "disconnect answered with Status";
  EXPECT_EQ(play(script({{{"outcome", status_outcome()}}, {{"outcome", closed_outcome("v1", 5)}}}), disconnect_text),
            "disconnect result did not match the selected participant")
      << "another epoch";
  EXPECT_EQ(play(script({{{"outcome", status_outcome()}}, {{"outcome", closed_outcome("v2", 4)}}}), disconnect_text),
            "disconnect result did not match the selected participant")
      << "another participant";
}

// The cases spoil one thing each and expect both the matching refusal and no request in the fake's
// record. The message alone would not show that the client held back before writing.
TEST_F(ServiceControl, NothingIsWrittenBeforeThePathAndThePeerAreProved) {
  // Works out the path at each call, because root is rebuilt for each case and a stored path would
  // belong to an earlier tree.
  const auto socket = [&] { return root->control_dir() / "service.sock"; };
  struct Case {
    const char* what;
    std::function<void()> spoil;
    std::string_view expected;  // a prefix
  } cases[] = {
      {"control directory 0750", [&] { ::chmod(root->control_dir().c_str(), 0750); },
       "service control directory must have mode 0700"},
      {"socket 0660", [&] { ::chmod(socket().c_str(), 0660); }, "untrusted service control socket"},
      {"socket of another user", [&] { ::chown(socket().c_str(), testsupport::kOtherUid, 0); },
       "untrusted service control socket"},
      {"deny-only ACL on the socket", [&] { ASSERT_TRUE(testsupport::add_acl(socket(), "u:47012:---")); },
       "untrusted service control socket"},
      {"a link in place of the directory",
       [&] {
         // The directory lives on under another name and a link takes its place. The refusal must
         // come from opening the link itself, whatever it leads to.
         fs::rename(root->control_dir(), root->state_dir() / "elsewhere");
         fs::create_directory_symlink("elsewhere", root->control_dir());
       },
       "open service-control: "},
      {"another user at the console", [&] { root->set_console_owner(testsupport::kOtherUid); },
       "log into the enrolled account locally to manage service connections"},
      {"another process is the service", [&] { root->set_launchctl("pid = 4242\n"); },
       "control peer is not the active installed service"},
      {"the service is not registered", [&] { root->set_launchctl("", 113); }, "session service is not registered"},
  };
  for (const auto& c : cases) {
    root.reset();
    root.emplace();
    // Started before the tree is spoilt, because several cases change the socket, which has to
    // exist by then.
    testsupport::FakeSessionService fake(*root, script({{{"outcome", status_outcome()}}}));
    c.spoil();
    const std::string got = testsupport::run_as_enrolled([] { return snapshot_text(); });
    EXPECT_TRUE(got.starts_with(c.expected)) << c.what << ": " << got;
    // The record may hold other lines, so only those that begin like a request count against the
    // client.
    for (const auto& line : fake.finish(0ms)) EXPECT_FALSE(line.starts_with("control ")) << c.what;
  }

  // A broker of another user: it may bind only while the directories are lent to it.
  root.reset();
  root.emplace();
  // An ASSERT inside a lambda leaves only the lambda. A failed chown is therefore recorded, but
  // the test carries on with the next statement.
  const auto lend = [&](uid_t uid) {
    ASSERT_EQ(::chown(root->state_dir().c_str(), uid, testsupport::kEnrolledGid), 0);
    ASSERT_EQ(::chown(root->control_dir().c_str(), uid, testsupport::kEnrolledGid), 0);
    ASSERT_EQ(::chown(root->work().c_str(), uid, testsupport::kEnrolledGid), 0);
  };
  lend(testsupport::kOtherUid);
  testsupport::FakeSessionService stranger(*root, script({{{"outcome", status_outcome()}}}),
                                           {.uid = testsupport::kOtherUid});
  // Ownership is given back, and the socket file follows on the next line, so the checks on the
  // path pass. What is left to refuse is the process at the other end, which still runs as the
  // other user.
  lend(testsupport::kEnrolledUid);
  ASSERT_EQ(::chown(socket().c_str(), testsupport::kEnrolledUid, testsupport::kEnrolledGid), 0);
  EXPECT_EQ(testsupport::run_as_enrolled([] { return snapshot_text(); }),
            "control server is not the enrolled-user broker");
  EXPECT_TRUE(stranger.finish(0ms).empty());
}

TEST_F(ServiceControl, ASilentServiceTimesOut) {
  testsupport::FakeSessionService fake(*root, script({{{"no_reply", true}}}));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(testsupport::run_as_enrolled([] {
              // The short limit is passed in by the call, so the test does not have to wait out a
              // longer one.
              return text_of(control::call(control::StatusAction{}, qv::system_clock(), 300ms));
            }),
            "service control response timed out");
  // Deliberately wider than the 300 ms limit, since the measured time also covers starting and
  // ending the child process.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST_F(ServiceControl, AnAnswerThatArrivesAfterAChangeIsDiscarded) {
  struct Case {
    const char* what;
    Json outcome;
    // Runs in the test process while the client waits in the child, so the client can notice the
    // change only by reading the files again after the answer.
    std::function<void()> change;
  } cases[] = {
      {"enrollment", status_outcome(),
       [&] {
         auto c = root->config();
         // The new configuration is as valid as the old one. It is refused for differing from what
         // was read before the request, not for being wrong.
         c["host_id"] = "host-2";
         root->write_config(c);
       }},
      {"console, even for a Failed answer", {{"Failed", "no"}}, [&] { root->set_console_owner(0); }},
  };
  for (const auto& c : cases) {
    root.reset();
    root.emplace();
    // The delay is the window in which the change has to land: the change must be complete before
    // these 800 ms are over, or the client would compare unchanged state.
    testsupport::FakeSessionService fake(*root, script({{{"outcome", c.outcome}, {"delay_ms", 800}}}));
    // Changes the world while the service holds its answer back. The fork below waits
    // until it polls without allocating: a child forked while this thread holds the
    // allocator's lock is stuck on it.
    const fs::path record = root->work() / "record";
    std::atomic<bool> polling{false};
    std::thread changer([&] {
      // The deadline keeps the thread from waiting forever if the service never records a request.
      // The change is then made anyway and the comparison below decides the test.
      const auto until = std::chrono::steady_clock::now() + 3s;
      struct stat st{};
      polling = true;
      while ((::stat(record.c_str(), &st) != 0 || st.st_size == 0) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(5ms);
      c.change();
    });
    while (!polling) std::this_thread::yield();
    const std::string got = testsupport::run_as_enrolled([] { return snapshot_text(); });
    // The thread refers to this case's variables and to root, so it must end before the next round
    // rebuilds them. Destroying a thread that was not joined would also end the whole program.
    changer.join();
    // For the second case this message replaces the service's own "no", so the repeated check
    // comes before a Failed answer is passed on.
    EXPECT_EQ(got, "local enrollment or console changed while reading service response") << c.what;
  }
}

// ---- the control directory swapped under an exchange ----

using directory_swap::make_replacement;

// The exchange proves the control directory, connects to the socket inside it, and
// reads the answer; the directory is checked again after the connection and after the
// answer. The fake service says when it holds (its accept loop, or its answer), so the
// swaps land between those steps without timing.
TEST_F(ServiceControl, AControlDirectorySwappedDuringTheExchangeIsRefused) {
  using directory_swap::Swap;
  struct Case {
    const char* what;
    Swap when;
  } cases[] = {
      // Put back while the answer is held: only the check after the connection sees it.
      {"swapped before the connection, put back before the answer", Swap::BeforeTheConnection},
      // After the connection was checked: only the check after the answer sees it.
      {"swapped while the answer is held", Swap::WhileHeld},
  };
  for (const auto& c : cases) {
    root.reset();
    root.emplace();
    const fs::path dir = root->control_dir();
    // The reply is a good one, held after the request has been read. If the directory checks were
    // dropped, the client would return a normal snapshot and the comparison below would fail.
    const Json answer = {{"outcome", status_outcome()}, {"hold_at", "request"}, {"hold", "answer"}};
    Json cases_of_script = Json::array();
    // An extra first case keeps the service busy in its accept loop, which leaves room to swap the
    // directory before the client's connection is served. The usual held answers follow it, and
    // during that hold the directory can be put back.
    if (c.when == Swap::BeforeTheConnection)
      cases_of_script.push_back({{"outcome", status_outcome()}, {"hold_at", "accept"}, {"hold", "busy"}});
    // One per connection the test may queue: those end without a request, unheld.
    for (int i = 0; i < 16; ++i) cases_of_script.push_back(answer);
    testsupport::FakeSessionService fake(*root, Json{{"control", cases_of_script}});
    const fs::path other = make_replacement(*root);

    // The name "answer" must be the same as the hold in the script above, since it tells the
    // helper which pause to work with.
    const std::optional<std::string> got = directory_swap::run_swapped(
        *root, other, c.when, "answer", dir / "service.sock", [] { return snapshot_text(); });
    // An empty result means there is no client text to judge, so the test stops here rather than
    // reading an empty optional.
    ASSERT_TRUE(got) << c.what;
    // Both cases give the same message although different checks catch them, so the case
    // description is needed to see which of the two failed.
    EXPECT_EQ(*got, "service control directory replaced") << c.what;
  }
}

}  // namespace
