/*
 * Decides which saved credential, if there is one, a connection by partner ID may use.
 * read_support_credential tries the personal account first and turns to the company sign-in only
 * when there is no personal one; offered_token then applies the company access rule and hands out
 * a copy. personal_directory_matches is the test shared by that read and by connect_unserved,
 * which explains when signing in could not help.
 */
#include "domain/support_credential.hpp"

#include <cstdint>
#include <string>
#include <utility>

#include "core/i18n.hpp"
#include "domain/account_context.hpp"
#include "domain/directory_sync.hpp"
#include "domain/support_session.hpp"
#include "qv_net/origins.hpp"
#include "qv_stream/account.hpp"
#include "qv_signal/url.hpp"
#include "qv_stream/team_directory.hpp"

namespace qv_launcher::support {

namespace {

using qv_signal::url::Url;

constexpr std::uint16_t kSecureDefaultPort = 443;

}  // namespace

bool personal_directory_matches(std::string_view directory) {
  // When the origin names no port, a directory with port 443 or none passes, while 8443 is
  // compared with 443 and fails.
  const auto url = Url::parse(directory);
  const auto origin = Url::parse(qv_net::kHostedWebOrigin);
  if (!url || !origin) return false;
  if (url->scheme != "https" && url->scheme != "wss") return false;
  if (url->user || url->password || url->query || url->fragment) return false;
  // The dashboard host is a sub-domain of the apex the web origin is served from.
  if (url->host != origin->host && url->host != qv_net::kHostedDashboardHost) return false;
  // Both schemes default to the same port, which the parser leaves out.
  return url->port.value_or(kSecureDefaultPort) == origin->port.value_or(kSecureDefaultPort);
}

bool personal_sign_in_unserved(bool viewer_credential, const std::optional<std::string>& directory) {
  return viewer_credential && !(directory && personal_directory_matches(*directory));
}

std::optional<Unserved> connect_unserved(bool viewer_credential, const std::optional<std::string>& directory,
                                         const std::optional<std::string>& settings_unreadable) {
  // Tested first, as it is the only case marked as a failure.
  if (settings_unreadable)
    return Unserved{i18n::compose(directory_sync::kSettingsUnreadable, {{"path", *settings_unreadable}}), true};
  if (personal_sign_in_unserved(viewer_credential, directory))
    return Unserved{std::string(text::kNoSignInServesDirectory)};
  return std::nullopt;
}

SupportCredentialRead read_support_credential() {
  auto personal = account_effects::strict_account_credentials(account_effects::signal_config());
  if (!personal) return {.failed = true};
  if (*personal) {
    // Another directory's personal credential ends the read without a token and without `failed`;
    // the company sign-in is not tried.
    if (!personal_directory_matches((*personal)->directory)) return {};
    return {.token = std::move((*personal)->token)};
  }
  // A personal sign-in of a directory that is not hosted gets nothing; without one, the
  // company sign-in may connect.
  if (qv_stream::account::token_for(qv_stream::account::CredentialKind::Viewer)) return {};
  auto company = qv_stream::team_directory::TeamDirectory::load();
  if (!company) return {.failed = true};
  if (!*company) return {};
  return {.token = (*company)->support_token_for(qv_net::kHostedWebOrigin), .company = true};
}

std::optional<qv::Secret> offered_token(const SupportCredentialRead& read, bool company_access) {
  if (!read.token || (read.company && !company_access)) return std::nullopt;
  // A copy, so the kept read can serve later connections.
  return read.token->clone();
}

}  // namespace qv_launcher::support
