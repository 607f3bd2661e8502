/*
 * Finds the program a process runs through its /proc exe link. The path functions return the
 * link's text, while runs_file compares the files themselves.
 */
#include "qv_platform/proc_path.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace qv_platform {

namespace {

std::filesystem::path proc_exe(pid_t pid) { return "/proc/" + std::to_string(pid) + "/exe"; }

qv::Result<std::filesystem::path> read_link(const std::filesystem::path& link) {
  std::string buf(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
    if (n < 0) return qv::fail_errno(errno, "read " + link.string());
    // readlink cuts silently, so a full buffer may be a cut one: 255 bytes are accepted, 256 lead
    // to another try with 512.
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return std::filesystem::path(buf);
    }
    buf.resize(buf.size() * 2);  // possibly cut: try again with room to spare
  }
}

}  // namespace

qv::Result<std::filesystem::path> current_executable() { return read_link("/proc/self/exe"); }

qv::Result<std::filesystem::path> executable_of(pid_t pid) { return read_link(proc_exe(pid)); }

qv::Result<bool> runs_file(pid_t pid, const std::filesystem::path& expected) {
  struct stat running{}, file{};
  // stat() through the /proc link reaches the mapped file itself, even if renamed.
  if (::stat(proc_exe(pid).c_str(), &running) != 0) return qv::fail_errno(errno, "inspect executable of process " + std::to_string(pid));
  if (::stat(expected.c_str(), &file) != 0) return qv::fail_errno(errno, "inspect " + expected.string());
  // Inode numbers are unique only within one device, so both must match; a hard link to the same
  // file matches too.
  return running.st_dev == file.st_dev && running.st_ino == file.st_ino;
}

}  // namespace qv_platform
