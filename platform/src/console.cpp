/*
 * Reports the user id that owns the console device named in the system layout, or the error from
 * inspecting it.
 */
#include "qv_platform/console.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "qv_platform/system_layout.hpp"

namespace qv_platform {

qv::Result<uid_t> console_owner() {
  const auto device = system_layout().console_device;
  struct stat st{};
  if (::stat(device.c_str(), &st) != 0) return qv::fail_errno(errno, "inspect " + device.string());
  return st.st_uid;
}

}  // namespace qv_platform
