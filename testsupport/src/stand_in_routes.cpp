#include "testsupport/stand_in_routes.hpp"

#include <openssl/sha.h>

#include "qv/random.hpp"

namespace testsupport {

std::string path_of(const StandInRequest& request) { return request.target.substr(0, request.target.find('?')); }

std::optional<nlohmann::json> json_body(const StandInRequest& request) {
  // With exceptions off, malformed text gives a discarded value, which ends as nullopt just as a
  // valid array or number does.
  nlohmann::json v = nlohmann::json::parse(request.body, nullptr, /*allow_exceptions=*/false);
  if (v.is_discarded() || !v.is_object()) return std::nullopt;
  return v;
}

std::string json_text(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string bearer_of(const StandInRequest& request) {
  auto it = request.headers.find("authorization");
  if (it == request.headers.end() || !it->second.starts_with("Bearer ")) return {};
  return it->second.substr(7);
}

std::string sha256_hex(std::string_view text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return qv::hex(std::span<const std::uint8_t>(digest, sizeof digest));
}

std::optional<StandInReply> ScriptedRoutes::take(const StandInRequest& request) {
  // Recorded before the lookup, so requests_to also shows requests that had no reply left.
  requests_.push_back(request);
  auto it = scripts_.find(path_of(request));
  if (it == scripts_.end() || it->second.empty()) return std::nullopt;
  StandInReply reply = std::move(it->second.front());
  it->second.pop_front();
  return reply;
}

void ScriptedRoutes::script(std::string path, std::vector<StandInReply> replies) {
  // Appends to what is queued: two calls with one reply each serve two takes, and the third gets
  // nullopt.
  auto& queue = scripts_[std::move(path)];
  for (auto& r : replies) queue.push_back(std::move(r));
}

std::vector<StandInRequest> ScriptedRoutes::requests_to(std::string_view path) const {
  std::vector<StandInRequest> out;
  for (const auto& r : requests_)
    if (path_of(r) == path) out.push_back(r);
  return out;
}

}  // namespace testsupport
