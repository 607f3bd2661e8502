// Index: reading private files · decoding records · validation · loaders · registration check
#include "qv_stream/managed_session.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "qv/json.hpp"
#include "qv/private_file.hpp"
#include "qv/random.hpp"
#include "qv_stream/configdir.hpp"
#include "qv_stream/enrollment_files.hpp"
#include "qv_stream/enrollment_io.hpp"

namespace qv_stream::managed_session {

namespace {

namespace pf = qv::private_file;
namespace eio = enrollment_io;
namespace json = qv::json;
using namespace std::chrono_literals;

constexpr std::size_t kMaxIdBytes = 128;
// 64 hexadecimal characters encode 32 bytes. The fingerprint check uses this length too, through
// valid_token.
constexpr std::size_t kTokenChars = 64;

// ---- reading private files ----

qv::Result<std::optional<std::string>> read_optional_private(const fs::path& path) {
  // Three outcomes must stay distinct for the loaders: an error, an empty optional when the file
  // does not exist, and the bytes when it passes every check.
  const std::string p = path.string();
  // Looks at the name itself without following a symbolic link; the result is handed to the open
  // further down.
  auto seen = eio::lstat_optional(path);
  if (!seen) return std::unexpected(std::move(seen.error()).context("inspect " + p));
  if (!*seen) return std::optional<std::string>{};

  const fs::path dir = path.parent_path();
  // A bare file name has no parent part, so there is no directory to check. Otherwise the folder
  // is checked before the file is opened, since whoever can write to the folder can replace the
  // file in it.
  if (!dir.empty()) {
    const std::string d = dir.string();
    // Reading by others is tolerated here, writing is not: 0755 passes, 0775 fails. The file
    // itself is held to the stricter 077 below.
    auto checked = pf::check_dir(dir, pf::DirRule{.forbidden_bits = 022, .require_owner = true});
    if (!checked) {
      const auto v = eio::violation_of(checked.error());
      if (v == pf::Violation::NotDirectory)  // a link: what an O_NOFOLLOW open of it says
        return std::unexpected(qv::Error::from_errno(ELOOP, "").context("open managed configuration directory " + d));
      if (v)
        return qv::fail("managed configuration directory " + d +
                        " must be owned by this user and not group/other writable");
      return std::unexpected(eio::bare_os_error(checked.error()).context("inspect managed configuration directory " + d));
    }
  }

  const pf::FileRule rule{.max_bytes = kMaxFileBytes, .forbidden_bits = 077, .require_owner = true};
  auto fd = eio::open_seen(path, **seen, rule);
  if (!fd) {
    // An error that is no rule violation is given NotDirectory as a substitute, so it takes the
    // break and is returned below as a plain open error with its cause kept.
    switch (eio::violation_of(fd.error()).value_or(pf::Violation::NotDirectory)) {
      case pf::Violation::NotRegular: return qv::fail("managed configuration " + p + " must be a regular file");
      case pf::Violation::TooLarge: return qv::fail("managed configuration " + p + " is too large");
      case pf::Violation::ModeBits:
      case pf::Violation::Owner:
        return qv::fail("managed configuration " + p + " must be owned by this user and mode 0600 or stricter");
      case pf::Violation::NotDirectory: break;
    }
    return std::unexpected(std::move(fd.error()).context("open " + p));
  }
  auto bytes = qv::read_up_to(fd->get(), kMaxFileBytes, p);
  if (!bytes) return std::unexpected(eio::bare_os_error(bytes.error()).context("read managed configuration " + p));
  // The size rule was applied at opening; this catches a file that has grown since.
  if (bytes->size() > kMaxFileBytes) return qv::fail("managed configuration " + p + " is too large");
  return std::optional<std::string>(std::move(*bytes));
}

// ---- decoding records ----

// The members of every managed record; a record lists which of them it has.
struct RecordFile {
  // Members a record does not list keep these defaults, so a three-key viewer record leaves the
  // IDs and the fingerprint empty.
  std::uint8_t version = 0;
  std::string authority, workspace_id, host_id, host_fingerprint;
  qv::Secret token;  // "host_token" or "viewer_token"
  bool pinned = false;  // a viewer record with its six keys
};

// Exactly `keys`, each required, in that order of reporting; the credential is read
// into a Secret straight away.
qv::Result<RecordFile> decode_record(const json::Json& v, std::initializer_list<std::string_view> keys,
                                     std::string_view token_key) {
  // Refusing unknown members here and requiring each listed one in the loop makes the match exact.
  // decode_viewer depends on that to tell its two layouts apart.
  if (auto s = json::only_members(v, keys); !s) return std::unexpected(s.error());
  RecordFile out;
  for (const std::string_view key : keys) {
    // The version is the only number; every other member is read as a string.
    if (key == "version") {
      auto n = json::get_int<std::uint8_t>(v, key);
      if (!n) return std::unexpected(n.error());
      out.version = *n;
      continue;
    }
    auto text = json::get_string(v, key);
    if (!text) return std::unexpected(text.error());
    // The token's key differs between host and viewer records, so it is matched against token_key
    // instead of a fixed name.
    if (key == token_key) out.token = qv::Secret::take(*text);
    else if (key == "authority") out.authority = std::move(*text);
    else if (key == "workspace_id") out.workspace_id = std::move(*text);
    else if (key == "host_id") out.host_id = std::move(*text);
    else if (key == "host_fingerprint") out.host_fingerprint = std::move(*text);
  }
  return out;
}

qv::Result<RecordFile> decode_host(const json::Json& v) {
  return decode_record(v, {"version", "authority", "workspace_id", "host_id", "host_token", "host_fingerprint"},
                       "host_token");
}

// The two versions are told apart by their key sets; the number is checked afterwards.
qv::Result<RecordFile> decode_viewer(std::string_view text) {
  auto v = json::parse_strict(text);
  if (!v) return std::unexpected(v.error());
  // At most one layout can fit, because each demands its exact key set. A record with five of the
  // six keys fails here for the missing one and fails below for the extra ones, so the caller gets
  // the general message.
  if (auto six = decode_record(
          *v, {"version", "authority", "workspace_id", "host_id", "host_fingerprint", "viewer_token"}, "viewer_token")) {
    six->pinned = true;
    return six;
  }
  if (auto three = decode_record(*v, {"version", "authority", "viewer_token"}, "viewer_token")) return three;
  return qv::fail("data did not match any variant of the managed viewer record");
}

// ---- validation ----

bool valid_id(std::string_view s) {
  // The limit is inclusive. The narrow character set keeps out slashes, dots, spaces and control
  // characters; it is a different rule from the hexadecimal IDs used for approvals.
  if (s.empty() || s.size() > kMaxIdBytes) return false;
  for (const char c : s)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
      return false;
  return true;
}

// Returns 0 to 15 for a digit of either case and -1 for anything else, which valid_token uses as
// its test.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool valid_token(std::string_view s) {
  if (s.size() != kTokenChars) return false;
  for (const char c : s)
    if (hex_value(c) < 0) return false;
  return true;
}

// The message names the key but leaves out the value. check_token does the same, which keeps a
// credential out of error text.
qv::Status check_id(std::string_view value, std::string_view key) {
  if (!valid_id(value)) return qv::fail("invalid managed " + std::string(key));
  return {};
}

qv::Status check_token(const qv::Secret& value, std::string_view key) {
  if (!valid_token(value.view())) return qv::fail("invalid managed " + std::string(key));
  return {};
}

// Turns the hexadecimal text into bytes, two characters each. The length is tested against the
// array as well as by valid_token, so the loop below cannot read past the text, and no character
// can give -1.
qv::Result<Fingerprint> parse_fingerprint(std::string_view text) {
  Fingerprint out{};
  if (text.size() != out.size() * 2 || !valid_token(text))
    return std::unexpected(
        qv::Error("invalid hexadecimal value").context("host_fingerprint must be 64 hexadecimal characters"));
  // The first character of each pair is the high half: "a3" gives 10 << 4 | 3 = 163.
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<std::uint8_t>(hex_value(text[2 * i]) << 4 | hex_value(text[2 * i + 1]));
  return out;
}

// The caller passes the one version its layout allows; nothing newer or older is accepted.
qv::Status check_version(std::uint8_t version, std::uint8_t expected) {
  if (version != expected) return qv::fail("unsupported managed configuration version " + std::to_string(version));
  return {};
}

}  // namespace

// ---- loaders ----

qv_signal::http::Options http_client(std::size_t max_reply_bytes) {
  // Managed requests carry a bearer token, so redirects are off and the token is not carried on to
  // another address. The time limits keep an unresponsive server from holding a caller for long.
  qv_signal::http::Options o;
  o.connect_limit = 5s;
  o.total_limit = 5s;
  o.max_redirects = 0;
  o.max_reply_bytes = max_reply_bytes;
  return o;
}

// Accepts only a bare origin, which later requests extend with their own paths. Both loaders call
// it before handing out a credential.
qv::Result<Url> validate_authority(std::string_view text) {
  auto url = Url::parse(text);
  if (!url) return std::unexpected(std::move(url.error()).context("invalid managed authority"));
  // Plain HTTP passes only when the host is a loopback IP address; any other scheme is refused.
  if (!(url->scheme == "https" || (url->scheme == "http" && url->loopback_ip())))
    return qv::fail("managed authority must use HTTPS (HTTP is only allowed for explicit localhost tests)");
  if (url->user || url->password || url->query || url->fragment)
    return qv::fail("managed authority may not contain credentials, query, or fragment");
  // Joining an absolute path such as the registration one replaces the base path, so a path given
  // here would be lost without notice; it is refused instead.
  if (url->path != "/") return qv::fail("managed authority must not contain a path");
  return url;
}

std::string ManagedHostPolicy::fingerprint_hex() const { return qv::hex(host_fingerprint); }

// A null pointer in a successful result means there is no host record; a record that exists but is
// invalid is an error. Callers have to check both the result and the pointer.
qv::Result<std::shared_ptr<const ManagedHostPolicy>> load_host_policy_at(const fs::path& path) {
  using Out = std::shared_ptr<const ManagedHostPolicy>;
  auto bytes = read_optional_private(path);
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes) return Out{};
  auto json_value = json::parse_strict(**bytes);
  // The raw text holds the host token, so it is wiped before the parse result is examined, which
  // covers the failure path too.
  qv::cleanse(**bytes);
  if (!json_value) return std::unexpected(std::move(json_value.error()).context("invalid managed host configuration"));
  auto file = decode_host(*json_value);
  // The parsed tree holds another copy of the token. It is emptied before the error check for the
  // same reason; the token lives on in file->token.
  json_value->clear();
  if (!file) return std::unexpected(std::move(file.error()).context("invalid managed host configuration"));
  // All checks finish before the policy object is created, so a partly validated policy is never
  // returned.
  if (auto s = check_version(file->version, 1); !s) return std::unexpected(s.error());
  if (auto s = check_id(file->workspace_id, "workspace_id"); !s) return std::unexpected(s.error());
  if (auto s = check_id(file->host_id, "host_id"); !s) return std::unexpected(s.error());
  if (auto s = check_token(file->token, "host_token"); !s) return std::unexpected(s.error());
  auto authority = validate_authority(file->authority);
  if (!authority) return std::unexpected(authority.error());
  auto fingerprint = parse_fingerprint(file->host_fingerprint);
  if (!fingerprint) return std::unexpected(fingerprint.error());
  auto policy = std::make_shared<ManagedHostPolicy>();
  policy->authority = std::move(*authority);
  policy->workspace_id = std::move(file->workspace_id);
  policy->host_id = std::move(file->host_id);
  policy->host_token = std::move(file->token);
  policy->host_fingerprint = *fingerprint;
  policy->client = http_client();
  // The policy is filled in while mutable and handed out as pointer to const, so holders can share
  // it without changing it.
  return Out(std::move(policy));
}

// Follows the host loader's pattern, with an empty optional for a missing file. The record may
// have either of two layouts, and only the six-key one sets creds.target.
qv::Result<std::optional<ViewerCredentials>> load_viewer_credentials_at(const fs::path& path) {
  using Out = std::optional<ViewerCredentials>;
  auto bytes = read_optional_private(path);
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes) return Out{};
  auto file = decode_viewer(**bytes);
  // Wiped straight after decoding, before the outcome is looked at, because the text contains the
  // viewer token.
  qv::cleanse(**bytes);
  if (!file)
    return std::unexpected(std::move(file.error()).context("invalid managed viewer configuration " + path.string()));

  ViewerCredentials creds;
  // Layout and number must agree: three keys go with version 2 and six keys with version 1. A
  // six-key record that says 2 is therefore refused as unsupported.
  if (!file->pinned) {
    if (auto s = check_version(file->version, 2); !s) return std::unexpected(s.error());
    if (auto s = check_token(file->token, "viewer_token"); !s) return std::unexpected(s.error());
  } else {
    if (auto s = check_version(file->version, 1); !s) return std::unexpected(s.error());
    if (auto s = check_id(file->workspace_id, "workspace_id"); !s) return std::unexpected(s.error());
    if (auto s = check_id(file->host_id, "host_id"); !s) return std::unexpected(s.error());
    if (auto s = check_token(file->token, "viewer_token"); !s) return std::unexpected(s.error());
    auto fingerprint = parse_fingerprint(file->host_fingerprint);
    if (!fingerprint) return std::unexpected(fingerprint.error());
    // The target fixes the workspace, the host and its fingerprint together, after all three have
    // passed their checks.
    creds.target = ViewerPinnedTarget{std::move(file->workspace_id), std::move(file->host_id), *fingerprint};
  }
  auto authority = validate_authority(file->authority);
  if (!authority) return std::unexpected(authority.error());
  creds.authority = std::move(*authority);
  creds.viewer_token = std::move(file->token);
  creds.client = http_client();
  return Out(std::move(creds));
}

// When no configuration path can be determined, the result is the same as for a missing file:
// success with a null pointer.
qv::Result<std::shared_ptr<const ManagedHostPolicy>> load_host_policy() {
  const auto path = configdir::file(kHostFileName);
  if (!path) return std::shared_ptr<const ManagedHostPolicy>{};
  return load_host_policy_at(*path);
}

qv::Result<std::optional<ViewerCredentials>> load_viewer_credentials() {
  const auto path = configdir::file(kViewerFileName);
  if (!path) return std::optional<ViewerCredentials>{};
  // A writer killed between publishing a record and removing its temporary name leaves a
  // private copy of it behind; opening the store clears those of writers that are gone.
  // Failing to clear them is no reason to refuse the credential.
  (void)pf::remove_stale_temps(path->parent_path(), team_enrollment::kTempPrefix);
  return load_viewer_credentials_at(*path);
}

// ---- registration check ----

#define QV_TRY(var, expr)  \
  auto var = (expr);       \
  if (!var) return std::unexpected(std::move(var.error()))

// Asks the server whether this host is still registered. Rejected comes from a 401, while Active
// and Revoked come from the body of a 200 reply; everything else, transport failures included, is
// an error and must not be read as a revocation.
qv::Result<RegistrationStatus> ManagedHostPolicy::registration_status(std::stop_token stop) const {
  namespace http = qv_signal::http;
  http::Request request;
  request.method = http::Method::Get;
  request.url = authority.join("/v2/host/registration").text();
  // The request gets its own copy of the token, since this method is const and the policy keeps
  // its token for later calls.
  request.bearer = host_token.clone();
  auto response = http::perform(request, client, stop);
  if (!response) {
    // An oversized body still carries the status the server answered with.
    const auto* t = http::transport_failure(response.error());
    // Only an oversized reply with a known status is interpreted further. A 401 needs no body, so
    // it still counts as Rejected; a 200 is useless without its body and becomes an error.
    if (!t || t->kind != http::FailureKind::TooLarge || !t->status) return std::unexpected(response.error());
    if (*t->status == 401) return RegistrationStatus::Rejected;
    if (*t->status == 200) return qv::fail("registration response too large");
    return qv::fail("registration status unavailable");
  }
  if (response->status == 401) return RegistrationStatus::Rejected;
  if (response->status != 200) return qv::fail("registration status unavailable");
  auto reply = json::parse_strict(response->body);
  if (!reply) return std::unexpected(reply.error());
  QV_TRY(status, json::get_string(*reply, "status"));
  QV_TRY(workspace, json::get_string(*reply, "workspace_id"));
  QV_TRY(host, json::get_string(*reply, "host_id"));
  // The reply must name this very workspace and host before its status is believed, so an answer
  // about another registration cannot mark this one active or revoked.
  if (*workspace != workspace_id || *host != host_id) return qv::fail("registration response identity mismatch");
  if (*status == "active") return RegistrationStatus::Active;
  if (*status == "revoked") return RegistrationStatus::Revoked;
  // A status word not listed above is an error, not a default, so a new server state is never
  // taken for active.
  return qv::fail("unknown registration status");
}

#undef QV_TRY

}  // namespace qv_stream::managed_session
