// Which file a process runs: the running program's own path (to find its sibling
// programs) and another process's executable, proved by device and inode rather than
// by name. Linux /proc; stateless and thread-safe.
#pragma once

#include <sys/types.h>

#include <filesystem>

#include "qv/error.hpp"

namespace qv_platform {

// The running program's executable (the target of /proc/self/exe).
qv::Result<std::filesystem::path> current_executable();
// The executable path of process `pid` (/proc/PID/exe), as the kernel names it.
qv::Result<std::filesystem::path> executable_of(pid_t pid);
// True when process `pid` runs exactly the file at `expected` (same device and inode);
// a path name alone could have been replaced since.
qv::Result<bool> runs_file(pid_t pid, const std::filesystem::path& expected);

}  // namespace qv_platform
