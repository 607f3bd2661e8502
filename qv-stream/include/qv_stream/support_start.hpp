// What the support page needs from a host start and from the identity lookup: the
// fixed sentences a failure becomes (Korean source texts, translated when drawn), the
// sorting of a failed host start into busy, blocked or retryable, the bounded lookup
// of this installation's existing support ID, and the two workers that run them off
// the UI thread, each sending exactly one value on its own channel.
// Pure functions are thread-safe; each worker runs on a thread of the background owner
// (qv_stream/owned_thread.hpp), which joins it at quit, and touches nothing but its
// configuration and its channel.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qv/channel.hpp"
#include "qv/error.hpp"
#include "qv_stream/attended_host.hpp"
#include "qv_stream/support_child.hpp"
#include "qv_stream/support_event.hpp"

namespace qv_stream::support_runtime {

using namespace std::chrono_literals;

// ---- fixed texts ----

inline constexpr std::string_view kLookupFailedText =
    "이 컴퓨터의 기존 ID를 확인하지 못했습니다. 인터넷 연결과 서버 상태를 확인한 뒤 다시 시도해 주세요. 이미 발급된 "
    "ID는 유지됩니다";
inline constexpr std::string_view kServerUnreachableText =
    "지원 서버에 연결할 수 없습니다. 인터넷 연결을 확인한 뒤 다시 시도해 주세요. 이미 발급된 ID는 유지됩니다";
inline constexpr std::string_view kRateLimitedText =
    "새 ID 발급 또는 지원 요청이 일시적으로 제한되었습니다. 잠시 후 다시 시도해 주세요. 이미 발급된 ID는 유지됩니다";
inline constexpr std::string_view kServerUnavailableText =
    "지원 서버를 일시적으로 사용할 수 없습니다. 잠시 후 다시 시도해 주세요. 이미 발급된 ID는 유지됩니다";
inline constexpr std::string_view kPolicyText =
    "이 컴퓨터의 접속받기가 회사 정책으로 제한되었습니다. 회사 연결 서비스와 호스트 등록 상태를 확인해 주세요";
inline constexpr std::string_view kCredentialsText =
    "이 컴퓨터의 회사 연결 서비스 인증을 확인하지 못했습니다. 서비스와 호스트 등록 상태를 확인한 뒤 다시 시도해 주세요";
inline constexpr std::string_view kServiceText =
    "회사 연결 서비스의 지원 기능을 준비하지 못했습니다. 잠시 후 다시 시도하고, 계속되면 Quorvel 서비스를 확인해 주세요";
inline constexpr std::string_view kConsoleText = "이 컴퓨터의 로그인된 화면에서 잠금을 해제한 뒤 다시 시도해 주세요";
inline constexpr std::string_view kLocalApprovalText =
    "Windows 시스템 서비스의 매번 승인 지원은 아직 사용할 수 없습니다. 승인 조건은 유지됩니다";
inline constexpr std::string_view kScreenRecordingText =
    "화면 녹화 권한이 필요합니다. 시스템 설정 > 개인정보 보호 및 보안 > 화면 및 시스템 오디오 녹음에서 Quorvel를 "
    "허용한 뒤 다시 시도해 주세요. 계정 로그인은 필요하지 않습니다";
inline constexpr std::string_view kGenericStartText = "접속받기를 시작할 수 없습니다. 호스트 실행 파일과 권한을 확인해 주세요";
inline constexpr std::string_view kBusyText =
    "기존 호스트가 사용 중입니다. 종료되면 같은 비밀번호로 접속받기를 준비합니다";
// The two templates keep their diagnostic code outside the catalogue: the code follows
// the prefix as written.
inline constexpr std::string_view kStartupCodePrefix = "접속받기를 시작할 수 없습니다. 진단 코드: ";
inline constexpr std::string_view kRuntimeCodePrefix = "접속받기가 중단되었습니다. 진단 코드: ";

// ---- start errors ----

enum class HostStartClass : std::uint8_t {
  Busy,       // another host holds the machine: wait for it, uncounted
  Blocked,    // company policy or credentials: no automatic retry
  Retryable,
};

struct HostStartError {
  HostStartClass kind = HostStartClass::Retryable;
  std::string_view message;  // one of the fixed texts above
  bool operator==(const HostStartError&) const = default;
};

// The error's startup failure codes, outermost layer first.
std::vector<SupportStartupFailure> startup_codes(const qv::Error& error);
// The first directory code among `codes` that has a text of its own (unreachable,
// 429, 503); the others are skipped.
std::optional<std::string_view> directory_message(const std::vector<SupportStartupFailure>& codes);
HostStartError classify_host_start_error(const qv::Error& error);

// What a window's "startup_failed" event means for the page.
struct StartupFailedEffect {
  std::string message;
  bool blocks = false;  // no automatic retry until the user acts
  bool stalls = false;  // counts as ten failed starts
};
StartupFailedEffect startup_failed_effect(SupportStartupFailure code);
std::string runtime_failed_message(SupportFailurePhase phase, SupportStartupFailure code);

// ---- identity lookup ----

inline constexpr auto kIdentityLookupLimit = 8s;

struct LookupAnswer {
  struct KnownId {
    std::string id;
    bool operator==(const KnownId&) const = default;
  };
  struct NoId {
    bool operator==(const NoId&) const = default;
  };
  struct Message {
    std::string_view text;
    bool operator==(const Message&) const = default;
  };
  std::variant<KnownId, NoId, Message> value;
  bool operator==(const LookupAnswer&) const = default;
};

using IdentityLookup = std::function<qv::Result<std::string>()>;

// Runs `lookup` on a thread of its own and waits at most `limit` for it, or until `stop`
// is requested; a lookup still running then is handed to the background owner, and its
// answer is dropped.
LookupAnswer bounded_identity_lookup(IdentityLookup lookup, std::chrono::milliseconds limit, std::stop_token stop = {});

// The lookup of `authority`'s existing ID, bounded to kIdentityLookupLimit, on a worker
// thread; the channel carries its one answer. A stopped worker aborts the request and
// sends nothing.
qv::Receiver<LookupAnswer> start_identity_lookup(std::string authority);

// ---- host-start worker ----

using HostStartOutcome = std::expected<HostWindowHandle, HostStartError>;
using WindowStarter = std::function<qv::Result<HostWindowHandle>(LaunchConfig)>;
// Hands the outcome over; false when nobody listens any more.
using HostStartDelivery = std::function<bool(HostStartOutcome)>;

// One host start on the calling thread: the window with `cancel` (the support page's
// start-cancel token, requested when the company-host enrollment takes the computer
// over) as its enrollment retain token, or the classified error. `stop` is the worker's
// own: requested before the start, nothing is started; during it (the start cannot be
// interrupted, its steps have their own limits), the window is dropped, which ends it
// gently. Either way nothing is delivered. An undelivered window is dropped too; the
// configuration and its password are wiped on return.
void run_host_start(LaunchConfig config, std::stop_token cancel, const std::stop_token& stop,
                    const WindowStarter& start, const HostStartDelivery& deliver);
// The same on a worker thread of the background owner, stopped at the quit.
void spawn_host_start(LaunchConfig config, std::stop_token cancel, WindowStarter start, HostStartDelivery deliver);
// The same with its own channel.
qv::Receiver<HostStartOutcome> start_host_worker(LaunchConfig config, std::stop_token cancel,
                                                  WindowStarter start = start_attended_window);

}  // namespace qv_stream::support_runtime
