/*
 * Builds the command lines that verify a program's signature against a requirement or describe it,
 * and finds the first authority line in a report; running them is left to the caller. The tool's
 * path is read from the system layout at each call.
 */
#include "qv_platform/codesign.hpp"

#include "qv_platform/system_layout.hpp"

namespace qv_platform::codesign {

namespace {
constexpr std::string_view kAuthority = "Authority=";
}

qv::process::SpawnOptions verify_command(const std::filesystem::path& code, std::string_view requirement) {
  qv::process::SpawnOptions opt;
  opt.program = system_layout().codesign;
  opt.args = {"--verify", "--strict", "--test-requirement", std::string(requirement), code.string()};
  opt.in = qv::process::Stdio::Null;
  return opt;
}

qv::process::SpawnOptions describe_command(const std::filesystem::path& code) {
  qv::process::SpawnOptions opt;
  opt.program = system_layout().codesign;
  opt.args = {"-dv", "--verbose=2", code.string()};
  opt.in = qv::process::Stdio::Null;
  return opt;
}

// Returns the whole line, prefix included, as a view into report: "a\r\nAuthority=B\r\n" gives
// "Authority=B".
std::optional<std::string_view> first_authority(std::string_view report) {
  while (!report.empty()) {
    const std::size_t end = report.find('\n');
    std::string_view line = report.substr(0, end);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with(kAuthority)) return line;
    if (end == std::string_view::npos) break;
    report.remove_prefix(end + 1);
  }
  return std::nullopt;
}

}  // namespace qv_platform::codesign
