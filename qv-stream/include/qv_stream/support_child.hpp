// The support children: one child process per side of a one-time support session (the
// host program for this computer, "qv-client" for a partner ID), given one
// launch-configuration line on standard input and read for "QUORVEL_SUPPORT_EVENT "
// lines on standard output by one reader thread per child.
// Thread contract: a SupportChild is owned by one thread at a time and may move between
// threads; it owns its reader thread. Its process handle is shared (behind its own
// mutex) with the host-child registry and the reaper, and a viewer child's audit with
// its reader. Lock order: process before audit. Every child started is reaped on every
// path: by its handle when it is stopped, else by a reaper of the background owner
// (qv_stream/owned_thread.hpp), which also takes over the reader of a child left running.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "qv/channel.hpp"
#include "qv/error.hpp"
#include "qv/process.hpp"
#include "qv_stream/owned_thread.hpp"
#include "qv_stream/support_auth.hpp"
#include "qv_stream/support_event.hpp"
#include "qv_stream/support_lifecycle.hpp"

namespace qv_stream::support_runtime {

using namespace std::chrono_literals;

inline constexpr std::string_view kSupportEventPrefix = "QUORVEL_SUPPORT_EVENT ";
// Every host or viewer executable able to run one-time support sessions carries these
// 47 bytes somewhere in its file.
inline constexpr std::string_view kSupportCapabilityMarker = "QUORVEL_SUPPORT_GATE/one-time-support/v1/9c3e1a";
static_assert(kSupportCapabilityMarker.size() == 47);
inline constexpr std::uint64_t kMaxSupportExecutableBytes = 1ull << 30;
inline constexpr std::string_view kViewerProgram = "qv-client";
inline constexpr std::string_view kStartupTraceVariable = "QV_STARTUP_TRACE";
// How often the reaper of a child left running looks whether it has ended.
inline constexpr auto kReapPoll = 200ms;

// What a support child needs to start. The password and the viewer credential are
// wiped when it is dropped; the authority and the partner ID are not secret.
struct LaunchConfig {
  std::string authority;
  std::optional<std::string> public_id;  // the partner's support ID (viewer side)
  support_auth::Secret password;
  std::optional<support_auth::Secret> viewer_token;  // viewer side only
  bool require_approval = false;                      // host side
  bool relay_only = false;                            // viewer side only

  // The compact JSON object with the keys in their fixed order, built without copies
  // outside the Secret; fails only for text that is not UTF-8.
  qv::Result<support_auth::Secret> to_json() const;
  // The same and a line feed: what the child reads from its standard input.
  qv::Result<support_auth::Secret> to_line() const;

 private:
  qv::Result<support_auth::Secret> serialize(bool line) const;
};

// The start-up phases of a support connection, in order; the launcher itself times
// only the first two.
enum class StartupPhase : std::uint8_t {
  BinaryVerification,
  SpawnAndConfigPipe,
  DirectBind,
  RelayBind,
  StartPost,
  ChallengeWait,
  EndpointChallengeWait,
  DescriptorWait,
  DirectDial,
  RelayDial,
  FinalAdmission,
};
std::string_view name(StartupPhase phase);  // "spawn_and_config_pipe"

// Where a child's lifecycle records go: the lifecycle log, or a test's collector.
using LifecycleSink = std::function<void(const LifecycleRecord&)>;

// Times one phase while tracing is on: `complete` reports it finished; dropping it
// unfinished reports it not completed. Without tracing nothing is written.
class StartupPhaseTrace {
 public:
  StartupPhaseTrace(StartupPhase phase, bool tracing, LifecycleSink sink);
  StartupPhaseTrace(StartupPhaseTrace&& o) noexcept;
  StartupPhaseTrace& operator=(StartupPhaseTrace&&) = delete;
  ~StartupPhaseTrace();
  void complete() &&;

 private:
  void report(bool completed);
  std::optional<std::chrono::steady_clock::time_point> start_;
  StartupPhase phase_;
  LifecycleSink sink_;
};

// A viewer child's record of how it went, shared by its handle and its reader.
struct ViewerChildAudit {
  struct Exit {
    std::optional<std::int32_t> code;    // exited by itself
    std::optional<std::int32_t> signal;  // ended by a signal
    bool success = false;                // raw wait status zero
  };
  std::mutex mu;
  // Constant after construction
  std::chrono::steady_clock::time_point start;
  LifecycleSink sink;
  // Guarded by mu
  std::optional<Exit> exit;
  std::optional<ViewerTerminalAudit> terminal;
  bool connected_seen = false;
  bool stop_requested = false;  // a stop had to kill the child (sticky)
  std::optional<ViewerStopReason> stop_reason;  // the first one given while it ran
  bool output_ended = false;
  bool exit_line_written = false;
};

// The process of a support child, shared by its owner, the host-child registry and
// the reaper.
struct SupportProcess {
  explicit SupportProcess(qv::process::Child c) : pid(c.pid()), child(std::move(c)) {}
  const pid_t pid;
  std::mutex mu;
  qv::process::Child child;  // Guarded by mu
};

// The host-side children started by `spawn`, so the owned-host logic finds the password
// host that holds the capture lock. Entries stay until their owner prunes them.
struct HostChildRegistry {
  std::mutex mu;
  std::vector<std::weak_ptr<SupportProcess>> entries;  // Guarded by mu
};
inline HostChildRegistry PASSWORD_HOST_CHILDREN;

class SupportChild {
 public:
  SupportChild(SupportChild&&) noexcept;
  SupportChild& operator=(SupportChild&&) = delete;
  SupportChild(const SupportChild&) = delete;
  // A viewer child neither released nor retained is stopped ("owner_dropped") and its
  // reader joined; any other child only loses its standard input, and its reader and a
  // reaper go to the background owner until it ends by itself.
  ~SupportChild();

  pid_t id() const { return process_->pid; }
  bool host() const { return host_; }
  const std::shared_ptr<SupportProcess>& process() const { return process_; }

  // The child's events; the reader's end goes when the child's output ends.
  qv::Receiver<SupportEvent>& events() { return events_; }
  // Moves the events out (to a forwarder); the child keeps an empty receiver.
  qv::Receiver<SupportEvent> take_events();

  // The exit status once the child has ended (recorded in the audit), none while it runs.
  qv::Result<std::optional<qv::process::ExitStatus>> try_wait();
  // Closes standard input; a child still running is killed and waited for, and the
  // first reason given while it ran is kept.
  void stop_for(ViewerStopReason reason);

  // The attended window's hold on the child: once `token` is stopped, a dropped viewer
  // child is left running and reaped later.
  void retain_while(std::stop_token token) { retain_ = std::move(token); }
  // Handed on (to the company-host enrollment): its standard input closes, so it ends
  // by itself, and dropping the handle no longer stops it.
  void release() {
    released_ = true;
    in_.reset();
  }

 private:
  friend qv::Result<SupportChild> spawn_from(const std::filesystem::path&, LaunchConfig, bool, LifecycleSink);
  SupportChild(qv::Receiver<SupportEvent> events, std::shared_ptr<SupportProcess> process,
               std::shared_ptr<ViewerChildAudit> audit, qv::Fd in, bool host, OwnedThread reader);
  void record_exit(const qv::process::ExitStatus& status, bool stop_requested);

  qv::Receiver<SupportEvent> events_;
  std::shared_ptr<SupportProcess> process_;
  std::shared_ptr<ViewerChildAudit> audit_;  // viewer children only
  std::stop_token retain_;  // none: never retained
  qv::Fd in_;
  bool host_ = false;
  bool released_ = false;
  OwnedThread reader_;  // the sending end of events_
};

// Starts a support child from the executable beside the running launcher: the host
// side (`host` true) or the viewer side. Viewer children report to the lifecycle log.
qv::Result<SupportChild> spawn(LaunchConfig config, bool host);
qv::Result<SupportChild> spawn_viewer(LaunchConfig config);
// The same for a launcher at `launcher`, with the records going to `sink`.
qv::Result<SupportChild> spawn_from(const std::filesystem::path& launcher, LaunchConfig config, bool host,
                                    LifecycleSink sink);

// Whether the executable carries kSupportCapabilityMarker, read in 64 KiB steps with the
// marker's length less one carried over, never whole.
qv::Status check_support_executable(const std::filesystem::path& executable);

}  // namespace qv_stream::support_runtime
