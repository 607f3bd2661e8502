#include "qv_stream/team_directory_records.hpp"

#include <array>
#include <unordered_set>
#include <utility>

#include "qv/json.hpp"
#include "qv/text.hpp"

namespace qv_stream::team_directory {

namespace {

using qv::json::Json;
using qv_signal::login::AccountTeam;

constexpr std::size_t kMaxIdBytes = 128;
constexpr std::size_t kMaxEmailBytes = 254;
constexpr std::size_t kPublicIdDigits = 12;

constexpr std::array<std::string_view, 2> kAccessKinds = {"member", "guest"};
constexpr std::array<std::string_view, 2> kPermissions = {"control", "view"};
constexpr std::array<std::string_view, 5> kStatuses = {"online", "offline", "busy", "full", "update_required"};

std::unexpected<qv::Error> malformed() { return qv::fail(std::string(kMalformedText)); }

// Reads the members of one object; the first problem only clears ok(), since every
// decoding failure ends in the same plain text.
class Members {
 public:
  explicit Members(const Json& obj, std::initializer_list<std::string_view> allowed)
      : obj_(obj), ok_(obj.is_object() && qv::json::only_members(obj, allowed).has_value()) {}
  bool ok() const { return ok_; }

  std::string text(std::string_view key) { return take(qv::json::get_string(obj_, key)).value_or(""); }
  std::optional<std::string> opt_text(std::string_view key) { return take(qv::json::get_opt_string(obj_, key)).value_or(std::nullopt); }
  bool boolean(std::string_view key) { return take(qv::json::get_bool(obj_, key)).value_or(false); }
  std::optional<bool> opt_boolean(std::string_view key) { return take(qv::json::get_opt_bool(obj_, key)).value_or(std::nullopt); }
  template <class Int>
  Int integer(std::string_view key) {
    return take(qv::json::get_int<Int>(obj_, key)).value_or(Int{});
  }
  template <class Int>
  std::optional<Int> opt_integer(std::string_view key) {
    return take(qv::json::get_opt_int<Int>(obj_, key)).value_or(std::nullopt);
  }
  template <class E, std::size_t N>
  E choice(std::string_view key, const std::array<std::string_view, N>& names) {
    return opt_choice<E>(key, names, true).value_or(E{});
  }
  template <class E, std::size_t N>
  std::optional<E> opt_choice(std::string_view key, const std::array<std::string_view, N>& names, bool required = false) {
    const Json* v = qv::json::member(obj_, key);
    if (!v || v->is_null()) {
      if (required) ok_ = false;
      return std::nullopt;
    }
    if (v->is_string())
      for (std::size_t i = 0; i < N; ++i)
        if (v->get_ref<const std::string&>() == names[i]) return static_cast<E>(i);
    ok_ = false;
    return std::nullopt;
  }
  // An array member; nullptr (and not ok) when absent, null or another type.
  const Json* array(std::string_view key) {
    const Json* v = qv::json::member(obj_, key);
    if (!v || !v->is_array()) {
      ok_ = false;
      return nullptr;
    }
    return v;
  }

 private:
  template <class T>
  std::optional<T> take(qv::Result<T> r) {
    if (!r) {
      ok_ = false;
      return std::nullopt;
    }
    return std::move(*r);
  }
  const Json& obj_;
  bool ok_;
};

std::optional<Workspace> decode_workspace(const Json& v) {
  Members m(v, {"id", "name", "access_kind", "access_expires_at"});
  if (!m.ok()) return std::nullopt;
  Workspace w;
  w.id = m.text("id");
  w.name = m.text("name");
  w.access_kind = m.opt_choice<AccessKind>("access_kind", kAccessKinds);
  w.access_expires_at = m.opt_integer<std::int64_t>("access_expires_at");
  if (!m.ok()) return std::nullopt;
  return w;
}

std::optional<Host> decode_host(const Json& v) {
  Members m(v, {"id", "name", "public_id", "permission", "clipboard", "status", "active_count", "max_clients",
                "can_join", "unavailable_reason", "operating_system", "access_kind", "access_expires_at"});
  if (!m.ok()) return std::nullopt;
  Host h;
  h.id = m.text("id");
  h.name = m.text("name");
  h.public_id = m.opt_text("public_id");
  h.permission = m.choice<PermissionResponse>("permission", kPermissions);
  h.clipboard = m.boolean("clipboard");
  h.status = m.choice<StatusResponse>("status", kStatuses);
  h.active_count = m.opt_integer<std::uint32_t>("active_count");
  h.max_clients = m.opt_integer<std::uint32_t>("max_clients");
  h.can_join = m.opt_boolean("can_join");
  h.unavailable_reason = m.opt_text("unavailable_reason");
  h.operating_system = m.opt_text("operating_system");
  h.access_kind = m.opt_choice<AccessKind>("access_kind", kAccessKinds);
  h.access_expires_at = m.opt_integer<std::int64_t>("access_expires_at");
  if (!m.ok()) return std::nullopt;
  return h;
}

template <class T, class Decode>
bool decode_list(const Json* array, std::vector<T>& out, Decode decode) {
  if (!array) return false;
  out.reserve(array->size());
  for (const Json& item : *array) {
    auto one = decode(item);
    if (!one) return false;
    out.push_back(std::move(*one));
  }
  return true;
}

std::size_t utf16_units(std::string_view text) {
  std::size_t units = 0;
  std::size_t pos = 0;
  while (auto c = qv::text::decode(text, pos)) units += *c > 0xFFFF ? 2 : 1;
  return units;
}

bool fit_email(std::string_view email) {
  return !email.empty() && email.size() <= kMaxEmailBytes && qv::text::valid_utf8(email) &&
         !qv::text::has_control(email);
}

qv::Status validate_workspace(const Workspace& w) {
  if (auto s = validate_id("workspace id", w.id); !s) return s;
  if (auto s = validate_name("workspace name", w.name, kMaxWorkspaceNameUnits); !s) return s;
  return validate_access_metadata(w.access_kind, w.access_expires_at);
}

qv::Status validate_host(const Host& h) {
  if (auto s = validate_id("host id", h.id); !s) return s;
  if (auto s = validate_name("host name", h.name, kMaxHostNameUnits); !s) return s;
  if (h.public_id && !valid_public_id(*h.public_id)) return qv::fail("invalid Team host public ID");
  return validate_host_access_metadata(h);
}

// One hash set per reply; the first repeated id fails it.
template <class T>
qv::Result<std::vector<T>> reject_duplicates(std::vector<T> list, std::string_view message) {
  std::unordered_set<std::string_view> seen;
  seen.reserve(list.size());
  for (const T& item : list)
    if (!seen.insert(item.id).second) return qv::fail(std::string(message));
  return list;
}

}  // namespace

qv::Result<WorkspacesResponse> decode_workspaces(std::string_view body) {
  auto v = qv::json::parse_strict(body);
  if (!v) return malformed();
  Members m(*v, {"version", "email", "teams", "workspaces"});
  if (!m.ok()) return malformed();
  WorkspacesResponse r;
  r.version = m.integer<std::uint8_t>("version");
  r.email = m.opt_text("email");
  if (const Json* teams = qv::json::member(*v, "teams")) {
    const bool ok = teams->is_array() && decode_list(teams, r.teams, [](const Json& item) -> std::optional<AccountTeam> {
                      if (!item.is_object()) return std::nullopt;
                      auto team = AccountTeam::from_json(item);
                      return team ? std::optional(std::move(*team)) : std::nullopt;
                    });
    if (!ok) return malformed();
  }
  if (!decode_list(m.array("workspaces"), r.workspaces, decode_workspace) || !m.ok()) return malformed();
  return r;
}

qv::Result<HostsResponse> decode_hosts(std::string_view body) {
  auto v = qv::json::parse_strict(body);
  if (!v) return malformed();
  Members m(*v, {"version", "workspace_id", "hosts"});
  if (!m.ok()) return malformed();
  HostsResponse r;
  r.version = m.integer<std::uint8_t>("version");
  r.workspace_id = m.text("workspace_id");
  if (!decode_list(m.array("hosts"), r.hosts, decode_host) || !m.ok()) return malformed();
  return r;
}

qv::Result<ErrorResponse> decode_error(std::string_view body) {
  auto v = qv::json::parse_strict(body);
  if (!v || !v->is_object()) return malformed();
  auto code = qv::json::get_opt_string(*v, "code");
  if (!code) return malformed();
  return ErrorResponse{std::move(*code)};
}

qv::Status validate_response_version(std::uint8_t version) {
  if (version != 1) return qv::fail("unsupported Team directory response version");
  return {};
}

qv::Status validate_id(std::string_view label, std::string_view text) {
  bool ok = !text.empty() && text.size() <= kMaxIdBytes;
  for (char c : text)
    ok = ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-');
  if (!ok) return qv::fail("invalid Team " + std::string(label));
  return {};
}

qv::Status validate_name(std::string_view label, std::string_view text, std::size_t limit) {
  if (text.empty() || !qv::text::valid_utf8(text) || utf16_units(text) > limit || qv::text::has_control(text))
    return qv::fail("invalid Team " + std::string(label));
  return {};
}

bool valid_public_id(std::string_view text) {
  if (text.size() != kPublicIdDigits) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

qv::Status validate_access_metadata(std::optional<AccessKind> kind, std::optional<std::int64_t> expires_at) {
  if (kind == AccessKind::Guest) {
    if (!expires_at || *expires_at <= 0) return qv::fail("Team guest access requires a valid expiry");
  } else if (expires_at) {
    return qv::fail("Team directory returned inconsistent access metadata");
  }
  return {};
}

qv::Status validate_host_access_metadata(const Host& host) {
  if (auto s = validate_access_metadata(host.access_kind, host.access_expires_at); !s) return s;
  if (host.access_kind == AccessKind::Guest && (host.permission != PermissionResponse::Control || host.clipboard))
    return qv::fail("Team guest host returned invalid permission metadata");
  return {};
}

qv::Result<std::vector<Workspace>> reject_duplicate_workspaces(std::vector<Workspace> list) {
  return reject_duplicates(std::move(list), "Team directory returned duplicate workspace IDs");
}

qv::Result<std::vector<Host>> reject_duplicate_hosts(std::vector<Host> list) {
  return reject_duplicates(std::move(list), "Team directory returned duplicate host IDs");
}

qv::Result<WorkspacesWithIdentity> validate_workspaces(WorkspacesResponse reply) {
  if (auto s = validate_response_version(reply.version); !s) return std::unexpected(s.error());
  if (reply.workspaces.size() > kMaxListItems) return qv::fail("Team directory returned too many workspaces");
  if (reply.email && !fit_email(*reply.email)) reply.email.reset();
  for (const Workspace& w : reply.workspaces)
    if (auto s = validate_workspace(w); !s) return std::unexpected(s.error());
  auto workspaces = reject_duplicate_workspaces(std::move(reply.workspaces));
  if (!workspaces) return std::unexpected(workspaces.error());
  return WorkspacesWithIdentity{std::move(*workspaces), std::move(reply.email), std::move(reply.teams)};
}

qv::Result<std::vector<Host>> validate_hosts(HostsResponse reply, std::string_view requested_workspace_id) {
  if (auto s = validate_response_version(reply.version); !s) return std::unexpected(s.error());
  if (reply.workspace_id != requested_workspace_id) return qv::fail("Team directory returned a different workspace");
  if (reply.hosts.size() > kMaxListItems) return qv::fail("Team directory returned too many hosts");
  for (const Host& h : reply.hosts)
    if (auto s = validate_host(h); !s) return std::unexpected(s.error());
  return reject_duplicate_hosts(std::move(reply.hosts));
}

}  // namespace qv_stream::team_directory
