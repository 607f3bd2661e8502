// Index: loading and preferences · poll (lookup, start result, window events, window
// checks, automatic start) · host controls · enrollment hand-off · connect side.
#include "domain/support_session.hpp"

#include <algorithm>
#include <cassert>

#include "core/i18n.hpp"
#include "domain/file_failure.hpp"
#include "qv/private_file.hpp"
#include "qv/text.hpp"
#include "qv_net/origins.hpp"
#include "qv_stream/host_runtime_files.hpp"
#include "qv_stream/support_id.hpp"

namespace qv_launcher::support {

namespace {

namespace sr = qv_stream::support_runtime;
namespace pf = qv::private_file;

// Why the recent partners file lists nobody, naming it as the saved connections file is
// named: the file and why, or the folder on the way to it that cannot be used and why.
std::string recent_refusal(const qv::Error& error) {
  const auto* file = error.find<sr::UnreadableFile>();
  // The folder is looked for first, so a failure on the way to the file names the folder instead
  // of the file. An error that carries no file falls back to its own text in both sentences below.
  if (const auto* folder = error.find<qv_stream::host_actions::UnusableFolder>()) {
    const std::string why = folder->refused ? file_failure::refused(*folder->refused, folder->path)
                                            : file_failure::named(error, folder->path);
    return i18n::compose("The recent connections folder cannot be used: {path}", {{"path", why}});
  }
  const auto* rule = error.find<pf::RuleViolation>();
  if (rule && rule->what == pf::Violation::NotRegular)
    return i18n::compose("The recent connections file is a link or not a regular file: {path}",
                         {{"path", file ? file->path : error.to_string()}});
  return i18n::compose("The recent connections file could not be read: {path}",
                       {{"path", file ? file_failure::named_if_file(error, file->path).value_or(file->path)
                                      : error.to_string()}});
}

// Why a change of the partners file was not made: `sentence` alone, or `named` with the
// file (or the folder on the way to it) and why, where the failure is one of the file's.
std::string recent_change_refusal(std::string_view sentence, std::string_view named, const qv::Error& error) {
  // Stays empty when the error carries none of the three details, or when named_if_file does not
  // count the failure as the file's. The plain sentence is used then, so the message never names a
  // file without a reason.
  std::optional<std::string> why;
  if (const auto* folder = error.find<qv_stream::host_actions::UnusableFolder>()) {
    why = folder->refused ? file_failure::refused(*folder->refused, folder->path)
                          : file_failure::named(error, folder->path);
  } else if (const auto* saved = error.find<sr::UnsavedFile>()) {
    why = file_failure::named_if_file(error, saved->path);
  } else if (const auto* read = error.find<sr::UnreadableFile>()) {
    why = file_failure::named_if_file(error, read->path);
  }
  if (!why) return std::string(sentence);
  return i18n::compose(named, {{"error", *why}});
}

// An ID reported by a window must already be in canonical form: twelve digits exactly
// as received, with no blank or dash left for normalisation to remove.
bool id_checks(std::string_view id) {
  auto normal = sr::normalize_id(id);
  return normal && *normal == id;
}

// A partner the file keeps under an ID that is not its canonical twelve digits (a
// hand-edited or older file): the store looks entries up by that form only, so a change
// made through it would miss the entry or be refused for the ID alone.
std::optional<std::string> unusable_saved_id(std::string_view id) {
  if (id_checks(id)) return std::nullopt;
  return i18n::compose("its saved partner ID {id} is not 12 digits", {{"id", std::string(id)}});
}

bool known_or_equal(const std::optional<std::string>& known, std::string_view id) {
  // A missing or empty known ID accepts the reported one. Once an ID is known, only the same text
  // passes, so a window cannot change this computer's ID unnoticed.
  return !known || known->empty() || *known == id;
}

// Stays at 255 instead of wrapping to 0, which would look like a fresh count and let the automatic
// starts begin again.
std::uint8_t saturating_increment(std::uint8_t v) { return v == 255 ? v : static_cast<std::uint8_t>(v + 1); }

}  // namespace

std::optional<std::string> accepted_partner_name(std::string_view typed) {
  const std::string_view name = qv::text::trim(typed);
  // The limit counts bytes after trimming, not characters, so accented letters in UTF-8 reach it
  // sooner. A name of exactly kMaxPartnerNameBytes is accepted.
  if (name.empty() || name.size() > kMaxPartnerNameBytes || qv::text::has_control(name)) return std::nullopt;
  return std::string(name);
}

// ---- loading and preferences ----

State::State(std::shared_ptr<SupportBackend> backend) : backend_(std::move(backend)) {
  assert(backend_ && "a support State needs its backend");
  // Makes the first automatic start due at once, since poll compares now() with this time.
  retry_at = now();
}

State State::load(std::shared_ptr<SupportBackend> backend) {
  State s(std::move(backend));
  if (auto store = s.backend_->load_preferences()) {
    s.enabled = store->preferences().enabled;
    s.require_approval = store->preferences().require_approval;
    s.preferences.emplace(std::move(*store));
  } else {
    // Without readable preferences nothing starts by itself, and any later start asks
    // for approval: the safe reading of a file we could not check.
    s.enabled = false;
    s.require_approval = true;
    // An empty `preferences` together with this notice marks a file that could not be read.
    // reload_preferences_if_needed tests for exactly this pair before it tries again.
    s.preferences_notice = std::string(text::kPreferencesUnreadable);
  }
  return s;
}

bool State::save_preferences() {
  // Without a store there is nothing to write. That counts as success for a State that was built
  // without load, and as failure after a load that could not read the file.
  if (!preferences) return !preferences_notice.has_value();
  if (preferences->save(enabled, require_approval)) {
    preferences_notice.reset();
    return true;
  }
  preferences_notice = std::string(text::kPreferencesUnsaved);
  return false;
}

bool State::reload_preferences_if_needed() {
  if (preferences || !preferences_notice) return true;
  auto store = backend_->load_preferences();
  if (!store) return false;
  // Only the store is taken over. The values in the file are not copied into `enabled` or
  // `require_approval`, so the current choices stand and the next save writes them. The notice
  // also stays until that save succeeds.
  preferences.emplace(std::move(*store));
  return true;
}

bool State::enable_receiving() {
  if (!reload_preferences_if_needed()) return false;
  enabled = true;
  // Receiving counts as on only once it is saved. A failed save leaves `enabled` false, even if it
  // was true before the call, and does not touch the attempt count or the retry time.
  if (!save_preferences()) {
    enabled = false;
    return false;
  }
  // A deliberate start begins a fresh count, so a stalled host can be tried again.
  attempts = 0;
  retry_at = now();
  return true;
}

void State::reset_lookup_if_unknown() {
  // With an ID known or a lookup running, nothing is reset, so there is at most one lookup at a
  // time. Otherwise the next poll starts a new one, because lookup_started is false again.
  if (known_id || identity_lookup) return;
  lookup_started = false;
  no_existing_id = false;
  lookup_notice.reset();
}

// ---- poll ----

void State::poll() {
  if (!backend_) return;
  // The order lets a window that arrives in this pass have its events read in the same pass. The
  // hand-off runs before the window checks because it decides what happens to the window while it
  // lasts.
  poll_lookup();
  poll_host_start();
  bool stop = false;
  bool failure = false;
  if (host_window) apply_window_events(stop, failure);
  poll_enrollment_handoff();
  // While a hand-off exists, neither the window timers nor the automatic start may act: the
  // hand-off itself drops the window, and a new host would take the capture again.
  if (!enrollment_handoff) {
    if (host_window) check_window(stop, failure);
    // start_host raises `attempts`, so starts that keep failing end at kStalledAttempts. Ready, a
    // kept session, a busy answer or a deliberate enable sets the count back to 0.
    if (!enrollment_active && enabled && !connected && !host_window && !host_start &&
        attempts < kStalledAttempts && now() >= retry_at)
      start_host();
  }
  watch_viewers();
}

void State::poll_lookup() {
  if (!lookup_started) {
    lookup_started = true;
    identity_lookup = std::make_unique<qv::Receiver<LookupAnswer>>(backend_->start_lookup());
  }
  if (!identity_lookup) return;
  auto answer = identity_lookup->try_recv();
  if (!answer) {
    // A channel closed without an answer means that none will come. A failure message is put in
    // its place, so the page does not wait forever.
    if (!identity_lookup->disconnected()) return;
    answer = LookupAnswer{LookupAnswer::Message{sr::kLookupFailedText}};
  }
  identity_lookup.reset();
  if (const auto* id = std::get_if<LookupAnswer::KnownId>(&answer->value)) {
    lookup_notice.reset();
    no_existing_id = false;
    // A window's own report wins over the directory's answer.
    if (!known_id) known_id = id->id;
  } else if (std::holds_alternative<LookupAnswer::NoId>(answer->value)) {
    lookup_notice.reset();
    // A window may have reported an ID while the lookup ran; then the directory's "no ID" does not
    // apply.
    no_existing_id = !known_id;
  } else {
    no_existing_id = false;
    lookup_notice = std::string(std::get<LookupAnswer::Message>(answer->value).text);
  }
}

void State::poll_host_start() {
  if (!host_start) return;
  auto result = host_start->try_recv();
  if (!result) {
    if (!host_start->disconnected()) return;
    result.emplace(std::unexpected(HostStartError{HostStartClass::Retryable, text::kStartInterrupted}));
  }
  host_start.reset();
  start_cancel.reset();
  if (!*result) {
    const HostStartError& e = result->error();
    start_failed = true;
    password_revealed = false;
    switch (e.kind) {
      case HostStartClass::Busy:
        // Busy is not a failure. start_host had raised the count, for example from 0 to 1, and it
        // goes back to 0 here, so tries continue without a limit, one after each kRetryPause.
        start_failed = false;
        start_blocked = false;
        attempts = 0;
        host_status = std::string(sr::kBusyText);
        break;
      case HostStartClass::Blocked:
        // Puts the count at its limit, so poll starts nothing more by itself. Turning receiving on
        // again resets it through enable_receiving.
        attempts = kStalledAttempts;
        start_blocked = true;
        host_status = std::string(e.message);
        break;
      case HostStartClass::Retryable:
        start_blocked = false;
        host_status = std::string(e.message);
        break;
    }
    retry_at = now() + kRetryPause;
    return;
  }
  std::unique_ptr<HostWindow> window = std::move(**result);
  if (!enabled && !enrollment_handoff) {
    // Receiving was turned off while the start ran: the window is never shown.
    window->stop();
    return;
  }
  // During a hand-off a standalone child arrives already marked for the enrollment:
  // its retain flag is the start-cancel flag the hand-off raised.
  host_window = std::move(window);
  // The window has this long to report Ready or a kept session, both of which clear the deadline.
  // After it check_window drops the window as a failed start.
  ready_deadline = now() + kReadyLimit;
}

void State::apply_window_events(bool& stop, bool& failure) {
  while (auto event = host_window->try_recv()) apply_event(*event, stop, failure);
}

void State::apply_event(const SupportEvent& event, bool& stop, bool& failure) {
  // Only records the outcome. The window must stay alive while its events are still being read;
  // check_window drops it afterwards and uses `failure` to choose the pause before the next start.
  const auto fail_with = [&](std::string_view status) {
    host_status = std::string(status);
    stop = true;
    failure = true;
  };
  const auto take_id = [&](const std::string& id) {
    known_id = id;
    no_existing_id = false;
    lookup_notice.reset();
  };
  if (const auto* ev_identity = event.get<SupportEvent::Identity>()) {
    if (!id_checks(ev_identity->public_id)) return fail_with(text::kHostIdUnverified);
    if (!known_or_equal(known_id, ev_identity->public_id)) return fail_with(text::kIdChanged);
    take_id(ev_identity->public_id);
    host_status = std::string(text::kPreparingThisComputer);
  } else if (const auto* ev_ready = event.get<SupportEvent::Ready>()) {
    if (!id_checks(ev_ready->public_id)) return fail_with(text::kHostIdUnverified);
    // Ready during a connection is accepted only with session_kept set, which a new password made
    // while connected or an ActiveSession event does. Otherwise it contradicts the known state.
    if ((connected && !session_kept) || !known_or_equal(known_id, ev_ready->public_id)) return fail_with(text::kStateChanged);
    take_id(ev_ready->public_id);
    // An offer that is over when it comes (a host whose clock disagrees with ours) would
    // otherwise be restarted at once, again and again: it counts as a failed start.
    if (ev_ready->expires_at <= backend_->clock().wall_ms()) {
      start_failed = true;
      return fail_with(text::kOfferExpired);
    }
    offer_expires_at = ev_ready->expires_at;
    host_controls_ready = false;
    password_revealed = true;
    attempts = 0;
    start_failed = start_blocked = session_kept = connected = false;
    ready_deadline.reset();
    host_status = std::string(text::kReady);
  } else if (const auto* ev_connected = event.get<SupportEvent::Connected>()) {
    // Connected must follow a Ready for the same ID: offer_expires_at is set only there, so its
    // absence means no offer was open.
    if (!known_id || *known_id != ev_connected->public_id || !offer_expires_at) return fail_with(text::kSessionIdUnverified);
    connected = true;
    host_controls_ready = ev_connected->host_controls_ready;
    // The password is hidden once the partner has connected, unless the session was kept and the
    // password shown is meant for the next one.
    password_revealed = session_kept;
    host_status = std::string(text::kSessionConnected);
  } else if (const auto* ev_active = event.get<SupportEvent::ActiveSession>()) {
    if (!id_checks(ev_active->public_id) || !known_or_equal(known_id, ev_active->public_id)) {
      start_failed = true;
      password_revealed = false;
      return fail_with(text::kKeptIdUnverified);
    }
    take_id(ev_active->public_id);
    // A kept session has no open offer. With the expiry and the deadline cleared, the timers in
    // check_window cannot end it.
    offer_expires_at.reset();
    ready_deadline.reset();
    password_revealed = true;
    start_failed = start_blocked = false;
    session_kept = connected = true;
    attempts = 0;
    host_status = std::string(text::kSessionKept);
  } else if (event.get<SupportEvent::Stopped>()) {
    // A stop without failure: check_window makes the next start due at once instead of after the
    // pause.
    host_status = std::string(text::kWindowAgain);
    stop = true;
  } else if (event.get<SupportEvent::Failed>()) {
    start_failed = true;
    fail_with(text::kFailedEvent);
  } else if (const auto* ev_startup = event.get<SupportEvent::StartupFailed>()) {
    start_failed = true;
    const auto effect = sr::startup_failed_effect(ev_startup->code);
    // The flags are only ever raised here. An effect that does not block leaves an earlier block
    // in place, and one that does not stall leaves the attempt count to grow by itself.
    if (effect.blocks) start_blocked = true;
    if (effect.stalls) attempts = kStalledAttempts;
    fail_with(effect.message);
  } else if (const auto* ev_runtime = event.get<SupportEvent::RuntimeFailed>()) {
    start_failed = true;
    fail_with(sr::runtime_failed_message(ev_runtime->phase, ev_runtime->code));
  }
}

void State::check_window(bool stop, bool failure) {
  if (!host_window->is_running()) {
    // Only the ready text is replaced, as it would now be untrue. A failure message set by an
    // event just before the exit stays readable.
    if (host_status == text::kReady) host_status = std::string(text::kWindowAgain);
    stop = true;
  }
  if (ready_deadline && now() > *ready_deadline) {
    host_status = std::string(text::kReadyDelayed);
    start_failed = true;
    stop = failure = true;
  }
  // Expiry is inclusive: an offer that ends at 10000 ms is over when the wall clock reads 10000.
  // It is no failure, so a host with a new offer can start at once. Connected and kept sessions
  // are exempt.
  if (!connected && !session_kept && offer_expires_at && *offer_expires_at <= backend_->clock().wall_ms()) {
    host_status = std::string(text::kOfferExpired);
    stop = true;
  }
  if (!stop) return;
  drop_window();
  retry_at = failure ? now() + kRetryPause : now();
}

// Leaves the status text, the attempt count, the failure flags and session_kept alone, so callers
// can set a message before or after the drop and it survives.
void State::drop_window() {
  host_window.reset();
  password_revealed = connected = host_controls_ready = false;
  offer_expires_at.reset();
  ready_deadline.reset();
}

// ---- host controls ----

void State::start_host() {
  if (!backend_) return;
  // One host at a time: a window, a running start or an enrollment makes this call do nothing,
  // without counting an attempt.
  if (enrollment_active || enrollment_handoff || host_window || host_start) return;
  attempts = saturating_increment(attempts);
  start_failed = start_blocked = false;
  // The password outlives the window, so automatic restarts keep the one already given to a
  // partner. Only refresh_host replaces it.
  if (host_password.empty()) {
    auto password = backend_->generate_password();
    if (!password) {
      // Without a password no host can start; this counts as a failed attempt.
      start_failed = true;
      host_status = std::string(sr::kGenericStartText);
      retry_at = now() + kRetryPause;
      return;
    }
    host_password = std::move(*password);
  }
  sr::LaunchConfig config{.authority = std::string(qv_net::kHostedWebOrigin)};
  config.password = host_password.clone();
  config.require_approval = require_approval;
  // Each start needs a new stop source, because one that was asked to stop cannot be reset. It
  // must exist before its token is taken below.
  start_cancel.emplace();
  host_start =
      std::make_unique<qv::Receiver<HostStartResult>>(backend_->start_host(std::move(config), start_cancel->get_token()));
  offer_expires_at.reset();
  connected = password_revealed = false;
  host_status = std::string(text::kPreparingServer);
}

void State::refresh_host() {
  if (!backend_) return;
  if (enrollment_active || enrollment_handoff || host_start) return;
  // Generated before the old password is touched, so on failure the running host keeps a password
  // that still works.
  auto password = backend_->generate_password();
  if (!password) {
    host_status = std::string(sr::kGenericStartText);
    return;
  }
  host_password = std::move(*password);  // the old one is wiped as it is replaced
  // When connected, both become true: the session goes on, the new password is shown for the next
  // one, and a later Ready is accepted. When not connected, both become false and the host is
  // restarted with the new password.
  session_kept = password_revealed = connected;
  if (connected) {
    host_status = std::string(text::kNextPassword);
    return;
  }
  restart_host();
}

void State::restart_host() {
  if (!backend_) return;
  if (enrollment_active || enrollment_handoff || connected || host_start) return;
  // Must come before start_host, which refuses to run while a window exists. If receiving cannot
  // be enabled afterwards, the window is already gone and no start follows.
  drop_window();
  if (!enable_receiving()) return;
  host_status = std::string(text::kPreparingAgain);
  reset_lookup_if_unknown();
  start_host();
}

void State::stop_host() {
  if (enrollment_handoff) return;
  enabled = false;
  // The result is not needed: receiving is off in memory either way, and a failed save leaves its
  // own notice. A start still running is not cancelled here; poll_host_start stops its window on
  // arrival because `enabled` is false.
  save_preferences();
  if (host_window) host_window->stop();
  drop_window();
  start_failed = start_blocked = false;
  host_status = std::string(text::kReceivingOff);
}

void State::turn_on() {
  if (!backend_) return;
  if (!enable_receiving()) return;
  reset_lookup_if_unknown();
  start_host();
}

void State::set_require_approval(bool value) {
  if (!backend_) return;
  // Kept for undoing the change when it cannot be saved, so the page shows what the file holds.
  // After a successful save restart_host does nothing while a partner is connected, so that
  // session runs on with the setting it started with.
  const bool before = require_approval;
  require_approval = value;
  if (!save_preferences()) {
    require_approval = before;
    return;
  }
  // A running window carries the old setting: start it again, same password.
  if (host_window) restart_host();
}

// ---- enrollment hand-off ----

EnrollmentHostState State::enrollment_host_state() {
  if (!backend_) return EnrollmentHostState::Unknown;
  auto owner = backend_->capture_owner();
  auto allowed = backend_->standalone_enrollment_allowed();
  qv::Result<std::optional<pid_t>> child = std::optional<pid_t>();
  if (host_window) child = host_window->standalone_child_id();
  // An error in any of the three answers gives Unknown, which prepare_enrollment refuses. Nothing
  // is concluded from a partial picture.
  if (!owner || !allowed || !child) return EnrollmentHostState::Unknown;
  if (!*allowed) return EnrollmentHostState::Blocked;
  if (host_window) {
    if (!*child) return EnrollmentHostState::Blocked;
    // The capture must belong to this window's own child. With owner 4100 and child 4200 another
    // process holds it, so the answer is Blocked; with no owner yet, the child still counts as
    // standalone.
    if (*owner && static_cast<pid_t>(**owner) != **child) return EnrollmentHostState::Blocked;
    return connected ? EnrollmentHostState::StandaloneConnected : EnrollmentHostState::Standalone;
  }
  // No window here, yet somebody owns the capture: that is another process, which the hand-off
  // cannot release.
  if (*owner) return EnrollmentHostState::Blocked;
  return host_start ? EnrollmentHostState::StartPending : EnrollmentHostState::Idle;
}

HandoffOutcome State::prepare_enrollment() {
  if (!backend_) return HandoffOutcome::Refused;
  const auto state = enrollment_host_state();
  if (state == EnrollmentHostState::StandaloneConnected || state == EnrollmentHostState::Blocked ||
      state == EnrollmentHostState::Unknown)
    return HandoffOutcome::Refused;
  // Set before the first poll, so no automatic or requested start can slip in. It stays set until
  // end_enrollment_handoff, even if the hand-off is refused.
  enrollment_active = true;
  if (host_start && start_cancel) start_cancel->request_stop();
  enrollment_handoff = EnrollmentHandoff{.deadline = now() + kHandoffLimit};
  // Run at once, so an idle host with a clear capture lock can answer Ready from this very call. A
  // pending start or a running standalone host takes further polls.
  poll_enrollment_handoff();
  return enrollment_handoff ? enrollment_handoff->outcome : HandoffOutcome::Refused;
}

void State::poll_enrollment_handoff() {
  if (!backend_) return;
  if (!enrollment_handoff) return;
  auto& h = *enrollment_handoff;
  // While a start is in flight, only the deadline below is checked. Its outcome decides whether
  // there is a window to release.
  if (!host_start) {
    if (h.released) {
      if (host_window) {
        auto exited = host_window->standalone_exited();
        if (!exited) {
          h.outcome = HandoffOutcome::Refused;
        } else if (*exited) {
          // Dropping the window here lets the check further down run in the same pass, so Ready
          // can follow the exit without another poll.
          drop_window();
          h.exited = true;
        }
      }
    } else {
      switch (enrollment_host_state()) {
        case EnrollmentHostState::Idle:
          break;
        case EnrollmentHostState::Standalone:
          // After a refusal the window is no longer released, since the caller has already been
          // told that the hand-off failed.
          if (h.outcome == HandoffOutcome::Refused) break;
          if (host_window->release_standalone_for_enrollment()) {
            h.released = true;
            password_revealed = false;
            ready_deadline.reset();
          } else {
            h.outcome = HandoffOutcome::Refused;
          }
          break;
        // A partner who connected in the meantime, another capture owner or an unreadable state
        // all end in refusal.
        default:
          h.outcome = HandoffOutcome::Refused;
          break;
      }
    }
    // A refusal stands until the hand-off is finished, while Ready is checked afresh on each pass
    // and can still turn into a refusal if the capture is taken again.
    if (!host_window && !(h.outcome == HandoffOutcome::Refused && !h.finished)) {
      h.outcome = enrollment_host_state() == EnrollmentHostState::Idle && backend_->ensure_capture_lock_clear()
                      ? HandoffOutcome::Ready
                      : HandoffOutcome::Refused;
    }
  }
  // Only a pending outcome can time out; Ready and Refused are left as they are.
  if (h.outcome == HandoffOutcome::Pending && now() > h.deadline) h.outcome = HandoffOutcome::Refused;
  if (!h.finished) return;
  // After the end, the hand-off goes away when the host is clear, when the released child has
  // exited, or when nothing was released and no start is running. Otherwise it stays, so that poll
  // starts no second host beside a child that is still ending.
  if (h.outcome == HandoffOutcome::Ready || h.exited || (!h.released && !host_start)) {
    enrollment_handoff.reset();
    return;
  }
  h.exited = false;
}

std::optional<HandoffStatus> State::enrollment_handoff_status() const {
  if (!enrollment_handoff) return std::nullopt;
  switch (enrollment_handoff->outcome) {
    case HandoffOutcome::Pending:
      return HandoffStatus::Pending;
    case HandoffOutcome::Ready:
      return HandoffStatus::Released;
    case HandoffOutcome::Refused:
      break;
  }
  return HandoffStatus::Failed;
}

void State::end_enrollment_handoff() {
  enrollment_active = false;
  // Marks the hand-off as finished instead of deleting it. The poll below removes it at once if it
  // can; otherwise later polls do.
  if (enrollment_handoff) enrollment_handoff->finished = true;
  poll_enrollment_handoff();
}

// ---- connect side ----

void State::sync_viewer_target() {
  auto normal = sr::normalize_id(partner_id_input);
  std::optional<std::string> target = normal ? std::optional<std::string>(std::move(*normal)) : std::nullopt;
  // The comparison uses the normalised ID, so changing "123 456 789 012" to "123456789012" keeps
  // the typed password. A different or incomplete ID clears it, so a password meant for one
  // partner is not sent to another.
  if (target == viewer_target) return;
  partner_password.clear();
  show_partner_password = focus_partner_password = false;
  viewer_status.clear();
  viewer_target = std::move(target);
}

void State::stop_viewers_for(ViewerStopReason reason) {
  // The reason must reach each child before the erase below destroys its handle. Viewers that are
  // not bound to the account keep running.
  for (auto& v : viewers)
    if (v.account_bound) v.child->stop_for(reason);
  std::erase_if(viewers, [](const ViewerChild& v) { return v.account_bound; });
  viewer_target.reset();
  partner_password.clear();
  show_partner_password = focus_partner_password = false;
  viewer_status.clear();
}

void State::begin_viewer(bool signed_in) {
  if (!signed_in) {
    stop_viewers_for(ViewerStopReason::Unspecified);
    viewer_status = std::string(text::kSignInToConnect);
    return;
  }
  // Only prepares the form by checking the ID and moving to an empty password field; connect is
  // what starts the viewer.
  sync_viewer_target();
  if (!viewer_target) {
    viewer_status = std::string(text::kCheckPartnerId);
  } else if (partner_password.empty()) {
    focus_partner_password = true;
  }
}

bool State::connect(const qv::Secret* viewer_token) {
  if (!backend_) return false;
  if (!viewer_token) {
    stop_viewers_for(ViewerStopReason::Unspecified);
    viewer_status = std::string(text::kSignInToConnect);
    // True asks the launcher for a sign-in; it does not mean connected. The other paths return
    // false, including a successful start.
    return true;
  }
  sync_viewer_target();
  if (!viewer_target) {
    viewer_status = std::string(text::kCheckPartnerId);
    return false;
  }
  if (partner_password.empty()) {
    focus_partner_password = true;
    viewer_status = std::string(text::kEnterPartnerPassword);
    return false;
  }
  sr::LaunchConfig config{.authority = std::string(qv_net::kHostedWebOrigin), .public_id = *viewer_target};
  config.password = partner_password.clone();
  config.viewer_token.emplace(viewer_token->clone());
  // The configuration holds its own copy by now. The form is cleared before the start is tried, so
  // after a failed start the password has to be typed again.
  partner_password.clear();
  show_partner_password = focus_partner_password = false;
  auto child = backend_->spawn_viewer(std::move(config));
  if (!child) {
    viewer_status = std::string(text::kCannotStartConnection);
    return false;
  }
  // Marked as account-bound, since it runs on the account's token: stop_viewers_for ends it when
  // the sign-in is gone.
  viewers.push_back({std::move(*child), true});
  viewer_status = std::string(text::kConnectingToPartner);
  return false;
}

void State::watch_viewers() {
  for (auto it = viewers.begin(); it != viewers.end();) {
    bool failed = false;
    // Events are drained before the exit status is asked for, so a failure reported just before
    // the exit is not lost.
    while (auto event = it->child->try_recv()) {
      if (event->get<SupportEvent::Connected>()) {
        viewer_status = std::string(text::kViewerConnected);
      } else if (event->get<SupportEvent::Stopped>()) {
        viewer_status = std::string(text::kViewerEnded);
      } else if (event->get<SupportEvent::Failed>() || event->get<SupportEvent::StartupFailed>() ||
                 event->get<SupportEvent::RuntimeFailed>()) {
        viewer_status = std::string(text::kViewerCannotConnect);
        failed = true;
      }
    }
    if (failed) {
      // The child may still be running after reporting a failure, so it is told to stop before its
      // handle is destroyed.
      it->child->stop_for(ViewerStopReason::RuntimeFailure);
      it = viewers.erase(it);
      continue;
    }
    auto exit = it->child->try_wait();
    // An error from try_wait or an empty status keeps the viewer in the list, to be asked again at
    // the next poll. Only a real exit removes it.
    if (exit && *exit) {
      viewer_status = std::string(**exit ? text::kViewerEnded : text::kViewerCannotConnect);
      it = viewers.erase(it);
      continue;
    }
    ++it;
  }
}

bool State::read_recent_partners() {
  qv::Result<std::vector<sr::RecentConnection>> read =
      backend_ ? backend_->recent() : std::vector<sr::RecentConnection>{};
  auto now = read ? std::move(*read) : std::vector<sr::RecentConnection>{};
  auto refused = read ? std::nullopt : std::optional(recent_refusal(read.error()));
  // True only for a visible change, because the pump asks for a redraw on it. A refused read
  // counts as an empty list plus its reason, so the same refusal twice changes nothing.
  if (now == recent && refused == recent_refused) return false;
  recent = std::move(now);
  recent_refused = std::move(refused);
  return true;
}

std::optional<qv::Secret> State::viewer_token(bool company_access) {
  if (!backend_) return std::nullopt;
  return backend_->viewer_token(company_access);
}

bool State::remove_recent_partner(std::string_view id) {
  if (!backend_) return false;
  // Clears the reason left by an earlier attempt, so what shows afterwards belongs to this one.
  removal_refused.reset();
  if (auto saved_id = unusable_saved_id(id)) {
    removal_refused = i18n::compose("Cannot delete the recent ID: {error}", {{"error", *saved_id}});
    return false;
  }
  if (auto removed = backend_->remove_recent(id); !removed) {
    removal_refused =
        recent_change_refusal(text::kRecentNotDeleted, "Cannot delete the recent ID: {error}", removed.error());
    return false;
  }
  read_recent_partners();
  return true;
}

void State::open_rename(const sr::RecentConnection& partner) {
  rename_target = partner.public_id;
  // A partner whose name equals the ID has no name of its own, so the field starts empty instead
  // of offering the digits for editing.
  rename_name_input = partner.name == partner.public_id ? std::string() : partner.name;
  rename_refused.reset();
  rename_opening = RenameOpening::TakeKeyboard;
}

void State::cancel_rename() {
  rename_target.reset();
  rename_name_input.clear();
  rename_refused.reset();
  rename_opening = RenameOpening::Done;
}

bool State::save_rename() {
  if (!backend_) return false;
  if (!rename_target) return false;
  // No name would be saved for this partner: that is said first, whatever was typed.
  if (auto saved_id = unusable_saved_id(*rename_target)) {
    rename_refused = i18n::compose("Cannot save the recent connection name: {error}", {{"error", *saved_id}});
    return false;
  }
  auto name = accepted_partner_name(rename_name_input);
  if (!name) {
    rename_refused = std::string(text::kNameInvalid);
    return false;
  }
  if (auto renamed = backend_->rename_recent(*rename_target, *name); !renamed) {
    // The target and the typed name are kept on failure, so the user can correct or repeat the
    // change.
    rename_refused =
        recent_change_refusal(text::kNameNotSaved, "Cannot save the recent connection name: {error}", renamed.error());
    return false;
  }
  // Closes the form only after the store took the name; the list is then read again so the page
  // shows it.
  cancel_rename();
  read_recent_partners();
  return true;
}

}  // namespace qv_launcher::support
