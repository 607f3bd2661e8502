// The strict JSON reader every record of the launcher goes through.
// nlohmann's defaults keep the last duplicate key and read "1.0" or huge integers as
// floats; parse_strict refuses duplicates, trailing text and over-deep nesting, and the
// typed getters refuse floats and out-of-range integers. Absent and null stay distinct.
// Each record decides its own unknown-member policy (only_members).
// Never serialise secrets through nlohmann: its copies are not wiped.
#pragma once

#include <nlohmann/json.hpp>

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "qv/error.hpp"

namespace qv::json {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

struct ParseLimits {
  std::size_t max_depth = 64;
};

// Parses one JSON text. Refuses invalid UTF-8, duplicate object keys at any level,
// trailing non-space text and nesting deeper than the limit.
Result<Json> parse_strict(std::string_view text, ParseLimits limits = {});
Result<OrderedJson> parse_strict_ordered(std::string_view text, ParseLimits limits = {});

// Refuses members other than `allowed` ("unknown field `x`").
Status only_members(const Json& obj, std::initializer_list<std::string_view> allowed);

// The member or nullptr when absent (a present null is returned as a null value).
const Json* member(const Json& obj, std::string_view key);

// Integer of type Int from a JSON number: floats and values outside Int refused.
template <std::integral Int>
Result<Int> as_int(const Json& v, std::string_view what) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<Int>::max()))
      return fail("`" + std::string(what) + "` is out of range");
    return static_cast<Int>(u);
  }
  if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    if constexpr (std::is_unsigned_v<Int>) {
      if (i < 0) return fail("`" + std::string(what) + "` is out of range");
      if (static_cast<std::uint64_t>(i) > std::numeric_limits<Int>::max())
        return fail("`" + std::string(what) + "` is out of range");
    } else {
      if (i < std::numeric_limits<Int>::min() || i > std::numeric_limits<Int>::max())
        return fail("`" + std::string(what) + "` is out of range");
    }
    return static_cast<Int>(i);
  }
  return fail("`" + std::string(what) + "` is not an integer");
}

// Required members: "missing field `x`" when absent, "invalid type for `x`" when mistyped.
template <std::integral Int>
Result<Int> get_int(const Json& obj, std::string_view key) {
  const Json* v = member(obj, key);
  if (!v) return fail("missing field `" + std::string(key) + "`");
  return as_int<Int>(*v, key);
}
Result<std::string> get_string(const Json& obj, std::string_view key);
Result<bool> get_bool(const Json& obj, std::string_view key);

// Optional members: nullopt when absent or null.
template <std::integral Int>
Result<std::optional<Int>> get_opt_int(const Json& obj, std::string_view key) {
  const Json* v = member(obj, key);
  if (!v || v->is_null()) return std::optional<Int>{};
  auto r = as_int<Int>(*v, key);
  if (!r) return std::unexpected(r.error());
  return std::optional<Int>(*r);
}
Result<std::optional<std::string>> get_opt_string(const Json& obj, std::string_view key);
Result<std::optional<bool>> get_opt_bool(const Json& obj, std::string_view key);

// Compact text in the order members were inserted (use OrderedJson for declared order).
std::string dump_compact(const OrderedJson& v);
std::string dump_compact(const Json& v);

// A JSON string literal (with quotes) for hand-written bodies, e.g. around secrets.
std::string quote(std::string_view text);

}  // namespace qv::json
