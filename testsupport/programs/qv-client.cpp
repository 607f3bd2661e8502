// A stand-in for the viewer program "qv-client", built beside the test binaries.
// [x] "--support-viewer-stdin": the support mode of fake_support_child.hpp (scripted by
//     "<own path>.support")
// [x] any other arguments: the viewer mode. Records its arguments in
//     "<own path>.viewer-args" (one a line) and QV_VIEWER_TARGET_NAME in
//     "<own path>.viewer-target" (absent when unset), then follows "<own path>.viewer":
//     "exit=N" exits with N, "stay" runs until killed; no file exits with 0
// [ ] viewing of any kind
// It carries no support capability marker: tests append it to a copy.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "fake_support_child.hpp"

namespace {

int viewer(const std::string& self, int argc, char** argv) {
  {
    std::ofstream args(self + ".viewer-args.tmp");
    for (int i = 1; i < argc; ++i) args << argv[i] << '\n';
  }
  if (const char* target = std::getenv("QV_VIEWER_TARGET_NAME")) {
    std::ofstream(self + ".viewer-target.tmp") << target;
    ::rename((self + ".viewer-target.tmp").c_str(), (self + ".viewer-target").c_str());
  }
  // The arguments file appears last, whole: tests wait for it.
  ::rename((self + ".viewer-args.tmp").c_str(), (self + ".viewer-args").c_str());
  std::string mode;
  std::getline(std::ifstream(self + ".viewer"), mode);
  if (mode == "stay")
    for (;;) ::pause();
  if (mode.starts_with("exit=")) return std::atoi(mode.c_str() + 5);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return 90;
  const std::string self(buf, static_cast<std::size_t>(n));
  if (argc == 2 && std::string(argv[1]) == "--support-viewer-stdin") fake_support::run(self, argc, argv);
  return viewer(self, argc, argv);
}
