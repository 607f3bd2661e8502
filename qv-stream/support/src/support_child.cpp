/*
 * Starts a support host or viewer as a child process and follows it to its end. spawn_from checks
 * the configuration and the executable, starts the child, writes the configuration to its standard
 * input as one line, and starts a thread that turns marked output lines into events. The input
 * pipe then stays open, and closing it is the child's cue to end. For viewers, the owner and the
 * reader thread share a ViewerChildAudit; the exit record is written once both the exit status and
 * the end of output are known, by whichever side comes second.
 */
#include "qv_stream/support_child.hpp"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cassert>
#include <cstdlib>
#include <system_error>

#include "qv/fd.hpp"
#include "qv/text.hpp"
#include "qv_platform/proc_path.hpp"
#include "qv_stream/host_runtime_files.hpp"
#include "qv_stream/managed_session.hpp"
#include "qv_stream/support_directory.hpp"
#include "qv_stream/support_lines.hpp"
#include "qv_stream/team_host_launch.hpp"
#include "qv_stream/team_host_verify.hpp"

namespace qv_stream::support_runtime {

namespace fs = std::filesystem;
using qv::process::ExitStatus;
using support_auth::Secret;

namespace {

constexpr std::size_t kScanStep = 64 * 1024;
// One byte less than the marker is the longest piece of it that can end a read without being a
// whole match.
constexpr std::size_t kMarkerCarry = kSupportCapabilityMarker.size() - 1;
constexpr std::size_t kViewerTokenChars = 64;

// name() indexes this table with the enum's value, so the order here must follow StartupPhase.
constexpr std::array<std::string_view, 11> kPhaseNames{
    "binary_verification", "spawn_and_config_pipe", "direct_bind",   "relay_bind", "start_post", "challenge_wait",
    "endpoint_challenge_wait", "descriptor_wait",  "direct_dial", "relay_dial", "final_admission",
};
// Missing initializers would leave empty names at the end of the array, so a list that is too
// short fails to compile.
static_assert(!kPhaseNames.back().empty());

constexpr std::string_view kUpdateRequired =
    "Quorvel 업데이트가 필요합니다. 일회성 접속을 지원하지 않는 실행 파일입니다.";
constexpr std::string_view kTeamSupportRefused = "팀 장비의 외부 지원은 아직 허용되지 않았습니다.";

std::uint64_t millis_since(std::chrono::steady_clock::time_point start) {
  const auto d = std::chrono::steady_clock::now() - start;
  // Clamped at zero, since a negative count would turn into a huge unsigned one.
  return d.count() < 0 ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// ---- the launch-configuration line ----

// The two-character escape of a byte that has one, else 0.
char short_escape(unsigned char c) {
  switch (c) {
    case '"': return '"';
    case '\\': return '\\';
    case '\b': return 'b';
    case '\f': return 'f';
    case '\n': return 'n';
    case '\r': return 'r';
    case '\t': return 't';
    default: return 0;
  }
}

// Must count exactly what append_quoted writes, because the reservation in serialize() rests on
// it. For the three bytes a, quote and newline it gives 2 + 1 + 2 + 2 = 7; a control byte without
// a short escape takes 6.
std::size_t quoted_size(std::string_view s) {
  std::size_t n = 2;
  for (unsigned char c : s) n += short_escape(c) ? 2 : c < 0x20 ? 6 : 1;
  return n;
}

void append_quoted(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  // Read as unsigned, so bytes from 0x80 up do not look like control characters and UTF-8
  // sequences pass through unchanged.
  for (unsigned char c : s) {
    if (const char e = short_escape(c)) {
      out += '\\';
      out += e;
    } else if (c < 0x20) {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

bool hex_token(std::string_view t) {
  if (t.size() != kViewerTokenChars) return false;
  for (char c : t)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

// ---- records ----

void write_viewer_exit(const ViewerChildAudit& a) {
  // Call this only once the exit is set, because it is dereferenced below without a check. Callers
  // claim exit_line_written under the lock and call this after letting it go, so the sink does not
  // run with the lock held.
  if (!a.sink) return;
  a.sink(ViewerExitRecord{.at_ms = host_actions::now_ms(),
                          .elapsed_ms = millis_since(a.start),
                          .success = a.exit->success,
                          .exit_code = a.exit->code,
                          .signal = a.exit->signal,
                          .stop_requested = a.stop_requested,
                          .stop_reason = a.stop_reason,
                          .connected_seen = a.connected_seen,
                          .terminal = a.terminal});
}

// The reader's view of a terminal event: a later plain "failed" or "stopped" never
// hides a coded failure, and "stopped" never hides a failure.
void audit_event(ViewerChildAudit& a, const SupportEvent& e) {
  if (e.get<SupportEvent::Connected>()) {
    a.connected_seen = true;
  } else if (e.get<SupportEvent::Stopped>()) {
    if (!a.terminal) a.terminal = ViewerTerminalAudit{ViewerTerminalAudit::Stopped{}};
  } else if (e.get<SupportEvent::Failed>()) {
    if (!a.terminal || a.terminal->get<ViewerTerminalAudit::Stopped>() || a.terminal->get<ViewerTerminalAudit::Failed>())
      a.terminal = ViewerTerminalAudit{ViewerTerminalAudit::Failed{}};
  } else if (const auto* s = e.get<SupportEvent::StartupFailed>()) {
    // Coded failures overwrite whatever is there, so the latest one stands. StartupFailed, then
    // Failed, then Stopped still leaves StartupFailed.
    a.terminal = ViewerTerminalAudit{ViewerTerminalAudit::StartupFailed{s->code}};
  } else if (const auto* r = e.get<SupportEvent::RuntimeFailed>()) {
    a.terminal = ViewerTerminalAudit{ViewerTerminalAudit::RuntimeFailed{r->phase, r->code}};
  }
}

// ---- the reader ----

void read_events(qv::Sender<SupportEvent> sender, qv::Fd out, std::shared_ptr<ViewerChildAudit> audit,
                 std::stop_token stop) {
  read_lines(out.get(), std::move(stop), [&](std::string_view line) {
    if (!line.starts_with(kSupportEventPrefix)) return true;  // the child's own output
    auto event = SupportEvent::parse(line.substr(kSupportEventPrefix.size()));
    // A marked line that does not parse is skipped, so one bad line does not cut off the events
    // after it.
    if (!event) return true;
    if (audit) {
      // The audit is updated before the event is sent, so a terminal event reaches the exit record
      // even when the receiver has gone.
      std::lock_guard lock(audit->mu);
      audit_event(*audit, *event);
    }
    return sender.send(std::move(*event));  // nobody listens any more: stop reading
  });
  if (audit) {
    bool write = false;
    {
      std::lock_guard lock(audit->mu);
      audit->output_ended = true;
      // Counterpart of the check in record_exit(). Each side stores its own half and looks for the
      // other's under the same lock, so exactly one of them finds both and claims the write.
      if (audit->exit && !audit->exit_line_written) write = audit->exit_line_written = true;
    }
    if (write) write_viewer_exit(*audit);
  }
  // The output closes, then the sender goes: the owner sees the end after the last event.
  out.reset();
}

// Polls a child left running until it has ended, so it never stays a zombie and the
// registry sees it for as long as it runs. Stopped, it leaves the child to the process
// handle's own reaping.
void reap(const std::shared_ptr<SupportProcess>& process, const std::stop_token& stop) {
  for (;;) {
    {
      // Let go before the pause, so stop_account_host can ask about the same child between two
      // polls. A failed status query ends the polling too.
      std::lock_guard lock(process->mu);
      auto status = process->child.try_wait();
      if (!status || *status) return;
    }
    if (stopped_within(stop, kReapPoll)) return;
  }
}

// Kills a child whose start failed half-way and waits for it.
void kill_and_wait(SupportProcess& process) {
  // The results of the kill and the wait are ignored, since each caller already has the error it
  // will return.
  std::lock_guard lock(process.mu);
  (void)process.child.kill(SIGKILL);
  (void)process.child.wait();
}

}  // namespace

// ---- LaunchConfig ----

qv::Result<Secret> LaunchConfig::to_json() const { return serialize(false); }
// The newline marks the end of the configuration, because the pipe stays open afterwards and no
// end of file follows.
qv::Result<Secret> LaunchConfig::to_line() const { return serialize(true); }

qv::Result<Secret> LaunchConfig::serialize(bool line) const {
  const std::string_view password_text = password.view();
  const std::optional<std::string_view> token = viewer_token ? std::optional(viewer_token->view()) : std::nullopt;
  // Checked first because append_quoted copies bytes from 0x20 up as they are, so invalid text
  // would make invalid JSON.
  for (std::string_view text : {std::string_view(authority), public_id ? std::string_view(*public_id) : "",
                                password_text, token.value_or("")})
    if (!qv::text::valid_utf8(text)) return qv::fail("launch configuration is not valid UTF-8");
  // The keys, punctuation and literals take 86 bytes at most.
  std::size_t size = 96 + quoted_size(authority) + quoted_size(password_text);
  if (public_id) size += quoted_size(*public_id);
  // The 16 bytes are the comma, the quoted key viewer_token and the colon: 1 + 14 + 1.
  if (token) size += 16 + quoted_size(*token);
  std::string out;
  // Sized once: a reallocation would leave an unwiped copy of the secrets behind.
  out.reserve(size);
  out += R"({"authority":)";
  append_quoted(out, authority);
  out += R"(,"public_id":)";
  if (public_id) append_quoted(out, *public_id);
  else out += "null";
  out += R"(,"password":)";
  append_quoted(out, password_text);
  if (token) {
    out += R"(,"viewer_token":)";
    append_quoted(out, *token);
  }
  out += require_approval ? R"(,"require_approval":true)" : R"(,"require_approval":false)";
  // Written only when set. Hosts refuse relay_only, so their line does not carry this key.
  if (relay_only) out += R"(,"relay_only":true)";
  out += '}';
  if (line) out += '\n';
  // Output within the reservation means the string did not move while secrets were in it. This
  // catches quoted_size and append_quoted drifting apart.
  assert(out.size() <= size && "the launch line outgrew its reservation");
  return Secret::take(out);
}

std::string_view name(StartupPhase phase) { return kPhaseNames[static_cast<std::size_t>(phase)]; }

// ---- StartupPhaseTrace ----

StartupPhaseTrace::StartupPhaseTrace(StartupPhase phase, bool tracing, LifecycleSink sink)
    : phase_(phase), sink_(std::move(sink)) {
  // An empty start time means there is nothing to report, either because tracing is off or because
  // the phase was already reported.
  if (tracing) start_ = std::chrono::steady_clock::now();
}

// Moving an optional leaves the source engaged, so the start time is exchanged for an empty one;
// otherwise the source's destructor would report the phase as well.
StartupPhaseTrace::StartupPhaseTrace(StartupPhaseTrace&& o) noexcept
    : start_(std::exchange(o.start_, std::nullopt)), phase_(o.phase_), sink_(std::move(o.sink_)) {}

// Leaving the scope by an early return reports the phase as not completed. After complete() the
// start time is gone and this does nothing.
StartupPhaseTrace::~StartupPhaseTrace() { report(false); }

void StartupPhaseTrace::complete() && { report(true); }

void StartupPhaseTrace::report(bool completed) {
  const auto start = std::exchange(start_, std::nullopt);
  if (!start || !sink_) return;
  sink_(StartupPhaseRecord{.at_ms = host_actions::now_ms(),
                           .pid = static_cast<std::uint32_t>(::getpid()),
                           .phase = std::string(name(phase_)),
                           .elapsed_ms = millis_since(*start),
                           .completed = completed});
}

// ---- SupportChild ----

SupportChild::SupportChild(qv::Receiver<SupportEvent> events, std::shared_ptr<SupportProcess> process,
                           std::shared_ptr<ViewerChildAudit> audit, qv::Fd in, bool host, OwnedThread reader)
    : events_(std::move(events)), process_(std::move(process)), audit_(std::move(audit)), in_(std::move(in)),
      host_(host), reader_(std::move(reader)) {}

SupportChild::SupportChild(SupportChild&& o) noexcept
    : events_(std::move(o.events_)), process_(std::move(o.process_)), audit_(std::move(o.audit_)),
      retain_(std::move(o.retain_)), in_(std::move(o.in_)), host_(o.host_), released_(o.released_),
      reader_(std::move(o.reader_)) {}

SupportChild::~SupportChild() {
  if (!process_) return;  // moved from
  // A requested stop on this token means keep the child. A token that was never set reads false
  // and retains nothing.
  const bool retained = retain_.stop_requested();
  // Only a viewer that was neither released nor retained is killed. A host is left to finish after
  // its input closes.
  if (!host_ && !released_ && !retained) stop_for(ViewerStopReason::OwnerDropped);
  else in_.reset();  // the child's cue to end by itself
  bool ended = true;
  {
    std::lock_guard lock(process_->mu);
    auto status = process_->child.try_wait();
    // A failed query counts as ended, since no later status can be expected from it.
    ended = !status || *status;
  }
  if (ended) {
    // Its output has ended with it: the reader takes what is left and returns.
    reader_.stop_and_join();
    return;
  }
  // Still read while it runs, so its last lines find a reader and its exit record is written.
  background::adopt(std::move(reader_));
  // Without a reaper thread the process handle's own destructor reaps the child once
  // the last reference goes.
  (void)background::start([process = process_](std::stop_token stop) { reap(process, stop); });
}

// The events can be taken once; a second call gets an empty receiver.
qv::Receiver<SupportEvent> SupportChild::take_events() { return std::exchange(events_, qv::Receiver<SupportEvent>()); }

qv::Result<std::optional<ExitStatus>> SupportChild::try_wait() {
  qv::Result<std::optional<ExitStatus>> status;
  {
    std::lock_guard lock(process_->mu);
    status = process_->child.try_wait();
  }
  // Done after the process lock is released. Polling again after the end does no harm, as
  // record_exit keeps the first status and writes at most one record.
  if (status && *status) record_exit(**status, false);
  return status;
}

void SupportChild::stop_for(ViewerStopReason reason) {
  in_.reset();
  std::optional<ExitStatus> status;
  bool stop_requested = false;
  {
    std::lock_guard lock(process_->mu);
    auto ended = process_->child.try_wait();
    // A child that ended by itself keeps its own status, and this call does not mark it as stopped
    // on request.
    if (ended && *ended) {
      status = **ended;
    } else {
      if (audit_) {
        // The audit lock is taken inside the process lock here, so code holding the audit lock
        // must not go on to take the process lock.
        std::lock_guard audit_lock(audit_->mu);
        // The first reason given stands, and it is in place before record_exit can let the record
        // be written.
        if (!audit_->stop_reason) audit_->stop_reason = reason;
      }
      (void)process_->child.kill(SIGKILL);
      stop_requested = true;
      if (auto waited = process_->child.wait()) status = *waited;
    }
  }
  if (status) record_exit(*status, stop_requested);
}

void SupportChild::record_exit(const ExitStatus& status, bool stop_requested) {
  if (!audit_) return;
  bool write = false;
  {
    std::lock_guard lock(audit_->mu);
    if (!audit_->exit) {
      // Success means a raw status of zero, a normal exit with code 0. An exit with code 3 stores
      // the code and no signal; a child killed by SIGKILL stores signal 9 and no code.
      ViewerChildAudit::Exit exit{.success = status.raw == 0};
      if (status.exited()) exit.code = status.code();
      else if (status.signaled()) exit.signal = status.signal();
      audit_->exit = exit;
    }
    // Once set, this stays set, so a later try_wait() passing false does not undo it.
    audit_->stop_requested = audit_->stop_requested || stop_requested;
    // If output is still being read, the record is left to the reader, which may yet see the
    // terminal event.
    if (!audit_->exit_line_written && audit_->output_ended) write = audit_->exit_line_written = true;
  }
  if (write) write_viewer_exit(*audit_);
}

// ---- starting ----

qv::Status check_support_executable(const fs::path& executable) {
  // Non-blocking, so a FIFO in the executable's place cannot hang the caller.
  const int raw = ::open(executable.c_str(), O_RDONLY | O_NONBLOCK | qv::kOpenBaseFlags);
  if (raw < 0) return qv::fail_errno(errno, executable.string());
  const qv::Fd fd(raw);
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return qv::fail_errno(errno, executable.string());
  // Refuses a file that is already too large before reading any of it; exactly the limit is
  // allowed.
  if (static_cast<std::uint64_t>(st.st_size) > kMaxSupportExecutableBytes) return qv::fail("support executable too large");

  // The carried tail keeps a marker that spans two reads findable.
  std::array<char, kScanStep + kMarkerCarry> buf;
  std::size_t kept = 0;
  std::uint64_t total = 0;
  bool found = false;
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf.data() + kept, kScanStep);
    if (n < 0) {
      if (errno == EINTR) continue;
      return qv::fail_errno(errno, executable.string());
    }
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    // The file grew past the bound while being read.
    if (total > kMaxSupportExecutableBytes) return qv::fail("support executable too large");
    const std::size_t filled = kept + static_cast<std::size_t>(n);
    // Reading goes on after a match, so the size bound is still checked against the whole file.
    if (!found && ::memmem(buf.data(), filled, kSupportCapabilityMarker.data(), kSupportCapabilityMarker.size()))
      found = true;
    // The tail moves to the front and the next read lands behind it. With a 10-byte marker, 9
    // bytes would be kept, so 4 bytes at the end of one read and 6 at the start of the next form a
    // whole match. The minimum covers short reads, and since at most kMarkerCarry bytes are kept,
    // a full step still fits the buffer.
    kept = std::min(filled, kMarkerCarry);
    std::memmove(buf.data(), buf.data() + filled - kept, kept);
  }
  if (!found) return qv::fail(std::string(kUpdateRequired));
  return {};
}

qv::Result<SupportChild> spawn_from(const fs::path& launcher, LaunchConfig config, bool host, LifecycleSink sink) {
  if (auto checked = authority(config.authority); !checked) return std::unexpected(checked.error());
  if (host) {
    if (config.relay_only) return qv::fail("relay-only support is viewer-only");
    if (config.viewer_token) return qv::fail("host cannot carry viewer sign-in");
  } else {
    if (!config.public_id) return qv::fail("support target required");
    // The token must be exactly 64 hex digits in either case; a malformed one gets the same answer
    // as a missing one.
    if (!config.viewer_token || !hex_token(config.viewer_token->view()))
      return qv::fail("sign in to connect with an ID and password");
  }

  fs::path executable;
  // The host program is the path that the verification step returns, while the viewer is looked up
  // by name in the launcher's own directory.
  if (host) {
    auto verified = team_host::support_host_executable(launcher);
    if (!verified) return std::unexpected(verified.error());
    executable = std::move(*verified);
  } else {
    executable = launcher.parent_path() / kViewerProgram;
  }

  // Host children are never traced.
  const char* trace_value = host ? nullptr : std::getenv(std::string(kStartupTraceVariable).c_str());
  // Only the exact value 1 turns tracing on.
  const bool tracing = trace_value && std::string_view(trace_value) == "1";
  {
    // Scoped so that a failed check reports this phase as not completed when it returns.
    StartupPhaseTrace verification(StartupPhase::BinaryVerification, tracing, sink);
    if (auto ok = check_support_executable(executable); !ok) return std::unexpected(ok.error());
    std::move(verification).complete();
  }

  if (host) {
    // These checks come last before the start. Both an unreadable policy and a present one refuse
    // the host.
    auto policy = managed_session::load_host_policy();
    if (!policy) return std::unexpected(policy.error());
    if (*policy) return qv::fail(std::string(kTeamSupportRefused));
    if (auto clear = team_host::ensure_capture_lock_clear(); !clear) return std::unexpected(clear.error());
  }

  // Standard input carries the password and any token, which keeps them out of the argument list
  // that other local processes may be able to read. Standard output carries the events.
  qv::process::SpawnOptions command{.program = executable,
                                    .in = qv::process::Stdio::Pipe,
                                    .out = qv::process::Stdio::Pipe,
                                    .err = qv::process::Stdio::Null};
  if (host) command.args = {"--support-host-stdin", "--capture", "--no-clipboard"};
  else command.args = {"--support-viewer-stdin"};

  // Held from the start to the registration, so a reader of the registry never misses
  // a host child that runs.
  std::unique_lock<std::mutex> registry;
  if (host) registry = std::unique_lock(PASSWORD_HOST_CHILDREN.mu);

  StartupPhaseTrace piping(StartupPhase::SpawnAndConfigPipe, tracing, sink);
  auto child = qv::process::spawn(command);
  if (!child) return std::unexpected(child.error());
  qv::Fd in = std::move(child->stdin_pipe());
  qv::Fd out = std::move(child->stdout_pipe());
  // Shared because the handle and a background reaper may both hold it. The registry keeps only a
  // weak reference, so it does not prolong the child's life.
  auto process = std::make_shared<SupportProcess>(std::move(*child));
  // Unreachable with both pipes requested; the child is still reaped by its handle.
  if (!in) return qv::fail("support pipe unavailable");
  if (host) {
    PASSWORD_HOST_CHILDREN.entries.push_back(process);
    // Released before the configuration is written, so a slow pipe write does not hold up other
    // users of the registry.
    registry.unlock();
  }

  {
    auto line = config.to_line();
    if (!line) {
      kill_and_wait(*process);
      return std::unexpected(line.error());
    }
    // A child that did not get its whole configuration cannot do its job, so it is killed and
    // waited for instead of being left running.
    if (auto written = qv::write_all_to_pipe(in.get(), line->view(), "support launch configuration"); !written) {
      kill_and_wait(*process);
      return std::unexpected(written.error());
    }
  }
  std::move(piping).complete();
  if (!out) return qv::fail("support events unavailable");

  auto events = qv::make_channel<SupportEvent>();
  std::shared_ptr<ViewerChildAudit> audit;
  // Hosts get no audit, so every later step that touches it checks for null first.
  if (!host) {
    audit = std::make_shared<ViewerChildAudit>();
    // The elapsed time in the exit record counts from here, after the configuration was delivered.
    audit->start = std::chrono::steady_clock::now();
    // The phase traces hold their own copies of the sink, so it can be moved.
    audit->sink = std::move(sink);
  }
  OwnedThread reader;
  try {
    // The thread becomes the sole owner of the output pipe and the event sender, so the channel
    // ends when reading does.
    reader = OwnedThread([tx = std::move(events.tx), out = std::move(out), audit](std::stop_token stop) mutable {
      read_events(std::move(tx), std::move(out), std::move(audit), std::move(stop));
    });
  } catch (const std::system_error& e) {
    // A child nobody reads could block on a full pipe forever.
    kill_and_wait(*process);
    return qv::fail(std::string("start support event reader: ") + e.what());
  }
  return SupportChild(std::move(events.rx), std::move(process), std::move(audit), std::move(in), host,
                      std::move(reader));
}

qv::Result<SupportChild> spawn(LaunchConfig config, bool host) {
  auto launcher = qv_platform::current_executable();
  if (!launcher) return std::unexpected(launcher.error());
  // The sink matters only for viewers: a host start has tracing off and no audit, so nothing calls
  // it.
  return spawn_from(*launcher, std::move(config), host, [](const LifecycleRecord& r) { viewer_lifecycle_audit(r); });
}

qv::Result<SupportChild> spawn_viewer(LaunchConfig config) { return spawn(std::move(config), false); }

}  // namespace qv_stream::support_runtime
