#include "testsupport/fake_host.hpp"

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "testsupport/temp_dir.hpp"

namespace testsupport {

namespace fs = std::filesystem;

namespace {

// Keeps each value on one line of the side file. Backslash is doubled too, so a real newline,
// written as \n, stays distinct from a backslash followed by n in the input, written as \\n.
std::string escape(std::string_view v) {
  std::string out;
  for (char c : v) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\\') out += "\\\\";
    else out += c;
  }
  return out;
}

// Single-quoted for sh.
std::string sh_quote(std::string_view v) {
  // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped
  // quote and reopens it: it's becomes 'it'\''s'.
  std::string out = "'";
  for (char c : v) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

void write_fake_host_script(const fs::path& host, const FakeHostScript& s) {
  std::ostringstream o;
  // An unset answer writes no line at all, which differs from an empty one, written as a key with
  // nothing after the equals sign.
  if (s.capability_answer) o << "capability_answer=" << escape(*s.capability_answer) << "\n";
  o << "capability_exit=" << s.capability_exit << "\n"
    << "capability_delay_ms=" << s.capability_delay_ms << "\n"
    << "capability_hang=" << s.capability_hang << "\n"
    << "capability_flood=" << s.capability_flood << "\n"
    << "capability_replace_self=" << s.capability_replace_self << "\n"
    << "capability_wait_go=" << s.capability_wait_go << "\n"
    << "capture_lock=" << s.capture_lock << "\n"
    << "echo_events=" << s.echo_events << "\n"
    << "sigterm=" << (s.ignore_sigterm ? "ignore" : "exit") << "\n"
    << "sigterm_delay_ms=" << s.sigterm_delay_ms << "\n"
    << "sigterm_exit=" << s.sigterm_exit << "\n"
    << "eof_exit=" << s.eof_exit << "\n"
    << "ignore_eof=" << s.ignore_eof << "\n";
  if (s.stdout_line) o << "stdout_line=" << escape(*s.stdout_line) << "\n";
  o << "activate_events=" << s.activate_events << "\n"
    << "stale_event=" << s.stale_event << "\n";
  write_file(fs::path(host.string() + ".script"), o.str(), 0600);
}

fs::path install_fake_host(const fs::path& target, const FakeHostScript& script,
                           const std::vector<std::string_view>& markers) {
  fs::create_directories(target.parent_path());
  fs::copy_file(test_bin_dir() / "qv-host", target, fs::copy_options::overwrite_existing);
  {
    // The copy above overwrites the target, so markers of an earlier install do not pile up. Each
    // marker ends in a NUL that keeps it apart from the next, and the block closes the stream
    // before the file can be run.
    std::ofstream f(target, std::ios::binary | std::ios::app);
    for (std::string_view m : markers) {
      f.write(m.data(), static_cast<std::streamsize>(m.size()));
      f.put('\0');
    }
    if (!f) throw std::runtime_error("append markers to " + target.string());
  }
  ::chmod(target.c_str(), 0755);
  write_fake_host_script(target, script);
  return target;
}

fs::path write_fake_codesign(const fs::path& path, const FakeCodesign& fake) {
  const std::string log = sh_quote(path.string() + ".log");
  std::ostringstream o;
  // Each call appends its arguments to the log, joined by the first character of IFS: -dv and /x
  // give -dv|/x. The subshell keeps the changed IFS from the rest of the script. The report goes
  // to stderr, where codesign prints its description, and any other first argument exits 64.
  o << "#!/bin/sh\n"
    << "(IFS='|'; printf '%s\\n' \"$*\") >> " << log << "\n"
    << "case \"$1\" in\n"
    << "  --verify) exit " << fake.verify_exit << " ;;\n"
    << "  -dv) printf '%s' " << sh_quote(fake.report) << " >&2; exit " << fake.describe_exit << " ;;\n"
    << "esac\n"
    << "exit 64\n";
  write_file(path, o.str(), 0755);
  return path;
}

}  // namespace testsupport
