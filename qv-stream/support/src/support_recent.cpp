/*
 * Keeps the list of recent connections in one private JSON file. Reads go through read_in, which
 * treats a missing file as an empty list and one bad entry as a failure of the whole. Edits go
 * through update, which normalises the ID, reads the full list, lets a callback change it and
 * writes all of it back by way of a temporary file. Removing an entry only marks it hidden: recent
 * leaves such entries out, read_recent returns them.
 */
#include "qv_stream/support_recent.hpp"

#include <filesystem>
#include <functional>

#include "qv/json.hpp"
#include "qv/private_file.hpp"
#include "qv_stream/display_name.hpp"
#include "qv_stream/host_runtime_files.hpp"
#include "qv_stream/support_id.hpp"
#include "qv_stream/support_lifecycle.hpp"

namespace qv_stream::support_runtime {

namespace fs = std::filesystem;
namespace json = qv::json;
namespace pf = qv::private_file;
using List = std::vector<RecentConnection>;

namespace {

// Shared by the cleanup and the writer in update, so that leftovers are found under the name they
// were made with.
constexpr std::string_view kTempPrefix = ".recent.json.tmp-";

qv::Result<std::array<std::uint8_t, 32>> key_of(const json::Json& obj, std::string_view key) {
  const json::Json* v = json::member(obj, key);
  if (!v) return qv::fail("missing field `" + std::string(key) + "`");
  if (!v->is_array() || v->size() != 32) return qv::fail("`" + std::string(key) + "` is not 32 bytes");
  std::array<std::uint8_t, 32> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    auto b = json::as_int<std::uint8_t>((*v)[i], key);
    if (!b) return std::unexpected(b.error());
    bytes[i] = *b;
  }
  return bytes;
}

// Keys other than the entry's own are ignored; "hidden" alone may be absent.
qv::Result<RecentConnection> decode_entry(const json::Json& obj) {
  if (!obj.is_object()) return qv::fail("recent connection is not an object");
  RecentConnection e;
  qv::Error err("");
  using host_actions::detail::take;
  // The chain stops at the first field that fails, so err holds that field's error.
  if (!(take(json::get_string(obj, "public_id"), e.public_id, err) && take(json::get_string(obj, "name"), e.name, err) &&
        take(json::get_int<std::uint64_t>(obj, "last_connected_at"), e.last_connected_at, err) &&
        take(json::get_string(obj, "authority"), e.authority, err) &&
        take(key_of(obj, "installation_key"), e.installation_key, err) &&
        take(key_of(obj, "host_fingerprint"), e.host_fingerprint, err)))
    return std::unexpected(err);
  // Absent leaves the field's default, but a value that is present and not a boolean rejects the
  // entry.
  if (json::member(obj, "hidden") && !take(json::get_bool(obj, "hidden"), e.hidden, err)) return std::unexpected(err);
  return e;
}

qv::Result<List> decode_list(const json::Json& value) {
  if (!value.is_array()) return qv::fail("recent connections are not a list");
  List list;
  list.reserve(value.size());
  for (const auto& element : value) {
    auto e = decode_entry(element);
    if (!e) return std::unexpected(e.error());
    list.push_back(std::move(*e));
  }
  return list;
}

// The field names must match those decode_entry reads. Keys it ignored are not carried in the
// list, so the next write drops them from the file.
json::OrderedJson encode(const List& list) {
  auto out = json::OrderedJson::array();
  for (const auto& e : list) {
    json::OrderedJson j;
    j["public_id"] = e.public_id;
    j["name"] = e.name;
    j["last_connected_at"] = e.last_connected_at;
    j["authority"] = e.authority;
    j["installation_key"] = e.installation_key;
    j["host_fingerprint"] = e.host_fingerprint;
    if (e.hidden) j["hidden"] = true;
    out.push_back(std::move(j));
  }
  return out;
}

qv::Result<List> read_in(const fs::path& dir) {
  const fs::path file = dir / kRecentFileName;
  auto value = host_actions::read_private_json(file, kRecentFileBound);
  if (!value) {
    if (value.error().kind() == qv::IoKind::NotFound) return List{};
    // Stays empty when the failure is not about the content, such as a denied read.
    std::optional<Undecodable> content;
    if (const auto* not_json = value.error().find<host_actions::NotJson>())
      content = not_json->utf8 ? Undecodable::NotJson : Undecodable::NotUtf8;
    return std::unexpected(std::move(value.error()).with(UnreadableFile{file.string(), content}));
  }
  auto list = decode_list(*value);
  // Valid JSON of the wrong shape ends here, and a single bad entry is reported as NotAList too.
  if (!list)
    return std::unexpected(host_actions::detail::decode_error(list.error())
                               .with(UnreadableFile{file.string(), Undecodable::NotAList}));
  return list;
}

// Reads the list, lets `change` edit the entries of `id` and writes the list back;
// `change` returns false to write nothing.
qv::Status update(std::string_view typed_id, const std::function<bool(List&, const std::string&)>& change) {
  // The ID is checked before anything on disk is touched.
  auto id = normalize_id(typed_id);
  if (!id) return std::unexpected(id.error());
  auto dir = host_actions::ensure_private_dir_named(kSupportIdentityDir);
  if (!dir) return std::unexpected(dir.error());
  auto list = read_in(*dir);
  // Giving up here keeps an unreadable file as it is, rather than replacing it with a shorter
  // list.
  if (!list) return std::unexpected(list.error());
  if (!change(*list, *id)) return qv::fail(std::string(kRecentNotFound));
  // The list is rewritten without a lock, so its temporary names carry the writer's pid:
  // a killed writer's leftover is cleared by a later update, a live one's is spared.
  (void)pf::remove_stale_temps(*dir, kTempPrefix);
  const fs::path file = *dir / kRecentFileName;
  auto tmp = pf::pid_temp_path(*dir, kTempPrefix);
  // A failure to make the temporary name and a failure to write end in the same error, tagged with
  // the file that was not saved.
  auto written = tmp ? host_actions::write_private_json(*dir, file, encode(*list), kRecentFileBound, *tmp)
                     : qv::Status(std::unexpected(tmp.error()));
  if (!written) return std::unexpected(std::move(written.error()).with(UnsavedFile{file.string()}));
  return {};
}

}  // namespace

qv::Result<List> read_recent() {
  auto dir = host_actions::ensure_private_dir_named(kSupportIdentityDir);
  if (!dir) return std::unexpected(dir.error());
  return read_in(*dir);
}

// A list that cannot be read looks the same here as an empty one. Callers that must tell them
// apart use read_recent.
List recent() {
  auto list = read_recent();
  if (!list) return {};
  std::erase_if(*list, [](const RecentConnection& e) { return e.hidden; });
  return std::move(*list);
}

qv::Status remove_recent(std::string_view id) {
  return update(id, [](List& list, const std::string& normalised) {
    for (auto& e : list)
      if (e.public_id == normalised) e.hidden = true;
    return true;  // written back even when nothing matched
  });
}

qv::Status rename_recent(std::string_view id, std::string_view name) {
  const auto cleaned = display_name::sanitize(name);
  return update(id, [&cleaned](List& list, const std::string& normalised) {
    bool matched = false;
    for (auto& e : list) {
      if (e.public_id != normalised) continue;
      // When sanitising leaves no usable name, the ID's digits take its place.
      e.name = cleaned.value_or(normalised);
      matched = true;
    }
    // False makes update fail with kRecentNotFound and write nothing, whereas removing an unknown
    // ID is no error.
    return matched;
  });
}

}  // namespace qv_stream::support_runtime
