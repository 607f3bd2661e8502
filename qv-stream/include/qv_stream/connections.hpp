// The saved connections: computers the user reached by name or address, kept in
// "connections" in the configuration directory as hand-editable sections.
// Every change loads the whole file, edits the list and replaces the file atomically
// (never through a link). A file that cannot be read or decoded is never rewritten:
// the change fails instead. No locks: two concurrent writers can lose one change.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/clock.hpp"
#include "qv/error.hpp"

namespace qv_stream::connections {

enum class Scale { Fit, Actual };

struct Connection {
  std::string name;
  std::optional<std::string> host;         // a name the signalling directory resolves
  std::optional<std::string> address;      // "ip:port" the directory does not know
  std::optional<std::string> fingerprint;  // 64 lower-case hex, approved for `address`
  std::optional<Scale> scale;
  std::optional<bool> fullscreen;
  std::optional<std::uint64_t> display;
  std::optional<std::uint64_t> last;  // Unix seconds of the last connection
  std::optional<std::string> seen_address;
  std::optional<std::string> seen_fingerprint;
  std::optional<std::string> model;

  // What entries are looked up by: host, else address, else name.
  const std::string& target() const;
  bool operator==(const Connection&) const = default;
};

inline constexpr std::size_t kMaxConnectionsFileBytes = 1 << 20;

// The file's text form (parse is lenient: unknown keys and malformed values are skipped).
std::vector<Connection> parse(std::string_view text);
std::string render(const std::vector<Connection>& entries);

// Carried by a failed read of the file, so the failure can be named by the file's path
// whatever its cause says.
struct UnreadableFile {
  std::string path;
  bool not_utf8 = false;  // read whole, but its bytes are not UTF-8 text
};

// The entries in file order; a missing file is an empty list; a link, a non-regular or
// oversized file, text that is not UTF-8 or an I/O failure is an error (with
// UnreadableFile once the file's path is known).
qv::Result<std::vector<Connection>> try_load();
// try_load with every failure shown as an empty list (the computers list).
std::vector<Connection> load();
// First entry whose target equals `target` (exact), or none (also when unreadable).
std::optional<Connection> find(std::string_view target);

// Replaces the first entry with the same target, else appends.
qv::Status upsert(const Connection& connection);
// Sets `last` to now on the first entry of `target`, else appends {target, host=target}.
qv::Status touch(std::string_view target, const qv::Clock& clock = qv::system_clock());
// Drops every entry of `target`; true when the file was rewritten (something matched).
qv::Result<bool> remove(std::string_view target);
// Replaces the whole file.
qv::Status write_all(const std::vector<Connection>& entries);

// A last connection as the computers list says it: today, yesterday or on its date, at
// its local wall-clock time. The words are the reader's to choose.
struct LastUse {
  enum class Day : std::uint8_t { Today, Yesterday, Dated };
  Day day = Day::Dated;
  int year = 0, month = 0, day_of_month = 0;  // the local date; month 1-12
  int hour = 0, minute = 0;                   // the local time; hour 0-23
  bool operator==(const LastUse&) const = default;
};
// `last` (Unix seconds) in local time against the clock's now; none when unset.
std::optional<LastUse> last_use_in(std::optional<std::uint64_t> last, const qv::Clock& clock = qv::system_clock());
// "Today 3:05 PM", "Yesterday 12:00 AM", "3/7/25 9:41 AM"; in English.
std::string describe(const LastUse& use);
// describe(last_use_in(...)); "" when unset.
std::string describe_in(std::optional<std::uint64_t> last, const qv::Clock& clock = qv::system_clock());

}  // namespace qv_stream::connections
