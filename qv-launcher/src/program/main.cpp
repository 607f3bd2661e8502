// qv-launcher: the process entry. Prints a failing start-up as "Error: " with
// the error's phrases, one per line, and exits 1.
#include <span>
#include <string>

#include "program/startup.hpp"
#include "qv/stderr_line.hpp"

int main(int argc, char** argv) {
  auto status = qv_launcher::main(std::span<const char* const>(argv, static_cast<std::size_t>(argc)));
  if (status) return *status;
  const auto chain = status.error().chain();
  // One write for the whole report, so no other thread's line lands inside it.
  std::string report = "Error: " + (chain.empty() ? std::string() : chain.front());
  for (std::size_t i = 1; i < chain.size(); ++i) report += "\n  " + chain[i];
  qv::stderr_line(report);
  return 1;
}
