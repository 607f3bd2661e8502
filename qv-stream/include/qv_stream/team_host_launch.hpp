// Starting the host program as a child of the launcher (company host or Personal
// Host) after proving it compatible, owning and stopping it; the strict reader of the
// capture lock every host start and enrollment consults; and the run lock that
// serialises enrollment and registration reset.
// Launches block their (job) thread for the verification. A ManagedHostChild is used by
// one thread at a time and may move between threads; dropping it always ends in the
// host being cut off or signalled, then reaped by a thread of the background owner
// (qv_stream/owned_thread.hpp).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qv/error.hpp"
#include "qv/private_file.hpp"
#include "qv/process.hpp"
#include "qv_stream/attached_controller.hpp"

namespace qv_stream::team_host {

namespace fs = std::filesystem;

inline constexpr std::size_t kMaxCaptureLockBytes = 32;

// ---- the capture lock, strictly ----

// The pid the lock names when that process runs; none without a lock file or for a
// vanished process. A link, a foreign or oversized file, or an id of 0 or below is an
// error. Never deletes the lock.
qv::Result<std::optional<std::uint32_t>> capture_owner_at(const fs::path& lock);
qv::Result<std::optional<std::uint32_t>> capture_owner();
// Fails with "host process {pid} is already running" while a host holds the lock.
qv::Status ensure_capture_lock_clear();

// ---- the run lock ----

// An exclusive, never-waiting flock on ".managed-host-run.lock", held by an enrollment
// or a registration reset. Released when dropped (the nested one too).
class ManagedHostRunGuard {
 public:
  // The lock in `dir`, which is created 0700 when missing (its parent must exist).
  static qv::Result<ManagedHostRunGuard> acquire_at(const fs::path& dir);
  // The lock in the host runtime directory and, under a profile override, also the
  // one beside the physical capture lock (taken second).
  static qv::Result<ManagedHostRunGuard> acquire();

  ManagedHostRunGuard(ManagedHostRunGuard&&) noexcept = default;
  ManagedHostRunGuard& operator=(ManagedHostRunGuard&&) noexcept = default;

 private:
  explicit ManagedHostRunGuard(qv::private_file::FileLock lock) : lock_(std::move(lock)) {}
  qv::private_file::FileLock lock_;
  std::unique_ptr<ManagedHostRunGuard> nested_;
};

// ---- the owned host ----

class ManagedHostChild {
 public:
  ManagedHostChild(qv::process::Child child, std::optional<support_runtime::AttachedHostRegistration> controller);
  ManagedHostChild(ManagedHostChild&& o) noexcept;
  ManagedHostChild& operator=(ManagedHostChild&& o) noexcept;
  // With a controller: closes it (the host's lifetime pipe ends; no signal). Without:
  // SIGTERM. Then a reaper in the background owner waits for the process; stopped (at
  // quit), it leaves the process to the handle's own reaping.
  ~ManagedHostChild();

  pid_t id() const { return pid_; }
  qv::Result<std::optional<qv::process::ExitStatus>> try_wait();
  // SIGTERM unless the child already exited.
  qv::Status request_stop();
  // request_stop, then waits up to `timeout`; none while it still runs (the handle
  // stays valid and owned).
  qv::Result<std::optional<qv::process::ExitStatus>> stop_owned(std::chrono::milliseconds timeout);

 private:
  void release();
  qv::process::Child child_;
  pid_t pid_ = -1;
  std::optional<support_runtime::AttachedHostRegistration> controller_;
};

// The company host ("--require-managed-host", "--capture", "--launcher-lifetime-pipe")
// beside the running launcher; requires a company host policy.
qv::Result<ManagedHostChild> launch_managed_host();
qv::Result<ManagedHostChild> launch_managed_host_from(const fs::path& launcher);
// The Personal Host with `args` then "--require-personal-host", "--capture",
// "--launcher-lifetime-pipe"; refused while a company host policy exists.
qv::Result<ManagedHostChild> launch_personal_host_from(const fs::path& launcher, std::vector<std::string> args);
qv::Result<ManagedHostChild> launch_personal_host_with_args(std::vector<std::string> args);

}  // namespace qv_stream::team_host
