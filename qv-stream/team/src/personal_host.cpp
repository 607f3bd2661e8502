/*
 * Obtains a Host credential for the signed-in viewer's account and keeps a retry record on disk
 * while that is under way. register_host reuses a saved credential or has a device code approved,
 * and returns the result without storing it; commit_registration then saves the token and removes
 * the record. A ViewerBinding of directory, viewer device and organization ties these steps
 * together, and a change in it stops the commit. The record is written before approval, so a later
 * call can go on with the same code until it expires.
 */
#include "qv_stream/personal_host.hpp"

#include <unistd.h>

#include <array>
#include <limits>

#include "qv/json.hpp"
#include "qv/private_file.hpp"
#include "qv/random.hpp"
#include "qv_stream/account.hpp"
#include "qv_stream/configdir.hpp"
#include "qv_stream/managed_session.hpp"
#include "qv_stream/team_host_launch.hpp"

namespace qv_stream::personal_host {

namespace {

namespace login = qv_signal::login;
namespace pf = qv::private_file;
using login::CredentialKind;

// Tells a broken file rule apart from an ordinary I/O error, which gives nullopt; the callers word
// the two differently.
std::optional<pf::Violation> violation_of(const qv::Error& err) {
  if (const auto* v = err.find<pf::RuleViolation>()) return v->what;
  return std::nullopt;
}

// The checks register_host and commit_registration both make on the issued description.
qv::Status check_description(const login::IssuedDevice& issued, const ViewerBinding& binding) {
  // This test must come first, since the lines below dereference the device, and register_host
  // later reads its id relying on this check.
  if (!issued.device) return qv::fail("the Personal Host response has no device");
  if (issued.device->kind != CredentialKind::Host) return qv::fail("the issued credential is not a Host");
  if (issued.device->org_id != binding.viewer_org_id) return qv::fail("the issued Host belongs to another account");
  return {};
}

// temp_path_beside builds names from this prefix and remove_leftovers sweeps by it. If the two
// differed, abandoned files holding a device code would stay behind.
const std::string kTempPrefix = "." + std::string(kPendingFileName) + ".tmp-";

// "." + file name + ".tmp-{pid}-{16 hex}": a fresh name per attempt in the record's directory.
qv::Result<fs::path> temp_path_beside(const fs::path& target) {
  std::array<std::uint8_t, 8> r{};
  if (auto st = qv::random_bytes(r); !st) return std::unexpected(st.error());
  // The random part separates attempts made by the same process, for which the pid alone would
  // repeat.
  return target.parent_path() / (kTempPrefix + std::to_string(::getpid()) + "-" + qv::hex(r));
}

// The record holds a device code: what a killed writer left goes with the next save or removal.
qv::Status remove_leftovers(const fs::path& target) {
  if (auto st = pf::remove_stale_temps(target.parent_path(), kTempPrefix); !st)
    return std::unexpected(std::move(st.error()).context("remove leftover temporary files"));
  return {};
}

}  // namespace

// Looks for the marker that register_host attaches, so callers need not compare message text.
bool host_limit_reached(const qv::Error& err) { return err.is<HostLimitReached>(); }

// Every field is required, and the first one missing or malformed ends the parse. The version is
// read but not judged here: pending_matches does that, so a record of another version is passed
// over instead of failing registration.
qv::Result<Pending> Pending::from_json(std::string_view text) {
  auto v = qv::json::parse_strict(text);
  if (!v) return std::unexpected(v.error());
  if (!v->is_object()) return qv::fail("Personal Host retry state is not a JSON object");
  Pending p;
  auto version = qv::json::get_int<std::uint8_t>(*v, "version");
  if (!version) return std::unexpected(version.error());
  p.version = *version;
  // Each key is paired with a pointer to its member, so all four strings share one error path.
  for (auto [key, field] : {std::pair{"directory", &p.directory}, std::pair{"viewer_device_id", &p.viewer_device_id},
                            std::pair{"viewer_org_id", &p.viewer_org_id}, std::pair{"device_code", &p.device_code}}) {
    auto text_value = qv::json::get_string(*v, key);
    if (!text_value) return std::unexpected(text_value.error());
    *field = std::move(*text_value);
  }
  auto expires = qv::json::get_int<std::uint64_t>(*v, "expires_at");
  if (!expires) return std::unexpected(expires.error());
  p.expires_at = *expires;
  return p;
}

qv::Result<std::string> Pending::to_json() const {
  qv::json::OrderedJson v;
  v["version"] = version;
  v["directory"] = directory;
  v["viewer_device_id"] = viewer_device_id;
  v["viewer_org_id"] = viewer_org_id;
  v["device_code"] = device_code;
  v["expires_at"] = expires_at;
  try {
    // The dump throws on text that is not valid UTF-8; catching it here turns that into an
    // ordinary error result.
    return qv::json::dump_compact(v);
  } catch (const qv::json::Json::exception&) {
    return qv::fail("Personal Host retry state holds text that is not UTF-8");
  }
}

// ---- registration ----

qv::Result<Registration> register_host(std::string_view directory, std::string_view viewer_credential,
                                       std::string_view device_name, std::stop_token stop, const qv::Clock& clock) {
  // These refusals come before the viewer lookup and any device code request, so a refused
  // registration leaves no new code or record.
  auto policy = managed_session::load_host_policy();
  if (!policy) return std::unexpected(in_profile_file(policy.error(), managed_session::kHostFileName));
  if (*policy) return qv::fail("Personal hosting is unavailable while a managed Host policy is installed");
  if (auto clear = team_host::ensure_capture_lock_clear(); !clear) return std::unexpected(clear.error());

  // The identity is fetched anew, and the saved credential, the retry record and the issued device
  // are all compared with this one binding.
  auto binding = viewer_binding(directory, viewer_credential, stop);
  if (!binding) return std::unexpected(binding.error());

  auto saved = account::strict_token_for(CredentialKind::Host);
  if (!saved) return std::unexpected(in_profile_file(saved.error(), account::kHostTokenFile));
  if (*saved) {
    // A Host credential of this account already exists: hand it back instead of a new one.
    auto identity = login::fetch_device_identity(directory, (*saved)->view(), stop);
    if (!identity) return std::unexpected(identity.error());
    if (auto st = validate_host_identity(*identity, *binding); !st) return std::unexpected(st.error());
    // The clone becomes the issued token and the original moves into previous. Braced initializers
    // run left to right, so the clone is taken before the move. commit_registration then expects
    // to find this same token still saved.
    Registration r{std::move(*binding), {(*saved)->clone(), login::DeviceInfo{identity->id, identity->org_id,
                                                                               std::string(device_name), identity->kind}},
                   std::move(**saved)};
    return r;
  }

  auto pending = load_pending();
  if (!pending) return std::unexpected(pending.error());
  std::string device_code;
  // A record that is expired or belongs to another binding is not an error: a new code is
  // requested and its record takes the old one's place.
  if (*pending && pending_matches(**pending, *binding, clock)) {
    device_code = std::move((*pending)->device_code);
  } else {
    auto code = login::request_code(directory, device_name, CredentialKind::Host, stop);
    if (!code) return std::unexpected(code.error());
    // Recorded before the approval, so a failed approval can be retried with this code.
    if (auto st = persist_pending(*binding, *code, clock); !st) return std::unexpected(st.error());
    // Moved out only now because persist_pending above still needed the code.
    device_code = std::move(code->device_code);
  }

  // If approval fails, the record stays on disk, and the next call with the same binding retries
  // with this code while it is valid.
  auto issued = login::approve_personal_host(directory, viewer_credential, device_code, stop);
  if (!issued) {
    // The limit gets its own text and a marker for host_limit_reached; other errors pass through
    // unchanged.
    if (login::host_limit_reached(issued.error())) return qv::fail(qv::Error(std::string(kHostLimitText), HostLimitReached{}));
    return std::unexpected(issued.error());
  }
  if (auto st = check_description(*issued, *binding); !st) return std::unexpected(st.error());
  // The directory is asked whom the new token belongs to. Kind, organization and id must all agree
  // with the description that came with it, before the caller gets anything to store.
  auto identity = login::fetch_device_identity(directory, issued->token.view(), stop);
  if (!identity) return std::unexpected(identity.error());
  if (identity->kind != CredentialKind::Host || identity->org_id != binding->viewer_org_id ||
      identity->id != issued->device->id)
    return qv::fail("the issued Host credential does not match its device description");
  // An empty previous records that no Host token was saved when registration began.
  return Registration{std::move(*binding), std::move(*issued), std::nullopt};
}

qv::Result<ViewerBinding> viewer_binding(std::string_view directory, std::string_view credential, std::stop_token stop) {
  auto identity = login::fetch_device_identity(directory, credential, stop);
  if (!identity) return std::unexpected(identity.error());
  // A Host credential is refused here, so a binding can only come from a viewer.
  if (identity->kind != CredentialKind::Viewer) return qv::fail("the signed-in credential is not a Viewer");
  return ViewerBinding{std::string(directory), std::move(identity->id), std::move(identity->org_id)};
}

qv::Status commit_registration(Registration registration, const ViewerBinding& current) {
  // Time passes between registering and committing. A different directory, viewer device or
  // organization in the current binding stops the commit before anything is written.
  if (registration.binding != current) return qv::fail("the signed-in account changed during Host registration");
  if (auto st = check_description(registration.issued, current); !st) return st;
  // Stays empty if no token was saved at registration. Otherwise it views the token held in
  // registration, which this function owns by value, so the view lasts through the call.
  std::optional<std::string_view> expected;
  if (registration.previous) expected = registration.previous->view();
  // The token is saved before the record goes. In the other order, a failed save would also lose
  // the code needed for a retry. Should cleanup fail afterwards, register_host finds the saved
  // token first and does not read the record.
  auto saved = account::compare_and_save_token_for(CredentialKind::Host, expected, registration.issued.token.view());
  if (!saved) return std::unexpected(saved.error());
  // The credential is saved; a record left behind would only be reused by nobody.
  auto path = pending_path();
  if (!path) return std::unexpected(path.error());
  if (auto st = remove_leftovers(*path); !st) return st;
  // A missing record is normal when an existing credential was reused.
  return pf::remove_file(*path, /*missing_ok=*/true);
}

qv::Status validate_host_identity(const login::DeviceIdentity& identity, const ViewerBinding& binding) {
  if (identity.kind == CredentialKind::Viewer) return qv::fail("the saved credential is not a Host");
  if (identity.org_id != binding.viewer_org_id) return qv::fail("a Host credential for another account already exists");
  return {};
}

// ---- the retry record ----

bool pending_matches(const Pending& pending, const ViewerBinding& binding, const qv::Clock& clock) {
  // Every field must agree, and the expiry is strict: a record with expires_at 1000 no longer
  // matches at second 1000.
  return pending.version == kPendingVersion && pending.directory == binding.directory &&
         pending.viewer_device_id == binding.viewer_device_id && pending.viewer_org_id == binding.viewer_org_id &&
         pending.expires_at > now(clock);
}

// Adds the file's path for the message; if the path cannot be worked out, the original error is
// returned as it came.
qv::Error in_profile_file(qv::Error error, std::string_view name) {
  const auto path = configdir::file(name);
  if (!path) return error;
  return std::move(error).with(FileFailure{path->string(), {}});
}

qv::Result<fs::path> pending_path() {
  auto dir = configdir::dir();
  if (!dir) return qv::fail("the Quorvel configuration folder is unavailable");
  return *dir / kPendingFileName;
}

qv::Result<std::optional<Pending>> load_pending() {
  auto path = pending_path();
  if (!path) return std::unexpected(path.error());
  // The record must not be reached through a link and a FIFO must not block the read.
  auto fd = pf::open_read(*path, pf::FileRule{.max_bytes = kMaxPendingBytes, .forbidden_bits = 077});
  if (!fd) {
    // A rule violation is reported and not treated as a missing record, so registration stops
    // instead of replacing the file.
    if (auto v = violation_of(fd.error()))
      return qv::fail(qv::Error(*v == pf::Violation::NotRegular || *v == pf::Violation::TooLarge
                                    ? "Personal Host retry state is unsafe"
                                    : "Personal Host retry state is not private",
                                FileFailure{path->string(), *v}));
    // Having no record is the usual first run, so it is a success with an empty value.
    if (fd.error().kind() == qv::IoKind::NotFound) return std::optional<Pending>{};
    return std::unexpected(std::move(fd.error()).with(FileFailure{path->string(), {}}));
  }
  auto bytes = qv::read_up_to(fd->get(), kMaxPendingBytes, path->string());
  if (!bytes) return std::unexpected(std::move(bytes.error()).with(FileFailure{path->string(), {}}));
  // Checked again after reading, since the file may have grown after it was opened.
  if (bytes->size() > kMaxPendingBytes) return qv::fail("Personal Host retry state is too large");
  auto record = Pending::from_json(*bytes);
  if (!record) return std::unexpected(record.error());
  return std::optional<Pending>(std::move(*record));
}

qv::Status persist_pending(const ViewerBinding& binding, const login::DeviceCode& code, const qv::Clock& clock) {
  auto path = pending_path();
  if (!path) return std::unexpected(path.error());
  const fs::path parent = path->parent_path();
  if (parent.empty()) return qv::fail("Personal Host retry path has no parent");
  // The mode applies to directories created here; one that already existed may have wider
  // permissions, hence the check that follows.
  if (auto st = pf::create_dirs(parent, 0700); !st)
    return std::unexpected(std::move(st.error()).with(FileFailure{parent.string(), {}}));
  // Others may read the directory but not write to it, because write access would let them replace
  // the record: 0755 passes, 0775 fails on the group write bit.
  if (auto st = pf::check_dir(parent, pf::DirRule{.forbidden_bits = 022}); !st) {
    if (auto v = violation_of(st.error()))
      return qv::fail(qv::Error(*v == pf::Violation::NotDirectory ? "Personal Host retry directory is unsafe"
                                                                  : "Personal Host retry directory is not private",
                                FileFailure{parent.string(), *v}));
    return std::unexpected(std::move(st.error()).with(FileFailure{parent.string(), {}}));
  }

  const std::uint64_t t = now(clock);
  // The addition saturates instead of wrapping to a time in the past. With the clock 10 below the
  // maximum, room is 10: a lifetime of 5 is added normally, and one of 20 gives the maximum.
  const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - t;
  Pending record{kPendingVersion,  binding.directory, binding.viewer_device_id, binding.viewer_org_id,
                 code.device_code, code.expires_in > room ? std::numeric_limits<std::uint64_t>::max()
                                                          : t + code.expires_in};
  // Serialized before any file is touched, so text that cannot be encoded leaves the existing
  // record alone.
  auto text = record.to_json();
  if (!text) return std::unexpected(text.error());
  if (auto st = remove_leftovers(*path); !st)
    return std::unexpected(std::move(st.error()).with(FileFailure{path->string(), {}}));
  // The temporary file must sit in the same directory, because a rename is atomic only within one
  // file system.
  auto tmp = temp_path_beside(*path);
  if (!tmp) return std::unexpected(tmp.error());
  // Temporary file, flush, rename: a reader sees the old record or the new one, never half.
  if (auto st = pf::write_atomic(*path, *text, pf::WriteOptions{.mode = 0600, .temp_path = *tmp}); !st)
    return std::unexpected(std::move(st.error()).with(FileFailure{path->string(), {}}));
  return {};
}

std::uint64_t now(const qv::Clock& clock) {
  const auto since = clock.wall_now().time_since_epoch();
  // A clock set before 1970 reads as 0; casting the negative count would give a huge number and
  // make records look expired.
  if (since.count() < 0) return 0;
  // Fractions are dropped, so 1.9 seconds counts as 1, in the same unit as expires_at.
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

}  // namespace qv_stream::personal_host
