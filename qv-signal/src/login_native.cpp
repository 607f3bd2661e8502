/*
 * Runs sign-in by email code and starts sign-in through Google, both against one fixed hosted
 * origin. The email flow has three steps: `send` yields a challenge token, `verify` trades it and
 * the typed code for a verified token, and `complete` presents that token with the terms choice.
 * The directory argument never selects the server; `validate_native_google_directory` checks it
 * before a request goes out. Request bodies are built as secrets, and most failures of the email
 * exchange are turned into fixed messages.
 */
#include "qv_signal/login_native.hpp"

#include <algorithm>

#include "login_internal.hpp"
#include "qv/text.hpp"
#include "qv_net/origins.hpp"
#include "qv_net/tls_config.hpp"
#include "qv_signal/http.hpp"
#include "qv_signal/login.hpp"

namespace qv_signal::login {

namespace {

constexpr std::string_view kLang = "ko";
constexpr std::size_t kTeamTokenHexDigits = 64;
constexpr std::size_t kLaunchTicketHexDigits = 64;

constexpr std::string_view kNotVerified = "The email or code could not be verified. Check it and try again.";
constexpr std::string_view kUnavailable = "Email sign-in is unavailable. Please try again.";
constexpr std::string_view kExpired = "This sign-in expired. Cancel and start again.";
constexpr std::string_view kInvalidResponse = "Invalid sign-in response. Cancel and try again.";

bool all_hex(std::string_view s) {
  return std::ranges::all_of(s, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

std::string hosted(std::string_view path) { return std::string(qv_net::kHostedAccountOrigin) + std::string(path); }

// The member "error" of a reply body, when the body is a JSON object holding it as text.
std::optional<std::string> error_member(const qv::json::Json* v, std::string_view name = "error") {
  // A null pointer, a body that is not an object and a member that cannot be read as text all give
  // nullopt. An empty optional never equals a string, so callers can compare the result directly.
  if (!v || !v->is_object()) return std::nullopt;
  auto e = qv::json::get_string(*v, name);
  if (!e) return std::nullopt;
  return *e;
}

// Maps a failed status to a fixed message and uses the body just for 403 and 409. An unreadable or
// malformed body leaves `json` null, so those two fall back to their general message. `step`
// matters for 403 alone, where a guest refusal is recognised on `verify`.
qv::Error status_error(std::string_view step, int status, std::string_view body, bool body_readable) {
  const std::optional<qv::json::Json> parsed = [&]() -> std::optional<qv::json::Json> {
    if (!body_readable) return std::nullopt;
    auto v = qv::json::parse_strict(body);
    if (!v) return std::nullopt;
    return std::move(*v);
  }();
  const qv::json::Json* json = parsed ? &*parsed : nullptr;
  switch (status) {
    case 400:
    case 401: return qv::Error(std::string(kNotVerified));
    case 403:
      if (step == "verify" && error_member(json) == "guest_access_unavailable")
        return qv::Error("Guest access is unavailable. Accept the original invitation in your browser, then try again.");
      return qv::Error(std::string(kNotVerified));
    case 409: {
      // The token goes into the error only if the `error` text matches and the token is exactly 64
      // hex digits; with 63 digits the reply ends as the unavailable message. Both paths wipe this
      // local string.
      auto token = error_member(json, "verified_token");
      if (error_member(json) == "team_account_required" && token && token->size() == kTeamTokenHexDigits &&
          all_hex(*token)) {
        qv::Error err("Team email sign-in required", TeamEmailRequired(*token));
        qv::cleanse(*token);
        return err;
      }
      if (token) qv::cleanse(*token);
      return qv::Error(std::string(kUnavailable));
    }
    case 410: return qv::Error(std::string(kExpired));
    case 429: return qv::Error("Too many attempts. Wait a moment and try again.");
    default: return qv::Error(std::string(kUnavailable));
  }
}

// Unlike `internal::parse_object`, this drops the parser's reason and returns the fixed
// invalid-response text.
qv::Result<qv::json::Json> parse_reply_object(std::string_view text) {
  auto v = qv::json::parse_strict(text);
  if (!v || !v->is_object()) return qv::fail(std::string(kInvalidResponse));
  return v;
}

}  // namespace

TeamEmailRequired::~TeamEmailRequired() { qv::cleanse(verified_token); }

qv::Result<NativeEmailChallenge> NativeEmailChallenge::from_json(const qv::json::Json& v) {
  auto token = qv::json::get_string(v, "challenge_token");
  auto expires = qv::json::get_int<std::uint64_t>(v, "expires_in");
  if (!token) return std::unexpected(token.error());
  if (!expires) return std::unexpected(expires.error());
  return NativeEmailChallenge{*token, *expires};
}

qv::Result<NativeEmailVerified> NativeEmailVerified::from_json(const qv::json::Json& v) {
  auto token = qv::json::get_string(v, "verified_token");
  auto signup = qv::json::get_bool(v, "signup_required");
  auto terms = qv::json::get_string(v, "terms_version");
  auto privacy = qv::json::get_string(v, "privacy_version");
  for (const qv::Status& st : {internal::status_of(token), internal::status_of(signup), internal::status_of(terms),
                               internal::status_of(privacy)})
    if (!st) return std::unexpected(st.error());
  return NativeEmailVerified{qv::Secret::take(*token), *signup, *terms, *privacy};
}

qv::Result<NativeGoogleStart> NativeGoogleStart::from_json(const qv::json::Json& v) {
  auto url = qv::json::get_string(v, "authorization_url");
  auto expires = qv::json::get_int<std::uint64_t>(v, "expires_in");
  if (!url) return std::unexpected(url.error());
  if (!expires) return std::unexpected(expires.error());
  return NativeGoogleStart{*url, *expires};
}

qv::Result<NativeEmailComplete> NativeEmailComplete::from_json(const qv::json::Json& v) {
  auto approved = qv::json::get_bool(v, "approved");
  if (!approved) return std::unexpected(approved.error());
  return NativeEmailComplete{*approved};
}

// Being a trusted origin is not enough: it must be one of the two hosted ones, because the
// requests go to the hosted account origin whatever the directory says. Without this gate, a
// sign-in meant for another trusted directory would be sent there. The email steps use it as well.
qv::Status validate_native_google_directory(std::string_view directory) {
  auto origin = trusted_web_origin(directory);
  if (!origin) return std::unexpected(origin.error());
  if (*origin == qv_net::kHostedWebOrigin || *origin == qv_net::kHostedAccountOrigin) return {};
  return qv::fail("Google sign-in requires the production Quorvel directory");
}

// The size test is needed beside the digit test, since `all_of` is true for empty text. `012345`
// passes; `12345` and `12 456` do not.
bool native_email_code_valid(std::string_view code) {
  return code.size() == 6 && std::ranges::all_of(code, [](char c) { return c >= '0' && c <= '9'; });
}

qv::Secret native_email_verify_body(std::string_view challenge_token, std::string_view code, bool guest) {
  internal::SecretJson body;
  body.text("challenge_token", challenge_token).text("code", code);
  // A sign-in that is not a guest's leaves `intent` out instead of sending another value.
  if (guest) body.text("intent", "guest");
  return std::move(body).finish();
}

qv::Result<qv::json::Json> native_email_exchange(std::string_view step, const qv::Secret& body,
                                                 std::stop_token stop) {
  qv_net::ensure_crypto_provider();
  // The request needs a body of its own, while the caller's Secret is const and stays usable.
  http::Request req = http::json_post(hosted("/v1/auth/native/email/code/") + std::string(step), body.clone());
  auto resp = http::perform(req, account_http(), stop);
  int status = 0;
  bool readable = true;
  if (resp) {
    status = resp->status;
  } else {
    const auto* failure = http::transport_failure(resp.error());
    // Cancellation keeps its original error, so a caller can tell it from a failed connection,
    // which is replaced by fixed text below.
    if (failure && failure->kind == http::FailureKind::Cancelled) return std::unexpected(resp.error());
    // An oversized reply came back but cannot be read.
    if (!failure || failure->kind != http::FailureKind::TooLarge || !failure->status)
      return qv::fail("Unable to connect. Please try again.");
    // From here an oversized reply is judged by its status alone: a 429 still gives the
    // too-many-attempts message, while a 200 fails as an invalid response.
    status = *failure->status;
    readable = false;
  }
  if (status >= 200 && status <= 299) {
    if (!readable) return qv::fail(std::string(kInvalidResponse));
    auto v = parse_reply_object(resp->body);
    // Wiped whether or not it parsed, since a successful reply can carry a token.
    qv::cleanse(resp->body);
    return v;
  }
  // `resp` holds an error when `readable` is false, so its body may be touched only behind that
  // test.
  return qv::fail(status_error(step, status, readable ? std::string_view(resp->body) : "", readable));
}

qv::Result<NativeEmailChallenge> send_native_email_code(std::string_view directory, std::string_view device_code,
                                                        std::string_view email, std::stop_token stop) {
  internal::SecretJson body;
  body.text("device_code", device_code).text("email", email).text("lang", kLang);
  const qv::Secret text = std::move(body).finish();
  if (auto gate = validate_native_google_directory(directory); !gate) return std::unexpected(gate.error());
  auto challenge = native_email_request<NativeEmailChallenge>("send", text, stop);
  if (!challenge) return challenge;
  // A reply that decodes can still be useless: an empty token or a lifetime of zero leaves nothing
  // to verify, so it is reported as expired.
  if (challenge->challenge_token.empty() || challenge->expires_in == 0) return qv::fail(std::string(kExpired));
  return challenge;
}

qv::Result<NativeEmailVerified> verify_native_email_code(std::string_view directory, std::string_view challenge_token,
                                                         std::string_view code, bool guest, std::stop_token stop) {
  // Checked first, so a mistyped code such as `12345` costs no request.
  if (!native_email_code_valid(code)) return qv::fail("Enter the six-digit code from your email.");
  const qv::Secret text = native_email_verify_body(challenge_token, code, guest);
  if (auto gate = validate_native_google_directory(directory); !gate) return std::unexpected(gate.error());
  auto verified = native_email_request<NativeEmailVerified>("verify", text, stop);
  if (!verified) return verified;
  if (verified->verified_token.empty()) return qv::fail(std::string(kInvalidResponse));
  return verified;
}

// Declined terms are not refused here: `accept_terms` is sent as given and the `approved` flag of
// the reply decides. A 2xx reply with `approved` false is still a failure.
qv::Status complete_native_email_code(std::string_view directory, std::string_view verified_token, bool accept_terms,
                                      std::stop_token stop) {
  internal::SecretJson body;
  body.boolean("accept_terms", accept_terms).text("verified_token", verified_token);
  const qv::Secret text = std::move(body).finish();
  if (auto gate = validate_native_google_directory(directory); !gate) return gate;
  auto complete = native_email_request<NativeEmailComplete>("complete", text, stop);
  if (!complete) return std::unexpected(complete.error());
  if (!complete->approved) return qv::fail("Sign-in was not approved. Please try again.");
  return {};
}

// Unlike the email steps, this returns transport and parse errors as they came; an unsuccessful
// status gives one fixed text.
qv::Result<NativeGoogleStart> start_native_google(std::string_view directory, std::string_view device_code,
                                                  std::stop_token stop) {
  if (auto gate = validate_native_google_directory(directory); !gate) return std::unexpected(gate.error());
  qv_net::ensure_crypto_provider();
  internal::SecretJson body;
  body.text("device_code", device_code).text("lang", kLang);
  http::Request req = http::json_post(hosted("/v1/auth/native/google/start"), std::move(body).finish());
  auto resp = http::perform(req, account_http(), stop);
  if (!resp) return std::unexpected(resp.error());
  if (resp->status < 200 || resp->status > 299) return qv::fail("Google sign-in could not be started");
  auto v = internal::parse_object(resp->body);
  if (!v) return std::unexpected(v.error());
  auto start = NativeGoogleStart::from_json(*v);
  if (!start) return start;
  // The URL comes from the reply, so it is checked before a caller can get hold of it.
  if (auto st = validate_native_google_launch_url(start->authorization_url); !st) return std::unexpected(st.error());
  if (start->expires_in == 0) return qv::fail("Google sign-in has expired");
  return start;
}

// After the fixed prefix there must be a ticket of 64 hex digits and nothing else. A ticket
// followed by `&a=b` is 68 characters long and is refused, and a URL on another host already fails
// the prefix test.
qv::Status validate_native_google_launch_url(std::string_view url) {
  const std::string prefix = hosted("/v1/auth/native/google/launch?ticket=");
  if (url.size() < prefix.size() || !url.starts_with(prefix)) return qv::fail("invalid Google sign-in launch URL");
  const std::string_view ticket = url.substr(prefix.size());
  if (ticket.size() != kLaunchTicketHexDigits || !all_hex(ticket))
    return qv::fail("invalid Google sign-in launch ticket");
  return {};
}

}  // namespace qv_signal::login
