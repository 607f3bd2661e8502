/*
 * Exercises the approval channel from the deciding side: a test writes the host's status with
 * pending requests, reads it as a snapshot, and decides on some or all of them. A successful
 * decision is written as one file, which is parsed back here. The cases fix which statuses are
 * accepted, which selections are refused early, and how a decision is checked against the current
 * status. The rule behind the last group is that a user decides only on what was shown, so a
 * chosen request that has changed since then must be refused.
 */
#include "qv_stream/host_approval.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "testsupport/host_channel.hpp"

namespace ap = qv_stream::host_approval;
namespace fs = std::filesystem;
using qv::IoKind;
using Json = qv::json::Json;

namespace {

constexpr std::uint64_t kApprovalNow = testsupport::HostChannelTest::kNow;
const std::string kApprovalNonce(32, 'a');

// c is a hexadecimal digit.
std::string id(char c) { return std::string(32, c); }

// The expiry lies 60 seconds ahead of the test clock. The user can be changed while the id stays
// the same, which the duplicate and changed-request cases rely on.
Json request(char c, std::string user = "user@example.test") {
  return Json{{"id", id(c)}, {"user_id", user}, {"permission", "control"}, {"clipboard", true}, {"expires_at_ms", kApprovalNow + 60000}};
}

class Approval : public testsupport::HostChannelTest {
 protected:
  Approval() : HostChannelTest("approval-actions") {}
  // There are no extra keys here, unlike in a status for the action channel, because this reader
  // refuses unknown ones.
  Json status(std::vector<Json> pending, std::uint64_t age_ms = 0) {
    return Json{{"version", 1}, {"pid", host_.pid()}, {"nonce", kApprovalNonce}, {"updated_ms", kApprovalNow - age_ms}, {"pending", pending}};
  }
  void write_status(const Json& j) { write_status_text(j.dump()); }
  fs::path decision_path() { return channel_file("request"); }
  // Writes a fresh status and returns the snapshot read from it, the state the user is taken to
  // have seen when deciding.
  ap::Snapshot shown(std::vector<Json> pending) {
    write_status(status(std::move(pending)));
    auto s = ap::read_pending(clock_);
    EXPECT_TRUE(s) << s.error().to_string();
    return s.value_or(ap::Snapshot{});
  }
};

TEST_F(Approval, NoLiveHostCreatesNothingAndAMissingStatusIsNotFound) {
  fs::remove(testsupport::host_runtime().capture_lock);
  auto none = ap::read_pending(clock_);
  testsupport::expect_io_error(none, IoKind::NotConnected, "no live host");
  // A failed lookup must leave the disk as it was; the channel directory appears only once a host
  // is live, as the second half shows.
  EXPECT_FALSE(fs::exists(testsupport::host_runtime().runtime));

  testsupport::write_capture_lock(host_.pid());
  auto missing = ap::read_pending(clock_);
  testsupport::expect_io_error(missing, IoKind::NotFound, nullptr);
  struct stat st{};
  ASSERT_EQ(::lstat(dir_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(Approval, StatusAcceptanceTable) {
  std::vector<Json> eight;
  for (char c = '0'; c < '8'; ++c) eight.push_back(request(c));
  std::vector<Json> nine = eight;
  // The ninth id differs from the other eight, so the row fails on the count and not as a
  // duplicate.
  nine.push_back(request('8'));
  // Puts one changed field into an otherwise valid request and wraps it in a fresh status.
  auto with = [&](const char* key, Json value) {
    Json r = request('b');
    r[key] = value;
    return status({r});
  };
  Json v2 = status({}), other_pid = status({}), bad_nonce = status({});
  v2["version"] = 2;
  other_pid["pid"] = host_.pid() + 1;
  bad_nonce["nonce"] = "x";
  Json future = status({});
  future["updated_ms"] = kApprovalNow + 1;
  struct Case {
    const char* what;
    Json status;
    bool ok;
  } cases[] = {
      {"empty", status({}), true},
      {"8 pending", status(eight), true},
      {"9 pending", status(nine), false},
      {"3000 ms old", status({request('b')}, 3000), true},
      {"3001 ms old", status({request('b')}, 3001), false},
      {"1 ms ahead", future, false},
      {"version 2", v2, false},
      {"other pid", other_pid, false},
      {"bad nonce", bad_nonce, false},
      {"duplicate ids", status({request('b'), request('b', "other")}), false},
      {"user 128 bytes", with("user_id", std::string(128, 'u')), true},
      {"user 129 bytes", with("user_id", std::string(129, 'u')), false},
      {"user empty", with("user_id", ""), false},
      {"user tab", with("user_id", "a\tb"), false},
      {"user U+0085", with("user_id", "a\u0085b"), false},
      {"permission view", with("permission", "view"), true},
      {"permission null", with("permission", nullptr), true},
      {"permission Control", with("permission", "Control"), false},
      {"permission empty", with("permission", ""), false},
      {"bad request id", with("id", "nope"), false},
  };
  // The age limit is inclusive: 3000 ms passes and 3001 ms does not. A status even 1 ms in the
  // future is refused too.
  for (const auto& c : cases) {
    write_status(c.status);
    testsupport::expect_accepted(ap::read_pending(clock_), c.ok, c.what, "approval channel is stale");
  }
}

TEST_F(Approval, UndecodableStatusesAreOtherErrors) {
  // Unknown keys are refused both at the top level and inside a request, so host and client must
  // agree exactly on the fields.
  Json extra = status({}), extra_in_request = status({request('b')}), no_pending = status({}), v256 = status({});
  extra["note"] = 1;
  extra_in_request["pending"][0]["note"] = 1;
  no_pending.erase("pending");
  v256["version"] = 256;
  Json null_pending = status({});
  null_pending["pending"] = nullptr;
  for (const Json& j : {extra, extra_in_request, no_pending, v256, null_pending}) {
    write_status(j);
    auto r = ap::read_pending(clock_);
    ASSERT_FALSE(r) << j.dump();
    EXPECT_EQ(r.error().kind(), IoKind::Other) << j.dump();
  }
  // This is written as raw text because a Json object cannot hold the same key twice.
  write_status_text(R"({"version":1,"version":1})");
  EXPECT_FALSE(ap::read_pending(clock_));
}

TEST_F(Approval, DecideAllWritesOneDecisionInSnapshotOrder) {
  // The ids are deliberately out of alphabetical order, so the check below can tell snapshot order
  // from sorted order.
  const ap::Snapshot s = shown({request('c'), request('b'), request('d')});
  ASSERT_TRUE(ap::decide_all(s, true, clock_));
  auto j = Json::parse(testsupport::read_file(decision_path()));
  EXPECT_EQ(j.size(), 7u);
  EXPECT_EQ(j["version"], 1);
  EXPECT_EQ(j["pid"], host_.pid());
  EXPECT_EQ(j["nonce"], kApprovalNonce);
  EXPECT_TRUE(ap::valid_id(j["request_id"].get<std::string>()));
  EXPECT_EQ(j["issued_ms"], kApprovalNow);
  EXPECT_EQ(j["approve"], true);
  EXPECT_EQ(j["ids"], (Json{id('c'), id('b'), id('d')}));
  // The raw text is compared because parsing would hide the order in which the keys were written.
  EXPECT_EQ(testsupport::read_file(decision_path()).rfind(R"({"version":1,"pid":)", 0), 0u);

  // The second decision replaces the first in the same file, so only its own id and verdict
  // remain.
  ASSERT_TRUE(ap::decide_selected(s, {id('d')}, false, clock_));
  j = Json::parse(testsupport::read_file(decision_path()));
  EXPECT_EQ(j["approve"], false);
  EXPECT_EQ(j["ids"], (Json{id('d')}));
}

TEST_F(Approval, BadSelectionsAreRefusedBeforeTheStatusIsRead) {
  std::vector<Json> eight;
  for (char c = '0'; c < '8'; ++c) eight.push_back(request(c));
  const ap::Snapshot s = shown(eight);
  // With the status gone, any attempt to read it would give a different error, so the expected
  // message proves the selection was checked first.
  fs::remove(channel_file("status"));
  std::vector<std::string> nine;
  for (char c = '0'; c < '8'; ++c) nine.push_back(id(c));
  nine.push_back(id('9'));
  // In turn: nothing selected, nine ids, the same id twice, and an id that was not in the
  // snapshot.
  for (const auto& ids : std::vector<std::vector<std::string>>{{}, nine, {id('0'), id('0')}, {id('f')}}) {
    testsupport::expect_io_error(ap::decide_selected(s, ids, true, clock_), IoKind::InvalidInput,
                 "select one or more distinct requests from the displayed snapshot");
  }
  testsupport::expect_io_error(ap::decide_all(shown({}), true, clock_), IoKind::InvalidInput,
               "select one or more distinct requests from the displayed snapshot");
  EXPECT_FALSE(fs::exists(decision_path()));
}

TEST_F(Approval, DecisionsOnChangedSnapshotsWriteNothing) {
  const ap::Snapshot s = shown({request('b'), request('c')});

  // The snapshot is now 3001 ms old, one past the limit, so it is refused although its requests
  // are unchanged.
  clock_.advance(std::chrono::milliseconds(3001));
  testsupport::expect_io_error(ap::decide_selected(s, {id('b')}, true, clock_), IoKind::NotConnected, "approval snapshot is stale");
  // The clock goes back so that the following refusals cannot be put down to age.
  clock_.set_wall(std::chrono::system_clock::time_point(std::chrono::milliseconds(kApprovalNow)));

  Json renewed = status({request('b'), request('c')});
  // The requests are the same, but the new nonce means another host session, and ids from the old
  // one no longer apply.
  renewed["nonce"] = std::string(32, 'f');
  write_status(renewed);
  testsupport::expect_io_error(ap::decide_selected(s, {id('b')}, true, clock_), IoKind::NotConnected, "approval host changed");

  // The id still matches, but it now belongs to another user; approving by id alone would let in
  // someone the user never saw.
  Json changed = status({request('b', "someone-else"), request('c')});
  write_status(changed);
  testsupport::expect_io_error(ap::decide_selected(s, {id('b')}, true, clock_), IoKind::NotConnected,
               "selected request expired or changed; refresh before deciding");
  changed["pending"][0] = request('b');
  // The request has not expired, with 1 ms left. The altered expiry by itself makes it differ from
  // what was shown.
  changed["pending"][0]["expires_at_ms"] = kApprovalNow + 1;
  write_status(changed);
  testsupport::expect_io_error(ap::decide_selected(s, {id('b')}, true, clock_), IoKind::NotConnected,
               "selected request expired or changed; refresh before deciding");
  write_status(status({request('c')}));
  testsupport::expect_io_error(ap::decide_selected(s, {id('b')}, true, clock_), IoKind::NotConnected,
               "selected request expired or changed; refresh before deciding");
  EXPECT_FALSE(fs::exists(decision_path()));

  // A change to a request that was not chosen does not matter.
  write_status(status({request('b'), request('c', "someone-else")}));
  // This also shows that the earlier refusals came from the changes made, since the same snapshot
  // still works.
  EXPECT_TRUE(ap::decide_selected(s, {id('b')}, true, clock_));
}

}  // namespace
