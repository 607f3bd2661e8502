// The Team directory client against the account stand-in, which serves the hosted company
// origin over TLS through the routing hook and the same service over plain loopback HTTP.
#include "qv_stream/team_directory.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "qv/random.hpp"
#include "qv_net/origins.hpp"
#include "qv_net/reach.hpp"
#include "testsupport/account_service.hpp"
#include "testsupport/eventually.hpp"
#include "testsupport/host_runtime.hpp"
#include "testsupport/standin_server.hpp"
#include "testsupport/temp_dir.hpp"
#include "testsupport/test_names.hpp"

namespace td = qv_stream::team_directory;
namespace ms = qv_stream::managed_session;
using nlohmann::json;
using testsupport::StandInReply;
using testsupport::StandInRequest;
using namespace std::chrono_literals;

namespace {

const std::string kToken(64, 'e');
const std::string kHostsPath = "/v2/viewer/workspaces/ws-1/hosts";
const std::string kDirectoryMalformed(td::kMalformedText);

json host_record(std::string id) {
  return json{{"id", std::move(id)}, {"name", "Studio Mac"}, {"permission", "control"}, {"clipboard", true},
              {"status", "online"}};
}

// Builds a client straight from credentials, without a saved file and without a pinned target. The
// authority's value() is taken unchecked, so callers must pass one that validates.
td::TeamDirectory directory_at(std::string_view authority, std::string_view token = kToken) {
  return td::TeamDirectory(ms::ViewerCredentials{ms::validate_authority(authority).value(), qv::Secret(token),
                                                 std::nullopt, ms::http_client()});
}

// Writes the version 2 viewer file that TeamDirectory::load() reads. The directory is narrowed to
// its owner before the token is written into it.
void save_viewer_file(std::string_view authority, std::string_view token) {
  const auto& rt = testsupport::host_runtime();
  std::filesystem::create_directories(rt.config);
  std::filesystem::permissions(rt.config, std::filesystem::perms::owner_all);
  testsupport::write_file(rt.config / "managed-viewer.json",
                          json{{"version", 2}, {"authority", authority}, {"viewer_token", token}}.dump(2) + "\n");
}

// The front of the chain is the outermost context. Lower causes, such as the HTTP status, are
// checked apart from it through find() and cause().
std::string outermost(const qv::Error& e) { return e.chain().front(); }

class TeamDirectoryClient : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& dir = standin_.service.team_directory;
    dir.add_viewer(testsupport::sha256_hex(kToken), "ana@example.com");
    dir.add_team("ana@example.com", {{"id", "t-1"}, {"name", "Design"}, {"role", "member"}});
    dir.add_workspace("ana@example.com", {{"id", "ws-1"}, {"name", "Design"}});
    // The expiry does not fit in 32 bits, so reading back the exact number also shows that it is
    // not narrowed on the way.
    dir.add_workspace("ana@example.com", {{"id", "ws-2"}, {"name", "Guests"}, {"access_kind", "guest"},
                                          {"access_expires_at", 1700000000000LL}});
    dir.add_host("ws-1", host_record("h-1"));
    dir.add_host("ws-1", host_record("h-2"));
    dir.add_host("ws-9", host_record("h-9"));
  }
  std::string plain_authority() const {
    std::string directory = standin_.plain_directory();  // "ws://127.0.0.1:port"
    return "http" + directory.substr(2);
  }
  // Matches on the path without the query: a request whose target ends in "?include_identity=2" is
  // still found under "/v2/viewer/workspaces".
  std::vector<StandInRequest> requests_to(const std::string& path) const {
    return standin_.service.requests_to(path);
  }

  testsupport::EmptyHostRuntime empty_profile_;
  testsupport::AccountStandIn standin_;
};

TEST_F(TeamDirectoryClient, HostedCompanyDirectoryFromTheSavedCredential) {
  save_viewer_file(qv_net::kHostedCompanyOrigin, kToken);
  // The result has two levels: a failure to load is an error, while a missing credential is a
  // success holding nothing. Both must be ruled out before the double dereference below.
  auto loaded = td::TeamDirectory::load();
  ASSERT_TRUE(loaded && *loaded) << (loaded ? "none" : loaded.error().to_string());
  const td::TeamDirectory& directory = **loaded;

  auto listed = directory.workspaces_with_identity();
  ASSERT_TRUE(listed) << listed.error().to_string();
  ASSERT_EQ(listed->workspaces.size(), 2u);
  EXPECT_EQ(listed->workspaces[1], (td::Workspace{"ws-2", "Guests", td::AccessKind::Guest, 1700000000000LL}));
  EXPECT_EQ(listed->email, "ana@example.com");
  ASSERT_EQ(listed->teams.size(), 1u);
  EXPECT_EQ(listed->teams[0].name, "Design");

  auto hosts = directory.hosts("ws-1");
  ASSERT_TRUE(hosts) << hosts.error().to_string();
  ASSERT_EQ(hosts->size(), 2u);
  EXPECT_EQ((*hosts)[1].id, "h-2");

  // Exactly these headers of its own, credential first, over TLS to the hosted company origin.
  for (const auto& seen : {requests_to("/v2/viewer/workspaces").at(0), requests_to(kHostsPath).at(0)}) {
    EXPECT_EQ(seen.method, "GET");
    std::vector<std::string> own;
    // The host and accept headers are left out of the comparison. What remains is compared as an
    // ordered list, so an extra, missing or reordered header fails the test.
    for (const auto& name : seen.header_order)
      if (name != "host" && name != "accept") own.push_back(name);
    EXPECT_EQ(own, (std::vector<std::string>{"authorization", "x-quorvel-capabilities"}));
    EXPECT_EQ(seen.headers.at("host"), "company.quorvel.example");
    EXPECT_EQ(seen.headers.at("authorization"), "Bearer " + kToken);
    EXPECT_EQ(seen.headers.at("x-quorvel-capabilities"),
              "managed-multi-client-v1, managed-network-v1, host-os-v1, host-public-id-v1, guest-access-v1");
    EXPECT_TRUE(seen.body.empty());
  }
  // The query asks for the identity along with the list, which is how a single call returns the
  // workspaces, the email and the teams.
  EXPECT_EQ(requests_to("/v2/viewer/workspaces").at(0).target, "/v2/viewer/workspaces?include_identity=2");

  // A workspace of another company is not this identity's.
  auto foreign = directory.hosts("ws-9");
  ASSERT_FALSE(foreign);
  EXPECT_EQ(outermost(foreign.error()), "the selected Team resource was not found");
  // The outermost text does not show the status; it stays in the chain as a typed value that
  // callers can look up.
  EXPECT_EQ(foreign.error().find<td::DirectoryHttpStatus>()->status, 404);
}

// The viewer token is handed out when two conditions hold together: the directory is the hosted
// company origin, and the requesting origin is the hosted web origin with at most a trailing
// slash. A path, a query, another port, an unparsable origin or a different directory each gives
// no token.
TEST_F(TeamDirectoryClient, SupportTokenOnlyForTheHostedCompanyDirectory) {
  const std::string web(qv_net::kHostedWebOrigin);
  struct {
    std::string authority;
    std::string origin;
    bool handed;
  } cases[] = {
      {std::string(qv_net::kHostedCompanyOrigin), web, true},
      {std::string(qv_net::kHostedCompanyOrigin), web + "/", true},
      {std::string(qv_net::kHostedCompanyOrigin), web + "/support", false},
      {std::string(qv_net::kHostedCompanyOrigin), web + "/?a=1", false},
      {std::string(qv_net::kHostedCompanyOrigin), web + ":8443", false},
      {std::string(qv_net::kHostedCompanyOrigin), "not a url", false},
      {std::string(qv_net::kHostedCompanyOrigin), std::string(qv_net::kHostedCompanyOrigin), false},
      {"https://company.example", web, false},
      {plain_authority(), web, false},
  };
  for (const auto& c : cases) {
    auto token = directory_at(c.authority).support_token_for(c.origin);
    EXPECT_EQ(token.has_value(), c.handed) << c.authority << " " << c.origin;
    if (token) {
      EXPECT_EQ(token->view(), kToken);
    }
  }
}

// The inventory source is a value made of the authority and the token's digest. Two loads of the
// same file therefore compare equal, and a changed token makes a different source even though the
// authority stays the same.
TEST_F(TeamDirectoryClient, InventorySourceFollowsTheSavedFile) {
  save_viewer_file(qv_net::kHostedCompanyOrigin, kToken);
  const auto first = td::TeamDirectory::load().value()->inventory_source();
  const auto again = td::TeamDirectory::load().value()->inventory_source();
  EXPECT_EQ(first, again);
  // The file holds the origin without a trailing slash; the parsed authority text has one.
  EXPECT_EQ(first.authority, std::string(qv_net::kHostedCompanyOrigin) + "/");
  EXPECT_EQ(qv::hex(first.token_sha256), testsupport::sha256_hex(kToken));

  // Logging out removes the file under the enrollment lock; a loaded value keeps working.
  auto held = td::TeamDirectory::load().value();
  // The first call removes the file and answers true. The second finds nothing to remove and
  // answers false, which is not an error.
  EXPECT_EQ(td::TeamDirectory::logout().value(), true);
  EXPECT_EQ(td::TeamDirectory::logout().value(), false);
  EXPECT_FALSE(td::TeamDirectory::load().value());
  EXPECT_TRUE(held->workspaces_with_identity()) << "a value already loaded keeps its copy";

  save_viewer_file(qv_net::kHostedCompanyOrigin, std::string(64, 'f'));
  EXPECT_NE(td::TeamDirectory::load().value()->inventory_source(), first) << "a new token, a new subscription";
}

// Opens the inventory event stream as a WebSocket and reads one scripted message. Both waits have
// a deadline, so a missing message fails the test instead of hanging it. The bearer token is sent
// here as in the list requests, but the capabilities header is not.
TEST(TeamDirectoryEvents, LiveStreamOnTheEventsPathWithoutCapabilities) {
  testsupport::StandInServer server({});
  server.on_websocket("/v2/viewer/events", {.steps = {testsupport::WsStep::send(R"({"version":1,"type":"ready"})")}});
  auto directory = directory_at(server.url());
  auto stream = directory.inventory_events(qv_signal::transport::Deadline::in(testsupport::kEventualLimit));
  ASSERT_TRUE(stream);
  auto event = (*stream)->recv(qv_signal::transport::Deadline::in(testsupport::kEventualLimit));
  ASSERT_TRUE(event && *event);
  EXPECT_EQ(**event, qv_signal::inventory::InventoryEvent::Ready);
  const auto seen = server.requests().at(0);
  EXPECT_EQ(seen.target, "/v2/viewer/events");
  EXPECT_EQ(seen.header("authorization"), "Bearer " + kToken);
  EXPECT_EQ(seen.header("x-quorvel-capabilities"), std::nullopt);
}

// The id becomes one segment of the request path, so "ws/1" or ".." would change which resource is
// addressed. These ids, the empty one and one of 129 characters are refused before anything is
// sent.
TEST_F(TeamDirectoryClient, BadWorkspaceIdsSendNothing) {
  auto directory = directory_at(plain_authority());
  for (const std::string& id : {std::string(), std::string(129, 'w'), std::string("ws/1"), std::string("..")}) {
    auto r = directory.hosts(id);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "invalid Team workspace id") << id;
  }
  EXPECT_TRUE(standin_.service.requests().empty());
}

// A credential the directory does not know is a lasting failure: it counts as rejected and not as
// transient, so repeating the same request is not suggested to the caller.
TEST_F(TeamDirectoryClient, UnknownCredentialIsRejected) {
  auto r = directory_at(plain_authority(), std::string(64, '0')).workspaces_with_identity();
  ASSERT_FALSE(r);
  EXPECT_EQ(outermost(r.error()), "Team viewer registration is no longer authorized");
  EXPECT_TRUE(td::is_rejected_viewer_credential(r.error()));
  EXPECT_FALSE(td::is_transient_directory_error(r.error()));
}

// A valid host list padded with trailing blanks to exactly `bytes`.
std::string host_list_of(std::size_t bytes) {
  // The inner braces around host_record make a JSON array with one element, which is why the
  // success rows expect one host.
  std::string body = json{{"version", 1}, {"workspace_id", "ws-1"}, {"hosts", {host_record("h-1")}}}.dump();
  // Blanks after a JSON value do not change its meaning, so the size can be set exactly. The count
  // must not be smaller than the JSON text, because resize would then cut it.
  body.resize(bytes, ' ');
  return body;
}

// One row of the reply table: the scripted reply and everything expected of the resulting error.
// Replies that are too large, malformed, report an unavailable desktop or never arrive carry no
// status.
struct Reply {
  std::string what;
  StandInReply reply;
  std::string expected;                 // outermost text; empty: the hosts are returned
  std::optional<std::uint16_t> status;  // the DirectoryHttpStatus found in the chain
  // Follows the HTTP status, not the error code: 429, 503 and 599 are transient, and so is a
  // connection closed without a reply, while the rate_limited code under 400 is not.
  bool transient = false;
  // Needs both a 401 and a readable error body. The unauthorized code under 403 gives the same
  // text but is not a rejection, and a 401 with HTML is merely malformed.
  bool rejected = false;
};
// A failing case names itself rather than its bytes.
void PrintTo(const Reply& c, std::ostream* os) { *os << c.what; }

StandInReply error_body(int status, std::string body) { return StandInReply::json(status, std::move(body)); }

// An error body padded with trailing blanks to exactly `bytes`.
std::string offline_code(std::size_t bytes) {
  // The JSON takes 23 bytes, so a size of 8192 adds 8169 blanks.
  std::string body = R"({"code":"host_offline"})";
  body.resize(bytes, ' ');
  return body;
}

class DirectoryReplies : public ::testing::TestWithParam<Reply> {};

TEST_P(DirectoryReplies, StatusBodyAndLimit) {
  const Reply& c = GetParam();
  testsupport::AccountStandIn standin;
  standin.service.script(kHostsPath, {c.reply});
  auto directory = directory_at("http" + standin.plain_directory().substr(2));
  auto r = directory.hosts("ws-1");
  if (c.expected.empty()) {
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->size(), 1u);
    // Success rows end here, because the checks below read an error.
    return;
  }
  ASSERT_FALSE(r);
  const qv::Error& e = r.error();
  EXPECT_EQ(outermost(e), c.expected) << e.to_string();
  const auto* status = e.find<td::DirectoryHttpStatus>();
  EXPECT_EQ(status ? std::optional(status->status) : std::nullopt, c.status) << e.to_string();
  if (status) {
    // When a status is present, the cause has to begin with it, for example "Team directory HTTP
    // 404 ". The blank after the number keeps a longer number from matching.
    EXPECT_EQ(e.cause().find("Team directory HTTP " + std::to_string(status->status) + " "), 0u) << e.to_string();
  }
  // The typed error and its text must appear together: the desktop code gives both under 409 and
  // neither under 400.
  EXPECT_EQ(e.is<qv_net::reach::HostDesktopUnavailable>(), c.expected == qv_net::reach::kHostDesktopUnavailableText);
  EXPECT_EQ(td::is_transient_directory_error(e), c.transient) << e.to_string();
  EXPECT_EQ(td::is_rejected_viewer_credential(e), c.rejected) << e.to_string();
  EXPECT_EQ(standin.service.requests_to(kHostsPath).size(), 1u) << "one request, nothing retried or followed";
}

const std::string kTooLarge = "Team directory response was too large";

// Lists are accepted up to 131072 bytes and refused at 131073, whether the length is declared or
// the body is streamed. Error bodies stop at 8192 bytes, and one byte more replaces the status
// error with the size error. Under 429 and 503 the status wins even over a body far beyond that
// limit.
INSTANTIATE_TEST_SUITE_P(
    Table, DirectoryReplies,
    ::testing::Values(
        Reply{"list of exactly the limit", StandInReply::json(200, host_list_of(131072)), ""},
        Reply{"streamed list of exactly the limit", StandInReply{.status = 200, .body = host_list_of(131072), .chunked = true}, ""},
        Reply{"declared one byte over", StandInReply{.status = 200, .oversize = 131073}, kTooLarge},
        Reply{"streamed one byte over", StandInReply{.status = 200, .oversize = 131073, .chunked = true}, kTooLarge},
        Reply{"201 without body", StandInReply{.status = 201}, kDirectoryMalformed},
        Reply{"204 without body", StandInReply{.status = 204}, kDirectoryMalformed},
        Reply{"not found", error_body(404, R"({"code":"not_found"})"), "the selected Team resource was not found", 404},
        Reply{"desktop unavailable", error_body(409, R"({"code":"desktop_unavailable"})"),
              std::string(qv_net::reach::kHostDesktopUnavailableText)},
        Reply{"desktop code under 400", error_body(400, R"({"code":"desktop_unavailable"})"),
              "Team directory request failed (HTTP 400 Bad Request)", 400},
        Reply{"rate limited, not JSON", error_body(429, "<html>slow down</html>"),
              "Team directory is temporarily rate limited", 429, true},
        Reply{"rate limited, huge body", StandInReply{.status = 429, .oversize = 1 << 20},
              "Team directory is temporarily rate limited", 429, true},
        Reply{"service unavailable", StandInReply{.status = 503, .oversize = 200000},
              "Team directory request failed (HTTP 503 Service Unavailable)", 503, true},
        Reply{"unknown 5xx", error_body(599, "{}"), "Team directory request failed (HTTP 599 <unknown status code>)", 599, true},
        Reply{"unauthorized", error_body(401, R"({"code":"unauthorized"})"),
              "Team viewer registration is no longer authorized", 401, false, true},
        Reply{"401 with HTML", error_body(401, "<html>login</html>"), kDirectoryMalformed},
        Reply{"unauthorized code under 403", error_body(403, R"({"code":"unauthorized"})"),
              "Team viewer registration is no longer authorized", 403},
        Reply{"rate-limit code under 400", error_body(400, R"({"code":"rate_limited"})"),
              "Team directory is temporarily rate limited", 400},
        Reply{"host full with extra fields", error_body(409, R"({"code":"host_full","active":3,"max":3})"),
              "the selected Team host is full", 409},
        Reply{"code null", error_body(403, R"({"code":null})"), "Team directory request failed (HTTP 403 Forbidden)", 403},
        Reply{"code in other case", error_body(409, R"({"code":"Host_Busy"})"),
              "Team directory request failed (HTTP 409 Conflict)", 409},
        Reply{"redirect not followed",
              [] {
                // The body carries an error code of its own, so the expected text together with
                // status 302 shows that this reply was read and its location was not visited.
                StandInReply r = StandInReply::redirect(302, "https://company.quorvel.example/elsewhere");
                r.body = R"({"code":"not_found"})";
                return r;
              }(),
              "the selected Team resource was not found", 302},
        Reply{"error body at its limit", error_body(404, offline_code(8192)), "the selected Team host is offline", 404},
        Reply{"error body over its limit", error_body(404, offline_code(8193)), kTooLarge},
        Reply{"streamed error body over its limit", StandInReply{.status = 404, .body = offline_code(8193), .chunked = true},
              kTooLarge},
        Reply{"closed without reply", StandInReply{.close_without_reply = true}, "contact Team directory", std::nullopt, true}),
    testsupport::NameFromWhat{});

// The reply is held back for 3 s against a limit of 300 ms, so the call must end on its own limit.
// The failure reads like a lost connection and is transient too.
TEST(TeamDirectoryTimeLimit, WholeExchangeWithinTheLimit) {
  testsupport::AccountStandIn standin;
  standin.service.script(kHostsPath, {StandInReply{.status = 200, .delay = 3s}});
  auto directory = directory_at("http" + standin.plain_directory().substr(2));
  // Builds the address of the host list by hand, since the call below takes a URL and its own time
  // limit where hosts() takes an id.
  auto url = directory.authority().append({"v2", "viewer", "workspaces", "ws-1", "hosts"});
  auto r = directory.get_json_with_timeout(url, 300ms, td::kMaxListReplyBytes);
  ASSERT_FALSE(r);
  EXPECT_EQ(outermost(r.error()), "contact Team directory");
  EXPECT_TRUE(td::is_transient_directory_error(r.error()));
}

}  // namespace
