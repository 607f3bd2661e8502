/*
 * Signs a device in to a hosted directory by device code. request_code posts a name and kind and
 * returns a DeviceCode; wait_for_token then repeats poll_token_blocking until a credential
 * arrives, an error comes back, the code expires or a stop is requested. validate_issued_kind
 * compares that credential with the kind asked for. Both posts go through device_code_post, which
 * turns an unreadable reply into a bare status. Separately, trusted_web_origin reduces a directory
 * address to a web origin under stricter checks than api_base makes.
 */
#include "qv_signal/login.hpp"

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <mutex>

#include "login_internal.hpp"
#include "qv/text.hpp"
#include "qv_net/tls_config.hpp"
#include "qv_signal/url.hpp"

namespace qv_signal::login {

namespace {

using namespace std::chrono_literals;

constexpr int kDeviceCodeRedirects = 10;

// "wss://" and "https://" lead to https, "ws://" and "http://" to http; nothing else.
constexpr std::pair<std::string_view, std::string_view> kApiSchemes[] = {
    {"wss://", "https"}, {"https://", "https"}, {"ws://", "http"}, {"http://", "http"}};

// One POST of a device-code endpoint: follows up to 10 redirects (https only).
qv::Result<http::Response> device_code_post(const std::string& url, std::string body, std::stop_token stop) {
  qv_net::ensure_crypto_provider();
  http::Request req = http::json_post(url, qv::Secret::take(body));
  req.headers.push_back({"Connection", "close"});
  http::Options opt = account_http();
  // account_http allows no redirects, so the allowance is raised for these posts alone.
  opt.max_redirects = kDeviceCodeRedirects;
  auto resp = http::perform(req, opt, stop);
  if (resp) return resp;
  // A reply whose body cannot be read (too large, cut short, stalled) counts as an empty
  // body: its status still decides, so a pending answer keeps the sign-in waiting.
  const auto* failure = http::transport_failure(resp.error());
  // A status is present only if the reply got that far. Cancelled is left out so that a stop still
  // ends the sign-in. For example, a 428 with a broken body becomes an empty 428 reply, which
  // poll_token_blocking reads as Pending.
  if (failure && failure->status && failure->kind != http::FailureKind::Cancelled)
    return http::Response{*failure->status, {}};
  return resp;
}

}  // namespace

// These are the words credential_kind_from_json accepts, so a kind written here reads back
// unchanged.
std::string_view to_string(CredentialKind kind) { return kind == CredentialKind::Host ? "host" : "viewer"; }

qv::Result<CredentialKind> credential_kind_from_json(const qv::json::Json& value, std::string_view field) {
  if (value.is_string()) {
    // The match is exact and case-sensitive: "Host" is refused as an unknown variant.
    const auto& s = value.get_ref<const std::string&>();
    if (s == "host") return CredentialKind::Host;
    if (s == "viewer") return CredentialKind::Viewer;
    return qv::fail("unknown variant `" + s + "` for `" + std::string(field) + "`, expected `host` or `viewer`");
  }
  return qv::fail("invalid type for `" + std::string(field) + "`");
}

qv::Result<DeviceCode> DeviceCode::from_json(std::string_view text) {
  auto v = internal::parse_object(text);
  if (!v) return std::unexpected(v.error());
  DeviceCode out;
  auto device_code = qv::json::get_string(*v, "device_code");
  auto user_code = qv::json::get_string(*v, "user_code");
  auto uri = qv::json::get_string(*v, "verification_uri");
  auto expires = qv::json::get_int<std::uint64_t>(*v, "expires_in");
  auto interval = qv::json::get_int<std::uint64_t>(*v, "interval");
  // The fields are dereferenced only after this loop. With several bad fields, the first in this
  // order gives the error.
  for (const qv::Status& st : {internal::status_of(device_code), internal::status_of(user_code),
                               internal::status_of(uri), internal::status_of(expires), internal::status_of(interval)})
    if (!st) return std::unexpected(st.error());
  return DeviceCode{*device_code, *user_code, *uri, *expires, *interval};
}

qv::Result<IssuedDevice> IssuedDevice::from_json(std::string_view text) {
  auto v = internal::parse_object(text);
  if (!v) return std::unexpected(v.error());
  return internal::issued_device_from(*v);
}

qv::Result<std::string> api_base(std::string_view directory) {
  for (const auto& [prefix, scheme] : kApiSchemes) {
    if (!directory.starts_with(prefix)) continue;
    std::string_view rest = directory.substr(prefix.size());
    while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    rest = rest.substr(0, rest.find('/'));
    return std::string(scheme) + "://" + std::string(rest);
  }
  return qv::fail(qv::text::fill(
      "{directory} is a self-hosted directory; signing in applies to the hosted one (an address beginning wss://)",
      {{"directory", std::string(directory)}}));
}

qv::Result<std::string> trusted_web_origin(std::string_view directory) {
  // The scheme decides first: "foo://" is refused for its scheme, not for its empty host.
  // Without a scheme the address is no URL, and the reader says why.
  const auto scheme = url::scheme_of(directory);
  std::string mapped;
  // scheme is an optional, and an empty one equals none of these names. An address without a
  // scheme therefore passes through with mapped still empty, to be refused further down.
  if (scheme == "ws" || scheme == "http") mapped = "http";
  else if (scheme == "wss" || scheme == "https") mapped = "https";
  else if (scheme) return qv::fail("the directory URL does not use HTTP or WebSocket transport");
  // The host as a browser maps it, before anything judges it.
  auto parsed = url::Url::parse(directory, {.browser_host = true});
  if (!parsed && url::fault_of(parsed.error()) == url::Fault::NoHost) return qv::fail("the directory URL has no host");
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  // Keeps an empty mapped from reaching the origin if the parser accepted an address without a
  // scheme.
  if (!scheme) return qv::fail("the directory URL does not use HTTP or WebSocket transport");
  // An empty user name is let through, but a password that is present is refused even when empty.
  if ((parsed->user && !parsed->user->empty()) || parsed->password)
    return qv::fail("the directory URL must not contain user information");
  // Any "?" or "#" opens a query or fragment, even an empty one.
  if (directory.find_first_of("?#") != std::string_view::npos)
    return qv::fail("the directory URL must not contain a query or fragment");
  // ws and http share their default port, wss and https theirs, and the reader has
  // dropped it: "https://h:80" keeps its 80.
  std::string origin = mapped + "://" + parsed->host;
  if (parsed->port) origin += ":" + std::to_string(*parsed->port);
  return origin;
}

http::Options account_http() {
  http::Options opt;
  opt.total_limit = 8s;
  opt.connect_limit = 5s;
  opt.max_redirects = 0;
  opt.max_reply_bytes = http::kDefaultMaxReplyBytes;
  return opt;
}

// A status outside 200 to 299 is a refusal, reported with a shortened copy of the reply. On
// success the DeviceCode carries the code, interval and lifetime that wait_for_token needs.
qv::Result<DeviceCode> request_code(std::string_view directory, std::string_view name, CredentialKind kind,
                                    std::stop_token stop) {
  auto base = api_base(directory);
  if (!base) return std::unexpected(base.error());
  qv::json::OrderedJson body;
  body["name"] = std::string(name);
  body["kind"] = std::string(to_string(kind));
  auto text = internal::dump(body);
  if (!text) return std::unexpected(text.error());
  auto resp = device_code_post(*base + "/v1/device/code", std::move(*text), stop);
  if (!resp) return std::unexpected(resp.error());
  if (resp->status < 200 || resp->status > 299)
    return qv::fail(
        qv::text::fill("directory refused the request: {reply}", {{"reply", http::shorten_body(resp->body)}}));
  return DeviceCode::from_json(resp->body);
}

// Makes one poll with three possible results: the issued device, Pending when nobody has approved
// the code yet, or an error that ends the sign-in.
qv::Result<TokenPoll> poll_token_blocking(std::string_view directory, std::string_view device_code,
                                          std::stop_token stop) {
  auto base = api_base(directory);
  if (!base) return std::unexpected(base.error());
  qv::json::OrderedJson body;
  body["device_code"] = std::string(device_code);
  auto text = internal::dump(body);
  if (!text) return std::unexpected(text.error());
  auto resp = device_code_post(*base + "/v1/device/token", std::move(*text), stop);
  if (!resp) return std::unexpected(resp.error());
  if (resp->status >= 200 && resp->status <= 299) {
    auto issued = IssuedDevice::from_json(resp->body);
    // The reply carries the credential, so it is cleansed whether or not it parsed, but only after
    // from_json has read it.
    qv::cleanse(resp->body);
    if (!issued) return std::unexpected(issued.error());
    return TokenPoll(std::move(*issued));
  }
  // Decided by status alone, before the body is looked at, because the body may be empty here.
  if (resp->status == 428) return TokenPoll(Pending{});
  std::optional<std::string> code;
  // A body that is not a JSON object, or has no usable "error" string, leaves code unset and is
  // reported by its HTTP status.
  if (auto v = qv::json::parse_strict(resp->body); v && v->is_object())
    if (auto e = qv::json::get_string(*v, "error"); e && !e->empty()) code = *e;
  if (!code)
    return qv::fail(
        qv::text::fill("the directory gave HTTP {status} without an error we know: {reply}",
                       {{"status", std::to_string(resp->status)}, {"reply", http::shorten_body(resp->body)}}));
  // The error name counts under any status that gets here, so a 400 with this name also keeps the
  // wait going.
  if (*code == "authorization_pending") return TokenPoll(Pending{});
  if (*code == "expired_token") return qv::fail("the code expired before anyone entered it");
  return qv::fail(qv::text::fill("sign-in failed: {error}", {{"error", http::shorten_body(*code)}}));
}

// Returns true after a full sleep and false on a stop. Nothing notifies cv and the predicate stays
// false, so only the time limit or the stop token ends the wait. The last test catches a stop that
// arrives just as time runs out.
bool sleep_unless_stopped(std::chrono::seconds d, std::stop_token stop) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  return !cv.wait_for(lock, stop, d, [] { return false; }) && !stop.stop_requested();
}

qv::Result<IssuedDevice> wait_for_token(std::string_view directory, const DeviceCode& code, std::stop_token stop,
                                        const qv::Clock& clock, const Sleep& sleep) {
  using std::chrono::seconds;
  // At least one second, so an interval of 0 cannot turn the loop into polling without a pause.
  const seconds interval(std::max<std::uint64_t>(code.interval, 1));
  const auto start = clock.steady_now();
  // A lifetime past the clock's range only means "no deadline we can reach".
  const auto room = std::chrono::duration_cast<seconds>(std::chrono::steady_clock::time_point::max() - start);
  const std::uint64_t lifetime = std::max<std::uint64_t>(code.expires_in, 1);
  // Adding a lifetime larger than room to start would overflow the time point. Otherwise a start
  // at 1000 s with expires_in 600 gives a deadline at 1600 s.
  const auto deadline = lifetime >= static_cast<std::uint64_t>(room.count())
                            ? std::chrono::steady_clock::time_point::max()
                            : start + seconds(lifetime);
  // Polls first and sleeps after, and only Pending goes round again. With an interval of 5 s, a
  // lifetime of 12 s and instant replies, it polls at 0, 5 and 10 s and gives up at 15 s.
  for (;;) {
    if (clock.steady_now() >= deadline) return qv::fail("the code expired before anyone entered it; run this again");
    auto poll = poll_token_blocking(directory, code.device_code, stop);
    if (!poll) return std::unexpected(poll.error());
    if (auto* issued = std::get_if<IssuedDevice>(&*poll)) return std::move(*issued);
    // A false return from sleep means a stop, reported as a cancellation and not as an expired
    // code.
    if (!sleep(interval, stop)) return qv::fail(cancelled_error());
  }
}

// Meant to run on the credential before it is used: the device must be identified, be of the
// expected kind and carry a token. A token of nothing but whitespace counts as empty.
qv::Status validate_issued_kind(const IssuedDevice& issued, CredentialKind expected) {
  if (!issued.device) return qv::fail("the directory did not identify the issued device");
  if (issued.device->kind != expected)
    return qv::fail(qv::text::fill("the directory issued a {issued} credential for a {expected} sign-in",
                                   {{"issued", to_string(issued.device->kind)}, {"expected", to_string(expected)}}));
  if (qv::text::trim(issued.token.view()).empty()) return qv::fail("the issued credential is empty");
  return {};
}

// Carries the Cancelled kind that device_code_post also tests for, so a stop during a sleep looks
// like one during a request. No HTTP status is attached.
qv::Error cancelled_error() {
  return qv::Error("cancelled", http::TransportFailure{http::FailureKind::Cancelled, 0, std::nullopt});
}

}  // namespace qv_signal::login
