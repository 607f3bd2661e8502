// Stand-ins for the types of modules not built yet (signalling, account, Team
// directory, host control). The shell only carries, stores and compares them.
// Each block names the real type: when that module lands, point the alias at it
// and delete the block. They live in their own namespace so that a stand-in and
// the real type can never meet in one program under the same name.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "qv_stream/host_approval.hpp"

namespace qv_launcher {
namespace stand_in {

// ---- qv_signal::HostInfo ----
struct HostInfo {
  std::string name;
  std::string media_addr;
  std::string fingerprint;
};

// ---- qv_signal::login::AccountTeam, AccountProfile ----
struct AccountTeam {
  std::string id;
  std::string name;
  std::string role;
  bool operator==(const AccountTeam&) const = default;
};
struct AccountProfile {
  bool signed_in = false;
  std::string email;
  std::string role;
  std::vector<AccountTeam> companies;
};

// ---- qv_stream::team_directory::Workspace, Host ----
struct Workspace {
  std::string id;
  std::string name;
  bool guest = false;
};
struct TeamHost {
  std::string id;
  std::string name;
};

// ---- qv_stream::launcher::Dial, Unapproved ----
struct Dial {
  struct ByName { std::string host; };
  struct ByAddress { std::string address; std::string fingerprint; };
  struct Team { std::string workspace; std::string host; };
  std::variant<ByName, ByAddress, Team> target;
};
struct Unapproved {
  std::string name;
  std::string address;
  std::string fingerprint;  // 64 lower-case hexadecimal characters
  bool first_seen = false;
};

// ---- qv_stream::team_enrollment::EnrollmentCancellation ----
class EnrollmentCancellation {
 public:
  void cancel() { cancelled_.store(true); }
  bool cancelled() const { return cancelled_.load(); }

 private:
  std::atomic<bool> cancelled_{false};
};

// ---- qv_stream::team_host::ManagedHostChild ----
// Dropping it stops the host it owns; the stand-in runs `stop` in its place.
class ManagedHostChild {
 public:
  ManagedHostChild(int pid, std::function<void()> stop) : pid_(pid), stop_(std::move(stop)) {}
  ManagedHostChild(ManagedHostChild&& o) noexcept : pid_(o.pid_), stop_(std::exchange(o.stop_, nullptr)) {}
  ManagedHostChild& operator=(ManagedHostChild&&) = delete;
  ManagedHostChild(const ManagedHostChild&) = delete;
  ~ManagedHostChild() {
    if (stop_) stop_();
  }
  int id() const { return pid_; }

 private:
  int pid_;
  std::function<void()> stop_;
};

// ---- viewer_launch::ViewerChild, ReapedViewers ----
struct ViewerChild {
  int pid = 0;
  std::optional<std::pair<std::string, std::string>> team_target;  // (workspace, host)
};
struct ReapedViewers {
  std::vector<std::pair<std::string, std::string>> team_targets;  // distinct (workspace, host)
  bool any_failed = false;
};

}  // namespace stand_in

using HostInfo = stand_in::HostInfo;
using AccountTeam = stand_in::AccountTeam;
using AccountProfile = stand_in::AccountProfile;
using Workspace = stand_in::Workspace;
using TeamHost = stand_in::TeamHost;
using Dial = stand_in::Dial;
using Unapproved = stand_in::Unapproved;
using ApprovalSnapshot = qv_stream::host_approval::Snapshot;
using EnrollmentCancellation = stand_in::EnrollmentCancellation;
using ManagedHostChild = stand_in::ManagedHostChild;
using ViewerChild = stand_in::ViewerChild;
using ReapedViewers = stand_in::ReapedViewers;

}  // namespace qv_launcher
