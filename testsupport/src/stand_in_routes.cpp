#include "testsupport/stand_in_routes.hpp"

namespace testsupport {

std::string path_of(const StandInRequest& request) { return request.target.substr(0, request.target.find('?')); }

std::optional<nlohmann::json> json_body(const StandInRequest& request) {
  nlohmann::json v = nlohmann::json::parse(request.body, nullptr, /*allow_exceptions=*/false);
  if (v.is_discarded() || !v.is_object()) return std::nullopt;
  return v;
}

std::string json_text(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<StandInReply> ScriptedRoutes::take(const StandInRequest& request) {
  requests_.push_back(request);
  auto it = scripts_.find(path_of(request));
  if (it == scripts_.end() || it->second.empty()) return std::nullopt;
  StandInReply reply = std::move(it->second.front());
  it->second.pop_front();
  return reply;
}

void ScriptedRoutes::script(std::string path, std::vector<StandInReply> replies) {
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
