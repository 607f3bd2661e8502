// The account service client: which origin serves a signalling directory, the
// credential roles, and the device-code exchange through which this computer obtains
// a credential (ask for a code, poll until the service issues the credential).
// Every exchange is a blocking HTTP call on the caller's thread (a job owns its thread);
// a stop request aborts a call or a wait at once, which is how a job drops a sign-in.
// Stateless; any thread may call.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

#include "qv/clock.hpp"
#include "qv/error.hpp"
#include "qv/json.hpp"
#include "qv/secret.hpp"
#include "qv_signal/http.hpp"

namespace qv_signal::login {

// The role of a credential; "host" / "viewer" in JSON and in messages.
enum class CredentialKind { Host, Viewer };
std::string_view to_string(CredentialKind kind);
qv::Result<CredentialKind> credential_kind_from_json(const qv::json::Json& value, std::string_view field);

struct DeviceCode {
  std::string device_code;
  std::string user_code;
  std::string verification_uri;
  std::uint64_t expires_in = 0;  // seconds
  std::uint64_t interval = 0;    // seconds
  static qv::Result<DeviceCode> from_json(std::string_view text);
};

struct DeviceInfo {
  std::string id;
  std::string org_id;
  std::string name;
  CredentialKind kind = CredentialKind::Viewer;
};

struct IssuedDevice {
  qv::Secret token;
  std::optional<DeviceInfo> device;
  static qv::Result<IssuedDevice> from_json(std::string_view text);
};

struct Pending {};
// The outcome of one poll.
using TokenPoll = std::variant<Pending, IssuedDevice>;

// The origin of the device-code endpoints: a prefix test on the address text.
qv::Result<std::string> api_base(std::string_view directory);
// The web origin of the directory's account service, from the parsed address.
qv::Result<std::string> trusted_web_origin(std::string_view directory);

// Settings of the blocking account requests: 8 s whole, 5 s to connect, no redirects,
// replies bounded to 1 MiB.
http::Options account_http();

qv::Result<DeviceCode> request_code(std::string_view directory, std::string_view name, CredentialKind kind,
                                    std::stop_token stop = {});
// One poll of "/v1/device/token".
qv::Result<TokenPoll> poll_token_blocking(std::string_view directory, std::string_view device_code,
                                          std::stop_token stop = {});

// Waits `interval` or until `stop`; false when stopped. Tests pass one that moves a ManualClock.
using Sleep = std::function<bool(std::chrono::seconds, std::stop_token)>;
bool sleep_unless_stopped(std::chrono::seconds d, std::stop_token stop);

// Polls at once, then after every pending answer, until the credential is issued, the
// service refuses, or the code's lifetime (steady clock) has passed.
qv::Result<IssuedDevice> wait_for_token(std::string_view directory, const DeviceCode& code,
                                        std::stop_token stop = {}, const qv::Clock& clock = qv::system_clock(),
                                        const Sleep& sleep = sleep_unless_stopped);

qv::Status validate_issued_kind(const IssuedDevice& issued, CredentialKind expected);

// The error of a call abandoned through its stop token.
qv::Error cancelled_error();

}  // namespace qv_signal::login
