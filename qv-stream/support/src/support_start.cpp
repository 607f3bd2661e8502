#include "qv_stream/support_start.hpp"

#include <charconv>
#include <condition_variable>
#include <mutex>
#include <system_error>

#include "qv_stream/owned_thread.hpp"
#include "qv_stream/support_directory.hpp"

namespace qv_stream::support_runtime {

namespace {

using Code = SupportStartupFailure::Code;

constexpr std::string_view kPolicyTexts[] = {"팀 장비의 외부 지원은 아직 허용되지 않았습니다.",
                                             "Team external support is not enabled by organization policy"};
constexpr std::string_view kOwnedHostUnavailable = "owned Host is starting or unavailable";
constexpr std::string_view kRunningHostPrefix = "host process ";
constexpr std::string_view kRunningHostSuffix = " is already running";

// The codes whose message is their own, credentials apart (it blocks, and is matched
// before any of these).
struct CodeText {
  Code code;
  std::string_view text;
};
constexpr CodeText kCodeTexts[] = {
    {Code::ProtectedServiceUnavailable, kServiceText},
    {Code::ProtectedConsoleUnavailable, kConsoleText},
    {Code::ProtectedLocalApprovalUnavailable, kLocalApprovalText},
    {Code::ScreenCapturePermission, kScreenRecordingText},
};

std::optional<std::string_view> own_text(SupportStartupFailure code) {
  for (const auto& c : kCodeTexts)
    if (c.code == code.code()) return c.text;
  return std::nullopt;
}

// The code a layer's text reads as: with_startup_failure writes the code's text as
// the layer's message.
std::optional<SupportStartupFailure> code_from_text(std::string_view text) {
  for (std::size_t i = 0; i < SupportStartupFailure::kCount; ++i) {
    const SupportStartupFailure plain(static_cast<Code>(i));
    if (!plain.denied()) {
      if (plain.text() == text) return plain;
      continue;
    }
    const std::string head = plain.text().substr(0, plain.text().find(" { status: ") + 11);
    constexpr std::string_view kTail = " }";
    if (!text.starts_with(head) || !text.ends_with(kTail) || text.size() <= head.size() + kTail.size()) continue;
    const std::string_view digits = text.substr(head.size(), text.size() - head.size() - kTail.size());
    std::uint16_t status = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), status);
    if (ec != std::errc() || end != digits.data() + digits.size()) continue;
    const auto code = plain.code() == Code::OrganizationDenied ? SupportStartupFailure::organization_denied(status)
                                                               : SupportStartupFailure::directory_denied(status);
    if (code.text() == text) return code;  // canonical digits only
  }
  return std::nullopt;
}

bool chain_displays(const qv::Error& error, const std::function<bool(std::string_view)>& match) {
  for (const auto& phrase : error.chain())
    if (match(phrase)) return true;
  return false;
}

// One value, once, from the lookup thread to whoever still waits for it.
struct LookupSlot {
  std::mutex mu;
  std::condition_variable_any cv;
  std::optional<qv::Result<std::string>> result;  // Guarded by mu
};

}  // namespace

// ---- start errors ----

std::vector<SupportStartupFailure> startup_codes(const qv::Error& error) {
  std::vector<SupportStartupFailure> out;
  // qv::Error offers its tags only innermost-first through find(); the layer texts
  // keep the chain's order, and a code is taken from them only when the error really
  // carries one, so a plain message that happens to read like a code is no code.
  if (!error.find<SupportStartupFailure>()) return out;
  for (const auto& phrase : error.chain())
    if (auto code = code_from_text(phrase)) out.push_back(*code);
  return out;
}

std::optional<std::string_view> directory_message(const std::vector<SupportStartupFailure>& codes) {
  for (const auto& c : codes) {
    if (c.code() == Code::DirectoryTransport) return kServerUnreachableText;
    if (c.code() == Code::DirectoryDenied && c.status() == 429) return kRateLimitedText;
    if (c.code() == Code::DirectoryDenied && c.status() == 503) return kServerUnavailableText;
  }
  return std::nullopt;
}

HostStartError classify_host_start_error(const qv::Error& error) {
  if (chain_displays(error, [](std::string_view p) { return p == kPolicyTexts[0] || p == kPolicyTexts[1]; }))
    return {HostStartClass::Blocked, kPolicyText};
  const auto codes = startup_codes(error);
  for (const auto& c : codes)
    if (c.code() == Code::OrganizationCredentials) return {HostStartClass::Blocked, kCredentialsText};
  if (chain_displays(error, [](std::string_view p) { return p == "OrganizationCredentials"; }))
    return {HostStartClass::Blocked, kCredentialsText};
  for (const auto& c : codes)
    if (auto text = own_text(c)) return {HostStartClass::Retryable, *text};
  if (auto text = directory_message(codes)) return {HostStartClass::Retryable, *text};
  if (chain_displays(error, [](std::string_view p) { return p == kOwnedHostUnavailable; }))
    return {HostStartClass::Busy, kBusyText};
  if (chain_displays(error, [](std::string_view p) {
        return p.size() >= kRunningHostPrefix.size() + kRunningHostSuffix.size() && p.starts_with(kRunningHostPrefix) &&
               p.ends_with(kRunningHostSuffix);
      }))
    return {HostStartClass::Busy, kBusyText};
  return {HostStartClass::Retryable, kGenericStartText};
}

StartupFailedEffect startup_failed_effect(SupportStartupFailure code) {
  switch (code.code()) {
    case Code::OrganizationCredentials:
      return {std::string(kCredentialsText), true, true};
    case Code::ScreenCapturePermission:
      return {std::string(kScreenRecordingText), false, true};
    case Code::DirectoryDenied:
      if (code.status() == 429) return {std::string(kRateLimitedText), false, true};
      if (code.status() == 503) return {std::string(kServerUnavailableText), false, false};
      break;
    default:
      if (auto text = own_text(code)) return {std::string(*text), false, false};
      if (auto text = directory_message({code})) return {std::string(*text), false, false};
      break;
  }
  return {std::string(kStartupCodePrefix) + code.text(), false, false};
}

std::string runtime_failed_message(SupportFailurePhase phase, SupportStartupFailure code) {
  return std::string(kRuntimeCodePrefix) + std::string(text(phase)) + "/" + code.text();
}

// ---- identity lookup ----

LookupAnswer bounded_identity_lookup(IdentityLookup lookup, std::chrono::milliseconds limit, std::stop_token stop) {
  auto slot = std::make_shared<LookupSlot>();
  OwnedThread call;
  try {
    call = OwnedThread([slot, lookup = std::move(lookup)](std::stop_token) {
      auto r = lookup();
      std::lock_guard lock(slot->mu);
      slot->result.emplace(std::move(r));
      slot->cv.notify_all();
    });
  } catch (const std::system_error&) {
    return {LookupAnswer::Message{kLookupFailedText}};
  }
  std::unique_lock lock(slot->mu);
  if (!slot->cv.wait_for(lock, stop, limit, [&] { return slot->result.has_value(); })) {
    lock.unlock();
    // The call may not heed a stop (its own limits bound it): it finishes in the
    // background and its answer goes nowhere (the slot is shared, nothing else is).
    background::adopt(std::move(call));
    return {LookupAnswer::Message{kLookupFailedText}};
  }
  auto& r = *slot->result;
  if (r) return {LookupAnswer::KnownId{*r}};
  if (r.error().is<ExistingHostIdentityMissing>()) return {LookupAnswer::NoId{}};
  if (auto text = directory_message(startup_codes(r.error()))) return {LookupAnswer::Message{*text}};
  return {LookupAnswer::Message{kLookupFailedText}};
}

qv::Receiver<LookupAnswer> start_identity_lookup(std::string authority) {
  auto ch = qv::make_channel<LookupAnswer>();
  // Without a thread the sender goes here and the page reads a lookup that ended
  // without an answer.
  (void)background::start([tx = std::move(ch.tx), authority = std::move(authority)](std::stop_token stop) {
    // The request heeds this worker's stop, so a quit does not wait for it.
    auto answer = bounded_identity_lookup([authority, stop] { return existing_host_public_id(authority, stop); },
                                          kIdentityLookupLimit, stop);
    if (!stop.stop_requested()) tx.send(std::move(answer));
  });
  return std::move(ch.rx);
}

// ---- host-start worker ----

void run_host_start(LaunchConfig config, std::stop_token cancel, const std::stop_token& stop,
                    const WindowStarter& start, const HostStartDelivery& deliver) {
  if (stop.stop_requested()) return;  // `config` goes with this frame
  auto window = start(std::move(config));
  if (stop.stop_requested()) return;  // the window ends gently as it goes
  if (!window) {
    deliver(std::unexpected(classify_host_start_error(window.error())));
    return;
  }
  window->retain_for_enrollment_when(std::move(cancel));
  // A refused delivery drops the outcome inside deliver, and the window with it.
  deliver(HostStartOutcome(std::in_place, std::move(*window)));
}

void spawn_host_start(LaunchConfig config, std::stop_token cancel, WindowStarter start, HostStartDelivery deliver) {
  // Without a thread nothing was started; dropping `deliver` tells the listener that no
  // result comes.
  (void)background::start([config = std::move(config), cancel = std::move(cancel), start = std::move(start),
                           deliver = std::move(deliver)](std::stop_token stop) mutable {
    run_host_start(std::move(config), std::move(cancel), stop, start, deliver);
  });
}

qv::Receiver<HostStartOutcome> start_host_worker(LaunchConfig config, std::stop_token cancel, WindowStarter start) {
  auto ch = qv::make_channel<HostStartOutcome>();
  spawn_host_start(std::move(config), std::move(cancel), std::move(start),
                   [tx = std::move(ch.tx)](HostStartOutcome outcome) { return tx.send(std::move(outcome)); });
  return std::move(ch.rx);
}

}  // namespace qv_stream::support_runtime
