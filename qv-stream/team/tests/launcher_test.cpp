/*
 * Checks how four row builders turn saved connections, announced hosts, registered hosts and team
 * hosts into the rows of a launcher list. A case names its builder, fills the input vectors and
 * lists the expected lines; the test body calls that builder with a clock fixed at noon, flattens
 * each row to text through describe and compares the two lists whole, so order and number of rows
 * count as well. Small helpers build the inputs and can be nested, which keeps a case down to the
 * fields it is about. The time zone has to be set before the first case runs, because the rows
 * contain local times.
 */
#include "qv_stream/launcher.hpp"

#include <stdlib.h>
#include <time.h>

#include <array>
#include <string>

#include <gtest/gtest.h>

#include "testsupport/manual_clock.hpp"
#include "testsupport/test_names.hpp"

namespace ln = qv_stream::launcher;
namespace td = qv_stream::team_directory;
using qv_signal::HostInfo;
using qv_signal::login::RegisteredHost;
using qv_stream::connections::Connection;
using namespace std::chrono_literals;

namespace {

// 2026-03-07 12:00:00 UTC.
constexpr std::int64_t kNowSeconds = 1772884800;
// Guest expiry is given in milliseconds, while last-connected times are in seconds.
constexpr std::int64_t kNowMs = kNowSeconds * 1000;
// 09:00 UTC on the same day, shown as "Today 9:00 AM". Taking off another 86400 seconds gives
// "Yesterday 9:00 AM".
constexpr std::uint64_t kThisMorning = kNowSeconds - 3 * 3600;
const std::string kLauncherFp(64, 'a');
// Differs from the other fingerprint in its first two characters, the only ones describe prints,
// so "aa" or "bb" in a line tells which certificate the row would dial with.
const std::string kSeenFp(64, 'b');

// One line as text, so a case lists what it expects line by line:
// key 'label' address status dial [online] [hosted] [os] [last] [guest=ms]
std::string describe(const ln::Row& row) {
  // Indexed by the numeric value of the status kind, so the names must stay in the order of the
  // enum; a kind inserted in the middle would shift every name after it.
  static constexpr std::array<const char*, 12> kStatus = {
      "Online", "OnlineWithViewers", "Offline", "DesktopUnavailable", "Busy", "Full", "UpdateRequired",
      "ViewOnly", "StatusUnavailable", "PlanLimit", "GuestAccessExpired", "SavedAddress"};
  static constexpr std::array<const char*, 4> kOs = {"MacOs", "Linux", "Windows", "Other"};
  // A missing address is printed as "-", so it stays visible in the expected line.
  std::string out = row.key + " '" + row.label + "' " + (row.address.empty() ? "-" : row.address) + " ";
  out += kStatus[static_cast<std::size_t>(row.status.kind)];
  // The count appears for this kind only. Case b, with three active viewers, reads
  // OnlineWithViewers(3), while case a, with zero, is plain Online.
  if (row.status.kind == ln::RowStatus::Kind::OnlineWithViewers) out += "(" + std::to_string(row.status.viewers) + ")";
  if (row.status.kind == ln::RowStatus::Kind::Full) {
    // An unknown count prints as "?", which keeps it distinct from zero: a full host with four
    // active clients and no known maximum reads Full(4/?).
    auto n = [](const std::optional<std::uint32_t>& v) { return v ? std::to_string(*v) : std::string("?"); };
    out += "(" + n(row.status.active) + "/" + n(row.status.max) + ")";
  }
  // A row without a dial target is listed but offers no way to connect, and this is independent of
  // the status: r4 is Online and still no-dial because its connection name is empty.
  if (!row.dial) {
    out += " no-dial";
  } else if (auto* named = std::get_if<ln::Dial::Named>(&row.dial->via)) {
    out += " named(" + named->host + ")";
  } else if (auto* address = std::get_if<ln::Dial::Address>(&row.dial->via)) {
    out += " address(" + address->address + "," + address->fingerprint.substr(0, 2) + ")";
  } else {
    // The last alternative is taken without a test. If another way to dial were added, std::get
    // would throw here until it got its own branch.
    const auto& team = std::get<ln::Dial::Team>(row.dial->via);
    out += " team(" + team.workspace_id + "," + team.host_id + ")";
  }
  // Set where a saved address has no approved certificate, neither its own nor a seen one the
  // builder falls back to. Such rows are no-dial as well.
  if (row.unpinned) out += " unpinned";
  if (row.online) out += " online";
  if (row.hosted) out += " hosted";
  // Other is not printed, so an unrecognised system shows as a missing word. The match is
  // case-sensitive: "macos" gives MacOs, while "macOS" in r5 and g gives nothing.
  if (row.os != ln::OsKind::Other) out += std::string(" ") + kOs[static_cast<std::size_t>(row.os)];
  if (!row.last_connected.empty()) out += " [" + row.last_connected + "]";
  // Tests for presence, not for a nonzero value, so a guest without an expiry time still shows
  // guest=0.
  if (row.guest_expires_at) out += " guest=" + std::to_string(*row.guest_expires_at);
  return out;
}

Connection saved(std::string name, std::optional<std::string> host, std::optional<std::string> address = {},
                 std::optional<std::string> fingerprint = {}) {
  Connection c;
  c.name = std::move(name);
  c.host = std::move(host);
  c.address = std::move(address);
  c.fingerprint = std::move(fingerprint);
  return c;
}
Connection seen(Connection c, std::string address, std::string fingerprint) {
  c.seen_address = std::move(address);
  c.seen_fingerprint = std::move(fingerprint);
  return c;
}
// Takes and returns the connection by value, like seen, so that calls can be wrapped around each
// other inside a table entry.
Connection last(Connection c, std::uint64_t when) {
  c.last = when;
  return c;
}
HostInfo announced(std::string name, std::string media_addr) {
  HostInfo h;
  h.name = std::move(name);
  h.media_addr = std::move(media_addr);
  h.fingerprint = kLauncherFp;
  return h;
}
// The online state has three values: an absent one becomes StatusUnavailable, not Offline. A host
// that is not permitted becomes PlanLimit even when it is online, as r1 shows, and loses its
// online mark too.
RegisteredHost registered(std::string id, std::string name, std::optional<std::string> connection_name,
                          std::optional<bool> online, bool permitted = true, std::optional<std::string> os = {}) {
  return RegisteredHost{std::move(id), std::move(name), std::move(connection_name), online, permitted, std::nullopt,
                        std::move(os)};
}
// The name is derived from the id, so "a" is listed as 'Host a'. Control is the default because
// View alone turns an online, joinable host into ViewOnly without a dial target, as in case c.
td::Host team_host(std::string id, td::StatusResponse status, td::PermissionResponse permission = td::PermissionResponse::Control) {
  td::Host h;
  h.id = std::move(id);
  h.name = "Host " + h.id;
  h.status = status;
  h.permission = permission;
  return h;
}
// Edits a copy in the middle of an expression. The callable must take its host by reference, or
// its changes would be lost.
template <class F>
td::Host with(td::Host h, F change) {
  change(h);
  return h;
}
// Expiry is inclusive: a time equal to now has already expired, and one millisecond later is still
// valid. A guest with no time at all counts as expired, and that hides the host's own status,
// which is Busy in g2.
td::Host guest(td::Host h, std::optional<std::int64_t> expires_at) {
  h.access_kind = td::AccessKind::Guest;
  h.access_expires_at = expires_at;
  return h;
}

enum class Builder { Rows, Hosted, Registered, Team };

// Holds inputs for all builders at once. A builder reads only the vectors passed to it in the
// switch, so the others stay empty in a case.
struct LauncherCase {
  std::string what;
  Builder builder;
  std::vector<Connection> saved;
  std::vector<HostInfo> announced;
  std::vector<RegisteredHost> registered;
  std::vector<td::Host> hosts;
  // One text per row, in list order. Saved or registered entries come first and whatever was not
  // matched to them follows.
  std::vector<std::string> expected;
};
// A failing case names itself rather than its bytes.
void PrintTo(const LauncherCase& c, std::ostream* os) { *os << c.what; }

class RowBuilders : public ::testing::TestWithParam<LauncherCase> {
 protected:
  // Runs once, before the first case. The variable belongs to the whole process and remains set
  // after the suite; tzset makes the C library read it again.
  static void SetUpTestSuite() {
    // The last-connected words are in local time.
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
};

TEST_P(RowBuilders, LinesAsTheListShowsThem) {
  const LauncherCase& c = GetParam();
  testsupport::ManualClock clock;
  // Must come before the builders run, since they use this time for the Today and Yesterday words
  // and for guest expiry.
  clock.set_wall(std::chrono::system_clock::time_point(std::chrono::seconds(kNowSeconds)));
  std::vector<ln::Row> lines;
  // There is no default branch, so a compiler can warn about a builder that is not handled here.
  switch (c.builder) {
    case Builder::Rows: lines = ln::rows(c.saved, c.announced, clock); break;
    // Takes the same inputs as Rows but treats an absent host differently: Rows says Offline and
    // dials the saved address, this one says StatusUnavailable and offers no dial.
    case Builder::Hosted: lines = ln::hosted_rows(c.saved, c.announced, clock); break;
    // A saved entry matching a registered host by connection name or by plain name is folded into
    // that row and lends it its last-connected time. Saved entries with only a name, such as
    // Printer, are left out.
    case Builder::Registered: lines = ln::registered_rows(c.saved, c.registered, clock); break;
    // The workspace id passed here shows up in both the row key and the dial target.
    case Builder::Team: lines = ln::team_rows("ws-1", c.hosts, clock); break;
  }
  std::vector<std::string> got;
  for (const auto& line : lines) got.push_back(describe(line));
  EXPECT_EQ(got, c.expected);
}

using St = td::StatusResponse;

// In the company case, Online alone is not enough to dial: can_join must be set too, so host a has
// no target. The reason desktop_unavailable counts only for an offline host and only in lowercase,
// so f becomes DesktopUnavailable while g stays Offline and h stays Busy. UpdateRequired blocks
// dialling even with can_join set. GoogleTest needs a distinct name for each case, so no two
// descriptions should lead to the same one.
INSTANTIATE_TEST_SUITE_P(
    Table, RowBuilders,
    ::testing::Values(
        LauncherCase{"rows of nothing", Builder::Rows, {}, {}, {}, {}, {}},
        LauncherCase{"hosted rows of nothing", Builder::Hosted, {}, {}, {}, {}, {}},
        LauncherCase{"registered rows of nothing", Builder::Registered, {}, {}, {}, {}, {}},
        LauncherCase{"team rows of nothing", Builder::Team, {}, {}, {}, {}, {}},
        LauncherCase{"saved host announced",
             Builder::Rows,
             {last(saved("Office", "office-mac", "10.0.0.9:7000", kLauncherFp), kThisMorning)},
             {announced("office-mac", "10.0.0.5:7000"), announced("lab", "10.0.0.6:7000")},
             {},
             {},
             {"saved:office-mac 'Office' 10.0.0.5:7000 Online named(office-mac) online [Today 9:00 AM]",
              "announced:lab 'lab' 10.0.0.6:7000 Online named(lab) online"}},
        LauncherCase{"announced at a saved address",
             Builder::Rows,
             {saved("NAS", std::nullopt, "10.0.0.6:7000", kLauncherFp)},
             {announced("lab", "10.0.0.6:7000")},
             {},
             {},
             {"saved:10.0.0.6:7000 'NAS' 10.0.0.6:7000 SavedAddress address(10.0.0.6:7000,aa)"}},
        LauncherCase{"saved name only",
             Builder::Rows,
             {last(saved("Printer", std::nullopt), kThisMorning - 86400)},
             {},
             {},
             {},
             {"saved:Printer 'Printer' - SavedAddress no-dial [Yesterday 9:00 AM]"}},
        LauncherCase{"saved address with no certificate approved for it",
             Builder::Rows,
             {saved("Pi", std::nullopt, "10.0.0.7:7000"), saved("Den", "den-pc", "10.0.0.8:7000")},
             {},
             {},
             {},
             {"saved:10.0.0.7:7000 'Pi' - SavedAddress no-dial unpinned",
              "saved:den-pc 'Den' - Offline no-dial unpinned"}},
        LauncherCase{"saved address falls back to the seen one",
             Builder::Rows,
             {seen(saved("Pi", std::nullopt, "10.0.0.7:7000"), "10.0.0.8:7000", kSeenFp)},
             {},
             {},
             {},
             {"saved:10.0.0.7:7000 'Pi' 10.0.0.8:7000 SavedAddress address(10.0.0.8:7000,bb)"}},
        LauncherCase{"saved host not announced, self-hosted",
             Builder::Rows,
             {saved("Office", "office-mac", "10.0.0.9:7000", kLauncherFp)},
             {announced("lab", "10.0.0.6:7000")},
             {},
             {},
             {"saved:office-mac 'Office' 10.0.0.9:7000 Offline address(10.0.0.9:7000,aa)",
              "announced:lab 'lab' 10.0.0.6:7000 Online named(lab) online"}},
        LauncherCase{"saved host not announced, hosted",
             Builder::Hosted,
             {saved("Office", "office-mac", "10.0.0.9:7000", kLauncherFp), saved("Pi", std::nullopt, "10.0.0.7:7000", kLauncherFp)},
             {announced("lab", "10.0.0.6:7000")},
             {},
             {},
             {"hosted:office-mac 'Office' 10.0.0.9:7000 StatusUnavailable no-dial hosted",
              "saved:10.0.0.7:7000 'Pi' 10.0.0.7:7000 SavedAddress address(10.0.0.7:7000,aa)",
              "hosted:lab 'lab' 10.0.0.6:7000 Online named(lab) online hosted"}},
        LauncherCase{"saved host announced, hosted",
             Builder::Hosted,
             {saved("Office", "office-mac")},
             {announced("office-mac", "10.0.0.5:7000")},
             {},
             {},
             {"hosted:office-mac 'Office' 10.0.0.5:7000 Online named(office-mac) online hosted"}},
        LauncherCase{"registered hosts then saved addresses",
             Builder::Registered,
             {saved("Printer", std::nullopt), seen(saved("Pi", std::nullopt, "10.0.0.7:7000"), "10.0.0.8:7000", kSeenFp),
              saved("NAS", std::nullopt, "10.0.0.6:7000", kLauncherFp), last(saved("Den", "den-pc"), kThisMorning)},
             {},
             {registered("r1", "Studio", "studio-mac", true, /*permitted=*/false, "macos"),
              registered("r2", "Den PC", "den-pc", true, true, "windows"),
              registered("r3", "Cabin", std::nullopt, std::nullopt),
              registered("r4", "Garage", "", true, true, "linux"),
              registered("r5", "Attic", "attic", false, true, "macOS")},
             {},
             {"registered:r1 'Studio' studio-mac PlanLimit no-dial hosted MacOs",
              "registered:r2 'Den PC' den-pc Online named(den-pc) online hosted Windows [Today 9:00 AM]",
              "registered:r3 'Cabin' - StatusUnavailable no-dial hosted",
              "registered:r4 'Garage' - Online no-dial online hosted Linux",
              "registered:r5 'Attic' attic Offline no-dial hosted",
              "saved:10.0.0.7:7000 'Pi' 10.0.0.7:7000 SavedAddress no-dial unpinned",
              "saved:10.0.0.6:7000 'NAS' 10.0.0.6:7000 SavedAddress address(10.0.0.6:7000,aa)"}},
        LauncherCase{"registered host found by its name",
             Builder::Registered,
             {last(saved("Old", "Cabin"), kThisMorning)},
             {},
             {registered("r3", "Cabin", "cabin-1", true)},
             {},
             {"registered:r3 'Cabin' cabin-1 Online named(cabin-1) online hosted [Today 9:00 AM]"}},
        LauncherCase{"guest expiry around now",
             Builder::Team,
             {},
             {},
             {},
             {guest(with(team_host("g0", St::Online), [](td::Host& h) { h.can_join = true; }), kNowMs),
              guest(with(team_host("g1", St::Online), [](td::Host& h) { h.can_join = true; }), kNowMs + 1),
              guest(team_host("g2", St::Busy), std::nullopt)},
             {"team:ws-1:g0 'Host g0' - GuestAccessExpired no-dial hosted guest=" + std::to_string(kNowMs),
              "team:ws-1:g1 'Host g1' - Online team(ws-1,g1) online hosted guest=" + std::to_string(kNowMs + 1),
              "team:ws-1:g2 'Host g2' - GuestAccessExpired no-dial hosted guest=0"}},
        LauncherCase{"company hosts by status",
             Builder::Team,
             {},
             {},
             {},
             {with(team_host("a", St::Online), [](td::Host& h) { h.active_count = 0; h.can_join = false; }),
              with(team_host("b", St::Online), [](td::Host& h) { h.active_count = 3; h.can_join = true; h.public_id = "123456789012"; }),
              with(team_host("c", St::Online, td::PermissionResponse::View), [](td::Host& h) { h.can_join = true; }),
              with(team_host("d", St::Full), [](td::Host& h) { h.active_count = 4; }),
              with(team_host("e", St::Full), [](td::Host& h) { h.active_count = 4; h.max_clients = 4; }),
              with(team_host("f", St::Offline), [](td::Host& h) { h.unavailable_reason = "desktop_unavailable"; h.operating_system = "windows"; }),
              with(team_host("g", St::Offline), [](td::Host& h) { h.unavailable_reason = "Desktop_Unavailable"; h.operating_system = "macOS"; }),
              with(team_host("h", St::Busy), [](td::Host& h) { h.unavailable_reason = "desktop_unavailable"; h.operating_system = "macos"; }),
              with(team_host("i", St::UpdateRequired), [](td::Host& h) { h.can_join = true; h.operating_system = "linux"; }),
              with(team_host("j", St::Online), [](td::Host& h) { h.access_kind = td::AccessKind::Member; h.can_join = true; })},
             {"team:ws-1:a 'Host a' - Online no-dial online hosted",
              "team:ws-1:b 'Host b' 123456789012 OnlineWithViewers(3) team(ws-1,b) online hosted",
              "team:ws-1:c 'Host c' - ViewOnly no-dial online hosted",
              "team:ws-1:d 'Host d' - Full(4/?) no-dial online hosted",
              "team:ws-1:e 'Host e' - Full(4/4) no-dial online hosted",
              "team:ws-1:f 'Host f' - DesktopUnavailable no-dial hosted Windows",
              "team:ws-1:g 'Host g' - Offline no-dial hosted",
              "team:ws-1:h 'Host h' - Busy no-dial hosted MacOs",
              "team:ws-1:i 'Host i' - UpdateRequired no-dial hosted Linux",
              "team:ws-1:j 'Host j' - Online team(ws-1,j) online hosted"}}),
    testsupport::NameFromWhat{});

}  // namespace
