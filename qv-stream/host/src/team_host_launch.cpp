/*
 * Starts the host program as a child of this launcher and owns it until it ends or is let go. A
 * launch checks the enrollment policy, checks that no live process holds the capture lock,
 * verifies the executable, repeats the lock check, then spawns the host and registers a controller
 * for its pipes. The resulting ManagedHostChild can be stopped explicitly; dropping it asks the
 * host to end and leaves the waiting to a background thread. ManagedHostRunGuard is a separate
 * lock that the launch functions do not take themselves, so a caller that must exclude a
 * concurrent startup has to hold one around them.
 */
#include "qv_stream/team_host_launch.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "qv_platform/proc_path.hpp"
#include "qv_stream/configdir.hpp"
#include "qv_stream/hostlock.hpp"
#include "qv_stream/managed_session.hpp"
#include "qv_stream/owned_thread.hpp"
#include "qv_stream/team_host_verify.hpp"

namespace qv_stream::team_host {

namespace pf = qv::private_file;

namespace {

constexpr std::string_view kRunLockName = ".managed-host-run.lock";
constexpr auto kStopPoll = std::chrono::milliseconds(10);
// How often the reaper of a dropped host looks whether it has ended.
constexpr auto kReapPoll = std::chrono::milliseconds(100);
// "managed-host-reaper" cut to the 15 bytes a Linux thread name holds.
constexpr const char* kReaperThreadName = "mgd-host-reaper";

// Appended for managed and personal hosts alike, because start_host connects both kinds through
// pipes whose end tells the host to finish.
const std::vector<std::string> kLifetimeArgs{"--capture", "--launcher-lifetime-pipe"};

// Gives an unparsable pid and an out-of-range one the same message, keeping the parse error
// underneath when there is one.
qv::Error invalid_pid(std::optional<qv::Error> cause = std::nullopt) {
  constexpr const char* kText = "capture lock contains an invalid process id";
  return cause ? std::move(*cause).context(kText) : qv::Error(kText);
}

// Starts the host with both pipes and hands them to a new attached controller. If the
// controller cannot be registered, the dropped Child still closes the pipes (the host
// sees its lifetime pipe end) and reaps the process.
qv::Result<ManagedHostChild> start_host(const fs::path& host, std::vector<std::string> args, const char* what) {
  // Input and output are pipes for the controller, while error output stays on the launcher's own
  // stream.
  qv::process::SpawnOptions opt{.program = host,
                                .args = std::move(args),
                                .in = qv::process::Stdio::Pipe,
                                .out = qv::process::Stdio::Pipe,
                                .err = qv::process::Stdio::Inherit};
  auto child = qv::process::spawn(opt);
  if (!child) return qv::fail(std::move(child.error()).context(std::string(what) + " " + host.string()));
  auto controller = support_runtime::register_attended_child(*child);
  if (!controller) return std::unexpected(controller.error());
  return ManagedHostChild(std::move(*child), std::move(*controller));
}

}  // namespace

// ---- the capture lock ----

qv::Result<std::optional<std::uint32_t>> capture_owner_at(const fs::path& lock) {
  // Three outcomes: a pid means a live owner, an empty optional means the lock is absent or left
  // over from an ended process, and an error means ownership could not be determined. An error
  // must not be treated as a free lock.
  struct stat st{};
  // lstat does not follow links, so a dangling symlink is not mistaken for a missing lock; it goes
  // on to the file checks in the read below.
  if (::lstat(lock.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::optional<std::uint32_t>{};
    return qv::fail(qv::Error::from_errno(errno, lock.string()).context("inspect " + lock.string()));
  }
  auto text = read_regular_bounded(lock, kMaxCaptureLockBytes, RegularFilePolicy::OwnedByUser);
  if (!text) return std::unexpected(text.error());
  const auto pid = hostlock::parse_lock_pid(*text);
  if (!pid) return qv::fail(invalid_pid(qv::Error("invalid digit found in string")));
  // Must come before kill: pid 0 addresses the caller's own process group and -1 every process it
  // may signal, so either could look like a running owner.
  if (*pid <= 0) return qv::fail(invalid_pid());
  // Signal 0 delivers nothing and only tests for existence. EPERM still proves the process exists,
  // under a user we may not signal. If the lock says 4321 and that process has ended, ESRCH makes
  // the result empty.
  if (::kill(*pid, 0) == 0 || errno == EPERM) return std::optional<std::uint32_t>(static_cast<std::uint32_t>(*pid));
  if (errno == ESRCH) return std::optional<std::uint32_t>{};
  return qv::fail(qv::Error::from_errno(errno, "signal 0").context("check whether the capture owner is running"));
}

qv::Result<std::optional<std::uint32_t>> capture_owner() {
  const auto lock = hostlock::lock_path();
  if (!lock) return qv::fail("capture lock path is unavailable");
  return capture_owner_at(*lock);
}

// Only looks and reserves nothing, so the answer can be out of date as soon as it returns. That is
// why the launch functions call it twice.
qv::Status ensure_capture_lock_clear() {
  auto owner = capture_owner();
  if (!owner) return std::unexpected(owner.error());
  // The outer dereference chain goes through the Result and then the optional, to reach the pid
  // itself.
  if (*owner) return qv::fail("host process " + std::to_string(**owner) + " is already running");
  return {};
}

// ---- the run lock ----

qv::Result<ManagedHostRunGuard> ManagedHostRunGuard::acquire_at(const fs::path& dir) {
  // Creates the directory if needed, but only its last component, so the parent must already
  // exist. An existing one must be a real directory, owned by the effective user and closed to
  // writes by others, since whoever can write there could replace the lock file.
  struct stat st{};
  if (::lstat(dir.c_str(), &st) != 0) {
    if (errno != ENOENT) return qv::fail(qv::Error::from_errno(errno, dir.string()).context("inspect " + dir.string()));
    if (::mkdir(dir.c_str(), 0700) != 0) return qv::fail_errno(errno, "create " + dir.string());
  } else if (!S_ISDIR(st.st_mode)) {
    return qv::fail("managed host state directory must be a real directory");
  } else if (st.st_uid != ::geteuid() || (st.st_mode & 022)) {
    return qv::fail("managed host state directory must be owned by this user and not writable by group or others");
  }
  const fs::path path = dir / kRunLockName;
  // The lock is only tried, not waited for. The callback validates the stat of the opened file, so
  // the check applies to the file being locked and not to whatever the path names at another
  // moment.
  auto lock = pf::FileLock::try_acquire(path, [&](const struct stat& opened) {
    return validate_regular(opened.st_mode, opened.st_uid, path, RegularFilePolicy::PrivateToUser);
  });
  if (lock) return ManagedHostRunGuard(std::move(*lock));
  const auto* failure = lock.error().find<pf::FileLock::Failure>();
  if (failure && failure->step == pf::FileLock::Step::Open)
    return qv::fail(std::move(lock.error()).context("open managed host run lock " + path.string()));
  // WouldBlock means someone else holds the lock, an ordinary condition with its own message.
  // Other failures of this step keep their cause.
  if (failure && failure->step == pf::FileLock::Step::Lock) {
    if (lock.error().kind() == qv::IoKind::WouldBlock)
      return qv::fail("another managed host startup or enrollment is already in progress");
    return qv::fail(std::move(lock.error()).context("lock managed host runtime"));
  }
  return std::unexpected(lock.error());
}

// Without a profile override one lock is enough. With one, two are taken, and the guard returned
// owns both.
qv::Result<ManagedHostRunGuard> ManagedHostRunGuard::acquire() {
  const auto runtime = hostlock::session_dir();
  if (!runtime) return qv::fail("managed host state directory is unavailable");
  auto root = configdir::profile_root();
  if (!root) return std::unexpected(root.error());
  if (!*root) return acquire_at(*runtime);
  // Under a profile override the physical capture lock's directory is shared with
  // hosts of every profile, so its run lock is taken too (always second).
  const auto lock = hostlock::lock_path();
  if (!lock) return qv::fail("physical capture lock directory is unavailable");
  if (!lock->has_parent_path()) return qv::fail("physical capture lock has no parent");
  auto first = acquire_at(*runtime);
  if (!first) return first;
  auto second = acquire_at(lock->parent_path());
  if (!second) return second;  // `first` is released on the way out
  // Stored inside the first guard so that the caller has a single object to hold and both locks
  // last equally long.
  first->nested_ = std::make_unique<ManagedHostRunGuard>(std::move(*second));
  return first;
}

// ---- the owned host ----

ManagedHostChild::ManagedHostChild(qv::process::Child child,
                                   std::optional<support_runtime::AttachedHostRegistration> controller)
    : child_(std::move(child)), pid_(child_.pid()), controller_(std::move(controller)) {}

// The pid marks ownership: -1 makes release() on the source do nothing. The optional is reset
// explicitly because moving from an engaged optional leaves it engaged, with a moved-from
// registration inside.
ManagedHostChild::ManagedHostChild(ManagedHostChild&& o) noexcept
    : child_(std::move(o.child_)), pid_(std::exchange(o.pid_, -1)), controller_(std::move(o.controller_)) {
  o.controller_.reset();
}

// The host held so far is released first; overwriting child_ directly would skip the stop request
// and the background reaping.
ManagedHostChild& ManagedHostChild::operator=(ManagedHostChild&& o) noexcept {
  if (this != &o) {
    release();
    child_ = std::move(o.child_);
    pid_ = std::exchange(o.pid_, -1);
    controller_ = std::move(o.controller_);
    o.controller_.reset();
  }
  return *this;
}

ManagedHostChild::~ManagedHostChild() { release(); }

// Asks the host to end without waiting for it, so destruction does not block on a slow shutdown.
// Clearing the pid first makes a second call harmless. The stop request works through child_,
// which therefore must not be moved into the thread until afterwards.
void ManagedHostChild::release() {
  if (pid_ <= 0) return;
  pid_ = -1;
  if (controller_ && controller_->controller()) {
    controller_->controller()->close();  // the host sees its lifetime pipe end
  } else {
    (void)request_stop();
  }
  controller_.reset();
  // Without a thread the Child's own destructor hands the process to its reaper.
  (void)background::start([child = std::move(child_)](std::stop_token stop) mutable {
    ::pthread_setname_np(::pthread_self(), kReaperThreadName);
    // Polls about every 100 ms and ends when the host has exited, when its status cannot be read,
    // or when the background threads are told to stop. In the last case the host may still be
    // running as the captured Child is destroyed.
    for (;;) {
      auto status = child.try_wait();
      if (!status || *status) return;
      if (stopped_within(stop, kReapPoll)) return;
    }
  });
}

qv::Result<std::optional<qv::process::ExitStatus>> ManagedHostChild::try_wait() { return child_.try_wait(); }

// Sends SIGTERM and returns at once. A host that has already exited counts as success, whether
// that shows in try_wait or as ESRCH from the signal.
qv::Status ManagedHostChild::request_stop() {
  auto exited = child_.try_wait();
  if (!exited) return std::unexpected(exited.error());
  if (*exited) return {};
  auto sent = child_.kill(SIGTERM);
  if (!sent) {
    const auto* io = sent.error().find<qv::IoError>();
    if (io && io->os_errno == ESRCH) return {};
  }
  return sent;
}

// An empty optional means the host was still running at the deadline. It stays owned and is not
// killed, so the caller decides what comes next. A zero timeout still sends the request and checks
// the status once.
qv::Result<std::optional<qv::process::ExitStatus>> ManagedHostChild::stop_owned(std::chrono::milliseconds timeout) {
  if (auto sent = request_stop(); !sent) return std::unexpected(sent.error());
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto status = child_.try_wait();
    if (!status || *status) return status;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return std::optional<qv::process::ExitStatus>{};
    // Never sleeps past the deadline: a 25 ms timeout gives waits of about 10, 10 and 5 ms. The
    // status is read again after the last wait, so an exit during it is still noticed.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(deadline - now, kStopPoll));
  }
}

qv::Result<ManagedHostChild> launch_managed_host() {
  auto launcher = qv_platform::current_executable();
  if (!launcher) return qv::fail(std::move(launcher.error()).context("locate the running launcher"));
  return launch_managed_host_from(*launcher);
}

// Requires an enrollment policy, the opposite of the personal launch. The cheap checks come first,
// so an unenrolled machine or a busy lock is reported without waiting for verification.
qv::Result<ManagedHostChild> launch_managed_host_from(const fs::path& launcher) {
  auto policy = managed_session::load_host_policy();
  if (!policy) return std::unexpected(policy.error());
  if (!*policy) return qv::fail("this machine is not enrolled as a managed host");
  if (auto clear = ensure_capture_lock_clear(); !clear) return std::unexpected(clear.error());
  auto host = verify_between_snapshots(launcher, "managed host executable changed during validation");
  if (!host) return std::unexpected(host.error());
  // Checked again right before the start: verification takes seconds.
  if (auto clear = ensure_capture_lock_clear(); !clear) return std::unexpected(clear.error());
  std::vector<std::string> args{"--require-managed-host"};
  args.insert(args.end(), kLifetimeArgs.begin(), kLifetimeArgs.end());
  return start_host(*host, std::move(args), "start managed host");
}

// Refuses when a managed policy exists, so a personal host cannot be used beside company
// enrollment. The caller's arguments stay in front, followed by the personal-host flag and the
// lifetime arguments.
qv::Result<ManagedHostChild> launch_personal_host_from(const fs::path& launcher, std::vector<std::string> args) {
  auto policy = managed_session::load_host_policy();
  if (!policy) return std::unexpected(policy.error());
  if (*policy) return qv::fail("this computer has a managed Host policy; remove it with the company controls first");
  if (auto clear = ensure_capture_lock_clear(); !clear) return std::unexpected(clear.error());
  auto host = verify_between_snapshots(launcher, "Host executable changed during validation");
  if (!host) return std::unexpected(host.error());
  // The first check may be stale by now, because another host can have started while the
  // executable was being verified.
  if (auto clear = ensure_capture_lock_clear(); !clear) return std::unexpected(clear.error());
  args.push_back("--require-personal-host");
  args.insert(args.end(), kLifetimeArgs.begin(), kLifetimeArgs.end());
  return start_host(*host, std::move(args), "start Personal Host");
}

qv::Result<ManagedHostChild> launch_personal_host_with_args(std::vector<std::string> args) {
  auto launcher = qv_platform::current_executable();
  if (!launcher) return qv::fail(std::move(launcher.error()).context("locate the running launcher"));
  return launch_personal_host_from(*launcher, std::move(args));
}

}  // namespace qv_stream::team_host
