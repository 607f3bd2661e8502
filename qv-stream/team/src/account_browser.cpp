/*
 * Trades the stored sign-in for a one-time address that opens the hosted account site in a
 * browser. BrowserProofs::load reads the Viewer credential and, if there is one, the Team
 * credential; start checks the destination, and request posts both as JSON over one HTTP exchange.
 * The reply passes a strict parse and then validate_response, so the caller ends up with either an
 * address under the account origin or a BrowserFailure code. Credentials and request bodies stay
 * in qv::Secret, and plain string copies made here are wiped after use.
 */
#include "qv_stream/account_browser.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>

#include "qv/json.hpp"
#include "qv/text.hpp"
#include "qv_net/origins.hpp"
#include "qv_net/tls_config.hpp"
#include "qv_signal/login_native.hpp"
#include "qv_stream/account.hpp"
#include "qv_stream/managed_session.hpp"

namespace qv_stream::account_browser {

namespace {

namespace http = qv_signal::http;
using namespace std::chrono_literals;

// Indexed by the numeric value of Destination, so the order here must follow the order of the
// enumerators.
constexpr std::array<std::string_view, 6> kDestinationTexts = {"account",   "security", "members",
                                                               "computers", "company",  "team-start"};
// Six texts require TeamStart to have the value 5. This checks the count alone; the order has to
// be kept by hand.
static_assert(kDestinationTexts.size() == static_cast<std::size_t>(Destination::TeamStart) + 1,
              "a JSON text for each destination");

std::unexpected<BrowserFailure> fail(BrowserFailure code) { return std::unexpected(code); }

Digest sha256(std::string_view bytes) {
  Digest d{};
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), d.data(), &len, EVP_sha256(), nullptr);
  return d;
}

bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Appends "," "key":value to a body that holds secrets, wiping the quoted copy.
void append_member(qv::Secret& out, std::string_view key, std::string_view value) {
  std::string quoted = qv::json::quote(value);
  // The comma is unconditional, so the body must already hold a member. request opens it with
  // version for that reason.
  out.append(",");
  out.append(qv::json::quote(key));
  out.append(":");
  out.append(quoted);
  qv::cleanse(quoted);
}

// The status decides before the body: a refusal is Rejected whatever its body.
std::optional<BrowserFailure> status_failure(int status) {
  if (status == 401 || status == 403 || status == 409) return BrowserFailure::Rejected;
  // Success is exactly 200 or 201; a 204, a redirect or a 500 all come out as Transport.
  if (status != 200 && status != 201) return BrowserFailure::Transport;
  return std::nullopt;
}

}  // namespace

// at() throws for a value outside the table instead of reading past its end.
std::string_view to_json_text(Destination destination) { return kDestinationTexts.at(static_cast<std::size_t>(destination)); }

bool needs_workspace(Destination destination) {
  return destination == Destination::Members || destination == Destination::Computers ||
         destination == Destination::Company;
}

qv::Result<StartResponse> StartResponse::from_json(std::string_view text) {
  auto v = qv::json::parse_strict(text);
  if (!v) return std::unexpected(v.error());
  if (!v->is_object()) return qv::fail("the reply is not a JSON object");
  // The shape is strict: a member outside these three refuses the whole reply. Ranges are left to
  // validate_response.
  if (auto only = qv::json::only_members(*v, {"version", "authorization_url", "expires_in"}); !only)
    return std::unexpected(only.error());
  auto version = qv::json::get_int<std::uint8_t>(*v, "version");
  if (!version) return std::unexpected(version.error());
  auto url = qv::json::get_string(*v, "authorization_url");
  if (!url) return std::unexpected(url.error());
  auto expires = qv::json::get_int<std::uint64_t>(*v, "expires_in");
  if (!expires) return std::unexpected(expires.error());
  return StartResponse{*version, std::move(*url), *expires};
}

// ---- proofs ----

BrowserProofs::BrowserProofs(qv::Secret account, std::optional<qv::Secret> team)
    : account_(std::move(account)), team_(std::move(team)) {}

// The directory is checked before either store is read, so an unsupported one fails without
// touching credentials. A missing Team credential is not a failure: the proofs then carry the
// account alone, which is enough for destinations without a workspace.
Outcome<BrowserProofs> BrowserProofs::load(std::string_view directory) {
  if (auto gate = validate_directory(directory); !gate) return std::unexpected(gate.error());
  qv_net::ensure_crypto_provider();
  // A busy store or no credential alike: the user signs in again.
  auto viewer = account::strict_token_for(qv_signal::login::CredentialKind::Viewer);
  // Two layers are tested: the read itself may fail, or it may succeed and find nothing.
  if (!viewer || !*viewer) return fail(BrowserFailure::MissingAccount);
  qv::Secret account = std::move(**viewer);
  // This value is later sent as the bearer credential, where a control character such as a line
  // break has no place.
  if (account.empty() || account.size() > kMaxCredentialBytes || qv::text::has_control(account.view()))
    return fail(BrowserFailure::MissingAccount);

  auto team = managed_session::load_viewer_credentials();
  // A store that could not be read is reported, while an empty one falls through to the next line.
  if (!team) return fail(BrowserFailure::MissingTeamCredential);
  if (!*team) return BrowserProofs(std::move(account), std::nullopt);
  // A Team credential of another directory must never reach the hosted service.
  const std::string authority = (*team)->authority.text();
  // The whole text is compared, closing slash included, so an authority that merely begins with
  // one of the two origins does not match.
  if (authority != std::string(qv_net::kHostedWebOrigin) + "/" &&
      authority != std::string(qv_net::kHostedCompanyOrigin) + "/")
    return fail(BrowserFailure::UnsupportedDirectory);
  return BrowserProofs(std::move(account), std::move((*team)->viewer_token));
}

// Gives SHA-256 digests in place of the credentials, so two sets of proofs can be compared without
// handing out the secrets. The team digest stays empty when no Team credential was loaded.
BrowserProofDigests BrowserProofs::context() const {
  BrowserProofDigests d{sha256(account_.view()), std::nullopt};
  if (team_) d.team = sha256(team_->view());
  return d;
}

// Redirects stay off (the default): a ticket is only ever taken from the account origin itself.
http::Options start_client() { return {.total_limit = 12s, .connect_limit = 5s, .max_reply_bytes = kMaxReplyBytes}; }

Outcome<std::string> BrowserProofs::start(Destination destination, std::optional<std::string_view> workspace,
                                          std::stop_token stop) const {
  if (auto valid = validate_destination(destination, workspace); !valid) return std::unexpected(valid.error());
  // After the check above, a workspace is present exactly for Members, Computers and Company, so
  // those three are the ones that need a Team credential.
  if (workspace && !team_) return fail(BrowserFailure::MissingTeamCredential);
  qv_net::ensure_crypto_provider();
  return request(start_client(), std::string(qv_net::kHostedAccountOrigin) + std::string(kStartPath), destination,
                 workspace, stop);
}

// Builds, sends and judges one request. The limits and the address come from start, and the
// destination must already be validated, because it is not checked again here.
Outcome<std::string> BrowserProofs::request(const http::Options& client, std::string_view start_address,
                                            Destination destination, std::optional<std::string_view> workspace,
                                            std::stop_token stop) const {
  http::Request req;
  req.method = http::Method::Post;
  req.url = std::string(start_address);
  req.headers.push_back({"Content-Type", "application/json"});
  // Cloned because the method is const and the same proofs may start another sign-in later.
  req.bearer = account_.clone();
  // With a workspace and a Team credential the finished body has the members version, destination,
  // workspace_id and team_token, in that order. Without them it is just
  // {"version":1,"destination":"account"} for Account.
  req.body = qv::Secret("{\"version\":1");
  append_member(req.body, "destination", to_json_text(destination));
  if (workspace) append_member(req.body, "workspace_id", *workspace);
  // Sent whenever it was loaded, also for destinations that take no workspace.
  if (team_) append_member(req.body, "team_token", team_->view());
  req.body.append("}");

  auto resp = http::perform(req, client, stop);
  if (!resp) {
    const auto* failure = http::transport_failure(resp.error());
    // An oversized reply that still carries a status can be judged by it; other failures say
    // nothing about the service's decision and become Transport.
    if (!failure || failure->kind != http::FailureKind::TooLarge || !failure->status)
      return fail(BrowserFailure::Transport);
    // For example, an oversized 403 is Rejected and an oversized 500 is Transport, while an
    // oversized 200 ends as InvalidResponse below.
    if (auto refused = status_failure(*failure->status)) return fail(*refused);
    return fail(BrowserFailure::InvalidResponse);
  }
  if (auto refused = status_failure(resp->status)) return fail(*refused);
  auto reply = StartResponse::from_json(resp->body);
  // Wiped before the parse result is looked at, so a malformed reply is cleared too.
  qv::cleanse(resp->body);  // it holds a one-time sign-in ticket
  if (!reply) return fail(BrowserFailure::InvalidResponse);
  return validate_response(*reply);
}

// ---- validators ----

bool valid_workspace(std::string_view workspace) {
  return !workspace.empty() && workspace.size() <= kMaxWorkspaceBytes && std::ranges::all_of(workspace, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

Outcome<void> validate_destination(Destination destination, std::optional<std::string_view> workspace) {
  // The workspace must be present and well formed, or absent altogether. Members without one
  // fails, and so does Account with a perfectly valid one.
  const bool fits = needs_workspace(destination) ? workspace && valid_workspace(*workspace) : !workspace;
  if (!fits) return fail(BrowserFailure::InvalidDestination);
  return {};
}

Outcome<void> validate_directory(std::string_view directory) {
  if (!qv_signal::login::validate_native_google_directory(directory)) return fail(BrowserFailure::UnsupportedDirectory);
  return {};
}

Outcome<std::string> validate_response(const StartResponse& response) {
  const std::string prefix = std::string(qv_net::kHostedAccountOrigin) + std::string(kTicketPath);
  const std::string_view url = response.authorization_url;
  // The exact length leaves no room for a query or fragment after the ticket digits. The prefix
  // test must stay ahead of the substr call, which throws when the address is shorter than the
  // prefix.
  if (!url.starts_with(prefix) || url.size() != prefix.size() + kTicketDigits || response.version != 1 ||
      response.expires_in < 1 || response.expires_in > kMaxTicketSeconds ||
      !std::ranges::all_of(url.substr(prefix.size()), hex_digit))
    return fail(BrowserFailure::InvalidResponse);
  return response.authorization_url;
}

}  // namespace qv_stream::account_browser
