/*
 * Feeds Team directory replies through decoding and validation and checks that each is accepted
 * whole or rejected with one exact sentence. Small builders make a valid JSON reply, and a case
 * usually changes one thing in it. The reading helpers hand the bytes to the decoder and, only if
 * that succeeds, its result to the validator, so a case sees the first error of the two steps. Two
 * tables cover hosts and workspaces; the remaining tests cover values carried through, an email
 * that is dropped without failing the reply, and error bodies. The cases share only constants and
 * can run in any order.
 */
#include "qv_stream/team_directory_records.hpp"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testsupport/test_names.hpp"

namespace td = qv_stream::team_directory;
using nlohmann::json;

namespace {

// Taken from the header's constant, so these expectations follow its wording. The other sentences
// are written out in the tables and have to be changed by hand along with the code.
const std::string kMalformed(td::kMalformedText);
// Takes four bytes in UTF-8, so the possible ways of counting disagree: 64 of them are 64
// characters, 128 UTF-16 units and 256 bytes. That lets the name cases show which count the limit
// uses.
const std::string kAstral = "\xF0\x9F\x98\x80";  // one character, two UTF-16 units

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Holds just the required members, the smallest host that is accepted. Optional members are added
// by the cases that need them.
json host(std::string id = "h-1") {
  return json{{"id", std::move(id)}, {"name", "Studio Mac"}, {"permission", "control"}, {"clipboard", true},
              {"status", "online"}};
}
// The accepted form of a guest: control, no clipboard and an expiry. The expiry of 1 lies far in
// the past yet passes, so validation does not compare it with the present time.
json guest_host() {
  json h = host();
  h["access_kind"] = "guest";
  h["access_expires_at"] = 1;
  h["clipboard"] = false;
  return h;
}
// Works on its own copy, so calls can be nested. A null value leaves the member present as null;
// the case of a missing status has to erase it instead.
json with(json v, const std::string& key, json value) {
  v[key] = std::move(value);
  return v;
}
// The version is a json value so that a case can pass 1.0 as well as 1. A braced list of hosts
// becomes a JSON array, because its elements are objects and not name and value pairs. The default
// workspace is the one read_hosts asks for.
std::string hosts_reply(json hosts, json version = 1, std::string workspace = "ws-1") {
  return json{{"version", std::move(version)}, {"workspace_id", std::move(workspace)}, {"hosts", std::move(hosts)}}.dump();
}
// The ids differ, h-0, h-1 and so on, so that a list of 1024 is not rejected for duplicates and
// 1025 fails on the count alone.
std::string many_hosts(int n) {
  json list = json::array();
  for (int i = 0; i < n; ++i) list.push_back(host("h-" + std::to_string(i)));
  return hosts_reply(list);
}

// Only the id and name are given. A workspace without access members is accepted as it stands.
json workspace(std::string id = "ws-1") { return json{{"id", std::move(id)}, {"name", "Design"}}; }
std::string workspaces_reply(json workspaces, json version = 1) {
  return json{{"version", std::move(version)}, {"workspaces", std::move(workspaces)}}.dump();
}

struct RecordCase {
  std::string what;
  // Kept as text and not as json, since some cases need bytes a json value cannot hold, such as a
  // member given twice or text after the document.
  std::string body;
  std::string expected;  // empty: accepted
};
// A failing case names itself rather than its bytes.
void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.what; }

// The workspace requested is fixed as ws-1. The reply must name exactly that, and WS-1 is refused,
// so the comparison respects case.
qv::Result<std::vector<td::Host>> read_hosts(std::string_view body) {
  auto reply = td::decode_hosts(body);
  // Wrapped again because the decoder's result has a different value type from this function's;
  // only the error can be passed on as it is.
  if (!reply) return std::unexpected(reply.error());
  return td::validate_hosts(std::move(*reply), "ws-1");
}

// Takes no workspace to compare with, as this reply lists the workspaces instead of answering for
// one of them.
qv::Result<td::WorkspacesWithIdentity> read_workspaces(std::string_view body) {
  auto reply = td::decode_workspaces(body);
  if (!reply) return std::unexpected(reply.error());
  return td::validate_workspaces(std::move(*reply));
}

// Every failure is one plain sentence without a cause.
template <class T>
void expect_outcome(const qv::Result<T>& r, const std::string& expected) {
  if (expected.empty()) {
    // The message is built only when the check fails, so the error is not read from a successful
    // result.
    EXPECT_TRUE(r) << r.error().to_string();
  } else {
    // Has to stop here on an unexpected success, because the next line reads an error that would
    // not exist.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), expected);
  }
}

class HostReplies : public ::testing::TestWithParam<RecordCase> {};

// The order of checks shows in the last case of the table: two hosts share an id and a third has
// an empty name, and the name is what gets reported. A duplicate is reported only when the hosts
// are valid one by one.
TEST_P(HostReplies, AcceptedWholeOrRejectedWithOneSentence) { expect_outcome(read_hosts(GetParam().body), GetParam().expected); }

// Versions 1.0 and 256 are malformed, while 2 is readable but unsupported. Counts must fit 32
// bits, so 4294967296 fails. Names may have 128 UTF-16 units: 64 astral characters make exactly
// 128 and pass, 65 make 130 and fail although they are only 65 characters. Twelve full-width
// digits are not a public ID, since only ASCII digits count. Ids that differ in case are different
// hosts.
INSTANTIATE_TEST_SUITE_P(
    Table, HostReplies,
    ::testing::Values(
        RecordCase{"the five required members", hosts_reply({host()}), ""},
        RecordCase{"no hosts", hosts_reply(json::array()), ""},
        RecordCase{"version 2", hosts_reply({host()}, 2), "unsupported Team directory response version"},
        RecordCase{"version 256", hosts_reply({host()}, 256), kMalformed},
        RecordCase{"version as float", hosts_reply({host()}, 1.0), kMalformed},
        RecordCase{"workspace in other case", hosts_reply({host()}, 1, "WS-1"), "Team directory returned a different workspace"},
        RecordCase{"1024 hosts", many_hosts(1024), ""},
        RecordCase{"1025 hosts", many_hosts(1025), "Team directory returned too many hosts"},
        RecordCase{"hosts null", R"({"version":1,"workspace_id":"ws-1","hosts":null})", kMalformed},
        RecordCase{"extra reply member", R"({"version":1,"workspace_id":"ws-1","hosts":[],"next":1})", kMalformed},
        RecordCase{"extra host member", hosts_reply({with(host(), "owner", "x")}), kMalformed},
        RecordCase{"member given twice",
             R"({"version":1,"workspace_id":"ws-1","hosts":[{"id":"a","id":"b","name":"n","permission":"view","clipboard":false,"status":"busy"}]})",
             kMalformed},
        RecordCase{"missing status", hosts_reply({[] { json h = host(); h.erase("status"); return h; }()}), kMalformed},
        RecordCase{"required member null", hosts_reply({with(host(), "name", nullptr)}), kMalformed},
        RecordCase{"status outside its list", hosts_reply({with(host(), "status", "idle")}), kMalformed},
        RecordCase{"permission outside its list", hosts_reply({with(host(), "permission", "admin")}), kMalformed},
        RecordCase{"access kind outside its list", hosts_reply({with(host(), "access_kind", "Guest")}), kMalformed},
        RecordCase{"negative count", hosts_reply({with(host(), "active_count", -1)}), kMalformed},
        RecordCase{"count past 32 bits", hosts_reply({with(host(), "max_clients", 4294967296LL)}), kMalformed},
        RecordCase{"clipboard as text", hosts_reply({with(host(), "clipboard", "true")}), kMalformed},
        RecordCase{"text after the document", hosts_reply({host()}) + " x", kMalformed},
        RecordCase{"white space after the document", hosts_reply({host()}) + " \n", ""},
        RecordCase{"optional members null",
             hosts_reply({with(with(with(host(), "public_id", nullptr), "can_join", nullptr), "access_kind", nullptr)}), ""},
        RecordCase{"empty id", hosts_reply({host("")}), "invalid Team host id"},
        RecordCase{"128-byte id", hosts_reply({host(std::string(128, 'a'))}), ""},
        RecordCase{"129-byte id", hosts_reply({host(std::string(129, 'a'))}), "invalid Team host id"},
        RecordCase{"id with a dot", hosts_reply({host("h.1")}), "invalid Team host id"},
        RecordCase{"name with a tab", hosts_reply({with(host(), "name", "Studio\tMac")}), "invalid Team host name"},
        RecordCase{"name with DEL", hosts_reply({with(host(), "name", "Studio\x7F")}), "invalid Team host name"},
        RecordCase{"128 ASCII characters", hosts_reply({with(host(), "name", std::string(128, 'a'))}), ""},
        RecordCase{"129 ASCII characters", hosts_reply({with(host(), "name", std::string(129, 'a'))}), "invalid Team host name"},
        RecordCase{"name with U+0085", hosts_reply({with(host(), "name", "Studio\xC2\x85")}), "invalid Team host name"},
        RecordCase{"empty name", hosts_reply({with(host(), "name", "")}), "invalid Team host name"},
        RecordCase{"name with leading blanks", hosts_reply({with(host(), "name", "  Studio")}), ""},
        RecordCase{"64 astral characters", hosts_reply({with(host(), "name", repeat(kAstral, 64))}), ""},
        RecordCase{"65 astral characters", hosts_reply({with(host(), "name", repeat(kAstral, 65))}), "invalid Team host name"},
        RecordCase{"public ID of 12 digits", hosts_reply({with(host(), "public_id", "123456789012")}), ""},
        RecordCase{"public ID of 11 digits", hosts_reply({with(host(), "public_id", "12345678901")}), "invalid Team host public ID"},
        RecordCase{"public ID with a letter", hosts_reply({with(host(), "public_id", "12345678901a")}), "invalid Team host public ID"},
        RecordCase{"full-width public ID", hosts_reply({with(host(), "public_id", repeat("\xEF\xBC\x91", 12))}),
             "invalid Team host public ID"},
        RecordCase{"guest with control and no clipboard", hosts_reply({guest_host()}), ""},
        RecordCase{"guest with clipboard", hosts_reply({with(guest_host(), "clipboard", true)}),
             "Team guest host returned invalid permission metadata"},
        RecordCase{"guest who may only view", hosts_reply({with(guest_host(), "permission", "view")}),
             "Team guest host returned invalid permission metadata"},
        RecordCase{"guest without expiry", hosts_reply({with(guest_host(), "access_expires_at", nullptr)}),
             "Team guest access requires a valid expiry"},
        RecordCase{"guest with negative expiry", hosts_reply({with(guest_host(), "access_expires_at", -5)}),
             "Team guest access requires a valid expiry"},
        RecordCase{"member with expiry", hosts_reply({with(with(host(), "access_kind", "member"), "access_expires_at", 9)}),
             "Team directory returned inconsistent access metadata"},
        RecordCase{"expiry without kind", hosts_reply({with(host(), "access_expires_at", 9)}),
             "Team directory returned inconsistent access metadata"},
        RecordCase{"ids differing in case", hosts_reply({host("h-a"), host("H-A")}), ""},
        RecordCase{"same id, all else different",
             hosts_reply({host("h-a"), with(with(host("h-a"), "name", "Other"), "status", "offline")}),
             "Team directory returned duplicate host IDs"},
        RecordCase{"invalid host after a duplicate", hosts_reply({host("h-a"), host("h-a"), with(host(), "name", "")}),
             "invalid Team host name"}),
    testsupport::NameFromWhat{});

class WorkspaceReplies : public ::testing::TestWithParam<RecordCase> {};

// Goes through the same outcome check as the hosts, so here too an empty expectation means
// accepted.
TEST_P(WorkspaceReplies, AcceptedWholeOrRejectedWithOneSentence) {
  expect_outcome(read_workspaces(GetParam().body), GetParam().expected);
}

// Takes the expiry as json so that the cases can give both 0, which is refused, and a value too
// large for 32 bits, which is accepted.
json guest_workspace(json expiry) {
  json w = workspace();
  w["access_kind"] = "guest";
  w["access_expires_at"] = std::move(expiry);
  return w;
}
// Distinct ids again, so that only the number of workspaces decides.
std::string many_workspaces(int n) {
  json list = json::array();
  for (int i = 0; i < n; ++i) list.push_back(workspace("ws-" + std::to_string(i)));
  return workspaces_reply(list);
}

// Names have half the room of host names: 64 three-byte characters are 64 UTF-16 units and pass,
// while 33 astral characters are 66 and fail. The teams member may be left out, as in the first
// case, but null is malformed. An email of the wrong type is malformed too, unlike an unfit text,
// which is dropped.
INSTANTIATE_TEST_SUITE_P(
    Table, WorkspaceReplies,
    ::testing::Values(
        RecordCase{"one workspace", workspaces_reply({workspace()}), ""},
        RecordCase{"version 2", workspaces_reply({workspace()}, 2), "unsupported Team directory response version"},
        RecordCase{"version 256", workspaces_reply({workspace()}, 256), kMalformed},
        RecordCase{"teams null", R"({"version":1,"teams":null,"workspaces":[]})", kMalformed},
        RecordCase{"teams not a list", R"({"version":1,"teams":{},"workspaces":[]})", kMalformed},
        RecordCase{"team without role", R"({"version":1,"teams":[{"id":"t","name":"n"}],"workspaces":[]})", kMalformed},
        RecordCase{"no workspaces member", R"({"version":1})", kMalformed},
        RecordCase{"email as number", R"({"version":1,"email":5,"workspaces":[]})", kMalformed},
        RecordCase{"extra reply member", R"({"version":1,"workspaces":[],"x":0})", kMalformed},
        RecordCase{"extra workspace member", workspaces_reply({with(workspace(), "hosts", 3)}), kMalformed},
        RecordCase{"1024 workspaces", many_workspaces(1024), ""},
        RecordCase{"1025 workspaces", many_workspaces(1025), "Team directory returned too many workspaces"},
        RecordCase{"64 BMP characters", workspaces_reply({with(workspace(), "name", repeat("\xEA\xB0\x80", 64))}), ""},
        RecordCase{"33 astral characters", workspaces_reply({with(workspace(), "name", repeat(kAstral, 33))}),
             "invalid Team workspace name"},
        RecordCase{"id with a blank", workspaces_reply({workspace("ws 1")}), "invalid Team workspace id"},
        RecordCase{"guest with expiry 0", workspaces_reply({guest_workspace(0)}), "Team guest access requires a valid expiry"},
        RecordCase{"guest with expiry", workspaces_reply({guest_workspace(1700000000000LL)}), ""},
        RecordCase{"member with expiry", workspaces_reply({with(with(workspace(), "access_kind", "member"), "access_expires_at", 1)}),
             "Team directory returned inconsistent access metadata"},
        RecordCase{"ids differing in case", workspaces_reply({workspace("ws-a"), workspace("WS-A")}), ""},
        RecordCase{"same id twice", workspaces_reply({workspace("ws-a"), with(workspace("ws-a"), "name", "Other")}),
             "Team directory returned duplicate workspace IDs"}),
    testsupport::NameFromWhat{});

TEST(TeamDirectoryRecords, ValuesCarriedUnchanged) {
  json full = host("h-9");
  // Overwrites the defaults and adds the optional members except the expiry, which a member's
  // access may not have. The values are chosen to show a loss: leading zeros in the public ID, the
  // largest 32-bit count, and a maximum of 0 that must not turn into an absent one.
  full.update(json{{"public_id", "000000000042"},
                   {"permission", "view"},
                   {"clipboard", false},
                   {"status", "update_required"},
                   {"active_count", 4294967295U},
                   {"max_clients", 0},
                   {"can_join", false},
                   {"unavailable_reason", "\x01 anything"},
                   {"operating_system", "macOS"},
                   {"access_kind", "member"}});
  auto hosts = read_hosts(hosts_reply({full, host("h-1")}));
  ASSERT_TRUE(hosts) << hosts.error().to_string();
  ASSERT_EQ(hosts->size(), 2u);
  // The values follow the declaration order of the Host fields, so reordering that type means
  // reordering this list. The last one is the absent expiry.
  const td::Host expected{"h-9",  "Studio Mac", "000000000042", td::PermissionResponse::View,
                          false,  td::StatusResponse::UpdateRequired, 4294967295U, 0U, false,
                          "\x01 anything", "macOS", td::AccessKind::Member, std::nullopt};
  EXPECT_EQ((*hosts)[0], expected) << "free texts are not validated";
  // The ids arrive as h-9 and then h-1, so sorting them would put h-1 first and fail here.
  EXPECT_EQ((*hosts)[1].id, "h-1") << "reply order kept";
}

TEST(TeamDirectoryRecords, AnUnfitEmailIsDroppedNotFatal) {
  // A team is valid with an id, a name and a role. It is sent along with each email to show that
  // dropping the email leaves the rest of the reply intact.
  const json teams = json::array({{{"id", "t-1"}, {"name", "Design"}, {"role", "admin"}}});
  struct {
    std::string what;
    json email;
    // The email expected after validation. The limit is counted in bytes: 242 letters and the 12
    // of @example.com make 254 and are kept, one letter more makes 255 and is dropped. Control
    // characters and an empty text are dropped as well.
    std::optional<std::string> kept;
  } cases[] = {
      {"254 bytes", std::string(242, 'a') + "@example.com", std::string(242, 'a') + "@example.com"},
      {"255 bytes", std::string(243, 'a') + "@example.com", std::nullopt},
      {"line feed", "a@example.com\n", std::nullopt},
      {"C1 control", "a\xC2\x9F@example.com", std::nullopt},
      {"empty", "", std::nullopt},
      {"null", nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = read_workspaces(json{{"version", 1}, {"email", c.email}, {"teams", teams}, {"workspaces", {workspace()}}}.dump());
    // The important half of the rule: an unfit email must not make the reply fail. The message
    // names the case, since the loop runs them all in one test.
    ASSERT_TRUE(r) << c.what << ": " << r.error().to_string();
    EXPECT_EQ(r->email, c.kept) << c.what;
    ASSERT_EQ(r->workspaces.size(), 1u) << c.what;
    ASSERT_EQ(r->teams.size(), 1u) << c.what;
    EXPECT_EQ(r->teams[0].role, "admin");
  }
  // With both members left out, the teams are an empty list and the email is absent, which looks
  // the same as an email that was dropped.
  auto no_teams = read_workspaces(workspaces_reply({workspace()}));
  ASSERT_TRUE(no_teams);
  EXPECT_TRUE(no_teams->teams.empty());
  EXPECT_EQ(no_teams->email, std::nullopt);
}

// Error bodies are read more loosely than replies: unknown members are ignored and the code may be
// null or missing. A code of the wrong type, a repeated member or a body that is not JSON still
// fails.
TEST(TeamDirectoryRecords, ErrorBodies) {
  struct {
    std::string body;
    std::optional<std::string> code;  // none with malformed: see `decodes`
    // Needed beside the code, because a body without a code and a body that cannot be read both
    // have none to expect.
    bool decodes;
  } cases[] = {
      {R"({"code":"host_full","detail":"x","retry":[1]})", "host_full", true},
      {R"({"code":null})", std::nullopt, true},
      {R"({})", std::nullopt, true},
      {R"({"code":5})", std::nullopt, false},
      {R"({"code":"a","code":"b"})", std::nullopt, false},
      {"<html>busy</html>", std::nullopt, false},
      {"", std::nullopt, false},
  };
  for (const auto& c : cases) {
    auto r = td::decode_error(c.body);
    // Stops at a mismatch, so that the branch below compares only what the case describes.
    ASSERT_EQ(r.has_value(), c.decodes) << c.body;
    if (r) {
      EXPECT_EQ(r->code, c.code) << c.body;
    } else {
      // A wrong type, a repeated member, HTML and an empty body get the same sentence, so the
      // caller cannot tell them apart by the text.
      EXPECT_EQ(r.error().to_string(), kMalformed);
    }
  }
}

}  // namespace
