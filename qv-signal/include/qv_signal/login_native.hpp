// The two approvals of a device code that the launcher performs itself, on the hosted
// service only: the e-mail code ("send", "verify", "complete") and the Google start,
// whose sign-in address the launcher opens in the browser. Every request goes to the
// hosted account origin; failures are fixed English sentences. Stateless; blocking
// calls on the caller's thread, aborted at once by a stop request.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>

#include "qv/error.hpp"
#include "qv/json.hpp"
#include "qv/secret.hpp"

namespace qv_signal::login {

// The service asks for a Team e-mail sign-in instead; carries the verified token,
// which never reaches a message ("Team email sign-in required"). Copies wipe themselves.
struct TeamEmailRequired {
  std::string verified_token;
  TeamEmailRequired() = default;
  explicit TeamEmailRequired(std::string token) : verified_token(std::move(token)) {}
  TeamEmailRequired(const TeamEmailRequired&) = default;
  TeamEmailRequired& operator=(const TeamEmailRequired&) = default;
  ~TeamEmailRequired();
  static std::string debug() { return "TeamEmailRequired([redacted])"; }
};

struct NativeEmailChallenge {
  std::string challenge_token;
  std::uint64_t expires_in = 0;  // seconds
  static qv::Result<NativeEmailChallenge> from_json(const qv::json::Json& v);
};

struct NativeEmailVerified {
  qv::Secret verified_token;
  bool signup_required = false;
  std::string terms_version;
  std::string privacy_version;
  static qv::Result<NativeEmailVerified> from_json(const qv::json::Json& v);
};

struct NativeGoogleStart {
  std::string authorization_url;
  std::uint64_t expires_in = 0;  // seconds
  static qv::Result<NativeGoogleStart> from_json(const qv::json::Json& v);
};

// The reply of "complete".
struct NativeEmailComplete {
  bool approved = false;
  static qv::Result<NativeEmailComplete> from_json(const qv::json::Json& v);
};

// Passes only directories whose web origin is the hosted web or account origin.
qv::Status validate_native_google_directory(std::string_view directory);
// Exactly six ASCII digits.
bool native_email_code_valid(std::string_view code);
// {"challenge_token", "code"[, "intent": "guest"]} as JSON text.
qv::Secret native_email_verify_body(std::string_view challenge_token, std::string_view code, bool guest);

// One e-mail step: POST `body` to the step's address and map the status to the fixed
// sentences; a 2xx body is returned as parsed JSON for the step's reply record.
qv::Result<qv::json::Json> native_email_exchange(std::string_view step, const qv::Secret& body,
                                                 std::stop_token stop = {});
template <class Reply>
qv::Result<Reply> native_email_request(std::string_view step, const qv::Secret& body, std::stop_token stop = {}) {
  auto v = native_email_exchange(step, body, stop);
  if (!v) return std::unexpected(v.error());
  auto reply = Reply::from_json(*v);
  if (!reply) return qv::fail("Invalid sign-in response. Cancel and try again.");
  return reply;
}

qv::Result<NativeEmailChallenge> send_native_email_code(std::string_view directory, std::string_view device_code,
                                                        std::string_view email, std::stop_token stop = {});
// May fail with a TeamEmailRequired.
qv::Result<NativeEmailVerified> verify_native_email_code(std::string_view directory, std::string_view challenge_token,
                                                         std::string_view code, bool guest, std::stop_token stop = {});
qv::Status complete_native_email_code(std::string_view directory, std::string_view verified_token, bool accept_terms,
                                      std::stop_token stop = {});
// The reply's authorization_url has passed validate_native_google_launch_url.
qv::Result<NativeGoogleStart> start_native_google(std::string_view directory, std::string_view device_code,
                                                  std::stop_token stop = {});
qv::Status validate_native_google_launch_url(std::string_view url);

}  // namespace qv_signal::login
