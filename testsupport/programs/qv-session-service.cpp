// A stand-in for the installed session service's broker, run by tests as the
// protected host executable of a relocated service root (see
// testsupport/session_service.hpp, which starts it and writes its script).
// [x] drops from root to the enrolled user, stays readable by that user (dumpable) or
//     not, optionally runs under a tracer (PTRACE_TRACEME) to look debugged
// [x] binds "service.sock" and "attended.sock" (mode 0600) and serves one scripted
//     case per connection, in order, on whichever socket is connected
// [x] control cases: the response's id (echoed or another), outcome, extra keys, a raw
//     body, a forged length, a cut after some bytes, a delay, no reply at all
// [x] attended cases: Hello, Accepted and Event frames given whole or raw ("$hello"
//     and "$generation" stand for the Hello's challenge and the Accepted generation,
//     "$now" as the Hello's time for the current time),
//     each with a forged length or a cut (which ends the connection), then reading Stop
//     frames until the launcher closes (or hanging up at once)
// [x] holds a case where the test asks (control "hold_at": "accept" or "request";
//     attended "hold_at": "activate", once the Activate frame is read):
//     announces it with the file "<hold>.held" beside the record and waits until the
//     test creates "<hold>.release", so a test acts at that point without timing
// [x] records every frame it receives ("control <body>", "attended <body>",
//     "attended-eof") one per line, and exits once its script is played
// [ ] sharing a screen, admitting viewers
// Arguments: --uid U --gid G --dir DIR --script FILE --record FILE --ready FILE.
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <grp.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::json;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "qv-session-service: %s: %s\n", what.c_str(), std::strerror(errno));
  std::fflush(stderr);
  ::_exit(70);
}

std::map<std::string, std::string> g_args;
const std::string& arg(const std::string& name) {
  static const std::string empty;
  auto it = g_args.find(name);
  return it == g_args.end() ? empty : it->second;
}

void record(const std::string& line) {
  std::ofstream f(arg("--record"), std::ios::app | std::ios::binary);
  f << line << '\n';
}

void drop_privileges() {
  const gid_t gid = static_cast<gid_t>(std::stoul(arg("--gid")));
  const uid_t uid = static_cast<uid_t>(std::stoul(arg("--uid")));
  if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0)
    die("drop privileges");
}

// The tracer half: keeps the traced service running and leaves with it.
[[noreturn]] void trace(pid_t child) {
  for (;;) {
    int st = 0;
    if (::waitpid(child, &st, __WALL) < 0) ::_exit(71);
    if (WIFEXITED(st)) ::_exit(WEXITSTATUS(st));
    if (WIFSIGNALED(st)) ::_exit(128 + WTERMSIG(st));
    const int sig = WIFSTOPPED(st) && WSTOPSIG(st) != SIGTRAP ? WSTOPSIG(st) : 0;
    ::ptrace(PTRACE_CONT, child, nullptr, reinterpret_cast<void*>(static_cast<long>(sig)));
  }
}

int listen_at(const std::string& path) {
  ::unlink(path.c_str());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) die("socket");
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) die("bind " + path);
  if (::chmod(path.c_str(), 0600) != 0) die("chmod " + path);
  if (::listen(fd, 8) != 0) die("listen");
  return fd;
}

void write_bytes(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return;  // the launcher went away; the case ends
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string length_of(std::uint32_t n) {
  return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
}

bool read_exact(int fd, char* out, std::size_t len) {
  while (len > 0) {
    const ssize_t n = ::recv(fd, out, len, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    len -= static_cast<std::size_t>(n);
  }
  return true;
}

// One frame's body; none at the end of the stream or on a length over 1 MiB.
std::optional<std::string> read_frame(int fd) {
  unsigned char p[4];
  if (!read_exact(fd, reinterpret_cast<char*>(p), 4)) return std::nullopt;
  const std::uint32_t n = std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
  if (n > (1u << 20)) return std::nullopt;
  std::string body(n, '\0');
  if (!read_exact(fd, body.data(), n)) return std::nullopt;
  return body;
}

void sleep_ms(const Json& c) {
  if (c.contains("delay_ms")) std::this_thread::sleep_for(std::chrono::milliseconds(c["delay_ms"].get<int>()));
}

// Ends the writing side and waits for the launcher to close: the launcher still
// proves this process after the connection, so it must not be gone yet.
void hang_up(int fd) {
  ::shutdown(fd, SHUT_WR);
  char b[256];
  while (::recv(fd, b, sizeof b, 0) > 0) {
  }
}

// Sends `body` as a frame, or a forged length and a cut as the case asks. False
// after a cut: the connection is to end there.
bool send_frame(int fd, const std::string& body, const Json& c, const std::string& prefix) {
  const std::uint32_t n = c.contains(prefix + "length") ? c[prefix + "length"].get<std::uint32_t>()
                                                         : static_cast<std::uint32_t>(body.size());
  std::string bytes = length_of(n) + body;
  const bool cut = c.contains(prefix + "cut");
  if (cut) bytes.resize(c[prefix + "cut"].get<std::size_t>());
  write_bytes(fd, bytes);
  if (cut) hang_up(fd);
  return !cut;
}

// Where the case asks to be held, says so and waits for the test's release (bounded,
// so a test that fails before releasing still ends).
void hold(const Json& c, const std::string& at) {
  if (c.value("hold_at", std::string()) != at) return;
  const std::string& rec = arg("--record");
  const std::string base = rec.substr(0, rec.rfind('/') + 1) + c.at("hold").get<std::string>();
  std::ofstream(base + ".tmp") << "held\n";
  if (::rename((base + ".tmp").c_str(), (base + ".held").c_str()) != 0) die("announce hold");
  for (int i = 0; i < 20000 && ::access((base + ".release").c_str(), F_OK) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void serve_control(int fd, const Json& c) {
  hold(c, "accept");
  auto request = read_frame(fd);
  if (!request) return;
  record("control " + *request);
  hold(c, "request");
  sleep_ms(c);
  if (c.value("no_reply", false)) {
    char b;
    while (::recv(fd, &b, 1, 0) > 0) {
    }
    return;
  }
  std::string body;
  if (c.contains("raw")) {
    body = c["raw"].get<std::string>();
  } else {
    nlohmann::ordered_json r;
    const std::string id = c.value("id", std::string("echo"));
    r["id"] = id == "echo" ? Json::parse(*request).at("id").get<std::string>() : id;
    r["outcome"] = c.at("outcome");
    if (c.contains("extra"))
      for (auto& [k, v] : c["extra"].items()) r[k] = v;
    body = r.dump();
  }
  send_frame(fd, body, c, "");
}

Json substitute(Json v, const std::string& challenge, std::uint64_t generation) {
  if (v.is_string() && v == "$hello") return challenge;
  if (v.is_string() && v == "$generation") return generation;
  if (v.is_object() || v.is_array())
    for (auto& item : v) item = substitute(item, challenge, generation);
  return v;
}

void serve_attended(int fd, const Json& c) {
  Json hello = c.value("hello", Json::object());
  // "$now": the Hello is dated when it is sent, for launchers that read the real clock.
  if (hello.value("issued_ms", Json()) == "$now")
    hello["issued_ms"] = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
  const std::string challenge = hello.value("challenge", std::string());
  if (!send_frame(fd, c.contains("hello_raw") ? c["hello_raw"].get<std::string>() : hello.dump(), c, "hello_")) return;
  auto activate = read_frame(fd);
  if (!activate) {
    record("attended-eof");
    return;
  }
  record("attended " + *activate);
  hold(c, "activate");
  const Json accepted = c.value("accepted", Json::object());
  const std::uint64_t generation = accepted.value("generation", std::uint64_t{0});
  if (!send_frame(fd,
                  c.contains("accepted_raw") ? c["accepted_raw"].get<std::string>()
                                             : substitute(accepted, challenge, generation).dump(),
                  c, "accepted_"))
    return;
  for (const auto& e : c.value("events", Json::array())) {
    sleep_ms(e);
    const std::string body =
        e.contains("raw") ? e["raw"].get<std::string>() : substitute(e.at("frame"), challenge, generation).dump();
    if (!send_frame(fd, body, e, "")) return;
  }
  if (c.value("hang_up_after_events", false)) return hang_up(fd);
  while (auto frame = read_frame(fd)) record("attended " + *frame);
  record("attended-eof");
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; i += 2) g_args[argv[i]] = argv[i + 1];
  Json script;
  {
    std::ifstream f(arg("--script"));
    script = Json::parse(f);
  }
  drop_privileges();
  // A change of user makes a process undumpable; the launcher reads /proc/PID/exe of
  // the service, which needs it dumpable again.
  if (script.value("dumpable", true)) ::prctl(PR_SET_DUMPABLE, 1);
  if (script.value("traced", false)) {
    const pid_t child = ::fork();
    if (child < 0) die("fork");
    if (child > 0) trace(child);
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) die("ptrace");
  }
  ::umask(077);
  const std::string dir = arg("--dir");
  const int control = listen_at(dir + "/service.sock");
  const int attended = listen_at(dir + "/attended.sock");
  {
    const std::string ready = arg("--ready");
    std::ofstream(ready + ".tmp") << ::getpid() << '\n';
    if (::rename((ready + ".tmp").c_str(), ready.c_str()) != 0) die("publish ready file");
  }

  std::size_t next_control = 0, next_attended = 0;
  const Json controls = script.value("control", Json::array());
  const Json attendeds = script.value("attended", Json::array());
  while (next_control < controls.size() || next_attended < attendeds.size()) {
    pollfd p[2] = {{control, POLLIN, 0}, {attended, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      die("poll");
    }
    for (int i = 0; i < 2; ++i) {
      if (!(p[i].revents & POLLIN)) continue;
      const int conn = ::accept4(p[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      if (i == 0 && next_control < controls.size()) serve_control(conn, controls[next_control++]);
      else if (i == 1 && next_attended < attendeds.size()) serve_attended(conn, attendeds[next_attended++]);
      ::close(conn);
    }
  }
  // Sanitizer exit handlers would try to trace a traced process; leave plainly.
  std::fflush(nullptr);
  ::_exit(0);
}
