/*
 * Starts programs with posix_spawn, waits for them and captures their output. spawn returns a
 * Child that owns the pid and the parent's pipe ends. The wait methods store the exit status the
 * first time they collect it, and later waits, kill and the destructor look at that stored status
 * before touching the pid. run_capture builds on these: it starts the child, drains its output
 * under a deadline and size bounds, then collects its status, killing it if a limit was passed.
 */
#include "qv/process.hpp"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <thread>

extern char** environ;

namespace qv::process {

namespace {

// The posix_spawn family returns the error number and does not report through errno.
Status check_spawn(int rc, const char* step) {
  if (rc != 0) return fail_errno(rc, step);
  return {};
}

// Starts from the parent's variables unless clear_env is set, then applies opt.env over them: a
// value sets or replaces a variable, and an empty optional removes it. The map keeps each name
// once.
std::vector<std::string> build_env(const SpawnOptions& opt) {
  std::map<std::string, std::string> env;
  if (!opt.clear_env) {
    for (char** e = environ; e && *e; ++e) {
      std::string_view kv(*e);
      auto eq = kv.find('=');
      if (eq == std::string_view::npos) continue;
      env.emplace(std::string(kv.substr(0, eq)), std::string(kv.substr(eq + 1)));
    }
  }
  for (const auto& [k, v] : opt.env) {
    if (v) env[k] = *v;
    else env.erase(k);
  }
  std::vector<std::string> out;
  out.reserve(env.size());
  for (auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

}  // namespace

bool ExitStatus::exited() const { return WIFEXITED(raw); }
// Meaningful only when exited() is true, just as signal() needs signaled().
int ExitStatus::code() const { return WEXITSTATUS(raw); }
bool ExitStatus::signaled() const { return WIFSIGNALED(raw); }
int ExitStatus::signal() const { return WTERMSIG(raw); }
std::string ExitStatus::describe() const {
  if (exited()) return "exit status: " + std::to_string(code());
  if (signaled()) {
    // Returns null for a number it does not know, and then only the number is shown. Signal 15
    // gives "signal: 15 (SIGTERM)".
    const char* abbrev = sigabbrev_np(signal());
    return "signal: " + std::to_string(signal()) + (abbrev ? std::string(" (SIG") + abbrev + ")" : "");
  }
  return "wait status: " + std::to_string(raw);
}

// The source's pid becomes -1, so its destructor will not reap the child that now belongs here.
Child::Child(Child&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)), status_(std::move(o.status_)),
      in_(std::move(o.in_)), out_(std::move(o.out_)), err_(std::move(o.err_)) {}

Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    reap_in_background();
    pid_ = std::exchange(o.pid_, -1);
    status_ = std::move(o.status_);
    in_ = std::move(o.in_);
    out_ = std::move(o.out_);
    err_ = std::move(o.err_);
  }
  return *this;
}

Child::~Child() { reap_in_background(); }

// Lets go of a child that was not waited for without blocking and without killing it. A detached
// thread waits until it ends, so that it does not stay a zombie. The thread copies the pid because
// this object may be gone by then.
void Child::reap_in_background() {
  if (pid_ > 0 && !status_) {
    const pid_t pid = pid_;
    std::thread([pid] {
      int st;
      while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {}
    }).detach();
  }
  pid_ = -1;
  status_.reset();
}

// An empty optional means that the child is still running. The status is kept because a child can
// be collected only once; a second waitpid would fail or, after the pid is reused, meet another
// child.
Result<std::optional<ExitStatus>> Child::try_wait() {
  if (status_) return status_;
  if (pid_ <= 0) return fail("no child process");
  int st = 0;
  pid_t r;
  do r = ::waitpid(pid_, &st, WNOHANG); while (r < 0 && errno == EINTR);
  if (r < 0) return fail_errno(errno, "wait for child " + std::to_string(pid_));
  if (r == 0) return std::optional<ExitStatus>{};
  status_ = ExitStatus{st};
  return status_;
}

Result<ExitStatus> Child::wait() {
  if (status_) return *status_;
  if (pid_ <= 0) return fail("no child process");
  int st = 0;
  pid_t r;
  do r = ::waitpid(pid_, &st, 0); while (r < 0 && errno == EINTR);
  if (r < 0) return fail_errno(errno, "wait for child " + std::to_string(pid_));
  status_ = ExitStatus{st};
  return *status_;
}

// Polls every 10 ms, so it can overrun the limit by about one sleep. The child is checked before
// the clock, so a limit of zero still collects one that has already ended.
Result<std::optional<ExitStatus>> Child::wait_for(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto r = try_wait();
    if (!r || *r) return r;
    if (std::chrono::steady_clock::now() >= deadline) return std::optional<ExitStatus>{};
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

Status Child::kill(int sig) {
  // Once the child is reaped its pid may belong to another process, so no signal is sent.
  if (pid_ <= 0 || status_) return {};
  if (::kill(pid_, sig) != 0 && errno != ESRCH) return fail_errno(errno, "signal child " + std::to_string(pid_));
  return {};
}

Result<Child> spawn(const SpawnOptions& opt) {
  Child child;
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  if (auto st = check_spawn(posix_spawn_file_actions_init(&fa), "prepare spawn"); !st) return std::unexpected(st.error());
  if (auto st = check_spawn(posix_spawnattr_init(&attr), "prepare spawn"); !st) {
    posix_spawn_file_actions_destroy(&fa);
    return std::unexpected(st.error());
  }
  struct Cleanup {
    posix_spawn_file_actions_t* fa;
    posix_spawnattr_t* attr;
    ~Cleanup() {
      posix_spawn_file_actions_destroy(fa);
      posix_spawnattr_destroy(attr);
    }
  } cleanup{&fa, &attr};

  // Child ends of pipes; they close in the parent when this scope ends.
  Fd child_ends[3];
  // The index is also the child's descriptor number: 0 for input, 1 for output, 2 for errors. A
  // mode other than Null or Pipe adds no action, so the child inherits that descriptor.
  const Stdio modes[3] = {opt.in, opt.out, opt.err};
  Fd* parent_ends[3] = {&child.in_, &child.out_, &child.err_};
  for (int i = 0; i < 3; ++i) {
    if (modes[i] == Stdio::Null) {
      if (auto st = check_spawn(posix_spawn_file_actions_addopen(&fa, i, "/dev/null", i == 0 ? O_RDONLY : O_WRONLY, 0), "prepare spawn"); !st)
        return std::unexpected(st.error());
    } else if (modes[i] == Stdio::Pipe) {
      auto p = make_pipe();
      if (!p) return std::unexpected(p.error());
      if (i == 0) {
        child_ends[i] = std::move(p->read);
        *parent_ends[i] = std::move(p->write);
      } else {
        child_ends[i] = std::move(p->write);
        *parent_ends[i] = std::move(p->read);
      }
      // dup2 onto 0/1/2 clears close-on-exec on the copy only.
      if (auto st = check_spawn(posix_spawn_file_actions_adddup2(&fa, child_ends[i].get(), i), "prepare spawn"); !st)
        return std::unexpected(st.error());
    }
  }
  // File actions run in the order they were added, so an entry aimed at 0, 1 or 2 overrides the
  // choice made above.
  for (auto [from, to] : opt.pass_fds) {
    // glibc clears FD_CLOEXEC when source and target are the same descriptor.
    if (auto st = check_spawn(posix_spawn_file_actions_adddup2(&fa, from, to), "prepare spawn"); !st)
      return std::unexpected(st.error());
  }
  // Blocked and ignored signals would otherwise carry over into the new program; it starts with
  // none blocked and all at their default action.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  sigset_t empty, all;
  sigemptyset(&empty);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setsigdefault(&attr, &all);
  if (opt.new_process_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    // Zero makes the child the leader of a new group whose id is its own pid.
    posix_spawnattr_setpgroup(&attr, 0);
  }
  posix_spawnattr_setflags(&attr, flags);

  std::vector<std::string> argv_s;
  argv_s.push_back(opt.arg0 ? *opt.arg0 : opt.program.string());
  argv_s.insert(argv_s.end(), opt.args.begin(), opt.args.end());
  std::vector<char*> argv;
  // The pointers refer into argv_s, which must be complete before they are taken and must live
  // until posix_spawn returns. The same holds for env_s.
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_s = build_env(opt);
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  // The program is taken as a path; PATH is not searched.
  const int rc = posix_spawn(&pid, opt.program.c_str(), &fa, &attr, argv.data(), envp.data());
  if (rc != 0) return fail_errno(rc, "start " + opt.program.string());
  child.pid_ = pid;
  return child;
}

// Passing the time limit or a size bound is not an error: the child is killed and the output so
// far is returned with timed_out or an overflow flag set. Without max_err_bytes, the error stream
// has the same bound as the output.
Result<Captured> run_capture(SpawnOptions opt, std::chrono::milliseconds limit, std::size_t max_bytes,
                             std::optional<std::size_t> max_err_bytes) {
  opt.in = Stdio::Null;
  opt.out = Stdio::Pipe;
  if (opt.err != Stdio::Null) opt.err = Stdio::Pipe;
  auto child = spawn(opt);
  if (!child) return std::unexpected(child.error());
  Captured cap;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  Fd* fds[2] = {&child->stdout_pipe(), &child->stderr_pipe()};
  std::string* bufs[2] = {&cap.out, &cap.err};
  const std::size_t bounds[2] = {max_bytes, max_err_bytes.value_or(max_bytes)};
  bool* overflow[2] = {&cap.out_overflow, &cap.err_overflow};
  bool open[2] = {true, static_cast<bool>(*fds[1])};
  bool kill_it = false;
  while ((open[0] || open[1]) && !kill_it) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      cap.timed_out = kill_it = true;
      break;
    }
    // Only open streams are polled, packed to the front, and `which` maps each slot back to its
    // stream. With only stderr open, n is 1 and which[0] is 1.
    pollfd pfd[2];
    int n = 0;
    int which[2];
    for (int i = 0; i < 2; ++i)
      if (open[i]) {
        pfd[n] = {fds[i]->get(), POLLIN, 0};
        which[n++] = i;
      }
    const int pr = ::poll(pfd, n, static_cast<int>(left.count()));
    if (pr < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      child->kill(SIGKILL);
      (void)child->wait();
      return fail_errno(err, "read output of " + opt.program.string());
    }
    for (int k = 0; k < n; ++k) {
      // A hang-up must still be read: data may be left in the pipe, and only a read of 0 bytes
      // marks its end.
      if (!(pfd[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const int i = which[k];
      char buf[4096];
      const ssize_t r = ::read(fds[i]->get(), buf, sizeof buf);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) {
        open[i] = false;
        continue;
      }
      bufs[i]->append(buf, static_cast<std::size_t>(r));
      // Filling the bound exactly is allowed. With a bound of 5000, two reads of 4096 make 8192,
      // which is cut to 5000 and flagged.
      if (bufs[i]->size() > bounds[i]) {
        bufs[i]->resize(bounds[i]);
        *overflow[i] = true;
        kill_it = true;
      }
    }
  }
  // Both streams have ended, but the child may have closed them and kept running, so it gets only
  // the time that remains.
  if (!kill_it) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    auto st = child->wait_for(std::max(left, std::chrono::milliseconds(0)));
    if (!st) return std::unexpected(st.error());
    if (*st) {
      cap.status = **st;
      return cap;
    }
    cap.timed_out = true;
  }
  child->kill(SIGKILL);
  // SIGKILL cannot be caught, so this wait is expected to be short. The status may still show a
  // normal exit if the child ended first.
  auto st = child->wait();
  if (!st) return std::unexpected(st.error());
  cap.status = *st;
  return cap;
}

}  // namespace qv::process
