/*
 * Reads a device's account and identity from the directory service, and asks the service to
 * approve a Personal Host for a signed-in viewer. Each request tests its credential for blank text
 * and resolves a trusted origin before anything is sent. The reply's status is judged next, and a
 * 2xx body then goes through the `from_json` decoders. Failures come back as qv::Error values,
 * some with a tag that callers test through `account_authentication_rejected` and
 * `host_limit_reached`.
 */
#include "qv_signal/login_account.hpp"

#include "login_internal.hpp"
#include "qv/text.hpp"
#include "qv_net/origins.hpp"
#include "qv_net/tls_config.hpp"
#include "qv_signal/http.hpp"

namespace qv_signal::login {

namespace {

using qv::json::Json;
using internal::status_of;

// A list member: absent and null are told apart by the caller; each element decoded by T.
template <class T>
qv::Result<std::vector<T>> list_of(const Json& v, std::string_view key) {
  // The first bad element fails the whole list, so a caller gets a complete list or an error, not
  // the part read so far. An empty array is valid and yields an empty vector.
  if (!v.is_array()) return qv::fail("invalid type for `" + std::string(key) + "`");
  std::vector<T> out;
  out.reserve(v.size());
  for (const Json& item : v) {
    if (!item.is_object()) return qv::fail("invalid type for an element of `" + std::string(key) + "`");
    auto one = T::from_json(item);
    if (!one) return std::unexpected(one.error());
    out.push_back(std::move(*one));
  }
  return out;
}

qv::Result<Json> parse_object_reply(std::string_view text) { return internal::parse_object(text); }

http::Request bearer_request(http::Method method, std::string url, std::string_view credential) {
  http::Request req;
  req.method = method;
  req.url = std::move(url);
  req.bearer = qv::Secret(credential);
  req.headers.push_back({"Connection", "close"});
  return req;
}

qv::Error rejected() { return qv::Error("this device sign-in is no longer valid", AccountAuthenticationRejected{}); }

// GET of a device endpoint on the directory's web origin with `credential`.
qv::Result<http::Response> device_get(std::string_view directory, std::string_view credential, std::string_view path,
                                      std::optional<http::Header> extra, std::stop_token stop) {
  qv_net::ensure_crypto_provider();
  // Trimming only decides whether the credential is blank; a non-blank one is sent exactly as
  // given.
  if (qv::text::trim(credential).empty()) return qv::fail("the device credential is empty");
  // Resolved before the credential is put in a request, so a directory that `trusted_web_origin`
  // refuses never receives it.
  auto origin = trusted_web_origin(directory);
  if (!origin) return std::unexpected(origin.error());
  http::Request req = bearer_request(http::Method::Get, *origin + std::string(path), credential);
  if (extra) req.headers.push_back(std::move(*extra));
  return http::perform(req, account_http(), stop);
}

// Failures of `approve_personal_host` other than the Host limit pass through here, so
// `host_limit_reached` finds a tag of another kind and answers false.
qv::Error approval_error(qv::Error err) {
  return std::move(err).with(PersonalHostApprovalError{PersonalHostApprovalError::Kind::Other});
}

}  // namespace

bool account_authentication_rejected(const qv::Error& err) { return err.is<AccountAuthenticationRejected>(); }

bool host_limit_reached(const qv::Error& err) {
  const auto* tag = err.find<PersonalHostApprovalError>();
  return tag && tag->kind == PersonalHostApprovalError::Kind::HostLimitReached;
}

// The members are read first and checked together, so the error returned follows the order of the
// check list, not that of the JSON: with `name` and `role` both missing, `name` is reported. The
// results may be dereferenced only after the loop has passed. The decoders below use the same
// pattern.
qv::Result<AccountTeam> AccountTeam::from_json(const Json& v) {
  auto id = qv::json::get_string(v, "id");
  auto name = qv::json::get_string(v, "name");
  auto role = qv::json::get_string(v, "role");
  for (const qv::Status& st : {status_of(id), status_of(name), status_of(role)})
    if (!st) return std::unexpected(st.error());
  return AccountTeam{*id, *name, *role};
}

qv::Result<AccountEntitlements> AccountEntitlements::from_json(const Json& v) {
  AccountEntitlements e;
  auto plan = qv::json::get_string(v, "plan");
  auto mode = qv::json::get_string(v, "access_mode");
  auto member_limit = qv::json::get_int<std::uint64_t>(v, "member_limit");
  auto hosts_used = qv::json::get_int<std::uint64_t>(v, "hosts_used");
  auto members_used = qv::json::get_int<std::uint64_t>(v, "members_used");
  auto pending = qv::json::get_int<std::uint64_t>(v, "pending_invites");
  auto expires = qv::json::get_opt_int<std::int64_t>(v, "expires_at");
  auto over = qv::json::get_bool(v, "over_limit");
  for (const qv::Status& st : {status_of(plan), status_of(mode), status_of(member_limit), status_of(hosts_used),
                               status_of(members_used), status_of(pending), status_of(expires), status_of(over)})
    if (!st) return std::unexpected(st.error());
  // There are three cases: absent keeps the initial value, null means no cap, and a number such as
  // 5 gives Limited with 5. Readers must look at the state before the number, since the 0 stored
  // with NoCap is not a limit of zero hosts.
  if (const Json* limit = qv::json::member(v, "host_limit")) {
    if (limit->is_null()) {
      e.host_limit = {HostLimit::State::NoCap, 0};
    } else {
      auto n = qv::json::as_int<std::uint64_t>(*limit, "host_limit");
      if (!n) return std::unexpected(n.error());
      e.host_limit = {HostLimit::State::Limited, *n};
    }
  }
  if (const Json* unlimited = qv::json::member(v, "member_unlimited")) {
    if (!unlimited->is_boolean()) return qv::fail("invalid type for `member_unlimited`");
    e.member_unlimited = unlimited->get<bool>();
  }
  e.plan = *plan;
  e.access_mode = *mode;
  e.member_limit = *member_limit;
  e.hosts_used = *hosts_used;
  e.members_used = *members_used;
  e.pending_invites = *pending;
  e.expires_at = *expires;
  e.over_limit = *over;
  return e;
}

qv::Result<RegisteredHost> RegisteredHost::from_json(const Json& v) {
  auto id = qv::json::get_string(v, "id");
  auto name = qv::json::get_string(v, "name");
  auto connection = qv::json::get_opt_string(v, "connection_name");
  auto online = qv::json::get_opt_bool(v, "online");
  auto permitted = qv::json::get_bool(v, "permitted");
  auto seen = qv::json::get_opt_int<std::int64_t>(v, "last_seen_at");
  auto os = qv::json::get_opt_string(v, "operating_system");
  for (const qv::Status& st : {status_of(id), status_of(name), status_of(connection), status_of(online),
                               status_of(permitted), status_of(seen), status_of(os)})
    if (!st) return std::unexpected(st.error());
  return RegisteredHost{*id, *name, *connection, *online, *permitted, *seen, *os};
}

// Decodes a signed-out profile as readily as a signed-in one, provided its members are well
// formed; judging `signed_in` is left to `fetch_account_profile`.
qv::Result<AccountProfile> AccountProfile::from_json(std::string_view text) {
  auto v = parse_object_reply(text);
  if (!v) return std::unexpected(v.error());
  AccountProfile p;
  // Absent teams leave the list as constructed, but null reaches `list_of` and fails as not being
  // an array. `registered_hosts` below treats null as absent.
  if (const Json* teams = qv::json::member(*v, "teams")) {
    auto list = list_of<AccountTeam>(*teams, "teams");
    if (!list) return std::unexpected(list.error());
    p.teams = std::move(*list);
  }
  auto signed_in = qv::json::get_bool(*v, "signed_in");
  auto email = qv::json::get_string(*v, "email");
  auto role = qv::json::get_string(*v, "role");
  for (const qv::Status& st : {status_of(signed_in), status_of(email), status_of(role)})
    if (!st) return std::unexpected(st.error());
  p.signed_in = *signed_in;
  p.email = *email;
  p.role = *role;
  // Null and absent both leave the member at its initial value. The object check stands before the
  // decoder so that the error names `entitlements` and not one of its members.
  if (const Json* ent = qv::json::member(*v, "entitlements"); ent && !ent->is_null()) {
    if (!ent->is_object()) return qv::fail("invalid type for `entitlements`");
    auto e = AccountEntitlements::from_json(*ent);
    if (!e) return std::unexpected(e.error());
    p.entitlements = std::move(*e);
  }
  if (const Json* hosts = qv::json::member(*v, "registered_hosts"); hosts && !hosts->is_null()) {
    auto list = list_of<RegisteredHost>(*hosts, "registered_hosts");
    if (!list) return std::unexpected(list.error());
    p.registered_hosts = std::move(*list);
  }
  return p;
}

qv::Result<DeviceIdentity> DeviceIdentity::from_json(std::string_view text) {
  auto v = parse_object_reply(text);
  if (!v) return std::unexpected(v.error());
  auto id = qv::json::get_string(*v, "id");
  auto org = qv::json::get_string(*v, "org_id");
  const Json* kind_v = qv::json::member(*v, "kind");
  auto kind = kind_v ? credential_kind_from_json(*kind_v, "kind") : qv::fail("missing field `kind`");
  for (const qv::Status& st : {status_of(id), status_of(org), status_of(kind)})
    if (!st) return std::unexpected(st.error());
  return DeviceIdentity{*id, *org, *kind};
}

// Two outcomes end the sign-in and return the tagged error: HTTP 401, and a 2xx reply whose
// `signed_in` is false. A 500 or an undecodable body gives an untagged error, so callers can tell
// a failed request from a lost sign-in.
qv::Result<AccountProfile> fetch_account_profile(std::string_view directory, std::string_view credential,
                                                 std::stop_token stop) {
  auto resp = device_get(directory, credential, "/v1/device/account", http::Header{"X-Quorvel-Capabilities", "host-os-v1"},
                         stop);
  if (!resp) return std::unexpected(resp.error());
  // Tested before the general range check, which would otherwise turn a 401 into an untagged HTTP
  // error.
  if (resp->status == 401) return qv::fail(rejected());
  if (resp->status < 200 || resp->status > 299)
    return qv::fail("account profile request returned HTTP " + http::status_text(resp->status));
  auto profile = AccountProfile::from_json(resp->body);
  if (!profile) return profile;
  // Comes before the email test, so a signed-out reply with a blank email still gets the tagged
  // error instead of a complaint about the email.
  if (!profile->signed_in) return qv::fail(rejected());
  if (qv::text::trim(profile->email).empty()) return qv::fail("the account response has no email");
  return profile;
}

qv::Result<DeviceIdentity> fetch_device_identity(std::string_view directory, std::string_view credential,
                                                 std::stop_token stop) {
  auto resp = device_get(directory, credential, "/v1/device/identity", std::nullopt, stop);
  if (!resp) return std::unexpected(resp.error());
  // Deliberately not an AccountAuthenticationRejected: only the profile ends a sign-in.
  if (resp->status == 401) return qv::fail("this device sign-in is no longer valid");
  if (resp->status < 200 || resp->status > 299)
    return qv::fail("device identity request returned HTTP " + http::status_text(resp->status));
  auto identity = DeviceIdentity::from_json(resp->body);
  if (!identity) return identity;
  // The decoder requires text but not useful text: an id of one space decodes and is refused here.
  if (qv::text::trim(identity->id).empty()) return qv::fail("the device identity has no id");
  if (qv::text::trim(identity->org_id).empty()) return qv::fail("the device identity has no organisation");
  return identity;
}

// Sends the Host's device code under the viewer's credential and returns the credential issued for
// the Host. Each failure carries a PersonalHostApprovalError: HostLimitReached for one recognised
// 409 reply, Other for the rest.
qv::Result<IssuedDevice> approve_personal_host(std::string_view directory, std::string_view viewer_credential,
                                               std::string_view host_device_code, std::stop_token stop) {
  qv_net::ensure_crypto_provider();
  if (qv::text::trim(viewer_credential).empty()) return qv::fail(approval_error(qv::Error("the Viewer credential is empty")));
  if (qv::text::trim(host_device_code).empty()) return qv::fail(approval_error(qv::Error("the Host device code is empty")));
  auto origin = trusted_web_origin(directory);
  if (!origin) return qv::fail(approval_error(std::move(origin.error())));
  // The hosted web origin serves no approvals; its account origin does.
  const std::string base = *origin == qv_net::kHostedWebOrigin ? std::string(qv_net::kHostedAccountOrigin) : *origin;
  http::Request req = bearer_request(http::Method::Post, base + "/v1/device/personal-host/approve", viewer_credential);
  req.headers.push_back({"content-type", "application/json"});
  internal::SecretJson body_json;
  body_json.text("device_code", host_device_code);
  req.body = std::move(body_json).finish();
  auto resp = http::perform(req, account_http(), stop);
  // Filled from a normal reply or from an oversized one, so the checks below serve both. An
  // oversized 409 has no body to look into and ends as a plain HTTP 409 error.
  int status = 0;
  std::string body;
  if (resp) {
    status = resp->status;
    body = std::move(resp->body);
  } else {
    // A body that cannot be read counts as empty; no status at all is a failure.
    const auto* failure = http::transport_failure(resp.error());
    if (!failure || failure->kind != http::FailureKind::TooLarge || !failure->status)
      return qv::fail(approval_error(std::move(resp.error())));
    status = *failure->status;
  }
  if (status == 409) {
    // A 409 needs the exact `code` to count as the Host limit. If the body is not a JSON object or
    // holds another code, control falls past the 2xx test to the final error, which reports HTTP
    // 409.
    auto v = qv::json::parse_strict(body);
    if (v && v->is_object())
      if (auto code = qv::json::get_string(*v, "code"); code && *code == "host_limit_reached")
        return qv::fail(qv::Error("this account has reached its Host limit",
                                  PersonalHostApprovalError{PersonalHostApprovalError::Kind::HostLimitReached}));
  }
  if (status >= 200 && status <= 299) {
    auto issued = IssuedDevice::from_json(body);
    // The body holds the issued token. It is wiped before the decode result is looked at, so a
    // failed decode wipes it too.
    qv::cleanse(body);
    if (!issued) return qv::fail(approval_error(std::move(issued.error())));
    // A decodable reply is not enough: it must also pass as a Host credential before it is handed
    // back.
    if (auto st = validate_issued_kind(*issued, CredentialKind::Host); !st)
      return qv::fail(approval_error(std::move(st.error())));
    return issued;
  }
  return qv::fail(approval_error(qv::Error("Personal Host approval returned HTTP " + http::status_text(status))));
}

}  // namespace qv_signal::login
