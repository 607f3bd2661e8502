// Index: records · checks and texts · replies · login · e-mail login · save
#include "qv_stream/account_team_login.hpp"

#include <chrono>
#include <thread>
#include <variant>

#include "qv/text.hpp"
#include "qv_net/origins.hpp"
#include "qv_net/tls_config.hpp"
#include "qv_signal/login.hpp"
#include "qv_signal/login_native.hpp"
#include "qv_stream/account.hpp"
#include "qv_stream/configdir.hpp"
#include "qv_stream/enrollment_files.hpp"
#include "qv_stream/enrollment_options.hpp"
#include "qv_signal/url.hpp"
#include "qv_stream/managed_session.hpp"
#include "qv_stream/team_enrollment.hpp"

namespace qv_stream::account_team_login {

namespace {

namespace http = qv_signal::http;
namespace json = qv::json;
namespace te = qv_stream::team_enrollment;
using namespace std::chrono_literals;

constexpr std::string_view kTooLarge = "account Team login response was too large";
constexpr std::string_view kMalformed = "account Team login response was malformed";
constexpr std::string_view kEmailFailed =
    "Team sign-in could not be completed. Enter your email to request a new code.";
// The credential store's lock is held only for a file read or write: a sign-in saving or a
// profile read passes within this, and must not be mistaken for a sign-out.
constexpr auto kStoreBusyPatience = 500ms;
// At this pause the 500 ms of patience allow about 50 retries at most.
constexpr auto kStoreBusyPause = 10ms;

// Evaluates the expression once, keeps the result in a new variable and leaves the enclosing
// function with its error on failure. On success the value is reached as *var. It expands to two
// statements and a declaration, so it cannot stand as the body of an if without braces.
#define QV_TRY(var, expr)  \
  auto var = (expr);       \
  if (!var) return std::unexpected(std::move(var.error()))

// Compact JSON in the order given, built in a Secret because bodies carry tokens.
class Body {
 public:
  // The value is pasted in as it stands, so it must already be valid JSON; text quotes its value
  // first and then comes through here. The first member opens the object with a brace, later ones
  // are joined with a comma.
  Body& raw(std::string_view key, std::string_view json_value) {
    out_.append(first_ ? "{" : ",");
    first_ = false;
    out_.append(json::quote(key));
    out_.append(":");
    out_.append(json_value);
    return *this;
  }
  Body& text(std::string_view key, std::string_view value) {
    std::string quoted = json::quote(value);
    raw(key, quoted);
    // The quoted copy is an ordinary string, so it is wiped once out_ holds the text.
    qv::cleanse(quoted);
    return *this;
  }
  // Needs at least one member before it, because raw writes the opening brace. The buffer is moved
  // out, so the Body is spent afterwards.
  qv::Secret finish() {
    out_.append("}");
    return std::move(out_);
  }

 private:
  qv::Secret out_;
  bool first_ = true;
};

// A reply as far as these exchanges read it: the body, or why it could not be read.
struct Reply {
  int status = 0;
  std::variant<std::string, qv::Error> body;
};

// No reply at all is an error; a reply whose body failed is a Reply with that failure.
qv::Result<Reply> send(const http::Request& request, const http::Options& options, std::stop_token stop) {
  // Keeps the status whenever there is one, even if the body could not be read. A 409 with an
  // oversized body therefore still reaches the caller as a 409, and the body error matters only to
  // code that needs the body.
  auto response = http::perform(request, options, stop);
  if (response) return Reply{response->status, std::move(response->body)};
  const http::TransportFailure* t = http::transport_failure(response.error());
  if (!t || !t->status) return std::unexpected(std::move(response.error()));
  if (t->kind == http::FailureKind::TooLarge) return Reply{*t->status, qv::Error(std::string(kTooLarge))};
  return Reply{*t->status, std::move(response.error()).context("read account Team login response")};
}

// Record must offer a static decode returning a Result. A body that was not read gives its own
// error, while one that does not decode gives the fixed malformed text in place of the decoder's
// detail.
template <class Record>
qv::Result<Record> read_bounded_json(const Reply& reply) {
  if (const auto* err = std::get_if<qv::Error>(&reply.body)) return std::unexpected(*err);
  auto record = Record::decode(std::get<std::string>(reply.body));
  if (!record) return qv::fail(std::string(kMalformed));
  return record;
}

// Bodies that are only consulted for one member: an unreadable one counts as null.
json::Json lenient_json(const Reply& reply) {
  // Used for bodies of refusals, where the status has already settled the failure and the body
  // merely refines the message.
  const auto* text = std::get_if<std::string>(&reply.body);
  if (!text) return nullptr;
  auto v = json::parse_strict(*text);
  return v ? std::move(*v) : json::Json(nullptr);
}

// A value that is not an object, a missing member and a member of another type all give an empty
// string, so callers can compare with the expected code directly.
std::string text_member(const json::Json& v, std::string_view key) {
  if (!v.is_object()) return {};
  const json::Json* m = json::member(v, key);
  return m && m->is_string() ? m->get<std::string>() : std::string();
}

// Re-reads the stored Viewer credential, waiting out a store that is only busy.
qv::Result<std::optional<qv::Secret>> reread_viewer_credential() {
  // The deadline is tested after an attempt, so the store is read at least once. Errors other than
  // busy return immediately, and a store still busy at the deadline returns its busy error.
  const auto give_up = std::chrono::steady_clock::now() + kStoreBusyPatience;
  for (;;) {
    auto stored = account::strict_token_for(qv_signal::login::CredentialKind::Viewer);
    if (stored || !account::credential_store_busy(stored.error()) || std::chrono::steady_clock::now() >= give_up)
      return stored;
    std::this_thread::sleep_for(kStoreBusyPause);
  }
}

// The common start of both writers: directory, lock, and nothing there yet.
struct Destination {
  // The lock is held for as long as this object lives, so a caller keeps it in scope until the
  // file has been written.
  std::filesystem::path dir;
  std::filesystem::path file;
  te::EnrollmentLock lock;
};

// The order matters: the directory is prepared before the lock is taken in it, and the file is
// looked for under the lock, so another holder of the lock cannot create it between this check and
// the write.
qv::Result<Destination> claim_destination() {
  const auto dir = configdir::dir();
  if (!dir) return qv::fail("configuration directory is unavailable");
  if (auto s = te::prepare_private_directory(*dir); !s) return std::unexpected(std::move(s.error()));
  QV_TRY(lock, te::EnrollmentLock::acquire(*dir));
  std::filesystem::path file = *dir / managed_session::kViewerFileName;
  if (auto s = te::ensure_destination_absent(file); !s) return std::unexpected(std::move(s.error()));
  return Destination{*dir, std::move(file), std::move(*lock)};
}

qv::Status write_registration(const Destination& d, std::string_view authority, const qv::Secret& token) {
  const qv::Secret record = te::viewer_registration_v2(authority, token);
  // Writes without replacing, so a file that appeared in spite of the earlier check is kept and
  // the save fails.
  return te::write_private_no_replace(d.dir, d.file, record.view());
}

}  // namespace

// ---- records ----

bool account_link_required(const qv::Error& err) { return err.is<AccountLinkRequired>(); }

// Checks names and types; validate_response judges the values afterwards.
qv::Result<LoginResponse> LoginResponse::decode(std::string_view text) {
  QV_TRY(v, json::parse_strict(text));
  if (!v->is_object()) return qv::fail("not an object");
  if (auto s = json::only_members(*v, {"version", "viewer_id"}); !s) return std::unexpected(s.error());
  QV_TRY(version, json::get_int<std::uint8_t>(*v, "version"));
  QV_TRY(id, json::get_string(*v, "viewer_id"));
  return LoginResponse{*version, std::move(*id)};
}

// Strict in the same way, so a body carrying viewer_id is not taken for a no-Team answer.
qv::Result<NoTeamResponse> NoTeamResponse::decode(std::string_view text) {
  QV_TRY(v, json::parse_strict(text));
  if (!v->is_object()) return qv::fail("not an object");
  if (auto s = json::only_members(*v, {"version", "no_team"}); !s) return std::unexpected(s.error());
  QV_TRY(version, json::get_int<std::uint8_t>(*v, "version"));
  QV_TRY(no_team, json::get_bool(*v, "no_team"));
  return NoTeamResponse{*version, *no_team};
}

// ---- checks and texts ----

std::string team_api_origin(std::string_view origin) {
  while (!origin.empty() && origin.back() == '/') origin.remove_suffix(1);
  // The web and account origins are both served by the company origin for Team calls. Trailing
  // slashes were trimmed first, so the web origin with two slashes still matches; another origin
  // is returned as given, less its slashes.
  if (origin == qv_net::kHostedWebOrigin || origin == qv_net::kHostedAccountOrigin)
    return std::string(qv_net::kHostedCompanyOrigin);
  return std::string(origin);
}

qv::Result<qv::Secret> generate_credential() {
  auto credential = te::generate_credential();
  if (!credential) return qv::fail("generate Team viewer credential");
  return credential;
}

qv::Status validate_name(std::string_view name) {
  if (!te::valid_device_name(name))
    return qv::fail("device name must be 1..128 characters without surrounding whitespace or controls");
  return {};
}

// The identifier is checked before login quotes it in messages and puts it in the receipt.
qv::Status validate_response(const LoginResponse& response) {
  if (response.version != 1 || !te::validate_id("viewer_id", response.viewer_id))
    return qv::fail("account Team login returned invalid viewer metadata");
  return {};
}

// The status 200 already means that there is no Team, so a body with no_team set to false
// contradicts it and is refused.
qv::Status validate_no_team_response(const NoTeamResponse& response) {
  if (response.version != 1 || !response.no_team)
    return qv::fail("account Team login returned invalid no-Team metadata");
  return {};
}

qv::Error status_error(std::uint16_t status) {
  switch (status) {
    case 401: return qv::Error("Personal viewer sign-in is no longer authorized");
    case 403: return qv::Error("this account is not allowed to use Team access");
    // These three are read alike, as a server without this endpoint.
    case 404:
    case 405:
    case 501: return qv::Error("account Team login is not supported by this server");
    case 429: return qv::Error("account Team login is temporarily rate limited; try again later");
    default: return qv::Error("account Team login failed (HTTP " + http::status_text(status) + ")");
  }
}

// Attaches AccountLinkRequired to the one conflict that linking can resolve, which is what
// account_link_required looks for. Any other 409, also one with an unreadable body, means the
// device is already registered.
qv::Error conflict_error(const json::Json& body) {
  if (text_member(body, "code") == "account_link_required")
    return qv::Error("Team access requires an explicit account link", AccountLinkRequired{});
  return qv::Error("this device is already registered for Team access");
}

// The limits of every client of the Team API.
http::Options login_client() { return managed_session::http_client(kMaxReplyBytes); }

// Differs from login_client in the total time limit alone.
http::Options email_client() {
  http::Options o = login_client();
  o.total_limit = 30s;
  return o;
}

// ---- login ----

qv::Result<std::optional<AccountTeamLoginReceipt>> login(std::string_view directory,
                                                        std::string_view viewer_credential,
                                                        std::string_view device_name, std::stop_token stop) {
  // Local checks come first, so bad input fails before the lock is taken or a request is sent.
  if (auto s = validate_name(device_name); !s) return std::unexpected(std::move(s.error()));
  if (viewer_credential.empty() || qv::text::has_control(viewer_credential))
    return qv::fail("Personal viewer sign-in is required");
  QV_TRY(web, qv::with_context(qv_signal::login::trusted_web_origin(directory),
                               "the configured directory does not have a trusted API origin"));
  const std::string origin = team_api_origin(*web);
  QV_TRY(url, qv::with_context(qv_signal::url::Url::parse(origin),
                               "the configured directory has an invalid API origin"));

  // Held across the exchange: no other enrollment, login or save writes meanwhile.
  QV_TRY(destination, claim_destination());
  // Created on this device. Its digest alone goes into the request, and the credential itself is
  // written to disk after a 201.
  QV_TRY(credential, generate_credential());
  qv_net::ensure_crypto_provider();

  const std::string digest = te::credential_digest(*credential);
  Body body;
  // The version goes through raw to be a JSON number; text would send it as a quoted string.
  body.raw("version", "1").text("name", device_name).text("credential_sha256", digest);
  body.text("capability", te::kCapability);
  http::Request request = http::json_post(url->join(kLoginPath).text(), body.finish());
  request.bearer = qv::Secret(viewer_credential);
  auto reply = send(request, login_client(), stop);
  if (!reply) return std::unexpected(std::move(reply.error()).context("request account Team login"));

  switch (reply->status) {
    case 200: {
      // No Team is a success without a receipt: nothing is saved, and the new credential is
      // dropped.
      QV_TRY(no_team, read_bounded_json<NoTeamResponse>(*reply));
      if (auto s = validate_no_team_response(*no_team); !s) return std::unexpected(std::move(s.error()));
      return std::optional<AccountTeamLoginReceipt>{};
    }
    // A 201 leaves the switch and goes on to the save; the other statuses have all returned.
    case 201: break;
    case 409: return std::unexpected(conflict_error(lenient_json(*reply)));
    default: return std::unexpected(status_error(static_cast<std::uint16_t>(reply->status)));
  }

  QV_TRY(viewer, read_bounded_json<LoginResponse>(*reply));
  if (auto s = validate_response(*viewer); !s) return std::unexpected(std::move(s.error()));
  // From here the service holds a registered viewer: every failure asks to revoke it.
  const std::string& id = viewer->viewer_id;
  const std::string unsaved = "registered viewer " + id + " could not be saved; revoke it before retrying";
  // The sign-in is read again because the user may have signed out or changed accounts during the
  // exchange, and a registration must not be saved for a sign-in that is gone.
  QV_TRY(stored, qv::with_context(reread_viewer_credential(), unsaved));
  if (!*stored || !(*stored)->equals(viewer_credential))
    return qv::fail("registered viewer " + id +
                    " could not be saved because the Personal viewer sign-in changed; revoke it before retrying");
  // The message names the viewer, since its identifier is what the user needs in order to revoke
  // it.
  if (auto s = write_registration(*destination, origin, *credential); !s)
    return std::unexpected(std::move(s.error()).context(unsaved));
  return std::optional<AccountTeamLoginReceipt>{AccountTeamLoginReceipt{id, destination->file}};
}

// ---- e-mail login ----

qv::Result<TeamEmailCredential> complete_email_code(std::string_view directory, std::string_view verified_token,
                                                    bool guest, std::stop_token stop) {
  // Unlike login, this takes no lock and writes no file; the result is kept only if the caller
  // passes it to TeamEmailCredential::save.
  if (auto s = qv_signal::login::validate_native_google_directory(directory); !s)
    return std::unexpected(std::move(s.error()));
  QV_TRY(web, qv_signal::login::trusted_web_origin(directory));
  const std::string origin = team_api_origin(*web);
  QV_TRY(credential, generate_credential());
  const std::string name = account::default_device_name("");
  // The default name goes through the same rule as a name typed by the user.
  if (auto s = validate_name(name); !s) return std::unexpected(std::move(s.error()));
  qv_net::ensure_crypto_provider();

  // Members in ascending order of their names.
  Body body;
  body.text("capability", te::kCapability).text("credential_sha256", te::credential_digest(*credential));
  // Placed here to keep the ascending order: intent falls between credential_sha256 and name.
  if (guest) body.text("intent", "guest");
  body.text("name", name).text("verified_token", verified_token).raw("version", "1");
  // Built once and sent unchanged by both attempts, so a repeat carries the same digest and the
  // same verified token.
  const http::Request request = http::json_post(origin + std::string(kEmailLoginPath), body.finish());

  // One more attempt, at once, when the first got no reply or a server error.
  auto reply = send(request, email_client(), stop);
  // A 503 or a lost connection is tried again, a 403 or 429 is not. The second outcome replaces
  // the first whatever it is, and a requested stop prevents the repeat.
  if ((!reply || (reply->status >= 500 && reply->status <= 599)) && !stop.stop_requested())
    reply = send(request, email_client(), stop);
  if (!reply)
    return std::unexpected(std::move(reply.error()).context("Team sign-in was interrupted. Request a new code."));

  // Every 2xx must carry a viewer record here; there is no separate no-Team answer as in login.
  if (reply->status >= 200 && reply->status <= 299) {
    QV_TRY(viewer, read_bounded_json<LoginResponse>(*reply));
    if (auto s = validate_response(*viewer); !s) return std::unexpected(std::move(s.error()));
    return TeamEmailCredential{origin, std::move(*credential)};
  }
  // Guests get a text about their invitation. The same status without the guest flag falls through
  // to the general message below.
  if (reply->status == 403 && guest) {
    if (text_member(lenient_json(*reply), "error") == "guest_access_unavailable")
      return qv::fail("Guest access expired or was revoked. Check the original invitation and try again.");
    return qv::fail("Guest access is unavailable. Check the original invitation and try again.");
  }
  // Other statuses share one text, because the remedy offered is the same: request a new code.
  return qv::fail(std::string(kEmailFailed));
}

// ---- save ----

qv::Status TeamEmailCredential::save(TeamEmailCredential credential) {
  // The destination is claimed only now, so an existing registration is discovered here, after the
  // service has already accepted the viewer. The lock lasts until this function returns, which
  // covers the write.
  QV_TRY(destination, claim_destination());
  return write_registration(*destination, credential.authority, credential.viewer_token);
}

}  // namespace qv_stream::account_team_login
