#include "qv_platform/autostart.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "qv/private_file.hpp"
#include "qv/text.hpp"

namespace qv_platform::autostart {

namespace {

// Characters that make the desktop-entry format require a quoted argument.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
// Escaped with a backslash inside a quoted argument.
constexpr std::string_view kQuotedEscapes = "\"`$\\";
constexpr std::string_view kUnavailable = "이 macOS에서는 로그인 항목 등록을 지원하지 않습니다.";

// The Exec argument: quoted when needed, "%" doubled (field codes), then the
// string-value escape of backslashes, which the format applies before unquoting.
std::string exec_argument(std::string_view path) {
  std::string quoted;
  const bool needs_quotes = path.find_first_of(kReserved) != std::string_view::npos;
  if (needs_quotes) quoted += '"';
  for (char c : path) {
    if (needs_quotes && kQuotedEscapes.find(c) != std::string_view::npos) quoted += '\\';
    quoted += c;
    if (c == '%') quoted += '%';
  }
  if (needs_quotes) quoted += '"';
  std::string out;
  for (char c : quoted) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

fs::path entry_path(const Layout& layout) { return *layout.dir / kEntryName; }

}  // namespace

Layout default_layout() {
  Layout layout;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  // A relative XDG_CONFIG_HOME is invalid and ignored.
  if (xdg && xdg[0] == '/') {
    layout.dir = fs::path(xdg) / "autostart";
  } else if (home && home[0] == '/') {
    layout.dir = fs::path(home) / ".config" / "autostart";
  }
  std::error_code ec;
  layout.executable = fs::read_symlink("/proc/self/exe", ec);
  return layout;
}

qv::Result<std::string> desktop_entry(const fs::path& executable) {
  const std::string& path = executable.native();
  if (path.empty() || path.front() != '/') return qv::fail("the launcher's program path is not absolute");
  if (!qv::text::valid_utf8(path) || qv::text::has_control(path))
    return qv::fail("the launcher's program path cannot be written into an autostart entry");
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Quorvel\n"
         "Exec=" +
         exec_argument(path) +
         "\n"
         "Terminal=false\n";
}

Status status(const Layout& layout) {
  if (!layout.dir || layout.executable.empty()) return Status::Unavailable;
  struct stat st{};
  if (::lstat(entry_path(layout).c_str(), &st) == 0) return S_ISREG(st.st_mode) ? Status::Enabled : Status::Unavailable;
  return errno == ENOENT || errno == ENOTDIR ? Status::NotRegistered : Status::Unavailable;
}

qv::Status set(const Layout& layout, bool wanted) {
  const Status now = status(layout);
  // A registration waiting for approval is not made again; an unavailable one is never removed.
  if (registered(now) == wanted) return {};
  if (now == Status::Unavailable) return qv::fail(std::string(kUnavailable));
  const fs::path target = entry_path(layout);
  if (!wanted) return qv::private_file::remove_file(target);
  auto text = desktop_entry(layout.executable);
  if (!text) return std::unexpected(std::move(text.error()));
  // Others must not be able to swap the entry that starts the launcher at every login.
  qv::private_file::DirRule rule{.forbidden_bits = 022, .require_owner = true};
  if (auto made = qv::private_file::ensure_dir(*layout.dir, rule); !made) return made;
  qv::private_file::WriteOptions opt;
  opt.mode = 0644;
  return qv::private_file::write_atomic(target, *text, opt);
}

}  // namespace qv_platform::autostart
