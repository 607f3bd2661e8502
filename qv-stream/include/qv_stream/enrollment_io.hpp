// Internal to qv_stream: small pieces the enrollment files and the managed files share on
// top of the private-file module.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "qv/error.hpp"
#include "qv/fd.hpp"
#include "qv/private_file.hpp"

namespace qv_stream::enrollment_io {

namespace fs = std::filesystem;

// The OS error of `err` without the path text the lower layer put around it, so a
// caller's own phrase ("open Team enrollment lock") is not followed by a second one.
qv::Error bare_os_error(const qv::Error& err);

// lstat without following a final link; none when nothing is there (ENOENT).
qv::Result<std::optional<struct stat>> lstat_optional(const fs::path& path);

// Opens a file already seen by lstat as `seen`: read-only, never through a link and never
// blocking on a FIFO, then checks the opened file against `rule`. A link gives the error
// an O_NOFOLLOW open gives (ELOOP), so callers word it as an open failure; other rule
// breaks carry RuleViolation.
qv::Result<qv::Fd> open_seen(const fs::path& path, const struct stat& seen, const qv::private_file::FileRule& rule);

// The violation of a rule failure, or none for an OS error.
std::optional<qv::private_file::Violation> violation_of(const qv::Error& err);

}  // namespace qv_stream::enrollment_io
