/*
 * Looks up and opens files so that failures carry only the bare errno, while a broken private-file
 * rule keeps its full error so that violation_of can still recognise it.
 */
#include "qv_stream/enrollment_io.hpp"

#include <cerrno>


namespace qv_stream::enrollment_io {

namespace pf = qv::private_file;

qv::Error bare_os_error(const qv::Error& err) {
  const auto* io = err.find<qv::IoError>();
  if (!io || io->os_errno == 0) return err;
  return qv::Error::from_errno(io->os_errno, "");
}

qv::Result<std::optional<struct stat>> lstat_optional(const fs::path& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0) return st;
  // ENOENT alone counts as absent; anything else, such as EACCES, stays an error.
  if (errno == ENOENT) return std::optional<struct stat>{};
  return qv::fail_errno(errno, "");
}

qv::Result<qv::Fd> open_seen(const fs::path& path, const struct stat& seen, const pf::FileRule& rule) {
  // Decided from the earlier stat, before any open.
  if (S_ISLNK(seen.st_mode)) return qv::fail_errno(ELOOP, "");
  auto fd = pf::open_read(path, rule);
  if (!fd && !violation_of(fd.error())) return std::unexpected(bare_os_error(fd.error()));
  return fd;
}

std::optional<pf::Violation> violation_of(const qv::Error& err) {
  if (const auto* v = err.find<pf::RuleViolation>()) return v->what;
  return std::nullopt;
}

}  // namespace qv_stream::enrollment_io
