/*
 * Answers account requests from memory for tests: device codes are handed out, approved for an
 * email address and exchanged for tokens. A request enters at handle(), which takes a scripted
 * reply if there is one and otherwise lets route() pick a handler by method and path. A code is
 * approved through the email steps, approve_by_browser() or approve_host(); issue() then makes a
 * token that bearer() recognises on later requests. The handlers share the maps and one counter
 * under mu_. AccountStandIn puts one service behind a plain and a TLS server and routes the hosted
 * names to the TLS one.
 */
#include "testsupport/account_service.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "qv_net/origins.hpp"
#include "qv_net/test_routing.hpp"

namespace testsupport {

namespace {

using nlohmann::json;

StandInReply error_reply(int status, std::string_view code) {
  return StandInReply::json(status, json{{"error", code}}.dump());
}

// 64 hexadecimal digits that differ per call.
std::string hex64(std::uint64_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(64, '0');
  // Writes n from the right until it is used up: 26 gives a string ending in "01a". A 64-bit n
  // reaches only the last 16 places, so the leading 'a' replaces none of its digits. Equal n gives
  // equal strings, so callers pass a fresh counter value.
  for (int i = 63; i >= 0 && n; --i, n >>= 4) out[i] = kHex[n & 0xF];
  out[0] = 'a';
  return out;
}

}  // namespace

StandInReply AccountService::handle(const StandInRequest& request) {
  // Held for the whole request: the handlers in this file that route() calls take no lock
  // themselves and rely on this one.
  std::lock_guard lock(mu_);
  if (auto scripted = routes_.take(request)) return std::move(*scripted);
  return route(request, path_of(request));
}

StandInReply AccountService::route(const StandInRequest& r, const std::string& path) {
  constexpr std::string_view kEmail = "/v1/auth/native/email/code/";
  if (auto listed = team_directory.handle(r)) return std::move(*listed);
  if (r.method == "POST" && path == "/v1/device/code") return device_code(r);
  if (r.method == "POST" && path == "/v1/device/token") return device_token(r);
  // The rest of the path is the step, so ".../email/code/verify" passes "verify".
  if (r.method == "POST" && path.starts_with(kEmail)) return email_step(r, std::string_view(path).substr(kEmail.size()));
  if (r.method == "POST" && path == "/v1/auth/native/google/start") return google_start(r);
  if (r.method == "GET" && path == "/v1/device/account") return profile(r);
  if (r.method == "GET" && path == "/v1/device/identity") return identity(r);
  if (r.method == "POST" && path == "/v1/device/personal-host/approve") return approve_host(r);
  if (r.method == "POST" && path == "/v2/launcher/login/account") return team_login(r);
  if (r.method == "POST" && path == "/v2/launcher/login/email/code/account") return team_email_login(r);
  if (r.method == "POST" && path == "/v1/launcher/browser/start") return browser_start(r);
  return error_reply(404, "not_found");
}

// The counter is shared with the hex64() values, so numbers under one prefix can have gaps: dc-1
// may be followed by dc-4.
std::string AccountService::next_id(std::string_view prefix) { return std::string(prefix) + std::to_string(++counter_); }

StandInReply AccountService::device_code(const StandInRequest& r) {
  auto v = json_body(r);
  if (!v || json_text(*v, "name").empty() || (json_text(*v, "kind") != "host" && json_text(*v, "kind") != "viewer"))
    return error_reply(400, "invalid_request");
  const std::string code = next_id("dc-");
  // Starts unapproved and unissued. The assignment replaces an existing entry, so polls scripted
  // under this code before it was handed out are dropped.
  codes_[code] = Code{json_text(*v, "kind"), json_text(*v, "name"), std::nullopt, false, {}};
  return StandInReply::json(200, json{{"device_code", code},
                                      {"user_code", "UC-" + code.substr(3)},
                                      {"verification_uri", std::string(qv_net::kHostedWebOrigin) + "/activate"},
                                      {"expires_in", expires_in_},
                                      {"interval", interval_}}
                                     .dump());
}

// The code's approved_for must be set before the call, because it is dereferenced here;
// device_token() tests it and approve_host() sets it first.
std::string AccountService::issue(Code& code, const std::string& device_code) {
  code.issued = true;
  // For a viewer's dc-1 with the counter at 1, this is "tok-viewer-1-" and the last 24 digits of
  // hex64(2); the device id below then becomes dev-3.
  const std::string token = "tok-" + code.kind + "-" + device_code.substr(3) + "-" + hex64(++counter_).substr(40);
  tokens_[token] = Token{code.kind, *code.approved_for, next_id("dev-")};
  issued_.push_back(token);
  return token;
}

StandInReply AccountService::device_token(const StandInRequest& r) {
  auto v = json_body(r);
  auto it = v ? codes_.find(json_text(*v, "device_code")) : codes_.end();
  if (it == codes_.end()) return error_reply(400, "invalid_grant");
  Code& code = it->second;
  // Scripted replies go out first, one per poll, whatever the state of the code, and leave its
  // approval untouched.
  if (!code.polls.empty()) {
    StandInReply reply = std::move(code.polls.front());
    code.polls.pop_front();
    return reply;
  }
  // One token per code through polling. This needs its own flag because approved_for stays set
  // after the token is issued.
  if (code.issued) return error_reply(400, "invalid_grant");
  if (!code.approved_for) return StandInReply::json(428, R"({"error":"authorization_pending"})");
  const std::string token = issue(code, it->first);
  const Token& t = tokens_[token];
  return StandInReply::json(200, json{{"token", token},
                                      {"device", {{"id", t.device_id}, {"org_id", "org-" + t.email},
                                                  {"name", code.name}, {"kind", code.kind}}}}
                                     .dump());
}

StandInReply AccountService::email_step(const StandInRequest& r, std::string_view step) {
  auto v = json_body(r);
  if (!v) return error_reply(400, "invalid_request");
  if (step == "send") {
    const std::string code = json_text(*v, "device_code");
    if (!codes_.contains(code) || json_text(*v, "email").empty()) return error_reply(400, "invalid_request");
    const std::string challenge = next_id("ch-");
    // Ties the address to the device code, so the later steps need only the challenge and verified
    // tokens to find both.
    challenges_[challenge] = Challenge{json_text(*v, "email"), code};
    return StandInReply::json(200, json{{"challenge_token", challenge}, {"expires_in", expires_in_}}.dump());
  }
  if (step == "verify") {
    // The challenge is not erased on use, so a wrong code (400) can be followed by another try
    // with the same challenge token.
    auto it = challenges_.find(json_text(*v, "challenge_token"));
    if (it == challenges_.end()) return error_reply(410, "expired");
    if (json_text(*v, "code") != kCode) return error_reply(400, "invalid_code");
    const Challenge& c = it->second;
    if (json_text(*v, "intent") == "guest" && guests_refused_) return error_reply(403, "guest_access_unavailable");
    const std::string verified = hex64(++counter_);
    // A team address goes into team_verified_ and not verified_, so the "complete" step answers
    // 410 for this token and the device code stays unapproved.
    if (std::ranges::find(team_accounts_, c.email) != team_accounts_.end()) {
      team_verified_[verified] = c.email;
      return StandInReply::json(409, json{{"error", "team_account_required"}, {"verified_token", verified}}.dump());
    }
    const bool signup = std::ranges::find(known_accounts_, c.email) == known_accounts_.end();
    verified_[verified] = Verified{c.email, c.device_code, signup};
    return StandInReply::json(200, json{{"verified_token", verified},
                                        {"signup_required", signup},
                                        {"terms_version", "2025-01"},
                                        {"privacy_version", "2025-02"}}
                                       .dump());
  }
  if (step == "complete") {
    auto it = verified_.find(json_text(*v, "verified_token"));
    if (it == verified_.end()) return error_reply(410, "expired");
    const auto accept = v->find("accept_terms");
    if (accept == v->end() || !accept->is_boolean()) return error_reply(400, "invalid_request");
    // Declining stops only a new signup; a known account goes on even with false. The verified
    // token is kept, so a later request that accepts can still complete.
    if (it->second.signup_required && !accept->get<bool>()) return StandInReply::json(200, R"({"approved":false})");
    codes_[it->second.device_code].approved_for = it->second.email;
    known_accounts_.push_back(it->second.email);
    // Erased last, since the lines above read through the iterator. The token works once; the
    // device's next unscripted poll then collects its own token from issue().
    verified_.erase(it);
    return StandInReply::json(200, R"({"approved":true})");
  }
  return error_reply(404, "not_found");
}

StandInReply AccountService::google_start(const StandInRequest& r) {
  auto v = json_body(r);
  if (!v || !codes_.contains(json_text(*v, "device_code"))) return error_reply(400, "invalid_request");
  // The ticket is not stored, and the code stays pending until something else approves it, such as
  // approve_by_browser().
  const std::string url =
      std::string(qv_net::kHostedAccountOrigin) + "/v1/auth/native/google/launch?ticket=" + hex64(++counter_);
  return StandInReply::json(200, json{{"authorization_url", url}, {"expires_in", 300}}.dump());
}

// Null for a missing header, another scheme or an unknown token. Callers check the kind
// themselves, and the pointer leads into tokens_, so use it only under the lock.
const AccountService::Token* AccountService::bearer(const StandInRequest& r) const {
  auto h = r.headers.find("authorization");
  if (h == r.headers.end() || !h->second.starts_with("Bearer ")) return nullptr;
  auto it = tokens_.find(h->second.substr(7));
  return it == tokens_.end() ? nullptr : &it->second;
}

StandInReply AccountService::profile(const StandInRequest& r) {
  const Token* t = bearer(r);
  if (!t || t->kind != "viewer") return error_reply(401, "unauthorized");
  json hosts = json::array();
  std::uint64_t used = 0;
  // Hosts are counted from live tokens of the same address, the same rule approve_host() applies
  // to the limit.
  for (const auto& [token, other] : tokens_) {
    if (other.kind != "host" || other.email != t->email) continue;
    ++used;
    hosts.push_back({{"id", other.device_id}, {"name", "host " + other.device_id}, {"permitted", true}});
  }
  // Stays null in the reply when no limit was set for the address, which is different from a limit
  // of 0.
  json limit = nullptr;
  if (auto it = host_limits_.find(t->email); it != host_limits_.end()) limit = it->second;
  const auto teams = profile_teams_.find(t->email);
  return StandInReply::json(200, json{{"signed_in", true},
                                      {"email", t->email},
                                      {"role", "user"},
                                      {"teams", teams == profile_teams_.end() ? json::array() : teams->second},
                                      {"entitlements", {{"plan", "free"}, {"access_mode", "standard"},
                                                        {"host_limit", limit}, {"member_limit", 1},
                                                        {"hosts_used", used}, {"members_used", 1},
                                                        {"pending_invites", 0}, {"over_limit", false}}},
                                      {"registered_hosts", hosts}}
                                     .dump());
}

StandInReply AccountService::identity(const StandInRequest& r) {
  const Token* t = bearer(r);
  if (!t) return error_reply(401, "unauthorized");
  return StandInReply::json(200, json{{"id", t->device_id}, {"org_id", "org-" + t->email}, {"kind", t->kind}}.dump());
}

StandInReply AccountService::approve_host(const StandInRequest& r) {
  const Token* viewer = bearer(r);
  if (!viewer || viewer->kind != "viewer") return error_reply(401, "unauthorized");
  auto v = json_body(r);
  auto it = v ? codes_.find(json_text(*v, "device_code")) : codes_.end();
  if (it == codes_.end() || it->second.kind != "host") return error_reply(400, "invalid_grant");
  const std::string email = viewer->email;
  if (auto limit = host_limits_.find(email); limit != host_limits_.end()) {
    const auto used = std::ranges::count_if(tokens_, [&](const auto& kv) {
      return kv.second.kind == "host" && kv.second.email == email;
    });
    // With a limit of 1 and one host token, 1 >= 1 refuses; a limit of 0 refuses the first host.
    // The check precedes the approval, so a refused code stays pending.
    if (static_cast<std::uint64_t>(used) >= limit->second)
      return StandInReply::json(409, R"({"code":"host_limit_reached"})");
  }
  it->second.approved_for = email;
  // The token goes straight to the viewer in this reply, so an unscripted device_token() poll for
  // the code afterwards gets invalid_grant.
  const std::string token = issue(it->second, it->first);
  const Token& t = tokens_[token];
  return StandInReply::json(201, json{{"token", token},
                                      {"device", {{"id", t.device_id}, {"org_id", "org-" + email},
                                                  {"name", it->second.name}, {"kind", "host"}}}}
                                     .dump());
}

// Both values are only reported in replies; the handlers here compare no clock against them. The
// lifetime also appears in the email "send" reply.
void AccountService::set_code_lifetime(std::uint64_t expires_in, std::uint64_t interval) {
  std::lock_guard lock(mu_);
  expires_in_ = expires_in;
  interval_ = interval;
}

void AccountService::add_team_account(std::string email) {
  std::lock_guard lock(mu_);
  team_accounts_.push_back(std::move(email));
}

void AccountService::refuse_guests() {
  std::lock_guard lock(mu_);
  guests_refused_ = true;
}

void AccountService::set_host_limit(std::string email, std::uint64_t limit) {
  std::lock_guard lock(mu_);
  host_limits_[std::move(email)] = limit;
}

void AccountService::add_token(std::string token, std::string kind, std::string email) {
  std::lock_guard lock(mu_);
  // Copied before the address is moved into the token below. Being known, it needs no signup in
  // the email steps.
  known_accounts_.push_back(email);
  tokens_[std::move(token)] = Token{std::move(kind), std::move(email), next_id("dev-")};
}

void AccountService::set_profile_teams(std::string email, nlohmann::json teams) {
  std::lock_guard lock(mu_);
  profile_teams_[std::move(email)] = std::move(teams);
}

void AccountService::script(std::string path, std::vector<StandInReply> replies) {
  std::lock_guard lock(mu_);
  routes_.script(std::move(path), std::move(replies));
}

void AccountService::script_polls(const std::string& device_code, std::vector<StandInReply> replies) {
  std::lock_guard lock(mu_);
  // Adds behind replies already queued, and creates the entry if the code is unknown.
  auto& q = codes_[device_code].polls;
  for (auto& r : replies) q.push_back(std::move(r));
}

bool AccountService::approve_by_browser(const std::string& device_code, const std::string& email) {
  std::lock_guard lock(mu_);
  auto it = codes_.find(device_code);
  if (it == codes_.end()) return false;
  // Only marks the approval; the token is made when the device polls next. An unknown code returns
  // false and changes nothing.
  it->second.approved_for = email;
  known_accounts_.push_back(email);
  return true;
}

std::vector<StandInRequest> AccountService::requests() const {
  std::lock_guard lock(mu_);
  return routes_.requests();
}

std::vector<StandInRequest> AccountService::requests_to(std::string_view path) const {
  std::lock_guard lock(mu_);
  return routes_.requests_to(path);
}

// In order of issue, and without the tokens planted by add_token().
std::vector<std::string> AccountService::issued_tokens() const {
  std::lock_guard lock(mu_);
  return issued_;
}

namespace {

LeafSpec hosted_leaf() {
  LeafSpec spec;
  spec.dns_names.clear();
  for (std::string_view origin : {qv_net::kHostedWebOrigin, qv_net::kHostedAccountOrigin, qv_net::kHostedCompanyOrigin})
    spec.dns_names.emplace_back(origin.substr(origin.find("://") + 3));
  return spec;
}

}  // namespace

// Both servers call the same service, so a code obtained over one can be used over the other.
// Members initialise in declaration order, so ca_ must be declared before tls_, which needs its
// leaf. The handlers capture this, so the object must stay where it is.
AccountStandIn::AccountStandIn()
    : plain_([this](const StandInRequest& r) { return service.handle(r); }),
      tls_([this](const StandInRequest& r) { return service.handle(r); }, ca_.issue(hosted_leaf())) {
  for (const auto& name : hosted_leaf().dns_names) qv_net::test_routing::route(name, tls_.port());
  qv_net::test_routing::trust_ca_pem(ca_.ca_pem());
}

// The body runs before the members are destroyed, so the routing is cleared while the TLS server
// still exists.
AccountStandIn::~AccountStandIn() { qv_net::test_routing::clear(); }

std::string AccountStandIn::plain_directory() const { return "ws://127.0.0.1:" + std::to_string(plain_.port()); }

}  // namespace testsupport
