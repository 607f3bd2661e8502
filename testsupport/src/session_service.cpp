/*
 * Builds a service tree in a temporary directory and runs a fake session service against it.
 * ServiceRoot creates the tree and points the process-wide system layout at it until destruction,
 * so two at once would disturb each other. FakeSessionService starts the program, waits for its
 * ready file and makes the fake launchctl report its pid; finish() returns the lines it recorded.
 * run_as() and with_root() change the user for the length of one function.
 */
#include "testsupport/session_service.hpp"

#include <acl/libacl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <grp.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "qv_platform/acl.hpp"
#include "qv_platform/system_layout.hpp"
#include "qv_platform/system_layout_test_helper.hpp"
#include "testsupport/temp_dir.hpp"

namespace testsupport {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kFakeProgram = "qv-session-service";
constexpr auto kReadyLimit = 5s;

// The message comes from errno, so ok has to be the result of a call that sets it.
void must(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what + ": " + std::strerror(errno));
}

// A base whose every element up to "/" passes the launcher's walks.
bool trusted_chain(fs::path p) {
  for (;;) {
    struct stat st{};
    // Each directory must belong to root and be closed to group and other writers: 0755 passes,
    // 0775 does not. As lstat does not follow links, a symbolic link fails the directory test.
    if (::lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != 0 || (st.st_mode & 022) != 0) return false;
    auto acl = qv_platform::acl::has_extended(p);
    // An ACL that cannot be read is refused just like one that is present.
    if (!acl || *acl) return false;
    // Only "/" has no relative part, so the walk ends there, after "/" itself was checked.
    if (!p.has_relative_path()) return true;
    p = p.parent_path();
  }
}

std::optional<fs::path> trusted_base() {
  for (const char* candidate : {"/run", "/var/lib", "/"})
    if (trusted_chain(candidate)) return fs::path(candidate);
  return std::nullopt;
}

void make_dir(const fs::path& p, mode_t mode, uid_t uid = 0, gid_t gid = 0) {
  must(::mkdir(p.c_str(), mode) == 0 || errno == EEXIST, "mkdir " + p.string());
  // The umask may have cut the mode given to mkdir, and a directory that was already there kept
  // its own, so it is set again.
  must(::chmod(p.c_str(), mode) == 0, "chmod " + p.string());
  must(::chown(p.c_str(), uid, gid) == 0, "chown " + p.string());
}

void make_dirs(const fs::path& base, const fs::path& rel, mode_t mode) {
  fs::path p = base;
  // p grows by one part each time: for a/b this makes base/a and then base/a/b.
  for (const auto& part : rel) make_dir(p /= part, mode);
}

void put_file(const fs::path& p, std::string_view bytes, mode_t mode, uid_t uid = 0, gid_t gid = 0) {
  // Written beside the target and renamed over it, so a reader finds the old content or the new,
  // with owner and mode already in place.
  const fs::path tmp = p.string() + ".new";
  write_file(tmp, bytes, mode);
  must(::chown(tmp.c_str(), uid, gid) == 0, "chown " + tmp.string());
  must(::rename(tmp.c_str(), p.c_str()) == 0, "rename " + p.string());
}

std::string perms(mode_t m) {
  // Looks at the low three bits only, so the caller shifts the class it wants down: 0640 >> 3
  // gives "r--" for the group.
  return std::string(m & 4 ? "r" : "-") + (m & 2 ? "w" : "-") + (m & 1 ? "x" : "-");
}

}  // namespace

// Gives the first condition that is not met, or an empty string when the tests can run.
std::string session_service_skip_reason() {
  if (::geteuid() != 0) return "needs root: the service tree is owned by root and by a test user";
  if (!trusted_base()) return "no root-owned base directory closed to other writers";
  if (!fs::exists(test_bin_dir() / kFakeProgram)) return "the fake session service was not built";
  return {};
}

ServiceRoot::ServiceRoot() {
  const auto base = trusted_base();
  if (!base) throw std::runtime_error("no trusted base directory");
  std::string templ = (*base / "qv-session-XXXXXX").string();
  must(::mkdtemp(templ.data()) != nullptr, "mkdtemp");
  root_ = templ;
  // mkdtemp creates the directory as 0700, which would keep the enrolled user out of everything
  // below it.
  must(::chmod(root_.c_str(), 0755) == 0, "chmod root");

  const auto layout = qv_platform::SystemLayout::under(root_);
  make_dirs(root_, layout.session_service_dir.lexically_relative(root_), 0755);
  make_dirs(service_dir(), host_executable().parent_path().lexically_relative(service_dir()), 0755);
  fs::copy_file(test_bin_dir() / kFakeProgram, host_executable());
  must(::chmod(host_executable().c_str(), 0755) == 0, "chmod host executable");
  make_dirs(root_, layout.console_device.parent_path().lexically_relative(root_), 0755);
  make_dirs(root_, layout.launchctl.parent_path().lexically_relative(root_), 0755);
  make_dirs(root_, layout.ptrace_scope.parent_path().lexically_relative(root_), 0755);
  // An ordinary empty file takes the place of the console device; set_console_owner() changes its
  // owner later.
  put_file(layout.console_device, "", 0600, kEnrolledUid, kEnrolledGid);
  make_dir(root_ / "Users", 0755);
  make_dir(home(), 0755, kEnrolledUid, kEnrolledGid);
  make_dir(state_dir(), 0700, kEnrolledUid, kEnrolledGid);
  make_dir(control_dir(), 0700, kEnrolledUid, kEnrolledGid);
  make_dir(work(), 0700, kEnrolledUid, kEnrolledGid);
  qv_platform::testing::set_system_layout(layout);
  // The tree starts with a launchctl that prints nothing and fails, until a FakeSessionService
  // replaces it.
  set_launchctl("", 113);
  set_ptrace_scope("2\n");
  write_config(config());
}

ServiceRoot::~ServiceRoot() {
  // Reset before the removal, so that the layout does not point into a tree that is being deleted.
  qv_platform::testing::reset_system_layout();
  // The error code form of remove_all reports failures without throwing, as a destructor must not
  // throw.
  std::error_code ec;
  fs::remove_all(root_, ec);
}

fs::path ServiceRoot::service_dir() const { return qv_platform::SystemLayout::under(root_).session_service_dir; }
fs::path ServiceRoot::config_path() const { return service_dir() / "session-service.json"; }
fs::path ServiceRoot::host_executable() const {
  return service_dir() / "Quorvel.app/Contents/Library/LoginItems/QuorvelHost.app/Contents/MacOS/QuorvelHost";
}
fs::path ServiceRoot::home() const { return root_ / "Users/alice"; }
fs::path ServiceRoot::state_dir() const { return home() / ".quorvel"; }
fs::path ServiceRoot::control_dir() const { return state_dir() / "service-control"; }
fs::path ServiceRoot::work() const { return root_ / "work"; }

// Returns a fresh config each time, which a test can alter and pass to write_config().
qv::json::OrderedJson ServiceRoot::config() const {
  qv::json::OrderedJson c;
  c["schema_version"] = 1;
  c["enabled"] = true;
  c["audio_enabled"] = false;
  c["uid"] = kEnrolledUid;
  c["username"] = "alice";
  c["home"] = home().string();
  c["authority"] = "https://company.quorvel.example/";
  c["workspace_id"] = "ws-1";
  c["host_id"] = "host-1";
  c["fingerprint"] = std::string(64, 'a');
  c["port"] = 7443;
  c["file_root"] = (home() / "Shared").string();
  return c;
}

void ServiceRoot::write_config_text(std::string_view text) const { put_file(config_path(), text, 0644); }
void ServiceRoot::write_config(const qv::json::OrderedJson& config) const { write_config_text(config.dump()); }

void ServiceRoot::set_launchctl(std::string_view output, int status) const {
  const auto command = qv_platform::SystemLayout::under(root_).launchctl;
  // The output sits in a file of its own, so quotes or dollar signs in it are not read by the
  // shell.
  const fs::path out = command.string() + ".out";
  put_file(out, output, 0644);
  put_file(command, "#!/bin/sh\ncat '" + out.string() + "'\nexit " + std::to_string(status) + "\n", 0755);
}

void ServiceRoot::set_ptrace_scope(std::string_view value) const {
  put_file(qv_platform::SystemLayout::under(root_).ptrace_scope, value, 0644);
}

void ServiceRoot::set_console_owner(uid_t uid) const {
  const auto device = qv_platform::SystemLayout::under(root_).console_device;
  must(::chown(device.c_str(), uid, uid) == 0, "chown console");
}

// Runs fn in a forked child as the given user and brings its result back through a pipe. If the
// child fails, the result is a text that starts with "child failed", not an exception.
std::string run_as(uid_t uid, gid_t gid, const std::function<std::string()>& fn) {
  int fds[2];
  must(::pipe2(fds, O_CLOEXEC) == 0, "pipe");
  const pid_t pid = ::fork();
  must(pid >= 0, "fork");
  if (pid == 0) {
    ::close(fds[0]);
    // The groups change first and the user last, since the process may not change its groups once
    // it has given up root. The saved IDs stay 0, which is what lets with_root() become root again
    // inside fn.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, 0) != 0 || ::setresuid(uid, uid, 0) != 0) ::_exit(90);
    const std::string out = fn();
    std::string_view rest = out;
    while (!rest.empty()) {
      // A pipe may take fewer bytes than offered, so the loop goes on with the rest.
      const ssize_t n = ::write(fds[1], rest.data(), rest.size());
      if (n <= 0) ::_exit(91);
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    // No exit handlers: the child shares the test's sanitizer and gtest state.
    ::_exit(0);
  }
  ::close(fds[1]);
  // The pipe is read to its end before waitpid, because a child with more output than the pipe
  // holds would block and not exit. The end only shows because the parent has closed its own write
  // side.
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) return "child failed: status " + std::to_string(st) + " after: " + out;
  return out;
}

void with_root(const std::function<void()>& fn) {
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  // The user changes first, as it takes root to set the group.
  must(::seteuid(0) == 0 && ::setegid(0) == 0, "become root");
  fn();
  // The group goes back while the effective user is still root.
  must(::setegid(gid) == 0 && ::seteuid(uid) == 0, "return to the user");
}

bool add_acl(const fs::path& path, std::string_view entries, bool as_default) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return false;
  // An ACL text needs the three base entries too, so they are built from the present mode: 0750
  // gives u::rwx,g::r-x,o::--- ahead of the caller's entries.
  const std::string text = "u::" + perms(st.st_mode >> 6) + ",g::" + perms(st.st_mode >> 3) + ",o::" + perms(st.st_mode) +
                           "," + std::string(entries);
  acl_t acl = acl_from_text(text.c_str());
  if (!acl) return false;
  // Named entries require a mask, which acl_calc_mask adds; it takes the address because it may
  // reallocate the ACL.
  const bool ok = acl_calc_mask(&acl) == 0 &&
                  acl_set_file(path.c_str(), as_default ? ACL_TYPE_DEFAULT : ACL_TYPE_ACCESS, acl) == 0;
  acl_free(acl);
  return ok;
}

FakeSessionService::FakeSessionService(const ServiceRoot& root, const qv::json::Json& script, FakeOptions options)
    : root_(root) {
  const fs::path ready = root.work() / "ready";
  // A ready file from an earlier service would end the wait below at once, and an old record would
  // be taken for this one's.
  fs::remove(ready);
  fs::remove(root.work() / "record");
  put_file(root.work() / "script.json", script.dump(), 0644);
  qv::process::SpawnOptions opt;
  opt.program = options.program.empty() ? root.host_executable() : options.program;
  opt.args = {"--uid",    std::to_string(options.uid), "--gid",    std::to_string(kEnrolledGid),
              "--dir",    root.control_dir().string(),  "--script", (root.work() / "script.json").string(),
              "--record", (root.work() / "record").string(), "--ready", ready.string()};
  // A group of its own lets the kills with a negative pid reach processes the service has started
  // as well.
  opt.new_process_group = true;
  auto child = qv::process::spawn(opt);
  if (!child) throw std::runtime_error(child.error().to_string());
  child_ = std::move(*child);
  const auto until = std::chrono::steady_clock::now() + kReadyLimit;
  while (!fs::exists(ready)) {
    if (std::chrono::steady_clock::now() > until) throw std::runtime_error("the fake session service did not start");
    std::this_thread::sleep_for(5ms);
  }
  pid_ = static_cast<pid_t>(std::stol(read_file(ready)));
  // From here the fake launchctl reports the service as running under the pid from the ready file.
  root.set_launchctl("system/app.quorvel.session-host = {\n\tactive count = 1\n\tstate = running\n\tpid = " +
                     std::to_string(pid_) + "\n}\n");
}

FakeSessionService::~FakeSessionService() {
  if (child_.running()) {
    ::kill(-child_.pid(), SIGKILL);
    (void)child_.wait();
  }
}

std::vector<std::string> FakeSessionService::finish(std::chrono::milliseconds limit) {
  // The service gets limit to end by itself, and then its whole group is killed. The record is
  // read only afterwards, when the service has stopped writing to it.
  if (child_.running()) {
    auto ended = child_.wait_for(limit);
    if (!ended || !*ended) {
      ::kill(-child_.pid(), SIGKILL);
      (void)child_.wait();
    }
  }
  std::vector<std::string> lines;
  std::istringstream in(read_file(root_.work() / "record"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace testsupport
