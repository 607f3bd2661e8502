// Where the fixed system paths of the product lie: the commands the launcher runs to
// check or steer other components, the console device, the installed session service
// and the kernel's debugging policy. Production keeps the given paths; tests relocate them (fake scripts, a
// temporary root) through system_layout_test_helper.hpp only, never through the
// environment, so nothing outside the program can redirect them.
// Thread-safe: readers get a copy.
#pragma once

#include <filesystem>

namespace qv_platform {

struct SystemLayout {
  std::filesystem::path codesign = "/usr/bin/codesign";
  std::filesystem::path launchctl = "/bin/launchctl";
  std::filesystem::path console_device = "/dev/console";
  std::filesystem::path session_service_dir = "/Library/PrivilegedHelperTools/app.quorvel.session-service";
  // Who may attach a debugger to another process (Yama); absent on kernels without it.
  std::filesystem::path ptrace_scope = "/proc/sys/kernel/yama/ptrace_scope";

  // Every path above re-rooted under `root` (root / "usr/bin/codesign", ...).
  static SystemLayout under(const std::filesystem::path& root);
};

// The layout in force (the production one unless a test replaced it).
SystemLayout system_layout();

}  // namespace qv_platform
