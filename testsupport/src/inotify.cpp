#include "testsupport/inotify.hpp"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

namespace testsupport {

namespace {

// A per-user limit as it holds for this process's user namespace (the same value as the
// fs.inotify.* setting outside one), or "unknown".
std::string user_limit(const char* name) {
  std::ifstream in(std::string("/proc/sys/user/") + name);
  std::string value;
  return in >> value ? value : std::string("unknown");
}

// EMFILE stands for two limits: the user's instances, or this process's open files.
std::string which_limit_was_reached() {
  const qv::Fd probe(::open("/dev/null", O_RDONLY | qv::kOpenBaseFlags));
  if (!probe && errno == EMFILE) {
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    return " (this process has as many files open as it may: " + std::to_string(files.rlim_cur) + ")";
  }
  return " (the user holds as many instances as fs.inotify.max_user_instances allows: " +
         user_limit("max_inotify_instances") + ")";
}

}  // namespace

qv::Result<qv::Fd> inotify_instance() {
  qv::Fd fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (fd) return fd;
  const int err = errno;  // saved before the limit is looked for
  std::string why = std::strerror(err);
  if (err == EMFILE) why += which_limit_was_reached();
  return qv::fail("could not create an inotify instance: " + why);
}

qv::Result<int> inotify_watch(const qv::Fd& instance, const std::filesystem::path& path, std::uint32_t mask) {
  const int wd = ::inotify_add_watch(instance.get(), path.c_str(), mask);
  if (wd >= 0) return wd;
  const int err = errno;
  std::string why = std::strerror(err);
  if (err == ENOSPC)
    why += " (the user holds as many watches as fs.inotify.max_user_watches allows: " +
           user_limit("max_inotify_watches") + ")";
  return qv::fail("could not watch " + path.string() + ": " + why);
}

}  // namespace testsupport
