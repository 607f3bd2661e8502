// The lines of the computers list: saved connections merged with the hosts a signalling
// directory announces (self-hosted or hosted), the account's registered hosts, and the
// hosts of one company workspace, each with its status and how it connects. The builders
// are pure: they read their arguments, the given clock and the local time zone, keep
// nothing and cannot fail; the shell calls them on every frame. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qv/clock.hpp"
#include "qv_signal/login_account.hpp"
#include "qv_signal/messages.hpp"
#include "qv_stream/connections.hpp"
#include "qv_stream/team_directory_records.hpp"

namespace qv_stream::launcher {

// How a line connects.
struct Dial {
  // Through the configured signalling directory, to the host announced under this name.
  struct Named {
    std::string host;
    bool operator==(const Named&) const = default;
  };
  // Straight to "ip:port", accepting only the certificate with this fingerprint.
  struct Address {
    std::string address;
    std::string fingerprint;
    bool operator==(const Address&) const = default;
  };
  // To a company host through the Team directory.
  struct Team {
    std::string workspace_id;
    std::string host_id;
    bool operator==(const Team&) const = default;
  };
  std::variant<Named, Address, Team> via;
  bool operator==(const Dial&) const = default;
};

struct RowStatus {
  enum class Kind {
    Online,
    OnlineWithViewers,  // `viewers` above 0
    Offline,
    DesktopUnavailable,
    Busy,
    Full,  // `active` and `max` when the host reported them
    UpdateRequired,
    ViewOnly,
    StatusUnavailable,
    PlanLimit,
    GuestAccessExpired,
    SavedAddress,
  };
  Kind kind = Kind::Offline;
  std::uint32_t viewers = 0;
  std::optional<std::uint32_t> active;
  std::optional<std::uint32_t> max;
  bool operator==(const RowStatus&) const = default;
};

enum class OsKind { MacOs, Linux, Windows, Other };
// "macos", "linux" and "windows" exactly; anything else, or none, is Other.
OsKind os_kind(const std::optional<std::string>& operating_system);

struct Row {
  // Only on a company host reached as a guest: its access expiry in ms (0 when it had none).
  std::optional<std::int64_t> guest_expires_at;
  std::optional<Dial> dial;  // none when the line cannot connect now
  // "saved:", "announced:", "hosted:" or "registered:" + id, or "team:" + workspace + ":" + id.
  // Not unique: two saved entries naming one host give two lines with one key.
  std::string key;
  std::string label;
  std::string id;
  std::string address;         // the secondary text; empty when there is none
  std::string last_connected;  // in English; empty when unknown
  std::optional<connections::LastUse> last_use;  // the same, for a page to say in its language
  RowStatus status;
  bool online = false;
  // A computer of the hosted service rather than an editable saved entry.
  bool hosted = false;
  OsKind os = OsKind::Other;
  // An address is saved for it, but no certificate was approved for that address: it is
  // not dialled there until one is.
  bool unpinned = false;
  bool operator==(const Row&) const = default;
};

// A certificate seen for a typed address and not yet trusted; the shell holds at most one.
struct Unapproved {
  std::string address;      // the typed "ip:port"; it also names the entry trusting saves
  std::string fingerprint;  // 64 lowercase hexadecimal characters
  bool first = false;       // no saved entry of that name held a fingerprint before
};

using connections::Connection;

// Saved connections (file order) merged with a self-hosted directory's announced hosts.
std::vector<Row> rows(std::span<const Connection> saved, std::span<const qv_signal::HostInfo> announced,
                      const qv::Clock& clock = qv::system_clock());
// The same under a hosted directory: its hosts are keyed "hosted:", and a saved host name
// it does not announce can no longer be dialled by its saved address.
std::vector<Row> hosted_rows(std::span<const Connection> saved, std::span<const qv_signal::HostInfo> announced,
                             const qv::Clock& clock = qv::system_clock());
// The account's registered hosts (profile order), then the saved addresses.
std::vector<Row> registered_rows(std::span<const Connection> saved,
                                 std::span<const qv_signal::login::RegisteredHost> registered,
                                 const qv::Clock& clock = qv::system_clock());
// The validated hosts of one company workspace, in directory order.
std::vector<Row> team_rows(std::string_view workspace_id, std::span<const team_directory::Host> hosts,
                           const qv::Clock& clock = qv::system_clock());

}  // namespace qv_stream::launcher
