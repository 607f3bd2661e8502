// The file channels to a running host program, inside the host runtime directory:
// private directories and files (every file is treated as possibly hostile: links,
// widened modes, other owners and unbounded growth are refused), the request
// identifiers and wall-clock times every request carries, and the "local-actions"
// channel that reports the host's viewers and takes disconnect requests.
// Stateless functions; any thread may call them. Failures carry an IoKind that callers
// test; the messages are fixed sentences.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/clock.hpp"
#include "qv/error.hpp"
#include "qv/fd.hpp"
#include "qv/json.hpp"

namespace qv_stream::host_actions {

namespace fs = std::filesystem;

// ---- private directories and files ----

// The host runtime directory joined with `name`; nothing checked or created.
qv::Result<fs::path> directory_named(std::string_view name);
// A real directory owned by the effective user with no group or other permission bit.
qv::Status check_owned_dir(const fs::path& path);
// The private subdirectory `name` ("a"-"z" and "-"), created 0700 (with the runtime
// directory) when missing. An existing directory is checked, never repaired.
qv::Result<fs::path> ensure_private_dir_named(std::string_view name);
// As above, but creates nothing.
qv::Result<fs::path> existing_private_dir_named(std::string_view name);

// A private regular file of at most `bound` bytes, checked on the path and again on
// the open descriptor; opened without following a link and never blocking on a FIFO.
qv::Result<qv::Fd> open_private_read(const fs::path& path, std::size_t bound);
// The strictly parsed JSON of such a file (at most `bound` bytes are read).
qv::Result<qv::json::Json> read_private_json(const fs::path& path, std::size_t bound);
// Encodes `value` compactly, refuses more than `bound` bytes before touching the disk,
// then publishes it at `target` by an exclusive ".action-<id>.tmp" in `dir`, fsync and
// rename. A failure leaves the old target and no temporary behind.
qv::Status write_private_json(const fs::path& dir, const fs::path& target, const qv::json::OrderedJson& value,
                              std::size_t bound);

// ---- identifiers and time ----

// 32 lower-case hexadecimal digits from the OS random source.
qv::Result<std::string> random_id();
// 32 hexadecimal digits of either case.
bool valid_id(std::string_view text);
// Wall-clock milliseconds since the Unix epoch; 0 before it. Compared with times
// other processes wrote, so never a monotonic clock.
std::uint64_t now_ms(const qv::Clock& clock = qv::system_clock());

// ---- the disconnect request ----

inline constexpr std::size_t kRequestBound = 2048;

enum class RequestAction { KickOne, KickSelected, KickAll };

struct Request {
  std::uint32_t pid = 0;
  std::string nonce;
  std::string request_id;
  std::uint64_t issued_ms = 0;
  RequestAction action = RequestAction::KickAll;
  std::optional<std::string> target_id;  // kick_one only
  std::vector<std::string> target_ids;   // kick_selected only

  // Compact JSON, keys in the order the host expects.
  qv::json::OrderedJson to_json() const;
};

// write_private_json of a Request with its 2048-byte bound.
qv::Status write_private_atomic(const fs::path& dir, const fs::path& target, const Request& request);

}  // namespace qv_stream::host_actions
