/*
 * Installs a copy of the prebuilt qv-client with chosen bytes appended, and writes its settings to
 * a .support side file beside it. The settings give the output lines, the way the run ends, the
 * exit code and a delay, and can be rewritten without a new copy.
 */
#include "testsupport/fake_support_child.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "testsupport/temp_dir.hpp"

namespace testsupport {

namespace fs = std::filesystem;

namespace {

// Every byte outside printable ASCII as \xHH, so the side file stays line-based.
std::string escape(std::string_view v) {
  std::string out;
  // Unsigned matters: where char is signed, a byte such as 0xe9 would turn negative and print as
  // more than two hex digits.
  for (unsigned char c : v) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c >= 0x7f) {
      // Room for the backslash, the x, two digits and the closing NUL; a newline becomes \x0a.
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

void write_fake_support_script(const fs::path& program, const FakeSupportScript& s) {
  // Indexed by the numeric value of s.end, so the order here must follow the enum's, and a new
  // enumerator needs an entry.
  static constexpr const char* kEnds[] = {"eof", "exit", "hang"};
  std::string o = "lines=" + escape(s.lines) + "\n";
  o += std::string("end=") + kEnds[static_cast<int>(s.end)] + "\n";
  o += "exit=" + std::to_string(s.exit_code) + "\n";
  o += "delay_ms=" + std::to_string(s.delay_ms) + "\n";
  write_file(fs::path(program.string() + ".support"), o, 0600);
}

fs::path install_fake_client(const fs::path& target, const FakeSupportScript& script, std::string_view appended) {
  fs::create_directories(target.parent_path());
  fs::copy_file(test_bin_dir() / "qv-client", target, fs::copy_options::overwrite_existing);
  {
    std::ofstream f(target, std::ios::binary | std::ios::app);
    // Written by length with no terminator added, so the bytes may include NULs and an empty view
    // leaves the copy as it was.
    f.write(appended.data(), static_cast<std::streamsize>(appended.size()));
    if (!f) throw std::runtime_error("append to " + target.string());
  }
  ::chmod(target.c_str(), 0755);
  write_fake_support_script(target, script);
  return target;
}

}  // namespace testsupport
