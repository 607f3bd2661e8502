// Index: reading private files · decoding records · validation · loaders · registration check
#include "qv_stream/managed_session.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "enrollment_io.hpp"
#include "qv/json.hpp"
#include "qv/private_file.hpp"
#include "qv/random.hpp"
#include "qv_stream/configdir.hpp"

namespace qv_stream::managed_session {

namespace {

namespace pf = qv::private_file;
namespace eio = enrollment_io;
namespace json = qv::json;
using namespace std::chrono_literals;

constexpr std::size_t kMaxIdBytes = 128;
constexpr std::size_t kTokenChars = 64;

// ---- reading private files ----

qv::Result<std::optional<std::string>> read_optional_private(const fs::path& path) {
  const std::string p = path.string();
  // lstat looks at the name itself, so a symbolic link is reported as a link and not as its
  // target. What was seen is handed to open_seen below together with the rule.
  auto seen = eio::lstat_optional(path);
  if (!seen) return std::unexpected(std::move(seen.error()).context("inspect " + p));
  // Absence is decided before the directory is judged: a missing file gives an empty optional even
  // in a directory that would break the rule below.
  if (!*seen) return std::optional<std::string>{};

  const fs::path dir = path.parent_path();
  if (!dir.empty()) {
    const std::string d = dir.string();
    // Write permission on the directory is enough to replace the file, whatever the mode of the
    // file. 0755 passes, while 0775 fails because 0775 & 022 leaves 020.
    auto checked = pf::check_dir(dir, pf::DirRule{.forbidden_bits = 022, .require_owner = true});
    if (!checked) {
      const auto v = eio::violation_of(checked.error());
      if (v == pf::Violation::NotDirectory)  // a link: what an O_NOFOLLOW open of it says
        return std::unexpected(qv::Error::from_errno(ELOOP, "").context("open managed configuration directory " + d));
      if (v)
        return qv::fail("managed configuration directory " + d +
                        " must be owned by this user and not group/other writable");
      // No rule was broken here, so the check itself failed and the system's error is passed on.
      return std::unexpected(eio::bare_os_error(checked.error()).context("inspect managed configuration directory " + d));
    }
  }

  // 0600 and 0400 pass this mask; 0640 does not, since 0640 & 077 leaves 040. The file holds a
  // token, so even read access for the group is refused.
  const pf::FileRule rule{.max_bytes = kMaxFileBytes, .forbidden_bits = 077, .require_owner = true};
  auto fd = eio::open_seen(path, **seen, rule);
  if (!fd) {
    // NotDirectory fills in for "no rule was broken". Its case only breaks out of the switch, so a
    // plain system error reaches the return below with its own text.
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
  // The size is tested again on the bytes that were read, because a file can grow after it has
  // been opened.
  if (bytes->size() > kMaxFileBytes) return qv::fail("managed configuration " + p + " is too large");
  return std::optional<std::string>(std::move(*bytes));
}

// ---- decoding records ----

struct HostFile {
  std::uint8_t version = 0;
  std::string authority, workspace_id, host_id, host_fingerprint;
  qv::Secret host_token;
};

// Holds either form of the viewer record. In the three-key form target is empty and
// host_fingerprint is an empty string, so the fingerprint may be parsed only when target is set.
struct ViewerFile {
  std::uint8_t version = 0;
  std::string authority;
  qv::Secret viewer_token;
  // Present for the six-key record only.
  std::optional<std::pair<std::string, std::string>> target;  // workspace_id, host_id
  std::string host_fingerprint;
};

qv::Result<qv::Secret> get_secret(const json::Json& obj, std::string_view key) {
  auto s = json::get_string(obj, key);
  if (!s) return std::unexpected(s.error());
  return qv::Secret::take(*s);
}

// Leaves var as the whole Result, so later uses must dereference it. It expands to two statements
// and therefore cannot be the body of an if without braces. The enclosing function must return a
// Result, since a failure returns from it at once.
#define QV_TRY(var, expr)                                    \
  auto var = (expr);                                         \
  if (!var) return std::unexpected(std::move(var.error()))

qv::Result<HostFile> decode_host(const json::Json& v) {
  if (!v.is_object()) return qv::fail("expected a JSON object");
  // Names outside this list are refused here, while a listed member that is absent is caught by
  // its getter below.
  if (auto s = json::only_members(v, {"version", "authority", "workspace_id", "host_id", "host_token",
                                      "host_fingerprint"});
      !s)
    return std::unexpected(s.error());
  QV_TRY(version, json::get_int<std::uint8_t>(v, "version"));
  QV_TRY(authority, json::get_string(v, "authority"));
  QV_TRY(workspace, json::get_string(v, "workspace_id"));
  QV_TRY(host, json::get_string(v, "host_id"));
  QV_TRY(token, get_secret(v, "host_token"));
  QV_TRY(fingerprint, json::get_string(v, "host_fingerprint"));
  // The order follows the fields of HostFile, where the fingerprint comes before the token, and
  // not the order of the keys above. The four strings share one type, so swapping two of them
  // would still compile.
  return HostFile{*version, std::move(*authority), std::move(*workspace), std::move(*host), std::move(*fingerprint),
                  std::move(*token)};
}

qv::Result<ViewerFile> decode_viewer_v1(const json::Json& v) {
  if (!v.is_object()) return qv::fail("expected a JSON object");
  if (auto s = json::only_members(v, {"version", "authority", "workspace_id", "host_id", "host_fingerprint",
                                      "viewer_token"});
      !s)
    return std::unexpected(s.error());
  QV_TRY(version, json::get_int<std::uint8_t>(v, "version"));
  QV_TRY(authority, json::get_string(v, "authority"));
  QV_TRY(workspace, json::get_string(v, "workspace_id"));
  QV_TRY(host, json::get_string(v, "host_id"));
  QV_TRY(fingerprint, json::get_string(v, "host_fingerprint"));
  QV_TRY(token, get_secret(v, "viewer_token"));
  return ViewerFile{*version, std::move(*authority), std::move(*token),
                    std::pair{std::move(*workspace), std::move(*host)}, std::move(*fingerprint)};
}

qv::Result<ViewerFile> decode_viewer_v2(const json::Json& v) {
  if (!v.is_object()) return qv::fail("expected a JSON object");
  if (auto s = json::only_members(v, {"version", "authority", "viewer_token"}); !s) return std::unexpected(s.error());
  QV_TRY(version, json::get_int<std::uint8_t>(v, "version"));
  QV_TRY(authority, json::get_string(v, "authority"));
  QV_TRY(token, get_secret(v, "viewer_token"));
  return ViewerFile{*version, std::move(*authority), std::move(*token), std::nullopt, {}};
}

// The two versions are told apart by their key sets; the number is checked afterwards.
qv::Result<ViewerFile> decode_viewer(std::string_view text) {
  auto v = json::parse_strict(text);
  if (!v) return std::unexpected(v.error());
  // The errors of both attempts are dropped, so a mistake in either form ends in the one general
  // message below. A three-key record with version 1 still decodes here and is refused later, when
  // the loader expects 2.
  if (auto six = decode_viewer_v1(*v)) return six;
  if (auto three = decode_viewer_v2(*v)) return three;
  return qv::fail("data did not match any variant of the managed viewer record");
}

// ---- validation ----

bool valid_id(std::string_view s) {
  // The limit is inclusive: 128 bytes pass and 129 do not. An empty id is refused as well.
  if (s.empty() || s.size() > kMaxIdBytes) return false;
  // The ranges are spelled out so that the result does not depend on the locale. Dots, slashes,
  // spaces and bytes outside ASCII all fail.
  for (const char c : s)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
      return false;
  return true;
}

// Accepts both letter cases and gives -1 for other characters. valid_token uses the -1 as its
// test; parse_fingerprint shifts the value and so has to rule out -1 beforehand.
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

qv::Status check_id(std::string_view value, std::string_view key) {
  if (!valid_id(value)) return qv::fail("invalid managed " + std::string(key));
  return {};
}

// The message names the key but not the value, so a malformed token does not end up in error text.
qv::Status check_token(const qv::Secret& value, std::string_view key) {
  if (!valid_token(value.view())) return qv::fail("invalid managed " + std::string(key));
  return {};
}

qv::Result<Fingerprint> parse_fingerprint(std::string_view text) {
  Fingerprint out{};
  // The first test ties the text to the array size, which keeps the index 2 * i + 1 in range
  // below. The second makes sure that each character is a hexadecimal digit.
  if (text.size() != out.size() * 2 || !valid_token(text))
    return std::unexpected(
        qv::Error("invalid hexadecimal value").context("host_fingerprint must be 64 hexadecimal characters"));
  // Two digits make one byte, high half first: "a7" gives 10 << 4 | 7, which is 167. The shift
  // binds tighter than the or.
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<std::uint8_t>(hex_value(text[2 * i]) << 4 | hex_value(text[2 * i + 1]));
  return out;
}

qv::Status check_version(std::uint8_t version, std::uint8_t expected) {
  if (version != expected) return qv::fail("unsupported managed configuration version " + std::to_string(version));
  return {};
}

}  // namespace

// ---- loaders ----

qv_signal::http::Options http_client(std::size_t max_reply_bytes) {
  qv_signal::http::Options o;
  o.connect_limit = 5s;
  o.total_limit = 5s;
  // Requests made with these options carry a bearer token, and following no redirects keeps it at
  // the authority that was validated.
  o.max_redirects = 0;
  o.max_reply_bytes = max_reply_bytes;
  return o;
}

qv::Result<Url> validate_authority(std::string_view text) {
  auto url = Url::parse(text);
  if (!url) return std::unexpected(std::move(url.error()).context("invalid managed authority"));
  // The exception for plain http depends on the host being a loopback address; with https the host
  // is not looked at.
  if (!(url->scheme == "https" || (url->scheme == "http" && url->loopback_ip())))
    return qv::fail("managed authority must use HTTPS (HTTP is only allowed for explicit localhost tests)");
  if (url->user || url->password || url->query || url->fragment)
    return qv::fail("managed authority may not contain credentials, query, or fragment");
  // With only the root path accepted, the request path joined on later is the whole path at the
  // server.
  if (url->path != "/") return qv::fail("managed authority must not contain a path");
  return url;
}

std::string ManagedHostPolicy::fingerprint_hex() const { return qv::hex(host_fingerprint); }

qv::Result<std::shared_ptr<const ManagedHostPolicy>> load_host_policy_at(const fs::path& path) {
  using Out = std::shared_ptr<const ManagedHostPolicy>;
  auto bytes = read_optional_private(path);
  if (!bytes) return std::unexpected(bytes.error());
  // A null pointer means that the file is absent. A file that exists but cannot be used is an
  // error, so a caller can tell "not managed" from "managed but broken".
  if (!*bytes) return Out{};
  auto json_value = json::parse_strict(**bytes);
  // The text contains the token, so it is wiped before the parse result is looked at; that way the
  // failure path is covered too.
  qv::cleanse(**bytes);
  if (!json_value) return std::unexpected(std::move(json_value.error()).context("invalid managed host configuration"));
  auto file = decode_host(*json_value);
  // The parsed tree is a second copy of the token. It can be emptied here because decode_host
  // returns strings of its own, and doing so before the error test covers a failed decode as well.
  json_value->clear();
  if (!file) return std::unexpected(std::move(file.error()).context("invalid managed host configuration"));
  // The version is checked before the values, so a record with the right keys and version 2 is
  // reported as unsupported and not as having a bad id or token.
  if (auto s = check_version(file->version, 1); !s) return std::unexpected(s.error());
  if (auto s = check_id(file->workspace_id, "workspace_id"); !s) return std::unexpected(s.error());
  if (auto s = check_id(file->host_id, "host_id"); !s) return std::unexpected(s.error());
  if (auto s = check_token(file->host_token, "host_token"); !s) return std::unexpected(s.error());
  auto authority = validate_authority(file->authority);
  if (!authority) return std::unexpected(authority.error());
  auto fingerprint = parse_fingerprint(file->host_fingerprint);
  if (!fingerprint) return std::unexpected(fingerprint.error());
  // Nothing is built until each check has passed. The result is handed out as a pointer to const,
  // so its holders can share it but not change it through that pointer.
  auto policy = std::make_shared<ManagedHostPolicy>();
  policy->authority = std::move(*authority);
  policy->workspace_id = std::move(file->workspace_id);
  policy->host_id = std::move(file->host_id);
  policy->host_token = std::move(file->host_token);
  policy->host_fingerprint = *fingerprint;
  policy->client = http_client();
  return Out(std::move(policy));
}

qv::Result<std::optional<ViewerCredentials>> load_viewer_credentials_at(const fs::path& path) {
  using Out = std::optional<ViewerCredentials>;
  auto bytes = read_optional_private(path);
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes) return Out{};
  auto file = decode_viewer(**bytes);
  // The decoded record owns its strings, so the text it came from can be wiped here, before
  // success or failure is known.
  qv::cleanse(**bytes);
  if (!file)
    return std::unexpected(std::move(file.error()).context("invalid managed viewer configuration " + path.string()));

  ViewerCredentials creds;
  // The form decides which number is right: a record without a target must say 2, one with a
  // target must say 1. Only the second form pins a workspace, a host and a fingerprint.
  if (!file->target) {
    if (auto s = check_version(file->version, 2); !s) return std::unexpected(s.error());
    if (auto s = check_token(file->viewer_token, "viewer_token"); !s) return std::unexpected(s.error());
  } else {
    if (auto s = check_version(file->version, 1); !s) return std::unexpected(s.error());
    if (auto s = check_id(file->target->first, "workspace_id"); !s) return std::unexpected(s.error());
    if (auto s = check_id(file->target->second, "host_id"); !s) return std::unexpected(s.error());
    if (auto s = check_token(file->viewer_token, "viewer_token"); !s) return std::unexpected(s.error());
    auto fingerprint = parse_fingerprint(file->host_fingerprint);
    if (!fingerprint) return std::unexpected(fingerprint.error());
    creds.target = ViewerPinnedTarget{std::move(file->target->first), std::move(file->target->second), *fingerprint};
  }
  auto authority = validate_authority(file->authority);
  if (!authority) return std::unexpected(authority.error());
  creds.authority = std::move(*authority);
  creds.viewer_token = std::move(file->viewer_token);
  creds.client = http_client();
  return Out(std::move(creds));
}

qv::Result<std::shared_ptr<const ManagedHostPolicy>> load_host_policy() {
  const auto path = configdir::file(kHostFileName);
  // Having no configuration path counts the same as having no file: nothing is managed, and it is
  // not an error.
  if (!path) return std::shared_ptr<const ManagedHostPolicy>{};
  return load_host_policy_at(*path);
}

qv::Result<std::optional<ViewerCredentials>> load_viewer_credentials() {
  const auto path = configdir::file(kViewerFileName);
  if (!path) return std::optional<ViewerCredentials>{};
  return load_viewer_credentials_at(*path);
}

// ---- registration check ----

qv::Result<RegistrationStatus> ManagedHostPolicy::registration_status(std::stop_token stop) const {
  namespace http = qv_signal::http;
  http::Request request;
  request.method = http::Method::Get;
  request.url = authority.join("/v2/host/registration").text();
  // The method is const and the policy keeps its token for later calls, so the request gets a
  // copy.
  request.bearer = host_token.clone();
  auto response = http::perform(request, client, stop);
  if (!response) {
    // An oversized body still carries the status the server answered with.
    const auto* t = http::transport_failure(response.error());
    // Timeouts, refused connections and other failures are returned as they are. Only a reply that
    // was too large, and whose status is known, is judged by that status.
    if (!t || t->kind != http::FailureKind::TooLarge || !t->status) return std::unexpected(response.error());
    // For 401 the status is the whole answer, so the size of the body does not matter. For 200 the
    // answer is in the body, which could not be read, so the next line has to fail.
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
  // The identity is compared before the status is used, so a reply about another host cannot mark
  // this one as active or revoked.
  if (*workspace != workspace_id || *host != host_id) return qv::fail("registration response identity mismatch");
  if (*status == "active") return RegistrationStatus::Active;
  if (*status == "revoked") return RegistrationStatus::Revoked;
  // A status word that is not known is an error, so it is never taken for active.
  return qv::fail("unknown registration status");
}

#undef QV_TRY

}  // namespace qv_stream::managed_session
