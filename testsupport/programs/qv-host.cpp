// A stand-in for the companion host program, built as "qv-host" beside the test
// binaries and scripted by a side file "<own path>.script" (key=value lines, values
// with \n, \r and \\ escapes; see testsupport/fake_host.hpp for the keys).
// [x] "--managed-host-capabilities": answer, exit status, delay, flood, hang, waiting
//     for the test's signal, and replacing its own file (an update landing mid-verification)
// [x] run mode: records its arguments, inherited descriptors and how it ended ("eof" or
//     "sigterm" in "<own path>.ended"), writes and removes the
//     capture lock, records attended commands and echoes them as "QUORVEL_ATTENDED_EVENT "
//     lines (optionally several, optionally after another generation's), prints
//     other lines, ends on standard input EOF (or runs on), obeys or ignores SIGTERM
//     (optionally late)
// [x] "--support-host-stdin": the support mode of fake_support_child.hpp, holding the
//     capture lock
// [ ] screen sharing of any kind
// It carries none of the capability markers: tests append them to a copy.
#include <dirent.h>
#include <poll.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_support_child.hpp"

namespace {

std::string self_path() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) std::exit(90);
  return std::string(buf, static_cast<std::size_t>(n));
}

using fake_support::publish;
using fake_support::read_script;
using fake_support::write_all;

int num(const std::map<std::string, std::string>& s, const char* key, int fallback = 0) {
  auto it = s.find(key);
  return it == s.end() ? fallback : std::atoi(it->second.c_str());
}

// Puts a byte-identical copy in place of the executable: a new inode, as an update
// installed in the middle of a verification would leave.
void replace_self(const std::string& self) {
  std::ifstream in(self, std::ios::binary);
  std::ofstream(self + ".new", std::ios::binary) << in.rdbuf();
  ::chmod((self + ".new").c_str(), 0755);
  ::rename((self + ".new").c_str(), self.c_str());
}

int capabilities(const std::string& self, const std::map<std::string, std::string>& s) {
  if (num(s, "capability_replace_self")) replace_self(self);
  if (num(s, "capability_wait_go")) {
    publish(self + ".capability-started", "");
    for (int i = 0; i < 6000 && ::access((self + ".go").c_str(), F_OK) != 0; ++i) ::usleep(10'000);
  }
  ::usleep(static_cast<useconds_t>(num(s, "capability_delay_ms")) * 1000);
  if (num(s, "capability_hang")) for (;;) ::pause();
  if (const int flood = num(s, "capability_flood")) write_all(1, std::string(static_cast<std::size_t>(flood), 'x'));
  auto it = s.find("capability_answer");
  if (it != s.end()) write_all(1, it->second);
  return num(s, "capability_exit");
}

// Descriptors beyond 0, 1 and 2 that came with the exec (the directory handle used
// to list them is left out).
std::string inherited_fds() {
  std::string out;
  DIR* d = ::opendir("/proc/self/fd");
  if (!d) return "?";
  const int own = ::dirfd(d);
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    const int fd = std::atoi(e->d_name);
    if (fd > 2 && fd != own) out += std::to_string(fd) + "\n";
  }
  ::closedir(d);
  return out;
}

std::string capture_lock_path() {
  const char* home = std::getenv("HOME");
  return home ? std::string(home) + "/Library/Application Support/Quorvel/capture.lock" : std::string();
}

void write_event(const nlohmann::json& generation, const std::string& type) {
  nlohmann::json event = {{"type", type}};
  if (type != "stopped" && type != "failed") event["public_id"] = "123456789012";
  if (type == "ready") {
    // An offer good for ten minutes, as a host with a right clock makes it.
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    event["expires_at"] = static_cast<std::uint64_t>(now.count()) + 600'000;
  }
  const nlohmann::json envelope = {{"generation", generation}, {"event", event}};
  write_all(1, "QUORVEL_ATTENDED_EVENT " + envelope.dump() + "\n");
}

// An attended command line becomes the event lines a host would answer with; each
// command is also recorded as "<command> <generation>" in "<own path>.commands".
void answer_command(const std::string& self, const std::map<std::string, std::string>& s, const std::string& line) {
  auto j = nlohmann::json::parse(line, nullptr, false);
  if (!j.is_object() || !j.contains("command") || !j.contains("generation")) return;
  const std::string command = j["command"].is_string() ? j["command"].get<std::string>() : "";
  std::ofstream(self + ".commands", std::ios::app) << command << " " << j["generation"].dump() << "\n";
  if (!num(s, "echo_events", 1)) return;
  if (command == "activate") {
    // A late event of an earlier window comes first when scripted.
    if (num(s, "stale_event") && j["generation"].is_number_unsigned())
      write_event(j["generation"].get<std::uint64_t>() - 1, "failed");
    std::stringstream types(s.count("activate_events") ? s.at("activate_events") : "ready");
    for (std::string type; std::getline(types, type, ',');) write_event(j["generation"], type);
  } else if (command == "stop") {
    write_event(j["generation"], "stopped");
  }
}

int run(const std::string& self, const std::map<std::string, std::string>& s, const std::string& fds, int argc,
        char** argv) {
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  ::sigprocmask(SIG_BLOCK, &term, nullptr);
  const int sigfd = ::signalfd(-1, &term, SFD_CLOEXEC);

  publish(self + ".fds", fds);
  publish(self + ".args", fake_support::argument_lines(argc, argv));
  const std::string lock = num(s, "capture_lock", 1) ? capture_lock_path() : std::string();
  if (!lock.empty()) publish(lock, std::to_string(::getpid()) + "\n");
  auto finish = [&](int code, const char* why) {
    if (!lock.empty()) ::unlink(lock.c_str());
    publish(self + ".ended", std::string(why) + "\n");
    std::_Exit(code);
  };
  if (auto it = s.find("stdout_line"); it != s.end()) write_all(1, it->second + "\n");
  write_all(1, "host ready\n");

  std::string pending;
  bool input = true;
  for (;;) {
    pollfd pfd[2] = {{input ? 0 : -1, POLLIN, 0}, {sigfd, POLLIN, 0}};
    if (::poll(pfd, 2, -1) < 0) continue;
    if (pfd[1].revents & POLLIN) {
      signalfd_siginfo info;
      (void)!::read(sigfd, &info, sizeof info);
      if (s.count("sigterm") && s.at("sigterm") == "ignore") continue;
      ::usleep(static_cast<useconds_t>(num(s, "sigterm_delay_ms")) * 1000);
      finish(num(s, "sigterm_exit", 0), "sigterm");
    }
    if (pfd[0].revents & (POLLIN | POLLHUP)) {
      char buf[4096];
      const ssize_t n = ::read(0, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 && num(s, "ignore_eof", 0)) {
        input = false;
        continue;
      }
      if (n <= 0) finish(num(s, "eof_exit", 0), "eof");  // the launcher is gone
      pending.append(buf, static_cast<std::size_t>(n));
      for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
        answer_command(self, s, pending.substr(0, nl));
        pending.erase(0, nl + 1);
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string fds = inherited_fds();  // before this program opens anything itself
  const std::string self = self_path();
  const auto script = read_script(self + ".script");
  if (argc == 2 && std::string(argv[1]) == "--managed-host-capabilities") return capabilities(self, script);
  if (argc > 1 && std::string(argv[1]) == "--support-host-stdin")
    fake_support::run(self, argc, argv, capture_lock_path());
  return run(self, script, fds, argc, argv);
}
