// Preloaded into a program (LD_PRELOAD), notes each allocator setting the program makes,
// as the line "<param> <value>" appended to the file QV_TEST_MALLOPT_LOG names, then
// passes the setting on to the allocator in use. It sees what the program asks for, even
// where a sanitizer's allocator ignores the setting. Built without the sanitizers: it
// runs before their runtime in the program.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

extern "C" __attribute__((visibility("default"))) int mallopt(int param, int value) {
  using Mallopt = int (*)(int, int);
  static const auto next = reinterpret_cast<Mallopt>(dlsym(RTLD_NEXT, "mallopt"));
  if (const char* log = std::getenv("QV_TEST_MALLOPT_LOG")) {
    const int fd = ::open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
      char line[64];
      const int n = std::snprintf(line, sizeof line, "%d %d\n", param, value);
      // One short write to a local file: it either lands whole or the test sees no line.
      while (::write(fd, line, static_cast<std::size_t>(n)) < 0 && errno == EINTR) {
      }
      ::close(fd);
    }
  }
  return next ? next(param, value) : 0;
}
