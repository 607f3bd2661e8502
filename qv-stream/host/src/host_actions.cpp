// The "local-actions" channel: the running host's status and disconnect requests.
#include "qv_stream/host_actions.hpp"

#include <algorithm>

#include "qv_stream/display_name.hpp"

namespace qv_stream::host_actions {

namespace json = qv::json;
using detail::take;

namespace {

constexpr std::string_view kDirName = "local-actions";

qv::Status not_connected(const char* message) { return qv::fail_io(qv::IoKind::NotConnected, message); }

// A member that may be absent but, when present, must be an object (null refused).
qv::Result<const json::Json*> object_member(const json::Json& j, std::string_view key, bool null_ok) {
  const json::Json* v = json::member(j, key);
  // With null_ok an explicit null reads as absent; without it, null falls through to the type
  // error.
  if (!v || (null_ok && v->is_null())) return nullptr;
  if (!v->is_object()) return qv::fail("invalid type for `" + std::string(key) + "`");
  return v;
}

qv::Result<Viewer> viewer_from_json(const json::Json& j) {
  if (!j.is_object()) return qv::fail("viewer is not an object");
  Viewer v;
  qv::Error err;
  const json::Json* access = nullptr;
  // The chain stops at the first member that fails, and that member's error is the one returned.
  if (!take(json::get_string(j, "target_id"), v.target_id, err) ||
      !take(json::get_opt_string(j, "display_name"), v.display_name, err) ||
      !take(object_member(j, "access", false), access, err))
    return std::unexpected(std::move(err));
  if (access && !take(ViewerAccess::from_json(*access), v.access, err)) return std::unexpected(std::move(err));
  return v;
}

qv::Result<RuntimePolicy> policy_from_json(const json::Json& j) {
  RuntimePolicy p;
  qv::Error err;
  if (!take(json::get_opt_bool(j, "local_approval_required"), p.local_approval_required, err) ||
      !take(json::get_opt_bool(j, "input_enabled"), p.input_enabled, err) ||
      !take(json::get_opt_bool(j, "clipboard_enabled"), p.clipboard_enabled, err) ||
      !take(json::get_opt_bool(j, "audio_enabled"), p.audio_enabled, err))
    return std::unexpected(std::move(err));
  return p;
}

qv::Result<Receipt> receipt_from_json(const json::Json& j) {
  Receipt r;
  qv::Error err;
  const json::Json* outcome = nullptr;
  if (!take(json::get_string(j, "request_id"), r.request_id, err) ||
      !take(json::get_int<std::uint64_t>(j, "completed_ms"), r.completed_ms, err) ||
      !take(object_member(j, "outcome", false), outcome, err))
    return std::unexpected(std::move(err));
  // object_member reports an absent key as success with a null pointer, so the requirement is
  // enforced here, before the pointer is used.
  if (!outcome) return qv::fail("missing field `outcome`");
  if (!take(json::get_int<std::uint64_t>(*outcome, "disconnected"), r.outcome.disconnected, err) ||
      !take(json::get_bool(*outcome, "target_gone"), r.outcome.target_gone, err))
    return std::unexpected(std::move(err));
  return r;
}

// Every acceptance rule of a status for the host `pid` at `now`.
bool acceptable(const Status& s, std::uint32_t pid, std::uint64_t now) {
  // The pid inside the file must agree with the one its name was built from.
  if (s.version != 1 || s.pid != pid) return false;
  if (!valid_id(s.nonce)) return false;
  // The first test also protects the unsigned subtraction: with updated_ms 1000 and now 900 the
  // difference would wrap to a huge number. An age of exactly kStatusFreshMs still passes.
  if (s.updated_ms > now || now - s.updated_ms > kStatusFreshMs) return false;
  if (s.viewers.size() > kMaxViewers) return false;
  // Listing viewers while not declaring support for the list is a contradiction, so the whole
  // status is refused.
  if (!s.viewers.empty() && !s.supports_viewer_list) return false;
  if (const auto& r = s.result) {
    // A receipt travels inside the status, so it cannot have completed after that status was
    // written.
    if (!valid_id(r->request_id) || r->completed_ms > s.updated_ms) return false;
    if (r->outcome.disconnected > kMaxDisconnected) return false;
    // Having disconnected someone and having found the target gone exclude each other.
    if (r->outcome.disconnected != 0 && r->outcome.target_gone) return false;
  }
  // Ids must be unique because kick requests address viewers by id alone. Comparing each entry
  // with all earlier ones is quadratic, but the kMaxViewers check above bounds it.
  for (std::size_t i = 0; i < s.viewers.size(); ++i) {
    const Viewer& v = s.viewers[i];
    if (!valid_id(v.target_id)) return false;
    // The host cleans names itself; one that cleaning would change is not from a sound host.
    if (v.display_name && display_name::sanitize(*v.display_name) != v.display_name) return false;
    for (std::size_t k = 0; k < i; ++k)
      if (s.viewers[k].target_id == v.target_id) return false;
  }
  return true;
}

bool lists(const std::vector<Viewer>& viewers, std::string_view id) {
  return std::any_of(viewers.begin(), viewers.end(), [&](const Viewer& v) { return v.target_id == id; });
}

}  // namespace

qv::json::OrderedJson Request::to_json() const {
  // Indexed by the enum's numeric value, so the order here must follow the declaration of
  // RequestAction.
  static constexpr const char* kActions[] = {"kick_one", "kick_selected", "kick_all"};
  qv::json::OrderedJson j;
  j["version"] = 1;
  j["pid"] = pid;
  j["nonce"] = nonce;
  j["request_id"] = request_id;
  j["issued_ms"] = issued_ms;
  j["action"] = kActions[static_cast<int>(action)];
  // Both target members are always written: target_id is null unless one viewer is addressed, and
  // target_ids is an empty array unless a selection is sent.
  j["target_id"] = target_id ? qv::json::OrderedJson(*target_id) : qv::json::OrderedJson(nullptr);
  j["target_ids"] = qv::json::OrderedJson::array();
  for (const auto& id : target_ids) j["target_ids"].push_back(id);
  return j;
}

qv::Status write_private_atomic(const fs::path& dir, const fs::path& target, const Request& request) {
  return write_private_json(dir, target, request.to_json(), kRequestBound);
}

qv::Result<ViewerAccess> ViewerAccess::from_json(const json::Json& j) {
  if (!j.is_object()) return qv::fail("viewer access is not an object");
  ViewerAccess a;
  qv::Error err;
  if (!take(json::get_opt_string(j, "account_id"), a.account_id, err) ||
      !take(json::get_opt_bool(j, "input"), a.input, err) || !take(json::get_opt_bool(j, "clipboard"), a.clipboard, err) ||
      !take(json::get_opt_bool(j, "files"), a.files, err))
    return std::unexpected(std::move(err));
  return a;
}

// Checks shape and types only. Freshness, pid match and limits are left to acceptable, which
// live_status applies afterwards, so a Status straight from here is not yet fit to act on.
qv::Result<Status> Status::from_json(const json::Json& j) {
  if (!j.is_object()) return qv::fail("host status is not an object");
  Status s;
  qv::Error err;
  const json::Json* policy = nullptr;
  const json::Json* result = nullptr;
  if (!take(json::get_int<std::uint8_t>(j, "version"), s.version, err) ||
      !take(json::get_int<std::uint32_t>(j, "pid"), s.pid, err) || !take(json::get_string(j, "nonce"), s.nonce, err) ||
      !take(json::get_int<std::uint64_t>(j, "updated_ms"), s.updated_ms, err) ||
      !take(object_member(j, "runtime_policy", true), policy, err) ||
      !take(object_member(j, "result", true), result, err))
    return std::unexpected(std::move(err));
  // An absent flag keeps the field's default, but an explicit null is a type error, unlike for
  // runtime_policy and result.
  if (const json::Json* flag = json::member(j, "supports_viewer_list")) {
    if (!flag->is_boolean()) return qv::fail("invalid type for `supports_viewer_list`");
    s.supports_viewer_list = flag->get<bool>();
  }
  if (policy) {
    auto p = policy_from_json(*policy);
    if (!p) return std::unexpected(p.error());
    s.runtime_policy = std::move(*p);
  }
  if (const json::Json* viewers = json::member(j, "viewers")) {
    if (!viewers->is_array()) return qv::fail("invalid type for `viewers`");
    for (const json::Json& v : *viewers) {
      auto viewer = viewer_from_json(v);
      // One malformed viewer fails the whole status rather than being skipped, so callers do not
      // see a partial list.
      if (!viewer) return std::unexpected(viewer.error());
      s.viewers.push_back(std::move(*viewer));
    }
  }
  if (result) {
    auto r = receipt_from_json(*result);
    if (!r) return std::unexpected(r.error());
    s.result = std::move(*r);
  }
  return s;
}

// Reads the status file afresh on each call: finds the host's pid, opens that pid's file, decodes
// it and applies acceptable. The directory is returned along with the status so that submit can
// write its request beside the file it has just checked.
qv::Result<LiveStatus> live_status(const qv::Clock& clock) {
  auto pid = detail::live_host_pid();
  if (!pid) return std::unexpected(pid.error());
  auto dir = ensure_private_dir_named(kDirName);
  if (!dir) return std::unexpected(dir.error());
  auto j = read_private_json(*dir / ("status-" + std::to_string(*pid) + ".json"), kStatusBound);
  if (!j) return std::unexpected(j.error());
  auto status = Status::from_json(*j);
  if (!status) return std::unexpected(detail::decode_error(status.error()));
  if (!acceptable(*status, *pid, now_ms(clock))) return qv::fail_io(qv::IoKind::NotConnected, "host action channel is stale");
  return LiveStatus{std::move(*dir), std::move(*status)};
}

// Turns every failure into nullopt, so the caller cannot tell a missing host from a stale or
// malformed status. The snapshot keeps pid and nonce, which submit later compares with the live
// status to tie a request to the session that was shown.
std::optional<Snapshot> read_latest(const qv::Clock& clock) {
  auto live = live_status(clock);
  if (!live) return std::nullopt;
  Status& s = live->status;
  return Snapshot{s.pid, std::move(s.nonce), s.updated_ms, s.supports_viewer_list, std::move(s.runtime_policy),
                  std::move(s.viewers)};
}

// An error means the channel is unusable or the session has changed; an empty optional means there
// is no usable receipt for this request. That covers a request still pending, a receipt for a
// different request and one older than kReceiptFreshMs, so a caller that polls needs its own time
// limit.
qv::Result<std::optional<ActionResult>> read_result(const SubmittedAction& action, const qv::Clock& clock) {
  auto live = live_status(clock);
  if (!live) return std::unexpected(live.error());
  const Status& s = live->status;
  // The pid alone is not enough: a status with the same pid but another nonce belongs to a
  // different session.
  if (s.pid != action.pid || s.nonce != action.nonce) return qv::fail_io(qv::IoKind::NotConnected, "host session changed");
  if (!s.result || s.result->request_id != action.request_id) return std::optional<ActionResult>{};
  const std::uint64_t now = now_ms(clock);
  // Same guard against unsigned wrap as in acceptable; the clock is read again, after the status
  // was accepted.
  if (s.result->completed_ms > now || now - s.result->completed_ms > kReceiptFreshMs) return std::optional<ActionResult>{};
  return std::optional<ActionResult>(s.result->outcome);
}

// The name depends on the pid alone, so a second request to the same host goes to the same path as
// the first.
fs::path request_path(const fs::path& dir, std::uint32_t pid) { return dir / ("request-" + std::to_string(pid) + ".json"); }

// Chooses the action from its arguments: a target gives kick_one and takes precedence over
// selected, selected alone gives kick_selected, and neither gives kick_all. The live status is
// read again first, because the host may have changed since the snapshot was taken. Nothing is
// written until all checks have passed.
qv::Result<SubmittedAction> submit(const Snapshot& shown, const std::optional<std::string>& target, bool selected,
                                   const qv::Clock& clock) {
  auto live = live_status(clock);
  if (!live) return std::unexpected(live.error());
  const Status& s = live->status;
  if (s.pid != shown.pid || s.nonce != shown.nonce) return qv::fail_io(qv::IoKind::NotConnected, "host session changed");
  // Support is needed both when the snapshot was taken and now; kick_all names no viewer and skips
  // this test.
  if ((target || selected) && !(shown.supports_viewer_list && s.supports_viewer_list))
    return qv::fail_io(qv::IoKind::Unsupported, "this host does not support individual connection controls");

  Request req{.pid = s.pid, .nonce = s.nonce};
  if (target) {
    req.action = RequestAction::KickOne;
    // The viewer must be in the snapshot the caller acted on and still be in the live list.
    if (!valid_id(*target) || !lists(shown.viewers, *target) || !lists(s.viewers, *target))
      return qv::fail_io(qv::IoKind::NotConnected, "selected viewer is no longer connected");
    req.target_id = *target;
  } else if (selected) {
    req.action = RequestAction::KickSelected;
    // The selection is the snapshot's list, not the live one: a viewer who has left since is still
    // named, and one who has joined since is not. An empty snapshot is refused.
    bool ok = !shown.viewers.empty() && shown.viewers.size() <= kMaxViewers;
    for (std::size_t i = 0; ok && i < shown.viewers.size(); ++i) {
      const std::string& id = shown.viewers[i].target_id;
      // Only earlier entries are compared, so ids A, B, A fail at index 2. The failing id is still
      // appended, but the request is dropped right after the loop.
      ok = valid_id(id) && std::none_of(shown.viewers.begin(), shown.viewers.begin() + i,
                                        [&](const Viewer& v) { return v.target_id == id; });
      req.target_ids.push_back(id);
    }
    if (!ok) return qv::fail_io(qv::IoKind::InvalidInput, "invalid connection snapshot");
  } else {
    req.action = RequestAction::KickAll;
  }

  auto request_id = random_id();
  if (!request_id) return std::unexpected(request_id.error());
  req.request_id = *request_id;
  req.issued_ms = now_ms(clock);
  if (auto st = write_private_atomic(live->dir, request_path(live->dir, s.pid), req); !st)
    return std::unexpected(st.error());
  // These three values are what read_result needs to find the matching receipt: pid and nonce for
  // the session, request_id for this request.
  return SubmittedAction{s.nonce, req.request_id, s.pid};
}

qv::Result<SubmittedAction> request_kick_one(const Snapshot& shown, std::string_view viewer_id, const qv::Clock& clock) {
  return submit(shown, std::string(viewer_id), false, clock);
}

// Despite the name this sends kick_selected with the ids in the snapshot, so viewers who joined
// after it was taken are not named. It therefore needs viewer list support, which request_kick_all
// does not.
qv::Result<SubmittedAction> request_kick_all_checked(const Snapshot& shown, const qv::Clock& clock) {
  return submit(shown, std::nullopt, true, clock);
}

// Takes its own snapshot, so the status is read twice, and a session change between the reads
// fails the request. The submitted ids are discarded: success means the request was written, not
// that anyone was disconnected.
qv::Status request_kick_all(const qv::Clock& clock) {
  const auto shown = read_latest(clock);
  if (!shown) return not_connected("no fresh host action channel");
  auto submitted = submit(*shown, std::nullopt, false, clock);
  if (!submitted) return std::unexpected(submitted.error());
  return {};
}

}  // namespace qv_stream::host_actions
