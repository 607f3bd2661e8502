// Index: kinds · options · validators · credential · request bodies · replies · deadline
#include "qv_stream/enrollment_options.hpp"

#include <array>

#include "qv/json.hpp"
#include "qv/random.hpp"
#include "qv/text.hpp"
#include "qv_net/fingerprint.hpp"
#include "qv_stream/enrollment_files.hpp"

namespace qv_stream::team_enrollment {

namespace {

namespace json = qv::json;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

constexpr std::size_t kMaxNameUnits = 128;
constexpr std::size_t kMaxIdBytes = 128;
constexpr std::size_t kMaxEmailBytes = 320;
// Two hexadecimal digits per byte, so this stands for a 32-byte fingerprint.
constexpr std::size_t kFingerprintChars = 64;
constexpr std::string_view kActivatePath = "/team/activate";
constexpr std::string_view kCodeExpired = "the Team enrollment code expired before approval";

// Leaves var as the whole result, so later code reads *var. It expands to two statements and
// therefore cannot be the unbraced body of an if.
#define QV_TRY(var, expr)  \
  auto var = (expr);       \
  if (!var) return std::unexpected(std::move(var.error()))

// The key is quoted here but the value is inserted as it stands, so it must already be valid JSON:
// callers quote strings and pass numbers bare. Pass first for the opening member, or the object
// starts with a comma.
void append_member(qv::Secret& out, std::string_view key, std::string_view json_value, bool first = false) {
  if (!first) out.append(",");
  out.append(json::quote(key));
  out.append(":");
  out.append(json_value);
}

}  // namespace

// ---- kinds ----

std::string_view kind_text(EnrollmentKind kind) { return kind == EnrollmentKind::Host ? "host" : "viewer"; }

// Matches exactly, so "Host" or an empty text is an error. ApprovalResponse::decode uses it too,
// which makes a reply with an unknown kind fail while decoding.
qv::Result<EnrollmentKind> kind_from_text(std::string_view text) {
  if (text == "host") return EnrollmentKind::Host;
  if (text == "viewer") return EnrollmentKind::Viewer;
  return qv::fail("unknown variant `" + std::string(text) + "`, expected `host` or `viewer`");
}

// ---- options ----

qv::Result<ValidatedOptions> ValidatedOptions::from(EnrollmentOptions options) {
  // Checks the rules shared by both kinds first, then those of the kind, and fails at the first
  // broken one. Later functions rely on what passes here, for example that the authority has no
  // path of its own.
  auto url = Url::parse(options.authority);
  if (!url) return std::unexpected(std::move(url.error()).context("invalid --authority URL"));
  if (!(url->scheme == "https" || (url->scheme == "http" && url->loopback_ip())))
    return qv::fail("--authority must use HTTPS (HTTP is allowed only for explicit loopback hosts)");
  // A path such as "/x" is refused, as are credentials, a query or a fragment. The verification
  // address is later compared with one built from this origin, so it must hold nothing else.
  if (url->user || url->password || url->query || url->fragment || url->path != "/")
    return qv::fail("--authority must contain only a trusted web origin");
  if (!valid_device_name(options.name))
    return qv::fail("--name must be 1..128 characters without surrounding whitespace or controls");
  if (options.config_dir.empty()) return qv::fail("--config-dir must not be empty");

  ValidatedOptions out;
  out.authority = std::move(*url);
  out.name = std::move(options.name);
  out.config_dir = std::move(options.config_dir);
  out.kind = options.kind;
  // A missing target becomes one with three empty fields, so both branches can test the fields
  // without asking whether a target was given.
  const ViewerTargetOptions t = options.target.value_or(ViewerTargetOptions{});
  if (options.kind == EnrollmentKind::Viewer) {
    if (options.identity_path) return qv::fail("--identity-path is only valid for host enrollment");
    // With only --workspace given, any is true and all is false, which is refused. With none given
    // both are false, and the viewer is enrolled without a pinned target.
    const bool any = t.workspace || t.host || t.fingerprint;
    const bool all = t.workspace && t.host && t.fingerprint;
    if (any && !all)
      return qv::fail("viewer target options must provide all of --workspace, --host, and --fingerprint, or none of them");
    if (all) {
      if (auto s = validate_id("workspace", *t.workspace); !s) return std::unexpected(s.error());
      if (auto s = validate_id("host", *t.host); !s) return std::unexpected(s.error());
      if (auto s = validate_lower_hex("fingerprint", *t.fingerprint, kFingerprintChars); !s)
        return std::unexpected(s.error());
      out.target = PinnedTarget{*t.workspace, *t.host, *t.fingerprint};
    }
  } else {
    // Only the shape of the path is judged here; nothing on disk is read or created until the
    // identity is loaded.
    if (!options.identity_path || options.identity_path->empty())
      return qv::fail("--identity-path is required for host enrollment");
    if (auto s = validate_identity_path_shape(*options.identity_path); !s) return std::unexpected(s.error());
    if (t.workspace || t.host || t.fingerprint)
      return qv::fail("--workspace, --host, and --fingerprint are only valid for viewer enrollment");
    out.identity_path = std::move(options.identity_path);
  }
  return out;
}

// ---- validators ----

// Counted in UTF-16 code units, as the directory's own limit is.
bool valid_device_name(std::string_view name) {
  // The UTF-8 check must stay ahead of the loop below, which dereferences each decoded character
  // without testing it.
  if (name.empty() || !qv::text::valid_utf8(name) || qv::text::trim(name) != name || qv::text::has_control(name))
    return false;
  std::size_t units = 0;
  // decode() moves pos past the character it reads. Characters from U+10000 up take a surrogate
  // pair and count as two: 64 emoji of one code point each make 128 units and pass, 65 make 130
  // and fail.
  for (std::size_t pos = 0; pos < name.size();) units += *qv::text::decode(name, pos) >= 0x10000 ? 2 : 1;
  return units <= kMaxNameUnits;
}

// The allowed characters need no escaping in JSON or a URL path. It also checks ids returned by
// the server, so the "--" in the message can precede a label that is not an option.
qv::Status validate_id(std::string_view label, std::string_view value) {
  bool ok = !value.empty() && value.size() <= kMaxIdBytes;
  for (const char c : value)
    ok = ok && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-');
  if (!ok) return qv::fail("--" + std::string(label) + " is invalid");
  return {};
}

qv::Status validate_email(std::string_view value) {
  const auto at = value.find('@');
  // Tests the shape only: exactly one "@" with something on both sides. "a@b" passes, while "@b",
  // "a@" and "a@b@c" fail; an empty value fails because it has no "@".
  const bool ok = qv::text::valid_utf8(value) && qv::text::trim(value) == value && value.size() <= kMaxEmailBytes &&
                  !qv::text::has_control(value) && at != std::string_view::npos && at != 0 &&
                  at + 1 != value.size() && value.find('@', at + 1) == std::string_view::npos;
  if (!ok) return qv::fail("enter a valid email address");
  return {};
}

// Uppercase digits are refused rather than converted, so an accepted value has one spelling. That
// lets fingerprints be compared as text and device codes go into a JSON string unescaped.
qv::Status validate_lower_hex(std::string_view label, std::string_view value, std::size_t length) {
  bool ok = value.size() == length;
  for (const char c : value) ok = ok && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
  if (!ok)
    return qv::fail(std::string(label) + " must be " + std::to_string(length) + " lowercase hexadecimal characters");
  return {};
}

// ---- credential ----

qv::Result<qv::Secret> generate_credential() {
  // Each byte yields two hexadecimal characters, so half as many bytes as characters are drawn.
  std::array<std::uint8_t, kCredentialChars / 2> bytes{};
  if (!qv::random_bytes(bytes)) return qv::fail("generate Team credential");
  std::string text = qv::hex(bytes);
  // The raw bytes are wiped as soon as the text exists, because they are the same secret in
  // another form and would otherwise stay on the stack.
  qv::cleanse(bytes.data(), bytes.size());
  return qv::Secret::take(text);
}

std::string credential_digest(const qv::Secret& credential) {
  // The digest of the text, not of the 32 bytes it encodes.
  return qv_net::fingerprint_hex(qv_net::fingerprint_of(credential.bytes()));
}

// ---- request bodies ----

qv::Secret code_request_body(EnrollmentKind kind, std::string_view name, std::string_view credential_sha256,
                             const std::optional<std::string>& host_fingerprint) {
  // Only the digest of the credential is sent, never the credential itself. The body is assembled
  // inside a Secret from the first brace on, so no plain string holds the whole request.
  qv::Secret out("{");
  append_member(out, "version", "1", true);
  append_member(out, "kind", json::quote(kind_text(kind)));
  append_member(out, "name", json::quote(name));
  append_member(out, "credential_sha256", json::quote(credential_sha256));
  append_member(out, "capability", json::quote(kCapability));
  // Without a fingerprint the member is left out altogether, not sent as null.
  if (host_fingerprint) append_member(out, "host_fingerprint", json::quote(*host_fingerprint));
  out.append("}");
  return out;
}

// Differs from the code request in carrying the email address and in having no kind or host
// fingerprint.
qv::Secret email_login_body(std::string_view email, std::string_view name, std::string_view credential_sha256) {
  qv::Secret out("{");
  append_member(out, "version", "1", true);
  append_member(out, "email", json::quote(email));
  append_member(out, "name", json::quote(name));
  append_member(out, "credential_sha256", json::quote(credential_sha256));
  append_member(out, "capability", json::quote(kCapability));
  out.append("}");
  return out;
}

// The device code and the key were checked as lowercase hexadecimal: no escaping needed.
qv::Secret token_request_body(const qv::Secret& device_code) {
  qv::Secret out("{\"version\":1,\"device_code\":\"");
  out.append(device_code.view());
  out.append("\"}");
  return out;
}

qv::Secret computer_request_body(const qv::Secret& device_code) {
  qv::Secret out("{\"device_code\":\"");
  out.append(device_code.view());
  out.append("\"}");
  return out;
}

// Both values are inserted without quoting, so they must have passed the lowercase hexadecimal
// check before they get here.
qv::Secret registration_key_body(const qv::Secret& device_code, const qv::Secret& registration_key) {
  qv::Secret out("{\"device_code\":\"");
  out.append(device_code.view());
  out.append("\",\"registration_key\":\"");
  out.append(registration_key.view());
  out.append("\"}");
  return out;
}

// ---- replies ----

qv::Result<CodeResponse> CodeResponse::decode(std::string_view text) {
  // Decoding settles only the structure: valid JSON, no member outside the list, and the right
  // types. Whether the values are acceptable is decided later by validate_code_response.
  QV_TRY(v, json::parse_strict(text));
  if (auto s = json::only_members(*v, {"version", "device_code", "user_code", "verification_uri", "expires_at",
                                       "interval"});
      !s)
    return std::unexpected(s.error());
  QV_TRY(version, json::get_int<std::uint8_t>(*v, "version"));
  QV_TRY(device_code, json::get_string(*v, "device_code"));
  QV_TRY(user_code, json::get_string(*v, "user_code"));
  QV_TRY(uri, json::get_string(*v, "verification_uri"));
  QV_TRY(expires_at, json::get_int<std::int64_t>(*v, "expires_at"));
  QV_TRY(interval, json::get_int<std::uint64_t>(*v, "interval"));
  return CodeResponse{*version, qv::Secret::take(*device_code), std::move(*user_code), std::move(*uri), *expires_at,
                      *interval};
}

qv::Result<ApprovalResponse> ApprovalResponse::decode(std::string_view text) {
  QV_TRY(v, json::parse_strict(text));
  if (auto s = json::only_members(*v, {"version", "status", "kind", "device_id", "workspace_id", "host_fingerprint"});
      !s)
    return std::unexpected(s.error());
  QV_TRY(version, json::get_int<std::uint8_t>(*v, "version"));
  QV_TRY(status, json::get_string(*v, "status"));
  QV_TRY(kind_name, json::get_string(*v, "kind"));
  QV_TRY(kind, kind_from_text(*kind_name));
  QV_TRY(device_id, json::get_string(*v, "device_id"));
  // Both members may be missing at this stage, because whether they are required or forbidden
  // depends on the kind. validate_approval makes that decision.
  QV_TRY(workspace, json::get_opt_string(*v, "workspace_id"));
  QV_TRY(fingerprint, json::get_opt_string(*v, "host_fingerprint"));
  return ApprovalResponse{*version, std::move(*status), *kind, std::move(*device_id), std::move(*workspace),
                          std::move(*fingerprint)};
}

qv::Result<FailureResponse> FailureResponse::decode(std::string_view text) {
  QV_TRY(v, json::parse_strict(text));
  // No member list is enforced here, unlike in the other two replies, so an error reply may carry
  // further members and still yield its code.
  QV_TRY(code, json::get_string(*v, "code"));
  return FailureResponse{std::move(*code)};
}

// ---- deadline ----

qv::Result<nanoseconds> EnrollmentDeadline::elapsed() const {
  // Measured on a clock that keeps counting while the machine sleeps, so a laptop closed during
  // enrollment does not extend the code's life. Failure to read it is returned as an error, never
  // taken as time left.
  auto now = lease_clock::ClockSample::now(*clock_);
  if (!now) return std::unexpected(std::move(now.error()).context("read sleep-inclusive Team enrollment clock"));
  return with_context(lease_clock::ClockSample::duration_since(*now, start_), "read sleep-inclusive Team enrollment clock");
}

qv::Result<bool> EnrollmentDeadline::expired() const {
  QV_TRY(e, elapsed());
  return *e >= lifetime_;
}

qv::Result<nanoseconds> EnrollmentDeadline::remaining() const {
  QV_TRY(e, elapsed());
  // Uses the same boundary as expired(): at exactly the full lifetime the code has ended. A
  // successful result is therefore always greater than zero.
  if (*e >= lifetime_) return qv::fail(std::string(kCodeExpired));
  return lifetime_ - *e;
}

qv::Result<EnrollmentDeadline> validate_code_response(const CodeResponse& reply, const Url& authority,
                                                      const qv::Clock& clock) {
  // Every field of the reply is checked before a deadline is made, so holding an
  // EnrollmentDeadline from here means the whole reply was accepted.
  if (reply.version != 1) return qv::fail("unsupported Team enrollment response version");
  if (auto s = validate_lower_hex("device_code", reply.device_code.view(), kCredentialChars); !s)
    return std::unexpected(s.error());
  // The form is four characters, a dash and four more, as in "AB12-CD34". The size test comes
  // first, so reading index 4 stays within the text.
  bool user_code_ok = reply.user_code.size() == 9 && reply.user_code[4] == '-';
  for (std::size_t i = 0; user_code_ok && i < reply.user_code.size(); ++i) {
    const char c = reply.user_code[i];
    // Index 4 is let through because it was already found to be the dash; lowercase letters fail.
    user_code_ok = i == 4 || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  }
  if (!user_code_ok) return qv::fail("Team enrollment response contained an invalid user code");
  if (reply.interval != kPollIntervalSeconds)
    return qv::fail("Team enrollment response contained an invalid polling interval");
  auto uri = Url::parse(reply.verification_uri);
  if (!uri)
    return std::unexpected(std::move(uri.error()).context("Team enrollment response contained an invalid verification URL"));
  // The whole address must equal the activation path on the authority the user chose. A reply thus
  // cannot send the user to another host, path or query.
  if (uri->text() != authority.join(kActivatePath).text())
    return qv::fail("Team enrollment response contained an untrusted verification URL");

  const auto wall = clock.wall_now().time_since_epoch();
  if (wall.count() < 0)
    return std::unexpected(qv::Error("the system time is before 1970").context("system clock is before the Unix epoch"));
  // The reply gives its expiry in milliseconds since the Unix epoch. With now_ms at 1000000 and
  // expires_at at 1600000, the announced lifetime is 600000 ms, or ten minutes.
  const std::int64_t now_ms = std::chrono::duration_cast<milliseconds>(wall).count();
  // With negative values ruled out on both sides, the subtraction below cannot overflow.
  if (reply.expires_at < 0) return qv::fail("invalid Team enrollment expiration");
  if (reply.expires_at <= now_ms) return qv::fail("Team enrollment code is already expired");
  const milliseconds announced(reply.expires_at - now_ms);
  if (announced > kMaxAnnouncedLifetime) return qv::fail("Team enrollment response contained an invalid expiration");

  // The system clock served only to turn the absolute expiry into a duration. From here the
  // deadline counts on the sleep-inclusive clock, so setting the system time later does not move
  // it.
  auto start = lease_clock::ClockSample::now(clock);
  if (!start) return std::unexpected(std::move(start.error()).context("read sleep-inclusive Team enrollment clock"));
  // An announced lifetime within the accepted limit may still exceed kMaxLifetime; it is then
  // shortened, not refused.
  const nanoseconds lifetime = std::min<nanoseconds>(announced, kMaxLifetime);
  return EnrollmentDeadline(*start, lifetime, clock);
}

qv::Status validate_approval(const ApprovalResponse& approval, const ValidatedOptions& options,
                             const std::optional<std::string>& local_fingerprint) {
  // The reply must repeat the kind that was requested, so a host approval cannot complete a viewer
  // enrollment or the reverse.
  if (approval.version != 1 || approval.status != "approved" || approval.kind != options.kind)
    return qv::fail("Team enrollment approval metadata did not match this request");
  if (auto s = validate_id("returned device id", approval.device_id); !s) return s;
  if (options.kind == EnrollmentKind::Viewer) {
    // Either member alone is enough to refuse the reply, since a viewer has no host identity to
    // which they could apply.
    if (approval.workspace_id || approval.host_fingerprint)
      return qv::fail("Team viewer approval contained unexpected host metadata");
    return {};
  }
  if (!approval.workspace_id) return qv::fail("Team host approval omitted its workspace");
  if (auto s = validate_id("returned workspace id", *approval.workspace_id); !s) return s;
  if (!approval.host_fingerprint) return qv::fail("Team host approval omitted its fingerprint");
  if (auto s = validate_lower_hex("returned host fingerprint", *approval.host_fingerprint, kFingerprintChars); !s)
    return s;
  // Ties the approval to the key on this machine: a missing local fingerprint, one of the wrong
  // length or a different one is refused. Plain text comparison is enough because the returned
  // value was just checked as 64 lowercase digits.
  if (!local_fingerprint || local_fingerprint->size() != kFingerprintChars ||
      *approval.host_fingerprint != *local_fingerprint)
    return qv::fail("Team host approval fingerprint did not match the local identity");
  return {};
}

#undef QV_TRY

}  // namespace qv_stream::team_enrollment
