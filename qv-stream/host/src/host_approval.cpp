/*
 * Carries a person's approve or deny choice to the running host through JSON files in a private
 * directory, named by the host's process ID. The host's status file is read into a Snapshot, which
 * the caller shows and later hands back with the chosen request IDs. Deciding checks that
 * snapshot, reads the status file again, compares the two, and only then writes a request file for
 * the host. The nonce ties both ends to one host run, so a decision has to start from a snapshot
 * of the run that is still live.
 */
#include "qv_stream/host_approval.hpp"

#include <algorithm>

#include "qv/text.hpp"
#include "qv_stream/host_actions.hpp"
#include "qv_stream/host_runtime_files.hpp"

namespace qv_stream::host_approval {

namespace json = qv::json;
using host_actions::detail::take;

namespace {

constexpr std::string_view kDirName = "approval-actions";
// Compared with size(), so it counts bytes, not characters; exactly 128 still passes.
constexpr std::size_t kMaxUserIdBytes = 128;

// Strict decode of one entry: an unknown member is an error, id and user_id are required, and the
// other three may be absent. It checks shape only; Snapshot::valid_at judges the contents.
qv::Result<PendingInfo> pending_from_json(const json::Json& j) {
  if (!j.is_object()) return qv::fail("pending request is not an object");
  if (auto st = json::only_members(j, {"id", "user_id", "permission", "clipboard", "expires_at_ms"}); !st)
    return std::unexpected(st.error());
  PendingInfo p;
  qv::Error err;
  // The || chain stops at the first take that fails, so err holds the error of the first bad field
  // in this order.
  if (!take(json::get_string(j, "id"), p.id, err) || !take(json::get_string(j, "user_id"), p.user_id, err) ||
      !take(json::get_opt_string(j, "permission"), p.permission, err) ||
      !take(json::get_opt_bool(j, "clipboard"), p.clipboard, err) ||
      !take(json::get_opt_int<std::uint64_t>(j, "expires_at_ms"), p.expires_at_ms, err))
    return std::unexpected(std::move(err));
  return p;
}

// Returns a decoded but unvalidated snapshot. Callers must run valid_at on it before relying on
// any field.
qv::Result<Snapshot> read_status(const fs::path& dir, std::uint32_t pid) {
  auto j = host_actions::read_private_json(dir / ("status-" + std::to_string(pid) + ".json"), kStatusBound);
  if (!j) return std::unexpected(j.error());
  auto snap = Snapshot::from_json(*j);
  if (!snap) return std::unexpected(host_actions::detail::decode_error(snap.error()));
  return snap;
}

qv::Status not_connected(const char* message) { return qv::fail_io(qv::IoKind::NotConnected, message); }

// The result points into s.pending, so it is usable only while that snapshot lives and its list is
// unchanged; null means no such ID.
const PendingInfo* find(const Snapshot& s, std::string_view id) {
  auto it = std::find_if(s.pending.begin(), s.pending.end(), [&](const PendingInfo& p) { return p.id == id; });
  return it == s.pending.end() ? nullptr : &*it;
}

}  // namespace

qv::Result<Snapshot> Snapshot::from_json(const json::Json& j) {
  if (!j.is_object()) return qv::fail("approval status is not an object");
  if (auto st = json::only_members(j, {"version", "pid", "nonce", "updated_ms", "pending"}); !st)
    return std::unexpected(st.error());
  Snapshot s;
  qv::Error err;
  if (!take(json::get_int<std::uint8_t>(j, "version"), s.version, err) ||
      !take(json::get_int<std::uint32_t>(j, "pid"), s.pid, err) || !take(json::get_string(j, "nonce"), s.nonce, err) ||
      !take(json::get_int<std::uint64_t>(j, "updated_ms"), s.updated_ms, err))
    return std::unexpected(std::move(err));
  // Looked up by hand so that a missing list and a list of the wrong type get separate messages.
  // An empty array is accepted and means nothing is waiting.
  const json::Json* pending = json::member(j, "pending");
  if (!pending) return qv::fail("missing field `pending`");
  if (!pending->is_array()) return qv::fail("invalid type for `pending`");
  for (const json::Json& p : *pending) {
    auto info = pending_from_json(p);
    if (!info) return std::unexpected(info.error());
    s.pending.push_back(std::move(*info));
  }
  return s;
}

// True only if the whole snapshot is acceptable; one bad entry rejects all of it. Both the
// displayed snapshot and the freshly read one go through here.
bool Snapshot::valid_at(std::uint32_t expected_pid, std::uint64_t now) const {
  if (version != 1 || pid != expected_pid) return false;
  if (!valid_id(nonce)) return false;
  // A time ahead of now is refused first, so the unsigned subtraction cannot wrap. An age of
  // exactly kFreshMs still counts as fresh.
  if (updated_ms > now || now - updated_ms > kFreshMs) return false;
  if (pending.size() > kMaxPending) return false;
  for (std::size_t i = 0; i < pending.size(); ++i) {
    const PendingInfo& p = pending[i];
    if (!valid_id(p.id)) return false;
    // Compares with every earlier entry, which stays cheap because the size limit above has
    // already been applied. IDs must be unique because find returns the first match.
    for (std::size_t k = 0; k < i; ++k)
      if (pending[k].id == p.id) return false;
    if (p.user_id.empty() || p.user_id.size() > kMaxUserIdBytes || qv::text::has_control(p.user_id)) return false;
    if (p.permission && *p.permission != "control" && *p.permission != "view") return false;
  }
  return true;
}

qv::Result<Snapshot> read_pending(const qv::Clock& clock) {
  auto pid = host_actions::detail::live_host_pid();
  if (!pid) return std::unexpected(pid.error());
  auto dir = host_actions::ensure_private_dir_named(kDirName);
  if (!dir) return std::unexpected(dir.error());
  auto snap = read_status(*dir, *pid);
  if (!snap) return snap;
  if (!snap->valid_at(*pid, host_actions::now_ms(clock)))
    return qv::fail_io(qv::IoKind::NotConnected, "approval channel is stale");
  return snap;
}

qv::Status decide_selected(const Snapshot& shown, const std::vector<std::string>& ids, bool approve,
                           const qv::Clock& clock) {
  auto pid = host_actions::detail::live_host_pid();
  if (!pid) return std::unexpected(pid.error());
  if (!shown.valid_at(*pid, host_actions::now_ms(clock))) return not_connected("approval snapshot is stale");

  bool chosen_ok = !ids.empty() && ids.size() <= kMaxPending;
  // An ID is distinct if its first occurrence before position i is none, in which case std::find
  // returns begin + i. For {a, b, a}, i = 2 finds position 0 and the selection is refused.
  for (std::size_t i = 0; chosen_ok && i < ids.size(); ++i)
    chosen_ok = find(shown, ids[i]) && std::find(ids.begin(), ids.begin() + i, ids[i]) == ids.begin() + i;
  if (!chosen_ok)
    return qv::fail_io(qv::IoKind::InvalidInput, "select one or more distinct requests from the displayed snapshot");

  auto dir = host_actions::ensure_private_dir_named(kDirName);
  if (!dir) return std::unexpected(dir.error());
  auto current = read_status(*dir, *pid);
  if (!current) return std::unexpected(current.error());
  // The person decided about what was shown: the gate must be the same run, and each
  // chosen request exactly as displayed.
  if (!current->valid_at(*pid, host_actions::now_ms(clock)) || current->nonce != shown.nonce)
    return not_connected("approval host changed");
  for (const std::string& id : ids) {
    const PendingInfo* now_entry = find(*current, id);
    // Compares the whole entry, not just the ID, so a changed permission or expiry also stops the
    // decision. find(shown, id) cannot be null here because the selection check has passed.
    if (!now_entry || *now_entry != *find(shown, id))
      return not_connected("selected request expired or changed; refresh before deciding");
  }

  auto request_id = host_actions::random_id();
  if (!request_id) return std::unexpected(request_id.error());
  json::OrderedJson decision;
  decision["version"] = 1;
  decision["pid"] = *pid;
  decision["nonce"] = shown.nonce;
  decision["request_id"] = *request_id;
  decision["issued_ms"] = host_actions::now_ms(clock);
  decision["approve"] = approve;
  decision["ids"] = ids;
  return host_actions::write_private_json(*dir, request_path(*dir, *pid), decision, kDecisionBound);
}

// With nothing pending the ID list is empty, so decide_selected returns InvalidInput rather than
// quietly succeeding.
qv::Status decide_all(const Snapshot& shown, bool approve, const qv::Clock& clock) {
  std::vector<std::string> ids;
  ids.reserve(shown.pending.size());
  for (const PendingInfo& p : shown.pending) ids.push_back(p.id);
  return decide_selected(shown, ids, approve, clock);
}

fs::path request_path(const fs::path& dir, std::uint32_t pid) { return dir / ("request-" + std::to_string(pid) + ".json"); }

bool valid_id(std::string_view text) { return host_actions::valid_id(text); }

}  // namespace qv_stream::host_approval
