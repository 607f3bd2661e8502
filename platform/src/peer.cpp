/*
 * Identifies the process behind a local socket and describes its program as a word of code-signing
 * flags. credentials asks the kernel for the peer's uid and pid; code_signing_status takes a pid
 * and combines its tracer, the owner and mode of its executable, and the system's attach policy. A
 * process that cannot be inspected is an error, while an unreadable policy only selects the weaker
 * flag.
 */
#include "qv_platform/peer.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "qv/fd.hpp"
#include "qv/text.hpp"
#include "qv_platform/system_layout.hpp"

namespace qv_platform::peer {

namespace {

constexpr std::size_t kMaxStatusBytes = 65536;
constexpr std::size_t kMaxScopeBytes = 64;
// Yama: 2 lets only administrators attach, 3 nobody.
constexpr unsigned long long kAdminOnlyAttach = 2;

qv::Result<std::string> read_small(const std::string& path, std::size_t bound) {
  // O_NOFOLLOW refuses a link as the last component, and O_NONBLOCK keeps the open from waiting on
  // a FIFO.
  qv::Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | qv::kOpenBaseFlags));
  if (!fd) return qv::fail_errno(errno, "open " + path);
  auto text = qv::read_up_to(fd.get(), bound, path);
  if (text && text->size() > bound) return qv::fail_io(qv::IoKind::InvalidData, path + " is too large");
  return text;
}

// The tracer's pid from the "TracerPid:" line of /proc/PID/status.
qv::Result<unsigned long long> tracer_of(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/status";
  auto status = read_small(path, kMaxStatusBytes);
  if (!status) return std::unexpected(status.error());
  constexpr std::string_view kKey = "TracerPid:";
  std::string_view rest = *status;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    if (line.starts_with(kKey)) {
      // "TracerPid:\t0" gives 0, meaning no tracer. A line without a valid number ends the search
      // and fails like a missing one.
      if (auto n = qv::text::parse_unsigned(qv::text::trim(line.substr(kKey.size())), ~0ull)) return *n;
      break;
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return qv::fail_io(qv::IoKind::InvalidData, "no tracer line in " + path);
}

// Whether the kernel lets only administrators attach debuggers. A kernel without Yama,
// or a policy that cannot be read, proves nothing.
bool attach_admin_only() {
  auto scope = read_small(system_layout().ptrace_scope.string(), kMaxScopeBytes);
  if (!scope) return false;
  const auto n = qv::text::parse_unsigned(qv::text::trim(*scope), 255);
  return n && *n >= kAdminOnlyAttach;
}

}  // namespace

qv::Result<Credentials> credentials(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
    return std::unexpected(qv::Error::from_errno(errno, "read peer credentials").with(Failure{Step::Credentials}));
  // With a short answer the fields not filled in would stay 0, and uid 0 is root.
  if (len != sizeof cred)
    return std::unexpected(qv::Error("peer credentials have an unexpected size").with(Failure{Step::Size, len}));
  return Credentials{cred.uid, cred.pid};
}

qv::Result<std::uint32_t> code_signing_status(pid_t pid) {
  auto tracer = tracer_of(pid);
  if (!tracer) return std::unexpected(tracer.error());
  struct stat exe{};
  // stat() through the /proc link reaches the file the process runs, even if renamed.
  const std::string exe_link = "/proc/" + std::to_string(pid) + "/exe";
  if (::stat(exe_link.c_str(), &exe) != 0) return qv::fail_errno(errno, "inspect " + exe_link);

  std::uint32_t word = 0;
  // Group and others must lack write permission: 0755 & 022 is 0 and passes, 0775 & 022 is 020 and
  // does not.
  if (S_ISREG(exe.st_mode) && exe.st_uid == 0 && (exe.st_mode & 022) == 0) word |= kCsValid;
  if (*tracer != 0) word |= kCsDebugged;
  // Exactly one of the two flags is set; a policy value of 1 gives kCsGetTaskAllow.
  word |= attach_admin_only() ? kCsRuntime : kCsGetTaskAllow;
  return word;
}

}  // namespace qv_platform::peer
