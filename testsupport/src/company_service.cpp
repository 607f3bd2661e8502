/*
 * Plays the company's enrollment server in memory: a client asks for a device code, polls with it,
 * and gets an approval once a test or a registration route grants it. Each code lives in codes_
 * under its device code, and order_ keeps the order of issue so that test controls can act on the
 * newest one. Approving a host code also files the host under its credential digest, which is what
 * the registration route looks up. One mutex guards this state: public calls take it, and the
 * private helpers rely on it being held.
 */
#include "testsupport/company_service.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace testsupport {

namespace {

using nlohmann::json;

StandInReply error_reply(int status, std::string_view code) {
  return StandInReply::json(status, json{{"code", code}}.dump());
}

}  // namespace

CompanyService::CompanyService(const qv::Clock& clock) : clock_(clock) {}

void CompanyService::set_origin(std::string origin) {
  std::lock_guard lock(mu_);
  origin_ = std::move(origin);
}

// A scripted reply for the request wins over the built-in routes, which then do not run and change
// no state. The lock is held throughout, so route and the handlers it calls must not take it
// themselves.
StandInReply CompanyService::handle(const StandInRequest& request) {
  std::lock_guard lock(mu_);
  if (auto scripted = routes_.take(request)) return std::move(*scripted);
  return route(request, path_of(request));
}

StandInReply CompanyService::route(const StandInRequest& r, const std::string& path) {
  constexpr std::string_view kWorkspaces = "/v2/workspaces/";
  if (r.method == "POST" && path == "/v2/enrollment/code") return issue_code(r, false);
  if (r.method == "POST" && path == "/v2/launcher/login/email") return issue_code(r, true);
  if (r.method == "POST" && path == "/v2/enrollment/token") return poll(r);
  if (r.method == "GET" && path == "/v2/host/registration") return registration(r);
  if (r.method == "POST" && path.starts_with(kWorkspaces)) {
    // For /v2/workspaces/ws-1/host-enrollments the rest is ws-1/host-enrollments, split into
    // workspace ws-1 and action host-enrollments. The split is at the first slash, so a further
    // path segment ends up in the action, matches neither name and falls through to the 404.
    const std::string rest = path.substr(kWorkspaces.size());
    const auto slash = rest.find('/');
    if (slash != std::string::npos) {
      const std::string workspace = rest.substr(0, slash);
      const std::string action = rest.substr(slash + 1);
      if (action == "host-enrollments") return register_computer(r, workspace);
      if (action == "host-key-enrollments") return register_with_key(r, workspace);
    }
  }
  return error_reply(404, "not_found");
}

// Serves both ways to start: with email set, the kind is viewer whatever the body says and the
// address is kept for click_email_link; otherwise the body names the kind. A new code can be
// polled at once and answers by its decision.
StandInReply CompanyService::issue_code(const StandInRequest& r, bool email) {
  auto v = json_body(r);
  if (!v || (*v)["capability"] != "managed-session-auth-v1" || json_text(*v, "name").empty())
    return error_reply(400, "invalid_request");
  Code code;
  code.kind = email ? "viewer" : json_text(*v, "kind");
  code.name = json_text(*v, "name");
  code.credential_sha256 = json_text(*v, "credential_sha256");
  if (v->contains("host_fingerprint")) code.host_fingerprint = json_text(*v, "host_fingerprint");
  if (email) code.email = json_text(*v, "email");
  // The counter is shared with the device ids in approve_locked, so code numbers can have gaps. At
  // 1 the user code is ABCD-1001; the remainder keeps the number between 1000 and 9999, so user
  // codes repeat after 9000 steps while device codes, hashed from the full counter, stay distinct.
  ++counter_;
  const std::string device_code = sha256_hex("device code " + std::to_string(counter_));
  const std::string user_code = "ABCD-" + std::to_string(1000 + counter_ % 9000);
  codes_[device_code] = std::move(code);
  order_.push_back(device_code);
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(clock_.wall_now().time_since_epoch());
  // The expires_at value is in milliseconds since the clock's epoch and is only reported: poll
  // does not compare it with the clock, and a code turns expired through expire().
  return StandInReply::json(201, json{{"version", 1},
                                      {"device_code", device_code},
                                      {"user_code", user_code},
                                      {"verification_uri", origin_ + "/team/activate"},
                                      {"expires_at", (now + lifetime_).count()},
                                      {"interval", 3}}
                                     .dump());
}

// Needs mu_ held. Every approval path ends here, and each call draws a fresh device id, so
// approving the same code twice changes the id that later polls report.
std::string CompanyService::approve_locked(Code& code, const std::string& workspace) {
  code.decision = Decision::Approved;
  code.workspace_id = workspace;
  code.device_id = "dev-" + std::to_string(++counter_);
  json reply{{"version", 1}, {"status", "approved"}, {"kind", code.kind}, {"device_id", code.device_id}};
  if (code.kind == "host") {
    reply["workspace_id"] = workspace;
    // Echoes what the host sent, so a test can see a wrong fingerprint refused.
    reply["host_fingerprint"] = code.host_fingerprint.value_or("");
    // Keyed by the digest the host sent, so a later approval with the same credential replaces the
    // entry and starts it unrevoked.
    hosts_[code.credential_sha256] = Host{workspace, code.device_id, false};
  }
  return reply.dump();
}

// Polling an approved code again builds the same answer from the stored fields instead of calling
// approve_locked, so the device id stays stable between polls.
StandInReply CompanyService::poll(const StandInRequest& r) {
  auto v = json_body(r);
  if (!v || (*v)["version"] != 1) return error_reply(400, "invalid_request");
  auto it = codes_.find(json_text(*v, "device_code"));
  if (it == codes_.end()) return error_reply(404, "unknown_code");
  Code& code = it->second;
  ++code.polls;
  // Polls are counted per code, and this one counts already. With n = 3 the newest code gets 428
  // twice and its approval on the third poll. The plan is cleared first, so it fires once, and it
  // is tested before the decision, so it also overrides a denied or expired code.
  if (approve_at_ && approve_at_->first == code.polls && it->first == order_.back()) {
    const std::string workspace = approve_at_->second;
    approve_at_.reset();
    return StandInReply::json(200, approve_locked(code, workspace));
  }
  switch (code.decision) {
    case Decision::Pending: return error_reply(428, "authorization_pending");
    case Decision::Denied: return error_reply(403, "access_denied");
    case Decision::Expired: return error_reply(410, "expired_token");
    case Decision::Approved: break;
  }
  json reply{{"version", 1}, {"status", "approved"}, {"kind", code.kind}, {"device_id", code.device_id}};
  if (code.kind == "host") {
    reply["workspace_id"] = code.workspace_id;
    reply["host_fingerprint"] = code.host_fingerprint.value_or("");
  }
  return StandInReply::json(200, reply.dump());
}

// Enrolls on behalf of a signed-in employee, so the bearer token must be one given to
// add_employee. The name is recorded only once all checks pass, and a second enrollment under that
// name then gets 409.
StandInReply CompanyService::register_computer(const StandInRequest& r, const std::string& workspace) {
  const std::string token = bearer_of(r);
  if (std::find(employees_.begin(), employees_.end(), token) == employees_.end())
    return error_reply(401, "unauthorized");
  auto v = json_body(r);
  // The body must hold one member and no more, so an extra field beside device_code is refused.
  if (!v || v->size() != 1) return error_reply(400, "invalid_request");
  auto it = codes_.find(json_text(*v, "device_code"));
  if (it == codes_.end() || it->second.kind != "host") return error_reply(400, "invalid_request");
  if (std::find(registered_names_.begin(), registered_names_.end(), it->second.name) != registered_names_.end())
    return error_reply(409, "host_registration_exists");
  registered_names_.push_back(it->second.name);
  return StandInReply::json(200, approve_locked(it->second, workspace));
}

// The registration key replaces the employee token. An unknown workspace and a wrong key give the
// same 403, and both are settled before the device code is looked at. Names are neither checked
// nor recorded on this path.
StandInReply CompanyService::register_with_key(const StandInRequest& r, const std::string& workspace) {
  auto v = json_body(r);
  if (!v) return error_reply(400, "invalid_request");
  auto key = keys_.find(workspace);
  if (key == keys_.end() || key->second != json_text(*v, "registration_key")) return error_reply(403, "rejected");
  auto it = codes_.find(json_text(*v, "device_code"));
  if (it == codes_.end() || it->second.kind != "host") return error_reply(400, "invalid_request");
  return StandInReply::json(200, approve_locked(it->second, workspace));
}

// The host presents its raw token, while hosts_ is keyed by the digest sent when the code was
// requested, hence the hash before the lookup. A revoked host still gets 200, with status revoked;
// 401 means no such credential.
StandInReply CompanyService::registration(const StandInRequest& r) {
  auto it = hosts_.find(sha256_hex(bearer_of(r)));
  if (it == hosts_.end()) return error_reply(401, "unauthorized");
  return StandInReply::json(200, json{{"status", it->second.revoked ? "revoked" : "active"},
                                      {"workspace_id", it->second.workspace_id},
                                      {"host_id", it->second.host_id}}
                                     .dump());
}

// Needs mu_ held. Returns null before the first code is issued, which approve, deny and expire
// pass on as false.
CompanyService::Code* CompanyService::newest() {
  if (order_.empty()) return nullptr;
  return &codes_[order_.back()];
}

void CompanyService::set_code_lifetime(std::chrono::milliseconds lifetime) {
  std::lock_guard lock(mu_);
  lifetime_ = lifetime;
}

void CompanyService::add_workspace(std::string workspace_id, std::string registration_key) {
  std::lock_guard lock(mu_);
  keys_[std::move(workspace_id)] = std::move(registration_key);
}

void CompanyService::add_employee(std::string viewer_token) {
  std::lock_guard lock(mu_);
  employees_.push_back(std::move(viewer_token));
}

void CompanyService::add_registered_name(std::string name) {
  std::lock_guard lock(mu_);
  registered_names_.push_back(std::move(name));
}

bool CompanyService::approve(std::string workspace_id) {
  std::lock_guard lock(mu_);
  Code* code = newest();
  if (!code) return false;
  approve_locked(*code, workspace_id);
  return true;
}

bool CompanyService::deny() {
  std::lock_guard lock(mu_);
  Code* code = newest();
  if (!code) return false;
  code->decision = Decision::Denied;
  return true;
}

bool CompanyService::expire() {
  std::lock_guard lock(mu_);
  Code* code = newest();
  if (!code) return false;
  code->decision = Decision::Expired;
  return true;
}

// Walks from the newest code back, so when an address asked several times its latest request is
// approved. The workspace is empty because a viewer's approval reply does not carry one.
bool CompanyService::click_email_link(const std::string& email) {
  std::lock_guard lock(mu_);
  for (auto it = order_.rbegin(); it != order_.rend(); ++it) {
    Code& code = codes_[*it];
    if (code.email == email) {
      approve_locked(code, "");
      return true;
    }
  }
  return false;
}

// The count must match exactly: a code already polled n times or more is not approved by this. A
// second call replaces a plan still waiting.
void CompanyService::approve_at_poll(int n, std::string workspace_id) {
  std::lock_guard lock(mu_);
  approve_at_ = {n, std::move(workspace_id)};
}

// Marks the entry instead of erasing it, which lets registration tell a revoked host from an
// unknown one.
void CompanyService::revoke(const std::string& host_id) {
  std::lock_guard lock(mu_);
  for (auto& [digest, host] : hosts_)
    if (host.host_id == host_id) host.revoked = true;
}

void CompanyService::script(std::string path, std::vector<StandInReply> replies) {
  std::lock_guard lock(mu_);
  routes_.script(std::move(path), std::move(replies));
}

std::vector<StandInRequest> CompanyService::requests() const {
  std::lock_guard lock(mu_);
  return routes_.requests();
}

std::vector<StandInRequest> CompanyService::requests_to(std::string_view path) const {
  std::lock_guard lock(mu_);
  return routes_.requests_to(path);
}

std::vector<std::string> CompanyService::device_codes() const {
  std::lock_guard lock(mu_);
  return order_;
}

}  // namespace testsupport
