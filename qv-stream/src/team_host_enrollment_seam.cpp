// Interim: see team_host_enrollment_seam.hpp.
#include "qv_stream/team_host_enrollment_seam.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "qv/json.hpp"
#include "qv/random.hpp"
#include "qv_signal/http.hpp"
#include "qv_stream/configdir.hpp"

namespace qv_stream::team_host::enrollment_seam {

namespace fs = std::filesystem;
namespace pf = qv::private_file;
namespace json = qv::json;

namespace {

constexpr std::string_view kPolicyFile = "managed-host.json";
constexpr std::string_view kEnrollmentLockFile = ".team-enrollment.lock";
constexpr std::size_t kMaxIdBytes = 128;
constexpr std::size_t kTokenHexDigits = 64;
constexpr auto kRequestLimit = std::chrono::seconds(5);
constexpr const char* kDecodeContext = "invalid managed host configuration";

// The cast matters: passing a negative char to isxdigit is undefined behaviour.
bool hex_digit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

bool valid_id(std::string_view v) {
  return !v.empty() && v.size() <= kMaxIdBytes && std::all_of(v.begin(), v.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
  });
}

bool valid_token(std::string_view v) { return v.size() == kTokenHexDigits && std::all_of(v.begin(), v.end(), hex_digit); }

// The caller must have checked that c is a hexadecimal digit, as there is no error value. 'B' is
// lowered to 'b' and gives 1 + 10 = 11.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  return std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
}

bool loopback_literal(std::string_view host) {
  if (host == "[::1]") return true;
  // An IPv4 literal whose first octet is 127; names such as "localhost" do not count.
  int octets = 0;
  std::size_t pos = 0;
  while (pos <= host.size()) {
    const std::size_t dot = std::min(host.find('.', pos), host.size());
    const std::string_view part = host.substr(pos, dot - pos);
    // The order of the tests protects std::stoi, which throws on text without digits and on
    // overflow: by the time it runs, the part is one to three digits.
    if (part.empty() || part.size() > 3 || !std::all_of(part.begin(), part.end(), ::isdigit) || std::stoi(std::string(part)) > 255)
      return false;
    if (octets == 0 && part != "127") return false;
    ++octets;
    pos = dot + 1;
  }
  // Short forms such as "127.1" end with two octets and are refused.
  return octets == 4;
}

// The company directory's origin: https (http only to a loopback IP literal), no
// credentials, query, fragment or path. Returned with the path "/".
qv::Result<std::string> validate_authority(std::string_view text) {
  const auto invalid = [](const char* why) { return qv::fail(qv::Error(why).context("invalid managed authority")); };
  const std::size_t sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0) return invalid("relative URL without a base");
  std::string scheme(text.substr(0, sep));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), ::tolower);
  std::string_view rest = text.substr(sep + 3);
  // Whichever of "/", "?" or "#" comes first ends the host part: "Host:8443/x" splits into
  // "Host:8443" and "/x". With none of them, the minimum turns npos into the full length and the
  // tail is empty.
  const std::size_t end = std::min(rest.find_first_of("/?#"), rest.size());
  std::string host_port(rest.substr(0, end));
  const std::string_view tail = rest.substr(end);
  if (host_port.find('@') != std::string::npos || tail.find_first_of("?#") != std::string_view::npos)
    return qv::fail("managed authority may not contain credentials, query, or fragment");
  std::string host = host_port;
  // An IPv6 literal contains colons itself, so its port has to be looked for after the closing
  // bracket. The search for the last colon below would cut into the address.
  if (host.starts_with('[')) {
    const std::size_t close = host.find(']');
    if (close == std::string::npos) return invalid("invalid IPv6 address");
    const std::string_view port = std::string_view(host).substr(close + 1);
    if (!port.empty() && (port.front() != ':' || port.size() == 1 || !std::all_of(port.begin() + 1, port.end(), ::isdigit)))
      return invalid("invalid port number");
    // port is a view into host, so host may be shortened only after the last use of port. The
    // brackets stay, because loopback_literal compares against "[::1]".
    host = host.substr(0, close + 1);
  } else if (const std::size_t colon = host.rfind(':'); colon != std::string::npos) {
    const std::string_view port = std::string_view(host).substr(colon + 1);
    // At most five digits keep std::stoi in range. 65535 is accepted and 65536 is not.
    if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), ::isdigit) ||
        std::stoi(std::string(port)) > 65535)
      return invalid("invalid port number");
    host = host.substr(0, colon);
  }
  if (host.empty()) return invalid("empty host");
  std::transform(host_port.begin(), host_port.end(), host_port.begin(), ::tolower);
  // The scheme was lowered above, so "HTTPS" is accepted too. The host is tested without its port.
  if (scheme != "https" && !(scheme == "http" && loopback_literal(host)))
    return qv::fail("managed authority must use HTTPS (HTTP is only allowed for explicit localhost tests)");
  if (!tail.empty() && tail != "/") return qv::fail("managed authority must not contain a path");
  // The origin is put together again with exactly one slash at the end, whether or not the input
  // had one. registration_status depends on that when it appends its path.
  return scheme + "://" + host_port + "/";
}

// The policy file's bytes, or none when it is absent.
qv::Result<std::optional<std::string>> read_optional_private(const fs::path& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) {
    // A missing file is a normal result and is settled before the directory is checked. Other
    // errors, such as a denied search of a parent directory, are not taken for absence.
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::string>{};
    return qv::fail(qv::Error::from_errno(errno, path.string()).context("inspect " + path.string()));
  }
  const fs::path dir = path.parent_path();
  // Someone who can write to the directory can replace the file, so group and other write bits are
  // refused here: 0755 passes and 0775 does not.
  if (auto ok = pf::check_dir(dir, pf::DirRule{.forbidden_bits = 022}); !ok) {
    if (!ok.error().is<pf::RuleViolation>()) return std::unexpected(ok.error());
    return qv::fail("managed configuration directory " + dir.string() +
                    " must be owned by this user and not group/other writable");
  }
  auto bytes = pf::read(path, pf::FileRule{.max_bytes = kMaxPolicyBytes, .forbidden_bits = 077});
  if (bytes) return std::optional<std::string>(std::move(*bytes));
  const auto* v = bytes.error().find<pf::RuleViolation>();
  // Without a rule violation the read failed in the system, and that error is kept with the path
  // added.
  if (!v) return qv::fail(std::move(bytes.error()).context("open " + path.string()));
  switch (v->what) {
    case pf::Violation::TooLarge: return qv::fail("managed configuration " + path.string() + " is too large");
    case pf::Violation::ModeBits:
    case pf::Violation::Owner:
      return qv::fail("managed configuration " + path.string() + " must be owned by this user and mode 0600 or stricter");
    // The violations not named above share this message.
    default: return qv::fail("managed configuration " + path.string() + " must be a regular file");
  }
}

qv::Result<HostPolicy> decode_policy(std::string_view bytes) {
  auto j = json::parse_strict(bytes);
  if (!j) return qv::fail(std::move(j.error()).context(kDecodeContext));
  if (!j->is_object()) return qv::fail(qv::Error("invalid type: expected a managed host record").context(kDecodeContext));
  if (auto ok = json::only_members(*j, {"version", "authority", "workspace_id", "host_id", "host_token", "host_fingerprint"});
      !ok)
    return qv::fail(std::move(ok.error()).context(kDecodeContext));
  auto version = json::get_int<std::uint8_t>(*j, "version");
  auto authority = json::get_string(*j, "authority");
  auto workspace = json::get_string(*j, "workspace_id");
  auto host = json::get_string(*j, "host_id");
  auto token = json::get_string(*j, "host_token");
  auto fingerprint = json::get_string(*j, "host_fingerprint");
  // All six fields are read first, and the first failure in this order is the one reported. After
  // the loop each result is known to hold a value, so the dereferences below are valid.
  for (const qv::Error* e : {version ? nullptr : &version.error(), authority ? nullptr : &authority.error(),
                             workspace ? nullptr : &workspace.error(), host ? nullptr : &host.error(),
                             token ? nullptr : &token.error(), fingerprint ? nullptr : &fingerprint.error()})
    if (e) return qv::fail(e->context(kDecodeContext));

  // The version comes before the other values, so a record with another number is reported as
  // unsupported, whatever else may be wrong with it.
  if (*version != 1) return qv::fail("unsupported managed configuration version " + std::to_string(*version));
  if (!valid_id(*workspace)) return qv::fail("invalid managed workspace_id");
  if (!valid_id(*host)) return qv::fail("invalid managed host_id");
  HostPolicy policy;
  policy.host_token = qv::Secret::take(*token);
  if (!valid_token(policy.host_token.view())) return qv::fail("invalid managed host_token");
  auto origin = validate_authority(*authority);
  if (!origin) return std::unexpected(origin.error());
  // Both tests are needed before the loop: the length keeps its indexes inside the text, and the
  // digit test meets the precondition of hex_value.
  if (fingerprint->size() != 64 || !std::all_of(fingerprint->begin(), fingerprint->end(), hex_digit))
    return qv::fail(qv::Error("invalid hexadecimal value").context("host_fingerprint must be 64 hexadecimal characters"));
  // Each byte takes two digits, the high half first: "3f" gives 3 << 4 | 15, which is 63.
  for (std::size_t i = 0; i < policy.host_fingerprint.size(); ++i)
    policy.host_fingerprint[i] = static_cast<std::uint8_t>(hex_value((*fingerprint)[2 * i]) << 4 | hex_value((*fingerprint)[2 * i + 1]));
  policy.authority = std::move(*origin);
  policy.workspace_id = std::move(*workspace);
  policy.host_id = std::move(*host);
  return policy;
}

}  // namespace

std::string HostPolicy::fingerprint_hex() const { return qv::hex(host_fingerprint); }

qv::Result<std::shared_ptr<const HostPolicy>> load_host_policy() {
  const auto path = configdir::file(kPolicyFile);
  if (!path) return nullptr;
  auto bytes = read_optional_private(*path);
  if (!bytes) return std::unexpected(bytes.error());
  // Null stands for "no policy" both here and when there is no configuration path. Callers must
  // test the pointer as well as the result.
  if (!*bytes) return nullptr;
  auto policy = decode_policy(**bytes);
  // Wiped before the result is examined, so the token in a refused file does not stay in this
  // buffer either.
  qv::cleanse(**bytes);
  if (!policy) return std::unexpected(policy.error());
  return std::make_shared<const HostPolicy>(std::move(*policy));
}

qv::Result<RegistrationStatus> registration_status(const HostPolicy& policy, std::stop_token stop) {
  qv_signal::http::Request request;
  // Plain joining works because validate_authority returns an origin that ends in a slash, and the
  // path added here starts without one.
  request.url = policy.authority + "v2/host/registration";
  // The policy is const and still needs its token for later checks, so the request is given a
  // copy.
  request.bearer = policy.host_token.clone();
  const qv_signal::http::Options options{.total_limit = kRequestLimit,
                                         .connect_limit = kRequestLimit,
                                         .max_reply_bytes = kMaxRegistrationReplyBytes};
  auto reply = qv_signal::http::perform(request, options, stop);
  if (!reply) {
    // Only the body passed its bound: what that means depends on the status.
    const auto* failure = qv_signal::http::transport_failure(reply.error());
    // Failures other than an oversized reply with a known status, a timeout for example, go back
    // to the caller unchanged. They say nothing about the registration.
    if (!failure || failure->kind != qv_signal::http::FailureKind::TooLarge || !failure->status)
      return std::unexpected(reply.error());
    // A 401 needs no body to be understood. A 200 does, and its body was cut off by the limit, so
    // it becomes an error and not a guess.
    if (*failure->status == 401) return RegistrationStatus::Rejected;
    if (*failure->status == 200) return qv::fail("registration response too large");
    return qv::fail("registration status unavailable");
  }
  if (reply->status == 401) return RegistrationStatus::Rejected;
  if (reply->status != 200) return qv::fail("registration status unavailable");
  auto j = json::parse_strict(reply->body);
  if (!j) return std::unexpected(j.error());
  if (!j->is_object()) return qv::fail("invalid type: expected a registration reply");
  auto status = json::get_string(*j, "status");
  auto workspace = json::get_string(*j, "workspace_id");
  auto host = json::get_string(*j, "host_id");
  // The three fields are checked before any is dereferenced; the first one that is missing or of
  // the wrong type gives the error.
  for (const auto* r : {&status, &workspace, &host})
    if (!*r) return std::unexpected(r->error());
  // Checked before the status is read, so an answer for another workspace or host cannot decide
  // the state of this one.
  if (*workspace != policy.workspace_id || *host != policy.host_id) return qv::fail("registration response identity mismatch");
  if (*status == "active") return RegistrationStatus::Active;
  if (*status == "revoked") return RegistrationStatus::Revoked;
  // An unfamiliar word is an error and does not pass as active.
  return qv::fail("unknown registration status");
}

qv::Result<EnrollmentLock> EnrollmentLock::acquire(const fs::path& config_dir) {
  // The lock file lies in the configuration directory, so enrollments that use different
  // directories do not block each other.
  const fs::path path = config_dir / kEnrollmentLockFile;
  auto lock = pf::FileLock::try_acquire(path, [](const struct stat& st) -> qv::Status {
    if (!S_ISREG(st.st_mode)) return qv::fail("Team enrollment lock must be a regular file");
    // 0600 passes, while 0644 fails because 0644 & 077 leaves 044.
    if (st.st_uid != ::geteuid() || (st.st_mode & 077)) return qv::fail("Team enrollment lock must be owned by this user and private");
    return {};
  });
  if (lock) return EnrollmentLock(std::move(*lock));
  // The step recorded in the failure separates a file that could not be opened from a lock that
  // could not be taken. An error with neither step is returned unchanged by the last line.
  const auto* failure = lock.error().find<pf::FileLock::Failure>();
  if (failure && failure->step == pf::FileLock::Step::Open)
    return qv::fail(std::move(lock.error()).context("open Team enrollment lock"));
  // The attempt does not wait for the holder, so a failure at this step is reported as another
  // enrollment in progress and the caller has to try again later.
  if (failure && failure->step == pf::FileLock::Step::Lock)
    return qv::fail("another Team enrollment is already using this configuration directory");
  return std::unexpected(lock.error());
}

}  // namespace qv_stream::team_host::enrollment_seam
