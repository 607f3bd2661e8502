// The account service's two Team login routes; the rest of the service is in account_service.cpp.
#include <algorithm>

#include "testsupport/account_service.hpp"

namespace testsupport {

namespace {

using nlohmann::json;

// Accepts a digest only in the spelling used as a map key: exactly 64 characters, each a digit or
// lowercase a to f. An uppercase digest is refused, as it would otherwise count as a different key
// from its lowercase twin.
bool lower_hex64(const std::string& s) {
  const auto digit = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  return s.size() == 64 && std::ranges::all_of(s, digit);
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::ranges::find(list, item) != list.end();
}

}  // namespace

// Last step of both login routes. Returns nullopt when the body fails the field checks, leaving
// the caller to answer 400, while a 409 or 201 comes back as a ready reply. The email is taken as
// given, so the caller must have established it first.
std::optional<StandInReply> AccountService::register_team_viewer(const json& body, std::string email, bool guest) {
  const auto version = body.find("version");
  const std::string digest = json_text(body, "credential_sha256");
  if (version == body.end() || *version != 1 || json_text(body, "capability") != "managed-session-auth-v1" ||
      !lower_hex64(digest) || json_text(body, "name").empty())
    return std::nullopt;
  // Tested before next_id, so a repeated credential uses up no id and leaves the first
  // registration as it was.
  if (team_viewers_.contains(digest)) return StandInReply::json(409, R"({"code":"viewer_registered"})");
  const std::string id = next_id("tv-");
  team_directory.add_viewer(digest, email);
  // From now on the directory's viewer lists know the credential too.
  team_directory.add_viewer(digest, email);
  team_viewers_[digest] = TeamViewer{id, std::move(email), json_text(body, "name"), guest};
  return StandInReply::json(201, json{{"version", 1}, {"viewer_id", id}}.dump());
}

// The order of the checks sets which answer wins: viewer token, JSON body, pending account link,
// membership, then body fields. A non-member therefore gets 200 with no_team even when the digest
// is malformed, and nothing is registered.
StandInReply AccountService::team_login(const StandInRequest& r) {
  const Token* t = bearer(r);
  if (!t || t->kind != "viewer") return StandInReply::json(401, R"({"error":"unauthorized"})");
  auto v = json_body(r);
  if (!v) return StandInReply::json(400, R"({"error":"invalid_request"})");
  if (contains(link_required_, t->email)) return StandInReply::json(409, R"({"code":"account_link_required"})");
  if (!contains(team_members_, t->email)) return StandInReply::json(200, R"({"version":1,"no_team":true})");
  if (auto reply = register_team_viewer(*v, t->email, false)) return std::move(*reply);
  return StandInReply::json(400, R"({"error":"invalid_request"})");
}

// No bearer token is read here: the email comes from the entry stored under verified_token, not
// from the body. A 403, 400 or 409 leaves that entry in place for another try.
StandInReply AccountService::team_email_login(const StandInRequest& r) {
  auto v = json_body(r);
  if (!v) return StandInReply::json(400, R"({"error":"invalid_request"})");
  auto verified = team_verified_.find(json_text(*v, "verified_token"));
  if (verified == team_verified_.end()) return StandInReply::json(401, R"({"error":"invalid_token"})");
  const bool guest = json_text(*v, "intent") == "guest";
  if (guest && guests_refused_) return StandInReply::json(403, R"({"error":"guest_access_unavailable"})");
  auto reply = register_team_viewer(*v, verified->second, guest);
  if (!reply) return StandInReply::json(400, R"({"error":"invalid_request"})");
  // A verified token is good for one registration.
  if (reply->status == 201) team_verified_.erase(verified);
  return std::move(*reply);
}

void AccountService::add_team_member(std::string email) {
  std::lock_guard lock(mu_);
  team_members_.push_back(std::move(email));
}

void AccountService::require_account_link(std::string email) {
  std::lock_guard lock(mu_);
  link_required_.push_back(std::move(email));
}

// Hands back a copy, so the caller can go on reading it after the lock is released.
std::optional<AccountService::TeamViewer> AccountService::team_viewer(std::string_view credential_sha256) const {
  std::lock_guard lock(mu_);
  auto it = team_viewers_.find(credential_sha256);
  if (it == team_viewers_.end()) return std::nullopt;
  return it->second;
}

}  // namespace testsupport
