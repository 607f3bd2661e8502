/*
 * Reads support events from JSON and writes failure codes, failure phases and audit records back
 * to it. Name tables hold the spellings for both directions, and an entry's position is its
 * meaning, because enum values and variant indices are used directly as subscripts. Incoming text
 * passes the strict reader, then the type name is looked up, and its position picks the payload
 * decoder. Decoding stops at the first missing or unacceptable field, so a caller gets a complete
 * event or an error, not a partial one.
 */
#include "qv_stream/support_event.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace qv_stream::support_runtime {

namespace json = qv::json;
using json::Json;
using json::OrderedJson;

namespace {

// The first member is the JSON spelling, the second the one used in error text. Both view string
// literals here, so they stay valid for the whole run.
struct Names {
  std::string_view name;
  std::string_view text;
};

// The order must follow the numeric values of Code: from_json casts the found position to Code,
// and name() goes the other way. For example, "organization_denied" stands at position 10, so it
// has to be value 10. Swapping two entries would still compile and silently change the meaning of
// codes.
constexpr std::array<Names, SupportStartupFailure::kCount> kCodes{{
    {"configuration", "Configuration"},
    {"host_identity", "HostIdentity"},
    {"installation_identity", "InstallationIdentity"},
    {"enrollment", "Enrollment"},
    {"organization_credentials", "OrganizationCredentials"},
    {"protected_service_unavailable", "ProtectedServiceUnavailable"},
    {"protected_console_unavailable", "ProtectedConsoleUnavailable"},
    {"protected_local_approval_unavailable", "ProtectedLocalApprovalUnavailable"},
    {"organization_authority", "OrganizationAuthority"},
    {"organization_transport", "OrganizationTransport"},
    {"organization_denied", "OrganizationDenied"},
    {"organization_response", "OrganizationResponse"},
    {"preparation", "Preparation"},
    {"host_startup", "HostStartup"},
    {"screen_capture_permission", "ScreenCapturePermission"},
    {"directory_transport", "DirectoryTransport"},
    {"directory_denied", "DirectoryDenied"},
    {"directory_response", "DirectoryResponse"},
}};

// Subscripted by SupportFailurePhase and cast back from the position in phase_from_json, so
// "renewal" at position 2 must be phase value 2.
constexpr std::array<Names, kSupportFailurePhaseCount> kPhases{{
    {"control", "Control"},
    {"lease_monitor", "LeaseMonitor"},
    {"renewal", "Renewal"},
    {"mailbox", "Mailbox"},
    {"admission", "Admission"},
    {"selected_exchange", "SelectedExchange"},
}};

// Subscripted by FailureAuditCode::Kind when an audit record is written. The order has to match
// that enum.
constexpr std::array<std::string_view, FailureAuditCode::kCount> kAuditKinds{
    "lease_expired",    "lease_clock_unavailable", "lease_deadline_elapsed", "grant_receipt_invalid",
    "grant_scope_changed", "admission_expired",    "host_stopped",           "http_timeout",
    "network_connect",  "organization_denied",     "category",               "other",
};

// The order must match the alternatives of SupportEvent::Value, since a position here also selects
// the decoder. "connected" is at position 2, so the alternative at index 2 has to be Connected.
constexpr std::array<std::string_view, std::variant_size_v<SupportEvent::Value>> kEventTypes{
    "identity", "ready", "connected", "active_session", "stopped", "failed", "startup_failed", "runtime_failed",
};

// A table one entry short would leave a name empty.
static_assert(!kCodes.back().name.empty() && !kPhases.back().name.empty() && !kAuditKinds.back().empty() &&
              !kEventTypes.back().empty());

std::unexpected<qv::Error> unknown_variant(std::string_view name) {
  return qv::fail("unknown variant `" + std::string(name) + "`");
}

// The event's "type" decides which keys are its payload; the others are skipped.
template <class Alternative>
qv::Result<SupportEvent::Value> decode_payload(const Json& obj);

qv::Result<std::string> public_id(const Json& obj) { return json::get_string(obj, "public_id"); }

template <>
qv::Result<SupportEvent::Value> decode_payload<SupportEvent::Identity>(const Json& obj) {
  auto id = public_id(obj);
  if (!id) return std::unexpected(id.error());
  return SupportEvent::Identity{std::move(*id)};
}

// Both fields are required. The id is read first, so it is the one reported when both are missing.
template <>
qv::Result<SupportEvent::Value> decode_payload<SupportEvent::Ready>(const Json& obj) {
  auto id = public_id(obj);
  if (!id) return std::unexpected(id.error());
  auto expires = json::get_int<std::uint64_t>(obj, "expires_at");
  if (!expires) return std::unexpected(expires.error());
  return SupportEvent::Ready{std::move(*id), *expires};
}

template <>
qv::Result<SupportEvent::Value> decode_payload<SupportEvent::Connected>(const Json& obj) {
  auto id = public_id(obj);
  if (!id) return std::unexpected(id.error());
  // Absent means false; null is no boolean and is refused.
  bool ready = false;
  if (json::member(obj, "host_controls_ready")) {
    auto b = json::get_bool(obj, "host_controls_ready");
    if (!b) return std::unexpected(b.error());
    ready = *b;
  }
  return SupportEvent::Connected{std::move(*id), ready};
}

template <>
qv::Result<SupportEvent::Value> decode_payload<SupportEvent::ActiveSession>(const Json& obj) {
  auto id = public_id(obj);
  if (!id) return std::unexpected(id.error());
  return SupportEvent::ActiveSession{std::move(*id)};
}

// There is no payload to read, so this decoder cannot fail and leaves its argument unnamed.
template <>
qv::Result<SupportEvent::Value> decode_payload<SupportEvent::Stopped>(const Json&) {
  return SupportEvent::Stopped{};
}

template <>
qv::Result<SupportEvent::Value> decode_payload<SupportEvent::Failed>(const Json&) {
  return SupportEvent::Failed{};
}

// Fetches the raw member instead of a string because a code can be either a bare name or an object
// carrying a status. SupportStartupFailure::from_json sorts out which.
qv::Result<SupportStartupFailure> code_of(const Json& obj) {
  const Json* v = json::member(obj, "code");
  if (!v) return qv::fail("missing field `code`");
  return SupportStartupFailure::from_json(*v);
}

template <>
qv::Result<SupportEvent::Value> decode_payload<SupportEvent::StartupFailed>(const Json& obj) {
  auto code = code_of(obj);
  if (!code) return std::unexpected(code.error());
  return SupportEvent::StartupFailed{*code};
}

// Needs both the phase and the code. A missing phase is reported before the code is looked at.
template <>
qv::Result<SupportEvent::Value> decode_payload<SupportEvent::RuntimeFailed>(const Json& obj) {
  const Json* p = json::member(obj, "phase");
  if (!p) return qv::fail("missing field `phase`");
  auto phase = phase_from_json(*p);
  if (!phase) return std::unexpected(phase.error());
  auto code = code_of(obj);
  if (!code) return std::unexpected(code.error());
  return SupportEvent::RuntimeFailed{*phase, *code};
}

// Builds a table with one decoder per variant alternative, in variant order, so kind 1 calls the
// decoder for Ready. The index is not range-checked; the caller must pass one below the number of
// alternatives. A new alternative needs its own decode_payload specialization, because the primary
// template has no definition.
template <std::size_t... I>
qv::Result<SupportEvent::Value> decode_kind(std::size_t kind, const Json& obj, std::index_sequence<I...>) {
  using Decoder = qv::Result<SupportEvent::Value> (*)(const Json&);
  static constexpr Decoder kDecoders[] = {&decode_payload<std::variant_alternative_t<I, SupportEvent::Value>>...};
  return kDecoders[kind](obj);
}

}  // namespace

// ---- failure codes ----

std::string_view SupportStartupFailure::name() const { return kCodes[index()].name; }

// Denied codes carry their status into the text, as in "OrganizationDenied { status: 403 }". The
// others give just the second name of the table.
std::string SupportStartupFailure::text() const {
  std::string out(kCodes[index()].text);
  if (denied()) out += " { status: " + std::to_string(status_) + " }";
  return out;
}

// Produces two shapes, both of which from_json reads back: a plain string such as "enrollment", or
// for a denied code a nested object such as {"organization_denied":{"status":403}}.
OrderedJson SupportStartupFailure::to_json() const {
  if (!denied()) return std::string(name());
  OrderedJson status = OrderedJson::object();
  status["status"] = status_;
  OrderedJson out = OrderedJson::object();
  out[std::string(name())] = std::move(status);
  return out;
}

// A string must name a code without a status, and an object must name one of the two denied codes.
// A known name in the wrong shape gets a different error from an unknown name, which tells a
// sender's formatting mistake from a code this build does not have.
qv::Result<SupportStartupFailure> SupportStartupFailure::from_json(const Json& value) {
  if (value.is_string()) {
    const auto& name = value.get_ref<const std::string&>();
    for (std::size_t i = 0; i < kCount; ++i) {
      if (kCodes[i].name != name) continue;
      SupportStartupFailure code(static_cast<Code>(i));
      // A bare name has no status to offer, so accepting it would yield a denied code with a
      // made-up one.
      if (code.denied()) return qv::fail("invalid type: unit variant, expected struct variant");
      return code;
    }
    return unknown_variant(name);
  }
  // The single key is the code name. With none or several there would be no definite code to
  // decode.
  if (!value.is_object() || value.size() != 1) return qv::fail("expected a failure code name or a one-key object");
  const auto only = value.begin();
  const std::string& name = only.key();
  const Json& body = only.value();
  // Left unset on purpose: the two denied branches assign it and the remaining branches return, so
  // it has a value by the time it is used.
  Code code;
  if (name == kCodes[static_cast<std::size_t>(Code::OrganizationDenied)].name) code = Code::OrganizationDenied;
  else if (name == kCodes[static_cast<std::size_t>(Code::DirectoryDenied)].name) code = Code::DirectoryDenied;
  else if (std::find_if(kCodes.begin(), kCodes.end(), [&](const Names& n) { return n.name == name; }) != kCodes.end())
    return qv::fail("invalid type: struct variant, expected unit variant");
  else return unknown_variant(name);
  if (!body.is_object()) return qv::fail("invalid type for `" + name + "`");
  // The status must be present and is read as a 16-bit unsigned integer, the width used to rebuild
  // the code.
  auto status = json::get_int<std::uint16_t>(body, "status");
  if (!status) return std::unexpected(status.error());
  return SupportStartupFailure(code, *status);
}

// Adds the readable text and the typed code in one context step. startup_failure_of later recovers
// the code by type, so nobody has to parse the text.
qv::Error with_startup_failure(qv::Error error, SupportStartupFailure code) {
  return std::move(error).context(code.text(), code);
}

// Gives an empty optional when the error carries no startup code, so callers must handle failures
// that were never tagged.
std::optional<SupportStartupFailure> startup_failure_of(const qv::Error& error) {
  if (const auto* code = error.find<SupportStartupFailure>()) return *code;
  return std::nullopt;
}

std::string_view name(SupportFailurePhase phase) { return kPhases[static_cast<std::size_t>(phase)].name; }
std::string_view text(SupportFailurePhase phase) { return kPhases[static_cast<std::size_t>(phase)].text; }
OrderedJson to_json(SupportFailurePhase phase) { return std::string(name(phase)); }

qv::Result<SupportFailurePhase> phase_from_json(const Json& value) {
  if (!value.is_string()) return qv::fail("expected a failure phase name");
  const auto& name = value.get_ref<const std::string&>();
  for (std::size_t i = 0; i < kPhases.size(); ++i)
    if (kPhases[i].name == name) return static_cast<SupportFailurePhase>(i);
  return unknown_variant(name);
}

// The status and code members appear only for the kinds they belong to. For other kinds the fields
// are left out of the record, whatever they hold.
OrderedJson FailureAuditCode::to_json() const {
  OrderedJson out = OrderedJson::object();
  out["kind"] = kAuditKinds[static_cast<std::size_t>(kind)];
  if (kind == Kind::OrganizationDenied) out["status"] = status;
  if (kind == Kind::Category) out["code"] = category.to_json();
  return out;
}

// ---- events ----

OrderedJson ViewerTerminalAudit::to_json() const {
  // Follows the order of the alternatives in value, so index 2 writes "startup_failed". A new
  // alternative needs its name added at the same position.
  static constexpr std::string_view kKinds[] = {"stopped", "failed", "startup_failed", "runtime_failed"};
  OrderedJson out = OrderedJson::object();
  out["kind"] = kKinds[value.index()];
  if (const auto* s = get<StartupFailed>()) out["code"] = s->code.to_json();
  if (const auto* r = get<RuntimeFailed>()) {
    // The namespace is spelled out because a plain to_json here would find this class's own member
    // function, which takes no phase.
    out["phase"] = support_runtime::to_json(r->phase);
    out["code"] = r->code.to_json();
  }
  return out;
}

std::string_view SupportEvent::type() const { return kEventTypes[index()]; }

qv::Result<SupportEvent> SupportEvent::parse(std::string_view text) {
  auto j = json::parse_strict(text);
  if (!j) return std::unexpected(j.error());
  return from_json(*j);
}

// An object with type "ready", public_id "a" and expires_at 5 finds position 1 in the table and is
// decoded as Ready{"a", 5}. Duplicate keys are not looked for here, so a caller with its own Json
// must have obtained it from the strict reader.
qv::Result<SupportEvent> SupportEvent::from_json(const Json& value) {
  if (!value.is_object()) return qv::fail("expected a support event object");
  // The strict reader already refused a second "type" or a repeated payload key.
  auto type = json::get_string(value, "type");
  if (!type) return std::unexpected(type.error());
  const auto it = std::find(kEventTypes.begin(), kEventTypes.end(), *type);
  if (it == kEventTypes.end()) return unknown_variant(*type);
  // The distance from the table's start is the variant index. The end check above keeps it in
  // range for decode_kind.
  auto decoded = decode_kind(static_cast<std::size_t>(it - kEventTypes.begin()), value,
                             std::make_index_sequence<std::variant_size_v<Value>>{});
  if (!decoded) return std::unexpected(decoded.error());
  return SupportEvent{std::move(*decoded)};
}

// The wrapper is stricter than the event inside it: a member other than generation and event is an
// error here, while SupportEvent::from_json skips keys it does not use.
qv::Result<AttendedEvent> AttendedEvent::parse(std::string_view text) {
  auto j = json::parse_strict(text);
  if (!j) return std::unexpected(j.error());
  if (!j->is_object()) return qv::fail("attended event is not an object");
  if (auto st = json::only_members(*j, {"generation", "event"}); !st) return std::unexpected(st.error());
  auto generation = json::get_int<std::uint64_t>(*j, "generation");
  if (!generation) return std::unexpected(generation.error());
  const Json* event = json::member(*j, "event");
  if (!event) return qv::fail("missing field `event`");
  auto decoded = SupportEvent::from_json(*event);
  if (!decoded) return std::unexpected(decoded.error());
  return AttendedEvent{*generation, std::move(*decoded)};
}

}  // namespace qv_stream::support_runtime
