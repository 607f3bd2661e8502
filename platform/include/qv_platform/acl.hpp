// POSIX ACLs (libacl) read the way the product's home platform reads its extended
// ACLs. There, any ACL at all is "extended" and each entry either denies or grants.
// Here the three entries that mirror the mode bits are not extended; a default ACL is
// (it is what a directory hands to new entries); a named user or group entry with no
// permission stands for a deny entry and one with any permission for a grant. The
// mask only narrows named entries and is neither.
// [x] path probe, descriptor walk (access ACL, plus the default ACL of a directory)
// [ ] NFSv4 ACLs. Stateless; thread-safe.
#pragma once

#include <cstddef>
#include <filesystem>

#include "qv/error.hpp"

namespace qv_platform::acl {

// A walk refuses more deny entries than this.
inline constexpr std::size_t kMaxDenyEntries = 1024;

// Which step of a descriptor walk failed; tagged on the error.
enum class Step { Read, Invalid, Entries, EntryType, TooManyDenials };
struct Failure {
  Step step;
};

// True when `path` (a link is not followed) carries an extended or a default ACL, even
// one that only denies. A file system without ACLs has none. Failures carry errno.
qv::Result<bool> has_extended(const std::filesystem::path& path);

// True when the ACLs of the open file `fd` hold a grant. Every failure is tagged with
// a Failure.
qv::Result<bool> fd_grants(int fd);

}  // namespace qv_platform::acl
