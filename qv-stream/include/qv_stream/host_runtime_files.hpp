// The host runtime directory's private directories and files (every file is treated as
// possibly hostile: links, widened modes, other owners and unbounded growth are refused),
// the request identifiers and wall-clock times every request carries, and the pieces
// the file channels to a running host share. The host's channels and the support
// records both keep their files here.
// Stateless functions; any thread may call them. Failures carry an IoKind that callers
// test; the messages are fixed sentences.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "qv/clock.hpp"
#include "qv/error.hpp"
#include "qv/fd.hpp"
#include "qv/json.hpp"
#include "qv/private_file.hpp"

namespace qv_stream::host_actions {

namespace fs = std::filesystem;

// ---- private directories and files ----

// Carried by every failure of the directory functions below to use a folder: the folder
// (the runtime directory or the one named under it) and, where the file rules refused
// it rather than the system, why.
struct UnusableFolder {
  std::string path;
  std::optional<qv::private_file::Violation> refused;
};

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
// A refusal is this channel's sentence, still carrying the file rule's RuleViolation.
qv::Result<qv::Fd> open_private_read(const fs::path& path, std::size_t bound);
// Carried by a failure of read_private_json whose file was read whole but holds no JSON:
// whether its bytes are text at all, so a reader can say which.
struct NotJson {
  bool utf8 = true;
};
// The strictly parsed JSON of such a file (at most `bound` bytes are read).
qv::Result<qv::json::Json> read_private_json(const fs::path& path, std::size_t bound);
// Encodes `value` compactly, refuses more than `bound` bytes before touching the disk,
// then publishes it at `target` by an exclusive ".action-<id>.tmp" in `dir` (or
// `temp_path` when given), fsync and rename. A failure leaves the old target and no
// temporary behind.
qv::Status write_private_json(const fs::path& dir, const fs::path& target, const qv::json::OrderedJson& value,
                              std::size_t bound, const fs::path& temp_path = {});

// ---- identifiers and time ----

// 32 lower-case hexadecimal digits from the OS random source.
qv::Result<std::string> random_id();
// 32 hexadecimal digits of either case.
bool valid_id(std::string_view text);
// Wall-clock milliseconds since the Unix epoch; 0 before it. Compared with times
// other processes wrote, so never a monotonic clock.
std::uint64_t now_ms(const qv::Clock& clock = qv::system_clock());

}  // namespace qv_stream::host_actions

namespace qv_stream::host_actions::detail {

// The capture lock's live holder: "no live host" (not connected) when there is none.
qv::Result<std::uint32_t> live_host_pid();

// A decoding failure of a record from the host, kind other with the decoder's text.
qv::Error decode_error(const qv::Error& e);

// Moves a getter's value into `out`, or its error into `err`; chains with &&.
template <class T, class U>
bool take(qv::Result<T> r, U& out, qv::Error& err) {
  if (!r) {
    err = std::move(r.error());
    return false;
  }
  out = std::move(*r);
  return true;
}

}  // namespace qv_stream::host_actions::detail
