// Who is at the other end of a local socket, and what that process's code can be
// trusted for. The credentials come from SO_PEERCRED. The signing status word keeps
// the bit layout of the product's home platform, filled from what Linux can prove:
// [x] valid: the process runs a regular file owned by root that nobody else may write
//     (only root can have put that code there; the caller checks which file it is)
// [x] debugged: a tracer is attached (TracerPid in /proc/PID/status)
// [x] hardened runtime, not debuggable: only administrators may attach a debugger to
//     any process (Yama ptrace_scope 2 or 3); otherwise any process of the same user
//     could, so the process counts as debuggable
// [ ] ad hoc signatures: Linux has none, the bit is never set
// Anything that cannot be read is an error, never a guess. Stateless; thread-safe.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "qv/error.hpp"

namespace qv_platform::peer {

struct Credentials {
  uid_t uid = 0;
  pid_t pid = 0;
};

// Which step failed; tagged on the error.
enum class Step { Credentials, Size };
struct Failure {
  Step step;
  unsigned size = 0;  // the length the kernel returned (Size)
};

// The peer of a connected Unix-domain socket as it was when it connected (a client)
// or listened (a server).
qv::Result<Credentials> credentials(int fd);

inline constexpr std::uint32_t kCsValid = 1u << 0;
inline constexpr std::uint32_t kCsAdhoc = 1u << 1;
inline constexpr std::uint32_t kCsGetTaskAllow = 1u << 2;
inline constexpr std::uint32_t kCsRuntime = 1u << 16;
inline constexpr std::uint32_t kCsDebugged = 1u << 28;

// The status word of process `pid`.
qv::Result<std::uint32_t> code_signing_status(pid_t pid);

}  // namespace qv_platform::peer
