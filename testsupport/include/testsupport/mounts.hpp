// Mounts for tests that change what the file system allows while the code under test runs:
// a mount namespace of the process's own, and a folder bound onto itself that can be
// remounted read-only and back. Needs CAP_SYS_ADMIN (CI runs as root).
#pragma once

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

namespace testsupport {

// Moves this process into a mount namespace of its own (threads it starts later follow), so
// its mounts reach no other process. The refusal's text, or nothing.
inline std::optional<std::string> own_mount_namespace() {
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return std::string(std::strerror(errno));
  return std::nullopt;
}

// `dir` bound onto itself for as long as this lives.
class SelfBind {
 public:
  explicit SelfBind(std::filesystem::path dir) : dir_(std::move(dir)) {
    if (::mount(dir_.c_str(), dir_.c_str(), nullptr, MS_BIND, nullptr) != 0) error_ = std::strerror(errno);
  }
  ~SelfBind() {
    if (!error_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  SelfBind(const SelfBind&) = delete;
  SelfBind& operator=(const SelfBind&) = delete;

  // Why the bind was refused, or nothing.
  const std::optional<std::string>& error() const { return error_; }

  // Read-only, or writable again; the refusal's text, or nothing.
  std::optional<std::string> remount(bool read_only) const {
    const unsigned long flags = MS_REMOUNT | MS_BIND | (read_only ? MS_RDONLY : 0);
    if (::mount(nullptr, dir_.c_str(), nullptr, flags, nullptr) != 0) return std::string(std::strerror(errno));
    return std::nullopt;
  }

 private:
  std::filesystem::path dir_;
  std::optional<std::string> error_;
};

}  // namespace testsupport
