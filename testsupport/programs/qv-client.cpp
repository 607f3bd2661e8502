// A stand-in for the viewer program "qv-client", built beside the test binaries.
// [x] "--support-viewer-stdin": the support mode of fake_support_child.hpp (scripted by
//     "<own path>.support")
// [ ] viewing of any kind; other arguments exit with status 64
// It carries no support capability marker: tests append it to a copy.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "fake_support_child.hpp"

int main(int argc, char** argv) {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return 90;
  if (argc == 2 && std::string(argv[1]) == "--support-viewer-stdin")
    fake_support::run(std::string(buf, static_cast<std::size_t>(n)), argc, argv);
  return 64;
}
