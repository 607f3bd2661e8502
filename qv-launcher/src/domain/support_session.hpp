// Everything behind the Remote page's support cards: receiving connections through a
// host window (its start, events, expiry, retries and saved preferences), the
// identity lookup, the company-host enrollment's borrowing of the host, and the
// viewer children started by ID with the rename editor of the recent partners.
// Everything reaching outside (workers, children, stores, the capture lock) goes
// through SupportBackend, so the whole lifecycle runs headless against a fake.
// Thread contract: a State lives on the UI thread; only `start_cancel`'s token is shared (with
// the host-start worker's window).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "qv/channel.hpp"
#include "qv/clock.hpp"
#include "qv/error.hpp"
#include "qv/secret.hpp"
#include "qv_stream/attended_preferences.hpp"
#include "qv_stream/support_child.hpp"
#include "qv_stream/support_event.hpp"
#include "qv_stream/support_lifecycle.hpp"
#include "qv_stream/support_recent.hpp"
#include "qv_stream/support_start.hpp"

namespace qv_launcher::support {

using namespace std::chrono_literals;
using qv_stream::support_runtime::HostStartClass;
using qv_stream::support_runtime::HostStartError;
using qv_stream::support_runtime::LookupAnswer;
using qv_stream::support_runtime::SupportEvent;
using qv_stream::support_runtime::ViewerStopReason;
using SteadyTime = std::chrono::steady_clock::time_point;

inline constexpr auto kRetryPause = 3s;
inline constexpr auto kReadyLimit = 45s;
inline constexpr auto kHandoffLimit = 15s;
inline constexpr std::uint8_t kStalledAttempts = 10;
inline constexpr std::size_t kMaxPartnerNameBytes = 64;

// One running host window, as the page sees it. Dropping it ends the window gently.
class HostWindow {
 public:
  virtual ~HostWindow() = default;
  virtual std::optional<SupportEvent> try_recv() = 0;
  virtual bool is_running() const = 0;
  // Ends the window now.
  virtual void stop() = 0;
  virtual qv::Result<bool> standalone_exited() = 0;
  virtual qv::Result<std::optional<pid_t>> standalone_child_id() = 0;
  virtual qv::Status release_standalone_for_enrollment() = 0;
};

// One viewer child started by ID. Dropping it ends the child as the support runtime
// decides.
class ViewerProcess {
 public:
  virtual ~ViewerProcess() = default;
  virtual std::optional<SupportEvent> try_recv() = 0;
  // None while it runs; whether it exited with status zero once it ended.
  virtual qv::Result<std::optional<bool>> try_wait() = 0;
  virtual void stop_for(ViewerStopReason reason) = 0;
};

using HostStartResult = std::expected<std::unique_ptr<HostWindow>, HostStartError>;

class SupportBackend {
 public:
  virtual ~SupportBackend() = default;
  virtual const qv::Clock& clock() const = 0;
  virtual qv::Result<qv_stream::attended_preferences::Store> load_preferences() = 0;
  virtual qv::Result<qv::Secret> generate_password() = 0;
  // Each answers once on its channel; a channel that closes empty means the worker
  // ended without an answer.
  virtual qv::Receiver<LookupAnswer> start_lookup() = 0;
  virtual qv::Receiver<HostStartResult> start_host(qv_stream::support_runtime::LaunchConfig config,
                                                   std::stop_token cancel) = 0;
  // The enrollment's checks of the machine.
  virtual qv::Result<std::optional<std::uint32_t>> capture_owner() = 0;
  virtual qv::Result<bool> standalone_enrollment_allowed() = 0;
  virtual qv::Status ensure_capture_lock_clear() = 0;
  virtual qv::Result<std::unique_ptr<ViewerProcess>> spawn_viewer(qv_stream::support_runtime::LaunchConfig config) = 0;
  // The partners to list (hidden ones left out), or why the file cannot be read.
  virtual qv::Result<std::vector<qv_stream::support_runtime::RecentConnection>> recent() = 0;
  virtual qv::Status remove_recent(std::string_view id) = 0;
  virtual qv::Status rename_recent(std::string_view id, std::string_view name) = 0;
  // The signed-in account's viewer token; none while signed out, and a company sign-in's
  // only with `company_access`.
  virtual std::optional<qv::Secret> viewer_token(bool company_access) = 0;
};

enum class HandoffOutcome : std::uint8_t { Pending = 0, Ready = 1, Refused = 2 };
enum class EnrollmentHostState : std::uint8_t {
  Idle = 0,
  StartPending = 1,
  Standalone = 2,
  StandaloneConnected = 3,
  Blocked = 4,
  Unknown = 5,
};
// The company registration card may start a registration: nothing hosts this computer,
// or only the support page's own host, which hands the computer over.
inline bool registration_may_start(EnrollmentHostState s) {
  return s == EnrollmentHostState::Idle || s == EnrollmentHostState::StartPending ||
         s == EnrollmentHostState::Standalone;
}

// A hand-off as the enrollment reads it: waiting, the computer released to it, or
// refused (absent while no hand-off exists).
enum class HandoffStatus : std::uint8_t { Pending, Released, Failed };

struct EnrollmentHandoff {
  SteadyTime deadline;
  bool released = false;  // the standalone child was told to give up the machine
  bool exited = false;    // it has exited and its window was dropped
  bool finished = false;  // the enrollment has ended
  HandoffOutcome outcome = HandoffOutcome::Pending;
};

struct ViewerChild {
  std::unique_ptr<ViewerProcess> child;
  bool account_bound = true;
};

// Fixed texts of the page's state (Korean source texts, translated when drawn).
namespace text {
inline constexpr std::string_view kPreferencesUnreadable =
    "접속받기 설정을 읽을 수 없어 자동 시작을 보류했습니다. 설정 파일을 확인한 뒤 다시 시도해 주세요.";
inline constexpr std::string_view kPreferencesUnsaved =
    "접속받기 설정을 저장하지 못했습니다. 다시 실행하면 이전 설정이 적용될 수 있습니다.";
inline constexpr std::string_view kStartInterrupted = "접속받기 준비가 중단되었습니다";
inline constexpr std::string_view kHostIdUnverified = "호스트 ID를 확인할 수 없습니다";
inline constexpr std::string_view kPreparingThisComputer = "이 컴퓨터의 접속받기를 준비하는 중…";
inline constexpr std::string_view kIdChanged = "이 컴퓨터의 ID가 변경되었습니다";
inline constexpr std::string_view kReady = "접속 준비 완료";
inline constexpr std::string_view kStateChanged = "호스트 ID 또는 지원 창 상태가 변경되었습니다";
inline constexpr std::string_view kSessionConnected = "지원 세션이 연결되었습니다";
inline constexpr std::string_view kSessionIdUnverified = "지원 세션의 호스트 ID를 확인할 수 없습니다";
inline constexpr std::string_view kSessionKept = "기존 연결 유지 중 · 새 비밀번호는 연결 종료 후 적용";
inline constexpr std::string_view kKeptIdUnverified = "기존 연결의 호스트 ID를 확인할 수 없습니다";
inline constexpr std::string_view kWindowAgain = "접속받기 창을 다시 준비합니다";
inline constexpr std::string_view kFailedEvent = "접속받기를 시작할 수 없습니다. 회사 정책과 호스트 상태를 확인해 주세요";
inline constexpr std::string_view kReadyDelayed = "접속 준비가 지연되어 다시 시도합니다";
inline constexpr std::string_view kOfferExpired = "접속받기 창을 다시 준비하는 중…";
inline constexpr std::string_view kPreparingServer = "ID와 서버 연결을 준비하는 중…";
inline constexpr std::string_view kNextPassword = "현재 연결은 유지됩니다. 새 비밀번호는 연결 종료 후 적용됩니다";
inline constexpr std::string_view kPreparingAgain = "접속받기를 다시 준비하는 중…";
inline constexpr std::string_view kReceivingOff = "접속받기가 꺼졌습니다";
// The connect side.
inline constexpr std::string_view kCheckPartnerId = "12자리 상대 ID를 확인해 주세요";
inline constexpr std::string_view kEnterPartnerPassword = "상대가 알려준 지원용 비밀번호를 입력해 주세요";
inline constexpr std::string_view kCannotStartConnection = "연결을 시작할 수 없습니다";
inline constexpr std::string_view kConnectingToPartner = "상대 컴퓨터에 연결하는 중…";
inline constexpr std::string_view kSignInToConnect = "ID와 비밀번호로 접속하려면 Quorvel 계정으로 로그인해 주세요";
// Signed in to a directory no support credential serves: signing in again would not help.
inline constexpr std::string_view kNoSignInServesDirectory =
    "No sign-in serves this directory. Connecting by ID needs the Quorvel service's own directory (Settings, "
    "Network).";
inline constexpr std::string_view kViewerConnected = "연결되었습니다";
inline constexpr std::string_view kViewerEnded = "연결이 종료되었습니다";
inline constexpr std::string_view kViewerCannotConnect =
    "연결할 수 없습니다. ID·지원용 비밀번호와 상대의 접속받기 상태를 확인하세요";
inline constexpr std::string_view kRecentNotDeleted = "최근 ID를 삭제할 수 없습니다";
inline constexpr std::string_view kNameInvalid = "이름이 비어 있거나 너무 깁니다";
inline constexpr std::string_view kNameNotSaved = "최근 연결 이름을 저장할 수 없습니다";
}  // namespace text

// A recent partner's name as the rename editor accepts it: trimmed, 1 to 64 bytes, no
// C0 or C1 control character. None when refused.
std::optional<std::string> accepted_partner_name(std::string_view typed);

class State {
 public:
  // Reads the preferences: unreadable, receiving stays off and approval is required.
  static State load(std::shared_ptr<SupportBackend> backend);

  // Not loaded: every operation does nothing until a loaded state replaces it.
  State() = default;
  State(State&&) noexcept = default;
  State& operator=(State&&) noexcept = default;

  // Once per frame, never blocking: lookup answer, start result, window events,
  // hand-off, window checks, automatic start, viewer children.
  void poll();

  void start_host();
  void refresh_host();  // a new password
  void restart_host();
  void stop_host();     // receiving off
  bool save_preferences();

  // The card's primary button ("Retry" / "Start receiving connections").
  void turn_on();
  // The approval checkbox changed to `value`; a failed save undoes it.
  void set_require_approval(bool value);

  EnrollmentHostState enrollment_host_state();
  HandoffOutcome prepare_enrollment();
  void poll_enrollment_handoff();
  std::optional<HandoffStatus> enrollment_handoff_status() const;
  // The enrollment ended, was cancelled or abandoned, or never needed the computer: the
  // page may host again once a released child has left.
  void end_enrollment_handoff();

  // The connect card.
  void begin_viewer(bool signed_in);
  void sync_viewer_target();
  void stop_viewers_for(ViewerStopReason reason);
  // The connect steps; true when the user must sign in first.
  bool connect(const qv::Secret* viewer_token);
  // Reads the recent partners into `recent` and `recent_refused` again; true when they
  // changed.
  bool read_recent_partners();
  std::optional<qv::Secret> viewer_token(bool company_access);
  // True when the recent list changed (the page repaints); a refusal is kept in
  // `removal_refused`.
  bool remove_recent_partner(std::string_view id);
  void open_rename(const qv_stream::support_runtime::RecentConnection& partner);
  void cancel_rename();
  bool save_rename();

  // Receiving: derived states of the card.
  bool start_in_flight() const { return host_start != nullptr; }
  bool offer_set() const { return offer_expires_at.has_value(); }

  // The recent partners as the page shows them: read by the pump while the page shows
  // signed in, and again right after a change made here.
  std::vector<qv_stream::support_runtime::RecentConnection> recent;
  // Why their file lists nobody, naming it (composed); none while it could be read.
  std::optional<std::string> recent_refused;

  // ---- receive side ----
  std::unique_ptr<HostWindow> host_window;
  std::unique_ptr<qv::Receiver<HostStartResult>> host_start;
  std::optional<std::stop_source> start_cancel;  // its token goes to the start in flight
  std::unique_ptr<qv::Receiver<LookupAnswer>> identity_lookup;
  bool lookup_started = false;
  std::optional<std::string> lookup_notice;
  bool no_existing_id = false;
  std::optional<std::string> known_id;
  qv::Secret host_password;
  std::string host_status;
  std::optional<std::uint64_t> offer_expires_at;  // Unix milliseconds
  std::optional<SteadyTime> ready_deadline;
  SteadyTime retry_at{};
  std::uint8_t attempts = 0;  // saturates at 255
  bool enabled = false;
  bool require_approval = true;
  std::optional<qv_stream::attended_preferences::Store> preferences;
  std::optional<std::string> preferences_notice;
  bool start_failed = false;
  bool start_blocked = false;
  bool session_kept = false;
  bool connected = false;
  bool host_controls_ready = false;
  bool password_revealed = false;
  bool enrollment_active = false;
  std::optional<EnrollmentHandoff> enrollment_handoff;

  // ---- connect side ----
  std::vector<ViewerChild> viewers;
  std::string partner_id_input;
  std::optional<std::string> viewer_target;
  qv::Secret partner_password;
  bool show_partner_password = false;
  bool focus_partner_password = false;
  std::string viewer_status;
  std::optional<std::string> rename_target;
  std::string rename_name_input;
  // Why the form's last save was refused (a fixed text, or composed naming the file and
  // why); the form says it under its field.
  std::optional<std::string> rename_refused;
  // Why the recent list's last removal was refused (composed naming the file and why,
  // or the sentence alone); the list says it under its rows until it closes or acts
  // again.
  std::optional<std::string> removal_refused;
  // Opened from the list, the form answers where the user is: its field takes the
  // keyboard in the first frame that draws it, as the saved-connection editor's does
  // (the toolkit scrolls to the field), and in the next the page scrolls to show the
  // whole form.
  enum class RenameOpening : std::uint8_t { Done, TakeKeyboard, BringIntoView };
  RenameOpening rename_opening = RenameOpening::Done;

 private:
  explicit State(std::shared_ptr<SupportBackend> backend);
  SteadyTime now() const { return backend_->clock().steady_now(); }
  void poll_lookup();
  void poll_host_start();
  // Applies the window's queued events; sets *stop and *failure.
  void apply_window_events(bool& stop, bool& failure);
  void apply_event(const SupportEvent& event, bool& stop, bool& failure);
  void check_window(bool stop, bool failure);
  void watch_viewers();
  void drop_window();
  bool reload_preferences_if_needed();
  // Receiving on and saved, the attempt count restarted; false (and off) when the
  // preferences cannot be read or saved.
  bool enable_receiving();
  void reset_lookup_if_unknown();

  std::shared_ptr<SupportBackend> backend_;
};

}  // namespace qv_launcher::support
