/*
 * Keeps the list of saved connections in a text file of [name] sections with key = value lines,
 * and formats when each was last used. Every change reads the whole list with try_load(), edits it
 * in memory and rewrites the file through write_all(). Entries are identified by target(), not by
 * section name. Nothing here locks the file between the read and the write, so callers that change
 * it at the same time can overwrite each other's edits.
 */
#include "qv_stream/connections.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <cstdio>

#include "qv/private_file.hpp"
#include "qv/text.hpp"
#include "qv_stream/clientconf.hpp"
#include "qv_stream/configdir.hpp"
#include "qv_stream/settings.hpp"

namespace qv_stream::connections {

namespace {

namespace fs = std::filesystem;
namespace pf = qv::private_file;

constexpr std::string_view kFileName = "connections";
// Followed by the writer's pid: a killed writer's leftover is known by it.
constexpr std::string_view kTempPrefix = ".connections.tmp-";
constexpr std::string_view kHeader =
    "# Quorvel connections. Edited by the connection window, and safe to\n"
    "# edit by hand.\n"
    "#\n"
    "# host      a name the signalling directory resolves\n"
    "# address   ip:port for a machine the directory does not know\n"
    "# fingerprint  the certificate approved for that address\n"
    "# scale     actual | fit\n";
static_assert(kHeader.size() == 283, "the fixed comment block is 283 bytes");

// Never through a link; any owner and mode (it is the user's own hand-editable file).
constexpr pf::FileRule kReadRule{.max_bytes = kMaxConnectionsFileBytes, .forbidden_bits = 0, .require_owner = false};

qv::Result<fs::path> file_path() {
  auto p = configdir::file(kFileName);
  if (!p) return qv::fail_io(qv::IoKind::NotFound, "configuration directory unavailable");
  return *p;
}

// Sets one member from a parsed line; a repeated key overrides the earlier one. Unknown keys are
// ignored, and as render() writes only known members, they are gone after the next save, like
// comments added by hand.
void apply(Connection& c, std::string_view key, std::string_view value) {
  const auto text = [&](std::optional<std::string>& member) { member = std::string(value); };
  const auto number = [&](std::optional<std::uint64_t>& member) {
    auto n = qv::text::parse_unsigned(value, UINT64_MAX);
    // An unparsable number clears the member, even if an earlier line had set it.
    member = n ? std::optional<std::uint64_t>(*n) : std::nullopt;
  };
  if (key == "host") {
    text(c.host);
  } else if (key == "address") {
    text(c.address);
  } else if (key == "model") {
    text(c.model);
  } else if (key == "seen-address") {
    text(c.seen_address);
  } else if (key == "seen-fingerprint") {
    text(c.seen_fingerprint);
  } else if (key == "fingerprint") {
    // A malformed fingerprint is skipped and leaves any earlier value in place, unlike the keys
    // below, where a bad value clears the member. Lower case gives equal fingerprints one
    // spelling.
    if (clientconf::valid_fingerprint(value)) c.fingerprint = qv::text::ascii_lower(value);
  } else if (key == "scale") {
    c.scale = value == "fit" ? std::optional(Scale::Fit) : value == "actual" ? std::optional(Scale::Actual) : std::nullopt;
  } else if (key == "fullscreen") {
    c.fullscreen = value == "true" ? std::optional(true) : value == "false" ? std::optional(false) : std::nullopt;
  } else if (key == "display") {
    number(c.display);
  } else if (key == "last") {
    number(c.last);
  }
}

std::uint64_t unix_seconds(const qv::Clock& clock) {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(clock.wall_now().time_since_epoch()).count();
  // A clock set before 1970 gives 0, as the cast would turn a negative count into a huge one.
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

std::tm local(std::time_t t) {
  std::tm tm{};
  ::localtime_r(&t, &tm);
  return tm;
}

bool same_day(const std::tm& a, const std::tm& b) {
  return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday;
}

}  // namespace

// The identity used by find, upsert, touch and remove: host first, then address, then the section
// name. Changing the host of an entry therefore makes it a different one to them.
const std::string& Connection::target() const {
  if (host) return *host;
  if (address) return *address;
  return name;
}

std::vector<Connection> parse(std::string_view text) {
  std::vector<Connection> out;
  for (std::string_view raw : settings::split_lines(text)) {
    const std::string_view line = qv::text::trim(raw);
    if (line.empty() || line.front() == '#') continue;
    // The length check keeps a lone "[" from passing as both brackets. "[ Office ]" gives the name
    // "Office".
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      out.push_back(Connection{.name = std::string(qv::text::trim(line.substr(1, line.size() - 2)))});
      continue;
    }
    const std::size_t eq = line.find('=');
    // Settings above the first section have no entry to go to and are ignored.
    if (out.empty() || eq == std::string_view::npos) continue;
    apply(out.back(), qv::text::trim(line.substr(0, eq)), qv::text::trim(line.substr(eq + 1)));
  }
  return out;
}

// Produces text that parse() reads back, with the fixed header on top and unset members left out.
std::string render(const std::vector<Connection>& entries) {
  std::string out(kHeader);
  const auto line = [&out](std::string_view key, std::string_view value) {
    out.append(key).append(" = ").append(value).append("\n");
  };
  const auto text = [&line](std::string_view key, const std::optional<std::string>& member) {
    if (member) line(key, *member);
  };
  const auto number = [&line](std::string_view key, const std::optional<std::uint64_t>& member) {
    if (member) line(key, std::to_string(*member));
  };
  for (const Connection& c : entries) {
    const std::string_view name = qv::text::trim(c.name);
    // An entry with a blank name is dropped along with its settings.
    if (name.empty()) continue;
    out.append("\n[").append(name).append("]\n");
    text("host", c.host);
    text("address", c.address);
    text("fingerprint", c.fingerprint);
    if (c.scale) line("scale", *c.scale == Scale::Fit ? "fit" : "actual");
    if (c.fullscreen) line("fullscreen", *c.fullscreen ? "true" : "false");
    number("display", c.display);
    number("last", c.last);
    text("seen-address", c.seen_address);
    text("seen-fingerprint", c.seen_fingerprint);
    text("model", c.model);
  }
  return out;
}

// Only a missing file counts as an empty list. Other failures are returned, so that a caller about
// to save does not replace an unreadable file with a nearly empty one.
qv::Result<std::vector<Connection>> try_load() {
  auto path = file_path();
  if (!path) return std::unexpected(path.error());
  auto bytes = pf::read(*path, kReadRule);
  if (!bytes) {
    const auto* io = bytes.error().find<qv::IoError>();
    if (io && io->os_errno == ENOENT) return std::vector<Connection>{};
    return std::unexpected(std::move(bytes.error()).context("read saved connections", UnreadableFile{path->string()}));
  }
  if (!qv::text::valid_utf8(*bytes))
    return qv::fail(qv::Error::io(qv::IoKind::InvalidData, "stream did not contain valid UTF-8")
                        .context("read saved connections", UnreadableFile{path->string(), true}));
  return parse(*bytes);
}

// Hides every read error behind an empty list, so it suits lookups but must not feed write_all().
std::vector<Connection> load() { return try_load().value_or(std::vector<Connection>{}); }

std::optional<Connection> find(std::string_view target) {
  // Moving the match out is fine because the list is a temporary owned by this loop.
  for (Connection& c : load())
    if (c.target() == target) return std::move(c);
  return std::nullopt;
}

// Replaces the first entry with the same target as a whole: members unset in the new connection
// are lost, not kept from the old one.
qv::Status upsert(const Connection& connection) {
  auto entries = try_load();
  if (!entries) return std::unexpected(entries.error());
  auto it = std::find_if(entries->begin(), entries->end(),
                         [&](const Connection& c) { return c.target() == connection.target(); });
  if (it != entries->end()) {
    *it = connection;
  } else {
    entries->push_back(connection);
  }
  return write_all(*entries);
}

qv::Status touch(std::string_view target, const qv::Clock& clock) {
  auto entries = try_load();
  if (!entries) return std::unexpected(entries.error());
  const std::uint64_t now = unix_seconds(clock);
  auto it = std::find_if(entries->begin(), entries->end(), [&](const Connection& c) { return c.target() == target; });
  if (it != entries->end()) {
    it->last = now;
  } else {
    // With host set to the target, the next touch() or find() for it matches this entry.
    entries->push_back(Connection{.name = std::string(target), .host = std::string(target), .last = now});
  }
  return write_all(*entries);
}

qv::Result<bool> remove(std::string_view target) {
  auto entries = try_load();
  if (!entries) return std::unexpected(entries.error());
  // Erases every entry with this target. If there was none, the file is not rewritten.
  if (std::erase_if(*entries, [&](const Connection& c) { return c.target() == target; }) == 0) return false;
  if (auto st = write_all(*entries); !st) return std::unexpected(st.error());
  return true;
}

// Replaces the whole file with the given entries, creating its directory if needed.
qv::Status write_all(const std::vector<Connection>& entries) {
  auto path = file_path();
  if (!path) return std::unexpected(path.error());
  struct stat st{};
  // lstat looks at the link itself, where stat would follow it. A file that does not exist yet
  // makes the call fail and passes the check.
  if (::lstat(path->c_str(), &st) == 0 && S_ISLNK(st.st_mode))
    return qv::fail_io(qv::IoKind::InvalidInput, "refusing to replace a connections symlink");
  std::error_code ec;
  fs::create_directories(path->parent_path(), ec);
  if (ec) return qv::fail_errno(ec.value(), "create " + path->parent_path().string());
  // Leftovers of killed writers only gather; failing to clear them is no reason to fail the save.
  (void)pf::remove_stale_temps(path->parent_path(), kTempPrefix);
  // The temporary file goes in the target's own directory, because a rename is atomic only within
  // one filesystem.
  auto tmp = pf::pid_temp_path(path->parent_path(), kTempPrefix);
  if (!tmp) return std::unexpected(tmp.error().context("save connections"));
  auto written = pf::write_atomic(*path, render(entries), {.mode = 0666, .temp_path = *tmp, .keep_target_mode = true});
  if (!written) return std::unexpected(written.error().context("save connections"));
  return {};
}

std::optional<LastUse> last_use_in(std::optional<std::uint64_t> last, const qv::Clock& clock) {
  if (!last) return std::nullopt;
  const std::uint64_t now = unix_seconds(clock);
  const std::tm then = local(static_cast<std::time_t>(*last));
  LastUse use{.year = then.tm_year + 1900,
              .month = then.tm_mon + 1,
              .day_of_month = then.tm_mday,
              .hour = then.tm_hour,
              .minute = then.tm_min};
  // Days are compared as local calendar dates, not as elapsed time: a use at 23:50 seen at 00:10
  // is Yesterday, though only 20 minutes old. The subtraction is guarded because now is unsigned
  // and would wrap below 86400.
  if (same_day(then, local(static_cast<std::time_t>(now))))
    use.day = LastUse::Day::Today;
  else if (same_day(then, local(static_cast<std::time_t>(now >= 86400 ? now - 86400 : 0))))
    use.day = LastUse::Day::Yesterday;
  return use;
}

std::string describe(const LastUse& use) {
  // Hours 0 and 12 both show as 12, so 0:05 becomes "12:05 AM" and 13:05 becomes "1:05 PM".
  const int hour12 = use.hour % 12 == 0 ? 12 : use.hour % 12;
  char time[32];
  std::snprintf(time, sizeof time, "%d:%02d %s", hour12, use.minute, use.hour < 12 ? "AM" : "PM");
  switch (use.day) {
    case LastUse::Day::Today: return std::string("Today ") + time;
    case LastUse::Day::Yesterday: return std::string("Yesterday ") + time;
    case LastUse::Day::Dated: break;
  }
  // Month comes first and the year keeps two digits: 3 July 2024 at 13:05 gives "7/3/24 1:05 PM".
  char date[96];
  std::snprintf(date, sizeof date, "%d/%d/%02d %s", use.month, use.day_of_month, use.year % 100, time);
  return date;
}

// Gives an empty string for a connection that has no recorded use.
std::string describe_in(std::optional<std::uint64_t> last, const qv::Clock& clock) {
  const std::optional<LastUse> use = last_use_in(last, clock);
  return use ? describe(*use) : "";
}

}  // namespace qv_stream::connections
