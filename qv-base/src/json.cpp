#include "qv/json.hpp"

#include <set>
#include <vector>

namespace qv::json {

namespace {

struct Refusal {
  std::string why;
};

template <class J>
Result<J> parse_impl(std::string_view text, ParseLimits limits) {
  std::vector<std::set<std::string>> keys;
  std::size_t depth = 0;
  auto cb = [&](int, nlohmann::detail::parse_event_t ev, J& parsed) -> bool {
    using E = nlohmann::detail::parse_event_t;
    switch (ev) {
      case E::object_start:
        keys.emplace_back();
        [[fallthrough]];
      case E::array_start:
        if (++depth > limits.max_depth) throw Refusal{"JSON nesting too deep"};
        break;
      case E::object_end:
        keys.pop_back();
        [[fallthrough]];
      case E::array_end:
        --depth;
        break;
      case E::key:
        if (!keys.back().insert(parsed.template get<std::string>()).second)
          throw Refusal{"duplicate field `" + parsed.template get<std::string>() + "`"};
        break;
      case E::value:
        break;
    }
    return true;
  };
  try {
    return J::parse(text.begin(), text.end(), cb, /*allow_exceptions=*/true, /*ignore_comments=*/false);
  } catch (const Refusal& r) {
    return fail(Error(r.why, IoError{IoKind::InvalidData, 0}));
  } catch (const nlohmann::json::exception& e) {
    return fail(Error(e.what(), IoError{IoKind::InvalidData, 0}));
  }
}

std::string type_error(std::string_view key) { return "invalid type for `" + std::string(key) + "`"; }

}  // namespace

Result<Json> parse_strict(std::string_view text, ParseLimits limits) { return parse_impl<Json>(text, limits); }
Result<OrderedJson> parse_strict_ordered(std::string_view text, ParseLimits limits) {
  return parse_impl<OrderedJson>(text, limits);
}

Status only_members(const Json& obj, std::initializer_list<std::string_view> allowed) {
  if (!obj.is_object()) return fail("expected a JSON object");
  for (const auto& [k, _] : obj.items()) {
    bool known = false;
    for (auto a : allowed) known = known || a == k;
    if (!known) return fail("unknown field `" + k + "`");
  }
  return {};
}

const Json* member(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

Result<std::string> get_string(const Json& obj, std::string_view key) {
  const Json* v = member(obj, key);
  if (!v) return fail("missing field `" + std::string(key) + "`");
  if (!v->is_string()) return fail(type_error(key));
  return v->get<std::string>();
}

Result<bool> get_bool(const Json& obj, std::string_view key) {
  const Json* v = member(obj, key);
  if (!v) return fail("missing field `" + std::string(key) + "`");
  if (!v->is_boolean()) return fail(type_error(key));
  return v->get<bool>();
}

Result<std::optional<std::string>> get_opt_string(const Json& obj, std::string_view key) {
  const Json* v = member(obj, key);
  if (!v || v->is_null()) return std::optional<std::string>{};
  if (!v->is_string()) return fail(type_error(key));
  return std::optional<std::string>(v->get<std::string>());
}

Result<std::optional<bool>> get_opt_bool(const Json& obj, std::string_view key) {
  const Json* v = member(obj, key);
  if (!v || v->is_null()) return std::optional<bool>{};
  if (!v->is_boolean()) return fail(type_error(key));
  return std::optional<bool>(v->get<bool>());
}

std::string dump_compact(const OrderedJson& v) { return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict); }
std::string dump_compact(const Json& v) { return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict); }

std::string quote(std::string_view text) {
  return Json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
}

}  // namespace qv::json
