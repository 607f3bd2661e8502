/*
 * Turns saved connections, announced hosts, registered hosts and Team hosts into lists of rows for
 * display and dialing. The builders keep no state between calls: they read the caller's lists and
 * a clock, and return a new vector whose rows carry a status, a key prefixed by their source and,
 * where a connection is possible, a dial. A dial holds one of three routes: an announced name, an
 * address with its fingerprint, or a Team workspace with a host id. hosted_rows runs rows first
 * and then rewrites its result, while the registered and Team builders work directly from their
 * own lists.
 */
#include "qv_stream/launcher.hpp"

#include <algorithm>
#include <limits>

namespace qv_stream::launcher {

namespace {

using team_directory::AccessKind;
using team_directory::PermissionResponse;
using team_directory::StatusResponse;
using Kind = RowStatus::Kind;

// Exact comparisons over short lists: a linear scan is cheaper than building an index
// on every frame.
const Connection* saved_with_host(std::span<const Connection> saved, std::string_view host) {
  // The first match wins, and a connection without a host matches no name. The pointer refers into
  // the caller's span, so it lasts no longer than that list.
  for (const Connection& c : saved)
    if (c.host == host) return &c;
  return nullptr;
}

const qv_signal::HostInfo* announced_named(std::span<const qv_signal::HostInfo> announced, std::string_view name) {
  for (const auto& h : announced)
    if (h.name == name) return &h;
  return nullptr;
}

// A match on either the name or the media address counts, so a host saved under its address alone
// is not listed a second time as announced.
bool announced_is_saved(std::span<const Connection> saved, const qv_signal::HostInfo& host) {
  return std::any_of(saved.begin(), saved.end(),
                     [&](const Connection& c) { return c.host == host.name || c.address == host.media_addr; });
}

// An address without a fingerprint gives no dial, because the route needs both to check whom it
// reached.
std::optional<Dial> address_dial(const std::optional<std::string>& address, const std::optional<std::string>& fingerprint) {
  if (!address || !fingerprint) return std::nullopt;
  return Dial{Dial::Address{*address, *fingerprint}};
}

template <class Via>
bool dials(const std::optional<Dial>& dial) {
  // An empty dial answers false for every route, so callers need no separate check.
  return dial && std::holds_alternative<Via>(dial->via);
}

std::int64_t now_ms(const qv::Clock& clock) {
  // The clamp comes before the cast: a larger unsigned value would turn negative, and an expired
  // guest would then look current.
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(std::min(clock.wall_ms(), kMax));
}

void set_team_status(Row& row, std::string_view workspace_id, const team_directory::Host& host, std::int64_t now) {
  // Guest expiry is judged before the host's own status, so an expired guest gets neither the
  // online mark nor a dial. A missing expiry counts as expired, and so does one equal to now:
  // expiry 1000 at time 1000 is over.
  if (host.access_kind == AccessKind::Guest && (!host.access_expires_at || *host.access_expires_at <= now)) {
    row.status = {Kind::GuestAccessExpired};
    return;
  }
  switch (host.status) {
    case StatusResponse::Online:
      row.online = true;
      // View permission returns before can_join is read, so the row is online but has no dial.
      if (host.permission == PermissionResponse::View) {
        row.status = {Kind::ViewOnly};
        return;
      }
      // A missing count and a count of zero both show as plain Online.
      if (host.active_count && *host.active_count > 0) row.status = {Kind::OnlineWithViewers, *host.active_count};
      else row.status = {Kind::Online};
      // Without a can_join equal to true the row stays online with nothing to dial.
      if (host.can_join == true) row.dial = Dial{Dial::Team{std::string(workspace_id), host.id}};
      return;
    case StatusResponse::Offline:
      row.status = {host.unavailable_reason == "desktop_unavailable" ? Kind::DesktopUnavailable : Kind::Offline};
      return;
    case StatusResponse::Busy: row.status = {Kind::Busy}; return;
    case StatusResponse::Full:
      // A full host is online but gets no dial; both counts travel in the status so the row can
      // show them.
      row.status = {Kind::Full, 0, host.active_count, host.max_clients};
      row.online = true;
      return;
    case StatusResponse::UpdateRequired: row.status = {Kind::UpdateRequired}; return;
  }
}

// Both fields come from one last_use_in result, so the text is empty exactly when there is no last
// use.
void set_last_use(Row& row, std::optional<std::uint64_t> last, const qv::Clock& clock) {
  row.last_use = connections::last_use_in(last, clock);
  row.last_connected = row.last_use ? connections::describe(*row.last_use) : "";
}

}  // namespace

// The match is exact and case-sensitive; a missing value or another spelling such as "Linux"
// becomes Other.
OsKind os_kind(const std::optional<std::string>& operating_system) {
  if (operating_system == "macos") return OsKind::MacOs;
  if (operating_system == "linux") return OsKind::Linux;
  if (operating_system == "windows") return OsKind::Windows;
  return OsKind::Other;
}

std::vector<Row> rows(std::span<const Connection> saved, std::span<const qv_signal::HostInfo> announced,
                      const qv::Clock& clock) {
  std::vector<Row> out;
  out.reserve(saved.size() + announced.size());
  for (const Connection& c : saved) {
    Row row;
    const qv_signal::HostInfo* found = !announced.empty() && c.host ? announced_named(announced, *c.host) : nullptr;
    if (found) {
      // An announced host is dialed by name even when the saved entry also holds an address and
      // fingerprint.
      row.dial = Dial{Dial::Named{found->name}};
      row.online = true;
      row.address = found->media_addr;
    } else {
      row.dial = address_dial(c.address, c.fingerprint);
      // The seen pair is tried only when the saved pair is incomplete. The pairs are never mixed,
      // so a saved address is not combined with a seen fingerprint.
      if (!row.dial) row.dial = address_dial(c.seen_address, c.seen_fingerprint);
      if (row.dial) row.address = std::get<Dial::Address>(row.dial->via).address;
      // Set only when no dial came out at all: a saved address without a fingerprint but with a
      // complete seen pair is dialable and not marked unpinned.
      row.unpinned = !row.dial && c.address && !c.fingerprint;
    }
    row.id = c.host ? *c.host : c.address ? *c.address : c.name;
    row.key = "saved:" + row.id;
    row.label = c.name;
    set_last_use(row, c.last, clock);
    // Without a host name there is nothing to look up among the announced hosts, so the row says
    // SavedAddress instead of claiming online or offline.
    row.status = {!c.host ? Kind::SavedAddress : found ? Kind::Online : Kind::Offline};
    out.push_back(std::move(row));
  }
  for (const auto& host : announced) {
    if (announced_is_saved(saved, host)) continue;
    Row row;
    row.key = "announced:" + host.name;
    row.dial = Dial{Dial::Named{host.name}};
    row.label = row.id = host.name;
    row.address = host.media_addr;
    row.status = {Kind::Online};
    row.online = true;
    out.push_back(std::move(row));
  }
  return out;
}

std::vector<Row> hosted_rows(std::span<const Connection> saved, std::span<const qv_signal::HostInfo> announced,
                             const qv::Clock& clock) {
  std::vector<Row> out = rows(saved, announced, clock);
  for (Row& row : out) {
    if (saved_with_host(saved, row.id)) {
      // The hosted directory alone says where a saved host name is now.
      if (dials<Dial::Address>(row.dial)) row.dial.reset();
      // For a saved host that is not announced, the Offline set by rows is replaced by an unknown
      // status.
      if (!row.online) row.status = {Kind::StatusUnavailable};
    } else if (!dials<Dial::Named>(row.dial)) {
      // Remaining rows, such as plain saved addresses, keep their "saved:" key and are not marked
      // hosted.
      continue;
    }
    // Both "saved:den" and "announced:den" become "hosted:den", so the key stays the same when an
    // announced host gets saved.
    row.key = "hosted:" + row.id;
    row.hosted = true;
  }
  return out;
}

std::vector<Row> registered_rows(std::span<const Connection> saved,
                                 std::span<const qv_signal::login::RegisteredHost> registered, const qv::Clock& clock) {
  std::vector<Row> out;
  out.reserve(registered.size() +
              std::count_if(saved.begin(), saved.end(), [](const Connection& c) { return !c.host; }));
  for (const auto& host : registered) {
    const Connection* found = nullptr;
    for (const Connection& c : saved) {
      // A saved entry may hold either the registered name or the connection name. The first match
      // supplies the last use and nothing else.
      if (c.host == host.name || (host.connection_name && c.host == *host.connection_name)) {
        found = &c;
        break;
      }
    }
    Row row;
    // The order matters: the plan limit outranks the online state, and a missing state must be
    // caught before the next branch dereferences it.
    if (!host.permitted) {
      row.status = {Kind::PlanLimit};
    } else if (!host.online) {
      row.status = {Kind::StatusUnavailable};
    } else if (!*host.online) {
      row.status = {Kind::Offline};
    } else {
      row.status = {Kind::Online};
      row.online = true;
      // An online host without a connection name is still shown, but with nothing to dial.
      if (host.connection_name && !host.connection_name->empty()) row.dial = Dial{Dial::Named{*host.connection_name}};
    }
    row.key = "registered:" + host.id;
    row.label = host.name;
    row.id = host.id;
    row.address = host.connection_name.value_or("");
    if (found) set_last_use(row, found->last, clock);
    row.os = os_kind(host.operating_system);
    row.hosted = true;
    out.push_back(std::move(row));
  }
  for (const Connection& c : saved) {
    // Saved entries with a host name add no row of their own here; they only lend their last use
    // to a registered host above.
    if (c.host || !c.address) continue;
    Row row;
    // Only the saved pair is used here; unlike in rows, the seen address is not a fallback.
    if (c.fingerprint) row.dial = Dial{Dial::Address{*c.address, *c.fingerprint}};
    row.unpinned = !c.fingerprint;
    row.key = "saved:" + *c.address;
    row.label = c.name;
    row.id = row.address = *c.address;
    set_last_use(row, c.last, clock);
    row.status = {Kind::SavedAddress};
    out.push_back(std::move(row));
  }
  return out;
}

std::vector<Row> team_rows(std::string_view workspace_id, std::span<const team_directory::Host> hosts,
                           const qv::Clock& clock) {
  // One time reading serves the whole list, so two guests with the same expiry cannot be judged
  // differently.
  const std::int64_t now = now_ms(clock);
  // The workspace is part of the key, so the same host id in two workspaces gives two distinct
  // keys.
  const std::string key_prefix = "team:" + std::string(workspace_id) + ":";
  std::vector<Row> out;
  out.reserve(hosts.size());
  for (const auto& host : hosts) {
    Row row;
    set_team_status(row, workspace_id, host, now);
    row.key = key_prefix + host.id;
    row.label = host.name;
    row.id = host.id;
    row.address = host.public_id.value_or("");
    row.os = os_kind(host.operating_system);
    row.hosted = true;
    // A guest without an expiry gets 0 here, matching the expired status set above; rows of other
    // access kinds leave the field untouched.
    if (host.access_kind == AccessKind::Guest) row.guest_expires_at = host.access_expires_at.value_or(0);
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace qv_stream::launcher
