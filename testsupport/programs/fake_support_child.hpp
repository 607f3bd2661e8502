// The support mode shared by the fake host ("--support-host-stdin") and the fake viewer
// client ("--support-viewer-stdin"), scripted by "<own path>.support" (key=value lines,
// values with \n, \r, \\ and \xHH escapes; see testsupport/fake_support_child.hpp):
// [x] records its arguments in "<own path>.args" (one a line)
// [x] reads the launch-configuration line and copies it to "<own path>.config"
// [x] as the host, then holds the capture lock as a real host does (written with its pid,
//     removed when it ends by itself)
// [x] prints the scripted output (event lines, noise, invalid or non-UTF-8 bytes)
// [x] then ends on standard input EOF, exits at once, or hangs until killed; records
//     how it ended in "<own path>.ended" ("eof" or "exit")
// [ ] any support transport
#pragma once

#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace fake_support {

inline std::string unescape(const std::string& v) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] != '\\' || i + 1 >= v.size()) {
      out += v[i];
      continue;
    }
    const char c = v[++i];
    if (c == 'x' && i + 2 < v.size()) {
      out += static_cast<char>(std::stoi(v.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += c == 'n' ? '\n' : c == 'r' ? '\r' : c;
    }
  }
  return out;
}

inline std::map<std::string, std::string> read_script(const std::string& path) {
  std::map<std::string, std::string> script;
  std::ifstream f(path);
  std::string line;
  while (std::getline(f, line)) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) script[line.substr(0, eq)] = unescape(line.substr(eq + 1));
  }
  return script;
}

inline void write_all(int fd, const std::string& s) {
  std::size_t off = 0;
  while (off < s.size()) {
    const ssize_t n = ::write(fd, s.data() + off, s.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    off += static_cast<std::size_t>(n);
  }
}

// Writes a report whole under a temporary name and renames it into place: a test that
// sees the file exist must never read it half written.
inline void publish(const std::string& path, const std::string& bytes) {
  const std::string part = path + ".part";
  {
    std::ofstream f(part, std::ios::binary | std::ios::trunc);
    f << bytes;
  }
  ::rename(part.c_str(), path.c_str());
}

// The arguments after the program name, one a line.
inline std::string argument_lines(int argc, char** argv) {
  std::string out;
  for (int i = 1; i < argc; ++i) out += std::string(argv[i]) + "\n";
  return out;
}

// Runs the support mode to its end; never returns. `capture_lock`: the lock a host
// holds (empty for the viewer).
[[noreturn]] inline void run(const std::string& self, int argc, char** argv, const std::string& capture_lock = {}) {
  publish(self + ".args", argument_lines(argc, argv));
  auto s = read_script(self + ".support");
  const auto get = [&](const char* key, const char* fallback) {
    auto it = s.find(key);
    return it == s.end() ? std::string(fallback) : it->second;
  };
  // Byte by byte: what follows the first line belongs to the child, not the config.
  std::string config;
  for (char c; ::read(0, &c, 1) == 1;) {
    config += c;
    if (c == '\n') break;
  }
  publish(self + ".config", config);
  const bool holds_lock = !capture_lock.empty();
  if (holds_lock) {
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(capture_lock).parent_path(), ignored);
    publish(capture_lock, std::to_string(::getpid()) + "\n");
  }
  ::usleep(static_cast<useconds_t>(std::atoi(get("delay_ms", "0").c_str())) * 1000);
  write_all(1, get("lines", ""));
  const std::string end = get("end", "eof");
  const int code = std::atoi(get("exit", "0").c_str());
  if (end == "hang") {
    ::signal(SIGTERM, SIG_IGN);
    for (;;) ::pause();
  }
  if (end == "eof") {
    char buf[256];
    for (;;) {
      const ssize_t n = ::read(0, buf, sizeof buf);
      if (n == 0 || (n < 0 && errno != EINTR)) break;
    }
  }
  if (holds_lock) ::unlink(capture_lock.c_str());
  publish(self + ".ended", end + "\n");
  std::_Exit(code);
}

}  // namespace fake_support
