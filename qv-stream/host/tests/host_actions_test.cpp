/*
 * Exercises the local action channel from the client's side: a test plays the host by writing a
 * status file, the client functions read it, and the request file they leave is parsed back. Time
 * comes from the fixture's manual clock, so ages are exact to the millisecond. The cases cover
 * which statuses are accepted, what each kind of kick writes, and how a later status delivers the
 * receipt. Kicks start from a snapshot the user was shown, so several cases change the status
 * between taking the snapshot and acting on it.
 */
#include "qv_stream/host_actions.hpp"

#include <sys/stat.h>

#include <limits>

#include <gtest/gtest.h>

#include "testsupport/host_channel.hpp"

namespace ha = qv_stream::host_actions;
namespace fs = std::filesystem;
using qv::IoKind;
using Json = qv::json::Json;

namespace {

constexpr std::uint64_t kNow = testsupport::HostChannelTest::kNow;
const std::string kNonce(32, 'a');

// A 32-digit hexadecimal id made from n.
std::string id(unsigned n) {
  // The buffer holds 32 digits and the terminator. Adding one keeps id(0) from being all zeros; it
  // ends in 1.
  char buf[33];
  std::snprintf(buf, sizeof buf, "%032x", n + 1);
  return buf;
}

// The null "files" entry stands for a permission the host did not state, which the snapshot test
// expects to read back as an empty optional.
Json viewer(unsigned n) {
  return Json{{"target_id", id(n)}, {"display_name", "Viewer " + std::to_string(n)},
              {"access", {{"account_id", "acct"}, {"input", true}, {"clipboard", false}, {"files", nullptr}}}};
}

class LocalActions : public testsupport::HostChannelTest {
 protected:
  LocalActions() : HostChannelTest("local-actions") {}
  // Builds a status the reader accepts by default, so each case need only spoil one thing. The
  // unknown "future_key" is there on purpose: extra keys must not make a status unreadable.
  Json status(unsigned viewers = 0, std::uint64_t age_ms = 0) {
    Json v = Json::array();
    for (unsigned i = 0; i < viewers; ++i) v.push_back(viewer(i));
    return Json{{"version", 1},         {"pid", host_.pid()},
                {"nonce", kNonce},      {"updated_ms", kNow - age_ms},
                {"supports_viewer_list", true},
                {"runtime_policy", {{"local_approval_required", false}, {"audio_enabled", nullptr}}},
                {"viewers", v},         {"result", nullptr},
                {"future_key", "ignored"}};
  }
  void write_status(const Json& j) { write_status_text(j.dump()); }
  fs::path request_file() { return ha::request_path(dir_, host_.pid()); }
  Json request() { return Json::parse(testsupport::read_file(request_file())); }
  // Publishes a status and returns what the client reads from it, as the snapshot the user would
  // be looking at. If reading fails, the test is marked failed and an empty snapshot is returned.
  ha::Snapshot shown(const Json& j) {
    write_status(j);
    auto s = ha::read_latest(clock_);
    EXPECT_TRUE(s);
    return s.value_or(ha::Snapshot{});
  }
};

TEST_F(LocalActions, NoLiveHostCreatesNothingAndAMissingStatusIsNotFound) {
  // Without the capture lock there is no live host, and neither reading nor kicking may create the
  // runtime directory as a side effect.
  fs::remove(testsupport::host_runtime().capture_lock);
  testsupport::expect_io_error(ha::live_status(clock_), IoKind::NotConnected, "no live host");
  EXPECT_FALSE(fs::exists(testsupport::host_runtime().runtime));
  testsupport::expect_io_error(ha::request_kick_all(clock_), IoKind::NotConnected, "no fresh host action channel");

  testsupport::write_capture_lock(host_.pid());
  // With a live host but no status yet, the lookup still fails, but the channel directory now
  // exists and must be private.
  testsupport::expect_io_error(ha::live_status(clock_), IoKind::NotFound, nullptr);
  struct stat st{};
  ASSERT_EQ(::lstat(dir_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_FALSE(ha::read_latest(clock_));
}

TEST_F(LocalActions, StatusAcceptanceTable) {
  // Copies a valid status with one viewer unless told otherwise, then applies a single change, so
  // that change alone explains the row's result.
  auto edit = [&](auto&& f, unsigned viewers = 1) {
    Json j = status(viewers);
    f(j);
    return j;
  };
  // Builds the host's report on a finished request. The table shows its limits: "gone" goes only
  // with a count of 0, and the count may reach 4096.
  auto receipt = [](std::uint64_t completed, std::uint64_t disconnected, bool gone) {
    return Json{{"request_id", id(99)}, {"completed_ms", completed},
                {"outcome", {{"disconnected", disconnected}, {"target_gone", gone}}}};
  };
  struct Case {
    const char* what;
    Json status;
    bool ok;
  } cases[] = {
      {"fresh", status(2), true},
      {"3000 ms old", status(1, 3000), true},
      {"3001 ms old", status(1, 3001), false},
      {"1 ms ahead", edit([](Json& j) { j["updated_ms"] = kNow + 1; }), false},
      {"32 viewers", status(32), true},
      {"33 viewers", status(33), false},
      {"viewers without list support", edit([](Json& j) { j["supports_viewer_list"] = false; }), false},
      {"viewers, support flag missing", edit([](Json& j) { j.erase("supports_viewer_list"); }), false},
      {"no viewers, no support", edit([](Json& j) { j["supports_viewer_list"] = false; }, 0), true},
      {"duplicate viewers", edit([](Json& j) { j["viewers"][1]["target_id"] = id(0); }, 2), false},
      {"bad target id", edit([](Json& j) { j["viewers"][0]["target_id"] = "x"; }), false},
      {"name with leading space", edit([](Json& j) { j["viewers"][0]["display_name"] = " Ann"; }), false},
      {"name with control", edit([](Json& j) { j["viewers"][0]["display_name"] = "A\tnn"; }), false},
      {"name of 65 bytes", edit([](Json& j) { j["viewers"][0]["display_name"] = std::string(65, 'n'); }), false},
      {"name of 64 bytes", edit([](Json& j) { j["viewers"][0]["display_name"] = std::string(64, 'n'); }), true},
      {"empty name", edit([](Json& j) { j["viewers"][0]["display_name"] = ""; }), false},
      {"null name, no access", edit([](Json& j) { j["viewers"][0] = Json{{"target_id", id(0)}, {"display_name", nullptr}}; }), true},
      {"version 2", edit([](Json& j) { j["version"] = 2; }), false},
      {"other pid", edit([](Json& j) { j["pid"] = j["pid"].get<int>() + 1; }), false},
      {"bad nonce", edit([](Json& j) { j["nonce"] = std::string(32, 'g'); }), false},
      {"minimal", Json{{"version", 1}, {"pid", host_.pid()}, {"nonce", kNonce}, {"updated_ms", kNow}}, true},
      {"receipt", edit([&](Json& j) { j["result"] = receipt(kNow, 1, false); }), true},
      {"receipt 0 and gone", edit([&](Json& j) { j["result"] = receipt(kNow, 0, true); }), true},
      {"receipt 1 and gone", edit([&](Json& j) { j["result"] = receipt(kNow, 1, true); }), false},
      {"receipt 4097", edit([&](Json& j) { j["result"] = receipt(kNow, 4097, false); }), false},
      {"receipt 4096", edit([&](Json& j) { j["result"] = receipt(kNow, 4096, false); }), true},
      {"receipt after status", edit([&](Json& j) { j["result"] = receipt(kNow + 1, 1, false); }), false},
  };
  // These rows all decode, and the refused ones share one message; statuses that cannot be decoded
  // are covered by the next test.
  for (const auto& c : cases) {
    write_status(c.status);
    testsupport::expect_accepted(ha::live_status(clock_), c.ok, c.what, "host action channel is stale");
  }
}

TEST_F(LocalActions, UndecodableStatusesAndTheSnapshot) {
  // Each change breaks decoding itself, not a rule on the values. Version 2 in the table above
  // decodes and is then refused, whereas 256 must fail earlier, as an error of kind Other.
  for (auto f : std::vector<std::function<void(Json&)>>{
           [](Json& j) { j["version"] = 256; },
           [](Json& j) { j["viewers"][0]["access"] = nullptr; },
           [](Json& j) { j.erase("nonce"); },
           [](Json& j) { j["viewers"] = nullptr; },
           [](Json& j) { j["result"] = Json{{"request_id", id(1)}, {"completed_ms", kNow}}; },
       }) {
    Json j = status(1);
    f(j);
    write_status(j);
    auto r = ha::live_status(clock_);
    ASSERT_FALSE(r) << j.dump();
    EXPECT_EQ(r.error().kind(), IoKind::Other) << j.dump();
  }

  const ha::Snapshot s = shown(status(1));
  EXPECT_EQ(s.pid, static_cast<std::uint32_t>(host_.pid()));
  EXPECT_EQ(s.nonce, kNonce);
  EXPECT_EQ(s.updated_ms, kNow);
  EXPECT_TRUE(s.supports_viewer_list);
  ASSERT_TRUE(s.runtime_policy);
  EXPECT_EQ(s.runtime_policy->local_approval_required, false);
  // The status held null here, which must stay distinct from an explicit false such as the one in
  // the field before.
  EXPECT_EQ(s.runtime_policy->audio_enabled, std::nullopt);
  ASSERT_EQ(s.viewers.size(), 1u);
  EXPECT_EQ(s.viewers[0].display_name, "Viewer 0");
  EXPECT_EQ(s.viewers[0].access, (ha::ViewerAccess{"acct", true, false, std::nullopt}));
}

TEST_F(LocalActions, KickRequestsPerMode) {
  ha::Snapshot s = shown(status(2));
  auto one = ha::request_kick_one(s, id(1), clock_);
  ASSERT_TRUE(one) << one.error().to_string();
  Json r = request();
  EXPECT_EQ(r["action"], "kick_one");
  EXPECT_EQ(r["target_id"], id(1));
  EXPECT_EQ(r["target_ids"], Json::array());
  EXPECT_EQ(r["request_id"], one->request_id);
  EXPECT_EQ(r["issued_ms"], kNow);
  EXPECT_EQ(one->pid, static_cast<std::uint32_t>(host_.pid()));

  // The checked form does not send "kick_all": it lists the ids from the snapshot, so a viewer who
  // joined after the user looked is not disconnected.
  ASSERT_TRUE(ha::request_kick_all_checked(s, clock_));
  r = request();
  EXPECT_EQ(r["action"], "kick_selected");
  EXPECT_EQ(r["target_id"], nullptr);
  EXPECT_EQ(r["target_ids"], (Json{id(0), id(1)}));

  ASSERT_TRUE(ha::request_kick_all(clock_));
  EXPECT_EQ(request()["action"], "kick_all");

  // A host without per-viewer controls still takes kick_all.
  Json plain = status(0);
  plain["supports_viewer_list"] = false;
  s = shown(plain);
  // The viewer is added to the snapshot by hand, so the refusals below come from the missing
  // support flag and not from an unknown target or an empty list.
  s.viewers.push_back(ha::Viewer{.target_id = id(0)});
  testsupport::expect_io_error(ha::request_kick_one(s, id(0), clock_), IoKind::Unsupported,
               "this host does not support individual connection controls");
  testsupport::expect_io_error(ha::request_kick_all_checked(s, clock_), IoKind::Unsupported,
               "this host does not support individual connection controls");
  // No target and no selection makes this a plain kick of everyone, which needs no viewer list.
  EXPECT_TRUE(ha::submit(s, std::nullopt, false, clock_));
}

TEST_F(LocalActions, KicksAgainstStaleSnapshotsWriteNothing) {
  const ha::Snapshot empty = shown(status(0));
  write_status(status(2));
  // Two viewers are connected now, but the user was shown none, so there is nothing that could be
  // confirmed for disconnection.
  testsupport::expect_io_error(ha::request_kick_all_checked(empty, clock_), IoKind::InvalidInput, "invalid connection snapshot");

  const ha::Snapshot two = shown(status(2));
  write_status(status(1));  // viewer 1 left
  // The target is in the user's snapshot, yet the fresh status no longer lists it, and the fresh
  // status decides.
  testsupport::expect_io_error(ha::request_kick_one(two, id(1), clock_), IoKind::NotConnected, "selected viewer is no longer connected");
  testsupport::expect_io_error(ha::request_kick_one(two, "not-an-id", clock_), IoKind::NotConnected,
               "selected viewer is no longer connected");

  Json renewed = status(2);
  // Process id and viewers stay the same; a different nonce alone marks a new host session and
  // makes the old snapshot unusable.
  renewed["nonce"] = std::string(32, 'b');
  write_status(renewed);
  testsupport::expect_io_error(ha::request_kick_one(two, id(0), clock_), IoKind::NotConnected, "host session changed");
  // One check at the end covers all the refusals above, since none of them may leave a request
  // behind.
  EXPECT_FALSE(fs::exists(request_file()));
}

TEST_F(LocalActions, ReceiptsCountForFiveSeconds) {
  const ha::Snapshot s = shown(status(1));
  auto sub = ha::request_kick_one(s, id(0), clock_);
  ASSERT_TRUE(sub);
  // A status without a receipt is not an error; an empty result means there is no answer yet.
  EXPECT_EQ(*ha::read_result(*sub, clock_), std::nullopt);

  // The limit is inclusive: a receipt completed 5000 ms ago still counts, and at 5001 ms it reads
  // as no answer. The status itself is fresh both times.
  for (auto [age, counts] : {std::pair<std::uint64_t, bool>{5000, true}, {5001, false}}) {
    Json j = status(0);
    j["result"] = Json{{"request_id", sub->request_id}, {"completed_ms", kNow - age},
                       {"outcome", {{"disconnected", 1}, {"target_gone", false}}}};
    write_status(j);
    auto r = ha::read_result(*sub, clock_);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(*r, counts ? std::optional<ha::ActionResult>(ha::ActionResult{1, false}) : std::nullopt) << age;
  }
  // This receipt is fresh but carries another request's id, so it must not be taken as the answer
  // to this one.
  Json other = status(0);
  other["result"] = Json{{"request_id", id(77)}, {"completed_ms", kNow}, {"outcome", {{"disconnected", 1}, {"target_gone", false}}}};
  write_status(other);
  EXPECT_EQ(*ha::read_result(*sub, clock_), std::nullopt);

  // After a restart the answer can no longer arrive, so this is an error and not an empty result
  // that would keep a caller waiting.
  Json restarted = status(0);
  restarted["nonce"] = std::string(32, 'c');
  write_status(restarted);
  testsupport::expect_io_error(ha::read_result(*sub, clock_), IoKind::NotConnected, "host session changed");
}

TEST(LocalActionsRequest, ThirtyTwoSelectedFitTheBound) {
  // The largest integers give the longest decimal text, 10 digits for the pid and 20 for the time,
  // so this is close to the biggest request a full selection produces.
  ha::Request req{.pid = std::numeric_limits<std::uint32_t>::max(),
                  .nonce = std::string(32, 'a'),
                  .request_id = std::string(32, 'b'),
                  .issued_ms = std::numeric_limits<std::uint64_t>::max(),
                  .action = ha::RequestAction::KickSelected};
  // The 32 quoted ids with their commas take 32 * 34 + 31 = 1119 bytes, the bulk of the request.
  for (unsigned i = 0; i < 32; ++i) req.target_ids.push_back(id(i));
  EXPECT_LT(qv::json::dump_compact(req.to_json()).size(), ha::kRequestBound);
}

}  // namespace
