/*
 * Decides whether a file's POSIX ACLs give access beyond its mode bits. has_extended only asks if
 * a path carries an extended ACL, while fd_grants inspects an open descriptor and looks for a
 * named user or group entry that holds a permission. It passes the access ACL and, for a
 * directory, the default ACL through walk, which shares one denial count between them. Errors made
 * by failure carry the step that went wrong.
 */
#include "qv_platform/acl.hpp"

#include <acl/libacl.h>
#include <sys/acl.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <string>
#include <type_traits>

#include "qv_platform/acl_test_helper.hpp"

namespace qv_platform::acl {

namespace {

struct AclFree {
  void operator()(void* p) const { acl_free(p); }
};
using AclPtr = std::unique_ptr<std::remove_pointer_t<acl_t>, AclFree>;

// An err of 0 means no errno applies, so the error holds the text alone.
std::unexpected<qv::Error> failure(Step step, int err, std::string_view what) {
  qv::Error e = err != 0 ? qv::Error::from_errno(err, what) : qv::Error(std::string(what));
  return std::unexpected(std::move(e).with(Failure{step}));
}

// Counts deny entries across the calls of one walk, so the limit covers both ACLs of
// a directory together.
qv::Result<bool> walk(acl_t acl, std::size_t& denials) {
  if (acl_valid(acl) != 0) return failure(Step::Invalid, 0, "invalid ACL");
  int which = ACL_FIRST_ENTRY;
  for (;;) {
    acl_entry_t entry;
    const int r = acl_get_entry(acl, which, &entry);
    which = ACL_NEXT_ENTRY;
    if (r == 0) return false;
    if (r < 0) return failure(Step::Entries, errno, "read ACL entry");
    acl_tag_t tag;
    if (acl_get_tag_type(entry, &tag) != 0) return failure(Step::EntryType, errno, "read ACL entry tag");
    if (tag != ACL_USER && tag != ACL_GROUP) continue;  // mode bits or the mask
    acl_permset_t perms;
    if (acl_get_permset(entry, &perms) != 0) return failure(Step::EntryType, errno, "read ACL entry permissions");
    bool any = false;
    for (acl_perm_t p : {ACL_READ, ACL_WRITE, ACL_EXECUTE}) {
      const int has = acl_get_perm(perms, p);
      if (has < 0) return failure(Step::EntryType, errno, "read ACL entry permissions");
      any = any || has == 1;
    }
    // One granting entry settles the answer. The mask is not applied, so an entry whose rights the
    // mask takes away still counts as a grant.
    if (any) return true;
    // The count rises before the comparison, so the entry that reaches kMaxDenyEntries already
    // fails.
    if (++denials >= kMaxDenyEntries) return failure(Step::TooManyDenials, 0, "too many ACL entries");
  }
}

}  // namespace

qv::Result<bool> has_extended(const std::filesystem::path& path) {
  // c_str() would end at the NUL and a shorter, different path would be inspected.
  if (path.native().find('\0') != std::string::npos)
    return qv::fail_io(qv::IoKind::InvalidInput, "path contains a NUL byte");
  const int r = acl_extended_file_nofollow(path.c_str());
  // A link (or a file system) that cannot carry ACLs has none.
  if (r < 0 && errno == EOPNOTSUPP) return false;
  if (r < 0) return qv::fail_errno(errno, "read ACL of " + path.string());
  return r == 1;
}

qv::Result<bool> fd_grants(int fd) {
  AclPtr access(acl_get_fd(fd));
  if (!access) return failure(Step::Read, errno, "read ACL");
  std::size_t denials = 0;
  auto granted = walk(access.get(), denials);
  if (!granted || *granted) return granted;

  struct stat st{};
  if (::fstat(fd, &st) != 0) return failure(Step::Read, errno, "inspect ACL owner");
  if (!S_ISDIR(st.st_mode)) return false;
  // libacl reads default ACLs by path only; the descriptor's own /proc entry names
  // exactly the directory that was opened.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  AclPtr inherited(acl_get_file(self.c_str(), ACL_TYPE_DEFAULT));
  if (!inherited) return failure(Step::Read, errno, "read default ACL");
  // A directory without a default ACL yields one with no entries, which acl_valid in walk would
  // reject.
  if (acl_entries(inherited.get()) == 0) return false;
  return walk(inherited.get(), denials);
}

namespace testing {

// Copied because acl_from_text needs a terminated string, which a view does not promise.
qv::Result<bool> grants_of_text(std::string_view text) {
  AclPtr acl(acl_from_text(std::string(text).c_str()));
  if (!acl) return failure(Step::Invalid, errno, "parse ACL text");
  std::size_t denials = 0;
  return walk(acl.get(), denials);
}

}  // namespace testing

}  // namespace qv_platform::acl
