// The pure checks around a Team enrollment: the options the jobs fill in and their
// validation, the request bodies, the validation of the directory's code reply and
// approval, identifier/e-mail/hexadecimal validators, the new device credential, and the
// code's deadline on the sleep-counting clock. Everything here trusts nothing it is handed.
// Pure functions and values (a deadline reads its clock); thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "qv/clock.hpp"
#include "qv/error.hpp"
#include "qv/secret.hpp"
#include "qv_signal/url.hpp"
#include "qv_stream/lease_clock.hpp"

namespace qv_stream::team_enrollment {

namespace fs = std::filesystem;
using qv_signal::url::Url;

inline constexpr std::string_view kCapability = "managed-session-auth-v1";
inline constexpr std::size_t kCredentialChars = 64;
inline constexpr auto kMaxLifetime = std::chrono::seconds(600);
inline constexpr auto kMaxAnnouncedLifetime = std::chrono::milliseconds(605000);
inline constexpr std::uint64_t kPollIntervalSeconds = 3;

enum class EnrollmentKind { Host, Viewer };
std::string_view kind_text(EnrollmentKind kind);  // "host" / "viewer"
qv::Result<EnrollmentKind> kind_from_text(std::string_view text);

struct ViewerTargetOptions {
  std::optional<std::string> workspace;
  std::optional<std::string> host;
  std::optional<std::string> fingerprint;
};

// Filled by the enrollment jobs; named in messages by "--authority", "--name",
// "--config-dir", "--identity-path", "--workspace", "--host" and "--fingerprint".
struct EnrollmentOptions {
  std::string authority;
  std::string name;
  fs::path config_dir;
  std::optional<fs::path> identity_path;  // host enrollment only
  EnrollmentKind kind = EnrollmentKind::Host;
  std::optional<ViewerTargetOptions> target;
};

struct PinnedTarget {
  std::string workspace;
  std::string host;
  std::string fingerprint;  // 64 lowercase hexadecimal characters
};

struct ValidatedOptions {
  Url authority;  // path "/"
  std::string name;
  fs::path config_dir;
  std::optional<fs::path> identity_path;  // present for Host
  EnrollmentKind kind = EnrollmentKind::Host;
  std::optional<PinnedTarget> target;  // Viewer only, all three values or none

  // Checks in the order the messages are documented; consumes the options.
  static qv::Result<ValidatedOptions> from(EnrollmentOptions options);
};

// 1..128 UTF-16 code units, unchanged by trimming Unicode white space, no control character.
bool valid_device_name(std::string_view name);
// 1..128 ASCII letters, digits, "_" and "-"; else "--{label} is invalid".
qv::Status validate_id(std::string_view label, std::string_view value);
// "enter a valid email address" unless trimmed, at most 320 bytes, no control, one inner "@".
qv::Status validate_email(std::string_view value);
// Exactly `length` of "0"-"9" and "a"-"f"; else "{label} must be {length} lowercase hexadecimal characters".
qv::Status validate_lower_hex(std::string_view label, std::string_view value, std::size_t length);

// 32 bytes of the OS random source as 64 lowercase hexadecimal characters.
qv::Result<qv::Secret> generate_credential();
// What the directory sees instead: SHA-256 of the 64 characters, in lowercase hexadecimal.
std::string credential_digest(const qv::Secret& credential);

// ---- request bodies (compact JSON, members in their declared order) ----

qv::Secret code_request_body(EnrollmentKind kind, std::string_view name, std::string_view credential_sha256,
                             const std::optional<std::string>& host_fingerprint);
qv::Secret email_login_body(std::string_view email, std::string_view name, std::string_view credential_sha256);
qv::Secret token_request_body(const qv::Secret& device_code);
qv::Secret computer_request_body(const qv::Secret& device_code);
qv::Secret registration_key_body(const qv::Secret& device_code, const qv::Secret& registration_key);

// ---- replies ----

struct CodeResponse {
  std::uint8_t version = 0;
  qv::Secret device_code;
  std::string user_code;
  std::string verification_uri;
  std::int64_t expires_at = 0;  // Unix milliseconds
  std::uint64_t interval = 0;   // seconds

  // Strict: every member required, no other member, no repeated member.
  static qv::Result<CodeResponse> decode(std::string_view text);
};

struct ApprovalResponse {
  std::uint8_t version = 0;
  std::string status;
  EnrollmentKind kind = EnrollmentKind::Host;
  std::string device_id;
  std::optional<std::string> workspace_id;
  std::optional<std::string> host_fingerprint;

  static qv::Result<ApprovalResponse> decode(std::string_view text);
};

// The body of a refused computer registration; members other than "code" are ignored.
struct FailureResponse {
  std::string code;
  static qv::Result<FailureResponse> decode(std::string_view text);
};

// The code's lifetime on the sleep-counting clock, from the moment its reply was accepted.
class EnrollmentDeadline {
 public:
  EnrollmentDeadline(lease_clock::ClockSample start, std::chrono::nanoseconds lifetime,
                     const qv::Clock& clock = qv::system_clock())
      : start_(start), lifetime_(lifetime), clock_(&clock) {}
  qv::Result<bool> expired() const;
  // Never zero: a spent lifetime is "the Team enrollment code expired before approval".
  qv::Result<std::chrono::nanoseconds> remaining() const;
  std::chrono::nanoseconds lifetime() const { return lifetime_; }

 private:
  qv::Result<std::chrono::nanoseconds> elapsed() const;
  lease_clock::ClockSample start_;
  std::chrono::nanoseconds lifetime_;
  const qv::Clock* clock_;
};

// Version, code shapes, the interval, the approval page on `authority`, and an expiry in
// the future at most 605 s away; the deadline is capped at 600 s. After this the wall
// clock is no longer consulted.
qv::Result<EnrollmentDeadline> validate_code_response(const CodeResponse& reply, const Url& authority,
                                                      const qv::Clock& clock = qv::system_clock());
// The approval must be for this request; a host approval must carry this host's fingerprint.
qv::Status validate_approval(const ApprovalResponse& approval, const ValidatedOptions& options,
                             const std::optional<std::string>& local_fingerprint);

}  // namespace qv_stream::team_enrollment
