// Helpers shared by the account client's source files.
#pragma once

#include <string>
#include <string_view>

#include "qv/error.hpp"
#include "qv/json.hpp"
#include "qv/secret.hpp"
#include "qv_signal/login.hpp"

namespace qv_signal::login::internal {

// One JSON object: duplicates, trailing text and non-objects refused.
qv::Result<qv::json::Json> parse_object(std::string_view text);

template <class T>
qv::Status status_of(const qv::Result<T>& r) {
  if (!r) return std::unexpected(r.error());
  return {};
}

// Compact JSON text; invalid UTF-8 in a member is an error, not an exception.
qv::Result<std::string> dump(const qv::json::OrderedJson& v);

qv::Result<IssuedDevice> issued_device_from(const qv::json::Json& v);

// A JSON object written by hand into a Secret, so a credential in it never passes
// through nlohmann's unwiped copies. Members appear in the order they are added.
class SecretJson {
 public:
  SecretJson& text(std::string_view name, std::string_view value);
  SecretJson& boolean(std::string_view name, bool value);
  qv::Secret finish() &&;

 private:
  void key(std::string_view name);
  qv::Secret body_;
};

}  // namespace qv_signal::login::internal
