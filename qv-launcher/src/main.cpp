// qv-launcher: the process entry. Prints a failing start-up as "Error: " with
// the error's phrases, one per line, and exits 1.
#include <cstdio>
#include <span>

#include "startup.hpp"

int main(int argc, char** argv) {
  auto status = qv_launcher::main(std::span<const char* const>(argv, static_cast<std::size_t>(argc)));
  if (status) return *status;
  const auto chain = status.error().chain();
  std::fprintf(stderr, "Error: %s\n", chain.empty() ? "" : chain.front().c_str());
  for (std::size_t i = 1; i < chain.size(); ++i) std::fprintf(stderr, "  %s\n", chain[i].c_str());
  return 1;
}
