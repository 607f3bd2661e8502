/*
 * Turns the JSON bodies of Team directory replies into typed records, in two stages. The decode
 * functions check shape: known members, types and enum words, with every decoding failure ending
 * in one shared text. The validate functions then take a decoded reply by value and check its
 * meaning: version, list size, ids, names, access rules and duplicates, each with its own text.
 * Decoding moves strings out of the parsed tree, so that tree is used up by one pass.
 */
#include "qv_stream/team_directory_records.hpp"

#include <algorithm>
#include <array>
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

// The order counts: opt_choice() casts the index of the matching word to the enum. "guest" at
// index 1 becomes the AccessKind with value 1, so a reordered table or enum changes meaning
// without a compile error. The same holds for the next two tables.
constexpr std::array<std::string_view, 2> kAccessKinds = {"member", "guest"};
constexpr std::array<std::string_view, 2> kPermissions = {"control", "view"};
constexpr std::array<std::string_view, 5> kStatuses = {"online", "offline", "busy", "full", "update_required"};

std::unexpected<qv::Error> malformed() { return qv::fail(std::string(kMalformedText)); }

// The members each record knows, in no particular order.
constexpr std::array<std::string_view, 4> kWorkspacesReplyMembers = {"version", "email", "teams", "workspaces"};
constexpr std::array<std::string_view, 3> kHostsReplyMembers = {"version", "workspace_id", "hosts"};
constexpr std::array<std::string_view, 4> kWorkspaceMembers = {"id", "name", "access_kind", "access_expires_at"};
constexpr std::array<std::string_view, 13> kHostMembers = {
    "id",          "name",     "public_id",          "permission",       "clipboard",   "status",           "active_count",
    "max_clients", "can_join", "unavailable_reason", "operating_system", "access_kind", "access_expires_at"};

// Reads the members of one object the decoder owns: one walk over the object finds
// every member (an unknown one fails it), and strings are moved out rather than copied.
// The first problem only clears ok(), since every decoding failure ends in the same
// plain text. Required members must be present and of their type; optional ones may
// also be absent or null.
template <std::size_t N>
class Members {
 public:
  // Keeps pointers into obj and a reference to names, so both must outlive this reader. Anything
  // but an object leaves all the pointers null and ok() false.
  Members(Json& obj, const std::array<std::string_view, N>& names) : names_(names), ok_(obj.is_object()) {
    if (!ok_) return;
    for (auto& [k, v] : obj.get_ref<Json::object_t&>()) {
      const std::size_t i = index(k);
      if (i == N) {
        ok_ = false;
        // Members after the unknown one stay unset, so callers check ok() before they read
        // anything.
        return;
      }
      values_[i] = &v;
    }
  }
  bool ok() const { return ok_; }

  // The member as it is (a null included), or nullptr when absent.
  Json* get(std::string_view key) {
    // A key missing from the name table looks absent here, while a reply that carries it fails in
    // the constructor. A new member therefore needs both a table entry and a read.
    const std::size_t i = index(key);
    return i == N ? nullptr : values_[i];
  }

  // The "" returned on failure is a placeholder; ok() tells it from a member that really is empty,
  // which passes here and is left to the validate functions.
  std::string text(std::string_view key) { return opt_text(key, true).value_or(""); }
  std::optional<std::string> opt_text(std::string_view key, bool required = false) {
    Json* v = present(key, required);
    if (!v) return std::nullopt;
    if (!v->is_string()) return refused<std::string>();
    // The string leaves the parsed tree, so each key can be read just once; a second read would
    // find a moved-from string.
    return std::move(v->get_ref<std::string&>());
  }
  bool boolean(std::string_view key) { return opt_boolean(key, true).value_or(false); }
  std::optional<bool> opt_boolean(std::string_view key, bool required = false) {
    Json* v = present(key, required);
    if (!v) return std::nullopt;
    if (!v->is_boolean()) return refused<bool>();
    return v->get<bool>();
  }
  template <class Int>
  Int integer(std::string_view key) {
    return opt_integer<Int>(key, true).value_or(Int{});
  }
  template <class Int>
  std::optional<Int> opt_integer(std::string_view key, bool required = false) {
    Json* v = present(key, required);
    if (!v) return std::nullopt;
    // The error from as_int is dropped, since a refused number ends in the same text as any other
    // failure.
    auto r = qv::json::as_int<Int>(*v, key);
    if (!r) return refused<Int>();
    return *r;
  }
  template <class E, std::size_t M>
  E choice(std::string_view key, const std::array<std::string_view, M>& names) {
    return opt_choice<E>(key, names, true).value_or(E{});
  }
  // Compares exactly, case included: with kPermissions "view" gives index 1, while "View" or a
  // number is refused. An optional member with an unknown word is refused too, not treated as
  // absent.
  template <class E, std::size_t M>
  std::optional<E> opt_choice(std::string_view key, const std::array<std::string_view, M>& names, bool required = false) {
    Json* v = present(key, required);
    if (!v) return std::nullopt;
    if (v->is_string())
      for (std::size_t i = 0; i < M; ++i)
        if (v->get_ref<const std::string&>() == names[i]) return static_cast<E>(i);
    return refused<E>();
  }
  // An array member; nullptr (and not ok) when absent, null or another type.
  Json* array(std::string_view key) {
    Json* v = get(key);
    if (!v || !v->is_array()) {
      ok_ = false;
      return nullptr;
    }
    return v;
  }

 private:
  // Gives N when the key is not in the table, which both callers test before they index values_.
  std::size_t index(std::string_view key) const {
    std::size_t i = 0;
    while (i < N && names_[i] != key) ++i;
    return i;
  }
  // The member when present and not null; a required one that is not clears ok().
  Json* present(std::string_view key, bool required) {
    // Absent and null both give nullptr, and differ from a wrong type, which the caller refuses.
    // For example, "public_id": null leaves the field empty and ok() true, while "name": null
    // clears ok().
    Json* v = get(key);
    if (v && v->is_null()) {
      if (required) ok_ = false;  // a present null is not a value of the member's type
      return nullptr;
    }
    if (!v && required) ok_ = false;
    return v;
  }
  template <class T>
  std::optional<T> refused() {
    ok_ = false;
    return std::nullopt;
  }

  const std::array<std::string_view, N>& names_;
  std::array<Json*, N> values_{};
  // Once false it stays false, so a single check after a run of reads covers them all.
  bool ok_;
};

// The first ok() check stops on a non-object or unknown member, the second on any failed read.
// Without the second, a workspace with no "id" would come out with an empty one.
std::optional<Workspace> decode_workspace(Json& v) {
  Members m(v, kWorkspaceMembers);
  if (!m.ok()) return std::nullopt;
  Workspace w;
  w.id = m.text("id");
  w.name = m.text("name");
  w.access_kind = m.opt_choice<AccessKind>("access_kind", kAccessKinds);
  w.access_expires_at = m.opt_integer<std::int64_t>("access_expires_at");
  if (!m.ok()) return std::nullopt;
  return w;
}

// Required are id, name, permission, clipboard and status; the other eight may be absent or null.
// Rules that tie fields together, such as those for guests, wait for validate_host().
std::optional<Host> decode_host(Json& v) {
  Members m(v, kHostMembers);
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
bool decode_list(Json* array, std::vector<T>& out, Decode decode) {
  // A null array is what Members::array() gives for a missing or mistyped member, so callers can
  // pass its result straight in.
  if (!array) return false;
  out.reserve(array->size());
  for (Json& item : *array) {
    auto one = decode(item);
    // Leaves the items decoded so far in out; callers give up the whole reply on false.
    if (!one) return false;
    out.push_back(std::move(*one));
  }
  return true;
}

// Checks length, encoding and control characters, not the form of an address: text without an "@"
// passes.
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
  // An absent public ID is accepted; a present one must have the exact form.
  if (h.public_id && !valid_public_id(*h.public_id)) return qv::fail("invalid Team host public ID");
  return validate_host_access_metadata(h);
}

// The ids sorted side by side: one allocation per reply, where a hash set took one
// per id.
template <class T>
qv::Result<std::vector<T>> reject_duplicates(std::vector<T> list, std::string_view message) {
  // The views point into the strings of list, which must stay unchanged until the search is done.
  // The list itself is not sorted, so it comes back in the order of the reply.
  std::vector<std::string_view> ids;
  ids.reserve(list.size());
  for (const T& item : list) ids.push_back(item.id);
  std::sort(ids.begin(), ids.end());
  // Sorting brings equal ids together: "b", "a", "b" becomes "a", "b", "b", and the neighbouring
  // pair is found.
  if (std::adjacent_find(ids.begin(), ids.end()) != ids.end()) return qv::fail(std::string(message));
  return list;
}

}  // namespace

qv::Result<WorkspacesResponse> decode_workspaces(std::string_view body) {
  auto v = qv::json::parse_strict(body);
  if (!v) return malformed();
  // The reader points into *v, so v has to stay alive until the last member is read.
  Members m(*v, kWorkspacesReplyMembers);
  if (!m.ok()) return malformed();
  WorkspacesResponse r;
  r.version = m.integer<std::uint8_t>("version");
  r.email = m.opt_text("email");
  // get() returns a present null as it is, so "teams": null fails the array test below and the
  // reply is malformed, whereas a null "email" counts as absent. Without the member, r.teams stays
  // empty.
  if (Json* teams = m.get("teams")) {
    const bool ok = teams->is_array() && decode_list(teams, r.teams, [](const Json& item) -> std::optional<AccountTeam> {
                      if (!item.is_object()) return std::nullopt;
                      auto team = AccountTeam::from_json(item);
                      return team ? std::optional(std::move(*team)) : std::nullopt;
                    });
    if (!ok) return malformed();
  }
  // The ok() check here also picks up a bad version or email from above, which has only cleared
  // the flag so far.
  if (!decode_list(m.array("workspaces"), r.workspaces, decode_workspace) || !m.ok()) return malformed();
  return r;
}

qv::Result<HostsResponse> decode_hosts(std::string_view body) {
  auto v = qv::json::parse_strict(body);
  if (!v) return malformed();
  Members m(*v, kHostsReplyMembers);
  if (!m.ok()) return malformed();
  HostsResponse r;
  r.version = m.integer<std::uint8_t>("version");
  // Kept so that validate_hosts() can compare it with the workspace that was asked for.
  r.workspace_id = m.text("workspace_id");
  if (!decode_list(m.array("hosts"), r.hosts, decode_host) || !m.ok()) return malformed();
  return r;
}

qv::Result<ErrorResponse> decode_error(std::string_view body) {
  auto v = qv::json::parse_strict(body);
  // No member table is used here, so extra members beside "code" do not fail the decoding.
  if (!v || !v->is_object()) return malformed();
  auto code = qv::json::get_opt_string(*v, "code");
  if (!code) return malformed();
  return ErrorResponse{std::move(*code)};
}

qv::Status validate_response_version(std::uint8_t version) {
  // Compares for equality, so 0 and 2 are both refused; a missing version has already failed as
  // malformed.
  if (version != 1) return qv::fail("unsupported Team directory response version");
  return {};
}

qv::Status validate_id(std::string_view label, std::string_view text) {
  // The limit counts bytes, which here equals characters because the loop lets through ASCII
  // alone. "ws_1-a" passes; "ws 1", an empty id and one of 129 bytes fail.
  bool ok = !text.empty() && text.size() <= kMaxIdBytes;
  for (char c : text)
    ok = ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-');
  if (!ok) return qv::fail("invalid Team " + std::string(label));
  return {};
}

qv::Status validate_name(std::string_view label, std::string_view text, std::size_t limit) {
  // One walk: well-formed UTF-8, no control character and the length in UTF-16 units.
  bool ok = !text.empty();
  std::size_t units = 0;
  // Stops at the first fault. In the multi-byte branch decode() has to move pos past the sequence,
  // as nothing else there advances it.
  for (std::size_t pos = 0; ok && pos < text.size();) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
      ok = !qv::text::is_control(byte);
      ++pos;
      ++units;
    } else {
      const auto c = qv::text::decode(text, pos);
      ok = c && !qv::text::is_control(*c);
      // Code points above 0xFFFF take a surrogate pair in UTF-16: U+1F600 counts 2, U+00E9 counts
      // 1. After a failed decode the count no longer matters, as ok is already false.
      units += c && *c > 0xFFFF ? 2 : 1;
    }
    // Checked while counting, so a very long name is not walked to its end. A name of exactly
    // limit units passes.
    ok = ok && units <= limit;
  }
  if (!ok) return qv::fail("invalid Team " + std::string(label));
  return {};
}

bool valid_public_id(std::string_view text) {
  // Leading zeros count as digits, so "000000000012" is valid.
  if (text.size() != kPublicIdDigits) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

qv::Status validate_access_metadata(std::optional<AccessKind> kind, std::optional<std::int64_t> expires_at) {
  // A missing kind compares unequal to Guest and so shares the member rule: no expiry may be
  // present. A guest needs one above zero; it is not compared with the clock here.
  if (kind == AccessKind::Guest) {
    if (!expires_at || *expires_at <= 0) return qv::fail("Team guest access requires a valid expiry");
  } else if (expires_at) {
    return qv::fail("Team directory returned inconsistent access metadata");
  }
  return {};
}

qv::Status validate_host_access_metadata(const Host& host) {
  if (auto s = validate_access_metadata(host.access_kind, host.access_expires_at); !s) return s;
  // A guest host must come with Control permission and the clipboard off; any other pair is
  // refused. Members and hosts without a kind are not restricted here.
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
  // Tested before the per-item checks and the sort, so their work is bounded by kMaxListItems.
  if (reply.workspaces.size() > kMaxListItems) return qv::fail("Team directory returned too many workspaces");
  // An unfit email is dropped and the reply still succeeds, unlike a bad workspace, which fails
  // the whole reply.
  if (reply.email && !fit_email(*reply.email)) reply.email.reset();
  for (const Workspace& w : reply.workspaces)
    if (auto s = validate_workspace(w); !s) return std::unexpected(s.error());
  auto workspaces = reject_duplicate_workspaces(std::move(reply.workspaces));
  if (!workspaces) return std::unexpected(workspaces.error());
  return WorkspacesWithIdentity{std::move(*workspaces), std::move(reply.email), std::move(reply.teams)};
}

qv::Result<std::vector<Host>> validate_hosts(HostsResponse reply, std::string_view requested_workspace_id) {
  if (auto s = validate_response_version(reply.version); !s) return std::unexpected(s.error());
  // Compared before the hosts are looked at, so a list for another workspace is never returned as
  // the requested one.
  if (reply.workspace_id != requested_workspace_id) return qv::fail("Team directory returned a different workspace");
  if (reply.hosts.size() > kMaxListItems) return qv::fail("Team directory returned too many hosts");
  for (const Host& h : reply.hosts)
    if (auto s = validate_host(h); !s) return std::unexpected(s.error());
  return reject_duplicate_hosts(std::move(reply.hosts));
}

}  // namespace qv_stream::team_directory
