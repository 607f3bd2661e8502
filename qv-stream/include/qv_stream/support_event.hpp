// The vocabulary in which support sessions report to the launcher: SupportEvent (the
// event lines of support children, the owned host's attended lines and the attended
// socket's frames), its generation envelope, the startup failure codes with their
// user-visible texts, the failure phases and the audit form of a failure.
// The launcher only reads events, strictly: a value that does not decode is refused
// whole. Plain values; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "qv/error.hpp"
#include "qv/json.hpp"

namespace qv_stream::support_runtime {

// ---- failure codes ----

class SupportStartupFailure {
 public:
  // In the order of their indices (0 to 17); the two *Denied codes carry a status.
  enum class Code : std::uint8_t {
    Configuration,
    HostIdentity,
    InstallationIdentity,
    Enrollment,
    OrganizationCredentials,
    ProtectedServiceUnavailable,
    ProtectedConsoleUnavailable,
    ProtectedLocalApprovalUnavailable,
    OrganizationAuthority,
    OrganizationTransport,
    OrganizationDenied,
    OrganizationResponse,
    Preparation,
    HostStartup,
    ScreenCapturePermission,
    DirectoryTransport,
    DirectoryDenied,
    DirectoryResponse,
  };
  static constexpr std::size_t kCount = 18;

  // A code without a status (a denied code given here gets status 0).
  constexpr SupportStartupFailure(Code code = Code::Configuration) : code_(code) {}
  static constexpr SupportStartupFailure organization_denied(std::uint16_t status) {
    return SupportStartupFailure(Code::OrganizationDenied, status);
  }
  static constexpr SupportStartupFailure directory_denied(std::uint16_t status) {
    return SupportStartupFailure(Code::DirectoryDenied, status);
  }

  Code code() const { return code_; }
  std::size_t index() const { return static_cast<std::size_t>(code_); }
  // The HTTP status of a denied code, else 0.
  std::uint16_t status() const { return status_; }
  bool denied() const { return code_ == Code::OrganizationDenied || code_ == Code::DirectoryDenied; }
  // "directory_denied".
  std::string_view name() const;
  // What users read as the diagnostic code: "DirectoryDenied { status: 503 }".
  std::string text() const;

  // A string, or for a denied code {"<name>":{"status":N}}.
  qv::json::OrderedJson to_json() const;
  static qv::Result<SupportStartupFailure> from_json(const qv::json::Json& value);

  bool operator==(const SupportStartupFailure&) const = default;

 private:
  constexpr SupportStartupFailure(Code code, std::uint16_t status) : code_(code), status_(status) {}
  Code code_;
  std::uint16_t status_ = 0;
};

// Adds the code to an error as its own layer: the code's text becomes that layer's
// message and callers find the code with `startup_failure_of`.
qv::Error with_startup_failure(qv::Error error, SupportStartupFailure code);
std::optional<SupportStartupFailure> startup_failure_of(const qv::Error& error);

// The phase of a running session in which it failed.
enum class SupportFailurePhase : std::uint8_t { Control, LeaseMonitor, Renewal, Mailbox, Admission, SelectedExchange };
inline constexpr std::size_t kSupportFailurePhaseCount = 6;

std::string_view name(SupportFailurePhase phase);  // "lease_monitor"
std::string_view text(SupportFailurePhase phase);  // "LeaseMonitor"
qv::json::OrderedJson to_json(SupportFailurePhase phase);
qv::Result<SupportFailurePhase> phase_from_json(const qv::json::Json& value);

// A failure as lifecycle records write it; never read back.
struct FailureAuditCode {
  enum class Kind : std::uint8_t {
    LeaseExpired,
    LeaseClockUnavailable,
    LeaseDeadlineElapsed,
    GrantReceiptInvalid,
    GrantScopeChanged,
    AdmissionExpired,
    HostStopped,
    HttpTimeout,
    NetworkConnect,
    OrganizationDenied,  // with `status`
    Category,            // with `category`
    Other,
  };
  static constexpr std::size_t kCount = 12;

  Kind kind = Kind::Other;
  std::uint16_t status = 0;
  SupportStartupFailure category;

  // {"kind":"organization_denied","status":403}, {"kind":"category","code":...}.
  qv::json::OrderedJson to_json() const;
};

// ---- events ----

struct SupportEvent {
  struct Identity {
    std::string public_id;
    bool operator==(const Identity&) const = default;
  };
  struct Ready {
    std::string public_id;
    std::uint64_t expires_at = 0;
    bool operator==(const Ready&) const = default;
  };
  struct Connected {
    std::string public_id;
    bool host_controls_ready = false;
    bool operator==(const Connected&) const = default;
  };
  struct ActiveSession {
    std::string public_id;
    bool operator==(const ActiveSession&) const = default;
  };
  struct Stopped {
    bool operator==(const Stopped&) const = default;
  };
  struct Failed {
    bool operator==(const Failed&) const = default;
  };
  struct StartupFailed {
    SupportStartupFailure code;
    bool operator==(const StartupFailed&) const = default;
  };
  struct RuntimeFailed {
    SupportFailurePhase phase = SupportFailurePhase::Control;
    SupportStartupFailure code;
    bool operator==(const RuntimeFailed&) const = default;
  };
  // The alternatives' order is the kinds' index order; 4 and above end a session.
  using Value = std::variant<Identity, Ready, Connected, ActiveSession, Stopped, Failed, StartupFailed, RuntimeFailed>;
  static constexpr std::size_t kFirstTerminal = 4;

  Value value;

  std::size_t index() const { return value.index(); }
  // The "type" name: "active_session".
  std::string_view type() const;
  bool terminal() const { return index() >= kFirstTerminal; }
  template <class T>
  const T* get() const {
    return std::get_if<T>(&value);
  }

  // One JSON text; white space may follow the value, nothing else.
  static qv::Result<SupportEvent> parse(std::string_view text);
  // An already parsed (strictly, so without duplicate keys) value.
  static qv::Result<SupportEvent> from_json(const qv::json::Json& value);

  bool operator==(const SupportEvent&) const = default;
};

// The terminal outcome a viewer child's events reported, as lifecycle records write it.
struct ViewerTerminalAudit {
  using Stopped = SupportEvent::Stopped;
  using Failed = SupportEvent::Failed;
  using StartupFailed = SupportEvent::StartupFailed;
  using RuntimeFailed = SupportEvent::RuntimeFailed;
  std::variant<Stopped, Failed, StartupFailed, RuntimeFailed> value;

  template <class T>
  const T* get() const {
    return std::get_if<T>(&value);
  }
  // {"kind":"runtime_failed","phase":"control","code":"preparation"}.
  qv::json::OrderedJson to_json() const;
  bool operator==(const ViewerTerminalAudit&) const = default;
};

// An event of an attended window: the owned host's event lines and the attended
// socket's frames both carry exactly "generation" and "event".
struct AttendedEvent {
  std::uint64_t generation = 0;
  SupportEvent event;

  std::string type() const { return std::string(event.type()); }
  bool terminal() const { return event.terminal(); }
  static qv::Result<AttendedEvent> parse(std::string_view text);
  static AttendedEvent stopped(std::uint64_t generation) { return {generation, {SupportEvent::Stopped{}}}; }
};

}  // namespace qv_stream::support_runtime
