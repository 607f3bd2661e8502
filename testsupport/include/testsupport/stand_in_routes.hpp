// What every service stand-in served by the HTTP stand-in shares: scripted replies per
// path that take precedence over the service's own logic, the capture of every request,
// and lenient reading of JSON request bodies (a stand-in answers bad input itself).
// Not thread-safe: the owning service calls it under its own lock.
#pragma once

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "testsupport/http_stand_in.hpp"

namespace testsupport {

// The target without its query.
std::string path_of(const StandInRequest& request);
// The body as a JSON object, or none.
std::optional<nlohmann::json> json_body(const StandInRequest& request);
// A string member, or an empty text when absent or not a string.
std::string json_text(const nlohmann::json& object, const char* key);
// The credential of an "Authorization: Bearer" header, or an empty text.
std::string bearer_of(const StandInRequest& request);
// SHA-256 of `text` in lowercase hexadecimal: how the directories know a credential.
std::string sha256_hex(std::string_view text);

class ScriptedRoutes {
 public:
  // Captures `request`; the next reply scripted for its path, if any.
  std::optional<StandInReply> take(const StandInRequest& request);
  // Replies for the next requests to `path` (without query).
  void script(std::string path, std::vector<StandInReply> replies);
  const std::vector<StandInRequest>& requests() const { return requests_; }
  std::vector<StandInRequest> requests_to(std::string_view path) const;

 private:
  std::map<std::string, std::deque<StandInReply>> scripts_;
  std::vector<StandInRequest> requests_;
};

}  // namespace testsupport
