// The partners this user reached before through one-time support: "recent.json" in the
// private "support-identity" directory. The launcher never adds an entry: it reads the
// list, hides entries (for good; nothing shows them again) and renames them.
// No lock is taken: each change reads the whole list and replaces the file atomically,
// so readers always see a complete list and a change made by another writer in between
// is lost. Stateless; called on the UI thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/error.hpp"

namespace qv_stream::support_runtime {

inline constexpr std::string_view kRecentFileName = "recent.json";
// For reading and for writing.
inline constexpr std::size_t kRecentFileBound = 32768;
inline constexpr std::string_view kRecentNotFound = "recent connection not found";

// One element of the file, keys written in member order. Entries of one ID may repeat;
// every operation treats them alike and keeps the file's order.
struct RecentConnection {
  std::string public_id;  // normalised, 12 digits
  std::string name;
  std::uint64_t last_connected_at = 0;  // in the unit of whoever added the entry
  std::string authority;
  std::array<std::uint8_t, 32> installation_key{};
  std::array<std::uint8_t, 32> host_fingerprint{};
  bool hidden = false;  // written only when true

  bool operator==(const RecentConnection&) const = default;
};

// What the bytes of a file read whole are not, where that is why it lists nobody.
enum class Undecodable : std::uint8_t { NotUtf8, NotJson, NotAList };

// Carried by a failed read of the file, so the failure can be named by the file's path
// whatever its cause says, and by what its bytes are not where it was read whole.
struct UnreadableFile {
  std::string path;
  std::optional<Undecodable> content;  // none: not read whole (the error says why)
};
// Carried by a change read whole but not written back (the disk refused it, or it would
// outgrow the bound), so the failure can be named by the file's path.
struct UnsavedFile {
  std::string path;
};

// The whole list, hidden entries included; no file is an empty list. An unsafe or
// foreign file, one over the bound, or an element that does not decode is an error
// (with UnreadableFile once the file's path is known); a folder on the way to it that
// cannot be used, one with host_actions::UnusableFolder.
qv::Result<std::vector<RecentConnection>> read_recent();
// The entries to show, in file order; any failure shows nothing.
std::vector<RecentConnection> recent();
// Hides every entry of the ID (typed or shown form) and writes the list back, also
// when none matched: a missing file then becomes an empty list.
qv::Status remove_recent(std::string_view id);
// Names every entry of the ID, hidden ones too; a name that cleans to nothing becomes
// the ID. No entry of the ID: kRecentNotFound and nothing written.
qv::Status rename_recent(std::string_view id, std::string_view name);

}  // namespace qv_stream::support_runtime
