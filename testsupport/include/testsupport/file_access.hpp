// File permissions as an ordinary user meets them, for tests that run as root (CI does):
// a file whose mode takes its owner's read bit away is then refused with EACCES, as on a
// user's machine, where root would read it regardless.
// Implements: the calling thread's effective set without the two capabilities that
// override file permissions, restored when dropped. Does not: touch other threads (each
// keeps its own capabilities), or do anything where the capabilities were never held.
#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

namespace testsupport {

class OwnerPermissionsOnly {
 public:
  OwnerPermissionsOnly() {
    if (!get(saved_)) return;
    __user_cap_data_struct lowered[_LINUX_CAPABILITY_U32S_3];
    std::memcpy(lowered, saved_, sizeof lowered);
    for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
      lowered[CAP_TO_INDEX(cap)].effective &= ~CAP_TO_MASK(cap);
    changed_ = set(lowered);
  }
  ~OwnerPermissionsOnly() {
    if (changed_) set(saved_);
  }
  OwnerPermissionsOnly(const OwnerPermissionsOnly&) = delete;
  OwnerPermissionsOnly& operator=(const OwnerPermissionsOnly&) = delete;

  // Why the capabilities could not be changed, or nothing (also when there were none).
  const std::optional<std::string>& error() const { return error_; }

 private:
  bool get(__user_cap_data_struct* data) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    if (::syscall(SYS_capget, &header, data) == 0) return true;
    error_ = std::strerror(errno);
    return false;
  }
  bool set(__user_cap_data_struct* data) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};  // 0: this thread
    if (::syscall(SYS_capset, &header, data) == 0) return true;
    error_ = std::strerror(errno);
    return false;
  }

  __user_cap_data_struct saved_[_LINUX_CAPABILITY_U32S_3]{};
  bool changed_ = false;
  std::optional<std::string> error_;
};

}  // namespace testsupport
