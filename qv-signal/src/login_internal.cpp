/*
 * Holds the JSON helpers of the sign-in code: readers that turn bad input into an error result,
 * and a writer that builds a request body inside a qv::Secret. The writer is driven by `text` and
 * `boolean` calls and closed by one `finish`, which gives the body away.
 */
#include "login_internal.hpp"

namespace qv_signal::login::internal {

qv::Result<qv::json::Json> parse_object(std::string_view text) {
  auto v = qv::json::parse_strict(text);
  if (!v) return v;
  if (!v->is_object()) return qv::fail("expected a JSON object");
  return v;
}

qv::Result<std::string> dump(const qv::json::OrderedJson& v) {
  try {
    return qv::json::dump_compact(v);
  } catch (const std::exception& e) {
    return qv::fail(e.what());
  }
}

// `token` is required, while `device` may be absent or null and then stays empty. A device that is
// present must be complete: a missing `kind` fails the whole reply, token included.
qv::Result<IssuedDevice> issued_device_from(const qv::json::Json& v) {
  auto token = qv::json::get_string(v, "token");
  if (!token) return std::unexpected(token.error());
  IssuedDevice out{qv::Secret::take(*token), std::nullopt};
  const qv::json::Json* device = qv::json::member(v, "device");
  if (device && !device->is_null()) {
    if (!device->is_object()) return qv::fail("invalid type for `device`");
    auto id = qv::json::get_string(*device, "id");
    auto org = qv::json::get_string(*device, "org_id");
    auto name = qv::json::get_string(*device, "name");
    const qv::json::Json* kind_v = qv::json::member(*device, "kind");
    auto kind = kind_v ? credential_kind_from_json(*kind_v, "kind") : qv::fail("missing field `kind`");
    for (const qv::Status& st : {status_of(id), status_of(org), status_of(name), status_of(kind)})
      if (!st) return std::unexpected(st.error());
    out.device = DeviceInfo{*id, *org, *name, *kind};
  }
  return out;
}

namespace {

// JSON string literal of `s`; written into a buffer sized up front so no copy of the
// value is left behind by a reallocation, and wiped by the caller.
void append_quoted(qv::Secret& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  // The first pass counts the exact output size, starting with 2 for the quotes: `a"b` needs
  // 2+1+2+1 = 6. It must follow the same rules as the second pass, because too small a count could
  // make `buf` reallocate and leave an unwiped copy.
  std::size_t len = 2;
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    len += (c == '"' || c == '\\') ? 2 : c < 0x20 ? 6 : 1;
  }
  std::string buf;
  buf.reserve(len);
  buf += '"';
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      buf += '\\';
      buf += ch;
    } else if (c < 0x20) {
      buf += "\\u00";
      buf += kHex[c >> 4];
      buf += kHex[c & 0xF];
    } else {
      buf += ch;
    }
  }
  buf += '"';
  out.append(buf);
  qv::cleanse(buf);
}

}  // namespace

void SecretJson::key(std::string_view name) {
  // An empty `body_` marks the first member, so no separate flag is needed for the comma.
  body_.append(body_.empty() ? "{" : ",");
  append_quoted(body_, name);
  body_.append(":");
}

SecretJson& SecretJson::text(std::string_view name, std::string_view value) {
  key(name);
  append_quoted(body_, value);
  return *this;
}

SecretJson& SecretJson::boolean(std::string_view name, bool value) {
  key(name);
  body_.append(value ? "true" : "false");
  return *this;
}

// Closes the object, or yields `{}` when no member was added. `body_` is moved out, so the writer
// is not to be used afterwards.
qv::Secret SecretJson::finish() && {
  body_.append(body_.empty() ? "{}" : "}");
  return std::move(body_);
}

}  // namespace qv_signal::login::internal
