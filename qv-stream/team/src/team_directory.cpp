/*
 * Fetches Team workspaces and hosts over HTTP with the saved viewer credentials. An object comes
 * from load; its list methods build a URL, fetch through get_json, decode the body and validate
 * the result, so a caller sees either a validated list or an error. Errors made from an HTTP
 * status carry DirectoryHttpStatus, and the two predicates at the end read it to tell passing
 * trouble from a rejected credential. The methods are const and leave the credentials as loaded.
 */
#include "qv_stream/team_directory.hpp"

#include <algorithm>
#include <utility>

#include "qv_net/fingerprint.hpp"
#include "qv_net/origins.hpp"
#include "qv_net/reach.hpp"
#include "qv_signal/http.hpp"
#include "qv_stream/enrollment_files.hpp"

namespace qv_stream::team_directory {

namespace {

namespace http = qv_signal::http;
using managed_session::Url;

constexpr std::string_view kTooLarge = "Team directory response was too large";

// The error body's code, by exact text, and what it means to the user.
constexpr std::pair<std::string_view, std::string_view> kCodeMessages[] = {
    {"host_busy", "the selected Team host is busy"},
    {"host_full", "the selected Team host is full"},
    {"host_offline", "the selected Team host is offline"},
    {"not_found", "the selected Team resource was not found"},
    {"unauthorized", "Team viewer registration is no longer authorized"},
    {"rate_limited", "Team directory is temporarily rate limited"},
    {"update_required", "the selected Team host requires an update"},
};

bool server_error(int status) { return status >= 500 && status <= 599; }

// The number is attached as data as well as text, so the predicates below still find it under the
// added context.
qv::Error status_error(int status, std::string message) {
  return qv::Error("Team directory HTTP " + http::status_text(status),
                   DirectoryHttpStatus{static_cast<std::uint16_t>(status)})
      .context(std::move(message));
}

std::string generic_failure(int status) { return "Team directory request failed (HTTP " + http::status_text(status) + ")"; }

// A missing or unknown code falls back to the generic text, so the server's own code is not shown
// to the user.
std::string message_for(const std::optional<std::string>& code, int status) {
  if (code)
    for (const auto& [known, message] : kCodeMessages)
      if (*code == known) return std::string(message);
  return generic_failure(status);
}

// Only a 200 body is wanted whole; an error body is small, and a 429 or 5xx says all in
// its status, so none of that body is taken.
std::size_t reply_limit(int status, std::size_t list_limit) {
  // With a list limit of 5000, for example, a 200 may bring 5000 bytes, a 503 none, and a 404 up
  // to kMaxErrorReplyBytes.
  if (status == 200) return list_limit;
  if (status == 429 || server_error(status)) return 0;
  return kMaxErrorReplyBytes;
}

}  // namespace

TeamDirectory::TeamDirectory(managed_session::ViewerCredentials credentials) : credentials_(std::move(credentials)) {}

qv::Result<std::optional<TeamDirectory>> TeamDirectory::load() {
  auto credentials = managed_session::load_viewer_credentials();
  if (!credentials) return std::unexpected(std::move(credentials.error()));
  // No saved credentials means not enrolled, which is a success with an empty value; an error
  // means that loading failed.
  if (!*credentials) return std::optional<TeamDirectory>{};
  return std::optional<TeamDirectory>(TeamDirectory(std::move(**credentials)));
}

// Only the stored registration is removed; a TeamDirectory that was already loaded still holds its
// token in memory.
qv::Result<bool> TeamDirectory::logout() { return team_enrollment::remove_viewer_registration(); }

qv::Result<std::string> TeamDirectory::get_json(const Url& url, std::size_t byte_limit, std::stop_token stop) const {
  return get_json_with_timeout(url, kQueryLimit, byte_limit, std::move(stop));
}

qv::Result<std::string> TeamDirectory::get_json_with_timeout(const Url& url, std::chrono::milliseconds limit,
                                                             std::size_t byte_limit, std::stop_token stop) const {
  http::Request request;
  request.method = http::Method::Get;
  request.url = url.text();
  // Cloned because the object keeps its token for later requests.
  request.bearer = credentials_.viewer_token.clone();
  request.headers.push_back({std::string(kCapabilityHeader), std::string(kCapabilities)});
  http::Options options = credentials_.client;  // its connect limit stays in force
  options.total_limit = limit;
  // The overall cap must cover the larger of the two limits, or a small byte_limit would cut off
  // an error body; the callback then narrows it once the status is known.
  options.max_reply_bytes = std::max(byte_limit, kMaxErrorReplyBytes);
  options.reply_limit_for_status = [byte_limit](int status) { return reply_limit(status, byte_limit); };

  auto response = http::perform(request, options, std::move(stop));
  int status = 0;
  std::string body;
  if (response) {
    status = response->status;
    body = std::move(response->body);
  } else {
    const http::TransportFailure* failure = http::transport_failure(response.error());
    // Without a status no HTTP answer arrived, so the error is about making contact. With one, the
    // answer began and only its body failed.
    if (!failure || !failure->status)
      return std::unexpected(std::move(response.error()).context("contact Team directory"));
    status = *failure->status;
    // A status that needs no body is answered whatever became of the body.
    if (status != 429 && !server_error(status)) {
      // Reached for a 200 or an error such as 404, where the body matters, so losing it decides
      // the outcome.
      if (failure->kind == http::FailureKind::TooLarge) return qv::fail(std::string(kTooLarge));
      return std::unexpected(std::move(response.error()).context("read Team directory response"));
    }
  }

  if (status == 200) return body;
  // Handled before decode_error, as is the 5xx case, because reply_limit takes no body for these
  // statuses and there is nothing to decode.
  if (status == 429) return qv::fail(status_error(status, "Team directory is temporarily rate limited"));
  if (server_error(status)) return qv::fail(status_error(status, generic_failure(status)));
  auto reply = decode_error(body);
  if (!reply) return std::unexpected(std::move(reply.error()));
  // This pair of status and code gets the shared reach error instead of a status error, so neither
  // predicate below finds a DirectoryHttpStatus from here.
  if (status == 409 && reply->code == "desktop_unavailable") return qv::fail(qv_net::reach::host_desktop_unavailable());
  return qv::fail(status_error(status, message_for(reply->code, status)));
}

qv::Result<WorkspacesWithIdentity> TeamDirectory::workspaces_with_identity(std::stop_token stop) const {
  // Path and query are set separately, which relies on the constant containing a question mark;
  // without one, the whole text would land in both.
  const auto query = kWorkspacesReference.find('?');
  Url url = credentials_.authority.join(kWorkspacesReference.substr(0, query));
  url.query = std::string(kWorkspacesReference.substr(query + 1));
  auto body = get_json(url, kMaxListReplyBytes, std::move(stop));
  if (!body) return std::unexpected(std::move(body.error()));
  auto reply = decode_workspaces(*body);
  if (!reply) return std::unexpected(std::move(reply.error()));
  return validate_workspaces(std::move(*reply));
}

qv::Result<std::vector<Host>> TeamDirectory::hosts(std::string_view workspace_id, std::stop_token stop) const {
  // The id becomes a path segment of the URL, so an invalid one is refused before a request is
  // made.
  if (auto s = validate_id("workspace id", workspace_id); !s) return std::unexpected(s.error());
  const Url url = credentials_.authority.append({"v2", "viewer", "workspaces", workspace_id, "hosts"});
  auto body = get_json(url, kMaxListReplyBytes, std::move(stop));
  if (!body) return std::unexpected(std::move(body.error()));
  auto reply = decode_hosts(*body);
  if (!reply) return std::unexpected(std::move(reply.error()));
  return validate_hosts(std::move(*reply), workspace_id);
}

// The token goes in as its SHA-256 digest, so sources can be told apart by account without
// carrying the secret.
InventorySource TeamDirectory::inventory_source() const {
  return InventorySource{credentials_.authority.text(), qv_net::sha256(credentials_.viewer_token.bytes())};
}

std::optional<qv::Secret> TeamDirectory::support_token_for(std::string_view origin) const {
  auto parsed = Url::parse(origin);
  if (!parsed) return std::nullopt;
  // The token is handed out only if the asking origin is the hosted web origin and the credentials
  // belong to the hosted company origin. The slash is added because text() of a bare origin ends
  // in one. Any mismatch, or an origin that does not parse, gives nullopt.
  if (parsed->text() != std::string(qv_net::kHostedWebOrigin) + "/") return std::nullopt;
  if (credentials_.authority.text() != std::string(qv_net::kHostedCompanyOrigin) + "/") return std::nullopt;
  return credentials_.viewer_token.clone();
}

qv_signal::inventory::Opened TeamDirectory::inventory_events(const qv_signal::transport::Deadline& deadline) const {
  return qv_signal::inventory::hosted(credentials_.authority.text(), qv_signal::inventory::kTeamEventsPath,
                                      credentials_.viewer_token, deadline);
}

bool is_transient_directory_error(const qv::Error& error) {
  // Covers failures to connect and timeouts that stayed transport errors; a timeout after a 503
  // status was already turned into a status error and is caught below.
  if (const auto* failure = http::transport_failure(error))
    if (failure->kind == http::FailureKind::Connect || failure->kind == http::FailureKind::TimedOut) return true;
  const auto* status = error.find<DirectoryHttpStatus>();
  // So 429 and 503 are transient, while 404 is not.
  return status && (status->status == 429 || server_error(status->status));
}

bool is_rejected_viewer_credential(const qv::Error& error) {
  const auto* status = error.find<DirectoryHttpStatus>();
  // Only 401 counts: a 403, or a failure without a status, does not mark the credential as
  // rejected.
  return status && status->status == 401;
}

}  // namespace qv_stream::team_directory
