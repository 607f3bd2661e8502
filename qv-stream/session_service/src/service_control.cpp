/*
 * Asks a broker on this machine, over a Unix-domain socket, for its participants or to close one
 * of them. `snapshot` and `disconnect` go through `call`, which fixes one deadline, and
 * `exchange`, which checks the local account, directory, socket and peer, sends one
 * length-prefixed JSON request, reads one reply and then repeats the account and directory checks.
 * The directory descriptor opened at the start stays open throughout, so that `same_directory` has
 * something to compare with. A `Snapshot` supplies the generation and sampling time that a later
 * `disconnect` sends back.
 */
#include "qv_stream/service_control.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>

#include "qv/json.hpp"
#include "qv_stream/host_runtime_files.hpp"
#include "service_socket.hpp"

namespace qv_stream::mac_session_service::control {

namespace json = qv::json;
using Deadline = std::chrono::steady_clock::time_point;

namespace {

// Opened relative to the user state directory, while `kSocketPath` starts from the home directory,
// so a new directory name has to go into both.
constexpr std::string_view kControlDirectory = "service-control";
constexpr std::string_view kSocketPath = ".quorvel/service-control/service.sock";
constexpr mode_t kControlDirMode = 0700;
constexpr mode_t kSocketMode = 0600;
// Drops the file type bits before a mode is compared: a directory's 040700 becomes 0700.
constexpr mode_t kPermissionBits = 0777;

// The order must follow `WorkerState`, because `worker_of` casts the index to the enum: "Ready" at
// index 1 becomes the state with value 1. The assertion notices a missing name but not two swapped
// ones.
constexpr std::string_view kWorkerNames[] = {"Pending", "Ready", "Unavailable", "Stopped"};
static_assert(std::size(kWorkerNames) == static_cast<std::size_t>(WorkerState::Stopped) + 1, "name for each state");

// Shared by `timed` and the two connection checks in `exchange`, so the caller reads the same text
// whichever step ran out of time.
constexpr std::string_view kTimedOut = "service control response timed out";
constexpr std::string_view kStale = "stale service response";
constexpr std::string_view kChanged = "local enrollment or console changed while reading service response";

using host_actions::detail::take;

// ---- decoding ----

qv::Result<const json::Json*> required(const json::Json& obj, std::string_view key) {
  // Only presence is tested; callers check the type of the value themselves.
  const json::Json* v = json::member(obj, key);
  if (!v) return qv::fail("missing field `" + std::string(key) + "`");
  return v;
}

// Takes exactly three unsigned 64-bit integers. The length is checked before any element is read,
// so two or four numbers fail as a whole instead of being padded or cut.
qv::Result<Scope> scope_of(const json::Json& obj) {
  auto v = required(obj, "scope");
  if (!v) return std::unexpected(v.error());
  if (!(*v)->is_array()) return qv::fail("invalid type for `scope`");
  if ((*v)->size() != 3) return qv::fail("invalid length " + std::to_string((*v)->size()) + " for `scope`, expected 3");
  Scope s{};
  for (std::size_t i = 0; i < 3; ++i) {
    auto n = json::as_int<std::uint64_t>((**v)[i], "scope");
    if (!n) return std::unexpected(n.error());
    s[i] = *n;
  }
  return s;
}

// The match is exact, including case, and an unlisted name is an error instead of falling back to
// some default state.
qv::Result<WorkerState> worker_of(const json::Json& obj) {
  auto name = json::get_string(obj, "worker");
  if (!name) return std::unexpected(name.error());
  for (std::size_t i = 0; i < std::size(kWorkerNames); ++i)
    if (*name == kWorkerNames[i]) return static_cast<WorkerState>(i);
  return qv::fail("unknown variant `" + *name + "` for `worker`");
}

// The `||` chain stops at the first field that fails, leaving that field's error in `err`. Its
// order matters at the end: `access` must be filled before `from_json` dereferences it.
qv::Result<Participant> participant_of(const json::Json& j) {
  if (!j.is_object()) return qv::fail("invalid type for participant");
  Participant p;
  qv::Error err;
  const json::Json* access = nullptr;
  if (!take(json::get_string(j, "target_id"), p.target_id, err) || !take(scope_of(j), p.scope, err) ||
      !take(json::get_int<std::uint64_t>(j, "epoch"), p.epoch, err) || !take(worker_of(j), p.worker, err) ||
      !take(required(j, "access"), access, err) || !take(host_actions::ViewerAccess::from_json(*access), p.access, err))
    return std::unexpected(std::move(err));
  return p;
}

// One malformed participant rejects the whole snapshot, so a caller does not get a partial list.
// An empty array is valid and gives no participants.
qv::Result<Snapshot> snapshot_of(const json::Json& j) {
  if (!j.is_object()) return qv::fail("invalid type for `Status`");
  Snapshot s;
  qv::Error err;
  const json::Json* list = nullptr;
  if (!take(json::get_string(j, "generation"), s.generation, err) ||
      !take(json::get_int<std::uint64_t>(j, "sampled_ms"), s.sampled_ms, err) ||
      !take(required(j, "participants"), list, err))
    return std::unexpected(std::move(err));
  if (!list->is_array()) return qv::fail("invalid type for `participants`");
  for (const auto& item : *list) {
    auto p = participant_of(item);
    if (!p) return std::unexpected(p.error());
    s.participants.push_back(std::move(*p));
  }
  return s;
}

// These three fields are what `disconnect` compares with the participant it asked to close.
qv::Result<Closed> closed_of(const json::Json& j) {
  if (!j.is_object()) return qv::fail("invalid type for `Closed`");
  Closed c;
  qv::Error err;
  if (!take(json::get_string(j, "target_id"), c.target_id, err) || !take(scope_of(j), c.scope, err) ||
      !take(json::get_int<std::uint64_t>(j, "epoch"), c.epoch, err))
    return std::unexpected(std::move(err));
  return c;
}

// The single key selects the variant and its value carries the data: {"Failed":"busy"} becomes
// `Failed` with reason "busy". The size test also guarantees that `begin()` has an element to
// point at.
qv::Result<Outcome> outcome_of(const json::Json& j) {
  if (!j.is_object() || j.size() != 1) return qv::fail("invalid type for `outcome`, expected an object with one key");
  const auto it = j.begin();
  const std::string& key = it.key();
  const json::Json& value = it.value();
  if (key == "Status") {
    auto s = snapshot_of(value);
    if (!s) return std::unexpected(s.error());
    return Outcome(std::move(*s));
  }
  if (key == "Closed") {
    auto c = closed_of(value);
    if (!c) return std::unexpected(c.error());
    return Outcome(std::move(*c));
  }
  if (key == "Failed") {
    if (!value.is_string()) return qv::fail("invalid type for `Failed`");
    return Outcome(Failed{value.get<std::string>()});
  }
  return qv::fail("unknown variant `" + key + "`, expected one of `Status`, `Closed`, `Failed`");
}

// The call's time limit surfaces as its own sentence.
qv::Status timed(qv::Status st) {
  // Other errors pass through with their own text.
  if (!st && st.error().kind() == qv::IoKind::TimedOut) return qv::fail(std::string(kTimedOut));
  return st;
}

// An inode number is unique only within its device, so both are needed to tell directories apart.
qv::Result<std::pair<dev_t, ino_t>> identity_of(int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return qv::fail_errno(errno, "inspect service control directory");
  return std::pair{st.st_dev, st.st_ino};
}

// Both enrollment tests of the answer's arrival, reported with one message.
qv::Status still_enrolled(const Config& config) {
  // A negative answer and a failed check differ: the first gives `kChanged`, the second passes on
  // its own error.
  auto unchanged = enrollment_unchanged(config);
  if (!unchanged) return std::unexpected(unchanged.error());
  if (!*unchanged) return qv::fail(std::string(kChanged));
  auto console = enrolled_console_user(config);
  if (!console) return std::unexpected(console.error());
  if (!*console) return qv::fail(std::string(kChanged));
  return {};
}

// The steps run from local state to peer to data, and nothing is sent until the peer has been
// identified. Each failure returns at once, and the descriptors held by `dir` and `sock` close on
// return.
qv::Result<Outcome> exchange(const Action& action, const qv::Clock& clock, Deadline deadline) {
  auto config = load_config();
  if (!config) return std::unexpected(config.error());
  auto console = enrolled_console_user(*config);
  if (!console) return std::unexpected(console.error());
  if (!*console) return qv::fail("log into the enrolled account locally to manage service connections");

  // Kept until the function returns, because both later `same_directory` calls compare against
  // this descriptor.
  auto dir = control_directory(config->home, config->uid);
  if (!dir) return std::unexpected(dir.error());
  const fs::path socket_path = fs::path(config->home) / kSocketPath;
  if (auto st = validate_socket(socket_path, config->uid); !st) return std::unexpected(st.error());
  // Rounded up, so 0.4 ms left counts as 1 ms and only a deadline that has been reached gives zero
  // or less.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return qv::fail(std::string(kTimedOut));
  auto sock = service_socket::connect(socket_path, left);
  if (!sock) {
    if (sock.error().kind() == qv::IoKind::TimedOut) return qv::fail(std::string(kTimedOut));
    return std::unexpected(sock.error());
  }
  // The path could have led elsewhere by the time of the connection.
  if (auto st = same_directory(*config, dir->get()); !st) return std::unexpected(st.error());
  // Only administrators may inspect another user's process here, so the user is
  // compared first: a stranger is named as such rather than as unreadable.
  auto creds = peer_credentials(sock->get());
  if (!creds) return std::unexpected(creds.error());
  if (creds->uid != config->uid) return qv::fail("control server is not the enrolled-user broker");
  auto ids = peer(sock->get());
  if (!ids) return std::unexpected(ids.error());
  if (ids->uid != config->uid) return qv::fail("control server is not the enrolled-user broker");
  // The right user alone is not enough, since that user can run other processes; the process id
  // must also be that of the installed service.
  auto pid = service_pid();
  if (!pid) return std::unexpected(pid.error());
  if (ids->pid != *pid) return qv::fail("control peer is not the active installed service");

  // The id and the issue time are kept to match the reply against this request.
  auto id = host_actions::random_id();
  if (!id) return std::unexpected(id.error());
  const std::uint64_t issued_ms = host_actions::now_ms(clock);
  const std::string body = encode_request(*id, issued_ms, action);
  const auto length = service_socket::encode_length(static_cast<std::uint32_t>(body.size()));
  constexpr std::string_view kWrite = "write service control request";
  constexpr std::string_view kRead = "read service control response";
  // Both sends and both receives share one absolute deadline, so time spent on an early transfer
  // is taken from the later ones.
  if (auto st = timed(service_socket::send_all(sock->get(), std::string_view(length.data(), length.size()), deadline,
                                               kWrite));
      !st)
    return std::unexpected(st.error());
  if (auto st = timed(service_socket::send_all(sock->get(), body, deadline, kWrite)); !st)
    return std::unexpected(st.error());

  std::array<unsigned char, 4> prefix{};
  if (auto st = timed(service_socket::recv_exact(sock->get(), reinterpret_cast<char*>(prefix.data()), prefix.size(),
                                                 deadline, kRead));
      !st)
    return std::unexpected(st.error());
  const std::uint32_t n = service_socket::decode_length(prefix);
  // A length equal to `kMaxResponseBytes` is still accepted; zero is refused because an empty body
  // cannot hold a reply.
  if (n == 0 || n > kMaxResponseBytes) return qv::fail("control response too large");
  // Allocated only now: the length is bounded.
  std::string bytes(n, '\0');
  if (auto st = timed(service_socket::recv_exact(sock->get(), bytes.data(), n, deadline, kRead)); !st)
    return std::unexpected(st.error());
  auto response = decode_response(bytes);
  if (!response) return std::unexpected(response.error());

  if (response->id != *id) return qv::fail(std::string(kStale));
  const std::uint64_t now = host_actions::now_ms(clock);
  // A clock that moved backwards counts as stale too: issued at 1000 and read at 999 is refused.
  // An age of exactly `kResponseWindowMs` passes.
  if (now < issued_ms || now - issued_ms > kResponseWindowMs) return qv::fail(std::string(kStale));
  // Repeated after the reply because account, console or directory may have changed while waiting.
  if (auto st = still_enrolled(*config); !st) return std::unexpected(st.error());
  if (auto st = same_directory(*config, dir->get()); !st) return std::unexpected(st.error());
  // Turned into an error here, so callers of `call` receive only a `Snapshot` or a `Closed`.
  if (auto* failed = std::get_if<Failed>(&response->outcome)) return qv::fail(failed->reason);
  return std::move(response->outcome);
}

}  // namespace

// A status request is a bare string, as in {"id":"a","issued_ms":5,"action":"Status"}, while a
// disconnect is an object whose one key, `Disconnect`, holds the details.
std::string encode_request(std::string_view id, std::uint64_t issued_ms, const Action& action) {
  json::OrderedJson j;
  j["id"] = id;
  j["issued_ms"] = issued_ms;
  if (const auto* d = std::get_if<DisconnectAction>(&action)) {
    json::OrderedJson body;
    body["target_id"] = d->target_id;
    body["generation"] = d->generation;
    body["sampled_ms"] = d->sampled_ms;
    body["scope"] = d->scope;
    body["epoch"] = d->epoch;
    j["action"]["Disconnect"] = std::move(body);
  } else {
    j["action"] = "Status";
  }
  return json::dump_compact(j);
}

// Checks form only; comparing the id with the request is left to `exchange`. `outcome` points into
// `j`, so it must be decoded before `j` goes away.
qv::Result<Response> decode_response(std::string_view body) {
  auto j = json::parse_strict(body);
  if (!j) return std::unexpected(j.error());
  if (!j->is_object()) return qv::fail("invalid type: expected a JSON object");
  Response r;
  qv::Error err;
  const json::Json* outcome = nullptr;
  if (!take(json::get_string(*j, "id"), r.id, err) || !take(required(*j, "outcome"), outcome, err))
    return std::unexpected(std::move(err));
  auto o = outcome_of(*outcome);
  if (!o) return std::unexpected(o.error());
  r.outcome = std::move(*o);
  return r;
}

// Opens by descriptor, refusing a symbolic link or a non-directory as the last component, and
// reads the mode from that same descriptor, so the directory checked is the one returned. The
// caller owns the result.
qv::Result<qv::Fd> control_directory(std::string_view home, std::uint32_t uid) {
  auto state = open_user_state_directory(home, uid);
  if (!state) return std::unexpected(state.error());
  const std::string name(kControlDirectory);
  qv::Fd dir(::openat(state->get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | qv::kOpenBaseFlags));
  if (!dir) return qv::fail_errno(errno, "open " + name);
  if (auto st = checked_directory(dir.get(), uid, true); !st) return std::unexpected(st.error());
  struct stat st{};
  if (::fstat(dir.get(), &st) != 0) return qv::fail_errno(errno, "inspect " + name);
  // An exact match: 0750 fails for being wider and 0500 for being narrower.
  if ((st.st_mode & kPermissionBits) != kControlDirMode) return qv::fail("service control directory must have mode 0700");
  return dir;
}

// Opens the directory afresh, with all its checks, and compares identities. While `held` is open
// its inode cannot be reused, so an equal pair means the same directory.
qv::Status same_directory(const Config& config, int held) {
  std::pair<dev_t, ino_t> fresh;
  {
    auto dir = control_directory(config.home, config.uid);
    if (!dir) return std::unexpected(dir.error());
    auto id = identity_of(dir->get());
    if (!id) return std::unexpected(id.error());
    fresh = *id;
  }
  auto old = identity_of(held);
  if (!old) return std::unexpected(old.error());
  if (fresh != *old) return qv::fail("service control directory replaced");
  return {};
}

// `lstat` does not follow a final symbolic link, so a link to a socket fails the `S_ISSOCK` test.
qv::Status validate_socket(const fs::path& path, std::uint32_t uid) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return qv::fail_errno(errno, "inspect " + path.string());
  if (st.st_uid != uid || !S_ISSOCK(st.st_mode) || (st.st_mode & kPermissionBits) != kSocketMode)
    return qv::fail("untrusted service control socket");
  // An access list can grant rights that the mode bits do not show.
  auto acl = has_extended_acl(path);
  if (!acl) return std::unexpected(acl.error());
  if (*acl) return qv::fail("untrusted service control socket");
  return {};
}

// The limit also covers the local checks: if they use 300 ms of 2000, 1700 remain for connecting
// and transferring.
qv::Result<Outcome> call(Action action, const qv::Clock& clock, std::chrono::milliseconds limit) {
  return exchange(action, clock, std::chrono::steady_clock::now() + limit);
}

qv::Result<Snapshot> snapshot(const qv::Clock& clock) {
  auto outcome = call(StatusAction{}, clock);
  if (!outcome) return std::unexpected(outcome.error());
  if (auto* s = std::get_if<Snapshot>(&*outcome)) return std::move(*s);
  return qv::fail("invalid service status response");
}

// Sends back the generation and sampling time of the snapshot the choice was made from, with the
// participant's own scope and epoch.
qv::Result<std::string> disconnect(const Snapshot& shown, const Participant& participant, const qv::Clock& clock) {
  DisconnectAction action{participant.target_id, shown.generation, shown.sampled_ms, participant.scope, participant.epoch};
  auto outcome = call(std::move(action), clock);
  if (!outcome) return std::unexpected(outcome.error());
  const auto* closed = std::get_if<Closed>(&*outcome);
  // A `Snapshot` reply, or a `Closed` for another target, scope or epoch, is not taken as
  // confirmation.
  if (!closed || *closed != Closed{participant.target_id, participant.scope, participant.epoch})
    return qv::fail("disconnect result did not match the selected participant");
  return std::string(kDisconnectConfirmation);
}

}  // namespace qv_stream::mac_session_service::control
