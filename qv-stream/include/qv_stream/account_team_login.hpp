// A Team viewer registration obtained on the strength of an account already proven, without
// the approval flow: `login` trades the signed-in personal account's Viewer credential,
// `complete_email_code` the verified token of a company e-mail sign-in. Either way this
// computer invents the credential and the service sees only its SHA-256; the credential
// itself is kept only in "managed-viewer.json", written once under the enrollment lock.
// Blocking calls on the caller's (job) thread, aborted by a stop request; no state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "qv/error.hpp"
#include "qv/json.hpp"
#include "qv/random.hpp"
#include "qv/secret.hpp"
#include "qv_signal/http.hpp"

namespace qv_stream::account_team_login {

inline constexpr std::string_view kLoginPath = "/v2/launcher/login/account";
inline constexpr std::string_view kEmailLoginPath = "/v2/launcher/login/email/code/account";
inline constexpr std::size_t kMaxReplyBytes = 8192;

using qv::hex;

// The service wants the account linked explicitly first. Callers find it by type; its
// text is "Team access requires an explicit account link".
struct AccountLinkRequired {};
bool account_link_required(const qv::Error& err);

// The registered viewer (201 of `login`, any 2xx of the e-mail login). Exactly these members.
struct LoginResponse {
  std::uint8_t version = 0;
  std::string viewer_id;
  static qv::Result<LoginResponse> decode(std::string_view text);
};

// The account belongs to no Team (200 of `login`). Exactly these members.
struct NoTeamResponse {
  std::uint8_t version = 0;
  bool no_team = false;
  static qv::Result<NoTeamResponse> decode(std::string_view text);
};

struct AccountTeamLoginReceipt {
  std::string viewer_id;
  std::filesystem::path registration_path;
};

// The outcome of a company e-mail sign-in, held in memory until the shell saves it.
// Move-only; the credential is wiped when dropped.
struct TeamEmailCredential {
  std::string authority;  // the Team API origin
  qv::Secret viewer_token;

  // Publishes it as "managed-viewer.json" under the enrollment lock; never replaces one.
  static qv::Status save(TeamEmailCredential credential);
};

// The directory's web origin without trailing "/", the hosted web and account origins
// becoming the hosted company origin.
std::string team_api_origin(std::string_view origin);
qv::Result<qv::Secret> generate_credential();
qv::Status validate_name(std::string_view name);
qv::Status validate_response(const LoginResponse& response);
qv::Status validate_no_team_response(const NoTeamResponse& response);
// The failure of a status `login` does not handle otherwise.
qv::Error status_error(std::uint16_t status);
// A 409 of `login`: AccountLinkRequired or "already registered".
qv::Error conflict_error(const qv::json::Json& body);
// 5 s to connect and 5 s in all (`login`); 5 s and 30 s (`complete_email_code`); no redirects.
qv_signal::http::Options login_client();
qv_signal::http::Options email_client();

// None when the account belongs to no Team (nothing written); else the registration written.
qv::Result<std::optional<AccountTeamLoginReceipt>> login(std::string_view directory,
                                                        std::string_view viewer_credential,
                                                        std::string_view device_name, std::stop_token stop = {});
// Writes nothing; the caller saves the result.
qv::Result<TeamEmailCredential> complete_email_code(std::string_view directory, std::string_view verified_token,
                                                    bool guest, std::stop_token stop = {});

}  // namespace qv_stream::account_team_login
